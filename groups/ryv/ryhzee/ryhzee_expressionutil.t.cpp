/*
 * Checks the text of each node kind against exact strings, using one node that each `make...` call
 * turns into the next kind. The references those calls return are used only until the node changes
 * kind, so the order of the blocks matters.
 */
#include <ryhzee_expressionutil.h>

#include <ryhzee_compiledexpression.h>

#include <ryhzx_functiontable.h>
#include <ryhzx_value.h>

#include <kyrma_testallocator.h>

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace ryhzee_expressionutil_t {
namespace {

using ryhzee::CompiledExpression;
using ryhzee::ExpressionUtil;
using ryhzx::Value;

std::string text(const CompiledExpression &node)
{
    std::ostringstream out;
    ExpressionUtil::print(out, node);
    return out.str();
}

void makeNumber(CompiledExpression *node, double x)
{
    node->makeValue().setNumber(x);
}

TEST(ExpressionUtilTest, EveryKind)
{
    kyrma::TestAllocator allocator;
    CompiledExpression   node(&allocator);
    EXPECT_EQ("(kyr nil)", text(node));

    node.makeSlot(3);
    EXPECT_EQ("l_3", text(node));

    // The application of "plus" to 1 and 2: the primitive as values print.
    ryhzee::CompiledCall &call = node.makeCall();
    // How a primitive prints is left to `Value`, so the expected text below is composed from the
    // same stream operator instead of being spelled out.
    Value plus;
    plus.setPrimitive(
        ryhzx::FunctionTable::entry(ryhzx::FunctionTable::e_PLUS).handler);
    call.callee.makeValue(plus);
    call.arguments.resize(2);
    makeNumber(&call.arguments[0], 1);
    makeNumber(&call.arguments[1], 2);
    std::ostringstream primitive;
    primitive << plus;
    EXPECT_EQ(primitive.str() + "(1, 2)", text(node));

    ryhzee::CompiledLambda &lambda = node.makeLambda();
    lambda.name = "f";
    lambda.parameters.assign({0, 1});
    lambda.body.makeSlot(1);
    EXPECT_EQ("fun f(l_0, l_1) = l_1", text(node));
    // The same lambda without parameters: the brackets stay and no comma appears.
    lambda.parameters.clear();
    EXPECT_EQ("fun f() = l_1", text(node));

    ryhzee::CompiledIf &conditional = node.makeIf();
    conditional.condition.makeSlot(0);
    makeNumber(&conditional.then, 1);
    conditional.otherwise.makeSlot(2);
    EXPECT_EQ("if l_0 then 1 else l_2", text(node));

    ryhzee::CompiledCatch &handler = node.makeCatch();
    handler.body.makeSlot(0);
    // The catch variable is not printed by itself; the "l_7" expected below comes from the slot
    // node inside the raise.
    handler.variable = 7;
    handler.handler.makeThrow().expression.makeSlot(7);
    EXPECT_EQ("l_0 handle raise l_7", text(node));

    ryhzee::CompiledLet &let = node.makeLet();
    let.body.makeSlot(0);
    // With no slots the loop writes nothing, so the blank after "let" and the one before "in"
    // stand side by side.
    EXPECT_EQ("let  in l_0 end", text(node));
    let.slots.assign({0, 1});
    let.values.resize(2);
    makeNumber(&let.values[0], 5);
    // A text value prints with its quotes, which come from `Value` and not from the expression
    // printer.
    let.values[1].makeValue().setText(
        ryhzx::string::makeLike(nullptr, "a"));
    EXPECT_EQ("let val l_0 = 5 and l_1 = \"a\" in l_0 end", text(node));

    ryhzee::CompiledLetrec &letrec = node.makeLetrec();
    letrec.slots.assign({4, 5});
    // Both definitions start as copies of one lambda made with the node's allocator.
    letrec.definitions.resize(2, ryhzee::CompiledLambda(node.get_allocator()));
    letrec.definitions[0].name = "g";
    letrec.definitions[0].parameters.assign({6});
    letrec.definitions[0].body.makeSlot(6);
    // This definition gets neither parameters nor a body, so it covers the empty brackets and an
    // empty node nested in a lambda.
    letrec.definitions[1].name = "h";
    letrec.body.makeSlot(4);
    EXPECT_EQ("let fun l_4 = fun g(l_6) = l_6 and l_5 = fun h() = (kyr nil) "
              "in l_4 end",
              text(node));
}

}  // namespace
}  // namespace ryhzee_expressionutil_t
