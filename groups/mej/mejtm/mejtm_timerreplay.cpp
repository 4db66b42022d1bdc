// mejtm_timerreplay.cpp                                              -*-C++-*-
#include <mejtm_timerreplay.h>

#include <mejgc_context.h>

#include <zukt_blueprint.h>
#include <zuku_callutil.h>

#include <kemd_manageddatum.h>
#include <kivl_logstream.h>
#include <kyrma_defaultallocator.h>
#include <kyrma_managedptr.h>

KIVL_LOG_SET_CATEGORY("MEJTM.TIMERREPLAY");

namespace mejtm {

// Ids start at 1 and count up. `d_timers` maps an instance and delay to the callback, and `d_ids`
// maps an id back to that key, which is what `cancel` needs.
TimerReplayService::TimerReplayService(kyrma::Allocator *basicAllocator)
: d_nextId(1)
, d_timers(Alloc(kyrma::DefaultAllocator::orDefault(basicAllocator)))
, d_ids(Alloc(kyrma::DefaultAllocator::orDefault(basicAllocator)))
{
}

TimerReplayService::~TimerReplayService() = default;

// The instance argument is ignored because the key stored under the id already holds it. An
// unknown or already cancelled id does nothing.
void TimerReplayService::cancel(int, int timerId)
{
    auto id = d_ids.find(timerId);
    if (id == d_ids.end()) {
        return;
    }
    // The timer goes first: its key is read through `id`, which the next erase invalidates.
    d_timers.erase(id->second);
    d_ids.erase(id);
}

// Nothing is scheduled. The callback waits under its instance and delay until `fire` asks for that
// pair; registering the same pair again replaces the callback but still hands out a new id.
int TimerReplayService::remember(int instance, const Callback &callback, int ms)
{
    d_timers[Key(instance, ms)] = callback;
    const int id                = d_nextId++;
    d_ids[id]                   = Key(instance, ms);
    return id;
}

int TimerReplayService::setInterval(int             instance,
                                    const Callback &callback,
                                    int             ms)
{
    return remember(instance, callback, ms);
}

// Stored exactly like an interval: firing does not remove the entry, which stays until it is
// cancelled or replaced.
int TimerReplayService::setTimeout(int             instance,
                                   const Callback &callback,
                                   int             ms)
{
    return remember(instance, callback, ms);
}

// Runs the callback registered for this instance and delay. For instance 3 and 50 ms it looks up
// the key (3, 50), makes `replayCallback` the target of `dispatch`, calls the timer's callback and
// clears the target again. `*error` is written only when no timer matches, and the result is then
// -1.
int TimerReplayService::fire(std::string    *error,
                             int             instance,
                             int             ms,
                             const Callback &replayCallback)
{
    auto timer = d_timers.find(Key(instance, ms));
    if (timer == d_timers.end()) {
        // Cleared here too, so a failed call leaves nothing behind.
        d_replayCallback = nullptr;
        *error           = "matching timer not found";
        KIVL_LOG_WARN << "replayed timer of instance " << instance << " at "
                      << ms << " ms: " << *error;
        return -1;
    }
    d_replayCallback = replayCallback;
    // A copy: the timer may cancel or replace itself while it runs.
    Callback callback = timer->second;
    try {
        callback();
    }
    catch (...) {
        d_replayCallback = nullptr;
        throw;
    }
    d_replayCallback = nullptr;
    return 0;
}

void TimerReplayService::dispatch() const
{
    // Outside `fire` the target is empty, and calling an empty `std::function` would throw
    // `std::bad_function_call`.
    if (d_replayCallback) {
        d_replayCallback();
    }
}

// Replaces the timer service and the three clocks behind `timers` with replayed ones. `context`
// may be null, in which case no script reference is reported.
TimerReplayAdapter::TimerReplayAdapter(zukp::Engine                  *engine,
                                       mejgc::Context                *context,
                                       mejp::OverridableTimerService *timers,
                                       kyrma::Allocator *basicAllocator)
: AdaptedObject(engine, nullptr, basicAllocator)
, d_context_p(context)
, d_service(std::allocate_shared<TimerReplayService>(
      std::pmr::polymorphic_allocator<TimerReplayService>(
          kyrma::DefaultAllocator::orDefault(basicAllocator)),
      basicAllocator))
, d_time(std::make_shared<ReplayTime>())
{
    // The clock functions capture this shared pointer and not `this`, so they stay valid if
    // `timers` keeps them longer than the adapter lives. Until the first `timestamp` they return
    // the initial values of `ReplayTime`.
    std::shared_ptr<ReplayTime> time = d_time;
    timers->override(
        kyrma::ManagedPtrUtil::share(
            std::shared_ptr<mejp::TimerService>(d_service), basicAllocator),
        [time] { return time->utc; },
        [time] { return time->current; },
        [time] { return time->monotonic; });
}

// For replay driven from native code, without a script engine or context.
TimerReplayAdapter::TimerReplayAdapter(mejp::OverridableTimerService *timers,
                                       kyrma::Allocator *basicAllocator)
: TimerReplayAdapter(nullptr, nullptr, timers, basicAllocator)
{
}

TimerReplayAdapter::~TimerReplayAdapter() = default;

// Reports the context's script object as something this adapter refers to. Both the context and
// its handle may be null, and no null pointer is added to the list.
void TimerReplayAdapter::getReferences(
                          std::pmr::vector<zukp::ScriptObject *> *references)
{
    if (d_context_p && d_context_p->scriptHandle()) {
        references->push_back(d_context_p->scriptHandle());
    }
}

void TimerReplayAdapter::registerScriptMethods(zukt::Blueprint *blueprint)
{
    blueprint->setName(k_CLASS_NAME);
    blueprint->addMethod("interval",
                         bindAdapterMethod(&TimerReplayAdapter::scriptInterval));
    blueprint->addMethod("timeout",
                         bindAdapterMethod(&TimerReplayAdapter::scriptTimeout));
    blueprint->addMethod("timestamp",
                         bindAdapterMethod(&TimerReplayAdapter::scriptTimestamp));
}

void TimerReplayAdapter::scriptInterval(kemd::ManagedDatum   *result,
                                        zukp::ScriptObject   *callback,
                                        int                   instance,
                                        int                   ms,
                                        std::int64_t          utc,
                                        const kemt::Datetime &current,
                                        std::int64_t          monotonicMicroseconds)
{
    // The script function is an argument of this call, which outlives the
    // replay callback (cleared before `fire` returns).
    kyrma::Allocator *a = allocator();
    const std::function<void()> replayCallback = [callback, a] {
        zuku::CallUtil::callFunction(callback, 0, nullptr, nullptr, a);
    };
    std::string error;
    // A missing timer becomes an error in `*result` for the script; on success `*result` is left
    // as it was.
    if (interval(&error, replayCallback, instance, ms, utc, current,
                 monotonicMicroseconds)) {
        zuku::CallUtil::setUnspecifiedError(result, error);
    }
}

// Timers are matched by instance and delay alone, so a timeout is replayed in the same way as an
// interval.
void TimerReplayAdapter::scriptTimeout(kemd::ManagedDatum   *result,
                                       zukp::ScriptObject   *callback,
                                       int                   instance,
                                       int                   ms,
                                       std::int64_t          utc,
                                       const kemt::Datetime &current,
                                       std::int64_t          monotonicMicroseconds)
{
    scriptInterval(result, callback, instance, ms, utc, current,
                   monotonicMicroseconds);
}

void TimerReplayAdapter::scriptTimestamp(std::int64_t          utc,
                                         const kemt::Datetime &current,
                                         std::int64_t          monotonicMicroseconds)
{
    timestamp(utc, current, monotonicMicroseconds);
}

// Splits a count of microseconds into seconds and nanoseconds: 1500000 gives 1 second and
// 1500000000 - 1000000000 = 500000000 nanoseconds. Division truncates towards zero, so -1500000
// gives -1 and -500000000, both parts with the same sign. The product with 1000 fits in 64 bits up
// to about 9.2e15 microseconds, roughly 292 years.
kyrs::TimeInterval TimerReplayAdapter::fromMicroseconds(
                                                     std::int64_t microseconds)
{
    const std::int64_t seconds = microseconds / 1000000;
    return kyrs::TimeInterval(seconds,
                              microseconds * 1000 - seconds * 1000000000);
}

// Writes into the state shared with the clock functions, so whoever asks `timers` for the time
// next sees the new values.
void TimerReplayAdapter::timestamp(std::int64_t          utc,
                                   const kemt::Datetime &current,
                                   std::int64_t          monotonicMicroseconds)
{
    d_time->utc       = utc;
    d_time->current   = current;
    d_time->monotonic = fromMicroseconds(monotonicMicroseconds);
}

int TimerReplayAdapter::interval(std::string                 *error,
                                 const std::function<void()> &callback,
                                 int                          instance,
                                 int                          ms,
                                 std::int64_t                 utc,
                                 const kemt::Datetime        &current,
                                 std::int64_t monotonicMicroseconds)
{
    // The clocks are set before the timer fires, so its callback sees the recorded times. They
    // stay at the new values even when no matching timer is found.
    timestamp(utc, current, monotonicMicroseconds);
    return d_service->fire(error, instance, ms, callback);
}

int TimerReplayAdapter::timeout(std::string                 *error,
                                const std::function<void()> &callback,
                                int                          instance,
                                int                          ms,
                                std::int64_t                 utc,
                                const kemt::Datetime        &current,
                                std::int64_t monotonicMicroseconds)
{
    return interval(error, callback, instance, ms, utc, current,
                    monotonicMicroseconds);
}

// The returned function shares ownership of the service and can outlive the adapter. It has an
// effect only when called while `fire` is running a timer, typically from within that timer's
// callback.
std::function<void()> TimerReplayAdapter::dispatchFunction() const
{
    std::shared_ptr<TimerReplayService> service = d_service;
    return [service] { service->dispatch(); };
}

}  // namespace mejtm
