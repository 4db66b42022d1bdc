/*
 * Pins down the BER encoding by comparing encoder output with literal hex octets, decoding
 * hand-written octets, and sending values through both directions. The small helpers turn octets
 * into readable hex and back, so a failure prints something that can be compared by eye. An
 * encoded value here is a length followed by its contents, so the decoding tests first read the
 * length and then pass it to the value reader on the same buffer. Identifier octets have their own
 * test and do not appear in front of the values. Each test builds its own buffers, so the tests
 * share no state.
 */
#include <kofber_berutil.h>

#include <kofber_berencoderoptions.h>

#include <kemdfp_compactdecimalutil.h>
#include <kemdfp_decimal64.h>
#include <kemdfp_decimalcore.h>
#include <kemt_date.h>
#include <kemt_datetime.h>
#include <kemt_datetimetz.h>
#include <kemt_datetz.h>
#include <kemt_prolepticdateutil.h>
#include <kemt_time.h>
#include <kemt_timetz.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

namespace {

using kofber::BerConstants;
using kofber::BerUtil;

// "9F 1F" style text of the octets.
std::string hexOf(const std::string &octets)
{
    std::string out;
    // The loop variable is unsigned so that an octet such as FF prints as two digits; a negative
    // char would be widened to int and print as FFFFFFFF.
    for (unsigned char c : octets) {
        // Four chars hold the longest piece exactly: a space, two digits and the terminating null.
        char b[4];
        std::snprintf(b, sizeof b, "%s%02X", out.empty() ? "" : " ", c);
        out += b;
    }
    return out;
}

// Inverse of `hexOf`. Each pass skips blanks, reads at most two hex digits and advances by the
// number of characters `%n` reports, which does not count towards the result of `sscanf`. The loop
// ends at the end of the text or at the first thing that is not hex, so an empty text gives an
// empty string.
std::string octetsOf(const char *hex)
{
    std::string out;
    unsigned    v;
    int         n;
    while (std::sscanf(hex, " %2x%n", &v, &n) == 1) {
        out += char(v);
        hex += n;
    }
    return out;
}

// Returns the length and contents as hex, so 127 comes back as "01 7F". The check inside is an
// EXPECT because the fatal ASSERT form only works in functions returning void.
template <class T>
std::string put(const T &value)
{
    std::stringbuf sb;
    EXPECT_EQ(0, BerUtil::putValue(&sb, value));
    return hexOf(sb.str());
}

// Same as `put`, but passes encoder options on, which select between the binary and the text form
// of dates and times.
template <class T>
std::string putDate(const T &value, const kofber::BerEncoderOptions *options)
{
    std::stringbuf sb;
    EXPECT_EQ(0, BerUtil::putValue(&sb, value, options));
    return hexOf(sb.str());
}

// Reads a value from "LL contents" octets.
template <class T>
int get(T *value, const char *hex)
{
    std::stringbuf sb(octetsOf(hex));
    int            length   = 0;
    int            consumed = 0;
    if (BerUtil::getLength(&sb, &length, &consumed)) {
        // A separate code for a length that could not be read. Tables that expect exactly -1 from
        // the value reader therefore fail if their octets are already rejected at the length.
        return -2;
    }
    return BerUtil::getValue(&sb, value, length);
}

// Builds a decimal from sign, coefficient and power of ten without normalising at the call:
// `dec(false, 123, -2)` is 1.23.
kemdfp::Decimal64 dec(bool negative, std::uint64_t c, int e)
{
    return kemdfp::CompactDecimalUtil::makeDecimal(negative, c, e);
}

}  // namespace

