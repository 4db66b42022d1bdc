/*
 * Tests when a condition fires and what it leaves in the state datum of a row. The Fixture
 * supplies a table with columns x and y and turns a list of values into the current row; a test
 * attaches a condition and then calls check repeatedly with one state. That state carries over
 * from check to check, so the order of the steps matters. Further tests cover the time before
 * attach, a second attach, and texts that do not compile or are refused.
 */
#include <tuzx_expressionhistorycondition.h>

#include <tuzx_testsupport.t.h>

#include <tukp_indexrangeset.h>

#include <kemd_datum.h>
#include <kyrma_testallocator.h>

#include <gtest/gtest.h>

namespace tuzx_expressionhistorycondition_t {
namespace {

using kemd::Datum;
using tuzx::ExpressionHistoryCondition;
using namespace tuzx_testsupport;

// The table has columns but no rows, which is enough because attach takes only the column names
// from it. previous and changed are fixed fillers, as the condition ignores both.
struct Fixture {
    Environment                       env;
    std::unique_ptr<tukb::BasicTable> table = makeTable({"x", "y"});
    VectorRow                         previous{{nil(), nil()}};
    tukp::IndexRangeSet               changed;

    // Checks `condition` for a row whose current values are `values`.
    bool check(ExpressionHistoryCondition *condition,
               kemd::ManagedDatum         *state,
               const std::vector<Datum>   &values)
    {
        // This row is gone when check returns, so anything the condition has to remember must be
        // in *state or its own members.
        const VectorRow current(values);
        return condition->isTriggered(state, previous, current, changed);
    }
};

TEST(ExpressionHistoryCondition, FiresOnAChangeAwayFromAValue)
{
    // The state expected after one step is the old value of the next. After the nil, 7 is recorded
    // in silence, and only with 7 in place can the 8 fire.
    struct Step {
        Datum       x;
        bool        fires;
        std::string state;   // after the check
    };
    struct Case {
        const char       *what;
        std::vector<Step> steps;
    } const cases[] = {
        {"a nil state only records",
         {{num(5), false, "5"}, {num(6), true, "6"}, {num(6), false, "6"}}},
        {"5 to nil fires once, nil to 7 does not",
         {{num(5), false, "5"}, {nil(), true, "null"}, {nil(), false, "null"},
          {num(7), false, "7"}, {num(8), true, "8"}}},
        {"a change of kind is a change",
         {{num(1), false, "1"}, {Datum::copyString("1", nullptr), true, "\"1\""}}},
    };
    for (const Case &c : cases) {
        Fixture                    f;
        kyrma::TestAllocator       ta;
        ExpressionHistoryCondition condition("x", f.env.namespaceId, &ta,
                                             f.env.environment);
        condition.attach(*f.table);
        // Starts out nil, so the first step of each case records without firing.
        kemd::ManagedDatum state;
        int                n = 0;
        for (const Step &step : c.steps) {
            EXPECT_EQ(step.fires, f.check(&condition, &state, {step.x, num(0)}))
                << c.what << ", step " << n;
            EXPECT_EQ(step.state, describe(state.datum())) << c.what << ", step " << n;
            ++n;
        }
    }
}

TEST(ExpressionHistoryCondition, ExpressionsReadTheLastValue)
{
    Fixture                    f;
    ExpressionHistoryCondition condition("__lastValue + y", f.env.namespaceId,
                                          nullptr, f.env.environment);
    condition.attach(*f.table);
    kemd::ManagedDatum state;
    // Seeded by hand, because from a nil state the first result would not fire.
    state.assign(num(5));
    // 5 + 1 = 6 differs from 5 and fires, and the recorded 6 is what `__lastValue` yields in the
    // next check. The same row therefore fires again, until a y of 0 leaves the value as it was.
    EXPECT_TRUE(f.check(&condition, &state, {nil(), num(1)}));
    EXPECT_EQ("6", describe(state.datum()));
    EXPECT_TRUE(f.check(&condition, &state, {nil(), num(1)})) << "6 + 1";
    EXPECT_EQ("7", describe(state.datum()));
    EXPECT_FALSE(f.check(&condition, &state, {nil(), num(0)})) << "7 + 0";
    EXPECT_EQ("7", describe(state.datum()));

    // Each row's own state is what the expression sees.
    kemd::ManagedDatum other;
    other.assign(num(100));
    // 100 + 1 = 101, not 7 + 1: the last value is taken from the state given in this call, not
    // left over from the row checked before.
    EXPECT_TRUE(f.check(&condition, &other, {nil(), num(1)}));
    EXPECT_EQ("101", describe(other.datum()));
}

TEST(ExpressionHistoryCondition, AttachCompilesAgainstTheColumns)
{
    Fixture                    f;
    ExpressionHistoryCondition condition("y * 2", 0, nullptr, nullptr);
    kemd::ManagedDatum         state;
    std::pmr::vector<int>      columns;
    condition.appendColumns(&columns);
    EXPECT_TRUE(columns.empty()) << "nothing before attach";
    EXPECT_FALSE(f.check(&condition, &state, {num(1), num(2)}));
    EXPECT_EQ(Datum::createNull(), state.datum()) << "untouched before attach";

    EXPECT_EQ(0, condition.attach(*f.table));
    condition.appendColumns(&columns);
    // Just column 1, since the expression does not read x.
    EXPECT_EQ((std::pmr::vector<int>{1}), columns);
    EXPECT_FALSE(f.check(&condition, &state, {num(1), num(2)}));
    EXPECT_EQ("4", describe(state.datum()));

    // y moves to column 0. In the check below 3 * 2 = 6 differs from the recorded 4 and fires; the
    // old column 1 would give 4 again and stay quiet.
    auto moved = makeTable({"y", "x"});
    condition.attach(*moved);
    columns.clear();
    condition.appendColumns(&columns);
    EXPECT_EQ((std::pmr::vector<int>{0}), columns) << "a second attach recompiles";
    EXPECT_TRUE(f.check(&condition, &state, {num(3), num(2)}));
    EXPECT_EQ("6", describe(state.datum()));
}

TEST(ExpressionHistoryCondition, AnExpressionThatDoesNotCompileGivesErrors)
{
    Fixture                    f;
    ExpressionHistoryCondition condition("x +", 0, nullptr, nullptr);
    condition.attach(*f.table);
    kemd::ManagedDatum state;
    // The text lacks its right operand, yet attach leaves a handle, whose value is an error. That
    // differs from nil and is recorded, but a change away from nil does not fire.
    EXPECT_FALSE(f.check(&condition, &state, {num(1), num(2)}));
    EXPECT_EQ(Datum::e_ERROR, state.datum().type()) << "the error is recorded";
}

TEST(ExpressionHistoryCondition, ATextWithANulByteNeverFires)
{
    Fixture                    f;
    // The length of 6 takes in the NUL and the four characters after it. Cut at the NUL, the text
    // would be a valid `x`.
    ExpressionHistoryCondition condition(std::string("x\0 + y", 6), 0, nullptr,
                                         nullptr);
    condition.attach(*f.table);
    kemd::ManagedDatum state;
    // With 1 recorded and x now 2, a condition on plain `x` would fire, so false and an unchanged
    // state show that nothing was evaluated.
    state.assign(num(1));
    EXPECT_FALSE(f.check(&condition, &state, {num(2), num(0)}));
    EXPECT_EQ("1", describe(state.datum()));
    std::pmr::vector<int> columns;
    condition.appendColumns(&columns);
    EXPECT_TRUE(columns.empty());
}

}  // namespace
}  // namespace tuzx_expressionhistorycondition_t
