#ifndef INCLUDED_KEMDFP_DECIMAL32
#define INCLUDED_KEMDFP_DECIMAL32

// An IEEE 754-2008 decimal32 number in the BID encoding: one 32-bit word,
// laid out as `kemdfp::Decimal64` with an 8-bit biased exponent (bias 101),
// a 23-bit coefficient in the first form, and 7 digits.  Only the decimal
// output facet formats these; nothing in the system computes with them.
//
// Guarantees: trivially copyable, no allocation, any thread.
//
//   kemdfp::Decimal32 x = kemdfp::Decimal32::fromRaw(0x32800001);  // 1
//   char text[16];
//   kemdfp::DecimalCore::toText(x, text);

#include <cstdint>

namespace kemdfp {

class Decimal_Type32 {
  public:
    // +0 with exponent 0.
    constexpr Decimal_Type32() noexcept : d_raw(0x32800000U) {}

    // The value whose encoding is `bits`.
    static constexpr Decimal_Type32 fromRaw(std::uint32_t bits) noexcept
    {
        Decimal_Type32 result;
        result.d_raw = bits;
        return result;
    }

    constexpr std::uint32_t raw() const noexcept { return d_raw; }

  private:
    std::uint32_t d_raw;
};

typedef Decimal_Type32 Decimal32;

}  // namespace kemdfp

#endif
