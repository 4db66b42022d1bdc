#ifndef INCLUDED_KVOCRASHMON_CRASHMON_HOUSEKEEPING
#define INCLUDED_KVOCRASHMON_CRASHMON_HOUSEKEEPING

// The crash monitor's disk housekeeping: its own log files (the ten most
// recent kept) and the crash files of its current directory, where the
// clients' crash files are written: at most 30 sets (an error log and a
// dump of one crash) are kept.  A start-up scan fills the process-wide
// crash-file list from the directory's "crash-*" files ending in ".log" or
// ".dmp" (any case), paired by base name and ordered by their earliest
// last-write time; every tracked crash appends one set, and the oldest
// sets beyond 30 lose their files.
//
// Messages go to the category "CRASHMON"; system errors in decimal.
//
// Thread safety: the list is used on the main thread before the server
// runs, then only by `trackCrashFiles` under the crash lock; it has no
// lock of its own.
//
//   Housekeeping::deleteOldLogFiles(logPattern);
//   Housekeeping::collectCrashFiles();
//   Housekeeping::deleteOldCrashFiles();

#include <deque>
#include <string>
#include <string_view>

namespace kvocrashmon {
namespace crashmon {

// The files of one crash, either name possibly empty.
struct CrashFiles {
    std::string errorLog;
    std::string dump;
};

struct Housekeeping {
    static constexpr int k_LOG_FILES_KEPT   = 10;
    static constexpr int k_CRASH_SETS_KEPT  = 30;

    // Removes the monitor's own log files matching `pattern` (a path ending
    // in "kvocrashmon.%Y%M%D.log") beyond the ten most recent.  Failures
    // are ignored; nothing is logged.
    static void deleteOldLogFiles(const char *pattern);

    // Scans the current directory and refills the list (unchanged when the
    // search fails or finds nothing).
    static void collectCrashFiles();

    // Deletes the files of the oldest sets while the list holds more
    // than 30; each set is dropped whether or not its files went.
    static void deleteOldCrashFiles();

    // Appends one set, then `deleteOldCrashFiles`.
    static void trackCrashFiles(const std::string &errorLog, const std::string &dump);

    // The name rule of the scan: true when `name` ends in ".log" or ".dmp"
    // (letters in any case) after its last "." (a "." in the first
    // position does not count), with `*baseName` the part before that "."
    // and `*isErrorLog` telling which.
    static bool classifyCrashFileName(std::string_view name, std::string_view *baseName, bool *isErrorLog);

    // The list, oldest first (for tests and the dump callback's checks).
    static const std::deque<CrashFiles> &crashFiles();
    static void clearCrashFiles();
};

}  // namespace crashmon
}  // namespace kvocrashmon

#endif
