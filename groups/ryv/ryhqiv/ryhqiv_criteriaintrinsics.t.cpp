/*
 * Checks countif, sumif and lookup from both sides: the shape of the compiled nodes and the values
 * they evaluate to. CompilerFixture compiles and evaluates formula texts, and its `form` supplies
 * a criteria that is known only at run time. The expected numbers fit A1:A5 holding 1 to 5 and
 * B1:B5 holding 10 to 50. Some tests also call MyIndirectOp, MyPred and LookupFunction directly,
 * to reach argument counts and cache states that a formula does not show.
 */
#include <ryhqiv_criteriaintrinsics.h>

#include <ryhqiv_compilertest.t.h>
#include <ryhqiv_intrinsictable.h>

#include <ryhzx_functiontable.h>

#include <gtest/gtest.h>

#include <string>

namespace ryhqiv_criteriaintrinsics_t {
namespace {

using namespace ryhqiv;
using namespace ryhqiv::compilertest;
using ryhzee::CompiledExpression;
using ryhzx::FunctionTable;
using ryhzx::Value;

// The string is made by the fixture's own runtime, the one that evaluates the formulas using it.
Value text(CompilerFixture &fx, const char *bytes)
{
    Value v;
    v.setText(ryhzx::string(fx.runtime.createString(bytes)));
    return v;
}

TEST(CriteriaIntrinsics, ConstantCriteriaIsALambda)
{
    CompilerFixture    fx;
    CompiledExpression node;
    CompileError       error;
    ASSERT_TRUE(fx.compile("countif(A1:A5, \">=3\")", &node, &error)) << error.message;
    ASSERT_EQ(node.kind(), CompiledExpression::e_CALL);
    // The compiled order is predicate, then range, the reverse of the formula's.
    const CompiledExpression::Vector &a = node.call().arguments;
    ASSERT_EQ(a.size(), 2u);
    ASSERT_EQ(a[0].kind(), CompiledExpression::e_LAMBDA);
    EXPECT_TRUE(a[0].lambda().name.empty());
    ASSERT_EQ(a[0].lambda().parameters.size(), 1u);
    EXPECT_EQ(a[0].lambda().parameters[0], 0);
    const CompiledExpression &body = a[0].lambda().body;
    ASSERT_EQ(body.kind(), CompiledExpression::e_CATCH);
    EXPECT_EQ(body.catchNode().variable, -1);
    EXPECT_TRUE(body.catchNode().handler.holdsValueOfKind(Value::e_LOGICAL));
    EXPECT_TRUE(a[1].holdsValueOfKind(Value::e_RANGE));
    // The cells 3, 4 and 5 match.
    EXPECT_EQ(fx.evaluateNode(node).number(), 3);

    // With ">3" the matching cells are 4 and 5: summing B1:B5 gives 40 + 50 = 90, and without a
    // third argument the tested cells themselves are summed, 4 + 5 = 9.
    struct Case {
        const char *text;
        double      expected;
    } cases[] = {
        {"countif(A1:A5, \"3\")", 1},
        {"countif(A1:A5, \"<>3\")", 4},
        {"countif(A1:A5, \"<2\")", 1},
        {"sumif(A1:A5, \">3\", B1:B5)", 90},
        {"sumif(A1:A5, \">3\")", 9},
        {"countif(C0:C5, \"x2\")", 1},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(fx.evaluateNumber(c.text), c.expected) << c.text << ": "
                                                          << printed(fx.evaluate(c.text));
    }
}

TEST(CriteriaIntrinsics, MalformedConstantCriteria)
{
    CompilerFixture    fx;
    CompiledExpression node;
    CompileError       error;
    // The operator has no operand, yet compilation succeeds: the parser's error takes the place of
    // the lambda's body.
    ASSERT_TRUE(fx.compile("countif(A1:A5, \">=\")", &node, &error));
    const CompiledExpression &body = node.call().arguments[0].lambda().body;
    ASSERT_TRUE(body.holdsValueOfKind(Value::e_ERROR));
    EXPECT_EQ(errorMessage(body.value()), "Bad condition");
}

TEST(CriteriaIntrinsics, ComputedCriteriaParsedAtRunTime)
{
    CompilerFixture    fx;
    CompiledExpression node;
    CompileError       error;
    // The value of `form` is not a constant of the formula, so the criteria has to be parsed
    // during evaluation.
    fx.formula.d_value = text(fx, ">2");
    ASSERT_TRUE(fx.compile("countif(A1:A5, form)", &node, &error));
    const CompiledExpression &predicate = node.call().arguments[0];
    ASSERT_EQ(predicate.kind(), CompiledExpression::e_CALL);
    ASSERT_TRUE(predicate.call().callee.holdsValueOfKind(Value::e_FOREIGN_FUNCTION));
    // Reaches the very object held by the node, so the direct calls below share their cache with
    // evaluateNode.
    auto *indirect = dynamic_cast<MyIndirectOp *>(
        predicate.call().callee.value().foreignFunction().get());
    ASSERT_NE(indirect, nullptr);
    EXPECT_EQ(fx.evaluateNode(node).number(), 3);

    // The same text reuses the predicate; another text makes a new one.
    const Value argument = text(fx, ">2");
    const ryhzx::CallContext context{true, &fx.runtime, &argument, 1, nullptr, nullptr};
    Value first;
    Value second;
    ASSERT_TRUE(indirect->call(&first, context));
    ASSERT_TRUE(indirect->call(&second, context));
    // Compares the function objects by identity: a second parse would have made another MyPred.
    EXPECT_EQ(first.foreignFunction(), second.foreignFunction());
    const Value other = text(fx, ">3");
    const ryhzx::CallContext otherContext{true, &fx.runtime, &other, 1, nullptr, nullptr};
    ASSERT_TRUE(indirect->call(&second, otherContext));
    // `first` still holds the predicate of ">2", as a new text makes a new object and leaves the
    // old one alone.
    EXPECT_NE(first.foreignFunction(), second.foreignFunction());

    // The same node, not compiled again, follows the changed text: only 4 and 5 match.
    fx.formula.d_value = text(fx, ">=4");
    EXPECT_EQ(fx.evaluateNode(node).number(), 2);

    // A number is no criteria; a text that does not parse gives its error.
    fx.formula.d_value = number(3);
    Value failed = fx.evaluateNode(node);
    ASSERT_TRUE(failed.isError());
    EXPECT_FALSE(failed.error().hasDetails());
    const Value bad = text(fx, "");
    const ryhzx::CallContext badContext{true, &fx.runtime, &bad, 1, nullptr, nullptr};
    EXPECT_FALSE(indirect->call(&failed, badContext));
    EXPECT_EQ(errorMessage(failed), "Empty condition");
}

TEST(CriteriaIntrinsics, PredicateCall)
{
    CompilerFixture fx;
    // The operand 2 stands on the right, so the call with three computes 3 > 2.
    MyPred          greater(FunctionTable::entry(FunctionTable::e_GREATER).handler,
                            number(2));
    const Value     three = number(3);
    Value           result;
    ASSERT_TRUE(greater.call(&result, {true, &fx.runtime, &three, 1, nullptr, nullptr}));
    ASSERT_EQ(result.kind(), Value::e_LOGICAL);
    EXPECT_TRUE(result.logical());
    // A count of 0 is refused before the argument or the handler is used, and the logical value
    // from the call before is replaced by an error.
    EXPECT_FALSE(greater.call(&result, {true, &fx.runtime, &three, 0, nullptr, nullptr}));
    EXPECT_TRUE(result.isError());
}

TEST(CriteriaIntrinsics, CompileFailures)
{
    CompilerFixture fx;
    // In order: no criteria, one argument too many, a range as criteria, a lookup without values,
    // and a range as the lookup key.
    const char *texts[] = {"countif(A1:A10)", "countif(A1:A10, \">1\", B1:B10, 4)",
                           "countif(A1:A3, A1:A3)", "lookup(1, A1:A3)",
                           "lookup(A1:A3, A1:A3, B1:B3)"};
    for (const char *t : texts) {
        const std::string message = fx.compileMessage(t);
        // Searching backwards from position 0 can only match at the start, so this tests the
        // prefix and leaves the rest of the message open.
        EXPECT_EQ(message.rfind("intrinsic compile failed in ", 0), 0u) << t << ": " << message;
    }
}

TEST(CriteriaIntrinsics, LookupBisects)
{
    CompilerFixture fx;
    struct Case {
        const char *key;
        const char *expected;   // null: "N/A"
    } cases[] = {{"4", "b"}, {"5", "c"}, {"9", "c"}, {"1", "a"}, {"0", nullptr}};
    // Key 4 falls back to 3 and gives "b", 9 lies above every key and gives the last value, and 0
    // has no key below it.
    for (const Case &c : cases) {
        const std::string formula = std::string("lookup(") + c.key
                                  + ", [1, 3, 5], [\"a\", \"b\", \"c\"])";
        const Value v = fx.evaluate(formula);
        if (c.expected) {
            ASSERT_EQ(v.kind(), Value::e_TEXT) << formula << ": " << printed(v);
            EXPECT_EQ(v.textView(), c.expected) << formula;
        }
        else {
            ASSERT_TRUE(v.isError()) << formula;
            EXPECT_EQ(errorFunction(v), "lookup()");
            EXPECT_EQ(errorMessage(v), "N/A");
        }
    }
    // The largest key not above 25 is 20, the second, so the second value is returned.
    EXPECT_EQ(fx.evaluateNumber("lookup(25, B1:B5, A1:A5)"), 2);
    EXPECT_EQ(errorMessage(fx.evaluate("lookup(1, [1, 2], [1])")),
              "ranges must be same size");
    EXPECT_EQ(errorMessage(fx.evaluate("lookup(1, [], [])")), "range cannot be empty");

    // Mixed kinds: every number sorts before every text.
    EXPECT_EQ(fx.evaluate("lookup(\"b\", [1, 2, \"a\", \"c\"], [1, 2, 3, 4])").number(), 3);
    // 7 is above both numbers but sorts before the texts, so the search ends at key 2.
    EXPECT_EQ(fx.evaluate("lookup(7, [1, 2, \"a\", \"c\"], [1, 2, 3, 4])").number(), 2);

    LookupFunction lookup(&fx.runtime);
    // A single value is enough: the count is tested before arguments 1 and 2 are read.
    const Value    only[] = {number(1)};
    Value          result;
    EXPECT_FALSE(lookup.call(&result, {true, &fx.runtime, only, 1, nullptr, nullptr}));
    EXPECT_EQ(errorMessage(result), "arguments are incorrect");
}

}  // close unnamed namespace
}  // namespace ryhqiv_criteriaintrinsics_t
