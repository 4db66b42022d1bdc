/*
 * Lets compiled formulas call native function variables: a caller object, shared as a foreign
 * function, turns script values into datums, runs the variable's `evaluate` and turns the result
 * datum back into a value. Callers register as listeners when built and unregister when destroyed;
 * `gone` clears their variable pointer, so later calls report an error and the destructor leaves
 * the dead variable alone. Change notices mark the caller's node dirty. Pure and impure callers
 * evaluate on each call, while the parametric one keeps its last arguments and result and
 * evaluates again only when it must. The compile operations at the end put such callers into call
 * expressions.
 */
#include <ryhqiv_functionvariablecallers.h>

#include <ryhzx_global.h>
#include <ryhzx_runtime.h>
#include <ryhzx_sharedpoolallocator.h>
#include <ryhzx_valuetodatumutil.h>

#include <ryhzx_error.h>

#include <kemd_datum.h>
#include <kemd_manageddatum.h>
#include <kemma_localsequentialallocator.h>

#include <new>
#include <utility>

namespace ryhqiv {

namespace {

// The messages of one kind of caller.
struct Messages {
    // Reported when a call comes after the variable has told its listeners `gone`.
    const char *gone;
    // Reported when the call's values cannot be turned into datums; the variable is not evaluated
    // then.
    const char *arguments;
    // Reported when the variable was evaluated but its datum cannot be turned back into a value.
    const char *result;
};

const Messages k_PURE = {"Function variable is gone",
                         "pure variable arguments failed to convert",
                         "pure variable result failed to convert"};
const Messages k_IMPURE = {"Function impure variable is gone",
                           "impure variable arguments failed to convert",
                           "impure variable result failed to convert"};
const Messages k_PARAMETRIC = {"parametric variable is gone",
                               "parametric variable arguments failed to convert",
                               "parametric variable result failed to convert"};

// Only writes the error into `*result`; the callers return false themselves right after it.
void fail(ryhzx::Value              *result,
          ryhzx::Runtime            *runtime,
          const ryhzx::CallContext  &context,
          const char                *message)
{
    ryhzx::ErrorUtil::makeError(result, runtime->errorAllocator(), context.details,
                                "", message);
}

// Calls `evaluate(result datum, argument datums, count)` with the `count`
// values at `arguments` converted (keeping intervals when `keepIntervals`)
// and converts the result datum into `*output`; the variable's answer goes
// to `*answer`.  A conversion that fails makes `*result` the error of
// `messages` and gives false.  All datums live on a stack buffer over the
// runtime allocator and go with it.
template <class EVALUATE>
bool callWithDatums(ryhzx::Value             *output,
                    ryhzx::Value             *result,
                    bool                     *answer,
                    const ryhzx::Value       *arguments,
                    std::size_t               count,
                    ryhzx::Runtime           *runtime,
                    const ryhzx::CallContext &context,
                    bool                      keepIntervals,
                    const Messages           &messages,
                    EVALUATE                  evaluate)
{
    // Declared before the datums and the result datum, so it is destroyed after them: both give
    // their memory back to it. Beyond the 1024-byte buffer it draws on the runtime allocator.
    kemma::LocalSequentialAllocator<1024> scratch(runtime->runtimeAllocator());
    struct Datums {
        kyrma::Allocator *d_allocator_p;
        kemd::Datum      *d_data_p;
        std::size_t       d_count;
        // Runs on each way out, including a failed conversion or an exception from `evaluate`.
        // `d_count` stays 0 until the slots are constructed, so raw memory is never destroyed as a
        // datum.
        ~Datums()
        {
            for (std::size_t i = 0; i < d_count; ++i) {
                kemd::Datum::destroy(d_data_p[i], d_allocator_p);
            }
        }
    } datums{&scratch, nullptr, 0};
    // With no arguments nothing is allocated, and the conversion and `evaluate` receive a null
    // pointer with count 0.
    if (count) {
        void *block = scratch.allocate(count * sizeof(kemd::Datum));
        if (!block) {
            throw std::bad_alloc();
        }
        datums.d_data_p = static_cast<kemd::Datum *>(block);
        // Each slot starts as a null datum, so the destructor finds valid datums even in slots
        // that a failed conversion did not reach.
        for (std::size_t i = 0; i < count; ++i) {
            ::new (datums.d_data_p + i) kemd::Datum(kemd::Datum::createNull());
        }
        // Set only once the slots are constructed; from here the destructor owns them.
        datums.d_count = count;
    }
    if (!ryhzx::ValueToDatumUtil::toDatums(arguments, count, datums.d_data_p,
                                            &scratch, keepIntervals)) {
        fail(result, runtime, context, messages.arguments);
        return false;
    }
    // Comes after `datums`, so the result is destroyed before the arguments it was computed from,
    // and both before `scratch`.
    kemd::ManagedDatum datum(&scratch);
    *answer = evaluate(&datum, datums.d_data_p, count);
    // Done whatever `*answer` says: a variable that fails leaves an error datum, and this
    // conversion carries that error to the caller.
    if (!ryhzx::ValueToDatumUtil::convertDatum(output, datum.datum(), runtime)) {
        fail(result, runtime, context, messages.result);
        return false;
    }
    // True says only that both conversions worked; whether the variable succeeded is in `*answer`,
    // which callers must test as well.
    return true;
}

// A simple caller's call of `variable` (null: gone) on the call's
// arguments into `*result`; the variable's answer in `*answer`.
template <class VARIABLE>
bool callVariable(VARIABLE                 *variable,
                  ryhzx::Value             *result,
                  bool                     *answer,
                  ryhzx::Runtime           *runtime,
                  const ryhzx::CallContext &context,
                  bool                      keepIntervals,
                  const Messages           &messages)
{
    // Tested before any argument is converted, so a call after `gone` costs only the error.
    if (!variable) {
        fail(result, runtime, context, messages.gone);
        return false;
    }
    // `result` is passed twice, as output and as the place for errors, because nothing is kept
    // between calls here. The parametric caller passes two different values instead.
    return callWithDatums(result, result, answer, context.arguments, context.count,
                          runtime, context, keepIntervals, messages,
                          [variable](kemd::ManagedDatum *out, const kemd::Datum *in,
                                     std::size_t n) {
                              return variable->evaluate(out, in, n);
                          });
}

// `listener` starts or stops listening to `variable` (null: gone).
template <class VARIABLE, class LISTENER>
void listen(VARIABLE *variable, LISTENER *listener)
{
    // The variable keeps the raw pointer, so the listener must stay at its address until
    // `stopListening` or `gone`.
    if (variable) {
        variable->addListener(listener);
    }
}

template <class VARIABLE, class LISTENER>
void stopListening(VARIABLE *variable, LISTENER *listener)
{
    // The pointer is null once `gone` has been heard, which keeps a listener that outlives its
    // variable from calling into a destroyed object.
    if (variable) {
        variable->removeListener(listener);
    }
}

void markDirty(ryhzx::Global *node)
{
    // A caller may be built without a node; then there is nothing to mark.
    if (node) {
        node->markDirty();
    }
}

// `*result` := a call of `function` with `*arguments`.
void makeCall(ryhzee::CompiledExpression             *result,
              std::shared_ptr<ryhzx::ForeignFunction> function,
              ryhzee::CompiledExpression::Vector     *arguments)
{
    // The argument vector is moved into the call, so the caller's `*arguments` must not be relied
    // on afterwards.
    ryhzee::CompiledCall &call = result->makeCall();
    call.callee.makeValue().setForeignFunction(std::move(function));
    call.arguments = std::move(*arguments);
}

// A new `CALLER` of `variable` for `node`, shared in the runtime's pool
// under `tag`.
template <class CALLER, class VARIABLE>
std::shared_ptr<CALLER> makeCaller(const char      *tag,
                                   VARIABLE        *variable,
                                   ryhzx::Global   *node,
                                   ryhzx::Runtime *runtime)
{
    return ryhzx::SharedPoolAllocatorUtil::allocateShared<CALLER>(
        runtime->allocatorStore(), tag, variable, node, runtime);
}

// `*result` := a call with `*arguments` of a new `CALLER` (see
// `makeCaller`); true.
template <class CALLER, class VARIABLE>
bool compileCallerCall(ryhzee::CompiledExpression         *result,
                       ryhzee::CompiledExpression::Vector *arguments,
                       const char                         *tag,
                       VARIABLE                           *variable,
                       ryhzx::Global                      *node,
                       ryhzx::Runtime                     *runtime)
{
    makeCall(result, makeCaller<CALLER>(tag, variable, node, runtime), arguments);
    return true;
}

// Used both when a caller is compiled straight into a call and when a `ParametricMaker` creates
// one later, so both kinds carry the same tag.
std::shared_ptr<FunctionParametricVariableCaller> makeParametricCaller(
                                           FunctionParametricVariable *variable,
                                           ryhzx::Global              *node,
                                           ryhzx::Runtime             *runtime)
{
    return makeCaller<FunctionParametricVariableCaller>(
        "functionparametricvariablecaller", variable, node, runtime);
}

}  // close unnamed namespace

ArgumentMaker::~ArgumentMaker() = default;

