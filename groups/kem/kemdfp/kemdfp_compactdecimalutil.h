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

    // The short form of `value`: returns its length, 2, 3 or 4, and stores
    // the encoded bytes in `*encoding` as a big-endian number (the first
    // byte most significant); or returns 9 and leaves `*encoding` alone
    // when only the long form applies.
    static int encodeShort(std::uint32_t *encoding, Decimal64 value)
    {
        const std::uint64_t bits = value.raw();
        if ((bits & k_LARGE_FORM_BITS) == k_LARGE_FORM_BITS) {
            return 9;  // infinities, NaNs and the large-coefficient form
        }
        const bool          negative    = bits >> 63;
        const unsigned      exponent    = unsigned(bits >> 53) & 0x3FF;
        const std::uint64_t coefficient = bits & k_COEFFICIENT_MASK;
        if (!negative && exponent - 396 < 4 && coefficient < (1U << 13)) {
            *encoding = (exponent - 396) << 13 | std::uint32_t(coefficient);
            return 2;
        }
        if (!negative && exponent - 394 < 8 && coefficient < (1U << 19)) {
            *encoding = 0x800000U | (exponent - 394) << 19
                        | std::uint32_t(coefficient);
            return 3;
        }
        // The exponent field has 5 bits; its last value with the sign set
        // would make the first byte 0xFF, the marker of the long form.
        if ((exponent - 382 < 31 || (!negative && exponent == 413))
            && coefficient < (1U << 24)) {
            *encoding = 0xC0000000U | (negative ? 1U << 29 : 0U)
                        | (exponent - 382) << 24 | std::uint32_t(coefficient);
            return 4;
        }
        return 9;
    }

    // The value of a short form whose first byte is not 0xFF, given its
    // first four bytes as a big-endian number (bytes past the encoding
    // are ignored); stores the length (2, 3 or 4) in `*length`.
    static Decimal64 decodeShort(int *length, std::uint32_t firstFour)
    {
        if (firstFour < 0x80000000U) {
            *length = 2;
            return makeDecimal(false, firstFour >> 16 & 0x1FFF,
                               int(firstFour >> 29) - 2);
        }
        if (firstFour < 0xC0000000U) {
            *length = 3;
            return makeDecimal(false, firstFour >> 8 & 0x7FFFF,
                               int(firstFour >> 27 & 7) - 4);
        }
        *length = 4;
        return makeDecimal((firstFour >> 29 & 1) != 0, firstFour & 0xFFFFFF,
                           int(firstFour >> 24 & 0x1F) - 16);
    }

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
    static constexpr int           k_EXPONENT_BIAS    = 398;
    static constexpr std::uint64_t k_LARGE_FORM_BITS  = 0x6000000000000000ULL;
    static constexpr std::uint64_t k_COEFFICIENT_MASK = (1ULL << 53) - 1;
};

}  // namespace kemdfp

#endif
