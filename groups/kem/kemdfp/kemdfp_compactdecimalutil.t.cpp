/*
 * Checks the compact encoding byte for byte, by length and by round trip. `encodedBits` assembles
 * raw values without `makeDecimal`, so an error there cannot hide in the expected values.
 * `expectEncoding` takes one value through `encode`, `encodedLength` and `decode`, fed by a table
 * of boundary cases. A long random sequence then checks that encodings laid end to end are read
 * back in step.
 */
#include <kemdfp_compactdecimalutil.h>

#include <kemdfp_decimalcore.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace {

using kemdfp::CompactDecimalUtil;
using kemdfp::Decimal64;

// Two uppercase digits per byte, separated by single spaces, such as "00 7B"; an empty range gives
// an empty string.
std::string hex(const unsigned char *begin, const unsigned char *end)
{
    std::string text;
    for (const unsigned char *p = begin; p != end; ++p) {
        // Room for a space, two digits and the terminating null.
        char byte[4];
        std::snprintf(byte, sizeof byte, "%s%02X", p == begin ? "" : " ",
                      unsigned(*p));
        text += byte;
    }
    return text;
}

// `biased` is the exponent as stored, the true one plus 398: 1.23 is 123 with 396. The coefficient
// must stay below 2^53, or it would run into the exponent bits.
std::uint64_t encodedBits(bool negative, std::uint64_t coefficient, int biased)
{
    return (negative ? 0x8000000000000000ULL : 0)
           | std::uint64_t(biased) << 53 | coefficient;
}

// Encodes, checks the bytes and the announced length, decodes and checks
// that the same 64 bits come back.
void expectEncoding(std::uint64_t raw, const std::string &expected,
                    const char *what)
{
    unsigned char        buffer[CompactDecimalUtil::k_MAX_LENGTH + 1] = {};
    const Decimal64      value = Decimal64::fromRaw(raw);
    const unsigned char *end   = CompactDecimalUtil::encode(buffer, value);
    EXPECT_EQ(expected, hex(buffer, end)) << what;
    EXPECT_EQ(end - buffer, CompactDecimalUtil::encodedLength(value)) << what;
    Decimal64            back;
    const unsigned char *after = CompactDecimalUtil::decode(&back, buffer);
    EXPECT_EQ(end, after) << what;
    // Bits are compared, not values: a NaN is unequal to itself and -0 equals 0, so only the bits
    // show an exact round trip.
    EXPECT_EQ(raw, back.raw()) << what;
}

// Cases sit on both sides of the limits, such as coefficients 8191 and 8192 or biased exponents
// 381 and 382. For 123.456 the exponent gives 395 - 394 = 1, and 0x800000 | 1 << 19 | 0x1E240 is
// 89 E2 40.
TEST(CompactDecimalUtilTest, FormsAreTriedInTableOrder)
{
    struct {
        const char   *what;
        std::uint64_t raw;
        const char   *bytes;
    } cases[] = {
        // Two bytes: positive, exponent -2..+1, coefficient below 2^13.
        {"1.23", encodedBits(false, 123, 396), "00 7B"},
        {"zero", encodedBits(false, 0, 398), "40 00"},
        {"8191E+1", encodedBits(false, 8191, 399), "7F FF"},
        // Three bytes: the two-byte form fails first on the coefficient or
        // the exponent.
        {"8192 (c = 2^13)", encodedBits(false, 8192, 398), "A0 20 00"},
        {"123.456", encodedBits(false, 123456, 395), "89 E2 40"},
        {"1E-4", encodedBits(false, 1, 394), "80 00 01"},
        {"1E+3", encodedBits(false, 1, 401), "B8 00 01"},
        {"524287E+3", encodedBits(false, 524287, 401), "BF FF FF"},
        // Four bytes: negative values, wider exponents, coefficients to 2^24.
        {"-1.5", encodedBits(true, 15, 397), "EF 00 00 0F"},
        {"-0", encodedBits(true, 0, 398), "F0 00 00 00"},
        {"-1.23 (sign alone leaves the short forms)", encodedBits(true, 123, 396),
         "EE 00 00 7B"},
        {"524288 (c = 2^19)", encodedBits(false, 524288, 398), "D0 08 00 00"},
        {"1E+4", encodedBits(false, 1, 402), "D4 00 00 01"},
        {"1E-16", encodedBits(false, 1, 382), "C0 00 00 01"},
        {"-1E-16", encodedBits(true, 1, 382), "E0 00 00 01"},
        {"16777215E+15", encodedBits(false, 16777215, 413), "DF FF FF FF"},
        {"-16777215E+14", encodedBits(true, 16777215, 412), "FE FF FF FF"},
        // Nine bytes.
        {"-1E+15 (0xFF is the nine-byte marker)", encodedBits(true, 1, 413),
         "FF B3 A0 00 00 00 00 00 01"},
        {"1E-17", encodedBits(false, 1, 381), "FF 2F A0 00 00 00 00 00 01"},
        {"c = 2^24", encodedBits(false, 16777216, 398),
         "FF 31 C0 00 00 01 00 00 00"},
        {"16 digits", encodedBits(false, 1234567890123456ULL, 398),
         "FF 31 C4 62 D5 3C 8A BA C0"},
        {"non-canonical coefficient", encodedBits(false, (1ULL << 53) - 1, 398),
         "FF 31 DF FF FF FF FF FF FF"},
        {"large-coefficient form", 0x6C7386F26FC10000ULL,
         "FF 6C 73 86 F2 6F C1 00 00"},
        {"+Infinity", 0x7800000000000000ULL, "FF 78 00 00 00 00 00 00 00"},
        {"-Infinity", 0xF800000000000000ULL, "FF F8 00 00 00 00 00 00 00"},
        {"NaN with payload", 0xFC00000000000123ULL,
         "FF FC 00 00 00 00 00 01 23"},
        {"sNaN", 0x7E00000000000000ULL, "FF 7E 00 00 00 00 00 00 00"},
    };
    for (const auto &c : cases) {
        expectEncoding(c.raw, c.bytes, c.what);
    }
}

