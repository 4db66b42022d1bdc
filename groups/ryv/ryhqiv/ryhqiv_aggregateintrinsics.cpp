/*
 * Compiles calls of aggregate functions in formulas into trees of runtime calls. `compilerFor`
 * maps an intrinsic's id to a compile function, which looks at whether the arguments are ranges or
 * nodes and builds the tree in `*output`. Ranges mostly become folds that run an accumulator's
 * handler over them, while match, foldl and map can pass a range on whole. A compile function
 * returns false when it does not accept the arguments, so callers must check the result before
 * using the tree.
 */
#include <ryhqiv_aggregateintrinsics.h>

#include <ryhqiv_intrinsictable.h>

#include <ryhzee_compiledexpression.h>
#include <ryhzx_runtime.h>

#include <ryhzx_functiontable.h>
#include <ryhzx_value.h>

namespace ryhqiv {
namespace {

typedef ryhzee::CompiledExpression Node;
// `T` and `F` are separate sets of ids: `T` numbers the intrinsics a formula can name, `F` the
// runtime functions that compiled calls run. Equal names such as `T::e_SUM` and `F::e_SUM` are not
// interchangeable.
typedef IntrinsicTable             T;
typedef ryhzx::FunctionTable       F;
typedef IntrinsicUtil              U;

// A fold takes the bare handler as a value, whereas `makeCall` takes the function's id.
ryhzx::Prim handlerOf(unsigned function)
{
    return F::entry(function).handler;
}

bool hasRange(const CompiledArguments &arguments)
{
    for (const CompiledArgument &argument : arguments) {
        if (argument.isRange()) {
            return true;
        }
    }
    return false;
}

// fold(`function`, number `initial`, range) into `*node`.
void foldFrom(Node *node, unsigned function, double initial,
              const std::shared_ptr<ryhzx::Range> &range)
{
    // The start node uses the allocator of the node it is built for.
    Node start(node->get_allocator());
    U::makeNumber(&start, initial);
    U::makeFold(node, handlerOf(function), start, range);
}

// `FUNCTION` joins the arguments, and `FOLD` reduces one range to a single value first. They
// differ for max and min, which have fold variants of their own. For example, sum(range, 5)
// becomes sum(fold(sum, 0, range), 5).
template <unsigned FUNCTION, unsigned FOLD>
bool compileFolded(Node *output, LocalScopes *, const char *,
                   const CompiledArguments &a, ryhzx::Runtime *runtime,
                   kyrma::Allocator *)
{
    // The start is the neutral value of the operation (0, 1 or empty text), so an extra fold per
    // range does not change the result. Max and min have no such number and keep the
    // default-constructed value.
    ryhzx::Value initial;
    if (FUNCTION == F::e_SUM) {
        initial.setNumber(0);
    }
    else if (FUNCTION == F::e_PRODUCT) {
        initial.setNumber(1);
    }
    else if (FUNCTION == F::e_CONCATENATE) {
        // The empty text must be a string of the runtime, so this is the one case here that uses
        // `runtime`.
        initial.setText(ryhzx::string(runtime->createString("", 0)));
    }
    U::compileWithRangeFolds(output, a, FUNCTION, FOLD, initial);
    return true;
}

// There is no outer call as in `compileFolded`: one running count is threaded through all the
// arguments.
template <unsigned ACCUMULATOR>
bool compileCounted(Node *output, LocalScopes *, const char *,
                    const CompiledArguments &a, ryhzx::Runtime *,
                    kyrma::Allocator *)
{
    U::compileAccumulated(output, a, ACCUMULATOR);
    return true;
}

bool compileAverage(Node *output, LocalScopes *, const char *,
                    const CompiledArguments &a, ryhzx::Runtime *runtime,
                    kyrma::Allocator *)
{
    // A single range is folded twice, once for the total and once for the count, and the two
    // results are divided.
    if (a.size() == 1 && a[0].isRange()) {
        ryhzee::CompiledCall &divide = U::makeCall(output, F::e_DIVIDE, 2);
        foldFrom(&divide.arguments[0], F::e_SUM, 0, a[0].range());
        foldFrom(&divide.arguments[1], F::e_COUNT_ACC, 0, a[0].range());
        return true;
    }
    // A range next to other arguments is not handled, because the form below passes its arguments
    // straight to sum and count.
    if (hasRange(a)) {
        return false;
    }
    ryhzee::CompiledCall &divide = U::makeCall(output, F::e_DIVIDE, 2);
    ryhzee::CompiledCall &sum    = U::makeCall(&divide.arguments[0], F::e_SUM, a.size());
    ryhzee::CompiledCall &count  =
        U::makeCall(&divide.arguments[1], F::e_COUNT, a.size());
    // Each argument is compiled into both calls, so it appears twice in the tree: average(x, y)
    // becomes divide(sum(x, y), count(x, y)).
    for (std::size_t i = 0; i < a.size(); ++i) {
        U::compileArgument(&sum.arguments[i], a[i], runtime);
        U::compileArgument(&count.arguments[i], a[i], runtime);
    }
    return true;
}

// catch(divide(total, weights), -1, 0) of values `v` and weights `w`.
bool compileWeighted(Node *output, const CompiledArgument &v,
                     const CompiledArgument &w)
{
    // Values and weights are paired off, so both must be ranges or both single nodes; a mix is
    // refused.
    if (v.isRange() != w.isRange()) {
        return false;
    }
    // The guard encloses the whole division, so a caught failure yields its handler's 0 in place
    // of the quotient.
    ryhzee::CompiledCatch &guard  = U::makeCatch(output, -1);
    U::makeNumber(&guard.handler, 0);
    ryhzee::CompiledCall  &divide = U::makeCall(&guard.body, F::e_DIVIDE, 2);
    if (v.isRange()) {
        // This fold has four arguments instead of three: the handler, the start and two ranges, so
        // that the accumulator receives a value together with its weight.
        ryhzee::CompiledCall &total = U::makeCall(&divide.arguments[0], F::e_FOLD, 4);
        total.arguments[0].makeValue().setPrimitive(handlerOf(F::e_MULTACC));
        U::makeNumber(&total.arguments[1], 0);
        total.arguments[2].makeValue().setRange(v.range());
        total.arguments[3].makeValue().setRange(w.range());
        // The divisor folds the weights alone, again from 0.
        foldFrom(&divide.arguments[1], F::e_PLUS, 0, w.range());
        return true;
    }
    // Without ranges the accumulator is called once, directly, with 0 as its running total. The
    // weight's node is copied into both halves of the division.
    ryhzee::CompiledCall &total = U::makeCall(&divide.arguments[0], F::e_MULTACC, 3);
    U::makeNumber(&total.arguments[0], 0);
    total.arguments[1] = v.node();
    total.arguments[2] = w.node();
    ryhzee::CompiledCall &weights = U::makeCall(&divide.arguments[1], F::e_PLUS, 1);
    weights.arguments[0] = w.node();
    return true;
}

bool compileWtavg(Node *output, LocalScopes *, const char *name,
                  const CompiledArguments &a, ryhzx::Runtime *runtime,
                  kyrma::Allocator *)
{
    if (a.size() != 2) {
        U::reportArityError(output, name, 2, std::int64_t(a.size()), runtime);
        return false;
    }
    // Here the value comes first and the weight second; `compileWeightedAverage` takes them the
    // other way round.
    return compileWeighted(output, a[0], a[1]);
}

bool compileWeightedAverage(Node *output, LocalScopes *, const char *name,
                            const CompiledArguments &a, ryhzx::Runtime *runtime,
                            kyrma::Allocator *)
{
    if (a.size() != 2) {
        U::reportArityError(output, name, 2, std::int64_t(a.size()), runtime);
        return false;
    }
    // The arguments are swapped because this function is written with the weight first, while
    // `compileWeighted` expects the value first.
    return compileWeighted(output, a[1], a[0]);
}

template <unsigned FUNCTION, unsigned ACCUMULATOR>
bool compilePartial(Node *output, LocalScopes *, const char *name,
                    const CompiledArguments &a, ryhzx::Runtime *runtime,
                    kyrma::Allocator *)
{
    // Only a lone range becomes a fold, started from nil instead of a number. Every other shape,
    // including a range among several arguments, goes to the generic compiler with `FUNCTION`.
    if (a.size() == 1 && a[0].isRange()) {
        Node start(output->get_allocator());
        U::makeNil(&start);
        U::makeFold(output, handlerOf(ACCUMULATOR), start, a[0].range());
        return true;
    }
    return U::compileGeneric(output, name, FUNCTION, a, runtime);
}

bool compileMatch(Node *output, LocalScopes *, const char *name,
                  const CompiledArguments &a, ryhzx::Runtime *runtime,
                  kyrma::Allocator *)
{
    // Unlike the fixed-arity functions here, this one returns false without reporting an arity
    // error. More than two arguments are let through.
    if (a.size() < 2) {
        return false;
    }
    if (a[1].isNode()) {
        return U::compileGeneric(output, name, F::e_MATCH, a, runtime);
    }
    // The second argument is a range, and the call must receive it as a range to search it, so no
    // argument goes through the generic path.
    ryhzee::CompiledCall &call = U::makeCall(output, F::e_MATCH, a.size());
    for (std::size_t i = 0; i < a.size(); ++i) {
        U::compileArgumentKeepRange(&call.arguments[i], a[i]);
    }
    return true;
}

// The handler that a constant text argument names, or null.
ryhzx::Prim namedHandler(const CompiledArgument &argument)
{
    // The function must be known while compiling, so a text that is only computed later, such as
    // the result of a call, does not count. The kind is tested before `textView` reads the value.
    if (!argument.isNode() || !argument.node().holdsValueOfKind(ryhzx::Value::e_TEXT)) {
        return nullptr;
    }
    return U::findFunctionHandler(argument.node().value().textView());
}

bool compileFoldl(Node *output, LocalScopes *, const char *name,
                  const CompiledArguments &a, ryhzx::Runtime *runtime,
                  kyrma::Allocator *)
{
    if (a.size() != 3) {
        U::reportArityError(output, name, 3, std::int64_t(a.size()), runtime);
        return false;
    }
    // A wrong count is reported above, but an unusable function name only returns false.
    ryhzx::Prim handler = namedHandler(a[0]);
    if (!handler) {
        return false;
    }
    // The arguments become the handler, the start value and the data to fold, in that order. The
    // handler is stored as a primitive value, so the name is not looked up again when the fold
    // runs.
    ryhzee::CompiledCall &call = U::makeCall(output, F::e_FOLD, 3);
    call.arguments[0].makeValue().setPrimitive(handler);
    U::compileArgumentKeepRange(&call.arguments[1], a[1]);
    U::compileArgumentKeepRange(&call.arguments[2], a[2]);
    return true;
}

bool compileMap(Node *output, LocalScopes *, const char *name,
                const CompiledArguments &a, ryhzx::Runtime *runtime,
                kyrma::Allocator *)
{
    if (a.size() != 2) {
        U::reportArityError(output, name, 2, std::int64_t(a.size()), runtime);
        return false;
    }
    ryhzx::Prim handler = namedHandler(a[0]);
    if (!handler) {
        return false;
    }
    // Same scheme as `compileFoldl` without a start value: the handler, then the data with a range
    // left whole.
    ryhzee::CompiledCall &call = U::makeCall(output, F::e_MAP, 2);
    call.arguments[0].makeValue().setPrimitive(handler);
    U::compileArgumentKeepRange(&call.arguments[1], a[1]);
    return true;
}

}  // close unnamed namespace

void IntrinsicUtil::compileWithRangeFolds(ryhzee::CompiledExpression *output,
                                          const CompiledArguments    &arguments,
                                          unsigned                    function,
                                          unsigned                    fold,
                                          const ryhzx::Value         &initial)
{
    // One start node serves all the folds, so each range begins afresh from `initial` instead of
    // continuing from the one before. `initial` must therefore be neutral for `function`, or it
    // would count once per range.
    Node start(output->get_allocator());
    start.makeValue(initial);
    ryhzee::CompiledCall &call = makeCall(output, function, arguments.size());
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const CompiledArgument &argument = arguments[i];
        if (argument.isRange()) {
            makeFold(&call.arguments[i], handlerOf(fold), start, argument.range());
        }
        else {
            // Arguments keep their positions, which matters for order-dependent functions such as
            // concatenate.
            call.arguments[i] = argument.node();
        }
    }
}

