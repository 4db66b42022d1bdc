/*
 * Checks the intrinsic compilers in two ways: by compiling a formula and inspecting the node tree,
 * and by evaluating a formula and comparing the result. The shape checks pin slot numbers, branch
 * order and the function called, which a correct result alone would not reveal. Each test builds
 * its own fixture, whose formula text uses form as a variable that tests set through
 * fx.formula.d_value before evaluating. Argument counts are checked by calling the compiler
 * directly, and once more through a full compile.
 */
#include <ryhqiv_conditionalintrinsics.h>

#include <ryhqiv_compilertest.t.h>
#include <ryhqiv_intrinsictable.h>

#include <ryhzx_functiontable.h>

#include <gtest/gtest.h>

#include <string>

namespace ryhqiv_conditionalintrinsics_t {
namespace {

using namespace ryhqiv;
using namespace ryhqiv::compilertest;
using ryhzee::CompiledExpression;
using ryhzx::FunctionTable;
using ryhzx::Value;

// Compares the handler stored in the callee with the one in the function table, so it recognizes a
// call by what it would run. The kind checks come first because call() and primitive() are read
// only once the node is known to hold them.
bool callsFunction(const CompiledExpression &node, unsigned function)
{
    return node.kind() == CompiledExpression::e_CALL
        && node.call().callee.holdsValueOfKind(Value::e_PRIMITIVE)
        && node.call().callee.value().primitive()
               == FunctionTable::entry(function).handler;
}

// The kind test guards logical(), so a node of another kind gives false instead of being read as a
// boolean.
bool isBoolean(const CompiledExpression &node, bool value)
{
    return node.holdsValueOfKind(Value::e_LOGICAL) && node.value().logical() == value;
}

// Evaluates to a boolean, or fails the test.
bool truth(CompilerFixture &fx, const std::string &text)
{
    const Value v = fx.evaluate(text);
    // EXPECT rather than ASSERT, since ASSERT cannot be used in a function that returns a value. A
    // result that is no boolean fails here and then returns false, so EXPECT_FALSE(truth(...))
    // cannot pass unnoticed on an error value.
    EXPECT_EQ(v.kind(), Value::e_LOGICAL) << text << ": " << printed(v);
    return v.kind() == Value::e_LOGICAL && v.logical();
}

TEST(ConditionalIntrinsics, AndOrShapes)
{
    CompilerFixture fx;
    EXPECT_TRUE(truth(fx, "and()"));
    EXPECT_FALSE(truth(fx, "or()"));

    CompiledExpression node;
    CompileError       error;
    // The expected tree is if(form, if(A1, true, false), false). The last operand gets its own if,
    // so the result is a boolean literal whatever the operand held.
    ASSERT_TRUE(fx.compile("form && A1", &node, &error));
    ASSERT_EQ(node.kind(), CompiledExpression::e_IF);
    EXPECT_TRUE(isBoolean(node.conditional().otherwise, false));
    // Refers into node, so it must not be used after the next compile into node.
    const CompiledExpression &inner = node.conditional().then;
    ASSERT_EQ(inner.kind(), CompiledExpression::e_IF);
    EXPECT_TRUE(isBoolean(inner.conditional().then, true));
    EXPECT_TRUE(isBoolean(inner.conditional().otherwise, false));

    // With one operand the chain is a single if(form, true, false), with no nested node.
    ASSERT_TRUE(fx.compile("or(form)", &node, &error));
    ASSERT_EQ(node.kind(), CompiledExpression::e_IF);
    EXPECT_TRUE(isBoolean(node.conditional().then, true));
    EXPECT_TRUE(isBoolean(node.conditional().otherwise, false));

    fx.formula.d_value.setLogical(false);
    // Had 1 / 0 been evaluated, the result would be an error value and truth() would fail on its
    // kind.
    EXPECT_FALSE(truth(fx, "and(form, 1 / 0)"));   // stops at the first false
    EXPECT_TRUE(truth(fx, "or(form, true)"));
    EXPECT_TRUE(truth(fx, "true && true && true"));
}

// Covers both outcomes of each catch: the fallback when the operand fails, as 5 for iferror(1 / 0,
// 5), and the operand's own result otherwise, as 4 for iferror(4, 5). isblank(1 / 0) is false
// because its handler is the literal false.
TEST(ConditionalIntrinsics, ErrorTests)
{
    CompilerFixture fx;
    EXPECT_EQ(fx.evaluateNumber("iferror(1 / 0, 5)"), 5);
    EXPECT_EQ(fx.evaluateNumber("iferror(4, 5)"), 4);
    EXPECT_EQ(fx.evaluateNumber("ivl(1 / 0, 6)"), 6);
    EXPECT_TRUE(truth(fx, "iserror(1 / 0)"));
    EXPECT_FALSE(truth(fx, "iserr(1)"));
    EXPECT_TRUE(truth(fx, "isinvalid(sqrt(\"a\"))"));
    EXPECT_EQ(fx.evaluateNumber("type(1 / 0)"), 16);
    EXPECT_EQ(fx.evaluateNumber("type(\"a\")"), 2);
    const Value name = fx.evaluate("typename(1 / 0)");
    ASSERT_EQ(name.kind(), Value::e_TEXT);
    EXPECT_EQ(name.textView(), "Error");
    EXPECT_TRUE(truth(fx, "isblank(null())"));
    EXPECT_FALSE(truth(fx, "isblank(1 / 0)"));
}

// The expected values pin cases that are easy to get wrong: isint(2.5) is true despite the
// fraction, istime(now()) is false, and isbool(1 / 0) is false because the error is caught instead
// of passed on.
TEST(ConditionalIntrinsics, TypePredicates)
{
    CompilerFixture fx;
    struct Case {
        const char *text;
        bool        expected;
    } cases[] = {
        {"isnumber(2.5)", true},  {"isint(2.5)", true},     {"isreal(\"a\")", false},
        {"istext(\"a\")", true},  {"isstring(1)", false},   {"isnontext(1)", true},
        {"isnontext(\"a\")", false}, {"isbool(true)", true}, {"islogical(1)", false},
        {"isbool(1 / 0)", false}, {"isdate(today())", true}, {"isdatetime(now())", true},
        {"istime(now())", false},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(truth(fx, c.text), c.expected) << c.text;
    }
}

TEST(ConditionalIntrinsics, NilDefaults)
{
    CompilerFixture fx;
    EXPECT_EQ(fx.evaluateNumber("nvl(null(), 7)"), 7);
    EXPECT_EQ(fx.evaluateNumber("nvl(3, 7)"), 3);
    // The two routes to the fallback: here the catch handler supplies 7, which is not nil and is
    // returned from the slot. In the next check the catch passes nil through and the is_nil branch
    // supplies 7.
    EXPECT_EQ(fx.evaluateNumber("invl(1 / 0, 7)"), 7);
    EXPECT_EQ(fx.evaluateNumber("invl(null(), 7)"), 7);
    EXPECT_EQ(fx.evaluateNumber("invl(3, 7)"), 3);

    // invl: the fallback compiled twice, as handler and as then branch.
    CompiledExpression node;
    CompileError       error;
    ASSERT_TRUE(fx.compile("invl(form, A1)", &node, &error));
    ASSERT_EQ(node.kind(), CompiledExpression::e_LET);
    // A reference into node, valid only until node is compiled into again for nvl below.
    const ryhzee::CompiledLet &let = node.let();
    ASSERT_EQ(let.slots.size(), 1u);
    EXPECT_EQ(let.slots[0], -1);
    ASSERT_EQ(let.values[0].kind(), CompiledExpression::e_CATCH);
    EXPECT_EQ(let.values[0].catchNode().variable, -1);
    ASSERT_EQ(let.body.kind(), CompiledExpression::e_IF);
    EXPECT_TRUE(callsFunction(let.body.conditional().condition, FunctionTable::e_IS_NIL));
    EXPECT_EQ(let.body.conditional().otherwise.kind(), CompiledExpression::e_SLOT);
    EXPECT_EQ(let.body.conditional().otherwise.slot(), -1);
    EXPECT_TRUE(let.body.conditional().then == let.values[0].catchNode().handler);

    ASSERT_TRUE(fx.compile("nvl(form, A1)", &node, &error));
    ASSERT_EQ(node.kind(), CompiledExpression::e_LET);
    // nvl binds -2 where invl binds -1.
    EXPECT_EQ(node.let().slots[0], -2);
}

TEST(ConditionalIntrinsics, CaseAndSwitch)
{
    CompilerFixture fx;
    EXPECT_EQ(fx.evaluateNumber("case(false, 1, true, 2, 3)"), 2);
    EXPECT_EQ(fx.evaluateNumber("case(false, 1, false, 2, 3)"), 3);
    // A lone argument is the default with no condition before it, which is why case takes odd
    // counts.
    EXPECT_EQ(fx.evaluateNumber("case(5)"), 5);

    fx.formula.d_value = number(2);
    // With form at 2, the test against 1 fails and the test against 2 selects "b"; with 9 below,
    // both fail and the default "z" remains.
    const Value b = fx.evaluate("switch(form, 1, \"a\", 2, \"b\", \"z\")");
    ASSERT_EQ(b.kind(), Value::e_TEXT);
    EXPECT_EQ(b.textView(), "b");
    fx.formula.d_value = number(9);
    EXPECT_EQ(fx.evaluate("switch(form, 1, \"a\", 2, \"b\", \"z\")").textView(), "z");
    // With no key and value pair, only the default 4 is left.
    EXPECT_EQ(fx.evaluateNumber("switch(form, 4)"), 4);

    // The subject is bound once to the compiler's slot -1.
    CompiledExpression node;
    CompileError       error;
    ASSERT_TRUE(fx.compile("switch(form, 1, 2, 3)", &node, &error));
    ASSERT_EQ(node.kind(), CompiledExpression::e_LET);
    EXPECT_EQ(node.let().slots[0], -1);
    ASSERT_EQ(node.let().body.kind(), CompiledExpression::e_IF);
    const CompiledExpression &test = node.let().body.conditional().condition;
    ASSERT_TRUE(callsFunction(test, FunctionTable::e_EQUAL));
    // The comparison reads the slot, not a second copy of the subject, so the subject is evaluated
    // once however many keys follow.
    EXPECT_EQ(test.call().arguments[0].kind(), CompiledExpression::e_SLOT);
}

// For case and switch the minimum is tested before the parity: case with 0 arguments reports 1
// expected, while 2 arguments reach the odd-number message. Likewise switch with 1 reports 2
// expected, and with 3 the even-number message.
TEST(ConditionalIntrinsics, CountMessages)
{
    // Some of these the formula parser refuses already; the compilers are
    // asked directly.
    CompilerFixture fx;
    typedef IntrinsicTable T;
    struct Case {
        unsigned    id;
        unsigned    count;
        const char *message;
    } cases[] = {
        {T::e_CASE, 2, "expected an odd number of arguments but got 2"},
        {T::e_CASE, 0, "expected 1 arguments but got 0"},
        {T::e_SWITCH, 3, "expected an even number of arguments but got 3"},
        {T::e_SWITCH, 1, "expected 2 arguments but got 1"},
        {T::e_IF, 2, "expected 3 arguments but got 2"},
        {T::e_IFERROR, 1, "expected 2 arguments but got 1"},
        {T::e_ISNUMBER, 2, "expected 1 arguments but got 2"},
        {T::e_OP_NEGATE, 2, "expected 1 arguments but got 2"},
        {T::e_NULL, 1, "no arguments allowed"},
    };
    for (const Case &c : cases) {
        CompiledArguments arguments;
        // The arguments are the plain numbers 0, 1 and so on, since only their count matters here.
        for (unsigned i = 0; i < c.count; ++i) {
            arguments.emplace_back();
            arguments.back().node().makeValue(number(i));
        }
        LocalScopes        scopes;
        CompiledExpression out;
        // A refusal has two parts: the false return and an error value left in out, whose function
        // name must match the table row.
        EXPECT_FALSE(IntrinsicUtil::compileIntrinsic(&out, &scopes, c.id, arguments,
                                                     &fx.runtime, nullptr));
        ASSERT_TRUE(out.holdsValueOfKind(Value::e_ERROR)) << c.message;
        EXPECT_EQ(errorMessage(out.value()), c.message);
        EXPECT_EQ(errorFunction(out.value()), IntrinsicTable::record(c.id).name);
    }
    const std::string message = fx.compileMessage("iferror(form)");
    // Searches for the two parts instead of comparing the whole text, so the wording around them
    // may change freely.
    EXPECT_NE(message.find("iferror"), std::string::npos) << message;
    EXPECT_NE(message.find("expected 2 arguments but got 1"), std::string::npos) << message;
}

TEST(ConditionalIntrinsics, ArithmeticRewrites)
{
    CompilerFixture fx;
    CompiledExpression node;
    CompileError       error;
    ASSERT_TRUE(fx.compile("-form", &node, &error));
    ASSERT_TRUE(callsFunction(node, FunctionTable::e_MULTIPLY));
    // The constant is the second operand, so the order of arguments matters to this check and to
    // the one for 0.01.
    EXPECT_EQ(node.call().arguments[1].value().number(), -1);
    ASSERT_TRUE(fx.compile("form%", &node, &error));
    ASSERT_TRUE(callsFunction(node, FunctionTable::e_MULTIPLY));
    EXPECT_EQ(node.call().arguments[1].value().number(), 0.01);
    // Negation applies to A2 before the product: the fixture's A2 is 2, giving -2 * 3 = -6.
    EXPECT_EQ(fx.evaluateNumber("-A2 * 3"), -6);
    EXPECT_EQ(fx.evaluateNumber("50%"), 0.5);

    ASSERT_TRUE(fx.compile("null()", &node, &error));
    // null() becomes a literal nil, with no call left to run.
    ASSERT_EQ(node.kind(), CompiledExpression::e_VALUE);
    EXPECT_TRUE(node.value().isNil());
}

}  // close unnamed namespace
}  // namespace ryhqiv_conditionalintrinsics_t
