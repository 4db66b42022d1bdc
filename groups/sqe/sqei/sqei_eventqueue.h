#ifndef INCLUDED_SQEI_EVENTQUEUE
#define INCLUDED_SQEI_EVENTQUEUE

// The queue that carries every session event of a broker session from the
// threads that make them (receive path, channel changes, time-outs, user
// calls) to the one that consumes them.  Two first-in-first-out queues: a
// bounded data queue (subscription data, subscription and unsubscription
// results, data-loss reports) and an unbounded control queue that is
// always served first.  Connection events pass a connection-state filter;
// the number of queued data events is watched against a low watermark, a
// high watermark and a maximum size, crossing them raises slow-consumer
// events and alarms on standard error, and data events offered to a full
// queue are dropped, their messages later reported by one DATA_LOST event.
// SESSION_SHUTDOWN ends the stream: nothing offered after it is stored,
// what was stored before it is still delivered (in the usual order), and
// then every removal answers a fresh SESSION_SHUTDOWN.
// The queue also owns the pool from which every event of the session is
// taken.
//
// Thread safety: `pushBack`, `getEvent`, `popFront`, `timedPopFront`,
// `purgeDataEvents` and `reset` from any number of threads; `configure`
// before the queue is shared.
//
//   sqei::EventQueue queue;
//   std::shared_ptr<sqei::Event> event = queue.getEvent();
//   event->setType(sqei::EventType::SQEI_CONNECTED);
//   queue.pushBack(event);
//   std::shared_ptr<sqei::Event> next = queue.popFront();  // the CONNECTED

#include <sqei_event.h>

#include <kyrmt_condition.h>
#include <kyrmt_mutex.h>
#include <kyrs_timeinterval.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>

namespace kyrma {
class Allocator;
}

namespace sqei {

class EventQueue {
  public:
    typedef std::shared_ptr<Event> EventPtr;

    static constexpr unsigned k_DEFAULT_LOW_WATERMARK  = 200;
    static constexpr unsigned k_DEFAULT_HIGH_WATERMARK = 500;
    static constexpr unsigned k_DEFAULT_MAX_SIZE       = 5000;

    explicit EventQueue(kyrma::Allocator *basicAllocator = nullptr);
    EventQueue(const EventQueue &)            = delete;
    EventQueue &operator=(const EventQueue &) = delete;
    ~EventQueue();

    // Sets the three limits (used as given, not checked against each
    // other).  Not locked: call before the queue is shared.
    void configure(unsigned lowWatermark,
                   unsigned highWatermark,
                   unsigned maxSize);

    // A reset event from the pool stamped with the monotonic time.
    EventPtr getEvent();

    // Offers `event`: true when it was stored, false when it was refused
    // or dropped (the caller just lets it go).
    bool pushBack(const EventPtr &event);

    // The next event, waiting as long as needed.
    EventPtr popFront();

    // The next event, or a fresh TIMEOUT event when nothing came within
    // `timeout` (nothing removed then).
    EventPtr timedPopFront(const kyrs::TimeInterval &timeout);

    // Drops every queued data event; the other events of the data queue
    // keep their order.  Lost-message counts are kept.
    void purgeDataEvents();

    // Empties both queues and returns both states to their initial
    // values.  Lost-message counts are kept.
    void reset();

    // The number of queued data events, read without the lock.
    unsigned numDataEvents() const
    {
        return d_numDataEvents.load(std::memory_order_relaxed);
    }

    unsigned lowWatermark() const { return d_lowWatermark; }
    unsigned highWatermark() const { return d_highWatermark; }
    unsigned maxSize() const { return d_maxSize; }

    // The number of data messages in a data packet: the messages a walk of
    // the packet visits up to the first one whose header and data lengths
    // are both 0; 0 for any other packet.
    static unsigned countMessages(const kuwb::Blob &packet);

  private:
    enum ConnectionState { e_INITIAL, e_CONNECTED, e_LOST, e_SHUT_DOWN };
    enum SlowConsumerState { e_NORMAL, e_HIGH_WATERMARK, e_FULL };

    typedef std::deque<EventPtr, std::pmr::polymorphic_allocator<EventPtr>>
        Queue;

    // The connection-state filter; true when the event may be stored.
    // Called under the lock.
    bool admit(const EventPtr &event);

    // Stores an admitted event; false when a data event was dropped.
    // Called under the lock.
    bool store(const EventPtr &event);

    // Called under the lock before a data event is stored.
    void checkHighWatermark();

    // Called under the lock after each removal from the data queue.
    void checkLowWatermark();

    // Removes the next event (or makes SESSION_SHUTDOWN or DATA_LOST).
    // Called under the lock with something to return.
    EventPtr removeFront();

    // True while a consumer has to wait.  Called under the lock.
    bool mustWait() const;

    // Appends an event of `type` made here to the control queue.  Called
    // under the lock.
    void pushControl(EventType::Value type);

    // The age of the data queue's front event in nanoseconds (0 without
    // one).  Called under the lock.
    std::int64_t oldestAge() const;

    EventPool             d_pool;
    mutable kyrmt::Mutex  d_lock;
    kyrmt::Condition      d_condition;
    Queue                 d_dataQueue;
    Queue                 d_controlQueue;
    std::atomic<unsigned> d_numDataEvents;
    ConnectionState       d_connectionState;
    SlowConsumerState     d_slowConsumerState;
    unsigned              d_lowWatermark;
    unsigned              d_highWatermark;
    unsigned              d_maxSize;
    unsigned              d_numDroppedMessages;
};

}  // namespace sqei

#endif
