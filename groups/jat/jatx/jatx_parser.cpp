/*
 * Turns the source text of an expression into a tree of nodes, or into a list of errors with their
 * offsets. Binary operators are ordered by precedence on explicit stacks; unary operators, ranges,
 * postfix forms and primaries are reached by one function calling the next, and brackets and
 * argument lists lead back to the expression level. They share one lexer, whose current token is
 * the first one not yet consumed. Failure travels upwards as a null node or false, after a message
 * was recorded. Separate bounds limit bracket nesting and tree height.
 */
#include <jatx_parser.h>

#include <kemb_stringutil.h>
#include <kyrma_defaultallocator.h>

#include <algorithm>
#include <memory_resource>
#include <string>
#include <vector>

namespace jatx {
namespace {

const char k_TOO_DEEP[]           = "expression nested too deeply";
// The largest count accepted in a call or a tuple: 65535 passes, 65536 fails. Two messages below
// spell the number out and have to change with it.
const int  k_MAX_ARGUMENTS        = 65535;

// The two kinds differ where keywords are looked for, which is done for the plain kind alone: a
// quoted name spelled "true" stays a name.
bool isNameToken(const Token &token)
{
    return token.kind == TokenKind::e_NAME
           || token.kind == TokenKind::e_QUOTED_NAME;
}

bool isKeyword(const Token &token)
{
    return Parser::isKeyword(token.text());
}

// Ignores letter case, so "if" and "If" both match "IF".
bool spells(const Token &token, const char *word)
{
    const std::string_view text = token.text();
    return kemb::StringUtil::areEqualCaseless(word, text.data(), text.size());
}

// The precedence of a binary operator token, 0 for any other token.
int precedence(const Token &token)
{
    // A one-character token has its character as its kind, so characters and enumerators share the
    // switch. A higher number binds tighter; 0 ends the operator loop of parseExpression.
    switch (token.kind) {
      case TokenKind::e_OR_OR: return 1;
      case TokenKind::e_AND_AND: return 2;
      case TokenKind::e_EQUAL_EQUAL:
      case '=':
      case TokenKind::e_NOT_EQUAL: return 3;
      case '<':
      case '>':
      case TokenKind::e_LESS_EQUAL:
      case TokenKind::e_GREATER_EQUAL: return 4;
      case '+':
      case '-':
      case '&':
      case '|': return 5;
      case '*':
      case '/':
      case '%': return 6;
      case '^': return 7;
      default: return 0;
    }
}

// Whether `token` can start an operand, which makes a '%' before it the
// binary remainder.
// Numbers, strings and raw strings: the kinds 4 to 11.
bool isLiteralToken(const Token &token)
{
    // Relies on the literal kinds being contiguous: a kind added between these two counts as a
    // literal here.
    return token.kind >= TokenKind::e_REAL
           && token.kind <= TokenKind::e_RAW_STRING;
}

// Whether `token` can start an operand, which makes a '%' before it the
// binary remainder (a raw string does not).
bool startsOperand(const Token &token)
{
    // Signs are absent on purpose of the grammar: in "10 % 3" the '%' is the remainder, but in "10
    // % - 3" it is a postfix percent and the '-' then subtracts 3 from it.
    return isNameToken(token)
           || (isLiteralToken(token) && token.kind != TokenKind::e_RAW_STRING)
           || token.kind == TokenKind::e_SCOPE || token.kind == '('
           || token.kind == '.' || token.kind == '[';
}

// A qualified name holds its separators as tokens too, so "a!b" counts 3 and a count of 1 means a
// bare name.
bool isRangeName(const Node &node, bool simple)
{
    return node.kind() == NodeKind::e_NAME
           && (!simple || node.name().tokens.count() == 1);
}

// A name, or a subscript of a name; `simple`: a name of one token.
bool isRangePart(const Node &node, bool simple)
{
    return isRangeName(node, simple)
           || (node.kind() == NodeKind::e_SUBSCRIPT
               && isRangeName(*node.subscript().object, simple));
}

bool isDelimiterCharacter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')
           || (c >= '0' && c <= '9') || c == '_';
}

// The state of one parse. Scratch stacks use the caller's allocator, nodes the tree's. Tokens are
// copied into the nodes and point into the source, so its characters must stay in place while
// their text or offsets are read.
class ParserState {
  public:
    ParserState(ParseErrors      *errors,
                std::string_view  source,
                ParseTree        *tree,
                kyrma::Allocator *allocator)
    : d_lexer(source)
    , d_source_p(source.data())
    , d_errors_p(errors)
    , d_nodes_p(tree->nodeAllocator())
    , d_operands(allocator)
    , d_operators(allocator)
    , d_prefixes(allocator)
    , d_nesting(0)
    , d_tooDeep(false)
    {}

