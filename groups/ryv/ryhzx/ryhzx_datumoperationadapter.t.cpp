/*
 * Exercises the adapter both through the public calendar handlers and through small local
 * operations whose outcome shows whether, and with what, they were run. The fixture supplies a
 * runtime and a value factory over one test allocator, and most checks read the single frame of
 * the resulting error. The last test passes a second test allocator as the call's own, so that
 * storage used by the call can be told apart from storage kept by the runtime.
 */
#include <ryhzx_datumoperationadapter.h>

#include <ryhzx_calendarfunctions.h>
#include <ryhzx_error.h>
#include <ryhzx_foreignfunction.h>
#include <ryhzx_testvalues.t.h>
#include <ryhzx_timetextfunctions.h>

#include <ryhzx_runtime.h>

#include <kemd_datum.h>

#include <kyrma_testallocator.h>

#include <gtest/gtest.h>

#include <string>

namespace {

using kemd::Datum;
using ryhzx::CalendarFunctions;
using ryhzx::DatumOperationAdapter;
using ryhzx::TestValues;
using ryhzx::Value;

// Test operations: the second argument as the outcome; a long text; the
// count seen; error 1.
void second(Datum *args, int, kyrma::Allocator *)
{
    // Overwrites element 0 with another argument's datum, so a text passes through both
    // conversions.
    args[0] = args[1];
}

void longText(Datum *args, int, kyrma::Allocator *allocator)
{
    // 2000 characters cannot fit in the adapter's 512 bytes of scratch space, which forces a
    // request to the allocator behind it.
    args[0] = Datum::copyString(std::string(2000, 'x'), allocator);
}

void countSeen(Datum *args, int count, kyrma::Allocator *)
{
    // A number as the result proves that the operation ran, which the tests of failing arguments
    // rely on: they expect an error instead.
    args[0] = Datum::createDouble(count);
}

void valueError(Datum *args, int, kyrma::Allocator *)
{
    // An error with a code but no text, to be told apart from the adapter's own code -1.
    args[0] = Datum::createError(1, {}, nullptr);
}

// Exists only so that a value can hold a function; the tests pass it as an argument and do not
// depend on what its call returns.
struct NoFunction : ryhzx::ForeignFunction {
    bool call(Value *, const ryhzx::CallContext &) override { return true; }
};

class AdapterTest : public ::testing::Test {
  protected:
    // The runtime and the value factory take the address of the allocator, so the members must
    // stay declared in this order: allocator, runtime, factory. Destruction then runs the other
    // way round and the allocator goes last.
    AdapterTest() : d_runtime(&d_allocator), m(&d_allocator, &d_runtime) {}

    // The message of the only frame of the error `result`.
    static std::string message(const Value &result)
    {
        // The fixed text "no frame" keeps a missing frame distinct from a frame whose message is
        // empty; one test below expects exactly the empty message.
        if (!result.isError() || !result.error().frame()) {
            return "no frame";
        }
        return std::string(result.error().frame()->message);
    }

