/*
 * Checks the decimal64 operations of `DecimalCore`, and the decimal32 and decimal128 printing and
 * DPD conversions beside them, against hand-worked encodings. Most tests are tables: `bits` builds
 * the expected 64-bit word from sign, coefficient and exponent, the operation runs, and the two
 * words are compared as hex text, so 1.0 and 1 count as different results. Two seeded random loops
 * add round trips, one through printed text and one through the DPD encoding. The tests share only
 * constants and small stateless helpers, so they can run in any order. Flags words are local and
 * start from zero unless a test is about bits being kept.
 */
#include <kemdfp_decimalcore.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>

namespace {

using kemdfp::Decimal128;
using kemdfp::Decimal32;
using kemdfp::Decimal64;
using Core = kemdfp::DecimalCore;

// After the sign bit, five set bits mark a NaN, and four set bits followed by a clear one mark an
// infinity. The tests OR a payload into the low bits, as in `k_QNAN | 5`.
const std::uint64_t k_POS_INF = 0x7800000000000000ULL;
const std::uint64_t k_NEG_INF = 0xF800000000000000ULL;
const std::uint64_t k_QNAN    = 0x7C00000000000000ULL;
const std::uint64_t k_NEG_QNAN = 0xFC00000000000000ULL;
// The bit below the five NaN bits separates signalling (0x7E...) from quiet (0x7C...).
const std::uint64_t k_SNAN    = 0x7E00000000000000ULL;
const std::uint64_t k_NEG_SNAN = 0xFE00000000000000ULL;

// The canonical encoding of (sign, coefficient, exponent), written out
// here independently of the code under test.
std::uint64_t bits(int sign, std::uint64_t coefficient, int exponent)
{
    // Any nonzero `sign` means negative, so callers can pass 0 or 1 as well as a masked random
    // bit.
    const std::uint64_t s      = std::uint64_t(sign != 0) << 63;
    // The exponent is stored with a bias of 398, so the valid range is -398 to 369. Nothing is
    // masked or checked here: an exponent outside that range spills into neighbouring bits and
    // gives a wrong expected value.
    const std::uint64_t biased = std::uint64_t(exponent + 398);
    // Coefficients below 2^53 fit the first form, with the exponent starting at bit 53. For
    // example, `bits(0, 1, 0)` is 398 << 53 | 1 = 0x31C0000000000001.
    if (coefficient < (std::uint64_t(1) << 53)) {
        return s | biased << 53 | coefficient;
    }
    // From 2^53 = 9007199254740992 up to 10^16 - 1 the second form applies: two set bits after the
    // sign mark it, the exponent moves down to bit 51, and only the low 51 bits of the coefficient
    // are stored. The bits above them are implied to be 100, which holds because 10^16 - 1 is less
    // than 2^53 + 2^51. Larger coefficients must not be passed, as their top bits would be lost.
    return s | 0x6000000000000000ULL | biased << 51
         | (coefficient & ((std::uint64_t(1) << 51) - 1));
}

Decimal64 dec(int sign, std::uint64_t coefficient, int exponent)
{
    // Inherits the limits of `bits`: a coefficient of at most 10^16 - 1 and an exponent from -398
    // to 369.
    return Decimal64::fromRaw(bits(sign, coefficient, exponent));
}

Decimal64 raw(std::uint64_t b)
{
    // Takes the word as it is, which is how the tests reach NaN payloads, infinities and
    // non-canonical encodings that `dec` cannot express.
    return Decimal64::fromRaw(b);
}

Decimal64 parse(const std::string &text)
{
    // The flags are dropped here; tests that look at flags call `Core::parse` themselves. Since
    // the text passes through `c_str()`, a NUL inside the string would end it early, so ranges
    // holding a NUL are tested directly as well.
    unsigned flags = 0;
    return Core::parse(text.c_str(), &flags);
}

std::string text(Decimal64 x)
{
    char buffer[Core::k_TEXT_SIZE_64];
    // Filling the buffer first makes a forgotten terminator visible: without it, a zero byte that
    // happened to be on the stack could end the text in the right place. The returned string is a
    // copy, so it outlives the buffer.
    std::memset(buffer, 'x', sizeof buffer);
    return Core::toText(x, buffer);
}

std::string hex(std::uint64_t b)
{
    // Sixteen digits and the NUL need 17 bytes. The fixed width keeps leading zeros, so two
    // printed encodings line up digit by digit in a failure message.
    char buffer[24];
    std::snprintf(buffer, sizeof buffer, "%016llx", (unsigned long long)b);
    return buffer;
}

// Compares encodings, not numeric values, and shows both in hex on failure. `expected` is a raw
// word while `actual` is a `Decimal64`. The macro ends in `EXPECT_EQ`, so callers can still stream
// a message after it.
#define EXPECT_BITS(expected, actual)                                        \
    EXPECT_EQ(hex(expected), hex((actual).raw()))

