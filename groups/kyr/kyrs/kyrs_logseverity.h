#ifndef INCLUDED_KYRS_LOGSEVERITY
#define INCLUDED_KYRS_LOGSEVERITY

// The severities of the low-level log.  Lower numbers are more severe; a
// message passes when its severity is at most the log's threshold.  Note the
// order: INFO is 3 and DEBUG is 4.
//
//   kyrs::Log::logFormatted(kyrs::LogSeverity::e_WARN, __FILE__, __LINE__,
//                           "retrying %d", n);
//   puts(kyrs::LogSeverity::name(kyrs::LogSeverity::e_WARN));  // "WARN"

namespace kyrs {

struct LogSeverity {
    enum Enum {
        e_FATAL = 0,
        e_ERROR = 1,
        e_WARN  = 2,
        e_INFO  = 3,
        e_DEBUG = 4,
        e_TRACE = 5
    };

    // Returns the upper-case name of `severity`, or "(* UNKNOWN *)" for a
    // value outside 0..5.  The text has static storage.
    static const char *name(int severity);
};

}  // namespace kyrs

#endif
