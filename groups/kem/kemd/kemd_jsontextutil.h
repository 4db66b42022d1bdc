#ifndef INCLUDED_KEMD_JSONTEXTUTIL
#define INCLUDED_KEMD_JSONTEXTUTIL

// The byte-level steps both JSON readers take (the streaming tokenizer and
// the one-pass text reader), kept in one place so that the two read text
// alike: white space, the bytes a string takes as they are, hex digits,
// and sixteen-byte scans for runs of either.
//
// Thread safety: stateless.

#include <cstdint>
#include <initializer_list>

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
        bits[int{'"'}]  = 0;
        bits[int{'\\'}] = 0;
        bits[0x7F] = 0;
        for (int c : {' ', '\t', '\n', '\v', '\f', '\r'}) {
            bits[c] |= k_SPACE;
        }
    }
};

// What `JsonTextUtil::scanNumber` found.
struct JsonTextUtil_Number {
    const char   *end;        // past the number, or where it went wrong
    std::uint64_t integer;    // the integer part, when `exact`
    bool          negative;
    bool          exact;      // an integer of few digits: `integer` is all
};

struct JsonTextUtil {
    // Integers of up to this many digits are exact doubles: the converter
    // would give the same value, so the readers convert them on the spot.
    static constexpr int k_MAX_EXACT_INTEGER_DIGITS = 15;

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

    // Scans the number at `p` ('-' or a digit) as far as JSON's grammar
    // takes it into `*number`; false, with `end` where it stopped, when the
    // text is not a number.  The text must go on past the number with a
    // byte that cannot belong to one.
    [[gnu::always_inline]] static bool scanNumber(JsonTextUtil_Number *number,
                                                  const char          *p)
    {
        number->negative = *p == '-';
        number->integer  = 0;
        number->exact    = true;
        if (number->negative) {
            ++p;
        }
        if (*p == '0') {
            ++p;
        }
        else if (isDigit(*p)) {
            int digits = 0;
            do {
                number->integer = number->integer * 10 + unsigned(*p - '0');
                ++p;
            } while (isDigit(*p) && ++digits < k_MAX_EXACT_INTEGER_DIGITS);
            while (isDigit(*p)) {
                ++p;
                number->exact = false;
            }
        }
        else {
            number->end = p;
            return false;
        }
        if (*p == '.') {
            number->exact = false;
            if (!isDigit(*++p)) {
                number->end = p;
                return false;
            }
            while (isDigit(*++p)) {
            }
        }
        if (*p == 'e' || *p == 'E') {
            number->exact = false;
            ++p;
            if (*p == '+' || *p == '-') {
                ++p;
            }
            if (!isDigit(*p)) {
                number->end = p;
                return false;
            }
            while (isDigit(*++p)) {
            }
        }
        number->end = p;
        return true;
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