// The first octet holds the class in its top two bits, the constructed flag in 0x20 and the number
// in the low five bits. Numbers from 31 up set those five bits to ones and follow in groups of
// seven bits, highest first, with the top bit set on all but the last. For 200 = 1 * 128 + 72 that
// gives 81 48. The cases sit on both sides of the 30/31 switch and at the largest int, which needs
// five groups.
TEST(BerUtilTest, IdentifierOctets)
{
    struct {
        int         cls, type, number;
        const char *hex;
    } cases[] = {
        {BerConstants::e_CONTEXT, BerConstants::e_CONSTRUCTED, 0, "A0"},
        {BerConstants::e_UNIVERSAL, BerConstants::e_PRIMITIVE, 30, "1E"},
        {BerConstants::e_APPLICATION, BerConstants::e_PRIMITIVE, 31, "5F 1F"},
        {BerConstants::e_CONTEXT, BerConstants::e_PRIMITIVE, 31, "9F 1F"},
        {BerConstants::e_CONTEXT, BerConstants::e_PRIMITIVE, 200, "9F 81 48"},
        {BerConstants::e_PRIVATE, BerConstants::e_CONSTRUCTED, 0x7FFFFFFF,
         "FF 87 FF FF FF 7F"},
    };
    for (const auto &c : cases) {
        std::stringbuf sb;
        ASSERT_EQ(0, BerUtil::putIdentifierOctets(&sb, c.cls, c.type,
                                                  c.number));
        EXPECT_EQ(c.hex, hexOf(sb.str()));
        int cls, type, number, consumed = 0;
        std::stringbuf in(sb.str());
        ASSERT_EQ(0, BerUtil::getIdentifierOctets(&in, &cls, &type, &number,
                                                  &consumed));
        EXPECT_EQ(c.cls, cls);
        EXPECT_EQ(c.type, type);
        EXPECT_EQ(c.number, number);
        EXPECT_EQ(int(sb.str().size()), consumed);
    }
    std::stringbuf sb;
    // A negative tag number has no encoding and must be refused.
    EXPECT_NE(0, BerUtil::putIdentifierOctets(&sb, 0, 0, -1));

    // More than 5 continuation octets, and the end of the stream.
    for (const char *bad : {"1F 80 80 80 80 80 01", "1F 81", ""}) {
        // The second input ends while its last octet still announces another one; the empty input
        // lacks even the first octet.
        std::stringbuf in(octetsOf(bad));
        int cls, type, number, consumed = 0;
        EXPECT_NE(0, BerUtil::getIdentifierOctets(&in, &cls, &type, &number,
                                                  &consumed))
            << bad;
    }
}

// Lengths up to 127 take one octet. Longer ones start with 0x80 plus the number of octets that
// follow, highest first: 1000 is 0x03E8, hence 82 03 E8.
TEST(BerUtilTest, LengthOctets)
{
    struct {
        int         length;
        const char *hex;
    } cases[] = {{0, "00"}, {127, "7F"}, {128, "81 80"}, {200, "81 C8"},
                 {1000, "82 03 E8"}, {0x7FFFFFFF, "84 7F FF FF FF"}};
    for (const auto &c : cases) {
        std::stringbuf sb;
        ASSERT_EQ(0, BerUtil::putLength(&sb, c.length));
        EXPECT_EQ(c.hex, hexOf(sb.str()));
    }
    std::stringbuf sb;
    EXPECT_NE(0, BerUtil::putLength(&sb, -1));

    // A lone 80 is the indefinite form and is reported as length -1 with success, so callers must
    // be ready for a negative length. Five length octets are refused even where the value is just
    // 1, and four octets are refused once the value exceeds the largest int.
    struct {
        const char *hex;
        int         rc, length, consumed;
    } reads[] = {
        {"80", 0, -1, 1},
        {"82 01 00", 0, 256, 3},
        {"84 00 00 00 05", 0, 5, 5},  // non-minimal is fine
        {"85 00 00 00 00 01", -1, 0, 0},
        {"FF", -1, 0, 0},
        {"84 FF FF FF FF", -1, 0, 0},  // would read as the indefinite form
        {"84 80 00 00 00", -1, 0, 0},
        {"82 01", -1, 0, 0},
    };
    for (const auto &r : reads) {
        std::stringbuf in(octetsOf(r.hex));
        int            length = 0, consumed = 0;
        EXPECT_EQ(r.rc, BerUtil::getLength(&in, &length, &consumed)) << r.hex;
        // The outputs are compared only after success; the table's zeros in the failing rows are
        // fillers.
        if (r.rc == 0) {
            EXPECT_EQ(r.length, length) << r.hex;
            EXPECT_EQ(r.consumed, consumed) << r.hex;
        }
    }
    {
        std::stringbuf in(octetsOf("00 00"));
        // Starting from 1 shows that the two octets are added to the caller's count, not stored
        // over it: 1 + 2 = 3.
        int            consumed = 1;
        EXPECT_EQ(0, BerUtil::getEndOfContentOctets(&in, &consumed));
        EXPECT_EQ(3, consumed);
        std::stringbuf bad(octetsOf("00 01"));
        EXPECT_NE(0, BerUtil::getEndOfContentOctets(&bad, &consumed));
    }
}

