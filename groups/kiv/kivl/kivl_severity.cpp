#include <kivl_severity.h>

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
    return "(* UNKNOWN *)";
}
