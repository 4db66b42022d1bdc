#ifndef INCLUDED_LARSM_DISPATCHERADAPTER
#define INCLUDED_LARSM_DISPATCHERADAPTER

// An event dispatcher over a `kemmt::EventScheduler` that runs dispatched
// events strictly in the order they were dispatched.  The scheduler runs
// one-shot events of the same microsecond newest first, which would put a
// manager's callback before its registration or a later event batch before
// an earlier one; so the adapter keeps its own first-in first-out queue and
// has the scheduler run one drain of it (due at the epoch, ahead of every
// timed event) whenever the queue becomes non-empty.
//
// Requires: `scheduler` outlives this object.  Events run on the
// scheduler's thread; while the scheduler is stopped they wait, and they
// run after a later start.  Events still queued when the adapter is
// destroyed are dropped.  Thread safety: `dispatch` from any thread,
// events included.
//
//   kemmt::EventScheduler   scheduler;
//   larsm::DispatcherAdapter adapter(&scheduler);
//   scheduler.start();
//   adapter.dispatch(first);  adapter.dispatch(second);  // in this order

#include <mefp_eventdispatcher.h>

#include <memory>

namespace kemmt {
class EventScheduler;
}
namespace kyrma {
class Allocator;
}

namespace larsm {

struct DispatcherAdapter_Queue;

class DispatcherAdapter : public mefp::EventDispatcher {
  public:
    explicit DispatcherAdapter(kemmt::EventScheduler *scheduler,
                               kyrma::Allocator      *basicAllocator = nullptr);
    DispatcherAdapter(const DispatcherAdapter &)            = delete;
    DispatcherAdapter &operator=(const DispatcherAdapter &) = delete;

    // Drops the events still queued.
    ~DispatcherAdapter() override;

    // Appends `event` to the queue.
    void dispatch(const Event &event) override;

    // The events queued and not yet taken by a drain.
    int numQueued() const;

  private:
    kemmt::EventScheduler                   *d_scheduler_p;
    std::shared_ptr<DispatcherAdapter_Queue> d_queue;
};

}  // namespace larsm

#endif