                        // parsing

TEST(DecimalCoreParseTest, Table)
{
    // Several rows turn on rounding at the 17th digit. 12345678901234565 is a tie and stays at the
    // even ...456, while 12345678901234575 goes up to ...458. 9999999999999999.5 carries to 10^16,
    // which is stored as 10^15 with exponent 1. At the top, 1e384 exceeds the largest exponent
    // 369, so the coefficient is padded with 15 zeros instead; 1e385 would need a 17th digit and
    // becomes infinity. At the bottom, 15e-399 and 25e-399 are 1.5 and 2.5 units of 1e-398, and
    // both round to 2.
    struct { std::string in; std::uint64_t out; } cases[] = {
        {"  -1.50", bits(1, 150, -2)},
        {"1.50 ", k_QNAN},
        {"1..5", k_QNAN},
        {"1e", k_QNAN},
        {"1e+", k_QNAN},
        {"+", k_QNAN},
        {"-", k_NEG_QNAN},
        {"", k_QNAN},
        {"   ", k_QNAN},
        {"--1", k_NEG_QNAN},
        {"+-1", k_QNAN},
        {"1inf", k_QNAN},
        {"1.2.3", k_QNAN},
        {"1ee1", k_QNAN},
        {"1e+-1", k_QNAN},
        {"1.5e-3x", k_QNAN},
        {"e5", k_QNAN},
        {"+e1", k_QNAN},
        {"0x10", k_QNAN},
        {"\n1", k_QNAN},
        {"1\t", k_QNAN},
        {".", bits(0, 0, 0)},
        {"+.", bits(0, 0, 0)},
        {"-.", bits(1, 0, 0)},
        {".e5", bits(0, 0, 5)},
        {"+.e1", bits(0, 0, 1)},
        {"1.", bits(0, 1, 0)},
        {".5", bits(0, 5, -1)},
        {"1.e2", bits(0, 1, 2)},
        {"\t 1", bits(0, 1, 0)},
        {"+1", bits(0, 1, 0)},
        {"1E5", bits(0, 1, 5)},
        {"1e+0", bits(0, 1, 0)},
        {"1e-0", bits(0, 1, 0)},
        {"-1e00000000000000000000000000000000000000000005", bits(1, 1, 5)},
        {"0000000000000000000000000001234", bits(0, 1234, 0)},
        {"0.000123", bits(0, 123, -6)},
        {"0.00", bits(0, 0, -2)},
        {"-0", bits(1, 0, 0)},
        {"0e5", bits(0, 0, 5)},
        {"00000.00000", bits(0, 0, -5)},
        {"-0.0e-3", bits(1, 0, -4)},
        {"12345678901234565", bits(0, 1234567890123456ULL, 1)},
        {"12345678901234575", bits(0, 1234567890123458ULL, 1)},
        {"123456789012345650001", bits(0, 1234567890123457ULL, 5)},
        {"1234567890123456.5", bits(0, 1234567890123456ULL, 0)},
        {"1234567890123457.5", bits(0, 1234567890123458ULL, 0)},
        {"1234567890123456.50000000000000000000000001",
         bits(0, 1234567890123457ULL, 0)},
        {"9999999999999999.5", bits(0, 1000000000000000ULL, 1)},
        {"9999999999999999", bits(0, 9999999999999999ULL, 0)},
        {"9999999999999999e369", 0x77FB86F26FC0FFFFULL},
        {"99999999999999995e368", k_POS_INF},
        {"1000000000000000000000", bits(0, 1000000000000000ULL, 6)},
        {"100000000000000000000e-5", bits(0, 1000000000000000ULL, 0)},
        {"1e369", bits(0, 1, 369)},
        {"1e384", bits(0, 1000000000000000ULL, 369)},
        {"1e385", k_POS_INF},
        {"-1e385", k_NEG_INF},
        {"0e-999", bits(0, 0, -398)},
        {"0e999", bits(0, 0, 369)},
        {"1e-398", 0x0000000000000001ULL},
        {"1e-399", bits(0, 0, -398)},
        {"5e-399", bits(0, 0, -398)},
        {"6e-399", bits(0, 1, -398)},
        {"15e-399", bits(0, 2, -398)},
        {"25e-399", bits(0, 2, -398)},
        {"-25e-399", bits(1, 2, -398)},
        {"2.5e-398", bits(0, 2, -398)},
        {"2.50000000000000000000001e-398", bits(0, 3, -398)},
        {"1000e-401", bits(0, 1, -398)},
        {"12345678901234567e-398", bits(0, 1234567890123457ULL, -397)},
        {"123e-400", bits(0, 1, -398)},
        {"1e-383", bits(0, 1, -383)},
        {"1e-384", bits(0, 1, -384)},
        {"1e1048575", k_POS_INF},
        {"1e-1048575", bits(0, 0, -398)},
        {"1e99999999999999999999999999999999", k_POS_INF},
        {"-1e-99999999999999999999999", bits(1, 0, -398)},
        {"0e1048576", bits(0, 0, 369)},
        {"0e-99999999999999999999", bits(0, 0, -398)},
        {"INFINITY", k_POS_INF},
        {"Infinity", k_POS_INF},
        {"+inf", k_POS_INF},
        {"-Inf", k_NEG_INF},
        {"  +infinity", k_POS_INF},
        {"\t-infinity", k_NEG_INF},
        {"infinit", k_QNAN},
        {"inf ", k_QNAN},
        {"-infx", k_NEG_QNAN},
        {"snanx", k_SNAN},
        {"+snan1", k_SNAN},
        {"-snan", k_NEG_SNAN},
        {"-snanxyz", k_NEG_SNAN},
        {" SNaN", k_SNAN},
        {"NaN", k_QNAN},
        {"nan", k_QNAN},
        {"-nan", k_NEG_QNAN},
        {"+nan", k_QNAN},
        {" nan", k_QNAN},
        {"nan ", k_QNAN},
        {"NaN123", k_QNAN},
        {"SNAN", k_SNAN},
        {"sNaN", k_SNAN},
        {"x", k_QNAN},
    };
    // Malformed text still keeps the first sign read, so "--1" expects the negative NaN and "+-1"
    // the positive one. The input is quoted in the message because blanks and tabs decide some
    // rows.
    for (const auto &c : cases) {
        EXPECT_EQ(hex(c.out), hex(parse(c.in).raw())) << "text '" << c.in
                                                      << "'";
    }
}

TEST(DecimalCoreParseTest, LongMantissasAndFractions)
{
    // These rows place the deciding digit far from the point. "0." with 397 zeros and a 1 is
    // exactly 1e-398, the smallest unit; with 398 zeros, a final 5 is a tie that goes to zero, and
    // 51 is just above it and gives 1. A 1 followed by 385 zeros overflows alone, but with "e-16"
    // it is 10^369, so digits and exponent must be combined before the range is judged.
    struct { std::string in; std::uint64_t out; } cases[] = {
        // Many digits after the point: the exponent keeps counting.
        {"0." + std::string(500, '0'), bits(0, 0, -398)},
        {"0." + std::string(397, '0') + "1", bits(0, 1, -398)},
        {"0." + std::string(398, '0') + "5", bits(0, 0, -398)},
        {"0." + std::string(398, '0') + "51", bits(0, 1, -398)},
        {"0." + std::string(398, '0') + "6", bits(0, 1, -398)},
        {"-0." + std::string(397, '0') + "15", bits(1, 2, -398)},
        {"-0." + std::string(398, '0') + "15", bits(1, 0, -398)},
        {"0." + std::string(1000, '0') + "1", bits(0, 0, -398)},
        {"0." + std::string(30, '0') + "12345678901234567",
         bits(0, 1234567890123457ULL, -46)},
        // Many integer digits.
        {"1" + std::string(30, '0'), bits(0, 1000000000000000ULL, 15)},
        {"1" + std::string(400, '0'), k_POS_INF},
        {"1" + std::string(384, '0'), bits(0, 1000000000000000ULL, 369)},
        {"1" + std::string(385, '0'), k_POS_INF},
        {"1" + std::string(369 + 16, '0') + "e-16",
         bits(0, 1000000000000000ULL, 354)},
        // A nonzero digit far behind a tie breaks it upward.
        {"12345678901234565" + std::string(300, '0') + "1e-300",
         bits(0, 1234567890123457ULL, 2)},
        {"12345678901234565" + std::string(300, '0') + "e-300",
         bits(0, 1234567890123456ULL, 1)},
        {"0.5" + std::string(500, '0') + "1e-398", bits(0, 1, -398)},
        {"0.5" + std::string(500, '0') + "e-398", bits(0, 0, -398)},
    };
    for (const auto &c : cases) {
        // Some inputs are over a thousand characters long, so the message gives the length and
        // only the first 40 characters.
        EXPECT_EQ(hex(c.out), hex(parse(c.in).raw()))
            << "text of " << c.in.size() << " characters: "
            << c.in.substr(0, 40);
    }
}

TEST(DecimalCoreParseTest, Flags)
{
    // The flags follow lost digits, not the length or size of the input. 12345678901234560 has 17
    // digits but drops only a zero, so it is exact; 1000e-401 equals 1e-398 and raises nothing
    // although it is subnormal. Malformed text gives a NaN without raising a flag.
    struct { const char *in; unsigned flags; } cases[] = {
        {"1.50", 0},
        {"nonsense", 0},
        {"12345678901234560", 0},
        {"12345678901234565", Core::k_INEXACT},
        {"1e385", Core::k_OVERFLOW | Core::k_INEXACT},
        {"1e-399", Core::k_UNDERFLOW | Core::k_INEXACT},
        {"6e-399", Core::k_UNDERFLOW | Core::k_INEXACT},
        {"1000e-401", 0},
        {"0e-999", 0},
    };
    for (const auto &c : cases) {
        // A new word for each row, because operations only OR bits in and an earlier row would
        // leak into the next.
        unsigned flags = 0;
        Core::parse(c.in, &flags);
        EXPECT_EQ(c.flags, flags) << c.in;
    }
    // 0x40 lies outside the `k_*` bits, so the parser has no reason to set it itself. The expected
    // result is 0x40 | 0x20 = 0x60.
    unsigned flags = 0x40;   // bits already set stay set
    Core::parse("12345678901234565", &flags);
    EXPECT_EQ(0x40 | Core::k_INEXACT, flags);
}

TEST(DecimalCoreParseTest, RangesStopAtTheirEnd)
{
    unsigned    flags = 0;
    const char *text  = "12abc";
    // The end pointer alone stops the scan: reading on to 'a' would make the text malformed and
    // give a NaN. The empty range on the next line has no digits and is a NaN too.
    EXPECT_BITS(bits(0, 12, 0), Core::parse(text, text + 2, &flags));
    EXPECT_BITS(k_QNAN, Core::parse(text, text, &flags));
    const char withNul[] = {'1', '\0', '2'};
    EXPECT_BITS(k_QNAN, Core::parse(withNul, withNul + 3, &flags));
    // The one-argument form stops at the NUL and sees just "1", whereas the range form above meets
    // the NUL as a character and rejects the text.
    EXPECT_BITS(bits(0, 1, 0), Core::parse(withNul, &flags));
}

