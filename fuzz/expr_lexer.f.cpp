// The expression lexer on fuzzed text: the tokens and the white space and
// comments between them cover the input in order, positions never go
// back, every token's text lies inside its place in the source, and an
// error stops the lexer on one error token with its code's message.

#include <fuzz_input.h>

#include <jatx_lexer.h>

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace fuzz_expr_lexer {

namespace {

using jatx::Lexer;
using jatx::Token;
using jatx::TokenKind;

bool isSpace(char c)
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}

bool isDelimiter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')
           || (c >= '0' && c <= '9') || c == '_';
}

// Whether [begin, end) of the source is white space and whole comments.
bool isGap(std::string_view gap)
{
    std::size_t i = 0;
    while (i < gap.size()) {
        if (isSpace(gap[i])) {
            ++i;
        }
        else if (gap.substr(i, 2) == "/*") {
            const std::size_t close = gap.find("*/", i + 2);
            if (close == std::string_view::npos) {
                return false;
            }
            i = close + 2;
        }
        else {
            return false;
        }
    }
    return true;
}

// The source extent [start, end) of a token that is no error.
void extent(const Token &token, const char *source, std::size_t *start,
            std::size_t *end)
{
    *start = std::size_t(token.position);
    *end   = std::size_t(token.end - source);
    if (token.kind == TokenKind::e_QUOTED_NAME) {
        FUZZ_CHECK(token.begin == source + token.position + 2);
        *end += 1;
    }
    else if (token.kind == TokenKind::e_RAW_STRING) {
        // r'delimiter( ... )delimiter'
        const char *open      = token.begin - 1;
        const char *delimiter = open;
        while (delimiter > source && isDelimiter(delimiter[-1])) {
            --delimiter;
        }
        FUZZ_CHECK(*open == '(');
        *start = std::size_t(delimiter - source) - 2;
        *end += 1 + std::size_t(open - delimiter) + 1;
    }
    else {
        FUZZ_CHECK(token.begin == source + token.position);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::string_view source(reinterpret_cast<const char *>(data), size);
    Lexer                  lexer(source);
    std::size_t            covered = 0;  // the source is accounted for up to here
    for (std::size_t count = 0;; ++count) {
        FUZZ_CHECK(count <= size + 1);
        const Token token = lexer.token();
        FUZZ_CHECK(token.position >= 0 && std::size_t(token.position) <= size);
        if (token.kind == TokenKind::e_ERROR) {
            FUZZ_CHECK(lexer.errorCode() >= 1 && lexer.errorCode() <= 8);
            FUZZ_CHECK(token.text() == Lexer::errorMessage(lexer.errorCode()));
            FUZZ_CHECK(std::size_t(token.position) >= covered
                       || lexer.errorCode() == Lexer::e_UNTERMINATED_COMMENT);
            lexer.next();
            FUZZ_CHECK(lexer.token().kind == TokenKind::e_ERROR);
            FUZZ_CHECK(lexer.token().position == token.position);
            break;
        }
        FUZZ_CHECK(lexer.errorCode() == 0);
        std::size_t start, end;
        extent(token, source.data(), &start, &end);
        FUZZ_CHECK(start >= covered && start <= end && end <= size);
        FUZZ_CHECK(isGap(source.substr(covered, start - covered)));
        covered = end;
        if (token.kind == TokenKind::e_END) {
            FUZZ_CHECK(start == size && end == size);
            break;
        }
        FUZZ_CHECK(end > start);
        lexer.next();
    }
    return 0;
}

}  // namespace fuzz_expr_lexer
