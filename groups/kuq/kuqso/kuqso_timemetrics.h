#ifndef INCLUDED_KUQSO_TIMEMETRICS
#define INCLUDED_KUQSO_TIMEMETRICS

// A busy-time meter: the time of its owner is split into categories (the
// transport uses 0 for waiting for readiness and 1 for working), exactly one
// of which is current.  `switchTo` books the milliseconds since the last
// switch to the current category; `percentage` tells what share of the time
// booked since the last `resetAll` went to a category.  The event manager's
// thread switches; the channel pool reads and resets from other threads to
// pick its least busy manager.
//
// Thread safety: every operation is thread-safe (one lock).
//
//   kuqso_TimeMetrics metrics(2, 0, allocator);
//   metrics.switchTo(1);  work();  metrics.switchTo(0);
//   int busy = metrics.percentage(1);  metrics.resetAll();

#include <kyrmt_mutex.h>
#include <kyrs_timeinterval.h>

#include <memory_resource>
#include <vector>

namespace kyrma { class Allocator; }

class kuqso_TimeMetrics {
  public:
    // The source of the current time; the realtime clock by default.
    typedef kyrs::TimeInterval (*Clock)();

    // `numCategories` (> 0) categories, `initialCategory` current, every
    // start time now and every counter 0.
    kuqso_TimeMetrics(int               numCategories,
                      int               initialCategory,
                      kyrma::Allocator *basicAllocator = nullptr);

    // As above, reading the time from `clock`.
    kuqso_TimeMetrics(int               numCategories,
                      int               initialCategory,
                      Clock             clock,
                      kyrma::Allocator *basicAllocator = nullptr);

    kuqso_TimeMetrics(const kuqso_TimeMetrics &) = delete;
    kuqso_TimeMetrics &operator=(const kuqso_TimeMetrics &) = delete;

    // Books the time since the current category started to it and makes
    // `category` current from now.
    void switchTo(int category);

    // Books the current category's time as `switchTo` does and restarts it,
    // then returns the share of `category` in the booked total as a whole
    // percentage (truncated, within 0 to 100), or 0 when nothing is booked.
    int percentage(int category);

    // Sets every counter and the total to 0; the current category and the
    // start times stay.
    void resetAll();

    // The category now current.
    int currentCategory() const;

  private:
    // Books the milliseconds since the current category started; called
    // with the lock held.
    void book(const kyrs::TimeInterval &now);

    std::pmr::vector<kyrs::TimeInterval> d_startTimes;
    std::pmr::vector<int>                d_categoryTimes;   // milliseconds
    int                                  d_currentCategory;
    int                                  d_totalTime;       // milliseconds
    Clock                                d_clock;
    mutable kyrmt::Mutex                 d_lock;
};

#endif
