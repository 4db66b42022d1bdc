#ifndef INCLUDED_KYRS_CYCLECLOCK
#define INCLUDED_KYRS_CYCLECLOCK

// Nanoseconds on the scale of `kyrs::HighResolutionTimer::nanoseconds`, for
// a thread that takes the time once per small unit of work (an event of a
// queue): a timer read is a system clock read, about 20 ns with its ordered
// counter read, a good part of such a unit, while the processor's
// time-stamp counter reads in a few cycles.  So the thread reads the timer
// now and then and carries the time forward between those reads by the
// counter, at the rate it saw the counter run against the timer.
//
// - The thread reads the timer again once `k_REFRESH_TICKS` counter ticks
//   (about a millisecond) have passed since its last read, and measures the
//   rate again over that span; a rate is used once two spans in a row agree
//   on it.  A timer read that the counter shows took long (the thread lost
//   its core in between) pins nothing: its value is given, and the anchor
//   and the rate stay.
// - Until a thread has a rate, and whenever the counter seems to run
//   backwards, every call reads the timer.
// - On one thread the value never decreases, and it stays within about a
//   microsecond of the timer's own reading.  Threads keep their own state,
//   so values of different threads compare as the timer's do, within that.
// - Where the counter is not the system's clock source (or the processor
//   has none), every call is the timer's read.
//
// Thread safety: every function may be called from any thread.
//
//   const std::int64_t start = kyrs::CycleClock::nanoseconds();
//   work();
//   const std::int64_t took  = kyrs::CycleClock::nanoseconds() - start;

#include <kyrs_highresolutiontimer.h>
#include <kyrs_statictls.h>

#include <atomic>
#include <cstdint>

namespace kyrs {

// One thread's clock (see `kyrs::CycleClock`).  `step` is the whole of
// the clock's logic, apart from where the counter and the timer are read,
// so that a test can drive it with sources of its own.
struct CycleClock_State {
    // A counter read: ticks, or 0 where there is none.
    typedef std::int64_t (*CounterFunction)();

    // The longest timer read, in counter ticks, that anchors the clock.
    static constexpr std::int64_t k_QUICK_TICKS = 1024;

    std::int64_t  anchorTicks       = 0;   // counter at the last timer read
    std::int64_t  anchorNanoseconds = 0;   // that timer read
    std::uint64_t scale             = 0;   // nanoseconds a tick * 2^32; 0: not learnt
    std::int64_t  last              = 0;   // the last value given
    std::uint64_t candidate         = 0;   // the rate of the last span; 0: none
    bool          anchored          = false;

    // Returns the time at counter value `ticks` (read just now):
    // carried forward from the anchor when a rate is known and the
    // anchor is less than `refreshTicks` behind; else `timer()` (see
    // `readTimer`).  Never less than the value it returned before.
    std::int64_t step(std::int64_t                             ticks,
                      HighResolutionTimer::NanosecondsFunction timer,
                      CounterFunction                          counter,
                      std::int64_t                             refreshTicks) noexcept
    {
        const std::uint64_t d = std::uint64_t(ticks) - std::uint64_t(anchorTicks);
        if (scale != 0 && d < std::uint64_t(refreshTicks)) {
            return give(anchorNanoseconds
                        + std::int64_t((static_cast<unsigned __int128>(d) * scale) >> 32));
        }
        return readTimer(ticks, timer, counter, refreshTicks);
    }

    // Returns `timer()`, at least the value given before.  Reads
    // `counter()` after it: when the read took at most
    // `k_QUICK_TICKS`, the middle of the two counter reads becomes the
    // anchor, and the rate of the span since the one before is measured
    // when that span is at least `refreshTicks` long: it is used when it
    // is within a 64th of the rate in use, or (with none in use) of the
    // span before's.  A counter that went back forgets the rate.
    std::int64_t readTimer(std::int64_t                             ticks,
                           HighResolutionTimer::NanosecondsFunction timer,
                           CounterFunction                          counter,
                           std::int64_t                             refreshTicks) noexcept;

    std::int64_t give(std::int64_t value) noexcept
    {
        if (value < last) {
            value = last;
        }
        last = value;
        return value;
    }
};

class CycleClock {
  public:
    typedef CycleClock_State State;

    // Counter ticks after which a thread reads the timer again.
    static constexpr std::int64_t k_REFRESH_TICKS = std::int64_t(1) << 21;

    CycleClock() = delete;

    // Returns the calling thread's time in nanoseconds on the timer's
    // scale (see the header comment).
    static std::int64_t nanoseconds() noexcept
    {
        if (s_mode.load(std::memory_order_relaxed) == e_COUNTER) {
            return t_state.step(counterTicks(), &HighResolutionTimer::nanoseconds,
                                &counterTicks, k_REFRESH_TICKS);
        }
        return timerNanoseconds();
    }

    // Whether the counter is used here (decided once per process).
    static bool usesCounter() noexcept;

    // The time-stamp counter; 0 where the processor has none.
    static std::int64_t counterTicks() noexcept
    {
#if defined(__x86_64__) || defined(__i386__)
        return static_cast<std::int64_t>(__builtin_ia32_rdtsc());
#else
        return 0;
#endif
    }

  private:
    enum Mode { e_UNKNOWN = 0, e_COUNTER = 1, e_TIMER = 2 };

    // `nanoseconds` before the mode is known, or without the counter.
    static std::int64_t timerNanoseconds() noexcept;

    static inline constinit std::atomic<int> s_mode{e_UNKNOWN};
    static inline KYRS_STATIC_TLS State      t_state{};
};

}  // namespace kyrs

#endif
