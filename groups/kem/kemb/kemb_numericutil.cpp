/*
 * Checks the length, then the leading characters, then each digit, and stores the value only after
 * all of these have passed, so `*result` is untouched on failure.
 */
#include <kemb_numericutil.h>

namespace kemb {

int NumericUtil::parseInt64(std::int64_t *result, std::string_view text)
{
    enum { k_MAX_LENGTH = 20 };  // "-9223372036854775808"

    if (text.empty() || text.size() > k_MAX_LENGTH) {
        return -1;
    }
    if (text == "0") {
        *result = 0;
        return 0;
    }
    const bool       negative = text.front() == '-';
    std::string_view digits   = negative ? text.substr(1) : text;
    if (digits.empty() || digits.front() == '0') {
        return -2;
    }

    // The magnitude is gathered unsigned so that INT64_MIN fits.
    const std::uint64_t limit = negative
                              ? std::uint64_t(INT64_MAX) + 1
                              : std::uint64_t(INT64_MAX);
    std::uint64_t magnitude  = 0;
    bool          outOfRange = false;
    for (char c : digits) {
        if (c < '0' || c > '9') {
            return -3;
        }
        const unsigned digit = unsigned(c - '0');
        // Tests whether magnitude * 10 + digit would pass `limit` without computing it, as that
        // could overflow. For 9223372036854775808, the last step compares 922337203685477580 with
        // (limit - 8) / 10 = 922337203685477579 and finds it out of range.
        if (magnitude > (limit - digit) / 10) {
            outOfRange = true;  // keep scanning: a bad character wins
        }
        else {
            magnitude = magnitude * 10 + digit;
        }
    }
    if (outOfRange) {
        return -4;
    }
    *result = negative ? std::int64_t(0 - magnitude) : std::int64_t(magnitude);
    return 0;
}

}  // namespace kemb