                        // printing

TEST(DecimalCorePrintTest, Table)
{
    // The switch to exponential form depends on the exponent of the leading digit, which must be
    // at least -6 for plain text. 123E-8 has its leading digit at -8 + 2 = -6 and prints as
    // 0.00000123; 123E-9 has it at -7 and prints as 1.23E-7. A positive exponent is exponential
    // too, so 10E1 prints as 1.0E+2. Trailing zeros of the coefficient are kept, since dropping
    // them would change the encoding that is read back.
    struct { std::uint64_t in; const char *out; } cases[] = {
        {bits(0, 123, 0), "123"},
        {bits(0, 123, -2), "1.23"},
        {bits(0, 5, -1), "0.5"},
        {bits(0, 50, -2), "0.50"},
        {bits(0, 123, -5), "0.00123"},
        {bits(0, 123, -8), "0.00000123"},
        {bits(0, 123, -9), "1.23E-7"},
        {bits(0, 123, 1), "1.23E+3"},
        {bits(0, 1, 3), "1E+3"},
        {bits(0, 0, 5), "0E+5"},
        {bits(0, 0, -2), "0.00"},
        {bits(0, 0, -6), "0.000000"},
        {bits(0, 0, -7), "0E-7"},
        {bits(1, 0, 0), "-0"},
        {bits(0, 1, -6), "0.000001"},
        {bits(0, 1, -7), "1E-7"},
        {bits(0, 9999999999999999ULL, 369), "9.999999999999999E+384"},
        {bits(0, 1, -398), "1E-398"},
        {bits(1, 1234567890123456ULL, -21), "-0.000001234567890123456"},
        {bits(1, 1234567890123456ULL, -22), "-1.234567890123456E-7"},
        {bits(1, 1234567890123456ULL, -3), "-1234567890123.456"},
        {bits(0, 10, 0), "10"},
        {bits(0, 10, 1), "1.0E+2"},
        {k_NEG_INF, "-Infinity"},
        {k_POS_INF, "Infinity"},
        {k_POS_INF | 0x03FFFFFFFFFFFFFFULL, "Infinity"},
        {k_QNAN, "NaN"},
        {k_NEG_QNAN, "-NaN"},
        {k_SNAN, "sNaN"},
        {k_NEG_SNAN | 5, "-sNaN5"},
        {k_QNAN | 999999999999999ULL, "NaN999999999999999"},
        {k_QNAN | 0x01FC000000000007ULL, "NaN7"},   // bits 56-50 ignored
        // Non-canonical: a payload above 10^15 - 1 reads as none, a
        // coefficient above 10^16 - 1 as zero with its exponent.
        {k_QNAN | 1000000000000000ULL, "NaN"},
        {0x6000000000000000ULL | std::uint64_t(398) << 51
             | ((std::uint64_t(1) << 51) - 1), "0"},
        {0xE000000000000000ULL | std::uint64_t(401) << 51
             | ((std::uint64_t(1) << 51) - 1), "-0E+3"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c.out, text(raw(c.in))) << hex(c.in);
    }
}

TEST(DecimalCorePrintTest, ParsingThePrintedTextGivesTheSameEncoding)
{
    // The fixed seed gives the same values on each run, so a failure can be reproduced.
    std::mt19937_64 rng(42);
    for (int i = 0; i < 20000; ++i) {
        // Two out of three values take a coefficient of up to 16 digits. The third stays below
        // 1000, since short coefficients would almost never come up in the wide range.
        const std::uint64_t coefficient =
            rng() % (i % 3 ? 10000000000000000ULL : 1000ULL);
        // The remainder runs from 0 to 767, which gives -398 to 369, the full range of exponents.
        const int       exponent = int(rng() % (369 + 398 + 1)) - 398;
        const Decimal64 x        = dec(int(rng() & 1), coefficient, exponent);
        const std::string t      = text(x);
        // 24 characters is the longest text: a sign, "0.", five zeros and 16 digits. With the NUL
        // it fills `k_TEXT_SIZE_64` exactly.
        ASSERT_LE(t.size(), 24u) << t;
        // This holds for the encoding and not just the value because the text keeps the exponent
        // and trailing zeros: 50E-2 prints as 0.50 and reads back as 50E-2.
        ASSERT_EQ(hex(x.raw()), hex(parse(t).raw())) << t;
    }
}

Decimal32 dec32(int sign, std::uint32_t coefficient, int exponent)
{
    const std::uint32_t s      = std::uint32_t(sign != 0) << 31;
    // The decimal32 bias is 101, for exponents from -101 to 90. As in `bits`, the arguments are
    // not checked.
    const std::uint32_t biased = std::uint32_t(exponent + 101);
    // Coefficients from 2^23 = 8388608 to 9999999 need the second form, with the exponent at bit
    // 21 and the low 21 bits of the coefficient stored.
    if (coefficient < (1u << 23)) {
        return Decimal32::fromRaw(s | biased << 23 | coefficient);
    }
    return Decimal32::fromRaw(s | 0x60000000u | biased << 21
                              | (coefficient & 0x1FFFFFu));
}

Decimal128 dec128(int sign, unsigned __int128 coefficient, int exponent)
{
    const std::uint64_t s      = std::uint64_t(sign != 0) << 63;
    // The decimal128 bias is 6176. One form is enough here: the 113 coefficient bits, 49 of them
    // in the high word, hold up to about 1.038 * 10^34, which covers 34 digits and also the 10^34
    // used below as a non-canonical value.
    const std::uint64_t biased = std::uint64_t(exponent + 6176);
    return Decimal128::fromRaw(s | biased << 49
                                   | std::uint64_t(coefficient >> 64),
                               std::uint64_t(coefficient));
}

std::string text32(Decimal32 x)
{
    // Sized by the published constant, not larger, because callers will allocate exactly that
    // much.
    char buffer[Core::k_TEXT_SIZE_32];
    return Core::toText(x, buffer);
}

std::string text128(Decimal128 x)
{
    char buffer[Core::k_TEXT_SIZE_128];
    return Core::toText(x, buffer);
}

TEST(DecimalCorePrintTest, SiblingFormats)
{
    // A default-constructed value must print as a zero with exponent 0. An all-zero bit pattern
    // would have exponent -101 and print as 0E-101.
    EXPECT_EQ("0", text32(Decimal32()));
    EXPECT_EQ("1", text32(dec32(0, 1, 0)));
    EXPECT_EQ("-1.5", text32(dec32(1, 15, -1)));
    EXPECT_EQ("9.999999E+96", text32(dec32(0, 9999999, 90)));
    EXPECT_EQ("1E-101", text32(dec32(0, 1, -101)));
    EXPECT_EQ("-0.000001234567", text32(dec32(1, 1234567, -12)));
    EXPECT_EQ("1.234567E-7", text32(dec32(0, 1234567, -13)));
    // The longest decimal32 text: a sign, "0.", five zeros and seven digits make 15 characters,
    // leaving one byte of `k_TEXT_SIZE_32` for the NUL.
    EXPECT_EQ(15u, text32(dec32(1, 1234567, -12)).size());
    EXPECT_EQ("-Infinity", text32(Decimal32::fromRaw(0xF8000000u)));
    EXPECT_EQ("sNaN999999", text32(Decimal32::fromRaw(0x7E000000u | 999999)));
    // A decimal32 payload has at most six digits, so 1000000 is one too large and is printed as no
    // payload.
    EXPECT_EQ("NaN", text32(Decimal32::fromRaw(0x7C000000u | 1000000)));
    // The biased exponent 106 means 5. The stored bits stand for 2^23 + 2^21 - 1 = 10485759, above
    // 9999999, so the coefficient reads as zero while the exponent stays.
    EXPECT_EQ("0E+5", text32(Decimal32::fromRaw(0x60000000u | 106u << 21
                                                | 0x1FFFFFu)));
    EXPECT_EQ("8388608", text32(dec32(0, 8388608, 0)));   // second form

    // 10^34 - 1, the largest decimal128 coefficient. It is built as 10^17 * 10^17 - 1 because the
    // language has no 128-bit integer literals.
    const unsigned __int128 max34 =
        (unsigned __int128)(100000000000000000ULL) * 100000000000000000ULL - 1;
    EXPECT_EQ("0", text128(Decimal128()));
    EXPECT_EQ("1", text128(dec128(0, 1, 0)));
    EXPECT_EQ("9.999999999999999999999999999999999E+6144",
              text128(dec128(0, max34, 6111)));
    EXPECT_EQ("-1E-6176", text128(dec128(1, 1, -6176)));
    // The two sides of the plain/exponential limit: 34 digits at exponent -39 put the leading
    // digit at -6, and -40 puts it at -7.
    EXPECT_EQ("-0.00000" + std::string(34, '9'),
              text128(dec128(1, max34, -39)));
    EXPECT_EQ("-9.999999999999999999999999999999999E-7",
              text128(dec128(1, max34, -40)));
    // A sign, "0.", five zeros and 34 digits make 42 characters, so the NUL takes the last byte of
    // `k_TEXT_SIZE_128`.
    EXPECT_EQ(42u, text128(dec128(1, max34, -39)).size());
    // The coefficient is 123456789012345678 * 10^16 + 9012345678901234, which has nonzero digits
    // in both 64-bit words. The second part has exactly 16 digits, so the two join without a gap.
    EXPECT_EQ("12345678901234567890123456789.01234",
              text128(dec128(0,
                             (unsigned __int128)(123456789012345678ULL)
                                     * 10000000000000000ULL
                                 + 9012345678901234ULL,
                             -5)));
    EXPECT_EQ("-Infinity",
              text128(Decimal128::fromRaw(0xF800000000000000ULL, 0)));
    EXPECT_EQ("NaN12", text128(Decimal128::fromRaw(0x7C00000000000000ULL, 12)));
    EXPECT_EQ("NaN", text128(Decimal128::fromRaw(0x7C003FFFFFFFFFFFULL, 0)));
    // In the second form the exponent starts at bit 47 of the high word, and 6179 - 6176 = 3. Such
    // a coefficient is at least 2^113, more than 34 digits allow, so it reads as zero.
    EXPECT_EQ("0E+3",
              text128(Decimal128::fromRaw(
                  0x6000000000000000ULL | std::uint64_t(6179) << 47, 5)));
    EXPECT_EQ("0", text128(dec128(0, max34 + 1, 0)));
}

