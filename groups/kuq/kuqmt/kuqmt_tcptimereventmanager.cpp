#include <kuqmt_tcptimereventmanager.h>

#include <kuqso_eventtype.h>
#include <kuqso_ipv4address.h>
#include <kuqso_socketstatus.h>
#include <kuqso_socketutil.h>

#include <kyrma_allocator.h>
#include <kyrma_defaultallocator.h>
#include <kyrmt_condition.h>
#include <kyrmt_lockguard.h>
#include <kyrmt_spinners.h>
#include <kyrs_assert.h>
#include <kyrs_log.h>
#include <kyrs_logseverity.h>
#include <kyrs_systemtime.h>
#include <kyrs_timeinterval.h>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <utility>

// ---------------------------------------------------------------------------
// Requests

// One request of another thread to the dispatcher, in a block of the
// request pool.  Synchronous kinds (0, 1, 11, 12) carry the poster's
// completion mutex and condition; the poster frees them.  The dispatcher
// frees the other kinds once it has executed them.
struct kuqmt_TcpTimerEventManager_Request {
    enum Kind {
        e_SYNCHRONIZE        = 0,
        e_STOP               = 1,
        e_DEREGISTER_ALL     = 2,
        e_DEREGISTER_EVENT   = 4,
        e_DEREGISTER_SOCKET  = 5,
        e_REGISTER_EVENT     = 7,
        e_EXECUTE            = 8,
        e_REGISTER_TIMER     = 9,
        e_RESCHEDULE_TIMER   = 10,
        e_IS_REGISTERED      = 11,
        e_NUM_SOCKET_EVENTS  = 12
    };

    int                                  d_kind;
    kyrmt::Mutex                        *d_completionMutex_p;
    kyrmt::Condition                    *d_completionCondition_p;
    kuqso_SocketHandle::Handle           d_handle;
    int                                  d_event;
    kyrs::TimeInterval                   d_expiryTime;
    const void                          *d_timerId;
    kuqso_TimerEventManager::Callback    d_callback;
    int                                  d_result;   // -1 until stored
    bool                                 d_done;     // set with the result

    explicit kuqmt_TcpTimerEventManager_Request(int kind)
    : d_kind(kind)
    , d_completionMutex_p(nullptr)
    , d_completionCondition_p(nullptr)
    , d_handle(kuqso_SocketHandle::INVALID_SOCKET_HANDLE)
    , d_event(0)
    , d_expiryTime()
    , d_timerId(nullptr)
    , d_callback()
    , d_result(-1)
    , d_done(false)
    {
    }

    bool isSynchronous() const
    {
        return d_kind == e_SYNCHRONIZE || d_kind == e_STOP ||
               d_kind == e_IS_REGISTERED || d_kind == e_NUM_SOCKET_EVENTS;
    }
};

// The FIFO of queued requests: a ring that starts with 2 slots and doubles.
// Its mutex also serialises the counting of wake-ups against the
// dispatcher's taking of them, and the use of the control channel's write
// end against a rebuild of the channel, so that the count never exceeds
// the requests queued and a wake-up byte never goes to a closed handle.
// While closed (the manager is disabled) nothing can be queued.
class kuqmt_TcpTimerEventManager::RequestQueue {
  public:
    explicit RequestQueue(kyrma::Allocator *allocator)
    : d_ring(2, nullptr, allocator)
    , d_head(0)
    , d_size(0)
    , d_isOpen(false)
    {
    }

    RequestQueue(const RequestQueue &) = delete;
    RequestQueue &operator=(const RequestQueue &) = delete;

    kyrmt::Mutex *mutex() { return &d_mutex; }

    // The operations below are called with the mutex held.

    bool isOpen() const { return d_isOpen; }
    void setOpen(bool isOpen) { d_isOpen = isOpen; }
    int  size() const { return d_size; }

    void pushBack(Request *request)
    {
        if (d_size == static_cast<int>(d_ring.size())) {
            grow();
        }
        d_ring[(d_head + d_size) % d_ring.size()] = request;
        ++d_size;
    }

    // Null when empty.
    Request *popFront()
    {
        if (0 == d_size) {
            return nullptr;
        }
        Request *request = d_ring[d_head];
        d_head = (d_head + 1) % static_cast<int>(d_ring.size());
        --d_size;
        return request;
    }

    // Null when empty.
    Request *popBack()
    {
        if (0 == d_size) {
            return nullptr;
        }
        --d_size;
        return d_ring[(d_head + d_size) % d_ring.size()];
    }

  private:
    void grow()
    {
        std::pmr::vector<Request *> larger(d_ring.size() * 2, nullptr,
                                           d_ring.get_allocator());
        for (int i = 0; i < d_size; ++i) {
            larger[i] = d_ring[(d_head + i) % d_ring.size()];
        }
        d_ring.swap(larger);
        d_head = 0;
    }

    kyrmt::Mutex                d_mutex;
    std::pmr::vector<Request *> d_ring;
    int                         d_head;
    int                         d_size;
    bool                        d_isOpen;
};

// The due timers being run by the dispatcher; `deregisterTimer` and
// `deregisterAllTimers` on the dispatcher thread remove entries after
// `d_position`, the one running.
struct kuqmt_TcpTimerEventManager::TimerBatch {
    std::pmr::vector<TimeQueue::Item> d_items;
    std::size_t                       d_position;

