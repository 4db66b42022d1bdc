#ifndef INCLUDED_MOXD_MONITOREDFIXEDQUEUE
#define INCLUDED_MOXD_MONITOREDFIXEDQUEUE

// A bounded lock-free queue that watches its own fill level.  Besides the
// underlying `kemcc::FixedQueue` it counts its elements and keeps a state
// that rises as the queue fills (high watermark, critical watermark, full)
// and falls back to 0 only when it drains to the low watermark.  Each state
// change is reported once, by the one thread whose compare-exchange made it,
// to `stateCallback`; `MonitoredFixedQueueUtil::logStateChange` is the
// standard callback owners bind.
//
// Owners push with `tryPushBack`, or push blocking through `queue` and then
// call `pushed`; they pop through `queue` and then call `popped`.  The count
// is read off the queue's indexes (see `MonitoredFixedQueueCount`), so it
// follows every reservation; `removeAll` empties the queue and reports the
// fall as pops would (`queue.removeAll` alone lowers the count and reports
// nothing until the next pop).
//
// Thread safety: any number of producers and consumers at once.  The
// callback runs on the reporting thread and must not push to or pop from the
// same queue.
//
//   moxd::MonitoredFixedQueue<Item> queue(51200);
//   queue.highWatermark = 20480;
//   queue.stateCallback = [](moxd::MonitoredFixedQueueState::Value s) {...};
//   queue.tryPushBack(item);
//   Item out;  queue.queue.popFront(&out);  queue.popped();

#include <kemcc_fixedqueue.h>

#include <atomic>
#include <climits>
#include <functional>
#include <string_view>
#include <utility>

namespace kyrma {
class Allocator;
}

namespace moxd {

struct MonitoredFixedQueueState {
    enum Value {
        LOW_WATERMARK  = 0,
        HIGH_WATERMARK = 1,
        CRITICAL       = 2,
        FULL           = 3,
    };
};

struct MonitoredFixedQueueUtil {
    // The standard state logger, in category "MOXD.MONITOREDFIXEDQUEUE": an
    // INFO line without the prefix when the queue is back at its low
    // watermark, a WARN line with `warningPrefix` for every rising state.
    static void logStateChange(std::string_view                name,
                               std::string_view                warningPrefix,
                               int                             lowWatermark,
                               int                             highWatermark,
                               int                             capacity,
                               MonitoredFixedQueueState::Value state);
};

// The element count of a monitored queue, derived from the queue's own
// indexes, so that counting costs a push or a pop no locked operation of its
// own: the cells reserved for pushing minus those reserved for popping, plus
// the elements the queue's one draining thread keeps outside it (`own`, see
// `MonitoredFixedQueueMonitor::addOwn`).  Beside the indexes each side keeps
// the other's as it last read it (both only move on), from which a push
// bounds the count from above and a pop from below without reading the
// other side's line; `ownCeiling`, never below `own`, stands in for it in a
// producer's bound and changes only when the own elements outgrow it.
// Padding, not `alignas`: owners build queues in blocks aligned to 16 bytes
// only, so each group lies a whole line from the next, wherever the block
// starts.  Only the monitor writes these fields.
struct MonitoredFixedQueueCount {
    // The elements in the queue at some recent moment.
    int load() const
    {
        return indexes->length() + own.load(std::memory_order_acquire);
    }

    const kemcc::FixedQueueIndexManager *indexes = nullptr;

    char                      d_beforeProducers[64];
    std::atomic<unsigned int> popsSeen{0};   // a past pop position
    std::atomic<int>          ownCeiling{k_OWN_CEILING};
    char                      d_beforeConsumers[64];
    std::atomic<int>          own{0};
    std::atomic<unsigned int> pushesSeen{0};   // a past push position
    char                      d_afterConsumers[64];

    // The least `ownCeiling`: a drain's own elements rarely outgrow it, so
    // producers' line is written only after a burst.
    static constexpr int k_OWN_CEILING = 64;
};

// The counting and state machine, which do not depend on the element type.
class MonitoredFixedQueueMonitor {
  public:
    typedef std::function<void(MonitoredFixedQueueState::Value)> StateCallback;

