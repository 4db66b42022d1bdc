#ifndef INCLUDED_KEZC_QUEUE
#define INCLUDED_KEZC_QUEUE

// An unbounded first-in first-out queue of pointers between threads: any
// number of producers push without ever waiting (the circular buffer
// doubles when it is full), and consumers pop the oldest pointer, waiting
// while the queue is empty.  The queue only carries the pointers; what they
// point to stays the caller's.
//
// Requires: no thread is blocked in `popFront` when the queue is destroyed.
// Thread safety: every operation from any thread at once; a push
// happens-before the pop that returns its pointer.
//
//   kezc_Queue queue(allocator);
//   queue.pushBack(batch);              // producer
//   Batch *b = static_cast<Batch *>(queue.popFront());   // consumer, waits

#include <condition_variable>
#include <cstddef>
#include <mutex>

namespace kyrma {
class Allocator;
}

class kezc_Queue {
  public:
    // An empty queue whose buffer comes from `basicAllocator` (null: the
    // default allocator); it takes no memory until the first push.
    explicit kezc_Queue(kyrma::Allocator *basicAllocator = nullptr);
    kezc_Queue(const kezc_Queue &)            = delete;
    kezc_Queue &operator=(const kezc_Queue &) = delete;

    // Frees the buffer; pointers still queued are dropped.
    ~kezc_Queue();

    // Appends `item` and wakes one waiting consumer.  Never blocks; a
    // failure to grow the buffer propagates the allocator's exception and
    // leaves the queue as it was.
    void pushBack(void *item);

    // Removes and returns the oldest pointer, waiting until there is one.
    void *popFront();

    // Removes the oldest pointer into `*item` and returns 0, or returns
    // non-zero at once (leaving `*item` alone) when the queue is empty.
    int tryPopFront(void **item);

    // The number of pointers queued at the moment of the call.
    int length() const;

  private:
    // Doubles the buffer (4 slots the first time), keeping the order.
    // Requires: the lock is held and the buffer is full.
    void grow();

    mutable std::mutex      d_mutex;
    std::condition_variable d_notEmpty;
    void                  **d_buffer_p;   // circular, `d_capacity` slots
    std::size_t             d_capacity;
    std::size_t             d_head;       // slot of the oldest pointer
    std::size_t             d_length;
    kyrma::Allocator       *d_allocator_p;
};

#endif
