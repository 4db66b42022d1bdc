/*
 * Checks the number text of left sections together with real right formatters. Most tests send a
 * section, a spec and a value through `show`, which parses both, formats once and returns the
 * success flag, the text and the value written back. The choice of level and the validity of
 * sections are tested on `LeftFormatter` directly. The expectations are non-fatal, so one bad case
 * does not hide the others.
 */
#include <numformat_leftformatter.h>

#include <numformat_rightformatter.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

namespace {

using NumFormat::LeftFormatter;
using NumFormat::RightFormatter;

struct Shown {
    bool        ok;
    std::string text;
    // The argument as `format` left it; after a failed call this is still the input.
    double      value;
};

// Formats `value` with the left section `left` and the right spec `right`
// into `width` bytes.
Shown show(const char *left, const char *right, double value,
           int width = 60, int tail = 0)
{
    LeftFormatter l(left);
    EXPECT_TRUE(l.isValid()) << left;
    std::unique_ptr<RightFormatter> r = RightFormatter::create(right, true);
    EXPECT_TRUE(r && r->isValid()) << right;
    // Holds the default width of 60 plus the 8 spare bytes `format` asks for; a larger `width`
    // must stay within it.
    char   out[256];
    double v  = value;
    // The failed expectations above do not stop the function, so validity is tested again before
    // `r` is used.
    bool   ok = l.isValid() && r && l.format(out, v, *r, width, tail);
    if (ok) {
        EXPECT_LT(static_cast<int>(std::strlen(out)), width)
            << left << "|" << right << " " << value;
    }
    return {ok, ok ? std::string(out) : std::string(), v};
}

TEST(LeftFormatterTest, DigitsSignsAndGroups)
{
    // Padding zeros join the grouping ("00,007"), a carry adds a digit (9.5 gives "10"), and a
    // negative rounded to zero loses its sign. With "x" the fraction starts with a space when no
    // integer digit precedes it, otherwise with a dash. The last value is beyond 1e18 and prints
    // the nearest double, not the literal.
    const struct {
        const char *left;
        const char *right;
        double      value;
        const char *text;
    } cases[] = {
        {"n3", "d0", 999, "999"},
        {"n.3", "d0", 7, "007"},
        {"n.5c", "d0", 7, "00,007"},
        {"n+", "d2", 1.5, "+1.5"},
        {"n+", "d2", -1.5, "-1.5"},
        {"n+", "d2", 0, "0"},
        {"n+", "d2", -0.001, "0"},
        {"n.1+", "d2", 0, "+0"},
        {"ncw", "d2.2", 1234567.891, "1.234.567,89"},
        {"nc", "d0", 999999.6, "1,000,000"},
        {"nc", "d0", 100, "100"},
        {"nc", "d0", 1000, "1,000"},
        {"n", "d2", 0.5, ".5"},
        {"n.1", "d2", 0.5, "0.5"},
        {"n", "d2", -0.5, "-.5"},
        {"n", "d0", 0.7, "1"},
        {"n", "d0", 9.5, "10"},
        {"n", "x", 0.5, " 16"},
        {"n.1", "x", 0.5, "0-16"},
        {"n", "x", 99.5, "99-16"},
        {"n", "d0", 12345678901234567890.0, "12345678901234567168"},
    };
    for (const auto &c : cases) {
        const Shown s = show(c.left, c.right, c.value);
        EXPECT_TRUE(s.ok) << c.left << "|" << c.right << " " << c.value;
        EXPECT_EQ(c.text, s.text) << c.left << "|" << c.right << " "
                                  << c.value;
    }
    EXPECT_FALSE(show("n3", "d0", 1000).ok);
    EXPECT_DOUBLE_EQ(-1.5, show("n+", "d2", -1.5).value);
    EXPECT_EQ(0.0, show("n+", "d2", -0.001).value);
    // `EXPECT_EQ` takes -0.0 as equal to 0.0, so the sign needs its own test.
    EXPECT_FALSE(std::signbit(show("n+", "d2", -0.001).value));
}

TEST(LeftFormatterTest, WidthLimits)
{
    // "12345" needs 6 bytes with the terminator; a sign and groups more.
    EXPECT_TRUE(show("n", "d0", 12345, 6).ok);
    EXPECT_FALSE(show("n", "d0", 12345, 5).ok);
    EXPECT_FALSE(show("n", "d0", -12345, 6).ok);
    EXPECT_FALSE(show("nc", "d0", 12345, 6).ok);
    EXPECT_EQ("12,345", show("nc", "d0", 12345, 7).text);
    // The fraction gets what room is left.
    EXPECT_EQ("1.23", show("n", "d4", 1.23456, 5).text);
    // Width 3 leaves one byte beside the digit and terminator, too few for a point and a decimal.
    EXPECT_EQ("1", show("n", "d4", 1.23456, 3).text);
}

TEST(LeftFormatterTest, Placeholders)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const struct {
        const char *left;
        double      value;
        const char *text;
    } cases[] = {
        {"nu", 0, "unch"},   {"nuz", 0, "0"},   {"nuz", nan, "unch"},
        {"nd", 0, "--"},     {"nb", 0, ""},     {"na", 0, "N.A."},
        {"n", nan, "NaN"},   {"nu", 0.001, "unch"},   // rounds to zero
        {"nu", nan, "NaN"},  {"nu", 1, "1"},
    };
    // The d2 spec makes 0.001 round to zero and take the placeholder. "nb" succeeds with an empty
    // text, so `ok` and the text are checked separately.
    for (const auto &c : cases) {
        const Shown s = show(c.left, "d2", c.value);
        EXPECT_TRUE(s.ok) << c.left << " " << c.value;
        EXPECT_EQ(c.text, s.text) << c.left << " " << c.value;
    }
    EXPECT_FALSE(show("nu", "d2", 0, 4).ok);    // "unch" needs 5
    EXPECT_TRUE(show("nu", "d2", 0, 5).ok);
    EXPECT_FALSE(show("n", "d2", nan, 3).ok);   // "NaN" needs 4
    EXPECT_TRUE(std::isnan(show("n", "d2", nan).value));
}