void IntrinsicUtil::compileAccumulated(ryhzee::CompiledExpression *output,
                                       const CompiledArguments    &arguments,
                                       unsigned                    accumulator)
{
    Node acc(output->get_allocator());
    // With no arguments the loop does not run and the output is the number 0.
    makeNumber(&acc, 0);
    // Each pass wraps the tree built so far, which becomes the running value of the next step. For
    // (x, range) the first pass gives acc(0, x), and the second gives fold(acc, acc(0, x), range).
    for (const CompiledArgument &argument : arguments) {
        Node next(output->get_allocator());
        if (argument.isRange()) {
            makeFold(&next, handlerOf(accumulator), acc, argument.range());
        }
        else {
            ryhzee::CompiledCall &call = makeCall(&next, accumulator, 2);
            // The old tree is moved into the new call, leaving `acc` spent until it is assigned
            // again at the end of the pass.
            call.arguments[0] = std::move(acc);
            call.arguments[1] = argument.node();
        }
        acc = std::move(next);
    }
    *output = std::move(acc);
}

bool IntrinsicUtil::compileStdev(ryhzee::CompiledExpression *output,
                                 LocalScopes                *scopes,
                                 unsigned                    id,
                                 const CompiledArguments    &arguments,
                                 ryhzx::Runtime             *runtime,
                                 kyrma::Allocator           *allocator)
{
    // Flattening first gives the fold one sequence to run over, whatever mix of ranges and nodes
    // was passed.
    Node flattened(output->get_allocator());
    if (!compileIntrinsic(&flattened, scopes, T::e_FLATTEN, arguments, runtime,
                          allocator)) {
        *output = std::move(flattened);
        // On failure the caller still receives whatever the flatten step left in its node.
        return false;
    }
    // The worker's running state is a sequence of three values, set to the number 0 explicitly
    // before the fold starts from it.
    std::shared_ptr<ryhzx::ValueVector> zeros = runtime->makeValueVector(3);
    for (ryhzx::Value &zero : *zeros) {
        zero.setNumber(0);
    }
    // The finished fold is wrapped as the only argument of a new list, because `compileGeneric`
    // takes compiled arguments and not a bare node.
    CompiledArguments worker(arguments.get_allocator());
    worker.emplace_back();
    ryhzee::CompiledCall &fold =
        makeCall(&worker.back().node(), F::e_FOLD, 3);
    fold.arguments[0].makeValue().setPrimitive(handlerOf(F::e_STDEV_WORKER));
    fold.arguments[1].makeValue().setSequence(std::move(zeros));
    fold.arguments[2] = std::move(flattened);
    // Only this last step depends on `id`: the record supplies the name and the runtime function
    // that turns the folded state into the result, so several intrinsics can share the code above.
    const IntrinsicRecord &record = IntrinsicTable::record(id);
    return compileGeneric(output, record.name, unsigned(record.genericFunctionId),
                          worker, runtime);
}

