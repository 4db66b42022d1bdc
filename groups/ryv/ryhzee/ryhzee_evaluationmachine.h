#ifndef INCLUDED_RYHZEE_EVALUATIONMACHINE
#define INCLUDED_RYHZEE_EVALUATIONMACHINE

// The machine that runs every compiled worksheet formula.  `makeEvaluator`
// turns a compiled expression (ryhzee_compiledexpression.h) into a compact
// tree of evaluation nodes and wraps it in an evaluator: a
// `ryhzx::ForeignFunction` whose `call` interprets the tree against a stack
// of frames.  The evaluator and its tree lie in one block of the runtime's
// data allocator (sized for the tree beforehand), so that a formula's
// nodes share cache lines.  A call of "plus", "minus", "multiply" or
// "divide" with two arguments computes two numbers inline, as its handler
// would, and leaves every other case to the handler.  A tree of nothing
// but constants, the call's arguments, arithmetic and calls of native or
// foreign functions also runs, when made with parameters (a column
// formula, called once per row) or by `makeProgramEvaluator` (a formula
// evaluated at every change of what it reads), as a flat program over a
// stack of values in the same region: the same steps in the same order,
// without the recursion and the frames.
//
// Local names are resolved when the tree is made: a slot reference becomes
// (depth, slot), the number of scopes to walk outwards and the index in
// that frame, so evaluation looks nothing up.  Frames are pushed by the
// call itself (its arguments are frame 0), by let, letrec, catch handlers
// and lambda calls.  A lambda node evaluates to a function value that
// refers to the frames of the evaluation that made it.
//
// Calls leave the tree through native worksheet functions (`ryhzx::Prim`,
// called with an empty name) and foreign functions, which receive a call
// context holding the caller's details flag, runtime, the argument values
// and the previous-value pointer.  A call of the worksheet function
// "current" is not made: it yields the value the call context's previous
// pointer designates (nil without one).
//
// Failures are values: a failing node leaves its failure value in the
// output and fails its parent, up to the nearest catch, whose body runs
// with details off and whose handler gets the failure value as its one
// local.  An if takes booleans, and numbers (not zero: then) only with the
// numeric-conditions setting on: the runtime's own when set, else the
// process-wide default (off until `enableNumericConditions`, for good).  A
// condition it cannot take fails: with the setting on as an error whose
// entry says "argument must be covertible to a boolean", with it off as the
// condition's own value.
//
// Evaluation allocates nothing from the heap while it fits a small stack
// buffer: the frames, argument values and lambdas of one `call` come from a
// sequential allocator on the call's stack over the call context's
// allocator, released when the call returns.  A lambda must therefore not
// outlive the call that made it: one that is the result of a call is
// replaced by an error value ("lambda escaped its evaluation").  Recursion
// through lambdas (letrec) stops at the runtime's stack guard with the
// error "stack overflow".
//
// Requires: the runtime outlives its evaluators.  Thread safety: an
// evaluator is read-only while it runs; each call has its own frames, but
// the runtime's pools and the values' counts belong to one thread.
//
//   ryhzee::EvaluationMachine::Evaluator evaluator =
//       ryhzee::EvaluationMachine::makeEvaluator(compiled, &runtime);
//   ryhzx::CallContext context{true, &runtime, nullptr, 0, &previous, scratch};
//   ryhzx::Value       result;
//   bool ok = evaluator->call(&result, context);

#include <ryhzx_foreignfunction.h>

#include <kyrma_managedptr.h>

#include <cstddef>
#include <cstdint>

namespace ryhzx {
class Runtime;
class Value;
}

namespace ryhzee {

class CompiledExpression;

struct EvaluationMachine {
    typedef kyrma::ManagedPtr<ryhzx::ForeignFunction> Evaluator;

    // The evaluator of `expression` in `runtime`; `scratch` (null: the
    // default allocator) serves the generation's temporaries.  Propagates
    // the allocators' exceptions.
    static Evaluator makeEvaluator(const CompiledExpression &expression,
                                   ryhzx::Runtime           *runtime,
                                   kyrma::Allocator         *scratch = nullptr);

