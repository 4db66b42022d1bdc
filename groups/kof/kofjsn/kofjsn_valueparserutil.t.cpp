/*
 * Checks the token-to-value conversions with tables of token texts, each with the expected return
 * code and, where that is 0, the expected value. The double conversion is also compared with
 * strtod, bit by bit, on thousands of generated texts. The last test runs damaged tokens through
 * six of the functions and ignores what they return. The ranges handed over end at the last
 * character of the token, without its terminating zero, because the functions go by `end`.
 */
#include <kofjsn_valueparserutil.h>

#include <kemdfp_decimalcore.h>
#include <kemdfp_decimalutil.h>

#include <gtest/gtest.h>

#include <bit>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace {

using kofjsn::ValueParserUtil;

std::string str(const std::string &token, int *rc)
{
    // The output starts with other text, so the row for an empty string passes only if getString
    // clears what was there.
    std::string out = "junk";
    *rc = ValueParserUtil::getString(&out, token.data(),
                                     token.data() + token.size());
    return out;
}

TEST(ValueParserUtil, GetString)
{
    struct {
        std::string token;
        int         rc;
        std::string value;
    } cases[] = {
        {"\"abc\"", 0, "abc"},
        {"\"\"", 0, ""},
        {"\"a\\\"b\"", 0, "a\"b"},
        {"\"\\/\\\\\\b\\f\\n\\r\\t\"", 0, "/\\\b\f\n\r\t"},
        {"\"\\u00e9\\U20AC\"", 0, "\xC3\xA9\xE2\x82\xAC"},
        {"\"\\u0000\"", 0, std::string(1, '\0')},
        // A surrogate pair is one code point (an emoji).
        {"\"\\ud83d\\ude00!\"", 0, "\xF0\x9F\x98\x80!"},
        {"\"\\uD83D\\uDE00\"", 0, "\xF0\x9F\x98\x80"},
        {"\"\\ud83d\"", -1, ""},          // a high one alone
        {"\"\\ud83dx\"", -1, ""},
        {"\"\\ud83d\\u0041\"", -1, ""},   // not followed by a low one
        {"\"\\ude00\"", -1, ""},          // a low one alone
        {"\"\\u12\"", -1, ""},
        {"\"\\u12g4\"", -1, ""},
        {"\"\\x\"", -1, ""},
        {"\"abc", -1, ""},
        {"\"abc\\\"", -1, ""},
        {"abc\"", -1, ""},
        {"", -1, ""},
        {"\"ab\"cd", 0, "ab"},            // text after the quote ignored
    };
    for (const auto &c : cases) {
        int         rc;
        std::string value = str(c.token, &rc);
        EXPECT_EQ(c.rc, rc) << c.token;
        if (c.rc == 0) {
            EXPECT_EQ(c.value, value) << c.token;
        }
    }
    std::pmr::string pmr;
    const char       token[] = "\"x\\ty\"";
    // The token is six characters long: two quotes, x, the two-character escape and y. The array's
    // terminating zero stays out of the range.
    EXPECT_EQ(0, ValueParserUtil::getString(&pmr, token, token + 6));
    EXPECT_EQ("x\ty", pmr);
}

TEST(ValueParserUtil, GetBool)
{
    bool value = false;
    const char *t = "true";
    EXPECT_EQ(0, ValueParserUtil::getBool(&value, t, t + 4));
    EXPECT_TRUE(value);
    const char *f = "false";
    EXPECT_EQ(0, ValueParserUtil::getBool(&value, f, f + 5));
    EXPECT_FALSE(value);
    // Each text misses in its own way: letter case, a number, a missing letter, quotes, and an
    // extra letter after a full match.
    for (const char *bad : {"True", "1", "tru", "\"true\"", "falsey"}) {
        EXPECT_EQ(-1, ValueParserUtil::getBool(&value, bad,
                                               bad + std::strlen(bad)))
            << bad;
    }
}

