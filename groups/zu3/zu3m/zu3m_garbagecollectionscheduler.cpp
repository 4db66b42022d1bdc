/*
 * Paces idle collection with a chain of one-shot timers, where each round calls the idle notifier
 * and then books the next round. A direct restart and a fired timer both end in onTimer, which
 * goes on to scheduleNext only for the current generation. The rounds share d_interval, so
 * resetting it changes the pace of a timer that is already pending.
 */
#include <zu3m_garbagecollectionscheduler.h>

#include <mefm_managedeventdispatcher.h>
#include <mefp_timerservice.h>

#include <kivl_logstream.h>

#include <kyrma_defaultallocator.h>
#include <kyrs_highresolutiontimer.h>
#include <kyrs_stopwatch.h>

#include <v8-isolate.h>

#include <chrono>
#include <memory_resource>

namespace zu3m {

namespace {

KIVL_LOG_SET_CATEGORY("ZU3M.GARBAGECOLLECTIONSCHEDULER");

}  // close unnamed namespace

GarbageCollectionScheduler::GarbageCollectionScheduler(
                                       mefp::TimerService    *timerService,
                                       mefp::EventDispatcher *dispatcher,
                                       kyrma::Allocator      *basicAllocator)
: GarbageCollectionScheduler(timerService, dispatcher, &v8IdleNotification,
                             basicAllocator)
{
}

GarbageCollectionScheduler::GarbageCollectionScheduler(
                                       mefp::TimerService    *timerService,
                                       mefp::EventDispatcher *dispatcher,
                                       const IdleNotifier    &idleNotifier,
                                       kyrma::Allocator      *basicAllocator)
: d_timerService_p(timerService)
, d_interval(1000)
, d_running(false)
, d_generation(0)
, d_lastDuration(0)
, d_lastTime(0)
, d_timerHandle(-1)
, d_idleNotifier(idleNotifier)
{
    kyrma::Allocator *allocator =
                           kyrma::DefaultAllocator::orDefault(basicAllocator);
    // The shared block and the dispatcher's own memory both come from the chosen allocator, which
    // must therefore outlive any timer callback still holding the dispatcher.
    d_dispatcher = std::allocate_shared<mefm::ManagedEventDispatcher>(
        std::pmr::polymorphic_allocator<mefm::ManagedEventDispatcher>(
            allocator),
        dispatcher, allocator);
}

GarbageCollectionScheduler::~GarbageCollectionScheduler()
{
    stop();
    // Queued callbacks carry a raw pointer to this object, so the detach must come before the
    // members are destroyed.
    mefm::ManagedEventDispatcher::detach(d_dispatcher->data().get());
    d_dispatcher.reset();
}

void GarbageCollectionScheduler::restart()
{
    // Reads the old interval, so it must precede the reset below. At 1633 ms the pending timer is
    // kept; at 2403 ms a new chain starts.
    bool newGeneration = !d_running || d_interval > 2000;
    d_interval         = 1000;
    d_running          = true;
    if (newGeneration) {
        ++d_generation;
        onTimer("Restarting GC", d_generation);
    }
    else {
        // Generations count up from 0, so -1 matches none: this collects without booking a second
        // timer beside the pending one.
        onTimer("Restarting GC", -1);
    }
}

void GarbageCollectionScheduler::stop()
{
    if (!d_running) {
        return;
    }
    KIVL_LOG_DEBUG << "Stopped scheduled GC";
    d_timerService_p->cancel(d_timerHandle);
    d_running     = false;
    d_timerHandle = -1;
}

bool GarbageCollectionScheduler::v8IdleNotification(int hintMs)
{
    v8::Isolate *isolate = v8::Isolate::GetCurrent();
    if (!isolate) {
        return false;
    }
    // The default platform's monotonic clock, in seconds.
    double now = std::chrono::duration<double>(
                     std::chrono::steady_clock::now().time_since_epoch())
                     .count();
    // V8 takes an absolute deadline in seconds, so a hint of 100 ms becomes now + 0.1.
    return isolate->IdleNotificationDeadline(now + hintMs / 1000.0);
}

void GarbageCollectionScheduler::onTimer(const std::string &reason,
                                         int                generation)
{
    // A callback dispatched before a stop can still arrive after it, and ends here.
    if (!d_running) {
        return;
    }
    d_timerHandle = 0;
    std::int64_t hint = d_interval / 10;

    kyrs::Stopwatch stopwatch;
    stopwatch.start();
    bool done = d_idleNotifier(static_cast<int>(hint));
    KIVL_LOG_DEBUG << "GC Timer: idleHint: " << hint << " reason: '" << reason
                   << "'" << " returned done=" << (done ? 1 : 0) << " took "
                   << static_cast<std::int64_t>(stopwatch.elapsedTime() *
                                                1000)
                   << " ms";
    d_lastDuration = stopwatch.elapsedTime();
    d_lastTime     = kyrs::HighResolutionTimer::nanoseconds();

    // A timer of an older chain has collected by now but books no successor, which leaves one
    // chain running.
    if (generation == d_generation) {
        scheduleNext(d_interval, generation);
    }
}

void GarbageCollectionScheduler::scheduleNext(std::int64_t interval,
                                              int          generation)
{
    // Integer division: 1000 gives 1000 + 1000000 / 3000 = 1333, then 1333 + 300 = 1633. Near the
    // top the step is still 31, so 29975 becomes 30006 and wraps to 1000.
    std::int64_t next = interval + 1000000 / (interval + 2000);
    if (next > 30000) {
        next = 1000;
    }
    d_interval = next;

    // The timer holds the managed dispatcher (not the scheduler): a timer
    // that fires after destruction reaches a detached dispatcher only.
    std::shared_ptr<mefm::ManagedEventDispatcher> dispatcher = d_dispatcher;
    GarbageCollectionScheduler                   *self       = this;
    d_timerHandle = d_timerService_p->setTimeout(
        [dispatcher, self, generation] {
            dispatcher->dispatch([self, generation] {
                self->onTimer("Perform GC", generation);
            });
        },
        static_cast<int>(next));
    KIVL_LOG_DEBUG << "Scheduling next idle GC in " << next << " ms";
}

}  // namespace zu3m
