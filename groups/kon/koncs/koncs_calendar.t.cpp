/*
 * Exercises calendars over short date ranges, mostly early 2017, whose non-business days can be
 * counted by hand. The tests set a range, weekend days and holidays, run a query, a merge or a
 * range change, and compare dates, counts or the text that describe() makes of the packed form.
 * That text covers range, weekend transitions, holidays and codes at once, so one comparison
 * catches a change in any of them. For a koncs_Calendar the count of non-business days is often
 * checked beside the packed content, since the two must agree after a change. The tests share the
 * helpers and weekday masks below but no mutable state.
 */
#include <koncs_calendar.h>

#include <koncs_packedcalendar.h>

#include <kemt_calendarutil.h>
#include <kyrma_testallocator.h>

#include <gtest/gtest.h>

#include <new>
#include <string>
#include <vector>

namespace {

// Dates are passed as day serials, where 1 is 0001-01-01 and 3652061 is 9999-12-31, so adding one
// to a serial gives the next valid day.
int serial(int y, int m, int d) { return kemt::CalendarUtil::ymdToSerial(y, m, d); }

// Weekdays are numbered from 1 for Sunday to 7 for Saturday. Each mask has the bit of one day, and
// a weekend set is the OR of several masks.
const unsigned char SUN = koncs_PackedCalendar::weekdayBit(1);
const unsigned char MON = koncs_PackedCalendar::weekdayBit(2);
const unsigned char FRI = koncs_PackedCalendar::weekdayBit(6);
const unsigned char SAT = koncs_PackedCalendar::weekdayBit(7);

// A readable picture of a packed calendar, for comparisons.
std::string describe(const koncs_PackedCalendar &c)
{
    // An empty calendar gives "3652061..1 weekends: holidays:", because its first date is the
    // highest serial and its last date is 1.
    std::string s = std::to_string(c.firstDate()) + ".."
                  + std::to_string(c.lastDate()) + " weekends:";
    for (const auto &t : c.weekendDaysTransitions()) {
        // The weekday set is an unsigned char, which to_string takes as an int, so the set appears
        // as a number and not as a character.
        s += " " + std::to_string(t.date) + "=" + std::to_string(t.weekdays);
    }
    s += " holidays:";
    for (int i = 0; i < c.numHolidays(); ++i) {
        s += " " + std::to_string(c.holidayDate(i)) + "{";
        // Codes come out in stored order, so a comparison also checks that they are sorted. A
        // holiday without codes appears as "{}".
        for (const int *p = c.beginHolidayCodes(i); p != c.endHolidayCodes(i);
             ++p) {
            s += std::to_string(*p) + (p + 1 != c.endHolidayCodes(i) ? ","
                                                                    : "");
        }
        s += "}";
    }
    return s;
}

std::vector<int> businessDays(const koncs_Calendar &c)
{
    // Collects the dates through the iterator, so the tests that use it check iteration and not
    // just the count.
    std::vector<int> days;
    for (auto it = c.beginBusinessDays(); it != c.endBusinessDays(); ++it) {
        days.push_back(*it);
    }
    return days;
}

// January 2017, Saturdays and Sundays off, a holiday on the 2nd.
koncs_Calendar january(kyrma::Allocator *a = nullptr)
{
    koncs_Calendar c(a);
    c.changeRange(serial(2017, 1, 1), serial(2017, 1, 31));
    // No transition exists yet, so this creates one that starts at serial 1 and the weekend
    // applies to the whole range.
    c.addToWeekend(SAT | SUN);
    c.addHoliday(serial(2017, 1, 2));
    return c;
}

// February 2017, no weekend days, a holiday on the 14th.
koncs_Calendar february()
{
    koncs_Calendar c;
    // There is deliberately no weekend transition here: the merge tests use this calendar as the
    // partner whose transition list is empty.
    c.changeRange(serial(2017, 2, 1), serial(2017, 2, 28));
    c.addHoliday(serial(2017, 2, 14));
    return c;
}

// Serials run on across the 1752 changeover: September 2 is 639798 and September 14 is 639799. The
// weekday therefore moves just from Wednesday to Thursday, although the calendar dates are twelve
// apart.
TEST(CalendarTest, DaysOfTheWeekAndValidDatesAcross1752)
{
    EXPECT_EQ(7, koncs_PackedCalendar::dayOfWeek(1)) << "0001-01-01 Saturday";
    EXPECT_EQ(4, koncs_PackedCalendar::dayOfWeek(639798))
        << "1752-09-02 Wednesday";
    EXPECT_EQ(5, koncs_PackedCalendar::dayOfWeek(639799))
        << "1752-09-14 Thursday";
    EXPECT_EQ(1, koncs_PackedCalendar::dayOfWeek(serial(2017, 1, 1)))
        << "2017-01-01 Sunday";
    EXPECT_EQ(6, koncs_PackedCalendar::dayOfWeek(3652061))
        << "9999-12-31 Friday";

    // September 3 to 13, 1752 do not exist, and both ends of that gap are tried. 1700 is a leap
    // year under the older rule that every fourth year is one, 1900 is not one under the later
    // rule, and 2000 is one because 400 divides it. The years 0 and 10000 lie just outside the
    // supported span.
    struct Case {
        int  year, month, day;
        bool valid;
    } cases[] = {
        {1752, 9, 2, true},   {1752, 9, 14, true},  {1752, 9, 3, false},
        {1752, 9, 13, false}, {1700, 2, 29, true},  {1900, 2, 29, false},
        {2000, 2, 29, true},  {1, 1, 1, true},      {9999, 12, 31, true},
        {0, 12, 31, false},   {10000, 1, 1, false}, {2017, 13, 1, false},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.valid, kemt::CalendarUtil::isValidYearMonthDay(
                               c.year, c.month, c.day))
            << c.year << "-" << c.month << "-" << c.day;
    }
}

