#ifndef INCLUDED_KEMDFP_DECIMALNUMPUT
#define INCLUDED_KEMDFP_DECIMALNUMPUT

// Writing decimal numbers to narrow-character output streams.  A locale
// facet in the manner of the standard number-output facet formats a
// decimal32, decimal64 or decimal128 value with `kemdfp::DecimalCore::toText`
// and applies the stream's settings: `showpos`, `uppercase` (otherwise the
// text is lower-cased: "1e+3", "nan", "infinity"), field width, fill and
// adjustment.  Precision and the notation flags are ignored: the digits and
// notation are always the printer's.  The width is left as it was.
//
// `kemdfp::operator<<` is the entry the rest of the system uses; it takes
// this facet from the stream's locale when the locale has one, else the
// shared instance.
//
// Thread safety: the facet is stateless; any number of threads may use it,
// each with its own stream.  The shared instance is created once on first
// use, safely from any thread, and lives until the process ends.
//
//   std::ostringstream out;
//   out << std::setw(6) << std::setfill('*') << decimal;   // "***1.5"
//   out << std::uppercase << infinity;                     // "INFINITY"

#include <kemdfp_decimal128.h>
#include <kemdfp_decimal32.h>
#include <kemdfp_decimal64.h>

#include <iosfwd>
#include <iterator>
#include <ios>  // std::locale and its facet base; <locale> adds facets unused here
#include <streambuf>

namespace kemdfp {

class DecimalNumPut : public std::locale::facet {
  public:
    typedef char char_type;

    // Writes characters to a stream buffer one at a time.  A character the
    // buffer refuses marks the iterator failed; later characters are still
    // offered to the buffer.
    class StreamBufIterator {
      public:
        typedef std::output_iterator_tag iterator_category;
        typedef void                     value_type;
        typedef std::ptrdiff_t           difference_type;
        typedef void                     pointer;
        typedef void                     reference;

        explicit StreamBufIterator(std::streambuf *buffer)
        : d_buffer_p(buffer)
        , d_failed(false)
        {
        }

        StreamBufIterator &operator=(char c)
        {
            if (!d_buffer_p
                || d_buffer_p->sputc(c) == std::streambuf::traits_type::eof()) {
                d_failed = true;
            }
            return *this;
        }

        StreamBufIterator &operator*() { return *this; }
        StreamBufIterator &operator++() { return *this; }
        StreamBufIterator &operator++(int) { return *this; }

        // Whether any character was refused.
        bool failed() const { return d_failed; }

      private:
        std::streambuf *d_buffer_p;
        bool            d_failed;
    };

    typedef StreamBufIterator iter_type;

    static std::locale::id id;

    // A facet owned, as `refs` says, by the locales holding it (0) or by the
    // caller (1 and above), as for the standard facets.
    explicit DecimalNumPut(std::size_t refs = 0);

    // The process-wide instance, created on first use and never owned by a
    // locale.
    static DecimalNumPut &instance();

    // Writes `value` to `out` under the settings of `format`; returns the
    // iterator after the last character.
    iter_type put(iter_type out, std::ios_base &format, char_type fill,
                  Decimal32 value) const
    {
        return do_put(out, format, fill, value);
    }

    iter_type put(iter_type out, std::ios_base &format, char_type fill,
                  Decimal64 value) const
    {
        return do_put(out, format, fill, value);
    }

    iter_type put(iter_type out, std::ios_base &format, char_type fill,
                  Decimal128 value) const
    {
        return do_put(out, format, fill, value);
    }

    // Writes the NUL-terminated `text` (a number as the printer writes it)
    // to `out` with the case, sign, width, fill and adjustment settings of
    // `format`; returns the iterator after the output.
    static iter_type formatText(iter_type       out,
                                std::ios_base  &format,
                                char_type       fill,
                                const char     *text);

  protected:
    ~DecimalNumPut() override;

    // Prints the value and writes it with `formatText`.
    virtual iter_type do_put(iter_type out, std::ios_base &format,
                             char_type fill, Decimal128 value) const;
    virtual iter_type do_put(iter_type out, std::ios_base &format,
                             char_type fill, Decimal64 value) const;
    virtual iter_type do_put(iter_type out, std::ios_base &format,
                             char_type fill, Decimal32 value) const;
};

// Writes `value` through the `DecimalNumPut` of the stream's locale (or the
// shared instance).  A refused character sets badbit and failbit; an
// exception while writing sets badbit (which throws only when the stream's
// exception mask asks for it).
std::ostream &operator<<(std::ostream &stream, Decimal64 value);

}  // namespace kemdfp

#endif