    explicit TimerBatch(std::pmr::memory_resource *resource)
    : d_items(resource)
    , d_position(0)
    {
    }
};

namespace {

typedef kuqmt_TcpTimerEventManager_Request Request;

// How long an idle dispatcher looks for requests before it waits in poll.
// A request that comes within it (the next job of a requester on another
// core, a few microseconds away) then costs neither the poster a socket
// write nor the dispatcher a wake-up from poll and a read, which together
// take longer than the job; longer looks burn more of a core for the rarer
// requests that come later.
const long k_LISTEN_NANOSECONDS = 30 * 1000;

// A stack buffer this large holds the batch of due timers of one iteration
// in the common case, so that running timers allocates nothing.
const std::size_t k_TIMER_BATCH_BUFFER_SIZE = 2048;

template <class TYPE, class... ARGS>
TYPE *newObject(kyrma::Allocator *allocator, ARGS &&...args)
{
    void *block = allocator->allocate(sizeof(TYPE));
    try {
        return ::new (block) TYPE(std::forward<ARGS>(args)...);
    }
    catch (...) {
        allocator->deallocate(block);
        throw;
    }
}

template <class TYPE>
void deleteObject(kyrma::Allocator *allocator, TYPE *object)
{
    if (object) {
        object->~TYPE();
        allocator->deallocate(object);
    }
}

// Waits until the dispatcher completed the synchronous `request`.
void waitForCompletion(Request *request)
{
    kyrmt::LockGuard<kyrmt::Mutex> guard(request->d_completionMutex_p);
    while (!request->d_done) {
        request->d_completionCondition_p->wait(request->d_completionMutex_p);
    }
}

}  // namespace

// ---------------------------------------------------------------------------
// Control channel

kuqmt_TcpTimerEventManager_ControlChannel::
                                    kuqmt_TcpTimerEventManager_ControlChannel()
: d_writeEnd(kuqso_SocketHandle::INVALID_SOCKET_HANDLE)
, d_readEnd(kuqso_SocketHandle::INVALID_SOCKET_HANDLE)
, d_byte(k_WAKEUP_BYTE)
, d_numReads(0)
, d_numBytesRead(0)
, d_pendingWakeups(0)
{
    create();
}

kuqmt_TcpTimerEventManager_ControlChannel::
                                  ~kuqmt_TcpTimerEventManager_ControlChannel()
{
    close();
}

int kuqmt_TcpTimerEventManager_ControlChannel::create()
{
    Handle pair[2];
    int    error = 0;
    int    rc    = kuqso_SocketUtil::socketPair(pair, &error);
    if (0 != rc) {
        d_writeEnd = kuqso_SocketHandle::INVALID_SOCKET_HANDLE;
        d_readEnd  = kuqso_SocketHandle::INVALID_SOCKET_HANDLE;
        kyrs::Log::logFormatted(kyrs::LogSeverity::e_ERROR, __FILE__, __LINE__,
                                "(PID: %d) Failed to create control channel "
                                "(platformErrorCode = %d, rc = %d).\n",
                                static_cast<int>(::getpid()), error, rc);
        return rc;
    }
    d_writeEnd = pair[0];
    d_readEnd  = pair[1];
    // The dispatcher reads only when poll says so; a wake-up byte goes out
    // at once instead of waiting for more.
    kuqso_SocketUtil::setBlockingMode(pair[1],
                                      kuqso_SocketUtil::NON_BLOCKING);
    kuqso_SocketUtil::setOption(pair[0], IPPROTO_TCP, TCP_NODELAY, 1);
    return 0;
}

void kuqmt_TcpTimerEventManager_ControlChannel::close()
{
    const Handle invalid  = kuqso_SocketHandle::INVALID_SOCKET_HANDLE;
    const Handle writeEnd = d_writeEnd.exchange(invalid);
    const Handle readEnd  = d_readEnd.exchange(invalid);
    if (writeEnd >= 0) {
        kuqso_SocketUtil::close(writeEnd);
    }
    if (readEnd >= 0) {
        kuqso_SocketUtil::close(readEnd);
    }
}

int kuqmt_TcpTimerEventManager_ControlChannel::sendWakeup(bool force)
{
    // A count above 0 means a byte on its way; the listening bit, a reader
    // that will see the count without one.
    if (0 != d_pendingWakeups.fetch_add(1) && !force) {
        return 0;
    }
    int rc;
    do {
        int error = 0;
        rc = kuqso_SocketUtil::write(d_writeEnd.load(), &d_byte, 1, &error);
    } while (kuqso_SocketStatus::INTERRUPTED == rc);
    if (rc == 1) {
        return 1;
    }
    d_pendingWakeups.fetch_sub(1);
    return rc < 0 ? rc : kuqso_SocketStatus::UNCLASSIFIED;
}

int kuqmt_TcpTimerEventManager_ControlChannel::readWakeups()
{
    const int taken = d_pendingWakeups.exchange(0);
    char      byte;
    const int rc = kuqso_SocketUtil::read(d_readEnd.load(), &byte, 1);
    if (rc <= 0) {
        // The count stays for the channel that replaces this one: the
        // requests it stands for are still queued.
        d_pendingWakeups.fetch_add(taken);
        return -1;
    }
    d_numReads.fetch_add(1, std::memory_order_relaxed);
    d_numBytesRead.fetch_add(rc, std::memory_order_relaxed);
    return taken;
}

