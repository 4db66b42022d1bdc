#ifndef INCLUDED_KEMD_DATUMJSONWRITER
#define INCLUDED_KEMD_DATUMJSONWRITER

// A JSON token writer: the caller opens and closes objects and arrays and
// writes member names and values in document order; the writer supplies
// the commas and, in pretty style, the line breaks and indentation.  The
// datum printer (`kemd::DatumJsonUtil`) writes through it, and so do other
// subsystems that produce JSON by hand.
//
// Layout.  Compact style (a negative `style`) writes no white space at all.
// Pretty style (zero or positive; only the sign matters) starts every array
// element and every member name on a new line indented by its depth
// (`level * |spacesPerLevel|` spaces), puts a member's value right after
// its ":", and puts the closing bracket of a non-empty structure on a line
// of its own at the structure's depth; an empty structure prints as "{",
// a line feed, the indentation and "}".  A null is the exception: it takes
// only its comma, so in an array it follows the previous element on the
// same line.
//
// Output goes into the stream's buffer (the stream's state is not
// consulted); a short write by the buffer marks the stream bad.  Every
// operation has handed all of its text to the stream when it returns,
// except between `beginBuffering` and `endBuffering`, where the text
// gathers in the writer (2 KiB at a time) to save the stream buffer a call
// per token; the datum printer writes whole values that way.
//
// Requires: calls form a well-nested document (a close matches an open;
// inside an object, names and values alternate); the stream outlives the
// writer.  Not thread-safe: one writer belongs to one thread.
//
//   kemd::DatumJsonWriter writer(stream, 4, -1);           // compact
//   writer.openObject();  writer.writeMemberName("a");
//   writer.writeInteger(1);  writer.closeObject();         // {"a":1}

#include <kyrma_allocator.h>

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <memory_resource>
#include <string_view>
#include <vector>

namespace kemt {
class Date;
class Datetime;
class DatetimeInterval;
class Time;
}  // namespace kemt

namespace kemd {

class DatumJsonWriter {
  public:
    // Where the writer is: at top level, inside an array, inside an object
    // expecting a name, or after a name expecting its value.
    enum State {
        e_TOP_LEVEL      = 0,
        e_IN_ARRAY       = 2,
        e_EXPECTING_NAME = 3,
        e_AFTER_NAME     = 4
    };

    // The style values the system passes; only the sign matters.
    static constexpr int k_COMPACT = -1;
    static constexpr int k_PRETTY  = 80;

    // Significant digits of `writeDouble`.
    static constexpr int k_DOUBLE_PRECISION = 15;

    // Writes to `stream` with `spacesPerLevel` spaces of indentation per
    // level in pretty style (`style` >= 0) or none in compact style
    // (`style` < 0).  `basicAllocator` serves nesting deeper than a few
    // dozen levels (null: the default allocator).
    DatumJsonWriter(std::ostream     &stream,
                    int               spacesPerLevel,
                    int               style,
                    kyrma::Allocator *basicAllocator = nullptr);
    DatumJsonWriter(const DatumJsonWriter &)            = delete;
    DatumJsonWriter &operator=(const DatumJsonWriter &) = delete;

    // Hands over what is still gathered (see `beginBuffering`).
    ~DatumJsonWriter();

    // Structures.  Opening writes the separation (see the class comment)
    // and "{" or "["; closing writes the line break and indentation (pretty
    // style) and "}" or "]".
    void openObject();
    void closeObject();
    void openArray();
    void closeArray();

    // Writes "," unless this is the first item at this level, the line
    // break and indentation (pretty style), `name` as a JSON string (see
    // `writeQuotedString`) and ":".
    void writeMemberName(std::string_view name);

    // Value writers: the separation, then the value.
    void writeNull();
    void writeInteger(int value);
    // A 64-bit integer in plain decimal (all its digits, no exponent).
    void writeInteger64(std::int64_t value);
    void writeBoolean(bool value);

