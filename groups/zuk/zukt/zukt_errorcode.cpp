/*
 * Maps an error code to its name through a table indexed by the code.
 */
#include <zukt_errorcode.h>

namespace zukt {

const char *ErrorCode::toString(int value)
{
    // The order must follow the enumerator values, 0 to 8.
    static const char *const k_NAMES[] = {
        "SUCCESS",         "UNSPECIFIED_ERROR", "DISPOSED_OBJECT",
        "WRONG_OBJECT_TYPE", "READONLY",        "UNEXPECTED_TYPE",
        "INVALID_ARG_COUNT", "NOT_READABLE",    "ENGINE_DISABLED"};
    if (value < 0 || value >= int(sizeof k_NAMES / sizeof *k_NAMES)) {
        return "(* UNKNOWN zukt::ErrorCode *)";
    }
    return k_NAMES[value];
}

}  // namespace zukt
