#ifndef INCLUDED_KIVL_LOG
#define INCLUDED_KIVL_LOG

// How every component logs.  A file (or a function) names its category
// once, by package and component in upper case, and then logs with the
// printf-form macros here or the stream-form macros of kivl_logstream.h:
//
//   KIVL_LOG_SET_CATEGORY("ZU3I.ENGINE");
//   KIVL_LOGF_ERROR("context %d lost its isolate", id);
//   KIVL_LOGF_DEBUG("heap %zu bytes", bytes);  // one comparison when off
//
// A call site keeps a static kivl_CategoryHolder.  The first statement made
// while a logger manager exists links it to its category; from then on a
// statement whose severity is above the category's threshold costs one
// comparison and makes no record.  While no manager exists (before the
// logging set-up, after shutdown) FATAL, ERROR and WARN statements are
// written to standard error as the fallback line
// "\n<time> <pid> <thread> <SEVERITY> <file> <line>
// UNINITIALIZED_LOGGER_MANAGER <message>\n", and the others are dropped.
//
// This header is light on purpose (forward declarations and the holder);
// the stream form needs <ostream> and lives in kivl_logstream.h.
//
// Thread safety: every function and statement from any thread.

#include <kivl_categoryholder.h>
#include <kivl_logformatter.h>
#include <kivl_severity.h>

#include <atomic>

class kivl_Category;
class kivl_LoggerManager;
class kivl_Record;

struct kivl_Log {
    // Indexes of the four levels that `checkThresholds` copies.
    enum { e_RECORD = 0, e_PASS = 1, e_TRIGGER = 2, e_TRIGGER_ALL = 3 };

    // Whether `category`'s threshold is at least `severity`.  Requires: a
    // category (not null).
    static bool isCategoryEnabled(const kivl_Category *category, int severity);

    // When `holder` is not linked (threshold 256 or no category) or no
    // logger manager exists: whether `severity` is WARN or more severe;
    // otherwise `isCategoryEnabled` of its category.
    static bool isHolderEnabled(const kivl_CategoryHolder &holder, int severity);

    // Copies `category`'s record, pass, trigger and triggerAll levels into
    // `levels[0..3]`; returns whether its threshold is at least `severity`.
    static bool checkThresholds(int                 *levels,
                                const kivl_Category &category,
                                int                  severity);

    // Formats into `buffer` of `size` bytes with printf semantics (always
    // terminated when `size` > 0).  Returns the character count when it is
    // below `size`, else -1 (the text was cut at `size` - 1 characters).
    static int format(char *buffer, int size, const char *format, ...)
        __attribute__((format(printf, 3, 4)));

    // The record for a statement of `*category` at `fileName` and
    // `lineNumber`, given the logger manager `manager` as the caller found
    // it (null when none exists): from the manager's logger when both
    // `manager` and `*category` are given; otherwise the fallback record,
    // and `*category` becomes null, so that `logMessage` writes the
    // fallback line.
    static kivl_Record *getRecord(const kivl_Category **category,
                                  kivl_LoggerManager   *manager,
                                  const char           *fileName,
                                  int                   lineNumber);

    // Hands a finished `record` to the logging core: with no `category`,
    // the fallback line (the record is then freed); otherwise the default
    // logger finishes it when the category's threshold passes `severity`,
    // and takes it back unused when not.
    static void logMessage(const kivl_Category *category,
                           int                  severity,
                           kivl_Record         *record);

    // The call-site test of a statement at `severity` whose holder is
    // `holder` and whose category is named `categoryName`: links the holder
    // when a manager exists and it is not linked yet, skips the statement
    // when the holder's threshold is below `severity`, and otherwise answers
    // `isHolderEnabled`.
    static bool isCallSiteEnabled(kivl_CategoryHolder *holder,
                                  const char          *categoryName,
                                  int                  severity)
    {
        // The disabled path: one comparison (an unlinked holder, at 256,
        // never stops here).
        if (holder->threshold() < severity) {
            return false;
        }
        // With no manager only WARN and more severe pass, linked or not:
        // the statements that then say nothing cost no call either.
        if (severity > kivl_Severity::e_WARN
            && !s_managerSingleton.load(std::memory_order_acquire)) {
            return false;
        }
        return isCallSiteEnabledSlow(holder, categoryName, severity);
    }

  private:
    friend class kivl_LoggerManager;

    static bool isCallSiteEnabledSlow(kivl_CategoryHolder *holder,
                                      const char          *categoryName,
                                      int                  severity);

    // What `kivl_LoggerManager::singleton` returns (the manager sets it):
    // kept here so that the call-site test reads it in line.
    static std::atomic<kivl_LoggerManager *> s_managerSingleton;
};

// The names of the holder and the category name that KIVL_LOG_SET_CATEGORY
// makes. A unity batch compiles several sources as one unit, and the build
// defines SORVEL_UNITY_ID afresh before each of them, so every source of a
// batch keeps a holder of its own. Outside a batch SORVEL_UNITY_ID is not a
// macro and its name is simply part of the identifier.
#define KIVL_LOG_JOIN_IMP(A, B) A##_##B
#define KIVL_LOG_JOIN(A, B) KIVL_LOG_JOIN_IMP(A, B)
#define KIVL_LOG_HOLDER KIVL_LOG_JOIN(kivl_logCategoryHolder, SORVEL_UNITY_ID)
#define KIVL_LOG_NAME KIVL_LOG_JOIN(kivl_logCategoryName, SORVEL_UNITY_ID)

// Names the category of the log statements in scope (a file or a
// function): a static holder and the name.
#define KIVL_LOG_SET_CATEGORY(NAME)                                          \
    [[maybe_unused]] static kivl_CategoryHolder KIVL_LOG_HOLDER;             \
    [[maybe_unused]] static const char *const KIVL_LOG_NAME = (NAME)

// The printf-form statement at `SEVERITY`: format text and arguments.
#define KIVL_LOGF(SEVERITY, ...)                                             \
    do {                                                                     \
        if (kivl_Log::isCallSiteEnabled(&KIVL_LOG_HOLDER, KIVL_LOG_NAME,     \
                                        (SEVERITY))) {                       \
            kivl_LogFormatter kivl_logFormatter(                             \
                KIVL_LOG_HOLDER.category(), __FILE_NAME__, __LINE__,         \
                (SEVERITY));                                                 \
            kivl_Log::format(kivl_logFormatter.buffer(),                     \
                             kivl_logFormatter.bufferSize(), __VA_ARGS__);   \
        }                                                                    \
    } while (false)

#define KIVL_LOGF_FATAL(...) KIVL_LOGF(kivl_Severity::e_FATAL, __VA_ARGS__)
#define KIVL_LOGF_ERROR(...) KIVL_LOGF(kivl_Severity::e_ERROR, __VA_ARGS__)
#define KIVL_LOGF_WARN(...)  KIVL_LOGF(kivl_Severity::e_WARN, __VA_ARGS__)
#define KIVL_LOGF_INFO(...)  KIVL_LOGF(kivl_Severity::e_INFO, __VA_ARGS__)
#define KIVL_LOGF_DEBUG(...) KIVL_LOGF(kivl_Severity::e_DEBUG, __VA_ARGS__)
#define KIVL_LOGF_TRACE(...) KIVL_LOGF(kivl_Severity::e_TRACE, __VA_ARGS__)

#endif