TEST(ValueParserUtil, GetDouble)
{
    const double inf = std::numeric_limits<double>::infinity();
    struct {
        const char *token;
        int         rc;
        double      value;
    } cases[] = {
        {"1e-3", 0, 1e-3},       {"-2.5", 0, -2.5},    {"0", 0, 0},
        {"4e-320", 0, 4e-320},   // denormal with a range error: accepted
        {".5", -1, 0},           {"+1", -1, 0},        {"-.5", -1, 0},
        {"1.", -1, 0},           {"NaN", -1, 0},       {"Infinity", -1, 0},
        {"1e400", -1, 0},        {"1e-400", -1, 0},    {"1x", -1, 0},
        {"", -1, 0},             {"-", -1, 0},
        {"\"Infinity\"", 0, inf}, {"\"INF\"", 0, inf}, {"\"+inf\"", 0, inf},
        {"\"-infinity\"", 0, -inf}, {"\"-Inf\"", 0, -inf},
        {"\"1.5\"", -1, 0},      {"\"nanx\"", -1, 0},  {"\"", -1, 0},
    };
    for (const auto &c : cases) {
        // The start value differs from all the expected ones, so a call that returned 0 without
        // writing a result would be noticed.
        double value = 42;
        EXPECT_EQ(c.rc, ValueParserUtil::getDouble(
                            &value, c.token, c.token + std::strlen(c.token)))
            << c.token;
        if (c.rc == 0) {
            EXPECT_EQ(c.value, value) << c.token;
        }
    }
    // NaN is unequal even to itself, so these cases cannot be rows of the table and are checked by
    // class and sign bit.
    double value = 0;
    const char nan[] = "\"NaN\"";
    EXPECT_EQ(0, ValueParserUtil::getDouble(&value, nan, nan + 5));
    EXPECT_TRUE(std::isnan(value));
    EXPECT_FALSE(std::signbit(value));
    const char negNan[] = "\"-nan\"";
    EXPECT_EQ(0, ValueParserUtil::getDouble(&value, negNan, negNan + 6));
    EXPECT_TRUE(std::isnan(value));
    EXPECT_TRUE(std::signbit(value));
    // The text is 202 characters long. It must be rounded to the nearest double and not refused
    // for its length.
    std::string longNumber = "1." + std::string(200, '2');
    EXPECT_EQ(0, ValueParserUtil::getDouble(
                     &value, longNumber.data(),
                     longNumber.data() + longNumber.size()));
    EXPECT_DOUBLE_EQ(1.2222222222222223, value);
}

TEST(ValueParserUtil, GetDoubleReadsNumbersAsStrtodDoes)
{
    // Number texts of every shape the tokenizer lets through, and some it
    // does not: whatever is accepted has strtod's value to the bit, and
    // what strtod cannot read whole (or reads as out of range) is refused.
    std::mt19937 rng(2024);
    // The digits are repeated so that they make up most of the picks; otherwise hardly any text
    // would be a number. Signs, points, exponent marks and x still turn up often enough to give
    // malformed ones.
    const char   alphabet[] = "0123456789012345678901234567890123456789.eE-+x";
    // Some of these sit right at the limits. 1.7976931348623157e308 is the largest double, while
    // the text ending in 159e308 rounds to infinity. 2.4e-324 is less than half the smallest
    // denormal and becomes zero, but 2.5e-324 rounds up to that denormal.
    std::vector<std::string> texts = {"0x1p3", "1e308", "1.7976931348623157e308",
                                      "1.7976931348623159e308", "2.4e-324",
                                      "2.5e-324", "4.9e-324", "-0", "-0.0e7",
                                      "123456789012345678901234567890",
                                      "0.30000000000000004", "9007199254740993"};
    for (int i = 0; i < 20000; ++i) {
        std::string text(1 + rng() % 24, '0');
        for (char &c : text) {
            c = alphabet[rng() % (sizeof alphabet - 1)];
        }
        texts.push_back(text);
        // These are well-formed numbers with exponents from -350 to 349, so they cross both ends
        // of the range of a double.
        texts.push_back(std::to_string(rng() % 100000) + "."
                        + std::to_string(rng()) + "e"
                        + std::to_string(int(rng() % 700) - 350));
    }
    for (const std::string &text : texts) {
        char       *stop  = nullptr;
        // The range test below reads errno, which strtod sets on a range error but does not clear.
        errno             = 0;
        const double expected = std::strtod(text.c_str(), &stop);
        const bool   whole    = stop == text.c_str() + text.size();
        // Spells out the rules of getDouble in terms of strtod's outcome: the whole text used, a
        // digit at the end, none of the refused beginnings, no underflow to zero and no infinity.
        // A change to what getDouble accepts has to be made here too. The cast is needed because
        // isdigit is not defined for negative characters.
        const bool   accepted =
            whole && !text.empty() && std::isdigit((unsigned char)text.back())
            && text[0] != '.' && text[0] != '+'
            && text.compare(0, 2, "-.") != 0
            && !(expected == 0.0 && errno == ERANGE) && !std::isinf(expected);
        double value = 42;
        ASSERT_EQ(accepted ? 0 : -1,
                  ValueParserUtil::getDouble(&value, text.data(),
                                             text.data() + text.size()))
            << text;
        if (accepted) {
            // Comparing the bits also tells -0 from 0, which == treats as equal; "-0" and "-0.0e7"
            // depend on this.
            ASSERT_EQ(std::bit_cast<std::uint64_t>(expected),
                      std::bit_cast<std::uint64_t>(value))
                << text;
        }
    }
}

