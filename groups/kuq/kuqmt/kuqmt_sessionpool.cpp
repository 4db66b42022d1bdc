/*
 * Runs protocol sessions over the channels of one channel pool. A connect, listen or import
 * registers a reference-counted handle whose id comes back as the source id, and later as the
 * channel context, so that callbacks can look the handle up again. When a channel comes up, the
 * handle gets a channel object, the session factory makes a session, and the allocation callback
 * starts it and stores it in the handle under the handle's mutex. Things end by letting references
 * go: the last one runs `deleteHandle`, which makes any report still due and frees session and
 * channel. `start` creates the channel pool, so requests before it are refused.
 */
#include <kuqmt_sessionpool.h>

#include <kuqmt_channelpool.h>
#include <kuqmt_channelpoolchannel.h>
#include <kuqmt_connectoptions.h>
#include <kuqmt_listenoptions.h>
#include <kuqmt_session.h>
#include <kuqmt_sessionfactory.h>

#include <kuqso_socketoptions.h>
#include <kuqso_streamsocket.h>
#include <kuqso_streamsocketfactory.h>

#include <kuwb_blob.h>
#include <kuwb_pooledblobbufferfactory.h>
#include <kyrma_defaultallocator.h>
#include <kyrmt_lockguard.h>
#include <kyrs_log.h>
#include <kyrs_logseverity.h>
#include <kyrs_systemtime.h>
#include <kyrs_timeinterval.h>

#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <memory_resource>
#include <vector>

typedef kyrmt::LockGuard<kyrmt::Mutex> Guard;
typedef kuqmt_SessionPool_Handle       Handle;

namespace {

// A channel's context carries the id of its handle, not the handle's
// address: a report that runs after the handle is gone then finds no
// handle instead of freed memory.
void *contextOf(int handleId)
{
    // Through an unsigned 32-bit value, so the id is not sign-extended on the way to pointer width
    // and `handleIdOf` gets the same int back: id 5 becomes the pointer value 5 and then 5 again.
    return reinterpret_cast<void *>(static_cast<std::uintptr_t>(
                                         static_cast<std::uint32_t>(handleId)));
}

// The inverse of `contextOf`. A context of value 0 gives id 0, for which `findHandle` returns no
// handle.
int handleIdOf(void *context)
{
    return static_cast<int>(static_cast<std::uint32_t>(
                                     reinterpret_cast<std::uintptr_t>(context)));
}

// Deleter for the managed pointer in `import`, which passes object and factory as untyped
// pointers; the casts must match the types given there.
void deallocateSessionSocket(void *socket, void *factory)
{
    static_cast<kuqso_StreamSocketFactory *>(factory)->deallocate(
                                     static_cast<kuqso_StreamSocket *>(socket));
}

kuqmt_ChannelPoolConfiguration adjusted(
                                  const kuqmt_ChannelPoolConfiguration &config)
{
    kuqmt_ChannelPoolConfiguration result(config);
    if (30.0 == result.readTimeout()) {
        // The configuration's default means "no read timeout" here.
        result.setReadTimeout(0);
    }
    return result;
}

}  // namespace

// ---------------------------------------------------------------------------
// Creation

kuqmt_SessionPool::kuqmt_SessionPool(
                     const kuqmt_ChannelPoolConfiguration &configuration,
                     const SessionPoolStateCallback       &poolStateCallback,
                     kyrma::Allocator                     *basicAllocator)
: kuqmt_SessionPool(nullptr, configuration, poolStateCallback, basicAllocator)
{
}

kuqmt_SessionPool::kuqmt_SessionPool(
                     kuwb::BlobBufferFactory              *blobBufferFactory,
                     const kuqmt_ChannelPoolConfiguration &configuration,
                     const SessionPoolStateCallback       &poolStateCallback,
                     kyrma::Allocator                     *basicAllocator)
