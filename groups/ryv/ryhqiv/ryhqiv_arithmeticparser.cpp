#include <ryhqiv_arithmeticparser.h>

#include <ryhqiv_formulaparser.h>

#include <jatx_lexer.h>
#include <jatx_parser.h>

namespace ryhqiv {
namespace syntax {

namespace {

// Texts this long or longer go to the general parser: shorter ones stay
// far below its limits of height and nesting.
constexpr std::size_t k_MAX_LENGTH = 256;

bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The characters the general lexer keeps in a name or a number's suffix.
bool continuesToken(char c)
{
    return isLetter(c) || isDigit(c) || c == '_' || c == '$' || c == '@' || c == '#'
           || c == '.';
}

// Whether every character of `text` may stand in the shapes read: any
// other gives way to the general parser before the text is read.
bool hasOnlyArithmetic(std::string_view text)
{
    for (const char c : text) {
        const bool allowed = isLetter(c) || isDigit(c) || c == '_' || c == ' ' || c == '+'
                             || c == '-' || c == '*' || c == '/' || c == '[' || c == ']';
        if (!allowed) {
            return false;
        }
    }
    return true;
}

jatx::Token makeToken(int kind, const char *begin, const char *end, std::int32_t position)
{
    jatx::Token result;
    result.kind     = kind;
    result.begin    = begin;
    result.end      = end;
    result.position = position;
    return result;
}

}  // close unnamed namespace

ArithmeticParser::ArithmeticParser(std::string_view text, Converter *converter)
: d_begin_p(text.data())
, d_next_p(text.data())
, d_end_p(text.data() + text.size())
, d_converter_p(converter)
{
}

ExpressionPtr ArithmeticParser::parse(std::string_view text, Converter *converter)
{
    if (text.size() >= k_MAX_LENGTH || !hasOnlyArithmetic(text)) {
        return nullptr;
    }
    // Read once, the nodes made on the way: a text left to the general
    // parser drops the nodes made so far, and has recorded no message (a
    // plain name records none).
    Operand root;
    if (!ArithmeticParser(text, converter).parseAll(&root)) {
        return nullptr;
    }
    return root.node;
}

bool ArithmeticParser::parseAll(Operand *result)
{
    return parseSum(result) && peek() == '\0' && d_next_p == d_end_p;
}

char ArithmeticParser::peek()
{
    while (d_next_p < d_end_p && *d_next_p == ' ') {
        ++d_next_p;
    }
    return d_next_p < d_end_p ? *d_next_p : '\0';
}

Position ArithmeticParser::position(std::int32_t start, std::int32_t end) const
{
    return d_converter_p->position(start, end);
}

void ArithmeticParser::makeBinary(const char *at, Operand *left, const Operand &right)
{
    left->node = d_converter_p->makeBinary(std::string_view(at, 1),
                                           position(left->start, right.end),
                                           left->node,
                                           position(left->start, left->end),
                                           right.node,
                                           position(right.start, right.end));
    left->end  = right.end;
}

bool ArithmeticParser::parseSum(Operand *result)
{
    if (!parseProduct(result)) {
        return false;
    }
    for (;;) {
        const char c = peek();
        if (c != '+' && c != '-') {
            return true;
        }
        const char *at = d_next_p++;
        Operand     right;
        if (!parseProduct(&right)) {
            return false;
        }
        makeBinary(at, result, right);
    }
}

bool ArithmeticParser::parseProduct(Operand *result)
{
    if (!parseOperand(result)) {
        return false;
    }
    for (;;) {
        const char c = peek();
        if (c != '*' && c != '/') {
            return true;
        }
        // "/*" opens a comment there: no operand starts with '*'.
        const char *at = d_next_p++;
        Operand     right;
        if (!parseOperand(&right)) {
            return false;
        }
        makeBinary(at, result, right);
    }
}

bool ArithmeticParser::parseOperand(Operand *result)
{
    const char c = peek();
    if (isDigit(c)) {
        return parseNumber(result);
    }
    if (isLetter(c) || c == '_') {
        return parseName(result);
    }
    return false;
}

bool ArithmeticParser::parseNumber(Operand *result)
{
    const char *begin = d_next_p;
    while (d_next_p < d_end_p && isDigit(*d_next_p)) {
        ++d_next_p;
    }
    if ((*begin == '0' && d_next_p - begin > 1)
        || (d_next_p < d_end_p && continuesToken(*d_next_p))) {
        return false;
    }
    result->start = offset(begin);
    result->end   = offset(d_next_p);
    result->node = d_converter_p->convertLiteralNode(
        makeToken(jatx::TokenKind::e_INTEGER, begin, d_next_p, result->start),
        position(result->start, result->end));
    return true;
}

bool ArithmeticParser::parseName(Operand *result)
{
    const char *begin = d_next_p;
    while (d_next_p < d_end_p
           && (isLetter(*d_next_p) || isDigit(*d_next_p) || *d_next_p == '_')) {
        ++d_next_p;
    }
    if ((d_next_p < d_end_p && continuesToken(*d_next_p))
        || jatx::Parser::isKeyword(std::string_view(begin, std::size_t(d_next_p - begin)))) {
        return false;
    }
    // The name is made before its index is read: the conversion's order.
    result->start = offset(begin);
    result->end   = offset(d_next_p);
    result->node = d_converter_p->convertNameToken(
        makeToken(jatx::TokenKind::e_NAME, begin, d_next_p, result->start));
    if (peek() != '[') {
        return true;
    }
    ++d_next_p;
    Operand index;
    if (!parseSum(&index) || peek() != ']') {
        return false;
    }
    ++d_next_p;
    result->node = d_converter_p->makeSubscript(result->node, index.node,
                                                position(result->start, index.end));
    result->end = index.end;
    return true;
}

}  // namespace syntax
}  // namespace ryhqiv
