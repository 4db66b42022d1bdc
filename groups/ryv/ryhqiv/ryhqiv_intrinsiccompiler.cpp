/*
 * Turns a call of an intrinsic, given by table row and compiled arguments, into an expression
 * node. A constant `if` is decided first, then the row's compiler builds the node, and a call
 * whose arguments are all constant is evaluated at once and replaced by its value or by a throw.
 * Two overloads do this, one copying the argument nodes and one taking them, and they must give
 * the same result for the same input. Failure is a false return; where there is something to tell,
 * the output then holds an error value. The remaining functions are the node builders that these
 * and the other intrinsic compilers share.
 */
#include <ryhqiv_intrinsiccompiler.h>

#include <ryhqiv_aggregateintrinsics.h>
#include <ryhqiv_conditionalintrinsics.h>
#include <ryhqiv_criteriaintrinsics.h>
#include <ryhqiv_intrinsictable.h>
#include <ryhqiv_rangeintrinsics.h>
#include <ryhqiv_syntax.h>

#include <ryhzee_evaluationmachine.h>
#include <ryhzx_runtime.h>
#include <ryhzx_sharedpoolallocator.h>

#include <ryhzx_error.h>
#include <ryhzx_foreignfunction.h>
#include <ryhzx_functiontable.h>
#include <ryhzx_numericconditions.h>
#include <ryhzx_range.h>

#include <cmath>
#include <cstring>
#include <string>

