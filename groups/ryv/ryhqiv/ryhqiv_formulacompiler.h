#ifndef INCLUDED_RYHQIV_FORMULACOMPILER
#define INCLUDED_RYHQIV_FORMULACOMPILER

// The formula compiler: turns the parse tree of one worksheet formula
// (ryhqiv_syntax.h) into a compiled expression (ryhzee_compiledexpression.h)
// that the evaluation machine runs.  While it compiles it resolves every
// name (the caller's resolver first, then the namespaces), connects the
// formula to what it reads (computed objects, constants, single sources,
// array sources, function variables), records the dependency edges of the
// runtime's graph for the owner, rewrites the time and history intrinsics
// itself (ryhqiv_rangeintrinsics.h) and hands every other intrinsic call to
// `IntrinsicUtil::compileIntrinsic` (ryhqiv_intrinsiccompiler.h).
//
// The caller builds a `CompileEnvironment` and may plug in two hooks: an
// overrider, asked first for every sub-expression (1: it compiled it, a
// negative number: the compilation failed with its message, anything else:
// go on), and a resolver (rywqiv_compilerresolver.h) for unqualified names
// and for cell references into the formula's own worksheet.
//
// A failed compilation returns false with a message in the `CompileError`:
// the failing rule's text, " in ", the failing sub-expression printed
// (ryhqiv_formulaprinter.h), positioned at that sub-expression, with the
// prefixes of the enclosing intrinsic calls ("sum: arg #1: ...").
// `makeErrorNode` then turns it into a node holding the error value
// {"line: <columnStart>, col: <columnEnd>", message}, so that the formula
// evaluates to it.
//
// The compiler keeps nothing between calls.  Every node, vector and text it
// makes comes from the environment's allocator (null: the default one);
// foreign functions from the runtime's shared pools.  What outlives the
// output: the graph edges (the graph removes them when the owner is
// recompiled or destroyed) and the listener registrations of connectors
// and callers (dropped with the compiled expression).
//
// Thread safety: the runtime's thread; nothing is locked.
//
//   ryhqiv::CompileEnvironment env{&neighborhood, &neighborhood.namespaces(),
//                                  neighborhood.rootNamespaceId(), owner,
//                                  nullptr, nullptr, nullptr, allocator};
//   ryhqiv::CompileError       error(allocator);
//   ryhzee::CompiledExpression node(allocator);
//   if (!ryhqiv::FormulaCompiler::compile(&node, &error, env, tree, false)) {
//       ryhqiv::FormulaCompiler::makeErrorNode(error, &node);
//   }

#include <ryhqiv_intrinsiccompiler.h>
#include <ryhqiv_syntax.h>

#include <ryhzee_compiledexpression.h>

#include <rywqiv_namespace.h>

#include <cstdint>
#include <memory_resource>
#include <string>
#include <string_view>

namespace kyrma {
class Allocator;
}
namespace ryhzx {
class Global;
}
namespace rywqiv {
class CompilerResolver;
class Variable;
}

namespace ryhqiv {

class CompilerOverrider;
class Neighborhood;

// What a compilation works in; built by the caller, only read here.
struct CompileEnvironment {
    Neighborhood             *runtime;
    const rywqiv::Namespace  *namespaces;
    rywqiv::Namespace::Id     namespaceId;
    ryhzx::Global            *owner;           // may be null
    CompilerOverrider        *overrider;       // may be null
    rywqiv::CompilerResolver *resolver;        // may be null
    void                     *argumentMakers;  // `ArgumentMakers *` or null
    kyrma::Allocator         *allocator;       // null: the default allocator
};

// Why a compilation failed, and where: the position of the failing
// sub-expression (-1 until a failure is recorded).
struct CompileError {
    typedef std::pmr::polymorphic_allocator<> allocator_type;

    explicit CompileError(kyrma::Allocator *basicAllocator = nullptr);

    std::pmr::string message;
    std::int32_t     columnStart = -1;
    std::int32_t     columnEnd   = -1;
    std::int32_t     lineStart   = -1;
    std::int32_t     lineEnd     = -1;
};

// The hook that may take over a sub-expression.  Slots: [0] destructor,
// [1] `override`.
class CompilerOverrider {
  public:
    virtual ~CompilerOverrider();

    // 1: `*output` is complete; negative: the compilation fails (the
    // overrider wrote `*error`); anything else: compile as usual.
    virtual int override(ryhzee::CompiledExpression *output,
                         CompileError               *error,
                         const syntax::Expression   &expression,
                         const CompileEnvironment   &environment,
                         bool                        inPrevious) = 0;
};

// One call of `compile`: what it fills, where it reports, and what it
// compiles.
struct CompileContext {
    ryhzee::CompiledExpression *output;
    CompileError               *error;
    LocalScopes                *scopes;       // null: empty, made where needed
    const CompileEnvironment   *environment;
    const syntax::Expression   *expression;   // null: unset
    bool                        inPrevious;
};

struct FormulaCompiler {
    // Compiles `expression` into `*output`; false with `*error` set on
    // failure (`*output` then holds what was built so far).
    static bool compile(ryhzee::CompiledExpression *output,
                        CompileError               *error,
                        const CompileEnvironment   &environment,
                        const syntax::Expression   &expression,
                        bool                        inPrevious);

    // The same for a child that may be null (compiled as unset).
    static bool compile(ryhzee::CompiledExpression  *output,
                        CompileError                *error,
                        const CompileEnvironment    &environment,
                        const syntax::ExpressionPtr &expression,
                        bool                         inPrevious);

    // `*node` := a value node holding the error {"line: S, col: E",
    // message} of `error` (S, E its start and end columns).
    static void makeErrorNode(const CompileError         &error,
                              ryhzee::CompiledExpression *node);

    // The error := `message`, " in ", the context's expression printed
    // ("(kyr nil)" when unset), at that expression's position.
    static void setError(const CompileContext &context, std::string_view message);

    // The variable `variable` names: absolute names from the root; relative
    // ones without a path by the resolver first; then from the
    // environment's namespace outwards.  Null when nothing answers.
    static rywqiv::Variable *resolveName(const CompileEnvironment &environment,
                                         const syntax::Variable   &variable);

    // The variable `expression` denotes without compiling it, or null.
    static rywqiv::Variable *resolveStatically(const CompileContext     &context,
                                               const syntax::Expression &expression);

    // Column `column` of the worksheet `variable` names, or of the
    // formula's own (through the resolver) when `absent`; null when none.
    static rywqiv::Variable *resolveColumn(const CompileEnvironment &environment,
                                           const syntax::Variable   &variable,
                                           bool                      absent,
                                           std::uint32_t             column);

    // The output := what reading `variable` compiles to (by its kind).
    static bool connectVariable(const CompileContext &context,
                                rywqiv::Variable     *variable);

    // The output := what reading element `index` of `variable` compiles to.
    static bool connectElement(const CompileContext &context,
                               rywqiv::Variable     *variable,
                               std::uint32_t         index);

    // The compiled arguments of an intrinsic call (ranges kept as ranges),
    // or false with the message prefixed "arg #i: ".
    static bool compileIntrinsicArguments(
                                const CompileContext                     &context,
                                const std::pmr::vector<syntax::Argument> &arguments,
                                CompiledArguments                        *result);

    // The intrinsic call rule: arguments, then `compileIntrinsic` of row
    // `id`; messages prefixed by the row's name.
    static bool compileIntrinsicCall(
                                const CompileContext                     &context,
                                unsigned                                  id,
                                const std::pmr::vector<syntax::Argument> &arguments);
};

}  // namespace ryhqiv

#endif
