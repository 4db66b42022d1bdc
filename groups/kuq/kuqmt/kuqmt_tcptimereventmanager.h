#ifndef INCLUDED_KUQMT_TCPTIMEREVENTMANAGER
#define INCLUDED_KUQMT_TCPTIMEREVENTMANAGER

// The event manager of the TCP transport: one dispatcher thread that waits
// on sockets (through a poll-based kuqso_DefaultEventManager) and on timers
// (a kemcc::TimeQueue), and runs every socket callback, timer callback and
// queued function on that thread.  Channel pools and session pools drive
// their sockets through it; the host link's TCP sessions run on it.
//
// Any thread may register and deregister socket events and timers, ask
// about registrations and queue functions (`execute`).  On the dispatcher
// thread a call acts at once.  From another thread, while the manager is
// enabled, a socket call becomes a request that the dispatcher executes in
// order; a loopback TCP pair, the control channel, wakes the dispatcher out
// of its wait, with one byte per batch of requests (the first request after
// the dispatcher last read the channel sends the byte; the dispatcher then
// executes as many requests as were counted).  A dispatcher with nothing
// to do and no socket but the channel's own looks for requests for a few
// microseconds before it waits in poll; a request counted while it looks
// needs no byte, and the dispatcher takes it as it would after a read.
// After looks that found nothing it skips the looks of its next waits
// (`kuqmt_IdleLook`): there the look only held a processor that the
// threads producing the next request needed.  Timers go straight into the
// time queue from any thread; only a new earliest timer wakes the
// dispatcher.  While disabled there is no thread: socket calls act
// directly and queued functions wait for `enable`.
//
// A broken control channel is rebuilt by the dispatcher and re-synchronised
// by a short-lived helper thread; from the fourth rebuild on, a contract
// check reports it (its handler decides whether the process goes on).
//
// Requires: `enable` and `disable` are not called on the dispatcher thread
// to start or stop it (there they do nothing); the manager is not destroyed
// on its own dispatcher thread; synchronous queries (`isRegistered`,
// `numSocketEvents`) are not made from another thread while the dispatcher
// waits for that thread.  Socket handles stay open while registered.
//
// Thread safety: every operation may be called from any thread.  Callbacks
// run on the dispatcher thread only, with no lock of the manager held.
// `enable` and `disable` are serialised against every other operation by a
// reader-writer lock.
//
//   kuqmt_TcpTimerEventManager manager(allocator);
//   manager.enable();
//   manager.registerSocketEvent(fd, kuqso_EventType::READ, [&] { read(); });
//   void *timer = manager.registerTimer(deadline, [&] { onTimeout(); });

#include <kuqmt_idlelook.h>

#include <kuqso_defaulteventmanager.h>
#include <kuqso_timemetrics.h>
#include <kuqso_timereventmanager.h>

#include <kemcc_timequeue.h>
#include <kemma_concurrentpool.h>
#include <kyrmt_job.h>
#include <kyrmt_mutex.h>
#include <kyrmt_readerwriterlock.h>
#include <kyrmt_threadattributes.h>
#include <kyrmt_threadutil.h>

#include <atomic>
#include <condition_variable>
#include <memory_resource>
#include <mutex>
#include <vector>

namespace kyrma { class Allocator; }

// The wake-up channel of one enabled period: a connected pair of loopback
// TCP sockets.  Writers count the requests they queue in `pendingWakeups`
// and send the byte 'S' only when the count was 0 and the reader was not
// listening (or when forced); the reader takes the whole count with each
// byte it reads, or, after listening, without a byte.
//
// Thread safety: `sendWakeup` and `readWakeups` may run at once on
// different threads; `create` and `close` only while neither runs (the
// manager serialises them under its request-queue mutex).
class kuqmt_TcpTimerEventManager_ControlChannel {
  public:
    typedef kuqso_SocketHandle::Handle Handle;

    static const char k_WAKEUP_BYTE = 'S';

    // A connected channel; on failure both ends are -1 and the failure is
    // logged (see `create`).
    kuqmt_TcpTimerEventManager_ControlChannel();

    kuqmt_TcpTimerEventManager_ControlChannel(
                       const kuqmt_TcpTimerEventManager_ControlChannel &) =
                                                                      delete;
    kuqmt_TcpTimerEventManager_ControlChannel &operator=(
                 const kuqmt_TcpTimerEventManager_ControlChannel &) = delete;

    // Closes both ends.
    ~kuqmt_TcpTimerEventManager_ControlChannel();