namespace ryhqiv {
namespace {

typedef ryhzee::CompiledExpression Node;
typedef IntrinsicTable             T;

// The compiler of a row of its own, or null.
IntrinsicCompiler ownCompiler(const IntrinsicRecord &record)
{
    // Generic rows end in the default as well, so null means only that no function of its own
    // exists; `compileByRow` handles them before asking.
    switch (record.compiler) {
      case IntrinsicRecord::e_CONDITIONAL:
        return ConditionalIntrinsics::compilerFor(unsigned(record.id));
      case IntrinsicRecord::e_AGGREGATE:
        return AggregateIntrinsics::compilerFor(unsigned(record.id));
      case IntrinsicRecord::e_CRITERIA:
        return CriteriaIntrinsics::compilerFor(unsigned(record.id));
      default:
        return nullptr;
    }
}

// The row's own compiler applied to `arguments`.
bool compileByRow(Node                    *output,
                  LocalScopes             *scopes,
                  const IntrinsicRecord   &record,
                  const CompiledArguments &arguments,
                  ryhzx::Runtime          *runtime,
                  kyrma::Allocator        *allocator)
{
    // A negative id turns into a huge unsigned number here and is refused by the table bound in
    // `compileGeneric`.
    if (record.compiler == IntrinsicRecord::e_GENERIC) {
        return IntrinsicUtil::compileGeneric(output, record.name,
                                             unsigned(record.genericFunctionId),
                                             arguments, runtime);
    }
    // Without a compiler the answer is false and the output stays as it was, with no message.
    IntrinsicCompiler compiler = ownCompiler(record);
    return compiler
        && compiler(output, scopes, record.name, arguments, runtime, allocator);
}

// The if-folding of a constant condition (`*handled` true when it
// applied); the result is the compilation's.
bool foldConstantIf(Node                    *output,
                    const CompiledArguments &arguments,
                    ryhzx::Runtime          *runtime,
                    bool                    *handled)
{
    *handled = false;
    // Reads three arguments unchecked; both callers test the count first.
    const CompiledArgument &condition = arguments[0];
    if (condition.isNode() && condition.node().kind() == Node::e_VALUE) {
        *handled = true;
        // A constant condition with a range as either branch fails, even when the range is the
        // branch not chosen, and it leaves no message in the output.
        if (arguments[1].isRange() || arguments[2].isRange()) {
            return false;
        }
        // Only the chosen branch reaches the output. It need not be constant itself: a true
        // condition with a slot as the first branch yields that slot, and the other branch is
        // dropped without being evaluated.
        const ryhzx::Value &value = condition.node().value();
        bool truth = false;
        if (value.kind() == ryhzx::Value::e_LOGICAL) {
            truth = value.logical();
        }
        else if (ryhzx::NumericConditions::isOn(runtime)) {
            // With numeric conditions on, 0 picks the last argument and any other number the
            // middle one. Other kinds, such as text, are an error.
            if (value.kind() != ryhzx::Value::e_NUMBER) {
                IntrinsicUtil::reportError(output, "IF",
                                           "argument must be convertible to boolean",
                                           runtime);
                return false;
            }
            // NaN is not 0: the then branch.
            truth = !(value.number() == 0);
        }
        else {
            // With numeric conditions off, even a constant 1 is refused as a condition.
            IntrinsicUtil::reportError(output, "IF", "condition must be boolean",
                                       runtime);
            return false;
        }
        *output = (truth ? arguments[1] : arguments[2]).node();
        return true;
    }
    const CompiledArgument &then      = arguments[1];
    const CompiledArgument &otherwise = arguments[2];
    // Equal constant branches make the condition irrelevant: if(x, 5, 5) becomes 5 and x is never
    // evaluated, so an error it would raise does not appear.
    if (then.isNode() && otherwise.isNode() && then.node().kind() == Node::e_VALUE
        && otherwise.node().kind() == Node::e_VALUE && then == otherwise) {
        *handled = true;
        *output  = then.node();
        return true;
    }
    // `*handled` is still false, so this result says nothing and the caller goes on to compile the
    // call.
    return false;
}

// Whether every argument is a node holding a value.
bool allConstant(const CompiledArguments &arguments)
{
    // An empty list counts as constant. Calls without arguments are therefore folded too, unless
    // the caller excludes them.
    for (const CompiledArgument &argument : arguments) {
        if (!argument.isNode() || argument.node().kind() != Node::e_VALUE) {
            return false;
        }
    }
    return true;
}

// Evaluates the constant call in `*output` once and keeps its value, or a
// throw of its error.
void foldConstantCall(Node *output, ryhzx::Runtime *runtime, kyrma::Allocator *allocator)
{
    // The result is kept apart because `*output` is still being read as the call during the
    // evaluation.
    ryhzx::Value result;
    const int rc = ryhzee::EvaluationMachine::evaluateOnce(&result, *output, runtime,
                                                           allocator);
    // A failing constant call does not fail the compilation: the error is stored and thrown when
    // the expression is evaluated, so an enclosing catch can still handle it.
    if (rc != 0 || result.isError()) {
        ryhzee::CompiledThrow &thrown = output->makeThrow();
        thrown.expression.makeValue(result);
        return;
    }
    output->makeValue(result);
}

// `*target` := argument's node taken, or a call reading its range.
void takeArgument(Node *target, CompiledArgument *argument, ryhzx::Runtime *runtime)
{
    // In the other case the argument's node is moved from, so nobody may read the argument
    // afterwards.
    if (argument->isRange()) {
        IntrinsicUtil::compileRangeAsCall(target, argument->range(), runtime);
    }
    else {
        *target = std::move(argument->node());
    }
}

// The generic compiler taking the argument nodes.
bool compileGenericTaking(Node              *output,
                          const char        *name,
                          unsigned           function,
                          CompiledArguments *arguments,
                          ryhzx::Runtime    *runtime)
{
    // Mirrors `compileGeneric` check for check; a change to one belongs in the other.
    if (function >= ryhzx::FunctionTable::k_NUM_ENTRIES) {
        return false;
    }
    const std::int32_t arity = ryhzx::FunctionTable::entry(function).arity;
    const std::size_t  n     = arguments->size();
    // A negative arity accepts any count. The test comes before the first node is taken, so a
    // refused call leaves the arguments whole.
    if (arity >= 0 && n != std::size_t(arity)) {
        IntrinsicUtil::reportArityError(output, name, arity, std::int64_t(n), runtime);
        return false;
    }
    ryhzee::CompiledCall &call = IntrinsicUtil::makeCall(output, function, n);
    for (std::size_t i = 0; i < n; ++i) {
        takeArgument(&call.arguments[i], &(*arguments)[i], runtime);
    }
    return true;
}

// if(a0, a1, a2) taking the argument nodes.
bool compileIfTaking(Node *output, CompiledArguments *arguments, ryhzx::Runtime *runtime)
{
    // Also the place where a wrong count is reported, since constant folding is tried for exactly
    // three arguments only.
    if (arguments->size() != 3) {
        IntrinsicUtil::reportArityError(output, "if", 3,
                                        std::int64_t(arguments->size()), runtime);
        return false;
    }
    // The reference points into `*output`, which must not be made into another kind of node until
    // all three parts are filled.
    ryhzee::CompiledIf &node = output->makeIf();
    takeArgument(&node.condition, &(*arguments)[0], runtime);
    takeArgument(&node.then, &(*arguments)[1], runtime);
    takeArgument(&node.otherwise, &(*arguments)[2], runtime);
    return true;
}

}  // close unnamed namespace

// `inner` takes its allocator from `first`, so `first` must stay declared ahead of it in the
// class: members are initialised in the order of declaration.
LocalScopes::LocalScopes(kyrma::Allocator *basicAllocator)
: first(syntax::allocatorOf(basicAllocator))
, inner(first.get_allocator())
{
}

bool IntrinsicUtil::compileIntrinsic(ryhzee::CompiledExpression *output,
                                     LocalScopes                *scopes,
                                     unsigned                    id,
                                     const CompiledArguments    &arguments,
                                     ryhzx::Runtime             *runtime,
                                     kyrma::Allocator           *allocator)
{
    // Refused before the table is read; the output is not touched.
    if (id >= T::k_NUM_ROWS) {
        return false;
    }
    if (id == T::e_IF && arguments.size() == 3) {
        bool handled = false;
        const bool ok = foldConstantIf(output, arguments, runtime, &handled);
        // Handled does not mean successful: a bad constant condition ends here with false and its
        // error in the output.
        if (handled) {
            return ok;
        }
    }
    const IntrinsicRecord &record = IntrinsicTable::record(id);
    bool ok = false;
    // These two ids bypass whatever compiler their row names. The taking overload has to leave
    // them out of its generic path for the same reason.
    if (id == T::e_STDEV || id == T::e_STDEVP) {
        ok = compileStdev(output, scopes, id, arguments,
                                               runtime, allocator);
    }
    else {
        ok = compileByRow(output, scopes, record, arguments, runtime, allocator);
    }
    if (!ok) {
        return false;
    }
    // The current-value intrinsic must remain a call. With an empty argument list it would pass as
    // constant, and its value at compile time would be frozen into the formula.
    if (id != T::e_CURRENT && allConstant(arguments)) {
        foldConstantCall(output, runtime, allocator);
    }
    return true;
}

bool IntrinsicUtil::compileIntrinsic(ryhzee::CompiledExpression *output,
                                     LocalScopes                *scopes,
                                     unsigned                    id,
                                     CompiledArguments         &&arguments,
                                     ryhzx::Runtime             *runtime,
                                     kyrma::Allocator           *allocator)
{
    if (id >= T::k_NUM_ROWS) {
        return false;
    }
    const IntrinsicRecord &record = IntrinsicTable::record(id);
    // True only for rows whose nodes can be moved straight into a call; the deviations are
    // excluded because the copying overload compiles them separately.
    const bool generic = record.compiler == IntrinsicRecord::e_GENERIC
                      && id != T::e_STDEV && id != T::e_STDEVP;
    if (!generic && id != T::e_IF) {
        // The remaining compilers read the arguments as const, so the copying overload does the
        // whole job, folding included, and nothing is taken.
        return compileIntrinsic(output, scopes, id,
                                static_cast<const CompiledArguments &>(arguments),
                                runtime, allocator);
    }
    // Folding copies the branch it keeps, so it has to run while the argument nodes are still in
    // place.
    if (id == T::e_IF && arguments.size() == 3) {
        bool handled = false;
        const bool ok = foldConstantIf(output, arguments, runtime, &handled);
        if (handled) {
            return ok;
        }
    }
    // Decided before the nodes are taken.
    const bool constant = id != T::e_CURRENT && allConstant(arguments);
    // Past the return above, a row that is not generic can only be the `if`. Asking `allConstant`
    // after this point would inspect nodes that were moved away.
    const bool ok = generic
                      ? compileGenericTaking(output, record.name,
                                             unsigned(record.genericFunctionId),
                                             &arguments, runtime)
                      : compileIfTaking(output, &arguments, runtime);
    if (!ok) {
        return false;
    }
    if (constant) {
        foldConstantCall(output, runtime, allocator);
    }
    return true;
}

// Finds the handler of an intrinsic by name or symbol, ignoring the case of ASCII letters; null
// when there is none.
ryhzx::Prim IntrinsicUtil::findFunctionHandler(std::string_view text)
{
    // A longer text cannot equal a name in the table, and the check also keeps the copy below
    // inside its buffer.
    if (text.size() > T::k_MAX_NAME_LENGTH) {
        return nullptr;
    }
    char lowered[T::k_MAX_NAME_LENGTH + 1];
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // Only A to Z change, whatever the locale: "Sum" becomes "sum", while symbols and bytes
        // above ASCII stay as they are. Table names must be in lower case to be found.
        lowered[i]   = c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
    }
    // The length is passed along, so the buffer needs no terminator.
    const std::string_view key(lowered, text.size());
    const IntrinsicRecord *records = IntrinsicTable::records();
    for (unsigned i = 0; i < T::k_NUM_ROWS; ++i) {
        const IntrinsicRecord &record = records[i];
        // The symbol is optional and may be null, hence the test before comparing.
        const bool matches = key == record.name
                          || (record.symbol && key == record.symbol);
        if (!matches) {
            continue;
        }
        // A matching row without a valid function ends the search with null; later rows are not
        // tried.
        if (record.functionId < 0
            || unsigned(record.functionId) >= ryhzx::FunctionTable::k_NUM_ENTRIES) {
            return nullptr;
        }
        return ryhzx::FunctionTable::entry(unsigned(record.functionId)).handler;
    }
    return nullptr;
}

