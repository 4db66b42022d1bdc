/*
 * Tests the parser directly through its static functions, then through the two worksheet
 * functions, which are called by their rows in the function table. The handler tests run over
 * tables of texts with the expected value or a mark for failure. A failed call is recognised by
 * the return code -1 and by what the error value holds, such as its message and function name. The
 * clock is replaced only in the test that reads dates without a year.
 */
#include <ryhzx_datetextfunctions.h>

#include <ryhzx_functiontable.h>
#include <ryhzx_handlertest.t.h>

#include <kemt_currenttime.h>
#include <kemt_date.h>
#include <kemt_datetime.h>

#include <kyrs_timeinterval.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using ryhzx::DateTextUtil;
using ryhzx::FunctionTable;
using ryhzx::HandlerTest;
using ryhzx::Value;

// 2031-06-15 12:00:00 UTC: the clock the tests put in place.
kyrs::TimeInterval fixedNow()
{
    // Only the year of this instant reaches an expected value: "12/25" must come out in 2031
    // whatever the real date is.
    return kyrs::TimeInterval(1939377600, 0);
}

// Puts the fixed clock in place for the life of the object.
class FixedClock {
  public:
    FixedClock()
    : d_previous(kemt::CurrentTime::setCurrentTimeCallback(&fixedNow))
    {
    }
    // Runs also when an ASSERT leaves the test early, so the replaced clock does not leak into
    // later tests.
    ~FixedClock() { kemt::CurrentTime::setCurrentTimeCallback(d_previous); }

  private:
    kemt::CurrentTime::CurrentTimeCallback d_previous;
};

std::string normalized(std::string_view text)
{
    std::pmr::string out;
    DateTextUtil::normalize(&out, text);
    return std::string(out);
}

std::vector<std::string> pieces(std::string_view text, std::string_view sep)
{
    std::pmr::vector<std::string_view> out;
    DateTextUtil::split(&out, text, sep);
    // The pieces are views, copied here into strings so that they compare with plain vectors of
    // `std::string`.
    return std::vector<std::string>(out.begin(), out.end());
}

TEST(DateTextUtilTest, NormalizeKeepsOnlyBlanksBetweenOrdinaryCharacters)
{
    EXPECT_EQ("2015/01/05", normalized("  2015 - 01 -05\t"));
    EXPECT_EQ("Jan 5", normalized("Jan \t 5"));
    // The tab is kept and not the space, because only the last blank of a run has an ordinary
    // character after it.
    EXPECT_EQ("a\tb", normalized("a \tb"));
    EXPECT_EQ("1/2:3", normalized("1 / 2 : 3 "));
    EXPECT_EQ("", normalized(" \r\n "));
    EXPECT_EQ("x", normalized("x"));
}

TEST(DateTextUtilTest, SplitKeepsEmptyPieces)
{
    EXPECT_EQ((std::vector<std::string>{""}), pieces("", "/"));
    EXPECT_EQ((std::vector<std::string>{"ab"}), pieces("ab", "/"));
    // Two separators in a row and one at the end each give an empty piece, so three separators
    // make four pieces.
    EXPECT_EQ((std::vector<std::string>{"1", "", "2", ""}), pieces("1//2/", "/"));
    EXPECT_EQ((std::vector<std::string>{"a", "b"}), pieces("a::b", "::"));
}