    // Makes a new connected pair (the ends held before must be closed):
    // the read end non-blocking, the write end with TCP_NODELAY.  Returns
    // 0; on failure both ends become -1, an error record "(PID: %d) Failed
    // to create control channel (platformErrorCode = %d, rc = %d).\n" goes
    // to the low-level log and the failure's status is returned.
    int create();

    // Closes both ends, ignoring errors; both become -1.
    void close();

    // Counts one more request.  When requests were already counted or the
    // reader listens, and `force` is false, returns 0: a byte is on its
    // way, or the reader takes the request without one.  Otherwise sends
    // the wake-up byte (retrying an interrupted send) and returns 1; a
    // failed send takes the count back and returns the classified error
    // (`kuqso_SocketUtil::classify`).
    int sendWakeup(bool force);

    // Takes every counted request (the count becomes 0), then reads one
    // byte.  Returns the count taken, or -1 when the read fails or the
    // stream ended.
    int readWakeups();

    // Marks the reader as listening when nothing is counted: the requests
    // counted from then on send no byte (unless forced) until
    // `stopListening`.  False, and no change, when requests are counted
    // already (their byte is on its way).
    bool startListening();

    // True when requests are counted.
    bool hasWakeups() const
    {
        return 0 != (d_pendingWakeups.load(std::memory_order_relaxed) &
                     ~k_LISTENING);
    }

    // Ends listening and takes every request counted during it (the count
    // becomes 0); returns the count taken.
    int stopListening();

    Handle readEnd() const { return d_readEnd.load(); }
    Handle writeEnd() const { return d_writeEnd.load(); }

    // The requests counted and not yet taken.
    int pendingWakeups() const
    {
        return d_pendingWakeups.load() & ~k_LISTENING;
    }

    // How many reads succeeded and how many bytes they read.
    int numReads() const { return d_numReads.load(); }
    int numBytesRead() const { return d_numBytesRead.load(); }

  private:
    // The bit of `d_pendingWakeups` set while the reader listens; in the
    // same word as the count, so that a writer learns in one step whether
    // its request needs a byte.
    static const int k_LISTENING = 1 << 30;

    std::atomic<Handle> d_writeEnd;
    std::atomic<Handle> d_readEnd;
    char                d_byte;
    std::atomic<int>    d_numReads;
    std::atomic<int>    d_numBytesRead;
    std::atomic<int>    d_pendingWakeups;
};

struct kuqmt_TcpTimerEventManager_Request;

class kuqmt_TcpTimerEventManager : public kuqso_TimerEventManager {
  public:
    typedef kuqso_TimerEventManager::Callback Callback;
    typedef kuqso_TimerEventManager::Handle   Handle;

    // How often the control channel may be rebuilt before the contract
    // check reports it.
    enum { MAX_NUM_RETRIES = 3 };

    // States.
    enum { ENABLED = 0, DISABLED = 1 };

    // A disabled manager that collects time metrics.
    explicit kuqmt_TcpTimerEventManager(
                                  kyrma::Allocator *basicAllocator = nullptr);

    // A disabled manager; its socket event manager books its waits and its
    // work in the time metrics when `collectTimeMetrics` is true.
    explicit kuqmt_TcpTimerEventManager(
                                  bool              collectTimeMetrics,
                                  kyrma::Allocator *basicAllocator = nullptr);

    kuqmt_TcpTimerEventManager(const kuqmt_TcpTimerEventManager &) = delete;
    kuqmt_TcpTimerEventManager &operator=(
                                  const kuqmt_TcpTimerEventManager &) = delete;

    // Disables the manager, then destroys queued functions, timers and
    // registrations without running them.
    ~kuqmt_TcpTimerEventManager() override;

    // Starts the dispatcher thread with `attributes` and returns once it
    // runs: 0 (also when already enabled, and at once on the dispatcher
    // thread); -1 when no control channel could be made; the registration
    // or thread-creation error; or the error of the first wake-up.
    int enable(const kyrmt::ThreadAttributes &attributes =
                                                  kyrmt::ThreadAttributes());

    // Stops the dispatcher thread after the requests queued before this
    // call, joins it and closes the control channel: 0 (also when already
    // disabled); 1 on the dispatcher thread, where nothing changes; -1 when
    // the stop request cannot be delivered (the manager stays enabled).
    // Registrations, timers and queued functions stay for the next
    // `enable`.
    int disable();

    // Runs `function` on the dispatcher thread after its current iteration
    // (functions run in the order given).  While disabled, functions wait
    // until `enable`.  The job is taken over: a function wrapper or any
    // other callable converts to one (an lvalue is copied), and a job made
    // for the call is queued without a copy, its target (when small) with
    // no allocation either.
    void execute(kyrmt::Job &&function);

