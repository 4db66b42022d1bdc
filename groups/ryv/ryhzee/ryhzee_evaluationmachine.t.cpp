/*
 * Builds small expression trees by hand, turns them into evaluators and checks success, value,
 * error text and memory use of each evaluation. The helpers near the top make one tree node each;
 * the fixture's `run` evaluates a tree once and leaves the outcome in `d_result`, from which the
 * expectations and `message` read. The later tests generate trees from seeded random numbers and
 * evaluate each in two ways, which must agree on everything observable, including the calls made
 * to functions with side effects. Native functions report through the file-level `s_counted` and
 * `s_lastDetails`, so a test sets these before the calls it wants to observe.
 */
#include <ryhzee_evaluationmachine.h>

#include <ryhzee_compiledexpression.h>
#include <ryhzx_runtime.h>

#include <ryhzx_error.h>
#include <ryhzx_foreignfunction.h>
#include <ryhzx_functiontable.h>
#include <ryhzx_value.h>

#include <kemt_date.h>

#include <kemma_localsequentialallocator.h>
#include <kyrma_testallocator.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <random>
#include <sstream>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

namespace ryhzee_evaluationmachine_t {
namespace {

using ryhzee::CompiledExpression;
using ryhzee::EvaluationMachine;
using ryhzx::Runtime;
using ryhzx::CallContext;
using ryhzx::Value;

Value number(double x)
{
    Value v;
    v.setNumber(x);
    return v;
}

Value logical(bool b)
{
    Value v;
    v.setLogical(b);
    return v;
}

// ---- native functions of the tests

// The sum of numeric arguments; an error on anything else.
int add(Value *result, const char *, bool details, const Value *arguments,
        unsigned count, ryhzx::Runtime *runtime, kyrma::Allocator *)
{
    // Without arguments the loop doesn't run and the answer is 0, a success. The random flat trees
    // rely on this, as they also call `add` with an empty argument list.
    double sum = 0;
    for (unsigned i = 0; i < count; ++i) {
        // Stops at the first argument of another kind. The error comes from the runtime's error
        // allocator and gets the caller's `details` flag, so a surrounding catch can influence it.
        if (arguments[i].kind() != Value::e_NUMBER) {
            ryhzx::ErrorUtil::makeError(result, runtime->errorAllocator(), details,
                                        "add", "not a number");
            return -1;
        }
        sum += arguments[i].number();
    }
    result->setNumber(sum);
    return 0;
}

// Reads the first argument without looking at the count or its kind, so a tree must pass it at
// least one number. Negative zero counts as zero too.
int isZero(Value *result, const char *, bool, const Value *arguments, unsigned,
           ryhzx::Runtime *, kyrma::Allocator *)
{
    result->setLogical(arguments[0].number() == 0);
    return 0;
}

// The details flag of the last call of `fail`, and how often `counted` ran.
bool s_lastDetails = true;
// Lives as long as the process and is shared by the tests, so whoever reads it sets it to 0 first.
int  s_counted     = 0;

// Notes the flag before it makes the error, which lets a test check what the evaluator asked for
// apart from what the error then contains.
int fail(Value *result, const char *, bool details, const Value *, unsigned,
         ryhzx::Runtime *runtime, kyrma::Allocator *)
{
    s_lastDetails = details;
    ryhzx::ErrorUtil::makeError(result, runtime->errorAllocator(), details, "fail",
                                "failed");
    return -1;
}

int counted(Value *result, const char *, bool, const Value *, unsigned,
            ryhzx::Runtime *, kyrma::Allocator *)
{
    ++s_counted;
    // The value is the running count, so it depends on the calls before it. Two evaluations of one
    // tree give equal results only if the counter starts at the same number for both and the calls
    // come in the same order.
    result->setNumber(s_counted);
    return 0;
}

// A foreign function that keeps what it was called with.
class Recorder final : public ryhzx::ForeignFunction {
  public:
    bool call(Value *result, const CallContext &context) override
    {
        d_details  = context.details;
        d_previous = context.previous;
        d_runtime  = context.runtime;
        // The arguments are copied because the tests read them after the call has returned.
        // `assign` replaces what an earlier call left, so only the last call can be inspected.
        d_arguments.assign(context.arguments, context.arguments + context.count);
        result->setNumber(42);
        return true;
    }

    bool                     d_details  = false;
    // Kept as a bare address to compare with the caller's pointer; it says nothing about how long
    // that value lives.
    const Value             *d_previous = nullptr;
    ryhzx::Runtime          *d_runtime  = nullptr;
    std::vector<Value>       d_arguments;
};

// ---- compiled expressions, built in the default allocator

CompiledExpression constant(const Value &value)
{
    CompiledExpression node;
    node.makeValue(value);
    return node;
}

CompiledExpression num(double x) { return constant(number(x)); }

// The id is a name and not a position: it finds the value that a let, letrec, lambda, catch or
// parameter list bound under the same number.
CompiledExpression slot(std::int32_t id)
{
    CompiledExpression node;
    node.makeSlot(id);
    return node;
}

// Takes any expression as the callee, so a call can also go through a slot, a lambda or the result
// of another call.
CompiledExpression callOf(const CompiledExpression                &callee,
                          std::initializer_list<CompiledExpression> arguments)
{
    CompiledExpression      node;
    ryhzee::CompiledCall   &call = node.makeCall();
    call.callee                  = callee;
    call.arguments.assign(arguments.begin(), arguments.end());
    return node;
}

// Wraps the function in a constant node, so `callOf(&add, ...)` gives a call whose callee is known
// without evaluating anything.
CompiledExpression callOf(ryhzx::Prim                               function,
                          std::initializer_list<CompiledExpression> arguments)
{
    Value callee;
    callee.setPrimitive(function);
    return callOf(constant(callee), arguments);
}

// The parameters are the ids under which the body finds its arguments. In `lambdaOf({3},
// callOf(&add, {slot(3), slot(1)}))` id 3 is bound by the call, while id 1 has to come from a
// scope around the lambda.
CompiledExpression lambdaOf(std::initializer_list<std::int32_t> parameters,
                            const CompiledExpression           &body)
{
    CompiledExpression      node;
    ryhzee::CompiledLambda &lambda = node.makeLambda();
    lambda.parameters.assign(parameters);
    lambda.body = body;
    return node;
}

CompiledExpression ifOf(const CompiledExpression &condition,
                        const CompiledExpression &then,
                        const CompiledExpression &otherwise)
{
    CompiledExpression  node;
    ryhzee::CompiledIf &branch = node.makeIf();
    branch.condition           = condition;
    branch.then                = then;
    branch.otherwise           = otherwise;
    return node;
}

// Slots and values belong together by position, so both lists need the same length. Two empty
// lists are allowed: they give a scope that binds nothing, which the comparison tests use to have
// the same tree walked.
CompiledExpression letOf(std::initializer_list<std::int32_t>       slots,
                         std::initializer_list<CompiledExpression> values,
                         const CompiledExpression                 &body)
{
    CompiledExpression   node;
    ryhzee::CompiledLet &let = node.makeLet();
    let.slots.assign(slots);
    let.values.assign(values.begin(), values.end());
    let.body = body;
    return node;
}

// The value of `expression` becomes the failure value: uncaught it ends up in the result of a
// failed evaluation, and a catch hands it to its handler.
CompiledExpression throwOf(const CompiledExpression &expression)
{
    CompiledExpression node;
    node.makeThrow().expression = expression;
    return node;
}

// `variable` is the id under which the handler reads the failure value of `body`.
CompiledExpression catchOf(const CompiledExpression &body,
                           std::int32_t              variable,
                           const CompiledExpression &handler)
{
    CompiledExpression     node;
    ryhzee::CompiledCatch &caught = node.makeCatch();
    caught.body                   = body;
    caught.variable               = variable;
    caught.handler                = handler;
    return node;
}

class EvaluationMachineTest : public ::testing::Test {
  protected:
    EvaluationMachineTest() : d_runtime(&d_allocator) {}