    const Node *parseSource();

  private:
    // Keeps the scratch stacks of a caller at their size on entry.
    class StackFrame {
      public:
        explicit StackFrame(ParserState *state)
        : d_state_p(state)
        , d_operands(state->d_operands.size())
        , d_operators(state->d_operators.size())
        , d_prefixes(state->d_prefixes.size())
        {}
        ~StackFrame()
        {
            // Runs on every exit. After an error operands and operators may be left above the
            // entry sizes, and dropping them here spares the error paths any cleanup.
            d_state_p->d_operands.resize(d_operands);
            d_state_p->d_operators.resize(d_operators);
            d_state_p->d_prefixes.resize(d_prefixes);
        }
        // The entry sizes are also a floor: a caller must not pop below them, since what lies
        // there belongs to the expressions around it.
        std::size_t operands() const { return d_operands; }
        std::size_t operators() const { return d_operators; }
        std::size_t prefixes() const { return d_prefixes; }

      private:
        ParserState *d_state_p;
        std::size_t  d_operands;
        std::size_t  d_operators;
        std::size_t  d_prefixes;
    };

    // One level of nesting, entered when it stays within the bound.
    class Nesting {
      public:
        // The level is counted even when it is refused, so that the destructor can decrement
        // without a condition. Create this before consuming the opening bracket: a refusal is
        // reported at the current token.
        explicit Nesting(ParserState *state)
        : d_state_p(state)
        , d_entered(++state->d_nesting <= Parser::k_MAX_NESTING)
        {
            if (!d_entered) {
                state->tooDeep(state->token().position);
            }
        }
        ~Nesting() { --d_state_p->d_nesting; }
        bool entered() const { return d_entered; }

      private:
        ParserState *d_state_p;
        bool         d_entered;
    };

    const Token &token() const { return d_lexer.token(); }
    void         next() { d_lexer.next(); }

    // Valid only for pointers into the source, and for offsets that fit 32 bits.
    std::int32_t offset(const char *p) const
    {
        return std::int32_t(p - d_source_p);
    }

    // The offset just past the source text of `token`.
    std::int32_t endOf(const Token &token) const;

    void fail(std::int32_t position, std::string_view message);

    // Appends `message` at the current token, after the lexer's message
    // when the current token is a lexer error.
    void failAtToken(std::string_view message);

    void tooDeep(std::int32_t position);

    const Node *makeNode(int kind, void *body, int height,
                         std::int32_t position, std::int32_t endPosition);
    const Node *makeCall(const Token &token, int form,
                         const NodeList<const Node *> &arguments,
                         std::int32_t endPosition);
    const Node *makeLiteral(const Token &token);

    template <class BODY>
    BODY *newBody(const BODY &body);

    const Node *parseLetExpression();
    const Node *parseExpression();
    bool        reduce();
    const Node *parseUnary();
    const Node *parseRange(const Node *first);
    // A postfix operand, or `missing` when no operand starts here.
    const Node *parseOperand(const char *missing);
    const Node *parsePostfix(bool *noPrimary);
    const Node *parsePrimary(bool *noPrimary);
    // '(' or '[', an expression and `closing`; `*end` past the closing.
    const Node *parseEnclosed(int closing, std::int32_t *end);
    // Takes the `closing` token; `*end` past it.
    bool        close(int closing, std::int32_t *end);
    const Node *parseTuple();
    const Node *parseNameOrCall();
    const Node *parseName(const Token &first);
    bool        parseArguments(NodeList<const Node *> *arguments, int closing);
    // After '(' or '[': the items up to `closing`; `*end` past it.
    bool        parseList(NodeList<const Node *> *items, int closing,
                          std::int32_t *end);
    bool        checkCall(const Token &name, int count);

