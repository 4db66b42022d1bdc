#ifndef INCLUDED_KVOCRASHMON_PVUU_LOGGERSINGLETONUTIL
#define INCLUDED_KVOCRASHMON_PVUU_LOGGERSINGLETONUTIL

// The one call that brings the crash monitor's logging up, and the one that
// brings it down.  `initialize` makes the logger manager (every category
// publishes FATAL to INFO at once and drops DEBUG and TRACE, nothing is
// buffered), registers the standard observers with its root observer
// ("windebug": the debugger output; when no debugger is attached, "zlq" and
// "pramo" for the outside services and "rotating_file", a daily log file
// "<directory>/<application>.%Y%M%D.log" in the crash monitor's line
// format, after the old logs beyond the number kept are removed), then
// applies the level file.  `shutDown` deregisters the observers, shuts the
// manager down and destroys the observers it made; statements then fall
// back to the no-manager output.
//
// The level file (the configuration's path, else "<application>.dat") is
// read line by line; a line is used when it starts with "KIVL " in any
// case: an optional selector before "::" (empty or absent: "*"), then,
// separated by blanks, a category and a severity name (any case; further
// words are ignored).  A line applies when its selector is the application
// name or "*" (any case) and sets the pass level of its category to the
// severity (the other three levels 0), the category "*" standing for every
// category and the defaults of later ones.  Lines apply in order; a
// missing file or an unusable line changes nothing.
//
// Thread safety: `initialize` and `shutDown` run on the main thread while
// no other thread logs; the manager's creation and shut-down are
// serialised by the singleton lock.
//
//   kvocrashmon::pvuu::LoggerSingletonUtil::Configuration configuration;
//   configuration.d_applicationName = "kvocrashmon";
//   kvocrashmon::pvuu::LoggerSingletonUtil::initialize(configuration);
//   ...
//   kvocrashmon::pvuu::LoggerSingletonUtil::shutDown();

#include <kemt_datetime.h>
#include <kemt_datetimeinterval.h>

#include <winbase_types.h>

#include <iosfwd>
#include <string>
#include <string_view>

namespace kvocrashmon {
namespace kofl { class Record; }
namespace pvum { struct LogServiceSink; }

namespace pvuu {

struct LoggerSingletonUtil {
    // The logging configuration, with its defaults.
    struct Configuration {
        std::string            d_applicationName;
        pvum::LogServiceSink  *d_zlqSink      = nullptr;  // the "zlq" observer's sink
        DWORD                  d_zlqBaseFlags = 0;
        const char            *d_levelFilePath = nullptr;  // null: "<application>.dat"
        bool                   d_debuggerObserver     = true;
        bool                   d_zlqObserver          = true;
        bool                   d_pramoObserver        = true;
        bool                   d_timestamps           = false;  // debugger and zlq lines
        bool                   d_fileAndLine          = false;  // debugger and zlq lines
        bool                   d_zlqFullFormat        = false;
        bool                   d_zlqSeverity          = false;
        bool                   d_zlqApplicationPrefix = true;
        bool                   d_logFile              = false;
        std::string            d_logDirectory;  // empty: no log file
        kemt::DatetimeInterval d_rotationInterval  = kemt::DatetimeInterval(1);
        kemt::Datetime         d_rotationReference = kemt::Datetime(1, 1, 1);  // local time
        int                    d_numLogFilesKept   = 10;
    };

    // Brings logging up (see the class comment).
    static void initialize(const Configuration &configuration);

    // Brings logging down (see the class comment).
    static void shutDown();

    // Reads one line of a level file for `application`: 0 with its category
    // and level when the line is used and applies; -1 (outputs unchanged)
    // otherwise.
    static int parseLevelLine(std::string     *category,
                              int             *level,
                              std::string_view line,
                              std::string_view application);

    // Applies the level file `path` for `application` to the logger manager
    // (nothing without a manager or a readable file).
    static void applyLevelFile(const char *path, std::string_view application);

    // Removes the entries matching the log files of `pattern` (its base up
    // to the "." before its last ".log", followed by ".????????.log*")
    // beyond the `numKept` that sort last by name (the most recent, by the
    // date in the name); a directory is removed only when empty.  Failures
    // are ignored.
    static void removeOldLogFiles(const char *pattern, int numKept);

    // The crash monitor's log line: the timestamp (UTC) with six fraction
    // digits, " <pid>:<tid> ", the severity letter, ":", the category,
    // " [<file>:<line>] " (the file without its directory), the message and
    // a newline; the stream is flushed.
    static void formatLogRecord(std::ostream &stream, const kofl::Record &record);
};

}  // namespace pvuu
}  // namespace kvocrashmon

#endif
