#ifndef INCLUDED_RYHQIV_FORMULAPARSER
#define INCLUDED_RYHQIV_FORMULAPARSER

// Formula text into the worksheet's parse tree (ryhqiv_syntax.h).  The
// text is parsed with the expression language's parser (jatx_parser.h) and
// its tree converted:
// - operators and built-in functions become `IntrinsicFunction`s, a row of
//   the intrinsic table (ryhqiv_intrinsictable.h) found by symbol or by
//   name in any letter case: 1+2 is "##plus", SUM(1,2) and sum(1,2) are
//   "sum"; -x "##negate", !x "not", x% "##percent"; +x is x itself;
// - other calls become `Function`s by name, for the compiler to resolve;
//   '.' is the call row(), '#' alone a call of the name "#";
// - literals become `Value`s: every number a double (5, 5i, 5L, 5.0 are
//   all 5), texts, booleans (also TRUE() and false()), nil;
// - names, cell ids and ranges as ryhqiv_formulanames.h describes; a
//   range is allowed only as an argument or a tuple element;
// - a.b becomes a `PropertyAccess` of the variable a, only on a variable.
// Every node is positioned in the formula text: byte offsets from its
// first character to one past its last (a call ends with its last
// argument, a subscript with its index).
//
// Problems are collected, conversion goes on, and the parse fails with all
// of them in order.  `parseFormula` turns a failed parse into a `Value`
// holding an error value (the last message, the text as its source), so
// that the formula evaluates to it.  The conversion's own messages:
//   "Ranges can only be arguments or Tuple elements."
//   "Internal error: Unknown node type in parse tree."   (let bindings)
//   "Properties can be accessed from names only."
//   "Internal Error CI01: Empty function name."
//   "Error LI01: Decimal64 is not supported."            (1.5d)
//   "Internal Error LI02: Bad integer."  "LI03: Bad integer64." (plain)
//   "Internal Error LI04: Bad number."   "LI05: Bad integer32."
//   "Internal Error LI06: Bad integer64." (with L)
//
// Memory: every text of the tree goes through the string store given (a
// worksheet runtime, normally); nodes come from the allocator given, or,
// without one, from the runtime's pooled node memory when the store is a
// runtime (the expression language's temporary tree then from its
// allocator tagged "vparse").  The tree shares nothing with the text but
// the positions' context pointer: the text must outlive the positions.
//
// Thread safety: reentrant; a tree and its store belong to one thread.
//
//   ryhqiv::syntax::Expression formula(allocator);
//   ryhqiv::syntax::ParseErrors errors;
//   if (0 != ryhqiv::syntax::parse(&formula, &errors, text, &runtime)) {
//       report(errors->back().message.view());
//   }

#include <ryhqiv_formulanames.h>
#include <ryhqiv_syntax.h>

#include <jatx_parsetree.h>

#include <cstdint>
#include <memory_resource>
#include <string_view>
#include <vector>

namespace kyrma {
class Allocator;
}
namespace ryhzx {
class Runtime;
}
namespace ryhzx {
class RuntimeStringStore;
class Value;
}

namespace ryhqiv {
namespace syntax {

// Converts one expression-language tree of one formula text.
class Converter : public ConversionContext {
  public:
    // As `ConversionContext`.
    Converter(const char                *text,
              ryhzx::RuntimeStringStore *store,
              kyrma::Allocator          *allocator);

    // The conversion of `node`, or null after recording an error.
    ExpressionPtr convertExpression(const jatx::Node &node);

    // One argument per node: a range as a cell range, anything else as
    // an expression (null where its conversion failed).
    std::pmr::vector<Argument> convertArguments(
                                 const jatx::NodeList<const jatx::Node *> &nodes);

    // A name used as an expression: a variable or a reference; unset after
    // a check failed.
    Expression convertName(const jatx::Node &name);

    // A range argument: a cell range, or a slippy one when its ends have
    // row offsets or it ends in '#'; unset after an error.
    Argument convertRange(const jatx::Node &range);

    // The conversion of the text "rows()-1" (the last row's offset), its
    // positions within that text.
    ExpressionPtr lastRowOffset();

