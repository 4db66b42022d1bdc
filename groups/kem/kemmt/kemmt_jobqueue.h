#ifndef INCLUDED_KEMMT_JOBQUEUE
#define INCLUDED_KEMMT_JOBQUEUE

// A FIFO of jobs (`std::function<void()>`) kept in one ring of slots.  The
// ring doubles when it is full and keeps its size when it empties (up to
// k_RETAINED_CAPACITY slots: a larger ring, grown by a passing backlog, is
// given back once it has drained), so a queue that is filled and drained
// in turn stops allocating once it has grown to its working size.  (A
// block-list deque gives a block back and takes a new one every few dozen
// jobs, on whichever threads push and pop; where a producer pushes and
// workers pop, those are frees of another thread's memory, each a pass
// through the heap's own lock.)
//
// Not thread-safe: the owner guards it.
//
//   kemmt::JobQueue queue(allocator);
//   queue.pushBack([] { work(); });
//   kemmt::JobQueue::Job job = std::move(queue.front());  queue.popFront();

#include <cstddef>
#include <functional>

namespace kyrma { class Allocator; }

namespace kemmt {

class JobQueue {
  public:
    typedef std::function<void()> Job;

    // An empty queue whose slots come from `basicAllocator` (null: the
    // default allocator).  Allocates nothing until the first push.
    explicit JobQueue(kyrma::Allocator *basicAllocator = nullptr);
    JobQueue(const JobQueue &) = delete;
    JobQueue &operator=(const JobQueue &) = delete;

    // Destroys the jobs still queued, front first, and frees the slots.
    ~JobQueue();

    // Appends `job` (an empty function is stored as given).
    void pushBack(Job &&job);

    // The first and the last job; the queue is not empty.
    Job &front() { return d_slots_p[d_head]; }
    Job &back() { return d_slots_p[(d_head + d_length - 1) & d_mask]; }

    // Most slots an empty queue keeps for later jobs.
    static const std::size_t k_RETAINED_CAPACITY = 256;

    // Destroys the first (the last) job; the queue is not empty.  The
    // slots go when it leaves the queue empty with more than
    // k_RETAINED_CAPACITY of them.
    void popFront();
    void popBack();

    // Destroys every job, front first; keeps the slots as a pop would.
    void clear();

    bool empty() const { return d_length == 0; }
    std::size_t size() const { return d_length; }

    // Jobs the slots hold before the next push allocates.
    std::size_t capacity() const { return d_slots_p ? d_mask + 1 : 0; }

  private:
    // Slots of the first allocation.
    static const std::size_t k_INITIAL_CAPACITY = 4;

    // Moves the jobs into a ring twice as large (or the first one).
    void grow();

    // Gives the slots back when the queue is empty and holds more than
    // k_RETAINED_CAPACITY of them.
    void trimIfEmpty();

    kyrma::Allocator *d_allocator_p;
    Job              *d_slots_p;  // raw storage; queued slots constructed
    std::size_t       d_mask;     // slots - 1 (a power of 2), 0 when none
    std::size_t       d_head;     // slot of the first job
    std::size_t       d_length;   // jobs queued
};

}  // namespace kemmt

#endif