// Compiles a plain call of a function table entry, copying the argument nodes; the const input can
// be used again afterwards.
bool IntrinsicUtil::compileGeneric(ryhzee::CompiledExpression *output,
                                   const char                 *name,
                                   unsigned                    function,
                                   const CompiledArguments    &arguments,
                                   ryhzx::Runtime             *runtime)
{
    if (function >= ryhzx::FunctionTable::k_NUM_ENTRIES) {
        return false;
    }
    const std::int32_t arity = ryhzx::FunctionTable::entry(function).arity;
    const std::size_t  n     = arguments.size();
    // With arity 2 and three arguments the output becomes an error reading "expected 2 arguments
    // but got 3".
    if (arity >= 0 && n != std::size_t(arity)) {
        reportArityError(output, name, arity, std::int64_t(n), runtime);
        return false;
    }
    ryhzee::CompiledCall &call = makeCall(output, function, n);
    for (std::size_t i = 0; i < n; ++i) {
        // A range argument turns into a nested call that reads it, so the handler receives the
        // range's value like any other argument.
        compileArgument(&call.arguments[i], arguments[i], runtime);
    }
    return true;
}

void IntrinsicUtil::reportArityError(ryhzee::CompiledExpression *output,
                                     const char                 *name,
                                     std::int64_t                expected,
                                     std::int64_t                actual,
                                     ryhzx::Runtime             *runtime)
{
    reportError(output, name,
                "expected " + std::to_string(expected) + " arguments but got "
                    + std::to_string(actual),
                runtime);
}

