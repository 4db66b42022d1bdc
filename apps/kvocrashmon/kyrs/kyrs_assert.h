#ifndef INCLUDED_KVOCRASHMON_KYRS_ASSERT
#define INCLUDED_KVOCRASHMON_KYRS_ASSERT

// The crash monitor's contract checks and reviews.  A failed check builds a
// `ViolationRecord` and hands it to the one process-wide violation handler,
// `Assert::reportAndAbort` unless the program installed its own failure
// handler with `Assert::installFailureHandler`; a handler that returns is
// followed by `reportAndAbort`, so execution never goes on after a failed
// check.  `reportAndAbort` logs "Assertion failed: <comment>" at FATAL
// through the base library's low-level log and aborts.  The checks of the
// base library linked into the monitor end here too (level "OPT") once
// `Assert::routeBaseLibraryChecks` or `installFailureHandler` has run.
// From then on the base library's datetime also reports a value read in
// its legacy form through this file's review site (below).
//
// A review reports a suspicious condition and lets execution go on: each
// review site counts its occurrences (`Review::nextCount`) and hands a
// `ReviewRecord` to the review handler, `Review::reportToLog`, which logs at
// ERROR on the 1st, 2nd, 4th, 8th ... occurrence with the number skipped
// since the previous message.
//
// These are the monitor's own classes: they live in `kvocrashmon::kyrs`,
// apart from the base library's `::kyrs::Assert`, whose checks they take
// over.
//
// Thread safety: any thread may fail a check or fire a review; the handlers
// are plain words, installed during single-threaded start-up.
//
//   KVOCRASHMON_ASSERT_OPT(0 <= numBytes);
//   kvocrashmon::kyrs::Assert::installFailureHandler(&onAssertion);
//   KVOCRASHMON_REVIEW_INVOKE("detected invalid 'kemt::Datetime'");

#include <atomic>

namespace kvocrashmon {
namespace kyrs {

// A failed check, valid during the handler's call.  Any text may be null
// when the fields are filled directly; the constructor stores "" instead.
struct ViolationRecord {
    // The kinds of check.
    static constexpr const char *k_LEVEL_OPT = "OPT";  // kept in optimised builds
    static constexpr const char *k_LEVEL_INV = "INV";  // unconditional invocation

    ViolationRecord(const char *comment,
                    const char *fileName,
                    int         lineNumber,
                    const char *level);

    const char *d_comment_p;   // the text of the check, e.g. "0 <= numBytes"
    const char *d_fileName_p;  // source file of the check
    int         d_lineNumber;  // source line of the check
    const char *d_level_p;     // "OPT" or "INV"
};

// A review that fired: the fields of a violation and how many times this
// site has fired, this time included.
struct ReviewRecord {
    static constexpr const char *k_LEVEL_R_INV = "R-INV";

    ReviewRecord(const char *comment,
                 const char *fileName,
                 int         lineNumber,
                 const char *level,
                 int         count);

    const char *d_comment_p;
    const char *d_fileName_p;
    int         d_lineNumber;
    const char *d_level_p;
    int         d_count;
};

struct Assert {
    typedef void (*ViolationHandler)(const ViolationRecord &violation);
    typedef void (*FailureHandler)(const char *comment,
                                   const char *fileName,
                                   int         lineNumber);

    // Stores `handler` as the failure handler, makes the adapter that
    // calls it (`failureHandlerAdapter`) the violation handler, and routes
    // the base library's checks here (`routeBaseLibraryChecks`).
    static void installFailureHandler(FailureHandler handler);

    // The violation handler that calls the failure handler with the
    // violation's comment, file name and line (nothing when none is
    // installed).
    static void failureHandlerAdapter(const ViolationRecord &violation);

    // Calls the violation handler; if it returns, `reportAndAbort`.
    [[noreturn]] static void invokeViolationHandler(
                                           const ViolationRecord &violation);

    // The same, for checks after which execution must not go on.
    [[noreturn]] static void invokeViolationHandlerNoReturn(
                                           const ViolationRecord &violation);

    // Logs "Assertion failed: %s" with the comment at FATAL, with the
    // violation's file and line (missing texts replaced by "(* Unspecified
    // Comment Text *)", "(* Empty Comment Text *)", "(* Unspecified File
    // Name *)" or "(* Empty File Name *)"), then aborts the process.
    [[noreturn]] static void reportAndAbort(const ViolationRecord &violation);

    // Makes every failed check of the base library (`::kyrs::Assert`) a
    // violation of level "OPT" handed to `invokeViolationHandler`, so that
    // it ends in this facility's handlers and never returns; and makes
    // every read of a base-library datetime in its legacy form the review
    // "detected invalid 'kemt::Datetime'" (level "R-INV") instead of the
    // base library's own log report.
    static void routeBaseLibraryChecks();

    static ViolationHandler violationHandler();
    static FailureHandler failureHandler();
};

struct Review {
    typedef void (*ReviewHandler)(const ReviewRecord &review);

    // Calls the review handler, which returns.
    static void invokeReviewHandler(const ReviewRecord &review);

    // Logs the review at ERROR when its count is a power of two:
    // "KYRS_REVIEW failure: (level:%s) '%s'%s", or with " skipped:%d" after
    // the level when earlier occurrences went unreported; missing texts
    // replaced as by `Assert::reportAndAbort`, a missing level by
    // "(* Unspecified Level *)" or "(* Empty Level *)".
    static void reportToLog(const ReviewRecord &review);

    // Counts one more occurrence of the site whose counter is `counter` and
    // returns its count; on reaching 2^30 the counter drops by 2^29, so it
    // stays positive and the messages keep their power-of-two spacing.
    static int nextCount(std::atomic<int> *counter);

    static ReviewHandler reviewHandler();
};

}  // namespace kyrs
}  // namespace kvocrashmon

// A check kept in every build: a violation of level "OPT" when `expr` is
// false.
#define KVOCRASHMON_ASSERT_OPT(expr)                                         \
    ((expr) ? (void)0                                                        \
            : ::kvocrashmon::kyrs::Assert::invokeViolationHandler(           \
                  ::kvocrashmon::kyrs::ViolationRecord(                      \
                      #expr, __FILE_NAME__, __LINE__,                        \
                      ::kvocrashmon::kyrs::ViolationRecord::k_LEVEL_OPT)))

// A violation of level "INV" with the text `text`, where the code must
// never arrive.
#define KVOCRASHMON_ASSERT_INVOKE(text)                                      \
    ::kvocrashmon::kyrs::Assert::invokeViolationHandlerNoReturn(             \
        ::kvocrashmon::kyrs::ViolationRecord(                                \
            (text), __FILE_NAME__, __LINE__,                                 \
            ::kvocrashmon::kyrs::ViolationRecord::k_LEVEL_INV))

// A review site of level "R-INV" with the text `text`: its own counter,
// then the review handler.
#define KVOCRASHMON_REVIEW_INVOKE(text)                                      \
    do {                                                                     \
        static ::std::atomic<int> kvocrashmon_reviewCount{0};                \
        ::kvocrashmon::kyrs::Review::invokeReviewHandler(                    \
            ::kvocrashmon::kyrs::ReviewRecord(                               \
                (text), __FILE_NAME__, __LINE__,                             \
                ::kvocrashmon::kyrs::ReviewRecord::k_LEVEL_R_INV,            \
                ::kvocrashmon::kyrs::Review::nextCount(                      \
                    &kvocrashmon_reviewCount)));                             \
    } while (false)

#endif
