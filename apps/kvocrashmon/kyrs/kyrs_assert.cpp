/*
 * Sends failed checks to a replaceable handler and then aborts, while reviews are counted, logged
 * and allowed to carry on. Three process-wide pointers hold the handlers; they are read without
 * synchronisation, so they must be set before other threads can fail a check. Once routing is
 * installed, the base library's failed checks and legacy datetime reads enter through two adapters
 * in the unnamed namespace and follow the same paths as the monitor's own.
 */
#include <kvocrashmon/kyrs/kyrs_assert.h>

#include <kemt_datetime.h>
#include <kyrs_assert.h>
#include <kyrs_log.h>

#include <cstdlib>

namespace kvocrashmon {
namespace kyrs {
namespace {

// Constant initialisation gives these pointers their values before any dynamic initialiser runs,
// so a check that fails during static construction still finds a handler.
constinit Assert::ViolationHandler s_violationHandler = &Assert::reportAndAbort;
constinit Assert::FailureHandler   s_failureHandler   = nullptr;
constinit Review::ReviewHandler    s_reviewHandler    = &Review::reportToLog;

const char *orEmpty(const char *text)
{
    return text ? text : "";
}

// `text`, or the placeholder for a missing or an empty one.
const char *substitute(const char *text,
                       const char *unspecified,
                       const char *empty)
{
    return !text ? unspecified : !*text ? empty : text;
}

const char *commentText(const char *comment)
{
    return substitute(comment, "(* Unspecified Comment Text *)",
                      "(* Empty Comment Text *)");
}

const char *fileNameText(const char *fileName)
{
    return substitute(fileName, "(* Unspecified File Name *)",
                      "(* Empty File Name *)");
}

// The base library's violation handler while its checks are routed here.
void fromBaseLibrary(const char *text, const char *file, int line)
{
    // The constructor would turn a null text into "", so the texts are stored afterwards; a null
    // from the base library is then logged as unspecified rather than as empty.
    ViolationRecord violation(nullptr, nullptr, line, ViolationRecord::k_LEVEL_OPT);
    violation.d_comment_p  = text;
    violation.d_fileName_p = file;
    Assert::invokeViolationHandler(violation);
}

// The monitor's one review site: a datetime of the base library read in
// its legacy form, reported with the place of the read.
void reviewLegacyDatetime(const char *fileName, int lineNumber)
{
    // One counter serves legacy reads from every place, so the skipped number in a message spans
    // all of them, not just the place it names.
    static constinit std::atomic<int> s_count{0};
    Review::invokeReviewHandler(ReviewRecord(
        "detected invalid 'kemt::Datetime'", fileName, lineNumber,
        ReviewRecord::k_LEVEL_R_INV, Review::nextCount(&s_count)));
}

}  // close unnamed namespace

ViolationRecord::ViolationRecord(const char *comment,
                                 const char *fileName,
                                 int         lineNumber,
                                 const char *level)
: d_comment_p(orEmpty(comment))
, d_fileName_p(orEmpty(fileName))
, d_lineNumber(lineNumber)
, d_level_p(orEmpty(level))
{
}

ReviewRecord::ReviewRecord(const char *comment,
                           const char *fileName,
                           int         lineNumber,
                           const char *level,
                           int         count)
: d_comment_p(orEmpty(comment))
, d_fileName_p(orEmpty(fileName))
, d_lineNumber(lineNumber)
, d_level_p(orEmpty(level))
, d_count(count)
{
}

void Assert::installFailureHandler(FailureHandler handler)
{
    // A null handler is accepted: the adapter then does nothing and the abort in
    // `invokeViolationHandler` follows.
    s_failureHandler   = handler;
    s_violationHandler = &failureHandlerAdapter;
    routeBaseLibraryChecks();
}

void Assert::failureHandlerAdapter(const ViolationRecord &violation)
{
    if (FailureHandler handler = s_failureHandler) {
        handler(violation.d_comment_p, violation.d_fileName_p,
                violation.d_lineNumber);
    }
}

void Assert::invokeViolationHandler(const ViolationRecord &violation)
{
    s_violationHandler(violation);
    // Reached only when the handler returns, as the adapter does after a returning failure
    // handler. It keeps the `[[noreturn]]` promise on which callers are compiled.
    reportAndAbort(violation);
}

void Assert::invokeViolationHandlerNoReturn(const ViolationRecord &violation)
{
    s_violationHandler(violation);
    reportAndAbort(violation);
}

void Assert::reportAndAbort(const ViolationRecord &violation)
{
    ::kyrs::Log::logFormatted(::kyrs::LogSeverity::e_FATAL,
                              fileNameText(violation.d_fileName_p),
                              violation.d_lineNumber, "Assertion failed: %s",
                              commentText(violation.d_comment_p));
    std::abort();
}

void Assert::routeBaseLibraryChecks()
{
    ::kyrs::Assert::setViolationHandler(&fromBaseLibrary);
    ::kemt::Datetime::setLegacyReadHandler(&reviewLegacyDatetime);
}

Assert::ViolationHandler Assert::violationHandler()
{
    return s_violationHandler;
}

Assert::FailureHandler Assert::failureHandler()
{
    return s_failureHandler;
}

void Review::invokeReviewHandler(const ReviewRecord &review)
{
    s_reviewHandler(review);
}

void Review::reportToLog(const ReviewRecord &review)
{
    const int count = review.d_count;
    // `count & (count - 1)` clears the lowest set bit, so it is zero for powers of two: 8 & 7 is
    // 0, but 6 & 5 is 4. Zero would pass that test too, hence the check for positive counts first.
    if (count <= 0 || (count & (count - 1))) {
        return;
    }
    // The previous report came at `count / 2`, so the occurrences strictly between went
    // unreported: 8 - 4 - 1 = 3. Counts 1 and 2 both give 0 and take the shorter message.
    const int   skipped = count - count / 2 - 1;
    const char *level   = substitute(review.d_level_p, "(* Unspecified Level *)",
                                     "(* Empty Level *)");
    const char *file    = fileNameText(review.d_fileName_p);
    const char *comment = commentText(review.d_comment_p);
    if (0 < skipped) {
        ::kyrs::Log::logFormatted(::kyrs::LogSeverity::e_ERROR, file,
                                  review.d_lineNumber,
                                  "KYRS_REVIEW failure: (level:%s skipped:%d) '%s'%s",
                                  level, skipped, comment, "");
    }
    else {
        ::kyrs::Log::logFormatted(::kyrs::LogSeverity::e_ERROR, file,
                                  review.d_lineNumber,
                                  "KYRS_REVIEW failure: (level:%s) '%s'%s",
                                  level, comment, "");
    }
}

int Review::nextCount(std::atomic<int> *counter)
{
    // `fetch_add` returns the value before the addition, so one is added to get this occurrence's
    // number. Relaxed order is enough because the counter guards no other data.
    int count = counter->fetch_add(1, std::memory_order_relaxed) + 1;
    // Testing for equality lets just the one caller that reaches 2^30 take off 2^29; with `>=`,
    // several threads passing the limit together could each subtract. The count returned, 2^29, is
    // itself a power of two and so is reported.
    if (0x40000000 == count) {
        counter->fetch_sub(0x20000000, std::memory_order_relaxed);
        count -= 0x20000000;
    }
    return count;
}

Review::ReviewHandler Review::reviewHandler()
{
    return s_reviewHandler;
}

}  // namespace kyrs
}  // namespace kvocrashmon
