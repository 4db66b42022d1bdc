#ifndef INCLUDED_KEMCC_FIXEDQUEUE
#define INCLUDED_KEMCC_FIXEDQUEUE

// A bounded multi-producer, multi-consumer FIFO queue of fixed capacity,
// without locks (see kemcc_fixedqueueindexmanager.h for the cell protocol).
// Elements live in a preallocated array; `pushBack` blocks while the queue
// is full, `tryPushBack` never blocks; `popFront` blocks while it is empty,
// `tryPopFront` does not wait for an element to arrive.  A consumer that
// finds the front element still being written by its producer spins
// briefly and then blocks until that producer commits, rather than yield
// its core while the element is a few instructions away.  Pushing can be disabled, which also releases the
// producers blocked in `pushBack` with a negative result.  Semaphores are
// touched only when a thread waits.
//
// Waking without a lost post, with no locked store on the commits:
// - a consumer sleeping on an empty queue announces itself (a locked
//   increment) and then reads the push index; a producer moves the push
//   index with a locked operation and then looks for announced consumers.
//   Of two sequentially consistent sides one sees the other: either the
//   consumer sees the new element and stays awake, or the producer sees
//   the consumer and posts.
// - a producer that sees announced consumers claims them all at once (an
//   exchange with 0) and posts once for each: the pushes behind it while
//   they wake find none and post nothing, so no post outlives its sleep
//   to wake a later one for nothing.  A consumer that stays awake takes
//   its announcement back; when a producer has claimed it already, it
//   takes that producer's post instead, which is on its way.
// - a consumer sleeping on a front element being written announces itself,
//   runs the heavy fence and then reads the cell; the producer commits the
//   cell with a release store, runs the light fence and then looks (see
//   kemcc_asymmetricfence.h): either the consumer reads the commit and
//   stays awake, or the producer sees the consumer and posts.
// - a producer sleeping on a full queue announces itself and then reads the
//   pop index; a consumer moves the pop index with a locked operation when
//   it reserves the cell, and looks for announced producers after its
//   commit, a release store.  A producer that saw the moved index finds the
//   cell being read, or empty, and retries until the commit shows.
//
// If copying an element into its cell throws, every element queued before
// that cell is popped and destroyed, the cell is released, and the exception
// reaches the caller.
//
// Requires: 0 < capacity <= 2^30; TYPE is copy- or move-constructible.
//
// Thread safety: every operation from any thread at once.  Pushing an
// element happens-before popping it.
//
//   kemcc::FixedQueue<int> queue(100);
//   queue.pushBack(7);                     // in a producer
//   int value;  queue.popFront(&value);    // in a consumer
#include <kemcc_asymmetricfence.h>
#include <kemcc_fixedqueueindexmanager.h>

#include <kyrma_allocator.h>
#include <kyrma_defaultallocator.h>
#include <kyrmt_semaphore.h>
#include <kyrmt_threadutil.h>

#include <atomic>
#include <memory>
#include <memory_resource>
#include <new>
#include <type_traits>
#include <utility>

namespace kemcc {

template <class TYPE>
class FixedQueue {
  public:
    // A queue of `capacity` elements, pushing enabled, on `basicAllocator`
    // (null: the default allocator).
    explicit FixedQueue(int capacity, kyrma::Allocator *basicAllocator = nullptr);

    FixedQueue(const FixedQueue &) = delete;
    FixedQueue &operator=(const FixedQueue &) = delete;

    // Destroys the elements still queued.  No thread may use the queue.
    ~FixedQueue();

    // Appends a copy of `value`, waiting while the queue is full.  Returns
    // 0, or a negative value (nothing queued) when pushing is disabled, also
    // when it is disabled while this call waits.
    int pushBack(const TYPE &value);
    int pushBack(TYPE &&value);

    // Appends a copy of `value` without waiting: 0, 1 when the queue is
    // full, a negative value when pushing is disabled.
    int tryPushBack(const TYPE &value);
    int tryPushBack(TYPE &&value);

    // Moves the front element into `*value` and removes it, waiting while
    // the queue is empty.
    void popFront(TYPE *value);

    // Moves the front element into `*value` and removes it: 0, or 1 when
    // the queue is empty (a front element being written is waited for).
    int tryPopFront(TYPE *value);

