#ifndef INCLUDED_RYHZEE_EXPRESSIONUTIL
#define INCLUDED_RYHZEE_EXPRESSIONUTIL

// The text form of a compiled formula, for the diagnostics of formula
// cells and worksheet columns.  With E(x) the text of node x and V(n)
// "l_" followed by slot n:
//
//   value      the value as `ryhzx::Value` prints it
//   slot       V(n)
//   lambda     "fun " name "(" V(p) ", " ... ") = " E(body)
//   call       E(callee) "(" E(a) ", " ... ")"
//   if         "if " E(c) " then " E(t) " else " E(e)
//   catch      E(body) " handle " E(handler)
//   throw      "raise " E(x)
//   let        "let " ("val " | " and ") V(n) " = " E(x) ... " in " E(body) " end"
//   letrec     "let " ("fun " | " and ") V(n) " = " lambda ... " in " E(body) " end"
//   empty      "(kyr nil)"
//
// A let without bindings prints "let  in " E(body) " end".  Everything is
// written to the stream in order; nothing is buffered or escaped.
//
// Thread safety: as the node and the stream.
//
//   ryhzee::ExpressionUtil::print(std::cerr, formula.compiled()) << '\n';

#include <iosfwd>

namespace ryhzee {

class CompiledExpression;

struct ExpressionUtil {
    // Writes the text form of `expression` to `stream`; returns `stream`.
    static std::ostream &print(std::ostream             &stream,
                               const CompiledExpression &expression);
};

}  // namespace ryhzee

#endif
