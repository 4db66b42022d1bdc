#include <vusm_win32conversion.h>

#include <zukt_conversionexception.h>

#include <meft_objectpath.h>

#include <kemd_datum.h>
#include <kemd_datummapbuilder.h>
#include <kemd_manageddatum.h>

#include <kyrma_testallocator.h>

#include <wincom_dragdrop.h>
#include <wincom_propvariant.h>
#include <wincom_taskmem.h>

#include <wingdi_surface.h>

#include <winuser_input.h>
#include <winuser_messagenumbers.h>
#include <winuser_position.h>

#include <winbase_dwmtypes.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <initializer_list>
#include <sstream>
#include <string>
#include <unistd.h>

namespace {

using vusm::Win32Conversion;

// ---- Building script values

struct Entry {
    const char *key;
    kemd::Datum value;
};

kemd::Datum I(int value)
{
    return kemd::Datum::createInteger(value);
}

kemd::Datum L(std::int64_t value)
{
    return kemd::Datum::createInteger64(value, nullptr);
}

kemd::Datum D(double value)
{
    return kemd::Datum::createDouble(value);
}

kemd::Datum S(const char *text)
{
    return kemd::Datum::createStringRef(text, int(std::strlen(text)), nullptr);
}

// Holds every value a test builds, for one destruction at the end.
class Values {
  public:
    ~Values()
    {
        for (const kemd::Datum &value : d_values) {
            kemd::Datum::destroy(value, nullptr);
        }
    }

    // A map this object destroys.
    kemd::Datum map(std::initializer_list<Entry> entries)
    {
        d_values.push_back(sub(entries));
        return d_values.back();
    }

    // A map for inside another one, which owns it.
    static kemd::Datum sub(std::initializer_list<Entry> entries)
    {
        kemd::DatumMapBuilder builder(int(entries.size()), nullptr);
        for (const Entry &entry : entries) {
            builder.pushBack(entry.key, entry.value);
        }
        return builder.commit();
    }