    // Discards, under the queue's lock, the functions queued by `execute`
    // that have not started to run; they are destroyed without running.
    void clearPendingFunctors();

    // Registers `callback` for `event` on `handle`.  From another thread
    // while enabled, the registration is queued and 0 returned (-1 when the
    // dispatcher cannot be woken: nothing is registered); otherwise the
    // socket event manager's result.
    int registerSocketEvent(Handle          handle,
                            int             event,
                            const Callback &callback) override;

    // Runs `callback` once on the dispatcher thread at the absolute
    // realtime-clock `expiryTime` (at once in the next iteration when it is
    // past).  Returns the timer's id, or null when the timer could not be
    // registered (the time queue is full, or the dispatcher could not be
    // woken for a new earliest timer).
    void *registerTimer(const kyrs::TimeInterval &expiryTime,
                        const Callback           &callback) override;

    // Moves the timer `timerId` to `expiryTime`: 0 when done, non-zero when
    // no such timer is queued.  When the dispatcher cannot be woken for the
    // new earliest timer, the timer is removed.
    int rescheduleTimer(const void               *timerId,
                        const kyrs::TimeInterval &expiryTime) override;

    // Removes the registration of `event` on `handle`, if any (queued when
    // called from another thread while enabled).
    void deregisterSocketEvent(Handle handle, int event) override;

    // Removes every registration of `handle` (queued likewise).
    void deregisterSocket(Handle handle) override;

    // Removes every socket registration (queued likewise); the control
    // channel stays registered.
    void deregisterAllSocketEvents() override;

    // Removes the timer `timerId` if it is still queued.  On the dispatcher
    // thread this also stops a timer of the batch being run that has not
    // run yet; from another thread, a timer already taken for running
    // still runs.
    void deregisterTimer(const void *timerId) override;

    // Removes every timer (and, on the dispatcher thread, the timers of the
    // running batch that have not run yet).
    void deregisterAllTimers() override;

    // `deregisterAllTimers`, then `deregisterAllSocketEvents`.
    void deregisterAll() override;

    // The socket event manager's answer: always true.
    bool canRegisterSockets() const override;

    // The number of queued timers.
    int numTimers() const override;

    // The number of events registered on `handle`; from another thread
    // while enabled it waits for the dispatcher's answer (-1 when the
    // dispatcher cannot be woken).
    int numSocketEvents(Handle handle) const override;

    // Socket events (never the control channel) plus timers.
    int numEvents() const override;

    // The socket events registered (never the control channel), read
    // atomically: a snapshot that any thread may take without waiting.
    int numTotalSocketEvents() const;

    // True when `event` is registered on `handle`; waits for the dispatcher
    // as `numSocketEvents` does (false when it cannot be woken).
    bool isRegistered(Handle handle, int event) const override;

    // True while the dispatcher thread runs.
    bool isEnabled() const;

    // True when called on the dispatcher thread.
    bool isDispatcherThread() const;

    // How often the control channel was rebuilt.
    int numControlChannelReinitializations() const;

    // The time metrics (categories 0 waiting, 1 working); fed only when
    // collecting.
    kuqso_TimeMetrics *timeMetrics() { return &d_timeMetrics; }

    // The control channel of the enabled period, or null while disabled;
    // for diagnostics and tests.  Use its ends only on the dispatcher
    // thread.
    const kuqmt_TcpTimerEventManager_ControlChannel *controlChannel() const
    {
        return d_controlChannel_p;
    }

  private:
    typedef kuqmt_TcpTimerEventManager_Request  Request;
    typedef kemcc::TimeQueue<Callback>          TimeQueue;
    typedef std::pmr::vector<kyrmt::Job>        ExecuteQueue;

    class RequestQueue;
    struct TimerBatch;

    // --- requests ---

    // A request of `kind` from the pool.
    Request *newRequest(int kind) const;
    void freeRequest(Request *request) const;

    // Queues `request` and wakes the dispatcher (always when `force`).
    // Returns 0, or the failure of the wake-up, after which the request is
    // no longer queued and belongs to the caller again.
    int post(Request *request, bool force) const;

    // Posts a request of `kind` for `handle` and `event` and waits for the
    // dispatcher's result; -1 when the wake-up fails.
    int postAndWait(int kind, Handle handle, int event) const;

    // Posts a fire-and-forget request; -1 when the wake-up fails (the
    // request is then freed).
    int postAsync(Request *request);

    // Runs `request` on the dispatcher thread (the table of kinds).
    void executeRequest(Request *request);

