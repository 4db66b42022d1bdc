#ifndef INCLUDED_MEFT_NUMBERUTIL
#define INCLUDED_MEFT_NUMBERUTIL

// Integer text helpers of the data layer: decimal text of an int without
// allocation (the small values every table index and error code hits come
// from a static table), appending it to a string, and the strict reader of
// 64-bit decimal integers (the one of mefu_numericutil.h, under the name the
// data layer uses).
//
// Requires: `intToString` is given a buffer of `k_BUFFER_SIZE` bytes.  All
// functions are reentrant.
//
//   char buffer[meft::NumberUtil::k_BUFFER_SIZE];
//   const char *text = meft::NumberUtil::intToString(buffer, -42);  // "-42"
//   meft::NumberUtil::appendInt(&message, row);

#include <mefu_numericutil.h>

#include <cstdint>
#include <memory_resource>
#include <string>
#include <string_view>

namespace meft {

struct NumberUtil {
    // The size of the buffer `intToString` writes into.
    static constexpr int k_BUFFER_SIZE = 32;

    // The NUL-terminated decimal text of `value`: for 0 to 99 a static
    // string, for -2147483648 a static literal, otherwise text written
    // backwards from the end of `buffer` (terminated at its last byte),
    // with a leading '-' for negatives.  The result is valid as long as
    // `buffer` when it points into it.
    static const char *intToString(char *buffer, int value);

    // Appends the decimal text of `value` to `*string`.
    static void appendInt(std::string *string, int value);
    static void appendInt(std::pmr::string *string, int value);

    // Strict decimal reading of a signed 64-bit integer:
    // `mefu::NumericUtil::parseInt64` (0 on success; -1 empty or longer
    // than 20 characters; -2 leading zero or a lone '-'; -3 a non-digit;
    // -4 out of range; `*result` is written only on success).
    static int parseInt64(std::int64_t *result, std::string_view text)
    {
        return mefu::NumericUtil::parseInt64(result, text);
    }
};

}  // namespace meft

#endif
