#ifndef INCLUDED_NUMFORMAT_LEFTFORMATTER
#define INCLUDED_NUMFORMAT_LEFTFORMATTER

// The left (integer-part) section of a number format and the writer of the
// whole number text.  The section is "n", optional maximum and minimum
// integer digit counts ("n3", "n.2", "n5.2"), then letters:
//
//   +        a '+' before positive values
//   c        group the integer digits by three
//   w        decimal comma: ',' before the fraction, '.' between groups
//   u b a d  the placeholder shown for zero: "unch", nothing, "N.A.", "--"
//   z        ... shown for NaN instead of for zero (after one of u b a d)
//   t m k    scale by thousands: "M" per level, "MLN"/"BLN"/"TRI", or
//            "k"/"M"/"B"/"T"
//   h1-h5    a fixed scaling level (mode k unless one was given before)
//   e        scale only by a divisor that divides the value exactly
//   r        with e, also try the lower levels
//   o        mark an inexactly scaled value with '*'
//   l        leave values below 999999.5 in magnitude unscaled
//   p, p1-p9 show values with a fractional part in pence ("25P")
//
// `format` writes sign, integer digits and the fraction text that a right
// formatter (`NumFormat::RightFormatter`) gives for the magnitude, choosing
// the scaling level first; it fails when the text does not fit the width.
// A value below one shows no leading zero unless the minimum count is at
// least 1: "n|d2" shows 0.5 as ".5".
//
// Thread safety: a value type; `format` is const and may run concurrently.
//
//   NumFormat::LeftFormatter left("nc");
//   double value = 1234.5;
//   left.format(out, value, *right, 20, 0);     // "1,234.5" with "d2"

#include <string_view>

namespace NumFormat {

class RightFormatter;

class LeftFormatter {
  public:
    enum Style { e_NO_STYLE = 0, e_UNCH = 1, e_BLANK = 2, e_NA = 3,
                 e_DASHES = 4 };
    enum Mode { e_NO_MODE = 0, e_MILLIONS = 1, e_MLN = 2, e_KILO = 3 };

    // An invalid section with the defaults.
    LeftFormatter();

    // Parses `section`; see `isValid`.
    explicit LeftFormatter(std::string_view section);

    // Parses `section` into this object; returns (and keeps) its validity.
    bool parse(std::string_view section);

    bool isValid() const { return d_valid; }

    // Writes the number text of `value`, terminated, into `out`, using at
    // most `width` bytes including the terminator, with the fraction from
    // `right`.  `tail` > 0 keeps that many characters after the integer
    // digits (filled with spaces, which scale text and "P" overwrite).  On
    // success replaces `value` with the value the text shows, in the unit
    // of the input (pence and infinite values leave it alone) and returns
    // true; returns false when the text does not fit.  `out` must have room
    // for `width` + 8 bytes.
    bool format(char                 *out,
                double               &value,
                const RightFormatter &right,
                int                   width,
                int                   tail) const;

    // Sign, integer digits and fraction of `value`, without scaling; as
    // `format` otherwise.
    bool formatDigits(char                 *out,
                      double               &value,
                      const RightFormatter &right,
                      int                   width,
                      int                   tail) const;

    // The scaling level (0 to 5: divisors 1, 1e3, 1e6, 1e9, 1e12, 1e15) for
    // `value`: by its integer digit count, and with `exact` the highest
    // such level whose divisor divides the value exactly (0 when none).
    int chooseLevel(double value, bool exact) const;

    int maxDigits() const { return d_maxDigits; }
    int minDigits() const { return d_minDigits; }
    bool plus() const { return d_plus; }
    bool group() const { return d_group; }
    bool decimalComma() const { return d_decimalComma; }
    int style() const { return d_style; }
    int mode() const { return d_mode; }

    // For a format that borrows these settings of another one.
    void setPlus(bool value) { d_plus = value; }
    void setGroup(bool value) { d_group = value; }
    void setDecimalComma(bool value) { d_decimalComma = value; }

  private:
    bool formatScaled(char                 *out,
                      double               &value,
                      const RightFormatter &right,
                      int                   width,
                      int                   tail) const;
    bool writePlaceholder(char *out, int width) const;
    int  adjustLevel(int level) const;

    int   d_maxDigits;
    int   d_minDigits;
    bool  d_plus;
    bool  d_group;
    bool  d_decimalComma;
    int   d_style;
    int   d_mode;
    bool  d_fixedLevel;
    int   d_level;
    bool  d_exact;
    bool  d_nanStyle;
    bool  d_fallback;
    bool  d_markInexact;
    bool  d_largeOnly;
    bool  d_pence;
    short d_penceDigits;
    bool  d_valid;
};

}  // namespace NumFormat

#endif
