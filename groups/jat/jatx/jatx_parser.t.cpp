/*
 * Checks the expression parser from outside, by parsing short sources and comparing the outcome
 * with expected text, offsets or allocator counts. The grammar and message tables go through
 * helpers that flatten either result of a parse, a tree or its messages, into one string, and that
 * parse each source twice, from the general allocator and from an arena, expecting the same
 * string. The remaining tests call the parser directly, for node extents, for the limits on
 * nesting, height and argument count, and for who holds the memory. Since tokens point into the
 * source text, that text has to live as long as the tree made from it.
 */
#include <jatx_parser.h>

#include <jatx_parsetree.h>

#include <kemma_sequentialallocator.h>
#include <kyrma_testallocator.h>

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace {
namespace parsertest {

using namespace jatx;
using namespace std::string_view_literals;

// Declared ahead because renderList and render call each other: a call node renders its arguments
// as a list, and each argument is again a whole tree.
std::string render(const Node &node);

// Joins the rendered nodes with commas and no spaces, so the spacing of the source never reaches
// the expected strings. An empty list gives an empty string, which is how "[]" and "f()" come out;
// a single operand comes out bare, which the prefix and postfix forms rely on.
std::string renderList(const NodeList<const Node *> &nodes)
{
    std::string result;
    for (const Node *node : nodes) {
        if (!result.empty()) {
            result += ',';
        }
        result += render(*node);
    }
    return result;
}

// A tree as text: binary and unary calls parenthesized, f(a,b), [a,b],
// idx(object,index), prop(object,name), range(first,second),
// let(name=value;...;body).
std::string render(const Node &node)
{
    // Every operator call gets its own parentheses, so precedence and associativity can be read
    // from the text: "a-b-c" gives "((a-b)-c)". The kind of a leaf is not shown, as a name and a
    // literal both come out as plain text.
    switch (node.kind()) {
      // The text is put together from the name's parts, not cut from the source: "a :: b" gives
      // "a::b", and "$(my var)" gives "my var" without its quoting.
      case NodeKind::e_NAME: {
        std::string text;
        node.name().text(&text);
        return text;
      }
      // The token's text is not always the source spelling: a raw string r'(raw)' yields raw
      // alone, while an ordinary string keeps its quotes.
      case NodeKind::e_LITERAL:
        return std::string(node.literal().token.text());
      case NodeKind::e_SUBSCRIPT:
        return "idx(" + render(*node.subscript().object) + ","
               + render(*node.subscript().index) + ")";
      case NodeKind::e_PROPERTY:
        return "prop(" + render(*node.property().object) + ","
               + std::string(node.property().name.text()) + ")";
      case NodeKind::e_RANGE:
        return "range(" + render(*node.range().first) + ","
               + render(*node.range().second) + ")";
      case NodeKind::e_LET: {
        std::string result = "let(";
        for (const LetBinding &binding : node.let().bindings) {
            result += std::string(binding.name.text()) + "="
                      + render(*binding.value) + ";";
        }
        return result + render(*node.let().body) + ")";
      }
      // The token holds the function's name or the operator, and the form decides where it goes
      // around the arguments. That is what tells apart the two uses of '-' and of '%', whose token
      // text is the same.
      case NodeKind::e_CALL: {
        const Call       &call = node.call();
        const std::string op(call.token.text());
        switch (call.form) {
          case CallForm::e_FUNCTION:
            return op + "(" + renderList(call.arguments) + ")";
          // A binary call keeps its left operand first and its right operand last in the argument
          // list.
          case CallForm::e_BINARY:
            return "(" + render(*call.arguments.first()->value) + op
                   + render(*call.arguments.last()->value) + ")";
          case CallForm::e_PREFIX:
            return "(" + op + renderList(call.arguments) + ")";
          case CallForm::e_POSTFIX:
            return "(" + renderList(call.arguments) + op + ")";
          case CallForm::e_TUPLE:
            return "[" + renderList(call.arguments) + "]";
          // The forms left over, such as '.' and '#', are leaves written as their token alone, so
          // an argument here means a malformed node.
          default:
            EXPECT_TRUE(call.arguments.empty());
            return op;
        }
      }
      default:
        return "?";
    }
}

// The messages of a failed parse as "position:message|...", or the tree;
// `inArena`: parsed by `parseInArena` over a sequential allocator.
std::string parsedBy(std::string_view source, bool inArena)
{
    // The order of declaration matters: locals are destroyed in reverse, so the tree goes first,
    // then the messages, then the arena, and last the allocator beneath them all.
    kyrma::TestAllocator         allocator;
    kemma::SequentialAllocator   arena(&allocator);
    ParseErrors                  errors(&allocator);
    kyrma::ManagedPtr<ParseTree> tree =
        inArena ? Parser::parseInArena(&errors, source, &arena)
                : Parser::parse(&errors, source, &allocator);
    // Exactly one outcome is allowed: a tree with no messages, or no tree and at least one
    // message. Checking both sides here applies that rule to every row of the two tables that use
    // this helper.
    if (tree) {
        EXPECT_TRUE(errors.empty()) << source;
        return render(*tree->root());
    }
    EXPECT_FALSE(errors.empty()) << source;
    std::string result;
    // Messages keep the order in which they were found, so a row fixes their order as well as
    // their wording: "f(1,)" gives "4:primary expected|4:expression expected".
    for (const ParseError &error : errors) {
        if (!result.empty()) {
            result += '|';
        }
        result += std::to_string(error.position) + ":" + std::string(error.message);
    }
    return result;
}

// The same, checked to be the same in an arena.
std::string parsed(std::string_view source)
{
    // The general allocator's result is the reference. A difference in the arena run is reported
    // here with the source, apart from the caller's comparison with its expected string.
    const std::string result = parsedBy(source, false);
    EXPECT_EQ(result, parsedBy(source, true)) << source;
    return result;
}

// One row for each decision of the grammar, giving the source and its fully parenthesized
// rendering. To add a row, write the expected tree with no spaces except those inside quoted
// names.
TEST(ParserTest, TreesOfTheGrammar)
{
    // The '%' rows fix its two readings. Before a name or '(' it is binary, so "x%(y)" is "(x%y)";
    // before '+' or '-' it is postfix and the sign becomes the binary operator, so "a % -b" is
    // "((a%)-b)". A range binds tighter than a prefix sign: "-A1:B2" is "(-range(A1,B2))". In
    // "-x%" the sign is applied before the percent.
    struct Case {
        int              line;
        std::string_view source;
        std::string_view tree;
    } cases[] = {
        {__LINE__, "=1+2"sv,                  "(1+2)"},
        {__LINE__, "1+2*3^2^2"sv,             "(1+(2*((3^2)^2)))"},
        {__LINE__, "a-b-c"sv,                 "((a-b)-c)"},
        {__LINE__, "a||b&&c"sv,               "(a||(b&&c))"},
        {__LINE__, "a=b<c"sv,                 "(a=(b<c))"},
        {__LINE__, "a==b!=c<>d"sv,            "(((a==b)!=c)<>d)"},
        {__LINE__, "a<=b>=c>d"sv,             "(((a<=b)>=c)>d)"},
        {__LINE__, "a&b|c+d-e"sv,             "((((a&b)|c)+d)-e)"},
        {__LINE__, "a*b/c%d"sv,               "(((a*b)/c)%d)"},
        {__LINE__, "(1+2)*3"sv,               "((1+2)*3)"},
        {__LINE__, "-2^2"sv,                  "((-2)^2)"},
        {__LINE__, "--x"sv,                   "(-(-x))"},
        {__LINE__, "!-+x"sv,                  "(!(-(+x)))"},
        {__LINE__, "-x%"sv,                   "((-x)%)"},
        {__LINE__, "x%%"sv,                   "((x%)%)"},
        {__LINE__, "x % y"sv,                 "(x%y)"},
        {__LINE__, "x%(y)"sv,                 "(x%y)"},
        {__LINE__, "a % -b"sv,                "((a%)-b)"},
        {__LINE__, "a%+b"sv,                  "((a%)+b)"},
        {__LINE__, "f()"sv,                   "f()"},
        {__LINE__, "f(1, g(2), 3)"sv,         "f(1,g(2),3)"},
        {__LINE__, "if(a,b,c)"sv,             "if(a,b,c)"},
        {__LINE__, "CASE(x)"sv,               "CASE(x)"},
        {__LINE__, "CASE(c1,r1,d)"sv,         "CASE(c1,r1,d)"},
        {__LINE__, "SWITCH(x,d)"sv,           "SWITCH(x,d)"},
        {__LINE__, "Switch(x,m,r,d)"sv,       "Switch(x,m,r,d)"},
        {__LINE__, "$(my var)(1)"sv,          "my var(1)"},
        {__LINE__, "x := 1; y := x + 1; x * y"sv, "let(x=1;y=(x+1);(x*y))"},
        {__LINE__, "$(a b) := 1; $(a b)"sv,   "let(a b=1;a b)"},
        {__LINE__, "A1:B2"sv,                 "range(A1,B2)"},
        {__LINE__, "s!A1:B2"sv,               "range(s!A1,B2)"},
        {__LINE__, "A1[1]:B2[x]"sv,           "range(idx(A1,1),idx(B2,x))"},
        {__LINE__, "-A1:B2"sv,                "(-range(A1,B2))"},
        {__LINE__, "a.b[1].c"sv,              "prop(idx(prop(a,b),1),c)"},
        {__LINE__, "a.$(x y)"sv,              "prop(a,x y)"},
        {__LINE__, "[]"sv,                    "[]"},
        {__LINE__, "[1,[2],3][0]"sv,          "idx([1,[2],3],0)"},
        {__LINE__, ". + #"sv,                 "(.+#)"},
        {__LINE__, "::a::b::c!d"sv,           "::a::b::c!d"},
        {__LINE__, "a :: b"sv,                "a::b"},
        {__LINE__, "a!b"sv,                   "a!b"},
        {__LINE__, "nil + TRUE + False"sv,    "((nil+TRUE)+False)"},
        {__LINE__, "nil(1)"sv,                "nil(1)"},
        {__LINE__, "$(true)"sv,               "true"},
        {__LINE__, "r'(raw)' & \"s\""sv,      "(raw&\"s\")"},
        {__LINE__, "0x1F + 5i + 5L + 5d + .5"sv, "((((0x1F+5i)+5L)+5d)+.5)"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.tree, parsed(c.source)) << "line " << c.line;
    }
}

// Input that ends too early is reported one past its last byte: "f(1" gives 3. One mistake may
// leave several messages, as each level of the descent adds what it was expecting.
TEST(ParserTest, PositionedMessages)
{
    // Argument count errors point at the function's name and spell it in capitals however it was
    // written. In these rows CASE takes condition and result pairs plus a default, so one or three
    // arguments pass and two fail; SWITCH has a leading value as well, so two or four pass while
    // one or three fail. A missing operand after "let" bindings is a missing primary, not an empty
    // expression.
    struct Case {
        int              line;
        std::string_view source;
        std::string_view messages;
    } cases[] = {
        {__LINE__, ""sv,             "0:empty expression"},
        {__LINE__, "  /* */ "sv,     "0:empty expression"},
        {__LINE__, "="sv,            "0:empty expression"},
        {__LINE__, "1 2"sv,          "2:unexpected text following the expression"},
        {__LINE__, "12abc"sv,        "2:unexpected text following the expression"},
        {__LINE__, "1 'x"sv,         "2:syntax error: unterminated string literal"
                                     "|2:unexpected text following the expression"},
        {__LINE__, "'x"sv,           "0:primary expected"},
        {__LINE__, "f(1,)"sv,        "4:primary expected|4:expression expected"},
        {__LINE__, "f(1,'x"sv,       "4:primary expected"
                                     "|4:syntax error: unterminated string literal"
                                     "|4:expression expected"},
        {__LINE__, "f(1"sv,          "3:')' expected"},
        {__LINE__, "f(1 'x"sv,       "4:syntax error: unterminated string literal"
                                     "|4:')' expected"},
        {__LINE__, "IF(a,b)"sv,      "0:special form 'IF' requires 3 arguments"},
        {__LINE__, "x+if(a,b,c,d)"sv, "2:special form 'IF' requires 3 arguments"},
        {__LINE__, "CASE()"sv,       "0:special form 'CASE' requires a default value argument"},
        {__LINE__, "CASE(c1,r1)"sv,  "0:special form 'CASE' requires a default value argument"},
        {__LINE__, "SWITCH(x)"sv,    "0:special form 'SWITCH' requires a default value argument"},
        {__LINE__, "SWITCH(x,m,r)"sv, "0:special form 'SWITCH' requires a default value argument"},
        {__LINE__, "true := 1; 2"sv, "0:attempt to redefine a keyword"},
        {__LINE__, "NIL := 1; 2"sv,  "0:attempt to redefine a keyword"},
        {__LINE__, "x := 1 y"sv,     "7:';' expected"},
        {__LINE__, "x := 1"sv,       "6:';' expected"},
        {__LINE__, "x := 1;"sv,      "7:primary expected"},
        {__LINE__, "1 + x := 2"sv,   "6:malformed let expression"},
        {__LINE__, "1; 2"sv,         "1:unexpected ';'"},
        {__LINE__, "A1:s!B2"sv,      "3:range second-part must be a simple name"},
        {__LINE__, "1:2"sv,          "0:range part must be a name"},
        {__LINE__, "f(x):b"sv,       "0:range part must be a name"},
        {__LINE__, "a:"sv,           "2:range part expected"},
        {__LINE__, "a:1"sv,          "2:range second-part must be a simple name"},
        {__LINE__, "a."sv,           "2:property name expected"},
        {__LINE__, "a.'x"sv,         "2:syntax error: unterminated string literal"
                                     "|2:property name expected"},
        {__LINE__, "[1,2"sv,         "4:']' expected"},
        {__LINE__, "[1,]"sv,         "3:primary expected|3:expression expected"},
        {__LINE__, "a[1"sv,          "3:']' expected"},
        {__LINE__, "a[]"sv,          "2:primary expected|2:expression expected"},
        {__LINE__, "(1"sv,           "2:')' expected"},
        {__LINE__, "()"sv,           "1:primary expected|1:expression expected"},
        {__LINE__, "a::"sv,          "3:name expected"},
        {__LINE__, "a::1"sv,         "3:name expected"},
        {__LINE__, "a !"sv,          "3:name expected"},
        {__LINE__, "a!b!c"sv,        "3:unexpected text following the expression"},
        {__LINE__, "-"sv,            "1:primary expected"},
        {__LINE__, "1 +"sv,          "3:primary expected"},
        {__LINE__, "{"sv,            "0:primary expected"},
        {__LINE__, "a /* open"sv,    "2:syntax error: unterminated comment"
                                     "|2:unexpected text following the expression"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.messages, parsed(c.source)) << "line " << c.line;
    }
}

// Extents are half-open byte ranges that cover the whole construct, closing brackets included, but
// not the blanks around it.
TEST(ParserTest, NodePositionsAndEnds)
{
    // The raw string row is uneven: its position is that of the contents, 4, past r'q( , while its
    // end, 10, lies after the closing quote. End minus position is therefore not the length of the
    // token's text.
    struct Case {
        int              line;
        std::string_view source;
        int              position;
        int              end;
    } cases[] = {
        {__LINE__, "  a + b"sv,         2, 7},   // a binary call starts at its left
        {__LINE__, "f( 1 )"sv,          0, 6},   // a call ends after its ')'
        {__LINE__, " -x"sv,             1, 3},
        {__LINE__, "x %"sv,             0, 3},
        {__LINE__, "[1, 2] "sv,         0, 6},
        {__LINE__, "a . b"sv,           0, 5},
        {__LINE__, "a[ 1 ]"sv,          0, 6},
        {__LINE__, "a:b"sv,             0, 3},
        {__LINE__, "x := 1; x"sv,       0, 9},
        {__LINE__, "$(a b)"sv,          0, 6},
        {__LINE__, "r'q(raw)q'"sv,      4, 10},
        {__LINE__, "'str'"sv,           0, 5},
        {__LINE__, "::a"sv,             0, 3},
    };
    for (const Case &c : cases) {
        ParseErrors                  errors;
        kyrma::ManagedPtr<ParseTree> tree = Parser::parse(&errors, c.source);
        // Fatal, because the lines below dereference the tree.
        ASSERT_TRUE(tree) << "line " << c.line;
        // A binary call's own token is its operator, at offset 4 in "  a + b", yet the position
        // expected is 2, where the left operand starts.
        EXPECT_EQ(c.position, Node::position(*tree->root())) << "line " << c.line;
        EXPECT_EQ(c.end, tree->root()->endPosition()) << "line " << c.line;
    }
}

// The runs are far longer than either bound, so the parser has to stop at the bound and not after
// recursing through the whole input. The expected offsets follow from the values of the bounds and
// must be changed along with them.
TEST(ParserTest, NestingIsBounded)
{
    const auto repeat = [](std::string_view piece, int count) {
        std::string text;
        for (int i = 0; i < count; ++i) {
            text += piece;
        }
        return text;
    };
    const int k_DEEP = 100000;
    // For nesting, 256 levels fit and the 257th fails: with "f(" its name is at 512 and its
    // parenthesis at 513; after "x := " the parentheses start at 5, giving 261. For height, the
    // nth "+1" has its operator at 2n-1, so 2047 is the 1024th operator, and the name in the
    // 1024th ".y" is one further, at 2048.
    struct Case {
        int         line;
        std::string source;
        int         position;  // of the level past the bound
    } cases[] = {
        {__LINE__, repeat("(", k_DEEP) + "1" + repeat(")", k_DEEP), 256},
        {__LINE__, repeat("f(", k_DEEP) + "1" + repeat(")", k_DEEP), 513},
        {__LINE__, repeat("[", k_DEEP) + repeat("]", k_DEEP), 256},
        {__LINE__, "a" + repeat("[a", k_DEEP) + repeat("]", k_DEEP), 513},
        {__LINE__, repeat("-", k_DEEP) + "1", 1024},
        {__LINE__, "1" + repeat("+1", k_DEEP), 2047},  // the operator
        {__LINE__, "x" + repeat(".y", k_DEEP), 2048},  // the name
        {__LINE__, "x" + repeat("%", k_DEEP), 1024},
        {__LINE__, "x := " + repeat("(", k_DEEP) + "1; x", 261},
    };
    for (const Case &c : cases) {
        ParseErrors                  errors;
        kyrma::ManagedPtr<ParseTree> tree = Parser::parse(&errors, c.source);
        EXPECT_FALSE(tree) << "line " << c.line;
        // Only one message is expected: unlike a plain syntax error, the levels being left must
        // not add their own "expression expected". Being fatal, the check also guards the
        // errors[0] below.
        ASSERT_EQ(1U, errors.size()) << "line " << c.line;
        EXPECT_EQ("expression nested too deeply", errors[0].message)
            << "line " << c.line;
        EXPECT_EQ(c.position, errors[0].position) << "line " << c.line;
    }

    // Up to the bounds, the trees are made.
    ParseErrors errors;
    // The source is a temporary string, so the tree must not be kept beyond this statement; its
    // tokens would point into freed text.
    EXPECT_TRUE(Parser::parse(&errors, repeat("(", Parser::k_MAX_NESTING) + "1"
                                           + repeat(")", Parser::k_MAX_NESTING)));
    // The operand is a level too, so a tree of the greatest height has one operator fewer than the
    // bound. The last check of this test adds that operator and fails.
    EXPECT_TRUE(Parser::parse(&errors, "1" + repeat("+1", ParseTree::k_MAX_HEIGHT - 1)));
    EXPECT_TRUE(Parser::parse(&errors, repeat("-", ParseTree::k_MAX_HEIGHT - 1) + "1"));
    EXPECT_TRUE(errors.empty());
    EXPECT_FALSE(Parser::parse(&errors, "1" + repeat("+1", ParseTree::k_MAX_HEIGHT)));
}

TEST(ParserTest, ArgumentCountsAreBounded)
{
    // Builds a list of count ones, so list(3) is "1,1,1". The count must be at least 1, as the
    // first element is always written.
    const auto list = [](int count) {
        std::string text = "1";
        for (int i = 1; i < count; ++i) {
            text += ",1";
        }
        return text;
    };
    ParseErrors errors;
    // 65,535 arguments are the most accepted, and 65,536 fail, for tuples and function calls
    // alike, each with its own wording.
    EXPECT_TRUE(Parser::parse(&errors, "[" + list(65535) + "]"));
    EXPECT_TRUE(Parser::parse(&errors, "f(" + list(65535) + ")"));
    EXPECT_TRUE(errors.empty());

    EXPECT_FALSE(Parser::parse(&errors, "[" + list(65536) + "]"));
    ASSERT_EQ(1U, errors.size());
    EXPECT_EQ("Tuple literals cannot have more than 65,535 arguments",
              errors[0].message);
    // A parse appends to the list it is given, so without this the count below would be 2.
    errors.clear();
    EXPECT_FALSE(Parser::parse(&errors, "  f(" + list(65536) + ")"));
    ASSERT_EQ(1U, errors.size());
    EXPECT_EQ("Function calls cannot have more than 65,535 arguments",
              errors[0].message);
    // The offset is that of the function's name after two blanks, not of the argument that went
    // past the limit.
    EXPECT_EQ(2, errors[0].position);
}

// The inner scope ends the lives of the tree and the messages, so that the counts after it see
// only blocks that were not given back.
TEST(ParserTest, TheTreeOwnsEveryNode)
{
    kyrma::TestAllocator allocator;
    {
        ParseErrors                  errors(&allocator);
        kyrma::ManagedPtr<ParseTree> tree =
            Parser::parse(&errors, "x := f(1, [2, 3]); x.y[0] + -z%", &allocator);
        ASSERT_TRUE(tree);
        // Shows that the parse did draw on this allocator; without it, the zero at the end would
        // prove nothing.
        EXPECT_LT(0, allocator.numBlocksInUse());
        // The input breaks off after a finished tuple, so the argument nodes already made belong
        // to no tree and have to be released by the failing parse itself. The earlier parse
        // succeeded and left no message, hence the count of one.
        EXPECT_FALSE(Parser::parse(&errors, "f(1, [2, 3]", &allocator));
        EXPECT_EQ(1U, errors.size());
    }
    EXPECT_EQ(0, allocator.numBlocksInUse());
    EXPECT_EQ(0, allocator.numMismatches());
}

TEST(ParserTest, InAnArenaEveryBlockIsTheArenas)
{
    kyrma::TestAllocator allocator;
    {
        kemma::SequentialAllocator arena(&allocator);
        // Messages get an allocator of their own, so that the blocks counted in the other one are
        // the arena's alone.
        kyrma::TestAllocator       errorsAllocator;
        ParseErrors                errors(&errorsAllocator);
        {
            kyrma::ManagedPtr<ParseTree> tree = Parser::parseInArena(
                &errors, "x := f(1, [2, 3]); x.y[0] + -z%", &arena);
            ASSERT_TRUE(tree);
            EXPECT_EQ(&arena, tree->nodeAllocator());
            EXPECT_EQ("let(x=f(1,[2,3]);(idx(prop(x,y),0)+((-z)%)))",
                      render(*tree->root()));
            // A failed parse in the arena still returns null and one message; whatever it had
            // built stays in the arena along with the first tree's blocks.
            EXPECT_FALSE(Parser::parseInArena(&errors, "f(1, [2, 3]", &arena));
            EXPECT_EQ(1U, errors.size());
        }
        // The trees are gone; their blocks stay in the arena until it goes.
        EXPECT_LT(0, allocator.numBlocksInUse());
    }
    // Destroying the arena at the end of the scope above is what returns the blocks, in contrast
    // to the tree from the general allocator, which gives back its own.
    EXPECT_EQ(0, allocator.numBlocksInUse());
    EXPECT_EQ(0, allocator.numMismatches());
}

}  // namespace parsertest
}  // close unnamed namespace
