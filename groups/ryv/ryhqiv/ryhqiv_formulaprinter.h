#ifndef INCLUDED_RYHQIV_FORMULAPRINTER
#define INCLUDED_RYHQIV_FORMULAPRINTER

// Writes a formula parse tree (ryhqiv_syntax.h) back as text, for the
// messages of the formula compiler: names quoted ("$(x)", "ns::$(x)",
// "::ns::$(x)" when absolute), cell ids in spreadsheet notation ($A$1,
// AA7, @3), operators infix with spaces (" + ") and the parentheses their
// precedence needs, unary ones ("-x", "!x", "50%") without spaces, the call
// row() as ".", calls as name(a, b), tuples as [a, b], ranges as
// "A1 : B2", and "(kyr nil)" for anything unset.
//
// Parentheses: an operator expression is parenthesized when its
// precedence is below the enclosing operator's, when it is a right operand
// of an operator whose right-operand flag is clear (a - (b - c), a - (b *
// c); but a + b + c), and inside a unary operator (-(a + b)).  Names,
// calls, tuples and subscripts pass the enclosing operator through, so
// f((a + b)) as the right operand of "*" keeps its parentheses.  Operator
// data (symbol, precedence, right-operand flag) are the intrinsic table's.
//
// The text is for people: it does not always parse back into the same
// tree ("##modulus" prints as "mod", texts print without escapes).
//
// Thread safety: a printer is one thread's; the tree is only read.
//
//   std::ostringstream text;
//   ryhqiv::FormulaPrinter(text).printExpression(expression);

#include <ryhqiv_syntax.h>

#include <cstdint>
#include <iosfwd>
#include <string>

namespace ryhqiv {

class FormulaPrinter {
  public:
    // Prints to `stream`, starting outside every operator.
    explicit FormulaPrinter(std::ostream &stream);
    FormulaPrinter(const FormulaPrinter &)            = delete;
    FormulaPrinter &operator=(const FormulaPrinter &) = delete;

    void printExpression(const syntax::Expression &expression);

    // A null expression prints "(kyr nil)".
    void printExpression(const syntax::ExpressionPtr &expression);

    void printArgument(const syntax::Argument &argument);
    void printName(const syntax::Variable &variable);
    void printCellId(const syntax::CellId &cell);
    void printColumnId(const syntax::ColumnId &column);

    // The text of `expression` printed by a fresh printer.
    static std::string toString(const syntax::Expression &expression);

  private:
    struct OperatorContext {
        std::int32_t id;
        bool         rightOperandFlag;
        std::int32_t precedence;
        bool         rightOperand;   // printing an operand after the first
        bool         unary;
    };

    void printColumnLetters(std::uint32_t column);
    void printReference(const syntax::VariableBang &reference);
    void printArguments(const std::pmr::vector<syntax::Argument> &arguments);
    void printOperator(const syntax::IntrinsicFunction &call,
                       const char                      *symbol,
                       std::int32_t                     precedence,
                       bool                             rightOperandFlag);

    std::ostream   &d_stream;
    OperatorContext d_context;
};

}  // namespace ryhqiv

#endif