    // Moves up to `maxCount` elements from the front into `values[0]`,
    // `values[1]`, ... in order and removes them, taking all those already
    // written at the front with one locked operation (none past the end of
    // the ring, so some may stay for the next call): their count, 0 when
    // the queue is empty (a front element being written is waited for, as
    // by `tryPopFront`).  Requires: 0 < maxCount; moving a TYPE does not
    // throw.
    int tryPopFrontBatch(TYPE *values, int maxCount);

    // The element `ahead` places behind the front when it is written, else
    // null (also for `ahead` at or past the capacity).  For a consumer that
    // is the only thread popping, to look at what comes (say, to prefetch
    // what it points to): the element stays valid until this thread pops it.
    const TYPE *peek(unsigned int ahead) const
    {
        const int index = d_indexManager.fullCellAhead(ahead);
        return index < 0 ? nullptr : d_elements + index;
    }

    // Destroys the elements present at the call.
    void removeAll();

    // Makes pushes fail with a negative result and releases the producers
    // waiting in `pushBack`.
    void disable();

    // Accepts pushes again.
    void enable();

    bool isEnabled() const { return d_indexManager.isEnabled(); }

    // The number of elements at some recent moment.
    int length() const { return d_indexManager.length(); }

    // `length()`, or -1 while pushing is disabled, read at one moment.
    int lengthWhenEnabled() const { return d_indexManager.lengthWhenEnabled(); }

    int capacity() const { return d_indexManager.capacity(); }

    // The next two are member templates (called without arguments) so that
    // the library's explicit instantiation of `FixedQueue<int>` compiles
    // neither: they are inlined where they are used, and the library's own
    // code stays where it was for every program that links it.

    // The cell protocol's indexes, for an owner that derives counts of its
    // own from them (see `FixedQueueIndexManager::pushPosition`).
    template <class = void>
    const FixedQueueIndexManager &indexManager() const
    {
        return d_indexManager;
    }

    // Places an empty queue at `combinedIndex` (see
    // `FixedQueueIndexManager::resetToPosition`); for tests of the
    // wrap-around.  Requires: no element is queued and no other thread uses
    // the queue.
    template <class = void>
    void resetToPosition(unsigned int combinedIndex)
    {
        d_indexManager.resetToPosition(combinedIndex);
    }

    bool isFull() const { return length() >= capacity(); }
    bool isEmpty() const { return length() <= 0; }

    // The consumers now registered as waiting (blocked, or about to block,
    // in `popFront` or on a front element being written) and not yet
    // claimed by a push that wakes them; for tests.
    int numWaitingPoppers() const
    {
        return d_waitingPoppers.load(std::memory_order_seq_cst);
    }

  private:
    TYPE *slot(unsigned int index) { return d_elements + index; }

    // Asks for the cells a few lines after the reserved cell `index`, and
    // their state words, to be brought into this core's cache for writing
    // (a hint): every cell was last written a whole lap ago, so without it
    // a push waits for a line of a large queue that left the caches.
    void prefetchAhead(unsigned int index) const
    {
        constexpr unsigned int k_AHEAD =
            sizeof(TYPE) >= 4 * 64 ? 1 : static_cast<unsigned int>(4 * 64 / sizeof(TYPE));
        kyrmt::ThreadUtil::prefetchForWrite(d_elements + d_indexManager.cellAhead(index, k_AHEAD));
        d_indexManager.prefetchPushState(index);
    }

    template <class ARG>
    int tryPushBackImp(ARG &&value);

    template <class ARG>
    int pushBackImp(ARG &&value);

    // Empties the queue up to the cell (`generation`, `index`) whose element
    // could not be written and releases that cell.
    void clearUpTo(unsigned int generation, unsigned int index);

    // Wakes up to `count` producers waiting in `pushBack`.
    void wakePushers(int count);

    // Blocks until the producer writing the front element commits it (or
    // returns at once when it already has).
    void waitForWriter();

    // Takes back the announcement of a consumer that does not sleep after
    // all, or the post of the producer that claimed it.
    void withdrawPopper();

    // Posts once for every announced consumer, claiming them.
    void wakePoppers();

