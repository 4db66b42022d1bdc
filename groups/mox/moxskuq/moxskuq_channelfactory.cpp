/*
 * Turns the sessions of a classic session pool into messaging channels for listen and connect
 * requests, and reports their progress to the requester's callback. A request files a record and a
 * session factory under a fresh id before the pool starts work on it. The pool's new sessions then
 * pass through allocateSession, an optional decorator and allocationDone, and end in
 * deallocateSession. State events take a separate path through sessionStateCallback, which finds
 * the record again by id. The request maps, the handle index and the retired factories share
 * d_mutex, which is not held while a requester's callback runs.
 */
#include <moxskuq_channelfactory.h>

#include <moxskuq_dummykuqmtsessionfactory.h>
#include <moxskuq_tcpendpoint.h>

#include <moxsc_channeldecorator.h>
#include <moxsc_channelfactoryevent.h>

#include <kivl_logstream.h>
#include <kuqmt_asyncchannel.h>
#include <kuqmt_channelpool.h>
#include <kuqso_ipv4address.h>
#include <kuqso_resolveutil.h>
#include <kyrma_defaultallocator.h>
#include <kyrma_sharedptrutil.h>
#include <kyrs_assert.h>
#include <kyrs_highresolutiontimer.h>

#include <netinet/in.h>

#include <sstream>
#include <thread>

