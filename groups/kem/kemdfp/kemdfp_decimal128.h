#ifndef INCLUDED_KEMDFP_DECIMAL128
#define INCLUDED_KEMDFP_DECIMAL128

// An IEEE 754-2008 decimal128 number in the BID encoding: two 64-bit words
// (the low word first in memory), laid out as `kemdfp::Decimal64` with a
// 14-bit biased exponent (bias 6176), a 113-bit coefficient and 34 digits.
// Only the decimal output facet formats these; nothing in the system
// computes with them.
//
// Guarantees: trivially copyable, no allocation, any thread.
//
//   kemdfp::Decimal128 one =
//       kemdfp::Decimal128::fromRaw(0x3040000000000000ULL, 1);
//   std::uint64_t high = one.high();

#include <cstdint>

namespace kemdfp {

class Decimal_Type128 {
  public:
    // +0 with exponent 0.
    constexpr Decimal_Type128() noexcept
    : d_low(0)
    , d_high(0x3040000000000000ULL)
    {
    }

    // The value whose encoding is `high` (bits 127-64) and `low` (63-0).
    static constexpr Decimal_Type128 fromRaw(std::uint64_t high,
                                             std::uint64_t low) noexcept
    {
        Decimal_Type128 result;
        result.d_low  = low;
        result.d_high = high;
        return result;
    }

    constexpr std::uint64_t high() const noexcept { return d_high; }
    constexpr std::uint64_t low() const noexcept { return d_low; }

  private:
    std::uint64_t d_low;    // in this order, as the BID128 word pair
    std::uint64_t d_high;
};

typedef Decimal_Type128 Decimal128;

}  // namespace kemdfp

#endif
