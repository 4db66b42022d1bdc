/*
 * Turns a formula's text into an Expression tree. parse() lets ArithmeticParser try first and
 * otherwise has the general parser build a syntax tree, which Converter walks recursively, with
 * NameParser reading the names. A part that cannot be converted records a message and yields a
 * null or partly filled node while the walk goes on, so a tree counts only when it has a root and
 * the converter holds no errors. parseFormula() sits on top and stores a failure as an error value
 * in the expression itself.
 */
#include <ryhqiv_formulaparser.h>

#include <ryhqiv_arithmeticparser.h>
#include <ryhqiv_castcache.h>
#include <ryhqiv_cellid.h>
#include <ryhqiv_intrinsictable.h>

#include <ryhzx_allocatorstore.h>
#include <ryhzx_runtime.h>

#include <ryhzx_error.h>
#include <ryhzx_value.h>

#include <jatx_parser.h>
#include <jatx_valueliteralutil.h>

#include <kemb_stringutil.h>
#include <kemd_datum.h>
#include <kemd_manageddatum.h>
#include <kemma_localsequentialallocator.h>
#include <kyrma_defaultallocator.h>

#include <cstdint>
#include <memory>
#include <string_view>
#include <utility>

namespace ryhqiv {
namespace syntax {

namespace {

const char k_RANGE_OUTSIDE_ARGUMENT[] =
    "Ranges can only be arguments or Tuple elements.";
const char k_UNKNOWN_NODE[]   = "Internal error: Unknown node type in parse tree.";
const char k_PROPERTY_OF[]    = "Properties can be accessed from names only.";
const char k_EMPTY_FUNCTION[] = "Internal Error CI01: Empty function name.";
const char k_DECIMAL[]        = "Error LI01: Decimal64 is not supported.";
const char k_RANGE_OF[]       = "Ranges must be based on names.";
const char k_LAST_ROW_OFFSET[] = "rows()-1";

// Rows of the intrinsic table that operators convert to.
enum : int {
    // No row of the table but a mark below all of them. convertCall tests for it before it uses
    // the index.
    e_UNARY_PLUS = -1,
    e_NOT        = 159,
    // convertCall takes any index from here upwards as "not in the table".
    e_NONE       = int(IntrinsicTable::k_NOT_FOUND)
};

// The message for a literal of `kind` that did not convert, or null.
const char *badLiteralMessage(std::int32_t kind)
{
    // Other kinds give null, and convertLiteral then records nothing.
    switch (kind) {
      case jatx::TokenKind::e_HEXADECIMAL:
        return "Internal Error LI02: Bad integer.";
      case jatx::TokenKind::e_INTEGER:
        return "Internal Error LI03: Bad integer64.";
      case jatx::TokenKind::e_REAL:
        return "Internal Error LI04: Bad number.";
      case jatx::TokenKind::e_INTEGER32:
        return "Internal Error LI05: Bad integer32.";
      case jatx::TokenKind::e_INTEGER64:
        return "Internal Error LI06: Bad integer64.";
      default:
        return nullptr;
    }
}

// `text` must not be empty, since its first character is read. The longer operators are compared
// first because the switch sees one character: "<=" would otherwise come out as '<'.
int binaryOperatorIndex(std::string_view text)
{
    if (text == "<=") {
        return IntrinsicTable::e_OP_LESS_EQUAL;
    }
    if (text == ">=") {
        return IntrinsicTable::e_OP_GREATER_EQUAL;
    }
    if (text == "!=" || text == "<>") {
        return IntrinsicTable::e_OP_NOT_EQUAL;
    }
    if (text == "||") {
        return IntrinsicTable::e_OP_OR;
    }
    if (text == "&&") {
        return IntrinsicTable::e_OP_AND;
    }
    switch (text[0]) {
      case '%': return IntrinsicTable::e_OP_MODULUS;
      case '&': return IntrinsicTable::e_OP_AMPERSAND;
      case '*': return IntrinsicTable::e_OP_TIMES;
      case '+': return IntrinsicTable::e_OP_PLUS;
      case '-': return IntrinsicTable::e_OP_MINUS;
      case '/': return IntrinsicTable::e_OP_DIVIDE;
      case '<': return IntrinsicTable::e_OP_LESS;
      case '=': return IntrinsicTable::e_OP_EQUAL;
      case '>': return IntrinsicTable::e_OP_GREATER;
      case '^': return IntrinsicTable::e_OP_POWER;
      default:  return e_NONE;   // '|': looked up by name
    }
}

// Tells a '#' used as an index, as in a[1]:a[#], which convertRange replaces by the last row.
bool isHashPrimary(const jatx::Node &node)
{
    return node.kind() == jatx::NodeKind::e_CALL
           && node.call().form == jatx::CallForm::e_HASH;
}

bool equalsCaseless(std::string_view text, const char *word)
{
    return kemb::StringUtil::areEqualCaseless(word, text.data(), text.size());
}

}  // close unnamed namespace

Converter::Converter(const char                *text,
                     ryhzx::RuntimeStringStore *store,
                     kyrma::Allocator          *allocator)
: ConversionContext(text, store, allocator)
{
}

// The end follows the rightmost operand, so closing brackets are not counted: f(1, 23) ends at 7,
// right after 23, and a[1] ends at 3. A call without arguments ends with its token, so f() ends at
// 1.
std::int32_t Converter::end(const jatx::Node &node)
{
    switch (node.kind()) {
      case jatx::NodeKind::e_NAME:
        return tokenEnd(node.name().tokens.last()->value);
      case jatx::NodeKind::e_CALL: {
        const jatx::Call &call = node.call();
        return call.arguments.empty() ? tokenEnd(call.token)
                                      : end(*call.arguments.last()->value);
      }
      case jatx::NodeKind::e_SUBSCRIPT:
        return end(*node.subscript().index);
      case jatx::NodeKind::e_RANGE:
        return end(*node.range().second);
      case jatx::NodeKind::e_PROPERTY:
        return tokenEnd(node.property().name);
      default:   // a literal (a raw string's end is the parser's)
        return node.endPosition();
    }
}

Position Converter::position(const jatx::Node &node) const
{
    // Answered before end() is asked, which has no rule of its own for this kind.
    if (node.kind() == jatx::NodeKind::e_LET) {
        return ConversionContext::position(0, 0);
    }
    return ConversionContext::position(jatx::Node::position(node), end(node));
}

ExpressionPtr Converter::makeNode(const Position &where)
{
    ExpressionPtr node = std::allocate_shared<Expression>(nodeAllocator());
    node->position     = where;
    return node;
}

ExpressionPtr Converter::convertExpression(const jatx::Node &node)
{
    // For the kinds under default the empty position is never read: convertExpressionAt uses
    // `where` only for the four kinds listed here.
    switch (node.kind()) {
      case jatx::NodeKind::e_CALL:
      case jatx::NodeKind::e_LITERAL:
      case jatx::NodeKind::e_SUBSCRIPT:
      case jatx::NodeKind::e_RANGE:
        return convertExpressionAt(node, position(node));
      default:
        // Positioned by their own rules.
        return convertExpressionAt(node, Position());
    }
}

ExpressionPtr Converter::convertExpressionAt(const jatx::Node &node,
                                             const Position   &where)
{
    switch (node.kind()) {
      case jatx::NodeKind::e_NAME:
        return std::allocate_shared<Expression>(nodeAllocator(), convertName(node));
      case jatx::NodeKind::e_CALL:
        return convertCall(node, where);
      case jatx::NodeKind::e_LITERAL:
        return convertLiteralNode(node.literal().token, where);
      case jatx::NodeKind::e_SUBSCRIPT:
        return convertSubscript(node, where);
      case jatx::NodeKind::e_RANGE:
        // convertArguments takes the ranges it allows itself, so one that arrives here stands
        // where none may be. The null goes into the parent node, and the recorded message makes
        // parse() drop the whole tree.
        addError(where, k_RANGE_OUTSIDE_ARGUMENT);
        return nullptr;
      case jatx::NodeKind::e_PROPERTY:
        return convertProperty(node);
      default:
        addError(ConversionContext::position(0, 0), k_UNKNOWN_NODE);
        return nullptr;
    }
}

std::pmr::vector<Argument> Converter::convertArguments(
                                const jatx::NodeList<const jatx::Node *> &nodes)
{
    return convertArguments(nodes, true);
}

std::pmr::vector<Argument> Converter::convertArguments(
                                const jatx::NodeList<const jatx::Node *> &nodes,
                                bool                                      ranges)
{
    std::pmr::vector<Argument> arguments(nodeAllocator());
    arguments.reserve(std::size_t(nodes.count()));
    for (const jatx::Node *node : nodes) {
        // With `ranges` false a range falls through to convertExpressionAt, which reports it.
        if (ranges && node->kind() == jatx::NodeKind::e_RANGE) {
            arguments.push_back(convertRange(*node));
            continue;
        }
        // Computed once and used for both the expression and its argument. A null expression is
        // appended as well, so the arguments keep their places.
        const Position where = position(*node);
        appendArgument(&arguments, convertExpressionAt(*node, where), where);
    }
    return arguments;
}

void Converter::appendArgument(std::pmr::vector<Argument> *arguments,
                               const ExpressionPtr        &expression,
                               const Position             &where)
{
    Argument &argument = arguments->emplace_back();
    argument.data.emplace<1>(expression);
    argument.position = where;
}

// Returns the expression by value because convertProperty takes the variable out of it again.
Expression Converter::convertName(const jatx::Node &node)
{
    NameParser name(this, node.name());
    Expression expression(nodeAllocator());
    makeName(&expression, name);
    return expression;
}

ExpressionPtr Converter::convertNameToken(const jatx::Token &token)
{
    // Made in place: no expression moved into the shared node.
    NameParser          name(this, token);
    const ExpressionPtr node = std::allocate_shared<Expression>(nodeAllocator());
    makeName(node.get(), name);
    return node;
}

void Converter::makeName(Expression *expression, NameParser &name)
{
    expression->position = name.position();
    // On failure the message is already recorded, and the expression keeps only its position.
    if (!name.checkStandalone()) {
        return;
    }
    // A column of either sort makes a reference, so t!A1 and t!abc end up in alternative 4, while
    // a plain abc is a variable in alternative 2.
    if (name.column() != NameParser::k_NONE || !name.columnName().empty()) {
        expression->data.emplace<4>(name.makeReference());
    }
    else {
        expression->data.emplace<2>(name.makeVariable());
    }
}

// Gives one of two forms. A1:B2 becomes a CellRange with fixed ends. A5:B# and a[1]:a[#] become a
// SlippyCellRange: columns with an offset expression at either end. After an error the argument
// holds no more than its position.
Argument Converter::convertRange(const jatx::Node &node)
{
    const jatx::Range &range = node.range();
    const Position     where = position(node);
    Argument           argument(nodeAllocator());
    argument.position = where;

    const bool names = range.first->kind() == jatx::NodeKind::e_NAME
                       && range.second->kind() == jatx::NodeKind::e_NAME;
    const bool subscripts = range.first->kind() == jatx::NodeKind::e_SUBSCRIPT
                            && range.second->kind() == jatx::NodeKind::e_SUBSCRIPT;
    // Both ends must be of the same sort; a name paired with a subscript is refused.
    if (!names && !subscripts) {
        addError(where, k_RANGE_OF);
        return argument;
    }
    const jatx::Node &first  = names ? *range.first : *range.first->subscript().object;
    const jatx::Node &second = names ? *range.second : *range.second->subscript().object;
    NameParser begin(this, first.name());
    NameParser end(this, second.name());
    // Stops at the first bad end, so the second one adds no message of its own.
    if (!begin.checkRangePart() || !end.checkRangePart()) {
        return argument;
    }
    // Has to follow the checks: in ns::abc the move empties the id but leaves the namespace, which
    // checkRangePart would report as a missing variable.
    begin.takeNameAsColumn();
    end.takeNameAsColumn();

    // The second end alone decides. In A5:B# both ends then become bare columns, and row 5 is kept
    // through begin.rowOffset() below.
    const bool   hash        = end.row() == CellIdUtil::k_LAST_ROW;
    VariableBang beginPart   = hash ? begin.makeColumnReference() : begin.makeReference();
    VariableBang endPart     = hash ? end.makeColumnReference() : end.makeReference();
    // The checks above let a malformed cell id through, because it still sets a column; its
    // message is noticed here. An error from earlier in the formula ends the work too, since the
    // tree is lost anyway.
    if (hasErrors()) {
        return argument;
    }
    if (!subscripts && !hash) {
        CellRange &cells = argument.data.emplace<2>(nodeAllocator());
        cells.begin      = std::move(beginPart);
        cells.end        = std::move(endPart);
        cells.position   = where;
        return argument;
    }
    SlippyCellRange &slippy = argument.data.emplace<3>(nodeAllocator());
    slippy.begin            = std::move(beginPart);
    slippy.end              = std::move(endPart);
    slippy.position         = where;
    if (subscripts) {
        const jatx::Node &endIndex = *range.second->subscript().index;
        slippy.beginOffset = convertExpression(*range.first->subscript().index);
        // '#' has no value of its own, so it is replaced by the last row's expression and not
        // converted.
        slippy.endOffset   = isHashPrimary(endIndex) ? lastRowOffset()
                                                     : convertExpression(endIndex);
    }
    else {
        slippy.beginOffset = begin.rowOffset();
        slippy.endOffset   = lastRowOffset();
    }
    return argument;
}

ExpressionPtr Converter::lastRowOffset()
{
    // The fixed text is parsed once for the process: the tree is read-only
    // and its tokens point into the text, which lives as long.
    static const kyrma::ManagedPtr<jatx::ParseTree> s_tree = [] {
        // The tree outlives the formula being converted, so it comes from the global allocator and
        // not from the converter's.
        kyrma::Allocator *global = kyrma::DefaultAllocator::orGlobal(nullptr);
        jatx::ParseErrors errors(global);
        return jatx::Parser::parse(&errors, k_LAST_ROW_OFFSET, global);
    }();
    // Converted anew on each call: the syntax tree is shared, but the nodes come from this
    // converter's allocator and belong to this formula.
    return convertExpression(*s_tree->root());
}

// Gives a row of the intrinsic table, e_UNARY_PLUS or e_NONE. The form has to be looked at before
// the text: '-' is negation as a prefix and subtraction between two operands. What the switch does
// not settle is looked up by name.
int Converter::functionIndex(const jatx::Call &call, const Position &where)
{
    const std::string_view text = call.token.text();
    if (text.empty()) {
        addError(where, k_EMPTY_FUNCTION);
        return e_NONE;
    }
    switch (call.form) {
      case jatx::CallForm::e_PREFIX:
        if (text == "!") {
            return e_NOT;
        }
        if (text == "-") {
            return IntrinsicTable::e_OP_NEGATE;
        }
        if (text == "+") {
            return e_UNARY_PLUS;
        }
        break;
      case jatx::CallForm::e_BINARY: {
        const int index = binaryOperatorIndex(text);
        // An operator without a fixed row leaves the switch and gets the lookup by name at the
        // end.
        if (index != e_NONE) {
            return index;
        }
      } break;
      case jatx::CallForm::e_POSTFIX:
        if (text == "%") {
            return IntrinsicTable::e_OP_PERCENT;
        }
        break;
      default:
        break;
    }
    return int(IntrinsicTable::findIntrinsic(text.data(), text.size()));
}

ExpressionPtr Converter::convertCall(const jatx::Node &node, const Position &where)
{
    const jatx::Call &call = node.call();
    // A tuple is settled before functionIndex, which would treat its token as a function's name.
    // Its elements may be ranges.
    if (call.form == jatx::CallForm::e_TUPLE) {
        ExpressionPtr tuple   = makeNode(where);
        Tuple        &payload = tuple->data.emplace<6>(nodeAllocator());
        payload.elements      = convertArguments(call.arguments);
        payload.position      = where;
        return tuple;
    }
    const int index = functionIndex(call, where);
    if (index == e_UNARY_PLUS) {
        // Unary plus leaves no node behind: +5 converts to the literal 5, positioned at the 5.
        return convertExpression(*call.arguments.first()->value);
    }
    if (index >= e_NONE) {
        const std::string_view text = call.token.text();
        // Looked at only for names the table lacks, in any mix of case. The literal is positioned
        // at its token alone.
        if (equalsCaseless(text, "true") || equalsCaseless(text, "false")) {
            return convertLiteralNode(call.token, tokenPosition(call.token));
        }
        ExpressionPtr function = makeNode(where);
        Function     &payload  = function->data.emplace<8>(nodeAllocator());
        // A lone "." becomes a call of "row" without arguments.
        payload.id.id          = string(text == "." ? std::string_view("row") : text);
        payload.id.position    = where;
        payload.position       = where;
        if (text != ".") {
            payload.args = convertArguments(call.arguments);
        }
        return function;
    }
    // The operands of an operator are no call's arguments: a range there
    // is reported (1 + A1:B2).
    const bool operands = call.form == jatx::CallForm::e_BINARY
                          || call.form == jatx::CallForm::e_PREFIX
                          || call.form == jatx::CallForm::e_POSTFIX;
    // In sum(A1:B2) the range is an argument and is kept.
    return makeIntrinsic(index, convertArguments(call.arguments, !operands), where);
}

ExpressionPtr Converter::makeIntrinsic(int                          index,
                                       std::pmr::vector<Argument> &&arguments,
                                       const Position              &where)
{
    ExpressionPtr      intrinsic = makeNode(where);
    IntrinsicFunction &payload   = intrinsic->data.emplace<9>(nodeAllocator());
    payload.id                   = index;
    // Both vectors use the node allocator, so the move hands over the storage without copying
    // arguments.
    payload.args                 = std::move(arguments);
    payload.position             = where;
    return intrinsic;
}

// Builds the node a binary call gets from convertCall, but from operands that are already
// converted. There is no lookup by name here, so `operation` must be an operator that
// binaryOperatorIndex knows; "|" would give e_NONE.
ExpressionPtr Converter::makeBinary(std::string_view     operation,
                                    const Position      &where,
                                    const ExpressionPtr &left,
                                    const Position      &leftWhere,
                                    const ExpressionPtr &right,
                                    const Position      &rightWhere)
{
    std::pmr::vector<Argument> arguments(nodeAllocator());
    arguments.reserve(2);
    appendArgument(&arguments, left, leftWhere);
    appendArgument(&arguments, right, rightWhere);
    return makeIntrinsic(binaryOperatorIndex(operation), std::move(arguments), where);
}

ExpressionPtr Converter::convertSubscript(const jatx::Node &node, const Position &where)
{
    const jatx::Subscript &subscript = node.subscript();
    // Converted in a statement of its own: as two arguments of one call the conversions could run
    // in either order, and so could their messages. parseFormula shows the last message, so the
    // order matters.
    const ExpressionPtr    lhs       = convertExpression(*subscript.object);
    return makeSubscript(lhs, convertExpression(*subscript.index), where);
}

ExpressionPtr Converter::makeSubscript(const ExpressionPtr &lhs,
                                       const ExpressionPtr &offset,
                                       const Position      &where)
{
    ExpressionPtr result  = makeNode(where);
    Subscript    &payload = result->data.emplace<7>();
    payload.lhs           = lhs;
    payload.offset        = offset;
    payload.position      = where;
    return result;
}

ExpressionPtr Converter::convertProperty(const jatx::Node &node)
{
    const jatx::Property &property = node.property();
    if (property.object->kind() != jatx::NodeKind::e_NAME) {
        addError(position(node), k_PROPERTY_OF);
        return nullptr;
    }
    Expression object = convertName(*property.object);
    // Only a plain variable has properties here; a cell such as A1 is a name too, but arrives as
    // alternative 4 and is refused.
    if (object.data.index() != 2) {
        addError(position(*property.object), k_PROPERTY_OF);
        return nullptr;
    }
    // Spans the object and the property's name: prop.price at the start of the text gives 0 to 10.
    const Position  where   = ConversionContext::position(
        jatx::Node::position(*property.object), tokenEnd(property.name));
    ExpressionPtr   result  = makeNode(where);
    PropertyAccess &payload = result->data.emplace<3>(nodeAllocator());
    payload.variable        = std::move(std::get<2>(object.data));
    payload.property        = string(property.name.text());
    payload.position        = where;
    return result;
}

ExpressionPtr Converter::convertLiteralNode(const jatx::Token &token,
                                            const Position    &where)
{
    ExpressionPtr literal = makeNode(where);
    literal->data.emplace<1>().value = convertLiteral(token);
    return literal;
}

// Gives the literal's value, or an unset one when it cannot be converted. Numbers of every kind
// end up as doubles, so large integers are rounded: 9007199254740993 becomes 9007199254740992.
ryhzx::Value Converter::convertLiteral(const jatx::Token &token)
{
    ryhzx::Value value;
    if (token.kind == jatx::TokenKind::e_INTEGER) {
        // Up to 18 decimal digits fit 64 bits whatever they are: the number
        // that the literal's datum (a double or an integer64) gives below.
        const std::string_view digits = token.text();
        if (!digits.empty() && digits.size() <= 18) {
            std::int64_t number = 0;
            std::size_t  i      = 0;
            // Builds the number digit by digit, 42 as 4 and then 4 * 10 + 2. Any other character
            // stops the loop early, and the token takes the general way below.
            while (i < digits.size() && digits[i] >= '0' && digits[i] <= '9') {
                number = number * 10 + (digits[i] - '0');
                ++i;
            }
            if (i == digits.size()) {
                value.setNumber(double(number));
                return value;
            }
        }
    }
    // Refused before the general conversion is tried.
    if (token.kind == jatx::TokenKind::e_DECIMAL) {
        addError(tokenPosition(token), k_DECIMAL);
        return value;
    }
    // Small literals stay on the stack, larger ones spill over to the converter's allocator.
    // Declared before the datum, so that it is destroyed after it.
    kemma::LocalSequentialAllocator<256> scratch(allocator());
    kemd::ManagedDatum                   datum(&scratch);
    jatx::ValueLiteralUtil::toDatum(token, &datum);
    const kemd::Datum &literal = datum.datum();
    switch (literal.type()) {
      case kemd::Datum::e_INTEGER:
        value.setNumber(literal.theInteger());
        break;
      case kemd::Datum::e_DOUBLE:
        value.setNumber(literal.theDouble());
        break;
      case kemd::Datum::e_INTEGER64:
        value.setNumber(double(literal.theInteger64()));
        break;
      case kemd::Datum::e_STRING: {
        const std::string_view text = literal.theString();
        // The datum's text dies with the scratch memory on return, so the value gets a string from
        // the store.
        value.setText(stringStore()->createString(text.data(), text.size()));
      } break;
      case kemd::Datum::e_BOOLEAN:
        value.setLogical(literal.theBoolean());
        break;
      case kemd::Datum::e_ERROR:
        // The value stays unset; the message is what makes parse() fail.
        if (const char *message = badLiteralMessage(token.kind)) {
            addError(tokenPosition(token), message);
        }
        break;
      default:
        break;
    }
    return value;
}

// Returns 0 with `result` filled and `errors` reset, or -1 with the collected messages and
// `result` untouched.
int parse(Expression                *result,
          ParseErrors               *errors,
          const char                *text,
          ryhzx::RuntimeStringStore *store,
          kyrma::Allocator          *allocator)
{
    Converter converter(text, store, allocator);
    // Plain arithmetic is read straight into the tree the conversion of
    // the general parser's tree would give.
    ExpressionPtr root = ArithmeticParser::parse(std::string_view(text), &converter);
    // Null means the quick reader did not take the text. The general way continues with the same
    // converter, and so with the same allocators and error list.
    if (!root) {
        root = parseAndConvert(&converter, text, store, allocator);
    }
    // Both tests are needed: a tuple with a bad element still gives a root, and only the error
    // list tells that a part of it is null.
    if (root && !converter.hasErrors()) {
        *result = std::move(*root);
        errors->reset();
        return 0;
    }
    *errors = std::move(converter.errors());
    return -1;
}

ExpressionPtr parseAndConvert(Converter                 *converter,
                              const char                *text,
                              ryhzx::RuntimeStringStore *store,
                              kyrma::Allocator          *allocator)
{
    // A given allocator wins over the runtime, the same rule by which ConversionContext picks its
    // memory.
    ryhzx::Runtime   *runtime =
        !allocator && store ? CastCache::cast<ryhzx::Runtime>(store) : nullptr;
    kyrma::Allocator *treeAllocator =
        runtime ? ryhzx::AllocatorStore::tagged(runtime->allocator(), "vparse")
                : kyrma::DefaultAllocator::orDefault(allocator);

    // The parser's tree lives only while it is converted: it and its nodes
    // come straight from the stack, so that a formula's parse asks the heap
    // for nothing it gives back at once.
    kemma::LocalSequentialAllocator<4096> treeBlocks(treeAllocator);
    jatx::ParseErrors                     parseErrors(treeAllocator);
    // Declared after treeBlocks and therefore destroyed before the memory it lives in. The
    // converted nodes come from the converter's allocators and do not depend on it.
    const kyrma::ManagedPtr<jatx::ParseTree> tree =
        jatx::Parser::parseInArena(&parseErrors, std::string_view(text), &treeBlocks);
    if (!tree) {
        for (const jatx::ParseError &error : parseErrors) {
            // The parser reports a single offset, so start and end are the same.
            converter->addError(Position{"", 0, 0, error.position, error.position},
                                error.message);
        }
        return nullptr;
    }
    return converter->convertExpression(*tree->root());
}

// Has no failure result: when parsing fails, the expression becomes a literal holding an error
// value. `runtime` must not be null, as the error is allocated from it.
void parseFormula(Expression       *result,
                  const char       *text,
                  ryhzx::Runtime   *runtime,
                  kyrma::Allocator *allocator)
{
    ParseErrors errors;
    if (0 == parse(result, &errors, text, runtime, allocator)) {
        return;
    }
    // The last message is shown, with a fixed text for when there is none. This is a view into
    // `errors`, which has to live until makeError has run.
    const std::string_view message = errors && !errors->empty()
                                         ? errors->back().message.view()
                                         : std::string_view("parse error");
    ryhzx::Value error;
    ryhzx::ErrorUtil::makeError(&error, runtime->errorAllocator(), true, text,
                                message);
    result->data.emplace<1>().value = std::move(error);
    result->position                = Position();
}

}  // namespace syntax
}  // namespace ryhqiv
