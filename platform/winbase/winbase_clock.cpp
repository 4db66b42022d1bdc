/*
 * Serves the tick count from CLOCK_MONOTONIC or, while the manual flag is set, from a stored
 * number. Each TickClock call that changes the reading then wakes the clock waiters, so that timed
 * waits look at the new time.
 */
#include <winbase_clock.h>

#include <winbase_object.h>

#include <atomic>

#include <time.h>

namespace winbase {
namespace {

std::atomic<bool>      s_manual{false};
std::atomic<ULONGLONG> s_manualNow{0};

ULONGLONG systemMilliseconds()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    // Whole milliseconds, the rest cut off: 12 s and 345678901 ns give 12345.
    return static_cast<ULONGLONG>(now.tv_sec) * 1000 +
           static_cast<ULONGLONG>(now.tv_nsec) / 1000000;
}

}  // close unnamed namespace

bool TickClock::isManual()
{
    return s_manual.load();
}

void TickClock::setManual(ULONGLONG milliseconds)
{
    // The time is stored before the flag, so a thread that sees the flag newly set does not read a
    // stale time.
    s_manualNow.store(milliseconds);
    s_manual.store(true);
    ObjectLock::wakeClockWaiters();
}

void TickClock::advance(ULONGLONG milliseconds)
{
    if (!s_manual.load()) {
        return;
    }
    s_manualNow.fetch_add(milliseconds);
    ObjectLock::wakeClockWaiters();
}

void TickClock::useSystem()
{
    s_manual.store(false);
    ObjectLock::wakeClockWaiters();
}

}  // namespace winbase

ULONGLONG GetTickCount64()
{
    if (winbase::s_manual.load()) {
        return winbase::s_manualNow.load();
    }
    return winbase::systemMilliseconds();
}

DWORD GetTickCount()
{
    return static_cast<DWORD>(GetTickCount64());
}
