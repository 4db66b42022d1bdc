/*
 * Turns parsed ranges, subscripts, references to computed objects and the rewritten intrinsics
 * into compiled nodes or range arguments, and holds the foreign functions that such nodes call
 * later, at evaluation. A compile step returns true with its output or argument filled, or false
 * with a message set by itself or by the nested compile that failed. Owner and `inPrevious` come
 * down through the context: they decide who is marked when a source changes and which values are
 * read, so snapshot and prev work by changing them for their argument. `isRewritten` names the ids
 * that `compileRewrite` dispatches, and the two have to be kept in step.
 */
#include <ryhqiv_rangeintrinsics.h>

#include <ryhqiv_arrayconnector.h>
#include <ryhqiv_arrayrange.h>
#include <ryhqiv_arraysource.h>
#include <ryhqiv_castcache.h>
#include <ryhqiv_clockvariables.h>
#include <ryhqiv_formulacompiler.h>
#include <ryhqiv_functionvariablecallers.h>
#include <ryhqiv_intrinsiccompiler.h>
#include <ryhqiv_intrinsictable.h>
#include <ryhqiv_neighborhood.h>

#include <ryhzee_compiledexpression.h>
#include <ryhzx_globalgraph.h>
#include <ryhzx_runtime.h>
#include <ryhzx_sharedpoolallocator.h>

#include <ryhzx_error.h>
#include <ryhzx_functiontable.h>
#include <ryhzx_range.h>
#include <ryhzx_value.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <sstream>
#include <string>