// Integers use the shortest two's complement form, whatever the width of the C++ type. 127 fits in
// 7F, but 128 needs a leading 00, since 80 alone means -128. In the same way -129 takes two
// octets, FF 7F.
TEST(BerUtilTest, Integers)
{
    EXPECT_EQ("01 00", put(0));
    EXPECT_EQ("01 7F", put(127));
    EXPECT_EQ("02 00 80", put(128));
    EXPECT_EQ("01 80", put(-128));
    EXPECT_EQ("02 FF 7F", put(-129));
    EXPECT_EQ("03 00 FF FF", put(65535));
    EXPECT_EQ("08 80 00 00 00 00 00 00 00",
              put(std::numeric_limits<long long>::min()));
    EXPECT_EQ("01 FF", put(short(-1)));
    EXPECT_EQ("01 05", put((signed char)5));
    // Unsigned: a leading 00 when the top bit is set.
    EXPECT_EQ("02 00 FF", put((unsigned char)255));
    // The largest 64-bit unsigned value is the case where the contents outgrow the type: eight
    // octets of FF plus the leading 00 make nine, so the reader must accept nine octets for this
    // type.
    EXPECT_EQ("09 00 FF FF FF FF FF FF FF FF",
              put(std::numeric_limits<unsigned long long>::max()));
    EXPECT_EQ("01 7F", put(127u));

    // Round trips over each width's extremes.
    for (long long v : {0LL, 1LL, -1LL, 255LL, -256LL, 32767LL, -32768LL,
                        2147483647LL, -2147483648LL,
                        std::numeric_limits<long long>::max()}) {
        std::stringbuf sb;
        BerUtil::putValue(&sb, v);
        long long back = 0;
        std::stringbuf in(sb.str());
        int            length, consumed = 0;
        BerUtil::getLength(&in, &length, &consumed);
        ASSERT_EQ(0, BerUtil::getValue(&in, &back, length));
        EXPECT_EQ(v, back);
    }

    short s = 0;
    EXPECT_NE(0, get(&s, "03 00 FF FF"));  // wider than a short
    {
        // `getShortValue` works on contents alone, with the length passed as an argument, so no
        // length octet stands in front here.
        std::stringbuf in(octetsOf("FF 7F"));
        EXPECT_EQ(0, BerUtil::getShortValue(&in, &s, 2));
        EXPECT_EQ(-129, s);
    }
    EXPECT_EQ(0, get(&s, "02 FF 7F"));
    EXPECT_EQ(-129, s);
    int i = 7;
    EXPECT_NE(0, get(&i, "00 01"));  // no contents: nothing to read
    EXPECT_NE(0, get(&i, "02 01"));  // short read
    unsigned char uc = 0;
    EXPECT_EQ(0, get(&uc, "02 00 FF"));
    EXPECT_EQ(255, uc);
    EXPECT_NE(0, get(&uc, "02 01 FF"));  // only 00 may lead
    unsigned long long ull = 0;
    EXPECT_EQ(0, get(&ull, "09 00 FF FF FF FF FF FF FF FE"));
    EXPECT_EQ(0xFFFFFFFFFFFFFFFEULL, ull);
}