                        // ----------------------
                        // FunctionVariableCaller
                        // ----------------------

FunctionVariableCaller::FunctionVariableCaller(FunctionVariable *variable,
                                               ryhzx::Global    *node,
                                               ryhzx::Runtime   *runtime)
: d_variable_p(variable)
, d_node_p(node)
, d_runtime_p(runtime)
{
    listen(d_variable_p, this);
}

FunctionVariableCaller::~FunctionVariableCaller()
{
    stopListening(d_variable_p, this);
}

// Gives false for an error value even when the variable answered true, unlike the impure caller.
// `answer` is read only after `callVariable` has filled it, which the left-to-right order of `&&`
// guarantees.
bool FunctionVariableCaller::call(ryhzx::Value *result, const ryhzx::CallContext &context)
{
    bool answer = false;
    return callVariable(d_variable_p, result, &answer, d_runtime_p, context,
                        d_runtime_p->options().pure != 0, k_PURE)
           && answer && !result->isError();
}

void FunctionVariableCaller::gone()
{
    // Cleared before the node is marked, so a call made from then on meets the null pointer and
    // gives the "gone" error.
    d_variable_p = nullptr;
    markDirty(d_node_p);
}

                        // ----------------------------
                        // FunctionImpureVariableCaller
                        // ----------------------------

FunctionImpureVariableCaller::FunctionImpureVariableCaller(
                                             FunctionImpureVariable *variable,
                                             ryhzx::Global          *node,
                                             ryhzx::Runtime         *runtime)
: d_variable_p(variable)
, d_node_p(node)
, d_runtime_p(runtime)
{
    listen(d_variable_p, this);
}

FunctionImpureVariableCaller::~FunctionImpureVariableCaller()
{
    stopListening(d_variable_p, this);
}

bool FunctionImpureVariableCaller::call(ryhzx::Value             *result,
                                        const ryhzx::CallContext &context)
{
    // An error value the variable answers with is a result.
    bool answer = false;
    return callVariable(d_variable_p, result, &answer, d_runtime_p, context,
                        d_runtime_p->options().impure != 0, k_IMPURE)
           && answer;
}

// No value arrives with this notice and none is cached, so marking the node is enough: the next
// `call` evaluates the variable afresh.
void FunctionImpureVariableCaller::changed()
{
    markDirty(d_node_p);
}

void FunctionImpureVariableCaller::gone()
{
    d_variable_p = nullptr;
    markDirty(d_node_p);
}