IntrinsicCompiler AggregateIntrinsics::compilerFor(unsigned id)
{
    // The labels are `T` ids and the template arguments `F` ids. Since the templates are
    // instantiated per function, each case yields a plain function pointer. A new aggregate needs
    // a case here, as ids without one give null, which callers must expect.
    switch (id) {
      case T::e_MAX:          return &compileFolded<F::e_MAX, F::e_MAX_FOLD>;
      case T::e_MIN:          return &compileFolded<F::e_MIN, F::e_MIN_FOLD>;
      case T::e_CONCATENATE:  return &compileFolded<F::e_CONCATENATE, F::e_CONCATENATE>;
      case T::e_SUM:          return &compileFolded<F::e_SUM, F::e_SUM>;
      case T::e_PRODUCT:      return &compileFolded<F::e_PRODUCT, F::e_PRODUCT>;
      case T::e_COUNT:        return &compileCounted<F::e_COUNT_ACC>;
      case T::e_COUNTA:       return &compileCounted<F::e_COUNTA_ACC>;
      case T::e_AVERAGE:      return &compileAverage;
      case T::e_WTAVG:        return &compileWtavg;
      case T::e_WEIGHTED_AVERAGE: return &compileWeightedAverage;
      case T::e_PARTIALSUM:
        return &compilePartial<F::e_PARTIALSUM, F::e_PARTIALSUMACC>;
      case T::e_PARTIALPROD:
        return &compilePartial<F::e_PARTIALPROD, F::e_PARTIALPRODACC>;
      case T::e_MATCH:        return &compileMatch;
      case T::e_FOLDL:        return &compileFoldl;
      case T::e_MAP:          return &compileMap;
      default:                return nullptr;
    }
}

}  // namespace ryhqiv