// Booleans are written as 00 or 01, yet 02 also reads as true. Both bool and char demand exactly
// one content octet, so a two-octet value fails even if its octets would make sense.
TEST(BerUtilTest, BooleanAndChar)
{
    EXPECT_EQ("01 01", put(true));
    EXPECT_EQ("01 00", put(false));
    EXPECT_EQ("01 41", put('A'));
    bool b = false;
    EXPECT_EQ(0, get(&b, "01 02"));
    EXPECT_TRUE(b);
    EXPECT_NE(0, get(&b, "02 01 01"));
    char c = 0;
    EXPECT_NE(0, get(&c, "02 41 42"));
    EXPECT_EQ(0, get(&c, "01 42"));
    EXPECT_EQ('B', c);
}

// A finite non-zero value is a leading octet, an exponent and an integer mantissa. In the leading
// octet 80 marks the binary form, 40 the minus sign, and the low two bits the exponent's size. The
// mantissa is reduced until it is odd: 1024 is 1 * 2^10, hence 80 0A 01, and -3 is C0 00 03. Zero
// has no contents at all, so the sign of -0.0 is lost. Infinities and NaN are single octets.
TEST(BerUtilTest, Reals)
{
    EXPECT_EQ("03 80 00 01", put(1.0));
    EXPECT_EQ("03 80 FF 01", put(0.5));
    EXPECT_EQ("03 C0 00 03", put(-3.0));
    EXPECT_EQ("03 80 0A 01", put(1024.0));
    EXPECT_EQ("00", put(-0.0));
    EXPECT_EQ("01 40", put(std::numeric_limits<double>::infinity()));
    EXPECT_EQ("01 41", put(-std::numeric_limits<double>::infinity()));
    EXPECT_EQ("01 42", put(std::nan("")));
    EXPECT_EQ("03 80 00 01", put(1.0f));
    // The largest double needs a 2-octet exponent.
    EXPECT_EQ("0A 81 03 CB 1F FF FF FF FF FF FF",
              put(std::numeric_limits<double>::max()));

    // The list includes the smallest subnormal and the smallest normal double. The comparison
    // below is exact, so a conversion that rounds even the last bit fails.
    for (double v : {1.0, -2.5, 0.1, 1e300, -1e-300, 4.9e-324, 3.141592653589793,
                     std::numeric_limits<double>::max(),
                     std::numeric_limits<double>::min(), 123456789.0}) {
        std::stringbuf sb;
        BerUtil::putValue(&sb, v);
        std::stringbuf in(sb.str());
        int            length, consumed = 0;
        BerUtil::getLength(&in, &length, &consumed);
        double back = 0;
        ASSERT_EQ(0, BerUtil::getValue(&in, &back, length)) << v;
        EXPECT_EQ(v, back);
    }

    // The reader accepts more forms than the encoder is shown to write. Base 8 with exponent 1
    // gives 1 * 8 = 8, and a scale factor of 1 doubles the mantissa. The two ends of the range
    // differ: an exponent of 32767 is an error, while -32768 quietly yields zero.
    struct {
        const char *hex;
        int         rc;
        double      value;
    } reads[] = {
        {"00", 0, 0.0},
        {"03 90 01 01", 0, 8.0},          // base 8
        {"03 A0 01 01", 0, 16.0},         // base 16
        {"03 84 00 01", 0, 2.0},          // scale factor 1
        {"04 83 01 00 01", 0, 1.0},       // exponent length in its own octet
        {"04 80 00 00 03", 0, 3.0},       // leading 00 in the mantissa
        {"03 B0 01 01", -1, 0},           // reserved base
        {"03 03 31 2E", -1, 0},           // decimal form
        {"03 80 00 00", -1, 0},           // zero mantissa
        {"02 80 00", -1, 0},              // no mantissa
        {"04 81 7F FF 01", -1, 0},        // beyond a double
        {"0B 80 00 01 02 03 04 05 06 07 08 09", -1, 0},  // 9 mantissa octets
        {"04 81 80 00 01", 0, 0.0},       // far below a double: zero
        {"02 83 09", -1, 0},              // exponent length above 8
    };
    for (const auto &r : reads) {
        // No row expects -99, so a reader that reports success without storing a value is caught.
        double v = -99;
        EXPECT_EQ(r.rc, get(&v, r.hex)) << r.hex;
        if (r.rc == 0) {
            EXPECT_EQ(r.value, v) << r.hex;
        }
    }
    double v;
    EXPECT_EQ(0, get(&v, "01 41"));
    EXPECT_EQ(-std::numeric_limits<double>::infinity(), v);
    EXPECT_EQ(0, get(&v, "01 42"));
    EXPECT_TRUE(std::isnan(v));
}

