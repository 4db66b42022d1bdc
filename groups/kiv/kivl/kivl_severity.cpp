/*
 * Converts severities to names and back, with the spelling of the names kept in one place, as the
 * reverse lookup compares against the forward one.
 */
#include <kivl_severity.h>

#include <kemb_stringutil.h>

const char *kivl_Severity::toAscii(int value)
{
    switch (value) {
      case e_OFF:   return "OFF";
      case e_FATAL: return "FATAL";
      case e_ERROR: return "ERROR";
      case e_WARN:  return "WARN";
      case e_INFO:  return "INFO";
      case e_DEBUG: return "DEBUG";
      case e_TRACE: return "TRACE";
      case e_NONE:  return "NONE";
    }
    // Values between the named levels, such as 100, are not rounded to a neighbour.
    return "(* UNKNOWN *)";
}

int kivl_Severity::fromName(int *result, std::string_view name)
{
    static const Level k_LEVELS[] = {e_OFF,  e_FATAL, e_ERROR, e_WARN,
                                     e_INFO, e_DEBUG, e_TRACE, e_NONE};
    for (const Level level : k_LEVELS) {
        // Compares whole names, so "INF" matches nothing.
        if (kemb::StringUtil::areEqualCaseless(name, toAscii(level))) {
            *result = level;
            return 0;
        }
    }
    return -1;
}