namespace moxskuq {
namespace {

KIVL_LOG_SET_CATEGORY("MOXSKUQ.CHANNELFACTORY");

typedef kyrmt::LockGuard<kyrmt::Mutex> Guard;

// The session-limit error: at most one per window.
const std::int64_t k_THROTTLE_WINDOW = 5000000000LL;

std::string addressText(const void *address)
{
    std::ostringstream stream;
    stream << address;
    return stream.str();
}

}  // namespace

// The pool's states count from 1 and the table from 0, so state 1 gives names[0], "SessionPool:
// SESSION_UP". Values outside 1 to 10 give a text with the number, such as "(* UNKNOWN: 0 *)" for
// 0. The order of the table must follow the numbering of the states.
std::string ChannelFactory::sessionStateName(int state)
{
    static const char *const names[] = {
        "SessionPool: SESSION_UP",
        "SessionPool: SESSION_DOWN",
        "SessionPool: SESSION_ALLOC_FAILED",
        "SessionPool: SESSION_STARTUP_FAILED",
        "SessionPool: WRITE_CACHE_LOWWAT",
        "SessionPool: WRITE_CACHE_HIWAT",
        "SessionPool: ACCEPT_FAILED",
        "SessionPool: CONNECT_ATTEMPT_FAILED",
        "SessionPool: CONNECT_FAILED",
        "SessionPool: CONNECT_ABORTED",
    };
    if (1 <= state && state <= 10) {
        return names[state - 1];
    }
    return "(* UNKNOWN: " + std::to_string(state) + " *)";
}

ChannelFactory::ChannelFactory(
                          const std::string                    &name,
                          const kuqmt_ChannelPoolConfiguration &configuration,
                          kyrma::Allocator                     *basicAllocator)
: d_allocator_p(kyrma::DefaultAllocator::orDefault(basicAllocator))
, d_name(name)
, d_config(configuration)
, d_hasSocketOptions(false)
, d_sourceId(0)
, d_started(false)
, d_lookup(HostnameLookup::system())
, d_clock(&kyrs::HighResolutionTimer::nanoseconds)
, d_nextRequestId(0)
, d_throttleCount(0)
, d_throttleWindowStart(0)
, d_sessionPool(configuration,
                [this](int state, int source, void *userData) {
                    poolStateCallback(state, source, userData);
                },
                d_allocator_p)
{
}

ChannelFactory::ChannelFactory(
                          const std::string                    &name,
                          kuwb::BlobBufferFactory              *blobFactory,
                          const kuqmt_ChannelPoolConfiguration &configuration,
                          kyrma::Allocator                     *basicAllocator)
: ChannelFactory(name, blobFactory, configuration, kuqso_SocketOptions(), 0,
                 basicAllocator)
{
    // The delegated constructor has set the flag for the placeholder options. Clearing it makes
    // request() pass a null pointer to the pool instead of a set of default options.
    d_hasSocketOptions = false;
}

ChannelFactory::ChannelFactory(
                          const std::string                    &name,
                          kuwb::BlobBufferFactory              *blobFactory,
                          const kuqmt_ChannelPoolConfiguration &configuration,
                          const kuqso_SocketOptions            &socketOptions,
                          int                                   sourceId,
                          kyrma::Allocator                     *basicAllocator)
: d_allocator_p(kyrma::DefaultAllocator::orDefault(basicAllocator))
, d_name(name)
, d_config(configuration)
, d_socketOptions(socketOptions)
, d_hasSocketOptions(true)
, d_sourceId(sourceId)
, d_started(false)
, d_lookup(HostnameLookup::system())
, d_clock(&kyrs::HighResolutionTimer::nanoseconds)
, d_nextRequestId(0)
, d_throttleCount(0)
, d_throttleWindowStart(0)
, d_sessionPool(blobFactory, configuration,
                [this](int state, int source, void *userData) {
                    poolStateCallback(state, source, userData);
                },
                d_allocator_p)
{
}

ChannelFactory::~ChannelFactory()
{
    // stop() returns early when the factory was not started or is already stopped, so the pool is
    // stopped once more directly, whatever state the factory is in.
    stop();
    d_sessionPool.stop();
}

std::string ChannelFactory::named() const
{
    // Brings its own trailing space, so a name "a" gives "(a) " and an unnamed factory adds
    // nothing to the log line.
    return d_name.empty() ? std::string() : "(" + d_name + ") ";
}

// The lookup is stored without the mutex and copied into each channel by allocateSession. Set it,
// like the domain suffix, before start(); channels that already exist keep what they were built
// with.
void ChannelFactory::setHostnameLookup(const HostnameLookup &lookup)
{
    d_lookup = lookup;
}

void ChannelFactory::setDomainSuffix(const std::string &suffix)
{
    d_domainSuffix = suffix;
}

// The clock must count in nanoseconds, the unit of the throttle window. It is read without a lock
// in poolStateCallback, so replace it before the pool runs.
void ChannelFactory::setClock(const std::function<std::int64_t()> &clock)
{
    d_clock = clock;
}

// ---------------------------------------------------------------------------
// Start and stop

int ChannelFactory::start()
{
    const int rc = d_sessionPool.start();
    // Set on success only, so that after a failed start stop() has nothing to undo and
    // allocateSession refuses sessions.
    if (0 == rc) {
        d_started = true;
    }
    return rc;
}

void ChannelFactory::stop()
{
    // The exchange lets one caller through when several threads stop at once, and from then on
    // allocateSession refuses new sessions.
    if (!d_started.exchange(false)) {
        return;
    }
    d_sessionPool.stop();
    // Declared outside the locked block, so the records and the user data they own are released
    // after the mutex is free. A destructor of user data may then call back into this class
    // without a deadlock.
    std::map<int, RecordPtr>                   requests;
    std::unordered_map<int, SessionFactoryPtr> factories;
    {
        Guard guard(&d_mutex);
        d_index.clear();
        requests.swap(d_requests);
        // The swap has to come before the loop, because retireIfInUse() skips a factory that is
        // still found in d_sessionFactories.
        factories.swap(d_sessionFactories);
        // A session whose handle something still holds is deallocated
        // later, through its factory.
        for (const auto &entry : factories) {
            retireIfInUse(entry.second);
        }
    }
}

// Counts listeners until they are closed and connect requests until they fail or their session is
// deallocated, so an established connection still counts here.
int ChannelFactory::numRequests() const
{
    Guard guard(&d_mutex);
    return int(d_requests.size());
}

// ---------------------------------------------------------------------------
// Requests

int ChannelFactory::listen(Handle                  *handle,
                           const Callback          &callback,
                           moxsc::ChannelDecorator *decorator,
                           const std::string       &endpoint,
                           std::shared_ptr<void>    userData)
{
    // The null options are what marks the request as a listener in request().
    return request(handle, callback, decorator, endpoint, nullptr,
                   std::move(userData));
}

int ChannelFactory::connect(Handle                      *handle,
                            const Callback              &callback,
                            moxsc::ChannelDecorator     *decorator,
                            const std::string           &endpoint,
                            const moxsc::ConnectOptions &options,
                            std::shared_ptr<void>        userData)
{
    return request(handle, callback, decorator, endpoint, &options,
                   std::move(userData));
}

// Shared path of listen and connect: non-null options mean connect. Returns -1 for an endpoint
// that does not parse or a listener's host that does not resolve, otherwise the pool's own result.
// Nothing is registered before these two checks pass.
int ChannelFactory::request(Handle                      *handle,
                            const Callback              &callback,
                            moxsc::ChannelDecorator     *decorator,
                            const std::string           &endpoint,
                            const moxsc::ConnectOptions *options,
                            std::shared_ptr<void>        userData)
{
    TcpEndpoint uri;
    if (0 != uri.parse(endpoint)) {
        return -1;
    }
    // A listener is bound to the interface its URI names, not to all.
    kuqso_IPv4Address local(htonl(INADDR_ANY), uri.port());
    if (!options && !uri.host().empty() && uri.host() != "0.0.0.0" &&
        0 != kuqso_ResolveUtil::getAddress(&local, uri.host().c_str())) {
        KIVL_LOG_ERROR << named() << "Cannot resolve the host of '"
                       << endpoint << "'";
        return -1;
    }

    RecordPtr record      = std::make_shared<Record>();
    record->d_callback    = callback;
    record->d_userData    = std::move(userData);
    record->d_isConnect   = options != nullptr;
    SessionFactoryPtr sessionFactory =
        std::make_shared<DummyKuqmtSessionFactory>(
            decorator, this, d_config.maxConnections(), d_allocator_p);

    const int id = ++d_nextRequestId;
    {
        // The record and the session factory are filed before the pool is called, because events
        // and sessions may arrive before that call returns and are matched by this id. The lock
        // ends before the pool call, so a callback made from within it can take the mutex.
        Guard guard(&d_mutex);
        sessionFactory->setRequestId(id);
        d_requests[id]         = record;
        d_sessionFactories[id] = sessionFactory;
    }
    const kuqso_SocketOptions *socketOptions =
        d_hasSocketOptions ? &d_socketOptions : nullptr;
    // Holds its own copy of the callback, so a failure can still be reported after the record has
    // been forgotten. The request id, and not a pointer to the record, links an event to its
    // request.
    kuqmt_SessionPool::SessionStateCallback stateCallback =
        [this, id, callback](int state, int poolHandle,
                             kuqmt_Session *session, void *data) {
            sessionStateCallback(id, callback, state, poolHandle, session,
                                 data);
        };
    // The pool gets raw pointers to the session factory and the user data. The maps own both,
    // which is why a factory with live sessions is moved to d_retired when its request ends.
    const int rc =
        options ? d_sessionPool.connect(&record->d_poolHandle, stateCallback,
                                        uri.host().c_str(), uri.port(),
                                        options->numAttempts,
                                        options->interval,
                                        sessionFactory.get(),
                                        record->d_userData.get(),
                                        socketOptions)
                : d_sessionPool.listen(&record->d_poolHandle, stateCallback,
                                       local, sessionFactory.get(),
                                       record->d_userData.get(),
                                       socketOptions);
    // The pool refused the request, so the entries made above are taken out again and the caller's
    // handle is left alone.
    if (0 != rc) {
        forget(id);
        return rc;
    }
    const int poolHandle = record->d_poolHandle;
    // The handle owns an int with the pool handle, and releasing its last copy closes the request.
    // The deleter uses this factory, so handles have to be released while the factory exists. A
    // caller that passes null gets no such means of closing.
    if (handle) {
        *handle = std::shared_ptr<int>(new int(poolHandle),
                                       [this](int *pool) {
                                           closeRequest(*pool);
                                           delete pool;
                                       });
    }
    Guard guard(&d_mutex);
    // The request may already have failed on another thread and been forgotten. Adding it to the
    // index then would leave an entry that points to no record.
    if (d_requests.count(id)) {
        d_index[poolHandle] = id;
    }
    return 0;
}

// Removes a request from all three maps; an unknown id does nothing. The two local pointers are
// declared before the guard and so destroyed after it, which keeps the destructors of user data
// out of the lock.
void ChannelFactory::forget(int requestId)
{
    RecordPtr         record;    // released outside the lock
    SessionFactoryPtr factory;
    Guard             guard(&d_mutex);
    auto              it = d_requests.find(requestId);
    if (it != d_requests.end()) {
        record = it->second;
        d_index.erase(record->d_poolHandle);
        d_requests.erase(it);
    }
    auto found = d_sessionFactories.find(requestId);
    if (found != d_sessionFactories.end()) {
        factory = found->second;
        d_sessionFactories.erase(found);
        // Called after the erase, since a factory still in the map would not be retired.
        retireIfInUse(factory);
    }
}

// Keeps a factory alive while the pool still has sessions that must be deallocated through it. The
// caller must hold d_mutex. A factory without live sessions, one still filed under its request or
// one already retired is left as it is, so repeated calls add no duplicates.
void ChannelFactory::retireIfInUse(const SessionFactoryPtr &factory)
{
    if (0 == factory->liveSessions()) {
        return;
    }
    auto known = d_sessionFactories.find(factory->requestId());
    if (known != d_sessionFactories.end() && known->second == factory) {
        return;
    }
    for (const SessionFactoryPtr &retired : d_retired) {
        if (retired == factory) {
            return;
        }
    }
    d_retired.push_back(factory);
}

// Runs when the last copy of a handle goes. The pool handle is closed first, and without the lock,
// because the pool may call back into this class. A listener is then forgotten at once, while a
// handle that is no longer in the index needs nothing more.
void ChannelFactory::closeRequest(int poolHandle)
{
    d_sessionPool.closeHandle(poolHandle);
    int id = -1;
    {
        Guard guard(&d_mutex);
        auto  it = d_index.find(poolHandle);
        if (it == d_index.end()) {
            return;
        }
        auto record = d_requests.find(it->second);
        if (record == d_requests.end() || record->second->d_isConnect) {
            // A connect request stays until its session ends or it fails.
            return;
        }
        id = it->second;
    }
    // The block above has released the mutex, which forget() takes itself.
    forget(id);
}

// Gives -1 for an empty handle or when the pool has no channel pool. The handle must come from
// listen() or connect(), since its pointer is read as the int stored there.
int ChannelFactory::getServerAddress(kuqso_IPv4Address *result,
                                     const Handle      &handle) const
{
    if (!handle || !d_sessionPool.channelPool()) {
        return -1;
    }
    return d_sessionPool.channelPool()->getServerAddress(
        result, *static_cast<const int *>(handle.get()));
}

// Returns a shared copy, so the record stays valid for the caller even if another thread forgets
// the request right after the lock is released. An unknown id gives an empty pointer.
ChannelFactory::RecordPtr ChannelFactory::findRecord(int requestId) const
{
    Guard guard(&d_mutex);
    auto  it = d_requests.find(requestId);
    return it == d_requests.end() ? RecordPtr() : it->second;
}

// ---------------------------------------------------------------------------
// Sessions

void ChannelFactory::allocateSession(
                          const SessionFactoryPtr                   &factory,
                          const std::shared_ptr<kuqmt_AsyncChannel> &classic,
                          const kuqmt_SessionFactory::Callback      &callback)
{
    if (!d_started.load()) {
        KIVL_LOG_INFO << named()
                      << ": Factory is stopped, refusing connection with peer "
                      << classic->peerAddress();
        callback(-1, nullptr);
        return;
    }
    std::shared_ptr<Channel> channel = std::make_shared<Channel>(
        classic, d_sourceId, d_lookup, d_domainSuffix);
    void *userData;
    {
        Guard guard(&d_mutex);
        auto  it = d_requests.find(factory->requestId());
        if (it == d_requests.end()) {
            KIVL_LOG_ERROR << "Unknown handle in sessionFactory::allocate";
            callback(-1, nullptr);
            return;
        }
        // Filed under the address of the classic channel, the key by which allocationDone and
        // deallocateSession find it again.
        it->second->d_channels[classic.get()] = channel;
        userData = it->second->d_userData.get();
    }
    kuqmt_AsyncChannel *raw = classic.get();
    kyrma::ManagedPtr<moxsc::Channel> managed =
        kyrma::SharedPtrUtil::toManaged(
            std::shared_ptr<moxsc::Channel>(channel), d_allocator_p);
    // Holds the factory by shared pointer, because a decorator may finish after the request has
    // ended. The classic channel is kept as a bare address that serves as a lookup key.
    moxsc::ChannelDecorator::Callback done =
        [this, factory, raw, callback](
            const moxsc::Status &status,
            kyrma::ManagedPtr<moxsc::Channel> *decorated) {
            allocationDone(factory, raw, callback, status, decorated);
        };
    if (moxsc::ChannelDecorator *decorator = factory->decorator()) {
        decorator->decorate(std::move(managed), done, userData);
    }
    else {
        // Without a decorator the same completion runs at once with a default status, so both
        // cases share the checks and the counting in allocationDone.
        done(moxsc::Status(), &managed);
    }
}

void ChannelFactory::allocationDone(
                           const SessionFactoryPtr               &factory,
                           kuqmt_AsyncChannel                    *classic,
                           const kuqmt_SessionFactory::Callback  &callback,
                           const moxsc::Status                   &status,
                           kyrma::ManagedPtr<moxsc::Channel>     *channel)
{
    // Stays empty when the request ended while the decorator was working, which the test below
    // treats as a failure even if the decorator succeeded.
    std::shared_ptr<Channel> base;
    {
        Guard guard(&d_mutex);
        auto  it = d_requests.find(factory->requestId());
        if (it != d_requests.end()) {
            auto found = it->second->d_channels.find(classic);
            KYRS_ASSERT(found != it->second->d_channels.end() &&
                        "Wrong channel type");
            if (found != it->second->d_channels.end()) {
                base = found->second;
                if (!status.isSuccess()) {
                    it->second->d_channels.erase(found);
                }
            }
        }
    }
    if (!status.isSuccess() || !channel || !*channel || !base) {
        if (base) {
            // Releasing detaches the wrapper without closing the classic channel, which is left to
            // the pool that is told of the failure next.
            base->release();
        }
        callback(-1, nullptr);
        return;
    }
    std::shared_ptr<moxsc::Channel> shared =
        kyrma::SharedPtrUtil::toShared(std::move(*channel), d_allocator_p);
    // Built in memory from d_allocator_p, so deallocateSession has to destroy it explicitly and
    // return the memory to the same allocator.
    DummyKuqmtSession *session = new (d_allocator_p->allocate(
        sizeof(DummyKuqmtSession))) DummyKuqmtSession(shared, base);
    {
        // The request may have ended meanwhile: its session factory must
        // still outlive the session the pool now gets.
        Guard guard(&d_mutex);
        factory->sessionMade();
        retireIfInUse(factory);
    }
    // The live session is counted before the pool gets it, so a deallocation that follows at once
    // finds a count to take down.
    callback(0, session);
    // A limit of zero or less switches off the counting here and in deallocateSession alike, which
    // keeps the additions and removals paired.
    if (0 < factory->maxConnections()) {
        countConnections(factory.get(), 1);
    }
}

// The count changes and is read under one lock, so the logged number belongs to the step reported.
// Logging waits until the lock is free.
void ChannelFactory::countConnections(DummyKuqmtSessionFactory *factory,
                                      int                       delta)
{
    int          stepped;
    std::int64_t count;
    {
        Guard guard(&d_mutex);
        stepped = factory->addConnections(delta);
        count   = factory->numConnections();
    }
    if (DummyKuqmtSessionFactory::e_HIGH == stepped) {
        KIVL_LOG_WARN << named() << " is nearing capacity limit"
                      << " [currentActiveConnections: " << count
                      << ", maxConnections: " << factory->maxConnections()
                      << "]";
    }
    else if (DummyKuqmtSessionFactory::e_FULL == stepped) {
        KIVL_LOG_ERROR << named() << " has reached full capacity"
                       << " [currentActiveConnections: " << count
                       << ", maxConnections: " << factory->maxConnections()
                       << "]";
    }
}

void ChannelFactory::deallocateSession(const SessionFactoryPtr &factory,
                                       kuqmt_Session           *session)
{
    DummyKuqmtSession *dummy = dynamic_cast<DummyKuqmtSession *>(session);
    KYRS_ASSERT(dummy && "Wrong session type");
    if (!dummy) {
        return;
    }
    // Both are fetched before the session is destroyed: the shared pointer keeps the base channel
    // usable for the wait below, and the address is needed later as the key into d_channels.
    std::shared_ptr<Channel> base    = dummy->baseChannel();
    kuqmt_AsyncChannel      *classic = dummy->channel();
    KIVL_LOG_DEBUG << named() << "Destroying session with peer: "
                   << (base ? base->peerUri() : std::string());
    // A read callback in progress must not find its channel destroyed.
    while (base && 0 != base->numReadsInProgress()) {
        std::this_thread::yield();
    }
    dummy->~DummyKuqmtSession();
    d_allocator_p->deallocate(dummy);

    int endedRequest = -1;
    {
        Guard guard(&d_mutex);
        // With the last session gone, a retired factory is no longer needed. If its request is
        // still open it is not in the list, and the loop finds nothing.
        if (0 == factory->sessionGone()) {
            // Released when this call returns (the caller holds it).
            for (auto it = d_retired.begin(); it != d_retired.end(); ++it) {
                if (*it == factory) {
                    d_retired.erase(it);
                    break;
                }
            }
        }
        auto  it = d_requests.find(factory->requestId());
        if (it != d_requests.end()) {
            // A connect request ends with its session, so the whole record goes. A listener goes
            // on accepting, so it loses just the entry for this channel.
            if (it->second->d_isConnect) {
                endedRequest = it->first;
            }
            else {
                it->second->d_channels.erase(classic);
            }
        }
    }
    // forget() takes the mutex itself and therefore runs after the block. The connection count
    // belongs to this request's own factory, so it is not stepped down for a request that is over.
    if (0 <= endedRequest) {
        forget(endedRequest);
        return;
    }
    if (0 < factory->maxConnections()) {
        countConnections(factory.get(), -1);
    }
}

// ---------------------------------------------------------------------------
// Session pool events

void ChannelFactory::poolStateCallback(int state, int, void *)
{
    KIVL_LOG_DEBUG << named() << "poolStateCb [state: " << state << "]";
    if (kuqmt_SessionPool::SESSION_LIMIT_REACHED != state) {
        return;
    }
    const std::int64_t now   = d_clock();
    std::int64_t       start = d_throttleWindowStart.load();
    // Threads that see the window expired together compete in the exchange, and the one that moves
    // the start does the reset.
    if (now - start >= k_THROTTLE_WINDOW &&
        d_throttleWindowStart.compare_exchange_strong(start, now)) {
        const std::int64_t past = d_throttleCount.load();
        // Subtracts the value read instead of storing zero, so events counted by other threads in
        // between are not lost.
        d_throttleCount -= past;
        if (past > 1) {
            KIVL_LOG_INFO << "THROTTLED_ACTION - resetting throttling "
                          << "counter '" << "d_throttledSessionLimit"
                          << "' (" << (past - 1) << " actions skiped).";
        }
    }
    if (++d_throttleCount <= 1) {
        KIVL_LOG_ERROR << named() << ": Session Limit Reached (limit: "
                       << d_config.maxConnections() << ")";
    }
}

// Translates a pool event for one request into a call of the requester's callback, a notice to the
// channel, or a log line. The callback comes from the copy held by the pool, so it works even when
// the record is gone.
void ChannelFactory::sessionStateCallback(int             requestId,
                                          const Callback &callback,
                                          int             state,
                                          int,
                                          kuqmt_Session  *session,
                                          void           *userData)
{
    const std::string stateName = sessionStateName(state);
    KIVL_LOG_DEBUG << named() << "poolSessionStateCb [state: " << stateName
                   << ", session: " << addressText(session) << "]";
    DummyKuqmtSession *dummy = dynamic_cast<DummyKuqmtSession *>(session);
    // Events such as a failed connect can come without a session, and the peer text is then empty.
    const std::string peer = dummy && dummy->baseChannel()
                                 ? dummy->baseChannel()->peerUri()
                                 : std::string();
    auto unknown = [&] {
        KIVL_LOG_ERROR << named() << "received event (" << stateName
                       << ") for unknown handleId (" << requestId << ")";
    };
    const moxsc::Status failed(d_sourceId, moxsc::Status::e_CONNECTION, -1);
    switch (state) {
      case kuqmt_SessionPool::SESSION_UP: {
        // The local shared pointer keeps the pool handle, whose address goes to the callback,
        // valid for the whole call.
        RecordPtr record = findRecord(requestId);
        if (!record) {
            unknown();
            break;
        }
        KYRS_ASSERT(dummy && "Wrong session type");
        if (!dummy) {
            break;
        }
        // Passes the decorated channel and not the base one, so the requester works through
        // whatever the decorator put around it.
        kyrma::ManagedPtr<moxsc::Channel> channel =
            kyrma::SharedPtrUtil::toManaged(dummy->messagingChannel(),
                                            d_allocator_p);
        callback(moxsc::ChannelFactoryEvent::e_CHANNEL_UP,
                 moxsc::Status(0, moxsc::Status::e_SUCCESS, 0),
                 &record->d_poolHandle, &channel, userData);
      } break;
      case kuqmt_SessionPool::SESSION_DOWN:
      case kuqmt_SessionPool::WRITE_CACHE_LOWWAT:
      case kuqmt_SessionPool::WRITE_CACHE_HIWAT: {
        KYRS_ASSERT(dummy && "Wrong session type");
        // These three events concern an existing channel and go straight to its base object. They
        // need no record, so they still arrive after a listener has been forgotten.
        if (!dummy || !dummy->baseChannel()) {
            break;
        }
        if (kuqmt_SessionPool::SESSION_DOWN == state) {
            dummy->baseChannel()->channelDown();
        }
        else if (kuqmt_SessionPool::WRITE_CACHE_LOWWAT == state) {
            KIVL_LOG_INFO << named() << "Low cache watermark for " << peer;
            dummy->baseChannel()->lowWatermark();
        }
        else {
            KIVL_LOG_WARN << named() << "High cache watermark for " << peer;
            dummy->baseChannel()->highWatermark();
        }
      } break;
      case kuqmt_SessionPool::SESSION_ALLOC_FAILED: {
        KIVL_LOG_INFO << named() << "session alloc failed";
      } break;
      case kuqmt_SessionPool::SESSION_STARTUP_FAILED: {
        KIVL_LOG_WARN << named() << "Session startup failed with " << peer;
      } break;
      case kuqmt_SessionPool::ACCEPT_FAILED:
      case kuqmt_SessionPool::CONNECT_ATTEMPT_FAILED: {
        // The record is kept, because a failed accept or a single failed attempt does not end the
        // request.
        RecordPtr record = findRecord(requestId);
        if (!record) {
            unknown();
            break;
        }
        callback(kuqmt_SessionPool::ACCEPT_FAILED == state
                     ? moxsc::ChannelFactoryEvent::e_ACCEPT_FAILED
                     : moxsc::ChannelFactoryEvent::e_CONNECT_ATTEMPT_FAILED,
                 failed, &record->d_poolHandle, nullptr, userData);
      } break;
      case kuqmt_SessionPool::CONNECT_FAILED:
      case kuqmt_SessionPool::CONNECT_ABORTED: {
        RecordPtr record = findRecord(requestId);
        if (!record) {
            unknown();
            break;
        }
        // The copy keeps the user data alive for the call.
        Record copy = *record;
        // The request is removed before the callback runs, so a callback that asks numRequests()
        // no longer finds it counted. Its handle, released later, finds no index entry and has
        // nothing left to forget.
        forget(requestId);
        record.reset();
        callback(moxsc::ChannelFactoryEvent::e_CONNECT_FAILED, failed,
                 &copy.d_poolHandle, nullptr, userData);
      } break;
      default: {
        KIVL_LOG_WARN << named() << "Unknown state for channel. State: "
                      << state;
      } break;
    }
}

}  // namespace moxskuq
