#include <gawm_terminaltime.h>

#include <gawt_terminalapplicationcontext.h>

#include <gaxp_errorreporter.h>

#include <koftzo_timezoneutilimp.h>
#include <lazp_clock.h>
#include <lazp_envinfo.h>

#include <zukt_errorcode.h>
#include <zuku_callutil.h>
#include <zuku_reader.h>

#include <kemd_datum.h>
#include <kemd_datummapbuilder.h>
#include <kemd_manageddatum.h>
#include <kemma_localsequentialallocator.h>
#include <kemt_datetime.h>
#include <kemt_datetimeinterval.h>
#include <kemt_datetimetz.h>
#include <kemt_localtimeoffset.h>
#include <kivl_log.h>
#include <kivl_logstream.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <gaxm_clockfailureutil.h>

#include <string>
#include <thread>

namespace gawm {
namespace {

KIVL_LOG_SET_CATEGORY("GAWM.TERMINALAPPLICATION");

// Set by the first pre-login fall-back of the process.
std::atomic<bool> s_fallbackLogged(false);

bool isLoggedIn(int status, std::uint32_t uuid)
{
    return status == 0 && uuid != 0 && uuid != 4294967295u;
}

}  // close unnamed namespace

std::int64_t TerminalTime::getUTCTime(
                               lazp::Clock                            *clock,
                               gaxp::ErrorReporter                    *errorReporter,
                               const gawt::TerminalApplicationContext *context)
{
    std::int64_t milliseconds = 0;
    const int    status       = clock->nowAsEpochMilliseconds(&milliseconds);
    if (status != 0) {
        KIVL_LOG_FATAL << "getUTCTime: lazp::Clock::nowAsEpochMilliseconds"
                       << " failed with status " << status;
        reportFatalClockError(
            errorReporter,
            "getUTCTime: lazp::Clock::nowAsEpochMilliseconds failed",
            context ? std::string_view(context->d_executable)
                    : std::string_view());
    }
    return milliseconds / 1000;
}

kemt::Datetime TerminalTime::getCurrentDatetime(
                                         lazp::Clock           *clock,
                                         lazp::EnvInfo         *envInfo,
                                         koftzo::ZoneinfoCache *timezoneCache,
                                         gaxp::ErrorReporter   *errorReporter,
                                         std::string_view       executable)
{
    kemt::Datetime utc;
    const int      status = clock->nowAsDatetime(&utc);
    if (status != 0) {
        KIVL_LOG_FATAL << "getCurrentDatetime: lazp::Clock::nowAsDatetime"
                       << " failed with status " << status;
        reportFatalClockError(
                    errorReporter,
                    "getCurrentDatetime: lazp::Clock::nowAsDatetime failed",
                    executable);
    }
    if (!timezoneCache) {
        KIVL_LOG_FATAL << "getCurrentDatetime: timezone cache missing";
        reportFatalClockError(errorReporter,
                              "getCurrentDatetime: timezone cache missing",
                              executable);
    }

    kemma::LocalSequentialAllocator<64> zoneArena;
    std::pmr::string                    zone(&zoneArena);
    {
        std::string text;
        envInfo->timeZone(&text);
        zone = text;
    }

    int conversion = 0;
    if (!zone.empty()) {
        kemt::DatetimeTz local;
        conversion = koftzo::TimeZoneUtilImp::convertUtcToLocalTime(
                                    &local, zone.c_str(), utc, timezoneCache);
        if (conversion == 0) {
            return local.localDatetime();                             // RETURN
        }
    }

    int       uuid       = 0;
    const int uuidStatus = envInfo->uuid(&uuid);
    if (isLoggedIn(uuidStatus, std::uint32_t(uuid))) {
        if (zone.empty()) {
            KIVL_LOG_FATAL << "getCurrentDatetime: user missing TZ ID";
            reportFatalClockError(errorReporter,
                                  "getCurrentDatetime: user missing TZ ID",
                                  executable);
        }
        KIVL_LOG_FATAL << "getCurrentDatetime: failed to convert UTC to local TZ"
                       << ", TZ = '" << zone << "'" << ", rc = " << conversion;
        reportFatalClockError(
                         errorReporter,
                         "getCurrentDatetime: failed to convert UTC to local TZ",
                         executable);
    }

    // Before login the machine's own zone stands in.
    if (!s_fallbackLogged.exchange(true)) {
        KIVL_LOG_ERROR << "getCurrentDatetime: local timezone fall-back "
                       << "on pre-login, uuid = " << std::uint32_t(uuid);
    }
    const int minutes = int(
                    kemt::LocalTimeOffset::localTimeOffset(utc).seconds() / 60);
    const kemt::DatetimeInterval offset =
        kemt::DatetimeInterval::fromDaysAndMicroseconds(
            minutes / 1440, std::int64_t(minutes % 1440) * 60000000);
    return utc + offset;
}

void TerminalTime::userTimezoneId(std::pmr::string   *result,
                                  kemd::ManagedDatum *errorSink,
                                  lazp::EnvInfo      *envInfo)
{
    if (!envInfo) {
        zuku::CallUtil::setUnspecifiedError(
                               errorSink, "envInfo is not set in Kvo Environment");
        result->clear();
        return;                                                       // RETURN
    }
    std::string zone;
    envInfo->timeZone(&zone);
    if (zone.empty()) {
        zuku::CallUtil::setUnspecifiedError(
                            errorSink, "time zone is not set in Kvo Environment");
        result->clear();
        return;                                                       // RETURN
    }
    result->assign(zone);
}

void TerminalTime::reportFatalClockError(gaxp::ErrorReporter *errorReporter,
                                         std::string_view     message,
                                         std::string_view     executable)
{
    gaxm::ClockFailureUtil::reportFatalClockFailure(errorReporter, std::string(message),
                                                    executable);
}

TerminalTime::SleepFunction TerminalTime::setSleepFunction(
                                                      SleepFunction function)
{
    return gaxm::ClockFailureUtil::setSleepFunction(function);
}

}  // namespace gawm