    // Writes `value` as the C format "%-1.*g" with 15 significant digits
    // and returns 0; returns -1 and writes nothing (not even a comma) for
    // a NaN or an infinity, which have no JSON form.
    int writeDouble(double value);

    // `value` as a JSON string (see `writeQuotedString`).
    void writeString(std::string_view value);

    // The ISO 8601 text (YYYY-MM-DD; hh:mm:ss.sss; YYYY-MM-DDThh:mm:ss.sss)
    // as a JSON string.
    void writeDate(const kemt::Date &value);
    void writeTime(const kemt::Time &value);
    void writeDatetime(const kemt::Datetime &value);

    // The interval's text form (for example +1_02:03:04.000005) in double
    // quotes.
    void writeInterval(const kemt::DatetimeInterval &value);

    // Writes `text` to `stream` as a JSON string: a double quote; then
    // backspace, tab, line feed, form feed and carriage return as \b \t \n
    // \f \r, the double quote and the backslash preceded by a backslash,
    // every other byte 0x00-0x1F and 0x7F as \u and four lower-case
    // hexadecimal digits, and every other byte as it is ('/' and bytes
    // from 0x80 up are neither escaped nor checked); a closing double
    // quote.
    static void writeQuotedString(std::ostream &stream, std::string_view text);

    // Buffering: from `beginBuffering` until the matching `endBuffering`
    // (calls nest), operations leave their text in the writer, which hands
    // it to the stream when 2 KiB have gathered, at `flush`, at the end of
    // the outermost buffering, and at destruction.
    void beginBuffering() { ++d_buffering; }
    void endBuffering();
    void flush();

    // The state, nesting level and whether nothing was written yet at this
    // level, for callers and tests that check their own nesting.
    State state() const { return d_state; }
    int   level() const { return d_level; }
    bool  isFirst() const { return d_first; }
    bool  isCompact() const { return d_style < 0; }

  private:
    static constexpr std::size_t k_BUFFER_SIZE  = 2048;
    static constexpr int         k_INLINE_DEPTH = 48;

    // Room for `count` (at most `k_BUFFER_SIZE`) more bytes: where to put
    // them; `commit` then records how far they reached.
    char *room(std::size_t count)
    {
        if (k_BUFFER_SIZE - d_length < count) {
            writeOut();
        }
        return d_buffer + d_length;
    }
    void commit(const char *end) { d_length = std::size_t(end - d_buffer); }

    void put(char c) { *room(1) = c; ++d_length; }
    void append(const char *text, std::size_t length);
    void spaces(long long count);
    void quoted(std::string_view text);

    // Writes the generated ISO 8601 `text` of `length` bytes as a string
    // value.
    void writeIsoText(const char *text, int length);

    // Hands the gathered text to the stream buffer.
    void writeOut();

    // Ends an operation: the text goes out unless buffering.
    void done()
    {
        if (!d_buffering) {
            writeOut();
        }
    }

    // Writes the comma and (pretty, not after a name) the line break and
    // indentation due before a value or an opening bracket.
    void writeSeparation();

    // The line break (when the line is used) and indentation of pretty
    // style.
    void writeLineStart();

    void pushState(State next);
    void popState();

    // Ends a value: not first any more, and a value after a name lets the
    // object expect the next name.
    void endValue()
    {
        d_first = false;
        if (d_state == e_AFTER_NAME) {
            d_state = e_EXPECTING_NAME;
        }
    }

    std::ostream                   *d_stream_p;
    State                           d_state    = e_TOP_LEVEL;
    bool                            d_first    = true;
    long long                       d_lineUsed = 0;
    int                             d_level    = 0;
    int                             d_spacesPerLevel;
    int                             d_style;
    int                             d_buffering = 0;
    int                             d_depth     = 0;   // saved states
    std::size_t                     d_length    = 0;   // bytes gathered
    unsigned char                   d_inlineStates[k_INLINE_DEPTH];
    std::pmr::vector<unsigned char> d_deepStates;      // beyond the inline
    char                            d_buffer[k_BUFFER_SIZE];
};

}  // namespace kemd

#endif
