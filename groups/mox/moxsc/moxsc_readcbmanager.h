#ifndef INCLUDED_MOXSC_READCBMANAGER
#define INCLUDED_MOXSC_READCBMANAGER

// Serves byte-count read requests for a channel whose transport pushes
// data without being asked for a number of bytes.  Reads queue on a pending
// list (any thread); a drain scheduled at time zero moves them behind the
// active requests and runs them against the bytes held.  The head request
// is called whenever the data hold at least its byte count; it stays at the
// head, and is called again, while it asks for more; requests behind it
// wait.  Timeouts and cancellation deliver their status and drop the
// request; once closed, nothing is called any more.
//
// Requires: the scheduler runs each functor at the given absolute time of
// the realtime clock (time zero: as soon as possible) on a thread that is
// not inside a callback of this manager, and runs or drops every functor
// before the manager is destroyed.  Callbacks are not empty when they must
// run (an empty one throws `std::bad_function_call`).
//
// Thread safety: `read` from any thread; data, timeouts and cancellation
// are serialised by the dispatch lock, so the active list is only touched
// by one thread at a time.  Callbacks run with the dispatch lock held and
// must not feed data, cancel or close from inside.
//
//   moxsc::ReadCbManager manager(scheduler, channel);
//   manager.read(4, onHeader, kyrs::TimeInterval());
//   manager.onData(&received);   // the transport's data arrive

#include <moxsc_channel.h>

#include <kuwb_blob.h>
#include <kyrs_timeinterval.h>

#include <atomic>
#include <functional>
#include <list>

namespace kyrma { class Allocator; }

namespace moxsc {

class ReadCbManager {
  public:
    typedef std::function<void()> Functor;

    // (functor, absolute time; zero: at once)
    typedef std::function<void(const Functor &, const kyrs::TimeInterval &)>
                                                                    Scheduler;

    ReadCbManager(const Scheduler  &scheduler,
                  Channel          *channel,
                  kyrma::Allocator *basicAllocator = nullptr);
    ReadCbManager(const ReadCbManager &) = delete;
    ReadCbManager &operator=(const ReadCbManager &) = delete;

    // Queues a read of `numBytes` with `callback`, expiring at `timeout`
    // (zero: never): schedules the drain and, given a timeout, the expiry.
    // Returns the request's id.
    int read(int                          numBytes,
             const Channel::ReadCallback &callback,
             const kyrs::TimeInterval    &timeout);

    // Moves the pending requests behind the active ones.
    void movePendingRequests();

    // Runs the active requests against `data` (see above).
    void processData(kuwb::Blob *data);

    // What the owning channel does with received bytes: moves the pending
    // requests, then serves them from the held bytes followed by `data`;
    // what is not consumed stays held.  `data` may be emptied.
    void onData(kuwb::Blob *data);

    // Schedules the cancellation of every active request ("CANCELED").
    void cancel();

    // Marks the manager closed; from then on no callback runs.
    void close();

    // Once closed: destroys the requests still waiting, unrun.  Their
    // callbacks may hold the channel (a negotiation in flight does), so the
    // owner calls this last, when it no longer touches the channel: the
    // channel may be gone on return.  Does nothing while open.
    void dropRequests();

    bool isClosed() const { return d_closed.load(); }

    // Requests on the active list.
    int numActive() const { return d_numActive.load(); }

    // Bytes held, not yet consumed (take the dispatch lock's owner's word
    // for it: read it only when no data are being delivered).
    int numBytesHeld() const { return d_data.length(); }

  private:
    struct Request {
        int                   d_id;
        Channel::ReadCallback d_callback;
        int                   d_numBytes;
    };

    class SpinLock {
      public:
        void lock();
        void unlock() { d_flag.clear(std::memory_order_release); }

      private:
        std::atomic_flag d_flag = ATOMIC_FLAG_INIT;
    };

    struct SpinGuard {
        explicit SpinGuard(SpinLock *lock) : d_lock_p(lock) { lock->lock(); }
        ~SpinGuard() { d_lock_p->unlock(); }
        SpinLock *d_lock_p;
    };

    void processDataLocked(kuwb::Blob *data);
    void drain();
    void expire(int id);
    void cancelActive();

    std::atomic<int>   d_nextId;
    Channel           *d_channel_p;
    Scheduler          d_scheduler;
    kuwb::Blob         d_data;
    std::list<Request> d_active;
    std::atomic<int>   d_numActive;
    std::list<Request> d_pending;
    SpinLock           d_pendingLock;
    std::atomic<bool>  d_closed;
    SpinLock           d_dispatchLock;
};

}  // namespace moxsc

#endif
