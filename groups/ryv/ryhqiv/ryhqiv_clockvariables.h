#ifndef INCLUDED_RYHQIV_CLOCKVARIABLES
#define INCLUDED_RYHQIV_CLOCKVARIABLES

// The variables through which formulas read the time.
//
// The four clock-driven variables of a neighbourhood, impure functions of
// no argument, which tell their listeners `gone` when they die:
// - `CurrentTimeVariable`: the local date and time in whole seconds (the
//   process's current time, in the zone of TZ), as a DATETIME datum with 0
//   milliseconds;
// - `UTCVariable`: the whole seconds since 1970-01-01 00:00 UTC, as a
//   DOUBLE datum;
// - `CurrentDateVariable` and `UtcDateVariable`: the date of the current
//   time's clock and of the UTC clock as a DATE datum; each starts at
//   serial day 1, takes the date from its clock only in `update`, and
//   tells its listeners `changed` only when the date changed.
// The environment tells the readers of the two time variables `changed`
// before each compute pass (`Neighborhood::tick`).
//
// The countdowns, registered as "countdown": a formula calls
// countdown(duration, interval, key...) with the duration and the refresh
// interval in seconds (DOUBLE datums, truncated to whole milliseconds) and
// one or more key datums; the result is the time left as a
// DATETIME_INTERVAL in whole milliseconds, and the caller hears each new
// value by `valueChanged`.  The first call of a key starts its countdown,
// callers of the same key share it (keys ordered as in
// ryhqiv_countdownstate.h), and a key that has run down answers 0 for the
// life of the variable.  Fewer than three arguments, a first or second
// argument that is not a DOUBLE, or a duration or interval that is NaN,
// infinite or longer than an interval datum holds, give the error datum
// with code 1 and a failed evaluation.  `compute` reads the clock once
// and skips the countdowns not due.
// - `CountdownVariable` (version 0) tells a countdown's listeners only when
//   its value in whole milliseconds changed, visiting the countdowns in
//   key order;
// - `v2::CountdownVariable` (version 1) tells them on every due tick,
//   through a `CountdownState` per key.
//
// Thread safety: one thread (the script thread); the clocks are called on
// it.
//
//   ryhqiv::v2::CountdownVariable countdown(neighborhood.clock(), allocator);
//   neighborhood.namespaces().addVariable(root, "countdown", &countdown);
//   countdown.evaluate(&result, args, 3, &caller);  // 10 s left
//   neighborhood.tick(&countdown);                  // caller hears 9 s ...

#include <ryhqiv_countdownstate.h>
#include <ryhqiv_functionvariable.h>
#include <ryhqiv_neighborhood.h>

#include <rywqiv_variable.h>

#include <kemma_pool.h>
#include <kemma_sequentialallocator.h>
#include <kemt_date.h>
#include <kemt_datetime.h>
#include <kyrs_timeinterval.h>

#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory_resource>
#include <set>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace ryhqiv {

// What the current-time and UTC variables share: no arguments, and a
// clock reading `TIME` that tests may replace.
template <class TIME>
class ClockedImpureVariable : public FunctionImpureVariablePartialImpl {
  public:
    typedef std::function<TIME()> Clock;

    int arity() const override { return 0; }

    const Clock &clock() const { return d_clock; }
    void setClock(Clock clock) { d_clock = std::move(clock); }

  protected:
    // Reads `clock`; listeners from `basicAllocator`.
    ClockedImpureVariable(Clock clock, kyrma::Allocator *basicAllocator)
    : FunctionImpureVariablePartialImpl(basicAllocator)
    , d_clock(std::move(clock))
    {
    }

  private:
    Clock d_clock;
};

