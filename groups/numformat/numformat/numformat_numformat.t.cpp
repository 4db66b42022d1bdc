#include <numformat_numformat.h>

#include <numformat_formatter.h>
#include <numformat_iformattercache.h>

#include <zukt_callcontext.h>

#include <kemd_datum.h>
#include <kemma_sequentialallocator.h>
#include <kyrma_testallocator.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

namespace {

using NumFormat::formatNumber;

const double k_INF = std::numeric_limits<double>::infinity();
const double k_NAN = std::numeric_limits<double>::quiet_NaN();

// The trimmed text of `value` by `format`, or "X" when formatting fails
// (checked against the buffer).
std::string text(const char *format, double value, double *shown = nullptr)
{
    char   buffer[64];
    double v      = value;
    bool   result = formatNumber(buffer, format, &v, sizeof buffer);
    if (shown) {
        *shown = v;
    }
    std::string s(buffer);
    if (!result) {
        EXPECT_EQ("X", s) << format << " " << value;
        return "X";
    }
    const std::size_t first = s.find_first_not_of(' ');
    const std::size_t last  = s.find_last_not_of(' ');
    return first == std::string::npos ? "" : s.substr(first, last - first + 1);
}

TEST(FormatNumberTest, Examples)
{
    const struct {
        const char *format;
        double      value;
        const char *text;
    } cases[] = {
        {"n|d0", 1234.5, "1235"},
        {"nc|d2", 1234.5, "1,234.5"},
        {"nc|d2.2", 1234.5, "1,234.50"},
        {"{$}nc|d2.2", 1234.5, "$1,234.50"},
        {"{$}nc|d2|r", -1234.5, "$-1,234.5"},
        {"n|d2|s", 1234.5, "123450"},
        {"n|d0", 0.4, "0"},
        {"n|d0", -0.4, "0"},
        {"", 1234.5, "1235"},
        {nullptr, 1234.5, "1235"},
        {"n|d0", k_NAN, "NaN"},
        {"n|d0|w5", 12345, "12345"},
        {"n|d0|w3", 12345, "X"},
        {"n", 1.23456789, "1.2346"},   // the default right section "d4"
        {"n|x", 99.5, "99-16"},
        {"n|f", 2.5, "2\xC2\xBD"},     // formatNumber asks for UTF-8
        {"nk|d1", 1234567, "1.2M"},
        {"nt|d5.0", 123456789, "123.45679MM"},
        {"n|d0|x", 1, "X"},            // invalid texts
        {"{ab", 1, "X"},
        {"n||l", 1, "X"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c.text, text(c.format, c.value))
            << (c.format ? c.format : "<null>") << " " << c.value;
    }
}

TEST(FormatNumberTest, LargeValuesUseMillionsLetters)
{
    const struct {
        const char *format;
        double      value;
        const char *text;
    } cases[] = {
        {"n|d0", 2e15, "2MMMMM"},
        {"n|d0", 1e15, "1MMMMM"},
        {"n|d0", -1e15, "-1MMMMM"},
        {"n|d0", 999999999999999.0, "999999999999999"},
        {"n|d0", 2.5e15, "2.5MMMMM"},           // "d5.0" of "nt|d5.0"
        {"nc|d0", 2e21, "2,000,000MMMMM"},
        {"n+|d0", 2e15, "+2MMMMM"},
        {"ncw|d0", 1.5e21, "1.500.000MMMMM"},
        {"n|d0", 1e300, "X"},                   // too many digits even so
        {"nk|d0", 2e15, "2000T"},               // has its own scaling
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c.text, text(c.format, c.value)) << c.format << " "
                                                   << c.value;
    }
    // The shared "nt|d5.0" formatter keeps its own settings.
    EXPECT_EQ("2000MMMMM", text("nt|d5.0", 2e18));
    EXPECT_FALSE(NumFormat::formatterCache()->find("nt|d5.0")->left().plus());
}

TEST(FormatNumberTest, ReplacesTheValueWithTheShownValue)
{
    double shown = 0;
    text("nk|d1", 1234567, &shown);
    EXPECT_EQ(1200000, shown);
    text("n|d2|s", 1234.5, &shown);
    EXPECT_EQ(123450, shown);
    text("n|d0", 2.5e15, &shown);
    EXPECT_EQ(2.5e15, shown);
    text("np2|d0", 0.25, &shown);
    EXPECT_EQ(0.25, shown);   // pence leave it alone
    text("n3|d0", 1000, &shown);
    EXPECT_EQ(1000, shown);   // so does a failure
}

TEST(FormatNumberTest, Infinities)
{
    EXPECT_EQ("Inf", text("n|d0", k_INF));
    EXPECT_EQ("-Inf", text("n|d0", -k_INF));
    EXPECT_EQ("Inf", text("n|d0|x", k_INF));   // even with a bad format

    // A buffer too small for the text gets a terminated failure text.
    const struct {
        double      value;
        int         size;
        bool        result;
        const char *text;
    } cases[] = {
        {k_INF, 2, false, "X"},   {k_INF, 3, false, "X"},
        {k_INF, 4, true, "Inf"},  {-k_INF, 2, false, "X"},
        {-k_INF, 4, false, "X"},  {-k_INF, 5, true, "-Inf"},
    };
    for (const auto &c : cases) {
        char buffer[8];
        std::memset(buffer, '#', sizeof buffer);
        double v = c.value;
        EXPECT_EQ(c.result, formatNumber(buffer, "n|d0", &v, c.size))
            << c.value << " in " << c.size;
        EXPECT_STREQ(c.text, buffer) << c.value << " in " << c.size;
        EXPECT_EQ(c.value, v);
    }
}

