#ifndef INCLUDED_KEMDFP_COMPACTDECIMALUTIL
#define INCLUDED_KEMDFP_COMPACTDECIMALUTIL

// A short byte encoding of decimal64 values for storage and transport: the
// common prices and quantities (small coefficients, exponents near zero) take
// 2, 3 or 4 bytes instead of 8.  The datum stores decimals inline in this
// form, and the binary codecs write it.
//
// Encoding (bytes written most significant first; s the sign, e the biased
// exponent, c the coefficient of the BID form whose bits 62-61 are not both
// set), the first rule that applies wins:
//   2 bytes  s = 0, e in 396..399, c < 2^13    (e - 396) << 13 | c
//   3 bytes  s = 0, e in 394..401, c < 2^19    0x800000 | (e - 394) << 19 | c
//   4 bytes  e in 382..412 (or s = 0 and e = 413), c < 2^24
//                                   0xC0000000 | s << 29 | (e - 382) << 24 | c
//   9 bytes  anything else (NaNs, infinities, the large-coefficient form):
//            0xFF, then the 64 bits of the value
// So the first byte alone tells the length: below 0x80 two bytes, 0x80-0xBF
// three, 0xFF nine, anything else four.  Decoding gives back the same 64
// bits for every value.
//
// Requires buffers large enough (9 bytes for `encode`, a complete encoding
// for `decode`).  Pure functions, any thread.
//
//   unsigned char buffer[kemdfp::CompactDecimalUtil::k_MAX_LENGTH];
//   unsigned char *end = kemdfp::CompactDecimalUtil::encode(buffer, value);
//   kemdfp::CompactDecimalUtil::decode(&value, buffer);

#include <kemdfp_decimal64.h>

#include <cstdint>

namespace kemdfp {

struct CompactDecimalUtil {
    // The longest encoding.
    static constexpr int k_MAX_LENGTH = 9;

    // Writes the encoding of `value` to `buffer` (at least `k_MAX_LENGTH`
    // bytes) and returns the position after its last byte.
    static unsigned char *encode(unsigned char *buffer, Decimal64 value);

    // The number of bytes `encode` writes for `value`: 2, 3, 4 or 9.
    static int encodedLength(Decimal64 value);

    // Reads one encoding from `input` into `*result` and returns the
    // position after it.  Every first byte is accepted (see above), so the
    // input must hold the whole encoding it starts.
    static const unsigned char *decode(Decimal64           *result,
                                       const unsigned char *input);

    // The BID value with the sign of `negative`, the `coefficient` (below
    // 2^53) and the unbiased `exponent` (-398..625): the sign bit,
    // (exponent + 398) << 53 and the coefficient.
    static constexpr Decimal64 makeDecimal(bool          negative,
                                           std::uint64_t coefficient,
                                           int           exponent)
    {
        return Decimal64::fromRaw(
            (negative ? 0x8000000000000000ULL : 0)
            | std::uint64_t(exponent + k_EXPONENT_BIAS) << 53 | coefficient);
    }

  private:
    static constexpr int k_EXPONENT_BIAS = 398;
};

}  // namespace kemdfp

#endif