    kyrma::TestAllocator d_allocator;
    ryhzx::Runtime       d_runtime;
    TestValues           m;
};

TEST_F(AdapterTest, AWrongCountIsReportedWithTheReceivedArguments)
{
    // One argument for a function of two, so the adapter reports the count before it converts
    // anything.
    const Value one = TestValues::date(2020, 1, 1);
    Value       result;
    EXPECT_EQ(-1, CalendarFunctions::addHours(&result, "addhours", true, &one, 1,
                                              &d_runtime, nullptr));
    EXPECT_EQ("1 arguments received, but 'addhours' expects 2 arguments!",
              message(result));
    const ryhzx::Error::StackFrame *frame = result.error().frame();
    ASSERT_NE(nullptr, frame);
    EXPECT_EQ("addhours", frame->function);
    ASSERT_EQ(1u, frame->arguments.size());
    // The frame holds a copy of the argument that compares equal to the one passed.
    EXPECT_EQ(one, frame->arguments[0]);

    // Without details: an error without frame, and no text built.
    Value quiet;
    EXPECT_EQ(-1, CalendarFunctions::addHours(&quiet, "addhours", false, &one, 1,
                                              &d_runtime, nullptr));
    ASSERT_TRUE(quiet.isError());
    EXPECT_FALSE(quiet.error().hasDetails());

    // A null name leaves nothing between the quotes.
    EXPECT_EQ(-1, CalendarFunctions::addHours(&result, nullptr, true, &one, 1,
                                              &d_runtime, nullptr));
    EXPECT_EQ("1 arguments received, but '' expects 2 arguments!", message(result));
}

// A function of two forms reports a count that fits neither against the
// second form.
TEST_F(AdapterTest, TheTwoFormFunctionsReportAgainstTheSecondForm)
{
    // Chosen to fit the four-argument call at the end of the test; the failing cases before it
    // only need enough values for their count, at most 4.
    const Value args[4] = {TestValues::number(2020), TestValues::number(2),
                           m.text("mon"), TestValues::number(1)};
    const struct {
        ryhzx::Prim handler;
        const char *name;
        unsigned    count;
        const char *message;
    } k_CASES[] = {
        {CalendarFunctions::addMonths, "addmonths", 1,
         "1 arguments received, but 'addmonths' expects 3 arguments!"},
        {CalendarFunctions::addMonths, "addmonths", 4,
         "4 arguments received, but 'addmonths' expects 3 arguments!"},
        {CalendarFunctions::addYears, "addyears", 0,
         "0 arguments received, but 'addyears' expects 3 arguments!"},
        {CalendarFunctions::nthDayOfWeekInMonth, "nthdayofweekinmonth", 2,
         "2 arguments received, but 'nthdayofweekinmonth' expects 4 arguments!"},
        {CalendarFunctions::lastDayOfWeekInMonth, "lastdayofweekinmonth", 4,
         "4 arguments received, but 'lastdayofweekinmonth' expects 3 arguments!"},
    };
    // Counts below and above the two forms are both covered: "addmonths" with 1 and with 4
    // arguments names 3 in either case, because a count other than the first form's falls through
    // to the second.
    for (const auto &c : k_CASES) {
        Value result;
        EXPECT_EQ(-1, c.handler(&result, c.name, true, args, c.count, &d_runtime,
                                nullptr));
        EXPECT_EQ(c.message, message(result));
    }
    // The forms that fit run.
    Value result;
    // The arguments ask for the first Monday of February 2020. That month began on a Saturday, so
    // the answer is the 3rd.
    EXPECT_EQ(0, CalendarFunctions::nthDayOfWeekInMonth(&result, "", true, args, 4,
                                                        &d_runtime, nullptr));
    ASSERT_EQ(Value::e_DATE, result.kind());
    EXPECT_EQ(kemt::Date(2020, 2, 3), result.date());
}

TEST_F(AdapterTest, AnErrorArgumentIsTheOutcomeAndTheOperationDoesNotRun)
{
    Value error;
    ryhzx::ErrorUtil::makeError(&error, d_runtime.errorAllocator(), true, "f", "m");
    // The error stands second, so the first argument has already been converted when the
    // conversion stops.
    const Value args[2] = {TestValues::number(1), error};
    Value       result;
    EXPECT_EQ(-1, (DatumOperationAdapter::handler<&countSeen, 2>(
                      &result, "op", true, args, 2, &d_runtime, nullptr)));
    // A datum error has no separate place for a function name, so "f" and "m" come back joined in
    // the message and the new frame's function is empty.
    EXPECT_EQ("f: m", message(result));
    EXPECT_EQ("", result.error().frame()->function);
}

TEST_F(AdapterTest, AnArgumentWithoutDatumFailsWhicheverItIs)
{
    // Only the address is used, so the object needs no value.
    int         object;
    Value       pointer;
    pointer.setUserPointer(&object);
    Value function;
    function.setForeignFunction(std::make_shared<NoFunction>());
    // Both positions matter: at 0 nothing has been converted yet, while at 1 element 0 already
    // holds the number 1 and has to be replaced by the error.
    for (unsigned at = 0; at < 2; ++at) {
        Value args[2] = {TestValues::number(1), TestValues::number(2)};
        // The other argument remains a plain number, so the failure can come only from the
        // position under test.
        args[at]      = pointer;
        Value result;
        EXPECT_EQ(-1, (DatumOperationAdapter::handler<&countSeen, 2>(
                          &result, "timevalue", true, args, 2, &d_runtime, nullptr)));
        EXPECT_EQ("Unable to convert argument to timevalue", message(result)) << at;

        Value quiet;
        EXPECT_EQ(-1, (DatumOperationAdapter::handler<&countSeen, 2>(
                          &quiet, "timevalue", false, args, 2, &d_runtime, nullptr)));
        EXPECT_FALSE(quiet.error().hasDetails());

        // A function value converts into an error datum of its own.
        args[at] = function;
        // `result` still holds the previous error here; the call must replace it, or the old
        // message would show up below.
        EXPECT_EQ(-1, (DatumOperationAdapter::handler<&countSeen, 2>(
                          &result, "timevalue", true, args, 2, &d_runtime, nullptr)));
        // An empty message, not "no frame": the error has a frame, and the adapter's "Unable to
        // convert" text was not put in place of the function's own error.
        EXPECT_EQ("", message(result)) << at;
    }
}

TEST_F(AdapterTest, OutcomesBecomeValues)
{
    // The text is the second argument, so reading it back shows that element 0 was taken after the
    // operation had changed it.
    const Value args[2] = {TestValues::number(1), m.text("passed on")};
    Value       result;
    EXPECT_EQ(0, (DatumOperationAdapter::handler<&second, 2>(
                     &result, "op", true, args, 2, &d_runtime, nullptr)));
    ASSERT_EQ(Value::e_TEXT, result.kind());
    EXPECT_EQ("passed on", result.textView());

    EXPECT_EQ(0, (DatumOperationAdapter::handler<&countSeen, 2>(
                     &result, "op", true, args, 2, &d_runtime, nullptr)));
    ASSERT_EQ(Value::e_NUMBER, result.kind());
    // The operation receives the number of arguments, 2, which returns as a number value.
    EXPECT_EQ(2, result.number());

    // An error outcome: a frame only with details.
    EXPECT_EQ(-1, (DatumOperationAdapter::handler<&valueError, 2>(
                      &result, "op", true, args, 2, &d_runtime, nullptr)));
    // The operation gave no text, yet with details on the error still has a frame vector.
    ASSERT_TRUE(result.isError());
    EXPECT_TRUE(result.error().hasDetails());
    EXPECT_EQ(-1, (DatumOperationAdapter::handler<&valueError, 2>(
                      &result, "op", false, args, 2, &d_runtime, nullptr)));
    ASSERT_TRUE(result.isError());
    EXPECT_FALSE(result.error().hasDetails());
}

// The three-argument "addmonths" and "addyears" want a logical rule.
TEST_F(AdapterTest, TheRuleOfThreeArgumentFormsIsALogical)
{
    // The third argument is the number 1 and not a logical, and it is refused rather than read as
    // true.
    Value args[3] = {TestValues::date(2020, 2, 29), TestValues::number(1),
                     TestValues::number(1)};
    Value result;
    EXPECT_EQ(-1, CalendarFunctions::addMonths(&result, "addmonths", true, args, 3,
                                               &d_runtime, nullptr));
    args[2] = TestValues::logical(true);
    EXPECT_EQ(0, CalendarFunctions::addMonths(&result, "addmonths", true, args, 3,
                                              &d_runtime, nullptr));
    // 29 February 2020 is the last day of its month. With the rule true the result is again a
    // month's last day, 31 March; with false, below, the day number is kept, giving 29 March.
    EXPECT_EQ(kemt::Date(2020, 3, 31), result.date());
    args[2] = TestValues::logical(false);
    EXPECT_EQ(0, CalendarFunctions::addMonths(&result, "addmonths", true, args, 3,
                                              &d_runtime, nullptr));
    EXPECT_EQ(kemt::Date(2020, 3, 29), result.date());
    EXPECT_EQ(0, CalendarFunctions::addYears(&result, "addyears", true, args, 3,
                                             &d_runtime, nullptr));
    // 2021 has no 29 February, so the day falls back to the 28th even with the rule false.
    EXPECT_EQ(kemt::Date(2021, 2, 28), result.date());
}

// Whatever a call makes as datums goes back to the call's allocator when
// it returns, also when it outgrows the scratch space, and the result
// keeps only what the runtime holds.
TEST_F(AdapterTest, TheCallsDatumsAreReleased)
{
    // Separate from the fixture's allocator, so its counters show only what the calls below
    // request for themselves.
    kyrma::TestAllocator temporary;
    // The texts are made through the fixture's factory, not through `temporary`, so creating them
    // does not disturb the counters.
    const Value          longArgument = m.text(std::string(3000, 'y'));
    const Value          args[2]      = {longArgument, longArgument};
    {
        Value result;
        EXPECT_EQ(0, (DatumOperationAdapter::handler<&longText, 2>(
                         &result, "op", true, args, 2, &d_runtime, &temporary)));
        EXPECT_EQ(2000u, result.textView().size());
        // The first check proves that the call really outgrew its scratch space; without it, zero
        // blocks in use would prove nothing. The result still holds its 2000 characters at this
        // point, so they cannot be in a block of `temporary`.
        EXPECT_GT(temporary.numAllocations(), 0);
        EXPECT_EQ(0, temporary.numBlocksInUse());

        // Three arguments are expected and two given. This error outlives the call inside
        // `result`, so its frame must not come from `temporary` either.
        EXPECT_EQ(-1, (DatumOperationAdapter::handler<&countSeen, 3>(
                          &result, "op", true, args, 2, &d_runtime, &temporary)));
        EXPECT_EQ(0, temporary.numBlocksInUse());

        // With no allocator of its own the call uses the process default,
        // long-lived: nothing may stay behind there either (the leak
        // checker of the sanitizer build sees it).
        EXPECT_EQ(0, (DatumOperationAdapter::handler<&longText, 2>(
                         &result, "op", true, args, 2, &d_runtime, nullptr)));
    }
    // Small calls need nothing of the call's allocator at all.
    const std::int64_t before   = temporary.numAllocations();
    // 31 January plus one month lands on 29 February, the last day in a leap year. Two scalar
    // arguments and a date result fit in the scratch space, so the allocation count must not move
    // at all.
    const Value        small[2] = {TestValues::date(2020, 1, 31),
                                   TestValues::number(1)};
    Value              result;
    EXPECT_EQ(0, CalendarFunctions::addMonths(&result, "addmonths", true, small, 2,
                                              &d_runtime, &temporary));
    EXPECT_EQ(kemt::Date(2020, 2, 29), result.date());
    EXPECT_EQ(before, temporary.numAllocations());
}

}  // namespace
