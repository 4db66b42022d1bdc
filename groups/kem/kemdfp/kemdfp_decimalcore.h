#ifndef INCLUDED_KEMDFP_DECIMALCORE
#define INCLUDED_KEMDFP_DECIMALCORE

// The operations on decimal64 numbers: parsing and printing, the four
// arithmetic operations and fused multiply-add, rounding to an integral
// value, scaling by powers of ten, the quiet comparisons, classification,
// and conversions from integers, to and from doubles and between the BID
// and DPD encodings.
//
// Arithmetic, comparison, classification, the binary64 conversions and the
// BID/DPD conversions are IEEE 754-2008 operations computed by the Intel
// decimal floating-point library; the parser, the printer and the
// conversions from `int` and from doubles for user-visible numbers
// (`fromDouble`) are this system's own.  Everything rounds to nearest, ties
// to even.
//
// Flags: each operation with a `flags` argument ORs the IEEE exceptions it
// raises into `*flags` (the `k_*` bits below); `flags` must not be null.
// No caller reads them: results never depend on them.
//
// Guarantees: pure functions of their arguments; no allocation, no locale,
// no global state; any thread.
//
//   unsigned flags = 0;
//   kemdfp::Decimal64 x = kemdfp::DecimalCore::parse("1.25", &flags);
//   char text[kemdfp::DecimalCore::k_TEXT_SIZE_64];
//   kemdfp::DecimalCore::toText(kemdfp::DecimalCore::add(x, x, &flags), text);

#include <kemdfp_decimal128.h>
#include <kemdfp_decimal32.h>
#include <kemdfp_decimal64.h>

#include <cstdint>

namespace kemdfp {

struct DecimalCore {
    // Exception flags.
    static constexpr unsigned k_INVALID          = 0x01;
    static constexpr unsigned k_DENORMAL         = 0x02;
    static constexpr unsigned k_DIVISION_BY_ZERO = 0x04;
    static constexpr unsigned k_OVERFLOW         = 0x08;
    static constexpr unsigned k_UNDERFLOW        = 0x10;
    static constexpr unsigned k_INEXACT          = 0x20;

    // Buffer sizes for `toText`, terminating NUL included.
    static constexpr int k_TEXT_SIZE_32  = 16;
    static constexpr int k_TEXT_SIZE_64  = 25;
    static constexpr int k_TEXT_SIZE_128 = 43;

    // Text

    // Reads a decimal64 from the NUL-terminated `text`.  Accepts leading
    // blanks and tabs, then "inf" or "infinity" with an optional sign,
    // anything beginning with "snan" (after an optional sign: a signalling
    // NaN), or a number: optional sign, digits with at most one '.', an
    // optional exponent of 'e' or 'E', optional sign and digits, and nothing
    // after.  Letters in any case.  Never fails: other text gives a quiet
    // NaN (with the sign read, if any).  Rounds to 16 digits; values beyond
    // the range become infinities, subnormals or zeros.
    static Decimal64 parse(const char *text, unsigned *flags);

    // Same on the characters [begin, end); a NUL in the range is an
    // ordinary, and so malformed, character.
    static Decimal64 parse(const char *begin, const char *end, unsigned *flags);

    // Writes the text of `value`, NUL-terminated, into `buffer` of at least
    // `k_TEXT_SIZE_*` bytes for the format, and returns `buffer`.  The text
    // is "-" for every negative value (NaNs and zeros too), then "Infinity",
    // "NaN" or "sNaN" followed by a nonzero payload, or the number: plain
    // when its exponent is at most 0 and at most 5 zeros follow the point
    // before the first digit, else exponential ("1.23E+3").
    static char *toText(Decimal64 value, char *buffer);
    static char *toText(Decimal32 value, char *buffer);
    static char *toText(Decimal128 value, char *buffer);

    // Arithmetic (rounded to nearest, ties to even)

    static Decimal64 add(Decimal64 x, Decimal64 y, unsigned *flags)
    {
        return Decimal64::fromRaw(addRaw(x.raw(), y.raw(), flags));
    }