// January 2017 begins on a Sunday, so it has five Sundays and four Saturdays. With the holiday on
// Monday the 2nd that makes 10 non-business days and leaves 31 - 10 = 21 business days, the first
// of them on the 3rd.
TEST(CalendarTest, CacheOfAMonth)
{
    const koncs_Calendar c = january();
    EXPECT_EQ(31, c.length());
    EXPECT_EQ(10, c.numNonBusinessDays());
    EXPECT_EQ(serial(2017, 1, 3), *c.beginBusinessDays());
    EXPECT_TRUE(c.isNonBusinessDay(serial(2017, 1, 1)));   // Sunday
    EXPECT_TRUE(c.isNonBusinessDay(serial(2017, 1, 2)));   // holiday
    EXPECT_TRUE(c.isNonBusinessDay(serial(2017, 1, 28)));  // Saturday
    EXPECT_TRUE(c.isBusinessDay(serial(2017, 1, 31)));
    EXPECT_TRUE(c.isWeekendDay(serial(2017, 1, 7)));
    EXPECT_FALSE(c.isWeekend(serial(2017, 1, 9)));
    EXPECT_EQ(21u, businessDays(c).size());

    // A default calendar has a first date above its last date, so no date is in range. Its first
    // business day position is the end position, whose offset is -1.
    koncs_Calendar empty;
    EXPECT_EQ(koncs_PackedCalendar::k_MAX_SERIAL, empty.firstDate());
    EXPECT_EQ(1, empty.lastDate());
    EXPECT_EQ(-1, empty.beginBusinessDays().offset());
    EXPECT_TRUE(businessDays(empty).empty());
}

// A transition replaces the weekend set from its own date on and holds until the next one. The
// first lies before the range and still governs the 1st to the 15th, while the third starts after
// the range and must not affect the count.
TEST(CalendarTest, WeekendTransitionsChangeTheCacheFromTheirDate)
{
    koncs_Calendar c;
    c.changeRange(serial(2017, 1, 1), serial(2017, 1, 31));
    c.addWeekendDaysTransition(serial(2016, 6, 1), SAT | SUN);
    c.addWeekendDaysTransition(serial(2017, 1, 16), FRI | SAT);
    c.addWeekendDaysTransition(serial(2017, 3, 1), MON);   // after the range
    EXPECT_TRUE(c.isNonBusinessDay(serial(2017, 1, 15)));   // Sunday, old set
    EXPECT_TRUE(c.isBusinessDay(serial(2017, 1, 13)));      // Friday, old set
    EXPECT_TRUE(c.isBusinessDay(serial(2017, 1, 22)));      // Sunday, new set
    EXPECT_TRUE(c.isNonBusinessDay(serial(2017, 1, 20)));   // Friday, new set
    // isWeekend() answers for dates outside the range too, but before the first transition no day
    // is a weekend day.
    EXPECT_FALSE(c.isWeekend(serial(2016, 5, 31))) << "before any transition";
    // Sat/Sun 1-15: 1,7,8,14,15; Fri/Sat 16-31: 20,21,27,28.
    EXPECT_EQ(9, c.numNonBusinessDays());
}

