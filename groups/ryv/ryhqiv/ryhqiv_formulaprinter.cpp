/*
 * Walks a formula syntax tree recursively and writes it to a stream as text, choosing each node's
 * form by its variant index. Expressions, arguments and references call one another down to names,
 * cells and literal values. The one state carried along is d_context, which describes the
 * innermost enclosing operator: printOperator replaces it for its operands, judges its own
 * parentheses by the one it found, and puts that back at the end. Nodes that are not operators
 * leave it untouched.
 */
#include <ryhqiv_formulaprinter.h>

#include <ryhqiv_cellid.h>
#include <ryhqiv_intrinsictable.h>

#include <ryhzx_value.h>

#include <ostream>
#include <sstream>

namespace ryhqiv {

namespace {

const char k_UNSET[] = "(kyr nil)";

// Picks the operators whose operand is parenthesized whenever it is itself printed as an operator:
// "-($(abc) + $(xyz))", but "-$(abc)".
bool isUnaryForPrinting(std::int32_t id)
{
    return id == IntrinsicTable::e_OP_NEGATE || id == IntrinsicTable::e_OP_PERCENT
           || id == 159;   // "not"
}

}  // close unnamed namespace

// Precedence 0 and the clear flags stand for "no enclosing operator": with them the tests in
// printOperator ask for no parentheses around an outermost operator, as long as its precedence is
// not negative.
FormulaPrinter::FormulaPrinter(std::ostream &stream)
: d_stream(stream)
, d_context{20, false, 0, false, false}
{
}

std::string FormulaPrinter::toString(const syntax::Expression &expression)
{
    std::ostringstream text;
    FormulaPrinter(text).printExpression(expression);
    return text.str();
}

void FormulaPrinter::printName(const syntax::Variable &variable)
{
    if (!variable.relative) {
        d_stream << "::";
    }
    for (std::size_t i = 0; i < variable.nameSpace.size(); ++i) {
        if (i) {
            d_stream << "::";
        }
        d_stream << variable.nameSpace[i].view();
    }
    // The loop puts "::" only between parts, so the one before the id is added here; path {a, b}
    // gives "a::b::$(x)", an empty path just "$(x)".
    if (!variable.nameSpace.empty()) {
        d_stream << "::";
    }
    d_stream << "$(" << variable.id.view() << ')';
}

void FormulaPrinter::printColumnLetters(std::uint32_t column)
{
    char letters[CellIdUtil::k_MAX_LETTERS];
    // The letters are written by count, so the buffer needs no terminating null. Column 27 gives
    // "AA", 52 gives "AZ" and 0 gives "@".
    d_stream.write(letters, std::streamsize(CellIdUtil::columnLetters(letters, column)));
}

void FormulaPrinter::printCellId(const syntax::CellId &cell)
{
    if (!cell.columnRelative) {
        d_stream << '$';
    }
    printColumnLetters(cell.column);
    if (!cell.rowRelative) {
        d_stream << '$';
    }
    d_stream << cell.row;
}

void FormulaPrinter::printColumnId(const syntax::ColumnId &column)
{
    printColumnLetters(column.index);
}

void FormulaPrinter::printReference(const syntax::VariableBang &end)
{
    if (end.hasVariable) {
        printName(end.variable);
        d_stream << '!';
    }
    switch (end.id.index()) {
      case 1:
        printCellId(std::get<1>(end.id));
        break;
      case 2:
        printColumnId(std::get<2>(end.id));
        break;
      case 3:
        d_stream << std::get<3>(end.id).view();
        break;
      default:
        // Reached when no cell, column or name is set, so a half-built range still prints as "(kyr
        // nil) : (kyr nil)".
        d_stream << k_UNSET;
    }
}

void FormulaPrinter::printArguments(const std::pmr::vector<syntax::Argument> &arguments)
{
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        if (i) {
            d_stream << ", ";
        }
        printArgument(arguments[i]);
    }
}

void FormulaPrinter::printArgument(const syntax::Argument &argument)
{
    switch (argument.data.index()) {
      case 1:
        printExpression(std::get<1>(argument.data));
        break;
      case 2: {
        const syntax::CellRange &range = std::get<2>(argument.data);
        printReference(range.begin);
        d_stream << " : ";
        printReference(range.end);
      } break;
      case 3: {
        const syntax::SlippyCellRange &range = std::get<3>(argument.data);
        printReference(range.begin);
        d_stream << '[';
        printExpression(range.beginOffset);
        d_stream << "] : ";
        printReference(range.end);
        d_stream << '[';
        printExpression(range.endOffset);
        d_stream << ']';
      } break;
      default:
        d_stream << k_UNSET;
    }
}

