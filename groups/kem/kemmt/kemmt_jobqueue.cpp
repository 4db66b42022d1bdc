/*
 * Stores jobs in a ring of raw slots whose count is a power of 2, so masking an index with d_mask
 * wraps it. A push constructs a job in place and a pop moves it out, leaving just the d_length
 * slots from d_head constructed.
 */
#include <kemmt_jobqueue.h>

#include <kyrma_allocator.h>
#include <kyrma_defaultallocator.h>

#include <new>
#include <utility>

namespace kemmt {

JobQueue::JobQueue(kyrma::Allocator *basicAllocator)
: d_allocator_p(kyrma::DefaultAllocator::orDefault(basicAllocator))
, d_slots_p(nullptr)
, d_mask(0)
, d_head(0)
, d_length(0)
{
}

JobQueue::~JobQueue()
{
    clear();
    if (d_slots_p) {
        d_allocator_p->deallocate(d_slots_p);
    }
}

void JobQueue::grow()
{
    const std::size_t capacity = d_slots_p ? 2 * (d_mask + 1)
                                           : k_INITIAL_CAPACITY;
    Job *slots = static_cast<Job *>(
                                d_allocator_p->allocate(capacity * sizeof(Job)));
    for (std::size_t i = 0; i < d_length; ++i) {
        // Unwraps the ring: with d_mask 3, d_head 2 and four jobs, slots 2, 3, 0, 1 move to 0, 1,
        // 2, 3.
        Job &job = d_slots_p[(d_head + i) & d_mask];
        new (slots + i) Job(std::move(job));
        job.~Job();
    }
    if (d_slots_p) {
        d_allocator_p->deallocate(d_slots_p);
    }
    d_slots_p = slots;
    d_mask = capacity - 1;
    d_head = 0;
}

void JobQueue::trimIfEmpty()
{
    if (d_length != 0 || !d_slots_p || d_mask + 1 <= k_RETAINED_CAPACITY) {
        return;
    }
    d_allocator_p->deallocate(d_slots_p);
    d_slots_p = nullptr;
    d_mask = 0;
    d_head = 0;
}

void JobQueue::pushBack(Job &&job)
{
    // Without slots d_mask + 1 is 1, so the length test alone would miss the first allocation.
    if (!d_slots_p || d_length == d_mask + 1) {
        grow();
    }
    new (d_slots_p + ((d_head + d_length) & d_mask)) Job(std::move(job));
    ++d_length;
}

void JobQueue::popFront()
{
    // The job leaves the ring before it is destroyed: what it captured may
    // queue jobs here again.
    Job &slot = front();
    Job  job(std::move(slot));
    slot.~Job();
    d_head = (d_head + 1) & d_mask;
    --d_length;
    // The local job dies after this call, so a push from its destructor meets a consistent ring.
    trimIfEmpty();
}

void JobQueue::popBack()
{
    Job &slot = back();
    Job  job(std::move(slot));
    slot.~Job();
    --d_length;
    trimIfEmpty();
}

void JobQueue::clear()
{
    while (d_length) {
        popFront();
    }
}

}  // namespace kemmt
