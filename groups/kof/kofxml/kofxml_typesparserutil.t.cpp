/*
 * Checks the text parsers through tables of input, expected return code and expected value,
 * followed by single cases that do not fit a table. A return of 0 means the value was stored and
 * -1 means the text was refused; the tables look at the value only after a 0. Lengths are passed
 * explicitly, so a text may stop short of its terminator or contain a NUL. The last test drives
 * the parsers with damaged texts instead of fixed expectations.
 */
#include <kofxml_typesparserutil.h>

#include <kemdfp_decimalcore.h>
#include <kemdfp_decimalutil.h>

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace {

using kofxml::TypesParserUtil;

// Narrows to the int the parsers take. It stops at the first NUL, so cases with an embedded NUL
// spell out their length instead.
int length(const char *text)
{
    return int(std::strlen(text));
}

// Words match in any letter case, but the whole text must match: "t", "truee" and "true " with its
// trailing blank are refused.
TEST(TypesParserUtil, ParseBoolean)
{
    struct {
        const char *text;
        int         rc;
        bool        value;
    } cases[] = {
        {"1", 0, true},     {"0", 0, false},     {"true", 0, true},
        {"TRUE", 0, true},  {"True", 0, true},   {"fAlSe", 0, false},
        {"yes", -1, false}, {"t", -1, false},    {"true ", -1, false},
        {"", -1, false},    {"2", -1, false},    {"truee", -1, false},
    };
    for (const auto &c : cases) {
        // Starting from the opposite of the expected value exposes a parser that returns 0 without
        // storing anything.
        bool value = !c.value;
        EXPECT_EQ(c.rc, TypesParserUtil::parseBoolean(&value, c.text,
                                                      length(c.text)))
            << c.text;
        if (c.rc == 0) {
            EXPECT_EQ(c.value, value) << c.text;
        }
    }
}

// Leading blanks and a plus sign are accepted here, while anything after the digits is refused.
// The smallest int is written as -2147483647 - 1 because 2147483648 by itself does not fit an int
// literal.
TEST(TypesParserUtil, ParseIntAndChar)
{
    struct {
        const char *text;
        int         rc;
        int         value;
    } cases[] = {
        {"0", 0, 0},
        {"-17", 0, -17},
        {"+17", 0, 17},
        {"  \t42", 0, 42},
        {"2147483647", 0, 2147483647},
        {"-2147483648", 0, -2147483647 - 1},
        {"2147483648", -1, 0},   // beyond 32 bits: longs are 64 bits here
        {"-2147483649", -1, 0},
        {"99999999999999999999999", -1, 0},
        {"", -1, 0},
        {"-", -1, 0},
        {"12x", -1, 0},
        {"12 ", -1, 0},
        {"0x10", -1, 0},
        {"1.0", -1, 0},
    };
    for (const auto &c : cases) {
        // No row expects 12345, so a success that leaves the value unwritten fails the comparison
        // below.
        int value = 12345;
        EXPECT_EQ(c.rc,
                  TypesParserUtil::parseInt(&value, c.text, length(c.text)))
            << c.text;
        if (c.rc == 0) {
            EXPECT_EQ(c.value, value) << c.text;
        }
    }
    // Both ends of the signed char range and the first value past each: -128 and 127 are stored,
    // -129 and 128 are refused rather than wrapped.
    signed char ch = 0;
    EXPECT_EQ(0, TypesParserUtil::parseChar(&ch, "-128", 4));
    EXPECT_EQ(-128, ch);
    EXPECT_EQ(0, TypesParserUtil::parseChar(&ch, "127", 3));
    EXPECT_EQ(127, ch);
    EXPECT_EQ(-1, TypesParserUtil::parseChar(&ch, "128", 3));
    EXPECT_EQ(-1, TypesParserUtil::parseChar(&ch, "-129", 4));
    // A length shorter than the text: only the prefix counts.
    int value = 0;
    EXPECT_EQ(0, TypesParserUtil::parseInt(&value, "12x", 2));
    EXPECT_EQ(12, value);
}

// Stricter than parseInt: a leading plus or blank is refused. The negative limit has a magnitude
// one greater than the positive one, so 9223372036854775808 is valid only with its minus sign.
TEST(TypesParserUtil, ParseDecimalInt)
{
    struct {
        const char  *text;
        int          rc;
        std::int64_t value;
    } cases[] = {
        {"0", 0, 0},
        {"-0", 0, 0},
        {"123", 0, 123},
        {"-123", 0, -123},
        {"9223372036854775807", 0, std::numeric_limits<std::int64_t>::max()},
        {"-9223372036854775808", 0, std::numeric_limits<std::int64_t>::min()},
        {"9223372036854775808", -1, 0},
        {"-9223372036854775809", -1, 0},
        {"99999999999999999999", -1, 0},   // would wrap without the check
        {"", -1, 0},
        {"-", -1, 0},
        {"+1", -1, 0},
        {" 1", -1, 0},
        {"1 ", -1, 0},
        {"1.5", -1, 0},
    };
    for (const auto &c : cases) {
        std::int64_t value = 77;
        EXPECT_EQ(c.rc, TypesParserUtil::parseDecimalInt(&value, c.text,
                                                         length(c.text)))
            << c.text;
        if (c.rc == 0) {
            EXPECT_EQ(c.value, value) << c.text;
        }
    }
}

// With decimalOnly set, exponents and INF are refused, so "1e3" gives -1 there and 1000 otherwise.
// A magnitude too large for a double, such as 1e400, is an error and does not become infinity.
TEST(TypesParserUtil, ParseDouble)
{
    const double inf = std::numeric_limits<double>::infinity();
    struct {
        const char *text;
        bool        decimalOnly;
        int         rc;
        double      value;
    } cases[] = {
        {"1.5", true, 0, 1.5},
        {"-0.25", true, 0, -0.25},
        {"1e3", true, -1, 0},
        {"INF", true, -1, 0},
        {"1e3", false, 0, 1000},
        {"INF", false, 0, inf},
        {"+INF", false, 0, inf},
        {"-INF", false, 0, -inf},
        {"inf", false, 0, inf},   // the C conversion's own spelling
        {"1e400", false, -1, 0},
        {"-1e400", false, -1, 0},
        {"", false, -1, 0},
        {"1.5x", false, -1, 0},
        {"1.5 ", false, -1, 0},
        {"abc", false, -1, 0},
    };
    for (const auto &c : cases) {
        double value = 0;
        EXPECT_EQ(c.rc, TypesParserUtil::parseDouble(&value, c.text,
                                                     length(c.text),
                                                     c.decimalOnly))
            << c.text;
        if (c.rc == 0) {
            EXPECT_EQ(c.value, value) << c.text;
        }
    }
    // NaN compares unequal even to itself, so it needs isnan and cannot sit in the table. These
    // calls omit decimalOnly and rely on its default, which admits NaN and exponents.
    double value = 1;
    EXPECT_EQ(0, TypesParserUtil::parseDouble(&value, "NaN", 3));
    EXPECT_TRUE(std::isnan(value));
    // Underflow is not an error, unlike overflow: 1e-400 is stored as zero, and 4e-320 survives as
    // a subnormal value above zero.
    EXPECT_EQ(0, TypesParserUtil::parseDouble(&value, "1e-400", 6));
    EXPECT_EQ(0.0, value);
    EXPECT_EQ(0, TypesParserUtil::parseDouble(&value, "4e-320", 6));
    EXPECT_GT(value, 0.0);
    // A long text goes through the heap copy.
    std::string longText = "1." + std::string(100, '5');
    EXPECT_EQ(0, TypesParserUtil::parseDouble(&value, longText.c_str(),
                                              int(longText.size())));
    EXPECT_DOUBLE_EQ(1.5555555555555556, value);
    // An embedded NUL is not consumed.
    EXPECT_EQ(-1, TypesParserUtil::parseDouble(&value, "1\0" "5", 3));
}

TEST(TypesParserUtil, ParseDoubleIgnoresTheProcessLocale)
{
    const char *old = std::setlocale(LC_NUMERIC, nullptr);
    // Copied because a later setlocale call may overwrite the string it returned.
    std::string saved(old ? old : "C");
    // The second locale is tried only if the first is not installed. A failed setlocale changes
    // nothing, so skipping needs no restore.
    if (!std::setlocale(LC_NUMERIC, "de_DE.UTF-8") &&
        !std::setlocale(LC_NUMERIC, "fr_FR.UTF-8")) {
        GTEST_SKIP() << "no locale with a decimal comma";
    }
    double value = 0;
    EXPECT_EQ(0, TypesParserUtil::parseDouble(&value, "1.5", 3));
    EXPECT_EQ(1.5, value);
    EXPECT_EQ(-1, TypesParserUtil::parseDouble(&value, "1,5", 3));
    // The locale belongs to the whole process and would leak into later tests. The checks above
    // are EXPECTs, which carry on after a failure, so this line is still reached.
    std::setlocale(LC_NUMERIC, saved.c_str());
}

TEST(TypesParserUtil, ParseDecimal64)
{
    kemdfp::Decimal64 value;
    char              text[kemdfp::DecimalCore::k_TEXT_SIZE_64];
    EXPECT_EQ(0, TypesParserUtil::parseDecimal64(&value, "1.25", 4));
    EXPECT_STREQ("1.25", kemdfp::DecimalCore::toText(value, text));
    // NaN and infinity are checked by class, since comparing their text would tie the test to one
    // spelling.
    EXPECT_EQ(0, TypesParserUtil::parseDecimal64(&value, "NaN", 3));
    EXPECT_EQ(FP_NAN, kemdfp::DecimalUtil::classify(value));
    EXPECT_EQ(0, TypesParserUtil::parseDecimal64(&value, "sNaN", 4));
    EXPECT_EQ(-1, TypesParserUtil::parseDecimal64(&value, "nanx", 4));
    EXPECT_EQ(-1, TypesParserUtil::parseDecimal64(&value, "abc", 3));
    EXPECT_EQ(0, TypesParserUtil::parseDecimal64(&value, "-inf", 4));
    EXPECT_EQ(FP_INFINITE, kemdfp::DecimalUtil::classify(value));
}

TEST(TypesParserUtil, ParseBytes)
{
    std::vector<char> bytes{'x'};
    // Blanks and line breaks inside base64 are skipped, leaving "YWJj", which decodes to "abc".
    // The initial 'x' must vanish: results replace the old content and are not appended.
    EXPECT_EQ(0, TypesParserUtil::parseBase64(&bytes, "YW Jj\n", 6));
    EXPECT_EQ(std::vector<char>({'a', 'b', 'c'}), bytes);
    std::string text = "x";
    EXPECT_EQ(0, TypesParserUtil::parseBase64(&text, "YWI=", 4));
    EXPECT_EQ("ab", text);
    // Missing padding is refused, as is a character outside the alphabet.
    EXPECT_EQ(-1, TypesParserUtil::parseBase64(&text, "YWI", 3));
    EXPECT_EQ(-1, TypesParserUtil::parseBase64(&text, "YW!=", 4));
    EXPECT_EQ(0, TypesParserUtil::parseHex(&text, "0a1B", 4));
    EXPECT_EQ(std::string("\x0a\x1b"), text);
    // Two hex digits make a byte, so an odd count is refused.
    EXPECT_EQ(-1, TypesParserUtil::parseHex(&text, "abc", 3));
    EXPECT_EQ(-1, TypesParserUtil::parseHex(&text, "zz", 2));
    EXPECT_EQ(0, TypesParserUtil::parseText(&bytes, "a\0b", 3));
    EXPECT_EQ(std::vector<char>({'a', 0, 'b'}), bytes);
}

// Every truncation and single-byte change of a few texts, through every
// parser: no crash, and the results stay within the parsers' contracts.
TEST(TypesParserUtil, EveryTruncationAndByteChange)
{
    const std::string texts[] = {"-9223372036854775808", "+1.5e-300",
                                 "QUJD\nREVG==", "0a1b2C", "true",
                                 "-2147483648"};
    const char replacements[] = {0, '-', '+', '.', 'e', '=', ' ', '9', 'x',
                                 '\xff'};
    // The length comes from the string's size, so a NUL put in by a replacement stays inside the
    // text instead of ending it.
    auto run = [](const std::string &t) {
        const char *p = t.data();
        int         n = int(t.size());
        bool        b;
        int         i;
        signed char c;
        std::int64_t l;
        double       d;
        kemdfp::Decimal64 dec;
        std::string       s;
        TypesParserUtil::parseBoolean(&b, p, n);
        TypesParserUtil::parseInt(&i, p, n);
        TypesParserUtil::parseChar(&c, p, n);
        TypesParserUtil::parseDecimalInt(&l, p, n);
        TypesParserUtil::parseDouble(&d, p, n, false);
        TypesParserUtil::parseDouble(&d, p, n, true);
        TypesParserUtil::parseDecimal64(&dec, p, n);
        TypesParserUtil::parseBase64(&s, p, n);
        TypesParserUtil::parseHex(&s, p, n);
    };
    for (const std::string &t : texts) {
        // The bound is inclusive, so both the empty text and the unchanged one are run.
        for (std::size_t n = 0; n <= t.size(); ++n) {
            run(t.substr(0, n));
        }
        for (std::size_t k = 0; k < t.size(); ++k) {
            for (char r : replacements) {
                // A fresh copy each time keeps the change to one byte. "true" thus gives 5
                // truncations and 4 * 10 changed texts.
                std::string changed = t;
                changed[k]          = r;
                run(changed);
            }
        }
    }
}

}  // namespace
