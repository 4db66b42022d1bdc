#include <vusa_windowresultreader.h>

#include <vusm_win32conversion.h>

#include <zuku_callutil.h>
#include <zuku_datumutil.h>
#include <zuku_reader.h>
#include <zukt_conversionexception.h>

#include <meft_objectpath.h>

#include <kemd_datum.h>
#include <kemd_manageddatum.h>

#include <winuser_position.h>

namespace vusa {
namespace {

const char k_INVALID_OBJECT[] = "Invalid object returned after handling `ncCalcSize` message.";
const char k_INVALID_TYPE[]   = "Invalid `type` returned after handling `ncCalcSize` message. "
                                "Expect either `rect`  or `ncCalcSizeParams`";

// Whether `value` can be read by name: a script object or a datum map.
bool isObject(const kemd::Datum &value)
{
    return zuku::DatumUtil::isScriptObject(value) || value.type() == kemd::Datum::e_MAP;
}

// The conversion failure's text, as the binding layer writes it.
std::string conversionText(const zukt::ConversionException &exception)
{
    kemd::ManagedDatum error;
    zuku::CallUtil::setConversionErrorDatum(&error, exception);
    return std::string(error.datum().theError().message());
}

// {left, top, right, bottom} read in the order the listener's rectangles
// are documented to be read: left, right, top, bottom.
RECT readParamsRect(const zuku::Reader &rect)
{
    RECT out   = {};
    out.left   = rect.property("left").toInt();
    out.right  = rect.property("right").toInt();
    out.top    = rect.property("top").toInt();
    out.bottom = rect.property("bottom").toInt();
    return out;
}

}  // close unnamed namespace

bool WindowResultReader::readRect(std::string       *error,
                                  RECT              *rect,
                                  const kemd::Datum &value,
                                  kyrma::Allocator  *allocator)
{
    static const meft::ObjectPath k_PATH("ncCalcSize.value");
    kemd::ManagedDatum            status(allocator);
    RECT                          copy = {};
    vusm::Win32Conversion::readRect(&status, &copy, value, &k_PATH);
    if (status.datum().type() == kemd::Datum::e_ERROR) {
        *error = std::string(status.datum().theError().message());
        return false;
    }
    *rect = copy;
    return true;
}

bool WindowResultReader::readNcCalcSize(int               *returnCode,
                                        std::string       *error,
                                        NCCALCSIZE_PARAMS *params,
                                        const kemd::Datum &result,
                                        kyrma::Allocator  *allocator)
{
    error->clear();
    if (result.type() == kemd::Datum::e_BOOLEAN && !result.theBoolean()) {
        return false;
    }
    if (!isObject(result)) {
        *error = k_INVALID_OBJECT;
        return false;
    }
    static const meft::ObjectPath k_ROOT("ncCalcSize");
    try {
        const zuku::Reader root(allocator, result, &k_ROOT);
        *returnCode                  = root.property("returnCode").asInt();
        const std::string_view type  = root.property("type").asString();
        const zuku::Reader     value = root.property("value");
        if (type == "ncCalcSizeParams") {
            NCCALCSIZE_PARAMS  copy  = *params;
            const zuku::Reader rects = value.property("rects");
            for (int i = 0; i < 3; ++i) {
                copy.rgrc[i] = readParamsRect(rects.element(i));
            }
            const zuku::Reader position = value.property("windowPos");
            const int          x        = position.property("x").toInt();
            const int          y        = position.property("y").toInt();
            const int          cx       = position.property("width").toInt();
            const int          cy       = position.property("height").toInt();
            const int          flags    = position.property("flags").toInt();
            for (int i = 0; i < 3; ++i) {
                params->rgrc[i] = copy.rgrc[i];
            }
            if (params->lppos) {
                params->lppos->x     = x;
                params->lppos->y     = y;
                params->lppos->cx    = cx;
                params->lppos->cy    = cy;
                params->lppos->flags = UINT(flags);
            }
            return true;
        }
        if (type == "rect") {
            return readRect(error, &params->rgrc[0], value.value(), allocator);
        }
        *error = k_INVALID_TYPE;
        return false;
    }
    catch (const zukt::ConversionException &exception) {
        *error = conversionText(exception);
        return false;
    }
}

bool WindowResultReader::readFrameChanging(WINDOWPOS         *position,
                                           const kemd::Datum &object,
                                           kyrma::Allocator  *allocator)
{
    if (!isObject(object)) {
        return false;
    }
    try {
        const zuku::Reader reader(allocator, object);
        const int          x     = reader.property("x").asInt();
        const int          y     = reader.property("y").asInt();
        const int          cx    = reader.property("width").asInt();
        const int          cy    = reader.property("height").asInt();
        const int          flags = reader.property("flags").asInt();
        position->x              = x;
        position->y              = y;
        position->cx             = cx;
        position->cy             = cy;
        position->flags          = UINT(flags);
        return true;
    }
    catch (const zukt::ConversionException &) {
        return false;  // not an answer: the window's own rules apply
    }
}

}  // namespace vusa
