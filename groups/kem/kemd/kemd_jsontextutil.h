#ifndef INCLUDED_KEMD_JSONTEXTUTIL
#define INCLUDED_KEMD_JSONTEXTUTIL

// The byte-level steps both JSON readers take (the streaming tokenizer and
// the one-pass text reader), kept in one place so that the two read text
// alike: white space, the bytes a string takes as they are, hex digits,
// and sixteen-byte scans for runs of either.
//
// Thread safety: stateless.

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace kemd {

// The class bits of every byte value (for JsonTextUtil only).
struct JsonTextUtil_ByteClasses {
    enum : unsigned char { k_SPACE = 1, k_PLAIN = 2 };

    unsigned char bits[256];

    constexpr JsonTextUtil_ByteClasses()
    : bits()
    {
        for (int c = 0x20; c < 256; ++c) {
            bits[c] = k_PLAIN;
        }
        bits['"']  = 0;
        bits['\\'] = 0;
        bits[0x7F] = 0;
        for (int c : {' ', '\t', '\n', '\v', '\f', '\r'}) {
            bits[c] |= k_SPACE;
        }
    }
};

struct JsonTextUtil {
    // Whether `c` is JSON white space as the readers take it: space and
    // 0x09 to 0x0D.
    static bool isSpace(char c) { return k_CLASSES.bits[index(c)] & JsonTextUtil_ByteClasses::k_SPACE; }

    // Whether a string takes `c` as it is: not a quote, a backslash, a
    // control byte or 0x7F.
    static bool isPlain(char c) { return k_CLASSES.bits[index(c)] & JsonTextUtil_ByteClasses::k_PLAIN; }

    static bool isDigit(int c) { return c >= '0' && c <= '9'; }

    // The value of the hex digit `c`, or -1.
    static int hexValue(int c)
    {
        if (c >= '0' && c <= '9') {
            return c - '0';
        }
        if (c >= 'a' && c <= 'f') {
            return c - 'a' + 10;
        }
        if (c >= 'A' && c <= 'F') {
            return c - 'A' + 10;
        }
        return -1;
    }

#ifdef __SSE2__
    // Of the sixteen bytes at `p`, a bit for each that is not white space.
    static int nonSpaceMask(const char *p)
    {
        const __m128i bytes = _mm_loadu_si128(
                                        reinterpret_cast<const __m128i *>(p));
        const __m128i white = _mm_or_si128(
            _mm_cmpeq_epi8(bytes, _mm_set1_epi8(' ')),
            _mm_and_si128(_mm_cmpgt_epi8(bytes, _mm_set1_epi8(0x08)),
                          _mm_cmplt_epi8(bytes, _mm_set1_epi8(0x0E))));
        return ~_mm_movemask_epi8(white) & 0xFFFF;
    }

    // Of the sixteen bytes at `p`, a bit for each that is not plain.
    static int notPlainMask(const char *p)
    {
        const __m128i bytes = _mm_loadu_si128(
                                        reinterpret_cast<const __m128i *>(p));
        const __m128i control = _mm_set1_epi8(0x1F);
        const __m128i special = _mm_or_si128(
            _mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('"')),
                         _mm_cmpeq_epi8(bytes, _mm_set1_epi8('\\'))),
            _mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8(0x7F)),
                         _mm_cmpeq_epi8(_mm_min_epu8(bytes, control), bytes)));
        return _mm_movemask_epi8(special);
    }
#endif

  private:
    static unsigned char index(char c) { return static_cast<unsigned char>(c); }

    static constexpr JsonTextUtil_ByteClasses k_CLASSES{};
};

}  // namespace kemd

#endif