                        // arithmetic

TEST(DecimalCoreArithmeticTest, Table)
{
    // One word collects the flags of the whole table and is not checked; this test is about
    // results alone, and the next one covers flags.
    unsigned flags = 0;
    struct {
        const char   *what;
        // Computed while the table is initialised, before the loop runs. NaN rows check which
        // operand wins: `add` returns the first payload, and `fma` prefers `y`, then `z`, then
        // `x`, so nan1, nan2, nan3 gives 2 and nan1, 1, nan3 gives 3. A signalling NaN comes back
        // quiet, with its payload and sign kept.
        Decimal64     result;
        // The exponent is part of the expectation. Exact sums take the smaller exponent (1 + 1E-2
        // is 101E-2), exact products the sum of both (25E-1 * 4 is 100E-1), and 1 / 4 becomes
        // 25E-2. An inexact quotient fills 16 digits, so 1 / 3 has exponent -16. Scaling 15 by
        // -399 lands halfway between 1 and 2 units of 1E-398 and gives 2; 25 also gives 2, the
        // even neighbour. The extreme shifts must saturate, not wrap around.
        std::uint64_t expected;
    } cases[] = {
        {"add(1, -1)", Core::add(dec(0, 1, 0), dec(1, 1, 0), &flags),
         bits(0, 0, 0)},
        {"add(-0, -0E-2)", Core::add(dec(1, 0, 0), dec(1, 0, -2), &flags),
         bits(1, 0, -2)},
        {"add(1, 1E-2)", Core::add(dec(0, 1, 0), dec(0, 1, -2), &flags),
         bits(0, 101, -2)},
        {"add(max, 1)", Core::add(dec(0, 9999999999999999ULL, 0), dec(0, 1, 0),
                                  &flags),
         bits(0, 1000000000000000ULL, 1)},
        {"add(inf, -inf)", Core::add(raw(k_POS_INF), raw(k_NEG_INF), &flags), k_QNAN},
        {"add(inf, 1)", Core::add(raw(k_NEG_INF), dec(0, 1, 0), &flags), k_NEG_INF},
        {"add(nan5, -nan7)",
         Core::add(raw(k_QNAN | 5), raw(k_NEG_QNAN | 7), &flags), k_QNAN | 5},
        {"add(1, -snan7 with junk)",
         Core::add(dec(0, 1, 0), raw(0xFE0C000000000007ULL), &flags),
         k_NEG_QNAN | 7},
        {"subtract(1, 1)", Core::subtract(dec(0, 1, 0), dec(0, 1, 0), &flags),
         bits(0, 0, 0)},
        {"subtract(1, -2)", Core::subtract(dec(0, 1, 0), dec(1, 2, 0), &flags),
         bits(0, 3, 0)},
        {"subtract(1, nan9)",
         Core::subtract(dec(0, 1, 0), raw(k_QNAN | 9), &flags), k_QNAN | 9},
        {"subtract(1, -nan9)",
         Core::subtract(dec(0, 1, 0), raw(k_NEG_QNAN | 9), &flags),
         k_NEG_QNAN | 9},
        {"multiply(25E-1, 4)", Core::multiply(dec(0, 25, -1), dec(0, 4, 0),
                                              &flags),
         bits(0, 100, -1)},
        {"multiply(0, inf)", Core::multiply(dec(0, 0, 0), raw(k_POS_INF), &flags),
         k_QNAN},
        {"multiply(-0E-3, 5)", Core::multiply(dec(1, 0, -3), dec(0, 5, 0),
                                              &flags),
         bits(1, 0, -3)},
        {"multiply(-inf, 2)", Core::multiply(raw(k_NEG_INF), dec(0, 2, 0),
                                             &flags),
         k_NEG_INF},
        {"divide(1, 4)", Core::divide(dec(0, 1, 0), dec(0, 4, 0), &flags),
         bits(0, 25, -2)},
        {"divide(100, 1)", Core::divide(dec(0, 100, 0), dec(0, 1, 0), &flags),
         bits(0, 100, 0)},
        {"divide(1, 3)", Core::divide(dec(0, 1, 0), dec(0, 3, 0), &flags),
         bits(0, 3333333333333333ULL, -16)},
        {"divide(1, 0)", Core::divide(dec(0, 1, 0), dec(0, 0, 0), &flags),
         k_POS_INF},
        {"divide(-1, 0)", Core::divide(dec(1, 1, 0), dec(0, 0, 0), &flags),
         k_NEG_INF},
        {"divide(0, 0)", Core::divide(dec(0, 0, 0), dec(0, 0, 0), &flags),
         k_QNAN},
        {"divide(1, inf)", Core::divide(dec(0, 1, 0), raw(k_POS_INF), &flags),
         bits(0, 0, -398)},
        {"divide(inf, inf)", Core::divide(raw(k_POS_INF), raw(k_POS_INF), &flags),
         k_QNAN},
        {"fma(2, 3, 1E-1)",
         Core::fma(dec(0, 2, 0), dec(0, 3, 0), dec(0, 1, -1), &flags),
         bits(0, 61, -1)},
        {"fma(nan1, nan2, nan3)",
         Core::fma(raw(k_QNAN | 1), raw(k_QNAN | 2), raw(k_QNAN | 3), &flags),
         k_QNAN | 2},
        {"fma(nan1, 1, nan3)",
         Core::fma(raw(k_QNAN | 1), dec(0, 1, 0), raw(k_QNAN | 3), &flags),
         k_QNAN | 3},
        {"fma(0, inf, 1)",
         Core::fma(dec(0, 0, 0), raw(k_POS_INF), dec(0, 1, 0), &flags), k_QNAN},
        {"floor(-0.5)", Core::floor(dec(1, 5, -1), &flags), bits(1, 1, 0)},
        {"floor(0.5)", Core::floor(dec(0, 5, -1), &flags), bits(0, 0, 0)},
        {"floor(-12.5)", Core::floor(dec(1, 125, -1), &flags), bits(1, 13, 0)},
        {"floor(12E+3)", Core::floor(dec(0, 12, 3), &flags), bits(0, 12, 3)},
        {"floor(0E-5)", Core::floor(dec(0, 0, -5), &flags), bits(0, 0, 0)},
        {"floor(-0E+5)", Core::floor(dec(1, 0, 5), &flags), bits(1, 0, 5)},
        {"floor(snan5)", Core::floor(raw(k_SNAN | 5), &flags), k_QNAN | 5},
        {"floor(-inf)", Core::floor(raw(k_NEG_INF), &flags), k_NEG_INF},
        {"ceil(-0.5)", Core::ceil(dec(1, 5, -1), &flags), bits(1, 0, 0)},
        {"ceil(0.5)", Core::ceil(dec(0, 5, -1), &flags), bits(0, 1, 0)},
        {"ceil(1.0)", Core::ceil(dec(0, 10, -1), &flags), bits(0, 1, 0)},
        {"trunc(-1.7)", Core::trunc(dec(1, 17, -1), &flags), bits(1, 1, 0)},
        {"trunc(-0.5)", Core::trunc(dec(1, 5, -1), &flags), bits(1, 0, 0)},
        {"scale(1, -3)", Core::scale(dec(0, 1, 0), -3, &flags), bits(0, 1, -3)},
        {"scale(1, 385)", Core::scale(dec(0, 1, 0), 385, &flags), k_POS_INF},
        {"scale(1, 384)", Core::scale(dec(0, 1, 0), 384, &flags),
         bits(0, 1000000000000000ULL, 369)},
        {"scale(0, 1000)", Core::scale(dec(0, 0, 0), 1000, &flags),
         bits(0, 0, 369)},
        {"scale(0, -1000)", Core::scale(dec(0, 0, 0), -1000, &flags),
         bits(0, 0, -398)},
        {"scale(15, -399)", Core::scale(dec(0, 15, 0), -399, &flags),
         bits(0, 2, -398)},
        {"scale(25, -399)", Core::scale(dec(0, 25, 0), -399, &flags),
         bits(0, 2, -398)},
        {"scale(snan5, 1)", Core::scale(raw(k_SNAN | 5), 1, &flags), k_QNAN | 5},
        {"scale(-inf, 1)", Core::scale(raw(k_NEG_INF), 1, &flags), k_NEG_INF},
        {"scale(1, INT_MAX)", Core::scale(dec(0, 1, 0), 2147483647, &flags),
         k_POS_INF},
        {"scale(1, INT_MIN)",
         Core::scale(dec(0, 1, 0), -2147483647 - 1, &flags), bits(0, 0, -398)},
        {"negate(1)", Core::negate(dec(0, 1, 0)), bits(1, 1, 0)},
        {"negate(-0E3)", Core::negate(dec(1, 0, 3)), bits(0, 0, 3)},
        {"negate(-inf)", Core::negate(raw(k_NEG_INF)), k_POS_INF},
        {"negate(nan)", Core::negate(raw(k_QNAN | 3)), k_QNAN | 3},
        {"negate(-snan)", Core::negate(raw(k_NEG_SNAN)), k_NEG_SNAN},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(hex(c.expected), hex(c.result.raw())) << c.what;
    }
}

TEST(DecimalCoreArithmeticTest, FlagsOfTheOperations)
{
    // Row i describes the call that writes `f[i]`, so the rows, the calls and the loop bound of 8
    // must change together. `floor(-0.5)` expects no flag although the value changes, and a quiet
    // comparison raises invalid for a signalling NaN but not for a quiet one.
    struct { const char *what; unsigned expected; } checks[] = {
        {"divide(1, 3)", Core::k_INEXACT},
        {"divide(1, 0)", Core::k_DIVISION_BY_ZERO},
        {"multiply(0, inf)", Core::k_INVALID},
        {"add(max, max)", Core::k_INEXACT},
        {"scale(1, 385)", Core::k_OVERFLOW | Core::k_INEXACT},
        {"floor(-0.5)", 0},
        {"quietEqual(snan, 1)", Core::k_INVALID},
        {"quietEqual(nan, 1)", 0},
    };
    unsigned f[8] = {};
    Core::divide(dec(0, 1, 0), dec(0, 3, 0), &f[0]);
    Core::divide(dec(0, 1, 0), dec(0, 0, 0), &f[1]);
    Core::multiply(dec(0, 0, 0), raw(k_POS_INF), &f[2]);
    // The exact sum 19999999999999998 has 17 digits, so it rounds to 2000000000000000E1. That is
    // inexact but far from overflow, since the exponents are 0.
    Core::add(dec(0, 9999999999999999ULL, 0), dec(0, 9999999999999999ULL, 0),
              &f[3]);
    Core::scale(dec(0, 1, 0), 385, &f[4]);
    Core::floor(dec(1, 5, -1), &f[5]);
    Core::quietEqual(raw(k_SNAN), dec(0, 1, 0), &f[6]);
    Core::quietEqual(raw(k_QNAN), dec(0, 1, 0), &f[7]);
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(checks[i].expected, f[i]) << checks[i].what;
    }
}

