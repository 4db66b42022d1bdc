/*
 * Checks the conversion between script objects and DEVMODEW in both directions. The reading tests
 * evaluate a `probe({...})` call whose argument goes through `readInto` into a local structure,
 * and `run` answers the outcome as text: "nil" for success, else the error's code and message. The
 * writing tests call `write` on a structure filled by hand and compare the text of the resulting
 * map, where the order of the keys counts too. The last test joins both directions and compares
 * the structures byte by byte.
 */
#include <vusa_gdidevmodeutil.h>

#include <vusa_gdistructtest.t.h>

#include <kemd_manageddatum.h>

#include <zu3u_v8testenvironment.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace vusa_gdidevmodeutil_test {
namespace {

using namespace vusa_gdistructtest;
using vusa::GdiDevModeUtil;

// Reads `source`'s probe argument into `*mode` (first filled with 0xAB,
// so that an untouched structure shows).
Probe::Conversion readInto(DEVMODEW *mode)
{
    // The callback keeps only the pointer, so the structure must outlive the `run` it is passed
    // to.
    return [mode](kemd::ManagedDatum *result, const kemd::Datum &value,
                  const meft::ObjectPath *path) {
        // Filled again at each conversion, so one structure can serve a whole loop of cases and no
        // value of an earlier case can pass for a result of the next.
        std::memset(mode, 0xAB, sizeof *mode);
        GdiDevModeUtil::read(result, mode, value, path);
    };
}

// Spliced into object literals; it has no trailing comma, so whoever appends keys adds ", " first.
const std::string k_REQUIRED = "driverVersion: 0, driverExtra: 0";

// The smallest object that reads, then the ways in which it stops being enough.
TEST(GdiDevModeUtilTest, TheRequiredKeysAloneGiveAnEmptyMode)
{
    Probe    probe;
    DEVMODEW mode;
    EXPECT_EQ("nil", probe.run("probe({" + k_REQUIRED + "})", readInto(&mode)));
    DEVMODEW expected{};
    expected.dmSize        = 220;
    expected.dmSpecVersion = 0x401;
    // The comparison covers the whole structure, so a stray field or bit fails it as well as a
    // wrong size.
    EXPECT_EQ(0, std::memcmp(&expected, &mode, sizeof mode)) << "zeroed, size and version only";

    // "driverVersion" converts first and passes here, so the error names the second key, which is
    // absent and therefore 'undefined'.
    EXPECT_EQ("error -1: Type Error: expected 'unsigned short', but received 'undefined' from "
              "arguments[0].driverExtra",
              probe.run("probe({driverVersion: 3})", readInto(&mode)));
    // A null is told apart from an absent key: it is reported as 'nil'.
    EXPECT_EQ("error -1: Type Error: expected 'unsigned short', but received 'nil' from "
              "arguments[0].driverVersion",
              probe.run("probe({driverVersion: null, driverExtra: 0})", readInto(&mode)))
        << "required: even a falsy value converts";
    // Here the argument itself is at fault, so the path ends at the argument and the code is 1
    // instead of the -1 of a type error.
    EXPECT_EQ("error 1: Expected: object but received: string from arguments[0]",
              probe.run("probe('mode')", readInto(&mode)));
}

// Presence alone decides a conflict, before a value is converted.
TEST(GdiDevModeUtilTest, UnionMembersConflictByPresence)
{
    Probe    probe;
    DEVMODEW mode;
    struct Case {
        const char *keys;
        const char *expected;
    };
    // The key reported is the first one in handling order, not in the literal: the third case
    // lists "displayFixedOutput" first, yet "position" is named although its value is undefined.
    // In the second case the falsy "orientation: 0" still counts as present.
    const Case cases[] = {
        {"paperSize: 9, position: {x: 0, y: 0}", "position"},
        {"orientation: 0, displayOrientation: 1", "displayOrientation"},
        {"displayFixedOutput: 1, position: undefined, copies: null", "position"},
        {"displayFlags: 0, nup: 1", "nup"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(std::string("error 1: Conflicting union member: ") + c.expected +
                      " in arguments[0]",
                  probe.run("probe({" + k_REQUIRED + ", " + c.keys + "})", readInto(&mode)))
            << c.keys;
        // The same fill pattern as in `readInto`: the bytes must match it whole, which shows that
        // the checks run before the structure is zeroed.
        DEVMODEW untouched;
        std::memset(&untouched, 0xAB, sizeof untouched);
        EXPECT_EQ(0, std::memcmp(&untouched, &mode, sizeof mode)) << c.keys;
    }
    // Display keys go together, and "displayFlags" is accepted as long as "nup" is absent; no
    // printer key is given.
    EXPECT_EQ("nil", probe.run("probe({" + k_REQUIRED + ", position: {x: -5, y: 7}, "
                               "displayOrientation: 2, displayFlags: 3})",
                               readInto(&mode)));
    // Compared for equality, so the two required driver keys must not add a bit.
    EXPECT_EQ(DM_POSITION | DM_DISPLAYORIENTATION | DM_DISPLAYFLAGS, mode.dmFields);
    EXPECT_EQ(-5, mode.dmPosition.x);
    EXPECT_EQ(7, mode.dmPosition.y);
}

// Each key is read alone beside the required ones, so that a wrong bit or a neighbouring field
// cannot hide behind another key.
TEST(GdiDevModeUtilTest, EveryKeySetsItsFieldAndBit)
{
    // `offset` and `size` locate the field in raw bytes, which lets one loop check members of
    // differing types; `expected` is wide enough for both -4 and 4294967295.
    struct Case {
        const char *entry;
        DWORD       bit;
        std::size_t offset;
        int         size;
        long long   expected;
    };
    // The values are all nonzero, since a falsy one would be skipped and its bit left clear. Rows
    // such as "displayFlags" and "nup" share one offset and differ only in the bit, and
    // "driverVersion" has none.
    const Case cases[] = {
        {"orientation: 2", DM_ORIENTATION, offsetof(DEVMODEW, dmOrientation), 2, 2},
        {"paperSize: 9", DM_PAPERSIZE, offsetof(DEVMODEW, dmPaperSize), 2, 9},
        {"paperLength: -3", DM_PAPERLENGTH, offsetof(DEVMODEW, dmPaperLength), 2, -3},
        {"paperWidth: 2100", DM_PAPERWIDTH, offsetof(DEVMODEW, dmPaperWidth), 2, 2100},
        {"scale: 100", DM_SCALE, offsetof(DEVMODEW, dmScale), 2, 100},
        {"copies: 2", DM_COPIES, offsetof(DEVMODEW, dmCopies), 2, 2},
        {"defaultSource: 7", DM_DEFAULTSOURCE, offsetof(DEVMODEW, dmDefaultSource), 2, 7},
        {"printQuality: -4", DM_PRINTQUALITY, offsetof(DEVMODEW, dmPrintQuality), 2, -4},
        {"displayOrientation: 3", DM_DISPLAYORIENTATION,
         offsetof(DEVMODEW, dmDisplayOrientation), 4, 3},
        {"displayFixedOutput: 2", DM_DISPLAYFIXEDOUTPUT,
         offsetof(DEVMODEW, dmDisplayFixedOutput), 4, 2},
        {"color: 2", DM_COLOR, offsetof(DEVMODEW, dmColor), 2, 2},
        {"duplex: 3", DM_DUPLEX, offsetof(DEVMODEW, dmDuplex), 2, 3},
        {"yResolution: 600", DM_YRESOLUTION, offsetof(DEVMODEW, dmYResolution), 2, 600},
        {"trueTypeOption: 1", DM_TTOPTION, offsetof(DEVMODEW, dmTTOption), 2, 1},
        {"collate: 1", DM_COLLATE, offsetof(DEVMODEW, dmCollate), 2, 1},
        {"logicalPixelsPerInch: 65535", DM_LOGPIXELS, offsetof(DEVMODEW, dmLogPixels), 2,
         65535},
        {"bitsPerPixel: 32", DM_BITSPERPEL, offsetof(DEVMODEW, dmBitsPerPel), 4, 32},
        {"surfacePixelWidth: 1920", DM_PELSWIDTH, offsetof(DEVMODEW, dmPelsWidth), 4, 1920},
        {"surfacePixelHeight: 1080", DM_PELSHEIGHT, offsetof(DEVMODEW, dmPelsHeight), 4, 1080},
        {"displayFlags: 2", DM_DISPLAYFLAGS, offsetof(DEVMODEW, dmDisplayFlags), 4, 2},
        {"nup: 1", DM_NUP, offsetof(DEVMODEW, dmNup), 4, 1},
        {"displayFrequency: 4294967295", DM_DISPLAYFREQUENCY,
         offsetof(DEVMODEW, dmDisplayFrequency), 4, 4294967295LL},
        {"ICMMethod: 2", DM_ICMMETHOD, offsetof(DEVMODEW, dmICMMethod), 4, 2},
        {"ICMIntent: 3", DM_ICMINTENT, offsetof(DEVMODEW, dmICMIntent), 4, 3},
        {"mediaType: 256", DM_MEDIATYPE, offsetof(DEVMODEW, dmMediaType), 4, 256},
        {"ditherType: 5", DM_DITHERTYPE, offsetof(DEVMODEW, dmDitherType), 4, 5},
        {"driverVersion: 1025", 0, offsetof(DEVMODEW, dmDriverVersion), 2, 1025},
    };
    Probe    probe;
    DEVMODEW mode;
    for (const Case &c : cases) {
        // A key given twice in a literal: the later value is the one read.
        EXPECT_EQ("nil", probe.run(std::string("probe({") + k_REQUIRED + ", " + c.entry + "})",
                                   readInto(&mode)))
            << c.entry;
        EXPECT_EQ(c.bit, mode.dmFields) << c.entry;
        long long field = 0;
        if (c.size == 2) {
            SHORT value;
            std::memcpy(&value, reinterpret_cast<const char *>(&mode) + c.offset, 2);
            // The 16 bits are read as signed, so 65535 arrives as -1; an expected value above
            // 32767 marks an unsigned field, and the cast to WORD turns -1 back into 65535. An
            // expected -3 is left as it is.
            field = c.expected > 32767 ? (long long)(WORD(value)) : value;
        }
        else {
            DWORD value;
            std::memcpy(&value, reinterpret_cast<const char *>(&mode) + c.offset, 4);
            // Widened from an unsigned type, so 4294967295 does not become -1.
            field = value;
        }
        EXPECT_EQ(c.expected, field) << c.entry;
    }
}

// Falsy values pass without a type check, truthy ones must have the right type and range.
TEST(GdiDevModeUtilTest, FalsyKeysAreSkippedAndRangesChecked)
{
    Probe    probe;
    DEVMODEW mode;
    // One falsy value of each sort: `scale: false` would fail as a 'short' if it were converted at
    // all. Only "copies" is truthy, so only its bit may be set.
    EXPECT_EQ("nil", probe.run("probe({" + k_REQUIRED + ", collate: 0, copies: 2, "
                               "deviceName: '', formName: null, scale: false, "
                               "color: undefined})",
                               readInto(&mode)));
    EXPECT_EQ(DM_COPIES, mode.dmFields);
    EXPECT_EQ(0, mode.dmCollate);
    EXPECT_EQ(2, mode.dmCopies);

    struct Case {
        const char *entry;
        const char *expected;
    };
    // The values sit just past a limit or have the wrong kind. 40000 exceeds 32767 and 65536
    // exceeds 65535, while 2 ** 40 arrives as a double and is refused for that, whole number or
    // not. Thirty-two units leave no room for the terminating zero; the 16 emoji take two units
    // each and so also make 32, which shows that units are counted and not characters.
    const Case cases[] = {
        {"orientation: 40000", "expected 'short', but received 'integer' from "
                               "arguments[0].orientation"},
        {"displayFrequency: -1", "expected 'unsigned long', but received 'integer' from "
                                 "arguments[0].displayFrequency"},
        {"scale: 1.5", "expected 'short', but received 'double' from arguments[0].scale"},
        {"scale: 2 ** 40", "expected 'short', but received 'double' from arguments[0].scale"},
        {"logicalPixelsPerInch: 65536", "expected 'unsigned short', but received 'integer' "
                                        "from arguments[0].logicalPixelsPerInch"},
        {"bitsPerPixel: '32'", "expected 'unsigned long', but received 'string' from "
                               "arguments[0].bitsPerPixel"},
        {"duplex: {}", "expected 'short', but received 'aggregate' from arguments[0].duplex"},
        {"deviceName: 5", "expected 'string', but received 'integer' from "
                          "arguments[0].deviceName"},
        {"formName: 'a'.repeat(32)", "expected 'shorter string', but received 'string' from "
                                     "arguments[0].formName"},
        {"deviceName: '\\u{1F600}'.repeat(16)", "expected 'shorter string', but received "
                                                "'string' from arguments[0].deviceName"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(std::string("error -1: Type Error: ") + c.expected,
                  probe.run(std::string("probe({") + k_REQUIRED + ", " + c.entry + "})",
                            readInto(&mode)))
            << c.entry;
    }
    // The members of "position" are converted by other rules: the message has another form, the
    // code is 1, and the path goes down to the nested key.
    EXPECT_EQ("error 1: Expected: int64 but received: string from arguments[0].position.x",
              probe.run("probe({" + k_REQUIRED + ", position: {x: 'a', y: 0}})",
                        readInto(&mode)));
}

// The longest name that fits, non-ASCII text, the discarded driver size and the cut to 32 bits.
TEST(GdiDevModeUtilTest, NamesDriverExtraAndPosition)
{
    Probe    probe;
    DEVMODEW mode;
    // 2 ** 33 + 5 is 8589934597; its low 32 bits are 5, so "position" takes it without an error
    // where the other numeric keys would fail.
    EXPECT_EQ("nil", probe.run("probe({driverVersion: 7, driverExtra: 100, "
                               "deviceName: 'd'.repeat(31), formName: 'A4 \\u00e9t\\u00e9', "
                               "position: {x: 2 ** 33 + 5, y: -1}})",
                               readInto(&mode)));
    // The string is built up to the first zero, so this also proves that one follows the 31 units
    // in the 32-unit array.
    EXPECT_EQ(std::u16string(31, u'd'), std::u16string(mode.dmDeviceName));
    EXPECT_EQ(u"A4 \u00e9t\u00e9", std::u16string(mode.dmFormName));
    EXPECT_EQ(DM_FORMNAME | DM_POSITION, mode.dmFields);
    EXPECT_EQ(7, mode.dmDriverVersion);
    EXPECT_EQ(0, mode.dmDriverExtra) << "no private bytes follow the structure";
    EXPECT_EQ(5, mode.dmPosition.x) << "the low 32 bits";
    EXPECT_EQ(-1, mode.dmPosition.y);

    Values             values;
    kemd::ManagedDatum result;
    // Calls `read` directly with a native map, which lets a 64-bit integer datum reach the
    // conversion. 65535 is the largest value accepted for "driverVersion"; 65536 is one too many
    // for "driverExtra".
    GdiDevModeUtil::read(&result, &mode,
                         values(M({{"driverVersion", L(65535)}, {"driverExtra", L(65536)}})),
                         argument0());
    EXPECT_EQ("error -1: Type Error: expected 'unsigned short', but received 'integer64' from "
              "arguments[0].driverExtra",
              describe(result))
        << "driverExtra is checked although it is not handed on";
}

// Writing follows `dmFields`, not the values: fields filled without their bit must not show up.
TEST(GdiDevModeUtilTest, WritesTheFlaggedFieldsOnly)
{
    DEVMODEW mode{};
    std::memcpy(mode.dmDeviceName, u"Printer", sizeof u"Printer");
    std::memcpy(mode.dmFormName, u"Letter", sizeof u"Letter");
    mode.dmDriverVersion = 3;
    // Written as stored, unlike reading, which replaces the value with 0.
    mode.dmDriverExtra   = 12;
    mode.dmOrientation   = 2;
    mode.dmPaperSize     = 9;
    mode.dmCollate       = -1;
    mode.dmFields        = DM_ORIENTATION;
    // Shares its storage with `dmDisplayFlags`, so the second write below, with DM_DISPLAYFLAGS
    // set, shows it under that key. 0x80000000 is 2^31, the first value that needs a 64-bit
    // integer, hence the "l" before it in the text.
    mode.dmNup           = 0x80000000;

    kemd::ManagedDatum result;
    GdiDevModeUtil::write(&result, mode);
    EXPECT_EQ("{deviceName: 'Printer', driverVersion: i3, driverExtra: i12, orientation: i2}",
              describe(result));

    mode.dmFields = DM_FORMNAME | DM_COLLATE | DM_DISPLAYFLAGS | DM_LOGPIXELS;
    mode.dmLogPixels = 65535;
    // The same datum is written again, so the earlier map must be replaced and "orientation" must
    // be gone.
    GdiDevModeUtil::write(&result, mode);
    EXPECT_EQ("{deviceName: 'Printer', formName: 'Letter', driverVersion: i3, driverExtra: i12, "
              "collate: i-1, logicalPixelsPerInch: i65535, displayFlags: l2147483648}",
              describe(result));

    DEVMODEW display{};
    // 32 units of two bytes fill the array completely, so the writer has to stop at its end
    // instead of at a zero.
    std::memcpy(display.dmDeviceName, std::u16string(32, u'x').data(), 64);  // no zero
    display.dmPosition = POINTL{-3, 4};
    display.dmFields   = DM_POSITION | DM_DISPLAYFREQUENCY;
    display.dmDisplayFrequency = 60;
    GdiDevModeUtil::write(&result, display);
    EXPECT_EQ("{deviceName: '" + std::string(32, 'x') +
                  "', driverVersion: i0, driverExtra: i0, position: {x: i-3, y: i4}, "
                  "displayFrequency: i60}",
              describe(result));

    // The unit after it is an 'x' and not a low surrogate, so the name has no UTF-8 form; the
    // error then takes the place of the map from the write before.
    display.dmDeviceName[3] = 0xD800;  // a lone surrogate
    GdiDevModeUtil::write(&result, display);
    EXPECT_EQ("error 1: 'deviceName' is not valid UTF-16", describe(result));
}

// The comparison can succeed only for a mode that reading can reproduce: flagged fields must be
// nonzero, since a written 0 is falsy and loses its bit, and unflagged ones must be 0.
TEST(GdiDevModeUtilTest, WhatIsWrittenReadsBack)
{
    DEVMODEW mode{};
    std::memcpy(mode.dmDeviceName, u"Printer", sizeof u"Printer");
    // Reading sets the size and the version itself, so they are given the same values here;
    // `dmDriverExtra` stays 0 for the same reason.
    mode.dmSize          = 220;
    mode.dmSpecVersion   = 0x401;
    mode.dmDriverVersion = 3;
    mode.dmOrientation   = 2;
    mode.dmCopies        = 4;
    mode.dmColor         = 1;
    // Travels as a 64-bit integer and must come back within the unsigned 32-bit range.
    mode.dmBitsPerPel    = 0xFFFFFFFF;
    mode.dmNup           = 2;
    mode.dmFields = DM_ORIENTATION | DM_COPIES | DM_COLOR | DM_BITSPERPEL | DM_NUP;

    kemd::ManagedDatum written;
    GdiDevModeUtil::write(&written, mode);
    kemd::ManagedDatum result;
    // Left uninitialised: reading has to set every byte for the comparison to hold.
    DEVMODEW           back;
    GdiDevModeUtil::read(&result, &back, written.datum(), argument0());
    EXPECT_EQ("nil", describe(result));
    EXPECT_EQ(0, std::memcmp(&mode, &back, sizeof mode));
}

}  // namespace
}  // namespace vusa_gdidevmodeutil_test
