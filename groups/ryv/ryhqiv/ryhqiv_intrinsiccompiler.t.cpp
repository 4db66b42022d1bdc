/*
 * Checks the compiling of intrinsic calls at two levels: by handing argument lists straight to
 * `IntrinsicUtil`, and by compiling formula text through a `CompilerFixture`, whose runtime,
 * formula cell and columns the compiled nodes work on. Most checks look at the kind of node that
 * comes out (value, call, if or throw), since that shows whether a call was folded, and some then
 * evaluate the node. The fixture's `form` stands for a value known only at evaluation, so it keeps
 * a call from folding. Settings made on a fixture's runtime stay with that test, but the process
 * default for numeric conditions outlives the test that turns it on.
 */
#include <ryhqiv_intrinsiccompiler.h>

#include <ryhqiv_arrayrange.h>
#include <ryhqiv_compilertest.t.h>
#include <ryhqiv_intrinsictable.h>

#include <ryhzee_evaluationmachine.h>

#include <ryhzx_functiontable.h>
#include <ryhzx_numericconditions.h>

#include <gtest/gtest.h>

#include <string>

namespace ryhqiv_intrinsiccompiler_t {
namespace {

using namespace ryhqiv;
using namespace ryhqiv::compilertest;
using ryhzee::CompiledExpression;
using ryhzx::FunctionTable;
using ryhzx::Value;
typedef IntrinsicTable T;

// Makes one value node per number, in order. The result is a temporary, so passing it directly to
// `compileIntrinsic` picks the overload that takes its arguments.
CompiledArguments constants(std::initializer_list<double> numbers)
{
    CompiledArguments arguments;
    for (double x : numbers) {
        arguments.emplace_back();
        arguments.back().node().makeValue(number(x));
    }
    return arguments;
}

// Whether `node` calls worksheet function `function`.
bool calls(const CompiledExpression &node, unsigned function)
{
    // The order of the tests matters: the callee is read only once the node is known to be a call,
    // and its primitive only once the callee is known to hold one. Handlers are compared by
    // pointer with the function table's entry.
    return node.kind() == CompiledExpression::e_CALL
        && node.call().callee.holdsValueOfKind(Value::e_PRIMITIVE)
        && node.call().callee.value().primitive()
               == FunctionTable::entry(function).handler;
}

TEST(IntrinsicCompiler, FindFunctionHandler)
{
    struct Case {
        const char *text;
        // -2 means that some handler must be found, without saying which. A null result covers
        // both a text that no row has and a row that has no worksheet function with a handler.
        int         function;   // -1: none
    } cases[] = {
        {"+", FunctionTable::e_PLUS},   {"-", FunctionTable::e_MINUS},
        {"&&", -1},                     {"and", -1},
        {"acos", FunctionTable::e_ACOS}, {"ACos", FunctionTable::e_ACOS},
        {"##plus", FunctionTable::e_PLUS}, {"sum", -1},
        {"<<", -2}, {"nosuch", -1},
    };
    for (const Case &c : cases) {
        const ryhzx::Prim found = IntrinsicUtil::findFunctionHandler(c.text);
        if (c.function == -1) {
            EXPECT_EQ(found, nullptr) << c.text;
        }
        else if (c.function >= 0) {
            EXPECT_EQ(found, FunctionTable::entry(unsigned(c.function)).handler)
                << c.text;
        }
        else {
            EXPECT_NE(found, nullptr) << c.text;   // a symbol of a named row
        }
    }
    // 80 bytes is the first length refused, as the text must be shorter than that.
    EXPECT_EQ(IntrinsicUtil::findFunctionHandler(std::string(80, 'a')), nullptr);
}

TEST(IntrinsicCompiler, ArityChecks)
{
    CompilerFixture    fx;
    LocalScopes        scopes;
    CompiledExpression out;
    EXPECT_FALSE(IntrinsicUtil::compileIntrinsic(&out, &scopes, T::e_SQRT,
                                                 constants({1, 2}), &fx.runtime,
                                                 nullptr));
    ASSERT_TRUE(out.holdsValueOfKind(Value::e_ERROR));
    EXPECT_EQ(errorFunction(out.value()), "sqrt");
    EXPECT_EQ(errorMessage(out.value()), "expected 1 arguments but got 2");

    // `out` still holds the sqrt error here, so this also shows that a new refusal replaces the
    // old content.
    EXPECT_FALSE(IntrinsicUtil::compileIntrinsic(&out, &scopes, T::e_PI,
                                                 constants({1}), &fx.runtime, nullptr));
    EXPECT_EQ(errorMessage(out.value()), "expected 0 arguments but got 1");

    // Negative arities take any count.
    fx.formula.d_value.setText(ryhzx::string(fx.runtime.createString("a")));
    CompiledExpression node;
    CompileError       error;
    ASSERT_TRUE(fx.compile("join(form)", &node, &error)) << error.message;
    EXPECT_TRUE(calls(node, FunctionTable::e_JOIN));
    // The formula cell is not a constant, so the call is kept and its argument count can be read
    // from the node.
    EXPECT_EQ(node.call().arguments.size(), 1u);
    // Ten arguments in all: the selector and nine choices.
    EXPECT_TRUE(fx.compile("choose(form, 1, 2, 3, 4, 5, 6, 7, 8, 9)", &node, &error))
        << error.message;
}

TEST(IntrinsicCompiler, ConstantFolding)
{
    CompilerFixture    fx;
    CompiledExpression node;
    CompileError       error;
    ASSERT_TRUE(fx.compile("1 + 2", &node, &error));
    // An assertion that stops the test, because the next line reads the payload as a number.
    ASSERT_TRUE(node.holdsValueOfKind(Value::e_NUMBER));
    EXPECT_EQ(node.value().number(), 3);

    // With no arguments at all, the condition that every argument is constant holds trivially, so
    // the call folds to its value.
    ASSERT_TRUE(fx.compile("pi()", &node, &error));
    ASSERT_TRUE(node.holdsValueOfKind(Value::e_NUMBER));
    EXPECT_NEAR(node.value().number(), 3.14159265, 1e-8);

    // rand is drawn once, at compile time.
    ASSERT_TRUE(fx.compile("rand()", &node, &error));
    ASSERT_TRUE(node.holdsValueOfKind(Value::e_NUMBER));
    const double drawn = node.value().number();
    EXPECT_EQ(fx.evaluateNode(node).number(), drawn);
    EXPECT_EQ(fx.evaluateNode(node).number(), drawn);

    // It has no arguments either and would fold by the same rule, which would freeze its value at
    // compile time; it is the one exception and stays a call.
    ASSERT_TRUE(fx.compile("current()", &node, &error));
    EXPECT_EQ(node.kind(), CompiledExpression::e_CALL);

    // A constant call that fails throws its error on every evaluation.
    ASSERT_TRUE(fx.compile("1 / 0", &node, &error));
    // Compilation itself succeeds; the error waits inside the throw node. Evaluating twice shows
    // that the node is not used up by the first failure.
    ASSERT_EQ(node.kind(), CompiledExpression::e_THROW);
    ASSERT_TRUE(node.throwNode().expression.holdsValueOfKind(Value::e_ERROR));
    EXPECT_TRUE(fx.evaluateNode(node).isError());
    EXPECT_TRUE(fx.evaluateNode(node).isError());

    // Not every argument constant: no folding.
    ASSERT_TRUE(fx.compile("1 + form", &node, &error));
    EXPECT_TRUE(calls(node, FunctionTable::e_PLUS));
}

TEST(IntrinsicCompiler, IfFolding)
{
    CompilerFixture    fx;
    CompiledExpression node;
    CompileError       error;
    ASSERT_TRUE(fx.compile("if(true, form, A1)", &node, &error));
    EXPECT_EQ(node.kind(), CompiledExpression::e_CALL);   // f's read alone
    fx.formula.d_value = number(12);
    EXPECT_EQ(fx.evaluateNode(node).number(), 12);

    // Both branches are the constant 5, so the condition no longer matters and is dropped although
    // it is unknown at compile time. With 5 and 6 the if has to stay.
    ASSERT_TRUE(fx.compile("if(form, 5, 5)", &node, &error));
    ASSERT_TRUE(node.holdsValueOfKind(Value::e_NUMBER));
    EXPECT_EQ(node.value().number(), 5);
    ASSERT_TRUE(fx.compile("if(form, 5, 6)", &node, &error));
    EXPECT_EQ(node.kind(), CompiledExpression::e_IF);

    // `rfind` with position 0 can only match at the start, so a result of 0 means the message
    // begins with this text. A range as a branch is refused even under a constant condition.
    EXPECT_EQ(fx.compileMessage("if(true, A1:A3, 0)")
                  .rfind("intrinsic compile failed in if(true, A1 : A3, ", 0),
              0u);

    // Numbers as conditions only with the setting on.
    fx.runtime.setNumericConditions(false);
    std::string message = fx.compileMessage("if(1, form, A1)");
    EXPECT_NE(message.find("condition must be boolean"), std::string::npos) << message;
    EXPECT_NE(message.find("IF"), std::string::npos) << message;

    fx.runtime.setNumericConditions(true);
    // The formula cell still holds 12 from above, so condition 1 selects it and gives 12, while
    // condition 0 selects A1 and gives 1.
    EXPECT_EQ(fx.evaluateNumber("if(1, form, A1)"), 12);
    EXPECT_EQ(fx.evaluateNumber("if(0, form, A1)"), 1);
    // Even with the setting on, this text is refused as a condition, with a different message from
    // the one for a number when the setting is off.
    message = fx.compileMessage("if(\"yes\", form, A1)");
    EXPECT_NE(message.find("argument must be convertible to boolean"),
              std::string::npos) << message;
}

TEST(IntrinsicCompiler, NumericConditionsDefaultIsProcessWide)
{
    CompilerFixture fx;
    // Without a setting of its own the runtime follows the process default,
    // which only ever goes from off to on: the one flag that the worksheet
    // functions read too, so switching it there switches the compiler's
    // if-folding and the machine's ifs.
    ASSERT_FALSE(fx.runtime.numericConditions().has_value());
    // This stays on for the rest of the process. A test that needs numeric conditions off has to
    // say so on its own runtime, as the if-folding test does with false.
    ryhzx::NumericConditions::enableProcessDefault();
    EXPECT_TRUE(ryhzee::EvaluationMachine::numericConditionsDefault());
    EXPECT_TRUE(ryhzee::EvaluationMachine::numericConditions(fx.runtime));
    // Any nonzero number such as 2 counts as true, and this constant condition is settled by the
    // compiler. The condition `form` below is known only at evaluation, so there the machine
    // decides: 0 selects 8.
    EXPECT_EQ(fx.evaluateNumber("if(2, 7, 8)"), 7);
    fx.formula.d_value = number(0);
    EXPECT_EQ(fx.evaluateNumber("if(form, 7, 8)"), 8);
}

TEST(IntrinsicCompiler, ArgumentsAndRanges)
{
    CompilerFixture    fx;
    CompiledExpression node;
    CompileError       error;
    // A range given to a generic function arrives as one array.
    ASSERT_TRUE(fx.compile("sumsq(A1:A3)", &node, &error)) << error.message;
    ASSERT_TRUE(calls(node, FunctionTable::e_SUM_SQ));
    // Evaluates the argument node alone, without the call around it, to see what the function
    // would receive: one sequence of the three cells.
    const Value array = fx.evaluateNode(node.call().arguments[0]);
    ASSERT_EQ(array.kind(), Value::e_SEQUENCE);
    EXPECT_EQ(array.sequence()->size(), 3u);

    CompiledArgument range;
    range.setRange(std::make_shared<ArrayRange>(&fx.column(1), 0, std::nullopt,
                                                false, nullptr, false));
    // The same range goes through both helpers: the first keeps it as a range value, the second
    // overwrites `node` with a call that reads its elements as one array.
    IntrinsicUtil::compileArgumentKeepRange(&node, range);
    EXPECT_TRUE(node.holdsValueOfKind(Value::e_RANGE));
    IntrinsicUtil::compileArgument(&node, range, &fx.runtime);
    EXPECT_EQ(node.kind(), CompiledExpression::e_CALL);
}

}  // close unnamed namespace
}  // namespace ryhqiv_intrinsiccompiler_t

