/*
 * Turns a map of loosely typed options into thresholds for the watchdog handler and a timeout for
 * the process watchdog. Each key is looked up, accepted if it holds an integer or floating value,
 * converted from milliseconds and pushed out through setTimeout. Later keys overwrite stages set
 * by earlier ones, so the order of the steps in configure decides the outcome. No state is kept
 * between calls.
 */
#include <vusapp_watchdogconfigutil.h>

#include <vusapp_processwatchdog.h>
#include <vusapp_watchdoghandler.h>

#include <kemd_datum.h>
#include <kivl_log.h>
#include <kivl_logstream.h>
#include <kyrs_timeinterval.h>

#include <cmath>
#include <cstdint>
#include <optional>

namespace vusapp {
namespace {

KIVL_LOG_SET_CATEGORY("VUSAPP.TERMINALAPPLICATION");

// The pointer refers into `options` and lasts only as long as that entry does; null means the key
// is absent.
const kemd::Datum *findOption(const WatchdogConfigUtil::Options &options, std::string_view key)
{
    const auto it = options.find(key);
    return it == options.end() ? nullptr : &it->second.datum();
}

// The number `value` holds, if it is one.
std::optional<double> numberOf(const kemd::Datum &value)
{
    // Text such as "5000" is not parsed; it ends in the default case like the other non-numeric
    // types.
    switch (value.type()) {
      case kemd::Datum::e_INTEGER:   return double(value.theInteger());
      case kemd::Datum::e_INTEGER64: return double(value.theInteger64());
      case kemd::Datum::e_DOUBLE:    return value.theDouble();
      default:                       return std::nullopt;
    }
}

// The value of `key` in milliseconds: `fallback` when missing or not a
// number.
double millisecondsOf(const WatchdogConfigUtil::Options &options,
                      std::string_view                   key,
                      double                             fallback)
{
    const kemd::Datum *value = findOption(options, key);
    std::optional<double> number = value ? numberOf(*value) : std::nullopt;
    return number ? *number : fallback;
}

void stopBoth(WatchdogHandler *handler, ProcessWatchdog *processWatchdog)
{
    if (handler) {
        handler->stop();
    }
    if (processWatchdog) {
        processWatchdog->stop();
    }
}

}  // namespace

kyrs::TimeInterval WatchdogConfigUtil::fromMilliseconds(double milliseconds)
{
    constexpr double k_LIMIT = 9.2e18;  // nanoseconds that fit 64 bits
    double nanoseconds = std::round(milliseconds * 1e6);
    // The negated test also catches NaN, which fails every comparison and becomes 0; infinity
    // becomes the limit. The limit lies just under 2^63 (about 9.22e18), so the cast below can't
    // overflow. As an example, 1.5 ms gives 1500000 ns.
    if (!(nanoseconds < k_LIMIT)) {
        nanoseconds = std::isnan(nanoseconds) ? 0 : k_LIMIT;
    }
    if (nanoseconds < -k_LIMIT) {
        nanoseconds = -k_LIMIT;
    }
    return kyrs::TimeInterval(0, static_cast<std::int64_t>(nanoseconds));
}

void WatchdogConfigUtil::configure(WatchdogHandler *handler,
                                   ProcessWatchdog *processWatchdog,
                                   const Options   &options)
{
    const kemd::Datum *timeout = findOption(options, "watchdogTimeout");
    std::optional<double> milliseconds = timeout ? numberOf(*timeout) : std::nullopt;
    if (!timeout) {
        stopBoth(handler, processWatchdog);
    }
    else if (!milliseconds) {
        KIVL_LOG_STREAM(kivl_Severity::e_WARN)
            << "Could not read watchdogTimeout value " << *timeout << " as a double";
        stopBoth(handler, processWatchdog);
    }
    else {
        KIVL_LOG_STREAM(kivl_Severity::e_DEBUG)
            << "SETTING WATCHDOG TIMEOUT FOR: " << *milliseconds << "ms!";
        const kyrs::TimeInterval t = fromMilliseconds(*milliseconds);
        const bool positive = t > kyrs::TimeInterval();
        kyrs::TimeInterval abort, process;
        // A value of 60000 gives hung 60 s, abort 180 s and process watchdog 480 s. Without this
        // test the margins would switch abort on again for a timeout of zero.
        if (positive) {
            abort   = t + kyrs::TimeInterval(120);
            process = t + kyrs::TimeInterval(420);
        }
        // Goes first because the handler's setTimeout recomputes its heartbeat, which reads the
        // interval of an attached process watchdog.
        if (processWatchdog) {
            processWatchdog->setTimeout(process);
        }
        if (handler) {
            handler->setTimeout(WatchdogHandler::e_HUNG, t);
            handler->setTimeout(WatchdogHandler::e_ABORT, abort);
        }
    }
    if (!handler) {
        return;
    }
    handler->setTimeout(WatchdogHandler::e_SLOW,
                        fromMilliseconds(millisecondsOf(options, "slowEventTimeout", 5000)));
    handler->setTimeout(WatchdogHandler::e_VERY_SLOW,
                        fromMilliseconds(millisecondsOf(options, "verySlowEventTimeout", 30000)));
    // Rows run in order and the last two share a stage: with 300000 and 600000 both given, abort
    // ends at 600 s. A fallback applies only to a key that is present but not numeric.
    const struct {
        const char             *key;
        double                  fallback;
        WatchdogHandler::Stage  stage;
    } optional[] = {
        {"terminateAppTimeout", 180000, WatchdogHandler::e_HUNG},
        {"terminateTimeout", 300000, WatchdogHandler::e_ABORT},
        {"failsafeTerminateTimeout", 600000, WatchdogHandler::e_ABORT},
    };
    for (const auto &entry : optional) {
        if (findOption(options, entry.key)) {
            handler->setTimeout(entry.stage,
                                fromMilliseconds(millisecondsOf(options, entry.key,
                                                                entry.fallback)));
        }
    }
}

}  // namespace vusapp
