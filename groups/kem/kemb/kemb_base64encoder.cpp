/*
 * Turns bytes into base64 text in a buffer the caller supplies. One method computes the exact
 * output size so that the buffer can be allocated first, and the other fills it without any bounds
 * check, so both have to apply the same line-break rule.
 */
#include <kemb_base64encoder.h>

namespace kemb {
namespace {

const char k_ALPHABET[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

}  // namespace

std::size_t Base64Encoder::encodedLength(std::size_t numBytes) const
{
    std::size_t length = 4 * ((numBytes + 2) / 3);
    if (d_maxLineLength > 0 && length > 0) {
        // A break comes only before a further character: 8 characters at 4 per line need (8 - 1) /
        // 4 = 1 break, not 2.
        length += 2 * ((length - 1) / std::size_t(d_maxLineLength));
    }
    return length;
}

char *Base64Encoder::encode(char       *out,
                            const void *data,
                            std::size_t numBytes) const
{
    const unsigned char *in     = static_cast<const unsigned char *>(data);
    const std::size_t    line   = std::size_t(d_maxLineLength);
    std::size_t          column = 0;
    auto put = [&](char c) {
        if (line && column == line) {
            *out++ = '\r';
            *out++ = '\n';
            column = 0;
        }
        *out++ = c;
        ++column;
    };
    std::size_t i = 0;
    for (; i + 3 <= numBytes; i += 3) {
        unsigned v = unsigned(in[i]) << 16 | unsigned(in[i + 1]) << 8 |
                     unsigned(in[i + 2]);
        put(k_ALPHABET[v >> 18]);
        put(k_ALPHABET[(v >> 12) & 63]);
        put(k_ALPHABET[(v >> 6) & 63]);
        put(k_ALPHABET[v & 63]);
    }
    // One leftover byte gives two characters and "==", two give three and "="; the missing low
    // bits are 0.
    if (i < numBytes) {
        unsigned v = unsigned(in[i]) << 16;
        if (i + 1 < numBytes) {
            v |= unsigned(in[i + 1]) << 8;
        }
        put(k_ALPHABET[v >> 18]);
        put(k_ALPHABET[(v >> 12) & 63]);
        put(i + 1 < numBytes ? k_ALPHABET[(v >> 6) & 63] : '=');
        put('=');
    }
    return out;
}

}  // namespace kemb
