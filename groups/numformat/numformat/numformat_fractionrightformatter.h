#ifndef INCLUDED_NUMFORMAT_FRACTIONRIGHTFORMATTER
#define INCLUDED_NUMFORMAT_FRACTIONRIGHTFORMATTER

// The simple-fraction right section: "f", optional denominator (32 default;
// 2, 4, ... 256, where 128 and 256 need "p"), then any of the letters e, h,
// p, q (each once), then the end or "/" and a decimal spec (needs "e").
//
// The fraction is rounded to the nearest n / denominator and shown reduced:
// "+" for a half with "h", "2" and "6" for a quarter and three quarters
// with "q", " a/b" with "p", else one fraction character (display width 2):
// with the utf8 flag the vulgar fractions for eighths and private-use
// characters U+E080 + k - 1 for the others (k = 64ths), without it the
// single byte 0x80 + k - 1.  With "e" only exact fractions are shown this
// way, others through the decimal spec ("d0.0" when none is given).
//
// Thread safety: immutable once built.
//
//   NumFormat::FractionRightFormatter f("fp", true);
//   double v = 0.5;
//   f.format(text, length, width, v, 10);    // " 1/2"

#include <numformat_rightformatter.h>

namespace NumFormat {

class DecimalRightFormatter;

class FractionRightFormatter final : public RightFormatter {
  public:
    FractionRightFormatter(std::string_view spec, bool utf8);
    ~FractionRightFormatter() override;

    bool format(char   *text,
                int    &length,
                int    &displayWidth,
                double &value,
                int     capacity) const override;
    bool parse(std::string_view spec) override;
    void describe(std::ostream &stream) const override;

    int denominator() const { return d_denominator; }

  private:
    int                                    d_denominator;
    bool                                   d_plain;
    bool                                   d_half;
    bool                                   d_quarters;
    bool                                   d_exact;
    std::unique_ptr<DecimalRightFormatter> d_decimal_p;
};

}  // namespace NumFormat

#endif
