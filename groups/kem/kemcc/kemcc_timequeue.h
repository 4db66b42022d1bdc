#ifndef INCLUDED_KEMCC_TIMEQUEUE
#define INCLUDED_KEMCC_TIMEQUEUE

// A thread-safe priority queue of items keyed by an absolute time.  Each item
// carries a data value and a caller key and is named afterwards by an int
// handle; `popDue` hands out, earliest first, the items whose time has come
// (items with one time in the order they were added), at most a given number
// per call.  The timer schedulers keep their events and clocks in time
// queues.
//
// Handles.  A handle is the item's node index + 1 in bits 0-16 (1 to
// 131,071) and the node's generation in bits 17-31.  A node starts at
// generation 1 and moves one generation on each time it is freed (skipping
// 0), so a handle is never 0 and a handle kept after its item left the queue
// is refused even when the node holds a later item, until the 15-bit
// generation wraps.  At most `k_MAX_NODES` (131,070) items are queued at
// once: `add` refuses the next one with -1.  Handles of later generations
// are negative ints (bit 31 set); -1 is never a handle (its index part,
// 0x1ffff, is never used), so test a result of `add` against -1 exactly.
//
// Keys.  An item's key is a pointer-sized value of the caller, null by
// default.  `update` and `remove` act only when handle and key both match,
// so two users sharing one queue cannot cancel each other's items.
//
// Requires: DATA is copy- or move-constructible.  DATA is built on the
// queue's allocator where it is allocator-aware.
//
// Thread safety: every operation from any thread at once.  One mutex guards
// the structure; `length` is read without it; the data of items that leave
// the queue is destroyed after the mutex is released, so a slow destructor
// never holds up other threads.
//
//   kemcc::TimeQueue<std::function<void()>> queue;
//   int handle = queue.add(deadline, [] { fire(); });
//   queue.popDue(now, &dueItems);              // deadline <= now: taken
#include <kyrma_allocator.h>
#include <kyrma_defaultallocator.h>
#include <kyrmt_lockguard.h>
#include <kyrmt_mutex.h>
#include <kyrs_timeinterval.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <memory_resource>
#include <new>
#include <utility>
#include <vector>

namespace kemcc {

// One item taken out of a time queue: its time, data, handle and key.
template <class DATA>
class TimeQueueItem {
  public:
    typedef const void *Key;

    TimeQueueItem(const kyrs::TimeInterval &time, DATA &&data, int handle,
                  Key key)
    : d_time(time), d_data(std::move(data)), d_handle(handle), d_key(key)
    {
    }

    const kyrs::TimeInterval &time() const { return d_time; }
    DATA &data() { return d_data; }
    const DATA &data() const { return d_data; }
    int handle() const { return d_handle; }
    Key key() const { return d_key; }

  private:
    kyrs::TimeInterval d_time;
    DATA               d_data;
    int                d_handle;
    Key                d_key;
};

template <class DATA>
class TimeQueue {
  public:
    typedef const void           *Key;
    typedef TimeQueueItem<DATA>   Item;

    static constexpr int k_INDEX_MASK      = 0x1ffff;
    static constexpr int k_GENERATION_MASK = ~k_INDEX_MASK;  // -0x20000
    static constexpr int k_GENERATION_STEP = 0x20000;
    static constexpr int k_MAX_NODES       = k_INDEX_MASK - 1;  // 131,070

    // `popDue` without a maximum takes every due item.
    static constexpr int k_NO_MAXIMUM = -1;

    // An empty queue on `basicAllocator` (null: the default allocator).
    explicit TimeQueue(kyrma::Allocator *basicAllocator = nullptr);

    TimeQueue(const TimeQueue &) = delete;
    TimeQueue &operator=(const TimeQueue &) = delete;

    // Destroys the data of every queued item and frees all memory.
    ~TimeQueue();

    // Queues `data` at `time` with `key` and returns the item's handle, or
    // -1 when `k_MAX_NODES` items are queued already.  When `isNewTop` is
    // not null it is set to 1 when the item is now the earliest one and the
    // only one at its time, else 0.  Propagates the allocator's or DATA's
    // exception with the queue unchanged.
    int add(const kyrs::TimeInterval &time, const DATA &data,
            Key key = nullptr, int *isNewTop = nullptr);
    int add(const kyrs::TimeInterval &time, DATA &&data, Key key = nullptr,
            int *isNewTop = nullptr);

