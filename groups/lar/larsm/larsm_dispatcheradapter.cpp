/*
 * Each dispatch appends to a locked queue and, if no drain is pending, schedules one on the
 * scheduler; the drain takes the whole queue as a batch and runs it in order. The adapter owns the
 * queue and a scheduled drain refers to it weakly, so a drain that comes due after the adapter's
 * destruction finds nothing and returns.
 */
#include <larsm_dispatcheradapter.h>

#include <kemmt_eventscheduler.h>
#include <kyrma_defaultallocator.h>
#include <kyrs_timeinterval.h>

#include <deque>
#include <memory_resource>
#include <mutex>

namespace larsm {

struct DispatcherAdapter_Queue {
    typedef mefp::EventDispatcher::Event Event;

    explicit DispatcherAdapter_Queue(kyrma::Allocator *allocator) : events(allocator) {}

    std::mutex              mutex;
    std::pmr::deque<Event>  events;
    // True from the scheduling of a drain until one ends with the queue empty or closed. At most
    // one drain exists at a time, which is what keeps the order.
    bool                    drainQueued = false;
    bool                    closed      = false;
};

namespace {

typedef std::shared_ptr<DispatcherAdapter_Queue> QueuePtr;

void scheduleDrain(kemmt::EventScheduler *scheduler, const QueuePtr &queue);

// Runs the events queued when it starts, in order; events dispatched
// meanwhile get the next drain, so a steady stream cannot starve the
// scheduler's timed events.
void drain(kemmt::EventScheduler *scheduler, const std::weak_ptr<DispatcherAdapter_Queue> &weak)
{
    const QueuePtr queue = weak.lock();
    if (!queue) {
        return;
    }
    // Built with the queue's allocator, because swapping pmr deques with unequal allocators is
    // undefined.
    std::pmr::deque<mefp::EventDispatcher::Event> batch(queue->events.get_allocator());
    {
        std::lock_guard<std::mutex> guard(queue->mutex);
        batch.swap(queue->events);
    }
    for (const mefp::EventDispatcher::Event &event : batch) {
        {
            // Checked before each event, so the rest of a batch is dropped once the adapter is
            // destroyed. The lock is released before the event runs, as the event may call
            // `dispatch`.
            std::lock_guard<std::mutex> guard(queue->mutex);
            if (queue->closed) {
                return;
            }
        }
        event();
    }
    // The emptiness check and the reset of the flag share one lock: a `dispatch` comes either
    // before, and is seen here, or after, and schedules a new drain.
    std::lock_guard<std::mutex> guard(queue->mutex);
    if (queue->events.empty() || queue->closed) {
        queue->drainQueued = false;
        return;
    }
    scheduleDrain(scheduler, queue);
}

void scheduleDrain(kemmt::EventScheduler *scheduler, const QueuePtr &queue)
{
    std::weak_ptr<DispatcherAdapter_Queue> weak = queue;
    // Due at the epoch: ahead of every timed event of the scheduler.
    scheduler->scheduleEvent(kyrs::TimeInterval(), [scheduler, weak] { drain(scheduler, weak); });
}

}  // close unnamed namespace

DispatcherAdapter::DispatcherAdapter(kemmt::EventScheduler *scheduler,
                                     kyrma::Allocator      *basicAllocator)
: d_scheduler_p(scheduler)
, d_queue(std::allocate_shared<DispatcherAdapter_Queue>(
      std::pmr::polymorphic_allocator<DispatcherAdapter_Queue>(
          kyrma::DefaultAllocator::orDefault(basicAllocator)),
      kyrma::DefaultAllocator::orDefault(basicAllocator)))
{
}

DispatcherAdapter::~DispatcherAdapter()
{
    std::lock_guard<std::mutex> guard(d_queue->mutex);
    d_queue->closed = true;
    d_queue->events.clear();
}

void DispatcherAdapter::dispatch(const Event &event)
{
    std::lock_guard<std::mutex> guard(d_queue->mutex);
    if (d_queue->closed) {
        return;
    }
    d_queue->events.push_back(event);
    // Three dispatches on an idle adapter schedule one drain, which runs all three.
    if (!d_queue->drainQueued) {
        d_queue->drainQueued = true;
        scheduleDrain(d_scheduler_p, d_queue);
    }
}

// Drops to 0 as soon as a drain takes its batch, even though those events may not have run yet.
int DispatcherAdapter::numQueued() const
{
    std::lock_guard<std::mutex> guard(d_queue->mutex);
    return static_cast<int>(d_queue->events.size());
}

}  // namespace larsm