    TYPE                      *d_elements;
    FixedQueueIndexManager     d_indexManager;
    alignas(64) std::atomic<int> d_waitingPoppers;
    kyrmt::Semaphore           d_popSemaphore;
    alignas(64) std::atomic<int> d_waitingPushers;
    kyrmt::Semaphore           d_pushSemaphore;
    kyrma::Allocator          *d_allocator_p;
};

// ---------------------------------------------------------------------------
// Implementation

template <class TYPE>
FixedQueue<TYPE>::FixedQueue(int capacity, kyrma::Allocator *basicAllocator)
: d_elements(nullptr)
, d_indexManager(capacity, basicAllocator)
, d_waitingPoppers(0)
, d_waitingPushers(0)
, d_allocator_p(kyrma::DefaultAllocator::orDefault(basicAllocator))
{
    AsymmetricFence::prepare();   // before any thread can use the queue
    d_elements = static_cast<TYPE *>(static_cast<std::pmr::memory_resource *>(
                                         d_allocator_p)
                                         ->allocate(sizeof(TYPE)
                                                        * d_indexManager
                                                              .capacity(),
                                                    alignof(TYPE)));
}

template <class TYPE>
FixedQueue<TYPE>::~FixedQueue()
{
    removeAll();
    static_cast<std::pmr::memory_resource *>(d_allocator_p)
        ->deallocate(d_elements, sizeof(TYPE) * d_indexManager.capacity(),
                     alignof(TYPE));
}

template <class TYPE>
void FixedQueue<TYPE>::wakePushers(int count)
{
    if (count > 0) {
        d_pushSemaphore.post(count);
    }
}

template <class TYPE>
void FixedQueue<TYPE>::clearUpTo(unsigned int generation, unsigned int index)
{
    int released = 0;
    for (;;) {
        unsigned int g, i;
        const int rc = d_indexManager.reservePopIndexForClear(&g, &i,
                                                              generation,
                                                              index);
        if (rc < 0) {
            break;
        }
        if (rc > 0) {
            kyrmt::ThreadUtil::yield();   // a cell before ours is settling
            continue;
        }
        slot(i)->~TYPE();
        d_indexManager.commitPopIndex(g, i);
        ++released;
    }
    d_indexManager.abortPushIndexReservation(generation, index);
    ++released;
    const int waiting = d_waitingPushers.load(std::memory_order_seq_cst);
    wakePushers(waiting < released ? waiting : released);
}

template <class TYPE>
template <class ARG>
int FixedQueue<TYPE>::tryPushBackImp(ARG &&value)
{
    unsigned int generation, index;
    const int rc = d_indexManager.reservePushIndex(&generation, &index);
    if (rc != 0) {
        return rc;
    }
    prefetchAhead(index);
    try {
        std::uninitialized_construct_using_allocator(
                             slot(index),
                             std::pmr::polymorphic_allocator<>(d_allocator_p),
                             std::forward<ARG>(value));
    }
    catch (...) {
        clearUpTo(generation, index);
        throw;
    }
    d_indexManager.commitPushIndex(generation, index);
    AsymmetricFence::light(&d_waitingPoppers);   // the commit, then the look
    wakePoppers();
    return 0;
}

template <class TYPE>
void FixedQueue<TYPE>::wakePoppers()
{
    // Every consumer asleep is woken, not one: several may wait on this very
    // cell's commit, and a `tryPopFront` among them that is not woken would
    // sleep until some later push, if any came (the others find the queue
    // as it is and return or sleep again).  The plain look first keeps the
    // line shared while nobody sleeps.
    if (d_waitingPoppers.load(std::memory_order_seq_cst) <= 0) {
        return;
    }
    const int claimed = d_waitingPoppers.exchange(0, std::memory_order_seq_cst);
    if (claimed > 0) {
        d_popSemaphore.post(claimed);
    }
}

template <class TYPE>
void FixedQueue<TYPE>::withdrawPopper()
{
    int announced = d_waitingPoppers.load(std::memory_order_relaxed);
    while (announced > 0) {
        if (d_waitingPoppers.compare_exchange_weak(announced, announced - 1,
                                                   std::memory_order_seq_cst,
                                                   std::memory_order_relaxed)) {
            return;
        }
    }
    // Claimed: the post is this consumer's, and left alone it would end the
    // next sleep of some consumer at once, with nothing to pop.
    d_popSemaphore.wait();
}

template <class TYPE>
template <class ARG>
int FixedQueue<TYPE>::pushBackImp(ARG &&value)
{
    for (;;) {
        // Each attempt takes the value afresh: a failed attempt copies or
        // moves nothing.
        const int rc = tryPushBackImp(std::forward<ARG>(value));
        if (rc <= 0) {
            return rc;
        }
        d_waitingPushers.fetch_add(1, std::memory_order_seq_cst);
        if (length() >= capacity() && isEnabled()) {
            d_pushSemaphore.wait();
        }
        d_waitingPushers.fetch_sub(1, std::memory_order_seq_cst);
    }
}

template <class TYPE>
int FixedQueue<TYPE>::pushBack(const TYPE &value)
{
    return pushBackImp(value);
}

template <class TYPE>
int FixedQueue<TYPE>::pushBack(TYPE &&value)
{
    return pushBackImp(std::move(value));
}

template <class TYPE>
int FixedQueue<TYPE>::tryPushBack(const TYPE &value)
{
    return tryPushBackImp(value);
}

template <class TYPE>
int FixedQueue<TYPE>::tryPushBack(TYPE &&value)
{
    return tryPushBackImp(std::move(value));
}

template <class TYPE>
void FixedQueue<TYPE>::waitForWriter()
{
    // Announced before the look at the cell, with the heavy fence between
    // them that pairs with the light one between the producer's commit and
    // its look for waiting consumers: one of the two sees the other, so the
    // post is never lost.
    // A post claims the announcement: a woken consumer has none to take back.
    d_waitingPoppers.fetch_add(1, std::memory_order_seq_cst);
    AsymmetricFence::heavy(&d_waitingPoppers);
    if (d_indexManager.isFrontBeingWritten()) {
        d_popSemaphore.wait();
    }
    else {
        withdrawPopper();
    }
}

template <class TYPE>
int FixedQueue<TYPE>::tryPopFront(TYPE *value)
{
    unsigned int generation, index;
    for (;;) {
        const int rc = d_indexManager.tryReservePopIndex(&generation, &index);
        if (rc == 0) {
            break;
        }
        if (rc != 2) {
            return 1;
        }
        waitForWriter();
    }
    TYPE *element = slot(index);
    try {
        *value = std::move(*element);
    }
    catch (...) {
        // The element is lost with its cell rather than the queue blocked.
        element->~TYPE();
        d_indexManager.commitPopIndex(generation, index);
        throw;
    }
    element->~TYPE();
    d_indexManager.commitPopIndex(generation, index);
    if (d_waitingPushers.load(std::memory_order_seq_cst) > 0) {
        d_pushSemaphore.post();
    }
    return 0;
}

template <class TYPE>
int FixedQueue<TYPE>::tryPopFrontBatch(TYPE *values, int maxCount)
{
    static_assert(std::is_nothrow_move_assignable_v<TYPE>,
                  "the cells of a batch are reserved before any is read");
    unsigned int generation, index;
    int          count;
    for (;;) {
        count = d_indexManager.tryReservePopRange(
            &generation, &index, static_cast<unsigned int>(maxCount));
        if (count > 0) {
            break;
        }
        if (count != -2) {
            return 0;
        }
        waitForWriter();
    }
    for (int k = 0; k < count; ++k) {
        TYPE *element = slot(index + static_cast<unsigned int>(k));
        values[k]     = std::move(*element);
        element->~TYPE();
        d_indexManager.commitPopIndex(generation, index + static_cast<unsigned int>(k));
    }
    const int waiting = d_waitingPushers.load(std::memory_order_seq_cst);
    if (waiting > 0) {
        d_pushSemaphore.post(waiting < count ? waiting : count);
    }
    return count;
}

template <class TYPE>
void FixedQueue<TYPE>::popFront(TYPE *value)
{
    while (tryPopFront(value) != 0) {
        d_waitingPoppers.fetch_add(1, std::memory_order_seq_cst);
        if (length() <= 0) {
            d_popSemaphore.wait();
        }
        else {
            withdrawPopper();
        }
    }
}

template <class TYPE>
void FixedQueue<TYPE>::removeAll()
{
    const int toRemove = length();
    int       removed  = 0;
    while (removed < toRemove) {
        unsigned int generation, index;
        if (d_indexManager.reservePopIndex(&generation, &index) != 0) {
            break;
        }
        slot(index)->~TYPE();
        d_indexManager.commitPopIndex(generation, index);
        ++removed;
    }
    const int waiting = d_waitingPushers.load(std::memory_order_seq_cst);
    wakePushers(waiting < removed + 1 ? waiting : removed + 1);
}

template <class TYPE>
void FixedQueue<TYPE>::disable()
{
    d_indexManager.disable();
    wakePushers(d_waitingPushers.load(std::memory_order_seq_cst));
}

template <class TYPE>
void FixedQueue<TYPE>::enable()
{
    d_indexManager.enable();
}

}  // namespace kemcc

#endif
