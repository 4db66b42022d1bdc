#ifndef INCLUDED_RYHQIV_ARITHMETICPARSER
#define INCLUDED_RYHQIV_ARITHMETICPARSER

// The expression language's tree (jatx_parsetree.h) of a formula of plain
// arithmetic, read in one pass without the language's lexer and parser:
// most column formulas are names, subscripts of names, decimal integers
// and the four operators, and the general parser's operator and operand
// stacks cost more than the formula.  The tree is the one the general
// parser gives for the same text, node by node (kinds, tokens, forms,
// heights, end positions); any text outside these shapes is left to it.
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
// Memory: the nodes and lists from the allocator given, which frees them
// wholesale; the tokens point into the text.
//
// Thread safety: reentrant.
//
//   const jatx::Node *root = ryhqiv::syntax::ArithmeticParser::parse(text, &arena);
//   if (!root) { /* the general parser */ }

#include <jatx_parsetree.h>

#include <string_view>

namespace kyrma {
class Allocator;
}

namespace ryhqiv {
namespace syntax {

class ArithmeticParser {
  public:
    // The tree of `text` when it is of the shapes above, else null.
    static const jatx::Node *parse(std::string_view text, kyrma::Allocator *allocator);

  private:
    ArithmeticParser(std::string_view text, kyrma::Allocator *allocator);

    // The next token's first character, spaces skipped; '\0' at the end.
    char peek();

    const jatx::Node *parseSum();
    const jatx::Node *parseProduct();
    const jatx::Node *parseOperand();
    const jatx::Node *parseName();
    const jatx::Node *parseNumber();

    // The binary call of `operation` over `left` and `right`.
    const jatx::Node *makeBinary(const jatx::Token &operation,
                                 const jatx::Node  *left,
                                 const jatx::Node  *right);
    const jatx::Node *makeNode(int kind, void *body, int height, std::int32_t end);
    jatx::Token       token(int kind, const char *begin, const char *end) const;

    template <class BODY>
    BODY *newBody(const BODY &body);

    const char       *d_begin_p;
    const char       *d_next_p;
    const char       *d_end_p;
    kyrma::Allocator *d_allocator_p;
};

}  // namespace syntax
}  // namespace ryhqiv

#endif