// The library's own functions of these names in the compiler's runtime
// take no rounding-mode or flags argument.  Only the library linked on
// purpose writes the caller's flags word, and only it rounds by the mode
// passed: 2/3 rounds down to ...666 toward -infinity and up to ...667 to
// nearest.
extern "C" unsigned long long __bid64_div(unsigned long long,
                                          unsigned long long,
                                          unsigned,
                                          unsigned *);

TEST(DecimalCoreLibraryTest, TheLinkedLibraryTakesRoundingAndFlagsArguments)
{
    unsigned flags = 0;
    EXPECT_BITS(bits(0, 6666666666666667ULL, -16),
                Core::divide(dec(0, 2, 0), dec(0, 3, 0), &flags));
    EXPECT_EQ(Core::k_INEXACT, flags);

    unsigned rawFlags = 0;
    // Must differ from the rounding to nearest that `divide` uses: with the same mode both calls
    // would end in ...667, and an ignored mode argument would go unnoticed.
    const unsigned k_ROUND_DOWN = 1;
    EXPECT_EQ(hex(bits(0, 6666666666666666ULL, -16)),
              hex(__bid64_div(bits(0, 2, 0), bits(0, 3, 0), k_ROUND_DOWN,
                              &rawFlags)));
    EXPECT_EQ(Core::k_INEXACT, rawFlags);
}

                        // comparison and classification