    int criticalWatermark = INT_MAX;
    int highWatermark     = INT_MAX;
    int lowWatermark      = 0;

    StateCallback stateCallback;

    std::atomic<int> state{MonitoredFixedQueueState::LOW_WATERMARK};
    // Read by every push and every pop, apart from the fields above and
    // from the queue's own fields that follow.
    MonitoredFixedQueueCount size;

    // Raises the state when a watermark is reached, after an element was
    // put into the underlying queue (by this thread, just before).
    void pushed();

    // Brings the state back to 0 at or below the low watermark, after
    // `count` elements were taken out of the underlying queue.
    void popped(unsigned int count = 1);

    // For the one thread at a time that drains the queue and keeps some of
    // its elements outside it, in order with the others: `addOwn` counts
    // one in before that thread reads the queue's length to place it (a
    // full fence between, so that of an own element and a producer's push
    // that reach a watermark together one sees the other); `ownPushed`
    // then raises the state from that length (read after `addOwn`), or
    // `dropOwn` takes the element out again when it was not kept;
    // `ownPopped` counts one out as the drain hands it out.
    void addOwn();
    void ownPushed(int queueLength);
    void dropOwn();
    void ownPopped();

    // Raises the state to FULL after a refused push (not on a disabled
    // queue, which refuses silently); public for owners that keep some of
    // the queue's elements elsewhere.
    void refused();

  protected:
    // Only as the base of a monitored queue, which names its queue's
    // indexes in its constructor: a monitor has no count without them.
    MonitoredFixedQueueMonitor()  = default;
    ~MonitoredFixedQueueMonitor() = default;

    // Counts the elements of `indexes`' queue.
    void watch(const kemcc::FixedQueueIndexManager *indexes) { size.indexes = indexes; }

  private:
    // The least count that could raise the state now (INT_MAX: none).
    int riseAt(int current) const;

    // Raises the state for `n` elements.
    void rise(int n);

    // Brings the state to 0 when the count is at or below the low
    // watermark.
    void fall(int current);

    // Moves the state up to `target`; true when this call moved it.
    bool raise(int target);

    void report(MonitoredFixedQueueState::Value value) const;
};

template <class T>
class MonitoredFixedQueue : public MonitoredFixedQueueMonitor {
  public:
    explicit MonitoredFixedQueue(int capacity, kyrma::Allocator *basicAllocator = nullptr)
    : queue(capacity, basicAllocator)
    {
        watch(&queue.indexManager());
    }

    MonitoredFixedQueue(const MonitoredFixedQueue &)            = delete;
    MonitoredFixedQueue &operator=(const MonitoredFixedQueue &) = delete;

    // 0 when `item` was queued, -1 when the queue is full or disabled.
    int tryPushBack(const T &item) { return tryPushBackImp(item); }
    int tryPushBack(T &&item) { return tryPushBackImp(std::move(item)); }

    // Destroys every element in the queue, then brings the state back to 0
    // when that leaves the count at or below the low watermark.
    void removeAll()
    {
        queue.removeAll();
        popped();
    }

    // Places the empty queue, and the positions its count last saw, at
    // `combinedIndex`; for tests of the wrap-around.  Requires: nothing
    // queued or kept outside, no other thread using the queue.
    void resetToPosition(unsigned int combinedIndex)
    {
        queue.resetToPosition(combinedIndex);
        size.popsSeen.store(combinedIndex);
        size.pushesSeen.store(combinedIndex);
    }

    kemcc::FixedQueue<T> queue;

  private:
    template <class ARG>
    int tryPushBackImp(ARG &&item)
    {
        if (queue.tryPushBack(std::forward<ARG>(item)) != 0) {
            if (queue.isEnabled()) {
                refused();
            }
            return -1;
        }
        pushed();
        return 0;
    }
};

}  // namespace moxd

#endif