: d_handles(basicAllocator)
, d_config(adjusted(configuration))
, d_channelPool()
, d_poolStateCallback(poolStateCallback)
, d_sharedPool(kemma::BlockGrowth::e_GEOMETRIC, 32, basicAllocator)
, d_chainFactory(configuration.maxMessageSizeIn(), basicAllocator)
, d_ownedBlobFactory()
, d_blobFactory_p(blobBufferFactory)
, d_allocator_p(kyrma::DefaultAllocator::orDefault(basicAllocator))
{
    // Without a caller's factory the pool makes one whose buffers are as large as the largest
    // incoming message. `d_ownedBlobFactory` only owns it; the rest of the code uses
    // `d_blobFactory_p`, whichever factory that is.
    if (!d_blobFactory_p) {
        d_ownedBlobFactory =
            kyrma::ManagedPtrUtil::make<kuwb::PooledBlobBufferFactory>(
                d_allocator_p, d_config.maxMessageSizeIn(), d_allocator_p);
        d_blobFactory_p = d_ownedBlobFactory.get();
    }
}

kuqmt_SessionPool::~kuqmt_SessionPool()
{
    const int rc = stop();
    // A failed `stop` returns before the handles are ended, so the process is aborted rather than
    // destroying members that are still in use.
    if (0 != rc) {
        kyrs::Log::logFormatted(kyrs::LogSeverity::e_ERROR, __FILE__, __LINE__,
                                "(PID: %d) 'stop' failed in "
                                "kuqmt_SessionPool's  destructor., rc = %d.",
                                static_cast<int>(::getpid()), rc);
        std::abort();
    }
    // Must follow `stop`: handle deleters call `closeServer` and close channels, which need the
    // channel pool alive.
    d_channelPool.reset();
}

void kuqmt_SessionPool::setResolver(const Resolver &resolver)
{
    // Kept as well as passed on, because before `start` there is no channel pool to take it;
    // `start` hands it over then.
    d_resolver = resolver;
    if (d_channelPool) {
        d_channelPool->setResolver(resolver);
    }
}

// ---------------------------------------------------------------------------
// Handles

kuqmt_SessionPool::HandlePtr kuqmt_SessionPool::makeHandle(
                                        int                         type,
                                        const SessionStateCallback &callback,
                                        void                       *userData,
                                        kuqmt_SessionFactory       *factory)
{
    // The memory comes from the pool's allocator, so `deleteHandle` must run the destructor and
    // give the block back itself.
    Handle *raw = new (d_allocator_p->allocate(sizeof(Handle))) Handle();
    raw->d_sessionStateCallback = callback;
    raw->d_type                 = type;
    raw->d_userData             = userData;
    raw->d_sessionFactory       = factory;
    // The deleter captures `this`: no reference to a handle, nor to a channel sharing its count,
    // may outlive the session pool. The reference count is allocated from the same allocator as
    // the handle.
    return HandlePtr(raw, [this](Handle *handle) { deleteHandle(handle); },
                     std::pmr::polymorphic_allocator<char>(d_allocator_p));
}

int kuqmt_SessionPool::addHandle(const HandlePtr &handle)
{
    const int id = d_handles.add(handle);
    // Id 0 marks a handle with nothing left to report or close. A failed add stores 0, so the
    // deleter then stays silent, while the caller still sees the negative result.
    handle->d_handleId = id > 0 ? id : 0;
    return id;
}

// The returned pointer keeps the handle alive for the caller, even if another thread removes it
// from the registry meanwhile.
kuqmt_SessionPool::HandlePtr kuqmt_SessionPool::findHandle(int handleId) const
{
    HandlePtr handle;
    if (0 != handleId) {
        d_handles.find(handleId, &handle);
    }
    return handle;
}

void kuqmt_SessionPool::withdraw(const HandlePtr &handle)
{
    // Refused by the channel pool: never reported, now or later.
    d_handles.remove(handle->d_handleId);
    // Cleared after the removal, which needs the id, and before the last reference goes: with a
    // nonzero id the deleter would report CONNECT_ABORTED for a connecting handle.
    handle->d_handleId = 0;
}

int kuqmt_SessionPool::startHandle(int                           *handle,
                                   const HandlePtr               &entry,
                                   const std::function<int(int)> &begin)
{
    // Registered, and the id stored for the caller, before `begin` runs: the channel pool may
    // report on another thread before `begin` returns, and that report must find the handle.
    const int id = addHandle(entry);
    *handle = id;
    if (id < 0) {
        return -1;
    }
    const int rc = begin(id);
    if (0 != rc) {
        withdraw(entry);
        return rc;
    }
    return 0;
}