bool kuqmt_TcpTimerEventManager_ControlChannel::startListening()
{
    int nothingCounted = 0;
    return d_pendingWakeups.compare_exchange_strong(nothingCounted,
                                                    k_LISTENING);
}

int kuqmt_TcpTimerEventManager_ControlChannel::stopListening()
{
    return d_pendingWakeups.exchange(0) & ~k_LISTENING;
}

// ---------------------------------------------------------------------------
// Manager: creation and state

kuqmt_TcpTimerEventManager::kuqmt_TcpTimerEventManager(
                                             kyrma::Allocator *basicAllocator)
: kuqmt_TcpTimerEventManager(true, basicAllocator)
{
}

kuqmt_TcpTimerEventManager::kuqmt_TcpTimerEventManager(
                                         bool              collectTimeMetrics,
                                         kyrma::Allocator *basicAllocator)
: d_allocator_p(kyrma::DefaultAllocator::orDefault(basicAllocator))
, d_requestPool(sizeof(Request), kemma::BlockGrowth::e_GEOMETRIC,
                kemma::ConcurrentPool::k_DEFAULT_MAX_BLOCKS_PER_CHUNK,
                d_allocator_p)
, d_requestQueue_p(newObject<RequestQueue>(d_allocator_p, d_allocator_p))
, d_dispatcherThread()
, d_dispatcherThreadId(0)
, d_state(DISABLED)
, d_terminate(0)
, d_timeMetrics(2, 0, d_allocator_p)
, d_collectTimeMetrics(collectTimeMetrics)
, d_eventManager(collectTimeMetrics ? &d_timeMetrics : nullptr,
                 d_allocator_p)
, d_executeQueue(d_allocator_p)
, d_currentBatch_p(nullptr)
, d_timeQueue(d_allocator_p)
, d_controlChannel_p(nullptr)
, d_socketEventCount(0)
, d_numControlChannelReinitializations(0)
, d_numResynchronisers(0)
, d_takenRequests(d_allocator_p)
{
    d_executeQueue.reserve(4);
}

kuqmt_TcpTimerEventManager::~kuqmt_TcpTimerEventManager()
{
    disable();
    d_executeQueue.clear();
    deleteObject(d_allocator_p, d_controlChannel_p);
    deleteObject(d_allocator_p, d_requestQueue_p);
}

bool kuqmt_TcpTimerEventManager::isDispatcherThread() const
{
    const kyrmt::ThreadUtil::Id id = d_dispatcherThreadId.load();
    return 0 != id && kyrmt::ThreadUtil::selfId() == id;
}

bool kuqmt_TcpTimerEventManager::isEnabled() const
{
    return ENABLED == d_state.load();
}

int kuqmt_TcpTimerEventManager::numControlChannelReinitializations() const
{
    return d_numControlChannelReinitializations.load();
}

int kuqmt_TcpTimerEventManager::registerControlChannel()
{
    return d_eventManager.registerSocketEvent(
                                 d_controlChannel_p->readEnd(),
                                 kuqso_EventType::READ,
                                 [this] { controlCallback(); });
}

int kuqmt_TcpTimerEventManager::enable(
                                     const kyrmt::ThreadAttributes &attributes)
{
    if (isDispatcherThread()) {
        return 0;
    }
    kyrmt::WriteLockGuard<kyrmt::ReaderWriterLock> guard(&d_stateLock);
    if (ENABLED == d_state.load()) {
        return 0;
    }

    {
        kyrmt::LockGuard<kyrmt::Mutex> queueGuard(d_requestQueue_p->mutex());
        deleteObject(d_allocator_p, d_controlChannel_p);
        d_controlChannel_p = nullptr;
        d_controlChannel_p =
            newObject<kuqmt_TcpTimerEventManager_ControlChannel>(
                                                               d_allocator_p);
    }
    if (d_controlChannel_p->readEnd() < 0) {
        return -1;
    }

    int rc = registerControlChannel();
    if (0 != rc) {
        std::printf("%s(%d): Failed to register controlChannel for READ "
                    "events in kuqmt_TcpTimerEventManager constructor\n",
                    __FILE_NAME__, __LINE__);
        std::fflush(stdout);
        return rc;
    }

    // The dispatcher is joined by `disable`, whatever the caller asked.
    kyrmt::ThreadAttributes joinable(attributes);
    joinable.setDetachedState(kyrmt::ThreadAttributes::e_CREATE_JOINABLE);
    d_terminate = 0;
    {
        kyrmt::LockGuard<kyrmt::Mutex> queueGuard(d_requestQueue_p->mutex());
        d_requestQueue_p->setOpen(true);
    }
    rc = kyrmt::ThreadUtil::createWithAttributes(&d_dispatcherThread,
                                                 joinable,
                                                 [this] { dispatcherLoop(); });
    if (0 != rc) {
        {
            kyrmt::LockGuard<kyrmt::Mutex> queueGuard(
                                                   d_requestQueue_p->mutex());
            d_requestQueue_p->setOpen(false);
        }
        // Nothing may count the control channel while disabled.
        d_eventManager.deregisterSocketEvent(d_controlChannel_p->readEnd(),
                                             kuqso_EventType::READ);
        return rc;
    }

    // Returns once the dispatcher runs its loop and reads the channel.
    kyrmt::Mutex     mutex;
    kyrmt::Condition condition;
    Request         *request = newRequest(Request::e_SYNCHRONIZE);
    request->d_completionMutex_p     = &mutex;
    request->d_completionCondition_p = &condition;
    rc = post(request, true);
    if (0 == rc) {
        waitForCompletion(request);
    }
    freeRequest(request);
    return rc;
}

