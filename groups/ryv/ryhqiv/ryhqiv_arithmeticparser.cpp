#include <ryhqiv_arithmeticparser.h>

#include <jatx_lexer.h>
#include <jatx_parser.h>

#include <kyrma_allocator.h>

#include <algorithm>
#include <new>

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
// other gives way to the general parser before a node is made.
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

}  // close unnamed namespace

ArithmeticParser::ArithmeticParser(std::string_view text, kyrma::Allocator *allocator)
: d_begin_p(text.data())
, d_next_p(text.data())
, d_end_p(text.data() + text.size())
, d_allocator_p(allocator)
{
}

const jatx::Node *ArithmeticParser::parse(std::string_view text, kyrma::Allocator *allocator)
{
    if (text.size() >= k_MAX_LENGTH || !hasOnlyArithmetic(text)) {
        return nullptr;
    }
    ArithmeticParser  parser(text, allocator);
    const jatx::Node *root = parser.parseSum();
    return root && parser.peek() == '\0' && parser.d_next_p == parser.d_end_p ? root
                                                                              : nullptr;
}

char ArithmeticParser::peek()
{
    while (d_next_p < d_end_p && *d_next_p == ' ') {
        ++d_next_p;
    }
    return d_next_p < d_end_p ? *d_next_p : '\0';
}

jatx::Token ArithmeticParser::token(int kind, const char *begin, const char *end) const
{
    jatx::Token result;
    result.kind     = kind;
    result.begin    = begin;
    result.end      = end;
    result.position = std::int32_t(begin - d_begin_p);
    return result;
}

template <class BODY>
BODY *ArithmeticParser::newBody(const BODY &body)
{
    void *block = d_allocator_p->allocate(sizeof(BODY));
    if (!block) {
        throw std::bad_alloc();
    }
    return new (block) BODY(body);
}

const jatx::Node *ArithmeticParser::makeNode(int          kind,
                                             void        *body,
                                             int          height,
                                             std::int32_t end)
{
    return newBody(jatx::Node(kind, body, height, end));
}

const jatx::Node *ArithmeticParser::makeBinary(const jatx::Token &operation,
                                               const jatx::Node  *left,
                                               const jatx::Node  *right)
{
    jatx::NodeList<const jatx::Node *> arguments;
    arguments.append(left, d_allocator_p);
    arguments.append(right, d_allocator_p);
    jatx::Call *call = newBody(jatx::Call{operation, arguments, jatx::CallForm::e_BINARY});
    return makeNode(jatx::NodeKind::e_CALL, call,
                    std::max(left->height(), right->height()) + 1, right->endPosition());
}

const jatx::Node *ArithmeticParser::parseSum()
{
    const jatx::Node *left = parseProduct();
    while (left) {
        const char c = peek();
        if (c != '+' && c != '-') {
            return left;
        }
        const jatx::Token operation = token(c, d_next_p, d_next_p + 1);
        ++d_next_p;
        const jatx::Node *right = parseProduct();
        if (!right) {
            return nullptr;
        }
        left = makeBinary(operation, left, right);
    }
    return nullptr;
}

const jatx::Node *ArithmeticParser::parseProduct()
{
    const jatx::Node *left = parseOperand();
    while (left) {
        const char c = peek();
        if (c != '*' && c != '/') {
            return left;
        }
        // "/*" opens a comment there: no operand starts with '*'.
        const jatx::Token operation = token(c, d_next_p, d_next_p + 1);
        ++d_next_p;
        const jatx::Node *right = parseOperand();
        if (!right) {
            return nullptr;
        }
        left = makeBinary(operation, left, right);
    }
    return nullptr;
}

const jatx::Node *ArithmeticParser::parseOperand()
{
    const char c = peek();
    if (isDigit(c)) {
        return parseNumber();
    }
    if (isLetter(c) || c == '_') {
        return parseName();
    }
    return nullptr;
}

const jatx::Node *ArithmeticParser::parseNumber()
{
    const char *begin = d_next_p;
    while (d_next_p < d_end_p && isDigit(*d_next_p)) {
        ++d_next_p;
    }
    if ((*begin == '0' && d_next_p - begin > 1)
        || (d_next_p < d_end_p && continuesToken(*d_next_p))) {
        return nullptr;
    }
    jatx::Literal *literal = newBody(jatx::Literal{token(jatx::TokenKind::e_INTEGER, begin,
                                                         d_next_p)});
    return makeNode(jatx::NodeKind::e_LITERAL, literal, 1,
                    std::int32_t(d_next_p - d_begin_p));
}

const jatx::Node *ArithmeticParser::parseName()
{
    const char *begin = d_next_p;
    while (d_next_p < d_end_p
           && (isLetter(*d_next_p) || isDigit(*d_next_p) || *d_next_p == '_')) {
        ++d_next_p;
    }
    if ((d_next_p < d_end_p && continuesToken(*d_next_p))
        || jatx::Parser::isKeyword(std::string_view(begin, std::size_t(d_next_p - begin)))) {
        return nullptr;
    }
    jatx::Name *name = newBody(jatx::Name{});
    name->tokens.append(token(jatx::TokenKind::e_NAME, begin, d_next_p), d_allocator_p);
    const jatx::Node *node =
        makeNode(jatx::NodeKind::e_NAME, name, 1, std::int32_t(d_next_p - d_begin_p));
    if (peek() != '[') {
        return node;
    }
    ++d_next_p;
    const jatx::Node *index = parseSum();
    if (!index || peek() != ']') {
        return nullptr;
    }
    ++d_next_p;
    jatx::Subscript *subscript = newBody(jatx::Subscript{node, index});
    return makeNode(jatx::NodeKind::e_SUBSCRIPT, subscript,
                    std::max(node->height(), index->height()) + 1,
                    std::int32_t(d_next_p - d_begin_p));
}

}  // namespace syntax
}  // namespace ryhqiv
