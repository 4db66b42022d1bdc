#ifndef INCLUDED_KEMDFP_DECIMALUTIL
#define INCLUDED_KEMDFP_DECIMALUTIL

// Checked parsing and classification of decimal64 values, for callers that
// read decimals from outside text (configuration, codecs, scripts) and must
// tell a malformed text from a NaN that was asked for.
//
// Requires non-null arguments; pure functions, any thread.
//
//   kemdfp::Decimal64 price;
//   if (0 != kemdfp::DecimalUtil::parseDecimal64(&price, text)) {
//       return -1;   // not a number
//   }

#include <kemdfp_decimal64.h>

#include <string_view>

namespace kemdfp {

struct DecimalUtil {
    // Parses the NUL-terminated `text` as `kemdfp::DecimalCore::parse`
    // does; stores the value and returns 0, or returns -1 and leaves
    // `*result` unchanged when the text is malformed.  The only NaN texts
    // accepted are "nan" and "snan" in any letter case, exactly.
    static int parseDecimal64(Decimal64 *result, const char *text);

    // Same on all the characters of `text` (a NUL among them is
    // malformed).
    static int parseDecimal64(Decimal64 *result, std::string_view text);

    // Whether `text` is exactly "nan" or "snan" in any letter case.
    static bool isNanText(const char *text);
    static bool isNanText(std::string_view text);

    // The floating-point category of `x` as <cmath> names it: FP_NAN,
    // FP_INFINITE, FP_SUBNORMAL, FP_ZERO or FP_NORMAL (a non-canonical
    // coefficient is a zero).
    static int classify(Decimal64 x);
};

}  // namespace kemdfp

#endif