int kuqmt_TcpTimerEventManager::disable()
{
    if (isDispatcherThread()) {
        return 1;
    }
    kyrmt::WriteLockGuard<kyrmt::ReaderWriterLock> guard(&d_stateLock);
    if (DISABLED == d_state.load()) {
        return 0;
    }
    Request *request = newRequest(Request::e_STOP);
    if (0 != post(request, false)) {
        freeRequest(request);
        return -1;
    }
    kyrmt::ThreadUtil::join(&d_dispatcherThread);
    freeRequest(request);
    d_dispatcherThreadId = 0;
    d_state              = DISABLED;

    // Whatever is still queued was posted after the dispatcher's last read
    // (only the helper of a rebuild can do that): complete or drop it, and
    // queue nothing more.
    {
        kyrmt::LockGuard<kyrmt::Mutex> queueGuard(d_requestQueue_p->mutex());
        d_requestQueue_p->setOpen(false);
        while (Request *left = d_requestQueue_p->popFront()) {
            if (left->isSynchronous()) {
                complete(left, -1);
            }
            else {
                freeRequest(left);
            }
        }
    }
    waitForResynchronisers();

    d_eventManager.deregisterSocketEvent(d_controlChannel_p->readEnd(),
                                         kuqso_EventType::READ);
    updateSocketEventCount(false);
    {
        kyrmt::LockGuard<kyrmt::Mutex> queueGuard(d_requestQueue_p->mutex());
        deleteObject(d_allocator_p, d_controlChannel_p);
        d_controlChannel_p = nullptr;
    }
    return 0;
}

void kuqmt_TcpTimerEventManager::waitForResynchronisers()
{
    std::unique_lock<std::mutex> lock(d_resyncMutex);
    d_resyncDone.wait(lock, [this] { return 0 == d_numResynchronisers; });
}

// ---------------------------------------------------------------------------
// Requests

Request *kuqmt_TcpTimerEventManager::newRequest(int kind) const
{
    void *block = d_requestPool.allocate();
    return ::new (block) Request(kind);
}

void kuqmt_TcpTimerEventManager::freeRequest(Request *request) const
{
    request->~Request();
    d_requestPool.deallocate(request);
}

int kuqmt_TcpTimerEventManager::post(Request *request, bool force) const
{
    kyrmt::LockGuard<kyrmt::Mutex> guard(d_requestQueue_p->mutex());
    if (!d_requestQueue_p->isOpen()) {
        return -1;
    }
    // Queued before it is counted: the count never exceeds the queue.
    d_requestQueue_p->pushBack(request);
    const int rc = d_controlChannel_p->sendWakeup(force);
    if (rc < 0) {
        d_requestQueue_p->popBack();   // the one just added: we hold the lock
        return rc;
    }
    return 0;
}

int kuqmt_TcpTimerEventManager::postAsync(Request *request)
{
    if (0 != post(request, false)) {
        freeRequest(request);
        return -1;
    }
    return 0;
}

int kuqmt_TcpTimerEventManager::postAndWait(int    kind,
                                            Handle handle,
                                            int    event) const
{
    kyrmt::Mutex     mutex;
    kyrmt::Condition condition;
    Request         *request = newRequest(kind);
    request->d_completionMutex_p     = &mutex;
    request->d_completionCondition_p = &condition;
    request->d_handle                = handle;
    request->d_event                 = event;
    int result = -1;
    if (0 == post(request, false)) {
        waitForCompletion(request);
        result = request->d_result;
    }
    freeRequest(request);
    return result;
}

void kuqmt_TcpTimerEventManager::complete(Request *request, int result)
{
    if (!request->d_completionMutex_p) {
        request->d_result = result;
        request->d_done   = true;
        return;
    }
    kyrmt::LockGuard<kyrmt::Mutex> guard(request->d_completionMutex_p);
    request->d_result = result;
    request->d_done   = true;
    request->d_completionCondition_p->signal();
}

void kuqmt_TcpTimerEventManager::updateSocketEventCount(
                                                 bool controlChannelRegistered)
{
    d_socketEventCount = d_eventManager.numEvents() -
                         (controlChannelRegistered ? 1 : 0);
}

