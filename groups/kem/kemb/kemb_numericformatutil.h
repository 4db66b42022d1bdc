#ifndef INCLUDED_KEMB_NUMERICFORMATUTIL
#define INCLUDED_KEMB_NUMERICFORMATUTIL

// Decimal formatting of integers written backwards from the end of a caller
// buffer, so that the caller gets the digits without counting them first
// and without a copy: the writer returns where the text begins; and the
// C format "%-1.*g" of a double, written forwards without the C library.
// The texts carry no terminating NUL unless a function says so.
//
// Requires: buffers are large enough (12 characters before the end position
// hold any 32-bit value, 20 any 64-bit value).  All functions are reentrant.
//
//   char buffer[16];
//   const char *begin = kemb::NumericFormatUtil::formatInt(buffer, -42, 16);
//   std::string_view text(begin, buffer + 16 - begin);     // "-42"

#include <cstdint>

namespace kemb {

struct NumericFormatUtil {
    // The size of the buffer that `formatInt64` fills by default.
    static constexpr int k_INT64_BUFFER_SIZE = 26;

    // Writes the decimal digits of `value`, with a leading '-' when it is
    // negative ("0" for 0), so that the text ends just before `buffer +
    // endPosition`; returns its first character.
    static char *formatInt(char *buffer, int value, int endPosition);

    // Same for a 64-bit value, by default ending at the end of a buffer of
    // `k_INT64_BUFFER_SIZE` characters.
    static char *formatInt64(char         *buffer,
                             std::int64_t  value,
                             int           endPosition = k_INT64_BUFFER_SIZE);

    // Writes the decimal text of `value` into a field of 10 characters at
    // `destination`: a text shorter than 10 characters is copied with a
    // terminating NUL; one of 10 or 11 characters is cut to its first 10,
    // without a NUL.  Returns the length of the complete text.
    static int formatIntToField(char *destination, int value);

    // Room for any text of `formatDouble`.
    static constexpr int k_DOUBLE_BUFFER_SIZE = 32;

    // The largest precision `formatDouble` honours: larger ones act as
    // this, which keeps every text inside `k_DOUBLE_BUFFER_SIZE`.
    static constexpr int k_MAX_DOUBLE_PRECISION = 24;

    // Writes the finite `value` to `buffer` (at least
    // `k_DOUBLE_BUFFER_SIZE` bytes; no NUL) exactly as the C format
    // "%-1.*g" does with `precision` significant digits (a negative
    // precision means 6 and 0 means 1, as in C) and returns the length:
    // the shorter of fixed and exponent form, without trailing zeros.
    // Requires `value` to be finite.
    static int formatDouble(char *buffer, double value, int precision);
};

}  // namespace kemb

#endif
