#ifndef INCLUDED_RYHZX_STRINGUTIL
#define INCLUDED_RYHZX_STRINGUTIL

// The text operations of worksheet functions: the number-to-text
// conversion that every worksheet text function applies to a number
// argument, and trimming.
//
// `formatNumber` writes, on d = |x|:
// - "0" for 0 (either sign);
// - for NaN and the infinities what C's "%f" prints ("nan", "-inf" ...);
// - from 1e11 on and below 1e-4, the scientific form: "-" for a negative
//   x, the mantissa d / 10^e (e = floor(log10 d)) with "%.5f" and no
//   trailing zeros or point, "E", and e with "%+.2d" (1E+11, 9E-05,
//   1.5E+12);
// - a whole d with "%.0f" (-42, 10000000000);
// - otherwise d rounded to 10 significant digits (11 from 1e10 on),
//   printed with "%-11.9f", cut to 12 characters, after a "-" for a
//   negative x, without trailing zeros and point (0.3 for 0.1 + 0.2,
//   1234.5678, 0.000123457 for 0.000123456789).
// The C formats are those of the "C" locale, whatever the process's.
//
// Thread safety: as the strings and stores involved.
//
//   ryhzx::string text;
//   ryhzx::StringUtil::formatNumber(&text, runtime.stringStore(), 0.00009);
//   // text.view() == "9E-05"

#include <cstddef>
#include <string_view>

namespace ryhzx {
class RuntimeStringStore;
class string;
}

namespace ryhzx {

struct StringUtil {
    // The longest text `formatNumber` makes, sign included.
    static constexpr std::size_t k_MAX_NUMBER_TEXT = 64;

    // Makes `*result` a new text of `store` holding the text of `x`.
    static void formatNumber(ryhzx::string             *result,
                             ryhzx::RuntimeStringStore *store,
                             double                     x);

    // Writes the text of `x` into `buffer` (at least `k_MAX_NUMBER_TEXT`
    // bytes, not terminated) and returns its length.
    static std::size_t formatNumber(char *buffer, double x);

    // Drops a fractional tail of zeros (and blanks) and then a final point
    // from the `*length` bytes at `text`, when they hold a '.' and no 'e';
    // at least one byte stays.
    static void stripTrailingZeros(const char *text, std::size_t *length);

    // Makes `*text` its part between the first and the last byte that is
    // none of " \n\r\t" (a new text, made like it, when that changes it;
    // the empty text when there is no such byte).
    static void trimBlanks(ryhzx::string *text);

    // `text` without leading and trailing white space (bytes 9 to 13 and
    // 32).
    static std::string_view trimSpace(std::string_view text);
};

}  // namespace ryhzx

#endif