    // Where `node` stands: from its first character to its end as above.
    Position position(const jatx::Node &node) const;
    using ConversionContext::position;

    // The nodes of plain arithmetic (ryhqiv_arithmeticparser.h), made as
    // the conversion makes them from the expression language's tree:
    // - the name of the one `token`, as an expression;
    ExpressionPtr convertNameToken(const jatx::Token &token);
    // - the literal `token` at `where`;
    ExpressionPtr convertLiteralNode(const jatx::Token &token,
                                     const Position    &position);
    // - the binary `operation` ("+", "-", "*" or "/") at `where` of the
    //   operands `left` and `right` at their positions;
    ExpressionPtr makeBinary(std::string_view     operation,
                             const Position      &where,
                             const ExpressionPtr &left,
                             const Position      &leftWhere,
                             const ExpressionPtr &right,
                             const Position      &rightWhere);
    // - `lhs` indexed by `offset` at `where`.
    ExpressionPtr makeSubscript(const ExpressionPtr &lhs,
                                const ExpressionPtr &offset,
                                const Position      &where);

  private:
    // `*expression` (unset) made the expression of the name `name` has
    // read.
    void makeName(Expression *expression, NameParser &name);

    // `expression` at `where` appended as an argument.
    void appendArgument(std::pmr::vector<Argument> *arguments,
                        const ExpressionPtr        &expression,
                        const Position             &where);

    // The call of intrinsic row `index` of `arguments` at `where`.
    ExpressionPtr makeIntrinsic(int                          index,
                                std::pmr::vector<Argument> &&arguments,
                                const Position              &where);

    // As the public form; with `ranges` false a range is converted as an
    // expression (and reported).
    std::pmr::vector<Argument> convertArguments(
                                 const jatx::NodeList<const jatx::Node *> &nodes,
                                 bool                                      ranges);

    // `convertExpression` of `node`, whose position the caller has already
    // worked out as `where`.
    ExpressionPtr convertExpressionAt(const jatx::Node &node, const Position &where);

    ExpressionPtr makeNode(const Position &position);
    ExpressionPtr convertCall(const jatx::Node &node, const Position &where);
    ExpressionPtr convertProperty(const jatx::Node &node);
    ExpressionPtr convertSubscript(const jatx::Node &node, const Position &where);

    // The intrinsic row of a call; -1 for unary plus, 256 and up for none.
    int functionIndex(const jatx::Call &call, const Position &position);

    ryhzx::Value convertLiteral(const jatx::Token &token);

    // One past the last character of `node`.
    static std::int32_t end(const jatx::Node &node);
};

// The conversion through `converter` of the general parser's tree of the
// NUL-terminated `text` (plain arithmetic not read apart), or null with
// the parser's messages, or the conversion's, recorded in the converter.
// The parser's temporary tree as for `parse`.
ExpressionPtr parseAndConvert(Converter                 *converter,
                              const char                *text,
                              ryhzx::RuntimeStringStore *store,
                              kyrma::Allocator          *allocator = nullptr);

// Parses the NUL-terminated `text` into `*result` and returns 0, `*errors`
// then absent; otherwise returns non-zero with every message in `*errors`
// and `*result` as it was.  Texts through `store` (null: an own store over
// `allocator`), nodes from `allocator` (null: see above).  Fails only by
// the allocator's exception otherwise.
int parse(Expression                *result,
          ParseErrors               *errors,
          const char                *text,
          ryhzx::RuntimeStringStore *store,
          kyrma::Allocator          *allocator = nullptr);

// Parses `text` with `runtime` as the string store into `*result`; a text
// that does not parse gives a `Value` holding the error value of its last
// message (source: the text; "parse error" without a message), made from
// the runtime's error allocator, at position {"", 0, 0, 0, 0}.
void parseFormula(Expression       *result,
                  const char       *text,
                  ryhzx::Runtime   *runtime,
                  kyrma::Allocator *allocator = nullptr);

}  // namespace syntax
}  // namespace ryhqiv

#endif
