#include <numformat_rightformatter.h>

#include <numformat_decimalrightformatter.h>
#include <numformat_fixedrightformatter.h>
#include <numformat_fractionrightformatter.h>
#include <numformat_specialrightformatter.h>

#include <algorithm>
#include <cmath>

namespace NumFormat {

double RightFormatter::powerOfTen(int n)
{
    double result = 1.0;
    double square = 10.0;
    for (; n > 0; n >>= 1, square *= square) {
        if (n & 1) {
            result *= square;
        }
    }
    return result;
}

int RightFormatter::nearestNumerator(double fraction, int denominator)
{
    return static_cast<int>(std::floor(denominator * fraction + 0.5));
}

bool RightFormatter::isExact(int numerator, int denominator, double fraction)
{
    return std::fabs(static_cast<double>(numerator) / denominator - fraction)
        <= k_EXACT;
}

int RightFormatter::readCount(std::string_view text, std::size_t *position)
{
    std::size_t i     = *position;
    int         value = -1;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = value < 0 ? 0 : value;
        if (value < 99999999) {
            value = std::min(99999999, value * 10 + (text[i] - '0'));
        }
    }
    *position = i;
    return value;
}

std::unique_ptr<RightFormatter> RightFormatter::create(std::string_view spec,
                                                       bool             utf8)
{
    if (spec.empty()) {
        return nullptr;
    }
    switch (spec[0]) {
      case 'd': return std::make_unique<DecimalRightFormatter>(spec, utf8);
      case 'x': return std::make_unique<FixedRightFormatter>(spec, utf8);
      case 'f': return std::make_unique<FractionRightFormatter>(spec, utf8);
      case 's': return std::make_unique<SpecialRightFormatter>(spec, utf8);
      default:  return nullptr;
    }
}

RightFormatter::~RightFormatter() = default;

void RightFormatter::adjustLeadingFraction(char *) const
{
}

}  // namespace NumFormat
