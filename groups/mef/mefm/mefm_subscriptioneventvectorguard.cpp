/*
 * Builds a batch whose vector and events share one allocator. d_allocator_p is declared before
 * d_events, so it is already resolved from null when the vector is given it.
 */
#include <mefm_subscriptioneventvectorguard.h>

#include <kyrma_defaultallocator.h>

namespace mefm {

SubscriptionEventVectorGuard::SubscriptionEventVectorGuard(kyrma::Allocator *allocator)
: d_allocator_p(kyrma::DefaultAllocator::orDefault(allocator))
, d_events(d_allocator_p)
{}

SubscriptionEventVectorGuard::SubscriptionEventVectorGuard(const Events     &batch,
                                                           kyrma::Allocator *allocator)
: d_allocator_p(kyrma::DefaultAllocator::orDefault(allocator))
, d_events(d_allocator_p)
{
    // Room for the whole batch at once, so the loop never regrows the vector and relocates events
    // already cloned.
    d_events.reserve(batch.size());
    for (const meft::SubscriptionEvent &event : batch) {
        d_events.emplace_back(event);   // cloned into the vector's allocator
    }
}

}  // namespace mefm