    // Calls a fresh evaluator of `expression` once with `arguments`; the
    // result in `d_result`.
    bool run(const CompiledExpression &expression,
             std::initializer_list<Value> arguments = {},
             const Value              *previous  = nullptr)
    {
        // The evaluator lives only until the end of this function, while `d_result` is read after
        // it. What a test sees in the result therefore has to stand without the evaluator.
        const EvaluationMachine::Evaluator evaluator =
            EvaluationMachine::makeEvaluator(expression, &d_runtime);
        const std::vector<Value> args(arguments);
        // The first member asks for error details, the fifth is the previous value. The last one,
        // the memory for the evaluation, stays null here; tests that count this memory build their
        // own context.
        const CallContext context{true, &d_runtime, args.data(),
                                  unsigned(args.size()), previous, nullptr};
        // A call can fail without writing a result. Clearing it first keeps the value of an
        // earlier `run` from satisfying the next expectation.
        d_result.reset();
        return evaluator->call(&d_result, context);
    }

    // The message of the error in `d_result`'s frame, "" without one.
    std::string message() const
    {
        // An error may come without a frame, so both are checked before the message is read. A
        // test that expects a text then fails with a plain mismatch against "".
        if (!d_result.isError() || !d_result.error().frame()) {
            return "";
        }
        return std::string(d_result.error().frame()->message);
    }

