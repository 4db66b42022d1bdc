/*
 * Measures spans by noting clock readings at start and adding the differences to running totals at
 * stop. Readers add the unfinished span to a copy of the totals, so reading changes no state. Wall
 * time is kept as raw ticks at start but as nanoseconds in the total, while CPU times are
 * nanoseconds throughout.
 */
#include <kyrs_stopwatch.h>

#include <kyrs_highresolutiontimer.h>
#include <kyrs_processtimes.h>

namespace kyrs {
namespace {

double toSeconds(std::int64_t nanoseconds) noexcept
{
    return double(nanoseconds) / 1e9;
}

}  // close unnamed namespace

Stopwatch::Stopwatch() noexcept
: d_startSystemTime(0)
, d_startUserTime(0)
, d_startWallTime(0)
, d_accumulatedSystemTime(0)
, d_accumulatedUserTime(0)
, d_accumulatedWallTime(0)
, d_isRunning(false)
, d_collectCpuTimes(false)
{
    HighResolutionTimer::calibrate();
}

void Stopwatch::start(bool collectCpuTimes) noexcept
{
    if (d_isRunning) {
        return;
    }
    // Set only when a span really begins; a start ignored above leaves the running span's choice
    // alone.
    d_collectCpuTimes = collectCpuTimes;
    if (collectCpuTimes) {
        ProcessTimes::systemAndUser(&d_startSystemTime, &d_startUserTime);
    }
    // The wall clock is read last here and first in stop, so the CPU queries fall outside the wall
    // span.
    d_startWallTime = HighResolutionTimer::rawTicks();
    d_isRunning     = true;
}

void Stopwatch::stop() noexcept
{
    if (!d_isRunning) {
        return;
    }
    const std::int64_t now = HighResolutionTimer::rawTicks();
    d_accumulatedWallTime += HighResolutionTimer::ticksToNanoseconds(now)
                     - HighResolutionTimer::ticksToNanoseconds(d_startWallTime);
    if (d_collectCpuTimes) {
        std::int64_t system, user;
        ProcessTimes::systemAndUser(&system, &user);
        d_accumulatedSystemTime += system - d_startSystemTime;
        d_accumulatedUserTime   += user - d_startUserTime;
    }
    d_isRunning = false;
}

void Stopwatch::reset() noexcept
{
    // The start readings may stay stale, because they are used only while running and the next
    // start renews those it needs. The collect flag also stays as it was.
    d_accumulatedSystemTime = 0;
    d_accumulatedUserTime   = 0;
    d_accumulatedWallTime   = 0;
    d_isRunning             = false;
}

double Stopwatch::elapsedTime() const noexcept
{
    if (!d_isRunning) {
        return toSeconds(d_accumulatedWallTime);
    }
    return toSeconds(
        d_accumulatedWallTime
        + HighResolutionTimer::ticksToNanoseconds(
                                            HighResolutionTimer::rawTicks())
        - HighResolutionTimer::ticksToNanoseconds(d_startWallTime));
}

double Stopwatch::accumulatedSystemTime() const noexcept
{
    // Follows the flag and not the total: after start(false) this gives 0 while accumulatedTimes
    // still reports CPU time from earlier spans.
    if (!d_collectCpuTimes) {
        return 0.0;
    }
    double system = 0.0;
    accumulatedTimes(&system, nullptr, nullptr);
    return system;
}

double Stopwatch::accumulatedUserTime() const noexcept
{
    if (!d_collectCpuTimes) {
        return 0.0;
    }
    double user = 0.0;
    accumulatedTimes(nullptr, &user, nullptr);
    return user;
}

void Stopwatch::accumulatedTimes(double *systemTime, double *userTime,
                                 double *wallTime) const noexcept
{
    std::int64_t system = d_accumulatedSystemTime;
    std::int64_t user   = d_accumulatedUserTime;
    // The query is skipped when the caller wants only the wall time.
    if (d_isRunning && d_collectCpuTimes && (systemTime || userTime)) {
        std::int64_t nowSystem, nowUser;
        ProcessTimes::systemAndUser(&nowSystem, &nowUser);
        system += nowSystem - d_startSystemTime;
        user   += nowUser - d_startUserTime;
    }
    if (systemTime) {
        *systemTime = toSeconds(system);
    }
    if (userTime) {
        *userTime = toSeconds(user);
    }
    // Taken through elapsedTime, so for a stopped stopwatch both give exactly the same value.
    if (wallTime) {
        *wallTime = elapsedTime();
    }
}

}  // namespace kyrs
