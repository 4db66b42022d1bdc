#ifndef INCLUDED_JATX_LEXER
#define INCLUDED_JATX_LEXER

// Cuts the text of an expression into tokens for the parser.  The lexer
// works on a byte range (no terminator needed) and never copies: a token's
// text points into the source, or, for an error token, at the static
// message of its error.  Each token records the byte offset of its first
// character in the source.
//
// Malformed input gives an error token and sets `errorCode()`; from then
// on the lexer stays on that error token, whatever `next` is asked.  One
// token of push-back lets the parser look one token ahead: it saves the
// current token, calls `next`, and when it does not want the new token
// hands the saved one to `pushBack`.
//
// Requires: the source outlives the lexer and every token it made.
// Thread safety: one lexer, one thread.
//
//   jatx::Lexer lexer(text);
//   while (lexer.token().kind > jatx::TokenKind::e_END) { lexer.next(); }
//   if (lexer.token().kind == jatx::TokenKind::e_ERROR) { report(...); }

#include <cstdint>
#include <string_view>

namespace jatx {

struct TokenKind {
    // Kinds of the tokens with more than one character or a value; a
    // one-character operator or punctuation token has its character code
    // as its kind (! # % & ( ) * + , - . / : ; < = > [ ] ^ |).
    enum {
        e_ERROR         = 0,   // text: the error message
        e_END           = 1,   // end of input, empty text
        e_NAME          = 2,
        e_QUOTED_NAME   = 3,   // text between "$(" and ")"
        e_REAL          = 4,
        e_INTEGER       = 5,   // the digits
        e_HEXADECIMAL   = 6,   // "0x" and the digits
        e_DECIMAL       = 7,   // with its 'd' or 'D' suffix
        e_INTEGER32     = 8,   // with its 'i', 'I', 'u' or 'U' suffix
        e_INTEGER64     = 9,   // with its 'l' or 'L' suffix
        e_STRING        = 10,  // the literal, both quotes included
        e_RAW_STRING    = 11,  // the content only
        e_EQUAL_EQUAL   = 12,  // "=="
        e_AND_AND       = 13,  // "&&"
        e_OR_OR         = 14,  // "||"
        e_SCOPE         = 15,  // "::"
        e_GREATER_EQUAL = 16,  // ">="
        e_LESS_EQUAL    = 17,  // "<="
        e_NOT_EQUAL     = 18,  // "!=" or "<>", as written
        e_ASSIGN        = 19   // ":="
    };
};

struct Token {
    std::int32_t kind     = TokenKind::e_END;
    const char  *begin    = nullptr;
    const char  *end      = nullptr;
    std::int32_t position = 0;   // byte offset of the first character

    std::string_view text() const
    {
        return std::string_view(begin, std::size_t(end - begin));
    }
};

class Lexer {
  public:
    enum ErrorCode {
        e_NO_ERROR                  = 0,
        e_UNTERMINATED_COMMENT      = 1,
        e_UNTERMINATED_STRING       = 2,
        e_INVALID_RAW_STRING        = 3,
        e_RAW_DELIMITER_TOO_LONG    = 4,
        e_BAD_ESCAPE                = 5,
        e_UNTERMINATED_QUOTED_NAME  = 6,
        e_ILLEGALLY_FORMED_NUMBER   = 7,
        e_ILLEGAL_TOKEN             = 8
    };

    // Longest delimiter of a raw string.
    static constexpr int k_MAX_RAW_DELIMITER = 16;

    // Starts at offset 0 and reads the first token (end of input at 0 for
    // an empty source).
    explicit Lexer(std::string_view source);

    Lexer(const Lexer &)            = delete;
    Lexer &operator=(const Lexer &) = delete;

    // Replaces the current token by the pushed-back one when there is one,
    // else by the next token of the source.
    void next();

    // Makes `saved` the current token again and keeps the current one to
    // be returned by the next `next`.  Requires no token pushed back.
    void pushBack(const Token &saved);

    const Token &token() const { return d_token; }

    // The error of the source so far (0 while none).
    int errorCode() const { return d_errorCode; }

    // The message of `code`; "unrecognized lexer error code" for codes
    // outside 0 to 8.
    static const char *errorMessage(int code);

  private:
    // Scanners of the token starting at `d_read_p`; each sets `d_token`.
    void scan();
    bool skipSpaceAndComments();
    void scanNumber(const char *start);
    void scanHexadecimal(const char *start);
    void scanString(const char *start);
    void scanRawString(const char *start);
    void scanQuotedName(const char *start);
    void scanName(const char *start);

    // Sets `d_token` to the `length` characters at `start` with `kind`.
    void makeToken(int kind, const char *start, const char *end);

    // Sets the error `code` (unless one is set) and makes the error token
    // at `position`.
    void fail(int code, const char *at);

    std::int32_t offset(const char *p) const
    {
        return std::int32_t(p - d_source_p);
    }

    const char  *d_source_p;
    const char  *d_read_p;
    const char  *d_end_p;
    int          d_errorCode;
    Token        d_token;
    Token        d_pushedBack;
    bool         d_hasPushedBack;
};

}  // namespace jatx

#endif
