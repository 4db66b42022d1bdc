/*
 * Divides elapsed time among numbered categories by charging each stretch to the category that was
 * current during it. Switching and reading a percentage both book the running stretch and then
 * restart it from the same clock reading, so no stretch is counted twice. One mutex guards the
 * start times, the counters and the total together.
 */
#include <kuqso_timemetrics.h>

#include <kyrma_defaultallocator.h>
#include <kyrs_assert.h>
#include <kyrs_systemtime.h>

#include <algorithm>

kuqso_TimeMetrics::kuqso_TimeMetrics(int               numCategories,
                                     int               initialCategory,
                                     kyrma::Allocator *basicAllocator)
: kuqso_TimeMetrics(numCategories, initialCategory,
                    &kyrs::SystemTime::nowRealtimeClock, basicAllocator)
{
}

kuqso_TimeMetrics::kuqso_TimeMetrics(int               numCategories,
                                     int               initialCategory,
                                     Clock             clock,
                                     kyrma::Allocator *basicAllocator)
: d_startTimes(kyrma::DefaultAllocator::orDefault(basicAllocator))
, d_categoryTimes(kyrma::DefaultAllocator::orDefault(basicAllocator))
, d_currentCategory(initialCategory)
, d_totalTime(0)
, d_clock(clock)
{
    KYRS_ASSERT(0 < numCategories);
    KYRS_ASSERT(0 <= initialCategory && initialCategory < numCategories);
    d_startTimes.assign(numCategories, d_clock());
    d_categoryTimes.assign(numCategories, 0);
}

void kuqso_TimeMetrics::book(const kyrs::TimeInterval &now)
{
    // Only the current category's start is read; the other entries may be stale until `switchTo`
    // sets them.
    const kyrs::TimeInterval elapsed = now - d_startTimes[d_currentCategory];
    // For 1 s and 900000 ns this gives 1000 + 0: the part below a millisecond is dropped.
    long long ms = static_cast<long long>(elapsed.seconds()) * 1000 +
                   elapsed.nanoseconds() / 1000000;
    // A clock set back books nothing rather than negative time.
    ms = std::max(ms, 0LL);
    d_categoryTimes[d_currentCategory] += static_cast<int>(ms);
    d_totalTime += static_cast<int>(ms);
}

void kuqso_TimeMetrics::switchTo(int category)
{
    KYRS_ASSERT(0 <= category &&
                category < static_cast<int>(d_startTimes.size()));
    kyrmt::LockGuard<kyrmt::Mutex> guard(&d_lock);
    // Read under the lock, so bookings happen in the order of their clock readings.
    const kyrs::TimeInterval       now = d_clock();
    book(now);
    d_startTimes[category] = now;
    d_currentCategory      = category;
}

int kuqso_TimeMetrics::percentage(int category)
{
    KYRS_ASSERT(0 <= category &&
                category < static_cast<int>(d_startTimes.size()));
    kyrmt::LockGuard<kyrmt::Mutex> guard(&d_lock);
    const kyrs::TimeInterval       now = d_clock();
    book(now);
    d_startTimes[d_currentCategory] = now;
    // Also guards the division below, for instance right after a reset with under 1 ms elapsed.
    if (0 == d_totalTime) {
        return 0;
    }
    // Widened first: times 100, a 32-bit int would overflow beyond about 21.4 million ms, roughly
    // six hours.
    const long long share = static_cast<long long>(d_categoryTimes[category]) *
                            100 / d_totalTime;
    return static_cast<int>(std::clamp(share, 0LL, 100LL));
}

void kuqso_TimeMetrics::resetAll()
{
    kyrmt::LockGuard<kyrmt::Mutex> guard(&d_lock);
    // The running stretch is not booked first, so its time from before the reset counts at the
    // next booking.
    std::fill(d_categoryTimes.begin(), d_categoryTimes.end(), 0);
    d_totalTime = 0;
}

int kuqso_TimeMetrics::currentCategory() const
{
    kyrmt::LockGuard<kyrmt::Mutex> guard(&d_lock);
    return d_currentCategory;
}