    // x + (-y), where negating a NaN leaves it as it is.
    static Decimal64 subtract(Decimal64 x, Decimal64 y, unsigned *flags)
    {
        return add(x, negate(y), flags);
    }

    static Decimal64 multiply(Decimal64 x, Decimal64 y, unsigned *flags)
    {
        return Decimal64::fromRaw(multiplyRaw(x.raw(), y.raw(), flags));
    }

    static Decimal64 divide(Decimal64 x, Decimal64 y, unsigned *flags)
    {
        return Decimal64::fromRaw(divideRaw(x.raw(), y.raw(), flags));
    }

    // x * y + z with one rounding.
    static Decimal64 fma(Decimal64 x, Decimal64 y, Decimal64 z,
                         unsigned *flags)
    {
        return Decimal64::fromRaw(fmaRaw(x.raw(), y.raw(), z.raw(), flags));
    }

    // `x` with its sign flipped; a NaN is returned unchanged.
    static Decimal64 negate(Decimal64 x)
    {
        const std::uint64_t bits = x.raw();
        return (bits & k_NAN_BITS) == k_NAN_BITS
                   ? x
                   : Decimal64::fromRaw(bits ^ 0x8000000000000000ULL);
    }

    // Rounding to an integral value toward -infinity, +infinity and zero.
    // Exponents >= 0 are kept; other results have exponent 0.  Never
    // inexact.
    static Decimal64 floor(Decimal64 x, unsigned *flags)
    {
        return Decimal64::fromRaw(floorRaw(x.raw(), flags));
    }

    static Decimal64 ceil(Decimal64 x, unsigned *flags)
    {
        return Decimal64::fromRaw(ceilRaw(x.raw(), flags));
    }

    static Decimal64 trunc(Decimal64 x, unsigned *flags)
    {
        return Decimal64::fromRaw(truncRaw(x.raw(), flags));
    }

    // x * 10^n, by moving the exponent.
    static Decimal64 scale(Decimal64 x, int n, unsigned *flags)
    {
        return Decimal64::fromRaw(scaleRaw(x.raw(), n, flags));
    }

    // Quiet comparisons by value (1 true, 0 false): zeros of any sign and
    // exponent are equal; with a NaN operand only `quietNotEqual` is true.
    static int quietEqual(Decimal64 x, Decimal64 y, unsigned *flags);
    static int quietNotEqual(Decimal64 x, Decimal64 y, unsigned *flags);
    static int quietLess(Decimal64 x, Decimal64 y, unsigned *flags);
    static int quietLessEqual(Decimal64 x, Decimal64 y, unsigned *flags);
    static int quietGreater(Decimal64 x, Decimal64 y, unsigned *flags);
    static int quietGreaterEqual(Decimal64 x, Decimal64 y, unsigned *flags);

    // What `unpack` found.
    enum UnpackKind { e_FINITE = 0, e_INFINITE = 1, e_NAN = 2 };

    // Splits the BID bits of `x`: the sign always; for a finite value the
    // unbiased decimal exponent and the coefficient as stored (no
    // normalisation; a non-canonical large coefficient reads as 0), so
    // that `x` equals (-1)^sign * coefficient * 10^exponent.  Exponent and
    // coefficient are 0 for infinities and NaNs.
    static UnpackKind unpack(bool          *negative,
                             int           *exponent,
                             std::uint64_t *coefficient,
                             Decimal64      x);

    // The IEEE class: 0 signalling NaN, 1 quiet NaN, 2 -infinity, 3
    // negative normal, 4 negative subnormal, 5 -0, 6 +0, 7 positive
    // subnormal, 8 positive normal, 9 +infinity.
    static int ieeeClass(Decimal64 x);

    // Conversions

    // Exact: coefficient |n|, exponent 0.
    static Decimal64 fromInt(int n)
    {
        // |n| <= 2^31 always fits the first form with exponent 0.
        const std::uint64_t magnitude =
            n < 0 ? 0 - std::uint64_t(n) : std::uint64_t(n);
        return Decimal64::fromRaw((n < 0 ? 0x8000000000000000ULL : 0)
                                  | 0x31C0000000000000ULL | magnitude);
    }

