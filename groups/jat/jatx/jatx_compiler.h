#ifndef INCLUDED_JATX_COMPILER
#define INCLUDED_JATX_COMPILER

// Compiles an expression tree into a program for the evaluator's stack
// machine (jatx_program.h), in one walk of the tree.  Every node leaves
// exactly one value on the stack.  The special forms IF, AND ("&&"), OR
// ("||"), CASE and SWITCH become jumps, so that only the arguments they
// need run; a chain a & b & c becomes one call of "&"; subscripts,
// properties and ranges of parts other than plain names become calls of
// "__INDEX", "__PROPERTY" and "__RSUBSCRIPT"; let names become local slots.
// Names are not looked up here: binding does that.
//
// With a source text, tracing is on: the text is copied to the start of
// the pool, and after each node other than a literal the code pushes the
// node's text and calls "__TRACE" with (value, text); the final value is
// passed to "__TRACE" once more, alone.
//
// A program past a limit of `jatx::Program` is discarded: the answer is
// null ("Expression is too complex" to the user).
//
// Thread safety: reentrant.
//
//   kyrma::ManagedPtr<jatx::Program> program =
//                jatx::Compiler::compile(std::nullopt, *tree, allocator);

#include <jatx_parsetree.h>
#include <jatx_program.h>

#include <kyrma_managedptr.h>

#include <optional>
#include <string_view>

namespace kyrma {
class Allocator;
}

namespace jatx {

struct Compiler {
    // The program of `tree` made with `allocator` (null: the default
    // allocator), tracing with `traceSource` when given (the text the tree
    // was parsed from), or null when a limit is exceeded.
    static kyrma::ManagedPtr<Program> compile(
                              std::optional<std::string_view> traceSource,
                              const ParseTree                &tree,
                              kyrma::Allocator               *allocator = nullptr);
};

}  // namespace jatx

#endif