// Holidays are stored as offsets from the first date, so moving that date must rewrite the
// offsets. The holiday on the 10th goes from offset 9 to offset 5, and its codes move to the front
// once those of the 2nd are dropped.
TEST(CalendarTest, ChangeRangeDropsAndRebasesHolidays)
{
    koncs_PackedCalendar c;
    c.changeRange(serial(2017, 1, 1), serial(2017, 1, 31));
    c.addHolidayCode(serial(2017, 1, 2), 5);
    c.addHolidayCode(serial(2017, 1, 10), 7);
    // Code 3 is added after 7 and must end up before it, since the codes of a holiday are kept
    // sorted and unique.
    c.addHolidayCode(serial(2017, 1, 10), 3);
    c.addHolidayCode(serial(2017, 1, 10), 7);   // once only
    c.addHolidayCode(serial(2017, 1, 30), 9);
    c.changeRange(serial(2017, 1, 5), serial(2017, 1, 20));
    EXPECT_EQ(std::to_string(serial(2017, 1, 5)) + ".."
                  + std::to_string(serial(2017, 1, 20))
                  + " weekends: holidays: "
                  + std::to_string(serial(2017, 1, 10)) + "{3,7}",
              describe(c));
    c.addToWeekend(SUN);
    c.changeRange(serial(2018, 1, 1), serial(2018, 1, 31));   // no overlap
    EXPECT_EQ(0, c.numHolidays());
    // A last date below the first makes the calendar empty whatever the two values are: the stored
    // range becomes k_MAX_SERIAL..1 and not 2..1.
    c.changeRange(2, 1);
    EXPECT_TRUE(c.isEmpty());
    EXPECT_EQ(koncs_PackedCalendar::k_MAX_SERIAL, c.firstDate());
    ASSERT_EQ(1u, c.weekendDaysTransitions().size()) << "transitions stay";
    EXPECT_EQ(1, c.weekendDaysTransitions()[0].date);
    EXPECT_EQ(SUN, c.weekendDaysTransitions()[0].weekdays);
}

// The result covers both ranges, and a day is non-business if either calendar's weekend rule or
// holidays make it so. February brings no transitions, so January's Saturday and Sunday rule
// carries over to the February dates.
TEST(CalendarTest, UnionOfNonBusinessDays)
{
    koncs_Calendar c = january();
    c.unionNonBusinessDays(february());
    EXPECT_EQ(serial(2017, 1, 1), c.firstDate());
    EXPECT_EQ(serial(2017, 2, 28), c.lastDate());
    EXPECT_TRUE(c.isHoliday(serial(2017, 1, 2)));
    EXPECT_TRUE(c.isHoliday(serial(2017, 2, 14)));
    EXPECT_TRUE(c.isNonBusinessDay(serial(2017, 2, 4)));   // Saturday
    EXPECT_TRUE(c.isNonBusinessDay(serial(2017, 2, 26)));  // Sunday
    EXPECT_TRUE(c.isBusinessDay(serial(2017, 2, 13)));
    // January 10 + February 8 weekend days + the 14th.
    EXPECT_EQ(19, c.numNonBusinessDays());

    // An empty calendar adds no range.
    koncs_Calendar e;
    // The empty range k_MAX_SERIAL..1 is neutral when the lower first date and the higher last
    // date are taken, so the result equals January exactly.
    e.unionNonBusinessDays(january());
    EXPECT_EQ(describe(january().packedCalendar()),
              describe(e.packedCalendar()));
    EXPECT_EQ(10, e.numNonBusinessDays());
}

// A day stays non-business when it is so in both calendars. The ranges have no date in common, so
// neither holiday survives, and since February's transition list is empty the merged weekend list
// is empty too. All 59 days become business days.
TEST(CalendarTest, UnionOfBusinessDays)
{
    koncs_Calendar c = january();
    c.unionBusinessDays(february());
    EXPECT_EQ(serial(2017, 1, 1), c.firstDate());
    EXPECT_EQ(serial(2017, 2, 28), c.lastDate());
    EXPECT_EQ(0, c.packedCalendar().numHolidays())
        << "both holidays lie outside the common range";
    EXPECT_TRUE(c.packedCalendar().weekendDaysTransitions().empty());
    EXPECT_EQ(0, c.numNonBusinessDays());
}