TEST(DecimalCoreCompareTest, QuietPredicates)
{
    unsigned flags = 0;
    // `eq` and `lt` are enough to derive the four other predicates, as long as no row holds a NaN.
    // Rows such as 1 against 100E-2, or 0 against -0E5, check that encodings of equal value
    // compare equal.
    struct { Decimal64 x, y; int eq, lt; } cases[] = {
        {dec(0, 1, 0), dec(0, 100, -2), 1, 0},
        {dec(0, 10, -1), dec(0, 1, 0), 1, 0},
        {dec(0, 0, 0), dec(1, 0, 5), 1, 0},
        {dec(1, 0, 0), dec(0, 0, 0), 1, 0},
        {dec(0, 1, 0), dec(0, 2, 0), 0, 1},
        {dec(1, 1, 0), dec(1, 2, 0), 0, 0},
        {dec(0, 9999999999999999ULL, 369), raw(k_POS_INF), 0, 1},
        {raw(k_NEG_INF), dec(1, 9999999999999999ULL, 369), 0, 1},
        {raw(k_POS_INF), raw(k_POS_INF), 1, 0},
        {raw(k_NEG_INF), raw(k_NEG_INF), 1, 0},
        // A non-canonical coefficient is a zero.
        {raw(0x6000000000000000ULL | std::uint64_t(398) << 51
             | ((std::uint64_t(1) << 51) - 1)),
         dec(0, 0, 0), 1, 0},
    };
    for (const auto &c : cases) {
        const std::string what = text(c.x) + " vs " + text(c.y);
        // Two ordered values that are neither equal nor less must be greater. With a NaN this
        // would wrongly give 1, which is why NaNs have their own loop below.
        const int gt = !c.eq && !c.lt;
        EXPECT_EQ(c.eq, Core::quietEqual(c.x, c.y, &flags)) << what;
        // The negation gives exactly 0 or 1, so a predicate returning another nonzero value for
        // true would fail.
        EXPECT_EQ(!c.eq, Core::quietNotEqual(c.x, c.y, &flags)) << what;
        EXPECT_EQ(c.lt, Core::quietLess(c.x, c.y, &flags)) << what;
        EXPECT_EQ(c.lt || c.eq, Core::quietLessEqual(c.x, c.y, &flags))
            << what;
        EXPECT_EQ(gt, Core::quietGreater(c.x, c.y, &flags)) << what;
        EXPECT_EQ(gt || c.eq, Core::quietGreaterEqual(c.x, c.y, &flags))
            << what;
    }
    for (std::uint64_t nan : {k_QNAN, k_SNAN, k_NEG_QNAN}) {
        // The NaN is the right operand for side 0 and the left one for side 1, because a test of
        // just one operand would pass half of these checks.
        for (int side = 0; side < 2; ++side) {
            const Decimal64 x = side ? raw(nan) : dec(0, 1, 0);
            const Decimal64 y = side ? dec(0, 1, 0) : raw(nan);
            EXPECT_EQ(0, Core::quietEqual(x, y, &flags));
            EXPECT_EQ(1, Core::quietNotEqual(x, y, &flags));
            EXPECT_EQ(0, Core::quietLess(x, y, &flags));
            EXPECT_EQ(0, Core::quietLessEqual(x, y, &flags));
            EXPECT_EQ(0, Core::quietGreater(x, y, &flags));
            EXPECT_EQ(0, Core::quietGreaterEqual(x, y, &flags));
        }
    }
    // Bitwise identical NaNs are still unequal, so an early return on equal encodings would break
    // this.
    EXPECT_EQ(1, Core::quietNotEqual(raw(k_QNAN), raw(k_QNAN), &flags));
}

TEST(DecimalCoreCompareTest, IeeeClass)
{
    // The border between subnormal and normal is the value 1E-383, however it is encoded: 10^15 at
    // exponent -398 is normal, one unit less is subnormal, and a lone 1 is normal at -383 but
    // subnormal at -384. Zeros are classed by sign whatever their exponent, and non-canonical
    // coefficients count as zeros.
    struct { std::uint64_t x; int cls; } cases[] = {
        {k_SNAN, 0},
        {k_NEG_SNAN | 4, 0},
        {k_QNAN, 1},
        {k_NEG_QNAN, 1},
        {k_NEG_INF, 2},
        {bits(1, 1, 0), 3},
        {bits(1, 1, -384), 4},
        {bits(1, 0, 7), 5},
        {bits(0, 0, -398), 6},
        {bits(0, 1, -384), 7},
        {bits(0, 1000000000000000ULL, -398), 8},
        {bits(0, 999999999999999ULL, -398), 7},
        {bits(0, 1, -383), 8},
        {k_POS_INF, 9},
        {0x6000000000000000ULL | std::uint64_t(398) << 51
             | ((std::uint64_t(1) << 51) - 1), 6},
        {0xE000000000000000ULL | std::uint64_t(398) << 51
             | ((std::uint64_t(1) << 51) - 1), 5},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c.cls, Core::ieeeClass(raw(c.x))) << hex(c.x);
    }
}

                        // conversions

