/*
 * Checks the time and date text handlers in three ways: against the cases shared with the
 * expression built-ins, by the identity of the handlers in the function table, and by one direct
 * call whose interval is worked out by hand.
 */
#include <ryhzx_timetextfunctions.h>

#include <ryhzx_datecalls.t.h>
#include <ryhzx_functiontable.h>
#include <ryhzx_testvalues.t.h>

#include <ryhzx_runtime.h>

#include <kyrma_testallocator.h>

#include <gtest/gtest.h>

namespace {

using ryhzx::FunctionTable;
using ryhzx::TestValues;
using ryhzx::TimeTextFunctions;
using ryhzx::Value;

// The text cases of the table the expression built-ins run too.
TEST(TimeTextFunctionsTest, ComputeWhatTheBuiltinsCompute)
{
    // The lower bound makes the test fail if the shared table ever yields too few cases to mean
    // anything.
    EXPECT_GT(ryhzx_datecalls::expectSharedCases(true), 40);
}

// The handlers share one type, so the compiler would accept two swapped rows; comparing the
// pointers catches that.
TEST(TimeTextFunctionsTest, TheTableRowsAreTheseHandlers)
{
    EXPECT_EQ(TimeTextFunctions::timeValue,
              FunctionTable::entry(FunctionTable::e_TIMEVALUE).handler);
    EXPECT_EQ(TimeTextFunctions::fromIso8601,
              FunctionTable::entry(FunctionTable::e_FROMISO8601).handler);
    EXPECT_EQ(TimeTextFunctions::iso8601ToDate,
              FunctionTable::entry(FunctionTable::e_ISO8601TODATE).handler);
    EXPECT_EQ(TimeTextFunctions::iso8601ToDatetime,
              FunctionTable::entry(FunctionTable::e_ISO8601TODATETIME).handler);
    EXPECT_EQ(TimeTextFunctions::iso8601ToTime,
              FunctionTable::entry(FunctionTable::e_ISO8601TOTIME).handler);
}

// A time of day comes back as the worksheet's time: an interval of no
// days; the texts live in the runtime.
TEST(TimeTextFunctionsTest, TimesComeBackAsIntervals)
{
    // Declared in order of dependence: the runtime uses the allocator, and the test values use
    // both.
    kyrma::TestAllocator allocator;
    ryhzx::Runtime       runtime(&allocator);
    TestValues           m(&allocator, &runtime);
    const Value          text = m.text("9:05:30.25 PM");
    Value                result;
    ASSERT_EQ(0, TimeTextFunctions::timeValue(&result, "timevalue", false, &text,
                                              1, &runtime, nullptr));
    ASSERT_EQ(Value::e_INTERVAL, result.kind());
    EXPECT_EQ(0, result.interval().days());
    // 9:05:30.25 PM is 21 * 60 + 5 = 1265 minutes, or 75930 seconds, so 75930250000 microseconds.
    // The LL suffix makes the product 64 bits wide; it would overflow a 32-bit `int`.
    EXPECT_EQ(((21 * 60 + 5) * 60 + 30) * 1000000LL + 250000,
              result.interval().microseconds());
}

}  // namespace
