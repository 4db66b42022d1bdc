/*
 * Keeps the queued pointers in a ring addressed by head and length, with one mutex guarding both.
 * A push grows the ring if it is full, stores behind the last element and signals; a pop takes the
 * slot at the head and moves the head on.
 */
#include <kezc_queue.h>

#include <kyrma_allocator.h>
#include <kyrma_defaultallocator.h>

#include <new>

kezc_Queue::kezc_Queue(kyrma::Allocator *basicAllocator)
: d_buffer_p(nullptr)
, d_capacity(0)
, d_head(0)
, d_length(0)
, d_allocator_p(kyrma::DefaultAllocator::orDefault(basicAllocator))
{
}

kezc_Queue::~kezc_Queue()
{
    d_allocator_p->deallocate(d_buffer_p);
}

void kezc_Queue::grow()
{
    const std::size_t capacity = d_capacity ? 2 * d_capacity : 4;
    void **buffer = static_cast<void **>(
                          d_allocator_p->allocate(capacity * sizeof(void *)));
    // Thrown before any member changes, so the old ring stays valid.
    if (!buffer) {
        throw std::bad_alloc();
    }
    for (std::size_t i = 0; i < d_length; ++i) {
        // Copies from the head on, so the order survives a wrapped ring: head 2 with capacity 4
        // reads slots 2, 3, 0, 1 into 0 to 3.
        buffer[i] = d_buffer_p[(d_head + i) % d_capacity];
    }
    d_allocator_p->deallocate(d_buffer_p);
    d_buffer_p = buffer;
    d_capacity = capacity;
    d_head     = 0;
}

void kezc_Queue::pushBack(void *item)
{
    {
        std::lock_guard<std::mutex> guard(d_mutex);
        if (d_length == d_capacity) {
            grow();
        }
        // Must follow `grow`, which makes the capacity non-zero; on the first push the modulo
        // would otherwise divide by zero.
        d_buffer_p[(d_head + d_length) % d_capacity] = item;
        ++d_length;
    }
    d_notEmpty.notify_one();
}

void *kezc_Queue::popFront()
{
    std::unique_lock<std::mutex> lock(d_mutex);
    // The condition is rechecked under the lock, because a wakeup may be spurious or another
    // consumer may have taken the element first.
    d_notEmpty.wait(lock, [this] { return d_length != 0; });
    void *item = d_buffer_p[d_head];
    d_head     = (d_head + 1) % d_capacity;
    --d_length;
    return item;
}

int kezc_Queue::tryPopFront(void **item)
{
    std::lock_guard<std::mutex> guard(d_mutex);
    if (d_length == 0) {
        return 1;
    }
    *item  = d_buffer_p[d_head];
    d_head = (d_head + 1) % d_capacity;
    --d_length;
    return 0;
}

int kezc_Queue::length() const
{
    std::lock_guard<std::mutex> guard(d_mutex);
    return int(d_length);
}
