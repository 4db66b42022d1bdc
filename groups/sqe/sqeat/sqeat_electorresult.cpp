/*
 * Maps a voting-group result code to its printed name.
 */
#include <sqeat_electorresult.h>

namespace sqeat {

const char *ElectorResult::toAscii(int value)
{
    // The argument is a plain int, so codes outside the enumeration, such as 1 or -6, reach the
    // default. The names are string literals, which callers must not free.
    switch (value) {
      case SUCCESS:              return "SUCCESS";
      case INTERNAL_ERROR:       return "INTERNAL_ERROR";
      case TIMEOUT:              return "TIMEOUT";
      case INVALID_ARGUMENT:     return "INVALID_ARGUMENT";
      case NOT_CONNECTED:        return "NOT_CONNECTED";
      case DISCONNECTED:         return "DISCONNECTED";
      case UNKNOWN_GROUP:        return "UNKNOWN_GROUP";
      case WRONG_SERVICE_INTENT: return "WRONG_SERVICE_INTENT";
      default:                   return "(* UNKNOWN *)";
    }
}

}  // namespace sqeat
