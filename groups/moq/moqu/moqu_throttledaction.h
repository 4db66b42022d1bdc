#ifndef INCLUDED_MOQU_THROTTLEDACTION
#define INCLUDED_MOQU_THROTTLEDACTION

// A limit on how often an action (usually a log record) happens: at most
// `maximum` actions per `interval` nanoseconds.  The first action after an
// interval has passed resets the counter; the one caller whose
// compare-and-swap of the last-reset time succeeds does the reset and, when
// actions were suppressed, logs at INFO (category "MOQU.THROTTLEDACTION")
// "THROTTLED_ACTION - resetting throttling counter '<name>' (<n> actions
// skiped)." ("skiped" as log readers match it).
//
// Thread safety: `allow` from any thread; only atomic operations (callers
// crossing an interval's end together yield until the one reset is done).
//
//   moqu::ThrottledAction throttle("d_errorThrottle", 10000000000LL, 10);
//   if (throttle.allow(now)) { KIVL_LOG_ERROR << "..."; }

#include <atomic>
#include <cstdint>

namespace moqu {

class ThrottledAction {
  public:
    // `name` must outlive the throttle (a string literal).
    ThrottledAction(const char *name, std::int64_t interval, int maximum)
    : d_name(name), d_interval(interval), d_maximum(maximum)
    {}

    ThrottledAction(const ThrottledAction &)            = delete;
    ThrottledAction &operator=(const ThrottledAction &) = delete;

    // Counts one action at `now` (nanoseconds); whether it may happen.
    bool allow(std::int64_t now);

    // Allows at the high-resolution timer's time.
    bool allow();

    const char  *name() const { return d_name; }
    std::int64_t interval() const { return d_interval; }
    int          maximum() const { return d_maximum; }

  private:
    // The last-reset time while a reset is under way.
    static constexpr std::int64_t k_RESETTING = INT64_MIN;

    // `lastReset`, or once a reset under way has published its time, that.
    std::int64_t awaitReset(std::int64_t lastReset) const;

    const char               *d_name;
    std::int64_t              d_interval;
    int                       d_maximum;
    std::atomic<int>          d_counter{0};
    std::atomic<std::int64_t> d_lastReset{0};
};

}  // namespace moqu

#endif