    Lexer                          d_lexer;
    const char                    *d_source_p;
    ParseErrors                   *d_errors_p;
    kyrma::Allocator              *d_nodes_p;
    // This stack and the two below are shared by all nested calls; each call works above its own
    // StackFrame.
    std::pmr::vector<const Node *> d_operands;
    // Operators still waiting to be combined with their operands, the latest on top.
    std::pmr::vector<Token>        d_operators;
    std::pmr::vector<Token>        d_prefixes;
    // Counts open brackets and argument lists, not tree levels; makeNode bounds those.
    int                            d_nesting;
    // Never reset: once a bound is exceeded, no further message is recorded.
    bool                           d_tooDeep;
};

std::int32_t ParserState::endOf(const Token &token) const
{
    // The kinds handled below have closing characters that their end pointer does not cover.
    const std::int32_t end = offset(token.end);
    if (token.kind == TokenKind::e_QUOTED_NAME) {
        return end + 1;  // the ')'
    }
    if (token.kind == TokenKind::e_RAW_STRING) {
        // r'delimiter( content )delimiter' : the delimiter is before '('.
        const char *open      = token.begin - 1;
        const char *delimiter = open;
        // Walks back over the delimiter to the quote that opens it; the source start bounds the
        // walk.
        while (delimiter > d_source_p && isDelimiterCharacter(delimiter[-1])) {
            --delimiter;
        }
        // For r'ab(xy)ab' at offset 0, the content ends at 7 and the delimiter is 2 long: 7 + 1
        // for ')' + 2 + 1 for the quote gives 11, just past the text.
        return end + 1 + std::int32_t(open - delimiter) + 1;
    }
    return end;
}

// Records only; the caller still has to return null or false. Levels may add to each other: for
// "(" alone, "primary expected" is followed by "expression expected", the innermost first.
void ParserState::fail(std::int32_t position, std::string_view message)
{
    // Past the nesting bound, the levels unwinding add nothing.
    if (!d_tooDeep) {
        d_errors_p->emplace_back(position, message);
    }
}

void ParserState::failAtToken(std::string_view message)
{
    const Token &current = token();
    if (current.kind == TokenKind::e_ERROR) {
        std::pmr::string text("syntax error: ", d_errors_p->get_allocator());
        text.append(current.text());
        // Goes on to the caller's message as well, so a lexer error yields two entries at the same
        // position.
        fail(current.position, text);
    }
    fail(current.position, message);
}

void ParserState::tooDeep(std::int32_t position)
{
    // Must come before the flag is set, or fail() would drop this very message.
    fail(position, k_TOO_DEEP);
    d_tooDeep = true;
}

// Never returns null, so callers use the result unchecked. It serves the bodies and the nodes
// themselves.
template <class BODY>
BODY *ParserState::newBody(const BODY &body)
{
    void *block = d_nodes_p->allocate(sizeof(BODY));
    if (!block) {
        throw std::bad_alloc();
    }
    return new (block) BODY(body);
}

// Returns null when the tree would grow too high, so each caller has to pass null on. `position`
// is used for that error alone and is not stored in the node.
const Node *ParserState::makeNode(int          kind,
                                  void        *body,
                                  int          height,
                                  std::int32_t position,
                                  std::int32_t endPosition)
{
    // The nesting bound does not see chains such as "1+1+1+1" or "a.b.c.d": they open no bracket,
    // yet each link puts one more level on the tree. This check stops them.
    if (height > ParseTree::k_MAX_HEIGHT) {
        tooDeep(position);
        return nullptr;
    }
    return newBody(Node(kind, body, height, endPosition));
}

const Node *ParserState::makeCall(const Token                  &token,
                                  int                           form,
                                  const NodeList<const Node *> &arguments,
                                  std::int32_t                  endPosition)
{
    // Without arguments the height stays 0 and the node gets 1, the height of a leaf.
    int height = 0;
    for (const Node *argument : arguments) {
        height = std::max(height, argument->height());
    }
    Call *call = newBody(Call{token, arguments, form});
    return makeNode(NodeKind::e_CALL, call, height + 1, token.position,
                    endPosition);
}

const Node *ParserState::makeLiteral(const Token &token)
{
    return makeNode(NodeKind::e_LITERAL, newBody(Literal{token}), 1,
                    token.position, endOf(token));
}

const Node *ParserState::parseSource()
{
    // One leading '=' is skipped, so "=1+2" and "1+2" give the same tree.
    if (token().kind == '=') {
        next();
    }
    if (token().kind == TokenKind::e_END) {
        fail(0, "empty expression");
        return nullptr;
    }
    const Node *root = parseLetExpression();
    if (!root) {
        return nullptr;
    }
    // The expression ends at the first token it cannot use, so a valid source must have reached
    // its end here. The cases differ in message only.
    switch (token().kind) {
      case TokenKind::e_END:
        return root;
      case TokenKind::e_ASSIGN:
        failAtToken("malformed let expression");
        return nullptr;
      case ';':
        failAtToken("unexpected ';'");
        return nullptr;
      default:
        failAtToken("unexpected text following the expression");
        return nullptr;
    }
}

const Node *ParserState::parseLetExpression()
{
    NodeList<LetBinding> bindings;
    int                  height = 0;
    // Whether a name starts a binding shows only in the token after it, so the name is consumed
    // first and pushed back when no assignment follows. Bindings are read at this level alone;
    // bracketed expressions cannot hold them.
    while (isNameToken(token())) {
        // A copy, because next() replaces the current token.
        const Token name = token();
        next();
        if (token().kind != TokenKind::e_ASSIGN) {
            d_lexer.pushBack(name);
            break;
        }
        // A quoted name passes, even when it is spelled like a keyword.
        if (name.kind == TokenKind::e_NAME && isKeyword(name)) {
            fail(name.position, "attempt to redefine a keyword");
            return nullptr;
        }
        next();
        const Node *value = parseExpression();
        if (!value) {
            return nullptr;
        }
        if (token().kind != ';') {
            fail(token().position, "';' expected");
            return nullptr;
        }
        next();
        bindings.append(LetBinding{name, value}, d_nodes_p);
        height = std::max(height, value->height());
    }
    const Node *body = parseExpression();
    // Without bindings the body itself is the result, with no let node around it.
    if (!body || bindings.empty()) {
        return body;
    }
    height = std::max(height, body->height());
    return makeNode(NodeKind::e_LET, newBody(Let{bindings, body}), height + 1,
                    bindings.first()->value.name.position,
                    body->endPosition());
}

// Operator precedence with stacks. In "1 + 2 * 3 - 4" the '*' (6) is pushed above the '+' (5); the
// '-' (5) then reduces "2 * 3" and after it "1 + 6", and the end of the expression reduces the
// '-'. The tree is (1 + (2 * 3)) - 4.
const Node *ParserState::parseExpression()
{
    const StackFrame frame(this);
    const Node      *operand = parseUnary();
    if (!operand) {
        return nullptr;
    }
    d_operands.push_back(operand);
    for (int level = precedence(token()); level > 0;
         level      = precedence(token())) {
        // The frame bound keeps the inner expression of "1 + (2 * 3)" from reducing the '+'
        // outside the parentheses. With ">=" equal levels group to the left, '^' included: "2^3^2"
        // is (2^3)^2.
        while (d_operators.size() > frame.operators()
               && precedence(d_operators.back()) >= level) {
            if (!reduce()) {
                return nullptr;
            }
        }
        d_operators.push_back(token());
        next();
        operand = parseUnary();
        if (!operand) {
            return nullptr;
        }
        d_operands.push_back(operand);
    }
    while (d_operators.size() > frame.operators()) {
        if (!reduce()) {
            return nullptr;
        }
    }
    // Only the finished operand is left above the frame; its pointer is copied out before the
    // frame shrinks the stack.
    return d_operands.back();
}

// Replaces the top two operands and the top operator by one call. It needs two operands above the
// caller's frame, which holds since each pushed operator is followed by its right operand before
// any reduction.
bool ParserState::reduce()
{
    const Token operation = d_operators.back();
    d_operators.pop_back();
    NodeList<const Node *> arguments;
    const Node            *right = d_operands.back();
    d_operands.pop_back();
    arguments.append(d_operands.back(), d_nodes_p);
    arguments.append(right, d_nodes_p);
    const Node *call = makeCall(operation, CallForm::e_BINARY, arguments,
                                right->endPosition());
    if (!call) {
        return false;
    }
    // The left operand was read but not popped, and its slot takes the result.
    d_operands.back() = call;
    return true;
}

// Applies the range first, then the prefixes, then postfix '%'. So "-a:b" negates the range, "-5%"
// is (-5)%, and as binary operators come later still, "-2^2" is (-2)^2.
const Node *ParserState::parseUnary()
{
    const StackFrame frame(this);
    while (token().kind == '!' || token().kind == '+' || token().kind == '-') {
        // Prefixes are gathered in a loop, without recursion. Each would add a level to the tree,
        // so a run this long is refused before any operand is read.
        if (d_prefixes.size() - frame.prefixes()
            >= std::size_t(ParseTree::k_MAX_HEIGHT)) {
            tooDeep(token().position);
            return nullptr;
        }
        d_prefixes.push_back(token());
        next();
    }
    const Node *operand = parseOperand("primary expected");
    if (!operand) {
        return nullptr;
    }
    if (token().kind == ':') {
        operand = parseRange(operand);
        if (!operand) {
            return nullptr;
        }
    }
    // From the innermost (last written) prefix outwards.
    while (d_prefixes.size() > frame.prefixes()) {
        // In "!-a" the '-' is on top and is applied first, giving !(-a).
        const Token prefix = d_prefixes.back();
        d_prefixes.pop_back();
        NodeList<const Node *> arguments;
        arguments.append(operand, d_nodes_p);
        operand = makeCall(prefix, CallForm::e_PREFIX, arguments,
                           operand->endPosition());
        if (!operand) {
            return nullptr;
        }
    }
    while (token().kind == '%') {
        const Token percent = token();
        next();
        if (startsOperand(token())) {
            // The '%' becomes the current token again, and parseExpression takes it with
            // precedence 6. In "5%%" the second '%' starts no operand, so both are postfix.
            d_lexer.pushBack(percent);  // the binary remainder
            break;
        }
        NodeList<const Node *> arguments;
        arguments.append(operand, d_nodes_p);
        operand = makeCall(percent, CallForm::e_POSTFIX, arguments,
                           endOf(percent));
        if (!operand) {
            return nullptr;
        }
    }
    return operand;
}

// Entered with ':' as the current token. The first part may be qualified, as in "s!a:b", the
// second may not. A range takes one ':' only; in "a:b:c" the second is left over and refused by
// the callers.
const Node *ParserState::parseRange(const Node *first)
{
    if (!isRangePart(*first, false)) {
        fail(Node::position(*first), "range part must be a name");
        return nullptr;
    }
    next();
    const Node *second = parseOperand("range part expected");
    if (!second) {
        return nullptr;
    }
    if (!isRangePart(*second, true)) {
        fail(Node::position(*second), "range second-part must be a simple name");
        return nullptr;
    }
    return makeNode(NodeKind::e_RANGE, newBody(Range{first, second}),
                    std::max(first->height(), second->height()) + 1,
                    Node::position(*first), second->endPosition());
}

const Node *ParserState::parseOperand(const char *missing)
{
    bool        noPrimary = false;
    const Node *operand   = parsePostfix(&noPrimary);
    // `noPrimary` marks the one failure that has not been reported yet; other null results already
    // left their message.
    if (!operand && noPrimary) {
        fail(token().position, missing);
    }
    return operand;
}

const Node *ParserState::parsePostfix(bool *noPrimary)
{
    const Node *node = parsePrimary(noPrimary);
    // Each turn wraps the node so far: "a.b[1]" is the subscript of the property b of a. When
    // makeNode refuses, the null ends the loop and is returned.
    while (node) {
        if (token().kind == '.') {
            next();
            if (!isNameToken(token())) {
                failAtToken("property name expected");
                return nullptr;
            }
            const Token name = token();
            next();
            node = makeNode(NodeKind::e_PROPERTY, newBody(Property{node, name}),
                            node->height() + 1, name.position, endOf(name));
        }
        else if (token().kind == '[') {
            // Set only when the closing bracket was found, and read only after that.
            std::int32_t end;
            const Node  *index = parseEnclosed(']', &end);
            if (!index) {
                return nullptr;
            }
            node = makeNode(NodeKind::e_SUBSCRIPT,
                            newBody(Subscript{node, index}),
                            std::max(node->height(), index->height()) + 1,
                            Node::position(*node), end);
        }
        else {
            break;
        }
    }
    return node;
}

const Node *ParserState::parsePrimary(bool *noPrimary)
{
    const Token first = token();
    if (isLiteralToken(first)) {
        next();
        return makeLiteral(first);
    }
    switch (first.kind) {
      case TokenKind::e_NAME:
      case TokenKind::e_QUOTED_NAME:
      case TokenKind::e_SCOPE:
        return parseNameOrCall();
      case '#':
        next();
        return makeCall(first, CallForm::e_HASH, {}, endOf(first));
      case '.':
        next();
        return makeCall(first, CallForm::e_DOT, {}, endOf(first));
      // Parentheses leave no node: the inner one is returned with its own end offset, so "(a):b"
      // is still a range of two names.
      case '(': {
        std::int32_t end;
        return parseEnclosed(')', &end);
      }
      case '[':
        return parseTuple();
      // The token is left in place, so that parseOperand can report its position.
      default:
        *noPrimary = true;
        return nullptr;
    }
}

const Node *ParserState::parseEnclosed(int closing, std::int32_t *end)
{
    const Nesting nesting(this);
    if (!nesting.entered()) {
        return nullptr;
    }
    next();
    const Node *inner = parseExpression();
    if (!inner) {
        fail(token().position, "expression expected");
        return nullptr;
    }
    return close(closing, end) ? inner : nullptr;
}

bool ParserState::close(int closing, std::int32_t *end)
{
    // The current token is any token the expression could not use, possibly a lexer error.
    if (token().kind != closing) {
        failAtToken(closing == ')' ? "')' expected" : "']' expected");
        return false;
    }
    *end = endOf(token());
    next();
    return true;
}

bool ParserState::parseArguments(NodeList<const Node *> *arguments,
                                 int                     closing)
{
    // An empty list is valid, as in "f()" and "[]". The closing token is left for close() to
    // consume.
    if (token().kind == closing) {
        return true;
    }
    for (;;) {
        const Node *argument = parseExpression();
        if (!argument) {
            // After a comma, as in "f(1,)", the missing item gets a second message; a failing
            // first item has only the one recorded below this level.
            if (!arguments->empty()) {
                if (closing == ')') {
                    failAtToken("expression expected");
                }
                else {
                    fail(token().position, "expression expected");
                }
            }
            return false;
        }
        arguments->append(argument, d_nodes_p);
        // Tuples are checked as they grow, which stops at element 65536; calls are counted in
        // checkCall, after the closing parenthesis.
        if (closing == ']' && arguments->count() > k_MAX_ARGUMENTS) {
            failAtToken("Tuple literals cannot have more than 65,535 arguments");
            return false;
        }
        // A token other than a comma ends the list, right or wrong; close() reports the wrong one.
        if (token().kind != ',') {
            return true;
        }
        next();
    }
}

bool ParserState::parseList(NodeList<const Node *> *items,
                            int                     closing,
                            std::int32_t           *end)
{
    const Nesting nesting(this);
    if (!nesting.entered()) {
        return false;
    }
    next();
    return parseArguments(items, closing) && close(closing, end);
}

const Node *ParserState::parseTuple()
{
    const Token            bracket = token();
    NodeList<const Node *> elements;
    std::int32_t           end;
    if (!parseList(&elements, ']', &end)) {
        return nullptr;
    }
    return makeCall(bracket, CallForm::e_TUPLE, elements, end);
}

// IF takes exactly 3 arguments. CASE needs an odd count, so 3 passes while 0 and 4 fail. SWITCH
// needs an even count of at least 2; the lower bound is there for 0, which is even as well.
bool ParserState::checkCall(const Token &name, int count)
{
    const char *message = nullptr;
    if (count > k_MAX_ARGUMENTS) {
        message = "Function calls cannot have more than 65,535 arguments";
    }
    else if (spells(name, "IF") && count != 3) {
        message = "special form 'IF' requires 3 arguments";
    }
    else if (spells(name, "CASE") && count % 2 == 0) {
        message = "special form 'CASE' requires a default value argument";
    }
    else if (spells(name, "SWITCH") && (count < 2 || count % 2 != 0)) {
        message = "special form 'SWITCH' requires a default value argument";
    }
    if (message) {
        fail(name.position, message);
        return false;
    }
    return true;
}

const Node *ParserState::parseNameOrCall()
{
    const Token first = token();
    if (first.kind == TokenKind::e_SCOPE) {
        // The separator is not consumed, because the loop in parseName expects it as the current
        // token.
        return parseName(first);
    }
    next();
    // Tested before the keywords, so a keyword followed by '(' is parsed as a function call. Only
    // a single name can be called: parseName does not look for '('.
    if (token().kind == '(') {
        NodeList<const Node *> arguments;
        std::int32_t           end;
        if (!parseList(&arguments, ')', &end)
            || !checkCall(first, arguments.count())) {
            return nullptr;
        }
        return makeCall(first, CallForm::e_FUNCTION, arguments, end);
    }
    if (first.kind == TokenKind::e_NAME && isKeyword(first)) {
        return makeLiteral(first);
    }
    return parseName(first);
}

const Node *ParserState::parseName(const Token &first)
{
    Name *name = newBody(Name{});
    // A leading separator is appended by the loop below; adding it here would store it twice.
    if (first.kind != TokenKind::e_SCOPE) {
        name->tokens.append(first, d_nodes_p);
    }
    while (token().kind == TokenKind::e_SCOPE || token().kind == '!') {
        const Token separator = token();
        next();
        if (!isNameToken(token())) {
            failAtToken("name expected");
            return nullptr;
        }
        name->tokens.append(separator, d_nodes_p);
        name->tokens.append(token(), d_nodes_p);
        next();
        // A '!' is the last separator of a name: "a!b" is complete, and a separator after it is
        // left to the caller.
        if (separator.kind == '!') {
            break;
        }
    }
    // The list is not empty: either the first name was appended above, or the leading separator
    // made the loop run once.
    const Token &last = name->tokens.last()->value;
    return makeNode(NodeKind::e_NAME, name, 1, first.position, endOf(last));
}

// Parses `source` into `tree`, its nodes on `allocator`: the tree, or null
// when the source does not parse (the errors in `*errors`).
kyrma::ManagedPtr<ParseTree> parseInto(kyrma::ManagedPtr<ParseTree> tree,
                                       ParseErrors                 *errors,
                                       std::string_view             source,
                                       kyrma::Allocator            *allocator)
{
    ParserState state(errors, source, tree.get(), allocator);
    const Node *root = state.parseSource();
    if (!root) {
        // The tree is owned by the parameter and goes away with it, so a caller never sees a tree
        // without a root.
        return nullptr;
    }
    tree->setRoot(root);
    return tree;
}

}  // close unnamed namespace

