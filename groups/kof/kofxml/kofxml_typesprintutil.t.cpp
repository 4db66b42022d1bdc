/*
 * Prints values into a string stream and compares the result with literal text or a failure
 * marker. Statically typed values come first: a table of scalars, strings, bytes and dates, then
 * the encoder options, then lists. The last test sends members of one `Report` through
 * `CodecValueRef`, which exercises the run-time branches of the template. Its steps depend on
 * their order, since the report is changed midway and later expectations rely on those changes.
 */
#include <kofxml_typesprintutil.h>

#include <kofxml_codecvalueref.h>
#include <kofxml_encoderoptions.h>
#include <kofxml_testrequests.t.h>

#include <kemt_date.h>
#include <kemt_datetime.h>
#include <kemt_datetimetz.h>
#include <kemt_time.h>

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

using kofxml::CodecValueRef;
using kofxml::EncoderOptions;
using kofxml::TypesPrintUtil;
using FM = kofber::FormattingMode;
namespace tr = kofxml_testrequests;

// Cannot be mistaken for printed text, where a left angle bracket comes out as an escape.
constexpr const char *k_FAIL = "<failed>";

// The printed text, or k_FAIL when the stream failed.
template <class T>
std::string printed(const T &value, int mode,
                    const EncoderOptions *options = nullptr)
{
    // A fresh stream per call keeps one failure from affecting the next check.
    std::ostringstream out;
    TypesPrintUtil::print(out, value, mode, options);
    // Partial output is dropped on failure, so the tests see that printing failed but not what was
    // written before it did.
    return out ? out.str() : std::string(k_FAIL);
}

