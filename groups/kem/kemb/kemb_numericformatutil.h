#ifndef INCLUDED_KEMB_NUMERICFORMATUTIL
#define INCLUDED_KEMB_NUMERICFORMATUTIL

// Decimal formatting of integers written backwards from the end of a caller
// buffer, so that the caller gets the digits without counting them first
// and without a copy: the writer returns where the text begins.  The texts
// carry no terminating NUL unless a function says so.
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
};

}  // namespace kemb

#endif