kyrma::ManagedPtr<ParseTree> Parser::parse(ParseErrors      *errors,
                                           std::string_view  source,
                                           kyrma::Allocator *allocator)
{
    kyrma::Allocator *a = kyrma::DefaultAllocator::orDefault(allocator);
    return parseInto(kyrma::ManagedPtrUtil::make<ParseTree>(a, a), errors, source, a);
}

kyrma::ManagedPtr<ParseTree> Parser::parseInArena(ParseErrors      *errors,
                                                  std::string_view  source,
                                                  kyrma::Allocator *arena)
{
    // Unlike parse(), this passes the arena on as it is, with no default taken for null.
    return parseInto(kyrma::ManagedPtrUtil::make<ParseTree>(arena, ParseTree::InArena(), arena),
                     errors, source, arena);
}

bool Parser::isKeyword(std::string_view text)
{
    // Most names are none of the three: their length and first letter
    // tell at once.
    if (text.size() < 3 || text.size() > 5) {
        return false;
    }
    // Setting bit 0x20 lowers an ASCII letter, 'N' (0x4E) becoming 'n' (0x6E). Reading the first
    // character relies on the length check above.
    const char first = char(text[0] | 0x20);
    if (first != 'n' && first != 't' && first != 'f') {
        return false;
    }
    return kemb::StringUtil::areEqualCaseless("nil", text.data(), text.size())
           || kemb::StringUtil::areEqualCaseless("true", text.data(), text.size())
           || kemb::StringUtil::areEqualCaseless("false", text.data(), text.size());
}

}  // namespace jatx