void kuqmt_TcpTimerEventManager::executeRequest(Request *request)
{
    switch (request->d_kind) {
      case Request::e_SYNCHRONIZE: {
        complete(request, 0);
      } break;
      case Request::e_STOP: {
        d_terminate = 1;
        complete(request, 0);
      } break;
      case Request::e_DEREGISTER_ALL: {
        deregisterAllOnDispatcher();
        freeRequest(request);
      } break;
      case Request::e_DEREGISTER_EVENT: {
        d_eventManager.deregisterSocketEvent(request->d_handle,
                                             request->d_event);
        updateSocketEventCount(true);
        freeRequest(request);
      } break;
      case Request::e_DEREGISTER_SOCKET: {
        d_eventManager.deregisterSocket(request->d_handle);
        updateSocketEventCount(true);
        freeRequest(request);
      } break;
      case Request::e_REGISTER_EVENT: {
        d_eventManager.registerSocketEvent(request->d_handle,
                                           request->d_event,
                                           request->d_callback);
        updateSocketEventCount(true);
        freeRequest(request);
      } break;
      case Request::e_IS_REGISTERED: {
        complete(request, d_eventManager.isRegistered(request->d_handle,
                                                      request->d_event)
                              ? 1
                              : 0);
      } break;
      case Request::e_NUM_SOCKET_EVENTS: {
        complete(request, d_eventManager.numSocketEvents(request->d_handle));
      } break;
      default: {   // wake-ups only: execute, new earliest timer
        freeRequest(request);
      } break;
    }
}

// ---------------------------------------------------------------------------
// Dispatcher thread

void kuqmt_TcpTimerEventManager::controlCallback()
{
    int numRequests;
    {
        kyrmt::LockGuard<kyrmt::Mutex> guard(d_requestQueue_p->mutex());
        numRequests = d_controlChannel_p->readWakeups();
        takeRequests(numRequests);
    }
    if (numRequests < 0) {
        const int rc = rebuildControlChannel();
        KYRS_ASSERT_OPT(0 == rc);
        return;
    }
    executeTakenRequests();
}

void kuqmt_TcpTimerEventManager::takeRequests(int numRequests)
{
    for (int i = 0; i < numRequests; ++i) {
        Request *request = d_requestQueue_p->popFront();
        if (!request) {
            break;
        }
        d_takenRequests.push_back(request);
    }
}

void kuqmt_TcpTimerEventManager::executeTakenRequests()
{
    for (Request *request : d_takenRequests) {
        executeRequest(request);
    }
    d_takenRequests.clear();
}

bool kuqmt_TcpTimerEventManager::listenBeforeWaiting(
                                         const kyrs::TimeInterval *earliest)
{
    if (!kyrmt::Spinners::canSpin() || 0 != d_socketEventCount.load()) {
        return false;   // the look would delay the other sockets' events
    }
    if (earliest &&
        *earliest - kyrs::SystemTime::nowRealtimeClock() <
            kyrs::TimeInterval(0, k_LISTEN_NANOSECONDS)) {
        return false;   // the timer falls due first
    }
    if (!d_idleLook.shouldLook()) {
        return false;   // the last looks found nothing
    }
    if (!d_controlChannel_p->startListening()) {
        return false;   // a byte is on its way: poll finds it at once
    }
    if (d_collectTimeMetrics) {
        d_timeMetrics.switchTo(0);   // looking is waiting
    }
    const kyrmt::Spinners::Scope looking;
    const auto end = std::chrono::steady_clock::now() +
                     std::chrono::nanoseconds(k_LISTEN_NANOSECONDS);
    bool found = false;
    for (;;) {
        for (int i = 0; i < 32 && !found; ++i) {   // a clock read per 32
            found = d_controlChannel_p->hasWakeups();
            kyrmt::ThreadUtil::pause();
        }
        if (found || std::chrono::steady_clock::now() >= end) {
            break;
        }
        if (kyrmt::Spinners::holdEveryProcessor()) {
            kyrmt::ThreadUtil::yield();   // the poster may need this one
        }
    }
    if (d_collectTimeMetrics) {
        d_timeMetrics.switchTo(1);
    }
    int numRequests;
    {
        // Under the lock that writers count under: a request counted after
        // this sends its byte again.
        kyrmt::LockGuard<kyrmt::Mutex> guard(d_requestQueue_p->mutex());
        numRequests = d_controlChannel_p->stopListening();
        takeRequests(numRequests);
    }
    d_idleLook.lookEnded(0 != numRequests);
    if (0 == numRequests) {
        return false;
    }
    executeTakenRequests();
    return true;
}

int kuqmt_TcpTimerEventManager::rebuildControlChannel()
{
    ++d_numControlChannelReinitializations;
    KYRS_ASSERT_OPT(d_numControlChannelReinitializations <= MAX_NUM_RETRIES);

    d_eventManager.deregisterSocket(d_controlChannel_p->readEnd());
    {
        // Posters use the write end under this lock only.
        kyrmt::LockGuard<kyrmt::Mutex> guard(d_requestQueue_p->mutex());
        d_controlChannel_p->close();
        const int rc = d_controlChannel_p->create();
        KYRS_ASSERT_OPT(0 == rc);
        if (0 != rc) {
            return rc;
        }
    }

    const int rc = registerControlChannel();
    if (0 != rc) {
        kyrs::Log::logFormatted(kyrs::LogSeverity::e_ERROR, __FILE__, __LINE__,
                                "(PID: %d) Failed to register controlChannel "
                                "for READ events in "
                                "kuqmt_TcpTimerEventManager constructor "
                                "(platformErrorCode: %d, rc = %d).\n",
                                static_cast<int>(::getpid()), errno, rc);
        return rc;
    }

    // Requests whose byte went with the old channel are still counted; a
    // forced byte on the new one makes the dispatcher take them.  Only
    // another thread can post it and wait.
    {
        std::lock_guard<std::mutex> lock(d_resyncMutex);
        ++d_numResynchronisers;
    }
    kyrmt::ThreadAttributes detached;
    detached.setDetachedState(kyrmt::ThreadAttributes::e_CREATE_DETACHED);
    kyrmt::ThreadUtil::Handle handle;
    const int threadRc = kyrmt::ThreadUtil::createWithAttributes(
                                              &handle, detached,
                                              [this] { resynchronise(); });
    if (0 != threadRc) {
        {
            std::lock_guard<std::mutex> lock(d_resyncMutex);
            --d_numResynchronisers;
        }
        const int rc = threadRc;
        KYRS_ASSERT_OPT(0 == rc);
    }
    return 0;
}