// A handle's type, read under its mutex: a close on one thread can mark a
// connecting handle aborted while the channel pool reports it up on
// another.
int kuqmt_SessionPool::typeOf(Handle &handle)
{
    Guard guard(&handle.d_mutex);
    return handle.d_type;
}

// Runs when the last reference goes, on whichever thread held it; a channel pointer kept by a
// session counts as a reference too. A nonzero id means that the end was not reported yet.
// Listeners close their server, handles with a session report SESSION_DOWN, and connecting or
// aborted ones report CONNECT_ABORTED. A FAILED handle matches none of these, since `connectError`
// has already reported it.
void kuqmt_SessionPool::deleteHandle(Handle *handle)
{
    const int id = handle->d_handleId;
    if (0 != id) {
        if (Handle::LISTENER == handle->d_type) {
            if (d_channelPool) {
                d_channelPool->closeServer(id);
            }
        }
        else if (handle->d_session) {
            handle->d_session->stop();
            handle->d_sessionStateCallback(SESSION_DOWN, id, handle->d_session,
                                           handle->d_userData);
            handle->d_handleId = 0;
        }
        else if (Handle::CONNECTING == handle->d_type ||
                 Handle::ABORTED == handle->d_type) {
            handle->d_sessionStateCallback(CONNECT_ABORTED, id, nullptr,
                                           handle->d_userData);
            d_poolStateCallback(CONNECT_ABORTED, 0, handle->d_userData);
        }
    }
    // Reading is cancelled and the channel closed before the session is destroyed.
    if (handle->d_channel) {
        handle->d_channel->cancelRead();
        handle->d_channel->close();
    }
    // The session goes before the channel object it ran over, so a raw channel pointer it still
    // has remains valid during its destruction.
    if (handle->d_session) {
        handle->d_sessionFactory->deallocate(handle->d_session);
    }
    if (handle->d_channel) {
        handle->d_channel->~kuqmt_ChannelPoolChannel();
        d_allocator_p->deallocate(handle->d_channel);
    }
    handle->~Handle();
    d_allocator_p->deallocate(handle);
}

// ---------------------------------------------------------------------------
// Start and stop

int kuqmt_SessionPool::start()
{
    // Under the lock, two threads calling `start` cannot both create a channel pool. `stop` does
    // not destroy the pool, so a later `start` uses the same one again.
    Guard guard(&d_startLock);
    if (!d_channelPool) {
        d_channelPool = kyrma::ManagedPtrUtil::make<kuqmt_ChannelPool>(
            d_allocator_p, d_blobFactory_p, d_config, d_allocator_p,
            [this](int channelId, int sourceId, int event, void *context) {
                channelStateCallback(channelId, sourceId, event, context);
            },
            [this](int *numNeeded, kuwb::Blob *data, int channelId,
                   void *context) {
                blobReadCallback(numNeeded, data, channelId, context);
            },
            [this](int event, int sourceId, int severity) {
                poolStateCallback(event, sourceId, severity);
            });
        // Handed over before the channel pool starts, so that no connection is attempted without
        // it.
        if (d_resolver) {
            d_channelPool->setResolver(d_resolver);
        }
    }
    return d_channelPool->start();
}

int kuqmt_SessionPool::stop()
{
    if (d_channelPool) {
        // The channel pool stops before the handles are ended. If it fails, its code is returned
        // and the handles stay registered.
        const int rc = d_channelPool->stop();
        if (0 != rc) {
            return rc;
        }
    }
    endAllHandles();
    return 0;
}

int kuqmt_SessionPool::stopAndRemoveAllSessions()
{
    if (d_channelPool) {
        const int rc = d_channelPool->stopAndRemoveAllChannels();
        if (0 != rc) {
            return rc;
        }
    }
    // The sessions are stopped here as `stop` does: a session holds its
    // channel, which shares the handle's count, so the handle deleter
    // could not run (nor stop it) before the session let go.
    endAllHandles();
    return 0;
}