    // The same, and a flat tree also gets its program: for an evaluator
    // called many times (the program's steps take room in its block).
    static Evaluator makeProgramEvaluator(const CompiledExpression &expression,
                                          ryhzx::Runtime           *runtime,
                                          kyrma::Allocator         *scratch = nullptr);

    // The same with one outer scope mapping the `count` slot ids at
    // `parameters`, in order, to the call's arguments 0, 1, ...; a
    // parameter without an argument reads nil.
    static Evaluator makeEvaluatorWithParameters(
                                       const std::int32_t       *parameters,
                                       std::size_t               count,
                                       const CompiledExpression &expression,
                                       ryhzx::Runtime           *runtime,
                                       kyrma::Allocator         *scratch = nullptr);

    // Makes an evaluator of `expression`, calls it once with details on, no
    // arguments and no previous value (temporaries from `allocator`, null:
    // the default allocator), and returns -1 when `*result` is then an error
    // value, 0 otherwise.
    static int evaluateOnce(ryhzx::Value             *result,
                            const CompiledExpression &expression,
                            ryhzx::Runtime           *runtime,
                            kyrma::Allocator         *allocator = nullptr);

    // Whether ifs of `runtime` take numbers as conditions.
    static bool numericConditions(const ryhzx::Runtime &runtime);

    // The process-wide default, the one flag of ryhzx_numericconditions.h:
    // false until `enableNumericConditions`.
    static bool numericConditionsDefault();

    // Switches the process-wide default on for the rest of the process.
    static void enableNumericConditions();

    // Bytes of the stack buffer of one evaluation.
    static constexpr std::size_t k_SCRATCH_SIZE = 1024;

    // A step of a flat program seen as work on numbers, for a caller that
    // runs it on numbers itself (a column formula, per row).  The steps
    // keep the program's order; each pushes one value, arithmetic first
    // taking its operands off the top.
    struct NumericStep {
        enum Code : std::uint8_t {
            e_NUMBER               = 0,   // the constant `number`
            e_PARAMETER            = 1,   // the call's argument `slot`
            e_READ                 = 2,   // `function` called on argument `slot`
            e_ARITHMETIC           = 3,   // the two on top by `op`
            e_ARITHMETIC_ON_NUMBER = 4    // the top and `number` by `op`
        };
        Code                    code     = e_NUMBER;
        std::uint8_t            op       = 0;   // `arithmetic`'s
        std::uint32_t           slot     = 0;
        double                  number   = 0;
        ryhzx::ForeignFunction *function = nullptr;
    };

    // Fills at most `capacity` steps at `steps` with the program of
    // `evaluator` (made with parameters) and returns their number: 0 unless
    // every step is a number constant, a parameter, arithmetic or a foreign
    // call on one parameter.
    static std::size_t numericSteps(NumericStep                  *steps,
                                    std::size_t                   capacity,
                                    const ryhzx::ForeignFunction &evaluator);

    // What a program's arithmetic `op` (0 add, 1 subtract, 2 multiply, 3
    // divide) gives for two numbers, into `*result`; false for a division
    // by zero, which the handler decides.
    static bool arithmetic(int op, double left, double right, double *result)
    {
        switch (op) {
          case 0:
            *result = left + right;
            return true;
          case 1:
            *result = left - right;
            return true;
          case 2:
            *result = left * right;
            return true;
          default:
            if (right == 0) {
                return false;
            }
            *result = left / right;
            return true;
        }
    }

    // `evaluator->call(result, context)`, except that the first `count`
    // foreign calls on one parameter give `reads[i]` and `succeeded[i]`
    // instead of being made: a caller that made them already finishes the
    // evaluation without making them twice.
    static bool callWithReads(ryhzx::ForeignFunction   *evaluator,
                              ryhzx::Value             *result,
                              const ryhzx::CallContext &context,
                              const ryhzx::Value       *reads,
                              const bool               *succeeded,
                              std::size_t               count);
};

}  // namespace ryhzee

#endif
