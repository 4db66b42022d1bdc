#ifndef INCLUDED_KVOCRASHMON_KOFL_SEVERITY
#define INCLUDED_KVOCRASHMON_KOFL_SEVERITY

// The severities of the crash monitor's log records and their names.  A
// smaller number is more severe; a threshold admits the severities up to
// its value.
//
// Thread safety: reentrant.
//
//   int level;
//   if (0 == kvocrashmon::kofl::Severity::fromAscii(&level, "debug", 5)) { ... }
//   puts(kvocrashmon::kofl::Severity::toAscii(96));   // "WARN"

namespace kvocrashmon {
namespace kofl {

struct Severity {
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

    // The name of `value` ("OFF" ... "NONE"), or "(* UNKNOWN *)".
    static const char *toAscii(int value);

    // Stores the value named by the `length` characters of `text`, in any
    // case, and returns 0; -1 (`*value` unchanged) when they name none.
    static int fromAscii(int *value, const char *text, int length);
};

}  // namespace kofl
}  // namespace kvocrashmon

#endif
