/*
 * Runs client connections and listeners over one network interface and moves their work onto two
 * queues. connect files a record under an id, and its open, data and close jobs all go to the one
 * queue picked for it, which keeps them in order. Requester events find their record through the
 * session's correlator and are queued rather than handled on the spot. d_lock guards the maps,
 * d_stopped and d_requester; each record has its own lock, taken first where both are held. start
 * must succeed before listen or connect accept anything.
 */
#include <a_moxhud_channelfactory.h>

#include <a_moxhud_channel.h>
#include <a_moxhud_channelfactoryservice.h>

#include <moxd_multifixedqueuethreadpool.h>
#include <moxsc_channeldecorator.h>
#include <moxsc_channelfactoryevent.h>
#include <moxu_atomicvalidator.h>

#include <hudp_clientsession.h>
#include <hudp_interface.h>
#include <hudp_requester.h>
#include <hudt_event.h>
#include <hudt_message.h>

#include <kemcc_fixedqueue.h>
#include <kivl_logstream.h>
#include <kuwb_blobutil.h>
#include <kyrma_defaultallocator.h>
#include <kyrma_sharedptrutil.h>
#include <kyrmt_lockguard.h>
#include <kyrmt_semaphore.h>
#include <kyrs_systemtime.h>

#include <cstdint>
#include <memory_resource>
#include <mutex>
#include <set>
#include <utility>

KIVL_LOG_SET_CATEGORY("MOX.SHUD.CHANNELFACTORY");

namespace a_moxhud {

namespace {

typedef kyrmt::LockGuard<kyrmt::Mutex> Guard;
typedef moxd::MultiFixedQueueThreadPool<kemcc::FixedQueue, ChannelFactory_Event> QueuePool;

const int k_QUEUE_CAPACITY = 2000;
const int k_NUM_QUEUES     = 2;

// The queue whose job or data the calling thread is running, so that a
// wait for that very queue can be skipped instead of never ending.
thread_local const ChannelFactory *t_runningFactory = nullptr;
// -1 while the thread runs no queue job, which matches no real queue, as these are numbered 0 and
// 1.
thread_local int                   t_runningQueue   = -1;

// Marks the calling thread as running one queue for the life of the object. The old values are put
// back rather than cleared, so a nested run, even for another factory, leaves the outer mark
// intact.
struct RunningQueue {
    const ChannelFactory *d_savedFactory;
    int                   d_savedQueue;

    RunningQueue(const ChannelFactory *factory, int queue)
    : d_savedFactory(t_runningFactory), d_savedQueue(t_runningQueue)
    {
        t_runningFactory = factory;
        t_runningQueue   = queue;
    }
    ~RunningQueue()
    {
        t_runningFactory = d_savedFactory;
        t_runningQueue   = d_savedQueue;
    }
};

// The id itself becomes the pointer value, so it must never be dereferenced, only turned back into
// a number as fillHandle's deleter does.
void *idToPointer(int id)
{
    return reinterpret_cast<void *>(static_cast<std::intptr_t>(id));
}

}  // namespace

struct ChannelFactory::Imp {
    QueuePool d_pool;