// Its clock reads the local date and time in whole seconds.
class Neighborhood::CurrentTimeVariable final
: public ClockedImpureVariable<kemt::Datetime> {
  public:
    // Reads `systemLocalTime`; listeners from `basicAllocator`.
    explicit CurrentTimeVariable(kyrma::Allocator *basicAllocator = nullptr);

    // The clock's datetime as a DATETIME datum; true.
    bool evaluate(kemd::ManagedDatum *result,
                  const kemd::Datum  *arguments,
                  std::size_t         count) override;

    // The process's current time (`kemt::CurrentTime::now`) in whole
    // seconds, converted by `localtime_r` to the local date and time (held
    // to the years 1 to 9999).
    static kemt::Datetime systemLocalTime();
};

// Its clock reads the whole seconds since 1970-01-01 00:00 UTC.
class Neighborhood::UTCVariable final
: public ClockedImpureVariable<std::int64_t> {
  public:
    // Reads `systemSeconds`; listeners from `basicAllocator`.
    explicit UTCVariable(kyrma::Allocator *basicAllocator = nullptr);

    // The clock's seconds as a DOUBLE datum; true.
    bool evaluate(kemd::ManagedDatum *result,
                  const kemd::Datum  *arguments,
                  std::size_t         count) override;

    // The whole seconds of the process's current time.
    static std::int64_t systemSeconds();
};

// What the current-date and UTC-date variables share: no arguments, and
// the date they hold (1 until the first `update`), which `evaluate` reads
// without asking the clock.
class StoredDateVariable : public FunctionImpureVariablePartialImpl {
  public:
    int arity() const override { return 0; }

    // The stored date as a DATE datum (the clock is not read); true.
    bool evaluate(kemd::ManagedDatum *result,
                  const kemd::Datum  *arguments,
                  std::size_t         count) override;

    const kemt::Date &date() const { return d_date; }

  protected:
    // The date 1; listeners from `basicAllocator`.
    explicit StoredDateVariable(kyrma::Allocator *basicAllocator);

    // Stores `today` and tells every listener `changed` when it differs
    // from the stored date; nothing otherwise.
    void store(const kemt::Date &today);

  private:
    kemt::Date d_date;
};

class Neighborhood::CurrentDateVariable final : public StoredDateVariable {
  public:
    // Follows `*clock` (not owned; it outlives this), the date 1 until the
    // first `update`.
    explicit CurrentDateVariable(const CurrentTimeVariable::Clock *clock,
                                 kyrma::Allocator *basicAllocator = nullptr);

    // Stores the date of the clock (see `store`).
    void update();

  private:
    const CurrentTimeVariable::Clock *d_clock_p;
};

class Neighborhood::UtcDateVariable final : public StoredDateVariable {
  public:
    // Follows `*clock` (not owned; it outlives this), the date 1 until the
    // first `update`.
    explicit UtcDateVariable(const UTCVariable::Clock *clock,
                             kyrma::Allocator         *basicAllocator = nullptr);

    // Stores the date of the clock's seconds counted from 1970-01-01 (held
    // to the years 1 to 9999; see `store`).
    void update();

  private:
    const UTCVariable::Clock *d_clock_p;
};

// The arguments of a countdown call.
struct CountdownArguments {
    std::int64_t        durationMs = 0;
    std::int64_t        intervalMs = 0;
    CountdownState::Key key;

    // Reads the `count` datums at `arguments` into `*result`; false when
    // they are not a countdown's (see above).
    static bool parse(CountdownArguments *result,
                      const kemd::Datum  *arguments,
                      std::size_t         count);
};

