#ifndef INCLUDED_KEMDFP_DECIMAL64
#define INCLUDED_KEMDFP_DECIMAL64

// An IEEE 754-2008 decimal64 number in the binary-integer-decimal (BID)
// encoding: one 64-bit word.  This is how exact decimal numbers travel
// through the system (datums, the element model, codecs, the expression
// language).  The type only holds the encoding; `kemdfp::DecimalCore` parses,
// prints, computes and converts, `kemdfp::DecimalUtil` adds the checked
// parser and classification.
//
// Encoding, bit 63 most significant: bit 63 the sign; when bits 62-61 are
// not both set, bits 62-53 the biased exponent and bits 52-0 the
// coefficient; otherwise (bits 60-59 not both set) bits 60-51 the biased
// exponent and 2^53 + bits 50-0 the coefficient.  Bits 62-58 = 11110 is an
// infinity, 11111 a NaN (bit 57 set: signalling; bits 49-0 the payload).
// Value = (-1)^sign x coefficient x 10^(biased exponent - 398).
//
// Guarantees: trivially copyable, no allocation, any thread.
//
//   kemdfp::Decimal64 one = kemdfp::Decimal64::fromRaw(0x31C0000000000001);
//   std::uint64_t bits = one.raw();
//   kemdfp::Decimal64 zero;   // +0E0

#include <cstdint>

namespace kemdfp {

class Decimal_Type64 {
  public:
    // +0 with exponent 0.
    constexpr Decimal_Type64() noexcept : d_raw(0x31C0000000000000ULL) {}

    // The value whose encoding is `bits`, canonical or not.
    static constexpr Decimal_Type64 fromRaw(std::uint64_t bits) noexcept
    {
        Decimal_Type64 result;
        result.d_raw = bits;
        return result;
    }

    // The encoding.
    constexpr std::uint64_t raw() const noexcept { return d_raw; }

  private:
    std::uint64_t d_raw;
};

typedef Decimal_Type64 Decimal64;

}  // namespace kemdfp

#endif
