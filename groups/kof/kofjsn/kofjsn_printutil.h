#ifndef INCLUDED_KOFJSN_PRINTUTIL
#define INCLUDED_KOFJSN_PRINTUTIL

// The JSON text of single values: strings (the writer of every JSON string
// of the codecs, which refuses text that is not UTF-8), doubles in the C
// form "%-1.*g", and times and date-times as ISO 8601 strings.  The value
// printers take the caller's encoder options, or null for the defaults
// (precision 15 for doubles, 3 fractional-second digits, no special values).
//
// Requires: streams and buffers are the caller's; nothing is shared.
// All functions are reentrant.
//
//   kofjsn::PrintUtil::printString(stream, "a/b");          // "a\/b"
//   kofjsn::PrintUtil::printDouble(stream, nullptr, 0.1);   // 0.1
//   kofjsn::PrintUtil::printDatetime(nullptr, stream, dt);  // "...T...000"

#include <kofjsn_escapeutil.h>
#include <kofjsn_outputbuffer.h>

#include <kofber_bertypeutil.h>

#include <kemb_numericformatutil.h>

#include <array>
#include <cstddef>
#include <iosfwd>
#include <string_view>

namespace kofjsn {

class EncoderOptions;

// The table of `PrintUtil`'s short plain write: 1 for a byte that keeps a
// text off it, one with an escape code ('/' escaped, DEL not) or from 0x80
// up.
struct PrintUtil_NotPlain {
    static constexpr std::array<unsigned char, 256> table()
    {
        constexpr EscapeTable          escapes(true, false);
        std::array<unsigned char, 256> marks{};
        for (int c = 0; c < 256; ++c) {
            marks[std::size_t(c)] =
                c >= 0x80 || escapes.code(static_cast<unsigned char>(c)) ? 1 : 0;
        }
        return marks;
    }
};

struct PrintUtil {
    // Room for any text of `formatDouble`, and the largest precision it
    // honours (kemb::NumericFormatUtil's).
    static constexpr int k_DOUBLE_BUFFER_SIZE =
                                  kemb::NumericFormatUtil::k_DOUBLE_BUFFER_SIZE;
    static constexpr int k_MAX_DOUBLE_PRECISION =
                               kemb::NumericFormatUtil::k_MAX_DOUBLE_PRECISION;

    // Writes the finite `value` to `buffer` as the C format "%-1.*g" does
    // (`kemb::NumericFormatUtil::formatDouble`) and returns the length.
    static int formatDouble(char *buffer, double value, int precision)
    {
        return kemb::NumericFormatUtil::formatDouble(buffer, value, precision);
    }

    // Returns -1 and writes nothing when `text` is not valid UTF-8 (strict:
    // no overlong forms, surrogates or values above 10FFFF).  Otherwise
    // writes `text` as a JSON string and returns 0: a double quote; the
    // bytes, with backspace, tab, line feed, form feed and carriage return
    // as \b \t \n \f \r, the double quote, '/' and the backslash preceded
    // by a backslash, every other byte below 0x20 as \u00 and two
    // lower-case hexadecimal digits, and all other bytes (0x7F and above
    // included) as they are; a closing double quote.
    static int printString(std::ostream &stream, std::string_view text);

    // As `printString`, then, when it succeeded, the bytes of `suffix` as
    // they are (a member name and its colon): a short text that needs no
    // escape goes out with its quotes and the suffix in one write.
    static int printString(std::ostream    &stream,
                           std::string_view text,
                           std::string_view suffix);
    static int printString(std::ostream &stream,
                           const char   *string,
                           std::size_t   length)
    {
        return printString(stream, std::string_view(string, length));
    }

    // The same into an output buffer, where a short text goes into the
    // room at once (inline: the encoder writes every name and string key
    // this way).
    static int printString(OutputBuffer    &out,
                           std::string_view text,
                           std::string_view suffix = std::string_view())
    {
        const std::size_t n = text.size() + suffix.size() + 2;
        if (n <= k_SHORT_PLAIN + 2) {
            if (char *room = out.room(n)) {
                if (char *end = quotePlain(room, text, suffix)) {
                    out.commit(end);
                    return 0;
                }
            }
        }
        return printStringElsewhere(out, text, suffix);
    }

    // The longest text and suffix written by the short plain path.
    static constexpr std::size_t k_SHORT_PLAIN = 64;

    // Writes at `p` `text` quoted, then `suffix`, and returns the end; null
    // (the bytes at `p` undefined) when the text needs an escape or the
    // UTF-8 check (a byte from 0x80 up).  One test after the copy, none
    // per byte.
    static char *quotePlain(char *p, std::string_view text, std::string_view suffix)
    {
        unsigned marks = 0;
        *p++           = '"';
        for (const char c : text) {
            marks |= k_NOT_PLAIN[static_cast<unsigned char>(c)];
            *p++ = c;
        }
        if (marks) {
            return nullptr;
        }
        *p++ = '"';
        for (const char c : suffix) {
            *p++ = c;
        }
        return p;
    }

    // Writes the finite `value` as `formatDouble` does with the options'
    // double precision (15 without options) and returns 0.  +infinity,
    // -infinity and NaN are written, only when `options` asks for special
    // values as strings, as the JSON strings "+inf", "-inf", and "nan" or
    // (sign bit set) "-nan", quotes included, returning 0; otherwise they
    // write nothing and return -1.
    static int printDouble(std::ostream         &stream,
                           const EncoderOptions *options,
                           double                value);

    // As `printDouble`, with the options' float precision (6 without
    // options).
    static int printFloat(std::ostream         &stream,
                          const EncoderOptions *options,
                          float                 value);

    // `printDouble` and `printFloat` into an output buffer, where the text
    // is formatted into the room.
    static int printDouble(OutputBuffer         &out,
                           const EncoderOptions *options,
                           double                value);
    static int printFloat(OutputBuffer         &out,
                          const EncoderOptions *options,
                          float                 value);

    // Writes the finite `value` in its decimal64 text form and returns 0;
    // infinities and NaNs as `printDouble` does.  -1 when the stream is
    // bad afterwards.
    static int printDecimal64(std::ostream                 &stream,
                              const EncoderOptions         *options,
                              const kemdfp::Decimal_Type64 &value);

  private:
    static constexpr std::array<unsigned char, 256> k_NOT_PLAIN =
        PrintUtil_NotPlain::table();

    // `printString` into an output buffer beyond the room's plain case.
    static int printStringElsewhere(OutputBuffer    &out,
                                    std::string_view text,
                                    std::string_view suffix);

  public:
    // Write `value` as the JSON string of its ISO 8601 text with the
    // options' fractional-second precision (3 without options; values
    // outside 0..6 act as the nearest bound), through `printString`, and
    // return its result.
    static int printTime(const EncoderOptions *options,
                         std::ostream         &stream,
                         const kemt::Time     &value);
    static int printDatetime(const EncoderOptions *options,
                             std::ostream         &stream,
                             const kemt::Datetime &value);
    static int printDate(const EncoderOptions *options,
                         std::ostream         &stream,
                         const kemt::Date     &value);
    static int printDateTz(const EncoderOptions *options,
                           std::ostream         &stream,
                           const kemt::DateTz   &value);
    static int printTimeTz(const EncoderOptions *options,
                           std::ostream         &stream,
                           const kemt::TimeTz   &value);
    static int printDatetimeTz(const EncoderOptions   *options,
                               std::ostream           &stream,
                               const kemt::DatetimeTz &value);
};

}  // namespace kofjsn

#endif
