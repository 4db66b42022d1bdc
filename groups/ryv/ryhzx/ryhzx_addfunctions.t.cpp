/*
 * Calls "plus" and "minus" by their function table ids through the HandlerTest fixture and
 * compares the status, the result and the error contents with expected ones. A table drives the
 * combinations of kinds, while separate tests take the argument count errors. The last test builds
 * an ArithmeticContext by hand and drives SequenceSum directly, because the stop at the first
 * failure and the untouched target of an empty sum show best there. Each test makes its own
 * fixture, and the values it compares come from that fixture's value factory.
 */
#include <ryhzx_addfunctions.h>

#include <ryhzx_functiontable.h>
#include <ryhzx_handlertest.t.h>

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

namespace {

using ryhzx::FunctionTable;
using ryhzx::HandlerTest;
using ryhzx::Value;

// The expected texts are written out in full here, so a change of wording in the implementation
// fails these tests.
const char k_ADD_UNSUPPORTED[] =
    "This operation is not supported with this combination of argument "
    "types.";
const char k_ADD_OUT_OF_RANGE[] =
    "The result is outside the range of dates and intervals.";

// Interval times are given in microseconds: 3600 seconds times 1000000 make one hour. The LL
// suffix keeps the literal 64 bits wide.
const std::int64_t k_ADD_HOUR = 3600000000LL;
// One day is 86400000000 microseconds, which doesn't fit in 32 bits. The table uses one less than
// this as the largest time part beside a full day count.
const std::int64_t k_ADD_DAY  = 24 * k_ADD_HOUR;

// Prints a value through its stream operator, so that a failed comparison in the table shows what
// was actually computed.
std::string sumText(const Value &value)
{
    std::ostringstream stream;
    stream << value;
    return stream.str();
}

// Each row is one call with its label, function id and arguments, and either an expected value or
// an expected message. The rows cover the addition table, the sequence rule, subtraction,
// truncation to milliseconds and the range limits. A new combination needs just a new row, as the
// loop below treats them alike.
TEST(AddFunctionsTest, PlusAndMinusByKind)
{
    HandlerTest                t;
    const ryhzx::TestValues   &m = t.values();
    // 2020 is a leap year, so steps from 28 February show that 29 February is counted. From this
    // noon, 1.5 days go to noon on the 29th and then 12 hours on, to midnight on 1 March.
    const kemt::Datetime       noon(2020, 2, 28, 12);
    const Value                date   = m.date(2020, 2, 28);
    const Value                when   = m.datetime(noon);
    const Value                text   = m.text("x");
    const Value                error  = m.error("g", "broken");
    const Value                empty  = m.sequence({});
    // A default-constructed Value is nil. It serves both as an operand and as the placeholder
    // result in the rows that expect a failure.
    const Value                nil;
    // NaN has no whole days to move by, and its row expects the out of range error rather than a
    // datetime.
    const double               nan = std::nan("");
    // The message decides how a row is judged: when it is set, the expected value is not looked
    // at, so those rows put nil there.
    struct Case {
        const char        *label;
        unsigned           id;
        std::vector<Value> arguments;
        Value              expected;   // nil for a failure
        const char        *message;    // null for a success
    } cases[] = {
        {"numbers", FunctionTable::e_PLUS,
         {m.number(1), m.number(2), m.number(3)}, m.number(6), nullptr},
        {"one sequence, nested", FunctionTable::e_PLUS,
         {m.sequence({m.number(1), m.sequence({m.number(2), m.number(3)}),
                      m.number(4)})},
         m.number(10), nullptr},
        {"number and sequence", FunctionTable::e_PLUS,
         {m.number(5), m.sequence({m.number(1), m.number(2)})}, m.number(8),
         nullptr},
        {"two sequences", FunctionTable::e_PLUS,
         {m.sequence({m.number(1)}), m.sequence({m.number(2)})}, m.number(3),
         nullptr},
        {"a single text stays", FunctionTable::e_PLUS, {text}, text, nullptr},
        {"a single nil stays", FunctionTable::e_PLUS, {nil}, nil, nullptr},
        {"a single error stays", FunctionTable::e_PLUS, {error}, error,
         nullptr},
        {"a sequence of one text", FunctionTable::e_PLUS,
         {m.sequence({text})}, text, nullptr},
        {"the empty sequence stays", FunctionTable::e_PLUS, {empty}, empty,
         nullptr},
        {"a sequence holding the empty one", FunctionTable::e_PLUS,
         {m.sequence({empty})}, empty, nullptr},
        {"number and empty sequence", FunctionTable::e_PLUS,
         {m.number(1), empty}, nil, k_ADD_UNSUPPORTED},
        {"number and nil", FunctionTable::e_PLUS, {m.number(1), nil}, nil,
         k_ADD_UNSUPPORTED},
        {"number and text", FunctionTable::e_PLUS, {m.number(1), text}, nil,
         k_ADD_UNSUPPORTED},
        {"error and number", FunctionTable::e_PLUS, {error, m.number(1)}, nil,
         k_ADD_UNSUPPORTED},
        {"a text inside a sum", FunctionTable::e_PLUS,
         {m.sequence({m.number(1), text, m.number(2)})}, nil, k_ADD_UNSUPPORTED},
        {"date plus one: next midnight", FunctionTable::e_PLUS,
         {date, m.number(1)},
         m.datetime(kemt::Datetime(2020, 2, 29)), nullptr},
        {"number plus date", FunctionTable::e_PLUS, {m.number(-1), date},
         m.datetime(kemt::Datetime(2020, 2, 27)), nullptr},
        {"datetime plus 1.5 days", FunctionTable::e_PLUS,
         {when, m.number(1.5)}, m.datetime(kemt::Datetime(2020, 3, 1)),
         nullptr},
        {"fraction below a millisecond", FunctionTable::e_PLUS,
         {when, m.number(0.0000000001)}, when, nullptr},
        {"negative fraction truncated toward zero", FunctionTable::e_PLUS,
         {when, m.number(-1.0000000001)},
         m.datetime(kemt::Datetime(2020, 2, 27, 12)), nullptr},
        {"datetime plus 1500 microseconds", FunctionTable::e_PLUS,
         {when, m.interval(0, 1500)},
         m.datetime(kemt::Datetime(2020, 2, 28, 12, 0, 0, 1)), nullptr},
        {"interval plus datetime", FunctionTable::e_PLUS,
         {m.interval(1, k_ADD_HOUR), when},
         m.datetime(kemt::Datetime(2020, 2, 29, 13)), nullptr},
        {"date plus interval", FunctionTable::e_PLUS,
         {date, m.interval(0, -k_ADD_HOUR)},
         m.datetime(kemt::Datetime(2020, 2, 27, 23)), nullptr},
        {"interval plus interval", FunctionTable::e_PLUS,
         {m.interval(1, 20 * k_ADD_HOUR), m.interval(0, 5 * k_ADD_HOUR)},
         m.interval(2, k_ADD_HOUR), nullptr},
        {"interval plus half a day", FunctionTable::e_PLUS,
         {m.interval(0, k_ADD_HOUR), m.number(0.5)}, m.interval(0, 13 * k_ADD_HOUR),
         nullptr},
        {"datetime plus datetime", FunctionTable::e_PLUS, {when, when}, nil,
         k_ADD_UNSUPPORTED},
        {"date plus date", FunctionTable::e_PLUS, {date, date}, nil,
         k_ADD_UNSUPPORTED},
        {"date minus date", FunctionTable::e_MINUS,
         {m.date(2020, 3, 1), date}, m.interval(2, 0), nullptr},
        {"datetime minus date", FunctionTable::e_MINUS, {when, date},
         m.interval(0, 12 * k_ADD_HOUR), nullptr},
        {"datetime minus number", FunctionTable::e_MINUS,
         {when, m.number(0.5)}, m.datetime(kemt::Datetime(2020, 2, 28)),
         nullptr},
        {"datetime minus interval", FunctionTable::e_MINUS,
         {when, m.interval(-1, 0)}, m.datetime(kemt::Datetime(2020, 2, 29, 12)),
         nullptr},
        {"interval minus interval", FunctionTable::e_MINUS,
         {m.interval(1, 0), m.interval(0, k_ADD_HOUR)}, m.interval(0, 23 * k_ADD_HOUR),
         nullptr},
        {"interval minus number", FunctionTable::e_MINUS,
         {m.interval(1, 0), m.number(2)}, m.interval(-1, 0), nullptr},
        {"number minus number", FunctionTable::e_MINUS,
         {m.number(1), m.number(0.25)}, m.number(0.75), nullptr},
        {"number minus interval", FunctionTable::e_MINUS,
         {m.number(1), m.interval(1, 0)}, nil, k_ADD_UNSUPPORTED},
        {"no sequence sum in subtraction", FunctionTable::e_MINUS,
         {m.sequence({m.number(3)}), m.number(1)}, nil, k_ADD_UNSUPPORTED},
        {"past 9999-12-31", FunctionTable::e_PLUS,
         {m.date(9999, 12, 31), m.number(1)}, nil, k_ADD_OUT_OF_RANGE},
        {"before 0001-01-01", FunctionTable::e_MINUS,
         {m.datetime(kemt::Datetime(1, 1, 1, 1)), m.interval(0, 2 * k_ADD_HOUR)},
         nil, k_ADD_OUT_OF_RANGE},
        {"NaN days", FunctionTable::e_PLUS, {when, m.number(nan)}, nil,
         k_ADD_OUT_OF_RANGE},
        {"days beyond 32 bits", FunctionTable::e_PLUS,
         {date, m.number(3e9)}, nil, k_ADD_OUT_OF_RANGE},
        {"the largest interval on a date", FunctionTable::e_PLUS,
         {date, m.interval(INT32_MAX, k_ADD_DAY - 1)}, nil, k_ADD_OUT_OF_RANGE},
        {"interval days beyond 32 bits", FunctionTable::e_PLUS,
         {m.interval(0, 0), m.number(1e12)}, nil, k_ADD_OUT_OF_RANGE},
        {"interval sum beyond 32 bits", FunctionTable::e_MINUS,
         {m.interval(INT32_MIN, 0), m.interval(1, 0)}, nil, k_ADD_OUT_OF_RANGE},
    };
    // Rows are independent, because each call gets a fresh result. The EXPECT macros let the loop
    // go on after a mismatch, and the label tells which row failed.
    for (const Case &c : cases) {
        Value     result;
        const int rc = t.call(&result, c.id, c.arguments);
        if (c.message) {
            EXPECT_EQ(-1, rc) << c.label;
            EXPECT_EQ(c.message, HandlerTest::message(result)) << c.label;
            // The call above passes no function name, so the error carries the fixture's default
            // one.
            EXPECT_EQ("f", HandlerTest::function(result)) << c.label;
            // The error holds the arguments of the call, not the operands of the step that failed.
            // The row with a text inside a sum therefore expects 1, its single sequence, although
            // that sequence has three elements.
            EXPECT_EQ(c.arguments.size(), HandlerTest::numArguments(result))
                << c.label;
        }
        else {
            EXPECT_EQ(0, rc) << c.label;
            // The kind is compared apart from the value, so a date returned where a datetime is
            // due is reported as a wrong kind.
            EXPECT_EQ(c.expected.kind(), result.kind()) << c.label;
            EXPECT_TRUE(c.expected == result)
                << c.label << ": " << sumText(result);
        }
    }
}

// An empty call has its own error, with a fixed function name in place of the caller's and no
// argument values.
TEST(AddFunctionsTest, PlusWithoutArgumentsIsNamedPlus)
{
    HandlerTest t;
    Value       result;
    // The call is made under the name "sum2" on purpose: the error must still say "plus", which
    // shows that the passed name is not used here.
    EXPECT_EQ(-1, t.call(&result, FunctionTable::e_PLUS, {}, true, "sum2"));
    EXPECT_EQ("no arguments", HandlerTest::message(result));
    EXPECT_EQ("plus", HandlerTest::function(result));
    EXPECT_EQ(0u, HandlerTest::numArguments(result));

    // With details switched off the call fails in the same way and still leaves an error value,
    // but one without details. The ASSERT stops the test before error() is read from a value that
    // is not an error.
    Value quiet;
    EXPECT_EQ(-1, t.call(&quiet, FunctionTable::e_PLUS, {}, false));
    ASSERT_TRUE(quiet.isError());
    EXPECT_FALSE(quiet.error().hasDetails());
}

// One argument is given, so index 0 exists and index 1 is the first one missing, which is what the
// message reports.
TEST(AddFunctionsTest, MinusNeedsTwoArguments)
{
    HandlerTest t;
    Value       result;
    EXPECT_EQ(-1, t.call(&result, FunctionTable::e_MINUS,
                         {t.values().number(1)}));
    EXPECT_EQ("Attempting to access argument with index 1 when only 1 "
              "arguments were provided",
              HandlerTest::message(result));
}

TEST(AddFunctionsTest, ASumStopsAtTheFirstFailure)
{
    // The sum of [1, nil, [9999-12-31, 1]] fails at nil: the nested
    // sequence after it, whose own sum would fail out of range, is never
    // summed.
    HandlerTest              t;
    const ryhzx::TestValues &m = t.values();
    // The context is filled by hand since no handler is called. Its function name and arguments
    // are what the error is built from.
    ryhzx::ArithmeticContext context;
    Value                    result;
    const Value arguments[] = {m.sequence(
        {m.number(1), Value(),
                    m.sequence({m.date(9999, 12, 31), m.number(1)})})};
    context.function  = "sum";
    context.result    = &result;
    context.details   = true;
    context.arguments = arguments;
    context.count     = 1;
    context.runtime   = &t.runtime();
    // The context must stay alive as long as the sum object. The outcome is read from the target
    // given to sum(), not from the context's own result.
    ryhzx::SequenceSum sum(arguments[0].sequence(), &context);
    Value              into;
    // The target starts as a number, so the checks below can pass only if the error really
    // replaced it.
    into.setNumber(99);
    // The accumulator takes 1, and adding nil to it is unsupported. Had the sum gone on to the
    // nested sequence, a range error could have shown up instead.
    EXPECT_EQ(-1, sum.sum(&into));
    EXPECT_EQ(k_ADD_UNSUPPORTED, HandlerTest::message(into));
    EXPECT_EQ("sum", HandlerTest::function(into));

    // A null sequence counts as empty. The target still holds the error of the first sum, so
    // finding an error there afterwards proves that nothing was written; a sum that stored nil
    // would fail this check.
    ryhzx::SequenceSum none(nullptr, &context);
    EXPECT_EQ(0, none.sum(&into));
    EXPECT_TRUE(into.isError()) << "an empty sum leaves the value alone";
}

}  // namespace