// January and February share no date, so intersecting the ranges must give the standard empty
// range and drop the holidays. Weekend transitions do not depend on the range and can outlive it.
TEST(CalendarTest, IntersectionsOfDisjointRangesAreEmpty)
{
    for (int op = 0; op < 2; ++op) {
        koncs_Calendar c = january();
        op == 0 ? c.intersectBusinessDays(february())
                : c.intersectNonBusinessDays(february());
        EXPECT_EQ(koncs_PackedCalendar::k_MAX_SERIAL, c.firstDate()) << op;
        EXPECT_EQ(1, c.lastDate()) << op;
        EXPECT_EQ(0, c.packedCalendar().numHolidays()) << op;
        EXPECT_TRUE(businessDays(c).empty()) << op;
    }
    // The union weekend merge keeps January's transition; so does the
    // intersection only when both have one.
    koncs_Calendar c = january();
    // Intersecting business days means uniting the non-business days, so January's weekend set is
    // kept although the range is now empty.
    c.intersectBusinessDays(february());
    ASSERT_EQ(1u, c.packedCalendar().weekendDaysTransitions().size());
    EXPECT_EQ(SAT | SUN, c.packedCalendar().weekendDaysTransitions()[0].weekdays);
}

// The common range is January 10 to 31, so A's holidays on the 2nd and 9th drop out of both
// results. The 16th is a holiday in both calendars and receives the sorted union of the codes,
// {2,3,8}.
TEST(CalendarTest, IntersectionsOverACommonRange)
{
    // A: 1..31 Jan, Sat/Sun, holidays 2nd {1,3}, 9th {4}, 16th {8}.
    // B: 10 Jan..10 Feb, Sun/Mon, holidays 2nd is outside, 16th {2,3},
    //    20th {6}, 23rd {6}.
    koncs_Calendar a;
    a.changeRange(serial(2017, 1, 1), serial(2017, 1, 31));
    a.addToWeekend(SAT | SUN);
    a.addHolidayCode(serial(2017, 1, 2), 1);
    a.addHolidayCode(serial(2017, 1, 2), 3);
    a.addHolidayCode(serial(2017, 1, 9), 4);
    a.addHolidayCode(serial(2017, 1, 16), 8);
    koncs_Calendar b;
    b.changeRange(serial(2017, 1, 10), serial(2017, 2, 10));
    b.addToWeekend(SUN | MON);
    b.addHolidayCode(serial(2017, 1, 16), 2);
    b.addHolidayCode(serial(2017, 1, 16), 3);
    b.addHolidayCode(serial(2017, 1, 20), 6);   // Friday: A's business day
    b.addHolidayCode(serial(2017, 1, 21), 5);   // Saturday: A's weekend

    koncs_Calendar n = a;
    // The shared weekend day is Sunday. B's holiday on Friday the 20th is dropped because that is
    // a business day in A, while the one on Saturday the 21st stays because A has it as a weekend
    // day.
    n.intersectNonBusinessDays(b);
    EXPECT_EQ(serial(2017, 1, 10), n.firstDate());
    EXPECT_EQ(serial(2017, 1, 31), n.lastDate());
    EXPECT_EQ(std::to_string(serial(2017, 1, 10)) + ".."
                  + std::to_string(serial(2017, 1, 31)) + " weekends: 1="
                  + std::to_string(SUN) + " holidays: "
                  + std::to_string(serial(2017, 1, 16)) + "{2,3,8} "
                  + std::to_string(serial(2017, 1, 21)) + "{5}",
              describe(n.packedCalendar()));
    // Sundays 15, 22, 29 and the two holidays.
    EXPECT_EQ(5, n.numNonBusinessDays());

    koncs_Calendar u = a;
    // Here the weekend sets are united to Saturday, Sunday and Monday, and B's holidays on the
    // 20th and 21st are both kept because either calendar is enough.
    u.intersectBusinessDays(b);
    EXPECT_EQ(std::to_string(serial(2017, 1, 10)) + ".."
                  + std::to_string(serial(2017, 1, 31)) + " weekends: 1="
                  + std::to_string(SAT | SUN | MON) + " holidays: "
                  + std::to_string(serial(2017, 1, 16)) + "{2,3,8} "
                  + std::to_string(serial(2017, 1, 20)) + "{6} "
                  + std::to_string(serial(2017, 1, 21)) + "{5}",
              describe(u.packedCalendar()));
    EXPECT_TRUE(u.isNonBusinessDay(serial(2017, 1, 20)));
    EXPECT_TRUE(u.isNonBusinessDay(serial(2017, 1, 23)));   // Monday
}

