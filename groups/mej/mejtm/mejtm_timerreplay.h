// mejtm_timerreplay.h                                                -*-C++-*-
#ifndef INCLUDED_MEJTM_TIMERREPLAY
#define INCLUDED_MEJTM_TIMERREPLAY

// Deterministic replay of a recording's timer firings.  Creating a
// `TimerReplayAdapter` replaces the timers and the three clocks of the
// context's timer service: timers are only remembered by a
// `TimerReplayService`, keyed by {instance, ms}, and every clock reading
// returns the replay time last set.  Each replayed firing sets that time and
// runs the one remembered timer of the same key; a fired timer stays until
// its owner cancels it.
//
// The replay time lives in a block shared by the adapter and the installed
// clock functions, so the context may read its clocks after the adapter is
// gone.
//
// Script class "TimerReplay" (a garbage-collected adapted object that keeps
// its context's script object reachable), methods in this order:
// - "interval"(callback, instance, ms, utc, current, monotonic) and
//   "timeout"(the same): set the replay time, then fire {instance, ms}
//   with a replay callback that calls `callback` without arguments (its
//   result and errors are not the call's); "matching timer not found" is
//   the call's error (code 1);
// - "timestamp"(utc, current, monotonic): the replay time only.
// The arguments convert as a script object, int, int, int64, datetime and
// int64 (microseconds); a failure is the binding layer's, before any
// effect.
//
//   kyrma::ManagedPtr<mejtm::TimerReplayAdapter> replay =
//       kyrma::ManagedPtrUtil::make<mejtm::TimerReplayAdapter>(
//           allocator, engine, context, timers, allocator);
//   rtd->setComputeStepCallback(replay->dispatchFunction());

#include <mejp_overridabletimerservice.h>
#include <mejp_timerservice.h>

#include <zuki_adaptedobject.h>
#include <zukp_garbagecollectable.h>

#include <kemt_datetime.h>
#include <kyrs_timeinterval.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <memory_resource>
#include <string>
#include <utility>
#include <vector>

namespace kemd {
class ManagedDatum;
}
namespace kyrma {
class Allocator;
}
namespace mejgc {
class Context;
}
namespace zukp {
class Engine;
class ScriptObject;
}
namespace zukt {
class Blueprint;
}

namespace mejtm {

class TimerReplayService : public mejp::TimerService {
  public:
    typedef std::pair<int, int> Key;  // instance, ms

    explicit TimerReplayService(kyrma::Allocator *basicAllocator = nullptr);
    TimerReplayService(const TimerReplayService &)            = delete;
    TimerReplayService &operator=(const TimerReplayService &) = delete;
    ~TimerReplayService() override;

    // Forgets the timer of `timerId`; an unknown id is ignored.
    void cancel(int instance, int timerId) override;

    // Both remember `callback` under {instance, ms} (a later one of the
    // same key replaces it) and return a new id; nothing runs.
    int setInterval(int instance, const Callback &callback, int ms) override;
    int setTimeout(int instance, const Callback &callback, int ms) override;

    // Runs the timer {instance, ms} with `replayCallback` as the current
    // replay callback: 0, or non-zero with "matching timer not found" in
    // `*error`.  The replay callback is cleared either way.
    int fire(std::string    *error,
             int             instance,
             int             ms,
             const Callback &replayCallback);

    // Calls the current replay callback, if one is set.
    void dispatch() const;

    // The number of remembered timers.
    std::size_t numTimers() const { return d_timers.size(); }

  private:
    typedef std::pmr::polymorphic_allocator<char> Alloc;

    int remember(int instance, const Callback &callback, int ms);

    int                           d_nextId;
    std::pmr::map<Key, Callback>  d_timers;
    std::pmr::map<int, Key>       d_ids;
    Callback                      d_replayCallback;
};

class TimerReplayAdapter
: public zuki::AdaptedObject<TimerReplayAdapter, TimerReplayAdapter,
                             zukp::GarbageCollectable> {
  public:
    static constexpr char k_CLASS_NAME[] = "TimerReplay";

    // The time the replacement clocks show.
    struct ReplayTime {
        std::int64_t       utc = 0;
        kemt::Datetime     current;
        kyrs::TimeInterval monotonic;
    };

    // The script object of `context` (not owned; null: none) in `engine`;
    // replaces the timers and clocks of `timers` (not owned) for good.
    TimerReplayAdapter(zukp::Engine                  *engine,
                       mejgc::Context                *context,
                       mejp::OverridableTimerService *timers,
                       kyrma::Allocator              *basicAllocator = nullptr);

    // The same without an engine or context (native use).
    explicit TimerReplayAdapter(mejp::OverridableTimerService *timers,
                                kyrma::Allocator *basicAllocator = nullptr);
    TimerReplayAdapter(const TimerReplayAdapter &)            = delete;
    TimerReplayAdapter &operator=(const TimerReplayAdapter &) = delete;
    ~TimerReplayAdapter() override;

    // ---- zukp::GarbageCollectable: the context's script object.
    void getReferences(std::pmr::vector<zukp::ScriptObject *> *references)
                                                                      override;

    // The class name "TimerReplay" and its three methods.
    static void registerScriptMethods(zukt::Blueprint *blueprint);

    // ---- the script methods (errors in `*result`)
    void scriptInterval(kemd::ManagedDatum   *result,
                        zukp::ScriptObject   *callback,
                        int                   instance,
                        int                   ms,
                        std::int64_t          utc,
                        const kemt::Datetime &current,
                        std::int64_t          monotonicMicroseconds);
    void scriptTimeout(kemd::ManagedDatum   *result,
                       zukp::ScriptObject   *callback,
                       int                   instance,
                       int                   ms,
                       std::int64_t          utc,
                       const kemt::Datetime &current,
                       std::int64_t          monotonicMicroseconds);
    void scriptTimestamp(std::int64_t          utc,
                         const kemt::Datetime &current,
                         std::int64_t          monotonicMicroseconds);

    mejgc::Context *context() const { return d_context_p; }

    // The interval of `microseconds`: whole seconds and the nanoseconds
    // left over.
    static kyrs::TimeInterval fromMicroseconds(std::int64_t microseconds);

    // Sets the replay time only.
    void timestamp(std::int64_t          utc,
                   const kemt::Datetime &current,
                   std::int64_t          monotonicMicroseconds);

    // Sets the replay time, then fires {instance, ms} with `callback` as
    // the replay callback: 0, or non-zero with the message in `*error`.
    // "interval" and "timeout" are the same operation.
    int interval(std::string                 *error,
                 const std::function<void()> &callback,
                 int                          instance,
                 int                          ms,
                 std::int64_t                 utc,
                 const kemt::Datetime        &current,
                 std::int64_t                 monotonicMicroseconds);
    int timeout(std::string                 *error,
                const std::function<void()> &callback,
                int                          instance,
                int                          ms,
                std::int64_t                 utc,
                const kemt::Datetime        &current,
                std::int64_t                 monotonicMicroseconds);

    // A function calling the current replay callback (nothing outside a
    // replay call); it shares the replay service.
    std::function<void()> dispatchFunction() const;

    const std::shared_ptr<TimerReplayService> &service() const
    {
        return d_service;
    }

  private:
    mejgc::Context                     *d_context_p;
    std::shared_ptr<TimerReplayService> d_service;
    std::shared_ptr<ReplayTime>         d_time;
};

}  // namespace mejtm

#endif