    // The order of these members matters: they are destroyed from the last to the first, so the
    // result goes before the runtime and the runtime before the allocator it was given.
    kyrma::TestAllocator d_allocator;
    ryhzx::Runtime       d_runtime;
    Value                d_result;
};

TEST_F(EvaluationMachineTest, ConstantsAndNativeCalls)
{
    // The inner call is an argument and gives 2 + 3 = 5 first, then the outer one 1 + 5 = 6.
    ASSERT_TRUE(run(callOf(&add, {num(1), callOf(&add, {num(2), num(3)})})));
    EXPECT_EQ(number(6), d_result);

    // A failing native call fails the evaluation with its error.
    EXPECT_FALSE(run(callOf(&add, {num(1), constant(logical(true))})));
    EXPECT_EQ("not a number", message());

    // An argument that fails stops the call before it is made.
    s_counted = 0;
    // `fail` is the only argument of `counted`. The counter still being 0 shows that the callee
    // was not entered, and the message that the argument's own error came through.
    EXPECT_FALSE(run(callOf(&counted, {callOf(&fail, {})})));
    EXPECT_EQ(0, s_counted);
    EXPECT_EQ("failed", message());
}

TEST_F(EvaluationMachineTest, ACompiledErrorValueIsASuccessfulResult)
{
    // Success and the kind of the result are separate things: an error that is a constant of the
    // tree is a value like others, whereas a call that returns an error code ends the evaluation.
    Value error;
    ryhzx::ErrorUtil::makeError(&error, &d_allocator, true, "line: 3, col: 7",
                                "Couldn't resolve: $(x)");
    EXPECT_TRUE(run(constant(error)));
    EXPECT_TRUE(d_result.isError());
    EXPECT_EQ("Couldn't resolve: $(x)", message());
}

TEST_F(EvaluationMachineTest, LetStopsAtTheFirstFailingBinding)
{
    s_counted = 0;
    // let 1 = 10, 2 = fail() in counted()
    EXPECT_FALSE(run(letOf({1, 2}, {num(10), callOf(&fail, {})},
                           callOf(&counted, {}))));
    EXPECT_EQ("failed", message());
    EXPECT_EQ(0, s_counted);

    // let 1 = 10, 2 = 5 in add(slot 1, slot 2)
    ASSERT_TRUE(run(letOf({1, 2}, {num(10), num(5)},
                          callOf(&add, {slot(1), slot(2)}))));
    EXPECT_EQ(number(15), d_result);
}

TEST_F(EvaluationMachineTest, NestedScopesResolveToDepthAndSlot)
{
    // let 1 = 10 in let 2 = 20, 3 = 30 in add(slot 3, slot 1): the inner
    // scope shadows nothing, slot 1 is one frame out.
    ASSERT_TRUE(run(letOf({1}, {num(10)},
                          letOf({2, 3}, {num(20), num(30)},
                                callOf(&add, {slot(3), slot(1)})))));
    EXPECT_EQ(number(40), d_result);

    // An inner binding of the same id shadows the outer one.
    ASSERT_TRUE(run(letOf({1}, {num(10)}, letOf({1}, {num(1)}, slot(1)))));
    EXPECT_EQ(number(1), d_result);
}

TEST_F(EvaluationMachineTest, CatchGivesTheHandlerTheFailureValue)
{
    // catch (throw 7) as 5 -> add(slot 5, 1)
    ASSERT_TRUE(run(catchOf(throwOf(num(7)), 5, callOf(&add, {slot(5), num(1)}))));
    EXPECT_EQ(number(8), d_result);

    // Inside the body errors carry no details; the handler sees that error.
    s_lastDetails = true;
    // The handler returns the caught error as its value. The evaluation succeeds for that reason,
    // although its result is an error.
    ASSERT_TRUE(run(catchOf(callOf(&fail, {}), 5, slot(5))));
    EXPECT_FALSE(s_lastDetails);
    ASSERT_TRUE(d_result.isError());
    EXPECT_FALSE(d_result.error().hasDetails());

    // A body that succeeds is the result; a handler that fails fails.
    ASSERT_TRUE(run(catchOf(num(3), 5, num(4))));
    EXPECT_EQ(number(3), d_result);
    // The handler throws the caught value again. Nothing catches it there, so the evaluation fails
    // and leaves the 7 in the result.
    EXPECT_FALSE(run(catchOf(throwOf(num(7)), 5, throwOf(slot(5)))));
    EXPECT_EQ(number(7), d_result);
}

TEST_F(EvaluationMachineTest, IfTakesNumbersOnlyWithNumericConditions)
{
    // The branches give 10 and 20, so the result names the branch taken, and neither can be
    // confused with the condition's own 0 or 1.
    const CompiledExpression onOne = ifOf(num(1), num(10), num(20));
    const CompiledExpression onZero = ifOf(num(0), num(10), num(20));
    const CompiledExpression onTrue = ifOf(constant(logical(true)), num(10), num(20));

    d_runtime.setNumericConditions(false);
    ASSERT_TRUE(run(onTrue));
    EXPECT_EQ(number(10), d_result);
    // With numeric conditions off, a number as the condition is a failure, and the result is then
    // the condition's value, here 1, not an error with a message.
    EXPECT_FALSE(run(onOne));
    EXPECT_EQ(number(1), d_result);

    d_runtime.setNumericConditions(true);
    ASSERT_TRUE(run(onOne));
    EXPECT_EQ(number(10), d_result);
    ASSERT_TRUE(run(onZero));
    EXPECT_EQ(number(20), d_result);

    // The text is made by this store, which is declared before `text` and so is destroyed after
    // it.
    ryhzx::AllocatorStringStore store(&d_allocator);
    Value                       text;
    text.setText(store.createString("yes"));
    // Numeric conditions are still on here, so the setting admits numbers but not texts.
    EXPECT_FALSE(run(ifOf(constant(text), num(10), num(20))));
    EXPECT_EQ("argument must be covertible to a boolean", message());

    // The condition's own failure is passed on unchanged.
    EXPECT_FALSE(run(ifOf(callOf(&fail, {}), num(10), num(20))));
    EXPECT_EQ("failed", message());
}

TEST_F(EvaluationMachineTest, TheProcessDefaultAppliesWithoutAnOwnSetting)
{
    // Clears the runtime's own choice, which is needed for the process-wide default to show
    // through.
    d_runtime.setNumericConditions(std::nullopt);
    // The default is read rather than assumed, because it belongs to the process and may have been
    // switched on before this test runs.
    const bool before = EvaluationMachine::numericConditionsDefault();
    EXPECT_EQ(before, EvaluationMachine::numericConditions(d_runtime));
    // This changes the default for the whole process, and the test leaves it on. A test whose
    // outcome depends on the setting should therefore choose it on its own runtime, as the test of
    // the conditions above does.
    EvaluationMachine::enableNumericConditions();
    EXPECT_TRUE(EvaluationMachine::numericConditionsDefault());
    EXPECT_TRUE(EvaluationMachine::numericConditions(d_runtime));
    // The runtime's own setting wins over the default, which is still on at this point.
    d_runtime.setNumericConditions(false);
    EXPECT_FALSE(EvaluationMachine::numericConditions(d_runtime));
}

TEST_F(EvaluationMachineTest, LambdasSeeTheScopesTheyWereMadeIn)
{
    // let 1 = 10 in let 2 = (lambda 3 -> add(slot 3, slot 1)) in (slot 2)(5)
    ASSERT_TRUE(run(letOf({1}, {num(10)},
                          letOf({2}, {lambdaOf({3}, callOf(&add, {slot(3), slot(1)}))},
                                callOf(slot(2), {num(5)})))));
    EXPECT_EQ(number(15), d_result);

    // A computed callee that is no function fails without an output.
    d_result.setNumber(-1);
    const EvaluationMachine::Evaluator evaluator =
        EvaluationMachine::makeEvaluator(callOf(num(3), {num(5)}), &d_runtime);
    const CallContext context{true, &d_runtime, nullptr, 0, nullptr, nullptr};
    EXPECT_FALSE(evaluator->call(&d_result, context));
    EXPECT_EQ(number(-1), d_result);
}

TEST_F(EvaluationMachineTest, LetrecFunctionsCallEachOther)
{
    // letrec even(n) = if n == 0 then true else odd(n - 1)
    //        odd(n)  = if n == 0 then false else even(n - 1)
    const CompiledExpression evenBody = ifOf(
        callOf(&isZero, {slot(11)}), constant(logical(true)),
        callOf(slot(2), {callOf(&add, {slot(11), num(-1)})}));
    const CompiledExpression oddBody = ifOf(
        callOf(&isZero, {slot(12)}), constant(logical(false)),
        callOf(slot(1), {callOf(&add, {slot(12), num(-1)})}));

    // Zero ends in the first call, the others pass between the functions. For 1, even(1) calls
    // odd(0), which answers false, and 1 % 2 == 0 is false as well.
    for (const double n : {0.0, 1.0, 10.0, 7.0}) {
        CompiledExpression      node;
        ryhzee::CompiledLetrec &letrec = node.makeLetrec();
        // The slots name the definitions in order: id 1 is `definitions[0]`, the even function,
        // and id 2 is `definitions[1]`, the odd one.
        letrec.slots.assign({1, 2});
        letrec.definitions.resize(2);
        letrec.definitions[0].parameters.assign({11});
        letrec.definitions[0].body = evenBody;
        letrec.definitions[1].parameters.assign({12});
        letrec.definitions[1].body = oddBody;
        letrec.body                = callOf(slot(1), {num(n)});
        ASSERT_TRUE(run(node)) << n;
        EXPECT_EQ(logical(int(n) % 2 == 0), d_result) << n;
    }
}

TEST_F(EvaluationMachineTest, RunawayRecursionStopsAtTheStackGuard)
{
    // letrec f(x) = f(x) in f(1)
    CompiledExpression      node;
    ryhzee::CompiledLetrec &letrec = node.makeLetrec();
    letrec.slots.assign({1});
    letrec.definitions.resize(1);
    letrec.definitions[0].parameters.assign({2});
    // The function calls itself with its own argument and has no branch that ends it, so only a
    // limit in the evaluator can stop it. The limit has to appear as an ordinary failure with a
    // message.
    letrec.definitions[0].body = callOf(slot(1), {slot(2)});
    letrec.body                = callOf(slot(1), {num(1)});
    EXPECT_FALSE(run(node));
    EXPECT_EQ("stack overflow", message());
}

TEST_F(EvaluationMachineTest, ALambdaResultDoesNotOutliveItsEvaluation)
{
    // Inside an evaluation a lambda can be bound and called, as the tests above do. As the final
    // result it is turned into an error, so a caller doesn't receive a function tied to scopes
    // that are gone.
    EXPECT_FALSE(run(lambdaOf({1}, slot(1))));
    EXPECT_EQ("lambda escaped its evaluation", message());
}

TEST_F(EvaluationMachineTest, CurrentYieldsThePreviousValue)
{
    // The function is taken from the function table, so the tree holds the same handler that other
    // users of the table get.
    Value current;
    current.setPrimitive(
        ryhzx::FunctionTable::entry(ryhzx::FunctionTable::e_CURRENT).handler);
    const CompiledExpression node = callOf(&add, {callOf(constant(current), {}),
                                                  num(1)});
    const Value previous = number(41);
    // The call without arguments yields the previous value 41 from the context, and 41 + 1 = 42.
    ASSERT_TRUE(run(node, {}, &previous));
    EXPECT_EQ(number(42), d_result);

    // Without a previous value (a fresh formula cell holds nil) it is nil.
    ASSERT_TRUE(run(callOf(constant(current), {})));
    EXPECT_TRUE(d_result.isNil());
    // `evaluateOnce` is given no previous value, so the same tree yields nil and the return code 0
    // for success.
    EXPECT_EQ(0, EvaluationMachine::evaluateOnce(&d_result,
                                                  callOf(constant(current), {}),
                                                  &d_runtime));
    EXPECT_TRUE(d_result.isNil());
}

TEST_F(EvaluationMachineTest, ForeignCalleesGetTheCallersContext)
{
    // The test shares ownership, which lets it read the recording after the evaluator that called
    // the function is gone.
    const std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();
    Value                           callee;
    callee.setForeignFunction(recorder);
    const Value previous = number(7);
    ASSERT_TRUE(run(callOf(constant(callee), {num(1), num(2)}), {}, &previous));
    EXPECT_EQ(number(42), d_result);
    EXPECT_TRUE(recorder->d_details);
    // The addresses are compared, not the values: the callee must get the caller's own pointer
    // handed on.
    EXPECT_EQ(&previous, recorder->d_previous);
    EXPECT_EQ(&d_runtime, recorder->d_runtime);
    ASSERT_EQ(2u, recorder->d_arguments.size());
    EXPECT_EQ(number(2), recorder->d_arguments[1]);

    // Inside a catch body the context asks for no details.
    ASSERT_TRUE(run(catchOf(callOf(constant(callee), {}), 1, slot(1))));
    EXPECT_FALSE(recorder->d_details);
}

TEST_F(EvaluationMachineTest, ParametersMapToTheCallsArguments)
{
    // The ids are neither consecutive nor counted from zero, so the test fails if an id is taken
    // for a position. Id 7 gets the first argument and id 9 the second: 10 + 10 + 1 = 21, whereas
    // the swapped order would give 1 + 1 + 10 = 12.
    const std::int32_t parameters[] = {7, 9};
    const EvaluationMachine::Evaluator evaluator =
        EvaluationMachine::makeEvaluatorWithParameters(
            parameters, 2, callOf(&add, {slot(9), slot(9), slot(7)}), &d_runtime);
    const Value       arguments[] = {number(1), number(10)};
    const CallContext context{true, &d_runtime, arguments, 2, nullptr, nullptr};
    ASSERT_TRUE(evaluator->call(&d_result, context));
    EXPECT_EQ(number(21), d_result);

    // A parameter without its argument reads nil.
    const CallContext shorter{true, &d_runtime, arguments, 1, nullptr, nullptr};
    const EvaluationMachine::Evaluator second =
        EvaluationMachine::makeEvaluatorWithParameters(parameters, 2, slot(9),
                                                       &d_runtime);
    ASSERT_TRUE(second->call(&d_result, shorter));
    EXPECT_TRUE(d_result.isNil());
}

TEST_F(EvaluationMachineTest, EvaluateOnceReportsErrorValues)
{
    EXPECT_EQ(0, EvaluationMachine::evaluateOnce(&d_result, num(3), &d_runtime));
    EXPECT_EQ(number(3), d_result);
    // A failure is the return code -1, and the error is still stored in the result.
    EXPECT_EQ(-1, EvaluationMachine::evaluateOnce(&d_result, callOf(&fail, {}),
                                                   &d_runtime));
    EXPECT_EQ("failed", message());
}

// Arithmetic calls ("plus", "minus", "multiply", "divide" of two
// arguments) give what their handlers give, on numbers and on everything
// else, failures and their texts included: random trees of them over
// mixed constants and arguments, beside a plain evaluation that calls the
// handlers on each level.
class ArithmeticTree {
  public:
    // The seed alone fixes the tree: the standard defines the sequence of `std::minstd_rand`, and
    // the numbers are reduced with `%` instead of a library distribution. A seed printed by a
    // failed test therefore gives the same tree again.
    ArithmeticTree(unsigned seed, ryhzx::Runtime *runtime)
    : d_random(seed)
    , d_runtime_p(runtime)
    {
    }

