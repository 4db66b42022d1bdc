/*
 * Checks the calendar handlers in three ways: by running shared calculation cases, by comparing
 * the function table's rows with the handler constants, and by calling one handler directly on an
 * interval. The first covers results, the second the wiring from function id to handler, and the
 * third a carry from hours into days.
 */
#include <ryhzx_calendarfunctions.h>

#include <ryhzx_datecalls.t.h>
#include <ryhzx_error.h>
#include <ryhzx_functiontable.h>
#include <ryhzx_testvalues.t.h>

#include <ryhzx_runtime.h>

#include <kyrma_testallocator.h>

#include <gtest/gtest.h>

namespace {

using ryhzx::CalendarFunctions;
using ryhzx::FunctionTable;
using ryhzx::TestValues;
using ryhzx::Value;

// The calendar cases of the table the expression built-ins run too.
TEST(CalendarFunctionsTest, ComputeWhatTheBuiltinsCompute)
{
    // At least 101 is required, so a run that went through no cases would fail instead of passing
    // with nothing checked.
    EXPECT_GT(ryhzx_datecalls::expectSharedCases(false), 100);
}

TEST(CalendarFunctionsTest, TheTableRowsAreTheseHandlers)
{
    // Pairs each handler constant of `CalendarFunctions` with its table id. A handler added there
    // needs a row here, since nothing else in this test would notice its absence.
    const struct {
        unsigned    id;
        ryhzx::Prim handler;
    } k_ROWS[] = {
        {FunctionTable::e_ADDHOURS, CalendarFunctions::addHours},
        {FunctionTable::e_ADDMICROSECONDS, CalendarFunctions::addMicroseconds},
        {FunctionTable::e_ADDMILLISECONDS, CalendarFunctions::addMilliseconds},
        {FunctionTable::e_ADDMINUTES, CalendarFunctions::addMinutes},
        {FunctionTable::e_ADDMONTHS, CalendarFunctions::addMonths},
        {FunctionTable::e_ADDMONTHSEOM, CalendarFunctions::addMonthsEom},
        {FunctionTable::e_ADDSECONDS, CalendarFunctions::addSeconds},
        {FunctionTable::e_ADDTODATE, CalendarFunctions::addToDate},
        {FunctionTable::e_ADDYEARS, CalendarFunctions::addYears},
        {FunctionTable::e_ADDYEARSEOM, CalendarFunctions::addYearsEom},
        {FunctionTable::e_DATEFROMDAYOFYEAR, CalendarFunctions::dateFromDayOfYear},
        {FunctionTable::e_DAYOFWEEKNUM, CalendarFunctions::dayOfWeekNum},
        {FunctionTable::e_DAYOFWEEKFULL, CalendarFunctions::dayOfWeekFull},
        {FunctionTable::e_DAYOFWEEKSHORT, CalendarFunctions::dayOfWeekShort},
        {FunctionTable::e_DAYOFYEAR, CalendarFunctions::dayOfYear},
        {FunctionTable::e_LASTDAYOFWEEKINMONTH, CalendarFunctions::lastDayOfWeekInMonth},
        {FunctionTable::e_MICROSECOND, CalendarFunctions::microsecond},
        {FunctionTable::e_MILLISECOND, CalendarFunctions::millisecond},
        {FunctionTable::e_NEXTDAYOFWEEK, CalendarFunctions::nextDayOfWeek},
        {FunctionTable::e_NEXTDAYOFWEEKINCLUSIVE, CalendarFunctions::nextDayOfWeekInclusive},
        {FunctionTable::e_NTHDAYOFWEEKINMONTH, CalendarFunctions::nthDayOfWeekInMonth},
        {FunctionTable::e_PREVIOUSDAYOFWEEK, CalendarFunctions::previousDayOfWeek},
        {FunctionTable::e_PREVIOUSDAYOFWEEKINCLUSIVE,
         CalendarFunctions::previousDayOfWeekInclusive},
    };
    for (const auto &row : k_ROWS) {
        // Function pointers are compared, so two rows swapped in the table show up without calling
        // anything. A mismatch prints the row's name and the loop goes on.
        EXPECT_EQ(row.handler, FunctionTable::entry(row.id).handler)
            << FunctionTable::entry(row.id).name;
    }
}

// The worksheet's time of day is an interval of less than a day, which
// the operations see as an interval: hours are added, not wrapped.
TEST(CalendarFunctionsTest, IntervalsStayIntervals)
{
    // Declared first so that it is destroyed last, after the runtime and the values that follow.
    kyrma::TestAllocator allocator;
    ryhzx::Runtime       runtime(&allocator);
    // 23 hours plus 2 are 25 hours: 1 day and 3600000000 microseconds. Wrapping at midnight would
    // leave 0 days.
    const Value          args[2] = {TestValues::interval(0, 23 * 3600000000LL),
                                    TestValues::number(2)};
    Value                result;
    ASSERT_EQ(0, CalendarFunctions::addHours(&result, "addhours", true, args, 2,
                                             &runtime, nullptr));
    // Fatal on mismatch, because the interval is read next and exists only for this kind.
    ASSERT_EQ(Value::e_INTERVAL, result.kind());
    EXPECT_EQ(1, result.interval().days());
    EXPECT_EQ(3600000000LL, result.interval().microseconds());
}

}  // namespace