    // Removes the items whose time is at or before `time`, earliest first
    // and in insertion order within one time, appending each to `*items`
    // when `items` is not null; with a non-negative `maxCount` at most that
    // many (the rest stays queued).  Sets `*newLength` to the length after
    // the call and, when the queue is not empty then, `*newMinTime` to its
    // earliest time (each when not null).
    void popDue(const kyrs::TimeInterval &time, std::vector<Item> *items,
                int maxCount = k_NO_MAXIMUM, int *newLength = nullptr,
                kyrs::TimeInterval *newMinTime = nullptr);
    void popDue(const kyrs::TimeInterval &time,
                std::pmr::vector<Item> *items, int maxCount = k_NO_MAXIMUM,
                int *newLength = nullptr,
                kyrs::TimeInterval *newMinTime = nullptr);
    void popDue(const kyrs::TimeInterval &time, std::nullptr_t,
                int maxCount = k_NO_MAXIMUM, int *newLength = nullptr,
                kyrs::TimeInterval *newMinTime = nullptr)
    {
        popDueImp(time, static_cast<std::vector<Item> *>(nullptr), maxCount,
                  newLength, newMinTime);
    }

    // Moves the queued item of `handle` and `key` to `newTime`, behind the
    // items already at that time.  Returns 0, or 1 (nothing changed) when
    // `handle` names no queued item or its key differs.  `isNewTop` as for
    // `add`.
    int update(int handle, Key key, const kyrs::TimeInterval &newTime,
               int *isNewTop = nullptr);

    // Removes the queued item of `handle` and `key` and destroys its data.
    // Returns 0, or 1 (nothing changed) when `handle` names no queued item
    // or its key differs.
    int remove(int handle, Key key = nullptr);

    // Removes every item, appending each (in time order) to `*items` when
    // `items` is not null.
    void removeAll(std::vector<Item> *items);
    void removeAll(std::pmr::vector<Item> *items);
    void removeAll(std::nullptr_t = nullptr)
    {
        removeAllImp(static_cast<std::vector<Item> *>(nullptr));
    }

    // Sets `*time` to the earliest queued time and returns 0, or returns 1
    // when the queue is empty.
    int minTime(kyrs::TimeInterval *time) const;

    // The number of queued items, read without the lock.
    int length() const { return d_length.load(std::memory_order_acquire); }

    kyrma::Allocator *allocator() const { return d_allocator_p; }

  private:
    struct Node {
        int                 d_handle;
        kyrs::TimeInterval  d_time;
        Key                 d_key;
        Node               *d_prev_p;   // null while not queued
        Node               *d_next_p;
        Node               *d_nextFree_p;
        alignas(DATA) unsigned char d_data[sizeof(DATA)];

        DATA *data() { return std::launder(reinterpret_cast<DATA *>(d_data)); }
    };

    typedef std::pmr::map<kyrs::TimeInterval, Node *> TimeMap;

    template <class ARG>
    int addImp(const kyrs::TimeInterval &time, ARG &&data, Key key,
               int *isNewTop);

    template <class VECTOR>
    void popDueImp(const kyrs::TimeInterval &time, VECTOR *items,
                   int maxCount, int *newLength,
                   kyrs::TimeInterval *newMinTime);

    template <class VECTOR>
    void removeAllImp(VECTOR *items);

    // The queued node of `handle` and `key`, or null.  Under the mutex.
    Node *findQueued(int handle, Key key) const;

    // Links `node` at the end of the ring entered at `first` (making it a
    // ring of one when `first` is null).  Under the mutex.
    static void linkInto(Node *&first, Node *node);

    // Unlinks the queued `node` from its ring and marks it not queued.
    // Under the mutex.
    void unlink(Node *node);

    // Whether `node` is alone at the earliest time.  Under the mutex.
    bool isNewTop(const Node *node) const;

    // Moves the handle of `node` to its next generation.  Under the mutex.
    static void advanceGeneration(Node *node);

    // Destroys the data of each node of the chain `first` (linked through
    // their free links) and puts the nodes on the free list.  Without the
    // mutex.
    void releaseChain(Node *first);

    // Pushes `node` on the free list.
    void pushFree(Node *node);

    // Pops a free node or returns null.  Under the mutex.
    Node *popFree();

