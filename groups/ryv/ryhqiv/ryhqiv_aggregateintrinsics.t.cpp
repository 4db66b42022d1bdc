/*
 * Checks the aggregate and higher-order compilers on two levels: the shape of the compiled node,
 * and what it evaluates to. Each test makes its own CompilerFixture, whose cells are the data; the
 * expected results fit 1, 2, 3, 4 in A1:A4 and 10, 20, 30 in B1:B3. callsFunction recognises a
 * call by its callee, and isFoldOf builds on it to recognise a fold over a range. Refusals are
 * checked by the text of the compile message.
 */
#include <ryhqiv_aggregateintrinsics.h>

#include <ryhqiv_compilertest.t.h>
#include <ryhqiv_intrinsictable.h>

#include <ryhzx_functiontable.h>

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace ryhqiv_aggregateintrinsics_t {
namespace {

using namespace ryhqiv;
using namespace ryhqiv::compilertest;
using ryhzee::CompiledExpression;
using ryhzx::FunctionTable;
using ryhzx::Value;

// Compares handlers, so two table rows sharing one handler would look the same here. The kind
// tests come first, so that call() and value() are read only when the node and its callee hold
// them.
bool callsFunction(const CompiledExpression &node, unsigned function)
{
    return node.kind() == CompiledExpression::e_CALL
        && node.call().callee.holdsValueOfKind(Value::e_PRIMITIVE)
        && node.call().callee.value().primitive()
               == FunctionTable::entry(function).handler;
}

// Whether `node` is fold(handler of `function`, initial, a range value).
bool isFoldOf(const CompiledExpression &node, unsigned function)
{
    // The size is tested before a[0] and a[2] are indexed. The start value a[1] plays no part in
    // the answer, so a test that cares about it checks it separately.
    if (!callsFunction(node, FunctionTable::e_FOLD) || node.call().arguments.size() != 3) {
        return false;
    }
    const CompiledExpression::Vector &a = node.call().arguments;
    return a[0].holdsValueOfKind(Value::e_PRIMITIVE)
        && a[0].value().primitive() == FunctionTable::entry(function).handler
        && a[2].holdsValueOfKind(Value::e_RANGE);
}

TEST(AggregateIntrinsics, RangesBecomeFolds)
{
    CompilerFixture    fx;
    CompiledExpression node;
    CompileError       error;
    ASSERT_TRUE(fx.compile("sum(A1:A3, 5)", &node, &error)) << error.message;
    ASSERT_TRUE(callsFunction(node, FunctionTable::e_SUM));
    ASSERT_EQ(node.call().arguments.size(), 2u);
    const CompiledExpression &fold = node.call().arguments[0];
    ASSERT_TRUE(isFoldOf(fold, FunctionTable::e_SUM));
    EXPECT_EQ(fold.call().arguments[1].value().number(), 0);
    // The fold gives 0 + 1 + 2 + 3 = 6, and the outer sum adds the 5.
    EXPECT_EQ(fx.evaluateNode(node).number(), 11);

    ASSERT_TRUE(fx.compile("max(A1:A3)", &node, &error));
    // Max folds with a function of its own and starts from nil, since a start of 0 would win over
    // a range of negative numbers.
    ASSERT_TRUE(isFoldOf(node.call().arguments[0], FunctionTable::e_MAX_FOLD));
    EXPECT_TRUE(node.call().arguments[0].call().arguments[1].value().isNil());

    struct Case {
        const char *text;
        double      expected;
    } cases[] = {
        {"sum()", 0},           {"sum(colA)", 15},        {"product(A1:A4)", 24},
        {"max(A1:A4, 2)", 4},   {"min(B2:B4)", 20},       {"count(1, 2, 3)", 3},
        {"count(A1:A4)", 4},    {"count(A1:A2, 7)", 3},   {"counta(C1:C3)", 3},
        {"average(A1:A4)", 2.5}, {"average(1, 2, 3)", 2},
    };
    // count(A1:A2, 7) takes 2 from the range and 1 for the constant; average(A1:A4) is 10 / 4.
    // Comparing exactly works because a double holds these whole numbers and halves without
    // rounding.
    for (const Case &c : cases) {
        EXPECT_EQ(fx.evaluateNumber(c.text), c.expected) << c.text << ": "
                                                          << printed(fx.evaluate(c.text));
    }
    const Value text = fx.evaluate("concatenate(C1:C2, \"!\")");
    ASSERT_EQ(text.kind(), Value::e_TEXT) << printed(text);
    EXPECT_EQ(text.textView(), "x1x2!");
}

TEST(AggregateIntrinsics, CountsAccumulate)
{
    CompilerFixture    fx;
    CompiledExpression node;
    CompileError       error;
    // count(x, A1:A2) is fold(count_acc, count_acc(0, x), A1:A2).
    ASSERT_TRUE(fx.compile("count(form, A1:A2)", &node, &error));
    // The argument form keeps the call from being reduced to a constant, so the nesting stays
    // visible: the plain argument is counted first, and that count is where the range's fold
    // starts.
    ASSERT_TRUE(isFoldOf(node, FunctionTable::e_COUNT_ACC));
    const CompiledExpression &inner = node.call().arguments[1];
    ASSERT_TRUE(callsFunction(inner, FunctionTable::e_COUNT_ACC));
    EXPECT_EQ(inner.call().arguments[0].value().number(), 0);

    ASSERT_TRUE(fx.compile("count()", &node, &error));
    ASSERT_TRUE(node.holdsValueOfKind(Value::e_NUMBER));
    EXPECT_EQ(node.value().number(), 0);
    ASSERT_TRUE(fx.compile("count(1, 2, 3)", &node, &error));
    EXPECT_EQ(node.kind(), CompiledExpression::e_VALUE);
}

TEST(AggregateIntrinsics, Averages)
{
    CompilerFixture    fx;
    CompiledExpression node;
    CompileError       error;
    ASSERT_TRUE(fx.compile("average(A1:A4)", &node, &error));
    ASSERT_TRUE(callsFunction(node, FunctionTable::e_DIVIDE));
    EXPECT_TRUE(isFoldOf(node.call().arguments[0], FunctionTable::e_SUM));
    EXPECT_TRUE(isFoldOf(node.call().arguments[1], FunctionTable::e_COUNT_ACC));

    EXPECT_EQ(fx.compileMessage("average(A1:A3, 4)"),
              "intrinsic compile failed in average(A1 : A3, 4)");

    // Weighted: (1*10 + 2*20 + 3*30) / 60.
    EXPECT_NEAR(fx.evaluateNumber("wtavg(A1:A3, B1:B3)"), 140.0 / 60, 1e-12);
    EXPECT_NEAR(fx.evaluateNumber("weighted_average(B1:B3, A1:A3)"), 140.0 / 60, 1e-12);
    EXPECT_EQ(fx.evaluateNumber("wtavg(3, 2)"), 3);
    EXPECT_EQ(fx.evaluateNumber("wtavg(3, 0)"), 0);   // no weight: 0, no error
    EXPECT_EQ(fx.evaluateNumber("wtavg(A1:A2, A0:A1)"), 2);   // (1*0 + 2*1) / 1
    // A range beside a plain node is refused with the general message, while a missing argument is
    // reported as a wrong count, with a message of its own.
    EXPECT_NE(fx.compileMessage("wtavg(A1:A3, 2)").find("intrinsic compile failed"),
              std::string::npos);
    EXPECT_NE(fx.compileMessage("wtavg(A1:A3)").find("expected 2 arguments but got 1"),
              std::string::npos);
}

TEST(AggregateIntrinsics, PartialAndStdev)
{
    CompilerFixture    fx;
    CompiledExpression node;
    CompileError       error;
    ASSERT_TRUE(fx.compile("partialsum(A1:A3)", &node, &error));
    EXPECT_TRUE(isFoldOf(node, FunctionTable::e_PARTIALSUMACC));
    ASSERT_TRUE(fx.compile("partialprod(A1:A3)", &node, &error));
    EXPECT_TRUE(isFoldOf(node, FunctionTable::e_PARTIALPRODACC));
    const Value running = fx.evaluate("partialsum(1, 2)");
    ASSERT_EQ(running.kind(), Value::e_SEQUENCE) << printed(running);
    EXPECT_EQ(printed(running), "[1,3]");
    ASSERT_TRUE(fx.compile("partialsum(form, 2)", &node, &error));
    // Plain arguments that are not all constant become a direct call, not a fold.
    EXPECT_TRUE(callsFunction(node, FunctionTable::e_PARTIALSUM));

    ASSERT_TRUE(fx.compile("stdev(1, 2, 3)", &node, &error));
    ASSERT_TRUE(node.holdsValueOfKind(Value::e_NUMBER));
    // The mean is 2 and the squared distances add up to 2; divided by 3 - 1 that is 1, whose root
    // is 1.
    EXPECT_NEAR(node.value().number(), 1, 1e-12);

    // stdev(fold(stdev_worker, [0, 0, 0], flatten(A1:A3))).
    ASSERT_TRUE(fx.compile("stdev(A1:A3)", &node, &error));
    ASSERT_TRUE(callsFunction(node, FunctionTable::e_STDEV));
    const CompiledExpression &fold = node.call().arguments[0];
    ASSERT_TRUE(callsFunction(fold, FunctionTable::e_FOLD));
    // isFoldOf would answer false here, as the third argument is a call of flatten and not a range
    // value, so the parts are checked one by one.
    EXPECT_EQ(fold.call().arguments[0].value().primitive(),
              FunctionTable::entry(FunctionTable::e_STDEV_WORKER).handler);
    ASSERT_TRUE(fold.call().arguments[1].holdsValueOfKind(Value::e_SEQUENCE));
    EXPECT_EQ(fold.call().arguments[1].value().sequence()->size(), 3u);
    EXPECT_TRUE(callsFunction(fold.call().arguments[2], FunctionTable::e_FLATTEN));
    EXPECT_NEAR(fx.evaluateNode(node).number(), 1, 1e-12);
    // The same sum of squares, 2, is divided by 3 here instead of by 3 - 1.
    EXPECT_NEAR(fx.evaluateNumber("stdevp(A1:A3)"), std::sqrt(2.0 / 3), 1e-12);
}

TEST(AggregateIntrinsics, HigherOrderCalls)
{
    CompilerFixture    fx;
    CompiledExpression byName(nullptr);
    CompiledExpression bySymbol(nullptr);
    CompileError       error;
    ASSERT_TRUE(fx.compile("foldl(\"+\", 0, A1:A3)", &bySymbol, &error));
    ASSERT_TRUE(fx.compile("foldl(\"##plus\", 0, A1:A3)", &byName, &error));
    ASSERT_TRUE(callsFunction(byName, FunctionTable::e_FOLD));
    // Both spellings must resolve to the same function value, so that the fold does not depend on
    // which one a formula uses.
    EXPECT_TRUE(byName.call().arguments[0] == bySymbol.call().arguments[0]);
    EXPECT_EQ(fx.evaluateNode(byName).number(), 6);

    const Value mapped = fx.evaluate("map(\"abs\", A1:A3)");
    ASSERT_EQ(mapped.kind(), Value::e_SEQUENCE) << printed(mapped);
    EXPECT_EQ(mapped.sequence()->size(), 3u);

    struct Case {
        const char *text;
        const char *message;
    } cases[] = {
        {"foldl(\"sum\", 0, A1:A3)", "intrinsic compile failed in "},
        {"foldl(form, 0, A1:A3)", "intrinsic compile failed in "},
        {"foldl(\"+\", 0)", "expected 3 arguments but got 2"},
        {"map(\"abs\", A1:A3, 1)", "expected 2 arguments but got 3"},
        {"match(1)", "intrinsic compile failed in "},
    };
    // A function name that foldl does not take, or one that is not constant, ends in the general
    // message; wrong counts name the numbers. Only a part of each message is searched for.
    for (const Case &c : cases) {
        const std::string message = fx.compileMessage(c.text);
        EXPECT_NE(message.find(c.message), std::string::npos) << c.text << ": " << message;
    }
}

TEST(AggregateIntrinsics, MatchKeepsRanges)
{
    CompilerFixture    fx;
    CompiledExpression node;
    CompileError       error;
    ASSERT_TRUE(fx.compile("match(form, A1:A5, 0)", &node, &error));
    ASSERT_TRUE(callsFunction(node, FunctionTable::e_MATCH));
    EXPECT_TRUE(node.call().arguments[1].holdsValueOfKind(Value::e_RANGE));

    ASSERT_TRUE(fx.compile("match(form, [1, 2], A1:A2)", &node, &error));
    ASSERT_TRUE(callsFunction(node, FunctionTable::e_MATCH));
    // Keeping the range holds for the second argument above; a range in third place is compiled to
    // a call instead.
    EXPECT_EQ(node.call().arguments[2].kind(), CompiledExpression::e_CALL);
}

}  // close unnamed namespace
}  // namespace ryhqiv_aggregateintrinsics_t