// Strings and byte vectors are copied as they are behind their length. Announced lengths are not
// to be believed: one longer than the input, or negative as for the indefinite form, must give an
// error.
TEST(BerUtilTest, Strings)
{
    EXPECT_EQ("02 61 62", put(std::string("ab")));
    EXPECT_EQ("00", put(std::string()));
    EXPECT_EQ("02 01 FF", put(std::vector<char>{1, char(0xFF)}));

    std::string s = "keep";
    EXPECT_EQ(0, get(&s, "00"));
    EXPECT_EQ("keep", s);  // length 0 leaves the target alone
    EXPECT_EQ(0, get(&s, "03 78 79 7A"));
    EXPECT_EQ("xyz", s);
    EXPECT_NE(0, get(&s, "04 78 79 7A"));
    std::stringbuf in("abc");
    EXPECT_NE(0, BerUtil::getValue(&in, &s, -1));

    // A huge announced length over a short input fails without allocating
    // the announced size.
    std::vector<char> bytes;
    // The length announces 2147483647 octets while three follow. The capacity check below allows
    // less than 1 MiB, so the reader has to grow the vector as data arrives.
    EXPECT_NE(0, get(&bytes, "84 7F FF FF FF 01 02 03"));
    EXPECT_LT(bytes.capacity(), 1u << 20);

    // Longer than one read piece.
    std::string big(200000, 'q');
    std::stringbuf sb;
    BerUtil::putValue(&sb, big);
    std::stringbuf in2(sb.str());
    int            length, consumed = 0;
    BerUtil::getLength(&in2, &length, &consumed);
    std::string back;
    ASSERT_EQ(0, BerUtil::getValue(&in2, &back, length));
    EXPECT_EQ(big, back);
}

