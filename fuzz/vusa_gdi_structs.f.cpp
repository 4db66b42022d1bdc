// Script values read as the GDI adapter's structures: bitmap headers and
// bitmap information (vusa::Gdi::BitmapInfo), device modes
// (vusa::GdiDevModeUtil), colour adjustments and world transforms
// (vusa::GdiStructUtil), from datum trees of the structures' keys with
// values of every kind; and random 220-byte device modes written as
// script values and read back; and the pixel-buffer size of random
// bitmap headers.  Nothing may crash, hang or leak; every
// read leaves nothing or an ERROR; what reads without error has the size
// its header asks for and writes back to what reads the same again; a
// device mode read back from its own script value keeps every field it
// takes.

#include <vusa_gdi.h>
#include <vusa_gdibitmapinfo.h>
#include <vusa_gdidevmodeutil.h>
#include <vusa_gdistructutil.h>

#include <fuzz_input.h>

#include <kemd_datum.h>
#include <kemd_datumarraybuilder.h>
#include <kemd_datummapbuilder.h>
#include <kemd_manageddatum.h>

#include <wingdi_dc.h>
#include <wingdi_object.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace fuzz_vusa_gdi_structs {

namespace {

const char *const k_KEYS[] = {
    // bitmap information
    "header", "colors", "masks", "red", "green", "blue", "width", "height", "planes",
    "bitCount", "compression", "imageSize", "xPixelsPerMeter", "yPixelsPerMeter",
    "usedColorIndices", "requiredColorIndices",
    // device modes
    "deviceName", "formName", "driverVersion", "driverExtra", "orientation", "paperSize",
    "paperLength", "paperWidth", "scale", "copies", "defaultSource", "printQuality",
    "position", "x", "y", "displayOrientation", "displayFixedOutput", "color", "duplex",
    "yResolution", "trueTypeOption", "collate", "logicalPixelsPerInch", "bitsPerPixel",
    "surfacePixelWidth", "surfacePixelHeight", "displayFlags", "nup", "displayFrequency",
    "ICMMethod", "ICMIntent", "mediaType", "ditherType",
    // colour adjustments and transforms
    "flags", "illuminantIndex", "redGamma", "greenGamma", "blueGamma", "referenceBlack",
    "referenceWhite", "contrast", "brightness", "colorfulness", "redGreenTint", "eM11",
    "eM12", "eM21", "eM22", "eDx", "eDy"};

// Numbers that sit on the edges the readers test.
const std::int64_t k_EDGES[] = {0,     1,      2,      3,     4,     8,          16,
                                24,    32,     255,    256,   -1,    32767,      32768,
                                -32768, 65535, 65536, 2147483647, -2147483648LL,
                                4294967295LL, 4294967296LL};

kemd::Datum generate(FuzzInput *in, int depth)
{
    switch (in->takeInRange(0, 9)) {
      case 0: return kemd::Datum::createInteger(in->takeIntegral<std::int32_t>());
      case 1: {
        const std::int64_t edge = k_EDGES[in->takeInRange(0, int(std::size(k_EDGES)) - 1)];
        return edge >= -2147483648LL && edge <= 2147483647
                   ? kemd::Datum::createInteger(int(edge))
                   : kemd::Datum::createInteger64(edge, nullptr);
      }
      case 2: return kemd::Datum::createInteger64(in->takeIntegral<std::int64_t>(), nullptr);
      case 3: return kemd::Datum::createDouble(in->takeDouble());
      case 4: {
        const std::string text = in->takeBytes(std::size_t(in->takeInRange(0, 80)));
        return kemd::Datum::copyString(text, nullptr);
      }
      case 5: return kemd::Datum::createBoolean(in->takeBool());
      case 6: return kemd::Datum::createNull();
      case 7: {
        if (depth >= 4) {
            return kemd::Datum::createInteger(in->takeInRange(-3, 3));
        }
        const int               count = in->takeInRange(0, 20);
        kemd::DatumArrayBuilder builder(0, nullptr);
        for (int i = 0; i < count; ++i) {
            const kemd::Datum element = generate(in, depth + 1);
            builder.append(&element, 1);
        }
        return builder.commit();
      }
      default: {
        if (depth >= 4) {
            return kemd::Datum::createInteger(in->takeInRange(-3, 3));
        }
        const int             count = in->takeInRange(0, 16);
        kemd::DatumMapBuilder builder(count, nullptr);
        for (int i = 0; i < count; ++i) {
            const char *key = k_KEYS[in->takeInRange(0, int(std::size(k_KEYS)) - 1)];
            builder.pushBack(key, generate(in, depth + 1));
        }
        return builder.commit();
      }
    }
}

bool clean(const kemd::ManagedDatum &result)
{
    const kemd::Datum::DataType type = result.datum().type();
    return type == kemd::Datum::e_NIL || type == kemd::Datum::e_ERROR;
}

bool ok(const kemd::ManagedDatum &result)
{
    return result.datum().type() == kemd::Datum::e_NIL;
}

// The size the header asks for.
std::size_t expectedSize(const BITMAPINFOHEADER &header)
{
    if ((header.biBitCount == 16 || header.biBitCount == 32) && header.biCompression == BI_BITFIELDS) {
        return 52;
    }
    switch (header.biBitCount) {
      case 1: return 48;
      case 4: return 104;
      case 8: return 1064;
      case 24: return 40 + 4 * std::size_t(header.biClrUsed);
      default: return 40;
    }
}

// Whether every unsigned field fits a script's int (the form the reader
// takes back).
bool fitsInts(const BITMAPINFOHEADER &header)
{
    return header.biCompression <= 0x7FFFFFFF && header.biSizeImage <= 0x7FFFFFFF
           && header.biClrUsed <= 0x7FFFFFFF && header.biClrImportant <= 0x7FFFFFFF;
}

void bitmapInfo(const kemd::Datum &value)
{
    using vusa::Gdi;
    kemd::ManagedDatum result;
    BITMAPINFOHEADER   header;
    Gdi::BitmapInfo::readHeader(&result, &header, value, nullptr);
    FUZZ_CHECK(clean(result));
    if (ok(result)) {
        FUZZ_CHECK(header.biSize == 40);
        kemd::ManagedDatum written;
        Gdi::BitmapInfo::writeHeader(&written, header);
        BITMAPINFOHEADER back;
        Gdi::BitmapInfo::readHeader(&result, &back, written.datum(), nullptr);
        FUZZ_CHECK(ok(result) == fitsInts(header));
        FUZZ_CHECK(!ok(result) || std::memcmp(&header, &back, sizeof back) == 0);
    }

    Gdi::BitmapInfo info;
    result.clear();
    Gdi::BitmapInfo::read(&result, &info, value, nullptr);
    FUZZ_CHECK(clean(result));
    FUZZ_CHECK(ok(result) != info.empty());
    if (ok(result)) {
        FUZZ_CHECK(info.size() == expectedSize(info.header()));
        kemd::ManagedDatum written;
        Gdi::BitmapInfo::write(&written, info);
        Gdi::BitmapInfo back;
        Gdi::BitmapInfo::read(&result, &back, written.datum(), nullptr);
        FUZZ_CHECK(ok(result) == fitsInts(info.header()));
        FUZZ_CHECK(!ok(result) || (back.size() == info.size()
                                   && std::memcmp(back.info(), info.info(), info.size()) == 0));
    }
}

void colorAdjustmentAndTransform(const kemd::Datum &value)
{
    kemd::ManagedDatum result;
    COLORADJUSTMENT    adjustment;
    vusa::GdiStructUtil::readColorAdjustment(&result, &adjustment, value, nullptr);
    FUZZ_CHECK(clean(result));
    if (ok(result)) {
        FUZZ_CHECK(adjustment.caSize == 24);
        kemd::ManagedDatum written;
        vusa::GdiStructUtil::writeColorAdjustment(&written, adjustment);
        COLORADJUSTMENT back;
        vusa::GdiStructUtil::readColorAdjustment(&result, &back, written.datum(), nullptr);
        FUZZ_CHECK(ok(result) && std::memcmp(&adjustment, &back, sizeof back) == 0);
    }
    result.clear();
    XFORM transform;
    vusa::GdiStructUtil::readTransform(&result, &transform, value, nullptr);
    FUZZ_CHECK(clean(result));
    FUZZ_CHECK(!ok(result) || transform.eM12 == 0);
}

// Every key of `part` is in `whole` with an equal value.
bool keysKept(const kemd::Datum &part, const kemd::Datum &whole)
{
    const kemd::DatumMapRef partMap  = part.theMap();
    const kemd::DatumMapRef wholeMap = whole.theMap();
    for (int i = 0; i < partMap.size(); ++i) {
        bool found = false;
        for (int j = 0; j < wholeMap.size() && !found; ++j) {
            found = partMap[i].key() == wholeMap[j].key()
                    && partMap[i].value() == wholeMap[j].value();
        }
        if (!found) {
            return false;
        }
    }
    return true;
}

// A device mode read from `value`, written and read again, is the same.
void deviceModeFromValue(const kemd::Datum &value)
{
    kemd::ManagedDatum result;
    DEVMODEW           mode;
    vusa::GdiDevModeUtil::read(&result, &mode, value, nullptr);
    FUZZ_CHECK(clean(result));
    if (!ok(result)) {
        return;
    }
    FUZZ_CHECK(mode.dmSize == 220 && mode.dmSpecVersion == 0x401 && mode.dmDriverExtra == 0);
    FUZZ_CHECK(mode.dmDeviceName[31] == 0 && mode.dmFormName[31] == 0);
    kemd::ManagedDatum written;
    vusa::GdiDevModeUtil::write(&written, mode);
    FUZZ_CHECK(written.datum().type() == kemd::Datum::e_MAP);
    DEVMODEW back;
    vusa::GdiDevModeUtil::read(&result, &back, written.datum(), nullptr);
    FUZZ_CHECK(ok(result));
    // Names end at their first zero: what follows it is not carried, and
    // an empty form name written back is falsy, so its bit is not taken.
    for (WCHAR *name : {mode.dmDeviceName, mode.dmFormName}) {
        WCHAR *end = std::find(name, name + 32, 0);
        std::fill(end, name + 32, 0);
    }
    if (mode.dmFormName[0] == 0) {
        mode.dmFields &= ~DM_FORMNAME;
    }
    FUZZ_CHECK(std::memcmp(&mode, &back, sizeof back) == 0);
}

// Random bytes written as a script value read back to a subset of it.
void deviceModeFromBytes(FuzzInput *in)
{
    DEVMODEW          mode;
    const std::string bytes = in->takeBytes(sizeof mode);
    std::memset(&mode, 0, sizeof mode);
    std::memcpy(&mode, bytes.data(), bytes.size());
    mode.dmDriverExtra = 0;  // never handed on
    kemd::ManagedDatum written;
    vusa::GdiDevModeUtil::write(&written, mode);
    const kemd::Datum::DataType type = written.datum().type();
    FUZZ_CHECK(type == kemd::Datum::e_MAP || type == kemd::Datum::e_ERROR);
    if (type != kemd::Datum::e_MAP) {
        return;
    }
    kemd::ManagedDatum result;
    DEVMODEW           back;
    vusa::GdiDevModeUtil::read(&result, &back, written.datum(), nullptr);
    FUZZ_CHECK(clean(result));
    if (!ok(result)) {
        return;
    }
    FUZZ_CHECK((back.dmFields & ~mode.dmFields) == 0);
    kemd::ManagedDatum again;
    vusa::GdiDevModeUtil::write(&again, back);
    FUZZ_CHECK(again.datum().type() == kemd::Datum::e_MAP);
    FUZZ_CHECK(keysKept(again.datum(), written.datum()));
}

// The pixel-buffer size of `getDeviceIndependentBits` for a header of
// random bytes: the whole image in checked 64-bit steps (an overflow
// anywhere saturates), never below the header's image size.
void pixelBufferSize(FuzzInput *in)
{
    BITMAPINFOHEADER  header;
    const std::string bytes = in->takeBytes(sizeof header);
    std::memset(&header, 0, sizeof header);
    std::memcpy(&header, bytes.data(), bytes.size());
    const std::uint64_t size = vusa::Gdi::pixelBufferSize(header);

    const std::uint64_t width = header.biWidth < 0 ? 0 : std::uint64_t(header.biWidth);
    const std::uint64_t rows  = header.biHeight < 0 ? std::uint64_t(-std::int64_t(header.biHeight))
                                                    : std::uint64_t(header.biHeight);
    std::uint64_t bits = 0, image = 0;
    const bool overflow =
        __builtin_mul_overflow(std::uint64_t(header.biPlanes) * header.biBitCount, width, &bits)
        || __builtin_mul_overflow((bits + 31) / 32 * 4, rows, &image);
    FUZZ_CHECK(size >= header.biSizeImage);
    FUZZ_CHECK(overflow ? size == UINT64_MAX : size == std::max<std::uint64_t>(image, header.biSizeImage));
}

}  // close unnamed namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzInput in(data, size);
    if (in.takeByte() & 1) {
        deviceModeFromBytes(&in);
        return 0;
    }
    kemd::ManagedDatum value;
    value.adopt(generate(&in, 0));
    bitmapInfo(value.datum());
    colorAdjustmentAndTransform(value.datum());
    deviceModeFromValue(value.datum());
    pixelBufferSize(&in);
    return 0;
}

}  // namespace fuzz_vusa_gdi_structs