TEST(DecimalCoreConvertTest, FromIntegers)
{
    EXPECT_BITS(bits(0, 0, 0), Core::fromInt(0));
    EXPECT_BITS(bits(1, 1, 0), Core::fromInt(-1));
    EXPECT_BITS(bits(0, 2147483647, 0), Core::fromInt(2147483647));
    // The smallest `int` has no positive counterpart, so its magnitude must be formed in 64 bits:
    // sign bit, exponent 0 and 0x80000000. It is written as a subtraction because 2147483648 does
    // not fit an `int` literal.
    EXPECT_BITS(0xB1C0000080000000ULL, Core::fromInt(-2147483647 - 1));

    // Inexact is raised only when a nonzero digit is lost: 10^16 has 17 digits but converts
    // exactly. The largest value, 9223372036854775807, drops 807 and rounds up to
    // 9223372036854776E3; the smallest drops 808 and gives the same coefficient with a minus sign.
    struct { std::int64_t n; std::uint64_t out; unsigned flags; } cases[] = {
        {0, bits(0, 0, 0), 0},
        {-7, bits(1, 7, 0), 0},
        {9999999999999999LL, bits(0, 9999999999999999ULL, 0), 0},
        {-9999999999999999LL, bits(1, 9999999999999999ULL, 0), 0},
        {10000000000000000LL, bits(0, 1000000000000000ULL, 1), 0},
        {12345678901234567LL, bits(0, 1234567890123457ULL, 1),
         Core::k_INEXACT},
        {12345678901234565LL, bits(0, 1234567890123456ULL, 1),
         Core::k_INEXACT},
        {123456789012345678LL, bits(0, 1234567890123457ULL, 2),
         Core::k_INEXACT},
        {std::numeric_limits<std::int64_t>::max(),
         bits(0, 9223372036854776ULL, 3), Core::k_INEXACT},
        {std::numeric_limits<std::int64_t>::min(),
         bits(1, 9223372036854776ULL, 3), Core::k_INEXACT},
    };
    for (const auto &c : cases) {
        unsigned flags = 0;
        EXPECT_BITS(c.out, Core::fromInt64(c.n, &flags)) << c.n;
        EXPECT_EQ(c.flags, flags) << c.n;
    }
}

TEST(DecimalCoreConvertTest, FromDouble)
{
    const double inf = std::numeric_limits<double>::infinity();
    // `scaled` tells whether the first route must accept the value. It accepts up to nine decimal
    // places strictly inside a million, so 0.000000001 qualifies while 1e-10 and 1e6 do not. One
    // third is small enough, but nine places do not convert back to the same double, so it falls
    // to the 15-digit route. Zeros, infinities and NaNs are declined as well.
    struct { double x; std::uint64_t out; bool scaled; } cases[] = {
        {0.1, bits(0, 1, -1), true},
        {-0.1, bits(1, 1, -1), true},
        {1.005, bits(0, 1005, -3), true},
        {250000.0, bits(0, 250000, 0), true},
        {999999.5, bits(0, 9999995, -1), true},
        {-999999.999999999, bits(1, 999999999999999ULL, -9), true},
        {0.000000001, bits(0, 1, -9), true},
        {123.456, bits(0, 123456, -3), true},
        {1.0 / 3.0, bits(0, 333333333333333ULL, -15), false},
        {-2.0 / 3.0, bits(1, 666666666666667ULL, -15), false},
        {1e6, bits(0, 1000000, 0), false},
        {-1e6, bits(1, 1000000, 0), false},
        {1234567.1, bits(0, 12345671, -1), false},
        {1e-10, bits(0, 1, -10), false},
        {1e-12, bits(0, 1, -12), false},
        {1.5e300, bits(0, 15, 299), false},
        {5e-324, bits(0, 494065645841247ULL, -338), false},
        {0.0, bits(0, 0, 0), false},
        {-0.0, bits(1, 0, 0), false},
        {inf, k_POS_INF, false},
        {-inf, k_NEG_INF, false},
        {std::nan(""), k_QNAN, false},
        {-std::nan(""), k_NEG_QNAN, false},
    };
    for (const auto &c : cases) {
        EXPECT_BITS(c.out, Core::fromDouble(c.x)) << c.x;
        // 77 is not the result of any row, so it shows whether a declined call left its output
        // untouched.
        Decimal64 scaled = dec(0, 77, 0);
        EXPECT_EQ(c.scaled ? 0 : -1, Core::fromDoubleScaled(&scaled, c.x))
            << c.x;
        if (c.scaled) {
            EXPECT_BITS(c.out, scaled) << c.x;
        }
        else {
            EXPECT_BITS(bits(0, 77, 0), scaled) << c.x;
            // Declined values must come out of the text route exactly as `fromDouble` gives them,
            // which ties the two routes to the combined function.
            EXPECT_BITS(c.out, Core::fromDoubleViaText(c.x)) << c.x;
        }
    }
    // 0.1 + 0.2 is not 0.3 in binary: the scaled candidate 3E-1 does not
    // convert back, so the text route gives it.
    Decimal64 scaled;
    EXPECT_EQ(-1, Core::fromDoubleScaled(&scaled, 0.1 + 0.2));
    // The sum is 0.30000000000000004 in binary arithmetic; 15 significant digits leave
    // 0.300000000000000, and the result is expected as 3E-1 without the trailing zeros.
    EXPECT_BITS(bits(0, 3, -1), Core::fromDouble(0.1 + 0.2));
    EXPECT_BITS(bits(0, 1005, -3), Core::fromDoubleViaText(1.005));

    Decimal64 special;
    EXPECT_EQ(-1, Core::fromDoubleSpecial(&special, 2.5));
    // -0.0 compares equal to 0.0, so the sign has to come from the sign bit and not from a
    // comparison with zero.
    EXPECT_EQ(0, Core::fromDoubleSpecial(&special, -0.0));
    EXPECT_BITS(bits(1, 0, 0), special);
}

TEST(DecimalCoreConvertTest, Binary64)
{
    unsigned flags = 0;
    EXPECT_BITS(bits(0, 5, -1), Core::fromBinary64(0.5, &flags));
    EXPECT_BITS(bits(0, 3, 0), Core::fromBinary64(3.0, &flags));
    // The double nearest 0.1 is slightly above it, about 0.10000000000000000555. The conversion is
    // therefore inexact and keeps all 16 digits, giving 10^15 at exponent -16, where `fromDouble`
    // gives 1E-1. The exact 0.5 above gets the short 5E-1.
    EXPECT_BITS(bits(0, 1000000000000000ULL, -16),
                Core::fromBinary64(0.1, &flags));
    EXPECT_BITS(bits(1, 0, 0), Core::fromBinary64(-0.0, &flags));
    EXPECT_BITS(k_NEG_INF, Core::fromBinary64(
                             -std::numeric_limits<double>::infinity(), &flags));
    // The mask keeps the sign, the five NaN bits and the signalling bit, so this checks for a
    // negative quiet NaN and leaves the payload open.
    EXPECT_EQ(k_NEG_QNAN, Core::fromBinary64(-std::nan(""), &flags).raw()
                            & 0xFE00000000000000ULL);
    // Earlier conversions have already put bits into the word, so it is cleared to make sure that
    // the denormal flag comes from this call.
    flags = 0;
    Core::fromBinary64(5e-324, &flags);
    EXPECT_TRUE(flags & Core::k_DENORMAL);

    flags = 0;
    // The argument is just under 1E385, while doubles end near 1.8E308.
    EXPECT_EQ(std::numeric_limits<double>::infinity(),
              Core::toBinary64(dec(0, 9999999999999999ULL, 369), &flags));
    EXPECT_EQ(Core::k_OVERFLOW | Core::k_INEXACT, flags);
    EXPECT_EQ(0.1, Core::toBinary64(dec(0, 1, -1), &flags));
    EXPECT_EQ(1.005, Core::toBinary64(dec(0, 1005, -3), &flags));
    const double negativeZero = Core::toBinary64(dec(1, 0, 5), &flags);
    EXPECT_EQ(0.0, negativeZero);
    // `EXPECT_EQ(0.0, ...)` also accepts a positive zero, so the sign bit needs its own check.
    EXPECT_TRUE(std::signbit(negativeZero));
    // 1E-398 is far below half of the smallest subnormal double, about 4.9E-324, so it rounds to
    // zero.
    EXPECT_EQ(0.0, Core::toBinary64(dec(0, 1, -398), &flags));
    const double nan = Core::toBinary64(raw(k_NEG_SNAN | 7), &flags);
    // A NaN is unequal to itself, so `EXPECT_EQ` could not be used here.
    EXPECT_TRUE(std::isnan(nan));
    EXPECT_TRUE(std::signbit(nan));
}

