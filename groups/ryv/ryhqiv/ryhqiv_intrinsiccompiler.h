#ifndef INCLUDED_RYHQIV_INTRINSICCOMPILER
#define INCLUDED_RYHQIV_INTRINSICCOMPILER

// The compiling of intrinsic calls, the operators and built-in functions of
// worksheet formulas (rows of ryhqiv_intrinsictable.h).  The formula
// compiler (ryhqiv_formulacompiler.h) compiles a call's arguments into
// `CompiledArgument`s (a node, or a range of cells) and hands them, with
// the row's id, to `IntrinsicUtil::compileIntrinsic`, which
// - folds an if whose condition is a constant (a boolean; a number too with
//   the numeric-conditions setting of ryhzx_numericconditions.h on) and an
//   if whose two branches are the same constant,
// - calls the row's compiler: the generic one (check the count against the
//   worksheet function's arity, then call it with the arguments, ranges
//   read as arrays), or one of its own (ryhqiv_conditionalintrinsics.h,
//   ryhqiv_aggregateintrinsics.h, ryhqiv_criteriaintrinsics.h); "stdev"
//   and "stdevp" are first rewritten into a fold over their flattened
//   arguments,
// - folds a call whose arguments are all constants (except "current") into
//   its value, evaluated once; a constant call that fails compiles to a
//   throw of its error, so every evaluation fails with it.
//
// A compiler that refuses returns false, with an error value in the output
// when it has a message (`reportArityError`, `reportError`): errors of one
// frame {the row's name, the message}, from the runtime's error allocator.
//
// Every node and container made here comes from the allocator given to
// `compileIntrinsic` (null: the default allocator); foreign functions come
// from the runtime's shared pools.
//
// Thread safety: the runtime's thread.
//
//   ryhzee::CompiledExpression out(allocator);
//   std::pmr::vector<ryhqiv::CompiledArgument> args(...);   // 1 and 2
//   ryhqiv::IntrinsicUtil::compileIntrinsic(&out, &scopes,
//       ryhqiv::IntrinsicTable::e_OP_PLUS, args, &runtime, allocator);  // 3

#include <ryhqiv_compiledargument.h>

#include <ryhzee_compiledexpression.h>

#include <ryhzx_value.h>

#include <cstdint>
#include <map>
#include <memory>
#include <memory_resource>
#include <string>
#include <string_view>
#include <vector>

namespace kyrma {
class Allocator;
}
namespace ryhzx {
class Runtime;
}
namespace ryhzx {
class ForeignFunction;
class Range;
}

namespace ryhqiv {

// The local names of one compilation: a stack of scopes mapping a name to
// a slot id, and the next slot id.  It starts with one empty scope held in
// place (no allocation); the intrinsic compilers hand it on unchanged.
struct LocalScopes {
    typedef std::pmr::map<std::pmr::string, std::int32_t> Scope;

    explicit LocalScopes(kyrma::Allocator *basicAllocator = nullptr);

    Scope                   first;
    std::pmr::vector<Scope> inner;
    std::int32_t            nextSlot = 0;
};

typedef std::pmr::vector<CompiledArgument> CompiledArguments;

// The compiler of one row: fills `*output` from `arguments` and returns
// true, or returns false (with an error value in `*output` when it has
// something to say).
typedef bool (*IntrinsicCompiler)(ryhzee::CompiledExpression *output,
                                  LocalScopes                *scopes,
                                  const char                 *name,
                                  const CompiledArguments    &arguments,
                                  ryhzx::Runtime             *runtime,
                                  kyrma::Allocator           *allocator);

struct IntrinsicUtil {
    // Compiles the call of row `id` (below 256) with `arguments` into
    // `*output` as the header describes.  False when the row's compiler
    // refused (and for a row without compiler).
    static bool compileIntrinsic(ryhzee::CompiledExpression *output,
                                 LocalScopes                *scopes,
                                 unsigned                    id,
                                 const CompiledArguments    &arguments,
                                 ryhzx::Runtime             *runtime,
                                 kyrma::Allocator           *allocator);

    // The same, taking the argument nodes where the row's compiler uses
    // each once (the generic rows and "if"), so that nested calls are not
    // copied level by level; what `arguments` holds afterwards is not to
    // be used.
    static bool compileIntrinsic(ryhzee::CompiledExpression *output,
                                 LocalScopes                *scopes,
                                 unsigned                    id,
                                 CompiledArguments         &&arguments,
                                 ryhzx::Runtime             *runtime,
                                 kyrma::Allocator           *allocator);

    // The handler of the worksheet function that a row name or an operator
    // symbol (any letter case, below 80 bytes) stands for, or null: the
    // first row by id whose name or symbol matches, when it has a worksheet
    // function with a handler.
    static ryhzx::Prim findFunctionHandler(std::string_view text);

