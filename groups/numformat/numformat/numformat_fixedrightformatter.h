#ifndef INCLUDED_NUMFORMAT_FIXEDRIGHTFORMATTER
#define INCLUDED_NUMFORMAT_FIXEDRIGHTFORMATTER

// The fixed-fraction (bond price) right section: "x", optional denominator
// (32 default, 64, 128 or 256), optional "b", optional "e", optional "/"
// and a decimal spec (needs "e"; up to the next "," or the end), optional
// "," and a simple-fraction spec without "/".
//
// The fraction is shown as a radix character and the numerator in a fixed
// number of digits: "-16" for 16/32, "'40" for 40/64, "\"064" for 64/128,
// "~128" for 128/256.  With "e" only exact fractions are shown this way
// (others through the decimal spec, or not at all); with "b" and "e" a
// zero fraction is blank.  A fraction part (",f2h") shows what lies
// between two numerators: 99.515625 with "x,f2h" gives "-16+".  Shown
// with no integer digit, the hyphen radix becomes a space (" 16").
//
// Thread safety: immutable once built.
//
//   NumFormat::FixedRightFormatter x("x", true);
//   double v = 99.5;
//   x.format(text, length, width, v, 10);    // "-16"

#include <numformat_rightformatter.h>

namespace NumFormat {

class DecimalRightFormatter;
class FractionRightFormatter;

class FixedRightFormatter final : public RightFormatter {
  public:
    FixedRightFormatter(std::string_view spec, bool utf8);
    ~FixedRightFormatter() override;

    bool format(char   *text,
                int    &length,
                int    &displayWidth,
                double &value,
                int     capacity) const override;
    void adjustLeadingFraction(char *text) const override;
    bool parse(std::string_view spec) override;
    void describe(std::ostream &stream) const override;

    int denominator() const { return d_denominator; }
    char radix() const { return d_radix; }

  private:
    // The radix and `numerator` in `d_digits` digits.
    bool formatNumerator(char   *text,
                         int    &length,
                         int    &displayWidth,
                         double &value,
                         int     numerator,
                         int     capacity) const;

    int                                     d_denominator;
    char                                    d_radix;
    int                                     d_digits;
    bool                                    d_exact;
    bool                                    d_blank;
    std::unique_ptr<DecimalRightFormatter>  d_decimal_p;
    std::unique_ptr<FractionRightFormatter> d_fraction_p;
};

}  // namespace NumFormat

#endif
