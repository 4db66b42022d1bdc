#ifndef INCLUDED_KUQS_RATELIMITER
#define INCLUDED_KUQS_RATELIMITER

// Limits a flow of units (bytes, messages) to a sustained rate over a long
// window and a peak rate over a short one: two leaky buckets
// (kuqs_LeakyBucket), each holding rate x window units (at least 1).  A unit
// may go when it fits in both.  Time is given by the caller, so the limiter
// is a pure calculation without a clock.
//
// Requires: both rates positive (the buckets check it as a contract).
// Thread safety: one thread at a time (users hold their own locks).
//
//   kuqs_RateLimiter limiter(1000, TimeInterval(10), 5000, TimeInterval(0, 100000000), now);
//   if (!limiter.wouldExceedBandwidth(now)) { limiter.submit(1); }
//   else { wait(limiter.calculateTimeToSubmit(now)); }

#include <kuqs_leakybucket.h>

#include <kyrs_timeinterval.h>

#include <cstdint>

class kuqs_RateLimiter {
  public:
    // Empty at `currentTime`, with the limits of `setRateLimits`.
    kuqs_RateLimiter(std::uint64_t             sustainedRateLimit,
                     const kyrs::TimeInterval &sustainedRateWindow,
                     std::uint64_t             peakRateLimit,
                     const kyrs::TimeInterval &peakRateWindow,
                     const kyrs::TimeInterval &currentTime);

    // Replaces both limits: each bucket drains at its rate and holds rate x
    // window units, at least 1 (all of 64 bits when the product does not
    // fit).  The units in the buckets stay.
    void setRateLimits(std::uint64_t             sustainedRateLimit,
                       const kyrs::TimeInterval &sustainedRateWindow,
                       std::uint64_t             peakRateLimit,
                       const kyrs::TimeInterval &peakRateWindow);

    // Drains both buckets up to `currentTime` and tells whether one more
    // unit now would overflow either.
    bool wouldExceedBandwidth(const kyrs::TimeInterval &currentTime);

    // Zero when a unit fits in both buckets now, else how long until it
    // does (the longer of the two waits).
    kyrs::TimeInterval calculateTimeToSubmit(const kyrs::TimeInterval &currentTime);

    // Pours `units` into both buckets.
    void submit(std::uint64_t units);

    std::uint64_t sustainedRateLimit() const { return d_sustained.drainRate(); }
    std::uint64_t peakRateLimit() const { return d_peak.drainRate(); }
    std::uint64_t sustainedCapacity() const { return d_sustained.capacity(); }
    std::uint64_t peakCapacity() const { return d_peak.capacity(); }

    // rate x window in whole units, at least 1.
    static std::uint64_t capacity(std::uint64_t rate, const kyrs::TimeInterval &window);

  private:
    kuqs_LeakyBucket d_sustained;
    kuqs_LeakyBucket d_peak;
};

#endif
