#ifndef INCLUDED_KEMB_CSTRINGTOKENIZER
#define INCLUDED_KEMB_CSTRINGTOKENIZER

// Splits a NUL-terminated string into tokens with the grammar of
// `kemb::Tokenizer` (soft and hard delimiters, at most one hard delimiter
// per run), copying the token and the delimiter runs before and after it
// into strings of its own, so the input need not outlive a step.
//
// Thread safety: none; one thread at a time.
//
//   kemb::CStringTokenizer it("a.b..c", ".");
//   for (; it.isValid(); it.advance()) {
//       use(it.token());                        // "a", "b", "c"
//   }

#include <memory_resource>
#include <string>

namespace kyrma {
class Allocator;
}

namespace kemb {

class CStringTokenizer {
  public:
    // Tokenizes `input` (may be null: no tokens) with the NUL-terminated
    // delimiter sets (either may be null).  The strings use
    // `basicAllocator`, the default allocator when null.
    CStringTokenizer(const char *input, const char *soft,
                     kyrma::Allocator *basicAllocator = nullptr);
    CStringTokenizer(const char *input, const char *soft, const char *hard,
                     kyrma::Allocator *basicAllocator = nullptr);

    CStringTokenizer(const CStringTokenizer &) = delete;
    CStringTokenizer &operator=(const CStringTokenizer &) = delete;

    // Clears the strings and restarts on `input`, positioned on the first
    // token; a null input, or one of only soft delimiters, leaves the
    // tokenizer not valid with all three strings empty.
    void reset(const char *input);

    // Moves to the next token; the tokenizer stops being valid at the end
    // of the input.  Must be called only while valid.
    void advance();

    // True while positioned on a token.
    bool isValid() const { return d_cursor_p != nullptr; }

    const std::pmr::string &token() const { return d_token; }
    const std::pmr::string &previousDelimiter() const
    {
        return *d_previous_p;
    }
    const std::pmr::string &trailingDelimiter() const
    {
        return *d_trailing_p;
    }

  private:
    const char       *d_cursor_p;   // null when the iteration is over
    std::pmr::string  d_token;
    std::pmr::string  d_delimiters[2];
    std::pmr::string *d_previous_p;  // the two alternate: no copying
    std::pmr::string *d_trailing_p;
    signed char       d_table[256];
};

}  // namespace kemb

#endif
