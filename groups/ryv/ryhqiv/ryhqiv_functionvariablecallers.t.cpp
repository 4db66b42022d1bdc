/*
 * Exercises the function variable callers end to end: a test compiles a call of a variable it can
 * steer, makes an evaluator from it, and checks the result, the number of evaluations and the
 * marks left on the node. The variables share one way of answering and one way of keeping
 * listeners, so the tests differ mainly in which compile function they use. A variable local to a
 * test body dies before the fixture does, while callers may still point at it; the variable's
 * destructor therefore has to announce that it is gone.
 */
#include <ryhqiv_functionvariablecallers.h>

#include <ryhqiv_testarraysource.t.h>

#include <ryhzee_compiledexpression.h>
#include <ryhzee_evaluationmachine.h>
#include <ryhzx_runtime.h>

#include <ryhzx_error.h>
#include <ryhzx_value.h>

#include <kemd_datum.h>
#include <kemd_manageddatum.h>
#include <kyrma_testallocator.h>

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace ryhqiv_functionvariablecallers_t {
namespace {

using ryhzee::CompiledExpression;
using ryhzx::Value;

Value number(double x)
{
    Value v;
    v.setNumber(x);
    return v;
}

// What the test variables answer: the sum of their arguments (numbers), an
// error datum with `d_error`, a datum no value can hold with `d_strange`;
// the answer is `d_answer`.  They count their evaluations and keep the
// type of their first argument.
struct Behaviour {
    // Independent of the datum: with false here the result still receives the sum, so a failed
    // call leaves a number and not an error value.
    bool d_answer  = true;
    bool d_error   = false;
    bool d_strange = false;
    int  d_calls   = 0;
    // Stays -1 until the first evaluation and goes back to -1 after one without arguments.
    int  d_firstType = -1;

    bool answer(kemd::ManagedDatum *result, const kemd::Datum *arguments,
                std::size_t count)
    {
        ++d_calls;
        double sum = 0;
        for (std::size_t i = 0; i < count; ++i) {
            // Datums of other types are skipped, not refused: an interval argument adds 0 and the
            // call still answers.
            if (arguments[i].type() == kemd::Datum::e_DOUBLE) {
                sum += arguments[i].theDouble();
            }
        }
        d_firstType = count ? int(arguments[0].type()) : -1;
        // Tested before `d_strange`, so an error wins when both flags are set.
        if (d_error) {
            // The error is built with the result's own allocator because the result takes the
            // datum over.
            result->adopt(kemd::Datum::createError(3, "no", result->allocator()));
        }
        else if (d_strange) {
            result->adopt(kemd::Datum::createUdt(this, 300));
        }
        else {
            result->adopt(kemd::Datum::createDouble(sum));
        }
        return d_answer;
    }
};

// The registrations of one variable. Being a set, it ignores a second add of the same listener and
// the removal of an unknown one.
template <class LISTENER>
class Listeners {
  public:
    void add(LISTENER *listener) { d_set.insert(listener); }
    void remove(LISTENER *listener) { d_set.erase(listener); }
    void gone()
    {
        // Works on a copy, since a listener may unregister from within `gone` and that would
        // invalidate an iterator into `d_set`.
        const std::set<LISTENER *> all = d_set;
        for (LISTENER *listener : all) {
            listener->gone();
        }
    }
    std::set<LISTENER *> d_set;
};

// A variable for the pure caller. Its destructor notifies in the body, where `d_listeners` still
// exists; a base class destructor would run too late for that.
class PureVariable : public ryhqiv::FunctionVariable, public Behaviour {
  public:
    ~PureVariable() override { d_listeners.gone(); }
    void addListener(ryhqiv::FunctionVariable_ChangeListener *l) override
    {
        d_listeners.add(l);
    }
    void removeListener(ryhqiv::FunctionVariable_ChangeListener *l) override
    {
        d_listeners.remove(l);
    }
    int  arity() const override { return -1; }
    bool evaluate(kemd::ManagedDatum *result, const kemd::Datum *arguments,
                  std::size_t count) override
    {
        return answer(result, arguments, count);
    }
    Listeners<ryhqiv::FunctionVariable_ChangeListener> d_listeners;
};

class ImpureVariable : public ryhqiv::FunctionImpureVariable, public Behaviour {
  public:
    ~ImpureVariable() override { d_listeners.gone(); }
    void addListener(ryhqiv::FunctionImpureVariable_ChangeListener *l) override
    {
        d_listeners.add(l);
    }
    void removeListener(ryhqiv::FunctionImpureVariable_ChangeListener *l) override
    {
        d_listeners.remove(l);
    }
    // The callers do not hold a call to this number: tests below compile the variable with one
    // argument, and that argument reaches `evaluate`.
    int  arity() const override { return 0; }
    bool evaluate(kemd::ManagedDatum *result, const kemd::Datum *arguments,
                  std::size_t count) override
    {
        return answer(result, arguments, count);
    }
    Listeners<ryhqiv::FunctionImpureVariable_ChangeListener> d_listeners;
};

// Keeps two sets: `d_listeners` is everybody who must hear `gone`, `d_subscribers` only those who
// have evaluated. A maker that listens without evaluating is therefore not sent pushed values.
class ParametricVariable : public ryhqiv::FunctionParametricVariable,
                           public Behaviour {
  public:
    typedef ryhqiv::FunctionParametricVariable_ChangeListener Listener;

    ~ParametricVariable() override { d_listeners.gone(); }
    bool evaluate(kemd::ManagedDatum *result, const kemd::Datum *arguments,
                  std::size_t count, Listener *listener) override
    {
        // Subscribes before answering, so a caller whose evaluation fails receives later pushes
        // too.
        d_subscribers.insert(listener);
        return answer(result, arguments, count);
    }
    void addListener(Listener *l) override { d_listeners.add(l); }
    void removeListener(Listener *l) override
    {
        // Both sets must forget the listener, otherwise `push` would call a destroyed caller.
        d_listeners.remove(l);
        d_subscribers.erase(l);
    }

    // Pushes `x` to every subscriber.
    void push(double x)
    {
        const kemd::Datum value = kemd::Datum::createDouble(x);
        // Iterates over the live set, so `valueChanged` must not lead to an evaluation or a
        // removal here. The callers only store the value and mark their node.
        for (Listener *listener : d_subscribers) {
            listener->valueChanged(value);
        }
    }

    Listeners<Listener> d_listeners;
    std::set<Listener *> d_subscribers;
};

// The member order matters: members are destroyed from the last to the first, so the evaluator and
// the compiled call, which hold callers, go before the node, the runtime and the allocator those
// callers use.
class CallerTest : public ::testing::Test {
  protected:
    CallerTest() : d_runtime(&d_allocator), d_compiled(&d_allocator) {}

    // `d_compiled` as compiled with `arguments` by `compile`, then made an
    // evaluator.
    template <class COMPILE>
    void compile(std::initializer_list<Value> arguments, COMPILE compile)
    {
        CompiledExpression::Vector nodes(&d_allocator);
        // Each argument becomes a constant node, so repeated runs pass the same values.
        for (const Value &argument : arguments) {
            nodes.emplace_back().makeValue(argument);
        }
        // The parameter hides the member function of the same name, so this calls the test's
        // lambda, which fills `d_compiled`.
        EXPECT_TRUE(compile(&nodes));
        d_evaluator = ryhzee::EvaluationMachine::makeEvaluator(d_compiled, &d_runtime);
    }

    bool run()
    {
        // There are no parameters in this context; calls that read slots build their own.
        const ryhzx::CallContext context{true, &d_runtime, nullptr, 0, nullptr,
                                         nullptr};
        // Cleared first so that a value left by an earlier run cannot satisfy a check.
        d_result.reset();
        return d_evaluator->call(&d_result, context);
    }

    std::string message() const
    {
        // Without an error, or with one that has no frame, the text is empty and a comparison
        // fails instead of reading through null.
        return d_result.isError() && d_result.error().frame()
                   ? std::string(d_result.error().frame()->message)
                   : "";
    }

    kyrma::TestAllocator                 d_allocator;
    ryhzx::Runtime                       d_runtime;
    ryhqiv::DirtyCounter                 d_node;
    CompiledExpression                   d_compiled;
    ryhzee::EvaluationMachine::Evaluator d_evaluator;
    Value                                d_result;
};

TEST_F(CallerTest, APureVariableFailsOnAnErrorResult)
{
    PureVariable variable;
    compile({number(1), number(2)}, [&](CompiledExpression::Vector *nodes) {
        return ryhqiv::compileFunctionVariableCall(nodes, &d_node, &d_runtime,
                                                   &variable, &d_compiled);
    });
    EXPECT_EQ(1u, variable.d_listeners.d_set.size());
    ASSERT_TRUE(run());
    // The variable adds its two constant arguments, 1 + 2 = 3.
    EXPECT_EQ(number(3), d_result);

    variable.d_error = true;
    EXPECT_FALSE(run());
    EXPECT_TRUE(d_result.isError());
    // The flags persist between runs, so each is put back before the next one is tried; otherwise
    // the error would hide the plain refusal.
    variable.d_error  = false;
    variable.d_answer = false;
    EXPECT_FALSE(run());
    variable.d_answer  = true;
    variable.d_strange = true;
    EXPECT_FALSE(run());
    EXPECT_EQ("pure variable result failed to convert", message());

    // The evaluator and the compiled expression can both keep the caller alive, so both are reset
    // before the listener set is expected to be empty.
    d_evaluator.reset();
    d_compiled.reset();
    EXPECT_TRUE(variable.d_listeners.d_set.empty());
}

TEST_F(CallerTest, AnImpureVariablesErrorResultIsAResult)
{
    ImpureVariable variable;
    variable.d_error = true;
    compile({}, [&](CompiledExpression::Vector *nodes) {
        return ryhqiv::compileImpureVariableCall(nodes, &d_node, &d_runtime,
                                                 &variable, &d_compiled);
    });
    // The same answer, true with an error datum, makes the pure caller fail in the test above.
    EXPECT_TRUE(run());
    EXPECT_TRUE(d_result.isError());
    // `d_error` is still set, so the refusal alone turns success into failure.
    variable.d_answer = false;
    EXPECT_FALSE(run());

    // `changed` marks the node dirty.
    for (auto *listener : variable.d_listeners.d_set) {
        listener->changed();
    }
    EXPECT_EQ(1, d_node.take());
}

TEST_F(CallerTest, ArgumentsThatDoNotConvert)
{
    PureVariable   pure;
    ImpureVariable impure;
    Value          function;
    // A function value serves as an argument that has no datum form.
    function.setPrimitive(nullptr);
    compile({function}, [&](CompiledExpression::Vector *nodes) {
        return ryhqiv::compileFunctionVariableCall(nodes, &d_node, &d_runtime,
                                                   &pure, &d_compiled);
    });
    EXPECT_FALSE(run());
    EXPECT_EQ("pure variable arguments failed to convert", message());
    // Conversion comes before the evaluation, so the variable was not reached.
    EXPECT_EQ(0, pure.d_calls);
    compile({function}, [&](CompiledExpression::Vector *nodes) {
        return ryhqiv::compileImpureVariableCall(nodes, &d_node, &d_runtime,
                                                 &impure, &d_compiled);
    });
    EXPECT_FALSE(run());
    EXPECT_EQ("impure variable arguments failed to convert", message());
}

TEST_F(CallerTest, AGoneVariableIsAnErrorAndMarksTheNodeOnce)
{
    const struct {
        const char *kind;
        const char *message;
    } cases[] = {{"pure", "Function variable is gone"},
                 {"impure", "Function impure variable is gone"},
                 {"parametric", "parametric variable is gone"}};
    for (const auto &c : cases) {
        const std::string kind(c.kind);
        // Exactly one of the three is created per round, on the heap so that it can be deleted
        // while its caller lives. The other two stay null, and deleting null does nothing.
        auto *pure       = kind == "pure" ? new PureVariable : nullptr;
        auto *impure     = kind == "impure" ? new ImpureVariable : nullptr;
        auto *parametric = kind == "parametric" ? new ParametricVariable : nullptr;
        compile({number(1)}, [&](CompiledExpression::Vector *nodes) {
            return pure ? ryhqiv::compileFunctionVariableCall(
                              nodes, &d_node, &d_runtime, pure, &d_compiled)
                   : impure ? ryhqiv::compileImpureVariableCall(
                                  nodes, &d_node, &d_runtime, impure, &d_compiled)
                            : ryhqiv::compileParametricVariableCall(
                                  nodes, &d_node, &d_runtime, parametric,
                                  &d_compiled, nullptr);
        });
        EXPECT_TRUE(run()) << kind;
        // Drops marks made so far, so that the count below belongs to the deletion alone.
        d_node.take();
        delete pure;
        delete impure;
        delete parametric;
        EXPECT_EQ(1, d_node.take()) << kind;
        EXPECT_FALSE(run()) << kind;
        EXPECT_EQ(c.message, message()) << kind;
        d_evaluator.reset();   // no variable left to unregister from
    }
}

TEST_F(CallerTest, AParametricVariableIsCalledOnlyForNewArguments)
{
    ParametricVariable variable;
    Value              argument = number(1);
    // One argument read through a slot, so that the test can change it.
    CompiledExpression::Vector nodes(&d_allocator);
    nodes.emplace_back().makeSlot(7);
    ASSERT_TRUE(ryhqiv::compileParametricVariableCall(&nodes, &d_node, &d_runtime,
                                                      &variable, &d_compiled,
                                                      nullptr));
    // Entry i names the slot that argument i of the context fills, so the context's single value
    // is read as slot 7.
    const std::int32_t parameters[] = {7};
    d_evaluator = ryhzee::EvaluationMachine::makeEvaluatorWithParameters(
        parameters, 1, d_compiled, &d_runtime);
    const auto evaluate = [&]() {
        // Passes the address of `argument`, so assigning to it changes what the next evaluation
        // reads.
        const ryhzx::CallContext context{true, &d_runtime, &argument, 1, nullptr,
                                         nullptr};
        return d_evaluator->call(&d_result, context);
    };
    ASSERT_TRUE(evaluate());
    ASSERT_TRUE(evaluate());
    // The second evaluation saw the same argument, 1, and was answered from the cache.
    EXPECT_EQ(1, variable.d_calls);
    EXPECT_EQ(number(1), d_result);

    // A pushed value makes the node dirty and is the next result.
    variable.push(10);
    EXPECT_EQ(1, d_node.take());
    ASSERT_TRUE(evaluate());
    EXPECT_EQ(number(10), d_result);
    // The push replaced the cached result but not the cached argument, which is still 1, so 10
    // comes back without another evaluation.
    EXPECT_EQ(1, variable.d_calls);

    // A changed argument calls the variable again.
    argument = number(2);
    ASSERT_TRUE(evaluate());
    EXPECT_EQ(2, variable.d_calls);
    // The new argument also discards the pushed 10: the result is the variable's sum again.
    EXPECT_EQ(number(2), d_result);

    // A call that failed without an error value is retried.
    variable.d_answer = false;
    argument          = number(3);
    EXPECT_FALSE(evaluate());
    variable.d_answer = true;
    ASSERT_TRUE(evaluate());
    // Evaluations three and four both had the argument 3: the first was refused, and the unchanged
    // argument did not stop the second.
    EXPECT_EQ(4, variable.d_calls);
    EXPECT_EQ(number(3), d_result);
}

TEST_F(CallerTest, ColumnCellsGetTheirOwnParametricCallers)
{
    ParametricVariable     variable;
    ryhqiv::ArgumentMakers makers(&d_allocator);
    makers.emplace_back();   // parameter 0: the row
    CompiledExpression::Vector nodes(&d_allocator);
    nodes.emplace_back().makeSlot(0);
    ASSERT_TRUE(ryhqiv::compileParametricVariableCall(&nodes, &d_node, &d_runtime,
                                                      &variable, &d_compiled,
                                                      &makers));
    // One maker was present before compiling, so the new maker sits at index 1 and the callee
    // reads slot 1.
    ASSERT_EQ(2u, makers.size());
    ASSERT_TRUE(d_compiled.call().callee.kind() == CompiledExpression::e_SLOT);
    EXPECT_EQ(1, d_compiled.call().callee.slot());

    const std::int32_t parameters[] = {0, 1};
    d_evaluator = ryhzee::EvaluationMachine::makeEvaluatorWithParameters(
        parameters, 2, d_compiled, &d_runtime);

    // Two cells, rows 5 and 6, each with its caller.
    ryhqiv::DirtyCounter cells[2];
    Value                blocks[2][2];
    for (int i = 0; i < 2; ++i) {
        // A block mirrors the parameter list: entry 0 is the row, entry 1 the cell's own caller.
        blocks[i][0] = number(5 + i);
        makers[1]->make(&blocks[i][1], &cells[i]);
    }
    for (int round = 0; round < 2; ++round) {
        for (int i = 0; i < 2; ++i) {
            const ryhzx::CallContext context{true, &d_runtime, blocks[i], 2,
                                             nullptr, nullptr};
            ASSERT_TRUE(d_evaluator->call(&d_result, context));
            EXPECT_EQ(number(5 + i), d_result);
        }
    }
    // Four evaluations took place. A single shared caller would have seen the rows 5, 6, 5, 6, a
    // changed argument every time, and called the variable four times.
    EXPECT_EQ(2, variable.d_calls);   // one per cell, cached after
    variable.push(9);
    EXPECT_EQ(1, cells[0].take());
    EXPECT_EQ(1, cells[1].take());
    // The node given at compilation stays unmarked, because the callers were made for the cells.
    EXPECT_EQ(0, d_node.take());
}

TEST(CallerOptionsTest, EachKindHasItsKeepIntervalsOption)
{
    kyrma::TestAllocator   allocator;
    ryhzx::RuntimeOptions options;
    // Only the pure option is cleared; the impure one keeps its default, and the different datum
    // types below show that each caller reads its own.
    options.pure = 0;
    ryhzx::Runtime runtime(options, &allocator);
    PureVariable    pure;
    ImpureVariable  impure;
    Value           interval;
    interval.setInterval(0, 1000000);   // one second
    for (const bool isPure : {true, false}) {
        CompiledExpression         compiled(&allocator);
        CompiledExpression::Vector nodes(&allocator);
        nodes.emplace_back().makeValue(interval);
        if (isPure) {
            // A null node is allowed; no mark is needed here.
            ryhqiv::compileFunctionVariableCall(&nodes, nullptr, &runtime, &pure,
                                                &compiled);
        }
        else {
            ryhqiv::compileImpureVariableCall(&nodes, nullptr, &runtime, &impure,
                                              &compiled);
        }
        Value result;
        ryhzee::EvaluationMachine::evaluateOnce(&result, compiled, &runtime);
    }
    EXPECT_EQ(kemd::Datum::e_TIME, pure.d_firstType);
    EXPECT_EQ(kemd::Datum::e_DATETIME_INTERVAL, impure.d_firstType);
}

}  // close unnamed namespace
}  // namespace ryhqiv_functionvariablecallers_t
