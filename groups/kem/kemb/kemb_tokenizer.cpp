/*
 * Cuts a byte range into tokens by running a small state machine over character classes.
 * `setDelimiters` fills the class table, `reset` skips leading soft delimiters, and `advance`
 * feeds one class after another to `transition` until it says stop. The cursor then rests on the
 * first byte of the next step, and the token's begin and end pointers split what was passed into
 * delimiter, token and delimiter.
 */
#include <kemb_tokenizer.h>

#include <kyrs_assert.h>

#include <cstring>

namespace kemb {
namespace {

struct Transition {
    Tokenizer::Action action;
    signed char       next;
};

// Indexed by class + 4 * state.
constexpr Tokenizer::Action T = Tokenizer::e_APPEND_TOKEN;
constexpr Tokenizer::Action D = Tokenizer::e_APPEND_DELIMITER;
constexpr Tokenizer::Action S = Tokenizer::e_STOP;
constexpr Tokenizer::Action K = Tokenizer::e_SKIP;

constexpr Transition k_MACHINE[16] = {
    //  token      soft       hard       end
    {T, 3}, {K, 0}, {D, 2}, {K, 0},   // 0: start of a step
    {S, 1}, {D, 1}, {D, 2}, {S, 1},   // 1: delimiter run, no hard yet
    {S, 2}, {D, 2}, {S, 2}, {S, 2},   // 2: delimiter run after a hard one
    {T, 3}, {D, 1}, {D, 2}, {S, 3},   // 3: in a token
};

}  // close unnamed namespace

Tokenizer::Action Tokenizer::transition(int state, int charClass,
                                        int *nextState)
{
    const Transition &t = k_MACHINE[charClass + 4 * state];
    *nextState          = t.next;
    return t.action;
}

void Tokenizer::setDelimiters(signed char *table, const char *soft,
                              const char *hard)
{
    // The order matters: later writes override earlier ones. The NUL entry survives both loops,
    // because a NUL ends the delimiter texts and so cannot be named in them.
    std::memset(table, e_TOKEN, 256);
    table[0] = e_END;
    for (const char *p = soft; p && *p; ++p) {
        table[static_cast<unsigned char>(*p)] = e_SOFT;
    }
    for (const char *p = hard; p && *p; ++p) {   // hard wins over soft
        table[static_cast<unsigned char>(*p)] = e_HARD;
    }
}

Tokenizer::Tokenizer(const char *begin, const char *end, const char *soft,
                     const char *hard)
{
    setDelimiters(d_table, soft, hard);
    reset(begin, end);
}

Tokenizer::Tokenizer(std::string_view input, const char *soft,
                     const char *hard)
: Tokenizer(input.data(), input.data() + input.size(), soft, hard)
{
}

int Tokenizer::classOf(const char *position) const
{
    // Tested first because the end position must not be read.
    if (position == d_end_p) {
        return e_END;
    }
    return d_table[static_cast<unsigned char>(*position)];
}

void Tokenizer::reset(const char *begin, const char *end)
{
    KYRS_ASSERT(begin || !end);
    KYRS_ASSERT(begin <= end);
    d_cursor_p = d_previousBegin_p = d_tokenBegin_p = d_tokenEnd_p = begin;
    d_end_p    = end;
    if (!begin) {
        return;   // no input: not valid
    }
    while (d_cursor_p != d_end_p && classOf(d_cursor_p) == e_SOFT) {
        ++d_cursor_p;
    }
    if (d_cursor_p != d_end_p) {
        advance();
    }
    else {
        // Leaves an empty token at the end of the input, so `token()` yields an empty view even
        // though the tokenizer is not valid.
        d_tokenBegin_p = d_tokenEnd_p = d_end_p;
        d_cursor_p     = nullptr;
    }
}

void Tokenizer::advance()
{
    KYRS_ASSERT(d_cursor_p);
    // The last token leaves the cursor at the end but still valid; only the following call makes
    // it null.
    if (d_cursor_p == d_end_p) {
        d_cursor_p = nullptr;
        return;
    }
    // The old token's end must be saved before it is overwritten: the run between it and the new
    // token becomes the previous delimiter.
    d_previousBegin_p = d_tokenEnd_p;
    d_tokenBegin_p = d_tokenEnd_p = d_cursor_p;
    int state = 0;
    while (d_cursor_p != d_end_p) {
        const Action action = transition(state, classOf(d_cursor_p), &state);
        if (action == e_STOP) {
            break;
        }
        ++d_cursor_p;
        if (action == e_APPEND_TOKEN) {
            d_tokenEnd_p = d_cursor_p;
        }
        else if (action == e_SKIP) {
            // Moves the empty token past the skipped byte, which thereby falls into the previous
            // delimiter.
            d_tokenBegin_p = d_tokenEnd_p = d_cursor_p;
        }
    }
}

}  // namespace kemb