TEST(DecimalCoreConvertTest, DenselyPackedDecimal)
{
    Decimal64           x;
    // In 0x2238 the two high exponent bits are 01 and the eight that follow the leading digit are
    // 10001110, so the biased exponent is 256 + 142 = 398, which means 0. The bytes are in
    // big-endian order, so the sign and exponent come first on every platform.
    const unsigned char zero[] = {0x22, 0x38, 0, 0, 0, 0, 0, 0};
    const unsigned char one[]  = {0x22, 0x38, 0, 0, 0, 0, 0, 1};
    // The returned pointer lies just past the value, so consecutive fields can be read by passing
    // it on.
    EXPECT_EQ(zero + 8, Core::fromDpdBigEndian(&x, zero));
    EXPECT_BITS(bits(0, 0, 0), x);
    EXPECT_EQ(one + 8, Core::fromDpdBigEndian(&x, one));
    EXPECT_BITS(bits(0, 1, 0), x);
    // 0xA230 has the sign bit set and a biased exponent of 396, which means -2. The declet 0x0A3
    // is 001 010 0 011, the digits 1, 2 and 3.
    const unsigned char big[] = {0xA2, 0x30, 0x00, 0x00,
                                 0x00, 0x00, 0x00, 0xA3};   // -123E-2
    Core::fromDpdBigEndian(&x, big);
    EXPECT_BITS(bits(1, 123, -2), x);

    EXPECT_EQ(0x2238000000000001ULL, Core::bidToDpd(dec(0, 1, 0)));
    EXPECT_EQ(0x22380000000000A3ULL, Core::bidToDpd(dec(0, 123, 0)));
    EXPECT_EQ(0x223800000003FCFFULL,
              Core::bidToDpd(dec(0, 999999, 0)));   // 999 is declet 0x0FF
    // Infinities drop every other bit; NaNs keep sign and kind, drop bits
    // 56-50 and a non-canonical payload.
    EXPECT_EQ(0xF800000000000000ULL, Core::bidToDpd(raw(0xF8FFFFFFFFFFFFFFULL)));
    EXPECT_EQ(0x7C00000000000000ULL, Core::bidToDpd(raw(0x7C03FFFFFFFFFFFFULL)));
    EXPECT_EQ(0xFE000000000000A3ULL,
              Core::bidToDpd(raw(0xFFFC00000000007BULL)));
    // Every declet decodes, non-canonical ones too (0x3FF is 999).
    EXPECT_BITS(bits(0, 999, 0), Core::dpdToBid(0x22380000000003FFULL));
    EXPECT_BITS(k_NEG_INF, Core::dpdToBid(0xF8FFFFFFFFFFFFFFULL));
    // The payload is five declets of 0x3FF, each decoding to 999, which makes fifteen nines, the
    // largest canonical payload.
    EXPECT_BITS(k_NEG_SNAN | 999999999999999ULL,
                Core::dpdToBid(0xFE03FFFFFFFFFFFFULL));

    std::mt19937_64 rng(9);
    for (int i = 0; i < 10000; ++i) {
        // The order in which the three random arguments are evaluated is up to the compiler, so
        // values can differ between builds. The check does not depend on it, since each
        // combination is a canonical number and must survive the round trip unchanged.
        const Decimal64 v = dec(int(rng() & 1), rng() % 10000000000000000ULL,
                                int(rng() % 768) - 398);
        ASSERT_EQ(hex(v.raw()), hex(Core::dpdToBid(Core::bidToDpd(v)).raw()));
    }

    // Both words are 1 with exponent 0: the BID word holds the biased exponent 101 above bit 23,
    // and the DPD word splits it into 01 and 100101, that is 64 + 37.
    EXPECT_EQ(0x22500001u, Core::bidToDpd(Decimal32::fromRaw(0x32800001u)));
    std::uint64_t high = 0, low = 0;
    // The BID high word holds 6176 << 49, so this is 1 with exponent 0 in decimal128 too. In DPD
    // the same biased exponent is split into 4096 + 2080.
    Core::bidToDpd(&high, &low, Decimal128::fromRaw(0x3040000000000000ULL, 1));
    EXPECT_EQ(0x2208000000000000ULL, high);
    EXPECT_EQ(1u, low);
}

}  // close unnamed namespace

TEST(DecimalCoreUnpackTest, SignExponentCoefficient)
{
    using kemdfp::DecimalCore;
    // Rows are given as text and pass through `parse` first, so an encoding changed by the parser,
    // such as 1.230 shortened to 123E-2, would also fail here.
    struct Case {
        const char   *text;
        int           kind;
        bool          negative;
        int           exponent;
        std::uint64_t coefficient;
    } cases[] = {
        {"1.230", DecimalCore::e_FINITE, false, -3, 1230},  // as stored
        {"-1", DecimalCore::e_FINITE, true, 0, 1},
        {"-0", DecimalCore::e_FINITE, true, 0, 0},
        {"9999999999999999E5", DecimalCore::e_FINITE, false, 5,
         9999999999999999ULL},  // the large-coefficient form
        {"1E-398", DecimalCore::e_FINITE, false, -398, 1},
        {"-Inf", DecimalCore::e_INFINITE, true, 0, 0},
        {"NaN", DecimalCore::e_NAN, false, 0, 0},
    };
    for (const Case &c : cases) {
        unsigned flags = 0;
        const kemdfp::Decimal64 x = DecimalCore::parse(c.text, &flags);
        // The outputs start with values that the row does not expect, so an output that `unpack`
        // leaves unwritten is noticed, also for infinities and NaNs.
        bool          negative    = !c.negative;
        int           exponent    = 99;
        std::uint64_t coefficient = 99;
        EXPECT_EQ(c.kind,
                  DecimalCore::unpack(&negative, &exponent, &coefficient, x))
            << c.text;
        EXPECT_EQ(c.negative, negative) << c.text;
        EXPECT_EQ(c.exponent, exponent) << c.text;
        EXPECT_EQ(c.coefficient, coefficient) << c.text;
    }
    // A non-canonical large coefficient (above 10^16 - 1) reads as zero.
    bool          negative;
    int           exponent;
    std::uint64_t coefficient;
    // The low 51 bits are all ones, so the coefficient would be 2^53 + 2^51 - 1 =
    // 11258999068426239. The number still counts as finite; only its kind and coefficient are
    // compared.
    EXPECT_EQ(DecimalCore::e_FINITE,
              DecimalCore::unpack(&negative, &exponent, &coefficient,
                                  kemdfp::Decimal64::fromRaw(
                                      0x6C7FFFFFFFFFFFFFULL)));
    EXPECT_EQ(0u, coefficient);
}