namespace ryhqiv_intrinsiccompiler_t {
namespace {

TEST(IntrinsicCompiler, TakingArgumentsBuildsTheSameNodes)
{
    CompilerFixture fx;
    typedef IntrinsicTable T;
    struct Case {
        unsigned id;
        unsigned count;
    } cases[] = {{T::e_OP_PLUS, 2}, {T::e_IF, 3}, {T::e_SQRT, 2}, {T::e_JOIN, 3},
                 {T::e_IF, 2}, {T::e_ABS, 1}};
    // The cases mix calls that compile with one that is refused (sqrt with two arguments). The
    // three-argument if becomes if(form, 1, 2), whose branches differ, so it does not fold.
    for (const Case &c : cases) {
        // A computed argument first, so that nothing folds away.
        CompiledArguments arguments;
        arguments.emplace_back();
        CompileError error;
        ASSERT_TRUE(fx.compile("form", &arguments.back().node(), &error));
        for (unsigned i = 1; i < c.count; ++i) {
            arguments.emplace_back();
            arguments.back().node().makeValue(number(i));
        }
        LocalScopes        scopes;
        CompiledExpression copied;
        CompiledExpression taken;
        const bool okCopied = IntrinsicUtil::compileIntrinsic(
            &copied, &scopes, c.id, arguments, &fx.runtime, nullptr);
        // The taking overload may leave its arguments unusable, so it gets a copy of its own. The
        // first call passed a named vector and therefore used the copying overload.
        CompiledArguments moved(arguments);
        const bool okTaken = IntrinsicUtil::compileIntrinsic(
            &taken, &scopes, c.id, std::move(moved), &fx.runtime, nullptr);
        EXPECT_EQ(okCopied, okTaken) << c.id;
        if (okCopied) {
            // Compares the whole trees, so a node lost or left empty by moving would show up here.
            EXPECT_TRUE(copied == taken) << c.id;
        }
        else {
            // For a refusal the outputs hold error values, and their messages are compared
            // instead.
            EXPECT_EQ(errorMessage(copied.value()), errorMessage(taken.value()));
        }
    }
}

}  // close unnamed namespace
}  // namespace ryhqiv_intrinsiccompiler_t