void FormulaPrinter::printOperator(const syntax::IntrinsicFunction &call,
                                   const char                      *symbol,
                                   std::int32_t                     precedence,
                                   bool                             rightOperandFlag)
{
    // The enclosing context is kept in a local because d_context must already describe this
    // operator when the operands print, while the parentheses depend on the operator outside.
    const OperatorContext saved = d_context;
    d_context = {call.id, rightOperandFlag, precedence, false,
                 isUnaryForPrinting(call.id)};
    // In "abc - (xyz - foo)" the inner minus has equal precedence, but it is a right operand and
    // minus has its flag clear, so it is parenthesized. In "abc - xyz - foo" the inner minus is
    // the first operand and stays bare. The same rule gives "$(abc) - ($(xyz) * $(foo))", although
    // "*" binds tighter.
    const bool parenthesized = precedence < saved.precedence
                               || (!saved.rightOperandFlag && saved.rightOperand)
                               || saved.unary;
    if (parenthesized) {
        d_stream << '(';
    }
    if (call.args.size() == 1) {
        // Percent is the one operator written after its operand ("50%"); other single-argument
        // calls put the symbol in front.
        if (call.id == IntrinsicTable::e_OP_PERCENT) {
            printArgument(call.args[0]);
            d_stream << symbol;
        }
        else {
            d_stream << symbol;
            printArgument(call.args[0]);
        }
    }
    else {
        for (std::size_t i = 0; i < call.args.size(); ++i) {
            if (i) {
                d_stream << ' ' << symbol << ' ';
                // Set only from the second operand on. Nested operators restore the context when
                // they finish, so the flag still holds for later operands.
                d_context.rightOperand = true;
            }
            printArgument(call.args[i]);
        }
    }
    if (parenthesized) {
        d_stream << ')';
    }
    // Without this, whatever the enclosing operator prints next would be judged against this
    // operator instead.
    d_context = saved;
}

void FormulaPrinter::printExpression(const syntax::ExpressionPtr &expression)
{
    if (expression) {
        printExpression(*expression);
    }
    else {
        d_stream << k_UNSET;
    }
}

void FormulaPrinter::printExpression(const syntax::Expression &expression)
{
    const syntax::Expression::Data &data = expression.data;
    switch (data.index()) {
      case 1:
        d_stream << std::get<1>(data).value;
        break;
      case 2:
        printName(std::get<2>(data));
        break;
      case 3:
      case 5: {
        // Alternatives 3 and 5 print alike, so both are read through one reference.
        const syntax::PropertyAccess &access = data.index() == 3 ? std::get<3>(data)
                                                                 : std::get<5>(data);
        printName(access.variable);
        d_stream << '.' << access.property.view();
      } break;
      case 4:
        printReference(std::get<4>(data));
        break;
      case 6:
        d_stream << '[';
        printArguments(std::get<6>(data).elements);
        d_stream << ']';
        break;
      case 7: {
        const syntax::Subscript &subscript = std::get<7>(data);
        printExpression(subscript.lhs);
        d_stream << '[';
        printExpression(subscript.offset);
        d_stream << ']';
      } break;
      case 8: {
        const syntax::Function &function = std::get<8>(data);
        // Only the call without arguments shortens to "."; "row(1)" keeps its name and prints
        // "$(row)(1)".
        if (function.args.empty() && function.id.id.view() == "row") {
            d_stream << '.';
            break;
        }
        printName(function.id);
        d_stream << '(';
        printArguments(function.args);
        d_stream << ')';
      } break;
      case 9: {
        const syntax::IntrinsicFunction &call = std::get<9>(data);
        // The id indexes the intrinsic table, so one outside 0 to k_NUM_ROWS - 1 prints the marker
        // and never reaches record().
        if (call.id < 0 || unsigned(call.id) >= IntrinsicTable::k_NUM_ROWS) {
            d_stream << k_UNSET;
            break;
        }
        const IntrinsicRecord &record = IntrinsicTable::record(unsigned(call.id));
        // A record without a symbol prints as a call under its table name, which is why "!abc"
        // comes out as "not($(abc))".
        if (record.symbol) {
            printOperator(call, record.symbol, record.precedence,
                          record.rightOperand != 0);
            break;
        }
        d_stream << record.name << '(';
        printArguments(call.args);
        d_stream << ')';
      } break;
      default:
        d_stream << k_UNSET;
    }
}

}  // namespace ryhqiv