                        // --------------------------------
                        // FunctionParametricVariableCaller
                        // --------------------------------

FunctionParametricVariableCaller::FunctionParametricVariableCaller(
                                         FunctionParametricVariable *variable,
                                         ryhzx::Global              *node,
                                         ryhzx::Runtime             *runtime)
: d_arguments(runtime->argumentAllocator())
, d_variable_p(variable)
, d_node_p(node)
, d_runtime_p(runtime)
, d_success(false)
{
    // Makes the caller known without a subscription, so that it hears `gone` even before its first
    // evaluation; the subscription comes with `evaluate` in `call`.
    listen(d_variable_p, this);
}

FunctionParametricVariableCaller::~FunctionParametricVariableCaller()
{
    stopListening(d_variable_p, this);
}

// Brings the stored arguments up to date and tells whether they differed. A first call without
// arguments gives false, since 0 equals the size of the empty vector; `call` then relies on its
// second condition to evaluate.
bool FunctionParametricVariableCaller::updateArguments(const ryhzx::Value *arguments,
                                                       unsigned            count)
{
    if (count != d_arguments.size()) {
        d_arguments.assign(arguments, arguments + count);
        return true;
    }
    for (unsigned i = 0; i < count; ++i) {
        if (!(d_arguments[i] == arguments[i])) {
            // Values before `i` are known to be equal, so copying starts there. With {1, 2, 3}
            // stored and {1, 5, 3} given, the loop stops at index 1, copies 5 and 3, and gives
            // true.
            for (unsigned j = i; j < count; ++j) {
                d_arguments[j] = arguments[j];
            }
            return true;
        }
    }
    return false;
}

bool FunctionParametricVariableCaller::call(ryhzx::Value             *result,
                                            const ryhzx::CallContext &context)
{
    // Comes before the cached result is considered, so a value kept from a destroyed variable is
    // not handed out.
    if (!d_variable_p) {
        fail(result, d_runtime_p, context, k_PARAMETRIC.gone);
        return false;
    }
    const bool changed = updateArguments(context.arguments, context.count);
    // Evaluates for new arguments, or when there is no success yet and the stored result is not an
    // error. A stored error is thus returned again for the same arguments without another
    // evaluation, and so is a successful result.
    if (changed || (!d_success && !d_result.isError())) {
        bool answer = false;
        // Cleared first, so a failed conversion or an exception below does not leave the success
        // of the previous arguments standing.
        d_success   = false;
        // The value goes to `d_result`, to be kept for later calls, while a conversion error goes
        // straight to `*result` and is not cached. The arguments come from the stored copy, which
        // `updateArguments` has just made equal to the call's.
        if (!callWithDatums(&d_result, result, &answer, d_arguments.data(),
                            d_arguments.size(), d_runtime_p, context,
                            d_runtime_p->options().parametric != 0, k_PARAMETRIC,
                            [this](kemd::ManagedDatum *out, const kemd::Datum *in,
                                   std::size_t n) {
                                // Passing `this` subscribes the caller to the result for these
                                // arguments. A variable built on
                                // `FunctionParametricVariablePartialImpl` first drops the
                                // subscription for the earlier ones.
                                return d_variable_p->evaluate(out, in, n, this);
                            })) {
            return false;
        }
        d_success = answer;
    }
    *result = d_result;
    // An error value has already been copied to `*result` by now, yet the call still counts as
    // failed.
    return d_success && !result->isError();
}

// Replaces the cached result but leaves the arguments and `d_success` alone. If `evaluate` gave 10
// and 9 arrives here, the next call with the same arguments returns 9 without evaluating, and so
// keeps its subscription.
void FunctionParametricVariableCaller::valueChanged(const kemd::Datum &value)
{
    ryhzx::ValueToDatumUtil::fromDatum(&d_result, value,
                                        d_runtime_p->valueAllocator());
    // Follows the store, so whatever the node reads once it is marked is already the new value.
    markDirty(d_node_p);
}

void FunctionParametricVariableCaller::gone()
{
    d_variable_p = nullptr;
    d_success    = false;
    markDirty(d_node_p);
}

