/*
 * Compiles calls of countif, sumif and lookup into nodes and supplies the functions that these
 * nodes run. The compile functions return false for argument shapes they do not take and otherwise
 * fill the output node. A criteria text becomes a comparison handler and an operand in one of two
 * places: during compilation for a constant text, or in MyIndirectOp::call for a computed one,
 * which wraps them in a MyPred. For lookup, both ranges are flattened first, so that
 * LookupFunction::call can index them as arrays.
 */
#include <ryhqiv_criteriaintrinsics.h>

#include <ryhqiv_intrinsictable.h>
#include <ryhqiv_rangeintrinsics.h>

#include <ryhzee_compiledexpression.h>
#include <ryhzx_runtime.h>
#include <ryhzx_sharedpoolallocator.h>

#include <ryhzx_criterionutil.h>
#include <ryhzx_error.h>
#include <ryhzx_functiontable.h>

#include <mefma_taggedallocatorutil.h>

namespace ryhqiv {
namespace {

typedef ryhzee::CompiledExpression Node;
typedef IntrinsicTable             T;
typedef ryhzx::FunctionTable       F;
typedef IntrinsicUtil              U;

// Leaves details off whatever the call context asks for, and passes no allocator.
void failUndetailed(ryhzx::Value *result)
{
    ryhzx::ErrorUtil::makeError(result, nullptr, false, "", "");
}

// The comparison handler of a parsed criterion.
ryhzx::Prim comparisonOf(const ryhzx::Criterion &criterion)
{
    // An id outside the table falls back to equality, which keeps the index given to `entry` in
    // range.
    const unsigned id = criterion.functionId;
    return F::entry(id < F::k_NUM_ENTRIES ? id : unsigned(F::e_EQUAL)).handler;
}

// Whether `lhs` sorts below `rhs`: a lower kind first, then the order of
// values within a kind.
bool sortsBelow(const ryhzx::Value &lhs, const ryhzx::Value &rhs)
{
    // Values of different kinds are ordered by kind alone, so the value comparison below only sees
    // two of the same kind.
    if (lhs.kind() != rhs.kind()) {
        return lhs.kind() < rhs.kind();
    }
    return lhs < rhs;
}

// The function id is a template argument so that each instance has the plain signature of an
// IntrinsicCompiler and can be returned by address.
template <unsigned FUNCTION>
bool compileCriteria(Node *output, LocalScopes *, const char *,
                     const CompiledArguments &a, ryhzx::Runtime *runtime,
                     kyrma::Allocator *)
{
    return U::compileCriteriaCall(output, a, FUNCTION, runtime);
}

// `*target` := flatten(the argument, a range read as one array).
void flattened(Node *target, const CompiledArgument &argument, ryhzx::Runtime *runtime)
{
    ryhzee::CompiledCall &call = U::makeCall(target, F::e_FLATTEN, 1);
    U::compileArgument(&call.arguments[0], argument, runtime);
}

bool compileLookup(Node *output, LocalScopes *, const char *,
                   const CompiledArguments &a, ryhzx::Runtime *runtime,
                   kyrma::Allocator *)
{
    // The key must be a single node, as `a[0].node()` is read below; the other two may be ranges
    // or arrays.
    if (a.size() != 3 || a[0].isRange()) {
        return false;
    }
    std::shared_ptr<ryhzx::ForeignFunction> lookup =
        ryhzx::SharedPoolAllocatorUtil::allocateShared<LookupFunction>(
            runtime->allocatorStore(), "lookup", runtime);
    ryhzee::CompiledCall &call = U::makeForeignCall(output, std::move(lookup), 3);
    call.arguments[0] = a[0].node();
    // The positions matter: LookupFunction::call takes argument 1 as the keys and argument 2 as
    // the values, and rejects either one if it is not a sequence.
    flattened(&call.arguments[1], a[1], runtime);
    flattened(&call.arguments[2], a[2], runtime);
    return true;
}

}  // close unnamed namespace

// MyPred

MyPred::MyPred(ryhzx::Prim handler, const ryhzx::Value &operand)
: d_handler(handler)
, d_operand(operand)
{
}

bool MyPred::call(ryhzx::Value *result, const ryhzx::CallContext &context)
{
    if (context.count != 1 || !d_handler) {
        failUndetailed(result);
        return false;
    }
    // The handler wants its operands side by side, the cell on the left: for ">2" and a cell of 3
    // it computes 3 > 2.
    const ryhzx::Value pair[2] = {context.arguments[0], d_operand};
    const int rc = d_handler(result, nullptr, context.details, pair, 2,
                             context.runtime, context.allocator);
    // Replaces whatever the handler left in the result, while the return value still reports the
    // failure.
    if (rc != 0) {
        result->setLogical(false);
        return false;
    }
    return true;
}

// MyIndirectOp

MyIndirectOp::MyIndirectOp(ryhzx::Runtime *runtime)
: d_allocator_p(mefma::TaggedAllocatorUtil::allocatorFor(runtime->runtimeAllocator(),
                                                         "MyIndirectOp", 1))
, d_lastText(nullptr)
{
}

bool MyIndirectOp::call(ryhzx::Value *result, const ryhzx::CallContext &context)
{
    if (context.count != 1 || context.arguments[0].kind() != ryhzx::Value::e_TEXT) {
        failUndetailed(result);
        return false;
    }
    const ryhzx::Value &text = context.arguments[0];
    // The predicate is tested first because there is no last text before the first successful
    // parse. The texts are compared by content, so an equal text in another object also hits.
    if (d_predicate && text.textView() == d_lastText.view()) {
        result->setForeignFunction(d_predicate);
        return true;
    }
    ryhzx::Criterion criterion =
        ryhzx::CriterionUtil::parse(text.textView(), context.runtime);
    // Returns before either remembered member changes, so after a bad text the earlier text and
    // its predicate can still be reused.
    if (criterion.value.isError()) {
        *result = criterion.value;
        return false;
    }
    d_lastText.reset(text.textRep());
    // A new object each time, not a change to the old one, because function values handed out
    // earlier may still share it.
    d_predicate = std::allocate_shared<MyPred>(
        std::pmr::polymorphic_allocator<MyPred>(d_allocator_p),
        comparisonOf(criterion), criterion.value);
    result->setForeignFunction(d_predicate);
    return true;
}

// LookupFunction

LookupFunction::LookupFunction(ryhzx::Runtime *runtime)
: d_runtime_p(runtime)
{
}

bool LookupFunction::call(ryhzx::Value *result, const ryhzx::CallContext &context)
{
    kyrma::Allocator *errors  = d_runtime_p->errorAllocator();
    const bool        details = context.details;
    // The order of the tests matters: the count guards the indexing, and the kind guards the
    // access to the sequence.
    if (context.count < 3
        || context.arguments[1].kind() != ryhzx::Value::e_SEQUENCE
        || context.arguments[2].kind() != ryhzx::Value::e_SEQUENCE
        || !context.arguments[1].sequence() || !context.arguments[2].sequence()) {
        ryhzx::ErrorUtil::makeError(result, errors, details, "lookup()",
                                    "arguments are incorrect");
        return false;
    }
    const ryhzx::ValueVector &keys   = *context.arguments[1].sequence();
    const ryhzx::ValueVector &values = *context.arguments[2].sequence();
    // Equal sizes let one index serve both arrays in the search.
    if (keys.size() != values.size()) {
        ryhzx::ErrorUtil::makeError(result, errors, details, "lookup()",
                                    "ranges must be same size");
        return false;
    }
    if (keys.empty()) {
        ryhzx::ErrorUtil::makeError(result, errors, details, "lookup()",
                                    "range cannot be empty");
        return false;
    }
    const ryhzx::Value &key = context.arguments[0];
    // Bisects the half-open range [lo, hi): keys before lo sort below the key, and keys from hi on
    // do not. For keys [1, 3, 5] and key 4, mid 1 holds 3, so lo becomes 2; mid 2 holds 5, so hi
    // becomes 2 and the loop ends. The answer is then values[1].
    std::size_t lo  = 0;
    std::size_t hi  = keys.size();
    std::size_t mid = keys.size() / 2;
    while (lo < hi) {
        // Among duplicates the first one probed wins, not the first in order: for keys [2, 2, 2]
        // and key 2 that is index 1.
        if (keys[mid] == key) {
            *result = values[mid];
            return true;
        }
        if (sortsBelow(keys[mid], key)) {
            lo = mid + 1;
        }
        else {
            hi = mid;
        }
        mid = lo + (hi - lo) / 2;
    }
    // Here lo is the number of keys below the searched one, so lo - 1 is the largest of them; 0
    // means that there is none.
    if (lo >= 1) {
        *result = values[lo - 1];
        return true;
    }
    ryhzx::ErrorUtil::makeError(result, errors, details, "lookup()", "N/A");
    return false;
}

// The compilers

bool IntrinsicUtil::compileCriteriaCall(ryhzee::CompiledExpression *output,
                                        const CompiledArguments    &arguments,
                                        unsigned                    function,
                                        ryhzx::Runtime             *runtime)
{
    const std::size_t n = arguments.size();
    // The criteria must be a single node; a range there fails the compilation.
    if ((n != 2 && n != 3) || !arguments[1].isNode()) {
        return false;
    }
    const Node &criteria = arguments[1].node();
    ryhzee::CompiledCall &call = makeCall(output, function, n);
    // The arguments change places: the formula has the range first, the worksheet function the
    // predicate. The ranges stay ranges and are not flattened as for lookup.
    compileArgumentKeepRange(&call.arguments[1], arguments[0]);
    if (n == 3) {
        compileArgumentKeepRange(&call.arguments[2], arguments[2]);
    }
    if (criteria.holdsValueOfKind(ryhzx::Value::e_TEXT)) {
        ryhzee::CompiledLambda &lambda = call.arguments[0].makeLambda();
        lambda.parameters.push_back(0);
        compileCriteriaBody(&lambda.body, criteria.value().textView(), runtime);
        return true;
    }
    // Made anew for each compiled call, so two call sites never push each other's text out of the
    // cache.
    std::shared_ptr<ryhzx::ForeignFunction> indirect =
        ryhzx::SharedPoolAllocatorUtil::allocateShared<MyIndirectOp>(
            runtime->allocatorStore(), "mio", runtime);
    ryhzee::CompiledCall &parse =
        makeForeignCall(&call.arguments[0], std::move(indirect), 1);
    parse.arguments[0] = criteria;
    return true;
}

void IntrinsicUtil::compileCriteriaBody(ryhzee::CompiledExpression *body,
                                        std::string_view            text,
                                        ryhzx::Runtime             *runtime)
{
    ryhzx::Criterion criterion = ryhzx::CriterionUtil::parse(text, runtime);
    if (criterion.value.isError()) {
        // A malformed text does not fail the compilation; the error becomes the body and shows up
        // when the lambda is evaluated.
        body->makeValue(criterion.value);
        return;
    }
    // A comparison that fails for one cell yields false, so that cell does not match and the error
    // does not end the whole count.
    ryhzee::CompiledCatch &guard = makeCatch(body, -1);
    makeBoolean(&guard.handler, false);
    ryhzee::CompiledCall &compare = guard.body.makeCall();
    compare.callee.makeValue().setPrimitive(comparisonOf(criterion));
    compare.arguments.resize(2);
    // Slot 0 is the parameter that compileCriteriaCall gives the lambda, so the two must agree. It
    // goes on the left, so ">=5" tests cell >= 5.
    compare.arguments[0].makeSlot(0);
    compare.arguments[1].makeValue(criterion.value);
}

IntrinsicCompiler CriteriaIntrinsics::compilerFor(unsigned id)
{
    // The cases are rows of the intrinsic table, while the template arguments are ids of the
    // function table; the two enumerations are separate.
    switch (id) {
      case T::e_COUNTIF: return &compileCriteria<F::e_COUNTIF>;
      case T::e_SUMIF:   return &compileCriteria<F::e_SUMIF>;
      case T::e_LOOKUP:  return &compileLookup;
      default:           return nullptr;
    }
}

}  // namespace ryhqiv