void kuqmt_TcpTimerEventManager::resynchronise()
{
    kyrmt::Mutex     mutex;
    kyrmt::Condition condition;
    Request         *request = newRequest(Request::e_SYNCHRONIZE);
    request->d_completionMutex_p     = &mutex;
    request->d_completionCondition_p = &condition;
    if (0 == post(request, true)) {
        waitForCompletion(request);
    }
    freeRequest(request);

    // The last touch of this manager: `disable` waits for it.
    std::lock_guard<std::mutex> lock(d_resyncMutex);
    --d_numResynchronisers;
    d_resyncDone.notify_all();
}

bool kuqmt_TcpTimerEventManager::earliestTimer(
                                          kyrs::TimeInterval *result) const
{
    return 0 == d_timeQueue.minTime(result);
}

void kuqmt_TcpTimerEventManager::dispatcherLoop()
{
    d_dispatcherThreadId = kyrmt::ThreadUtil::selfId();
    if (d_collectTimeMetrics) {
        d_timeMetrics.switchTo(1);
    }
    ExecuteQueue spare(d_allocator_p);
    spare.reserve(4);
    d_state = ENABLED;

    while (!d_terminate.load()) {
        bool hasFunctions;
        {
            std::lock_guard<std::mutex> guard(d_executeQueueMutex);
            hasFunctions = !d_executeQueue.empty();
        }
        kyrs::TimeInterval earliest;
        const bool         hasTimer = !hasFunctions && earliestTimer(&earliest);
        int                rc       = 0;
        if (hasFunctions) {
            rc = d_eventManager.dispatch(kyrs::TimeInterval(), 0);
        }
        else if (listenBeforeWaiting(hasTimer ? &earliest : nullptr)) {
            // The requests came while looking and have run: no wait.
        }
        else if (hasTimer) {
            rc = d_eventManager.dispatch(earliest, 0);
        }
        else {
            rc = d_eventManager.dispatch(0);
        }

        if (rc < 0) {
            serviceControlChannelAfterFailedWait();
        }

        runExecuteQueue(&spare);

        if (0 < d_timeQueue.length()) {
            runDueTimers();
        }
    }

    if (d_collectTimeMetrics) {
        d_timeMetrics.switchTo(0);
    }
}

void kuqmt_TcpTimerEventManager::serviceControlChannelAfterFailedWait()
{
    // A failed wait may mean a broken control channel.
    const Handle      readEnd = d_controlChannel_p->readEnd();
    kuqso_IPv4Address peer;
    if (0 != kuqso_SocketUtil::peerAddress(&peer, readEnd)) {
        const int rc = rebuildControlChannel();
        KYRS_ASSERT_OPT(0 == rc);
        return;
    }
    // The channel is sound: another registration (a handle closed while
    // still registered) failed the wait.  Requests keep flowing, so that
    // the owner can still deregister it, and `disable` still stops.
    const kyrs::TimeInterval now;   // long past: look without waiting
    if (kuqso_SocketUtil::READABLE ==
        kuqso_SocketUtil::waitForIo(readEnd, kuqso_SocketUtil::READABLE,
                                    &now)) {
        controlCallback();
    }
}

void kuqmt_TcpTimerEventManager::runExecuteQueue(ExecuteQueue *spare)
{
    {
        std::lock_guard<std::mutex> guard(d_executeQueueMutex);
        d_executeQueue.swap(*spare);
        d_executeQueued.store(false, std::memory_order_relaxed);
    }
    for (kyrmt::Job &function : *spare) {
        function();
    }
    spare->clear();
}

void kuqmt_TcpTimerEventManager::runDueTimers()
{
    alignas(std::max_align_t) char buffer[k_TIMER_BATCH_BUFFER_SIZE];
    std::pmr::monotonic_buffer_resource arena(buffer, sizeof buffer,
                                              d_allocator_p);
    TimerBatch batch(&arena);
    d_currentBatch_p = &batch;
    d_timeQueue.popDue(kyrs::SystemTime::nowRealtimeClock(), &batch.d_items);
    for (batch.d_position = 0; batch.d_position < batch.d_items.size();
         ++batch.d_position) {
        // The callback may remove the entries after it, never its own.
        Callback callback(std::move(batch.d_items[batch.d_position].data()));
        callback();
    }
    d_currentBatch_p = nullptr;
}