// The size of the contents selects the layout. In two octets the top two bits hold the exponent,
// 00 for -3 up to 11 for 0, and the other 14 the coefficient: 407B is 01 followed by 123, so 1.23.
// Four and five octets carry a sign bit, five exponent bits offset by 16, and 26 or 34 coefficient
// bits. Values that fit no short layout take eight octets.
TEST(BerUtilTest, Decimal64)
{
    EXPECT_EQ("02 40 7B", put(dec(false, 123, -2)));
    EXPECT_EQ("04 C0 00 00 01", put(dec(true, 1, 0)));
    EXPECT_EQ("02 C0 00", put(dec(false, 0, 0)));
    // 1230 * 10^-3 keeps its trailing zero and is not reduced to 123 * 10^-2, so the exponent
    // survives a round trip.
    EXPECT_EQ("02 04 CE", put(dec(false, 1230, -3)));  // as stored
    EXPECT_EQ("03 E0 00 01", put(dec(false, 1, 1)));
    // 2^26 is the first coefficient too large for the 26 bits of the four-octet layout, and -16 is
    // the lowest exponent the five-octet one can hold.
    EXPECT_EQ("05 00 04 00 00 00", put(dec(false, 1ULL << 26, -16)));

    unsigned flags = 0;
    const kemdfp::Decimal64 big = kemdfp::DecimalCore::parse("1E+20", &flags);
    char raw[32];
    // Only the length and the highest octet of the raw 64 bits are compared, which shows that the
    // full form is written highest octet first; `rfind` at position 0 is a prefix test.
    std::snprintf(raw, sizeof raw, "08 %02X", unsigned(big.raw() >> 56));
    EXPECT_EQ(0u, put(big).rfind(raw, 0));

    // Several values sit on layout limits: 2^21 - 1 with exponent 1 for three octets, and 2^34 - 1
    // with exponent 15 for five.
    const kemdfp::Decimal64 values[] = {
        dec(false, 123, -2), dec(true, 1, 0), dec(false, (1 << 21) - 1, 1),
        dec(true, (1ULL << 34) - 1, 15), dec(false, 9999999999999999ULL, 0),
        dec(true, 5, -398), big,
        kemdfp::DecimalCore::parse("-Inf", &flags),
        kemdfp::DecimalCore::parse("NaN", &flags)};
    for (const kemdfp::Decimal64 &v : values) {
        std::stringbuf sb;
        BerUtil::putValue(&sb, v);
        std::stringbuf in(sb.str());
        int            length, consumed = 0;
        BerUtil::getLength(&in, &length, &consumed);
        kemdfp::Decimal64 back;
        ASSERT_EQ(0, BerUtil::getValue(&in, &back, length));
        // Raw bits are compared because NaN is not equal to itself, and because decimals of equal
        // value may differ in their exponent.
        EXPECT_EQ(v.raw(), back.raw()) << hexOf(sb.str());
    }

    kemdfp::Decimal64 d;
    EXPECT_EQ(0, get(&d, "01 85"));  // 5E-1
    EXPECT_EQ(dec(false, 5, -1).raw(), d.raw());
    EXPECT_EQ(0, get(&d, "01 05"));  // 5E-2
    EXPECT_EQ(dec(false, 5, -2).raw(), d.raw());
    for (const char *bad : {"00", "06 00 00 00 00 00 00",
                            "07 00 00 00 00 00 00 00",
                            "09 00 00 00 00 00 00 00 00 00", "03 00 00"}) {
        EXPECT_NE(0, get(&d, bad)) << bad;
    }
}