TEST(TypesPrintUtilTest, ScalarModeTable)
{
    // The comparison sits in a single loop, so the stored line number is what leads from a failure
    // back to its row.
    struct Row {
        int         line;
        std::string text;
        std::string expected;
    };
    // Some expected digits are worth tracing. In `e_DEC` the float 0.1 gets six digits after the
    // point and 1234.5 gets five, nine in total, while the double 0.1 gets fifteen. A time with 4
    // milliseconds prints six fraction digits, ".004000", and an offset of 90 minutes prints as
    // "+01:30".
    const Row rows[] = {
        {__LINE__, printed(char('A'), FM::e_DEFAULT), "65"},
        {__LINE__, printed(char(-1), FM::e_DEC), "-1"},
        {__LINE__, printed(char('<'), FM::e_TEXT), "&lt;"},
        {__LINE__, printed(char('A'), FM::e_HEX), k_FAIL},
        {__LINE__, printed((unsigned char)200, FM::e_DEFAULT), "200"},
        {__LINE__, printed((unsigned char)65, FM::e_TEXT), k_FAIL},
        {__LINE__, printed(short(-7), FM::e_DEC), "-7"},
        {__LINE__, printed(-42, FM::e_DEFAULT), "-42"},
        {__LINE__, printed(42, FM::e_TEXT), k_FAIL},
        {__LINE__, printed(42, FM::e_BASE64), k_FAIL},
        {__LINE__, printed(42, 5), k_FAIL},
        {__LINE__, printed(std::int64_t(-9000000000LL), FM::e_DEFAULT),
         "-9000000000"},
        {__LINE__, printed(std::uint64_t(18446744073709551615ULL), FM::e_DEC),
         "18446744073709551615"},
        {__LINE__, printed((unsigned short)65535, FM::e_DEFAULT), "65535"},
        {__LINE__, printed(4000000000u, FM::e_DEFAULT), "4000000000"},
        {__LINE__, printed(true, FM::e_TEXT), "true"},
        {__LINE__, printed(false, FM::e_DEFAULT), "false"},
        {__LINE__, printed(true, FM::e_DEC), "1"},
        {__LINE__, printed(false, FM::e_DEC), "0"},
        {__LINE__, printed(true, FM::e_HEX), k_FAIL},
        {__LINE__, printed(std::numeric_limits<float>::infinity(),
                           FM::e_DEFAULT), "+INF"},
        {__LINE__, printed(-std::numeric_limits<float>::infinity(),
                           FM::e_DEFAULT), "-INF"},
        {__LINE__, printed(std::numeric_limits<double>::quiet_NaN(),
                           FM::e_DEFAULT), "NaN"},
        {__LINE__, printed(std::numeric_limits<double>::infinity(),
                           FM::e_DEC), k_FAIL},
        {__LINE__, printed(1.5f, FM::e_DEFAULT), "1.5"},
        {__LINE__, printed(0.1f, FM::e_DEC), "0.100000"},
        {__LINE__, printed(1234.5f, FM::e_DEC), "1234.50000"},
        {__LINE__, printed(0.1, FM::e_DEC), "0.100000000000000"},
        {__LINE__, printed(2.5, FM::e_TEXT), k_FAIL},
        {__LINE__, printed(1.5f, FM::e_BASE64), k_FAIL},
        {__LINE__, printed(std::string("a&b"), FM::e_DEFAULT), "a&amp;b"},
        {__LINE__, printed(std::string("a\"b'"), FM::e_TEXT),
         "a&quot;b&apos;"},
        {__LINE__, printed(std::string("AB"), FM::e_HEX), "4142"},
        {__LINE__, printed(std::string("AB"), FM::e_BASE64), "QUI="},
        {__LINE__, printed(std::string("AB"), FM::e_DEC), k_FAIL},
        {__LINE__, printed(std::string("a\x01"), FM::e_DEFAULT), k_FAIL},
        {__LINE__, printed(std::vector<char>{'A', 'B'}, FM::e_DEFAULT),
         "QUI="},
        {__LINE__, printed(std::vector<char>{'A', 'B'}, FM::e_HEX), "4142"},
        {__LINE__, printed(std::vector<char>{'<'}, FM::e_TEXT), "&lt;"},
        {__LINE__, printed(std::vector<char>{}, FM::e_TEXT), ""},
        {__LINE__, printed(std::vector<char>{'A'}, FM::e_DEC), k_FAIL},
        {__LINE__, printed(std::vector<char>{0x41, char(0xFF)}, FM::e_LIST),
         "65 -1"},
        {__LINE__, printed(kemt::Date(2024, 2, 29), FM::e_DEFAULT),
         "2024-02-29"},
        {__LINE__, printed(kemt::Date(2024, 2, 29), FM::e_TEXT), k_FAIL},
        {__LINE__, printed(kemt::Datetime(2024, 2, 29, 1, 2, 3, 4),
                           FM::e_DEFAULT),
         "2024-02-29T01:02:03.004000"},
        {__LINE__, printed(kemt::DatetimeTz(kemt::Datetime(2024, 2, 29, 1,
                                                           2, 3),
                                            0),
                           FM::e_DEFAULT),
         "2024-02-29T01:02:03.000000+00:00"},
        {__LINE__, printed(kemt::DatetimeTz(kemt::Datetime(2024, 2, 29, 1,
                                                           2, 3),
                                            90),
                           FM::e_DEFAULT),
         "2024-02-29T01:02:03.000000+01:30"},
    };
    for (const Row &row : rows) {
        // An `EXPECT` lets the remaining rows run after a mismatch.
        EXPECT_EQ(row.expected, row.text) << "line " << row.line;
    }
}

TEST(TypesPrintUtilTest, OptionsReachTheTimeAndDecimalForms)
{
    EncoderOptions options;
    options.setDatetimeFractionalSecondPrecision(2);
    options.setUseZAbbreviationForUtc(true);
    const kemt::DatetimeTz utc(kemt::Datetime(2024, 1, 2, 3, 4, 5, 678), 0);
    // The fraction is cut, not rounded: 678 milliseconds at two digits give ".67". The zero offset
    // becomes "Z" because of the second option.
    EXPECT_EQ("2024-01-02T03:04:05.67Z",
              printed(utc, FM::e_DEFAULT, &options));
    // The same value with null options shows the defaults: six fraction digits and a numeric
    // offset.
    EXPECT_EQ("2024-01-02T03:04:05.678000+00:00", printed(utc, FM::e_DEFAULT));

    options.setMaxDecimalTotalDigits(5);
    options.setMaxDecimalFractionDigits(2);
    // The limits of five digits in total and two after the point fit 12.25 exactly, so the text
    // has no padding zeros.
    EXPECT_EQ("12.25", printed(12.25, FM::e_DEC, &options));
}

