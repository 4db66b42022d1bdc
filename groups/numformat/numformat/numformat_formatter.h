#ifndef INCLUDED_NUMFORMAT_FORMATTER
#define INCLUDED_NUMFORMAT_FORMATTER

// One parsed number-format string such as "n|d0", "{$}nc|d2|r" or
// "nt|d5.0|w12": the left (integer-part) and right (fraction) sections, a
// prefix and a suffix, and the layout options.
//
// Grammar: at most the first 100 characters count.  An optional prefix in
// braces, the sections, an optional suffix in braces: "{$}nc|d2{ USD}"
// (prefix and suffix at most 15 characters each; a '{' needs a '}' and a
// '}' needs a '{'; no other braces).  The sections
// are separated by '|': the left section (required, see
// `NumFormat::LeftFormatter`), the right section (default "d4"; when given
// not empty and starting with d, x, f or s, see `NumFormat::RightFormatter`)
// and the options (when given not empty): l left-align, r right-align, s or
// sN scale by 10^N (N 1-8, default 2), wN maximum width N >= 1, xN keep N
// characters after the integer digits so that digits line up.
//
// The result is padded with spaces to the buffer size less one (at most
// 199 characters), on the left or, with l, on the right; placeholders
// ("unch", "N.A.", "--", "NaN", "Inf") and empty texts get no prefix or
// suffix.
//
// Thread safety: immutable once parsed; `format` may run concurrently.
//
//   std::unique_ptr<NumFormat::Formatter> f =
//       NumFormat::Formatter::parse("{$}nc|d2.2", true);
//   double v = 1234.5;
//   f->format(buffer, v, sizeof buffer);   // "...$1,234.50"

#include <numformat_leftformatter.h>
#include <numformat_rightformatter.h>

#include <memory>
#include <string_view>

namespace NumFormat {

class Formatter {
  public:
    static constexpr int k_MAX_TEXT  = 100;
    static constexpr int k_MAX_AFFIX = 15;
    static constexpr int k_MAX_SIZE  = 200;

    // The formatter for `text`, or null when it is invalid.  `utf8` selects
    // how fraction characters are encoded.
    static std::unique_ptr<Formatter> parse(std::string_view text, bool utf8);

    Formatter(const Formatter &) = delete;
    Formatter &operator=(const Formatter &) = delete;
    ~Formatter();

    // Writes the text of `value`, padded and terminated, into `out` of
    // `size` bytes (at least 1) and replaces `value` with the value shown
    // (scaled by the s option, rounded, in the unit of the thousands
    // scaling).  Returns false, leaving "X" (or what fits of it) in `out`
    // and `value` alone, when the number does not fit.
    bool format(char *out, double &value, int size) const;

    // Same, with `left` in place of this format's left section.
    bool format(char *out, double &value, int size,
                const LeftFormatter &left) const;

    const LeftFormatter &left() const { return d_left; }
    const RightFormatter &right() const { return *d_right_p; }
    std::string_view text() const { return d_text; }
    bool utf8() const { return d_utf8; }
    bool leftAlign() const { return d_leftAlign; }
    int width() const { return d_width; }
    int extra() const { return d_extra; }
    int scale() const { return d_scale; }
    std::string_view prefix() const { return {d_prefix, std::size_t(d_prefixLength)}; }
    std::string_view suffix() const { return {d_suffix, std::size_t(d_suffixLength)}; }

  private:
    Formatter();

    bool parseOptions(std::string_view options);

    char                            d_text[k_MAX_TEXT + 1];
    LeftFormatter                   d_left;
    std::unique_ptr<RightFormatter> d_right_p;
    bool                            d_utf8;
    bool                            d_leftAlign;
    int                             d_width;    // -1 when not given
    int                             d_extra;    // -1 when not given
    int                             d_scale;    // -1 when not given
    char                            d_prefix[k_MAX_AFFIX + 1];
    char                            d_suffix[k_MAX_AFFIX + 1];
    int                             d_prefixLength;
    int                             d_suffixLength;
};

}  // namespace NumFormat

#endif