// The merged list has an entry for each date on which either list changes. Both calendars have an
// empty range, so the text isolates the weekend lists.
TEST(CalendarTest, WeekendMergesWithPartnersNotYetInForce)
{
    koncs_PackedCalendar a;
    a.addToWeekend(SAT | SUN);   // from 0001-01-01
    koncs_PackedCalendar b;
    b.addWeekendDaysTransition(serial(2000, 1, 1), FRI | SAT);
    b.addWeekendDaysTransition(serial(2010, 1, 1), MON);

    koncs_PackedCalendar u = a;
    // At serial 1 only a is in force and its set is taken alone. In 2000 b adds Friday, and in
    // 2010 Monday replaces b's earlier set, so Friday disappears again.
    u.mergeUnionOfNonBusinessDays(b, false);
    EXPECT_EQ("3652061..1 weekends: 1=" + std::to_string(SAT | SUN) + " "
                  + std::to_string(serial(2000, 1, 1)) + "="
                  + std::to_string(FRI | SAT | SUN) + " "
                  + std::to_string(serial(2010, 1, 1)) + "="
                  + std::to_string(MON | SAT | SUN) + " holidays:",
              describe(u));

    koncs_PackedCalendar i = a;
    // Until 2000 b has no weekend, so the entry at serial 1 is the empty set, shown as 0. Saturday
    // is common from 2000, and nothing is common from 2010. Empty sets stay in the list because
    // they end the set before them.
    i.mergeIntersectionOfNonBusinessDays(b, false);
    EXPECT_EQ("3652061..1 weekends: 1=0 "
                  + std::to_string(serial(2000, 1, 1)) + "="
                  + std::to_string(SAT) + " "
                  + std::to_string(serial(2010, 1, 1)) + "=0 holidays:",
              describe(i));

    // A date in both lists yields one entry.
    koncs_PackedCalendar c;
    c.addWeekendDaysTransition(serial(2000, 1, 1), SUN);
    c.mergeUnionOfNonBusinessDays(b, false);
    EXPECT_EQ(2u, c.weekendDaysTransitions().size());
    EXPECT_EQ(FRI | SAT | SUN, c.weekendDaysTransitions()[0].weekdays);

    // With one list empty the intersection is empty, the union the other.
    koncs_PackedCalendar none;
    koncs_PackedCalendar x = b;
    x.mergeIntersectionOfNonBusinessDays(none, false);
    EXPECT_TRUE(x.weekendDaysTransitions().empty());
    none.mergeUnionOfNonBusinessDays(b, false);
    EXPECT_EQ(describe(b), describe(none));
}

// Each merge runs under rising allocation limits, so that a failure can strike at different steps.
// After a bad_alloc the range, holidays, weekends and count must all be as they were.
TEST(CalendarTest, FailedAllocationInAMergeChangesNothing)
{
    kyrma::TestAllocator ta;
    // This calendar does not use the test allocator, so its memory does not enter into the limits
    // or the block count at the end.
    koncs_Calendar       other = january();
    other.addHolidayCode(serial(2017, 1, 20), 4);
    for (int limit = 0; limit < 40; ++limit) {
        for (int op = 0; op < 4; ++op) {
            koncs_Calendar c(&ta);
            c.changeRange(serial(2017, 1, 10), serial(2017, 2, 10));
            c.addToWeekend(SUN);
            c.addHolidayCode(serial(2017, 1, 20), 2);
            c.addHolidayCode(serial(2017, 2, 1), 1);
            // The picture and the count are taken before the limit is set, so that they describe
            // the untouched calendar.
            const std::string before = describe(c.packedCalendar());
            const int nonBusinessBefore = c.numNonBusinessDays();
            ta.setAllocationLimit(limit);
            bool failed = false;
            try {
                switch (op) {
                  case 0: c.unionBusinessDays(other); break;
                  case 1: c.unionNonBusinessDays(other); break;
                  case 2: c.intersectBusinessDays(other); break;
                  default: c.intersectNonBusinessDays(other); break;
                }
            }
            catch (const std::bad_alloc &) {
                failed = true;
            }
            // The limit is lifted before the checks and before the next calendar is built, which
            // would otherwise run under the old limit.
            ta.setAllocationLimit(-1);
            if (failed) {
                EXPECT_EQ(before, describe(c.packedCalendar()))
                    << "limit " << limit << " op " << op;
                EXPECT_EQ(nonBusinessBefore, c.numNonBusinessDays())
                    << "limit " << limit << " op " << op;
            }
        }
    }
    // The calendars built on the test allocator are gone once the loops end, so a block still in
    // use would be a leak from a successful or a failed merge.
    EXPECT_EQ(0, ta.numBlocksInUse());
}

