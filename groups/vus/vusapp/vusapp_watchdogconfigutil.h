#ifndef INCLUDED_VUSAPP_WATCHDOGCONFIGUTIL
#define INCLUDED_VUSAPP_WATCHDOGCONFIGUTIL

// The terminal application's configuration of the two watchdogs from its
// options (milliseconds, read as numbers), in this order:
// 1. "watchdogTimeout": missing, or not a number (WARN "Could not read
//    watchdogTimeout value <value> as a double", the value as a datum prints), stops the handler and
//    the process watchdog for the rest of the run (the keys below are then
//    only stored); otherwise DEBUG "SETTING WATCHDOG TIMEOUT FOR: <ms>ms!"
//    and, with t the value in seconds, hung t, abort t + 120 s and the
//    process watchdog t + 420 s (both 0, off, when t <= 0);
// 2. "slowEventTimeout" (5000 when missing or not a number): slow;
// 3. "verySlowEventTimeout" (30000): very slow;
// 4. "terminateAppTimeout" when present (180000 when not a number): hung;
// 5. "terminateTimeout" when present (300000): abort;
// 6. "failsafeTerminateTimeout" when present (600000): abort, winning.
//
// Logs to "VUSAPP.TERMINALAPPLICATION".  Thread safety: the script thread.
//
//   vusapp::WatchdogConfigUtil::configure(&handler, &processWatchdog, options);

#include <kemd_datummapconvertutil.h>

namespace kyrs { class TimeInterval; }

namespace vusapp {

class ProcessWatchdog;
class WatchdogHandler;

struct WatchdogConfigUtil {
    typedef kemd::DatumMapConvertUtil::ManagedMap Options;

    // Applies `options` as above; either watchdog may be null.
    static void configure(WatchdogHandler       *handler,
                          ProcessWatchdog       *processWatchdog,
                          const Options         &options);

    // `milliseconds` as an interval (rounded to whole nanoseconds; values
    // beyond about 292 years are clamped).
    static kyrs::TimeInterval fromMilliseconds(double milliseconds);
};

}  // namespace vusapp

#endif
