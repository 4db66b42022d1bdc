/*
 * Maps a severity number to its name; the table follows the enum's order from 0.
 */
#include <kyrs_logseverity.h>

namespace kyrs {

const char *LogSeverity::name(int severity)
{
    static const char *const k_NAMES[] = {
        "FATAL", "ERROR", "WARN", "INFO", "DEBUG", "TRACE"
    };
    if (severity < 0 || severity > e_TRACE) {
        return "(* UNKNOWN *)";
    }
    return k_NAMES[severity];
}

}  // namespace kyrs
