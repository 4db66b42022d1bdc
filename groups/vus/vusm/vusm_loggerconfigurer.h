#ifndef INCLUDED_VUSM_LOGGERCONFIGURER
#define INCLUDED_VUSM_LOGGERCONFIGURER

// Sorvel's logging set-up.  `LoggerConfigurer::init` makes, once per
// process, the logger manager with an asynchronous observer as its root and
// a fixed graph of sinks behind it: standard output and the debugger
// (switched together), and five files in one log directory -- console,
// console-2 (one JSON object per line), plain, obfuscated (one masked line
// per record) and routing (only "WYB." categories, which reach no other
// sink).  `configure` then applies a `vust::LoggerConfiguration`: sinks on
// and off, category thresholds from the verbosities, the log directory and
// base name, and how many files of each kind are kept.
//
// File names, for the stem S (the directory with the base name appended;
// a rooted base name is refused and S is the directory alone) and the UTC
// date D (YYYYMMDD):
//   plain       S.D.log            pattern S.%Y%M%D.log
//   obfuscated  S.D.e.log                  S.%Y%M%D.e.log
//   routing     S.wyb.D.log                S.wyb.%Y%M%D.log
//   console     S.console.D.log            S.console.%Y%M%D.log
//   console-2   S.console2.D.log           S.console2.%Y%M%D.log
// The file observers open the patterns and rotate daily; after each
// successful rotation, and when `configure` opens a new directory, each
// kind is pruned to its most recent files.
//
// Thread safety: the `LoggerConfigurer` operations run on one thread (the
// script thread); `init` may be called from several.  Records are formatted
// and written on the asynchronous observer's publication thread.
//
//   vusm::LoggerConfigurer::init(nullptr);
//   vusm::LoggerConfigurer::configure(vust::LoggerConfiguration(dir, "sorvel"));
//   ...
//   vusm::LoggerConfigurer::shutdown();

#include <mefs_logrecordutil.h>

#include <iosfwd>
#include <ios>  // std::locale; <locale> adds facets unused here
#include <memory>
#include <memory_resource>
#include <string>
#include <string_view>

class kivl_Record;
class kivl_UserFields;
namespace kyrma { class Allocator; }
namespace vust { class LoggerConfiguration; }

namespace vusm {

// The ten names of the log files of one stem (see above).
struct LogFileNames {
    std::string plainName;
    std::string obfuscatedName;
    std::string wybName;
    std::string consoleName;
    std::string console2Name;
    std::string plainPattern;
    std::string obfuscatedPattern;
    std::string wybPattern;
    std::string consolePattern;
    std::string console2Pattern;
};

class LoggerConfigurerImp {
  public:
    typedef mefs::LogRecordUtil::ApplicationSource ApplicationListCallback;

    // The source of the calling thread's application metadata as JSON
    // text, or null when the thread has none (or there is no manager).
    // The default reads the installed application-metadata manager.
    typedef const std::pmr::string *(*AppMetadataJsonFunction)();

    // ---- Record formats

    // F E W I D T for the six severities, X for any other value.
    static char severityLetter(int severity);

    // -1 OFF (0), 0 FATAL (32), 1 ERROR, 2 WARN, 3 INFO, 4 DEBUG, 5 TRACE
    // (192); any other value FATAL.
    static int verbosityToSeverity(int verbosity);

    // The classic locale with integers printed as plain digits.
    static std::locale makeLocale();

    // Each writes one record and flushes.
    static void formatStandardOutput(std::ostream &stream, const kivl_Record &record);
    static void formatDebuggerOutput(std::ostream &stream, const kivl_Record &record);
    static void formatWybRecord(std::ostream &stream, const kivl_Record &record);
    static void formatPlainRecord(std::ostream      &stream,
                                  const std::locale &locale,
                                  const kivl_Record &record);
    static void formatConsoleRecord(std::ostream      &stream,
                                    const std::locale &locale,
                                    const kivl_Record &record);
    static void formatConsole2Record(const ApplicationListCallback &applications,
                                     std::ostream                  &stream,
                                     const std::locale             &locale,
                                     const kivl_Record             &record);

