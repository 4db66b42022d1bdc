/*
 * Checks the text PrintUtil writes for strings, doubles, times and date-times, and the inputs it
 * refuses. The table-driven tests give each call a fresh stream, so a comparison covers exactly
 * what that one call wrote. Rows of the Case tables carry their own __LINE__, printed on failure,
 * because an assertion inside the loop would otherwise report the same place for each row. A
 * refusal is checked twice: by the -1 result and by a stream that stayed empty. All calls go
 * through the std::ostream overloads.
 */
#include <kofjsn_printutil.h>

#include <kofjsn_encoderoptions.h>

#include <kemt_datetime.h>
#include <kemt_time.h>

#include <gtest/gtest.h>

#include <limits>
#include <sstream>
#include <string>

namespace {

using kofjsn::EncoderOptions;
using kofjsn::PrintUtil;

TEST(PrintUtilTest, PrintStringEscapes)
{
    // The row that begins with \0 passes its length of 5, since building the string from a plain C
    // string would stop at that byte and test an empty text instead.
    struct Case {
        int         line;
        std::string input;
        std::string expected;
    } cases[] = {
        {__LINE__, "", "\"\""},
        {__LINE__, "plain", "\"plain\""},
        {__LINE__, std::string("A\x01", 2), "\"A\\u0001\""},
        {__LINE__, "/", "\"\\/\""},
        {__LINE__, "\"\\", "\"\\\"\\\\\""},
        {__LINE__, "\b\t\n\f\r", "\"\\b\\t\\n\\f\\r\""},
        {__LINE__, std::string("\0\x07\x0b\x0e\x1f", 5),
         "\"\\u0000\\u0007\\u000b\\u000e\\u001f\""},
        {__LINE__, "\x7f", "\"\x7f\""},
        {__LINE__, "caf\xc3\xa9 \xe2\x82\xac", "\"caf\xc3\xa9 \xe2\x82\xac\""},
    };
    for (const Case &c : cases) {
        std::ostringstream stream;
        EXPECT_EQ(0, PrintUtil::printString(stream, c.input))
            << "line " << c.line;
        EXPECT_EQ(c.expected, stream.str()) << "line " << c.line;
    }
}

TEST(PrintUtilTest, PrintStringWritesLongRunsOfEscapes)
{
    // More escapes in a row than one gathering buffer holds, then text.
    std::string input(200, '\x01');
    input += "tail";
    input += std::string(50, '/');
    std::string expected = "\"";
    // Each 0x01 becomes six characters and each '/' two, so the 254 input bytes must come out as
    // 1200 + 4 + 100 + 2 quotes = 1306 characters.
    for (int i = 0; i < 200; ++i) {
        expected += "\\u0001";
    }
    expected += "tail";
    for (int i = 0; i < 50; ++i) {
        expected += "\\/";
    }
    expected += "\"";
    std::ostringstream stream;
    EXPECT_EQ(0, PrintUtil::printString(stream, input.data(), input.size()));
    EXPECT_EQ(expected, stream.str());
}

TEST(PrintUtilTest, PrintStringRefusesInvalidUtf8WithoutWriting)
{
    // In order: a lead byte with nothing after it, a lead byte followed by '(' instead of a
    // continuation byte, the surrogate D800, an overlong form of zero, the value 110000 (one above
    // the limit), and a continuation byte on its own.
    const char *cases[] = {"\xc3", "a\xc3(", "\xed\xa0\x80", "\xc0\x80",
                           "\xf4\x90\x80\x80", "\x80"};
    for (const char *input : cases) {
        std::ostringstream stream;
        EXPECT_EQ(-1, PrintUtil::printString(stream, input)) << input;
        // The row "a\xc3(" starts with a valid character, so a writer that emitted the quote or
        // the 'a' before checking the whole text would fail here.
        EXPECT_EQ("", stream.str()) << input;
    }
}

TEST(PrintUtilTest, PrintDoubleSpecialValuesNeedTheOption)
{
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    EncoderOptions plain;
    EncoderOptions special;
    special.setEncodeInfAndNaNAsStrings(true);

    struct Case {
        int         line;
        double      value;
        const char *expected;
    } cases[] = {
        {__LINE__, inf, "\"+inf\""},
        {__LINE__, -inf, "\"-inf\""},
        {__LINE__, nan, "\"nan\""},
        {__LINE__, -nan, "\"-nan\""},
    };
    for (const Case &c : cases) {
        // Null options and options without the setting must refuse alike.
        const EncoderOptions *refusing[] = {nullptr, &plain};
        for (const EncoderOptions *options : refusing) {
            std::ostringstream stream;
            EXPECT_EQ(-1, PrintUtil::printDouble(stream, options, c.value))
                << "line " << c.line;
            EXPECT_EQ("", stream.str()) << "line " << c.line;
        }
        std::ostringstream stream;
        EXPECT_EQ(0, PrintUtil::printDouble(stream, &special, c.value))
            << "line " << c.line;
        EXPECT_EQ(c.expected, stream.str()) << "line " << c.line;
    }
}

TEST(PrintUtilTest, PrintDoubleUsesTheOptionsPrecision)
{
    // Precision counts significant digits, not decimals: 3 gives 3.14, and the default of 15 gives
    // fifteen threes for one third.
    EncoderOptions options;
    options.setMaxDoublePrecision(3);
    std::ostringstream a, b;
    EXPECT_EQ(0, PrintUtil::printDouble(a, &options, 3.14159));
    EXPECT_EQ("3.14", a.str());
    EXPECT_EQ(0, PrintUtil::printDouble(b, nullptr, 1.0 / 3));
    EXPECT_EQ("0.333333333333333", b.str());
}

TEST(PrintUtilTest, PrintTimeAndDatetimeUseTheFractionPrecision)
{
    // The fraction is 678 milliseconds and 901 microseconds, .678901 in full. Three digits must
    // give .678 and not .679, so surplus digits are cut off, not rounded. With precision 0 the
    // point goes too, and 9 must give the same six digits as 6.
    const kemt::Time     time(13, 4, 5, 678, 901);
    const kemt::Datetime datetime(2024, 2, 29, 13, 4, 5, 678, 901);
    EncoderOptions six, zero, tooMany;
    six.setDatetimeFractionalSecondPrecision(6);
    zero.setDatetimeFractionalSecondPrecision(0);
    tooMany.setDatetimeFractionalSecondPrecision(9);

    struct Case {
        int                   line;
        const EncoderOptions *options;
        const char           *time;
        const char           *datetime;
    } cases[] = {
        {__LINE__, nullptr, "\"13:04:05.678\"", "\"2024-02-29T13:04:05.678\""},
        {__LINE__, &six, "\"13:04:05.678901\"",
         "\"2024-02-29T13:04:05.678901\""},
        {__LINE__, &zero, "\"13:04:05\"", "\"2024-02-29T13:04:05\""},
        {__LINE__, &tooMany, "\"13:04:05.678901\"",
         "\"2024-02-29T13:04:05.678901\""},
    };
    for (const Case &c : cases) {
        std::ostringstream t, d;
        EXPECT_EQ(0, PrintUtil::printTime(c.options, t, time));
        EXPECT_EQ(0, PrintUtil::printDatetime(c.options, d, datetime));
        EXPECT_EQ(c.time, t.str()) << "line " << c.line;
        EXPECT_EQ(c.datetime, d.str()) << "line " << c.line;
    }
}

}  // namespace
