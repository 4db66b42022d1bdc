/*
 * Runs a function value over the elements of sequences or ranges, either accumulating into one
 * result or filling a new sequence. Both handlers check the argument count, attach element readers
 * to the data, check that argument 0 is callable, and only then overwrite the result slot and
 * start calling. Each call goes through one helper that hides the difference between primitives
 * and foreign functions. Folding with "plus" over a single sequence takes a shortcut that adds
 * runs of numbers directly.
 */
#include <ryhzx_foldmap.h>

#include <ryhzx_addfunctions.h>
#include <ryhzx_argumentutil.h>
#include <ryhzx_elementreader.h>
#include <ryhzx_foreignfunction.h>

#include <ryhzx_runtime.h>

#include <kyrma_defaultallocator.h>

#include <memory_resource>
#include <vector>

namespace ryhzx {
namespace {

// Whether argument 0 can be called; otherwise `*result` holds the type
// error of a primitive read.
bool isCallable(RYHZX_CALL_PARAMETERS)
{
    // A foreign-function value that holds no object falls through to the primitive read, which
    // then reports it.
    if (arguments[0].kind() == Value::e_FOREIGN_FUNCTION
        && arguments[0].foreignFunction()) {
        return true;
    }
    Prim primitive;
    return ArgumentUtil::getPrimitive(&primitive, result, 0, name, details,
                                      arguments, count, runtime)
           && primitive != nullptr;
}

// Calls `function` into `*result` with the `count` values at `arguments`;
// 0 or the failure status.
int callFunction(const Value      &function,
                 Value            *result,
                 const char       *callName,
                 bool              details,
                 const Value      *arguments,
                 unsigned          count,
                 ryhzx::Runtime   *runtime,
                 kyrma::Allocator *temporary)
{
    if (function.kind() == Value::e_PRIMITIVE) {
        return function.primitive()(result, callName, details, arguments,
                                    count, runtime, temporary);
    }
    // The null is the previous node value, which does not exist for calls made from here. The call
    // name is not passed on to foreign functions.
    const CallContext context{details, runtime, arguments, count, nullptr,
                              temporary};
    return function.foreignFunction()->call(result, context) ? 0 : -1;
}

// fold("plus") over a sequence: while the running result and the element
// are numbers, "plus" would set their sum, so the sum is kept in a double
// and written once; any other pair is a call of `step` (which calls
// "plus").
template <class STEP>
int foldSumSequence(Value *result, const ValueVector &elements, STEP &step)
{
    const std::size_t n = elements.size();
    std::size_t       i = 0;
    while (i < n) {
        if (result->kind() == Value::e_NUMBER) {
            // A run of numbers: one plain loop.
            double sum = result->number();
            for (; i < n && elements[i].kind() == Value::e_NUMBER; ++i) {
                sum += elements[i].number();
            }
            // Written back before any step, because `step` takes the running result from this
            // slot. Starting at 1 over 2, 3, an interval and 4, the loop stores 6 and calls "plus"
            // for the interval; the 4 is added directly only if that call left a number.
            result->setNumber(sum);
            if (i == n) {
                break;
            }
        }
        if (const int status = step(unsigned(i))) {
            return status;
        }
        ++i;
    }
    return 0;
}

}  // namespace

RYHZX_HANDLER(FoldMap, fold)
{
    // At least one data argument is required; this also keeps `count - 2` below from wrapping
    // around.
    if (count <= 2) {
        return HandlerUtil::raise(result, name, details, arguments, count,
                                  runtime, "invalid arg count");
    }
    const unsigned k = count - 2;
    std::pmr::vector<ElementReader> data(
        k, kyrma::DefaultAllocator::orDefault(temporary));
    for (unsigned j = 0; j < k; ++j) {
        if (!data[j].attach(arguments[2 + j], temporary)
            || data[j].size() != data[0].size()) {
            return HandlerUtil::raise(result, name, details, arguments, count,
                                      runtime, "bad ranges");
        }
    }
    if (!isCallable(result, name, details, arguments, count, runtime)) {
        return -1;
    }
    // The function value is kept apart: the calls write the result slot.
    const Value function = arguments[0];
    *result              = arguments[1];
    std::pmr::vector<Value> callArguments(
        k + 1, kyrma::DefaultAllocator::orDefault(temporary));
    const auto step = [&](unsigned i) {
        // The callee writes `*result` while it may still read its arguments, so the running result
        // is passed as a separate copy.
        callArguments[0] = *result;
        for (unsigned j = 0; j < k; ++j) {
            data[j].read(&callArguments[1 + j], i);
        }
        return callFunction(function, result, "coming from fold", details,
                            callArguments.data(), k + 1, runtime, temporary);
    };
    const unsigned n = data[0].size();
    // The handler is recognised by its address, so only the "plus" primitive itself takes the
    // shortcut. Ranges and several data arguments use the general loop.
    if (k == 1 && data[0].sequence() && function.kind() == Value::e_PRIMITIVE
        && function.primitive() == &AddFunctions::plus) {
        return foldSumSequence(result, *data[0].sequence(), step);
    }
    for (unsigned i = 0; i < n; ++i) {
        if (const int status = step(i)) {
            return status;
        }
    }
    return 0;
}

RYHZX_HANDLER(FoldMap, map)
{
    if (count <= 1) {
        return HandlerUtil::raise(result, name, details, arguments, count,
                                  runtime, "invalid arg count");
    }
    ElementReader data;
    if (!data.attach(arguments[1], temporary)) {
        return HandlerUtil::raise(result, name, details, arguments, count,
                                  runtime, "map needs range");
    }
    if (!isCallable(result, name, details, arguments, count, runtime)) {
        return -1;
    }
    // Both values are copied before the result slot is overwritten below.
    const Value function = arguments[0];
    const Value source   = arguments[1];
    const unsigned n     = data.size();
    std::shared_ptr<ValueVector> results = runtime->makeValueVector(n);
    // The slot shares the vector with `results` from the start, so a failure in the loop leaves
    // the partial results visible to the caller.
    result->setSequence(results);
    Value argument;
    for (unsigned i = 0; i < n; ++i) {
        data.read(&argument, i);
        const int status =
            callFunction(function, &(*results)[i], "coming from map", details,
                         &argument, 1, runtime, temporary);
        // The error already sits in element i; elements after it stay as the pool delivered them.
        if (status != 0) {
            return status;
        }
    }
    return 0;
}

}  // namespace ryhzx