    Imp(const QueuePool::Config &config, kyrma::Allocator *allocator)
    : d_pool(config, allocator)
    {
    }
};

// ---------------------------------------------------------------------------
// Records

void *ChannelFactory_Handle::idPointer() const
{
    return idToPointer(d_id);
}

ChannelFactory_Connection::~ChannelFactory_Connection() = default;

// Releases what the event holds, including anything captured by its job. The job must go too:
// processEvent looks at it first, so one left behind in a reused event would run in place of the
// data.
void ChannelFactory_Event::reset()
{
    d_session.reset();
    d_job = nullptr;
    d_data.removeAll();
}

// ---------------------------------------------------------------------------
// Construction

ChannelFactory::ChannelFactory(kemmt::ThreadPool     *threadPool,
                               kemmt::EventScheduler *eventScheduler,
                               hudp::Interface       *networkInterface,
                               kyrma::Allocator      *basicAllocator)
: d_interface_p(networkInterface)
, d_sourceId(0)
, d_messageConverter(&ChannelFactory::defaultMessageToBlob)
, d_blobBufferFactory_p(nullptr)
, d_stopped(true)
, d_nextId(1)
, d_nextQueue(1)
, d_allocator_p(kyrma::DefaultAllocator::orDefault(basicAllocator))
{
    // Each event goes to processEvent with its queue number. Threads come from the shared
    // threadPool, as dedicatedThreads is false, so no queue has a thread of its own; the running
    // queue is therefore marked per event, not per thread.
    QueuePool::Config config(
        k_NUM_QUEUES,
        [this](int queue, void *, QueuePool::Event *event, std::int64_t) {
            processEvent(queue, event);
        },
        [](moxd::MultiFixedQueueThreadPool_QueueCreatorRet *, int,
           kyrma::Allocator *allocator) -> QueuePool::Queue * {
            return QueuePool::newQueue(allocator, k_QUEUE_CAPACITY, allocator);
        },
        d_allocator_p);
    config.threadPool       = threadPool;
    config.eventScheduler   = eventScheduler;
    config.dedicatedThreads = false;
    d_imp.reset(new Imp(config, d_allocator_p));
}

ChannelFactory::~ChannelFactory() = default;

int ChannelFactory::numQueues() const
{
    return k_NUM_QUEUES;
}

// Stored without a lock, while queueData calls the converter from whichever thread brings the
// data; so it has to be set before sessions exist.
void ChannelFactory::setMessageConverter(const MessageConverter &converter)
{
    d_messageConverter = converter;
}

void ChannelFactory::setUserDataHook(const UserDataHook &hook)
{
    d_userDataHook = hook;
}

int ChannelFactory::sessionQueue(int id) const
{
    Guard guard(&d_lock);
    auto  found = d_clientSessions.find(id);
    return found == d_clientSessions.end() ? -1 : found->second->d_queueId;
}

int ChannelFactory::numClientSessions() const
{
    Guard guard(&d_lock);
    return static_cast<int>(d_clientSessions.size());
}

int ChannelFactory::numListeners() const
{
    Guard guard(&d_lock);
    return static_cast<int>(d_listeners.size());
}

// ---------------------------------------------------------------------------
// Start and stop

int ChannelFactory::start()
{
    if (!d_interface_p) {
        KIVL_LOG_ERROR << "No network interface to open sessions on.";
        return -1;
    }
    // Order matters: the requester is in place before the pool runs jobs, and d_stopped is cleared
    // last, so listen and connect are refused until both are ready.
    kyrma::ManagedPtr<hudp::Requester> requester = d_interface_p->createRequester(
        [this](const std::vector<hudt::Event> &events) { onRequesterEvents(events); });
    {
        Guard guard(&d_lock);
        d_requester = kyrma::SharedPtrUtil::toShared(std::move(requester), d_allocator_p);
    }
    const int rc = d_imp->d_pool.start();
    if (0 != rc) {
        // Shifts the pool's code so that it cannot be mistaken for the -1 above: 2 becomes 19 and
        // -2 becomes -21.
        return rc * 10 - 1;
    }
    Guard guard(&d_lock);
    d_stopped = false;
    return 0;
}

void ChannelFactory::stop()
{
    std::map<int, std::shared_ptr<ChannelFactory_Service>> listeners;
    {
        // Setting d_stopped and collecting the work happen under one lock, so no connect or listen
        // can slip in between. The close jobs posted here may start at once, but they wait for
        // d_lock before erasing from the map, so the loop is not disturbed.
        Guard guard(&d_lock);
        d_stopped = true;
        listeners.swap(d_listeners);
        for (const auto &entry : d_clientSessions) {
            postClose(entry.second->d_queueId, entry.first);
        }
    }
    // Outside the lock: shutting a listener down waits for close jobs on
    // the queues, which may need the lock themselves.
    for (const auto &entry : listeners) {
        endListener(entry.second);
    }
    d_imp->d_pool.stop();
    std::shared_ptr<hudp::Requester> requester;
    {
        Guard guard(&d_lock);
        requester.swap(d_requester);
    }
}

void ChannelFactory::endListener(const std::shared_ptr<ChannelFactory_Service> &service)
{
    // Ending the streams while the service is still registered lets every
    // client see its empty final response; the interface drops answers of
    // a service it no longer knows.  The second pass ends connections
    // accepted in between.
    service->shutdown();
    d_interface_p->unregisterService(service.get(), service->url());
    service->shutdown();
}

// ---------------------------------------------------------------------------
// Listen and connect

std::shared_ptr<ChannelFactory_Handle>
ChannelFactory::makeHandle(const Callback          &callback,
                           moxsc::ChannelDecorator *decorator,
                           std::shared_ptr<void>    userData)
{
    std::shared_ptr<ChannelFactory_Handle> handle = std::allocate_shared<ChannelFactory_Handle>(
        std::pmr::polymorphic_allocator<ChannelFactory_Handle>(d_allocator_p));
    // Ids start at 1, which keeps the pointer made from the first one from being null. An id is
    // used up even when listen or connect then refuses.
    handle->d_id        = d_nextId.fetch_add(1);
    handle->d_decorator = decorator;
    handle->d_callback  = callback;
    handle->d_userData  = std::move(userData);
    return handle;
}

// Turns an id into an owning handle: id 5 travels as pointer value 5, and releasing the handle
// ends in cancel(5). If that id is already closed, cancel returns -1, which is ignored here. A
// caller passing null gets no automatic cancel. The deleter holds this, so the factory must
// outlive the handle.
void ChannelFactory::fillHandle(Handle *handle, int id)
{
    if (!handle) {
        return;
    }
    *handle = Handle(idToPointer(id),
                     [this](void *pointer) {
                         cancel(static_cast<int>(reinterpret_cast<std::intptr_t>(pointer)));
                     },
                     std::pmr::polymorphic_allocator<char>(d_allocator_p));
}

int ChannelFactory::listen(Handle                  *handle,
                           const Callback          &callback,
                           moxsc::ChannelDecorator *decorator,
                           const std::string       &endpoint,
                           std::shared_ptr<void>    userData)
{
    std::shared_ptr<ChannelFactory_Handle> record =
        makeHandle(callback, decorator, std::move(userData));
    std::shared_ptr<ChannelFactory_Service> service =
        std::allocate_shared<ChannelFactory_Service>(
            std::pmr::polymorphic_allocator<ChannelFactory_Service>(d_allocator_p), this, record,
            endpoint, d_allocator_p);
    // Held across the registration and the insert, so stop either makes this call fail or finds
    // the listener in d_listeners. On failure nothing is stored.
    Guard guard(&d_lock);
    if (d_stopped) {
        return -1;
    }
    const int rc = d_interface_p->registerService(
        endpoint, kyrma::ManagedPtrUtil::share(service, d_allocator_p));
    if (0 != rc) {
        return rc;
    }
    d_listeners[record->d_id] = service;
    fillHandle(handle, record->d_id);
    return 0;
}

int ChannelFactory::connect(Handle                      *handle,
                            const Callback              &callback,
                            moxsc::ChannelDecorator     *decorator,
                            const std::string           &endpoint,
                            const moxsc::ConnectOptions &options,
                            std::shared_ptr<void>        userData)
{
    std::shared_ptr<ChannelFactory_Handle> record =
        makeHandle(callback, decorator, std::move(userData));
    std::shared_ptr<ChannelFactory_SessionInfo> info =
        std::allocate_shared<ChannelFactory_SessionInfo>(
            std::pmr::polymorphic_allocator<ChannelFactory_SessionInfo>(d_allocator_p));
    info->d_handle       = record;
    info->d_url          = endpoint;
    // Chosen once and kept for every job of this connection; the order of open, data and close
    // depends on it not changing.
    info->d_queueId      = nextQueue();
    info->d_validator    = std::allocate_shared<moxu::AtomicValidator>(
        std::pmr::polymorphic_allocator<moxu::AtomicValidator>(d_allocator_p));
    info->d_options      = options;
    info->d_attemptsLeft = options.numAttempts;

    Guard guard(&d_lock);
    if (d_stopped) {
        return -1;
    }
    d_clientSessions[record->d_id] = info;
    // Queued while d_lock is held. openClientSession takes that lock to fetch the requester, so
    // the first attempt cannot report to the callback before the handle below is filled.
    scheduleOpen(info, kyrs::TimeInterval());
    fillHandle(handle, record->d_id);
    return 0;
}

int ChannelFactory::nextQueue()
{
    // The counter starts at 1, so successive calls give queues 1, 0, 1, 0.
    return d_nextQueue.fetch_add(1) % k_NUM_QUEUES;
}

// ---------------------------------------------------------------------------
// Cancel

int ChannelFactory::cancel(int id)
{
    std::shared_ptr<ChannelFactory_Service> listener;
    {
        Guard guard(&d_lock);
        auto  session = d_clientSessions.find(id);
        if (session != d_clientSessions.end()) {
            const int queue = session->second->d_queueId;
            postClose(queue, id);
            // release gives up the guard without unlocking, so the mutex is unlocked by hand. It
            // must be free before the wait, because closeSession takes it on the queue being
            // waited for.
            guard.release()->unlock();
            // The waiting job goes in behind the close job, so on return the close has run, except
            // when called from that very queue: there it runs after the current job.
            waitForQueues(std::vector<int>(1, queue));
            return 0;
        }
        auto found = d_listeners.find(id);
        if (found == d_listeners.end()) {
            return -1;
        }
        listener = found->second;
        d_listeners.erase(found);
    }
    endListener(listener);
    return 0;
}

void ChannelFactory::waitForQueues(const std::vector<int> &queues)
{
    std::set<int> distinct(queues.begin(), queues.end());
    if (t_runningFactory == this) {
        // Our own queue runs the close right after the current job.
        distinct.erase(t_runningQueue);
    }
    kyrmt::Semaphore done;
    int              waits = 0;
    for (int queue : distinct) {
        // Only jobs the pool accepted are counted, as a refused one would never post. Each job
        // refers to the semaphore on this stack, so the function must wait for all of them before
        // returning.
        if (0 == schedule(queue, [&done] { done.post(); }, kyrs::TimeInterval(), nullptr)) {
            ++waits;
        }
    }
    for (int i = 0; i < waits; ++i) {
        done.wait();
    }
}

// ---------------------------------------------------------------------------
// Queue work

int ChannelFactory::schedule(int                                           queue,
                             const Job                                    &job,
                             const kyrs::TimeInterval                     &due,
                             const std::shared_ptr<moxu::AtomicValidator> &validator)
{
    QueuePool::EventPtr event = d_imp->d_pool.getEvent();
    event->context.d_job = job;
    event->releaseTime   = due;
    event->validator     = validator;
    return d_imp->d_pool.enqueueEvent(std::move(event), queue);
}

// Converts on the calling thread, then leaves delivery to the session's queue. The event holds a
// shared reference, so the record survives until its data is handled, even if it has left the map
// by then.
void ChannelFactory::queueData(const std::shared_ptr<ChannelFactory_Connection> &session,
                               const hudt::Message                              &message)
{
    QueuePool::EventPtr event = d_imp->d_pool.getEvent();
    event->context.d_session = session;
    event->context.d_data    = d_blobBufferFactory_p ? kuwb::Blob(d_blobBufferFactory_p, d_allocator_p)
                                                     : kuwb::Blob(d_allocator_p);
    const int rc = d_messageConverter(&event->context.d_data, message);
    if (0 != rc) {
        std::string peer;
        {
            Guard guard(&session->d_lock);
            if (session->d_channel_p && !session->d_closed) {
                peer = session->d_channel_p->peerUri();
            }
        }
        KIVL_LOG_WARN << "Peer sent an invalid HUD message." << "  Ret: " << rc
                      << ", Peer: " << peer;
    }
    d_imp->d_pool.enqueueEvent(std::move(event), session->d_queueId);
}

void ChannelFactory::processEvent(int queue, void *opaque)
{
    QueuePool::Event *event = static_cast<QueuePool::Event *>(opaque);
    if (QueuePool::Event::e_REGULAR != event->type) {
        return;
    }
    RunningQueue         running(this, queue);
    ChannelFactory_Event &context = event->context;
    if (context.d_job) {
        context.d_job();
        return;
    }
    const std::shared_ptr<ChannelFactory_Connection> &session = context.d_session;
    if (!session) {
        return;
    }
    Channel *channel = nullptr;
    {
        Guard guard(&session->d_lock);
        if (!session->d_channel_p) {
            KIVL_LOG_ERROR << "Received event for session without channel.";
            return;
        }
        // Must be tested before the pointer is used: closeSession sets d_closed and lets the
        // channel go, but leaves d_channel_p as it was.
        if (session->d_closed) {
            return;
        }
        channel = session->d_channel_p;
    }
    // Only this queue closes the channel, so it stays open while we deliver.
    channel->deliver(&context.d_data);
}

void ChannelFactory::scheduleOpen(const std::shared_ptr<ChannelFactory_SessionInfo> &info,
                                  const kyrs::TimeInterval                          &due)
{
    schedule(info->d_queueId, [this, info] { openClientSession(info); }, due, nullptr);
}

int ChannelFactory::postClose(int queue, int id)
{
    return schedule(queue, [this, id] { closeSession(id); }, kyrs::TimeInterval(), nullptr);
}

// ---------------------------------------------------------------------------
// Client sessions

void ChannelFactory::openClientSession(const std::shared_ptr<ChannelFactory_SessionInfo> &info)
{
    // The lock is held until the channel is stored, so a session-closed event arriving on another
    // thread during openSession waits for it. Data that arrives early is queued behind this job
    // and finds the channel set.
    std::unique_lock<kyrmt::Mutex> lock(info->d_lock);
    if (info->d_closed) {
        return;
    }
    std::shared_ptr<hudp::Requester> requester;
    {
        Guard guard(&d_lock);
        requester = d_requester;
    }
    kyrma::ManagedPtr<hudp::ClientSession> session;
    // The correlator carries a shared reference to the record, by which onRequesterEvents finds it
    // again. A missing requester, as after stop, counts as failure -1, and so does a result of 0
    // without a session.
    const int rc = requester ? requester->openSession(&session,
                                                      hudt::Correlator(std::shared_ptr<void>(info)),
                                                      info->d_url)
                             : -1;
    if (0 != rc || !session) {
        failAttempt(info, moxsc::Status(0, moxsc::Status::e_CONNECTION, 0 != rc ? rc : -1,
                                        "HUD openSession failed"));
        return;
    }
    const int                              queue     = info->d_queueId;
    const int                              id        = info->d_handle->d_id;
    const std::shared_ptr<moxu::AtomicValidator> validator = info->d_validator;
    std::shared_ptr<Channel> channel = std::allocate_shared<Channel>(
        std::pmr::polymorphic_allocator<Channel>(d_allocator_p), std::move(session),
        [this, queue, validator](const Job &job, const kyrs::TimeInterval &due) {
            schedule(queue, job, due, validator);
        },
        [this, queue, id] { postClose(queue, id); }, info->d_url, d_sourceId, d_allocator_p);
    // Two views of one channel: d_channel_p keeps the concrete type for deliver and closeNow,
    // while d_channel owns it and is replaced by the decorated channel in completeConnect.
    info->d_channel_p = channel.get();
    info->d_channel   = channel;

    const std::shared_ptr<ChannelFactory_Handle> handle = info->d_handle;
    if (handle->d_decorator) {
        lock.unlock();
        handle->d_decorator->decorate(
            kyrma::ManagedPtrUtil::share(std::shared_ptr<moxsc::Channel>(channel), d_allocator_p),
            [this, info](const moxsc::Status &status, kyrma::ManagedPtr<moxsc::Channel> *decorated) {
                onClientChannelDecorated(info, status, decorated);
            },
            handle->d_userData.get());
        return;
    }
    kyrma::ManagedPtr<moxsc::Channel> managed =
        kyrma::ManagedPtrUtil::share(std::shared_ptr<moxsc::Channel>(channel), d_allocator_p);
    handle->d_callback(moxsc::ChannelFactoryEvent::e_CHANNEL_UP, moxsc::Status(),
                       handle->idPointer(), &managed, handle->d_userData.get());
}

void ChannelFactory::failAttempt(const std::shared_ptr<ChannelFactory_SessionInfo> &info,
                                 const moxsc::Status                               &status)
{
    // Called with the info's lock held.
    const std::shared_ptr<ChannelFactory_Handle> handle = info->d_handle;
    // With numAttempts 3 the count goes 2, 1, 0: two failures report e_CONNECT_ATTEMPT_FAILED and
    // the third e_CONNECT_FAILED. A value of 1 or less makes the first failure final.
    --info->d_attemptsLeft;
    const bool retry = info->d_attemptsLeft > 0;
    handle->d_callback(retry ? moxsc::ChannelFactoryEvent::e_CONNECT_ATTEMPT_FAILED
                             : moxsc::ChannelFactoryEvent::e_CONNECT_FAILED,
                       status, handle->idPointer(), nullptr, handle->d_userData.get());
    if (info->d_closed) {
        return;   // the callback ended the request
    }
    if (retry) {
        scheduleOpen(info, kyrs::SystemTime::nowRealtimeClock() + info->d_options.interval);
    }
    else {
        closeSession(handle->d_id);
    }
}

void ChannelFactory::onClientChannelDecorated(
                              const std::shared_ptr<ChannelFactory_SessionInfo> &info,
                              const moxsc::Status                               &status,
                              kyrma::ManagedPtr<moxsc::Channel>                 *channel)
{
    // The result is not acted on here, whatever thread the decorator reports from; it is carried
    // to the record's queue, where it takes its turn with data and close. Shared ownership lets
    // the job hold the channel until then; the pointer stays null if the decorator hands over
    // none.
    std::shared_ptr<moxsc::Channel> decorated;
    if (channel && *channel) {
        decorated = kyrma::SharedPtrUtil::toShared(std::move(*channel), d_allocator_p);
    }
    schedule(info->d_queueId, [this, info, status, decorated] {
        completeConnect(info, status, decorated);
    }, kyrs::TimeInterval(), nullptr);
}

void ChannelFactory::completeConnect(const std::shared_ptr<ChannelFactory_SessionInfo> &info,
                                     const moxsc::Status                               &status,
                                     const std::shared_ptr<moxsc::Channel>             &channel)
{
    Guard guard(&info->d_lock);
    // The session may have been closed while it was being decorated; the user then gets no
    // e_CHANNEL_UP for it.
    if (info->d_closed) {
        return;
    }
    if (!status.isSuccess()) {
        // The refused channel's network session would otherwise stay open
        // (and keep this record alive through its correlator).
        if (info->d_channel_p) {
            info->d_channel_p->closeNetworkSession();
        }
        info->d_channel.reset();
        info->d_channel_p = nullptr;
        failAttempt(info, status);
        return;
    }
    // From here the record owns the decorated channel, while d_channel_p still points at the one
    // beneath it, so the decorated channel has to keep that one alive.
    info->d_channel = channel;
    const std::shared_ptr<ChannelFactory_Handle> handle = info->d_handle;
    kyrma::ManagedPtr<moxsc::Channel> managed = kyrma::ManagedPtrUtil::share(channel, d_allocator_p);
    handle->d_callback(moxsc::ChannelFactoryEvent::e_CHANNEL_UP, moxsc::Status(),
                       handle->idPointer(), &managed, handle->d_userData.get());
}

void ChannelFactory::onRequesterEvents(const std::vector<hudt::Event> &events)
{
    for (const hudt::Event &event : events) {
        std::shared_ptr<ChannelFactory_SessionInfo> info;
        if (event.session && event.session->correlator().isObject()) {
            // The cast relies on this factory putting nothing but its own records into session
            // correlators, as openClientSession does.
            info = std::static_pointer_cast<ChannelFactory_SessionInfo>(
                event.session->correlator().object());
        }
        if (!info) {
            KIVL_LOG_WARN << "Received event without session.  Ignoring.";
            continue;
        }
        switch (event.type) {
        case hudt::EventType::e_RESPONSE_MESSAGE:
        case hudt::EventType::e_SESSION_MESSAGE:
            queueData(info, event.message);
            if (hudt::EventType::e_RESPONSE_MESSAGE == event.type && event.isFinal) {
                // The server ended the stream of the first request: it has
                // closed its channel.  Without this the client would write
                // into a closed connection for ever; its data still comes
                // first.
                postClose(info->d_queueId, info->d_handle->d_id);
            }
            break;
        case hudt::EventType::e_SESSION_CLOSED:
        case hudt::EventType::e_REQUEST_CLOSED: {
            Guard guard(&info->d_lock);
            // Marked at once, ahead of the queue: data still waiting there is dropped by
            // processEvent, unlike after a final response, where it is delivered first.
            // closeSession does not test the flag, so the posted job still closes the channel.
            info->d_closed = true;
            postClose(info->d_queueId, info->d_handle->d_id);
        } break;
        default:
            KIVL_LOG_WARN << "Received unexpected hud event." << "  Event: " << event;
            break;
        }
    }
}

void ChannelFactory::closeSession(int id)
{
    std::shared_ptr<ChannelFactory_SessionInfo> info;
    {
        Guard guard(&d_lock);
        // Several causes can post a close for one id: cancel, stop, the channel's own close, a
        // final response or a session event. The first job to run erases the entry; later ones
        // find none and return.
        auto  found = d_clientSessions.find(id);
        if (found == d_clientSessions.end()) {
            return;
        }
        info = found->second;
        d_clientSessions.erase(found);
    }
    // The record's lock is never taken while the factory lock is held.
    info->d_validator->invalidate();
    Guard guard(&info->d_lock);
    info->d_closed = true;
    // Without a channel there is nothing to shut down; d_closed alone then makes a pending open
    // job return without trying.
    if (info->d_channel_p) {
        info->d_channel_p->closeNow();
        info->d_channel.reset();
    }
}

// Joins the payload elements in order and ignores their type names: "ab" and "cd" arrive as
// "abcd". An empty message, such as a server's final response, adds nothing and is no error.
int ChannelFactory::defaultMessageToBlob(kuwb::Blob *blob, const hudt::Message &message)
{
    for (const hudt::MessageElement &element : message.payload()) {
        kuwb::BlobUtil::append(blob, element.data());
    }
    return 0;
}

}  // namespace a_moxhud
