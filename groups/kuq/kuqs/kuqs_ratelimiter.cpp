/*
 * Joins two leaky buckets into one limiter: units are poured into both, and the fuller answer of
 * the two decides whether and when the next unit may go. The rate and window of each limit are
 * turned into a bucket capacity by one static function, used at construction and whenever the
 * limits change.
 */
#include <kuqs_ratelimiter.h>

#include <algorithm>
#include <limits>

kuqs_RateLimiter::kuqs_RateLimiter(std::uint64_t             sustainedRateLimit,
                                   const kyrs::TimeInterval &sustainedRateWindow,
                                   std::uint64_t             peakRateLimit,
                                   const kyrs::TimeInterval &peakRateWindow,
                                   const kyrs::TimeInterval &currentTime)
: d_sustained(sustainedRateLimit, capacity(sustainedRateLimit, sustainedRateWindow),
              currentTime)
, d_peak(peakRateLimit, capacity(peakRateLimit, peakRateWindow), currentTime)
{
}

std::uint64_t kuqs_RateLimiter::capacity(std::uint64_t             rate,
                                         const kyrs::TimeInterval &window)
{
    // A zero or negative window would hold nothing, and a bucket without room for one unit could
    // never let anything pass.
    if (window <= kyrs::TimeInterval()) {
        return 1;
    }
    // The drain over the window is the product; it must fit in 64 bits.
    if (window > kuqs_LeakyBucket::calculateMaxUpdateInterval(rate)) {
        return std::numeric_limits<std::uint64_t>::max();
    }
    // The carry starts at zero and is dropped, so a partial unit does not count: 1000 units/s over
    // 2.5 ms is 2.5 units and gives a capacity of 2.
    std::uint64_t carry = 0;
    return std::max<std::uint64_t>(
        1, kuqs_LeakyBucket::calculateDrainedUnits(&carry, window, rate));
}

void kuqs_RateLimiter::setRateLimits(std::uint64_t             sustainedRateLimit,
                                     const kyrs::TimeInterval &sustainedRateWindow,
                                     std::uint64_t             peakRateLimit,
                                     const kyrs::TimeInterval &peakRateWindow)
{
    d_sustained.setRateAndCapacity(sustainedRateLimit,
                                   capacity(sustainedRateLimit, sustainedRateWindow));
    d_peak.setRateAndCapacity(peakRateLimit, capacity(peakRateLimit, peakRateWindow));
}

bool kuqs_RateLimiter::wouldExceedBandwidth(const kyrs::TimeInterval &currentTime)
{
    // Both are brought up to date, whichever overflows.
    const bool sustained = d_sustained.wouldOverflow(currentTime);
    const bool peak      = d_peak.wouldOverflow(currentTime);
    return sustained || peak;
}

kyrs::TimeInterval
kuqs_RateLimiter::calculateTimeToSubmit(const kyrs::TimeInterval &currentTime)
{
    // After the shorter wait the other bucket would still be full.
    return std::max(d_sustained.calculateTimeToSubmit(currentTime),
                    d_peak.calculateTimeToSubmit(currentTime));
}

void kuqs_RateLimiter::submit(std::uint64_t units)
{
    // Neither bucket is asked whether the units fit; the caller checks first with
    // wouldExceedBandwidth.
    d_sustained.submit(units);
    d_peak.submit(units);
}
