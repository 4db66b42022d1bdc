/*
 * Turns a decimal64 into its byte form and back. `encodeShort` and `decodeShort` in the header
 * choose and interpret the forms of 2 to 4 bytes as one number; the code here moves that number to
 * and from bytes and handles the nine-byte form itself.
 */
#include <kemdfp_compactdecimalutil.h>

namespace kemdfp {

unsigned char *CompactDecimalUtil::encode(unsigned char *buffer,
                                          Decimal64      value)
{
    std::uint32_t encoding = 0;
    const int     length   = encodeShort(&encoding, value);
    if (length == 9) {
        buffer[0] = 0xFF;
        for (int i = 0; i < 8; ++i) {
            buffer[1 + i] =
                static_cast<unsigned char>(value.raw() >> (56 - 8 * i));
        }
        return buffer + 9;
    }
    for (int i = 0; i < length; ++i) {
        // The most significant byte goes first: for length 3 the shifts are 16, 8 and 0.
        buffer[i] =
            static_cast<unsigned char>(encoding >> (8 * (length - 1 - i)));
    }
    return buffer + length;
}

int CompactDecimalUtil::encodedLength(Decimal64 value)
{
    std::uint32_t encoding = 0;
    return encodeShort(&encoding, value);
}

const unsigned char *CompactDecimalUtil::decode(Decimal64           *result,
                                                const unsigned char *input)
{
    if (input[0] == 0xFF) {
        std::uint64_t bits = 0;
        for (int i = 1; i <= 8; ++i) {
            bits = bits << 8 | input[i];
        }
        *result = Decimal64::fromRaw(bits);
        return input + 9;
    }
    // Read only the bytes of this encoding: the input may end right after
    // it.
    const int     length    = input[0] < 0x80 ? 2 : input[0] < 0xC0 ? 3 : 4;
    std::uint32_t firstFour = 0;
    for (int i = 0; i < length; ++i) {
        // The bytes are left-aligned whatever the length: 00 7B becomes 0x007B0000, which
        // `decodeShort` reads as 123 with exponent -2.
        firstFour |= std::uint32_t(input[i]) << (24 - 8 * i);
    }
    int decodedLength = 0;
    *result           = decodeShort(&decodedLength, firstFour);
    return input + decodedLength;
}

}  // namespace kemdfp