    // A random tree of at most `depth` levels into `*node`; its plain
    // evaluation's success into the return value and `*result`, with the
    // arguments `arguments`.
    bool make(CompiledExpression *node, Value *result, int depth,
              const std::vector<Value> &arguments, bool details)
    {
        // Picks 0 to 2 end the branch early, and depth 0 ends it in any case. An odd pick then
        // reads an argument, if there are any, and an even one makes a constant.
        const unsigned pick = unsigned(d_random() % 10);
        if (depth == 0 || pick < 3) {
            if (pick % 2 && !arguments.empty()) {
                const std::size_t at = d_random() % arguments.size();
                // Slot ids count from 1, so argument 0 is slot 1. The parameter list of the test
                // that uses this tree has to follow the same numbering.
                node->makeSlot(std::int32_t(at + 1));
                *result = arguments[at];
                return true;
            }
            *result = leaf();
            // The node and the expected result get the same drawn value. Calling `leaf` twice
            // would draw two different ones.
            node->makeValue(*result);
            return true;
        }
        static const unsigned k_IDS[] = {
            ryhzx::FunctionTable::e_PLUS, ryhzx::FunctionTable::e_MINUS,
            ryhzx::FunctionTable::e_MULTIPLY, ryhzx::FunctionTable::e_DIVIDE};
        const ryhzx::Prim handler =
            ryhzx::FunctionTable::entry(k_IDS[d_random() % 4]).handler;
        // Now and then three arguments: not an arithmetic node.
        const unsigned count = handler == ryhzx::FunctionTable::entry(
                                              ryhzx::FunctionTable::e_PLUS)
                                                  .handler
                                       && d_random() % 5 == 0
                                   ? 3
                                   : 2;
        ryhzee::CompiledCall &call = node->makeCall();
        call.callee.makeValue().setPrimitive(handler);
        // Sized once before the recursion, as the loop hands out addresses of the elements and a
        // growing vector would move them.
        call.arguments.resize(count);
        std::vector<Value> values(count);
        bool               ok = true;
        // The loop goes on after a failure, since the tree needs the rest of its arguments too.
        // Only the first failure is kept as the expected result, like an evaluation that goes from
        // left to right and stops there.
        for (unsigned i = 0; i < count; ++i) {
            const bool fine = make(&call.arguments[i], &values[i], depth - 1,
                                   arguments, details);
            if (ok && !fine) {
                ok      = false;
                *result = values[i];
            }
        }
        // With a failed argument the handler is not called, so the argument's error stays the
        // expected result of this level.
        if (!ok) {
            return false;
        }
        // Handlers report success as 0. They get the same `details` flag as the evaluator later,
        // because the error texts are compared as well.
        return 0 == handler(result, "", details, values.data(), count, d_runtime_p,
                            nullptr);
    }