    // The generic compiler: the arity check of worksheet function
    // `function`, then a call of it with every argument (`compileArgument`).
    static bool compileGeneric(ryhzee::CompiledExpression *output,
                               const char                 *name,
                               unsigned                    function,
                               const CompiledArguments    &arguments,
                               ryhzx::Runtime             *runtime);

    // `*output` := a value node holding the error {name, "expected E
    // arguments but got A"}.
    static void reportArityError(ryhzee::CompiledExpression *output,
                                 const char                 *name,
                                 std::int64_t                expected,
                                 std::int64_t                actual,
                                 ryhzx::Runtime             *runtime);

    // `*output` := a value node holding the error {name, message}.
    static void reportError(ryhzee::CompiledExpression *output,
                            const char                 *name,
                            std::string_view            message,
                            ryhzx::Runtime             *runtime);

    // `*target` := a copy of a node argument; a range argument becomes a
    // call of a new `CompilerFunctionRange` over it (its elements as one
    // array).
    static void compileArgument(ryhzee::CompiledExpression *target,
                                const CompiledArgument     &argument,
                                ryhzx::Runtime             *runtime);

    // `*target` := a copy of a node argument, or a value node holding the
    // range itself.
    static void compileArgumentKeepRange(ryhzee::CompiledExpression *target,
                                         const CompiledArgument     &argument);

    // `*target` := a call, without arguments, of a new
    // `CompilerFunctionRange` holding `range`.
    static void compileRangeAsCall(ryhzee::CompiledExpression          *target,
                                   const std::shared_ptr<ryhzx::Range> &range,
                                   ryhzx::Runtime                      *runtime);

    // `*target` := fold(value handler, copy of `initial`, value range).
    static void makeFold(ryhzee::CompiledExpression          *target,
                         ryhzx::Prim                          handler,
                         const ryhzee::CompiledExpression    &initial,
                         const std::shared_ptr<ryhzx::Range> &range);

    // The aggregate rewrites (ryhqiv_aggregateintrinsics.cpp):
    // `*output` := call `function` of every argument, a range read as
    // fold(`fold`, `initial`, range); max, min, concatenate, sum, product.
    static void compileWithRangeFolds(ryhzee::CompiledExpression *output,
                                      const CompiledArguments    &arguments,
                                      unsigned                    function,
                                      unsigned                    fold,
                                      const ryhzx::Value         &initial);

    // `*output` := accumulator(... accumulator(0, a0) ..., an-1), a range
    // folded with it instead; count and counta.
    static void compileAccumulated(ryhzee::CompiledExpression *output,
                                   const CompiledArguments    &arguments,
                                   unsigned                    accumulator);

    // stdev and stdevp (row `id`): the row's compiler over
    // fold(stdev_worker, [0, 0, 0], flatten(arguments)).
    static bool compileStdev(ryhzee::CompiledExpression *output,
                             LocalScopes                *scopes,
                             unsigned                    id,
                             const CompiledArguments    &arguments,
                             ryhzx::Runtime             *runtime,
                             kyrma::Allocator           *allocator);

    // The criteria rewrites (ryhqiv_criteriaintrinsics.cpp): countif
    // (`function` 190) and sumif (191) with a predicate made from their
    // criteria argument; false when the count is not 2 or 3 or the
    // criteria is a range.
    static bool compileCriteriaCall(ryhzee::CompiledExpression *output,
                                    const CompiledArguments    &arguments,
                                    unsigned                    function,
                                    ryhzx::Runtime             *runtime);

    // `*body` := the test of a cell (slot 0) against the criteria `text`,
    // or the parser's error value.
    static void compileCriteriaBody(ryhzee::CompiledExpression *body,
                                    std::string_view            text,
                                    ryhzx::Runtime             *runtime);

    // Node builders: each resets `*node` and returns the new payload, its
    // children empty (a call's `count` arguments empty).
    static ryhzee::CompiledCall &makeCall(ryhzee::CompiledExpression *node,
                                          unsigned                    function,
                                          std::size_t                 count);
    static ryhzee::CompiledCall &makeForeignCall(
                                ryhzee::CompiledExpression              *node,
                                std::shared_ptr<ryhzx::ForeignFunction>  function,
                                std::size_t                              count);
    static ryhzee::CompiledCatch &makeCatch(ryhzee::CompiledExpression *node,
                                            std::int32_t variable);
    static ryhzee::CompiledLet &makeLet(ryhzee::CompiledExpression *node,
                                        std::int32_t                slot);

    static void makeNil(ryhzee::CompiledExpression *node);
    static void makeNumber(ryhzee::CompiledExpression *node, double number);
    static void makeBoolean(ryhzee::CompiledExpression *node, bool value);
    static void makeText(ryhzee::CompiledExpression *node,
                         std::string_view            text,
                         ryhzx::Runtime             *runtime);
    static void makeHandler(ryhzee::CompiledExpression *node, unsigned function);
};

}  // namespace ryhqiv

#endif