TEST(FormatNumberTest, TinyBuffers)
{
    char   buffer[4] = "##";
    double v         = 1;
    EXPECT_FALSE(formatNumber(buffer, "n|d0", &v, 1));
    EXPECT_FALSE(formatNumber(buffer, "n|d0", &v, 0));
    EXPECT_STREQ("##", buffer);   // nothing written
    EXPECT_TRUE(formatNumber(buffer, "n|d0", &v, 2));
    EXPECT_STREQ("1", buffer);
    v = 12;
    EXPECT_FALSE(formatNumber(buffer, "n|d0", &v, 2));
    EXPECT_STREQ("X", buffer);
}

TEST(FormatNumberTest, InvalidFormatsAreNotCached)
{
    EXPECT_EQ("X", text("n|d0|s9", 1));
    EXPECT_EQ(nullptr, NumFormat::formatterCache()->find("n|d0|s9"));
    EXPECT_EQ("1", text("n|d0|s8", 0.00000001));
    EXPECT_NE(nullptr, NumFormat::formatterCache()->find("n|d0|s8"));
}

TEST(ScriptNumFormatTest, ReturnsTheTrimmedTextInTheCallsAllocator)
{
    const struct {
        int              line;
        std::string_view format;
        double           value;
        const char      *text;
    } cases[] = {
        {__LINE__, "n|d0", 1234.5, "1235"},
        {__LINE__, "nc|d2.2", 1234.5, "1,234.50"},
        {__LINE__, "{$}nc|d2.2", 1234.5, "$1,234.50"},
        {__LINE__, "n|d0|l", 7, "7"},                 // left-aligned
        {__LINE__, "n|d0|x2", 7, "7"},
        {__LINE__, "", 1234.5, "1235"},               // "n|d0"
        {__LINE__, std::string_view("nc|d2XYZ", 5), 1234.5, "1,234.5"},
        {__LINE__, std::string_view("nc|d2\0|w1", 9), 1234.5, "1,234.5"},
        {__LINE__, "n|d0", k_INF, "Inf"},
        {__LINE__, "n|d0", k_NAN, "NaN"},
        {__LINE__, "n|d0", 2e15, "2MMMMM"},
    };
    for (const auto &c : cases) {
        kyrma::TestAllocator ta;
        zukt::CallContext    context(&ta);
        const kemd::Datum    result =
            NumFormat::scriptNumFormat(&context, c.value, c.format);
        EXPECT_FALSE(context.hasError()) << "line " << c.line;
        ASSERT_EQ(kemd::Datum::e_STRING, result.type()) << "line " << c.line;
        EXPECT_EQ(c.text, result.theString()) << "line " << c.line;

        // A reference into the one 1024-byte buffer of the call, which the
        // call's allocator keeps.
        EXPECT_EQ(1, ta.numBlocksInUse()) << "line " << c.line;
        EXPECT_EQ(NumFormat::k_SCRIPT_BUFFER_SIZE, ta.numBytesInUse())
            << "line " << c.line;
        const kemd::Datum copy = result;
        EXPECT_EQ(result.theString().data(), copy.theString().data())
            << "line " << c.line;
    }
}

TEST(ScriptNumFormatTest, FailureSetsTheCallErrorAndReturnsNil)
{
    const std::string longFormat = "{" + std::string(200, 'p') + "}n|d0";
    const struct {
        int              line;
        std::string_view format;
        double           value;
    } cases[] = {
        {__LINE__, "n|d0|x", 1},        // invalid format texts
        {__LINE__, "{ab", 1},
        {__LINE__, "n||l", 1},
        {__LINE__, longFormat, 1},      // longer than the stack copy
        {__LINE__, "n|d0|w3", 12345},   // does not fit the width
    };
    for (const auto &c : cases) {
        kyrma::TestAllocator ta;
        {
            zukt::CallContext context(&ta);
            const kemd::Datum result =
                NumFormat::scriptNumFormat(&context, c.value, c.format);
            EXPECT_EQ(kemd::Datum::e_NIL, result.type()) << "line " << c.line;
            ASSERT_TRUE(context.hasError()) << "line " << c.line;
            EXPECT_EQ(1, context.pendingError().code()) << "line " << c.line;
            EXPECT_EQ("numFormat: Invalid number or format string",
                      context.pendingError().message())
                << "line " << c.line;
            // Only the error text is kept: the buffer went back.
            kemd::Datum::destroy(context.error(), &ta);
            EXPECT_EQ(0, ta.numBlocksInUse()) << "line " << c.line;
        }
    }
}

TEST(ScriptNumFormatTest, WorksInTheCallsArena)
{
    kemma::SequentialAllocator arena;
    zukt::CallContext          context(&arena);
    const kemd::Datum first  = NumFormat::scriptNumFormat(&context, 1, "n|d1");
    const kemd::Datum second = NumFormat::scriptNumFormat(&context, 2, "n|d1");
    EXPECT_EQ("1", first.theString());
    EXPECT_EQ("2", second.theString());
    EXPECT_FALSE(context.hasError());
}

}  // close unnamed namespace
