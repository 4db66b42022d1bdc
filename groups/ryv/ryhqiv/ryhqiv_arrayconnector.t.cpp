/*
 * Drives connectors the way a formula does: a connection is compiled into an expression, an
 * evaluator is made from it, and calling the evaluator reads the element. The tests change the
 * rows of the fixture's source between reads and take the dirty count to see whether the formula
 * would have been told. Steps within a test build on the rows left by earlier ones, so their order
 * matters.
 */
#include <ryhqiv_arrayconnector.h>

#include <ryhqiv_testarraysource.t.h>

#include <ryhzee_compiledexpression.h>
#include <ryhzee_evaluationmachine.h>
#include <ryhzx_runtime.h>

#include <ryhzx_error.h>
#include <ryhzx_value.h>

#include <kyrma_testallocator.h>

#include <gtest/gtest.h>

#include <string>

namespace ryhqiv_arrayconnector_t {
namespace {

using ryhqiv::ArrayConnector;
using ryhzx::Value;

class ArrayConnectorTest : public ::testing::Test {
  protected:
    ArrayConnectorTest() : d_runtime(&d_allocator)
    {
        d_source.insert(0, 10);
        // Row i starts out holding the number i, so a value read later tells which original row it
        // came from.
        for (std::uint32_t i = 0; i < 10; ++i) {
            d_source.setNumber(i, i);
        }
        d_node.take();
    }

    // The evaluator of a connection to row `index`.
    ryhzee::EvaluationMachine::Evaluator connect(std::uint32_t index, bool sticky,
                                                 bool previous = false)
    {
        // The expression lives only for this call; the evaluator made from it is what a test holds
        // on to.
        ryhzee::CompiledExpression node(&d_allocator);
        (sticky ? ryhqiv::compileStickyConnection : ryhqiv::compileConnection)(
            &node, &d_source, index, d_runtime.allocatorStore(), &d_allocator,
            &d_node, previous);
        return ryhzee::EvaluationMachine::makeEvaluator(node, &d_runtime);
    }

    // The value `evaluator` reads, as text: the number, or the error.
    std::string read(ryhzx::ForeignFunction *evaluator, bool details = true)
    {
        const ryhzx::CallContext context{details, &d_runtime, nullptr, 0, nullptr,
                                         nullptr};
        Value      result;
        const bool ok = evaluator->call(&result, context);
        if (result.isError()) {
            EXPECT_FALSE(ok);
            // The frame is there when the context asked for details; without one the text is the
            // bare "error".
            const ryhzx::Error::StackFrame *frame = result.error().frame();
            return frame ? std::string(frame->function) + ": "
                               + std::string(frame->message)
                         : "error";
        }
        EXPECT_TRUE(ok);
        return std::to_string(int(result.number()));
    }

    // Declared before the runtime, which is built on its address, so that it is destroyed after
    // it. Evaluators are locals of the test bodies and go before the fixture's source, which their
    // connectors still have to leave.
    kyrma::TestAllocator    d_allocator;
    ryhzx::Runtime          d_runtime;
    ryhqiv::TestArraySource d_source;
    ryhqiv::DirtyCounter    d_node;
};

TEST_F(ArrayConnectorTest, AStickyConnectorFollowsItsRow)
{
    const auto row5 = connect(5, true);
    EXPECT_EQ("5", read(row5.get()));

    d_source.insert(3, 2);
    EXPECT_EQ(0, d_node.take());    // still the same element
    EXPECT_EQ("5", read(row5.get()));   // now at row 7

    d_source.remove(0, 1);          // row 6 now
    EXPECT_EQ(0, d_node.take());
    EXPECT_EQ("5", read(row5.get()));

    // Being carried along by a move marks the connector although it still reads 5, unlike the
    // insertion and the removal above.
    d_source.move(6, 1, 1);         // moved up to row 1
    EXPECT_EQ(1, d_node.take());
    EXPECT_EQ("5", read(row5.get()));
    d_source.move(0, 1, 8);         // row 0 to the end: it moves up to 0
    EXPECT_EQ(1, d_node.take());
    EXPECT_EQ("5", read(row5.get()));

    d_source.setNumber(0, 50);
    EXPECT_EQ(1, d_node.take());
    d_source.setNumber(1, 51);
    EXPECT_EQ(0, d_node.take());
    EXPECT_EQ("50", read(row5.get()));

    // Counted beforehand because the source drops the listener itself during the removal, while
    // the evaluator still holds the connector and must get an answer from it.
    const std::size_t listeners = d_source.listeners().size();
    d_source.remove(0, 1);          // its row is gone
    EXPECT_EQ(1, d_node.take());
    EXPECT_EQ(listeners - 1, d_source.listeners().size());
    EXPECT_EQ("array source: destroyed", read(row5.get()));
}

TEST_F(ArrayConnectorTest, APlainConnectorStaysAtItsPosition)
{
    const auto row5 = connect(5, false);
    d_source.insert(3, 2);
    EXPECT_EQ(1, d_node.take());
    // The rows are now 0 1 2 n n 3 4 5 6 7 8 9, with n for an unset row, so position 5 shows the
    // 3.
    EXPECT_EQ("3", read(row5.get()));
    d_source.insert(7, 1);
    EXPECT_EQ(0, d_node.take());
    d_source.remove(0, 1);
    EXPECT_EQ(1, d_node.take());
    EXPECT_EQ("4", read(row5.get()));
    // Leaves 1 2 n n 3 4, with the connector on the last row.
    d_source.remove(6, 6);
    EXPECT_EQ(0, d_node.take());
    d_source.move(0, 1, 1);         // a move below it
    EXPECT_EQ(0, d_node.take());
    // Puts rows 0 and 1 back in order without reaching row 5, so the single mark taken below comes
    // from the next move alone.
    d_source.move(1, 1, 0);
    d_source.move(5, 1, 2);         // a move across it
    EXPECT_EQ(1, d_node.take());
    EXPECT_EQ("3", read(row5.get()));
    d_source.remove(2, 4);          // 2 rows left
    EXPECT_EQ("array source: out of bounds", read(row5.get()));
    EXPECT_EQ("error", read(row5.get(), false));   // no details asked
}

TEST_F(ArrayConnectorTest, PreviousValuesAndADestroyedSource)
{
    const auto previous = connect(2, true, true);
    d_source.setNumber(2, 20);
    EXPECT_EQ("2", read(previous.get()));
    {
        auto *source = new ryhqiv::TestArraySource;
        source->insert(0, 1);
        ryhzee::CompiledExpression node(&d_allocator);
        ryhqiv::compileConnection(&node, source, 0, d_runtime.allocatorStore(),
                                  &d_allocator, &d_node, false);
        const auto evaluator = ryhzee::EvaluationMachine::makeEvaluator(node, &d_runtime);
        // Drops the mark left by the change to row 2 above, so that the next count belongs to the
        // source's end alone.
        d_node.take();
        delete source;
        EXPECT_EQ(1, d_node.take());
        EXPECT_EQ("array source: destroyed", read(evaluator.get()));
    }
    // Destroying the connector stops its listening.
    const std::size_t listeners = d_source.listeners().size();
    {
        const auto evaluator = connect(1, false);
        EXPECT_EQ(listeners + 1, d_source.listeners().size());
    }
    EXPECT_EQ(listeners, d_source.listeners().size());
}

}  // close unnamed namespace
}  // namespace ryhqiv_arrayconnector_t
