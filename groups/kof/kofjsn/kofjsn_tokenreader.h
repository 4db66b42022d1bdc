#ifndef INCLUDED_KOFJSN_TOKENREADER
#define INCLUDED_KOFJSN_TOKENREADER

// A pull tokenizer of JSON text over a stream buffer, for the typed JSON
// decoder.  `advance` moves to the next token: a member name, an object or
// array start or end, or a value (a string with its quotes, or a literal:
// number, true, false, null).  Which token may follow which is decided by
// a small permission table on the previous kind, the separator (',' or
// ':') seen before the token, and the last container opened or closed;
// there is no container stack (the decoder keeps the structure), so a few
// non-JSON sequences pass, such as a ',' after an object end before '}'.
// Anything not allowed makes the kind `e_ERROR`, where it stays until
// `reset`.  Tokens of any length are read whole; the input is read in
// blocks of up to 8191 bytes.
//
// Requires: the stream buffer outlives the reading; one thread at a time.
// Token texts stay valid until the next `advance`.
//
//   kofjsn::TokenReader reader(allocator);
//   reader.reset(&streamBuffer);
//   while (0 == reader.advance()) { if (reader.tokenKind() == ...) ... }

#include <cstddef>
#include <memory_resource>
#include <streambuf>
#include <string>

namespace kyrma {
class Allocator;
}

namespace kofjsn {

class TokenReader {
  public:
    enum TokenKind {
        e_BEGIN        = 1,   // after a reset, nothing read
        e_MEMBER_NAME  = 2,
        e_OBJECT_START = 3,
        e_OBJECT_END   = 4,
        e_ARRAY_START  = 5,
        e_ARRAY_END    = 6,
        e_VALUE        = 7,
        e_ERROR        = 8
    };

    enum Context { e_OBJECT = 1, e_ARRAY = 2 };

    // Bytes read from the stream buffer at a time.
    static constexpr int k_BLOCK_SIZE = 8191;

    explicit TokenReader(kyrma::Allocator *basicAllocator = nullptr);
    TokenReader(const TokenReader &) = delete;
    TokenReader &operator=(const TokenReader &) = delete;

    // Reads `streamBuffer` from its current position: empties the text,
    // kind `e_BEGIN`.
    void reset(std::streambuf *streamBuffer);

    // 0 and the next token, or -1 with kind `e_ERROR` on a character not
    // allowed where it stands, an unterminated string, or the end of the
    // input (callers stop before it).
    int advance();

    // The current token's text, for a member name (without quotes) or a
    // value (a string with both quotes); -1 for other kinds or an empty
    // text.
    int tokenValue(const char **begin, const char **end) const
    {
        // Inline: the decoder asks for every member name and value.
        if ((d_kind != e_MEMBER_NAME && d_kind != e_VALUE) ||
            d_tokenEnd <= d_tokenBegin) {
            return -1;
        }
        *begin = d_buffer.data() + d_tokenBegin;
        *end   = d_buffer.data() + d_tokenEnd;
        return 0;
    }

    // Gives the bytes read but not consumed back to the stream buffer (a
    // relative seek back), so that it stands just after the last token.
    // -1 when the seek fails.
    int returnUnread();

    int tokenKind() const { return d_kind; }
    int context() const { return d_context; }

    // Accept a bare value as the whole document (off by default).
    void setAllowBareValue(bool value) { d_allowBareValue = value; }

    // Accept an object or array after a value in an array (off by
    // default).
    void setAllowContainerAfterValue(bool value)
    {
        d_allowContainerAfterValue = value;
    }

  private:
    // Replaces the buffer with the next block; false at the end of input.
    bool readNextBlock();

    // The token starting at `d_tokenBegin` reached the end of the buffer:
    // keep it, read more; false at the end of input.
    bool extendToken();

    int fail();
    int scanString(bool isName);
    int scanLiteral();

    std::streambuf  *d_streamBuffer_p = nullptr;
    std::pmr::string d_buffer;
    std::size_t      d_cursor     = 0;
    std::size_t      d_tokenBegin = 0;
    std::size_t      d_tokenEnd   = 0;
    int              d_kind       = e_BEGIN;
    int              d_context    = e_OBJECT;
    bool             d_allowBareValue           = false;
    bool             d_allowContainerAfterValue = false;
};

}  // namespace kofjsn

#endif
