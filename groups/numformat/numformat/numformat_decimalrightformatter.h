#ifndef INCLUDED_NUMFORMAT_DECIMALRIGHTFORMATTER
#define INCLUDED_NUMFORMAT_DECIMALRIGHTFORMATTER

// The decimal right section: "d", optional maximum places (default 15, at
// most 15), optional "." and minimum places (default 0, at most the
// maximum; a "." with neither count is invalid), optional "," and a
// simple-fraction spec without "/" (allowed only with no minimum; the
// minimum then becomes the maximum).
//
// Decimals are rounded to as many places as the capacity and the maximum
// allow (no rounding at 15 places), trailing zeros beyond the minimum are
// dropped, and a lone "." is no text at all: "d2" shows 0.125 as ".13" and
// 0.004 as nothing.  With a fraction part ("d2,f8"), what lies beyond the
// last place is shown as a fraction of one unit of it: 1.2345 gives ".23"
// and the half character.
//
// Thread safety: immutable once built.
//
//   NumFormat::DecimalRightFormatter d2("d2", true);
//   double v = 0.125;
//   d2.format(text, length, width, v, 10);   // ".13", v == 0.13

#include <numformat_rightformatter.h>

namespace NumFormat {

class FractionRightFormatter;

class DecimalRightFormatter final : public RightFormatter {
  public:
    DecimalRightFormatter(std::string_view spec, bool utf8);
    ~DecimalRightFormatter() override;

    bool format(char   *text,
                int    &length,
                int    &displayWidth,
                double &value,
                int     capacity) const override;
    bool parse(std::string_view spec) override;
    void describe(std::ostream &stream) const override;

    int maxPlaces() const { return d_maxPlaces; }
    int minPlaces() const { return d_minPlaces; }

  private:
    // The decimals alone, without the fraction part.
    bool formatPlaces(char   *text,
                      int    &length,
                      int    &displayWidth,
                      double &value,
                      int     capacity) const;

    int                                     d_maxPlaces;
    int                                     d_minPlaces;
    std::unique_ptr<FractionRightFormatter> d_fraction_p;
};

}  // namespace NumFormat

#endif