void kuqmt_TcpTimerEventManager::deregisterAllOnDispatcher()
{
    d_eventManager.deregisterAll();
    const int rc = registerControlChannel();
    if (0 != rc) {
        kyrs::Log::logFormatted(kyrs::LogSeverity::e_ERROR, __FILE__, __LINE__,
                                "(PID: %d) Failed to register controlChannel "
                                "after 'deregisterAllSocketEvents' "
                                "(platformErrorCode: %d, rc = %d),\n",
                                static_cast<int>(::getpid()), errno, rc);
        std::abort();
    }
    d_socketEventCount = 0;
}

// ---------------------------------------------------------------------------
// Queued functions

void kuqmt_TcpTimerEventManager::execute(kyrmt::Job &&function)
{
    // A copy the caller's function needed was made before this call (the
    // dispatcher takes the same lock for every batch, and a copy may
    // allocate); under the lock the job only moves.
    if (isDispatcherThread()) {
        std::lock_guard<std::mutex> guard(d_executeQueueMutex);
        d_executeQueue.push_back(std::move(function));
        d_executeQueued.store(true, std::memory_order_relaxed);
        return;
    }
    if (d_executeQueued.load(std::memory_order_relaxed)) {
        // Behind a batch still queued the function only joins it: the
        // batch's first function made the wake-up (or, disabled, waits for
        // the next dispatcher, which runs what it finds), so neither the
        // state nor its lock matters.  A batch taken meanwhile leaves the
        // queue empty: then as the first of a batch.
        std::lock_guard<std::mutex> guard(d_executeQueueMutex);
        if (!d_executeQueue.empty()) {
            d_executeQueue.push_back(std::move(function));
            return;
        }
    }
    kyrmt::ReadLockGuard<kyrmt::ReaderWriterLock> stateGuard(&d_stateLock);
    std::lock_guard<std::mutex>                    guard(d_executeQueueMutex);
    d_executeQueue.push_back(std::move(function));
    // Only the first function of a batch wakes the dispatcher, which runs
    // every function queued by then.
    if (ENABLED == d_state.load() && 1 == d_executeQueue.size() &&
        0 != postAsync(newRequest(Request::e_EXECUTE))) {
        d_executeQueue.pop_back();
    }
    d_executeQueued.store(!d_executeQueue.empty(), std::memory_order_relaxed);
}

void kuqmt_TcpTimerEventManager::clearPendingFunctors()
{
    ExecuteQueue discarded(d_allocator_p);
    {
        std::lock_guard<std::mutex> guard(d_executeQueueMutex);
        d_executeQueue.swap(discarded);
        d_executeQueued.store(false, std::memory_order_relaxed);
    }
    // Destroyed outside the lock: a function may own objects whose
    // destructors queue functions again.
}

// ---------------------------------------------------------------------------
// Socket operations

template <class ON_REQUEST, class ON_DIRECT>
int kuqmt_TcpTimerEventManager::fromOtherThread(ON_REQUEST onRequest,
                                                ON_DIRECT  onDirect) const
{
    for (;;) {
        {
            kyrmt::ReadLockGuard<kyrmt::ReaderWriterLock> guard(&d_stateLock);
            if (ENABLED == d_state.load()) {
                return onRequest();
            }
        }
        // Disabled: no dispatcher touches the socket event manager, and the
        // write hold keeps `enable` out while this thread does.
        kyrmt::WriteLockGuard<kyrmt::ReaderWriterLock> guard(&d_stateLock);
        if (DISABLED == d_state.load()) {
            return onDirect();
        }
        // Enabled meanwhile: go through the dispatcher after all.
    }
}

int kuqmt_TcpTimerEventManager::registerSocketEvent(Handle          handle,
                                                    int             event,
                                                    const Callback &callback)
{
    if (isDispatcherThread()) {
        const int rc = d_eventManager.registerSocketEvent(handle, event,
                                                          callback);
        updateSocketEventCount(true);
        return rc;
    }
    return fromOtherThread(
        [&] {
            Request *request    = newRequest(Request::e_REGISTER_EVENT);
            request->d_handle   = handle;
            request->d_event    = event;
            request->d_callback = callback;
            return postAsync(request);
        },
        [&] {
            const int rc = d_eventManager.registerSocketEvent(handle, event,
                                                              callback);
            updateSocketEventCount(false);
            return rc;
        });
}

void kuqmt_TcpTimerEventManager::deregisterSocketEvent(Handle handle,
                                                       int    event)
{
    if (isDispatcherThread()) {
        d_eventManager.deregisterSocketEvent(handle, event);
        updateSocketEventCount(true);
        return;
    }
    fromOtherThread(
        [&] {
            Request *request  = newRequest(Request::e_DEREGISTER_EVENT);
            request->d_handle = handle;
            request->d_event  = event;
            return postAsync(request);
        },
        [&] {
            d_eventManager.deregisterSocketEvent(handle, event);
            updateSocketEventCount(false);
            return 0;
        });
}