TEST(TypesPrintUtilTest, ListsSeparatedBySingleBlanks)
{
    EXPECT_EQ("1 2 3", printed(std::vector<int>{1, 2, 3}, FM::e_LIST));
    // An empty list is a success with empty text, unlike the failures below.
    EXPECT_EQ("", printed(std::vector<int>{}, FM::e_LIST));
    EXPECT_EQ("a b", printed(std::vector<std::string>{"a", "b"},
                             FM::e_LIST));
    // A nullable element fails the list, and so do non-list modes.
    EXPECT_EQ(k_FAIL, printed(std::vector<std::optional<int>>{1},
                              FM::e_LIST));
    // An array needs the list bit; the default mode alone does not turn it into a list.
    EXPECT_EQ(k_FAIL, printed(std::vector<int>{1, 2}, FM::e_DEFAULT));
    EXPECT_EQ(k_FAIL, printed(42, FM::e_LIST));
    EXPECT_EQ(k_FAIL, printed(std::string("a"), FM::e_LIST));
    // `e_TEXT` alone would print "true"; the added list bit makes it fail.
    EXPECT_EQ(k_FAIL, printed(true, FM::e_LIST | FM::e_TEXT));
    // The inner vector is printed as an element in the default mode, without the list bit, and so
    // fails.
    EXPECT_EQ(k_FAIL, printed(std::vector<std::vector<int>>{{1}},
                              FM::e_LIST));
}

TEST(TypesPrintUtilTest, ValueReferencesPrintAsTheirValues)
{
    tr::Report report;
    report.codes    = {7, -8};
    report.severity = tr::e_HIGH;
    report.note     = "x<y";
    report.blob     = {'A', 'B'};
    // Makes a new reference at each call, so a check that follows a change to `report` looks at
    // the changed member.
    auto member = [&](int id) {
        CodecValueRef ref;
        EXPECT_EQ(0, tr::fillReportMember(&ref, &report, id));
        return ref;
    };
    // Member 4 is `codes`, an array: it prints with the list bit and fails without it on the next
    // line.
    EXPECT_EQ("7 -8", printed(member(4), FM::e_LIST));
    EXPECT_EQ(k_FAIL, printed(member(4), FM::e_DEFAULT));
    EXPECT_EQ("HIGH", printed(member(5), FM::e_DEFAULT));
    EXPECT_EQ("HIGH", printed(member(5), FM::e_TEXT));
    // The number behind `e_HIGH`, reached through `toInt` instead of the name.
    EXPECT_EQ("2", printed(member(5), FM::e_DEC));
    EXPECT_EQ(k_FAIL, printed(member(5), FM::e_HEX));
    // Passes through two branches: the nullable is unwrapped first, then its string is escaped.
    EXPECT_EQ("x&lt;y", printed(member(2), FM::e_DEFAULT));
    EXPECT_EQ("QUI=", printed(member(7), FM::e_DEFAULT));
    // The same two bytes as in the line above, now as numbers: the list bit selects the form.
    EXPECT_EQ("65 66", printed(member(7), FM::e_LIST));
    // Sequences never print; a null nullable neither.
    EXPECT_EQ(k_FAIL, printed(member(3), FM::e_DEFAULT));
    CodecValueRef whole;
    tr::fillReport(&whole, &report);
    EXPECT_EQ(k_FAIL, printed(whole, FM::e_DEFAULT));
    // From here on `note` is null, so member 2 fails although it printed before.
    report.note.reset();
    EXPECT_EQ(k_FAIL, printed(member(2), FM::e_DEFAULT));
    // An enumeration value without a name fails.
    report.severity = 9;
    EXPECT_EQ(k_FAIL, printed(member(5), FM::e_DEFAULT));
    // The decimal form does not ask for a name, so the value that just failed prints.
    EXPECT_EQ("9", printed(member(5), FM::e_DEC));

    // A list of nullable elements fails.
    std::optional<std::string> notes[2] = {std::string("a"), std::nullopt};
    CodecValueRef list;
    // Two elements, `sizeof notes[0]` bytes apart, with a fill function that presents each as a
    // nullable string.
    list.describeArray(2, sizeof notes[0], &CodecValueRef::fillNullableString,
                       notes);
    // The first element is enough to fail the list although it holds "a": being nullable counts,
    // not being null.
    EXPECT_EQ(k_FAIL, printed(list, FM::e_LIST));
}

}  // namespace
