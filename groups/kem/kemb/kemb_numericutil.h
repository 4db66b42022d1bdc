#ifndef INCLUDED_KEMB_NUMERICUTIL
#define INCLUDED_KEMB_NUMERICUTIL

// Strict reading of decimal integers from text that came from outside (JSON
// members, configuration values), where anything but the canonical form is
// an error rather than something to skip: no sign but '-', no white space,
// no leading zero, nothing after the digits (`kemb::NumericParseUtil`
// reads a number at the front of a text and says where it ends).
//
// Requires nothing of its arguments; pure, callable from any thread.
//
//   std::int64_t value;
//   if (0 != kemb::NumericUtil::parseInt64(&value, "-42")) {
//       return -1;   // not a canonical 64-bit integer
//   }

#include <cstdint>
#include <string_view>

namespace kemb {

struct NumericUtil {
    // Reads `text` as a whole as a signed 64-bit decimal integer: "0", or an
    // optional '-' followed by digits that do not start with '0'.  Returns 0
    // with the value stored, or without touching `*result`:
    //  -1  when `text` is empty or longer than 20 characters;
    //  -2  for a leading zero (other than "0" itself) or a lone '-';
    //  -3  for any character other than a digit (a '+' and white space
    //      included);
    //  -4  when the value is outside the signed 64-bit range.
    static int parseInt64(std::int64_t *result, std::string_view text);
};

}  // namespace kemb

#endif