                        // ---------------
                        // ParametricMaker
                        // ---------------

ParametricMaker::ParametricMaker(FunctionParametricVariable *variable,
                                 ryhzx::Runtime             *runtime)
: d_variable_p(variable)
, d_runtime_p(runtime)
{
    // Listens only to learn of `gone`; the maker never evaluates, so it takes no subscription of
    // its own.
    listen(d_variable_p, this);
}

ParametricMaker::~ParametricMaker()
{
    stopListening(d_variable_p, this);
}

// Each call creates a separate caller, giving each node its own arguments, result and
// subscription. After `gone` the pointer passed on is null; the new caller then listens to nothing
// and answers its calls with the "gone" error.
void ParametricMaker::make(ryhzx::Value *result, ryhzx::Global *node)
{
    result->setForeignFunction(makeParametricCaller(d_variable_p, node, d_runtime_p));
}

// Empty because values are sent to subscribers, and the maker is not one; the listener protocol
// still demands the operation.
void ParametricMaker::valueChanged(const kemd::Datum &)
{
}

void ParametricMaker::gone()
{
    // The maker has no node to mark; callers it made earlier are listeners themselves and hear
    // `gone` on their own.
    d_variable_p = nullptr;
}

                        // ------------------
                        // compile operations
                        // ------------------

bool compileFunctionVariableCall(ryhzee::CompiledExpression::Vector *arguments,
                                 ryhzx::Global                      *node,
                                 ryhzx::Runtime                     *runtime,
                                 FunctionVariable                   *variable,
                                 ryhzee::CompiledExpression         *result)
{
    return compileCallerCall<FunctionVariableCaller>(
        result, arguments, "functionvariablecaller", variable, node, runtime);
}

bool compileImpureVariableCall(ryhzee::CompiledExpression::Vector *arguments,
                               ryhzx::Global                      *node,
                               ryhzx::Runtime                     *runtime,
                               FunctionImpureVariable             *variable,
                               ryhzee::CompiledExpression         *result)
{
    return compileCallerCall<FunctionImpureVariableCaller>(
        result, arguments, "functionimpurevariablecaller", variable, node, runtime);
}

// Without `makers` one caller is fixed in the expression as its callee. With them the expression
// holds only a slot number, and a maker is stored that can create a caller for each node.
bool compileParametricVariableCall(ryhzee::CompiledExpression::Vector *arguments,
                                   ryhzx::Global                      *node,
                                   ryhzx::Runtime                     *runtime,
                                   FunctionParametricVariable         *variable,
                                   ryhzee::CompiledExpression         *result,
                                   ArgumentMakers                     *makers)
{
    if (!makers) {
        makeCall(result, makeParametricCaller(variable, node, runtime), arguments);
        return true;
    }
    // Taken before `push_back`, so it is the index the new maker will have: with two makers
    // present the slot is 2, and the maker becomes the third element.
    const std::int32_t slot = std::int32_t(makers->size());
    makers->push_back(ryhzx::SharedPoolAllocatorUtil::allocateShared<ParametricMaker>(
        runtime->allocatorStore(), "parametricmaker", variable, runtime));
    ryhzee::CompiledCall &call = result->makeCall();
    // The callee is looked up by slot, so `makers` must keep its order for as long as these
    // numbers are used.
    call.callee.makeSlot(slot);
    call.arguments = std::move(*arguments);
    return true;
}

}  // namespace ryhqiv
