#ifndef INCLUDED_KVOCRASHMON_KOFL_LOG
#define INCLUDED_KVOCRASHMON_KOFL_LOG

// Log statements of the crash monitor.  A component names its category
// once (`KOFL_LOG_SET_CATEGORY`, which makes the component's static holder)
// and writes statements in stream form (`KOFL_LOG_INFO << ...;`) or printf
// form (`KOFL_LOGF_INFO("... %d", n);`).  A statement whose severity lies
// above the holder's cached threshold costs one comparison.  Otherwise the
// holder is attached to its category when a manager exists, and the record
// is logged by the category's levels (`Logger`).
//
// Without a manager (before it is made, after it is shut down) a statement
// up to WARN is printed by the fallback: the current UTC time, the process
// and thread ids, the severity name, file and line, the marker
// "UNINITIALIZED_LOGGER_MANAGER" and the message, on standard error when it
// is open, else (cut to 255 characters) on the debugger output; more
// detailed statements are dropped.  A printf-style message is cut at the
// message-buffer size less one (8191 characters by default).
//
// Thread safety: any thread may log.
//
//   KOFL_LOG_SET_CATEGORY("CRASHMON");
//   KOFL_LOG_INFO << "Starting CrashGenerationServer using pipe: " << name;
//   KOFL_LOGF_ERROR("Failed to wait for parent: %u", error);

#include <kvocrashmon/kofl/kofl_categoryslot.h>
#include <kvocrashmon/kofl/kofl_severity.h>

#include <cstdarg>
#include <ostream>

namespace kvocrashmon {
namespace kofl {

class Category;
class Logger;
class Record;

struct Log {
    // The test behind a statement whose severity passed the holder's
    // cached threshold: attaches `holder` to `categoryName` when a manager
    // exists and the holder is not attached, then true when the category's
    // threshold admits `severity`, or, without a category, when
    // `severity` is at most WARN.
    static bool isCategoryEnabled(CategorySlot *holder, const char *categoryName, int severity);

    // A printf-style statement of `category` (null: no manager).
    static void logFormatted(const Category *category,
                             const char     *fileName,
                             int             lineNumber,
                             int             severity,
                             const char     *format,
                             ...) __attribute__((format(printf, 5, 6)));

    // Prints `record` (file, line, severity and message) by the fallback
    // of the class comment.
    static void printWithoutManager(const Record &record);
};

// The object behind a stream statement: a record made at construction,
// written through `stream()`, logged (or printed by the fallback) when the
// statement ends.
class LogStream {
  public:
    LogStream(const Category *category, const char *fileName, int lineNumber, int severity);
    LogStream(const LogStream &) = delete;
    LogStream &operator=(const LogStream &) = delete;
    ~LogStream();

    std::ostream &stream() { return d_stream; }

  private:
    const Category *d_category_p;
    Logger         *d_logger_p;  // null: the record is the fallback's
    Record         *d_record_p;
    int             d_severity;
    std::ostream    d_stream;
};

}  // namespace kofl
}  // namespace kvocrashmon

// The holder and the name of the statements in scope, one pair per source
// even when sources are compiled together in one unit (SORVEL_UNITY_ID is
// defined afresh for each).
#define KOFL_LOG_JOIN_IMP(A, B) A##_##B
#define KOFL_LOG_JOIN(A, B) KOFL_LOG_JOIN_IMP(A, B)
#define KOFL_LOG_HOLDER KOFL_LOG_JOIN(kofl_logCategoryHolder, SORVEL_UNITY_ID)
#define KOFL_LOG_NAME KOFL_LOG_JOIN(kofl_logCategoryName, SORVEL_UNITY_ID)

#define KOFL_LOG_SET_CATEGORY(NAME)                                               \
    [[maybe_unused]] static ::kvocrashmon::kofl::CategorySlot KOFL_LOG_HOLDER;    \
    [[maybe_unused]] static const char *const KOFL_LOG_NAME = (NAME)

#define KOFL_LOG_IS_ENABLED(SEVERITY)                                             \
    ((SEVERITY) <= KOFL_LOG_HOLDER.threshold()                                    \
     && ::kvocrashmon::kofl::Log::isCategoryEnabled(&KOFL_LOG_HOLDER, KOFL_LOG_NAME, (SEVERITY)))

#define KOFL_LOG_STREAM(SEVERITY)                                                 \
    if (!KOFL_LOG_IS_ENABLED(SEVERITY)) {                                         \
    }                                                                             \
    else                                                                          \
        ::kvocrashmon::kofl::LogStream(KOFL_LOG_HOLDER.category(), __FILE_NAME__, \
                                       __LINE__, (SEVERITY))                      \
            .stream()

#define KOFL_LOG_FATAL KOFL_LOG_STREAM(::kvocrashmon::kofl::Severity::e_FATAL)
#define KOFL_LOG_ERROR KOFL_LOG_STREAM(::kvocrashmon::kofl::Severity::e_ERROR)
#define KOFL_LOG_WARN KOFL_LOG_STREAM(::kvocrashmon::kofl::Severity::e_WARN)
#define KOFL_LOG_INFO KOFL_LOG_STREAM(::kvocrashmon::kofl::Severity::e_INFO)
#define KOFL_LOG_DEBUG KOFL_LOG_STREAM(::kvocrashmon::kofl::Severity::e_DEBUG)
#define KOFL_LOG_TRACE KOFL_LOG_STREAM(::kvocrashmon::kofl::Severity::e_TRACE)

#define KOFL_LOGF(SEVERITY, ...)                                                  \
    do {                                                                          \
        if (KOFL_LOG_IS_ENABLED(SEVERITY)) {                                      \
            ::kvocrashmon::kofl::Log::logFormatted(KOFL_LOG_HOLDER.category(),    \
                                                   __FILE_NAME__, __LINE__,       \
                                                   (SEVERITY), __VA_ARGS__);      \
        }                                                                         \
    } while (false)

#define KOFL_LOGF_FATAL(...) KOFL_LOGF(::kvocrashmon::kofl::Severity::e_FATAL, __VA_ARGS__)
#define KOFL_LOGF_ERROR(...) KOFL_LOGF(::kvocrashmon::kofl::Severity::e_ERROR, __VA_ARGS__)
#define KOFL_LOGF_WARN(...) KOFL_LOGF(::kvocrashmon::kofl::Severity::e_WARN, __VA_ARGS__)
#define KOFL_LOGF_INFO(...) KOFL_LOGF(::kvocrashmon::kofl::Severity::e_INFO, __VA_ARGS__)
#define KOFL_LOGF_DEBUG(...) KOFL_LOGF(::kvocrashmon::kofl::Severity::e_DEBUG, __VA_ARGS__)
#define KOFL_LOGF_TRACE(...) KOFL_LOGF(::kvocrashmon::kofl::Severity::e_TRACE, __VA_ARGS__)

#endif
