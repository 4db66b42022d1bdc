#ifndef INCLUDED_KYRS_HIGHRESOLUTIONTIMER
#define INCLUDED_KYRS_HIGHRESOLUTIONTIMER

// The process-wide high-resolution timer: nanosecond timestamps from the
// monotonic counter for statistics, watchdogs and profiling.  Raw counter
// ticks are cheap to take and are converted to nanoseconds (since the
// calibration, an arbitrary origin) whenever convenient, on any thread.
//
// The timer calibrates itself on first use (every entry point checks) and
// never again: it records the counter at that moment as the start and
// precomputes the scaling to nanoseconds.  Calibration is thread-safe and
// happens once; after it, `nanoseconds` is one counter read and integer
// arithmetic, with no floating point and no lock.
//
// Thread safety: every function may be called from any thread.
//
//   std::int64_t ticks = kyrs::HighResolutionTimer::rawTicks();
//   // ... work ...
//   std::int64_t ns = kyrs::HighResolutionTimer::nanoseconds()
//                   - kyrs::HighResolutionTimer::ticksToNanoseconds(ticks);

#include <cstdint>

namespace kyrs {

class HighResolutionTimer {
  public:
    // A time source in nanoseconds, as taken by code that can be given one.
    typedef std::int64_t (*NanosecondsFunction)();

    // The scaling of one counter: ticks since a start counter to
    // nanoseconds, exact for any frequency and without 64-bit overflow.
    struct Calibration {
        std::int64_t d_startCounter;  // 0: no counter, ticks are milliseconds
        std::int64_t d_frequency;     // counter ticks per second
        std::int64_t d_quotient;      // (10^9 * 2^32) / frequency
        std::int64_t d_remainder;     // (10^9 * 2^32) % frequency

        // Returns the calibration of a counter that read `startCounter` at
        // the start and runs at `frequency` ticks per second.  A start of 0
        // or a frequency below 1 means there is no counter: the quotient,
        // remainder and (for a bad frequency) the start are then 0.
        static Calibration make(std::int64_t startCounter,
                                std::int64_t frequency) noexcept;

        // Returns nanoseconds since the start for the counter value
        // `ticks`: d * 10^9 / frequency for d = ticks - start, computed as
        // h * quotient + (h * remainder) / frequency
        // + (l * 10^9) / frequency with d = h * 2^32 + l, which is within
        // one nanosecond of the exact quotient (exact when the frequency
        // divides 10^9 * 2^32).  Without a counter, `ticks` are milliseconds
        // and the result is ticks * 1,000,000.
        std::int64_t ticksToNanoseconds(std::int64_t ticks) const noexcept;
    };

    HighResolutionTimer() = delete;

    // Calibrates the timer unless that has been done; any number of threads
    // may call this at once, and all return after the one calibration.
    static void calibrate() noexcept;

    // Returns the current counter value in its own ticks (nanoseconds of
    // CLOCK_MONOTONIC); without a counter, the realtime clock in
    // milliseconds (seconds * 1000 + milliseconds).  Calibrates first.
    static std::int64_t rawTicks() noexcept;

    // Returns `rawTicks` (a value of `rawTicks`) as nanoseconds since the
    // calibration.  Calibrates first.
    static std::int64_t ticksToNanoseconds(std::int64_t rawTicks) noexcept;

    // Returns the current time in nanoseconds since the calibration:
    // `ticksToNanoseconds(rawTicks())`.  Never decreases.
    static std::int64_t nanoseconds() noexcept;

    // Returns the calibration in use (calibrating first); for diagnostics.
    static Calibration calibration() noexcept;
};

}  // namespace kyrs

#endif