TEST(ValueParserUtil, GetDecimal64)
{
    auto text = [](const char *token, int *rc) {
        kemdfp::Decimal64 value;
        *rc = ValueParserUtil::getDecimal64(&value, token,
                                            token + std::strlen(token));
        // The zeroed buffer makes the returned text empty when parsing fails, so nothing is
        // printed from a value that was never set.
        char buffer[kemdfp::DecimalCore::k_TEXT_SIZE_64] = {};
        if (*rc == 0) {
            kemdfp::DecimalCore::toText(value, buffer);
        }
        return std::string(buffer);
    };
    int rc;
    EXPECT_EQ("1.25", text("1.25", &rc));
    EXPECT_EQ(0, rc);
    // Without quotes the text goes to the decimal parser, which knows "nan" itself. getDouble
    // refuses the same word unless it is quoted.
    EXPECT_EQ("NaN", text("nan", &rc));
    EXPECT_EQ(0, rc);
    EXPECT_EQ("-Infinity", text("\"-INFINITY\"", &rc));
    EXPECT_EQ(0, rc);
    EXPECT_EQ("-NaN", text("\"-nan\"", &rc));
    EXPECT_EQ(0, rc);
    // Quotes are for the special forms only, so a number inside them is refused.
    text("\"1.25\"", &rc);
    EXPECT_EQ(-1, rc);
    text("abc", &rc);
    EXPECT_EQ(-1, rc);
}

TEST(ValueParserUtil, GetUint64)
{
    // The largest value appears twice, once as plain digits and once with 19 fraction digits that
    // the exponent moves before the point. The next number up must fail. The row with the
    // twenty-digit exponent makes sure that the exponent itself does not overflow while it is
    // read.
    struct {
        const char   *token;
        int           rc;
        std::uint64_t value;
    } cases[] = {
        {"0", 0, 0},
        {"1e3", 0, 1000},
        {"1.50e1", 0, 15},
        {"100e-2", 0, 1},
        {"1.0", 0, 1},
        {"12.34E+2", 0, 1234},
        {"18446744073709551615", 0, 18446744073709551615u},
        {"1.8446744073709551615e19", 0, 18446744073709551615u},
        {"18446744073709551616", -1, 0},
        {"1.5", -1, 0},
        {"1e20", -1, 0},
        {"0e20", -1, 0},
        {"12x", -1, 0},
        {"150e-2", -1, 0},
        {"1e-2", -1, 0},
        {"-1", -1, 0},
        {"+1", -1, 0},
        {".5", -1, 0},
        {"1e", -1, 0},
        {"1e+", -1, 0},
        {"1e99999999999999999999", -1, 0},
        {"", -1, 0},
    };
    for (const auto &c : cases) {
        std::uint64_t value = 7;
        EXPECT_EQ(c.rc, ValueParserUtil::getUint64(
                            &value, c.token, c.token + std::strlen(c.token)))
            << c.token;
        if (c.rc == 0) {
            EXPECT_EQ(c.value, value) << c.token;
        }
    }
}

TEST(ValueParserUtil, GetBytes)
{
    std::vector<char> bytes;
    // Decoding leaves "YW Jj" and a real line feed. The parser skips the blank and the line feed,
    // and "YWJj" stands for the bytes abc.
    const char        ok[] = "\"YW Jj\\n\"";
    EXPECT_EQ(0, ValueParserUtil::getBytes(&bytes, ok, ok + std::strlen(ok)));
    EXPECT_EQ(std::vector<char>({'a', 'b', 'c'}), bytes);
    // In order: a last group that is too short without padding, a character outside the alphabet,
    // a token without quotes, and more data after the padding.
    for (const char *bad : {"\"YWI\"", "\"YW!=\"", "YWJj", "\"QQ==QQ==\""}) {
        EXPECT_EQ(-1, ValueParserUtil::getBytes(&bytes, bad,
                                                bad + std::strlen(bad)))
            << bad;
    }
}

TEST(ValueParserUtil, EveryTruncationAndByteChange)
{
    const std::string tokens[] = {"\"a\\u00e9\\ud83d\\ude00\\n\"",
                                  "-1.25e-3", "1.50e1", "\"QUJD\"",
                                  "\"-Infinity\""};
    const char replacements[] = {'"', '\\', 'u', 'e', '-', '.', '0', 'd', 0};
    // Each text goes to all of these functions whatever kind of token it started as, so the number
    // parsers see strings and the string decoder sees numbers. The results are dropped: the test
    // asks only that each call returns.
    auto run = [](const std::string &t) {
        const char       *b = t.data();
        const char       *e = b + t.size();
        std::string       s;
        bool              flag;
        double            d;
        kemdfp::Decimal64 dec;
        std::uint64_t     u;
        std::vector<char> bytes;
        ValueParserUtil::getString(&s, b, e);
        ValueParserUtil::getBool(&flag, b, e);
        ValueParserUtil::getDouble(&d, b, e);
        ValueParserUtil::getDecimal64(&dec, b, e);
        ValueParserUtil::getUint64(&u, b, e);
        ValueParserUtil::getBytes(&bytes, b, e);
    };
    for (const std::string &t : tokens) {
        // The count starts at 0 so that the empty range is covered, where reading even the first
        // character would be out of bounds.
        for (std::size_t n = 0; n <= t.size(); ++n) {
            run(t.substr(0, n));
        }
        for (std::size_t i = 0; i < t.size(); ++i) {
            // The changes put quotes, backslashes, signs and a zero byte at each position, which
            // breaks escapes, surrogate pairs and exponents in the middle.
            for (char r : replacements) {
                std::string changed = t;
                changed[i]          = r;
                run(changed);
            }
        }
    }
}

}  // namespace
