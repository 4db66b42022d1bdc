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
    return object && object != owner && typeid(*object) == typeid(Formula) ? read : nullptr;
}

}  // close unnamed namespace

bool ArithmeticKernel::build(const ryhzee::CompiledExpression &node, const ryhzx::Global *owner)
{
    d_size = 0;
    bool arithmetic = false;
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
    return isBuilt();
}

bool ArithmeticKernel::append(const ryhzee::CompiledExpression &node,
                              const ryhzx::Global              *owner,
                              int                               depth)
{
    if (depth >= k_MAX_STEPS) {
        return false;
    }
    if (node.kind() == ryhzee::CompiledExpression::e_VALUE) {
        return node.value().kind() == ryhzx::Value::e_NUMBER
               && appendStep(Step{e_NUMBER, 0, false, node.value().number(), nullptr});
    }
    if (node.kind() != ryhzee::CompiledExpression::e_CALL) {
        return false;
    }
    const ryhzee::CompiledCall &call = node.call();
    if (call.arguments.empty()) {
        const CompilerFunctionCurr *read = formulaReadOf(call.callee, owner);
        return read
               && appendStep(Step{e_READ, 0, read->isPrevious(), 0, read->object().get()});
    }
    const int op = call.arguments.size() == 2 ? operatorOf(call.callee) : -1;
    return op >= 0 && append(call.arguments[0], owner, depth + 1)
           && append(call.arguments[1], owner, depth + 1)
           && appendStep(Step{e_ARITHMETIC, std::uint8_t(op), false, 0, nullptr});
}

bool ArithmeticKernel::appendStep(const Step &step)
{
    if (d_size == k_MAX_STEPS) {
        return false;
    }
    d_steps[d_size++] = step;
    return true;
}

bool ArithmeticKernel::run(double *value, const ryhzx::CallContext &context) const
{
    double  stack[k_MAX_STEPS];
    double *top = stack;
    stack[0]    = 0;  // a built kernel leaves its value there
    for (const Step *step = d_steps; step != d_steps + d_size; ++step) {
        switch (step->code) {
          case e_NUMBER:
            *top++ = step->number;
            break;
          case e_READ: {
            // The connection's read (a formula gone reads as an error).
            ryhzx::Global *object = step->tombstone->get();
            if (!object
                || !static_cast<Formula *>(object)->numberValue(top, context.allocator,
                                                                step->previous)) {
                return false;
            }
            ++top;
          } break;
          default:
            if (!ryhzee::EvaluationMachine::arithmetic(step->op, top[-2], top[-1], &top[-2])) {
                return false;
            }
            --top;
            break;
        }
    }
    *value = stack[0];
    return true;
}

}  // namespace ryhqiv