// Replaces whatever the output held by an error value. It does not signal failure itself: the
// callers here return false after it.
void IntrinsicUtil::reportError(ryhzee::CompiledExpression *output,
                                const char                 *name,
                                std::string_view            message,
                                ryhzx::Runtime             *runtime)
{
    ryhzx::ErrorUtil::makeError(&output->makeValue(), runtime->errorAllocator(),
                                true, name, message);
}

void IntrinsicUtil::compileArgument(ryhzee::CompiledExpression *target,
                                    const CompiledArgument     &argument,
                                    ryhzx::Runtime             *runtime)
{
    if (argument.isRange()) {
        compileRangeAsCall(target, argument.range(), runtime);
    }
    else {
        *target = argument.node();
    }
}

// Unlike `compileArgument`, hands the range on as a value, for functions that walk the range
// themselves, as the fold does.
void IntrinsicUtil::compileArgumentKeepRange(ryhzee::CompiledExpression *target,
                                             const CompiledArgument     &argument)
{
    if (argument.isRange()) {
        target->makeValue().setRange(argument.range());
    }
    else {
        *target = argument.node();
    }
}

void IntrinsicUtil::compileRangeAsCall(ryhzee::CompiledExpression          *target,
                                       const std::shared_ptr<ryhzx::Range> &range,
                                       ryhzx::Runtime                      *runtime)
{
    // The function shares ownership of the range, so the compiled expression keeps the range alive
    // after the arguments are gone.
    std::shared_ptr<ryhzx::ForeignFunction> function =
        ryhzx::SharedPoolAllocatorUtil::allocateShared<CompilerFunctionRange>(
            runtime->allocatorStore(), nullptr, runtime, range);
    // No arguments are needed because the range is held by the function itself.
    makeForeignCall(target, std::move(function), 0);
}