// Version 0.
class CountdownVariable final : public FunctionParametricVariablePartialImpl,
                                public rywqiv::ComputableVariable {
  public:
    // Reads `clock` (copied); everything from `basicAllocator` (null: the
    // default allocator).
    CountdownVariable(const Neighborhood::Clock &clock,
                      kyrma::Allocator          *basicAllocator = nullptr);

    // Tells every subscribed listener `gone` (and the free ones, through
    // the base).
    ~CountdownVariable() override;

    // Reads the clock once; for each running countdown in key order that
    // has run down or whose next tick is due: when its remaining time in
    // whole milliseconds changed, tells its listeners `valueChanged`; a
    // countdown that ran down is finished for good.
    void compute() override;

    // The number of running and of finished countdowns.
    std::size_t numActive() const { return d_active.size(); }
    std::size_t numFinished() const { return d_finished.size(); }
    std::size_t numKeys() const { return numActive() + numFinished(); }

  protected:
    bool doEvaluate(kemd::ManagedDatum *result,
                    const kemd::Datum  *arguments,
                    std::size_t         count,
                    Listener           *listener) override;
    void doRemoveListener(Listener *listener) override;

  private:
    struct Timer {
        explicit Timer(kyrma::Allocator *allocator)
        : listeners(allocator)
        , members(allocator)
        {
        }

        kyrs::TimeInterval                end;
        kyrs::TimeInterval                nextTick;
        kyrs::TimeInterval                interval;
        kyrs::TimeInterval                lastReported;
        std::pmr::list<Listener *>        listeners;
        std::pmr::unordered_set<Listener *> members;
    };

    typedef std::pmr::map<CountdownState::Key, Timer, CountdownState::KeyLess>
        Active;
    typedef std::pmr::set<CountdownState::Key, CountdownState::KeyLess>
        Finished;

    Neighborhood::Clock                 d_clock;
    kyrma::Allocator                   *d_allocator_p;
    Active                              d_active;
    Finished                            d_finished;
    std::pmr::unordered_set<Listener *> d_subscribed;
};

namespace v2 {

// Version 1.
class CountdownVariable final : public FunctionParametricVariable,
                                public rywqiv::ComputableVariable {
  public:
    typedef FunctionParametricVariable_ChangeListener Listener;

    // Reads `clock` (copied); keys from a sequential allocator tagged
    // "eternalKeys", states and the schedule tagged "timerData", the
    // listener map tagged "listeners", all over `basicAllocator` (null:
    // the default allocator).
    CountdownVariable(const Neighborhood::Clock &clock,
                      kyrma::Allocator          *basicAllocator = nullptr);
    CountdownVariable(const CountdownVariable &)            = delete;
    CountdownVariable &operator=(const CountdownVariable &) = delete;

    // Tells every known listener `gone`.
    ~CountdownVariable() override;

    // Moves `listener` from its previous subscription (if any) to the
    // countdown of these arguments, starting it for a new key, and writes
    // its value (0 once it ran down).
    bool evaluate(kemd::ManagedDatum *result,
                  const kemd::Datum  *arguments,
                  std::size_t         count,
                  Listener           *listener) override;

    // Makes `listener` known without a subscription.
    void addListener(Listener *listener) override;

    // Drops `listener` and its subscription; nothing when it is unknown.
    void removeListener(Listener *listener) override;

    // Reads the clock once; advances each countdown whose next tick is due
    // and tells its listeners its value; a countdown that ran down is
    // finished for good.
    void compute() override;

    // The number of scheduled (running) countdowns and of keys seen.
    std::size_t numScheduled() const { return d_schedule.size(); }
    std::size_t numKeys() const { return d_timers.size(); }

  private:
    struct Entry {
        CountdownState *timer = nullptr;   // null once the countdown ended
    };
    struct Scheduled {
        kyrs::TimeInterval next;
        Entry             *entry;
    };

    typedef std::pmr::map<CountdownState::Key, Entry, CountdownState::KeyLess>
        Timers;

    // Drops `listener`'s subscription to a running countdown, if any.
    void unsubscribe(Listener *listener, Entry *entry);

    // Returns `timer` to the pool.
    void destroyTimer(CountdownState *timer);

    Neighborhood::Clock                          d_clock;
    kemma::SequentialAllocator                   d_keyAllocator;
    kemma::Pool                                  d_timerPool;
    kyrma::Allocator                            *d_timerAllocator_p;
    Timers                                       d_timers;
    std::pmr::unordered_map<Listener *, Entry *> d_listeners;
    std::pmr::vector<Scheduled>                  d_schedule;
};

}  // namespace v2

}  // namespace ryhqiv

#endif