TEST(DateTextUtilTest, ParseTimeRanges)
{
    int h = -1, m = -1, s = -1, ms = -1;
    ASSERT_TRUE(DateTextUtil::parseTime("13:04:09", &h, &m, &s, &ms));
    EXPECT_EQ(13, h);
    EXPECT_EQ(4, m);
    EXPECT_EQ(9, s);
    EXPECT_EQ(0, ms);
    // Shows two limits of the parser's checks: hour 99 is accepted, and what follows the "+" is
    // not looked at.
    ASSERT_TRUE(DateTextUtil::parseTime("99:59:59.999+x", &h, &m, &s, &ms));
    EXPECT_EQ(99, h);
    EXPECT_EQ(999, ms);
    ASSERT_TRUE(DateTextUtil::parseTime("1:2:3.5", &h, &m, &s, &ms));
    EXPECT_EQ(5, ms);
    ASSERT_TRUE(DateTextUtil::parseTime("1:2:3:77", &h, &m, &s, &ms));
    EXPECT_EQ(3, s);
    // Each text breaks one rule: too few pieces, a number out of range, a second point, or
    // characters that are no number. "1:00:00.5x" fails because only a "+" may follow the
    // milliseconds, and "1:00:00.-" because a sign without digits reads as nothing.
    for (const char *bad : {"13:04", "13", "-1:00:00", "1:60:00", "1:00:60",
                            "1:00:00.1000", "1:00:00.1.2", "1:00:00.x",
                            "1:00:00.5x", "a:00:00", "1:00:00.-"}) {
        EXPECT_FALSE(DateTextUtil::parseTime(bad, &h, &m, &s, &ms)) << bad;
    }
}

// One text with the date it must give. Year 0 can mark failure because no text in the table is
// expected to give that year.
struct DateCase {
    const char *text;
    int         year, month, day;   // 0: fails
};

TEST(DateTextFunctionsTest, DatevalueReadsTheListedForms)
{
    // Must be in place before the calls, since "12/25", "25/Dec" and "Dec/25" take their year from
    // the clock.
    FixedClock  clock;
    HandlerTest t;
    // The failures come from different stages. "Ma" is too short for a name, "Janx" is no prefix
    // of a month and "Jan 5 2015" is a single field, so the parser refuses them. "2015/13/01",
    // "1//2015" and "2015/02/29" parse and are refused by the validity check, as is
    // "99999999999/1/1", whose year is clamped to INT32_MAX.
    const DateCase cases[] = {
        {"2015-01-05", 2015, 1, 5},
        {"1/5/2015", 2015, 1, 5},
        {"5-Jan-2015", 2015, 1, 5},
        {"jan/5/2015", 2015, 1, 5},
        {"  2015 / 1 / 5  ", 2015, 1, 5},
        {"05-Jan-15", 2015, 1, 5},
        {"1/5/29", 2029, 1, 5},
        {"1/5/30", 1930, 1, 5},
        {"1/5/99", 1999, 1, 5},
        {"1/5/0", 2000, 1, 5},
        {"Ene/5/2015", 2015, 1, 5},
        {"Septiembre/5/2015", 2015, 9, 5},
        {"SEPT/5/2015", 2015, 9, 5},
        {"5/Mayo/2015", 2015, 5, 5},
        {"2015/Jan/05", 2015, 1, 5},
        {"5/6/Jan", 0, 0, 0},           // year 1: Jan; month 5 day 6 of year 1?
        {"12/25", 2031, 12, 25},
        {"25/Dec", 2031, 12, 25},
        {"Dec/25", 2031, 12, 25},
        {"Ma/5/2015", 0, 0, 0},
        {"Jan/Feb/2015", 0, 0, 0},
        {"Jan 5 2015", 0, 0, 0},
        {"2015/13/01", 0, 0, 0},
        {"1//2015", 0, 0, 0},
        {"1/2/3/4", 0, 0, 0},
        {"", 0, 0, 0},
        {"Janx/5/2015", 0, 0, 0},
        {"2015/02/29", 0, 0, 0},
        {"99999999999/1/1", 0, 0, 0},
    };
    for (const DateCase &c : cases) {
        Value r;
        const int rc = t.call(&r, FunctionTable::e_DATEVALUE,
                              {t.values().text(c.text)}, true, "datevalue");
        if (c.year == 0) {
            // This text succeeds although its row is marked as failing, so it is checked by itself
            // before the failure checks.
            if (std::string(c.text) == "5/6/Jan") {
                // The third field is a month name: month 5, day 6, year 1
                // (a month name as a year), below 100, so 2001.
                ASSERT_EQ(0, rc) << c.text;
                EXPECT_EQ(kemt::Date(2001, 5, 6), r.date());
                continue;
            }
            EXPECT_EQ(-1, rc) << c.text;
            EXPECT_EQ("failed to parse date", HandlerTest::message(r)) << c.text;
            EXPECT_EQ("datevalue", HandlerTest::function(r));
            EXPECT_EQ(1u, HandlerTest::numArguments(r));
            continue;
        }
        // An ASSERT and not an EXPECT, so that `r.date()` is not read from a value that holds an
        // error.
        ASSERT_EQ(0, rc) << c.text << " " << HandlerTest::message(r);
        EXPECT_EQ(kemt::Date(c.year, c.month, c.day), r.date()) << c.text;
    }
}