    // Four of the eight cases are numbers, so many calls do real arithmetic and the rest reach the
    // handlers' other paths. The numbers are chosen at the edges: both zeros, infinity, NaN, a
    // value below the normal range, and 1e308, which overflows to infinity when multiplied by 7.
    Value leaf()
    {
        static const double k_NUMBERS[] = {0.0, -0.0, 1.5, -3, 7, 1e308,
                                           std::numeric_limits<double>::infinity(),
                                           std::numeric_limits<double>::quiet_NaN(),
                                           0.1, 3e-310};
        Value value;
        switch (d_random() % 8) {
          case 0: break;   // nil
          case 1: value.setLogical(d_random() % 2 == 0); break;
          case 2: value.setDate(kemt::Date(2024, 2, 29)); break;
          // The cast comes before the subtraction because the generator's numbers are unsigned: 0
          // - 2 would wrap around to a huge value instead of giving -2.
          case 3: value.setInterval(std::int64_t(d_random() % 5) - 2, 3600000000); break;
          default: value.setNumber(k_NUMBERS[d_random() % 10]); break;
        }
        return value;
    }

  private:
    std::minstd_rand  d_random;
    ryhzx::Runtime   *d_runtime_p;
};

// Gives a text to compare where `==` on numbers is of no use: NaN is unequal even to itself, and
// the two zeros are equal. The sign is added for numbers, so 0.0 and -0.0 differ, and for errors
// the message of the frame, if there is one.
std::string printed(const Value &value)
{
    std::ostringstream stream;
    stream << value;
    if (value.isError() && value.error().frame()) {
        stream << " / " << value.error().frame()->message;
    }
    if (value.kind() == Value::e_NUMBER) {
        stream << (std::signbit(value.number()) ? " -" : " +");
    }
    return stream.str();
}

TEST_F(EvaluationMachineTest, ArithmeticMatchesItsHandlers)
{
    for (unsigned seed = 1; seed <= 400; ++seed) {
        ArithmeticTree     trees(seed, &d_runtime);
        // The arguments are drawn before the tree, which needs them to work out its expected
        // result. The braces guarantee that the two calls run from left to right, so a seed keeps
        // its meaning.
        std::vector<Value> arguments{trees.leaf(), trees.leaf()};
        // Every third seed evaluates without error details, so both forms of the failures are
        // compared.
        const bool         details = seed % 3 != 0;
        CompiledExpression node;
        Value              expected;
        const bool         ok = trees.make(&node, &expected, 4, arguments, details);

        // These ids match the numbering in `make`, where slot 1 is the first argument.
        const std::int32_t parameters[] = {1, 2};
        const EvaluationMachine::Evaluator evaluator =
            EvaluationMachine::makeEvaluatorWithParameters(parameters, 2, node,
                                                           &d_runtime);
        const CallContext context{details, &d_runtime, arguments.data(), 2, nullptr,
                                  nullptr};
        Value result;
        EXPECT_EQ(ok, evaluator->call(&result, context)) << "seed " << seed;
        // The kind is compared on its own, since two values of different kinds could print the
        // same text. A failed tree is checked just as closely, because `expected` then holds its
        // first failure.
        EXPECT_EQ(expected.kind(), result.kind()) << "seed " << seed;
        EXPECT_EQ(printed(expected), printed(result)) << "seed " << seed;
    }
}

// A foreign function that logs each call (its name, the arguments, the
// details flag and the previous pointer) into a shared journal, then
// answers by its arguments: fails on an error argument or on a logical
// false, counts the arguments otherwise (a text "n" when asked).
class Journaled final : public ryhzx::ForeignFunction {
  public:
    // The journal is borrowed, not owned, so it must outlive the function and each tree and
    // evaluator that shares it. The tests declare it before them.
    Journaled(char name, std::vector<std::string> *journal, bool text)
    : d_name(name)
    , d_journal_p(journal)
    , d_text(text)
    {
    }

    bool call(Value *result, const CallContext &context) override
    {
        std::ostringstream entry;
        // An entry starts with the name and two digits, for details and for a previous value:
        // `a10(` is function a called with details and without a previous value.
        entry << d_name << context.details << (context.previous != nullptr) << '(';
        for (unsigned i = 0; i < context.count; ++i) {
            entry << context.arguments[i] << ',';
        }
        // Written before the answer is decided, so calls that are refused below appear in the
        // journal too.
        d_journal_p->push_back(entry.str() + ")");
        for (unsigned i = 0; i < context.count; ++i) {
            const Value &argument = context.arguments[i];
            if (argument.isError()
                || (argument.kind() == Value::e_LOGICAL && !argument.logical())) {
                ryhzx::ErrorUtil::makeError(result, context.runtime->errorAllocator(),
                                            context.details, "journaled", "refused");
                return false;
            }
        }
        if (d_text) {
            // The text is created through the runtime of the call, not kept in this object, which
            // may be gone when the result is read.
            result->setText(
                context.runtime->createString(std::to_string(context.count).c_str()));
        }
        else {
            result->setNumber(context.count);
        }
        return true;
    }

  private:
    char                      d_name;
    std::vector<std::string> *d_journal_p;
    bool                      d_text;
};

// Random trees of what a flat program runs (constants, parameters,
// arithmetic, native and foreign calls), each evaluated as it is and
// inside a let without bindings, which makes the tree walk it instead.
class FlatTree {
  public:
    FlatTree(unsigned seed, ryhzx::Runtime *runtime, std::vector<std::string> *journal)
    : d_random(seed)
    , d_runtime_p(runtime)
    {
        // Makes the functions a, b and c, of which only c answers with a text. The nodes take them
        // from `d_foreign`, so many calls in one tree can share a function.
        for (int i = 0; i < 3; ++i) {
            d_foreign[i].setForeignFunction(
                std::make_shared<Journaled>(char('a' + i), journal, i == 2));
        }
    }

