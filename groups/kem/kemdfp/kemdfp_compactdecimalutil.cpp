#include <kemdfp_compactdecimalutil.h>

namespace kemdfp {
namespace {

const std::uint64_t k_SIGN_BIT         = 0x8000000000000000ULL;
const std::uint64_t k_LARGE_FORM_BITS  = 0x6000000000000000ULL;
const std::uint64_t k_COEFFICIENT_MASK = (1ULL << 53) - 1;

// The short form of `bits`: its length (2, 3 or 4) with the value in the
// low bytes of `*value`, or 9 when none applies.
int shortForm(std::uint32_t *value, std::uint64_t bits)
{
    if ((bits & k_LARGE_FORM_BITS) == k_LARGE_FORM_BITS) {
        return 9;  // infinities, NaNs and the large-coefficient form
    }
    const bool          negative    = (bits & k_SIGN_BIT) != 0;
    const unsigned      exponent    = unsigned(bits >> 53) & 0x3FF;
    const std::uint64_t coefficient = bits & k_COEFFICIENT_MASK;
    if (!negative && exponent - 396 < 4 && coefficient < (1U << 13)) {
        *value = (exponent - 396) << 13 | std::uint32_t(coefficient);
        return 2;
    }
    if (!negative && exponent - 394 < 8 && coefficient < (1U << 19)) {
        *value = 0x800000U | (exponent - 394) << 19
                 | std::uint32_t(coefficient);
        return 3;
    }
    // The 4-byte exponent field has 5 bits; its last value with the sign
    // set would make the first byte 0xFF, the 9-byte marker.
    if ((exponent - 382 < 31 || (!negative && exponent == 413))
        && coefficient < (1U << 24)) {
        *value = 0xC0000000U | (negative ? 1U << 29 : 0U)
                 | (exponent - 382) << 24 | std::uint32_t(coefficient);
        return 4;
    }
    return 9;
}

}  // namespace

unsigned char *CompactDecimalUtil::encode(unsigned char *buffer,
                                          Decimal64      value)
{
    std::uint32_t shortValue = 0;
    const int     length     = shortForm(&shortValue, value.raw());
    if (length == 9) {
        buffer[0] = 0xFF;
        for (int i = 0; i < 8; ++i) {
            buffer[1 + i] = static_cast<unsigned char>(value.raw()
                                                       >> (56 - 8 * i));
        }
        return buffer + 9;
    }
    for (int i = 0; i < length; ++i) {
        buffer[i] = static_cast<unsigned char>(shortValue
                                               >> (8 * (length - 1 - i)));
    }
    return buffer + length;
}

int CompactDecimalUtil::encodedLength(Decimal64 value)
{
    std::uint32_t shortValue = 0;
    return shortForm(&shortValue, value.raw());
}

const unsigned char *CompactDecimalUtil::decode(Decimal64           *result,
                                                const unsigned char *input)
{
    const unsigned first = input[0];
    if (first < 0x80) {
        const std::uint64_t coefficient = (first & 0x1FU) << 8 | input[1];
        *result = makeDecimal(false, coefficient,
                              int(396 + (first >> 5 & 3)) - k_EXPONENT_BIAS);
        return input + 2;
    }
    if (first < 0xC0) {
        const std::uint64_t coefficient =
            (first & 0x07U) << 16 | unsigned(input[1]) << 8 | input[2];
        *result = makeDecimal(false, coefficient,
                              int(394 + (first >> 3 & 7)) - k_EXPONENT_BIAS);
        return input + 3;
    }
    if (first == 0xFF) {
        std::uint64_t bits = 0;
        for (int i = 1; i <= 8; ++i) {
            bits = bits << 8 | input[i];
        }
        *result = Decimal64::fromRaw(bits);
        return input + 9;
    }
    const std::uint64_t coefficient =
        unsigned(input[1]) << 16 | unsigned(input[2]) << 8 | input[3];
    *result = makeDecimal((first & 0x20U) != 0, coefficient,
                          int(382 + (first & 0x1F)) - k_EXPONENT_BIAS);
    return input + 4;
}

}  // namespace kemdfp