// Ends every registered handle in two steps: those with a session are stopped and reported here,
// the others are left to their deleters.
void kuqmt_SessionPool::endAllHandles()
{
    // Moving the handles out of the registry first means that callbacks can no longer find them,
    // and the local references keep them alive through the loop.
    std::vector<HandlePtr> snapshot;
    d_handles.removeAll(&snapshot);
    for (const HandlePtr &handle : snapshot) {
        kuqmt_Session *session;
        {
            Guard guard(&handle->d_mutex);
            session = handle->d_session;
        }
        if (session) {
            // Stopping makes the session let go of its channel, and with it of its share in the
            // handle; otherwise clearing the snapshot would not run the deleter.
            session->stop();
            handle->d_sessionStateCallback(SESSION_DOWN, handle->d_handleId,
                                           session, handle->d_userData);
            // Cleared so that the deleter does not stop the session and report SESSION_DOWN a
            // second time.
            handle->d_handleId = 0;
        }
    }
    snapshot.clear();   // the deleters end the rest
}

// ---------------------------------------------------------------------------
// Requests

int kuqmt_SessionPool::connectWith(int                        *handle,
                                   const SessionStateCallback &callback,
                                   int                         numAttempts,
                                   kuqmt_SessionFactory       *factory,
                                   void                       *userData,
                                   const kuqmt_ConnectOptions &options)
{
    if (!d_channelPool) {
        return -1;
    }
    HandlePtr request = makeHandle(Handle::CONNECTING, callback, userData,
                                   factory);
    // Counted down in `connectError`. With 3 attempts, the first two failures report
    // CONNECT_ATTEMPT_FAILED and the third, reaching 0, reports CONNECT_FAILED.
    request->d_attemptsLeft = numAttempts;
    return startHandle(handle, request, [&](int id) {
        return d_channelPool->connect(id, options);
    });
}

int kuqmt_SessionPool::connect(int                        *handle,
                               const SessionStateCallback &callback,
                               const char                 *hostName,
                               int                         port,
                               int                         numAttempts,
                               const kyrs::TimeInterval   &interval,
                               kuqmt_SessionFactory       *factory,
                               void                       *userData,
                               const kuqso_SocketOptions  *socketOptions)
{
    kuqmt_ConnectOptions options;
    options.setServerEndpoint(hostName, port);
    options.setNumAttempts(numAttempts);
    options.setInterval(interval);
    if (socketOptions) {
        options.setSocketOptions(*socketOptions);
    }
    // Resolved at each attempt, so the caller never waits for a resolver.
    options.setResolutionMode(1);
    return connectWith(handle, callback, numAttempts, factory, userData,
                       options);
}

int kuqmt_SessionPool::connect(int                        *handle,
                               const SessionStateCallback &callback,
                               const kuqso_IPv4Address    &endpoint,
                               int                         numAttempts,
                               const kyrs::TimeInterval   &interval,
                               kuqmt_SessionFactory       *factory,
                               void                       *userData)
{
    kuqmt_ConnectOptions options;
    options.setServerEndpoint(endpoint);
    options.setNumAttempts(numAttempts);
    options.setInterval(interval);
    return connectWith(handle, callback, numAttempts, factory, userData,
                       options);
}

int kuqmt_SessionPool::listen(int                        *handle,
                              const SessionStateCallback &callback,
                              const kuqso_IPv4Address    &endpoint,
                              kuqmt_SessionFactory       *factory,
                              void                       *userData,
                              const kuqso_SocketOptions  *socketOptions)
{
    // Only an explicit false is refused; an unset option passes, because address reuse is turned
    // on below whenever options are given.
    if (socketOptions && socketOptions->reuseAddress() &&
        !*socketOptions->reuseAddress()) {
        return -11;
    }
    if (!d_channelPool) {
        return -1;
    }
    kuqmt_ListenOptions options;
    options.setEndpoint(endpoint);
    options.setBacklog(1024);
    if (socketOptions) {
        // A copy, since the caller's options are const; its other settings are kept.
        kuqso_SocketOptions withReuse(*socketOptions);
        withReuse.setReuseAddress(true);
        options.setSocketOptions(withReuse);
    }
    // Accepted connections take their callback, user data and factory from this handle, see
    // `channelUp`.
    HandlePtr listener = makeHandle(Handle::LISTENER, callback, userData,
                                    factory);
    return startHandle(handle, listener, [&](int id) {
        return d_channelPool->listen(id, options);
    });
}

