/*
 * Splits JSON text from a stream buffer into tokens, one for each successful advance, after reset
 * has set the source. advance skips blanks and separators, checks the next character against the
 * previous kind, then takes a bracket itself or hands over to scanString or scanLiteral. A token
 * is a pair of offsets into d_buffer, which holds one block and grows only while a token runs past
 * its end. Offsets are kept rather than pointers because a refill can move the text. returnUnread
 * gives the surplus of the last block back to the source.
 */
#include <kofjsn_tokenreader.h>

#include <kyrma_defaultallocator.h>

#include <cstdint>
#include <cstring>

namespace kofjsn {
namespace {

// Membership test by one array load. Indexing through unsigned char keeps bytes from 0x80 up from
// becoming negative indexes, and 256 entries cover any byte, so no bounds check is needed.
struct CharTable {
    bool value[256] = {};
    constexpr CharTable(const char *chars)
    {
        for (const char *p = chars; *p; ++p) {
            value[static_cast<unsigned char>(*p)] = true;
        }
    }
    bool operator[](char c) const
    {
        return value[static_cast<unsigned char>(c)];
    }
};

constexpr CharTable k_BLANKS(" \n\t\v\f\r");
// The blanks plus the structural characters. A literal's own characters are not examined, so 1x
// comes back as a value just as 12 does.
constexpr CharTable k_LITERAL_END(" \n\t\v\f\r{}[]:,");

// Reads up to `count` bytes into `out`: a stream buffer may deliver less
// than asked before its end, so read on until the count or the end.
std::size_t readFully(std::streambuf *buffer, char *out, std::size_t count)
{
    std::size_t got = 0;
    // A null buffer yields 0 bytes, which callers treat as the end of the input.
    while (buffer && got < count) {
        std::streamsize n =
            buffer->sgetn(out + got, std::streamsize(count - got));
        if (n <= 0) {
            break;
        }
        got += std::size_t(n);
    }
    return got;
}

// The first '"' in [begin, end), or null.  Most strings are short: their
// first bytes are looked at here, eight at a time (a word whose bytes are
// compared at once, the first match found from its lowest set bit), the
// rest by the library's search.
const char *findQuote(const char *begin, const char *end)
{
    const std::uint64_t k_ONES   = 0x0101010101010101ULL;
    const std::uint64_t k_HIGHS  = 0x8080808080808080ULL;
    const std::uint64_t k_QUOTES = k_ONES * std::uint8_t('"');
    const char         *p        = begin;
    for (int words = 0; words < 4 && end - p >= 8; ++words, p += 8) {
        std::uint64_t word;
        std::memcpy(&word, p, sizeof word);
        const std::uint64_t x     = word ^ k_QUOTES;
        // The xor turns a quote byte into zero, and this expression sets the high bit of zero
        // bytes. A borrow can mark a wrong byte only above a real zero byte, so the lowest mark is
        // exact. With the first byte in memory lowest in the word, a quote at p[3] sets bit 31,
        // and 31 >> 3 = 3.
        const std::uint64_t found = (x - k_ONES) & ~x & k_HIGHS;
        if (found) {
            return p + (__builtin_ctzll(found) >> 3);
        }
    }
    // Reached with eight or more bytes left only after four words (32 bytes) without a quote. A
    // shorter rest goes byte by byte: a 20-byte range takes two words, then four single bytes.
    if (end - p >= 8) {
        return static_cast<const char *>(
            std::memchr(p, '"', std::size_t(end - p)));
    }
    for (; p < end; ++p) {
        if (*p == '"') {
            return p;
        }
    }
    return nullptr;
}

}  // namespace

TokenReader::TokenReader(kyrma::Allocator *basicAllocator)
: d_buffer(kyrma::DefaultAllocator::orDefault(basicAllocator))
{}

// Bytes still unread in the buffer are dropped, so call returnUnread first if the old source is to
// continue after its last token. The two allow settings survive a reset.
void TokenReader::reset(std::streambuf *streamBuffer)
{
    d_streamBuffer_p = streamBuffer;
    d_buffer.clear();
    d_cursor     = 0;
    d_tokenBegin = 0;
    d_tokenEnd   = 0;
    d_kind       = e_BEGIN;
    d_context    = e_OBJECT;
}

bool TokenReader::readNextBlock()
{
    // Sized to a full block for reading, then cut to what arrived. This overwrites the previous
    // token's text, so it may run only between tokens, once the buffer is used up.
    d_buffer.resize(k_BLOCK_SIZE);
    d_buffer.resize(readFully(d_streamBuffer_p, d_buffer.data(),
                              k_BLOCK_SIZE));
    d_cursor = 0;
    return !d_buffer.empty();
}

// Moves the token to offset 0, even when it then returns false, so callers must recompute
// positions and fetch data() again.
bool TokenReader::extendToken()
{
    if (d_tokenBegin > 0) {
        // The first time: drop what precedes the token.
        d_buffer.erase(0, d_tokenBegin);
        d_cursor -= d_tokenBegin;
        d_tokenBegin = 0;
    }
    const std::size_t used = d_buffer.size();
    // A token starting at 8000 in a full block keeps 191 bytes and has room for 8000 more. Once
    // the token alone fills a block, each call adds another 8191.
    const std::size_t room =
        used < std::size_t(k_BLOCK_SIZE) ? k_BLOCK_SIZE - used : k_BLOCK_SIZE;
    d_buffer.resize(used + room);
    const std::size_t got =
        readFully(d_streamBuffer_p, d_buffer.data() + used, room);
    d_buffer.resize(used + got);
    return got > 0;
}

int TokenReader::fail()
{
    d_kind = e_ERROR;
    return -1;
}

int TokenReader::advance()
{
    if (d_kind == e_ERROR) {
        return -1;
    }
    // The buffer's bounds are held here: the cursor is a member of the
    // same type as the text's length, so every store to it would
    // otherwise read them again.
    char        separator = 0;
    const char *data      = d_buffer.data();
    std::size_t size      = d_buffer.size();
    std::size_t cursor    = d_cursor;
    for (;;) {
        if (cursor >= size) {
            if (!readNextBlock()) {
                // The end of the input is an error even after a complete document, so callers must
                // stop at the closing token.
                return fail();
            }
            data   = d_buffer.data();
            size   = d_buffer.size();
            cursor = d_cursor;
        }
        const char c = data[cursor];
        if (k_BLANKS[c]) {
            ++cursor;
            continue;
        }
        if (c == ',') {
            if (d_kind != e_OBJECT_END && d_kind != e_ARRAY_END &&
                d_kind != e_VALUE) {
                d_cursor = cursor;
                return fail();
            }
            separator = c;
            ++cursor;
            continue;
        }
        if (c == ':') {
            if (d_kind != e_MEMBER_NAME) {
                d_cursor = cursor;
                return fail();
            }
            separator = c;
            ++cursor;
            continue;
        }
        break;
    }
    // The scan functions start from the member, so the local cursor has to be stored before the
    // switch.
    d_cursor = cursor;
    const int  b       = d_kind;
    const bool comma   = separator == ',';
    const bool colon   = separator == ':';
    const bool inArray = d_context == e_ARRAY;
    const char c       = d_buffer[d_cursor];
    switch (c) {
      case '{':
      case '[': {
        // A close sets the context back to object, so inArray together with a comma means that the
        // previous token was a value, as in [1,{.
        const bool afterValueOption =
            d_allowContainerAfterValue && inArray && comma;
        // A container may follow a comma when one of the same sort has just closed, as in [{},{}]
        // or [[1],[2]].
        const int sameEnd = c == '{' ? e_OBJECT_END : e_ARRAY_END;
        if (!((b == e_MEMBER_NAME && colon) || b == e_ARRAY_START ||
              (b == sameEnd && comma) || b == e_BEGIN || afterValueOption)) {
            return fail();
        }
        ++d_cursor;
        d_kind    = c == '{' ? e_OBJECT_START : e_ARRAY_START;
        d_context = c == '{' ? e_OBJECT : e_ARRAY;
        return 0;
      }
      case '}':
        if (!((b == e_VALUE && !comma) || b == e_OBJECT_START ||
              b == e_OBJECT_END || b == e_ARRAY_END)) {
            return fail();
        }
        ++d_cursor;
        d_kind    = e_OBJECT_END;
        d_context = e_OBJECT;
        return 0;
      case ']':
        if (!(b == e_ARRAY_START ||
              ((b == e_VALUE || b == e_ARRAY_END || b == e_OBJECT_END) &&
               !comma))) {
            return fail();
        }
        ++d_cursor;
        d_kind    = e_ARRAY_END;
        // With no stack, the context after a close is taken to be an object. In
        // {"a":[1],"b":2,"c":3} this is what makes "c" a member name; had the context stayed
        // array, it would be read as a value.
        d_context = e_OBJECT;
        return 0;
      // The same quote can open a name or a value. After a value and a comma the context decides:
      // "b" is a value in ["a","b"] and a name in {"a":1,"b":2}.
      case '"':
        if (b == e_OBJECT_START ||
            ((b == e_OBJECT_END || b == e_ARRAY_END) && comma) ||
            (b == e_VALUE && comma && !inArray)) {
            return scanString(true);
        }
        if (b == e_ARRAY_START || (b == e_MEMBER_NAME && colon) ||
            (b == e_VALUE && comma && inArray) ||
            (b == e_BEGIN && d_allowBareValue)) {
            return scanString(false);
        }
        return fail();
      default:
        if (b == e_ARRAY_START || (b == e_MEMBER_NAME && colon) ||
            (b == e_VALUE && comma && inArray) ||
            (b == e_ARRAY_END && comma && d_allowContainerAfterValue) ||
            (b == e_BEGIN && d_allowBareValue)) {
            return scanLiteral();
        }
        return fail();
    }
}

// Finds the closing quote and leaves the text raw, with its escapes undecoded.
int TokenReader::scanString(bool isName)
{
    d_tokenBegin     = d_cursor;
    std::size_t scan = d_cursor + 1;
    for (;;) {
        const char *base  = d_buffer.data();
        const char *quote = findQuote(base + scan, base + d_buffer.size());
        if (quote) {
            // Escaped when an odd number of backslashes precede it.
            std::size_t q          = std::size_t(quote - base);
            std::size_t backslashes = 0;
            // The bound stops the count at the first byte after the opening quote. In "a\"" the
            // inner quote has one backslash before it and is skipped; in "a\\" the quote has two,
            // which escape each other, so it closes the string.
            while (q - backslashes > d_tokenBegin + 1 &&
                   base[q - backslashes - 1] == '\\') {
                ++backslashes;
            }
            if (backslashes % 2 == 0) {
                d_cursor   = q + 1;
                d_tokenEnd = d_cursor;
                // Names lose their quotes, values keep them. For "id" starting at 10 the closing
                // quote is at 13: a name spans 11 to 13, a value 10 to 14, and the cursor is 14
                // for both.
                if (isName) {
                    ++d_tokenBegin;
                    --d_tokenEnd;
                }
                d_kind = isName ? e_MEMBER_NAME : e_VALUE;
                return 0;
            }
            scan = q + 1;
            continue;
        }
        // Counts the token bytes already searched, taken before extendToken shifts them. The token
        // stays whole in the buffer, so backslashes at the end of one block are still counted for
        // a quote that begins the next.
        const std::size_t scanned = d_buffer.size() - d_tokenBegin;
        if (!extendToken()) {
            return fail();
        }
        scan = scanned;   // the token now starts at 0
    }
}

// Holds at least one character, since advance has already dealt with blanks, separators and
// brackets. The character that ends it stays unread for the next advance.
int TokenReader::scanLiteral()
{
    d_tokenBegin  = d_cursor;
    std::size_t p = d_cursor;
    for (;;) {
        const char       *data = d_buffer.data();
        const std::size_t size = d_buffer.size();
        while (p < size && !k_LITERAL_END[data[p]]) {
            ++p;
        }
        if (p < size) {
            break;
        }
        const std::size_t scanned = p - d_tokenBegin;
        if (!extendToken()) {
            // The failed extendToken has still moved the token to 0, so the old p is stale. For 42
            // at offset 5 of a 7-byte buffer, p goes from 7 to 2.
            p = d_buffer.size();
            break;   // the input ends the literal
        }
        p = scanned;
    }
    d_cursor   = p;
    d_tokenEnd = p;
    d_kind     = e_VALUE;
    return 0;
}

int TokenReader::returnUnread()
{
    const std::size_t unread = d_buffer.size() - d_cursor;
    if (unread == 0 || !d_streamBuffer_p) {
        return 0;
    }
    // If 100 bytes were read and the last token ended at 20, this seeks back 80. On failure the
    // buffer is left whole, so reading can go on from it.
    std::streampos position = d_streamBuffer_p->pubseekoff(
        -std::streamoff(unread), std::ios_base::cur, std::ios_base::in);
    if (position < 0) {
        return -1;
    }
    // Cuts only the bytes after the cursor: the current token's text stays valid, a second call
    // finds nothing to return, and the next advance reads from the stream again.
    d_buffer.erase(d_cursor);
    return 0;
}

}  // namespace kofjsn