    void make(CompiledExpression *node, int depth, std::size_t parameters)
    {
        // Of twelve picks, 0 to 3 end the branch, 4 to 7 are arithmetic, 8 and 9 native calls, and
        // 10 and 11 foreign calls. At depth 0 the branch ends whatever the pick is.
        const unsigned pick = unsigned(d_random() % 12);
        if (depth == 0 || pick < 4) {
            if (pick % 2 && parameters) {
                // Now and then a parameter the call gives no argument for.
                node->makeSlot(std::int32_t(1 + d_random() % (parameters + 1)));
                return;
            }
            node->makeValue(leaf());
            return;
        }
        ryhzee::CompiledCall &call = node->makeCall();
        std::size_t           count = 2;
        if (pick < 8) {
            static const unsigned k_IDS[] = {
                ryhzx::FunctionTable::e_PLUS, ryhzx::FunctionTable::e_MINUS,
                ryhzx::FunctionTable::e_MULTIPLY, ryhzx::FunctionTable::e_DIVIDE};
            call.callee.makeValue().setPrimitive(
                ryhzx::FunctionTable::entry(k_IDS[d_random() % 4]).handler);
        }
        else if (pick < 10) {
            // `add` is listed twice and so makes up half of the native calls. The other two make
            // failures and side effects, which show whether calls are skipped or repeated.
            static const ryhzx::Prim k_NATIVES[] = {&add, &add, &fail, &counted};
            const ryhzx::Prim native = k_NATIVES[d_random() % 4];
            call.callee.makeValue().setPrimitive(native);
            // `add` gets 0 to 6 arguments, the others none, as they ignore their arguments.
            count = native == &add ? d_random() % 7 : 0;
        }
        else {
            call.callee.makeValue(d_foreign[d_random() % 3]);
            count = d_random() % 6;
        }
        // As in the other generator, the size is final before addresses of the elements are passed
        // on.
        call.arguments.resize(count);
        for (std::size_t i = 0; i < count; ++i) {
            make(&call.arguments[i], depth - 1, parameters);
        }
    }

    // Five of the nine cases are numbers. A logical is false once in four, which matters because
    // the journaled functions refuse it, as they refuse the error constant. One of the texts looks
    // like a number and the other doesn't.
    Value leaf()
    {
        static const double k_NUMBERS[] = {0.0, -0.0, 1.5, -3, 7, 1e308,
                                           std::numeric_limits<double>::infinity(),
                                           std::numeric_limits<double>::quiet_NaN()};
        Value value;
        switch (d_random() % 9) {
          case 0: break;   // nil
          case 1: value.setLogical(d_random() % 4 != 0); break;
          case 2:
            value.setText(d_runtime_p->createString(d_random() % 2 ? "12" : "text"));
            break;
          case 3:
            ryhzx::ErrorUtil::makeError(&value, d_runtime_p->errorAllocator(), true,
                                        "leaf", "an error constant");
            break;
          default: value.setNumber(k_NUMBERS[d_random() % 8]); break;
        }
        return value;
    }

