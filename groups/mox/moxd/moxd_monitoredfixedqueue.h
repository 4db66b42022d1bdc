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
// call `pushed`; they pop through `queue` and then call `popped`.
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

// The element count of a monitored queue: pushes minus pops, each total
// written by its own side only, on a line of its own, so that a producer and
// a consumer on two cores do not take one line from each other on every
// element.  Each side keeps beside its total the other's as it last read it
// (totals only grow), from which a push bounds the count from above and a
// pop from below without reading the other side's line.  The totals wrap;
// their difference does not.
// Padding, not `alignas`: owners build queues in blocks aligned to 16 bytes
// only, so each group lies a whole line from the next, wherever the block
// starts.  Only the monitor writes the totals.
struct MonitoredFixedQueueCount {
    // The elements in the queue at some recent moment (negative while a pop
    // is counted before the push of its element).
    int load() const
    {
        return static_cast<int>(pushes.load(std::memory_order_acquire)
                                - pops.load(std::memory_order_acquire));
    }

    char                      d_beforePushes[64];
    std::atomic<unsigned int> pushes{0};
    std::atomic<unsigned int> popsSeen{0};   // a past value of `pops`
    char                      d_beforePops[64];
    std::atomic<unsigned int> pops{0};
    std::atomic<unsigned int> pushesSeen{0};   // a past value of `pushes`
    char                      d_afterPops[64];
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
    // Written by every push and every pop, apart from the fields above and
    // from the queue's own fields that follow.
    MonitoredFixedQueueCount size;

    // Counts an element put into the underlying queue and raises the state
    // when a watermark is reached.
    void pushed();

    // Counts `count` elements taken out of the underlying queue and brings
    // the state back to 0 at or below the low watermark.
    void popped(unsigned int count = 1);

    // Raises the state to FULL after a refused push (not on a disabled
    // queue, which refuses silently); public for owners that keep some of
    // the queue's elements elsewhere.
    void refused();

  private:
    // Moves the state up to `target`; true when this call moved it.
    bool raise(int target);

    void report(MonitoredFixedQueueState::Value value) const;
};

template <class T>
class MonitoredFixedQueue : public MonitoredFixedQueueMonitor {
  public:
    explicit MonitoredFixedQueue(int capacity, kyrma::Allocator *basicAllocator = nullptr)
    : queue(capacity, basicAllocator)
    {}

    MonitoredFixedQueue(const MonitoredFixedQueue &)            = delete;
    MonitoredFixedQueue &operator=(const MonitoredFixedQueue &) = delete;

    // 0 when `item` was queued, -1 when the queue is full or disabled.
    int tryPushBack(const T &item) { return tryPushBackImp(item); }
    int tryPushBack(T &&item) { return tryPushBackImp(std::move(item)); }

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