// Outside the range a date is neither a business day nor a non-business day, so one answer is not
// the negation of the other. Weekend queries ignore the range: January 1 is a weekend day though
// the range starts on the 2nd.
TEST(CalendarTest, QueriesOutsideTheRangeReadNoBit)
{
    koncs_Calendar c;
    c.changeRange(serial(2017, 1, 2), serial(2017, 1, 8));   // Mon .. Sun
    c.addToWeekend(SAT | SUN);
    c.addHoliday(serial(2017, 1, 4));
    struct { int date; bool business, nonBusiness, holiday, weekend; } cases[] = {
        { serial(2017, 1, 2), true,  false, false, false },
        { serial(2017, 1, 4), false, true,  true,  false },
        { serial(2017, 1, 7), false, true,  false, true  },
        { serial(2017, 1, 1), false, false, false, true  },   // before, Sunday
        { serial(2017, 1, 9), false, false, false, false },   // after, Monday
        { 1,                  false, false, false, true  },   // a Saturday
        { 3652061,            false, false, false, false },   // a Friday
    };
    for (const auto &k : cases) {
        EXPECT_EQ(k.business, c.isBusinessDay(k.date)) << k.date;
        EXPECT_EQ(k.nonBusiness, c.isNonBusinessDay(k.date)) << k.date;
        EXPECT_EQ(k.holiday, c.isHoliday(k.date)) << k.date;
        EXPECT_EQ(k.weekend, c.isWeekendDay(k.date)) << k.date;
    }
    koncs_Calendar empty;
    EXPECT_FALSE(empty.isBusinessDay(serial(2017, 1, 2)));
    EXPECT_FALSE(empty.isNonBusinessDay(serial(2017, 1, 2)));
}

// The week has a holiday on Wednesday and a weekend at its end, which leaves the 2nd, 3rd, 5th and
// 6th. Moving in either direction must skip the other days, and moves past either end must leave
// the position where it is.
TEST(CalendarTest, BusinessDayPositionsMoveBothWays)
{
    koncs_Calendar c;
    c.changeRange(serial(2017, 1, 2), serial(2017, 1, 8));   // Mon .. Sun
    c.addToWeekend(SAT | SUN);
    c.addHoliday(serial(2017, 1, 4));
    std::vector<int> forward;
    for (auto it = c.beginBusinessDays(); it != c.endBusinessDays(); ++it) {
        forward.push_back(*it);
    }
    EXPECT_EQ((std::vector<int>{serial(2017, 1, 2), serial(2017, 1, 3),
                                serial(2017, 1, 5), serial(2017, 1, 6)}),
              forward);

    auto it = c.endBusinessDays();
    // The end position is not next to the last business day, since the 7th and 8th are weekend
    // days. Stepping back must pass over them to the 6th.
    --it;                                       // from the end: last one
    EXPECT_EQ(serial(2017, 1, 6), *it);
    --it;
    EXPECT_EQ(serial(2017, 1, 5), *it);
    --it;
    EXPECT_EQ(serial(2017, 1, 3), *it);
    --it;
    --it;                                       // no move before the first
    EXPECT_EQ(serial(2017, 1, 2), *it);
    EXPECT_TRUE(it == c.beginBusinessDays());
    auto end = c.endBusinessDays();
    ++end;                                      // no move at the end
    EXPECT_TRUE(end == c.endBusinessDays());

    // A date before the range counts as its first day. An expected value of -1 stands for the end
    // position, which results when no business day follows within the range.
    struct { int date; int expected; } at[] = {
        { serial(2016, 12, 1), serial(2017, 1, 2) },   // before the range
        { serial(2017, 1, 2),  serial(2017, 1, 2) },
        { serial(2017, 1, 4),  serial(2017, 1, 5) },   // holiday skipped
        { serial(2017, 1, 7),  -1 },                   // weekend to the end
        { serial(2017, 2, 1),  -1 },                   // after the range
    };
    for (const auto &k : at) {
        auto p = c.businessDayAtOrAfter(k.date);
        if (k.expected < 0) {
            EXPECT_TRUE(p == c.endBusinessDays()) << k.date;
        }
        else {
            EXPECT_EQ(k.expected, *p) << k.date;
        }
    }

    koncs_Calendar none;                        // no business days at all
    none.changeRange(serial(2017, 1, 7), serial(2017, 1, 8));
    none.addToWeekend(SAT | SUN);
    EXPECT_TRUE(none.beginBusinessDays() == none.endBusinessDays());
    // With no business day to move to, stepping back from the end must stay at the end.
    auto e = none.endBusinessDays();
    --e;
    EXPECT_TRUE(e == none.endBusinessDays());
    koncs_Calendar empty;
    EXPECT_TRUE(empty.beginBusinessDays() == empty.endBusinessDays());
    EXPECT_TRUE(empty.businessDayAtOrAfter(serial(2017, 1, 7))
                == empty.endBusinessDays());
}