  private:
    std::vector<kemd::Datum> d_values;
};

// ---- Describing results: every number with its kind, so that a test sees
// an INTEGER where one is due and not a DOUBLE or an INTEGER64.

void describe(std::ostream &out, const kemd::Datum &value)
{
    switch (value.type()) {
      case kemd::Datum::e_NIL: out << "nil"; break;
      case kemd::Datum::e_INTEGER: out << "i" << value.theInteger(); break;
      case kemd::Datum::e_INTEGER64: out << "l" << value.theInteger64(); break;
      case kemd::Datum::e_DOUBLE:
        if (std::isnan(value.theDouble())) {
            out << "dNaN";
        }
        else {
            out << "d" << std::fixed;
            out.precision(value.theDouble() == std::floor(value.theDouble()) ? 0 : 2);
            out << value.theDouble();
        }
        break;
      case kemd::Datum::e_BOOLEAN: out << (value.theBoolean() ? "true" : "false"); break;
      case kemd::Datum::e_STRING: out << "'" << value.theString() << "'"; break;
      case kemd::Datum::e_ERROR:
        out << "error " << value.theError().code() << ": " << value.theError().message();
        break;
      case kemd::Datum::e_ARRAY: {
        out << "[";
        const char *separator = "";
        for (const kemd::Datum &element : value.theArray()) {
            out << separator;
            describe(out, element);
            separator = ", ";
        }
        out << "]";
      } break;
      case kemd::Datum::e_MAP: {
        out << "{";
        const char *separator = "";
        for (const kemd::DatumMapEntry &entry : value.theMap()) {
            out << separator << entry.key() << ": ";
            describe(out, entry.value());
            separator = ", ";
        }
        out << "}";
      } break;
      default: out << "?"; break;
    }
}

std::string describe(const kemd::ManagedDatum &result)
{
    std::ostringstream out;
    describe(out, result.datum());
    return out.str();
}

std::string describe(const RECT &r)
{
    std::ostringstream out;
    out << r.left << "," << r.top << "," << r.right << "," << r.bottom;
    return out.str();
}

const char *const k_OK = "nil";  // a read that succeeded leaves the result

// ---- Strict reads

TEST(Win32ConversionTest, RectsAreReadKeyByKeyAndAFailureNamesTheKey)
{
    Values values;
    struct {
        int         line;
        kemd::Datum value;
        const char *expected;  // the result
        const char *stored;    // the rectangle after the read
    } cases[] = {
        {__LINE__, values.map({{"left", I(1)}, {"top", I(2)}, {"right", I(3)}, {"bottom", I(4)}}),
         k_OK, "1,2,3,4"},
        // Integral doubles and small 64-bit integers are ints; keys may
        // come in any order.
        {__LINE__, values.map({{"bottom", D(4)}, {"right", L(3)}, {"top", I(2)}, {"left", D(-1)}}),
         k_OK, "-1,2,3,4"},
        // A number within the relative tolerance 1e-5 of a whole one is
        // that number, truncated toward zero.
        {__LINE__,
         values.map({{"left", D(2.000001)}, {"top", D(-3.0000001)}, {"right", I(3)}, {"bottom", I(4)}}),
         k_OK, "2,-3,3,4"},
        // "left", "top" and "right" are stored before "bottom" fails.
        {__LINE__, values.map({{"left", I(1)}, {"top", I(2)}, {"right", I(3)}}),
         "error 1: Expected: int but received: undefined from <root>.bottom", "1,2,3,9"},
        {__LINE__, values.map({{"left", D(1.5)}}),
         "error 1: Expected: int but received: double from <root>.left", "9,9,9,9"},
        {__LINE__, values.map({{"left", L(4294967296LL)}}),
         "error 1: Expected: int but received: int64 from <root>.left", "9,9,9,9"},
        {__LINE__, I(5), "error 1: Expected: object but received: int from <root>", "9,9,9,9"},
        {__LINE__, S("left"), "error 1: Expected: object but received: string from <root>",
         "9,9,9,9"},
    };
    for (const auto &c : cases) {
        kemd::ManagedDatum result;
        RECT               rect = {9, 9, 9, 9};
        Win32Conversion::readRect(&result, &rect, c.value);
        EXPECT_EQ(c.expected, describe(result)) << "line " << c.line;
        EXPECT_EQ(c.stored, describe(rect)) << "line " << c.line;
    }
}

TEST(Win32ConversionTest, OtherStrictStructuresReadTheirKeys)
{
    Values             values;
    kemd::ManagedDatum result;

    MARGINS margins = {};
    Win32Conversion::readMargins(
        &result, &margins,
        values.map({{"left", I(1)}, {"right", I(2)}, {"top", I(3)}, {"bottom", I(4)}}));
    EXPECT_EQ(k_OK, describe(result));
    EXPECT_EQ(1, margins.cxLeftWidth);
    EXPECT_EQ(2, margins.cxRightWidth);
    EXPECT_EQ(3, margins.cyTopHeight);
    EXPECT_EQ(4, margins.cyBottomHeight);

    // Colours keep the low 8 bits of each value, without complaint.
    RGBQUAD color;
    std::memset(&color, 0x77, sizeof color);
    Win32Conversion::readColor(&result, &color,
                               values.map({{"red", I(256)}, {"green", I(1)}, {"blue", I(-1)}}));
    EXPECT_EQ(k_OK, describe(result));
    EXPECT_EQ(0, color.rgbRed);
    EXPECT_EQ(1, color.rgbGreen);
    EXPECT_EQ(255, color.rgbBlue);
    EXPECT_EQ(0, color.rgbReserved);

    POINT point = {};
    Win32Conversion::readPoint(&result, &point, values.map({{"x", I(-7)}, {"y", D(8)}}));
    EXPECT_EQ(k_OK, describe(result));
    EXPECT_EQ(-7, point.x);
    EXPECT_EQ(8, point.y);

    // POINTL takes any 64-bit integer (numeric strings too) and keeps the
    // low 32 bits; a failure names "int64".
    POINTL pointl = {};
    Win32Conversion::readPointL(&result, &pointl,
                                values.map({{"x", L(4294967296LL + 5)}, {"y", S("-12")}}));
    EXPECT_EQ(k_OK, describe(result));
    EXPECT_EQ(5, pointl.x);
    EXPECT_EQ(-12, pointl.y);
    const meft::ObjectPath arguments(2, meft::ObjectPath::argumentsRoot());
    Win32Conversion::readPointL(&result, &pointl, values.map({{"x", S("east")}}), &arguments);
    EXPECT_EQ("error 1: Expected: int64 but received: string from arguments[2].x",
              describe(result));
}

// ---- Window handles

HWND handle(LONG_PTR value)
{
    return reinterpret_cast<HWND>(value);
}

TEST(Win32ConversionTest, WindowHandlesAreTheLow32BitsOfNumbersInRange)
{
    struct {
        int         line;
        kemd::Datum value;
        const char *expected;
        HWND        stored;
    } cases[] = {
        {__LINE__, I(0x10010), k_OK, handle(0x10010)},
        {__LINE__, I(-1), k_OK, HWND_TOPMOST},
        {__LINE__, L(4294967295LL), k_OK, HWND_TOPMOST},
        {__LINE__, L(4294967294LL), k_OK, HWND_NOTOPMOST},
        {__LINE__, L(-2147483648LL), k_OK, handle(-2147483648LL)},
        {__LINE__, S("12"), k_OK, handle(12)},
        {__LINE__, D(65554), k_OK, handle(65554)},
        {__LINE__, L(4294967296LL),
         "error -1: Type Error: expected 'int', but received 'integer64' from <root>",
         handle(99)},
        {__LINE__, L(-2147483649LL),
         "error -1: Type Error: expected 'int', but received 'integer64' from <root>",
         handle(99)},
        {__LINE__, S("twelve"), "error 1: Expected: int64 but received: string from <root>",
         handle(99)},
        {__LINE__, kemd::Datum::createBoolean(true),
         "error 1: Expected: int64 but received: bool from <root>", handle(99)},
    };
    for (const auto &c : cases) {
        kemd::ManagedDatum result;
        HWND               out = handle(99);
        Win32Conversion::readWindowHandle(&result, &out, c.value);
        EXPECT_EQ(c.expected, describe(result)) << "line " << c.line;
        EXPECT_EQ(c.stored, out) << "line " << c.line;
    }
}

TEST(Win32ConversionTest, TheBindingFormThrowsForANonNumberAndStoresARangeError)
{
    const meft::ObjectPath path(0, meft::ObjectPath::argumentsRoot());
    kemd::ManagedDatum     result;
    HWND                   out = nullptr;
    try {
        Win32Conversion::readInt64(&result, &out, S("window"), &path);
        FAIL() << "no exception";
    }
    catch (const zukt::ConversionException &exception) {
        EXPECT_EQ(1, exception.code());
        EXPECT_EQ("Expected: int64 but received: string", exception.message());
        std::ostringstream printed;
        ASSERT_NE(nullptr, exception.path());
        exception.path()->print(printed);
        EXPECT_EQ("arguments[0]", printed.str());
    }
    EXPECT_EQ(k_OK, describe(result));

    Win32Conversion::readInt64(&result, &out, L(1LL << 40), &path);
    EXPECT_EQ("error -1: Type Error: expected 'int', but received 'integer64' from arguments[0]",
              describe(result));
    EXPECT_EQ(nullptr, out);
}

TEST(Win32ConversionTest, ArgumentConvertersOfHandlesAndRectangles)
{
    Values                values;
    kyrma::TestAllocator  ta;
    alignas(HWND) unsigned char handleStorage[sizeof(HWND)];
    const kemd::Datum number = I(0x10012);
    HWND *converted = zuku::ArgumentConverter<HWND>::convert(handleStorage, 1, &number, &ta);
    EXPECT_EQ(handle(0x10012), *converted);

    const kemd::Datum tooBig = L(1LL << 33);
    try {
        zuku::ArgumentConverter<HWND>::convert(handleStorage, 1, &tooBig, &ta);
        FAIL() << "no exception";
    }
    catch (const zukt::ConversionException &exception) {
        EXPECT_EQ(-1, exception.code());
        EXPECT_EQ("Type Error: expected 'int', but received 'integer64' from arguments[1]",
                  exception.message());
    }
    const kemd::Datum text = S("x");
    EXPECT_THROW(zuku::ArgumentConverter<HWND>::convert(handleStorage, 1, &text, &ta),
                 zukt::ConversionException);

    alignas(RECT) unsigned char rectStorage[sizeof(RECT)];
    const kemd::Datum rect =
        values.map({{"left", I(1)}, {"top", I(2)}, {"right", I(3)}, {"bottom", I(4)}});
    EXPECT_EQ("1,2,3,4",
              describe(*zuku::ArgumentConverter<RECT>::convert(rectStorage, 0, &rect, &ta)));
    const kemd::Datum partial = values.map({{"left", I(1)}});
    try {
        zuku::ArgumentConverter<RECT>::convert(rectStorage, 3, &partial, &ta);
        FAIL() << "no exception";
    }
    catch (const zukt::ConversionException &exception) {
        EXPECT_EQ(1, exception.code());
        EXPECT_EQ("Expected: int but received: undefined from arguments[3].top",
                  exception.message());
    }
    EXPECT_EQ(0, ta.numBlocksInUse());
}

// ---- Typed reads

TEST(Win32ConversionTest, MessagesAreReadUntilTheFirstTypeError)
{
    Values values;
    struct {
        int         line;
        kemd::Datum value;
        const char *expected;
        UINT        message;
        WPARAM      wParam;
    } cases[] = {
        {__LINE__,
         values.map({{"hwnd", I(0x10010)}, {"message", I(0x400)}, {"wParam", D(4294967295.0)},
                     {"lParam", I(-5)}, {"time", L(4294967295LL)}, {"pt", Values::sub({{"x", I(3)}, {"y", I(4)}})}}),
         k_OK, 0x400, 4294967295u},
        {__LINE__, values.map({{"hwnd", I(1)}, {"message", I(-1)}, {"wParam", I(3)}}),
         "error -1: Type Error: expected 'unsigned int', but received 'integer' from "
         "<root>.message",
         7, 7},
        {__LINE__, values.map({{"hwnd", I(1)}, {"message", I(2)}, {"wParam", I(3)},
                               {"lParam", D(1)}}),
         "error -1: Type Error: expected 'long', but received 'double' from <root>.lParam", 2, 3},
        {__LINE__, values.map({{"hwnd", I(1)}, {"message", I(2)}, {"wParam", I(3)},
                               {"lParam", I(1)}, {"time", I(-1)}}),
         "error -1: Type Error: expected 'unsigned long', but received 'integer' from "
         "<root>.time",
         2, 3},
        {__LINE__, values.map({{"hwnd", I(1)}, {"message", I(2)}, {"wParam", I(3)},
                               {"lParam", I(1)}, {"time", I(1)},
                               {"pt", Values::sub({{"x", I(1)}})}}),
         "error 1: Expected: int but received: undefined from <root>.pt.y", 2, 3},
        {__LINE__, values.map({{"hwnd", S("w")}, {"message", I(2)}}),
         "error 1: Expected: int64 but received: string from <root>.hwnd", 7, 7},
    };
    for (const auto &c : cases) {
        kemd::ManagedDatum result;
        MSG                msg = {};
        msg.message = 7;
        msg.wParam  = 7;
        Win32Conversion::readMsg(&result, &msg, c.value);
        EXPECT_EQ(c.expected, describe(result)) << "line " << c.line;
        EXPECT_EQ(c.message, msg.message) << "line " << c.line;
        EXPECT_EQ(c.wParam, msg.wParam) << "line " << c.line;
    }

    kemd::ManagedDatum result;
    MSG                msg = {};
    Win32Conversion::readMsg(&result, &msg, cases[0].value);
    EXPECT_EQ(handle(0x10010), msg.hwnd);
    EXPECT_EQ(-5, msg.lParam);
    EXPECT_EQ(4294967295u, msg.time);
    EXPECT_EQ(3, msg.pt.x);
    EXPECT_EQ(4, msg.pt.y);
}

TEST(Win32ConversionTest, WindowPlacementsKeepTheGivenLength)
{
    Values values;
    const kemd::Datum placement = values.map(
        {{"length", I(7)}, {"flags", I(2)}, {"showCmd", I(3)},
         {"ptMinPosition", Values::sub({{"x", I(-1)}, {"y", I(-2)}})},
         {"ptMaxPosition", Values::sub({{"x", I(5)}, {"y", I(6)}})},
         {"rcNormalPosition",
          Values::sub({{"left", I(10)}, {"top", I(20)}, {"right", I(30)}, {"bottom", I(40)}})}});
    kemd::ManagedDatum result;
    WINDOWPLACEMENT    out = {};
    Win32Conversion::readWindowPlacement(&result, &out, placement);
    EXPECT_EQ(k_OK, describe(result));
    EXPECT_EQ(7u, out.length);
    EXPECT_EQ(2u, out.flags);
    EXPECT_EQ(3u, out.showCmd);
    EXPECT_EQ(-2, out.ptMinPosition.y);
    EXPECT_EQ(5, out.ptMaxPosition.x);
    EXPECT_EQ("10,20,30,40", describe(out.rcNormalPosition));

    Win32Conversion::readWindowPlacement(
        &result, &out, values.map({{"length", I(1)}, {"flags", S("none")}}));
    EXPECT_EQ("error -1: Type Error: expected 'unsigned int', but received 'string' from "
              "<root>.flags",
              describe(result));
}

// ---- Lenient reads

TEST(Win32ConversionTest, InputsAreZeroedChosenByTypeAndReadLeniently)
{
    Values             values;
    kemd::ManagedDatum result;
    INPUT              in;

    std::memset(&in, 0x55, sizeof in);
    Win32Conversion::readInput(
        &result, &in,
        values.map({{"type", S("keyboard")}, {"wVk", I(0x12341)}, {"wScan", S("abc")},
                    {"dwFlags", I(2)}, {"time", I(77)}, {"dwExtraInfo", L(0x100000009LL)}}));
    EXPECT_EQ(k_OK, describe(result));
    EXPECT_EQ(INPUT_KEYBOARD, in.type);
    EXPECT_EQ(0x2341, in.ki.wVk);   // the low 16 bits
    EXPECT_EQ(0, in.ki.wScan);      // not a number: left 0
    EXPECT_EQ(2u, in.ki.dwFlags);
    EXPECT_EQ(77u, in.ki.time);
    EXPECT_EQ(9u, in.ki.dwExtraInfo);

    // The mouse form reads no "time".
    std::memset(&in, 0x55, sizeof in);
    Win32Conversion::readInput(&result, &in,
                               values.map({{"type", S("mouse")}, {"dx", I(-3)}, {"dy", D(4)},
                                           {"time", I(9)}, {"mouseData", L(1LL << 40)}}));
    EXPECT_EQ(k_OK, describe(result));
    EXPECT_EQ(INPUT_MOUSE, in.type);
    EXPECT_EQ(-3, in.mi.dx);
    EXPECT_EQ(4, in.mi.dy);
    EXPECT_EQ(0u, in.mi.time);
    EXPECT_EQ(0u, in.mi.mouseData);  // out of range: left 0

    Win32Conversion::readInput(&result, &in,
                               values.map({{"type", S("hardware")}, {"uMsg", I(0x200)},
                                           {"wParamL", I(0x10001)}, {"wParamH", I(2)}}));
    EXPECT_EQ(k_OK, describe(result));
    EXPECT_EQ(INPUT_HARDWARE, in.type);
    EXPECT_EQ(0x200u, in.hi.uMsg);
    EXPECT_EQ(1, in.hi.wParamL);
    EXPECT_EQ(2, in.hi.wParamH);

    const INPUT zero = {};
    std::memset(&in, 0x55, sizeof in);
    Win32Conversion::readInput(&result, &in,
                               values.map({{"type", S("Keyboard")}, {"wVk", I(1)}}));
    EXPECT_EQ("error 1: Unknown 'type' specified", describe(result));
    EXPECT_EQ(0, std::memcmp(&zero, &in, sizeof in));

    result.clear();
    Win32Conversion::readInput(&result, &in, values.map({{"type", I(5)}}));
    EXPECT_EQ("error 1: Expected: string but received: int from <root>.type", describe(result));
}

// ---- GUIDs

TEST(Win32ConversionTest, GuidsParseOrFailNamingGuid)
{
    kemd::ManagedDatum result;
    GUID               id;
    std::memset(&id, 0x55, sizeof id);
    Win32Conversion::readGuid(&result, &id, S("{F29F85E0-4FF9-1068-AB91-08002B27B3D9}"));
    EXPECT_EQ(k_OK, describe(result));
    EXPECT_TRUE(IsEqualGUID(PKEY_Title.fmtid, id));

    const GUID zero = {};
    for (const char *text : {"F29F85E0-4FF9-1068-AB91-08002B27B3D9", "{nope}", ""}) {
        std::memset(&id, 0x55, sizeof id);
        result.clear();
        Win32Conversion::readGuid(&result, &id, S(text));
        EXPECT_EQ("error 1: Expected: GUID but received: string from <root>", describe(result))
            << text;
        EXPECT_EQ(0, std::memcmp(&zero, &id, sizeof id)) << text;
    }
    // A NUL inside the text does not let the part before it pass.
    static const char withNul[] = "{F29F85E0-4FF9-1068-AB91-08002B27B3D9}\0x";
    result.clear();
    Win32Conversion::readGuid(&result, &id,
                              kemd::Datum::createStringRef(withNul, sizeof withNul - 1, nullptr));
    EXPECT_EQ("error 1: Expected: GUID but received: string from <root>", describe(result));

    result.clear();
    Win32Conversion::readGuid(&result, &id, I(4));
    EXPECT_EQ("error -1: Type Error: expected 'string', but received 'integer' from <root>",
              describe(result));
}

// ---- Writing

TEST(Win32ConversionTest, WritersBuildMapsInMemberOrderWithTheirNumberForms)
{
    kyrma::TestAllocator ta;
    {
        kemd::ManagedDatum result(&ta);
        MSG msg    = {};
        msg.hwnd   = handle(0x10010);
        msg.message = 0x8001;
        msg.wParam = 0x80000000u;
        msg.lParam = -1;
        msg.time   = 0x80000000u;
        msg.pt     = {-3, 4};
        EXPECT_EQ(&result, Win32Conversion::writeMsg(&result, msg));
        EXPECT_EQ("{hwnd: i65552, message: i32769, wParam: d2147483648, lParam: i-1, "
                  "time: l2147483648, pt: {x: i-3, y: i4}}",
                  describe(result));
        msg.wParam = 5;
        msg.time   = 0x7FFFFFFF;
        Win32Conversion::writeMsg(&result, msg);
        EXPECT_EQ("{hwnd: i65552, message: i32769, wParam: i5, lParam: i-1, "
                  "time: i2147483647, pt: {x: i-3, y: i4}}",
                  describe(result));

        WINDOWPOS position = {handle(0x10012), HWND_NOTOPMOST, 1, 2, 3, 4, 0x80000001u};
        Win32Conversion::writeWindowPos(&result, position);
        EXPECT_EQ("{hwnd: i65554, hwndInsertAfter: i-2, x: i1, y: i2, width: i3, height: i4, "
                  "flags: d2147483649}",
                  describe(result));
        EXPECT_EQ(7, result.datum().theMap().size());

        NCCALCSIZE_PARAMS params = {{{1, 2, 3, 4}, {5, 6, 7, 8}, {9, 10, 11, 12}}, &position};
        position.hwndInsertAfter = HWND_TOPMOST;
        position.flags           = SWP_NOZORDER;
        Win32Conversion::writeNcCalcSizeParams(&result, params);
        EXPECT_EQ("{rects: [{left: i1, top: i2, right: i3, bottom: i4}, "
                  "{left: i5, top: i6, right: i7, bottom: i8}, "
                  "{left: i9, top: i10, right: i11, bottom: i12}], "
                  "windowPos: {hwnd: i65554, hwndInsertAfter: i-1, x: i1, y: i2, width: i3, "
                  "height: i4, flags: i4}}",
                  describe(result));

        MSLLHOOKSTRUCT hook = {{7, 8}, 0x80000000u, 1, 2, 0x1FFFFFFFFull};
        Win32Conversion::writeMouseHookData(&result, hook);
        EXPECT_EQ("{pt: {x: i7, y: i8}, mouseData: l2147483648, flags: i1, time: i2, "
                  "dwExtraInfo: l4294967295}",
                  describe(result));

        Win32Conversion::writeSize(&result, SIZE{640, 480});
        EXPECT_EQ("{width: i640, height: i480}", describe(result));

        RGBQUAD color = {1, 2, 255, 9};  // blue, green, red, reserved
        Win32Conversion::writeColor(&result, color);
        EXPECT_EQ("{red: i255, green: i2, blue: i1}", describe(result));

        // A rectangle written and read back is the same rectangle.
        const RECT rect = {-10, 20, 30, -40};
        Win32Conversion::writeRect(&result, rect);
        EXPECT_EQ("{left: i-10, top: i20, right: i30, bottom: i-40}", describe(result));
        kemd::ManagedDatum status(&ta);
        RECT               back = {};
        Win32Conversion::readRect(&status, &back, result.datum());
        EXPECT_EQ(k_OK, describe(status));
        EXPECT_EQ(describe(rect), describe(back));

        EXPECT_LT(0, ta.numBlocksInUse());  // the result's allocator was used
    }
    EXPECT_EQ(0, ta.numBlocksInUse());
}

// ---- Property values

TEST(Win32ConversionTest, PropertyValuesReadAndWriteByTheirOwnTables)
{
    const long blocks = wincom::TaskMemTestHook::outstandingBlocks();
    struct {
        int         line;
        kemd::Datum value;
        VARTYPE     type;
        const char *back;  // what writing the value gives
    } cases[] = {
        {__LINE__, I(42), VT_I4, "nil"},
        {__LINE__, D(2.5), VT_R8, "d2.50"},
        {__LINE__, D(std::nan("")), VT_R8, "dNaN"},
        {__LINE__, S("h\xC3\xA9llo \xE2\x82\xAC"), VT_LPWSTR, "'h\xC3\xA9llo \xE2\x82\xAC'"},
        {__LINE__, kemd::Datum::createBoolean(true), VT_BOOL, "true"},
        {__LINE__, kemd::Datum::createBoolean(false), VT_BOOL, "false"},
        {__LINE__, L(1LL << 40), VT_I8, "nil"},
        {__LINE__, kemd::Datum::createNull(), VT_EMPTY, "nil"},
    };
    for (const auto &c : cases) {
        PROPVARIANT value;
        PropVariantInit(&value);
        Win32Conversion::readPropVariant(&value, c.value);
        EXPECT_EQ(c.type, value.vt) << "line " << c.line;
        kemd::ManagedDatum result;
        Win32Conversion::writePropVariant(&result, value);
        EXPECT_EQ(c.back, describe(result)) << "line " << c.line;
        EXPECT_EQ(S_OK, PropVariantClear(&value));
    }
    EXPECT_EQ(blocks, wincom::TaskMemTestHook::outstandingBlocks());

    PROPVARIANT value;
    PropVariantInit(&value);
    value.vt      = VT_BOOL;
    value.boolVal = 1;
    kemd::ManagedDatum result;
    EXPECT_EQ("true", describe(*Win32Conversion::writePropVariant(&result, value)));
    value.vt     = VT_R4;
    value.fltVal = 0.25f;
    EXPECT_EQ("d0.25", describe(*Win32Conversion::writePropVariant(&result, value)));
    value.vt     = VT_INT;
    value.intVal = -9;
    EXPECT_EQ("i-9", describe(*Win32Conversion::writePropVariant(&result, value)));
    char bytes[] = "\xFF raw";
    value.vt     = VT_LPSTR;
    value.pszVal = bytes;
    EXPECT_EQ("'\xFF raw'", describe(*Win32Conversion::writePropVariant(&result, value)));
    value.vt = VT_UI4;
    EXPECT_EQ("nil", describe(*Win32Conversion::writePropVariant(&result, value)));

    // A string that cannot be duplicated leaves the whole value zero.
    std::memset(&value, 0x55, sizeof value);
    wincom::TaskMemTestHook::failAllocations(1);
    Win32Conversion::readPropVariant(&value, S("text"));
    wincom::TaskMemTestHook::failAllocations(0);
    PROPVARIANT zero;
    std::memset(&zero, 0, sizeof zero);
    EXPECT_EQ(0, std::memcmp(&zero, &value, sizeof value));

    // Another kind clears what the value held.
    EXPECT_EQ(S_OK, InitPropVariantFromString(u"old", &value));
    Win32Conversion::readPropVariant(&value, kemd::Datum::createDatetimeInterval(1, 0, nullptr));
    EXPECT_EQ(VT_EMPTY, value.vt);
    EXPECT_EQ(blocks, wincom::TaskMemTestHook::outstandingBlocks());
}

// ---- Memory queries

TEST(Win32ConversionTest, MemoryQueriesOfThisProcessAndOfNoProcess)
{
    std::uint64_t c[9];
    std::fill(c, c + 9, 77);
    ASSERT_EQ(0, Win32Conversion::getProcessMemoryCounters(&c[0], &c[1], &c[2], &c[3], &c[4],
                                                           &c[5], &c[6], &c[7], &c[8], 0));
    EXPECT_LT(0u, c[0]);        // page faults
    EXPECT_LE(c[2], c[1]);      // working set within its peak
    EXPECT_LT(0u, c[2]);
    EXPECT_EQ(0u, c[3] + c[4] + c[5] + c[6]);  // no pool quotas here
    EXPECT_LE(c[2], c[7]);      // the mapped size holds the resident part
    EXPECT_LE(c[7], c[8]);

    std::uint64_t own[9];
    ASSERT_EQ(0, Win32Conversion::getProcessMemoryCounters(&own[0], &own[1], &own[2], &own[3],
                                                           &own[4], &own[5], &own[6], &own[7],
                                                           &own[8], unsigned(getpid())));
    EXPECT_LT(0u, own[2]);

    // No such process: the opening's error, counters untouched.
    const unsigned none = 0x7FFFFFF0u;
    std::fill(c, c + 9, 77);
    EXPECT_EQ(87, Win32Conversion::getProcessMemoryCounters(&c[0], &c[1], &c[2], &c[3], &c[4],
                                                            &c[5], &c[6], &c[7], &c[8], none));
    EXPECT_EQ(77u, c[0]);

    std::uint64_t committed = 1, reserved = 1, free = 1, largest = 1, regions = 1;
    ASSERT_EQ(0, Win32Conversion::getVirtualMemoryTotals(&committed, &reserved, &free, &largest,
                                                         &regions, 0));
    EXPECT_LT(0u, committed);
    EXPECT_LT(0u, regions);
    EXPECT_LT(0u, largest);
    EXPECT_LE(largest, free);
    EXPECT_GT(std::uint64_t(1) << 47, committed + reserved + free - 1);

    EXPECT_EQ(87, Win32Conversion::getVirtualMemoryTotals(&committed, &reserved, &free, &largest,
                                                          &regions, none));
    EXPECT_EQ(0u, committed + reserved + free + largest + regions);
}

}  // close unnamed namespace