int kuqmt_SessionPool::import(int                        *handle,
                              const SessionStateCallback &callback,
                              kuqso_StreamSocket         *socket,
                              kuqso_StreamSocketFactory  *socketFactory,
                              kuqmt_SessionFactory       *factory,
                              void                       *userData)
{
    if (!d_channelPool) {
        return -1;
    }
    // Wrapped only after the check above, so a call before `start` leaves the socket alone. The
    // channel pool gets the address of the managed pointer and can take the socket out of it.
    kyrma::ManagedPtr<kuqso_StreamSocket> managed(socket, socketFactory,
                                                  &deallocateSessionSocket);
    HandlePtr imported = makeHandle(Handle::IMPORTED, callback, userData,
                                    factory);
    const int rc = startHandle(handle, imported, [&](int id) {
        return d_channelPool->import(&managed, id);
    });
    if (0 != rc) {
        managed.release();   // the caller keeps its socket, unclosed
    }
    return rc;
}

// Returns -1 for an unknown id. For connections, 0 means that the closing has begun; the final
// report comes later through the session callback.
int kuqmt_SessionPool::closeHandle(int handleId)
{
    HandlePtr handle = findHandle(handleId);
    if (!handle) {
        return -1;
    }
    if (Handle::LISTENER == typeOf(*handle)) {
        d_channelPool->closeServer(handleId);
        d_handles.remove(handleId);
        // The server is already closed, and with id 0 the deleter does not close it again.
        handle->d_handleId = 0;
        return 0;
    }
    kuqmt_ChannelPoolChannel *channel;
    {
        // `channelUp` tests for ABORTED and creates the channel under this same mutex. So either
        // the channel is seen here and closed, or the mark is seen there and the new channel is
        // shut down; a connection cannot slip between the two.
        Guard guard(&handle->d_mutex);
        channel = handle->d_channel;
        if (!channel && Handle::CONNECTING == handle->d_type) {
            handle->d_type = Handle::ABORTED;
        }
    }
    if (channel) {
        // The session ends when the channel goes down.
        channel->close();
        return 0;
    }

    // A connection in progress: its end is reported from a pool thread once
    // nothing else holds the handle.
    auto held    = std::make_shared<HandlePtr>(handle);
    // Shared with the callback, which needs the clock id to deregister itself but is built before
    // the loop below has found a free one.
    auto clockId = std::make_shared<std::atomic<int>>(handleId);
    kuqmt_ChannelPool *pool = d_channelPool.get();
    // The clock is periodic, so the callback deregisters it first. `held` points to a single
    // handle pointer, so copies of the callback do not raise the handle's count, and a count of 1
    // means that nobody else has the handle.
    const kuqmt_ChannelPool::ClockCallback release = [pool, held, clockId] {
        pool->deregisterClock(clockId->load());
        while (held->use_count() > 1) {
            sched_yield();
        }
        held->reset();   // the deleter reports CONNECT_ABORTED here
    };
    kyrs::TimeInterval period;
    period.addMilliseconds(1);
    std::uint32_t id = static_cast<std::uint32_t>(handleId);
    for (;;) {
        // Stored before registering, because the callback can run on a pool thread before
        // `registerClock` returns.
        clockId->store(static_cast<int>(id));
        const int rc = pool->registerClock(
                        release, kyrs::SystemTime::nowRealtimeClock(), period,
                        static_cast<int>(id));
        // A result of 1 leads to another try with a different id: for handle 5 the ids are 5,
        // 16777221, 33554437 and so on. Any other result ends the loop.
        if (1 != rc) {
            break;
        }
        // Unsigned, so that the id wraps instead of overflowing an int.
        id += 0x1000000u;
    }
    // Drops the registry's reference, one of those the clock callback waits for; this method's own
    // goes when it returns.
    d_handles.remove(handleId);
    return 0;
}

// ---------------------------------------------------------------------------
// Channel pool callbacks

