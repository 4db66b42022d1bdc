/*
 * Checks which scopes reach an instrumentor while the context-instrumentation flag is clear and
 * while it is set. Two tests run the same helper transaction under the two states of the flag and
 * compare the recorder's log line by line, so the order of the lines matters as much as their
 * text. The remaining tests cover the flag itself, names with a leading plus, and guards during
 * unwinding or after release. The flag is static state shared by all tests, so the fixture clears
 * it after each one.
 */
#include <tukp_instrumentorutil.h>

#include <tukp_instrumentorguard.h>
#include <tukp_testinstrumentor.h>

#include <tukt_tableevent.h>

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace tukp_instrumentorutil_t {
namespace {

using Lines = std::vector<std::string>;
using tukp::InstrumentorUtil;

// Restores the flag's start value after each test.
class InstrumentorUtilTest : public ::testing::Test {
  protected:
    ~InstrumentorUtilTest() override
    {
        // Left at true, the flag would reach the next test in the same process and fail those that
        // expect it clear.
        InstrumentorUtil::setContextInstrumentation(false);
    }
};

// The instrumentor calls of a table's transaction holding two edits, made
// as a table makes them: each call's scopes are closed by guards.
void transaction(tukp::Instrumentor *instrumentor, bool withObservers)
{
    {
        // With the flag clear, this guard closes nothing: the scope opened here stays open past
        // the brace, across both edits. With the flag set, it ends the call's own scope at the
        // brace.
        tukp::OptionalInstrumentorGuard call(
            InstrumentorUtil::beginTransactionScope(instrumentor));
    }
    for (int edit = 0; edit < 2; ++edit) {
        instrumentor->begin("insertRows");
        // The guard only ends a scope, so `begin` has to come before it.
        tukp::InstrumentorGuard scope(instrumentor);
    }
    {
        // With the flag clear, this logs no begin line, yet its guard writes the "end" that closes
        // the scope opened by the first block.
        tukp::OptionalInstrumentorGuard call(
            InstrumentorUtil::endTransactionScope(instrumentor));
        if (withObservers) {
            const tukt::TableEvent merged;
            instrumentor->beginEvent("emitProcessEvent", merged);
            // Declared after `call`, so destroyed before it: the event's "end" comes ahead of the
            // transaction's.
            tukp::InstrumentorGuard scope(instrumentor);
        }
    }
}

TEST_F(InstrumentorUtilTest, FlagStartsClearAndIsSetByTheContext)
{
    EXPECT_FALSE(InstrumentorUtil::isContextInstrumentation());
    InstrumentorUtil::setContextInstrumentation(true);
    EXPECT_TRUE(InstrumentorUtil::isContextInstrumentation());
}

TEST_F(InstrumentorUtilTest, WithoutAContextOneScopeSpansTheTransaction)
{
    tukp::TestInstrumentor recorder;
    transaction(&recorder, true);
    EXPECT_EQ((Lines{"begin transaction", "begin insertRows", "end",
                     "begin insertRows", "end", "beginEvent emitProcessEvent",
                     "end", "end"}),
              recorder.log());
    // The log accumulates, so it is emptied before the second run is compared.
    recorder.clear();
    transaction(&recorder, false);
    EXPECT_EQ((Lines{"begin transaction", "begin insertRows", "end",
                     "begin insertRows", "end", "end"}),
              recorder.log());
}

TEST_F(InstrumentorUtilTest, WithAContextTheTransactionCallsHaveScopes)
{
    InstrumentorUtil::setContextInstrumentation(true);
    tukp::TestInstrumentor recorder;
    transaction(&recorder, true);
    // Each transaction call now has its own begin and end, and the edits lie between the two
    // scopes instead of inside one.
    EXPECT_EQ((Lines{"begin beginTransaction", "end", "begin insertRows", "end",
                     "begin insertRows", "end", "begin endTransaction",
                     "beginEvent emitProcessEvent", "end", "end"}),
              recorder.log());
    recorder.clear();
    transaction(&recorder, false);
    EXPECT_EQ((Lines{"begin beginTransaction", "end", "begin insertRows", "end",
                     "begin insertRows", "end", "begin endTransaction", "end"}),
              recorder.log());
}

TEST_F(InstrumentorUtilTest, PlusNamesOnlyWithoutAContext)
{
    tukp::TestInstrumentor recorder;
    EXPECT_EQ(&recorder,
              InstrumentorUtil::beginConditional(&recorder, "+getAddRowNumber"));
    EXPECT_EQ(&recorder,
              InstrumentorUtil::beginConditional(&recorder, "visitCellValues"));
    InstrumentorUtil::setContextInstrumentation(true);
    EXPECT_EQ(nullptr,
              InstrumentorUtil::beginConditional(&recorder, "+getAddRowNumber"));
    EXPECT_EQ(&recorder,
              InstrumentorUtil::beginConditional(&recorder, "setBaseTable"));
    // The call that returned null left no line. No "end" appears because no guard took the
    // returned pointers.
    EXPECT_EQ((Lines{"begin +getAddRowNumber", "begin visitCellValues",
                     "begin setBaseTable"}),
              recorder.log());
}

TEST_F(InstrumentorUtilTest, GuardsCloseScopesWhenTheOperationThrows)
{
    tukp::TestInstrumentor recorder;
    try {
        recorder.begin("insertRows");
        tukp::InstrumentorGuard scope(&recorder);
        tukp::OptionalInstrumentorGuard optional(
            InstrumentorUtil::beginConditional(&recorder, "+getAddRowNumber"));
        // Unwinding destroys `optional` and then `scope`, which gives the two "end" lines and
        // brings the depth back to 0.
        throw std::runtime_error("failed edit");
    }
    catch (const std::runtime_error &) {
    }
    EXPECT_EQ(0, recorder.depth());
    EXPECT_EQ((Lines{"begin insertRows", "begin +getAddRowNumber", "end", "end"}),
              recorder.log());

    // Disarmed guards leave the scope to the caller; a null one does nothing.
    recorder.clear();
    {
        recorder.begin("moveRows");
        tukp::InstrumentorGuard scope(&recorder);
        tukp::OptionalInstrumentorGuard<tukp::Instrumentor> none(nullptr);
        // `release` hands back the instrumentor and disarms the guard, so this explicit `end` is
        // the only one. The scope begun next stays open, which shows that the guard's destructor
        // ended nothing.
        scope.release()->end();
        recorder.begin("removeRows");
    }
    EXPECT_EQ((Lines{"begin moveRows", "end", "begin removeRows"}),
              recorder.log());
}

}  // namespace
}  // namespace tukp_instrumentorutil_t
