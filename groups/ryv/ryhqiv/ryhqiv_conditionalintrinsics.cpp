/*
 * Builds expression trees for conditional, error-catching and type-testing worksheet functions,
 * and for a few small operators. compilerFor picks a compile function by intrinsic id; that
 * function checks its arguments, then fills `*output` in place with if, let, catch and call nodes
 * that have the compiled arguments as leaves. Nothing is evaluated here: the shape of the tree
 * decides which arguments run, and in what order. Where a value is needed more than once, a let
 * stores it in a negative slot and the nodes of its body read that slot.
 */
#include <ryhqiv_conditionalintrinsics.h>

#include <ryhqiv_intrinsictable.h>

#include <ryhzee_compiledexpression.h>
#include <ryhzx_runtime.h>

#include <ryhzx_functiontable.h>

#include <string>

namespace ryhqiv {
namespace {

typedef ryhzee::CompiledExpression Node;
typedef IntrinsicTable             T;
typedef ryhzx::FunctionTable       F;
typedef IntrinsicUtil              U;

// The type codes of the worksheet function "type".
enum TypeCode : int {
    e_NUMBER_TYPE   = 1,
    e_TEXT_TYPE     = 2,
    e_BOOLEAN_TYPE  = 8,
    e_ERROR_TYPE    = 16,
    e_TIME_TYPE     = 128,
    e_DATE_TYPE     = 1024,
    e_DATETIME_TYPE = 2048
};

// The exact-count rule: false after reporting when the count differs.
bool hasCount(Node                    *output,
              const char              *name,
              const CompiledArguments &arguments,
              std::size_t              count,
              ryhzx::Runtime          *runtime)
{
    // Callers index the arguments by fixed positions straight after this check, so it must come
    // before any a[k].
    if (arguments.size() == count) {
        return true;
    }
    U::reportArityError(output, name, std::int64_t(count),
                        std::int64_t(arguments.size()), runtime);
    return false;
}

bool compileIf(Node *output, LocalScopes *, const char *name,
               const CompiledArguments &a, ryhzx::Runtime *runtime, kyrma::Allocator *)
{
    // All three arguments are required; if(c, x) without a fallback is reported as an arity error.
    if (!hasCount(output, name, a, 3, runtime)) {
        return false;
    }
    ryhzee::CompiledIf &node = output->makeIf();
    U::compileArgument(&node.condition, a[0], runtime);
    U::compileArgument(&node.then, a[1], runtime);
    U::compileArgument(&node.otherwise, a[2], runtime);
    return true;
}

// catch(a0, -1, a1) into `*output`.
void compileCatch(Node *output, const CompiledArguments &a, ryhzx::Runtime *runtime)
{
    // Requires two arguments, which both callers have checked. a[1] sits in the handler, so it is
    // reached only when evaluating a[0] fails.
    ryhzee::CompiledCatch &node = U::makeCatch(output, -1);
    U::compileArgument(&node.body, a[0], runtime);
    U::compileArgument(&node.handler, a[1], runtime);
}

bool compileIfError(Node *output, LocalScopes *, const char *name,
                    const CompiledArguments &a, ryhzx::Runtime *runtime,
                    kyrma::Allocator *)
{
    if (!hasCount(output, name, a, 2, runtime)) {
        return false;
    }
    compileCatch(output, a, runtime);
    return true;
}

// if(is_nil($slot), fallback, $slot) into `*node`.
void nilDefault(Node *node, std::int32_t slot, const CompiledArgument &fallback,
                ryhzx::Runtime *runtime)
{
    // The value is read from the slot twice, once for the test and once as the result, so the
    // argument behind it is evaluated a single time. With 5 as fallback, a nil slot gives 5 and a
    // slot holding 3 gives 3.
    ryhzee::CompiledIf &test = node->makeIf();
    ryhzee::CompiledCall &isNil = U::makeCall(&test.condition, F::e_IS_NIL, 1);
    isNil.arguments[0].makeSlot(slot);
    U::compileArgument(&test.then, fallback, runtime);
    test.otherwise.makeSlot(slot);
}

bool compileInvl(Node *output, LocalScopes *, const char *name,
                 const CompiledArguments &a, ryhzx::Runtime *runtime,
                 kyrma::Allocator *)
{
    if (!hasCount(output, name, a, 2, runtime)) {
        return false;
    }
    // The fallback a[1] is compiled into two places: as the handler for a failing a[0], and as the
    // replacement for a nil value. For invl(x, 7), a failing x makes the let value 7, which is not
    // nil and is returned from the slot; a nil x passes the catch and becomes 7 in the body.
    ryhzee::CompiledLet &let = U::makeLet(output, -1);
    compileCatch(&let.values[0], a, runtime);
    nilDefault(&let.body, -1, a[1], runtime);
    return true;
}

bool compileNvl(Node *output, LocalScopes *, const char *name,
                const CompiledArguments &a, ryhzx::Runtime *runtime,
                kyrma::Allocator *)
{
    if (!hasCount(output, name, a, 2, runtime)) {
        return false;
    }
    // Unlike compileInvl there is no catch, so an error in a[0] is not replaced by the fallback.
    // The slot given to makeLet and the one given to nilDefault must stay the same, or the body
    // would read something other than the let value.
    ryhzee::CompiledLet &let = U::makeLet(output, -2);
    U::compileArgument(&let.values[0], a[0], runtime);
    nilDefault(&let.body, -2, a[1], runtime);
    return true;
}

// catch(function(a0, ...), -1, handler) into `*output`: the call made and
// its first argument compiled; the caller fills the other arguments, then
// the handler.
ryhzee::CompiledCatch &guardedCall(Node                    *output,
                                   unsigned                 function,
                                   unsigned                 arity,
                                   const CompiledArguments &a,
                                   ryhzx::Runtime          *runtime)
{
    // Requires at least one argument, so callers run hasCount first. The returned reference points
    // into `*output`, and the tree is incomplete until the caller has set the handler and any call
    // arguments after the first.
    ryhzee::CompiledCatch &node = U::makeCatch(output, -1);
    ryhzee::CompiledCall  &call = U::makeCall(&node.body, function, arity);
    U::compileArgument(&call.arguments[0], a[0], runtime);
    return node;
}

bool compileIsBlank(Node *output, LocalScopes *, const char *name,
                    const CompiledArguments &a, ryhzx::Runtime *runtime,
                    kyrma::Allocator *)
{
    if (!hasCount(output, name, a, 1, runtime)) {
        return false;
    }
    // The test is equal(a0, nil). An argument that fails to evaluate counts as not blank, because
    // the handler yields false.
    ryhzee::CompiledCatch &node = guardedCall(output, F::e_EQUAL, 2, a, runtime);
    U::makeNil(&node.body.call().arguments[1]);
    U::makeBoolean(&node.handler, false);
    return true;
}

bool compileIsError(Node *output, LocalScopes *, const char *name,
                    const CompiledArguments &a, ryhzx::Runtime *runtime,
                    kyrma::Allocator *)
{
    if (!hasCount(output, name, a, 1, runtime)) {
        return false;
    }
    // Errors are recognised in two ways: is_err answers for an error it receives as a value, and
    // the handler answers true when evaluating the call itself fails.
    ryhzee::CompiledCatch &node = guardedCall(output, F::e_IS_ERR, 1, a, runtime);
    U::makeBoolean(&node.handler, true);
    return true;
}

bool compileType(Node *output, LocalScopes *, const char *name,
                 const CompiledArguments &a, ryhzx::Runtime *runtime,
                 kyrma::Allocator *)
{
    if (!hasCount(output, name, a, 1, runtime)) {
        return false;
    }
    // A failing argument never gets a code from the call, so the handler gives 16, the error code.
    ryhzee::CompiledCatch &node = guardedCall(output, F::e_TYPE, 1, a, runtime);
    U::makeNumber(&node.handler, e_ERROR_TYPE);
    return true;
}

bool compileTypename(Node *output, LocalScopes *, const char *name,
                     const CompiledArguments &a, ryhzx::Runtime *runtime,
                     kyrma::Allocator *)
{
    if (!hasCount(output, name, a, 1, runtime)) {
        return false;
    }
    // The handler gives the name "Error" for a failing argument, as compileType gives the code.
    ryhzee::CompiledCatch &node = guardedCall(output, F::e_TYPENAME, 1, a, runtime);
    U::makeText(&node.handler, "Error", runtime);
    return true;
}

// catch(compare(type(a0), code), -1, false).
bool compileTypeTest(Node *output, const char *name, const CompiledArguments &a,
                     ryhzx::Runtime *runtime, unsigned compare, int code)
{
    // Shared by the type tests, so they all take exactly one argument and report other counts
    // under their own name.
    if (!hasCount(output, name, a, 1, runtime)) {
        return false;
    }
    // With compare equal and code 2, a text argument gives equal(2, 2), which is true, and a
    // number gives equal(1, 2), which is false. A failing argument skips the comparison and gives
    // false whatever the code.
    ryhzee::CompiledCatch &node = U::makeCatch(output, -1);
    ryhzee::CompiledCall  &test = U::makeCall(&node.body, compare, 2);
    ryhzee::CompiledCall  &type = U::makeCall(&test.arguments[0], F::e_TYPE, 1);
    U::compileArgument(&type.arguments[0], a[0], runtime);
    U::makeNumber(&test.arguments[1], code);
    U::makeBoolean(&node.handler, false);
    return true;
}

// The code is a template parameter because compilerFor returns plain function pointers, whose
// signature has no place for it. Each code therefore gets a function of its own.
template <int CODE>
bool compileIsType(Node *output, LocalScopes *, const char *name,
                   const CompiledArguments &a, ryhzx::Runtime *runtime,
                   kyrma::Allocator *)
{
    return compileTypeTest(output, name, a, runtime, F::e_EQUAL, CODE);
}

bool compileIsNonText(Node *output, LocalScopes *, const char *name,
                      const CompiledArguments &a, ryhzx::Runtime *runtime,
                      kyrma::Allocator *)
{
    // This is not the plain negation of the text test: both share the false handler, so a failing
    // argument is neither text nor non-text.
    return compileTypeTest(output, name, a, runtime, F::e_NOT_EQUAL, e_TEXT_TYPE);
}

// multiply(a0, factor).
bool compileScaled(Node *output, const char *name, const CompiledArguments &a,
                   ryhzx::Runtime *runtime, double factor)
{
    if (!hasCount(output, name, a, 1, runtime)) {
        return false;
    }
    // Scaling is one multiplication with a constant second operand: 50 with factor 0.01 gives 0.5,
    // and 5 with factor -1 gives -5. There is no catch, so this tree does not replace an error in
    // the argument.
    ryhzee::CompiledCall &call = U::makeCall(output, F::e_MULTIPLY, 2);
    U::compileArgument(&call.arguments[0], a[0], runtime);
    U::makeNumber(&call.arguments[1], factor);
    return true;
}

bool compilePercent(Node *output, LocalScopes *, const char *name,
                    const CompiledArguments &a, ryhzx::Runtime *runtime,
                    kyrma::Allocator *)
{
    return compileScaled(output, name, a, runtime, 0.01);
}

bool compileNegate(Node *output, LocalScopes *, const char *name,
                   const CompiledArguments &a, ryhzx::Runtime *runtime,
                   kyrma::Allocator *)
{
    return compileScaled(output, name, a, runtime, -1);
}

bool compileTimes(Node *output, LocalScopes *, const char *name,
                  const CompiledArguments &a, ryhzx::Runtime *runtime,
                  kyrma::Allocator *)
{
    // No count is checked here; the whole list goes to compileGeneric along with the name.
    return U::compileGeneric(output, name, F::e_MULTIPLY, a, runtime);
}

bool compileNull(Node *output, LocalScopes *, const char *name,
                 const CompiledArguments &a, ryhzx::Runtime *runtime,
                 kyrma::Allocator *)
{
    // Any argument is refused, even one that would itself be nil.
    if (!a.empty()) {
        U::reportError(output, name, "no arguments allowed", runtime);
        return false;
    }
    U::makeNil(output);
    return true;
}

// The chain of ifs that stops at the first condition equal to `decisive`
// with that value, and is !decisive when none is: "and" (false) and "or"
// (true).
void compileShortCircuit(Node *output, const CompiledArguments &a, bool decisive,
                         ryhzx::Runtime *runtime)
{
    // `next` is the place still to be filled, at first the root. For "and" of x and y the result
    // is if(x, if(y, true, false), false); for "or" it is if(x, true, if(y, true, false)).
    Node *next = output;
    for (const CompiledArgument &argument : a) {
        ryhzee::CompiledIf &test = next->makeIf();
        U::compileArgument(&test.condition, argument, runtime);
        // The decisive value closes one branch, and the next condition goes into the other, so
        // later arguments are reached only while the answer is open.
        U::makeBoolean(decisive ? &test.then : &test.otherwise, decisive);
        next = decisive ? &test.otherwise : &test.then;
    }
    // Fills the last open branch. With no arguments this is the root itself, so "and" of nothing
    // is true and "or" of nothing is false.
    U::makeBoolean(next, !decisive);
}

bool compileAnd(Node *output, LocalScopes *, const char *,
                const CompiledArguments &a, ryhzx::Runtime *runtime,
                kyrma::Allocator *)
{
    // No count is checked, since the chain is well formed for any number of arguments, including
    // none.
    compileShortCircuit(output, a, false, runtime);
    return true;
}

bool compileOr(Node *output, LocalScopes *, const char *,
               const CompiledArguments &a, ryhzx::Runtime *runtime,
               kyrma::Allocator *)
{
    compileShortCircuit(output, a, true, runtime);
    return true;
}

// The chain if(condition k, value k, ...) over `pairs` pairs from
// `first`, ending in `fallback`; conditions are equal($-1, key) when
// `subject` is set.
void compileChain(Node *output, const CompiledArguments &a, std::size_t first,
                  std::size_t pairs, bool subject, ryhzx::Runtime *runtime)
{
    // Requires a nonempty list with room for `pairs` pairs between `first` and the fallback;
    // compileBranches checks this. Each round fills one if and moves on to its otherwise branch,
    // so the earliest matching pair wins.
    Node *next = output;
    for (std::size_t k = 0; k < pairs; ++k) {
        const std::size_t   key  = first + 2 * k;
        ryhzee::CompiledIf &test = next->makeIf();
        if (subject) {
            ryhzee::CompiledCall &equal = U::makeCall(&test.condition, F::e_EQUAL, 2);
            // Reads the subject that the let in compileBranches stored in slot -1, so the subject
            // is not evaluated again for each key. The two slot numbers must match.
            equal.arguments[0].makeSlot(-1);
            U::compileArgument(&equal.arguments[1], a[key], runtime);
        }
        else {
            U::compileArgument(&test.condition, a[key], runtime);
        }
        U::compileArgument(&test.then, a[key + 1], runtime);
        next = &test.otherwise;
    }
    // With no pairs `next` is still `output`, and the whole chain is just the fallback.
    U::compileArgument(next, a.back(), runtime);
}

// "case" (`subject` false: conditions and values, then the fallback) and
// "switch" (true: a subject first, then keys and values, then the
// fallback): at least the fallback (and the subject), and whole pairs;
// false after reporting a count that breaks the rule.
bool compileBranches(Node                    *output,
                     const char              *name,
                     const CompiledArguments &a,
                     bool                     subject,
                     ryhzx::Runtime          *runtime)
{
    const std::size_t n     = a.size();
    const std::size_t first = subject ? 1 : 0;
    const std::size_t least = first + 1;
    // Must precede the pair count below: n - least is unsigned and would wrap around for a shorter
    // list.
    if (n < least) {
        U::reportArityError(output, name, std::int64_t(least), std::int64_t(n),
                            runtime);
        return false;
    }
    // Pairs add two arguments each, so a valid count has the same parity as the least one: odd for
    // "case" (least 1), even for "switch" (least 2). A "case" with 4 arguments reports "expected
    // an odd number of arguments but got 4".
    if (n % 2 != least % 2) {
        U::reportError(output, name,
                       std::string("expected an ") + (least % 2 ? "odd" : "even")
                           + " number of arguments but got " + std::to_string(n),
                       runtime);
        return false;
    }
    Node *chain = output;
    // The chain of a "switch" goes into the body of the let, where the slot can be read; a "case"
    // has no subject and puts its chain directly into `*output`.
    if (subject) {
        ryhzee::CompiledLet &let = U::makeLet(output, -1);
        U::compileArgument(&let.values[0], a[0], runtime);
        chain = &let.body;
    }
    // For a "switch" with 6 arguments, first is 1 and pairs is (6 - 2) / 2 = 2: the keys are a[1]
    // and a[3], the values a[2] and a[4], and the fallback a[5].
    compileChain(chain, a, first, (n - least) / 2, subject, runtime);
    return true;
}

bool compileCase(Node *output, LocalScopes *, const char *name,
                 const CompiledArguments &a, ryhzx::Runtime *runtime,
                 kyrma::Allocator *)
{
    return compileBranches(output, name, a, false, runtime);
}

bool compileSwitch(Node *output, LocalScopes *, const char *name,
                   const CompiledArguments &a, ryhzx::Runtime *runtime,
                   kyrma::Allocator *)
{
    return compileBranches(output, name, a, true, runtime);
}

}  // close unnamed namespace

IntrinsicCompiler ConditionalIntrinsics::compilerFor(unsigned id)
{
    // Ids that share a line of cases compile to the same tree and differ only in the name used
    // when reporting. An id not listed gives null, so the caller has to test the result before
    // calling it.
    switch (id) {
      case T::e_IF:         return &compileIf;
      case T::e_OP_AND:
      case T::e_AND:        return &compileAnd;
      case T::e_OP_OR:
      case T::e_OR:         return &compileOr;
      case T::e_CASE:       return &compileCase;
      case T::e_SWITCH:     return &compileSwitch;
      case T::e_IFERROR:
      case T::e_IVL:        return &compileIfError;
      case T::e_INVL:       return &compileInvl;
      case T::e_NVL:        return &compileNvl;
      case T::e_NULL:       return &compileNull;
      case T::e_ISBLANK:    return &compileIsBlank;
      case T::e_ISERR:
      case T::e_ISERROR:
      case T::e_ISINVALID:  return &compileIsError;
      case T::e_TYPE:       return &compileType;
      case T::e_TYPENAME:   return &compileTypename;
      case T::e_ISBOOL:
      case T::e_ISLOGICAL:  return &compileIsType<e_BOOLEAN_TYPE>;
      case T::e_ISDATE:     return &compileIsType<e_DATE_TYPE>;
      case T::e_ISDATETIME: return &compileIsType<e_DATETIME_TYPE>;
      // These three share the number code, so they make the same test and do not look at the
      // number's value.
      case T::e_ISINT:
      case T::e_ISNUMBER:
      case T::e_ISREAL:     return &compileIsType<e_NUMBER_TYPE>;
      case T::e_ISTIME:     return &compileIsType<e_TIME_TYPE>;
      case T::e_ISSTRING:
      case T::e_ISTEXT:     return &compileIsType<e_TEXT_TYPE>;
      case T::e_ISNONTEXT:  return &compileIsNonText;
      case T::e_OP_PERCENT: return &compilePercent;
      case T::e_OP_NEGATE:  return &compileNegate;
      case T::e_OP_TIMES:   return &compileTimes;
      default:              return nullptr;
    }
}

}  // namespace ryhqiv
