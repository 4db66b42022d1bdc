/*
 * Checks the value semantics of `CompiledExpression`: deep copies, allocator use, structural
 * equality and reset. The tests build one sample tree with `fill`, which nests a let and a lambda
 * in a call, and then either count the blocks in a `TestAllocator` or change one part of the tree
 * and compare.
 */
#include <ryhzee_compiledexpression.h>

#include <ryhzx_value.h>

#include <kyrma_testallocator.h>

#include <gtest/gtest.h>

namespace ryhzee_compiledexpression_t {
namespace {

using ryhzee::CompiledExpression;
using ryhzx::Value;

Value number(double x)
{
    Value v;
    v.setNumber(x);
    return v;
}

// A handler to put into callee nodes. No test calls it; only its address takes part in copies and
// comparisons.
int primitive(Value *, const char *, bool, const Value *, unsigned,
              ryhzx::Runtime *, kyrma::Allocator *)
{
    return 0;
}

// call(primitive; 1, let 4 = 2 in slot 4, lambda "f" (5) -> slot 5)
void fill(CompiledExpression *node)
{
    ryhzee::CompiledCall &call = node->makeCall();
    call.callee.makeValue().setPrimitive(&primitive);
    // Sized once, before the references below are taken: a later resize could move the nodes and
    // leave `let` dangling.
    call.arguments.resize(3);
    call.arguments[0].makeValue(number(1));
    ryhzee::CompiledLet &let = call.arguments[1].makeLet();
    let.slots.assign({4});
    let.values.resize(1);
    let.values[0].makeValue(number(2));
    let.body.makeSlot(4);
    ryhzee::CompiledLambda &lambda = call.arguments[2].makeLambda();
    lambda.name = "f";
    lambda.parameters.assign({5});
    lambda.body.makeSlot(5);
}

TEST(CompiledExpressionTest, ACopyLivesWhollyInItsOwnAllocator)
{
    kyrma::TestAllocator source;
    kyrma::TestAllocator target;
    CompiledExpression   expected;
    fill(&expected);
    {
        auto *original = new CompiledExpression(&source);
        fill(original);
        CompiledExpression copy(*original, &target);
        const std::int64_t targetBlocks = target.numBlocksInUse();
        EXPECT_LT(0, targetBlocks);
        // With the original gone, a block that the copy still shared would show in the counts or
        // in the comparison below.
        delete original;
        EXPECT_EQ(0, source.numBlocksInUse());
        EXPECT_EQ(targetBlocks, target.numBlocksInUse());
        EXPECT_EQ(expected, copy);

        // Assignment keeps the target's allocator.
        CompiledExpression assigned(&target);
        assigned = expected;
        EXPECT_EQ(expected, assigned);
        // `copy` and `assigned` now hold the same tree, each with blocks of its own, hence twice
        // the count.
        EXPECT_EQ(2 * targetBlocks, target.numBlocksInUse());

        // Assigning a part of a node to the node itself is safe.
        assigned = CompiledExpression(assigned.call().arguments[1].let().body,
                                      &target);
        EXPECT_EQ(CompiledExpression::e_SLOT, assigned.kind());
        auto &self = assigned;  // through an alias: clang takes `x = x` for a slip
        assigned = self;
        EXPECT_EQ(4, assigned.slot());
    }
    EXPECT_EQ(0, target.numBlocksInUse());
}

TEST(CompiledExpressionTest, EqualityIsStructural)
{
    CompiledExpression a, b;
    fill(&a);
    fill(&b);
    EXPECT_EQ(a, b);

    // Each difference below makes them unequal.
    b.call().arguments[2].lambda().name = "g";
    EXPECT_NE(a, b);
    // Filling again frees the changed payload, so that each comparison starts from an equal pair.
    fill(&b);
    b.call().arguments[1].let().slots[0] = 6;
    EXPECT_NE(a, b);
    fill(&b);
    b.call().arguments.pop_back();
    EXPECT_NE(a, b);

    CompiledExpression value, slot;
    value.makeValue(number(2));
    slot.makeSlot(2);
    // Both carry a 2, but the kinds differ, and that alone makes them unequal.
    EXPECT_NE(value, slot);
    CompiledExpression same;
    same.makeValue(number(2));
    EXPECT_EQ(value, same);
    same.makeValue(number(3));
    EXPECT_NE(value, same);

    CompiledExpression left, right;
    ryhzee::CompiledCatch &l = left.makeCatch();
    ryhzee::CompiledCatch &r = right.makeCatch();
    l.variable = 1;
    r.variable = 2;
    EXPECT_NE(left, right);
    r.variable = 1;
    EXPECT_EQ(left, right);
    EXPECT_EQ(CompiledExpression(), CompiledExpression());
}

TEST(CompiledExpressionTest, ResetEmptiesTheNode)
{
    kyrma::TestAllocator allocator;
    CompiledExpression   node(&allocator);
    fill(&node);
    node.reset();
    EXPECT_TRUE(node.isEmpty());
    EXPECT_EQ(0, allocator.numBlocksInUse());
    // Each `make` call replaces what the node held before, so no reset is needed in between.
    node.makeIf().then.makeValue(number(1));
    node.makeThrow().expression.makeValue(number(2));
    EXPECT_EQ(CompiledExpression::e_THROW, node.kind());
}

}  // close unnamed namespace
}  // namespace ryhzee_compiledexpression_t
