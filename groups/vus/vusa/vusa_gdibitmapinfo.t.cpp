/*
 * Exercises Gdi::BitmapInfo, the variable-length bitmap description, in both directions between
 * script objects and the native structure. In the read tests a Probe evaluates script source and
 * hands its argument to a conversion lambda; the text that comes back is "nil" on success or
 * "error <code>: <message>" on failure. The write tests start from native structures and compare
 * describe() text, where i marks a 32-bit integer and l a 64-bit one. The header decides whether a
 * colour table, three masks or nothing follows its 40 bytes, and most tests check that decision
 * through size() and the accessors.
 */
#include <vusa_gdibitmapinfo.h>

#include <vusa_gdistructtest.t.h>

#include <kemd_manageddatum.h>

#include <kyrma_testallocator.h>
#include <kyrs_violationrecorder.h>

#include <zu3u_v8testenvironment.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

namespace vusa_gdibitmapinfo_test {
namespace {

using namespace vusa_gdistructtest;
using vusa::Gdi;

// A header object's source with `bitCount`, `compression` and
// `usedColorIndices`, the other keys 0.
std::string header(int bitCount, int compression = 0, long long used = 0)
{
    // The numbers are pasted in as script text, so a test can pass values that have another
    // meaning once stored, such as used = -1, which becomes 4294967295 in the unsigned field.
    return "{width: 0, height: 0, planes: 0, bitCount: " + std::to_string(bitCount) +
           ", compression: " + std::to_string(compression) +
           ", imageSize: 0, xPixelsPerMeter: 0, yPixelsPerMeter: 0, usedColorIndices: " +
           std::to_string(used) + ", requiredColorIndices: 0}";
}

// A script array of `count` colours, entry i being {red: i, green: 1, blue: 2}.
std::string colors(int count)
{
    // The parentheses around the braces make the arrow function return an object; without them
    // script would parse a function body. Because red equals the index, a test can tell that
    // entries keep their order.
    return "Array.from({length: " + std::to_string(count) +
           "}, (_, i) => ({red: i, green: 1, blue: 2}))";
}

// The lambda keeps only the pointer, so `out` must live until probe.run() has returned.
Probe::Conversion readHeader(BITMAPINFOHEADER *out)
{
    return [out](kemd::ManagedDatum *result, const kemd::Datum &value,
                 const meft::ObjectPath *path) {
        // A nonzero fill exposes any field the conversion leaves alone: an untouched field reads
        // 0xABAB... instead of passing for a converted 0.
        std::memset(out, 0xAB, sizeof *out);
        Gdi::BitmapInfo::readHeader(result, out, value, path);
    };
}

// Each run starts from a fresh empty value, because a BitmapInfo can be filled only once. This is
// what lets one `info` serve several reads in a test, and it means that emptiness after a failed
// read is the work of that read alone.
Probe::Conversion readInfo(Gdi::BitmapInfo *out)
{
    return [out](kemd::ManagedDatum *result, const kemd::Datum &value,
                 const meft::ObjectPath *path) {
        *out = Gdi::BitmapInfo();
        Gdi::BitmapInfo::read(result, out, value, path);
    };
}

TEST(GdiBitmapInfoTest, HeaderKeysAreRequiredInts)
{
    Probe            probe;
    BITMAPINFOHEADER out;
    // Ten zeros convert without error: a key has to be present, but 0 is a valid value for it.
    EXPECT_EQ("nil", probe.run("probe(" + header(0) + ")", readHeader(&out)));
    BITMAPINFOHEADER zero{};
    // biSize has no script key; the conversion itself sets it to the 40 bytes of the structure.
    zero.biSize = 40;
    // The fields of BITMAPINFOHEADER add up to 40 bytes with no padding, so comparing raw bytes
    // compares exactly the fields.
    EXPECT_EQ(0, std::memcmp(&zero, &out, sizeof out));

    // Values at the edges of the field types: 65537 is 0x10001 and keeps 1 in a 16-bit field,
    // 65560 is 65536 + 24 and keeps 24, and negative ints keep their bit pattern in unsigned
    // fields, so -1 becomes 0xFFFFFFFF.
    EXPECT_EQ("nil", probe.run("probe({width: 100.0000001, height: -20, planes: 65537, "
                               "bitCount: 65560, compression: 3, imageSize: -2147483648, "
                               "xPixelsPerMeter: 2835, yPixelsPerMeter: -1, "
                               "usedColorIndices: 2 ** 31 - 1, requiredColorIndices: -1})",
                               readHeader(&out)));
    EXPECT_EQ(40u, out.biSize);
    EXPECT_EQ(100, out.biWidth) << "a double this near a whole number is that number";
    EXPECT_EQ(-20, out.biHeight);
    EXPECT_EQ(1, out.biPlanes) << "the low 16 bits";
    EXPECT_EQ(24, out.biBitCount);
    EXPECT_EQ(3u, out.biCompression);
    EXPECT_EQ(0x80000000u, out.biSizeImage);
    EXPECT_EQ(2835, out.biXPelsPerMeter);
    EXPECT_EQ(-1, out.biYPelsPerMeter);
    EXPECT_EQ(0x7FFFFFFFu, out.biClrUsed);
    EXPECT_EQ(0xFFFFFFFFu, out.biClrImportant);

    struct Case {
        const char *source;
        const char *expected;
    };
    // The keys are converted in order and the first failure ends the read: in the second case
    // height is wrong too, but only width is reported. The first case omits just the last key,
    // which shows that the tenth is required as well. 2 ** 31 is one more than the largest int, so
    // it arrives as an int64 and is refused.
    const Case cases[] = {
        {"probe({width: 0, height: 0, planes: 0, bitCount: 0, compression: 0, imageSize: 0, "
         "xPixelsPerMeter: 0, yPixelsPerMeter: 0, usedColorIndices: 0})",
         "Expected: int but received: undefined from arguments[0].requiredColorIndices"},
        {"probe({width: 2.5, height: 'x'})", "Expected: int but received: double from "
                                             "arguments[0].width"},
        {"probe({width: 1, height: '1'})", "Expected: int but received: string from "
                                           "arguments[0].height"},
        {"probe({width: 2 ** 31})", "Expected: int but received: int64 from arguments[0].width"},
        {"probe(7)", "Expected: object but received: int from arguments[0]"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(std::string("error 1: ") + c.expected, probe.run(c.source, readHeader(&out)))
            << c.source;
    }
}

// Checks the widening on output: an unsigned field whose value does not fit a signed 32-bit
// integer is written as a 64-bit one, and smaller values stay 32-bit.
TEST(GdiBitmapInfoTest, WritesTheHeaderWithUnsignedFieldsAbove2To31As64Bit)
{
    BITMAPINFOHEADER in{};
    in.biSize          = 40;
    in.biWidth         = -7;
    in.biHeight        = 9;
    in.biPlanes        = 65535;
    in.biBitCount      = 32;
    in.biCompression   = 3;
    // The smallest value that needs 64 bits, one above 2147483647. biClrImportant below is
    // unsigned too, but its 5 fits and is written as i5.
    in.biSizeImage     = 0x80000000;
    in.biXPelsPerMeter = -1;
    in.biClrUsed       = 0xFFFFFFFF;
    in.biClrImportant  = 5;
    kemd::ManagedDatum result;
    Gdi::BitmapInfo::writeHeader(&result, in);
    EXPECT_EQ("{width: i-7, height: i9, planes: i65535, bitCount: i32, compression: i3, "
              "imageSize: l2147483648, xPixelsPerMeter: i-1, yPixelsPerMeter: i0, "
              "usedColorIndices: l4294967295, requiredColorIndices: i5}",
              describe(result));

    // Such a header does not survive the way back. imageSize is the first 64-bit key in reading
    // order, so the error names it and usedColorIndices is never reached.
    BITMAPINFOHEADER back;
    kemd::ManagedDatum status;
    Gdi::BitmapInfo::readHeader(&status, &back, result.datum(), argument0());
    EXPECT_EQ("error 1: Expected: int but received: int64 from arguments[0].imageSize",
              describe(status))
        << "the script side is a signed 32-bit int";
}

TEST(GdiBitmapInfoTest, SizesFollowTheHeader)
{
    struct Case {
        int         bitCount;
        DWORD       compression;
        DWORD       used;
        std::size_t size;
        bool        colors;
        bool        masks;
    };
    // The size is 40 plus 4 bytes for each colour or mask. At 1, 4 and 8 bits the table has 2, 16
    // and 256 entries, so 8 bits gives 40 + 256 * 4 = 1064, and the 9 in the first row changes
    // nothing. 16 and 32 bits with compression 3 take three masks, 40 + 12 = 52. At 24 bits the
    // used count sizes the table, so 3 also gives 52, whereas the 5 at 32 bits is ignored.
    const Case cases[] = {
        {1, 0, 9, 48, true, false},       {4, 0, 0, 104, true, false},
        {8, 0, 0, 1064, true, false},     {16, 3, 0, 52, false, true},
        {32, 3, 0, 52, false, true},      {16, 0, 0, 40, false, false},
        {32, 0, 5, 40, false, false},     {24, 0, 0, 40, false, false},
        {24, 0, 3, 52, true, false},      {2, 0, 0, 40, false, false},
    };
    for (const Case &c : cases) {
        BITMAPINFOHEADER header{};
        header.biSize        = 40;
        header.biBitCount    = WORD(c.bitCount);
        header.biCompression = c.compression;
        header.biClrUsed     = c.used;
        Gdi::BitmapInfo info;
        EXPECT_TRUE(info.empty());
        info.fill(header);
        EXPECT_EQ(c.size, info.size()) << c.bitCount << " bits";
        EXPECT_EQ(0, std::memcmp(&header, &info.header(), sizeof header));
        // The header is the first member of the BITMAPINFO, so both accessors must give the same
        // address.
        EXPECT_EQ(static_cast<const void *>(&info.header()), info.info());
        // Accessors called against their contract are recorded here; the count of 0 below shows
        // that the header permits the calls made for this row.
        kyrs::ViolationRecorder violations;
        if (c.colors) {
            // The pointer difference counts entries of 4 bytes each, so it must account for
            // everything after the 40-byte header.
            EXPECT_EQ(c.size - 40, std::size_t(info.colorsEnd() - info.colorsBegin()) * 4);
            EXPECT_EQ(reinterpret_cast<const char *>(info.info()) + 40,
                      reinterpret_cast<const char *>(info.colorsBegin()));
        }
        if (c.masks) {
            // masks()[2] and bmiColors[2] are the same four bytes at offset 48. On a little-endian
            // machine the low byte of the mask comes first, which is where RGBQUAD has rgbBlue.
            info.masks()[2] = 0x1F;
            EXPECT_EQ(0x1Fu, info.info()->bmiColors[2].rgbBlue) << "the masks follow the header";
        }
        EXPECT_EQ(0, violations.count()) << c.bitCount << " bits";
        // The copy must hold equal bytes at a different address; sharing the buffer would let a
        // change to one value show in the other.
        const Gdi::BitmapInfo copy(info);
        EXPECT_EQ(info.size(), copy.size());
        EXPECT_NE(info.info(), copy.info()) << "a buffer of its own";
        EXPECT_EQ(0, std::memcmp(info.info(), copy.info(), info.size()));
    }
}

// The recorder notes a violated check and lets the call continue, so the test sees both the failed
// condition and the fallback value returned after it.
TEST(GdiBitmapInfoTest, ContractChecks)
{
    kyrs::ViolationRecorder violations;
    Gdi::BitmapInfo         info;
    EXPECT_EQ(nullptr, info.info());
    EXPECT_EQ(0, info.header().biSize) << "an empty value gives a zeroed header";
    EXPECT_EQ(nullptr, info.colorsBegin());
    EXPECT_EQ(nullptr, info.masks());
    BITMAPINFOHEADER header{};
    header.biSize     = 40;
    // 32 bits without compression needs neither masks nor colours, so the accessors below are
    // refused for the header's sake and no longer for emptiness.
    header.biBitCount = 32;
    info.fill(header);
    EXPECT_EQ(nullptr, info.masks());
    // Both calls violate the same condition, so the two recorded texts are equal whichever
    // argument is evaluated first.
    EXPECT_EQ(info.colorsBegin(), info.colorsEnd());
    info.fill(header);
    EXPECT_EQ(40u, info.size()) << "filled once";
    // One text per violating call, in call order: info(), header(), colorsBegin() and masks() on
    // the empty value, masks() on the filled one, colorsBegin() and colorsEnd(), and last the
    // second fill(). A further accessor call above needs its text inserted at the matching place.
    const std::vector<std::string> expected = {
        "!d_buffer.empty()", "!d_buffer.empty()", "!d_buffer.empty()", "!d_buffer.empty()",
        "vusu::BitmapInfoUtil::requiresMasks(header)",
        "vusu::BitmapInfoUtil::requiresColorsArray(header)",
        "vusu::BitmapInfoUtil::requiresColorsArray(header)", "d_buffer.empty()"};
    EXPECT_EQ(expected, violations.texts());
}

TEST(GdiBitmapInfoTest, ReadsColorsOrMasksAsTheHeaderSays)
{
    Probe           probe;
    Gdi::BitmapInfo info;
    EXPECT_EQ("nil", probe.run("probe({header: " + header(8) + ", colors: " + colors(256) + "})",
                               readInfo(&info)));
    // Asserted rather than expected, because the lines below index entry 255 and a smaller buffer
    // would be read past its end.
    ASSERT_EQ(1064u, info.size());
    EXPECT_EQ(255, info.colorsBegin()[255].rgbRed);
    EXPECT_EQ(1, info.colorsBegin()[255].rgbGreen);
    EXPECT_EQ(2, info.colorsBegin()[255].rgbBlue);
    // No script key sets the reserved byte; the conversion leaves it 0.
    EXPECT_EQ(0, info.colorsBegin()[255].rgbReserved);

    // Colour parts are read as ints and then cut to a byte: 300 is 0x12C and leaves 0x2C = 44,
    // while -1 and 2 ** 31 - 1 both end in 0xFF.
    EXPECT_EQ("nil", probe.run("probe({header: " + header(1) + ", colors: [{red: 300, green: -1, "
                               "blue: 2 ** 31 - 1}, {red: 0, green: 0, blue: 0}]})",
                               readInfo(&info)));
    EXPECT_EQ(44, info.colorsBegin()[0].rgbRed) << "the low 8 bits";
    EXPECT_EQ(255, info.colorsBegin()[0].rgbGreen);
    EXPECT_EQ(255, info.colorsBegin()[0].rgbBlue);

    EXPECT_EQ("nil", probe.run("probe({header: " + header(24) + "})", readInfo(&info)));
    EXPECT_EQ(40u, info.size()) << "24 bits without colours used needs no table";
    EXPECT_EQ("nil", probe.run("probe({header: " + header(24, 0, 2) + ", colors: " + colors(2) +
                                   "})",
                               readInfo(&info)));
    EXPECT_EQ(48u, info.size());

    // `colors: 5` is no array, yet the read succeeds: with masks required the colors key is not
    // converted at all.
    EXPECT_EQ("nil", probe.run("probe({header: " + header(32, 3) + ", colors: 5, masks: "
                               "{red: 0xFF0000, green: 0xFF00, blue: 0xFF}})",
                               readInfo(&info)));
    ASSERT_EQ(52u, info.size());
    EXPECT_EQ(0xFF0000u, info.masks()[0]);
    EXPECT_EQ(0xFF00u, info.masks()[1]);
    EXPECT_EQ(0xFFu, info.masks()[2]);
    EXPECT_EQ("nil", probe.run("probe({header: " + header(32) + ", colors: 5, masks: 5})",
                               readInfo(&info)));
    EXPECT_EQ(40u, info.size()) << "neither without BI_BITFIELDS";
}

// Each row fails at a different depth, and the path in the message names the exact value, down to
// arguments[0].colors[1].green. Whatever fails, the value must stay empty, even when the header
// had already converted.
TEST(GdiBitmapInfoTest, ReadFailures)
{
    Probe           probe;
    Gdi::BitmapInfo info;
    struct Case {
        std::string source;
        const char *expected;
    };
    // A table must have exactly the length the header asks for, neither shorter (255 for 256) nor
    // longer (3 for 2). A used count of -1 is compared as 4294967295. Masks go through an unsigned
    // conversion, so a negative one is refused with code -1, unlike the header and colour ints,
    // where -1 is accepted.
    const Case cases[] = {
        {"probe({header: " + header(8) + ", colors: " + colors(255) + "})",
         "error 1: Type Error: expected array of length 256but received array of length 255 "
         "from arguments[0].colors"},
        {"probe({header: " + header(24, 0, 2) + ", colors: " + colors(3) + "})",
         "error 1: Type Error: expected array of length 2but received array of length 3 from "
         "arguments[0].colors"},
        {"probe({header: " + header(24, 0, -1) + ", colors: []})",
         "error 1: Type Error: expected array of length 4294967295but received array of length "
         "0 from arguments[0].colors"},
        {"probe({header: " + header(4) + "})",
         "error 1: Expected: array but received: undefined from arguments[0].colors"},
        {"probe({header: " + header(1) + ", colors: [{red: 1, green: 2, blue: 3}, 4]})",
         "error 1: Expected: object but received: int from arguments[0].colors[1]"},
        {"probe({header: " + header(1) + ", colors: [{red: 1, green: 2, blue: 3}, {red: 1}]})",
         "error 1: Expected: int but received: undefined from arguments[0].colors[1].green"},
        {"probe({header: " + header(16, 3) + ", masks: {red: -1, green: 0, blue: 0}})",
         "error -1: Type Error: expected 'unsigned long', but received 'integer' from "
         "arguments[0].masks.red"},
        {"probe({header: " + header(16, 3) + ", masks: 'rgb'})",
         "error 1: Expected: object but received: string from arguments[0].masks"},
        {"probe({colors: []})", "error 1: Expected: object but received: undefined from "
                                "arguments[0].header"},
        {"probe({header: {width: 1}})", "error 1: Expected: int but received: undefined from "
                                        "arguments[0].header.height"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.expected, probe.run(c.source, readInfo(&info))) << c.source;
        EXPECT_TRUE(info.empty()) << c.source;
    }
}

// A header can claim a colour table of any length, and a sparse script
// array can match it: the buffer is made only after that many colours
// were read, so the claims alone cost nothing.
TEST(GdiBitmapInfoTest, AClaimedLengthSizesNothing)
{
    Probe                probe;
    kyrma::TestAllocator allocator;
    Gdi::BitmapInfo      info(&allocator);
    // The hole at index 0 reads as undefined and stops the conversion there, although the array's
    // length matches the header's claim.
    EXPECT_EQ("error 1: Expected: object but received: undefined from arguments[0].colors[0]",
              probe.run("probe({header: " + header(24, 0, 2147483647) +
                            ", colors: new Array(2147483647)})",
                        [&info](kemd::ManagedDatum *result, const kemd::Datum &value,
                                const meft::ObjectPath *path) {
                            // Unlike readInfo(), this lambda does not assign a fresh value first;
                            // `info` is used just as constructed, with the counting allocator.
                            Gdi::BitmapInfo::read(result, &info, value, path);
                        }));
    EXPECT_TRUE(info.empty());
    EXPECT_EQ(0, allocator.numAllocations());

    // The same from datums, whose arrays are real.
    Values             values;
    // The result shares the allocator, so the size check at the end covers the error and status
    // storage as well as the bitmap buffer.
    kemd::ManagedDatum result(&allocator);
    Gdi::BitmapInfo::read(
        &result, &info,
        values(M({{"header",
                   M({{"width", I(0)}, {"height", I(0)}, {"planes", I(0)}, {"bitCount", I(24)},
                      {"compression", I(0)}, {"imageSize", I(0)}, {"xPixelsPerMeter", I(0)},
                      {"yPixelsPerMeter", I(0)}, {"usedColorIndices", I(1)},
                      {"requiredColorIndices", I(0)}})},
                  {"colors", A({M({{"red", I(1)}, {"green", I(2)}, {"blue", I(3)}})})}})),
        argument0());
    EXPECT_EQ("nil", describe(result));
    // One colour used at 24 bits: 40 + 4.
    ASSERT_EQ(44u, info.size());
    EXPECT_EQ(3, info.colorsBegin()[0].rgbBlue);
    for (std::size_t size : allocator.allocationSizes()) {
        EXPECT_LT(size, 4096u);
    }
}

TEST(GdiBitmapInfoTest, WritesColorsOrMasksAsTheHeaderSays)
{
    BITMAPINFOHEADER header{};
    header.biSize     = 40;
    header.biBitCount = 1;
    header.biClrUsed  = 7;
    Gdi::BitmapInfo info;
    info.fill(header);
    // RGBQUAD lists blue, green, red, reserved, so this is red 1, green 2, blue 3. The reserved 9
    // has no script key and must not appear in the output.
    info.colorsBegin()[1] = RGBQUAD{3, 2, 1, 9};
    kemd::ManagedDatum result;
    Gdi::BitmapInfo::write(&result, info);
    EXPECT_EQ("{header: {width: i0, height: i0, planes: i0, bitCount: i1, compression: i0, "
              "imageSize: i0, xPixelsPerMeter: i0, yPixelsPerMeter: i0, usedColorIndices: i7, "
              "requiredColorIndices: i0}, colors: [{red: i0, green: i0, blue: i0}, "
              "{red: i1, green: i2, blue: i3}]}",
              describe(result))
        << "two colours at 1 bit, whatever biClrUsed says";

    header.biBitCount    = 16;
    header.biCompression = 3;
    // A new object for each header, since fill() accepts only an empty value.
    Gdi::BitmapInfo masked;
    masked.fill(header);
    masked.masks()[0] = 0xF800;
    masked.masks()[1] = 0x80000000;
    masked.masks()[2] = 0x1F;
    Gdi::BitmapInfo::write(&result, masked);
    // Only the masks part is searched for. 0xF800 is 63488 and fits an int; 0x80000000 does not
    // and is written as 64-bit, as in the header.
    EXPECT_NE(std::string::npos,
              describe(result).find("masks: {blue: i31, green: l2147483648, red: i63488}"))
        << describe(result);

    // biClrUsed is still 7 here, but 16 bits without compression has no table, so neither key may
    // be written.
    header.biCompression = 0;
    Gdi::BitmapInfo plain;
    plain.fill(header);
    Gdi::BitmapInfo::write(&result, plain);
    EXPECT_EQ(std::string::npos, describe(result).find("colors"));
    EXPECT_EQ(std::string::npos, describe(result).find("masks"));

    // Written and read again: the same bytes.
    Gdi::BitmapInfo::write(&result, info);
    Gdi::BitmapInfo    back;
    kemd::ManagedDatum status;
    Gdi::BitmapInfo::read(&status, &back, result.datum(), argument0());
    EXPECT_EQ("nil", describe(status));
    ASSERT_EQ(info.size(), back.size());
    // The 9 set above was lost in writing and came back as 0, so it is cleared before the bytes
    // are compared.
    info.colorsBegin()[1].rgbReserved = 0;
    EXPECT_EQ(0, std::memcmp(info.info(), back.info(), info.size()));
}

}  // namespace
}  // namespace vusa_gdibitmapinfo_test