// Builds fold(handler, initial, range); the order of the three arguments is what the fold entry
// reads.
void IntrinsicUtil::makeFold(ryhzee::CompiledExpression          *target,
                             ryhzx::Prim                          handler,
                             const ryhzee::CompiledExpression    &initial,
                             const std::shared_ptr<ryhzx::Range> &range)
{
    // The target becomes the call before `initial` is copied, so `initial` must not be the target
    // or a part of it.
    ryhzee::CompiledCall &call = makeCall(target, ryhzx::FunctionTable::e_FOLD, 3);
    call.arguments[0].makeValue().setPrimitive(handler);
    call.arguments[1] = initial;
    call.arguments[2].makeValue().setRange(range);
}

// Leaves `count` default nodes for the caller to fill. The returned reference is good only while
// the node remains this call.
ryhzee::CompiledCall &IntrinsicUtil::makeCall(ryhzee::CompiledExpression *node,
                                              unsigned                    function,
                                              std::size_t                 count)
{
    ryhzee::CompiledCall &call = node->makeCall();
    makeHandler(&call.callee, function);
    call.arguments.resize(count);
    return call;
}

// Like `makeCall`, but the callee is an object the node shares, not an entry of the function
// table.
ryhzee::CompiledCall &IntrinsicUtil::makeForeignCall(
                                ryhzee::CompiledExpression              *node,
                                std::shared_ptr<ryhzx::ForeignFunction>  function,
                                std::size_t                              count)
{
    ryhzee::CompiledCall &call = node->makeCall();
    call.callee.makeValue().setForeignFunction(std::move(function));
    call.arguments.resize(count);
    return call;
}

ryhzee::CompiledCatch &IntrinsicUtil::makeCatch(ryhzee::CompiledExpression *node,
                                                std::int32_t                variable)
{
    ryhzee::CompiledCatch &node_ = node->makeCatch();
    // Only the variable is set; the other parts of the catch are left to the caller.
    node_.variable               = variable;
    return node_;
}

ryhzee::CompiledLet &IntrinsicUtil::makeLet(ryhzee::CompiledExpression *node,
                                            std::int32_t                slot)
{
    ryhzee::CompiledLet &let = node->makeLet();
    // Slots and values pair up by index, so one slot goes with one value. A caller that adds a
    // binding must extend both lists; the value and the body are still to be filled in.
    let.slots.push_back(slot);
    let.values.resize(1);
    return let;
}

void IntrinsicUtil::makeNil(ryhzee::CompiledExpression *node)
{
    // The reset matters when the node is reused, as it drops a value the node may already hold.
    node->makeValue().reset();
}

void IntrinsicUtil::makeNumber(ryhzee::CompiledExpression *node, double number)
{
    node->makeValue().setNumber(number);
}

void IntrinsicUtil::makeBoolean(ryhzee::CompiledExpression *node, bool value)
{
    node->makeValue().setLogical(value);
}

void IntrinsicUtil::makeText(ryhzee::CompiledExpression *node,
                             std::string_view            text,
                             ryhzx::Runtime             *runtime)
{
    // The size is given explicitly, so the view need not end in a null character.
    ryhzx::string value(runtime->createString(text.data(), text.size()));
    node->makeValue().setText(value);
}

// The index is not checked here nor in `makeCall`; it must be below the table's entry count, as
// the generic compilers make sure beforehand.
void IntrinsicUtil::makeHandler(ryhzee::CompiledExpression *node, unsigned function)
{
    node->makeValue().setPrimitive(ryhzx::FunctionTable::entry(function).handler);
}

}  // namespace ryhqiv
