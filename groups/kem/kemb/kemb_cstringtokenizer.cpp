/*
 * Walks a NUL-terminated string one token at a time, classifying characters through a 256-entry
 * table and letting Tokenizer::transition decide where each one goes. reset() collects leading
 * soft delimiters and then calls advance(), which fills the token and the delimiter run after it.
 * A null cursor marks the end of the iteration.
 */
#include <kemb_cstringtokenizer.h>

#include <kemb_tokenizer.h>

#include <kyrma_defaultallocator.h>
#include <kyrs_assert.h>

#include <utility>

namespace kemb {

CStringTokenizer::CStringTokenizer(const char *input, const char *soft,
                                   kyrma::Allocator *basicAllocator)
: CStringTokenizer(input, soft, nullptr, basicAllocator)
{
}

CStringTokenizer::CStringTokenizer(const char *input, const char *soft,
                                   const char *hard,
                                   kyrma::Allocator *basicAllocator)
: d_cursor_p(nullptr)
, d_token(kyrma::DefaultAllocator::orDefault(basicAllocator))
, d_delimiters{std::pmr::string(d_token.get_allocator()),
               std::pmr::string(d_token.get_allocator())}
, d_previous_p(&d_delimiters[0])
, d_trailing_p(&d_delimiters[1])
{
    // Must precede reset(), which already looks up characters in the table.
    Tokenizer::setDelimiters(d_table, soft, hard);
    reset(input);
}

void CStringTokenizer::reset(const char *input)
{
    d_token.clear();
    d_previous_p->clear();
    d_trailing_p->clear();
    // The cursor points into the caller's string, which must stay alive as long as advance() is to
    // read on.
    d_cursor_p = input;
    if (!input) {
        return;
    }
    // Leading soft delimiters go into the trailing string, which the first
    // advance turns into the previous delimiter of the first token.
    while (d_table[static_cast<unsigned char>(*d_cursor_p)] ==
           Tokenizer::e_SOFT) {
        d_trailing_p->push_back(*d_cursor_p++);
    }
    if (*d_cursor_p == '\0') {
        d_trailing_p->clear();
        d_cursor_p = nullptr;
        return;
    }
    advance();
}

void CStringTokenizer::advance()
{
    KYRS_ASSERT(d_cursor_p);
    // The last token's strings stay readable after the end.
    if (*d_cursor_p == '\0') {
        d_cursor_p = nullptr;
        return;
    }
    std::swap(d_previous_p, d_trailing_p);
    d_token.clear();
    d_trailing_p->clear();
    int state = 0;
    for (;;) {
        const char c = *d_cursor_p;
        const Tokenizer::Action action = Tokenizer::transition(
            state, d_table[static_cast<unsigned char>(c)], &state);
        // Breaks before the increment, so the cursor stays on the next token's first character or
        // on the NUL.
        if (action == Tokenizer::e_STOP || c == '\0') {
            break;
        }
        if (action == Tokenizer::e_APPEND_TOKEN) {
            d_token.push_back(c);
        }
        else if (action == Tokenizer::e_APPEND_DELIMITER) {
            d_trailing_p->push_back(c);
        }
        ++d_cursor_p;
    }
}

}  // namespace kemb
