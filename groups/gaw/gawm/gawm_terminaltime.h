#ifndef INCLUDED_GAWM_TERMINALTIME
#define INCLUDED_GAWM_TERMINALTIME

// The terminal's time, as script applications must see it: UTC from the
// host's clock, and the local date and time in the user's time zone, whose
// identifier the host's environment information reports.  Before the user
// has logged in (uuid unreadable, 0 or 4294967295) the machine's own zone
// stands in.  A clock that fails, a missing time-zone cache, a logged-in
// user without a zone and a zone the cache cannot convert for a logged-in
// user are fatal: a FATAL log record, a fatal report to the error reporter
// ("type" "mej-ostrel-clock"), one second for the report to leave, abort.
//
// `getUTCTime` and `getCurrentDatetime` are what the terminal application
// binds and hands to the data layer and the kernel; `userTimezoneId` is
// the kernel's checked form of the zone identifier.
//
// Logs to "GAWM.TERMINALAPPLICATION".  Thread safety: no state but the
// once-only guard of the pre-login ERROR line (safe for concurrent first
// calls) and the pause function, which tests replace before any other
// thread runs; the clock and the environment information are called from
// the caller's thread.
//
//   std::int64_t seconds = gawm::TerminalTime::getUTCTime(clock, reporter, &context);
//   kemt::Datetime local = gawm::TerminalTime::getCurrentDatetime(
//                              clock, envInfo, zones, reporter, "sorvel.exe");

#include <cstdint>
#include <memory_resource>
#include <string>
#include <string_view>

namespace gaxp {
class ErrorReporter;
}
namespace gawt {
class TerminalApplicationContext;
}
namespace kemd {
class ManagedDatum;
}
namespace kemt {
class Datetime;
}
namespace koftzo {
class ZoneinfoCache;
}
namespace lazp {
class Clock;
class EnvInfo;
}

namespace gawm {

struct TerminalTime {
    // Pauses the calling thread for `milliseconds`.
    typedef void (*SleepFunction)(int milliseconds);

    // The host clock's time in whole seconds since 1970-01-01T00:00 UTC
    // (milliseconds / 1000, truncated toward zero).  A failing clock is
    // fatal; the report's module is `context`'s executable name.
    static std::int64_t getUTCTime(lazp::Clock                            *clock,
                                   gaxp::ErrorReporter                    *errorReporter,
                                   const gawt::TerminalApplicationContext *context);

    // The current date and time in the user's time zone, through
    // `timezoneCache` (null: fatal), or UTC plus the machine's offset
    // before login.  `executable` is the fatal reports' module.
    static kemt::Datetime getCurrentDatetime(
                                     lazp::Clock           *clock,
                                     lazp::EnvInfo         *envInfo,
                                     koftzo::ZoneinfoCache *timezoneCache,
                                     gaxp::ErrorReporter   *errorReporter,
                                     std::string_view       executable);

    // The user's time-zone identifier in `*result`; empty, with an
    // unspecified error (code 1) in `*errorSink`, when `envInfo` is null
    // ("envInfo is not set in Kvo Environment") or reports no zone ("time
    // zone is not set in Kvo Environment").
    static void userTimezoneId(std::pmr::string   *result,
                               kemd::ManagedDatum *errorSink,
                               lazp::EnvInfo      *envInfo);

    // Sends the fatal report {"message", "module", "type":
    // "mej-ostrel-clock", "isFatal": true} to `errorReporter` (null: none),
    // pauses 1000 ms and aborts the process: the clock-failure report
    // (`gaxm::ClockFailureUtil::reportFatalClockFailure`) by its callers'
    // name.
    [[noreturn]] static void reportFatalClockError(
                                         gaxp::ErrorReporter *errorReporter,
                                         std::string_view     message,
                                         std::string_view     executable);

    // Installs `function` (null: the real sleep) as the pause before the
    // abort and returns the previous one (the clock-failure report's).  For
    // tests.
    static SleepFunction setSleepFunction(SleepFunction function);
};

}  // namespace gawm

#endif
