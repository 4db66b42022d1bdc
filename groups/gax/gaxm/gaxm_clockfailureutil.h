#ifndef INCLUDED_GAXM_CLOCKFAILUREUTIL
#define INCLUDED_GAXM_CLOCKFAILUREUTIL

// The end of a process whose host clock cannot be read: the failure is
// reported as a fatal generic error {"message", "module", "type":
// "mej-ostrel-clock", "isFatal": true} (built in a 256-byte stack arena),
// the report gets one second to leave, and the process aborts, whatever
// came of the report.  The terminal environment's clock readers log the
// failed call at FATAL before they call it.
//
// Thread safety: any thread (the process ends).
//
//   gaxm::ClockFailureUtil::reportFatalClockFailure(
//       reporter, "getUTCTime: lazp::Clock::nowAsEpochMilliseconds failed", "sorvel");

#include <string>
#include <string_view>

namespace gaxp { class ErrorReporter; }

namespace gaxm {

struct ClockFailureUtil {
    typedef void (*SleepFunction)(int milliseconds);

    // Reports to `errorReporter` (null: nothing is sent), pauses 1000 ms and
    // aborts.
    [[noreturn]] static void reportFatalClockFailure(gaxp::ErrorReporter *errorReporter,
                                                     const std::string   &message,
                                                     std::string_view     module);

    // Installs `function` (null: the real sleep) as the pause and returns
    // the previous one.  For tests.
    static SleepFunction setSleepFunction(SleepFunction function);
};

}  // namespace gaxm

#endif
