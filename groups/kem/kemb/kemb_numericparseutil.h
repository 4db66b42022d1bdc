#ifndef INCLUDED_KEMB_NUMERICPARSEUTIL
#define INCLUDED_KEMB_NUMERICPARSEUTIL

// Cursor-based readers of numbers at the start of NUL-terminated text: digits
// of a base, unsigned and signed integers within bounds, doubles and floats.
// They serve the JSON reader, the command-line parser, the element model's
// text input and many small readers that parse a number and then look at
// what follows it.
//
// Every reader has the shape (cursor out, value out, text) and returns 0 on
// success, with `*endPos` just after the value, or 1 on failure, with
// `*endPos` at the offending character; the value is written only on
// success.  Reading an integer never overflows: the reader stops before the
// digit that would pass its bound and succeeds with what it read, leaving
// that digit for the caller to see.
//
// `parseDouble` is a reader of its own, not the C library's: it keeps at
// most 18 significant digits, never produces a subnormal (anything below the
// smallest normal double reads as +0.0) and rounds halfway cases away from
// zero.  Other readers in the system rely on those exact results.
//
// Requires: `input` and `endPos` are not null, `input` is NUL-terminated,
// bases are 2..36.  All functions are reentrant.
//
//   const char *end;
//   std::int64_t value;
//   if (0 == kemb::NumericParseUtil::parseSignedInteger(
//                &end, &value, text, 10, INT_MIN, INT_MAX) && '\0' == *end) {
//       /* the whole text was a 32-bit integer */ }

#include <cstdint>

namespace kemb {

struct NumericParseUtil {
    // Returns the value of `character` as a digit of `base` (2..36): 0-9 for
    // '0'-'9', 10-35 for 'A'-'Z' and 'a'-'z', or -1 when `character` is not
    // a digit or its value is not below `base`.
    static int characterToDigit(char character, int base);

    // Reads the longest run of digits of `base` at the start of `input`
    // whose value stays within `maxValue`: a digit is taken only when value
    // * base + digit does not exceed `maxValue`.  Returns 0 with the value
    // and `*endPos` on the first character not taken, or 1 with `*endPos`
    // at `input` when the first character is not taken (no digit, or one
    // digit already above `maxValue`).
    static int parseUnsignedInteger(const char    **endPos,
                                    std::uint64_t  *result,
                                    const char     *input,
                                    int             base,
                                    std::uint64_t   maxValue);

    // Same, and stops after `maxNumDigits` (at least 1) digits as well.
    static int parseUnsignedInteger(const char    **endPos,
                                    std::uint64_t  *result,
                                    const char     *input,
                                    int             base,
                                    std::uint64_t   maxValue,
                                    int             maxNumDigits);

    // Reads an optional '+' or '-' and then digits of `base`, as
    // `parseUnsignedInteger` does, with the magnitude bounded by `maxValue`,
    // or by -`minValue` after '-' (so INT64_MIN is reachable).  Returns 1,
    // with `*endPos` just after the sign, when no digit is taken.  Requires
    // `minValue <= 0 <= maxValue`.
    static int parseSignedInteger(const char   **endPos,
                                  std::int64_t  *result,
                                  const char    *input,
                                  int            base,
                                  std::int64_t   minValue,
                                  std::int64_t   maxValue);

    // `parseSignedInteger` within INT_MIN..INT_MAX.
    static int parseInt(const char **endPos,
                        int         *result,
                        const char  *input,
                        int          base = 10);

    // `parseSignedInteger` within INT64_MIN..INT64_MAX.
    static int parseInt64(const char   **endPos,
                          std::int64_t  *result,
                          const char    *input,
                          int            base = 10);

    // Reads a decimal floating-point number: an optional sign, digits with
    // an optional '.' and fraction (at least one digit in all), and an
    // optional exponent 'e' or 'E' with an optional sign.  At most 18
    // significant digits count; further ones only scale the value.  The
    // result is rounded to the nearest double with halfway cases away from
    // zero; a magnitude below the smallest normal double gives +0.0, as does
    // any zero (the sign of a zero is dropped).  Returns 1 when there is no
    // digit, when 'e' is not followed by an exponent, when the decimal
    // exponent leaves the 32-bit range, and when the value is too large
    // for a double.
    static int parseDouble(const char **endPos,
                           double      *result,
                           const char  *input);

    // As `parseDouble`, then narrowed to float: 1 when the value is too
    // large for a float, 0.0 when it is below 2^-127 in magnitude; smaller
    // non-zero values down to that may come out as float subnormals.
    static int parseFloat(const char **endPos,
                          float       *result,
                          const char  *input);
};

}  // namespace kemb

#endif
