#ifndef INCLUDED_MEFM_SUBSCRIPTIONEVENTVECTORGUARD
#define INCLUDED_MEFM_SUBSCRIPTIONEVENTVECTORGUARD

// One batch of subscription events carried from a manager's thread to the
// script thread: a vector whose events own their datums in the guard's
// allocator.  Copying a batch in clones every event's value and info, so
// the guard never touches the manager's own copies; destroying the guard
// destroys those datums with the allocator that made them.
//
// Thread safety: a value; made on one thread and read on another once
// handed over (through a dispatcher, which orders the two).
//
//   auto guard = std::allocate_shared<mefm::SubscriptionEventVectorGuard>(
//       std::pmr::polymorphic_allocator<char>(allocator), batch, allocator);
//   dispatcher->dispatch([guard] { deliver(guard->events()); });

#include <meft_subscriptionevent.h>

#include <memory_resource>
#include <vector>

namespace kyrma {
class Allocator;
}

namespace mefm {

class SubscriptionEventVectorGuard {
  public:
    typedef std::pmr::vector<meft::SubscriptionEvent> Events;

    // An empty batch whose events will live in `allocator` (null: the
    // default allocator).
    explicit SubscriptionEventVectorGuard(kyrma::Allocator *allocator = nullptr);

    // A copy of `batch`, in order, each event's value and info cloned into
    // `allocator` (null: the default allocator).
    SubscriptionEventVectorGuard(const Events &batch, kyrma::Allocator *allocator = nullptr);

    SubscriptionEventVectorGuard(const SubscriptionEventVectorGuard &)            = delete;
    SubscriptionEventVectorGuard &operator=(const SubscriptionEventVectorGuard &) = delete;

    const Events     &events() const { return d_events; }
    Events           &events() { return d_events; }
    kyrma::Allocator *allocator() const { return d_allocator_p; }

  private:
    kyrma::Allocator *d_allocator_p;
    Events            d_events;
};

}  // namespace mefm

#endif