    // Completes a synchronous request with `result`.
    static void complete(Request *request, int result);

    // --- dispatcher thread ---

    void dispatcherLoop();
    void controlCallback();

    // After a failed wait: rebuilds a broken control channel, or else reads
    // the channel if it is readable.
    void serviceControlChannelAfterFailedWait();
    void runDueTimers();
    void runExecuteQueue(ExecuteQueue *spare);

    // Before a wait in poll (`earliest`: the first timer, or null): looks
    // for requests for a few microseconds, when the process may use
    // several processors, no socket but the control channel is registered,
    // no timer falls due in that time and the last looks did not come up
    // empty (`d_idleLook`).  Executes the requests counted
    // meanwhile and returns true; false when none came (or it did not look).
    bool listenBeforeWaiting(const kyrs::TimeInterval *earliest);

    // Takes `numRequests` requests from the queue into `d_takenRequests`
    // (fewer when fewer are queued); called with the queue's mutex held.
    void takeRequests(int numRequests);

    // Executes and forgets the requests in `d_takenRequests`.
    void executeTakenRequests();

    // Rebuilds the control channel; 0 or the registration failure.
    int rebuildControlChannel();

    // Posts the synchronisation request of a rebuilt channel and waits
    // for it; runs on a helper thread.
    void resynchronise();

    // Registers the control channel's read end for READ with the control
    // callback; the event manager's result.
    int registerControlChannel();

    // socketEventCount after a change made with the control channel
    // registered (enabled) or not.
    void updateSocketEventCount(bool controlChannelRegistered);

    // Waits until no helper thread of a rebuild runs any more.
    void waitForResynchronisers();

    // The dispatcher thread's `deregisterAllSocketEvents`: everything goes,
    // then the control channel is registered again (a failure to do so
    // is logged and aborts the process).
    void deregisterAllOnDispatcher();

    // --- operations outside the dispatcher thread ---

    // Under the state lock: `onRequest()` while enabled (read hold), else
    // `onDirect()` (write hold, the manager still disabled).
    template <class ON_REQUEST, class ON_DIRECT>
    int fromOtherThread(ON_REQUEST onRequest, ON_DIRECT onDirect) const;

    // Wakes the dispatcher with a request of `kind` for a new earliest
    // timer when enabled; 0, or -1 when the wake-up failed.
    int wakeForNewEarliestTimer(int kind);

    // The earliest queued expiry time; false when there is no timer.
    bool earliestTimer(kyrs::TimeInterval *result) const;

    static void *toTimerId(int handle);
    static int fromTimerId(const void *timerId);

    kyrma::Allocator                 *d_allocator_p;
    mutable kemma::ConcurrentPool     d_requestPool;
    RequestQueue                     *d_requestQueue_p;
    kyrmt::ThreadUtil::Handle         d_dispatcherThread;
    std::atomic<kyrmt::ThreadUtil::Id>
                                      d_dispatcherThreadId;   // 0: none
    std::atomic<int>                  d_state;
    std::atomic<int>                  d_terminate;
    mutable kyrmt::ReaderWriterLock   d_stateLock;
    kuqso_TimeMetrics                 d_timeMetrics;
    bool                              d_collectTimeMetrics;
    mutable kuqso_DefaultEventManager d_eventManager;
    ExecuteQueue                      d_executeQueue;
    // Not recursive: nothing runs under it but the queue's own moves and,
    // for the first function of a batch, the wake-up's post (which takes
    // only the request queue's lock).  Functions run and are destroyed
    // outside it, so one that queues another never meets it held.
    std::mutex                        d_executeQueueMutex;
    // Whether `d_executeQueue` held functions when last changed (written
    // under its mutex, read without): a hint that lets `execute` join a
    // queued batch without the state lock; the queue itself decides.
    std::atomic<bool>                 d_executeQueued{false};
    TimerBatch                       *d_currentBatch_p;
    mutable TimeQueue                 d_timeQueue;
    kuqmt_TcpTimerEventManager_ControlChannel
                                     *d_controlChannel_p;
    std::atomic<int>                  d_socketEventCount;
    std::atomic<int>                  d_numControlChannelReinitializations;

    // Helper threads of control-channel rebuilds still running.
    std::mutex                        d_resyncMutex;
    std::condition_variable           d_resyncDone;
    int                               d_numResynchronisers;

    // The requests of one read of the control channel (dispatcher only).
    std::pmr::vector<Request *>       d_takenRequests;

    // Whether the idle dispatcher looks before its next wait (dispatcher
    // only).
    kuqmt_IdleLook                    d_idleLook;
};

#endif
