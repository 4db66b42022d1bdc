/*
 * Runs script snippets against the Calendar script class and compares their text results with
 * fixed strings or with what a native koncs_Calendar gives. Native calendars enter a script as
 * text: a test builds one, literal() turns it into a quoted script string, and the script's
 * fromString reads it. The fixture loads small script helpers first and keeps one environment per
 * test, so a variable such as c or i set in one eval is still there in the next. The tests go from
 * an empty calendar through queries and iterators to stale iterators and set operations.
 */
#include <gaxa_calendar.h>

#include <gaxa_calendariterator.h>
#include <gaxa_calendarstringutil.h>
#include <gaxm_scriptenvironmenttestutil.h>

#include <koncs_calendar.h>
#include <koncs_packedcalendar.h>

#include <kemt_calendarutil.h>

#include <zuki_factoryutil.h>
#include <zukp_scriptobject.h>
#include <zu3u_v8testenvironment.h>

#include <gtest/gtest.h>

#include <string>

// The whole file, tests too, in a namespace of its own: the test files
// of this package are compiled in batches (UNITY_TESTS), and its
// file-local names must not meet another file's.
namespace gaxa_calendar_test {
namespace {

using gaxa::CalendarStringUtil;

int ymd(int y, int m, int d) { return kemt::CalendarUtil::ymdToSerial(y, m, d); }

const unsigned char SUN = koncs_PackedCalendar::weekdayBit(1);
const unsigned char SAT = koncs_PackedCalendar::weekdayBit(7);

// January 2020 (the 1st a Wednesday), Saturdays and Sundays off, holidays
// on the 1st and the 20th (a Monday).
koncs_Calendar january()
{
    koncs_Calendar c;
    c.changeRange(ymd(2020, 1, 1), ymd(2020, 1, 31));
    c.addToWeekend(SAT | SUN);
    c.addHoliday(ymd(2020, 1, 1));
    // Giving a day a code is enough to make it a holiday: the tests expect the 20th among the
    // holidays although addHoliday is not called for it.
    c.addHolidayCode(ymd(2020, 1, 20), 4);
    return c;
}

// A script literal of `calendar`'s text.
std::string literal(const koncs_Calendar &calendar)
{
    std::string text = CalendarStringUtil::toString(calendar);
    std::string out = "'";
    // Base64 has no quote or backslash, so the CR LF between lines is all that needs escaping; a
    // raw line break inside a quoted script string is a syntax error. january() makes a 29-byte
    // record, 40 characters on one line, but a longer calendar brings breaks.
    for (char c : text) {
        out += c == '\r' ? std::string("\\r")
             : c == '\n' ? std::string("\\n") : std::string(1, c);
    }
    return out + "'";
}

// D takes months from 1, while Date.UTC counts them from 0. walk drops the year ("2020-01-02"
// becomes "01-02") and leaves its iterator at the end. err returns the error's text, or 'no error'
// when nothing was thrown, so a missing error shows up in the compared string.
const char k_HELPERS[] =
    "function D(y, m, d) { return new Date(Date.UTC(y, m - 1, d)); }"
    "function S(date) { return date.toISOString().slice(0, 10); }"
    "function walk(it) { var a = []; while (it.valid()) {"
    "  a.push(S(it.date()).slice(5)); it.next(); } return a.join(); }"
    "function err(f) { try { f(); return 'no error'; }"
    "  catch (e) { return String(e); } }";

// Googletest builds a new fixture for each test, so script globals do not reach another test.
// d_env is a member and is therefore ready before the constructor body loads the helpers.
struct CalendarTest : ::testing::Test {
    CalendarTest() { d_env.evaluate(k_HELPERS); }
    std::string eval(const std::string &source)
    {
        return d_env.evaluate(source);
    }
    gaxm::ScriptEnvironmentTestUtil d_env;
};

// An empty range shows as a first date after the last. The two iterator methods still return an
// iterator, one already at its end, while beginBusinessDays and beginHolidays answer null for a
// date that such a range cannot hold.
TEST_F(CalendarTest, NewCalendarIsEmpty)
{
    // Script dates are proleptic Gregorian: 0001-01-01 of the calendar
    // (Julian before 1752) is their 0000-12-30.
    EXPECT_EQ("9999-12-31,0000-12-30,false,false,false,false,true,true,"
              "N7ndAAABAAAA",
              eval("var c = new kernel.Calendar();"
                   "[S(c.firstDate()), S(c.lastDate()),"
                   " c.businessDaysIterator().valid(),"
                   " c.holidaysIterator().valid(),"
                   " c.isHoliday(D(2020, 1, 1)), c.isWeekend(D(2020, 1, 4)),"
                   " c.beginBusinessDays(D(2020, 1, 1)) === null,"
                   " c.beginHolidays(D(2020, 1, 1)) === null,"
                   " c.toString()].join()"));
}

TEST_F(CalendarTest, QueriesOfATextWrittenNatively)
{
    eval("var c = new kernel.Calendar(); c.fromString(" + literal(january())
         + ");");
    EXPECT_EQ("2020-01-01,2020-01-31", eval("[S(c.firstDate()), "
                                            "S(c.lastDate())].join()"));
    // 2020-02-03 is a Monday past the range and simply no holiday, while 2021-05-01 is a Saturday
    // and counts as weekend more than a year past the last date: weekend days hold without regard
    // to the range. The 20th is a holiday but no weekend day.
    struct { const char *call; const char *expected; } cases[] = {
        { "c.isBusinessDay(D(2020, 1, 2))",    "true" },
        { "c.isBusinessDay(D(2020, 1, 1))",    "false" },
        { "c.isNonBusinessDay(D(2020, 1, 4))", "true" },
        { "c.isNonBusinessDay(D(2020, 1, 6))", "false" },
        { "c.isHoliday(D(2020, 1, 20))",       "true" },
        { "c.isHoliday(D(2020, 2, 3))",        "false" },   // outside
        { "c.isWeekend(D(2020, 1, 4))",        "true" },
        { "c.isWeekend(D(2021, 5, 1))",        "true" },    // outside too
        { "c.isWeekend(D(2020, 1, 20))",       "false" },
    };
    for (const auto &k : cases) {
        EXPECT_EQ(k.expected, eval(k.call)) << k.call;
    }
    // Outside the range the business-day questions have no answer.
    const std::string outside = eval("err(function () {"
                                     " c.isBusinessDay(D(2020, 2, 1)); })");
    // The two probes sit one day beyond the range, February 1st after the last date and December
    // 31st before the first, so an off-by-one in either bound shows here.
    EXPECT_NE(std::string::npos,
              outside.find(gaxa::Calendar::k_OUT_OF_RANGE)) << outside;
    EXPECT_NE(std::string::npos,
              eval("err(function () { c.isNonBusinessDay(D(2019, 12, 31)); })")
                  .find(gaxa::Calendar::k_OUT_OF_RANGE));
    // A day is named by its UTC midnight; other values are no date.
    for (const char *bad : {"new Date(Date.UTC(2020, 0, 2, 12))", "'x'",
                            "20200102", "undefined"}) {
        // The first value is noon UTC on January 2nd, a day inside the range, so its time of day
        // is what gets it refused. The error has to name the argument.
        const std::string failed = eval(
            std::string("err(function () { c.isBusinessDay(") + bad + "); })");
        EXPECT_NE(std::string::npos, failed.find("'date'")) << bad << failed;
    }
    // The text comes back as it was written.
    EXPECT_EQ(CalendarStringUtil::toString(january()), eval("c.toString()"));
}

TEST_F(CalendarTest, Iterators)
{
    eval("var c = new kernel.Calendar(); c.fromString(" + literal(january())
         + ");");
    // January 2020 has 23 days from Monday to Friday; the holidays on the 1st and the 20th leave
    // these 21.
    EXPECT_EQ("01-02,01-03,01-06,01-07,01-08,01-09,01-10,01-13,01-14,01-15,"
              "01-16,01-17,01-21,01-22,01-23,01-24,01-27,01-28,01-29,01-30,"
              "01-31",
              eval("walk(c.businessDaysIterator())"));
    EXPECT_EQ("01-01,01-20", eval("walk(c.holidaysIterator())"));
    // advance(1000) runs over the 21 business days and stops at the end, from where one step back
    // gives the 31st. beginBusinessDays on the 31st, the last date, gives null, whereas
    // beginHolidays on the 21st gives an iterator at its end that can still step back to the 20th.
    // Unlike isBusinessDay, beginHolidays takes a time of day, here 15:00.
    struct { const char *source; const char *expected; } cases[] = {
        { "var i = c.businessDaysIterator(); i.advance(1000);"
          "[i.valid(), (i.advance(-1), S(i.date()))].join()",
          "false,2020-01-31" },
        { "var i = c.holidaysIterator(); i.advance(5); i.advance(-1);"
          "S(i.date())", "2020-01-20" },
        { "var i = c.businessDaysIterator(); i.advance(-5); S(i.date())",
          "2020-01-02" },
        { "var i = c.holidaysIterator(); i.advance(-5); S(i.date())",
          "2020-01-01" },
        { "var i = c.businessDaysIterator(); i.advance(3); i.advance(0);"
          "S(i.date())", "2020-01-07" },
        { "S(c.beginBusinessDays(D(2020, 1, 1)).date())", "2020-01-02" },
        { "S(c.beginBusinessDays(D(2020, 1, 18)).date())", "2020-01-21" },
        { "c.beginBusinessDays(D(2020, 1, 31)) === null", "true" },  // last
        { "c.beginBusinessDays(D(2019, 12, 31)) === null", "true" },
        { "S(c.beginHolidays(new Date(Date.UTC(2020, 0, 2, 15))).date())",
          "2020-01-20" },
        { "c.beginHolidays(D(2020, 1, 31)) === null", "true" },
        { "var i = c.beginHolidays(D(2020, 1, 21)); [i.valid(),"
          " (i.advance(-1), S(i.date()))].join()", "false,2020-01-20" },
    };
    for (const auto &k : cases) {
        EXPECT_EQ(k.expected, eval(k.source)) << k.source;
    }
    const std::string end = eval("var i = c.holidaysIterator(); i.advance(2);"
                                 "err(function () { i.date(); })");
    EXPECT_NE(std::string::npos,
              end.find(gaxa::CalendarIterator::k_NOT_AT_A_DATE)) << end;
    const std::string badStep = eval("var i = c.holidaysIterator();"
                                     "err(function () { i.advance('x'); })");
    EXPECT_NE(std::string::npos, badStep.find("arguments[0]")) << badStep;
    // i is the global left by the previous eval; the refused argument must not have moved it off
    // the first holiday.
    EXPECT_EQ("2020-01-01", eval("S(i.date())"));

    // No business days at all: at the end at once.
    koncs_Calendar weekend;
    weekend.changeRange(ymd(2020, 1, 4), ymd(2020, 1, 5));
    weekend.addToWeekend(SAT | SUN);
    EXPECT_EQ("false", eval("var w = new kernel.Calendar(); w.fromString("
                            + literal(weekend)
                            + "); w.businessDaysIterator().valid()"));
}

TEST_F(CalendarTest, IteratorsOfAChangedOrDisposedCalendar)
{
    koncs_Calendar other;
    other.changeRange(ymd(2020, 1, 1), ymd(2020, 3, 31));
    other.addHoliday(ymd(2020, 2, 10));
    const std::string setup =
        "c.fromString(" + literal(january())
        + "); var o = new kernel.Calendar(); o.fromString(" + literal(other)
        + "); var i = c.businessDaysIterator(), h = c.holidaysIterator();";
    // "dispose" has to stay last: the check after the loop calls firstDate on the c that the final
    // pass leaves behind.
    const char *changes[] = {
        "c.fromString(o.toString());",
        "c.unionBusinessDays(o);",
        "c.intersectNonBusinessDays(o);",
        "dispose",
    };
    for (const char *change : changes) {
        // A calendar made natively, so that the test can dispose of it.
        kyrma::ManagedPtr<zukp::ScriptObject> made =
            zuki::FactoryUtil::create(
                &d_env.engine(), kyrma::ManagedPtrUtil::make<gaxa::Calendar>(
                                     nullptr, &d_env.engine()));
        gaxa::Calendar *native =
            dynamic_cast<gaxa::Calendar *>(made->hostedObject());
        // The global must be in place before setup runs, since setup calls c.fromString and takes
        // both iterators from c.
        d_env.setGlobal("c", made.get());
        eval(setup);
        if (std::string(change) == "dispose") {
            native->dispose();
            // The calendar has given up its storage, but i and h hold shares of the same
            // CalendarStore, so valid() can still read the disposed flag there.
            EXPECT_EQ(nullptr, native->calendar());
        }
        else {
            EXPECT_EQ("[nil]", eval(change)) << change;   // null, no error
        }
        // These calls would move a current iterator; on a stale one all three return before
        // touching a stored position.
        EXPECT_EQ("false,false", eval("i.next(); i.advance(3); h.advance(-1);"
                                      "[i.valid(), h.valid()].join()"))
            << change;
        const std::string failed = eval("err(function () { h.date(); })");
        EXPECT_NE(std::string::npos,
                  failed.find(gaxa::CalendarIterator::k_NOT_AT_A_DATE))
            << change << failed;
    }
    // A disposed calendar refuses every call.
    EXPECT_NE(std::string::npos,
              eval("err(function () { c.firstDate(); })").find("garbage"));
    // An invalid text is no change: the iterators go on.
    eval("c = new kernel.Calendar();" + setup);
    // '!' is refused as the first character, so no bytes reach the record reader and it fails
    // before anything is replaced. The change count must stay as it was, or i would turn stale.
    eval("c.fromString('!'); c.fromString('');");
    EXPECT_EQ("true,2020-01-02", eval("[i.valid(), S(i.date())].join()"));
}

TEST_F(CalendarTest, SetOperations)
{
    // a and b overlap from the 13th to the 17th and differ in weekend days and holidays, so the
    // four operations have something to merge; far shares no day with a.
    koncs_Calendar a;                         // Mon 6th .. Fri 17th
    a.changeRange(ymd(2020, 1, 6), ymd(2020, 1, 17));
    a.addToWeekend(SUN);
    a.addHoliday(ymd(2020, 1, 8));
    koncs_Calendar b;                         // Mon 13th .. Fri 24th
    b.changeRange(ymd(2020, 1, 13), ymd(2020, 1, 24));
    b.addToWeekend(SAT);
    b.addHoliday(ymd(2020, 1, 14));
    koncs_Calendar far;                       // February, no overlap
    far.changeRange(ymd(2020, 2, 3), ymd(2020, 2, 7));
    far.addToWeekend(SAT);

    const std::string setup =
        "function cal(t) { var c = new kernel.Calendar(); c.fromString(t);"
        " return c; } var A = " + literal(a) + ", B = " + literal(b)
        + ", F = " + literal(far) + ";";
    eval(setup);
    struct { const char *op; const char *calendar; } cases[] = {
        { "unionBusinessDays", "B" },
        { "unionNonBusinessDays", "B" },
        { "intersectBusinessDays", "B" },
        { "intersectNonBusinessDays", "B" },
        { "intersectBusinessDays", "F" },
        { "intersectNonBusinessDays", "F" },
    };
    // The expected text comes from the same operation on native calendars, so this checks that a
    // script method reaches its native counterpart, not what the operation computes. cal() makes
    // new script calendars for each case, so no result carries over.
    for (const auto &k : cases) {
        koncs_Calendar expected = a;
        koncs_Calendar with = std::string(k.calendar) == "B" ? b : far;
        const std::string op = k.op;
        if (op == "unionBusinessDays") expected.unionBusinessDays(with);
        if (op == "unionNonBusinessDays") expected.unionNonBusinessDays(with);
        if (op == "intersectBusinessDays") expected.intersectBusinessDays(with);
        if (op == "intersectNonBusinessDays") {
            expected.intersectNonBusinessDays(with);
        }
        EXPECT_EQ(CalendarStringUtil::toString(expected),
                  eval("var x = cal(A); x." + op + "(cal(" + k.calendar
                       + ")); x.toString()"))
            << op << " " << k.calendar;
    }
    // Disjoint ranges: empty, the weekend days (as merged) kept.
    EXPECT_EQ("9999-12-31,0000-12-30,true,true,false",
              eval("var x = cal(A); x.intersectBusinessDays(cal(F));"
                   "[S(x.firstDate()), S(x.lastDate()),"
                   " x.isWeekend(D(2020, 1, 5)), x.isWeekend(D(2020, 1, 4)),"
                   " x.holidaysIterator().valid()].join()"));
    // Only a Calendar is an operand.
    const std::string failed =
        eval("err(function () { cal(A).unionBusinessDays({}); })");
    EXPECT_NE(std::string::npos, failed.find("Calendar")) << failed;
}

}  // close unnamed namespace
}  // close namespace gaxa_calendar_test