    // Whether the record's category begins with "WYB.".
    static bool isWybRecord(const kivl_Record &record);
    static bool isNotWybRecord(const kivl_Record &record);

    // The logger manager's user-field populator: "appMetadata" and the
    // metadata's JSON text when the calling thread has metadata.
    static void populateUserFields(kivl_UserFields *fields);

    // Replaces the metadata source (null: no thread has metadata);
    // returns the previous one.
    static AppMetadataJsonFunction setAppMetadataJsonFunction(
                                             AppMetadataJsonFunction function);

    // ---- File names and pruning

    // Appends ".YYYYMMDD.log" (13 characters, today's UTC date).
    static void appendDateSuffix(std::string *name);

    // The dated names and the patterns of `directory` and `baseName`, in
    // the order: plain, console and console-2 patterns and names, routing,
    // obfuscated, plain pattern, plain name.
    static void computeFileNames(LogFileNames     *names,
                                 std::string_view  directory,
                                 std::string_view  baseName);

    // The undated names of a path given by script: plain P, obfuscated P
    // with ".e" before a final ".log", P.console, P.console2, P.wyb; the
    // patterns are left alone.
    static void setUndatedFileNames(LogFileNames *names, std::string_view path);

    // True when `a` sorts before `b`: a proper prefix first, otherwise
    // descending bytes (so the most recent date comes first).
    static bool compareLogFileNames(std::string_view a, std::string_view b);

    // Deletes all but the `numToKeep` most recent files of the kind that
    // `nameOrPattern` belongs to (a matching directory only when empty).
    // Failures are ignored.  A negative count keeps 5; a stem with '*' or
    // '?' in it is refused (it would match other directories).
    static void pruneLogFiles(std::string_view nameOrPattern, int numToKeep);

    // The rotation callback of every file observer: when `status` is 0,
    // prunes the kind of `fileName` to `numToKeep` files; any other status
    // deletes nothing.
    static void onFileRotation(int               status,
                               const std::string &fileName,
                               int               numToKeep);

    class Members;  // the observer graph, in the .cpp
};

struct LoggerConfigurer {
    typedef LoggerConfigurerImp::ApplicationListCallback ApplicationListCallback;

    // Makes the configurer and the logger manager once per process (memory
    // from `basicAllocator`, null: the global allocator); later calls do
    // nothing.  Safe from several threads.
    static void init(kyrma::Allocator *basicAllocator);

    // Stops publishing (records queued are written first), shuts the logger
    // manager down and destroys the configurer.  The manager cannot be made
    // again in this process.
    static void shutdown();

    // Writes the records queued so far and stops publishing, but leaves the
    // logger manager and the configurer in place: the end of a process that
    // exits while threads it does not stop may still log (their records are
    // queued, not written; destroying the manager under them would free
    // what they use).  `shutdown` may still follow.
    static void finishForExit();

    // Applies `configuration` (see above).  Every operation below does
    // nothing (and returns 0) before `init` and after `shutdown`.
    static void configure(const vust::LoggerConfiguration &configuration);

    // Turns the plain log on and opens it (its result is not recorded).
    static void enablePlainLog();

    // Opens the console log: 0, 1 (one was open) or -1; sets the flag.
    static int enableConsoleLog();

    // Opens the files under names made from `path` (script "setLogFile").
    static void setLogFile(std::string_view path);

    // Closes every file and removes the standard-output and debugger sinks
    // (script "disableLogging"); the switches stay as they are.
    static void disableLogging();

    // Stores the source of the running applications for the console-2 log.
    static void setApplicationListCallback(const ApplicationListCallback &callback);

    static void logDirectory(std::string *result);
    static void logFileBase(std::string *result);
    static void plainLogFileName(std::string *result);
    static void obfuscatedLogFileName(std::string *result);
    static void consoleLogFileName(std::string *result);
    static void console2LogFileName(std::string *result);
    static void wybLogFileName(std::string *result);

    // True when the last attempt to open that kind's file did not open a
    // new one (it was open already, or the open failed).
    static bool consoleLogFailed;
    static bool console2LogFailed;
    static bool obfuscatedLogFailed;
    static bool plainLogFailed;
    static bool wybLogFailed;
};

}  // namespace vusm

#endif
