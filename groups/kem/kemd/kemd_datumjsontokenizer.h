#ifndef INCLUDED_KEMD_DATUMJSONTOKENIZER
#define INCLUDED_KEMD_DATUMJSONTOKENIZER

// The pull tokenizer under the JSON reader of `kemd::DatumJsonUtil`: reset
// onto a stream buffer, then `advance` from token to token (start and end
// of objects and arrays, member names, and element values, each value a
// string, a number, a boolean or null) until the input is exhausted after
// one complete value, or an error.
//
// What it accepts: the JSON grammar, with white space being space, tab,
// line feed, vertical tab, form feed and carriage return; a zero byte where
// a separator or the end is expected ends the input.  Strings may hold any
// byte but 0x00-0x1F and 0x7F raw (bytes from 0x80 up are not checked);
// every \u escape is encoded as UTF-8 on its own (a surrogate pair becomes
// two three-byte sequences).  Numbers follow the JSON grammar exactly and
// are converted by `kemb::NumericParseUtil::parseDouble`.  Objects and
// arrays may nest `k_MAX_DEPTH` deep; one more is an error, so that no
// reader of the tokens (nor the destruction of what they build) recurses
// deeper than that on outside input.
//
// The input is read in pieces of at most 511 bytes, so input of any length
// needs no buffer of its own size; string and number values are gathered in
// a 1024-byte arena inside the tokenizer that falls back to its allocator.
//
// Requires: the stream buffer outlives its use by the tokenizer.  Not
// thread-safe: one tokenizer belongs to one parse on one thread.
//
//   kemd::DatumJsonTokenizer tokenizer(scratchAllocator);
//   tokenizer.reset(&streamBuffer);
//   while (tokenizer.advance() > kemd::DatumJsonTokenizer::e_END) { ... }

#include <kemma_localsequentialallocator.h>
#include <kyrma_allocator.h>

#include <memory_resource>
#include <streambuf>
#include <string>
#include <string_view>

namespace kemd {

class DatumJsonTokenizer {
  public:
    // The current token.
    enum TokenType {
        e_ERROR         = 0,
        e_BEGIN         = 1,   // nothing read yet
        e_END           = 2,   // input exhausted after a complete value
        e_ELEMENT_VALUE = 3,
        e_START_OBJECT  = 4,
        e_ELEMENT_NAME  = 5,
        e_END_OBJECT    = 6,
        e_START_ARRAY   = 7,
        e_END_ARRAY     = 8
    };

    // The kind of value the current token carries: element names and
    // element values carry one, every other token `e_NONE`.
    enum ValueType {
        e_NONE    = 0,
        e_STRING  = 1,
        e_DOUBLE  = 2,
        e_BOOLEAN = 3,
        e_NULL    = 4
    };

    // Deepest nesting of objects and arrays accepted.
    static constexpr int k_MAX_DEPTH = 512;

    // Most bytes taken from the stream buffer at once.
    static constexpr int k_READ_SIZE = 511;

    // A tokenizer with nothing to read (the first advance is an error)
    // until `reset`.  `basicAllocator` serves values longer than the
    // tokenizer's own arena (null: the default allocator).
    explicit DatumJsonTokenizer(kyrma::Allocator *basicAllocator = nullptr);
    DatumJsonTokenizer(const DatumJsonTokenizer &)            = delete;
    DatumJsonTokenizer &operator=(const DatumJsonTokenizer &) = delete;
    ~DatumJsonTokenizer();

    // Starts over on `streamBuffer`: token `e_BEGIN`, no value, nothing
    // open, nothing buffered.
    void reset(std::streambuf *streamBuffer);

    // Moves to the next token and returns it.  `e_ERROR` stays `e_ERROR`
    // and `e_END` stays `e_END`.  An exception of the stream buffer or the
    // allocator propagates (the tokenizer is then only fit for `reset`).
    TokenType advance();

    TokenType tokenType() const { return d_token; }
    ValueType valueType() const { return d_valueType; }

    // The bytes of a string value or name; valid until the next `advance`
    // or `reset`.
    std::string_view stringValue() const { return d_string; }

    double doubleValue() const { return d_double; }
    bool   booleanValue() const { return d_boolean; }

    // Number of objects and arrays open.
    int depth() const { return d_depth; }

  private:
    enum Context { e_IN_OBJECT = 0, e_IN_ARRAY = 1 };

    // The value arena, and the longest value gathered without going past
    // it.
    static constexpr std::size_t k_VALUE_ARENA_SIZE = 1024;
    static constexpr std::size_t k_VALUE_CAPACITY   = 1000;

    // Reading the input.
    bool refill();
    char peekSignificant();
    char skipSpace();

    // The steps of `advance`.
    TokenType readValue();
    TokenType readName();
    TokenType afterValue();
    TokenType open(Context context, TokenType token);
    TokenType close(TokenType token);
    TokenType fail();

    // Values.
    bool readString();
    bool readStringSlowly(const char *runEnd);
    bool readEscape();
    bool readNumber();
    bool readNumberSlowly();
    bool convertNumber(char *begin, char *end);
    bool readLiteral(const char *literal, int length);
    bool readLiteralSlowly(const char *literal, int length);

    std::streambuf                 *d_stream_p = nullptr;
    TokenType                       d_token    = e_BEGIN;
    ValueType                       d_valueType = e_NONE;
    const char                     *d_cursor;       // next unread byte
    const char                     *d_end;          // end of the read bytes
    bool                            d_exhausted = false;
    int                             d_depth     = 0;
    std::string_view                d_string;
    double                          d_double  = 0;
    bool                            d_boolean = false;
    unsigned char                   d_contexts[k_MAX_DEPTH];
    kemma::LocalSequentialAllocator<k_VALUE_ARENA_SIZE> d_valueArena;
    std::pmr::string                d_value;         // gathered values
    // The bytes read, a zero byte after them, and room for the string
    // scan to look 16 bytes at a time.
    char                            d_read[k_READ_SIZE + 1 + 16];
};

}  // namespace kemd

#endif