// Binary dates are signed day counts from 2020-01-01 and times are milliseconds since midnight. A
// zone offset in minutes takes two octets in front, 00 3C for +60, and is left out when a date's
// offset is 0. The reader tells the variants apart by their length, so the number of octets is
// part of the meaning.
TEST(BerUtilTest, DatesBinary)
{
    kofber::BerEncoderOptions binary;
    binary.setEncodeDateAndTimeTypesAsBinary(true);

    EXPECT_EQ("01 00", putDate(kemt::Date(2020, 1, 1), &binary));
    EXPECT_EQ("01 FF", putDate(kemt::Date(2019, 12, 31), &binary));
    EXPECT_EQ("01 01", putDate(kemt::Date(2020, 1, 2), &binary));
    EXPECT_EQ("01 00", putDate(kemt::Time(0, 0), &binary));
    // A default time is 24:00 and is written like midnight, so this value does not survive a
    // binary round trip; the reader gives 24:00 only for the full count of 86400000 below.
    EXPECT_EQ("01 00", putDate(kemt::Time(), &binary));  // 24:00
    EXPECT_EQ("04 00 3C 00 00",
              putDate(kemt::DateTz(kemt::Date(2020, 1, 1), 60), &binary));
    EXPECT_EQ("01 00",
              putDate(kemt::DateTz(kemt::Date(2020, 1, 1), 0), &binary));
    EXPECT_EQ("05 FF C4 00 00 01",
              putDate(kemt::TimeTz(kemt::Time(0, 0, 0, 1), -60), &binary));
    EXPECT_EQ("07 00 3C 00 00 00 00 00",
              putDate(kemt::DatetimeTz(kemt::Datetime(2020, 1, 1, 0, 0), 60),
                      &binary));
    // A datetime in 9999 needs 7 octets and leads with offset 00 00.
    const std::string late =
        putDate(kemt::Datetime(9999, 12, 31, 23, 59, 59, 999), &binary);
    EXPECT_EQ(0u, late.rfind("09 00 00", 0)) << late;
    // The offset must fit the 2 octets' meaning.
    std::stringbuf sb;
    // Offsets must stay below 1440 minutes, a full day, and a default datetime is refused together
    // with a non-zero offset.
    EXPECT_NE(0, BerUtil::putValue(&sb, kemt::DateTz(kemt::Date(), 1440),
                                   &binary));
    EXPECT_NE(0, BerUtil::putValue(
                     &sb, kemt::DatetimeTz(kemt::Datetime(), 60), &binary));
    EXPECT_EQ("", sb.str());  // nothing written before the check

    kemt::Time t;
    // 05265C00 is 86400000, the milliseconds of a whole day and the largest count accepted; one
    // more fails, and so does -1.
    EXPECT_EQ(0, get(&t, "04 05 26 5C 00"));
    EXPECT_EQ(kemt::Time(), t);  // 24:00:00.000
    EXPECT_NE(0, get(&t, "04 05 26 5C 01"));
    EXPECT_NE(0, get(&t, "01 FF"));
    kemt::DateTz dtz;
    EXPECT_EQ(0, get(&dtz, "02 00 00"));
    EXPECT_EQ(kemt::DateTz(kemt::Date(2020, 1, 1), 0), dtz);
    EXPECT_EQ(0, get(&dtz, "04 00 3C 00 00"));
    EXPECT_EQ(kemt::DateTz(kemt::Date(2020, 1, 1), 60), dtz);
    EXPECT_NE(0, get(&dtz, "04 05 A0 00 00"));  // offset 1440
    EXPECT_EQ(kemt::DateTz(), dtz);             // reset to the default
    kemt::Date d;
    // The days 1752-09-03 to 1752-09-13 are missing from the calendar.
    for (int day : {2, 3, 13, 14}) {
        const int count =
            kemt::ProlepticDateUtil::ymdToSerial(1752, 9, day) - 737425;
        std::stringbuf out;
        BerUtil::putLength(&out, 3);
        BerUtil::putSignedOctets(&out, count, 3);
        std::stringbuf in(out.str());
        int            length, consumed = 0;
        BerUtil::getLength(&in, &length, &consumed);
        EXPECT_EQ(day == 3 || day == 13 ? -1 : 0,
                  BerUtil::getValue(&in, &d, length))
            << day;
    }
    // 7FFFFF is 8388607 days, roughly 23000 years after 2020.
    EXPECT_NE(0, get(&d, "03 7F FF FF"));  // beyond 9999-12-31
    EXPECT_NE(0, get(&d, "00"));
    kemt::TimeTz ttz;
    EXPECT_NE(0, get(&ttz, "06 00 3C 05 26 5C 00"));  // 24:00 with an offset

    // Round trips over the range, including dates before the calendar
    // change, which keep their labels.
    const kemt::Date dates[] = {kemt::Date(1, 1, 1), kemt::Date(1500, 3, 1),
                                kemt::Date(1752, 9, 14), kemt::Date(1999, 12, 31),
                                kemt::Date(9999, 12, 31)};
    for (const kemt::Date &date : dates) {
        // The offsets cover the form without offset octets, a positive value, and a negative one a
        // minute inside the limit of a full day.
        for (int offset : {0, 330, -1439}) {
            const kemt::DatetimeTz value(
                kemt::Datetime(date, kemt::Time(13, 45, 7, 891)), offset);
            std::stringbuf out;
            ASSERT_EQ(0, BerUtil::putValue(&out, value, &binary));
            kemt::DatetimeTz back;
            std::stringbuf   in(out.str());
            int              length, consumed = 0;
            BerUtil::getLength(&in, &length, &consumed);
            ASSERT_EQ(0, BerUtil::getValue(&in, &back, length))
                << hexOf(out.str());
            EXPECT_EQ(value, back);

            std::stringbuf dout;
            ASSERT_EQ(0, BerUtil::putValue(&dout, kemt::DateTz(date, offset),
                                           &binary));
            kemt::DateTz dback;
            std::stringbuf din(dout.str());
            // `consumed` is not reset between these calls, as nothing here reads it; only `length`
            // matters to the value reader.
            BerUtil::getLength(&din, &length, &consumed);
            ASSERT_EQ(0, BerUtil::getValue(&din, &dback, length));
            EXPECT_EQ(kemt::DateTz(date, offset), dback);
        }
    }
}