void kuqmt_TcpTimerEventManager::deregisterSocket(Handle handle)
{
    if (isDispatcherThread()) {
        d_eventManager.deregisterSocket(handle);
        updateSocketEventCount(true);
        return;
    }
    fromOtherThread(
        [&] {
            Request *request  = newRequest(Request::e_DEREGISTER_SOCKET);
            request->d_handle = handle;
            return postAsync(request);
        },
        [&] {
            d_eventManager.deregisterSocket(handle);
            updateSocketEventCount(false);
            return 0;
        });
}

void kuqmt_TcpTimerEventManager::deregisterAllSocketEvents()
{
    if (isDispatcherThread()) {
        deregisterAllOnDispatcher();
        return;
    }
    fromOtherThread(
        [&] { return postAsync(newRequest(Request::e_DEREGISTER_ALL)); },
        [&] {
            d_eventManager.deregisterAll();
            d_socketEventCount = 0;
            return 0;
        });
}

int kuqmt_TcpTimerEventManager::numSocketEvents(Handle handle) const
{
    if (isDispatcherThread()) {
        return d_eventManager.numSocketEvents(handle);
    }
    return fromOtherThread(
        [&] {
            return postAndWait(Request::e_NUM_SOCKET_EVENTS, handle, 0);
        },
        [&] { return d_eventManager.numSocketEvents(handle); });
}

bool kuqmt_TcpTimerEventManager::isRegistered(Handle handle, int event) const
{
    if (isDispatcherThread()) {
        return d_eventManager.isRegistered(handle, event);
    }
    return 1 == fromOtherThread(
        [&] {
            return postAndWait(Request::e_IS_REGISTERED, handle, event);
        },
        [&] { return d_eventManager.isRegistered(handle, event) ? 1 : 0; });
}

bool kuqmt_TcpTimerEventManager::canRegisterSockets() const
{
    return d_eventManager.canRegisterSockets();
}

int kuqmt_TcpTimerEventManager::numTotalSocketEvents() const
{
    return d_socketEventCount.load();
}

int kuqmt_TcpTimerEventManager::numEvents() const
{
    return d_socketEventCount.load() + numTimers();
}

// ---------------------------------------------------------------------------
// Timers

void *kuqmt_TcpTimerEventManager::toTimerId(int handle)
{
    const std::uint32_t bits = static_cast<std::uint32_t>(handle);
    return reinterpret_cast<void *>(static_cast<std::uintptr_t>(bits));
}

int kuqmt_TcpTimerEventManager::fromTimerId(const void *timerId)
{
    return static_cast<int>(static_cast<std::uint32_t>(
                                   reinterpret_cast<std::uintptr_t>(timerId)));
}

int kuqmt_TcpTimerEventManager::wakeForNewEarliestTimer(int kind)
{
    kyrmt::ReadLockGuard<kyrmt::ReaderWriterLock> guard(&d_stateLock);
    if (ENABLED != d_state.load()) {
        return 0;   // the dispatcher reads the queue when it starts
    }
    return postAsync(newRequest(kind));
}

void *kuqmt_TcpTimerEventManager::registerTimer(
                                       const kyrs::TimeInterval &expiryTime,
                                       const Callback           &callback)
{
    int       isNewTop = 0;
    const int handle   = d_timeQueue.add(expiryTime, callback, nullptr,
                                         &isNewTop);
    if (-1 == handle) {
        return nullptr;   // the queue is full
    }
    if (isNewTop && !isDispatcherThread() &&
        0 != wakeForNewEarliestTimer(Request::e_REGISTER_TIMER)) {
        d_timeQueue.remove(handle, nullptr);
        return nullptr;
    }
    return toTimerId(handle);
}

int kuqmt_TcpTimerEventManager::rescheduleTimer(
                                       const void               *timerId,
                                       const kyrs::TimeInterval &expiryTime)
{
    const int handle   = fromTimerId(timerId);
    int       isNewTop = 0;
    const int rc = d_timeQueue.update(handle, nullptr, expiryTime,
                                      &isNewTop);
    if (0 == rc && isNewTop && !isDispatcherThread() &&
        0 != wakeForNewEarliestTimer(Request::e_RESCHEDULE_TIMER)) {
        d_timeQueue.remove(handle, nullptr);
    }
    return rc;
}

void kuqmt_TcpTimerEventManager::deregisterTimer(const void *timerId)
{
    const int handle = fromTimerId(timerId);
    d_timeQueue.remove(handle, nullptr);
    if (isDispatcherThread() && d_currentBatch_p) {
        std::pmr::vector<TimeQueue::Item> &items = d_currentBatch_p->d_items;
        for (std::size_t i = d_currentBatch_p->d_position + 1;
             i < items.size();
             ++i) {
            if (items[i].handle() == handle) {
                items.erase(items.begin() + i);
                break;
            }
        }
    }
}

void kuqmt_TcpTimerEventManager::deregisterAllTimers()
{
    d_timeQueue.removeAll();
    if (isDispatcherThread() && d_currentBatch_p) {
        std::pmr::vector<TimeQueue::Item> &items = d_currentBatch_p->d_items;
        items.erase(items.begin() + d_currentBatch_p->d_position + 1,
                    items.end());
    }
}

void kuqmt_TcpTimerEventManager::deregisterAll()
{
    deregisterAllTimers();
    deregisterAllSocketEvents();
}

int kuqmt_TcpTimerEventManager::numTimers() const
{
    return d_timeQueue.length();
}