// Needs no fixed clock: each text that gets as far as its date fields carries a year.
TEST(DateTextFunctionsTest, DatetimevalueReadsDateTAndTime)
{
    HandlerTest t;
    // In the accepted texts ".5" adds 5 ms, "+0500" leaves the hour at 13, and the fourth piece
    // ":77" is ignored. Among the refused ones, a lower-case "t" is not found as the divider, and
    // a blank before the "T" stays in the day field, which then does not read as a number.
    struct Case {
        const char    *text;
        bool           ok;
        kemt::Datetime expected;
    } cases[] = {
        {"2015-01-05T13:04:09", true, kemt::Datetime(2015, 1, 5, 13, 4, 9)},
        {"2015-01-05T13:04:09.5", true, kemt::Datetime(2015, 1, 5, 13, 4, 9, 5)},
        {"2015-01-05T13:04:09.123+0500", true,
         kemt::Datetime(2015, 1, 5, 13, 4, 9, 123)},
        {"2015-01-05T13:04:09:77", true, kemt::Datetime(2015, 1, 5, 13, 4, 9)},
        {"5-Jan-15T1:2:3", true, kemt::Datetime(2015, 1, 5, 1, 2, 3)},
        {"2015-01-05T24:00:00", true, kemt::Datetime(2015, 1, 5, 24)},
        {"2015-01-05T13:04", false, {}},
        {"2015-01-05t13:04:09", false, {}},
        {"2015-01-05 T 13:04:09", false, {}},
        {"2015-01-05T24:00:01", false, {}},
        {"2015-01-05T25:00:00", false, {}},
        {"2015-02-30T01:00:00", false, {}},
        {"2015-01-05", false, {}},
        {"T1:2:3", false, {}},
    };
    for (const Case &c : cases) {
        Value r;
        const int rc = t.call(&r, FunctionTable::e_DATETIMEVALUE,
                              {t.values().text(c.text)}, true, "dtv");
        if (!c.ok) {
            EXPECT_EQ(-1, rc) << c.text;
            EXPECT_EQ("failed to parse datetime", HandlerTest::message(r))
                << c.text;
            EXPECT_EQ("dtv", HandlerTest::function(r));
            continue;
        }
        ASSERT_EQ(0, rc) << c.text << " " << HandlerTest::message(r);
        EXPECT_EQ(c.expected, r.datetime()) << c.text;
    }
}

TEST(DateTextFunctionsTest, ArgumentsMustBeText)
{
    HandlerTest t;
    Value       r;
    // Both functions fetch their argument in the same way, so one set of checks serves for the two
    // rows.
    for (unsigned row : {unsigned(FunctionTable::e_DATEVALUE),
                         unsigned(FunctionTable::e_DATETIMEVALUE)}) {
        EXPECT_EQ(-1, t.call(&r, row, {t.values().number(1)}));
        EXPECT_EQ("Argument 0 is not the expected type. Expected "
                  "ryhzx::string, but got: double",
                  HandlerTest::message(r));
        // With no argument at all the call must fail with a message that gives the count.
        EXPECT_EQ(-1, t.call(&r, row, {}));
        EXPECT_NE(std::string::npos,
                  HandlerTest::message(r).find("when only 0 arguments"));
        // "x" is text but no date, so the failure comes from parsing. With false as the last
        // argument, where the tests above pass true, the error must carry no details.
        EXPECT_EQ(-1, t.call(&r, row, {t.values().text("x")}, false));
        EXPECT_FALSE(r.error().hasDetails());
    }
}

}  // namespace