TEST(LeftFormatterTest, Scaling)
{
    // 999999 with d1 starts at level 1 as 999.999, rounds to 1000 and is redone at level 2 as
    // "1M". A fixed level stays, so 1234 with h2 prints ".001M".
    const struct {
        const char *left;
        const char *right;
        double      value;
        const char *text;
        double      shown;
    } cases[] = {
        {"nk", "d1", 1234567, "1.2M", 1200000},
        {"nk", "d1", 999999, "1M", 1000000},
        {"nk", "d1", 999.96, "1k", 1000},
        {"nk", "d1", -1234567, "-1.2M", -1200000},
        {"nm", "d1", 1234567, "1.2MLN", 1200000},
        {"nm", "d1", 12345, "12345", 12345},
        {"nm", "d1", 2.5e12, "2.5TRI", 2.5e12},
        {"nm", "d0", 3e15, "3000TRI", 3e15},
        {"nt", "d0", 1234567, "1MM", 1000000},
        {"nt", "d0", 2e15, "2MMMMM", 2e15},
        {"nt", "d0", 999.4, "999", 999},
        {"nk", "d0", 4e12, "4T", 4e12},
        {"nk", "d0", 4e15, "4000T", 4e15},
        {"nkh2", "d3", 1234, ".001M", 1000},
        {"nth5", "d1", 2.5e15, "2.5MMMMM", 2.5e15},
        {"nke", "d0", 3000000, "3M", 3000000},
        {"nke", "d0", 3000001, "3000001", 3000001},
        {"nke", "d0", 3001000, "3001000", 3001000},
        {"nker", "d0", 3001000, "3001k", 3001000},
        {"nko", "d0", 1234567, "*1M", 1000000},
        {"nko", "d0", 1000000, "1M", 1000000},
        {"nkeo", "d0", 3000000, "3M", 3000000},
        {"nkl", "d0", 123456, "123456", 123456},
        {"nkl", "d0", 1234567, "1M", 1000000},
    };
    for (const auto &c : cases) {
        const Shown s = show(c.left, c.right, c.value);
        EXPECT_TRUE(s.ok) << c.left << "|" << c.right << " " << c.value;
        EXPECT_EQ(c.text, s.text) << c.left << "|" << c.right << " "
                                  << c.value;
        // Dividing and multiplying by the divisor may shift the last bits, so the comparison
        // allows a small difference.
        EXPECT_DOUBLE_EQ(c.shown, s.value) << c.left << "|" << c.right << " "
                                           << c.value;
    }
    // The scale text's room is part of the width: "1.2" and "M".
    EXPECT_TRUE(show("nk", "d1", 1234567, 5).ok);
    // "MLN" takes 3 of the 4 bytes, and one digit with its terminator needs 2.
    EXPECT_FALSE(show("nm", "d0", 1234567, 4).ok);
}

