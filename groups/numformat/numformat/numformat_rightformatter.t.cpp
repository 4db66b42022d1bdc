#include <numformat_decimalrightformatter.h>
#include <numformat_fixedrightformatter.h>
#include <numformat_fractionrightformatter.h>
#include <numformat_rightformatter.h>
#include <numformat_specialrightformatter.h>

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace {

using NumFormat::RightFormatter;

struct Result {
    bool        ok;
    std::string text;
    double      value;
    int         length;
    int         width;
};

Result run(const char *spec, double value, int capacity = 100,
           bool utf8 = true)
{
    std::unique_ptr<RightFormatter> f = RightFormatter::create(spec, utf8);
    EXPECT_TRUE(f && f->isValid()) << spec;
    if (!f || !f->isValid()) {
        return {false, "", value, 0, 0};
    }
    char   text[128];
    int    length = -1, width = -1;
    double v      = value;
    const bool ok = f->format(text, length, width, v, capacity);
    if (!ok) {
        EXPECT_EQ(value, v) << spec << ": a failure leaves the value";
        return {false, "", v, 0, 0};
    }
    EXPECT_EQ(static_cast<int>(std::string(text).size()), length) << spec;
    return {true, text, v, length, width};
}

bool valid(const char *spec)
{
    std::unique_ptr<RightFormatter> f = RightFormatter::create(spec, true);
    return f && f->isValid();
}

TEST(RightFormatterTest, Decimal)
{
    const struct {
        const char *spec;
        double      value;
        const char *text;
        double      rounded;
    } cases[] = {
        {"d2", 0.125, ".13", 0.13},
        {"d2", 0.1, ".1", 0.1},
        {"d2", 0.004, "", 0.0},
        {"d2", 7.29, ".29", 7.29},
        {"d2", 0.999, "", 1.0},
        {"d2.2", 0.5, ".50", 0.5},
        {"d0", 0.5, "", 1.0},
        {"d0.0", 2.4, "", 2.0},
        {"d.3", 3.25, ".250", 3.25},
        {"d4", 1234.56789, ".5679", 1234.5679},
        {"d", 0.5, ".5", 0.5},
        {"d15", 0.25, ".25", 0.25},
    };
    for (const auto &c : cases) {
        const Result r = run(c.spec, c.value);
        ASSERT_TRUE(r.ok) << c.spec << " " << c.value;
        EXPECT_EQ(c.text, r.text) << c.spec << " " << c.value;
        EXPECT_DOUBLE_EQ(c.rounded, r.value) << c.spec << " " << c.value;
        EXPECT_EQ(r.length, r.width) << c.spec;
    }
}

TEST(RightFormatterTest, DecimalWithLittleCapacity)
{
    // Capacity counts the terminator: 3 leaves room for "." and one place.
    Result r = run("d4", 0.456, 3);
    EXPECT_EQ(".5", r.text);
    EXPECT_DOUBLE_EQ(0.5, r.value);
    for (int capacity : {0, 1, 2}) {   // no room: rounded to an integer
        r = run("d4", 1.6, capacity);
        EXPECT_TRUE(r.ok);
        EXPECT_EQ("", r.text);
        EXPECT_EQ(2.0, r.value);
    }
}

TEST(RightFormatterTest, DecimalWithFractionPart)
{
    Result r = run("d2,f8", 1.2345);
    EXPECT_EQ(".23\xC2\xBD", r.text);   // the half character
    EXPECT_EQ(5, r.length);
    EXPECT_EQ(5, r.width);              // 3 + width 2 of the character
    EXPECT_DOUBLE_EQ(1.235, r.value);

    // A rest that rounds to nothing or to one whole unit: plain decimals.
    r = run("d2,f8", 1.23001);
    EXPECT_EQ(".23", r.text);
    r = run("d2,f8", 1.2399);
    EXPECT_EQ(".24", r.text);
    EXPECT_DOUBLE_EQ(1.24, r.value);
}

TEST(RightFormatterTest, Fixed)
{
    const struct {
        const char *spec;
        double      value;
        const char *text;
        double      rounded;
    } cases[] = {
        {"x", 99.5, "-16", 99.5},
        {"x", 99.515625, "-17", 99.53125},
        {"x", 99.99, "-00", 100.0},
        {"x", 99.25, "-08", 99.25},
        {"x", 99.0, "-00", 99.0},
        {"x,f2h", 99.515625, "-16+", 99.515625},
        {"x,f4hq", 99.5078125, "-162", 99.5078125},
        {"x64", 0.5, "'32", 0.5},
        {"x64", 0.625, "'40", 0.625},
        {"x128", 0.5, "\"064", 0.5},
        {"x256", 0.5, "~128", 0.5},
        {"xe", 0.51, "", 0.0},
        {"xe", 0.5, "-16", 0.5},
        {"xe/d2", 0.51, ".51", 0.51},
        {"xbe", 0.001, "", 0.0},
        {"xbe", 3.5, "-16", 3.5},
        {"xb", 0.001, "-00", 0.0},
    };
    for (const auto &c : cases) {
        const Result r = run(c.spec, c.value);
        ASSERT_TRUE(r.ok) << c.spec << " " << c.value;
        EXPECT_EQ(c.text, r.text) << c.spec << " " << c.value;
        EXPECT_DOUBLE_EQ(c.rounded, r.value) << c.spec << " " << c.value;
    }
    EXPECT_FALSE(run("x", 99.5, 3).ok);   // "-16" needs 4 bytes
    EXPECT_TRUE(run("x", 99.5, 4).ok);
}

TEST(RightFormatterTest, FixedLeadingFraction)
{
    NumFormat::FixedRightFormatter x("x", true);
    char text[] = "-16";
    x.adjustLeadingFraction(text);
    EXPECT_STREQ(" 16", text);

    NumFormat::FixedRightFormatter x64("x64", true);
    char text64[] = "'32";
    x64.adjustLeadingFraction(text64);
    EXPECT_STREQ("'32", text64);

    NumFormat::DecimalRightFormatter d("d2", true);
    char decimals[] = ".5";
    d.adjustLeadingFraction(decimals);
    EXPECT_STREQ(".5", decimals);
}

TEST(RightFormatterTest, Fraction)
{
    const struct {
        const char *spec;
        bool        utf8;
        double      value;
        const char *text;
        int         width;
    } cases[] = {
        {"f", true, 0.5, "\xC2\xBD", 2},
        {"f8", true, 0.375, "\xE2\x85\x9C", 2},        // U+215C
        {"f8", true, 0.125, "\xE2\x85\x9B", 2},        // U+215B
        {"f4", true, 0.75, "\xC2\xBE", 2},             // U+00BE
        {"f16", true, 0.0625, "\xEE\x82\x83", 2},      // U+E083
        {"f64", true, 63.0 / 64, "\xEE\x82\xBE", 2},   // U+E0BE
        {"fp", true, 0.5, " 1/2", 4},
        {"f128p", true, 3.0 / 128, " 3/128", 6},
        {"fh", true, 0.5, "+", 1},
        {"fq", true, 0.75, "6", 1},
        {"fq", true, 0.25, "2", 1},
        {"fq", true, 0.5, "\xC2\xBD", 2},
        {"f", false, 0.5, "\x9F", 2},
        {"f", false, 1.0 / 64 * 2, "\x81", 2},
        {"f", true, 0.01, "", 0},                      // rounds to 0/32
        {"fe", true, 0.3, "", 0},                      // through "d0.0"
        {"fe/d2", true, 0.3, ".3", 2},
    };
    for (const auto &c : cases) {
        const Result r = run(c.spec, 2 + c.value, 100, c.utf8);
        ASSERT_TRUE(r.ok) << c.spec << " " << c.value;
        EXPECT_EQ(c.text, r.text) << c.spec << " " << c.value;
        EXPECT_EQ(c.width, r.width) << c.spec << " " << c.value;
    }
    EXPECT_DOUBLE_EQ(2.96875, run("f", 2.97).value);   // 31/32
    EXPECT_DOUBLE_EQ(3.0, run("f", 2.999).value);      // 32/32: empty
    EXPECT_FALSE(run("fp", 0.5, 4).ok);                // " 1/2" needs 5
    EXPECT_FALSE(run("f", 0.5, 2).ok);                 // two bytes + NUL
}

TEST(RightFormatterTest, Special)
{
    const struct {
        const char *spec;
        double      value;
        const char *text;
    } cases[] = {
        {"sc", 0.3, ".30"},        // "d3.2"
        {"sc", 0.3456, ".346"},
        {"sc", 3.0, ".00"},        // "d2.2"
        {"sc", 99.5, "\xC2\xBD"},  // "f32"
        {"scp", 99.5, " 1/2"},     // "f32p"
        {"s", 0.1234, ".123"},     // "d3.3"
        {"s", 0.5, ".500"},
        {"s", 2.5, ".50"},         // "d2.2"
        {"s64", 0.5, "\xC2\xBD"},  // "f64e/d9"
        {"s64", 0.123, ".123"},
        {"s64", 3.5, "\xC2\xBD"},  // "f64"
        {"s64p", 1.0 / 256, " 1/256"},
        {"s303", 0.5, ".50"},      // "d5.2"
        {"s303", 0.12345, ".12345"},
        {"s303x", 2.5, ".50"},     // the rest is not examined
        {"s304", 0.5, ".5000"},    // "d4.4"
    };
    for (const auto &c : cases) {
        const Result r = run(c.spec, c.value);
        ASSERT_TRUE(r.ok) << c.spec << " " << c.value;
        EXPECT_EQ(c.text, r.text) << c.spec << " " << c.value;
    }
}

TEST(RightFormatterTest, ValidAndInvalidSpecs)
{
    for (const char *spec :
         {"d", "d0", "d15", "d2.2", "d.2", "d2.", "d2,f8", "d2.0,f8", "x",
          "x64", "x128", "x256", "xb", "xe", "xbe", "xe/d2", "x,f2h",
          "xe/d2,f4", "f", "f2", "f128p", "f256p", "fehpq", "fe/d2", "s",
          "sc", "scp", "s64", "s64p", "s303", "s304", "s3039"}) {
        EXPECT_TRUE(valid(spec)) << spec;
    }
    for (const char *spec :
         {"", "q", "d16", "d2.3", "d.", "d2x", "d2.1,f8", "d2,f8e/d1",
          "d2,g", "x33", "x16", "xeb", "x/d2", "xe/d16", "x,f2e/d2", "xz",
          "f128", "f256", "f3", "f1", "fee", "f/d2", "fx", "fe/x", "sx",
          "scq", "sc64", "s64x", "s30", "s6"}) {
        EXPECT_FALSE(valid(spec)) << spec;
    }
    NumFormat::DecimalRightFormatter d("d", true);
    EXPECT_EQ(15, d.maxPlaces());
    EXPECT_EQ(0, d.minPlaces());
    NumFormat::DecimalRightFormatter d2f8("d2,f8", true);
    EXPECT_EQ(2, d2f8.minPlaces());   // becomes the maximum
}

TEST(RightFormatterTest, Describe)
{
    std::ostringstream out;
    RightFormatter::create("d2,f8h", true)->describe(out);
    EXPECT_EQ("Decimal Right Formatter:\n"
              "  MaxPlaces: 2\n"
              "  MinPlaces: 2\n"
              "Simple Fraction Right Formatter:\n"
              "  Denominator: 8\n"
              "  No special chars: false\n"
              "  Show half plus: true\n"
              "  Show quarters as '2'/'6': false\n"
              "  Show only if exact: false\n",
              out.str());

    out.str("");
    RightFormatter::create("x128", true)->describe(out);
    EXPECT_EQ("Fixed Fraction Right Formatter:\n"
              "  Denominator: 128\n"
              "  Radix: [\\\"]\n",
              out.str());

    out.str("");
    RightFormatter::create("s303", true)->describe(out);
    EXPECT_EQ("\\\"Special 303\\\" Formatter composed of:\n"
              "Decimal Right Formatter:\n"
              "  MaxPlaces: 5\n"
              "  MinPlaces: 2\n"
              "Decimal Right Formatter:\n"
              "  MaxPlaces: 2\n"
              "  MinPlaces: 2\n",
              out.str());

    out.str("");
    RightFormatter::create("fpe", true)->describe(out);
    EXPECT_NE(std::string::npos,
              out.str().find("  Show only if exact: true\n"
                             "Decimal Right Formatter:\n"
                             "  MaxPlaces: 0\n"));
}

TEST(RightFormatterTest, PowerOfTen)
{
    double expected = 1;
    for (int n = 0; n <= 22; ++n, expected *= 10) {
        EXPECT_EQ(expected, RightFormatter::powerOfTen(n)) << n;
    }
}

}  // close unnamed namespace
