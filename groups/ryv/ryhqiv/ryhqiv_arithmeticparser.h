#ifndef INCLUDED_RYHQIV_ARITHMETICPARSER
#define INCLUDED_RYHQIV_ARITHMETICPARSER

// The worksheet's tree (ryhqiv_syntax.h) of a formula of plain arithmetic,
// read in one pass straight into our nodes: most column formulas are names,
// subscripts of names, decimal integers and the four operators, and the
// expression language's lexer, parser and tree, and the conversion of that
// tree, cost more than the formula.  The tree is the one the conversion of
// the general parser's tree gives for the same text, node by node (kinds,
// ids, values, positions), and so are the messages recorded: the nodes are
// made by the converter's own makers (`Converter::convertNameToken`,
// `convertLiteralNode`, `makeBinary`, `makeSubscript`) in the order the
// conversion makes them.  Any text outside these shapes is left to the
// general parser, the nodes made so far dropped and no message recorded
// (a plain name records none).
//
// The shapes read, spaces (' ') allowed between tokens:
//   sum     := product (('+' | '-') product)*
//   product := operand (('*' | '/') operand)*
//   operand := name ('[' sum ']')? | digits
// where a name is a letter or '_' then letters, digits and '_' (not "nil",
// "true", "false" in any case), and digits are decimal ones without a
// leading zero (but "0" itself) nor a suffix.  Anything else (another
// character, a name followed by '(' or '#', a comment, a text of 256 bytes
// or more) gives null.
//
// Memory: the nodes and texts as the converter makes them.
//
// Thread safety: reentrant.
//
//   const ExpressionPtr root = ryhqiv::syntax::ArithmeticParser::parse(text, &converter);
//   if (!root) { /* the general parser */ }

#include <ryhqiv_syntax.h>

#include <cstdint>
#include <string_view>

namespace ryhqiv {
namespace syntax {

class Converter;

class ArithmeticParser {
  public:
    // Our tree of `text` through `converter` when the text is of the shapes
    // above (the converter's messages then those of its conversion), else
    // null with no message recorded.
    static ExpressionPtr parse(std::string_view text, Converter *converter);

  private:
    // A node read and the bytes it stands on as the conversion counts
    // them: from its first token to its last (a subscript ends with its
    // index).
    struct Operand {
        ExpressionPtr node;
        std::int32_t  start = 0;
        std::int32_t  end   = 0;
    };

    // Over `text`, the nodes made through `converter`.
    ArithmeticParser(std::string_view text, Converter *converter);

    // The next token's first character, spaces skipped; '\0' at the end.
    char peek();

    // Whether the whole text is a sum, into `*result`.
    bool parseAll(Operand *result);
    bool parseSum(Operand *result);
    bool parseProduct(Operand *result);
    bool parseOperand(Operand *result);
    bool parseName(Operand *result);
    bool parseNumber(Operand *result);

    // `*left` made the binary call of `operation` (at `at`) over it and
    // `right`.
    void makeBinary(const char *at, Operand *left, const Operand &right);
    Position position(std::int32_t start, std::int32_t end) const;
    std::int32_t offset(const char *at) const { return std::int32_t(at - d_begin_p); }

    const char *d_begin_p;
    const char *d_next_p;
    const char *d_end_p;
    Converter  *d_converter_p;
};

}  // namespace syntax
}  // namespace ryhqiv

#endif