    mutable kyrmt::Mutex         d_mutex;
    std::pmr::vector<Node *>     d_nodes;
    std::atomic<Node *>          d_freeNodes;
    TimeMap                      d_map;
    std::atomic<int>             d_length;
    kyrma::Allocator            *d_allocator_p;
};

// ---------------------------------------------------------------------------
// Implementation

template <class DATA>
TimeQueue<DATA>::TimeQueue(kyrma::Allocator *basicAllocator)
: d_nodes(kyrma::DefaultAllocator::orDefault(basicAllocator))
, d_freeNodes(nullptr)
, d_map(kyrma::DefaultAllocator::orDefault(basicAllocator))
, d_length(0)
, d_allocator_p(kyrma::DefaultAllocator::orDefault(basicAllocator))
{
}

template <class DATA>
TimeQueue<DATA>::~TimeQueue()
{
    for (Node *node : d_nodes) {
        if (node->d_prev_p) {
            node->data()->~DATA();
        }
        node->~Node();
        d_allocator_p->deallocate(node);
    }
}

template <class DATA>
void TimeQueue<DATA>::pushFree(Node *node)
{
    Node *head = d_freeNodes.load(std::memory_order_relaxed);
    do {
        node->d_nextFree_p = head;
    } while (!d_freeNodes.compare_exchange_weak(head, node,
                                                std::memory_order_release,
                                                std::memory_order_relaxed));
}

template <class DATA>
typename TimeQueue<DATA>::Node *TimeQueue<DATA>::popFree()
{
    // Only holders of the mutex pop, so a node seen at the head cannot leave
    // and come back before the compare-and-swap: no ABA.
    Node *head = d_freeNodes.load(std::memory_order_acquire);
    while (head && !d_freeNodes.compare_exchange_weak(
                                               head, head->d_nextFree_p,
                                               std::memory_order_acquire,
                                               std::memory_order_acquire)) {
    }
    return head;
}

template <class DATA>
void TimeQueue<DATA>::advanceGeneration(Node *node)
{
    unsigned int handle = static_cast<unsigned int>(node->d_handle);
    const unsigned int genMask = static_cast<unsigned int>(k_GENERATION_MASK);
    unsigned int generation = (handle + k_GENERATION_STEP) & genMask;
    if (generation == 0) {
        generation = k_GENERATION_STEP;
    }
    node->d_handle = static_cast<int>(generation | (handle & k_INDEX_MASK));
}

template <class DATA>
void TimeQueue<DATA>::linkInto(Node *&first, Node *node)
{
    if (!first) {
        node->d_prev_p = node;
        node->d_next_p = node;
        first = node;
        return;
    }
    Node *last = first->d_prev_p;
    node->d_prev_p  = last;
    node->d_next_p  = first;
    last->d_next_p  = node;
    first->d_prev_p = node;
}

template <class DATA>
void TimeQueue<DATA>::unlink(Node *node)
{
    if (node->d_next_p == node) {
        d_map.erase(node->d_time);
    }
    else {
        node->d_prev_p->d_next_p = node->d_next_p;
        node->d_next_p->d_prev_p = node->d_prev_p;
        auto it = d_map.find(node->d_time);
        if (it->second == node) {
            it->second = node->d_next_p;
        }
    }
    node->d_prev_p = nullptr;
    node->d_next_p = nullptr;
}

template <class DATA>
bool TimeQueue<DATA>::isNewTop(const Node *node) const
{
    return d_map.begin()->second == node && node->d_next_p == node;
}

template <class DATA>
typename TimeQueue<DATA>::Node *TimeQueue<DATA>::findQueued(int handle,
                                                            Key key) const
{
    const int index = (handle & k_INDEX_MASK) - 1;
    if (index < 0 || index >= static_cast<int>(d_nodes.size())) {
        return nullptr;
    }
    Node *node = d_nodes[index];
    if (node->d_handle != handle || node->d_key != key || !node->d_prev_p) {
        return nullptr;
    }
    return node;
}

template <class DATA>
template <class ARG>
int TimeQueue<DATA>::addImp(const kyrs::TimeInterval &time, ARG &&data,
                            Key key, int *isNewTopOut)
{
    kyrmt::LockGuard<kyrmt::Mutex> guard(&d_mutex);
    Node *node = popFree();
    if (!node) {
        if (d_nodes.size() >= static_cast<std::size_t>(k_MAX_NODES)) {
            return -1;
        }
        node = new (d_allocator_p->allocate(sizeof(Node))) Node();
        try {
            d_nodes.push_back(node);
        }
        catch (...) {
            d_allocator_p->deallocate(node);
            throw;
        }
        node->d_handle = static_cast<int>(d_nodes.size()) | k_GENERATION_STEP;
    }
    try {
        std::uninitialized_construct_using_allocator(
                               node->data(),
                               std::pmr::polymorphic_allocator<>(d_allocator_p),
                               std::forward<ARG>(data));
    }
    catch (...) {
        pushFree(node);
        throw;
    }
    node->d_time = time;
    node->d_key  = key;
    try {
        linkInto(d_map.try_emplace(time, nullptr).first->second, node);
    }
    catch (...) {
        node->data()->~DATA();
        pushFree(node);
        throw;
    }
    d_length.fetch_add(1, std::memory_order_acq_rel);
    if (isNewTopOut) {
        *isNewTopOut = isNewTop(node);
    }
    return node->d_handle;
}

template <class DATA>
int TimeQueue<DATA>::add(const kyrs::TimeInterval &time, const DATA &data,
                         Key key, int *isNewTop)
{
    return addImp(time, data, key, isNewTop);
}

template <class DATA>
int TimeQueue<DATA>::add(const kyrs::TimeInterval &time, DATA &&data, Key key,
                         int *isNewTop)
{
    return addImp(time, std::move(data), key, isNewTop);
}

template <class DATA>
void TimeQueue<DATA>::releaseChain(Node *first)
{
    while (first) {
        Node *next = first->d_nextFree_p;
        first->data()->~DATA();
        pushFree(first);
        first = next;
    }
}

template <class DATA>
template <class VECTOR>
void TimeQueue<DATA>::popDueImp(const kyrs::TimeInterval &time,
                                VECTOR *items, int maxCount, int *newLength,
                                kyrs::TimeInterval *newMinTime)
{
    // The taken nodes, chained through their free links until they are
    // released outside the mutex.
    Node  *taken     = nullptr;
    Node **takenTail = &taken;
    try {
        kyrmt::LockGuard<kyrmt::Mutex> guard(&d_mutex);
        int budget = maxCount;
        while (budget != 0 && !d_map.empty()
               && d_map.begin()->first <= time) {
            Node *node = d_map.begin()->second;
            if (items) {
                items->emplace_back(node->d_time, std::move(*node->data()),
                                    node->d_handle, node->d_key);
            }
            unlink(node);
            advanceGeneration(node);
            node->d_nextFree_p = nullptr;
            *takenTail = node;
            takenTail  = &node->d_nextFree_p;
            d_length.fetch_sub(1, std::memory_order_acq_rel);
            if (budget > 0) {
                --budget;
            }
        }
        if (newLength) {
            *newLength = d_length.load(std::memory_order_relaxed);
        }
        if (newMinTime && !d_map.empty()) {
            *newMinTime = d_map.begin()->first;
        }
    }
    catch (...) {
        // The output could not grow: what was taken so far stays taken.
        releaseChain(taken);
        throw;
    }
    releaseChain(taken);
}

template <class DATA>
void TimeQueue<DATA>::popDue(const kyrs::TimeInterval &time,
                             std::vector<Item> *items, int maxCount,
                             int *newLength, kyrs::TimeInterval *newMinTime)
{
    popDueImp(time, items, maxCount, newLength, newMinTime);
}

template <class DATA>
void TimeQueue<DATA>::popDue(const kyrs::TimeInterval &time,
                             std::pmr::vector<Item> *items, int maxCount,
                             int *newLength, kyrs::TimeInterval *newMinTime)
{
    popDueImp(time, items, maxCount, newLength, newMinTime);
}

template <class DATA>
int TimeQueue<DATA>::update(int handle, Key key,
                            const kyrs::TimeInterval &newTime,
                            int *isNewTopOut)
{
    kyrmt::LockGuard<kyrmt::Mutex> guard(&d_mutex);
    Node *node = findQueued(handle, key);
    if (!node) {
        return 1;
    }
    if (newTime == node->d_time) {
        // To the end of its own ring; the map entry stays.
        if (node->d_next_p != node) {
            unlink(node);
            node->d_time = newTime;
            linkInto(d_map.find(newTime)->second, node);
        }
    }
    else {
        // The new entry first: a failed allocation leaves the item in place.
        auto it = d_map.try_emplace(newTime, nullptr).first;
        unlink(node);
        node->d_time = newTime;
        linkInto(it->second, node);
    }
    if (isNewTopOut) {
        *isNewTopOut = isNewTop(node);
    }
    return 0;
}

template <class DATA>
int TimeQueue<DATA>::remove(int handle, Key key)
{
    Node *node;
    {
        kyrmt::LockGuard<kyrmt::Mutex> guard(&d_mutex);
        node = findQueued(handle, key);
        if (!node) {
            return 1;
        }
        unlink(node);
        advanceGeneration(node);
        d_length.fetch_sub(1, std::memory_order_acq_rel);
    }
    node->d_nextFree_p = nullptr;
    releaseChain(node);
    return 0;
}

template <class DATA>
template <class VECTOR>
void TimeQueue<DATA>::removeAllImp(VECTOR *items)
{
    // Every item is due at the end of time.
    const kyrs::TimeInterval k_END(INT64_MAX, 999999999);
    popDueImp(k_END, items, k_NO_MAXIMUM, nullptr, nullptr);
}

template <class DATA>
void TimeQueue<DATA>::removeAll(std::vector<Item> *items)
{
    removeAllImp(items);
}

template <class DATA>
void TimeQueue<DATA>::removeAll(std::pmr::vector<Item> *items)
{
    removeAllImp(items);
}

template <class DATA>
int TimeQueue<DATA>::minTime(kyrs::TimeInterval *time) const
{
    kyrmt::LockGuard<kyrmt::Mutex> guard(&d_mutex);
    if (d_map.empty()) {
        return 1;
    }
    *time = d_map.begin()->first;
    return 0;
}

}  // namespace kemcc

#endif