  private:
    std::minstd_rand d_random;
    ryhzx::Runtime  *d_runtime_p;
    Value            d_foreign[3];
};

TEST_F(EvaluationMachineTest, FlatProgramsMatchTheTreeWalk)
{
    std::vector<std::string> journal;
    for (unsigned seed = 1; seed <= 600; ++seed) {
        FlatTree           trees(seed, &d_runtime, &journal);
        // Cycles through 0 to 3 parameters, while the depth below cycles through 1 to 5. As 4 and
        // 5 share no factor, the seeds cover each combination of the two.
        const std::size_t  parameters = seed % 4;
        CompiledExpression node;
        trees.make(&node, 1 + int(seed % 5), parameters);
        const CompiledExpression walked = letOf({}, {}, node);

        // Drawn after the tree from the same generator, so changing how the tree is made also
        // changes the arguments of a seed.
        std::vector<Value> arguments;
        for (std::size_t i = 0; i < parameters; ++i) {
            arguments.push_back(trees.leaf());
        }
        // Only the first `parameters` of these ids are passed on, which keeps ids and arguments
        // equal in number.
        const std::int32_t parameterIds[] = {1, 2, 3};
        const bool         details        = seed % 3 != 0;
        const Value        previous       = number(seed);
        const CallContext  context{details,
                                   &d_runtime,
                                   arguments.data(),
                                   unsigned(arguments.size()),
                                   seed % 2 ? &previous : nullptr,
                                   nullptr};
        std::string printedResults[2];
        bool        oks[2];
        std::vector<std::string> journals[2];
        int         nativeCounts[2];
        for (int side = 0; side < 2; ++side) {
            const EvaluationMachine::Evaluator evaluator =
                EvaluationMachine::makeEvaluatorWithParameters(
                    parameterIds, parameters, side ? walked : node, &d_runtime);
            // Both sides share the journal and the counter, so each starts from an empty state.
            // Otherwise the second side's `counted` would go on from the first side's number and
            // give other values.
            journal.clear();
            s_counted = 0;
            // The same starting value on both sides makes a call that leaves the result alone
            // visible: it prints as -1, and the other side must do the same.
            Value result = number(-1);   // what a cell held before
            oks[side]            = evaluator->call(&result, context);
            printedResults[side] = printed(result);
            journals[side]       = journal;
            nativeCounts[side]   = s_counted;
        }
        // Side 0 is the tree as it is, side 1 the walked one that serves as the expectation. The
        // journals must match in order too, so an evaluation can't reorder, skip or repeat foreign
        // calls.
        EXPECT_EQ(oks[1], oks[0]) << "seed " << seed;
        EXPECT_EQ(printedResults[1], printedResults[0]) << "seed " << seed;
        EXPECT_EQ(journals[1], journals[0]) << "seed " << seed;
        EXPECT_EQ(nativeCounts[1], nativeCounts[0]) << "seed " << seed;
    }
}

// An evaluator made with its program, where the tree is flat, against the
// plain one of the same tree (walked): random flat trees without
// parameters, as formulas compile them, give the same success, value,
// foreign calls in the same order and native calls.
TEST_F(EvaluationMachineTest, ProgramEvaluatorsMatchPlainOnes)
{
    std::vector<std::string> journal;
    for (unsigned seed = 1; seed <= 600; ++seed) {
        FlatTree           trees(seed, &d_runtime, &journal);
        CompiledExpression node;
        // With 0 parameters the generator makes no slots, so the tree needs no arguments and the
        // context passes none.
        trees.make(&node, 1 + int(seed % 5), 0);
        const Value       previous = number(seed);
        const CallContext context{seed % 3 != 0, &d_runtime, nullptr, 0,
                                  seed % 2 ? &previous : nullptr, nullptr};
        std::string              printedResults[2];
        bool                     oks[2];
        std::vector<std::string> journals[2];
        int                      nativeCounts[2];
        for (int side = 0; side < 2; ++side) {
            // Here the same node goes to both sides, and only the way the evaluator is made
            // differs: side 0 with its program, side 1 plainly.
            const EvaluationMachine::Evaluator evaluator =
                side ? EvaluationMachine::makeEvaluator(node, &d_runtime)
                     : EvaluationMachine::makeProgramEvaluator(node, &d_runtime);
            journal.clear();
            s_counted = 0;
            Value result = number(-1);   // what a formula held before
            oks[side]            = evaluator->call(&result, context);
            printedResults[side] = printed(result);
            journals[side]       = journal;
            nativeCounts[side]   = s_counted;
        }
        EXPECT_EQ(oks[1], oks[0]) << "seed " << seed;
        EXPECT_EQ(printedResults[1], printedResults[0]) << "seed " << seed;
        EXPECT_EQ(journals[1], journals[0]) << "seed " << seed;
        EXPECT_EQ(nativeCounts[1], nativeCounts[0]) << "seed " << seed;
    }
}

// A tree that is one constant is answered without the walk's frame: each
// random constant (every leaf kind, primitives and foreign functions too)
// gives the same success, value and callee calls as the same constant
// walked inside a let without bindings, over a result that held a value.
TEST_F(EvaluationMachineTest, AConstantTreeMatchesTheTreeWalk)
{
    std::vector<std::string> journal;
    // Chooses the kind of constant apart from the trees' own generators. It runs on through the
    // loop, so the kind belongs to the position in the loop and not to the seed alone.
    std::minstd_rand         random(7);
    for (unsigned seed = 1; seed <= 400; ++seed) {
        FlatTree           trees(seed, &d_runtime, &journal);
        CompiledExpression node;
        switch (random() % 4) {
          case 0:
            node.makeValue().setPrimitive(&add);
            break;
          case 1:
            node.makeValue().setForeignFunction(
                std::make_shared<Journaled>('z', &journal, false));
            break;
          default:
            node.makeValue(trees.leaf());
            break;
        }
        const CompiledExpression walked   = letOf({}, {}, node);
        const bool               details  = seed % 3 != 0;
        const Value              previous = number(seed);
        // A fresh allocator for each seed serves as the memory of the call, so a block left behind
        // is reported with the seed that caused it.
        kyrma::TestAllocator     scratch;
        const CallContext        context{details, &d_runtime, nullptr, 0,
                                         seed % 2 ? &previous : nullptr, &scratch};
        std::string printedResults[2];
        bool        oks[2];
        // The values are kept besides their texts, because the foreign functions are compared as
        // objects after both evaluations.
        Value       results[2];
        for (int side = 0; side < 2; ++side) {
            const EvaluationMachine::Evaluator evaluator =
                EvaluationMachine::makeEvaluator(side ? walked : node, &d_runtime);
            journal.clear();
            results[side] = number(-1);   // what a cell held before
            oks[side]     = evaluator->call(&results[side], context);
            printedResults[side] = printed(results[side]);
            // A constant that is a function must be returned and not called; a call of the
            // journaled one would leave an entry.
            EXPECT_TRUE(journal.empty()) << "seed " << seed;
        }
        EXPECT_EQ(oks[1], oks[0]) << "seed " << seed;
        EXPECT_EQ(printedResults[1], printedResults[0]) << "seed " << seed;
        EXPECT_EQ(results[1].kind(), results[0].kind()) << "seed " << seed;
        if (results[0].kind() == Value::e_FOREIGN_FUNCTION) {
            EXPECT_EQ(results[1].foreignFunction(), results[0].foreignFunction())
                << "seed " << seed;
        }
        // The expectation is about blocks still held, so the walked side may take memory as long
        // as it gives it back.
        EXPECT_EQ(0, scratch.numBlocksInUse()) << "seed " << seed;
    }
}

// Scopes nested past the frames a call keeps in place move to the call's
// memory mid-walk: at random depths (shallow and deep), with one to three
// bindings a scope, some behind a branch, reads of random slots and a lambda made two scopes out
// and called from the innermost one (its frame pushed last) give the sums
// worked out here, and the memory taken for the frames is given back.
TEST_F(EvaluationMachineTest, DeepScopesReadTheirBindingsAtAnyDepth)
{
    // One generator serves all the rounds, so a failing round can only be repeated by running
    // those before it as well.
    std::minstd_rand random(11);
    for (int round = 0; round < 300; ++round) {
        const std::int32_t depth = 3 + std::int32_t(random() % 40);
        // Scope i (3 .. depth) binds ids 10 i, 10 i + 1 and 10 i + 2 or fewer.
        std::vector<std::pair<std::int32_t, double>> bound;   // id, value
        std::vector<CompiledExpression>              scopes;
        // The bound values are whole numbers below 1000. Sums of three of them are exact in a
        // double, which allows the plain comparison at the end.
        const double first = double(random() % 1000);
        for (std::int32_t i = 3; i <= depth; ++i) {
            CompiledExpression   node;
            ryhzee::CompiledLet &let = node.makeLet();
            for (std::int32_t j = 0, n = 1 + std::int32_t(random() % 3); j < n; ++j) {
                const double value = double(random() % 1000);
                // Ten ids are reserved for a scope and at most three are used, so they don't
                // collide. With scopes from 3 to 42 they lie between 30 and 422, clear of ids 1
                // and 2 and of the lambda's parameter 1000.
                let.slots.push_back(10 * i + j);
                let.values.push_back(num(value));
                bound.emplace_back(10 * i + j, value);
            }
            scopes.push_back(node);
        }
        // Slot 1 may be drawn too, the farthest one out. Slot 2 is left out because it holds the
        // lambda and not a number.
        bound.emplace_back(1, first);
        const auto &a = bound[random() % bound.size()];
        const auto &b = bound[random() % bound.size()];
        // add(slot a, (slot 2)(slot b)), where slot 2 adds slot 1.
        CompiledExpression tree =
            callOf(&add, {slot(a.first), callOf(slot(2), {slot(b.first)})});
        // Builds from the inside out: the last scope takes the tree first, and each earlier one is
        // wrapped around it, so scope 3 ends up outermost. A scope gets its body before it is
        // copied into `tree`.
        for (auto scope = scopes.rbegin(); scope != scopes.rend(); ++scope) {
            scope->let().body = tree;
            tree              = *scope;
            if (random() % 3 == 0) {
                // A walk one call deeper: the scopes' values sit elsewhere.
                tree = ifOf(constant(logical(true)), tree, num(-1));
            }
        }
        tree = letOf({1}, {num(first)},
                     letOf({2}, {lambdaOf({1000}, callOf(&add, {slot(1000), slot(1)}))},
                           tree));

        kyrma::TestAllocator memory;
        const CallContext context{true, &d_runtime, nullptr, 0, nullptr, &memory};
        const EvaluationMachine::Evaluator evaluator =
            EvaluationMachine::makeEvaluator(tree, &d_runtime);
        Value result = number(-1);
        ASSERT_TRUE(evaluator->call(&result, context)) << "round " << round;
        // The lambda adds slot 1 to its argument, so with a = 3, b = 4 and first = 5 the result is
        // 3 + (4 + 5) = 12.
        EXPECT_EQ(number(a.second + b.second + first), result)
            << "round " << round << ", depth " << depth;
        EXPECT_EQ(0, memory.numBlocksInUse()) << "round " << round;
    }
}

TEST_F(EvaluationMachineTest, EvaluationTakesNoMemoryOutsideItsStackBuffer)
{
    // let 1 = add(1, 2) in catch (if (isZero(slot 1)) 0 else throw add(slot 1,
    // 1)) as 2 -> (lambda 3 -> add(slot 3, slot 2))(slot 1)
    const CompiledExpression node = letOf(
        {1}, {callOf(&add, {num(1), num(2)})},
        catchOf(ifOf(callOf(&isZero, {slot(1)}), num(0),
                     throwOf(callOf(&add, {slot(1), num(1)}))),
                2,
                callOf(lambdaOf({3}, callOf(&add, {slot(3), slot(2)})),
                       {slot(1)})));
    const EvaluationMachine::Evaluator evaluator =
        EvaluationMachine::makeEvaluator(node, &d_runtime);
    kyrma::TestAllocator scratch;
    const CallContext    context{true, &d_runtime, nullptr, 0, nullptr, &scratch};
    ASSERT_TRUE(evaluator->call(&d_result, context));   // warms nothing up
    EXPECT_EQ(number(7), d_result);
    // The runtime's count is taken after the first call and so covers the ten that follow, while
    // the expectation on `scratch` covers the first call too.
    const std::int64_t runtimeBefore = d_allocator.numAllocations();
    for (int i = 0; i < 10; ++i) {
        ASSERT_TRUE(evaluator->call(&d_result, context));
    }
    // Counts allocations and not blocks in use, so memory that was taken and given back within a
    // call would fail the test as well.
    EXPECT_EQ(0, scratch.numAllocations());
    EXPECT_EQ(runtimeBefore, d_allocator.numAllocations());
}

TEST(EvaluationMachineMemoryTest, AnEvaluatorAndItsProgramTakeOneBlock)
{
    // Set only around the construction of the runtime, which has to find it there, and removed
    // right after so that it doesn't affect runtimes made later in the process.
    setenv("RYH_MEMORY_POOLS", "disable", 1);
    // Declared outside the inner block, so that the runtime, the evaluator and the values are gone
    // when the last expectation counts the blocks.
    kyrma::TestAllocator allocator;
    {
        ryhzx::Runtime runtime(&allocator);
        unsetenv("RYH_MEMORY_POOLS");
        const std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();
        Value                           callee;
        callee.setForeignFunction(recorder);
        const ryhzx::Prim plus =
            ryhzx::FunctionTable::entry(ryhzx::FunctionTable::e_PLUS).handler;
        const ryhzx::Prim times =
            ryhzx::FunctionTable::entry(ryhzx::FunctionTable::e_MULTIPLY).handler;
        // slot 1 * 2 + recorder(slot 2, add(slot 1, 3)): flat, every step kind.
        const CompiledExpression node = callOf(
            plus, {callOf(times, {slot(1), num(2)}),
                   callOf(constant(callee), {slot(2), callOf(&add, {slot(1), num(3)})})});
        const std::int32_t parameters[] = {1, 2};
        // Taken after the callee and the tree exist, so that the difference is the making of the
        // evaluator alone.
        const std::int64_t before       = allocator.numAllocations();
        const EvaluationMachine::Evaluator evaluator =
            EvaluationMachine::makeEvaluatorWithParameters(parameters, 2, node,
                                                           &runtime);
        EXPECT_EQ(before + 1, allocator.numAllocations());
        const Value       arguments[] = {number(4), number(5)};
        const CallContext context{true, &runtime, arguments, 2, nullptr, nullptr};
        Value             result;
        ASSERT_TRUE(evaluator->call(&result, context));
        // Slot 1 is 4 and the recorder answers 42 whatever it is given, so 4 * 2 + 42 = 50. Its
        // second argument, checked below, is 4 + 3 = 7.
        EXPECT_EQ(number(50), result);
        ASSERT_EQ(2u, recorder->d_arguments.size());
        EXPECT_EQ(number(7), recorder->d_arguments[1]);
    }
    EXPECT_EQ(0, allocator.numBlocksInUse());
}

TEST(EvaluationMachineMemoryTest, DestroyingAnEvaluatorReturnsEveryBlock)
{
    setenv("RYH_MEMORY_POOLS", "disable", 1);
    kyrma::TestAllocator allocator;
    {
        ryhzx::Runtime runtime(&allocator);
        unsetenv("RYH_MEMORY_POOLS");
        const std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();
        Value                           callee;
        callee.setForeignFunction(recorder);
        // The runtime and the callee may already hold blocks, so the count after the inner block
        // is compared with this one and not with 0.
        const std::int64_t before = allocator.numBlocksInUse();
        {
            // The tree is made into an evaluator and destroyed without being called. It only has
            // to contain the various node kinds, so that each one's memory is released.
            CompiledExpression letrec;
            ryhzee::CompiledLetrec &payload = letrec.makeLetrec();
            payload.slots.assign({1});
            payload.definitions.resize(1);
            payload.definitions[0].body = num(1);
            payload.body                = slot(1);
            const CompiledExpression node = letOf(
                {1}, {num(1)},
                catchOf(ifOf(callOf(constant(callee), {slot(1), num(2)}),
                             lambdaOf({2}, slot(2)), throwOf(letrec)),
                        3, callOf(callOf(&add, {}), {})));
            const EvaluationMachine::Evaluator evaluator =
                EvaluationMachine::makeEvaluator(node, &runtime);
            // The evaluator holds a share of its own, apart from the one in `node`. A count that
            // is too high would mean an extra reference, one that is too low that the evaluator
            // depends on the tree it was made from.
            EXPECT_EQ(4, recorder.use_count());   // here, callee, node, evaluator
        }
        EXPECT_EQ(before, allocator.numBlocksInUse());
        // The tree and the evaluator have given up their shares, which leaves `recorder` and
        // `callee`.
        EXPECT_EQ(2, recorder.use_count());
    }
    EXPECT_EQ(0, allocator.numBlocksInUse());
}

}  // close unnamed namespace
}  // namespace ryhzee_evaluationmachine_t