    // Exact up to 16 digits, else rounded with a positive exponent.
    static Decimal64 fromInt64(std::int64_t n, unsigned *flags)
    {
        return Decimal64::fromRaw(fromInt64Raw(n, flags));
    }

    // The decimal a user means by a double: below one million in magnitude,
    // the shortest form with at most 9 decimal places that converts back
    // (1.005 gives 1005E-3); otherwise 15 significant digits (1/3 gives
    // 333333333333333E-15).  -0.0 gives -0E0, infinities and NaNs keep
    // their sign.
    static Decimal64 fromDouble(double x);

    // The first route of `fromDouble`: stores the scaled candidate and
    // returns 0, or returns -1 (`*result` untouched) when `x` is zero, NaN
    // or not strictly inside +-1000000, or the candidate does not qualify.
    static int fromDoubleScaled(Decimal64 *result, double x);

    // The second route: special values by `fromDoubleSpecial`, other
    // values through their 15-digit text.
    static Decimal64 fromDoubleViaText(double x);

    // For a zero, an infinity or a NaN: stores 0E0, Infinity or the default
    // quiet NaN with the sign of `x` and returns 0; else returns -1.
    static int fromDoubleSpecial(Decimal64 *result, double x);

    // The decimal64 nearest to the exact binary value of `x`.
    static Decimal64 fromBinary64(double x, unsigned *flags)
    {
        return Decimal64::fromRaw(fromBinary64Raw(x, flags));
    }

    // The double nearest to `x`.
    static double toBinary64(Decimal64 x, unsigned *flags);

    // The densely-packed-decimal encoding of `x` (same sign, exponent and
    // coefficient; non-canonical coefficients and payloads become 0).
    static std::uint64_t bidToDpd(Decimal64 x);
    static std::uint32_t bidToDpd(Decimal32 x);
    static void bidToDpd(std::uint64_t *dpdHigh,
                         std::uint64_t *dpdLow,
                         Decimal128     x);

    // The BID value of a 64-bit DPD word; every declet decodes, the
    // non-canonical ones included.
    static Decimal64 dpdToBid(std::uint64_t dpd)
    {
        return Decimal64::fromRaw(dpdToBidRaw(dpd));
    }

    // Reads 8 bytes of big-endian DPD at `source` into `*result` and
    // returns `source + 8`.
    static const unsigned char *fromDpdBigEndian(Decimal64           *result,
                                                 const unsigned char *source);

  private:
    static constexpr std::uint64_t k_NAN_BITS = 0x7C00000000000000ULL;

    // The library calls on raw encodings.  A function returning a class
    // cannot hand over to the library with a plain jump, these can: the
    // inline wrappers above cost nothing beyond the library call.
    static std::uint64_t addRaw(std::uint64_t x, std::uint64_t y,
                                unsigned *flags);
    static std::uint64_t multiplyRaw(std::uint64_t x, std::uint64_t y,
                                     unsigned *flags);
    static std::uint64_t divideRaw(std::uint64_t x, std::uint64_t y,
                                   unsigned *flags);
    static std::uint64_t fmaRaw(std::uint64_t x, std::uint64_t y,
                                std::uint64_t z, unsigned *flags);
    static std::uint64_t floorRaw(std::uint64_t x, unsigned *flags);
    static std::uint64_t ceilRaw(std::uint64_t x, unsigned *flags);
    static std::uint64_t truncRaw(std::uint64_t x, unsigned *flags);
    static std::uint64_t scaleRaw(std::uint64_t x, int n, unsigned *flags);
    static std::uint64_t fromInt64Raw(std::int64_t n, unsigned *flags);
    static std::uint64_t fromBinary64Raw(double x, unsigned *flags);
    static std::uint64_t dpdToBidRaw(std::uint64_t dpd);
};

}  // namespace kemdfp

#endif