// The leading octet is the text's length, so it shows the number of fraction digits: 19 characters
// without a fraction, 23 with three digits, 26 with six, and 32 with six and an offset. In text an
// offset of 0 is written out as +00:00.
TEST(BerUtilTest, DatesText)
{
    kofber::BerEncoderOptions options;  // text, precision 3
    const kemt::Datetime dt(2021, 3, 4, 5, 6, 7, 123, 456);
    std::stringbuf sb;
    ASSERT_EQ(0, BerUtil::putValue(&sb, dt, &options));
    // The length is a string of its own because a hex escape takes in all hex digits after it;
    // written as one literal, the 2021 would become part of the escape.
    EXPECT_EQ(std::string("\x17") + "2021-03-04T05:06:07.123", sb.str());
    options.setDatetimeFractionalSecondPrecision(0);
    std::stringbuf sb0;
    BerUtil::putValue(&sb0, dt, &options);
    EXPECT_EQ(std::string("\x13") + "2021-03-04T05:06:07", sb0.str());
    std::stringbuf sb6;
    BerUtil::putValue(&sb6, dt, nullptr);  // no options: 6 digits
    EXPECT_EQ(std::string("\x1A") + "2021-03-04T05:06:07.123456", sb6.str());
    std::stringbuf sbz;
    BerUtil::putValue(&sbz, kemt::DatetimeTz(dt, 0), nullptr);
    EXPECT_EQ(std::string("\x20") + "2021-03-04T05:06:07.123456+00:00",
              sbz.str());

    kemt::Date d;
    std::stringbuf in(std::string("\x0A") + "2021-03-04");
    int length, consumed = 0;
    BerUtil::getLength(&in, &length, &consumed);
    ASSERT_EQ(0, BerUtil::getValue(&in, &d, length));
    EXPECT_EQ(kemt::Date(2021, 3, 4), d);
    // These octets spell "2021", which as text is no complete date.
    EXPECT_NE(0, get(&d, "04 32 30 32 31"));  // four octets are text

    kemt::DatetimeTz dtz;
    std::stringbuf   tin(std::string("\x20") + "2021-03-04T05:06:07.123456-05:00");
    BerUtil::getLength(&tin, &length, &consumed);
    ASSERT_EQ(0, BerUtil::getValue(&tin, &dtz, length));
    // The text's -05:00 becomes -300 minutes, and the local date and time are kept as written, not
    // shifted to UTC.
    EXPECT_EQ(kemt::DatetimeTz(dt, -300), dtz);
    // A long text goes through the heap and still parses or fails cleanly.
    std::string longText(40, ' ');
    std::stringbuf lin(longText);
    EXPECT_NE(0, BerUtil::getValue(&lin, &dtz, 40));
    // Four characters are present where 19 are announced, so the read itself comes up short.
    std::stringbuf shortIn("2021");
    EXPECT_NE(0, BerUtil::getValue(&shortIn, &dtz, 19));
}
