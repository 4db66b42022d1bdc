/*
 * Runs the handler of a failed check and deals with handlers that return. The handler pointer and
 * the failure count are shared by the whole process. The default handler aborts, so counting and
 * reporting happen only after a replacement handler has returned.
 */
#include <kyrs_assert.h>

#include <kyrs_log.h>

#include <atomic>
#include <cstdlib>

namespace kyrs {
namespace {

// Constant initialization makes the handler usable by checks that fail during the construction of
// static objects.
constinit Assert::ViolationHandler s_violationHandler = &Assert::failByAbort;
constinit std::atomic<int>         s_failureCount{0};

bool isPowerOfTwo(int value)
{
    // Subtracting 1 flips the lowest set bit and those below: 8 & 7 is 0, but 6 & 5 is 4.
    return value > 0 && (value & (value - 1)) == 0;
}

}  // close unnamed namespace

void Assert::invokeViolationHandler(const char *text, const char *file,
                                    int line)
{
    // The copy keeps the address reported below that of the handler called, even if the handler
    // installs another.
    ViolationHandler handler = s_violationHandler;
    handler(text, file, line);

    const int count = s_failureCount.fetch_add(1) + 1;
    if (!isPowerOfTwo(count)) {
        return;
    }
    // Going back to half keeps the count from overflowing, and the next report comes after another
    // 0x20000000 failures.
    if (count == 0x40000000) {
        s_failureCount.store(0x20000000);
    }
    Log::logFormatted(LogSeverity::e_ERROR, file, line,
                      "KYRS_ASSERT failure: '%s'", text ? text : "");
    if (Log::severityThreshold() >= LogSeverity::e_ERROR) {
        Log::logFormatted(LogSeverity::e_ERROR, "kyrs_assert", 163,
                          "Bad 'kyrs_assert' configuration: violation "
                          "handler at %p must not return.",
                          reinterpret_cast<void *>(handler));
    }
}

void Assert::failByAbort(const char *text, const char *file, int line)
{
    if (!text) {
        text = "(* Unspecified Expression Text *)";
    }
    else if (!*text) {
        text = "(* Empty Expression Text *)";
    }
    if (!file) {
        file = "(* Unspecified File Name *)";
    }
    else if (!*file) {
        file = "(* Empty File Name *)";
    }
    Log::logFormatted(LogSeverity::e_ERROR, file, line,
                      "Assertion failed: %s", text);
    std::abort();
}

Assert::ViolationHandler Assert::setViolationHandler(ViolationHandler handler)
{
    ViolationHandler previous = s_violationHandler;
    s_violationHandler = handler ? handler : &failByAbort;
    return previous;
}

Assert::ViolationHandler Assert::violationHandler()
{
    return s_violationHandler;
}

int Assert::failureCount()
{
    return s_failureCount.load();
}

}  // namespace kyrs
