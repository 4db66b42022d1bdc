#include <kyrs_cycleclock.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstring>

namespace kyrs {
namespace {

// Whether the system keeps its own monotonic clock by the time-stamp
// counter: then the kernel has checked that the counter runs at a constant
// rate and agrees between cores, which carrying the time forward by it
// needs.
bool systemClockIsTheCounter() noexcept
{
    if (CycleClock::counterTicks() == 0) {
        return false;
    }
    const int fd = ::open("/sys/devices/system/clocksource/clocksource0/current_clocksource",
                          O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    char          name[16] = {};
    const ssize_t length   = ::read(fd, name, sizeof name - 1);
    ::close(fd);
    return length >= 3 && std::strncmp(name, "tsc", 3) == 0
           && (length == 3 || name[3] == '\n');
}

}  // close unnamed namespace

std::int64_t CycleClock_State::readTimer(std::int64_t                             ticks,
                                          HighResolutionTimer::NanosecondsFunction timer,
                                          CounterFunction                          counter,
                                          std::int64_t                             refreshTicks) noexcept
{
    const std::int64_t now   = timer();
    const std::int64_t after = counter();
    const std::int64_t took  = after - ticks;
    if (took < 0 || took > k_QUICK_TICKS) {
        // Lost the core in between, or the counter went back: the timer's
        // value is right, but it pins no counter value.
        if (took < 0) {
            scale = candidate = 0;
        }
        return give(now);
    }
    const std::int64_t middle = ticks + took / 2;
    const std::int64_t span   = middle - anchorTicks;
    if (!anchored || span < 0) {
        anchored          = true;
        scale = candidate = 0;
        anchorTicks       = middle;
        anchorNanoseconds = now;
        return give(now);
    }
    if (span < refreshTicks) {
        // Still learning a first rate: keep the anchor, for a longer span.
        return give(now);
    }
    const std::int64_t passed = now - anchorNanoseconds;
    std::uint64_t      learnt = 0;
    if (passed > 0) {
        const unsigned __int128 rate = (static_cast<unsigned __int128>(passed) << 32)
                                       / static_cast<unsigned __int128>(span);
        if (rate > 0 && rate <= static_cast<unsigned __int128>(UINT64_MAX)) {
            learnt = static_cast<std::uint64_t>(rate);
        }
    }
    // A rate is used once two spans in a row agree on it within a 64th: a
    // span over a jump of one clock (a stopped machine, a step of the
    // counter) then only makes the clock read the timer for two more.
    const std::uint64_t known = scale != 0 ? scale : candidate;
    const std::uint64_t apart = learnt > known ? learnt - known : known - learnt;
    if (known != 0 && learnt != 0 && apart <= known / 64) {
        scale = learnt;
    }
    else {
        scale = 0;
    }
    candidate = learnt;
    anchorTicks       = middle;
    anchorNanoseconds = now;
    return give(now);
}

bool CycleClock::usesCounter() noexcept
{
    int mode = s_mode.load(std::memory_order_relaxed);
    if (mode == e_UNKNOWN) {
        // Threads that race here find the same answer.
        mode = systemClockIsTheCounter() ? e_COUNTER : e_TIMER;
        s_mode.store(mode, std::memory_order_relaxed);
    }
    return mode == e_COUNTER;
}

std::int64_t CycleClock::timerNanoseconds() noexcept
{
    if (s_mode.load(std::memory_order_relaxed) == e_UNKNOWN && usesCounter()) {
        return nanoseconds();
    }
    return HighResolutionTimer::nanoseconds();
}

}  // namespace kyrs
