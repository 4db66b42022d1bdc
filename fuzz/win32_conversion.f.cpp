// Script values read as Win32 structures (vusm::Win32Conversion): maps of
// the structures' keys with values of every kind, nested maps, and texts
// that may or may not name an input type or an identifier.  Nothing may
// crash, hang or leak; every read leaves nothing or an ERROR in its
// result; a rectangle read without error writes back to the same values;
// a property value read from any datum writes back and clears.

#include <vusm_win32conversion.h>

#include <fuzz_input.h>

#include <kemd_datum.h>
#include <kemd_datummapbuilder.h>
#include <kemd_manageddatum.h>

#include <wincom_dragdrop.h>
#include <wincom_propvariant.h>

#include <wingdi_surface.h>

#include <winuser_input.h>
#include <winuser_position.h>

#include <winbase_dwmtypes.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace fuzz_win32_conversion {

namespace {

// Keys of several structures share one table, so a single map can satisfy one reader and lack what
// another needs.
const char *const k_KEYS[] = {
    "x", "y", "left", "top", "right", "bottom", "red", "green", "blue", "hwnd", "message",
    "wParam", "lParam", "time", "pt", "length", "flags", "showCmd", "ptMinPosition",
    "ptMaxPosition", "rcNormalPosition", "type", "wVk", "wScan", "dwFlags", "dwExtraInfo",
    "dx", "dy", "mouseData", "uMsg", "wParamL", "wParamH"};

// Near misses are included: a different letter case, numbers as text, and 4294967296, one past the
// 32-bit unsigned maximum. The generator picks indexes 0 to 7, so eight entries are needed.
const char *const k_TEXTS[] = {"keyboard", "mouse", "hardware", "Keyboard", "12", "-1",
                               "{F29F85E0-4FF9-1068-AB91-08002B27B3D9}", "4294967296"};

// Values are built with a null allocator and adopted by a ManagedDatum that is also given none;
// the two must agree, because the holder frees what is made here.
kemd::Datum generate(FuzzInput *in, int depth)
{
    switch (in->takeInRange(0, 8)) {
      case 0: return kemd::Datum::createInteger(in->takeIntegral<std::int32_t>());
      case 1: return kemd::Datum::createInteger64(in->takeIntegral<std::int64_t>(), nullptr);
      case 2: return kemd::Datum::createDouble(in->takeDouble());
      case 3: {
        const std::string text = in->takeBytes(std::size_t(in->takeInRange(0, 40)));
        return kemd::Datum::copyString(text, nullptr);
      }
      case 4: return kemd::Datum::createBoolean(in->takeBool());
      case 5: return kemd::Datum::createNull();
      case 6: return kemd::Datum::copyString(k_TEXTS[in->takeInRange(0, 7)], nullptr);
      default: {
        // Ends the recursion: maps occur at depths 0 to 2, so with 8 entries each there are at
        // most 512 values at depth 3.
        if (depth >= 3) {
          return kemd::Datum::createInteger(in->takeInRange(-3, 3));
        }
        const int             count = in->takeInRange(0, 8);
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
    // An error counts as a good outcome, since most random values are no valid structure. Any
    // other type in the result would mean that a reader had stored a value there.
    const kemd::Datum::DataType type = result.datum().type();
    return type == kemd::Datum::e_NIL || type == kemd::Datum::e_ERROR;
}

}  // close unnamed namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    using vusm::Win32Conversion;
    FuzzInput          in(data, size);
    kemd::ManagedDatum value;
    value.adopt(generate(&in, 0));
    // One datum serves all the readers, so none of them may change or take it over.
    const kemd::Datum &v = value.datum();

    kemd::ManagedDatum result;
    // Like the other targets up to the GUID, this starts uninitialized and is not looked at
    // afterwards; only the result is checked.
    POINT              point;
    Win32Conversion::readPoint(&result, &point, v);
    FUZZ_CHECK(clean(result));
    POINTL pointl;
    Win32Conversion::readPointL(&result, &pointl, v);
    FUZZ_CHECK(clean(result));
    MARGINS margins;
    Win32Conversion::readMargins(&result, &margins, v);
    FUZZ_CHECK(clean(result));
    RGBQUAD color;
    Win32Conversion::readColor(&result, &color, v);
    FUZZ_CHECK(clean(result));
    HWND handle;
    Win32Conversion::readWindowHandle(&result, &handle, v);
    FUZZ_CHECK(clean(result));
    MSG msg;
    Win32Conversion::readMsg(&result, &msg, v);
    FUZZ_CHECK(clean(result));
    WINDOWPLACEMENT placement;
    Win32Conversion::readWindowPlacement(&result, &placement, v);
    FUZZ_CHECK(clean(result));
    INPUT input;
    Win32Conversion::readInput(&result, &input, v);
    FUZZ_CHECK(clean(result));
    GUID guid;
    Win32Conversion::readGuid(&result, &guid, v);
    FUZZ_CHECK(clean(result));

    // A separate holder, because the shared result may still carry an error from an earlier
    // reader, and the round trip below must know whether this very read succeeded.
    kemd::ManagedDatum status;
    RECT               rect = {};
    Win32Conversion::readRect(&status, &rect, v);
    FUZZ_CHECK(clean(status));
    if (status.datum().type() == kemd::Datum::e_NIL) {
        Win32Conversion::writeRect(&result, rect);
        // Starts at zero so that a field which the second read leaves unset is compared as 0, not
        // as garbage. For example, a left of 5 that was not written back would fail the
        // comparison.
        RECT back = {};
        Win32Conversion::readRect(&status, &back, result.datum());
        FUZZ_CHECK(status.datum().type() == kemd::Datum::e_NIL);
        FUZZ_CHECK(back.left == rect.left && back.top == rect.top && back.right == rect.right
                   && back.bottom == rect.bottom);
    }

    PROPVARIANT property;
    // Must come before the read: it makes the structure empty, so the clear at the end is valid
    // even if the read stores nothing.
    PropVariantInit(&property);
    Win32Conversion::readPropVariant(&property, v);
    // Written out before the clear, which releases whatever the property owns. There is no type
    // check on the result here; the test is that any datum can be written and then cleared with
    // S_OK.
    Win32Conversion::writePropVariant(&result, property);
    FUZZ_CHECK(PropVariantClear(&property) == S_OK);
    return 0;
}

}  // namespace fuzz_win32_conversion