void kuqmt_SessionPool::channelStateCallback(int   channelId,
                                             int   sourceId,
                                             int   event,
                                             void *context)
{
    // A new channel has no context yet and is matched by its source id, the handle id given with
    // the request. The later events use the context that `channelUp` set.
    switch (event) {
      case kuqmt_ChannelPool::CHANNEL_UP: {
        channelUp(channelId, sourceId);
      } break;
      case kuqmt_ChannelPool::CHANNEL_DOWN: {
        channelDown(handleIdOf(context));
      } break;
      case kuqmt_ChannelPool::WRITE_QUEUE_HIGH:
      case kuqmt_ChannelPool::WRITE_QUEUE_LOW: {
        HandlePtr handle = findHandle(handleIdOf(context));
        if (!handle) {
            return;
        }
        kuqmt_Session *session;
        {
            Guard guard(&handle->d_mutex);
            session = handle->d_session;
        }
        if (session) {
            // Called with the mutex released, so the callback can call `closeHandle`, which locks
            // it.
            handle->d_sessionStateCallback(
                      kuqmt_ChannelPool::WRITE_QUEUE_HIGH == event
                          ? WRITE_CACHE_HIWAT
                          : WRITE_CACHE_LOWWAT,
                      handle->d_handleId, session, handle->d_userData);
        }
      } break;
      default: break;
    }
}

void kuqmt_SessionPool::channelUp(int channelId, int sourceId)
{
    HandlePtr handle = findHandle(sourceId);
    // The request was closed while its channel was coming up, so the channel has no owner here and
    // is shut down.
    if (!handle) {
        d_channelPool->shutdown(channelId, 2);
        return;
    }
    if (Handle::LISTENER == typeOf(*handle)) {
        // The listener's handle stays registered for further connections; each accepted one gets a
        // handle and id of its own.
        HandlePtr accepted = makeHandle(Handle::ACCEPTED,
                                        handle->d_sessionStateCallback,
                                        handle->d_userData,
                                        handle->d_sessionFactory);
        if (addHandle(accepted) < 0) {
            d_channelPool->shutdown(channelId, 2);
            return;
        }
        handle = accepted;
    }
    {
        Guard guard(&handle->d_mutex);
        if (Handle::ABORTED == handle->d_type) {
            d_channelPool->shutdown(channelId, 2);
            return;
        }
        // Set before the session factory is called, because data, queue and down events find the
        // handle through this context alone.
        d_channelPool->setChannelContext(channelId,
                                         contextOf(handle->d_handleId));
        void *block = d_allocator_p->allocate(sizeof(kuqmt_ChannelPoolChannel));
        handle->d_channel = new (block) kuqmt_ChannelPoolChannel(
                                channelId, d_channelPool.get(), &d_chainFactory,
                                d_blobFactory_p, &d_sharedPool, d_allocator_p,
                                true);
    }
    // The channel lives while the handle or a holder of this pointer does.
    std::shared_ptr<kuqmt_AsyncChannel> channel(handle, handle->d_channel);
    // The callback below captures the id and not the handle. A factory that answers late, or
    // never, thus keeps no handle alive through it, and `allocationCallback` finds out by lookup
    // whether the handle still exists.
    const int             handleId = handle->d_handleId;
    kuqmt_SessionFactory *factory  = handle->d_sessionFactory;
    handle.reset();
    factory->allocate(channel,
                      [this, handleId, factory](int            result,
                                                kuqmt_Session *session) {
                          allocationCallback(handleId, factory, result,
                                             session);
                      });
}

void kuqmt_SessionPool::channelDown(int handleId)
{
    HandlePtr handle = findHandle(handleId);
    if (!handle) {
        return;
    }
    kuqmt_Session *session;
    {
        Guard guard(&handle->d_mutex);
        session = handle->d_session;
        // Clearing the id takes over the report from the deleter. Without a session the id stays,
        // so a handle still connecting is reported as CONNECT_ABORTED when it is deleted.
        if (session) {
            handle->d_handleId = 0;
        }
    }
    if (session) {
        // The order matters: the session stops and releases its channel, the callback still gets a
        // valid session because `handle` is held, and only then does the registry let go, so that
        // the deleter can destroy the session.
        session->stop();
        handle->d_sessionStateCallback(SESSION_DOWN, handleId, session,
                                       handle->d_userData);
    }
    d_handles.remove(handleId);
}

