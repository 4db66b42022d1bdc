#ifndef INCLUDED_RYHQIV_COUNTDOWNSTATE
#define INCLUDED_RYHQIV_COUNTDOWNSTATE

// The state of one countdown: when it ends, how often it ticks, the moment
// its published value refers to and its next tick, with the listeners that
// receive the value.  The countdown variable keeps one per key and advances
// the due ones on each compute pass.
//
// Times are `kyrs::TimeInterval`s on the countdown's clock.  `start(now,
// d, p)` sets end = now + d, period p, next = now and advances to now;
// `advance(now)` sets current = the later of next and now, but not past
// end, then next = the earlier of current + period and end.  The value
// (`remaining`) is end - current in whole milliseconds, as a
// DATETIME_INTERVAL; once current reaches end the state is finished and
// stays at 0.
//
// Keys: a countdown is named by an array of datums, ordered element by
// element by the table foundation's key order (case-sensitive), a proper
// prefix first; keys of which neither orders first name one countdown (an
// integer 1 and a double 1.0 do, "A" and "a" do not).
//
// Thread safety: one thread (the one that runs the compute passes).
//
//   ryhqiv::CountdownState state(allocator);
//   state.start(now, 10000, 1000);          // 10 s, a tick a second
//   state.addListener(&caller);
//   state.advance(later);
//   state.notify();                         // caller.valueChanged(...)

#include <ryhqiv_functionvariable.h>

#include <kyrs_timeinterval.h>

#include <cstddef>
#include <cstdint>
#include <list>
#include <memory_resource>
#include <unordered_map>

namespace ryhqiv {

class CountdownState {
  public:
    typedef FunctionParametricVariable_ChangeListener Listener;

    // The most milliseconds a DATETIME_INTERVAL holds (2^31 - 1 days and
    // the rest of a day): longer countdowns cannot be published.
    static constexpr std::int64_t k_MAX_MILLISECONDS =
        2147483647LL * 86400000LL + 86399999LL;

    // The datums naming a countdown, not owned.
    struct Key {
        const kemd::Datum *data = nullptr;
        std::size_t        size = 0;
    };

    // The order of keys (see above).
    struct KeyLess {
        bool operator()(const Key &lhs, const Key &rhs) const
        {
            return keyLess(lhs, rhs);
        }
    };

    // No listeners, every time zero; lists from `basicAllocator` (null:
    // the default allocator).
    explicit CountdownState(kyrma::Allocator *basicAllocator = nullptr);
    CountdownState(const CountdownState &)            = delete;
    CountdownState &operator=(const CountdownState &) = delete;

    // Appends `listener`, which must not be listening yet.
    void addListener(Listener *listener);

    // Removes `listener`, which must be listening.
    void removeListener(Listener *listener);

    bool hasListener(Listener *listener) const
    {
        return d_index.count(listener) != 0;
    }
    std::size_t numListeners() const { return d_index.size(); }

    // Starts the countdown at `now` for `durationMs`, ticking every
    // `periodMs` milliseconds.
    void start(const kyrs::TimeInterval &now,
               std::int64_t              durationMs,
               std::int64_t              periodMs);

    // Moves the published moment to `now` as far as the schedule allows.
    void advance(const kyrs::TimeInterval &now);

    // Makes `*result` the published value and returns it.
    const kemd::Datum &remaining(kemd::ManagedDatum *result) const;

    // Tells every listener, in the order they were added, the published
    // value (listeners removed meanwhile are skipped).
    void notify();

    // Whether the published moment has reached the end.
    bool isFinished() const { return d_current == d_end; }

    const kyrs::TimeInterval &end() const { return d_end; }
    const kyrs::TimeInterval &period() const { return d_period; }
    const kyrs::TimeInterval &current() const { return d_current; }
    const kyrs::TimeInterval &next() const { return d_next; }

    // A deep copy of `key`'s datums in `allocator` (null: the default
    // allocator); an empty key is returned as it is, without allocating.
    static Key cloneKey(const Key &key, kyrma::Allocator *allocator);

    // Destroys the datums of `key`, made by `cloneKey` with `allocator`,
    // and frees their array.
    static void destroyKey(const Key &key, kyrma::Allocator *allocator);

    // Whether `lhs` orders before `rhs` (see above).
    static bool keyLess(const Key &lhs, const Key &rhs);

    // `interval` in whole milliseconds (truncated toward zero, and held to
    // what an interval datum can carry) as a DATETIME_INTERVAL in
    // `allocator`.
    static kemd::Datum intervalDatum(const kyrs::TimeInterval &interval,
                                     kyrma::Allocator         *allocator);

    // The whole milliseconds of `interval`, truncated toward zero and
    // held to +-`k_MAX_MILLISECONDS`.
    static std::int64_t toMilliseconds(const kyrs::TimeInterval &interval);

  private:
    typedef std::pmr::list<Listener *>                              List;
    typedef std::pmr::unordered_map<Listener *, List::iterator>     Index;

    List               d_listeners;
    Index              d_index;
    kyrs::TimeInterval d_end;
    kyrs::TimeInterval d_period;
    kyrs::TimeInterval d_current;
    kyrs::TimeInterval d_next;
};

}  // namespace ryhqiv

#endif