namespace ryhqiv {
namespace {

typedef ryhzee::CompiledExpression Node;
typedef IntrinsicTable             T;

// The object reader and the subscript function end here when there is nothing to read; both also
// return false, so a caller may test either the return or the value.
void failWithoutDetails(ryhzx::Value *result)
{
    ryhzx::ErrorUtil::makeError(result, nullptr, false, "", "");
}

// Appends `object` to `*list` unless it is there.
void addOnce(ryhzx::GlobalGraph::List *list, ryhzx::Global *object)
{
    // A formula that names one object twice, such as form + form, thus gets one edge. The search
    // is linear in the length of the list.
    if (std::find(list->begin(), list->end(), object) == list->end()) {
        list->push_back(object);
    }
}

// The variable a slippy range's end names, or null; false (with the
// message) for a cell id.
bool resolveSlippyEnd(const CompileContext       &context,
                      const syntax::VariableBang &end,
                      const char                 *cellIdMessage,
                      rywqiv::Variable          **result)
{
    // A null `*result` with a true return means "not resolved, no message yet"; the caller reports
    // that case itself.
    const CompileEnvironment &environment = *context.environment;
    *result = nullptr;
    // The case numbers are positions in the variant `id`. Changing the order of its alternatives
    // means changing them here too, or the std::get calls below throw.
    switch (end.id.index()) {
      case 1:
        FormulaCompiler::setError(context, cellIdMessage);
        return false;
      case 2:
        *result = FormulaCompiler::resolveColumn(
            environment, end.variable, !end.hasVariable,
            std::get<syntax::ColumnId>(end.id).index);
        return true;
      case 3: {
        const syntax::String &name = std::get<syntax::String>(end.id);
        // Without a resolver a name stays null and ends as an unresolved range end, not as an
        // error from here.
        if (environment.resolver) {
            *result = environment.resolver->resolveName(name.view());
        }
        return true;
      }
      default:
        return true;
    }
}

// A call of the clock-driven variable `variable` into `*node`.
bool callClock(const CompileContext &context,
               FunctionImpureVariable *variable,
               Node                   *node)
{
    // Clock variables are called without arguments. The owner goes along as the environment has
    // it, so it is null inside snapshot.
    Node::Vector none(node->get_allocator());
    return compileImpureVariableCall(&none, context.environment->owner,
                                     context.environment->runtime, variable,
                                     node);
}

bool compileNow(const CompileContext &context)
{
    return callClock(context, context.environment->runtime->currentTimeVariable(),
                     context.output);
}

bool compileToday(const CompileContext &context)
{
    return callClock(context, context.environment->runtime->currentDateVariable(),
                     context.output);
}

// A call of worksheet function `function` whose one argument calls
// `variable`.
bool compileClockPart(const CompileContext   &context,
                      unsigned                function,
                      FunctionImpureVariable *variable)
{
    // The outer call is made first and its one argument slot filled in place: nowtime becomes
    // TIME_PART over a call of the current time variable.
    ryhzee::CompiledCall &call = IntrinsicUtil::makeCall(context.output, function, 1);
    return callClock(context, variable, &call.arguments[0]);
}

bool compileNowtime(const CompileContext &context)
{
    return compileClockPart(context, ryhzx::FunctionTable::e_TIME_PART,
                            context.environment->runtime->currentTimeVariable());
}

// The first argument of prev, previous or snapshot, or null when it is
// missing or not an expression.
const syntax::ExpressionPtr *firstExpression(const syntax::IntrinsicFunction &call)
{
    if (call.args.empty()) {
        return nullptr;
    }
    // An argument may hold a range instead of an expression, and the expression pointer may itself
    // be null. Both come back as null, so callers dereference twice without a further test.
    const auto *expression =
        std::get_if<syntax::ExpressionPtr>(&call.args.front().data);
    return expression && *expression ? expression : nullptr;
}

bool compilePrevious(const CompileContext &context,
                     const syntax::IntrinsicFunction &call)
{
    // The flag is handed down through nested compiles, so a prev deeper in the argument is refused
    // too. Snapshot passes it on and does not hide an inner prev.
    if (context.inPrevious) {
        FormulaCompiler::setError(context, "double prev");
        return false;
    }
    // Tested apart from the next case just to give a missing argument its own message. Arguments
    // after the first are not looked at, so prev(form, foo) compiles even if foo names nothing.
    if (call.args.empty()) {
        FormulaCompiler::setError(context, "no arg prev");
        return false;
    }
    const syntax::ExpressionPtr *expression = firstExpression(call);
    if (!expression) {
        FormulaCompiler::setError(context, "prev takes an expression, not a range");
        return false;
    }
    // The final true is the whole effect of prev: the ranges, connections and object readers made
    // below it take it as their `previous` flag.
    return FormulaCompiler::compile(context.output, context.error,
                                    *context.environment, **expression, true);
}

bool compileSnapshot(const CompileContext &context,
                     const syntax::IntrinsicFunction &call)
{
    const syntax::ExpressionPtr *expression = firstExpression(call);
    if (!expression) {
        FormulaCompiler::setError(context,
                                  call.args.empty()
                                      ? "no arg snapshot"
                                      : "snapshot takes an expression, not a range");
        return false;
    }
    // A copy, so that the owner is dropped for this argument alone. Clearing it in the shared
    // environment would cut off the rest of the formula from its sources as well.
    CompileEnvironment environment = *context.environment;
    environment.owner              = nullptr;
    // The previous mode is kept: in prev(snapshot(x)) the value of x read is still the previous
    // one.
    return FormulaCompiler::compile(context.output, context.error, environment,
                                    **expression, context.inPrevious);
}

// date(x): the intrinsic call rule applied to datevalue(x).
bool compileDateValue(const CompileContext &context,
                      const syntax::IntrinsicFunction &call)
{
    // `inner` points to this local expression, so it has to live until the nested compile returns.
    syntax::Expression datevalue(context.environment->allocator);
    auto &rewritten   = datevalue.data.emplace<9>(datevalue.get_allocator());
    rewritten.id       = T::e_DATEVALUE;
    rewritten.args     = call.args;
    rewritten.position = call.position;
    // Keeps the place of the original call in the formula text; the call's own position serves
    // when the context has no expression.
    datevalue.position = context.expression ? context.expression->position
                                            : call.position;
    // Output, error, environment and previous mode stay those of the outer call; just the
    // expression is exchanged.
    CompileContext inner = context;
    inner.expression     = &datevalue;
    return FormulaCompiler::compileIntrinsicCall(inner, T::e_DATEVALUE, rewritten.args);
}

}  // close unnamed namespace

// CompilerFunctionCurr

CompilerFunctionCurr::CompilerFunctionCurr(WeakReference object, bool previous)
: d_object(std::move(object))
, d_previous(previous)
{
}

bool CompilerFunctionCurr::call(ryhzx::Value *result, const ryhzx::CallContext &context)
{
    // The object may have gone since the formula was compiled, so the tombstone is asked on each
    // call and the pointer is not kept.
    ryhzx::Global *object = d_object ? d_object->get() : nullptr;
    if (!object) {
        failWithoutDetails(result);
        return false;
    }
    *result = d_previous ? object->previousValue(context.allocator)
                         : object->value(context.allocator);
    // An error held by the object itself is passed on as it is, with its own details, and also
    // gives false.
    return !result->isError();
}

// CompilerFunctionRange

CompilerFunctionRange::CompilerFunctionRange(
                                     ryhzx::Runtime                      *runtime,
                                     const std::shared_ptr<ryhzx::Range> &range)
: d_runtime_p(runtime)
, d_range(range)
{
}

bool CompilerFunctionRange::call(ryhzx::Value *result, const ryhzx::CallContext &context)
{
    // The size is asked again on each call, so an open range takes in rows added since the last
    // one. No range at all reads as an empty array.
    const unsigned n = d_range ? d_range->size() : 0;
    const std::pmr::polymorphic_allocator<ryhzx::Value> allocator(
        d_runtime_p->allocatorFor("rangeeval"));
    std::shared_ptr<ryhzx::ValueVector> values =
        std::allocate_shared<ryhzx::ValueVector>(allocator, n);
    for (unsigned i = 0; i < n; ++i) {
        // An element that reads as an error stays in its slot; the call as a whole still succeeds,
        // and it is up to the reader of the array to look for errors in it.
        d_range->element(&(*values)[i], context.allocator, i);
    }
    result->setSequence(std::move(values));
    return true;
}

// CompilerFunctionRangeSubscript

CompilerFunctionRangeSubscript::CompilerFunctionRangeSubscript(
                                     const std::shared_ptr<ryhzx::Range> &range)
: d_range(range)
{
}

bool CompilerFunctionRangeSubscript::call(ryhzx::Value             *result,
                                          const ryhzx::CallContext &context)
{
    // Arguments after the first are ignored. The kind is tested before number() is read.
    if (context.count >= 1 && context.arguments[0].kind() == ryhzx::Value::e_NUMBER
        && d_range) {
        const double number = context.arguments[0].number();
        // Checked before the cast: NaN, negative and too large numbers
        // select nothing.
        if (number >= 0 && number < 4294967296.0) {
            // The cast drops the fraction: 2.7 selects element 2, and 4294967295.5 still fits as
            // 4294967295. This is looser than `toIndex`, which refuses fractions in constant
            // indexes.
            const std::uint32_t index = std::uint32_t(number);
            // Compared with the size at this moment, since an open range may have grown or shrunk
            // since the compile.
            if (index < d_range->size()) {
                d_range->element(result, context.allocator, index);
                return !result->isError();
            }
        }
    }
    // All refusals meet here: no argument, a kind other than number, no range, and an index
    // outside it.
    failWithoutDetails(result);
    return false;
}

// RangeIntrinsics

bool RangeIntrinsics::toIndex(double number, std::uint32_t *index)
{
    // The comparisons are written negated so that NaN, for which each comparison is false, is
    // refused as well. Both bounds come before the cast, which is undefined for a value out of
    // range. With 2.5 the floor is 2, so it is refused; 4294967295 is the largest number let
    // through. On false `*index` is left untouched.
    if (!(number >= 0) || !(number <= 4294967295.0) || number != std::floor(number)) {
        return false;
    }
    *index = std::uint32_t(number);
    return true;
}

bool RangeIntrinsics::staticIndex(const ryhzee::CompiledExpression &node,
                                  std::uint32_t                    *index)
{
    // The kind test has to stay first, as number() is read from the value right after it. A node
    // that is a call is not static, whatever it would evaluate to.
    return node.holdsValueOfKind(ryhzx::Value::e_NUMBER)
        && toIndex(node.value().number(), index);
}

bool RangeIntrinsics::cellRangeArgument(const CompileContext    &context,
                                        const syntax::CellRange &range,
                                        CompiledArgument        *result)
{
    // Either end may hold something other than a cell id; the pointer is then null and the range
    // is refused below.
    const auto *begin = std::get_if<syntax::CellId>(&range.begin.id);
    const auto *end   = std::get_if<syntax::CellId>(&range.end.id);
    // A span of every row would not fit the length: no such range exists.
    if (!begin || !end || end->row < begin->row
        || end->row - begin->row == 0xFFFFFFFFu) {
        FormulaCompiler::setError(context, "invalid cell range arguments");
        return false;
    }
    const CompileEnvironment &environment = *context.environment;
    // Both ends are resolved on their own, as each can name its own variable. They have to give
    // the same column: A1:B2 is refused, not read as a block.
    rywqiv::Variable *first = FormulaCompiler::resolveColumn(
        environment, range.begin.variable, !range.begin.hasVariable, begin->column);
    rywqiv::Variable *last = FormulaCompiler::resolveColumn(
        environment, range.end.variable, !range.end.hasVariable, end->column);
    auto *source = CastCache::cast<ArraySource>(first);
    if (!first || first != last || !source) {
        FormulaCompiler::setError(context, "invalid cell range arguments");
        return false;
    }
    // Both ends count, hence the + 1: rows 1 to 3 give 3 - 1 + 1 = 3 cells. The check above keeps
    // this sum from wrapping to 0.
    result->setRange(makeStickyArrayRange(
        source, begin->row, end->row - begin->row + 1,
        environment.runtime->allocatorStore(), environment.owner,
        context.inPrevious));
    return true;
}

bool RangeIntrinsics::slippyRangeArgument(const CompileContext          &context,
                                          const syntax::SlippyCellRange &range,
                                          CompiledArgument              *result)
{
    // Offsets are compiled before the ends are resolved, so when both are wrong the message is
    // about the offset.
    const CompileEnvironment &environment = *context.environment;
    std::uint32_t start = 0;
    {
        // A scratch node: just its constant is taken, then it is dropped.
        Node offset(environment.allocator);
        if (!FormulaCompiler::compile(&offset, context.error, environment,
                                      range.beginOffset, context.inPrevious)) {
            return false;
        }
        // The range stores its first row as a plain number, so a begin known only at evaluation
        // cannot be expressed.
        if (!staticIndex(offset, &start)) {
            FormulaCompiler::setError(context, "slippy cell begin of range not static");
            return false;
        }
    }
    // Left empty, this means an open range up to the end of the source.
    std::optional<std::uint32_t> count;
    {
        Node offset(environment.allocator);
        if (!FormulaCompiler::compile(&offset, context.error, environment,
                                      range.endOffset, context.inPrevious)) {
            return false;
        }
        std::uint32_t end = 0;
        // A computed end must compile, but its value does not limit the range: `count` stays
        // empty, and the range is open. A constant that is no index, such as 2.5, is treated the
        // same way.
        if (staticIndex(offset, &end)) {
            if (end < start) {
                FormulaCompiler::setError(
                    context,
                    "invalid slippy cell range arguments:  begin = "
                        + std::to_string(start) + " end = " + std::to_string(end));
                return false;
            }
            // This difference arises just for start 0 and end 4294967295, where the length
            // 4294967296 would wrap to 0.
            if (end - start == 0xFFFFFFFFu) {
                // Every row: the same as an open range from row 0.
                count.reset();
            }
            else {
                // Both ends count: offsets 2 and 5 give 5 - 2 + 1 = 4 rows.
                count = end - start + 1;
            }
        }
    }
    rywqiv::Variable *lv = nullptr;
    rywqiv::Variable *rv = nullptr;
    // The second call is skipped when the first fails, so the message about the begin is not
    // overwritten.
    if (!resolveSlippyEnd(context, range.begin,
                          "slippy range - begin cannot be a CellId", &lv)
        || !resolveSlippyEnd(context, range.end,
                             "slippy range - end cannot be a CellId", &rv)) {
        return false;
    }
    // Two unresolved ends are equal too, both being null, so the first test is what keeps them
    // from passing as one variable.
    if (lv && lv == rv) {
        auto *source = CastCache::cast<ArraySource>(lv);
        if (!source) {
            FormulaCompiler::setError(context, "slippy range: dynamic cast failed");
            return false;
        }
        result->setRange(makeArrayRange(source, start, count,
                                        environment.runtime->allocatorStore(),
                                        environment.owner, context.inPrevious));
        return true;
    }
    std::ostringstream message;
    // The addresses tell the two causes apart: a null end was not resolved, while two different
    // addresses mean two different variables.
    message << "slippy range: variable resolve failed:" << " lv = "
            << static_cast<const void *>(lv) << " rv = "
            << static_cast<const void *>(rv);
    FormulaCompiler::setError(context, message.str());
    return false;
}

bool RangeIntrinsics::arraySubscript(const CompileContext        &context,
                                     ArraySource                 *source,
                                     const syntax::ExpressionPtr &index)
{
    const CompileEnvironment &environment = *context.environment;
    // Uses the output's allocator, unlike the scratch nodes of slippy ranges, because this node
    // becomes part of the output further down.
    Node argument(context.output->get_allocator());
    if (!FormulaCompiler::compile(&argument, context.error, environment, index,
                                  context.inPrevious)) {
        return false;
    }
    std::uint32_t element = 0;
    // A constant index is not checked against the present size of the source here.
    if (staticIndex(argument, &element)) {
        return elementConnection(context, source, element, false);
    }
    ryhzx::AllocatorStore *store = environment.runtime->allocatorStore();
    // Starts at row 0 and is open, so the number given at evaluation is the row itself and may
    // reach rows added later.
    std::shared_ptr<ryhzx::Range> range = makeArrayRange(
        source, 0, std::nullopt, store, environment.owner, context.inPrevious);
    std::shared_ptr<ryhzx::ForeignFunction> subscript =
        ryhzx::SharedPoolAllocatorUtil::allocateShared<CompilerFunctionRangeSubscript>(
            store, nullptr, range);
    ryhzee::CompiledCall &call =
        IntrinsicUtil::makeForeignCall(context.output, std::move(subscript), 1);
    // Filled in after the call exists; until then the slot holds nothing of the index expression.
    call.arguments[0] = std::move(argument);
    return true;
}

bool RangeIntrinsics::elementConnection(const CompileContext &context,
                                        ArraySource          *source,
                                        std::uint32_t         index,
                                        bool                  sticky)
{
    const CompileEnvironment &environment = *context.environment;
    Neighborhood             *runtime     = environment.runtime;
    // Both branches hand over the same owner and previous mode and differ in the kind of
    // connector. Subscripts ask for the one that is not sticky.
    if (sticky) {
        compileStickyConnection(
            context.output, source, index, runtime->allocatorStore(),
            runtime->allocatorFor("ArraySourceConnection::compileStickyConnection"),
            environment.owner, context.inPrevious);
    }
    else {
        compileConnection(context.output, source, index, runtime->allocatorStore(),
                          runtime->allocatorFor("ArraySourceConnection::compileConnection"),
                          environment.owner, context.inPrevious);
    }
    return true;
}

bool RangeIntrinsics::currentValueConnection(const CompileContext &context,
                                             ryhzx::Global        *object)
{
    const CompileEnvironment &environment = *context.environment;
    ryhzx::Global            *owner       = environment.owner;
    Neighborhood             *runtime     = environment.runtime;
    // An edge to itself would make the object its own dependant.
    if (object != owner) {
        ryhzx::GlobalGraph *graph = runtime->globalGraph();
        // Each edge is entered in both maps, and both entries have to be made together. Inside
        // snapshot the owner is null and the edge is filed under null, so code that walks the
        // dependants meets a null entry.
        addOnce(&graph->dependsOn()[owner], object);
        addOnce(&graph->dependants()[object], owner);
    }
    // The reader gets the weak reference, not the object, so a compiled formula does not keep the
    // object alive. Whether it reads the previous value is fixed here for good.
    std::shared_ptr<ryhzx::ForeignFunction> reader =
        ryhzx::SharedPoolAllocatorUtil::allocateShared<CompilerFunctionCurr>(
            runtime->allocatorStore(), nullptr, object->weakReference(),
            context.inPrevious);
    IntrinsicUtil::makeForeignCall(context.output, std::move(reader), 0);
    return true;
}

bool RangeIntrinsics::isRewritten(unsigned id)
{
    // An id added here needs a case in `compileRewrite` as well; without one it takes the default
    // there and is compiled as an ordinary call.
    switch (id) {
      case T::e_AT_POSIX_TIME:
      case T::e_AT_UTC:
      case T::e_DATE:
      case T::e_DATETIME:
      case T::e_NOW:
      case T::e_NOWTIME:
      case T::e_PREV:
      case T::e_PREVIOUS:
      case T::e_SNAPSHOT:
      case T::e_TIME:
      case T::e_TODAY:
        return true;
      default:
        return false;
    }
}

bool RangeIntrinsics::compileRewrite(const CompileContext            &context,
                                     const syntax::IntrinsicFunction &call)
{
    Neighborhood     *runtime = context.environment->runtime;
    const std::size_t n       = call.args.size();
    const unsigned    id      = unsigned(call.id);
    switch (id) {
      case T::e_NOW:
        if (n != 0) {
            FormulaCompiler::setError(context, "now() takes no arguments");
            return false;
        }
        return compileNow(context);
      // Arguments of nowtime and today are neither compiled nor counted, so nowtime(1) is
      // accepted, whereas now(1) is an error.
      case T::e_NOWTIME:
        return compileNowtime(context);
      case T::e_TODAY:
        return compileToday(context);
      // The variable is called directly here, while @utc wraps the same variable in a function
      // that makes a datetime of it.
      case T::e_AT_POSIX_TIME:
        return callClock(context, runtime->utcVariable(), context.output);
      case T::e_AT_UTC:
        return compileClockPart(context, ryhzx::FunctionTable::e_DATETIME_FROM_PTIME,
                                runtime->utcVariable());
      // Here, as for time and date, the argument count decides: none means the clock, and
      // otherwise the ordinary function is compiled.
      case T::e_DATETIME:
        return n == 0 ? compileNow(context)
                      : FormulaCompiler::compileIntrinsicCall(context, id, call.args);
      case T::e_TIME:
        return n == 0 ? compileNowtime(context)
                      : FormulaCompiler::compileIntrinsicCall(context, id, call.args);
      case T::e_DATE:
        if (n == 0) {
            return compileToday(context);
        }
        // One argument is a value to convert, as in date("2020-03-04"); any other count, as in
        // date(2020, 3, 4), goes to the date function itself, which also deals with wrong counts.
        return n == 1 ? compileDateValue(context, call)
                      : FormulaCompiler::compileIntrinsicCall(context, id, call.args);
      case T::e_PREV:
      case T::e_PREVIOUS:
        return compilePrevious(context, call);
      case T::e_SNAPSHOT:
        return compileSnapshot(context, call);
      default:
        return FormulaCompiler::compileIntrinsicCall(context, id, call.args);
    }
}

}  // namespace ryhqiv