// Completes what `channelUp` began, on whichever thread the factory answers and possibly before
// its `allocate` returns.
void kuqmt_SessionPool::allocationCallback(int                   handleId,
                                           kuqmt_SessionFactory *factory,
                                           int                   result,
                                           kuqmt_Session        *session)
{
    HandlePtr handle = findHandle(handleId);
    if (!handle) {
        // Closed or stopped meanwhile: the session would leak.
        if (0 == result && session) {
            factory->deallocate(session);
        }
        return;
    }
    // No session is stored in the handle, so only the channel is left to close.
    if (0 != result) {
        handle->d_sessionStateCallback(SESSION_ALLOC_FAILED, handleId, nullptr,
                                       handle->d_userData);
        handle->d_channel->close();
        return;
    }
    // The session is stored in the handle only after it has started. One that fails to start is
    // therefore deallocated here and not again by the handle's deleter.
    if (0 != session->start()) {
        handle->d_sessionStateCallback(SESSION_STARTUP_FAILED, handleId,
                                       session, handle->d_userData);
        factory->deallocate(session);
        handle->d_channel->close();
        return;
    }
    {
        Guard guard(&handle->d_mutex);
        handle->d_session = session;
    }
    handle->d_sessionStateCallback(SESSION_UP, handleId, session,
                                   handle->d_userData);
}

void kuqmt_SessionPool::blobReadCallback(int        *numNeeded,
                                         kuwb::Blob *data,
                                         int         channelId,
                                         void       *context)
{
    // Held for the call: the handle owns the channel fed here.
    HandlePtr handle = findHandle(handleIdOf(context));
    // The id is compared as well, so bytes reach only the channel object made for that very
    // channel. Data that matches no handle has no reader, and its channel is shut down.
    if (handle && handle->d_channel &&
        handle->d_channel->channelId() == channelId) {
        handle->d_channel->blobBasedDataCb(numNeeded, data);
        return;
    }
    d_channelPool->shutdown(channelId, 2);
    *numNeeded = 1;
}

void kuqmt_SessionPool::connectError(int event, int handleId)
{
    HandlePtr handle = findHandle(handleId);
    if (!handle) {
        return;
    }
    bool failed;
    {
        Guard guard(&handle->d_mutex);
        // `closeHandle` has already arranged for this handle's end to be reported as
        // CONNECT_ABORTED, so a late error adds nothing.
        if (Handle::ABORTED == handle->d_type) {
            return;
        }
        --handle->d_attemptsLeft;
        if (kuqmt_ChannelPool::CONNECT_ERROR != event) {
            // Options and binding end the channel pool's connector: no
            // attempt is left that could ever be reported.
            handle->d_attemptsLeft = 0;
        }
        failed = 0 == handle->d_attemptsLeft;
        if (failed) {
            // Keeps the deleter from reporting CONNECT_ABORTED on top of the CONNECT_FAILED sent
            // below.
            handle->d_type = Handle::FAILED;
        }
    }
    const int event9 = failed ? CONNECT_FAILED : CONNECT_ATTEMPT_FAILED;
    handle->d_sessionStateCallback(event9, handleId, nullptr,
                                   handle->d_userData);
    d_poolStateCallback(event9, handleId, handle->d_userData);
    // Removed after both callbacks, so the id they receive is still registered while they run.
    // After a failed attempt that is not the last, the handle stays for the next one.
    if (failed) {
        d_handles.remove(handleId);
    }
}

void kuqmt_SessionPool::poolStateCallback(int event, int sourceId, int)
{
    switch (event) {
      // The listener stays registered after an accept error. Both the handle's own callback and
      // the pool's are told, in that order.
      case kuqmt_ChannelPool::ACCEPT_ERROR: {
        HandlePtr handle = findHandle(sourceId);
        if (handle) {
            handle->d_sessionStateCallback(ACCEPT_FAILED, sourceId, nullptr,
                                           handle->d_userData);
            d_poolStateCallback(ACCEPT_FAILED, sourceId, handle->d_userData);
        }
      } break;
      case kuqmt_ChannelPool::CONNECT_ERROR:
      case kuqmt_ChannelPool::BIND_ERROR:
      case kuqmt_ChannelPool::OPTIONS_ERROR: {
        connectError(event, sourceId);
      } break;
      case kuqmt_ChannelPool::CHANNEL_LIMIT: {
        // The limit belongs to no single handle, hence id 0 and no user data.
        d_poolStateCallback(SESSION_LIMIT_REACHED, 0, nullptr);
      } break;
      default: break;
    }
}
