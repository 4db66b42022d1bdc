#ifndef INCLUDED_KIVL_SEVERITY
#define INCLUDED_KIVL_SEVERITY

// The severity scale of log statements, a plain `int`.  Smaller is more
// severe; a statement of severity s passes a level L when L >= s.  Levels
// stored in categories are any value 0..255, not only the named ones.
//
//   OFF 0, FATAL 32, ERROR 64, WARN 96, INFO 128, DEBUG 160, TRACE 192,
//   NONE 224
//
// Thread safety: constant data; any thread.
//
//   int severity = kivl_Severity::e_WARN;
//   bool passes  = category.passLevel() >= severity;
//   std::puts(kivl_Severity::toAscii(severity));            // "WARN"
//   kivl_Severity::fromName(&severity, "debug");            // 160

#include <string_view>

struct kivl_Severity {
    enum Level {
        e_OFF   = 0,
        e_FATAL = 32,
        e_ERROR = 64,
        e_WARN  = 96,
        e_INFO  = 128,
        e_DEBUG = 160,
        e_TRACE = 192,
        e_NONE  = 224
    };

    // The name of exactly one of the eight values above ("OFF", "FATAL",
    // ...), or "(* UNKNOWN *)" for any other value.  Static storage.
    static const char *toAscii(int value);

    // Reads a severity name as scripts and settings give it: `name` must
    // equal one of "OFF", "FATAL", "ERROR", "WARN", "INFO", "DEBUG",
    // "TRACE" or "NONE" as a whole, ignoring ASCII case.  Stores its value
    // and returns 0, or returns -1 with `*result` unchanged.
    static int fromName(int *result, std::string_view name);
};

#endif
