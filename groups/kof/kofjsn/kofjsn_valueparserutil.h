#ifndef INCLUDED_KOFJSN_VALUEPARSERUTIL
#define INCLUDED_KOFJSN_VALUEPARSERUTIL

// Turns the text of a JSON token (as `kofjsn::TokenReader` hands it out)
// into a value: strings (escapes decoded into UTF-8), booleans, doubles,
// decimal64 values, whole unsigned 64-bit numbers and base64 byte
// strings.  Each function takes the text as [begin, end), returns 0 on
// success and -1 on failure, and never depends on the process locale.
// Floating values accept special forms only inside quotes, letter case
// ignored: "nan", "+nan", "-nan" (sign bit set), "inf", "+inf",
// "infinity", "+infinity", "-inf", "-infinity".
//
// Stateless; all functions are reentrant.
//
//   std::string text;
//   if (0 != kofjsn::ValueParserUtil::getString(&text, begin, end)) {...}

#include <kemdfp_decimal64.h>

#include <cstdint>
#include <memory_resource>
#include <string>
#include <vector>

namespace kofjsn {

struct ValueParserUtil {
    // The text must start with a double quote; characters up to the
    // closing quote are copied (text after it is ignored) with the escapes
    // \" \/ \\ \b \f \n \r \t and \u or \U with four hexadecimal digits
    // decoded.  A high surrogate escape followed by a low one is one code
    // point; a lone surrogate, any other escape, a short \u or a missing
    // closing quote fails.
    static int getString(std::string      *result,
                         const char       *begin,
                         const char       *end);
    static int getString(std::pmr::string *result,
                         const char       *begin,
                         const char       *end);

    // Exactly "true" or "false".
    static int getBool(bool *result, const char *begin, const char *end);

    // A number as the C conversion reads it, consumed whole and ending in
    // a digit; no leading '.', '+' or "-."; no overflow, no underflow to
    // zero.  Quoted: one of the special forms.
    static int getDouble(double *result, const char *begin, const char *end);

    // The decimal64 parser (NaN only for "nan" or "snan"); quoted: one of
    // the special forms.
    static int getDecimal64(kemdfp::Decimal64 *result,
                            const char        *begin,
                            const char        *end);

    // Digits, optionally '.' and digits, optionally 'e' or 'E', a sign and
    // digits: a whole number (every digit behind the point zero) that fits
    // in 64 unsigned bits; exponents above 19 fail.
    static int getUint64(std::uint64_t *result,
                         const char    *begin,
                         const char    *end);

    // An optional '-' followed by what `getUint64` accepts; the value
    // must lie in the range of the signed result type (-128 fits a char,
    // 128 does not).
    static int getChar(char *result, const char *begin, const char *end);
    static int getShort(short *result, const char *begin, const char *end);
    static int getInt(int *result, const char *begin, const char *end);
    static int getInt64(std::int64_t *result,
                        const char   *begin,
                        const char   *end);

    // `getString`, then base64 (blanks skipped, '=' padding, complete).
    static int getBytes(std::vector<char> *result,
                        const char        *begin,
                        const char        *end);
};

}  // namespace kofjsn

#endif
