/*
 * Flattens a compiled expression into a short array of postfix steps, operands before their
 * operator, and computes it on doubles. build walks the tree through append, which gives up at the
 * first node it cannot express, and then notes whether the steps form a chain. That note picks the
 * loop: runChain carries one running value, runStack a stack. Both fetch their operands through
 * operand and end with isNumber false as soon as a read or an operator fails.
 */
#include <ryhqiv_arithmetickernel.h>

#include <ryhqiv_formula.h>
#include <ryhqiv_rangeintrinsics.h>

#include <ryhzee_compiledexpression.h>
#include <ryhzee_evaluationmachine.h>

#include <ryhzx_functiontable.h>
#include <ryhzx_value.h>

#include <typeinfo>

namespace ryhqiv {
namespace {

// The machine's operator of a call of `callee` with two arguments (its own
// table: a primitive of plus, minus, times or divide), or -1.
int operatorOf(const ryhzee::CompiledExpression &callee)
{
    if (!callee.holdsValueOfKind(ryhzx::Value::e_PRIMITIVE)) {
        return -1;
    }
    typedef ryhzx::FunctionTable T;
    // The index found here is the operator code later handed to EvaluationMachine::arithmetic, so
    // this order must match its numbering; swapping the first two entries would turn a plus into a
    // minus.
    static const unsigned k_OPERATORS[] = {T::e_PLUS, T::e_MINUS, T::e_MULTIPLY, T::e_DIVIDE};
    const ryhzx::Prim     function      = callee.value().primitive();
    for (int op = 0; op < 4; ++op) {
        if (T::entry(k_OPERATORS[op]).handler == function) {
            return op;
        }
    }
    return -1;
}

// The connection that `callee` (called with no arguments) reads a formula
// other than `owner` by, or null.
CompilerFunctionCurr *formulaReadOf(const ryhzee::CompiledExpression &callee,
                                    const ryhzx::Global              *owner)
{
    if (!callee.holdsValueOfKind(ryhzx::Value::e_FOREIGN_FUNCTION)) {
        return nullptr;
    }
    auto *read = dynamic_cast<CompilerFunctionCurr *>(callee.value().foreignFunction().get());
    if (!read || !read->object()) {
        return nullptr;
    }
    // Exactly a formula: its number is read where it keeps it.
    const ryhzx::Global *object = read->object()->get();
    // The exact type is required because operand later casts the object to Formula without a
    // check; derived classes are turned down too. The null test must precede typeid, which throws
    // when given a dereferenced null pointer.
    return object && object != owner && typeid(*object) == typeid(Formula) ? read : nullptr;
}

}  // close unnamed namespace

bool ArithmeticKernel::build(const ryhzee::CompiledExpression &node, const ryhzx::Global *owner)
{
    static_assert(sizeof(Step) == 16, "a step is its codes' word and one other");
    clear();
    bool arithmetic = false;
    // append can fail midway with steps already stored; setting the size to 0 is what marks the
    // kernel as empty.
    if (!append(node, owner, 0)) {
        d_size = 0;
        return false;
    }
    for (std::size_t i = 0; i < d_size; ++i) {
        arithmetic = arithmetic || d_steps[i].code == e_ARITHMETIC;
    }
    // A lone constant or read is no work to speed up.
    if (!arithmetic) {
        d_size = 0;
    }
    d_chain = isBuilt() && isChain();
    return isBuilt();
}

bool ArithmeticKernel::isChain() const
{
    // "a + b - c" is stored as a b + c - and passes. "a - (b * c)" is stored as a b c * -, where c
    // stands in an operator's place, so it goes to the stack. The odd size keeps i + 1 within the
    // steps.
    if (d_size % 2 == 0 || d_steps[0].code == e_ARITHMETIC) {
        return false;
    }
    for (std::size_t i = 1; i < d_size; i += 2) {
        if (d_steps[i].code == e_ARITHMETIC || d_steps[i + 1].code != e_ARITHMETIC) {
            return false;
        }
    }
    return true;
}

bool ArithmeticKernel::append(const ryhzee::CompiledExpression &node,
                              const ryhzx::Global              *owner,
                              int                               depth)
{
    // Bounds the recursion without losing anything: a node this deep has 16 operators above it,
    // each with another operand, which makes at least 33 steps.
    if (depth >= k_MAX_STEPS) {
        return false;
    }
    if (node.kind() == ryhzee::CompiledExpression::e_VALUE) {
        return node.value().kind() == ryhzx::Value::e_NUMBER
               && appendStep(Step{e_NUMBER, 0, false, {node.value().number()}});
    }
    if (node.kind() != ryhzee::CompiledExpression::e_CALL) {
        return false;
    }
    const ryhzee::CompiledCall &call = node.call();
    if (call.arguments.empty()) {
        const CompilerFunctionCurr *read = formulaReadOf(call.callee, owner);
        if (!read) {
            return false;
        }
        Step step{e_READ, 0, read->isPrevious(), {0}};
        step.tombstone = read->object().get();
        return appendStep(step);
    }
    const int op = call.arguments.size() == 2 ? operatorOf(call.callee) : -1;
    // The && chain fixes the order as left, right, operator, which both run loops rely on.
    return op >= 0 && append(call.arguments[0], owner, depth + 1)
           && append(call.arguments[1], owner, depth + 1)
           && appendStep(Step{e_ARITHMETIC, std::uint8_t(op), false, {0}});
}

bool ArithmeticKernel::appendStep(const Step &step)
{
    if (d_size == k_MAX_STEPS) {
        return false;
    }
    d_steps[d_size++] = step;
    return true;
}

// The read as its connection reads it (a formula gone reads as an error).
[[gnu::always_inline]] inline Formula::NumberRead
ArithmeticKernel::operand(const Step &step, kyrma::Allocator *allocator)
{
    if (step.code == e_NUMBER) {
        return {step.number, true};
    }
    // Looked up on each run, since the formula may have been destroyed after build.
    ryhzx::Global *object = step.tombstone->get();
    if (!object) {
        return {0, false};
    }
    return static_cast<Formula *>(object)->numberRead(allocator, step.previous);
}

Formula::NumberRead ArithmeticKernel::runChain(kyrma::Allocator *allocator) const
{
    Formula::NumberRead result = operand(d_steps[0], allocator);
    // The bound is read once: the reads store to formulas.
    const Step *const end = d_steps + d_size;
    for (const Step *step = d_steps + 1; result.isNumber && step != end; step += 2) {
        const Formula::NumberRead right = operand(step[0], allocator);
        // With an input of 5, "input * 2 + 1" goes through 5, 10 and 11. After a failure, number
        // may still hold an earlier partial result, so only isNumber tells whether it counts.
        result.isNumber = right.isNumber
                          && ryhzee::EvaluationMachine::arithmetic(
                              step[1].op, result.number, right.number, &result.number);
    }
    return result;
}

Formula::NumberRead ArithmeticKernel::runStack(kyrma::Allocator *allocator) const
{
    // A step adds at most one value, so as many slots as steps are enough.
    double  stack[k_MAX_STEPS];
    double *top = stack;
    stack[0]    = 0;  // a built kernel leaves its value there
    const Step *const end = d_steps + d_size;
    for (const Step *step = d_steps; step != end; ++step) {
        if (step->code != e_ARITHMETIC) {
            const Formula::NumberRead read = operand(*step, allocator);
            if (!read.isNumber) {
                return {0, false};
            }
            *top++ = read.number;
            continue;
        }
        // The result replaces the left operand and the right one is then dropped. For 10 - (2 * 3)
        // the stack goes from 10 2 3 to 10 6, then to 4.
        if (!ryhzee::EvaluationMachine::arithmetic(step->op, top[-2], top[-1], &top[-2])) {
            return {0, false};
        }
        --top;
    }
    return {stack[0], true};
}

}  // namespace ryhqiv