// Positions visit the holidays in date order. The search takes the first holiday on or after the
// date, so the 6th finds itself, the 7th finds the 20th and the 21st finds none.
TEST(CalendarTest, HolidayPositions)
{
    koncs_Calendar c;
    c.changeRange(serial(2017, 1, 1), serial(2017, 1, 31));
    c.addHoliday(serial(2017, 1, 6));
    c.addHolidayCode(serial(2017, 1, 20), 3);
    std::vector<int> all;
    for (auto it = c.beginHolidays(); it != c.endHolidays(); ++it) {
        all.push_back(*it);
    }
    EXPECT_EQ((std::vector<int>{serial(2017, 1, 6), serial(2017, 1, 20)}),
              all);
    EXPECT_EQ(serial(2017, 1, 6), *c.holidayAtOrAfter(serial(2016, 5, 1)));
    EXPECT_EQ(serial(2017, 1, 6), *c.holidayAtOrAfter(serial(2017, 1, 6)));
    EXPECT_EQ(serial(2017, 1, 20), *c.holidayAtOrAfter(serial(2017, 1, 7)));
    EXPECT_TRUE(c.holidayAtOrAfter(serial(2017, 1, 21)) == c.endHolidays());
    EXPECT_TRUE(c.holidayAtOrAfter(serial(2017, 3, 1)) == c.endHolidays());
    auto last = c.endHolidays();
    --last;
    EXPECT_EQ(serial(2017, 1, 20), *last);
    // The 6th has no codes, so the codes of the 20th, which is holiday 1, start at index 0 of the
    // shared code array.
    EXPECT_EQ(1, c.packedCalendar().numHolidayCodes());
    EXPECT_EQ(0, c.packedCalendar().holidayCodesIndex(1));

    koncs_Calendar empty;
    EXPECT_TRUE(empty.beginHolidays() == empty.endHolidays());
    EXPECT_TRUE(empty.holidayAtOrAfter(1) == empty.endHolidays());
}

// The swap works both ways: the calendar takes the new content and must recount its non-business
// days, here the 3rd, 7th and 8th, while the packed object receives the old range 1..10.
TEST(CalendarTest, SwapPackedInstallsAndRebuilds)
{
    koncs_PackedCalendar packed;
    packed.changeRange(serial(2017, 1, 2), serial(2017, 1, 8));
    packed.addToWeekend(SAT | SUN);
    packed.addHoliday(serial(2017, 1, 3));
    koncs_Calendar c;
    c.changeRange(1, 10);
    c.swapPacked(&packed);
    EXPECT_EQ(serial(2017, 1, 2), c.firstDate());
    EXPECT_EQ(7, c.length());
    EXPECT_EQ(3, c.numNonBusinessDays());
    EXPECT_EQ(1, packed.firstDate());
    EXPECT_EQ(10, packed.lastDate());
}

}  // close unnamed namespace