TEST(LeftFormatterTest, Pence)
{
    // 0.25 times 100 is 25. The whole number 3 below skips pence and gets no "P".
    Shown s = show("np2", "d0", 0.25);
    EXPECT_EQ("25P", s.text);
    EXPECT_EQ(0.25, s.value);   // left alone
    EXPECT_EQ("3", show("np2", "d0", 3).text);
    EXPECT_EQ("125P", show("np", "d0", 0.125).text);   // 3 digits default
    EXPECT_EQ("25.5P", show("np2", "d1", 0.255).text);
    // With a tail "P" takes the first of the trailing spaces.
    EXPECT_EQ("25P  ", show("np2", "d0", 0.25, 20, 3).text);
}

// The tail counts the fraction too: ".5" uses two of three places, leaving one space. Zero is
// filled on a path of its own, hence its separate case.
TEST(LeftFormatterTest, TailKeepsRoomAfterTheDigits)
{
    EXPECT_EQ("12   ", show("n", "d0", 12, 20, 3).text);
    EXPECT_EQ("12.5 ", show("n", "d2", 12.5, 20, 3).text);
    EXPECT_EQ("1M ", show("nk", "d0", 1234567, 20, 2).text);
    EXPECT_EQ("0  ", show("n", "d0", 0, 20, 2).text);
    // Scale text longer than the tail runs past it.
    EXPECT_EQ("1MLN", show("nm", "d0", 1234567, 20, 2).text);
}

TEST(LeftFormatterTest, InfiniteValuesHaveNoDigits)
{
    const double inf = std::numeric_limits<double>::infinity();
    EXPECT_EQ("Inf", show("n", "d2", inf).text);
    EXPECT_EQ("-Inf", show("nc", "d2", -inf).text);
    EXPECT_FALSE(show("n", "d2", -inf, 4).ok);
}

TEST(LeftFormatterTest, ChooseLevel)
{
    // Lower levels are tried only by a formatter parsed with `r`, so the `exact` argument alone
    // cannot produce the third column.
    LeftFormatter kilo("nk"), exact("nke"), fallback("nker");
    // 999000000001000 has 15 digits, so level 4, but among the divisors above 1 only 1e3 divides
    // it: `fallback` walks down to 1 and `exact` gives 0.
    const struct {
        double value;
        int    plain, exact, fallback;
    } cases[] = {
        {0.5, 0, 0, 0},          {999, 0, 0, 0},
        {1000, 1, 1, 1},         {999999, 1, 0, 0},
        {1e6, 2, 2, 2},          {3001000, 2, 0, 1},
        {1.5e9, 3, 0, 2},        {1e12, 4, 4, 4},
        {999000000001000.0, 4, 0, 1}, {1e15, 5, 5, 5},
        {-2e15, 5, 5, 5},        {1e20, 5, 5, 5},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c.plain, kilo.chooseLevel(c.value, false)) << c.value;
        EXPECT_EQ(c.exact, exact.chooseLevel(c.value, true)) << c.value;
        EXPECT_EQ(c.fallback, fallback.chooseLevel(c.value, true)) << c.value;
    }
    EXPECT_EQ(0, kilo.chooseLevel(std::nan(""), false));
}

TEST(LeftFormatterTest, ValidAndInvalidSections)
{
    // "nh2o" passes because `h` sets the mode that `o` requires.
    for (const char *section :
         {"n", "n3", "n.3", "n5.2", "n3.", "n+cw", "nu", "nuz", "nbz", "nt",
          "nm", "nk", "nh2", "nth5", "nmh2", "nke", "nker", "nko", "nkl",
          "nkeo", "np", "np9", "nh2o", "nkerol", "n+cwuztp"}) {
        EXPECT_TRUE(LeftFormatter(section).isValid()) << section;
    }
    // Some fail by order alone: "nre" has `r` before `e`, and "nc.5" has a count after a letter.
    // In "nhk" a letter stands where `h` needs its digit.
    for (const char *section :
         {"", "x", "n.", "n2.3", "n++", "ncc", "nww", "nz", "nuzz", "nud",
          "ntm", "nhk", "nh5", "nmh1", "nh", "nh0", "nh6", "nhx", "nh2h2",
          "ne", "nre", "nkee", "nth2e", "nth2r", "nth2l", "no", "nl", "np0",
          "npp", "n5x", "nc.5", "n c"}) {
        EXPECT_FALSE(LeftFormatter(section).isValid()) << section;
    }
    LeftFormatter defaults("n");
    EXPECT_EQ(999, defaults.maxDigits());
    EXPECT_EQ(0, defaults.minDigits());
    EXPECT_EQ(LeftFormatter::e_KILO, LeftFormatter("nh2").mode());
}

}  // close unnamed namespace
