/*
 * Exercises the argument converters as a binding would: each conversion writes into raw, suitably
 * aligned storage, and the test destroys the result itself where its type needs it. Successful
 * conversions are checked field by field, over garbage-filled storage in several cases. Failures
 * go through the failure helper, which flattens the thrown code and text into one string to
 * compare or search. Script values are made with helpers from the shared structure test header,
 * and the Values object of a test stays in scope while its data are used.
 */
#include <vusa_gdiarguments.h>

#include <vusa_gdibitmapinfo.h>
#include <vusa_gdidevmodeutil.h>
#include <vusa_gdiobject.h>
#include <vusa_gdistructtest.t.h>
#include <vusa_gdistructutil.h>

#include <zukt_conversionexception.h>
#include <zukt_scriptvalue.h>

#include <kemd_datum.h>
#include <kemd_manageddatum.h>

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <optional>
#include <string>

namespace vusa_gdiarguments_test {
namespace {

using namespace vusa_gdistructtest;
using vusa::Gdi;

// "<code>: <text>" of what converting `argument` at position `index` to
// TYPE throws, or "converted".
template <class TYPE>
std::string failure(const kemd::Datum &argument, int index = 0)
{
    // Raw bytes rather than a TYPE object, because convert constructs in place; when it throws,
    // nothing was constructed and no destructor may run.
    alignas(TYPE) unsigned char storage[sizeof(TYPE)];
    try {
        TYPE *value = zuku::ArgumentConverter<TYPE>::convert(storage, index, &argument, nullptr);
        // The object came from placement new, so it is destroyed by hand. When TYPE is itself a
        // pointer, as for the handle classes, this does nothing.
        value->~TYPE();
        return "converted";
    }
    catch (const zukt::ConversionException &exception) {
        EXPECT_EQ(nullptr, exception.path()) << "the text names the path already";
        return std::to_string(exception.code()) + ": " + std::string(exception.message());
    }
}

// A header map (not yet owned by anything).
kemd::Datum header(int bitCount)
{
    // Only the bit count varies, and with it what bitmap information must carry besides the
    // header: with compression 0, 32 bits need nothing more, while 8 bits need a colour table.
    return M({{"width", I(4)},
                        {"height", I(2)},
                        {"planes", I(1)},
                        {"bitCount", I(bitCount)},
                        {"compression", I(0)},
                        {"imageSize", I(0)},
                        {"xPixelsPerMeter", I(0)},
                        {"yPixelsPerMeter", I(0)},
                        {"usedColorIndices", I(0)},
                        {"requiredColorIndices", I(0)}});
}

TEST(GdiArgumentsTest, StructuresStartZeroedAndReadTheirKeys)
{
    Values values;
    // Storage full of garbage: what the reader leaves alone must come out 0.
    alignas(XFORM) unsigned char storage[sizeof(XFORM)];
    std::memset(storage, 0xA5, sizeof storage);
    // The map has no eM12 and still converts, whereas a missing eM21 is an error in the next test:
    // the transform's keys are not all required.
    const kemd::Datum transform =
        values(M({{"eM11", I(2)}, {"eM21", D(0.5)}, {"eM22", I(3)}, {"eDx", I(-4)}, {"eDy", I(5)}}));
    XFORM *x = zuku::ArgumentConverter<XFORM>::convert(storage, 1, &transform, nullptr);
    EXPECT_EQ(2.0f, x->eM11);
    EXPECT_EQ(0.0f, x->eM12) << "no key: zeroed";
    EXPECT_EQ(0.5f, x->eM21);
    EXPECT_EQ(-4.0f, x->eDx);

    alignas(BITMAPINFOHEADER) unsigned char headerStorage[sizeof(BITMAPINFOHEADER)];
    std::memset(headerStorage, 0xA5, sizeof headerStorage);
    const kemd::Datum h = values(header(24));
    BITMAPINFOHEADER *read =
        zuku::ArgumentConverter<BITMAPINFOHEADER>::convert(headerStorage, 0, &h, nullptr);
    // No key supplies this value; the reader sets it to sizeof(BITMAPINFOHEADER).
    EXPECT_EQ(40u, read->biSize);
    EXPECT_EQ(4, read->biWidth);
    EXPECT_EQ(24, read->biBitCount);
    EXPECT_EQ(0u, read->biClrImportant);

    COLORADJUSTMENT adjustment{};
    // 24 is the size of a COLORADJUSTMENT: twelve 16-bit fields.
    adjustment.caSize     = 24;
    adjustment.caRedGamma = 10000;
    adjustment.caContrast = -7;
    // The script form comes from the matching writer, so this is a round trip, and the negative
    // contrast shows that the sign survives it.
    kemd::ManagedDatum written;
    vusa::GdiStructUtil::writeColorAdjustment(&written, adjustment);
    alignas(COLORADJUSTMENT) unsigned char adjustmentStorage[sizeof(COLORADJUSTMENT)];
    COLORADJUSTMENT *back = zuku::ArgumentConverter<COLORADJUSTMENT>::convert(
        adjustmentStorage, 0, &written.datum(), nullptr);
    EXPECT_EQ(24, back->caSize);
    EXPECT_EQ(-7, back->caContrast);

    DEVMODEW mode;
    std::memset(&mode, 0, sizeof mode);
    mode.dmSize = sizeof mode;
    kemd::ManagedDatum modeValue;
    vusa::GdiDevModeUtil::write(&modeValue, mode);
    alignas(DEVMODEW) unsigned char modeStorage[sizeof(DEVMODEW)];
    std::memset(modeStorage, 0xA5, sizeof modeStorage);
    DEVMODEW *converted =
        zuku::ArgumentConverter<DEVMODEW>::convert(modeStorage, 2, &modeValue.datum(), nullptr);
    EXPECT_EQ(0u, converted->dmPanningHeight);
    // The last character of the 32-character device name; a leftover 0xA5 from the storage would
    // show up here.
    EXPECT_EQ(0, converted->dmDeviceName[31]);
}

TEST(GdiArgumentsTest, AReadersErrorIsThrownWithItsCodeAndText)
{
    Values values;
    // An empty expected text means that the exact wording is not compared; such a case must still
    // fail and name arguments[0].
    const struct {
        const char                              *name;
        std::function<std::string(const kemd::Datum &)> convert;
        kemd::Datum                              argument;
        const char                              *expected;
    } cases[] = {
        {"transform not an object", [](const kemd::Datum &v) { return failure<XFORM>(v); }, I(5),
         "1: Expected: object but received: int from arguments[0]"},
        {"transform key missing", [](const kemd::Datum &v) { return failure<XFORM>(v); }, values(M({{"eM11", I(1)}})),
         "1: Expected: float but received: undefined from arguments[0].eM21"},
        {"header undefined", [](const kemd::Datum &v) { return failure<BITMAPINFOHEADER>(v); }, zukt::ScriptValue::undefined(),
         "1: Expected: object but received: undefined from arguments[0]"},
        {"adjustment of the wrong kinds", [](const kemd::Datum &v) { return failure<COLORADJUSTMENT>(v); }, values(M({})),
         ""},
        {"device mode null", [](const kemd::Datum &v) { return failure<DEVMODEW>(v); }, kemd::Datum::createNull(), ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string outcome = c.convert(c.argument);
        EXPECT_NE("converted", outcome);
        if (*c.expected) {
            EXPECT_EQ(c.expected, outcome);
        }
        EXPECT_NE(std::string::npos, outcome.find("arguments[0]")) << outcome;
    }
    // The path is the argument's position.
    const std::string third = failure<XFORM>(values(M({})), 2);
    EXPECT_NE(std::string::npos, third.find("arguments[2].eM11")) << third;
}

TEST(GdiArgumentsTest, OptionalBitmapInformation)
{
    typedef std::optional<Gdi::BitmapInfo> Optional;
    Values values;
    // Both spellings of "no value" must give a constructed but empty optional, not an exception.
    for (const kemd::Datum &nothing : {zukt::ScriptValue::undefined(), kemd::Datum::createNull()}) {
        alignas(Optional) unsigned char storage[sizeof(Optional)];
        Optional *info = zuku::ArgumentConverter<Optional>::convert(storage, 4, &nothing, nullptr);
        EXPECT_FALSE(info->has_value());
        info->~Optional();
    }
    alignas(Optional) unsigned char storage[sizeof(Optional)];
    // At 32 bits with compression 0 neither "colors" nor "masks" is required, so the header alone
    // is complete and the size stays at 40 bytes, ten 32-bit words.
    const kemd::Datum given = values(M({{"header", header(32)}}));
    Optional *info = zuku::ArgumentConverter<Optional>::convert(storage, 4, &given, nullptr);
    ASSERT_TRUE(info->has_value());
    EXPECT_EQ(40u, (*info)->size());
    EXPECT_EQ(32, (*info)->header().biBitCount);
    // The optional holds a value with a buffer on the heap, which would leak without this call.
    info->~Optional();

    // The header is an integer here, so the error must come from the nested value and its path
    // must go one level deeper than the argument.
    const std::string wrong = failure<Optional>(values(M({{"header", I(3)}})), 4);
    EXPECT_NE(std::string::npos, wrong.find("arguments[4].header")) << wrong;
    // Only null and undefined mean "no value"; another non-object such as an integer is an error.
    EXPECT_NE("converted", failure<Optional>(I(3), 4));
    // Eight bits call for 256 entries, so leaving out "colors" fails at that key rather than
    // giving a zeroed table.
    const std::string noColours = failure<Optional>(values(M({{"header", header(8)}})), 4);
    EXPECT_NE(std::string::npos, noColours.find("arguments[4].colors")) << noColours;
}

TEST(GdiArgumentsTest, HandleObjectsOfAnotherClassOrNoneAreRefused)
{
    // These refusals come from the binding layer's converter for handle pointers, hence code -1
    // where the structure readers give 1. Null is worded as 'nil' and undefined as 'undefined'.
    EXPECT_EQ("-1: Type Error: expected 'vusa::Gdi::Region', but received 'nil' from arguments[0]",
              failure<Gdi::Region *>(kemd::Datum::createNull()));
    EXPECT_EQ("-1: Type Error: expected 'vusa::Gdi::PaintStruct', but received 'undefined' from "
              "arguments[1]",
              failure<Gdi::PaintStruct *>(zukt::ScriptValue::undefined(), 1));
    EXPECT_EQ("-1: Type Error: expected 'vusa::Gdi::Metafile', but received 'integer' from "
              "arguments[2]",
              failure<Gdi::Metafile *>(I(7), 2));
}

}  // namespace
}  // namespace vusa_gdiarguments_test
