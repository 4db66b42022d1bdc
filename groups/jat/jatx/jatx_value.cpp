/*
 * Turns error codes into text for display, with a numbered fallback for codes that have no name.
 */
#include <jatx_value.h>

#include <ostream>

namespace jatx {

const char *Value::errorName(int code)
{
    static const char *const k_NAMES[] = {"#VALUE!", "#DIV/0!", "#NUM!",
                                          "#N/A!",   "#SYNTAX!", "#NAME!",
                                          "#BADNUM!"};
    if (code < e_VALUE || code > e_BADNUM) {
        return nullptr;
    }
    // The table starts at code 1, so code 4 reads slot 3, "#N/A!".
    return k_NAMES[code - e_VALUE];
}

std::ostream &Value::printError(std::ostream &stream, int code)
{
    if (const char *name = errorName(code)) {
        return stream << name;
    }
    return stream << "#Error(" << code << ')';
}

}  // namespace jatx
