#ifndef INCLUDED_NUMFORMAT_RIGHTFORMATTER
#define INCLUDED_NUMFORMAT_RIGHTFORMATTER

// The protocol of the right (fraction) section of a number format: given
// the magnitude of a number, it writes the text of the fractional part
// (decimals, a bond-price fraction such as "-16", a fraction character...)
// and rounds the value to what that text shows.  The integer-part formatter
// (`NumFormat::LeftFormatter`) calls it and writes the integer digits of the
// rounded value in front.
//
// A right formatter is built from its spec text ("d2", "x64", "f8", "s"...)
// and never fails to build: an invalid spec gives an object whose
// `isValid()` is false, and the format that holds it is rejected.  `create`
// picks the kind by the spec's first letter.
//
// Thread safety: a built formatter is immutable; `format` may be called
// from any number of threads at once.
//
//   std::unique_ptr<NumFormat::RightFormatter> right =
//       NumFormat::RightFormatter::create("d2", true);
//   right->format(text, length, width, value, sizeof text);

#include <cstddef>
#include <iosfwd>
#include <memory>
#include <string_view>

namespace NumFormat {

class RightFormatter {
  public:
    // Differences up to this are "exact".
    static constexpr double k_EXACT = 2.220446049250313e-16;

    // 10^n for 0 <= n, by repeated squaring in doubles.
    static double powerOfTen(int n);

    // The numerator n of the multiple n / `denominator` nearest to
    // `fraction` (in [0, 1)), halves rounding up: 0 .. `denominator`.
    static int nearestNumerator(double fraction, int denominator);

    // Whether `numerator` / `denominator` lies within `k_EXACT` of
    // `fraction`.
    static bool isExact(int numerator, int denominator, double fraction);

    // Reads the decimal digits of `text` from `*position` on, moving
    // `*position` past them.  Returns the number (saturating at 99999999),
    // or -1 when there are no digits.
    static int readCount(std::string_view text, std::size_t *position);

    // The formatter for `spec` by its first letter: 'd' decimal, 'x' fixed
    // fraction, 'f' simple fraction, 's' special; null for an empty spec or
    // any other letter.  The result may be invalid.
    static std::unique_ptr<RightFormatter> create(std::string_view spec,
                                                  bool             utf8);

    virtual ~RightFormatter();

    // Writes the fraction text of the non-negative `value`, terminated,
    // into `text`, which has room for `capacity` bytes including the
    // terminator; stores the text's length in bytes into `length` and its
    // width in characters into `displayWidth`; replaces `value` with the
    // value the text shows (its integer part plus the shown fraction).
    // Returns false, leaving `value` alone, when the text does not fit.
    // Requires a valid formatter.
    virtual bool format(char   *text,
                        int    &length,
                        int    &displayWidth,
                        double &value,
                        int     capacity) const = 0;

    // Adjusts a fraction text shown with no integer digit before it.  Does
    // nothing by default.
    virtual void adjustLeadingFraction(char *text) const;

    // Reads `spec`; returns whether it is valid.  Run by the constructor.
    virtual bool parse(std::string_view spec) = 0;

    // Writes a description of the formatter and its sub-formatters, one
    // item per line.
    virtual void describe(std::ostream &stream) const = 0;

    bool isValid() const { return d_valid; }
    bool utf8() const { return d_utf8; }

  protected:
    explicit RightFormatter(bool utf8) : d_valid(false), d_utf8(utf8) {}
    RightFormatter(const RightFormatter &) = delete;
    RightFormatter &operator=(const RightFormatter &) = delete;

    bool d_valid;
    bool d_utf8;
};

}  // namespace NumFormat

#endif
