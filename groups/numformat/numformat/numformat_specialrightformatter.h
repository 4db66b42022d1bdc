#ifndef INCLUDED_NUMFORMAT_SPECIALRIGHTFORMATTER
#define INCLUDED_NUMFORMAT_SPECIALRIGHTFORMATTER

// The "special" right sections, which pick a decimal or fraction formatter
// by the magnitude m of the value:
//
//   "sc", "scp"    Canadian: m <= 0.5 "d3.2", m <= 5 "d2.2", else "f32"
//                  ("f32p" with p)
//   "s"            m <= 1 "d3.3", else "d2.2"
//   "s64", "s64p"  m <= 1 "f64e/d9", else "f64" ("f256pe/d9" and "f256p"
//                  with p)
//   "s303"         m < 1 "d5.2", else "d2.2"
//   "s304"         m < 1 "d4.4", else "d2.2"
//
// Anything after "s303" and "s304" is ignored; any other spec is invalid.
//
// Thread safety: immutable once built.
//
//   NumFormat::SpecialRightFormatter s("s303", true);
//   double v = 0.5;
//   s.format(text, length, width, v, 10);    // ".50"

#include <numformat_rightformatter.h>

#include <vector>

namespace NumFormat {

class SpecialRightFormatter final : public RightFormatter {
  public:
    SpecialRightFormatter(std::string_view spec, bool utf8);
    ~SpecialRightFormatter() override;

    bool format(char   *text,
                int    &length,
                int    &displayWidth,
                double &value,
                int     capacity) const override;
    bool parse(std::string_view spec) override;
    void describe(std::ostream &stream) const override;

    // 0 Canadian, 1 plain, 2 less than 1/64th, 3 "303", 4 "304"; -1 when
    // invalid.
    int kind() const { return d_kind; }

  private:
    int                                          d_kind;
    std::vector<std::unique_ptr<RightFormatter>> d_subs;
};

}  // namespace NumFormat

#endif
