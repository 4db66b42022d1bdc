/*
 * Checks the lexer by running short source strings through it and comparing what comes out with
 * literal expectations. Most token checks go through tokensOf, which steps a lexer to its end or
 * first error and joins what describe makes of each token, so that a whole token stream can be
 * written as one string such as "n:a <> n:b $". The error, push-back and buffer tests drive a
 * Lexer by hand instead, because they look at its state between steps. A new lexer already stands
 * on its first token, so token() is read before next() is called.
 */
#include <jatx_lexer.h>

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace {
namespace lexertest {

using jatx::Lexer;
using jatx::Token;
using jatx::TokenKind;
using namespace std::string_view_literals;

// Gives a token a prefix for its kind, so that equal texts of different kinds stay apart: "5" as
// an integer is "i:5", while "5i" is "i32:5i". The end is a bare "$", which differs from a name
// spelled "$", shown as "n:$".
std::string describe(const Token &token)
{
    const std::string text(token.text());
    switch (token.kind) {
      case TokenKind::e_END: return "$";
      case TokenKind::e_ERROR: return "!" + text;
      case TokenKind::e_NAME: return "n:" + text;
      case TokenKind::e_QUOTED_NAME: return "q:" + text;
      case TokenKind::e_REAL: return "r:" + text;
      case TokenKind::e_INTEGER: return "i:" + text;
      case TokenKind::e_HEXADECIMAL: return "h:" + text;
      case TokenKind::e_DECIMAL: return "d:" + text;
      case TokenKind::e_INTEGER32: return "i32:" + text;
      case TokenKind::e_INTEGER64: return "i64:" + text;
      case TokenKind::e_STRING: return "s:" + text;
      case TokenKind::e_RAW_STRING: return "w:" + text;
      // Operators carry no prefix, so a wrong kind would not show in the result; the checks here
      // catch it instead. Kinds below 32 stand for two-character operators, and the other operator
      // kinds equal the code of their single character, so the kind of "+" must be '+'.
      default: {
        // Operators: the text, checked against the kind.
        if (token.kind < 32) {
            EXPECT_EQ(2U, text.size()) << text;
        }
        else {
            EXPECT_EQ(std::string(1, char(token.kind)), text);
        }
        return text;
      }
    }
}

// The tokens of `source` up to the end or the first error, one word each,
// and their positions.
std::string tokensOf(std::string_view source, std::vector<int> *positions = nullptr)
{
    Lexer       lexer(source);
    std::string result;
    // The cap ends the loop even if next() stops advancing, so a broken lexer gives a failed
    // comparison and not a hanging test.
    for (int guard = 0; guard < 1000; ++guard) {
        const Token &token = lexer.token();
        if (!result.empty()) {
            result += ' ';
        }
        result += describe(token);
        // Positions are appended, the one of the final end or error token included. The vector is
        // not cleared here, so a caller that reuses it must do that first.
        if (positions) {
            positions->push_back(token.position);
        }
        if (token.kind == TokenKind::e_END || token.kind == TokenKind::e_ERROR) {
            break;
        }
        lexer.next();
    }
    return result;
}

TEST(LexerTest, TokensOfValidText)
{
    struct Case {
        // The row's own line number goes into the failure message, since all rows share one
        // EXPECT_EQ.
        int              line;
        std::string_view source;
        std::string_view tokens;
    } cases[] = {
        {__LINE__, ""sv,                 "$"},
        {__LINE__, " \t\r\n\v\f"sv,      "$"},
        {__LINE__, "a<>b"sv,             "n:a <> n:b $"},
        {__LINE__, "a!=b"sv,             "n:a != n:b $"},
        {__LINE__, "x:=1;"sv,            "n:x := i:1 ; $"},
        {__LINE__, "a==b&&c||d"sv,       "n:a == n:b && n:c || n:d $"},
        {__LINE__, "a>=b<=c::d"sv,       "n:a >= n:b <= n:c :: n:d $"},
        {__LINE__, "! & | = > : < ."sv,  "! & | = > : < . $"},
        {__LINE__, "#%()*+,-/;[]^"sv,    "# % ( ) * + , - / ; [ ] ^ $"},
        {__LINE__, "1."sv,               "r:1. $"},
        {__LINE__, ".5"sv,               "r:.5 $"},
        {__LINE__, "1e5 2E-3 3e+0"sv,    "r:1e5 r:2E-3 r:3e+0 $"},
        {__LINE__, "0X1F"sv,             "i:0 n:X1F $"},
        {__LINE__, "0x1fA9"sv,           "h:0x1fA9 $"},
        {__LINE__, "007"sv,              "i:007 $"},
        {__LINE__, "5i 5I 5u 5U"sv,      "i32:5i i32:5I i32:5u i32:5U $"},
        {__LINE__, "5L 5l"sv,            "i64:5L i64:5l $"},
        {__LINE__, "5.5d 5e3d 7D"sv,     "d:5.5d d:5e3d d:7D $"},
        {__LINE__, "5.0i"sv,             "r:5.0 n:i $"},
        {__LINE__, "12abc"sv,            "i:12 n:abc $"},
        {__LINE__, "abc# a#b"sv,         "n:abc# n:a# n:b $"},
        {__LINE__, "$x @y _z $ a$1"sv,   "n:$x n:@y n:_z n:$ n:a$1 $"},
        {__LINE__, "$(Price, USD)"sv,    "q:Price, USD $"},
        {__LINE__, "r'ab(x)y)AB'"sv,     "w:x)y $"},
        {__LINE__, "R\"(a)\" r''"sv,     "w:a !invalid raw string literal"},
        {__LINE__, "rx r"sv,             "n:rx n:r $"},
        {__LINE__, "'it''s'"sv,          "s:'it' s:'s' $"},
        {__LINE__, R"("a\"b" 'c\'d')"sv, R"(s:"a\"b" s:'c\'d' $)"},
        {__LINE__, R"('\a\b\f\n\r\t\v\\\?\"')"sv,
                   R"(s:'\a\b\f\n\r\t\v\\\?\"' $)"},
        {__LINE__, R"('\0\07\377\4000\x4\X4f')"sv,
                   R"(s:'\0\07\377\4000\x4\X4f' $)"},
        {__LINE__, "a /* c */ + b"sv,    "n:a + n:b $"},
        {__LINE__, "/**/1/* a */ /*x*/"sv, "i:1 $"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.tokens, tokensOf(c.source)) << "line " << c.line;
    }
}

TEST(LexerTest, PositionsCountEveryByte)
{
    std::vector<int> positions;
    EXPECT_EQ("n:a + n:b $", tokensOf("a /* c */ + b", &positions));
    EXPECT_EQ((std::vector<int>{0, 10, 12, 13}), positions);

    positions.clear();
    // White space and line ends count too: "x" is at 0, "<>" at 2 after the newline, "$(" at 6
    // after "\r\n". The raw string opens at 13, and skipping r, quote, d and parenthesis puts its
    // content at 17. The end is the source length, 23.
    EXPECT_EQ("n:x <> q:y z w:raw $", tokensOf("x\n<>\r\n$(y z) r'd(raw)D'", &positions));
    // A quoted name at its "$(", a raw string at its content.
    EXPECT_EQ((std::vector<int>{0, 2, 6, 17, 23}), positions);
}

TEST(LexerTest, ErrorsAndTheirPositions)
{
    struct Case {
        int              line;
        // The sv suffix matters for the row with an embedded NUL: it keeps the full length of
        // three, where a conversion from a plain C string would stop after "a".
        std::string_view source;
        // Code 0 marks a row that must lex without error. It is there for the raw string delimiter
        // of 16 characters, the longest accepted, next to the one of 17 that gives code 4.
        int              code;
        int              position;
    } cases[] = {
        {__LINE__, "a /* no end"sv,               1, 2},
        {__LINE__, "/*/"sv,                        1, 0},
        {__LINE__, "1 'abc"sv,                     2, 2},
        {__LINE__, "\"abc'"sv,                     2, 0},
        {__LINE__, "r\"x\""sv,                     3, 0},
        {__LINE__, "r'"sv,                         3, 0},
        {__LINE__, "r'abc"sv,                      3, 0},
        {__LINE__, "r'aaaaaaaaaaaaaaaa(x)aaaaaaaaaaaaaaaa'"sv, 0, 0},
        {__LINE__, "r'aaaaaaaaaaaaaaaaa(x)aaaaaaaaaaaaaaaaa'"sv, 4, 0},
        {__LINE__, "x r'd(content)e'"sv,           2, 6},
        {__LINE__, "'ab\\q'"sv,                    5, 3},
        {__LINE__, "'ab\\"sv,                      5, 3},
        {__LINE__, "'\\8'"sv,                      5, 1},
        {__LINE__, "'\\xg'"sv,                     5, 1},
        {__LINE__, "$()"sv,                        6, 0},
        {__LINE__, "$(abc"sv,                      6, 0},
        {__LINE__, "a $(a\tb)"sv,                  6, 2},
        {__LINE__, "0x"sv,                         7, 0},
        {__LINE__, "1e+"sv,                        7, 0},
        {__LINE__, "2 1ex"sv,                      7, 2},
        {__LINE__, "{"sv,                          8, 0},
        {__LINE__, "a ~"sv,                        8, 2},
        {__LINE__, "?"sv,                          8, 0},
        {__LINE__, "\\"sv,                         8, 0},
        {__LINE__, "`}"sv,                         8, 0},
        {__LINE__, "\x7f"sv,                       8, 0},
        {__LINE__, "\xc3\xa9"sv,                   8, 0},
        {__LINE__, "\x01"sv,                       8, 0},
        {__LINE__, "a\0b"sv,                       8, 1},
    };
    for (const Case &c : cases) {
        Lexer lexer(c.source);
        // Stops on the end and on an error alike, which works only while e_ERROR is numbered below
        // e_END. Otherwise the loop would not finish, since the lexer stays on its error.
        while (lexer.token().kind > TokenKind::e_END) {
            lexer.next();
        }
        EXPECT_EQ(c.code, lexer.errorCode()) << "line " << c.line;
        if (c.code == 0) {
            continue;
        }
        // A copy, so that the checks after next() compare with the earlier token whatever next()
        // does to the lexer's own one.
        const Token error = lexer.token();
        EXPECT_EQ(TokenKind::e_ERROR, error.kind) << "line " << c.line;
        EXPECT_EQ(c.position, error.position) << "line " << c.line;
        EXPECT_EQ(Lexer::errorMessage(c.code), error.text()) << "line " << c.line;
        // The lexer stays on its error.
        lexer.next();
        EXPECT_EQ(error.position, lexer.token().position) << "line " << c.line;
        EXPECT_EQ(TokenKind::e_ERROR, lexer.token().kind) << "line " << c.line;
    }
}

TEST(LexerTest, ErrorMessages)
{
    // Codes 0 to 8 have texts of their own; a code just outside on either side, 9 or -1, must get
    // the fallback text.
    EXPECT_STREQ("no error", Lexer::errorMessage(0));
    EXPECT_STREQ("unterminated comment", Lexer::errorMessage(1));
    EXPECT_STREQ("raw string literal delimiter longer than 16 characters",
                 Lexer::errorMessage(4));
    EXPECT_STREQ("illegal token", Lexer::errorMessage(8));
    EXPECT_STREQ("unrecognized lexer error code", Lexer::errorMessage(9));
    EXPECT_STREQ("unrecognized lexer error code", Lexer::errorMessage(-1));
}

TEST(LexerTest, PushBackReturnsTheLookAheadNext)
{
    Lexer lexer("x := 1");
    // The copy keeps the name usable after next() has moved the lexer on to ":=".
    const Token name = lexer.token();
    lexer.next();
    EXPECT_EQ(TokenKind::e_ASSIGN, lexer.token().kind);
    // The pushed token becomes the current one and ":=" waits behind it. The next() that follows
    // must bring ":=" back with its old position 2, and lexing then goes on with "1" as if nothing
    // had been pushed.
    lexer.pushBack(name);
    EXPECT_EQ("x", lexer.token().text());
    lexer.next();
    EXPECT_EQ(TokenKind::e_ASSIGN, lexer.token().kind);
    EXPECT_EQ(2, lexer.token().position);
    lexer.next();
    EXPECT_EQ("1", lexer.token().text());
    lexer.next();
    EXPECT_EQ(TokenKind::e_END, lexer.token().kind);
    EXPECT_EQ(6, lexer.token().position);
}

TEST(LexerTest, TokensPointIntoTheSourceWithoutATerminator)
{
    const char  text[] = {'a', 'b', '+', '1', '2'};  // no NUL after
    // The view covers only "ab+1". A lexer that read beyond its end would take in the '2' and
    // return "12" as the last integer.
    Lexer       lexer(std::string_view(text, 4));
    // Compares addresses, not characters: a token refers to the caller's buffer, so the buffer
    // must live as long as its tokens are used.
    EXPECT_EQ(text, lexer.token().begin);
    EXPECT_EQ(text + 2, lexer.token().end);
    lexer.next();
    lexer.next();
    EXPECT_EQ("1", lexer.token().text());
    lexer.next();
    EXPECT_EQ(TokenKind::e_END, lexer.token().kind);
}

}  // namespace lexertest
}  // close unnamed namespace