// The lengths follow from the parsed parts: 99.99 is 9999 with biased exponent 396, past 2^13, so
// 3 bytes; 1E+10 has 408, past 401, so 4; the 16-digit number is past 2^24, so 9.
TEST(CompactDecimalUtilTest, ParsedPricesTakeTheShortForms)
{
    struct {
        const char *text;
        int         length;
    } cases[] = {
        {"1.23", 2},  {"0", 2},     {"99.99", 3},           {"123.456", 3},
        {"-1.5", 4},  {"1E+10", 4}, {"1234567890123456", 9},
    };
    for (const auto &c : cases) {
        unsigned        flags = 0;
        const Decimal64 value = kemdfp::DecimalCore::parse(c.text, &flags);
        EXPECT_EQ(c.length, CompactDecimalUtil::encodedLength(value))
            << c.text;
    }
}

TEST(CompactDecimalUtilTest, EveryValueRoundTripsInASequence)
{
    // Mixed lengths back to back: each decode must stop exactly where its
    // encoding ends.
    std::mt19937_64            rng(135);
    std::vector<std::uint64_t> values;
    for (int i = 0; i < 20000; ++i) {
        // Small shifts leave random sign and exponent bits; from 11 on both are zero and only a
        // coefficient remains.
        const int           shift = int(rng() % 64);
        const std::uint64_t raw   = rng() >> shift;
        // Exponents near the bias, where the short forms live.
        const std::uint64_t nearBias =
            encodedBits(rng() & 1, rng() % (1ULL << (rng() % 26)),
                 int(378 + rng() % 40));
        // Even turns take the near-bias values. Their biased exponents 378..417 and coefficients
        // below 2^25 reach just past the short forms' limits, 382..413 and 2^24.
        values.push_back(i % 2 ? raw : nearBias);
    }
    std::vector<unsigned char> buffer(values.size()
                                      * CompactDecimalUtil::k_MAX_LENGTH);
    unsigned char *out = buffer.data();
    int            lengths[10] = {};
    for (std::uint64_t raw : values) {
        unsigned char *next =
            CompactDecimalUtil::encode(out, Decimal64::fromRaw(raw));
        ++lengths[next - out];
        out = next;
    }
    const unsigned char *in = buffer.data();
    for (std::uint64_t raw : values) {
        Decimal64 back;
        in = CompactDecimalUtil::decode(&back, in);
        // Stops at the first mismatch, since after a wrong length the later reads would start in
        // the middle of an encoding.
        ASSERT_EQ(raw, back.raw());
    }
    EXPECT_EQ(out, in);
    // Guards the sample: the round trip proves nothing about a length that never came up.
    for (int length : {2, 3, 4, 9}) {
        EXPECT_LT(0, lengths[length]) << "no sample of length " << length;
    }
}

// The exponent passed in is unbiased: 0 is stored as 398, and 398 << 53 is 0x31C0000000000000;
// -398 is stored as 0, the lowest the field can hold.
TEST(CompactDecimalUtilTest, MakeDecimalPlacesSignExponentAndCoefficient)
{
    EXPECT_EQ(0x31C000000000007BULL,
              CompactDecimalUtil::makeDecimal(false, 123, 0).raw());
    EXPECT_EQ(encodedBits(true, 15, 397),
              CompactDecimalUtil::makeDecimal(true, 15, -1).raw());
    EXPECT_EQ(encodedBits(false, 1, 0),
              CompactDecimalUtil::makeDecimal(false, 1, -398).raw());
    unsigned flags = 0;
    EXPECT_EQ(kemdfp::DecimalCore::parse("-123.456", &flags).raw(),
              CompactDecimalUtil::makeDecimal(true, 123456, -3).raw());
}

}  // namespace
