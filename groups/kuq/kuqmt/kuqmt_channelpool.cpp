/*
 * Runs TCP servers, outgoing connectors, channels and clocks over a fixed set of event managers.
 * `listen` and `connect` register sockets and timers with a chosen manager; its callbacks accept
 * or complete connections and hand the socket to `makeChannel`, which enters a channel in the
 * table and posts its first work. Later calls find the channel by id and pass the work on to it.
 * Servers, connectors and clocks have a table and a lock each, and their callbacks check that
 * their record is still current, since it may have been removed or its id reused in the meantime.
 * Failures met in callbacks are reported through the pool callback.
 */
#include <kuqmt_channelpool.h>

#include <kuqmt_channel.h>
#include <kuqmt_channelstatus.h>
#include <kuqmt_datamsg.h>
#include <kuqmt_tcptimereventmanager.h>

#include <kuqso_eventtype.h>
#include <kuqso_resolveutil.h>
#include <kuqso_socketoptions.h>
#include <kuqso_socketoptionsutil.h>
#include <kuqso_socketstatus.h>
#include <kuqso_socketutil.h>

#include <kuwb_blob.h>
#include <kuwb_pooledblobbufferfactory.h>
#include <kyrma_defaultallocator.h>
#include <kyrmt_lockguard.h>
#include <kyrmt_threadattributes.h>
#include <kyrs_log.h>
#include <kyrs_logseverity.h>
#include <kyrs_systemtime.h>

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory_resource>

typedef kuqmt_TcpTimerEventManager Manager;
typedef kyrmt::LockGuard<kyrmt::Mutex> Guard;

// ---------------------------------------------------------------------------
// Records of servers, connectors and clocks

// One listening server, shared between the server table and the functors
// and registrations made for it.
struct kuqmt_ChannelPool::ServerState {
    // Read back from the socket after the bind, so it holds the port in use even when port 0 was
    // asked for.
    kuqso_IPv4Address  d_address;
    ManagedSocket      d_socket;
    Manager           *d_manager_p = nullptr;
    void              *d_timeoutTimer = nullptr;
    // Absolute time of the next accept timeout, while `d_timeout` is the interval added to get it.
    kyrs::TimeInterval d_deadline;
    kyrs::TimeInterval d_timeout;
    bool               d_timeoutOn = false;
    void              *d_retryTimer = nullptr;
    // The length of the last retry delay rather than a number of failures: it goes 1, 3, 7 and so
    // on, and returns to 0 once accepting works again.
    int                d_retryCount = 0;
    // Atomic because `acceptRoutine` reads it first without the lock. Code that is about to
    // register or drop something for the server reads it again under `d_serversLock`.
    std::atomic<bool>  d_closed{false};
    bool               d_enableRead = true;
    bool               d_allowHalfOpen = false;
};

// One outgoing connection in progress (manager thread only, but for its
// place in the table).
struct kuqmt_ChannelPool::Connector {
    ManagedSocket        d_socket;
    Manager             *d_manager_p = nullptr;
    kuqso_IPv4Address    d_address;
    std::string          d_hostName;
    // True from the start of a pending connect until its outcome has been dealt with. It decides
    // whether a CONNECT_ERROR is still owed for the attempt, so it must be cleared wherever that
    // error is reported.
    bool                 d_inProgress = false;
    bool                 d_resolveEachAttempt = false;
    // Attempts left after the current one; 0 means that the last one is under way.
    int                  d_attemptsRemaining = 0;
    // Planned absolute time, advanced by the interval for each attempt, so slow attempts don't
    // shift the later ones.
    kyrs::TimeInterval   d_nextAttempt;
    void                *d_timer = nullptr;
    kuqmt_ConnectOptions d_options;
};

// A table entry for one clock. Its timer functor carries only the id and the sequence number, not
// this record, so erasing the entry is enough to make a late timer harmless.
struct kuqmt_ChannelPool::Clock {
    Manager           *d_manager_p = nullptr;
    kyrs::TimeInterval d_expiry;
    kyrs::TimeInterval d_period;
    ClockCallback      d_callback;
    void              *d_timer = nullptr;
    // Tells this clock from a later one registered under the same id.
    unsigned           d_sequence = 0;
};

namespace {

// The time base for the timers registered here. Absolute times handed in by callers, such as the
// start time of a clock, must be on the same real-time clock.
kyrs::TimeInterval now()
{
    return kyrs::SystemTime::nowRealtimeClock();
}

kyrs::TimeInterval fromNow(const kyrs::TimeInterval &interval)
{
    kyrs::TimeInterval time = now();
    time += interval;
    return time;
}

// Deleter for `ManagedSocket`, which hands both pointers over as `void *`. The casts must match
// the types that `managedSocket` puts in.
void deallocateSocket(void *socket, void *factory)
{
    static_cast<kuqso_StreamSocketFactory *>(factory)->deallocate(
                                     static_cast<kuqso_StreamSocket *>(socket));
}

int defaultResolve(kuqso_IPv4Address *result, const char *hostName,
                   int *error)
{
    return kuqso_ResolveUtil::getAddress(result, hostName, error);
}

}  // namespace

// ---------------------------------------------------------------------------
// Creation

kuqmt_ChannelPool::kuqmt_ChannelPool(
                        kuwb::BlobBufferFactory              *blobBufferFactory,
                        const kuqmt_ChannelPoolConfiguration &configuration,
                        kyrma::Allocator                     *basicAllocator,
                        const ChannelStateChangeCallback     &channelCallback,
                        const BlobBasedReadCallback          &readCallback,
                        const PoolStateChangeCallback        &poolCallback)
: kuqmt_ChannelHost(basicAllocator, configuration.maxMessageSizeIn(),
                    channelCallback, readCallback)
, d_config(configuration)
, d_allocator_p(kyrma::DefaultAllocator::orDefault(basicAllocator))
, d_channelBlocks(sizeof(kuqmt_Channel), d_allocator_p)
, d_chainFactoryOut(configuration.maxMessageSizeOut(), d_allocator_p)
, d_blobFactoryOut_p(blobBufferFactory)
, d_socketFactory(d_allocator_p)
, d_running(false)
, d_clockSequence(0)
, d_poolCallback(poolCallback)
, d_metricsTimer(nullptr)
, d_resolver(&defaultResolve)
{
    // A supplied factory serves both directions and is not owned, so it must outlive the pool.
    // Without one, the pool makes two of its own, with buffers of the incoming and the outgoing
    // message size.
    d_blobFactoryIn_p = blobBufferFactory;
    if (!blobBufferFactory) {
        d_ownedBlobFactoryIn =
            kyrma::ManagedPtrUtil::make<kuwb::PooledBlobBufferFactory>(
                   d_allocator_p, configuration.maxMessageSizeIn(), d_allocator_p);
        d_ownedBlobFactoryOut =
            kyrma::ManagedPtrUtil::make<kuwb::PooledBlobBufferFactory>(
                  d_allocator_p, configuration.maxMessageSizeOut(), d_allocator_p);
        d_blobFactoryIn_p  = d_ownedBlobFactoryIn.get();
        d_blobFactoryOut_p = d_ownedBlobFactoryOut.get();
    }
    init();
}

kuqmt_ChannelPool::kuqmt_ChannelPool(
                        const kuqmt_ChannelPoolConfiguration &configuration,
                        kyrma::Allocator                     *basicAllocator,
                        const ChannelStateChangeCallback     &channelCallback,
                        const DataReadCallback               &readCallback,
                        const PoolStateChangeCallback        &poolCallback)
: kuqmt_ChannelHost(basicAllocator, configuration.maxMessageSizeIn(),
                    channelCallback, readCallback)
, d_config(configuration)
, d_allocator_p(kyrma::DefaultAllocator::orDefault(basicAllocator))
, d_channelBlocks(sizeof(kuqmt_Channel), d_allocator_p)
, d_chainFactoryOut(configuration.maxMessageSizeOut(), d_allocator_p)
, d_blobFactoryOut_p(nullptr)
, d_socketFactory(d_allocator_p)
, d_running(false)
, d_clockSequence(0)
, d_poolCallback(poolCallback)
, d_metricsTimer(nullptr)
, d_resolver(&defaultResolve)
{
    // Blob factories are made in this mode too, because the base class requires
    // `d_blobFactoryIn_p` to be set before the first channel exists.
    d_ownedBlobFactoryIn =
        kyrma::ManagedPtrUtil::make<kuwb::PooledBlobBufferFactory>(
                   d_allocator_p, configuration.maxMessageSizeIn(), d_allocator_p);
    d_ownedBlobFactoryOut =
        kyrma::ManagedPtrUtil::make<kuwb::PooledBlobBufferFactory>(
                  d_allocator_p, configuration.maxMessageSizeOut(), d_allocator_p);
    d_blobFactoryIn_p  = d_ownedBlobFactoryIn.get();
    d_blobFactoryOut_p = d_ownedBlobFactoryOut.get();
    init();
}

// Common end of both constructors. The managers are made here but get their threads only in
// `start`, so servers and connectors can be registered before the pool runs.
void kuqmt_ChannelPool::init()
{
    kuqso_SocketUtil::startup();
    // A thread count of zero or less still gives one manager, so `d_managers[0]` exists and
    // `chooseManagerIndex` has something to return.
    const int numManagers = d_config.maxThreads() > 0 ? d_config.maxThreads()
                                                       : 1;
    d_managerLoads.reset(new std::atomic<int>[numManagers]);
    for (int i = 0; i < numManagers; ++i) {
        // `new[]` without an initializer doesn't promise a zero value for the atomics, so each one
        // is set before it is read.
        d_managerLoads[i] = 0;
        d_managers.push_back(kyrma::ManagedPtrUtil::make<Manager>(
                          d_allocator_p, d_config.collectTimeMetrics(),
                          d_allocator_p));
    }
    if (d_config.collectTimeMetrics()) {
        // Takes a first measurement and registers the timer that repeats it.
        metricsTimer();
    }
}

kuqmt_ChannelPool::~kuqmt_ChannelPool()
{
    const int rc = stop();
    // If the threads can't be stopped, they would go on using members that are about to be
    // destroyed, so the process ends here instead of continuing.
    if (0 != rc) {
        kyrs::Log::logFormatted(kyrs::LogSeverity::e_ERROR, __FILE__, __LINE__,
                                "(PID: %d) 'stop' failed in "
                                "kuqmt_ChannelPool's  destructor., rc = %d.",
                                static_cast<int>(::getpid()), rc);
        std::abort();
    }
    // Taking the handle out leaves null behind. `stopAndRemoveAllChannels` sees that and doesn't
    // register the metrics timer again while the pool is going away.
    if (void *timer = d_metricsTimer.exchange(nullptr)) {
        d_managers[0]->deregisterTimer(timer);
    }
    // Everything goes without reports; the managers are stopped, so their
    // registrations and queued work are dropped directly.
    stopAndRemoveAllChannels();
    // Destroyed explicitly, so that the managers are gone before the matching call to `startup` in
    // `init` is undone and before the remaining members are destroyed.
    d_managers.clear();
    kuqso_SocketUtil::cleanup();
}

// Ties a raw socket to the factory that allocated it, so dropping the pointer returns it there.
// Such a socket must therefore be gone before `d_socketFactory` is destroyed.
kuqmt_ChannelPool::ManagedSocket kuqmt_ChannelPool::managedSocket(
                                                   kuqso_StreamSocket *socket)
{
    return ManagedSocket(socket, &d_socketFactory, &deallocateSocket);
}

// Written without a lock, while `connect` and `attempt` read it, the latter on manager threads.
// Set it before the first connector is started.
void kuqmt_ChannelPool::setResolver(const Resolver &resolver)
{
    d_resolver = resolver;
}

void kuqmt_ChannelPool::reportPool(int event, int sourceId, int severity)
{
    d_poolCallback(event, sourceId, severity);
}

// ---------------------------------------------------------------------------
// Start and stop

int kuqmt_ChannelPool::start()
{
    // Held through the whole start, so that `stop` and `stopAndRemoveAllChannels` can't meet a
    // half-started set of managers.
    Guard guard(&d_runningLock);
    if (d_running) {
        return 0;
    }
    kyrmt::ThreadAttributes attributes;
    attributes.setStackSize(d_config.threadStackSize());
    for (std::size_t i = 0; i < d_managers.size(); ++i) {
        const int rc = d_managers[i]->enable(attributes);
        if (0 != rc) {
            // Undoes the managers already enabled, so a failed start leaves none of them running.
            // If the third fails, `i` is 2 and the loop disables 1 and then 0.
            while (i-- > 0) {
                d_managers[i]->disable();
            }
            return rc;
        }
    }
    d_running = true;
    return 0;
}

// Disables all managers or, if one refuses, enables again those already disabled and returns -1,
// so that the pool is still running as `d_running` says. The callers hold `d_runningLock`. The
// attributes are needed only for that way back.
int kuqmt_ChannelPool::stopManagers()
{
    kyrmt::ThreadAttributes attributes;
    attributes.setStackSize(d_config.threadStackSize());
    for (std::size_t i = 0; i < d_managers.size(); ++i) {
        if (0 != d_managers[i]->disable()) {
            while (i-- > 0) {
                d_managers[i]->enable(attributes);
            }
            return -1;
        }
    }
    return 0;
}

// Stops the threads but keeps channels, servers, connectors and clocks in their tables with their
// registrations, so that `start` can resume them. Stopping a stopped pool succeeds.
int kuqmt_ChannelPool::stop()
{
    Guard guard(&d_runningLock);
    if (!d_running) {
        return 0;
    }
    if (0 != stopManagers()) {
        return -1;
    }
    d_running = false;
    return 0;
}

bool kuqmt_ChannelPool::isRunning() const
{
    Guard guard(&d_runningLock);
    return d_running;
}

// Stops the threads first and only then empties the tables, so no callback runs while records are
// taken out. Returns -1 with everything still in place if the managers can't be stopped. On
// success the pool is left stopped and needs `start` to run again.
int kuqmt_ChannelPool::stopAndRemoveAllChannels()
{
    Guard guard(&d_runningLock);
    if (d_running && 0 != stopManagers()) {
        return -1;
    }
    d_running = false;

    // Held until the managers have let go of their registrations, so that
    // no socket is closed while still watched.
    std::map<int, ServerPtr>              servers;
    std::map<int, ConnectorPtr>           connectors;
    std::map<int, std::shared_ptr<Clock>> clocks;
    std::vector<ChannelPtr>               channels;
    {
        // Swapping under the lock empties the table in one step. The records themselves are
        // released at the end of the method, when the lock is free again.
        Guard serversGuard(&d_serversLock);
        servers.swap(d_servers);
    }
    for (auto &entry : servers) {
        // The records may still be held by functors, and this flag makes any of those return
        // without acting.
        entry.second->d_closed = true;
    }
    {
        Guard connectorsGuard(&d_connectorsLock);
        connectors.swap(d_connectors);
    }
    {
        // Their timers go with the managers' timers below.
        Guard clocksGuard(&d_clocksLock);
        clocks.swap(d_clocks);
    }
    // Hands the channels over to the local vector, so that their destructors run at the end of the
    // method and not inside the table.
    d_channels.removeAll(&channels);
    for (std::size_t i = 0; i < d_managers.size(); ++i) {
        d_managers[i]->deregisterAll();
        // Queued functors can hold channels, servers or connectors by shared pointer, so they are
        // dropped too; otherwise the objects would live on in the queues.
        d_managers[i]->clearPendingFunctors();
    }
    if (d_config.collectTimeMetrics() && d_metricsTimer.load()) {
        // `deregisterAll` has already dropped this timer, so the old handle must not be used any
        // more; `metricsTimer` stores a new one.
        d_metricsTimer = nullptr;
        metricsTimer();   // the measurement goes on
    }
    return 0;
}

// ---------------------------------------------------------------------------
// Managers

int kuqmt_ChannelPool::chooseManagerIndex() const
{
    const int numManagers = static_cast<int>(d_managers.size());
    if (1 == numManagers) {
        return 0;
    }
    int best     = 0;
    int bestLoad = 0;
    for (int i = 0; i < numManagers; ++i) {
        // With metrics on, the load is the last measured percentage plus the current number of
        // events. A manager at 30 with 5 events counts 35 and loses to one at 20 with 12, which
        // counts 32. The event count makes registrations since the last measurement tell at once.
        const int load = d_config.collectTimeMetrics()
                             ? d_managerLoads[i].load() +
                                   d_managers[i]->numEvents()
                             : d_managers[i]->numTotalSocketEvents();
        // The test for index 0 seeds the minimum, so the initial value of `bestLoad` is never
        // compared.
        if (0 == i || load < bestLoad) {
            best     = i;
            bestLoad = load;
        }
    }
    return best;
}

Manager *kuqmt_ChannelPool::chooseManager() const
{
    return d_managers[chooseManagerIndex()].get();
}

// Returns -1 for an unknown channel. Managers are compared by address, since a channel keeps a
// pointer to its manager and not an index.
int kuqmt_ChannelPool::managerIndexOf(int channelId) const
{
    ChannelPtr channel = findChannel(channelId);
    if (!channel) {
        return -1;
    }
    for (std::size_t i = 0; i < d_managers.size(); ++i) {
        if (d_managers[i].get() == channel->manager()) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

void kuqmt_ChannelPool::measureLoad()
{
    for (std::size_t i = 0; i < d_managers.size(); ++i) {
        kuqso_TimeMetrics *metrics = d_managers[i]->timeMetrics();
        d_managerLoads[i] = metrics->percentage(1);
        // Starting afresh after each reading makes the next percentage cover only the time since
        // this one.
        metrics->resetAll();
    }
}

// Measures and then registers itself again, which keeps the measurement going for as long as the
// timer is not deregistered. An interval that isn't positive falls back to 30 seconds.
void kuqmt_ChannelPool::metricsTimer()
{
    measureLoad();
    kyrs::TimeInterval interval;
    interval.setFromSeconds(d_config.metricsInterval() > 0
                                ? d_config.metricsInterval()
                                : 30.0);
    d_metricsTimer = d_managers[0]->registerTimer(fromNow(interval),
                                                  [this] { metricsTimer(); });
}

// ---------------------------------------------------------------------------
// Channels

int kuqmt_ChannelPool::numChannels() const
{
    return d_channels.length();
}

// Uses `>=`, so a count above the maximum also refuses. The callers that create channels compare
// with `==` afterwards, to report the moment when the limit is reached.
bool kuqmt_ChannelPool::isAtLimit() const
{
    return d_channels.length() >= d_config.maxConnections();
}

// Returns an empty pointer for an unknown id. The copy keeps the channel alive for the caller even
// if it leaves the table right after the lookup.
kuqmt_ChannelPool::ChannelPtr kuqmt_ChannelPool::findChannel(
                                                        int channelId) const
{
    ChannelPtr channel;
    d_channels.find(channelId, &channel);
    return channel;
}

// Takes the socket over and returns true, or returns false with the socket still in the caller's
// pointer when the table gives no id.
bool kuqmt_ChannelPool::makeChannel(ManagedSocket *socket,
                                    int            sourceId,
                                    Manager       *manager,
                                    bool           allowHalfOpen,
                                    bool           enableRead)
{
    // The channel needs its id when it is constructed, so an empty entry reserves one first. Until
    // `replace` fills it in, a lookup of this id yields an empty pointer and callers treat the id
    // as unknown.
    const int channelId = d_channels.add(ChannelPtr());
    if (channelId < 0) {
        return false;
    }
    (*socket)->setBlockingMode(kuqso_SocketUtil::NON_BLOCKING);
    kuqmt_Channel *raw = new (d_channelBlocks.allocate())
        kuqmt_Channel(std::move(*socket), channelId, sourceId, this, manager,
                      allowHalfOpen, d_config);
    // The deleter returns the object to the block pool it came from, and the reference count block
    // is taken from `d_sharedAllocator`. Both belong to this pool, so a channel pointer must not
    // outlive it.
    ChannelPtr channel(raw,
                       [this](kuqmt_Channel *object) {
                           d_channelBlocks.deleteObject(object);
                       },
                       std::pmr::polymorphic_allocator<char>(
                                                        &d_sharedAllocator));
    d_channels.replace(channelId, channel);
    // Posted only after the table holds the channel, so a callback made by `up` can already use
    // the id. Reading is posted after `up`, in the order in which the two should take effect. The
    // functors hold the channel while they wait.
    channel->post([channel] { channel->up(); });
    if (enableRead) {
        channel->post([channel] { channel->enableRead(); });
    }
    return true;
}

int kuqmt_ChannelPool::write(int                  channelId,
                             const kuqmt_DataMsg &data,
                             int                  enqueueWatermark)
{
    ChannelPtr channel = findChannel(channelId);
    // A channel whose write side is shut answers like an id that doesn't exist, although it may
    // still be in the table for its read side.
    if (!channel || (channel->shutFlags() & kuqmt_Channel::k_WRITE_SHUT)) {
        return kuqmt_ChannelStatus::UNKNOWN_ID;
    }
    return channel->write(data, enqueueWatermark);
}

int kuqmt_ChannelPool::write(int               channelId,
                             const kuwb::Blob &data,
                             int               enqueueWatermark)
{
    ChannelPtr channel = findChannel(channelId);
    if (!channel || (channel->shutFlags() & kuqmt_Channel::k_WRITE_SHUT)) {
        return kuqmt_ChannelStatus::UNKNOWN_ID;
    }
    return channel->write(data, enqueueWatermark);
}

int kuqmt_ChannelPool::write(int                                channelId,
                             const std::shared_ptr<kuwb::Blob> &data,
                             int enqueueWatermark)
{
    // The pointer is dereferenced without a check, so it must not be null.
    return write(channelId, *data, enqueueWatermark);
}

// Returns -1 for an unknown channel, 1 if all the sides asked for are already down, and 0 if the
// shutdown was passed on.
int kuqmt_ChannelPool::shutdown(int channelId, int type)
{
    ChannelPtr channel = findChannel(channelId);
    if (!channel) {
        return -1;
    }
    const int sides = channel->sidesOf(type);
    // Compares against the whole mask, so a partly shut channel still proceeds: when both sides
    // are asked for and only the write side is down, the masked flags differ from `sides`.
    if ((channel->shutFlags() & sides) == sides) {
        return 1;
    }
    // Tells the channel whether the caller is already on its manager's thread; `disableRead` below
    // does the same.
    channel->shutdown(type, channel->manager()->isDispatcherThread());
    return 0;
}

int kuqmt_ChannelPool::enableRead(int channelId)
{
    ChannelPtr channel = findChannel(channelId);
    if (!channel) {
        return -1;
    }
    // Only posts the change, so a return of 0 means that the channel was found, not that reading
    // is already on.
    channel->post([channel] { channel->enableRead(); });
    return 0;
}

int kuqmt_ChannelPool::disableRead(int channelId)
{
    ChannelPtr channel = findChannel(channelId);
    if (!channel) {
        return -1;
    }
    channel->disableRead(channel->manager()->isDispatcherThread());
    return 0;
}

// An unknown id is ignored without notice, as there is no result to return.
void kuqmt_ChannelPool::setChannelContext(int channelId, void *context)
{
    if (ChannelPtr channel = findChannel(channelId)) {
        channel->setUserData(context);
    }
}

int kuqmt_ChannelPool::setSocketOption(int option, int level, int value,
                                       int channelId)
{
    ChannelPtr channel = findChannel(channelId);
    if (!channel) {
        return 1;
    }
    // This method takes the option before the level, while the socket takes the level first, so
    // the two are swapped here.
    return channel->socket()->setOption(level, option, value);
}

int kuqmt_ChannelPool::getLocalAddress(kuqso_IPv4Address *result,
                                       int                channelId)
{
    ChannelPtr channel = findChannel(channelId);
    if (!channel) {
        return -1;
    }
    return channel->socket()->localAddress(result);
}

// Answers from the address kept by the channel, without asking the socket. An unknown id gives 1
// here but -1 in `getLocalAddress`, so test for a nonzero result.
int kuqmt_ChannelPool::getPeerAddress(kuqso_IPv4Address *result,
                                      int                channelId)
{
    ChannelPtr channel = findChannel(channelId);
    if (!channel) {
        return 1;
    }
    *result = channel->peerAddress();
    return 0;
}

// ---------------------------------------------------------------------------
// Servers

int kuqmt_ChannelPool::nextAcceptRetryCount(int retries)
{
    return retries < 64 ? 2 * retries + 1 : retries;
}

// Returns 0 on success, 1 if the id is in use, and a distinct negative value for each step that
// can fail. The lock is held throughout, so two calls can't claim the same id. Until the server
// enters the table, any early return closes its socket through the local pointer.
int kuqmt_ChannelPool::listen(int                        serverId,
                              const kuqmt_ListenOptions &options,
                              int                       *platformErrorCode)
{
    Guard guard(&d_serversLock);
    if (d_servers.count(serverId)) {
        if (platformErrorCode) {
            *platformErrorCode = 0;
        }
        return 1;
    }
    // Reads `errno` at the time of the call, so it must directly follow the step that failed. In
    // `return fail(...)` it runs before the locals are destroyed, and closing the socket can't
    // overwrite the code first.
    auto fail = [platformErrorCode](int rc) {
        if (platformErrorCode) {
            *platformErrorCode = errno;
        }
        return rc;
    };
    ServerPtr server = std::allocate_shared<ServerState>(
                     std::pmr::polymorphic_allocator<ServerState>(d_allocator_p));
    server->d_enableRead    = options.enableRead();
    server->d_allowHalfOpen = options.allowHalfOpen();
    if (options.timeout()) {
        server->d_timeoutOn = true;
        server->d_timeout   = *options.timeout();
    }
    kuqso_StreamSocket *socket = d_socketFactory.allocate();
    if (!socket) {
        return fail(-2);
    }
    server->d_socket = managedSocket(socket);
    if (options.socketOptions() != kuqso_SocketOptions() &&
        0 != kuqso_SocketOptionsUtil::setSocketOptions(
                                     socket->handle(), options.socketOptions())) {
        return fail(-10);
    }
    if (0 != socket->bind(options.endpoint())) {
        return fail(-4);
    }
    // Binding to port 0 lets the system choose a port, and only the bound socket can tell which
    // one.
    if (0 != socket->localAddress(&server->d_address)) {
        return fail(-5);
    }
    if (0 != socket->listen(options.backlog())) {
        return fail(-6);
    }
    // The accept routine takes what is there and never waits.
    socket->setBlockingMode(kuqso_SocketUtil::NON_BLOCKING);

    d_servers[serverId]  = server;
    // Set before the registration, because `acceptRoutine` uses it and may run on the manager's
    // thread as soon as the event is registered.
    server->d_manager_p  = chooseManager();
    if (0 != server->d_manager_p->registerSocketEvent(
                        socket->handle(), kuqso_EventType::ACCEPT,
                        [this, serverId, server] {
                            acceptRoutine(serverId, server);
                        })) {
        // The error code is saved before the entry is erased, as in the earlier failures.
        const int rc = fail(-8);
        d_servers.erase(serverId);
        return rc;
    }
    if (server->d_timeoutOn) {
        server->d_deadline     = fromNow(server->d_timeout);
        server->d_timeoutTimer = server->d_manager_p->registerTimer(
                              server->d_deadline, [this, serverId, server] {
                                  acceptTimeout(serverId, server);
                              });
    }
    return 0;
}

// Copies under the lock, since the record could otherwise be released by a concurrent
// `closeServer`.
int kuqmt_ChannelPool::getServerAddress(kuqso_IPv4Address *result,
                                        int                serverId)
{
    Guard guard(&d_serversLock);
    auto it = d_servers.find(serverId);
    if (it == d_servers.end()) {
        return -1;
    }
    *result = it->second->d_address;
    return 0;
}

// Requires `d_serversLock`, which also guards the timer handles. Handles are set to null once
// dropped, so that none is deregistered twice. The socket itself closes only when the last functor
// or local that holds the record lets go.
void kuqmt_ChannelPool::closeServerState(const ServerPtr &server)
{
    server->d_closed = true;
    Manager *manager = server->d_manager_p;
    if (server->d_timeoutTimer) {
        manager->deregisterTimer(server->d_timeoutTimer);
        server->d_timeoutTimer = nullptr;
    }
    if (server->d_retryTimer) {
        manager->deregisterTimer(server->d_retryTimer);
        server->d_retryTimer = nullptr;
    }
    manager->deregisterSocket(server->d_socket->handle());
}

int kuqmt_ChannelPool::closeServer(int serverId)
{
    // Declared outside the locked block, so that the last reference, if it is this one, is
    // released after the lock.
    ServerPtr server;
    {
        Guard guard(&d_serversLock);
        auto it = d_servers.find(serverId);
        if (it == d_servers.end()) {
            return -1;
        }
        server = it->second;
        d_servers.erase(it);
        closeServerState(server);
    }
    return 0;
}

// Runs on the server's manager when the listening socket is ready, and takes one connection per
// call. A connection becomes a channel or is closed at the limit; a real error suspends accepting
// until a retry timer fires.
void kuqmt_ChannelPool::acceptRoutine(int serverId, const ServerPtr &server)
{
    if (server->d_closed.load()) {
        return;
    }
    kuqso_StreamSocket *accepted = nullptr;
    kuqso_IPv4Address   peer;
    const int rc = server->d_socket->accept(&accepted, &peer);
    // Neither result is an error: the connection may have gone before it was taken, or a signal
    // came in between. The server stays registered and the next event tries again.
    if (kuqso_SocketStatus::WOULD_BLOCK == rc ||
        kuqso_SocketStatus::INTERRUPTED == rc) {
        server->d_retryCount = 0;
        return;
    }
    Manager *manager = server->d_manager_p;
    if (0 != rc) {
        // Saved at once, since the calls below may change `errno` before the report is made.
        const int error = errno;
        {
            Guard guard(&d_serversLock);
            // Checked again under the lock, because the server may have been closed since the
            // first check, and a timer registered now would belong to a closed server.
            if (server->d_closed.load()) {
                reportPool(ACCEPT_ERROR, serverId, error);
                return;
            }
            // Accept events stay off while the retry timer runs; `acceptRetry` registers them
            // again.
            manager->deregisterSocketEvent(server->d_socket->handle(),
                                           kuqso_EventType::ACCEPT);
            server->d_retryCount = nextAcceptRetryCount(server->d_retryCount);
            server->d_retryTimer = manager->registerTimer(
                fromNow(kyrs::TimeInterval(server->d_retryCount)),
                [this, serverId, server] { acceptRetry(serverId, server); });
            if (!server->d_retryTimer) {
                // Without its retry the server would never accept again:
                // it is closed as a failed retry closes it.
                auto it = d_servers.find(serverId);
                // Compares the record as well as the id, so that a newer server which has taken
                // the same id is left alone.
                if (it != d_servers.end() && it->second == server) {
                    d_servers.erase(it);
                }
                closeServerState(server);
            }
        }
        reportPool(ACCEPT_ERROR, serverId, error);
        return;
    }
    server->d_retryCount = 0;
    ManagedSocket socket = managedSocket(accepted);
    // With a maximum of 2, the second channel brings the report that the limit is reached, and a
    // third connection is closed here with a report of its own.
    if (isAtLimit()) {
        reportPool(CHANNEL_LIMIT, serverId, 0);
        socket.reset();
    }
    else if (makeChannel(&socket, serverId, chooseManager(),
                         server->d_allowHalfOpen, server->d_enableRead) &&
             d_channels.length() == d_config.maxConnections()) {
        reportPool(CHANNEL_LIMIT, 0, 0);
    }
    if (server->d_timeoutOn) {
        // The timeout counts from the last accepted connection.
        Guard guard(&d_serversLock);
        // A closed server must not get a new timer, as nothing would deregister it afterwards.
        if (!server->d_closed.load()) {
            if (server->d_timeoutTimer) {
                manager->deregisterTimer(server->d_timeoutTimer);
            }
            server->d_deadline     = fromNow(server->d_timeout);
            server->d_timeoutTimer = manager->registerTimer(
                              server->d_deadline, [this, serverId, server] {
                                  acceptTimeout(serverId, server);
                              });
        }
    }
}

// Puts the accept event back after the delay. The retry count is kept, so if the next accept fails
// as well, the wait grows, for instance from 1 to 3. If the event can't be registered, the server
// is closed and the error reported.
void kuqmt_ChannelPool::acceptRetry(int serverId, const ServerPtr &server)
{
    int error = 0;
    {
        Guard guard(&d_serversLock);
        // This timer has just fired, so its handle is cleared before `closeServerState` could try
        // to deregister it.
        server->d_retryTimer = nullptr;
        if (server->d_closed.load()) {
            return;
        }
        if (0 == server->d_manager_p->registerSocketEvent(
                         server->d_socket->handle(), kuqso_EventType::ACCEPT,
                         [this, serverId, server] {
                             acceptRoutine(serverId, server);
                         })) {
            return;
        }
        // Taken before the clean-up calls below, which may change `errno`; it is reported once the
        // lock is released.
        error = errno;
        auto it = d_servers.find(serverId);
        if (it != d_servers.end() && it->second == server) {
            d_servers.erase(it);
        }
        closeServerState(server);
    }
    reportPool(ACCEPT_ERROR, serverId, error);
}

// Registers the next timeout before reporting this one, and reports without the lock, so the
// callback may call `closeServer` for this server.
void kuqmt_ChannelPool::acceptTimeout(int serverId, const ServerPtr &server)
{
    {
        Guard guard(&d_serversLock);
        server->d_timeoutTimer = nullptr;
        if (server->d_closed.load()) {
            return;
        }
        // From the deadline that passed, not from now.
        server->d_deadline += server->d_timeout;
        server->d_timeoutTimer = server->d_manager_p->registerTimer(
                              server->d_deadline, [this, serverId, server] {
                                  acceptTimeout(serverId, server);
                              });
    }
    reportPool(ACCEPT_TIMEOUT, serverId, 0);
}

// ---------------------------------------------------------------------------
// Connectors

int kuqmt_ChannelPool::connect(int                         connectorId,
                               const kuqmt_ConnectOptions &options)
{
    ManagedSocket *supplied = options.socket();
    if (supplied && *supplied &&
        0 != (*supplied)->setBlockingMode(kuqso_SocketUtil::NON_BLOCKING)) {
        return -7;
    }
    Guard guard(&d_connectorsLock);
    if (d_connectors.count(connectorId)) {
        return 1;
    }
    ConnectorPtr connector = std::allocate_shared<Connector>(
                       std::pmr::polymorphic_allocator<Connector>(d_allocator_p));
    connector->d_manager_p = chooseManager();
    const kuqmt_ConnectOptions::ServerEndpoint &endpoint =
                                                    options.serverEndpoint();
    if (const kuqso_IPv4Address *address =
                                  std::get_if<kuqso_IPv4Address>(&endpoint)) {
        connector->d_address = *address;
    }
    else if (const kuqmt_ConnectOptions::HostPort *host =
                      std::get_if<kuqmt_ConnectOptions::HostPort>(&endpoint)) {
        connector->d_hostName = host->d_hostName;
        connector->d_address.setPortNumber(host->d_port);
        // In this mode only the port is fixed here and `attempt` looks the name up each time, so a
        // changed address is picked up. Otherwise the name is resolved once, in the calling
        // thread, and every attempt uses that result.
        if (1 == options.resolutionMode()) {
            connector->d_resolveEachAttempt = true;
        }
        else {
            int error = 0;
            if (0 != d_resolver(&connector->d_address, host->d_hostName.c_str(),
                                &error)) {
                return -2;
            }
        }
    }
    else {
        return -2;   // no server to connect to
    }
    connector->d_attemptsRemaining = options.numAttempts();
    connector->d_nextAttempt       = now();
    connector->d_options           = options;
    // The copied options would otherwise keep a pointer to the caller's socket holder, which may
    // be gone by the time an attempt runs.
    connector->d_options.setSocket(nullptr);
    if (supplied && *supplied) {
        // Moved only after the last return that can refuse the call. The first attempt uses this
        // socket; once it has been dropped, later attempts allocate their own.
        connector->d_socket = std::move(*supplied);
    }
    d_connectors[connectorId] = connector;
    // The functor holds the connector, so the record stays valid even if it is taken out of the
    // table before the attempt runs.
    connector->d_manager_p->execute([this, connectorId, connector] {
        attempt(connectorId, connector);
    });
    return 0;
}

// Deregisters before closing. In the other order the manager would still watch a handle that the
// system may already have given to another socket.
void kuqmt_ChannelPool::releaseConnectorSocket(const ConnectorPtr &connector)
{
    if (connector->d_socket) {
        connector->d_manager_p->deregisterSocket(
                                           connector->d_socket->handle());
        connector->d_socket.reset();
    }
}

void kuqmt_ChannelPool::removeConnector(int                 connectorId,
                                        const ConnectorPtr &connector)
{
    {
        Guard guard(&d_connectorsLock);
        auto it = d_connectors.find(connectorId);
        // The id may already belong to a newer connector, which must keep its entry.
        if (it != d_connectors.end() && it->second == connector) {
            d_connectors.erase(it);
        }
    }
    if (connector->d_timer) {
        connector->d_manager_p->deregisterTimer(connector->d_timer);
        connector->d_timer = nullptr;
    }
    releaseConnectorSocket(connector);
}

// Ends a connector for good. It reports only if an attempt is still marked as in progress, since
// the other failures were reported where they happened. Removing first lets the callback use the
// same id again.
void kuqmt_ChannelPool::finishConnector(int                 connectorId,
                                        const ConnectorPtr &connector)
{
    removeConnector(connectorId, connector);
    if (connector->d_inProgress) {
        connector->d_inProgress = false;
        reportPool(CONNECT_ERROR, connectorId, 0);
    }
}

// The timer serves two purposes: it starts the next attempt and it limits the time of the one in
// progress. With a start at 100 and an interval of 5, it fires at 105, 110 and so on, however long
// each attempt takes.
void kuqmt_ChannelPool::scheduleAttempt(int                 connectorId,
                                        const ConnectorPtr &connector)
{
    connector->d_nextAttempt += connector->d_options.interval();
    connector->d_timer = connector->d_manager_p->registerTimer(
                                  connector->d_nextAttempt,
                                  [this, connectorId, connector] {
                                      attemptTimer(connectorId, connector);
                                  });
    if (!connector->d_timer) {
        // Without its timer the connector would wait for ever.
        finishConnector(connectorId, connector);
    }
}

// Makes one attempt on the manager's thread. It ends with a channel, with a pending connect and
// its timer, or with a failure that leads to the next attempt or to the end of the connector.
// Failed socket options or a failed bind end the connector at once, whatever attempts remain.
void kuqmt_ChannelPool::attempt(int connectorId, const ConnectorPtr &connector)
{
    {
        Guard guard(&d_connectorsLock);
        auto it = d_connectors.find(connectorId);
        if (it == d_connectors.end() || it->second != connector) {
            return;   // removed meanwhile
        }
    }
    Connector &c = *connector;
    // Counted down at the start, so with 3 attempts the first one runs with 2 remaining and the
    // last one with 0.
    --c.d_attemptsRemaining;
    int  error     = 0;
    bool scheduled = false;
    // Runs once; the loop is there so that `break` can leave for the common scheduling code below.
    do {
        if (c.d_resolveEachAttempt &&
            0 != d_resolver(&c.d_address, c.d_hostName.c_str(), &error)) {
            reportPool(CONNECT_ERROR, connectorId, error);
            break;
        }
        if (!c.d_socket) {
            kuqso_StreamSocket *socket = d_socketFactory.allocate();
            if (!socket) {
                reportPool(CONNECT_ERROR, connectorId, errno);
                break;
            }
            c.d_socket = managedSocket(socket);
            if (0 != socket->setBlockingMode(kuqso_SocketUtil::NON_BLOCKING)) {
                error = errno;
                c.d_socket.reset();
                reportPool(CONNECT_ERROR, connectorId, error);
                break;
            }
        }
        const kuqso_SocketHandle::Handle handle = c.d_socket->handle();
        if (c.d_options.socketOptions() &&
            0 != kuqso_SocketOptionsUtil::setSocketOptions(
                                          handle, *c.d_options.socketOptions())) {
            error = errno;
            removeConnector(connectorId, connector);
            reportPool(OPTIONS_ERROR, connectorId, error);
            return;
        }
        if (c.d_options.localAddress() &&
            0 != c.d_socket->bind(*c.d_options.localAddress())) {
            error = errno;
            removeConnector(connectorId, connector);
            reportPool(BIND_ERROR, connectorId, error);
            return;
        }
        const int rc = c.d_socket->connect(c.d_address);
        // A connect can succeed at once, without waiting for an event. No registration exists in
        // that case, so the socket can be closed directly.
        if (0 == rc && 0 == c.d_socket->connectionStatus()) {
            if (isAtLimit()) {
                c.d_socket.reset();
                c.d_inProgress = false;
                reportPool(CONNECT_ERROR, connectorId, 0);
                break;
            }
            channelFromConnector(connectorId, connector);
            return;
        }
        if (kuqso_SocketStatus::WOULD_BLOCK == rc) {
            if (0 == c.d_manager_p->registerSocketEvent(
                                   handle, kuqso_EventType::CONNECT,
                                   [this, connectorId, connector] {
                                       connectCompletion(connectorId,
                                                         connector);
                                   })) {
                c.d_inProgress = true;
                scheduled      = true;
                break;
            }
        }
        error = errno;
        c.d_socket.reset();
        reportPool(CONNECT_ERROR, connectorId, error);
    } while (false);

    // A pending last attempt does not end here: it still gets a timer, which serves as its time
    // limit. With attempts left, a failed one waits for that same timer.
    if (!scheduled && 0 == c.d_attemptsRemaining) {
        finishConnector(connectorId, connector);
        return;
    }
    scheduleAttempt(connectorId, connector);
}

void kuqmt_ChannelPool::attemptTimer(int                 connectorId,
                                     const ConnectorPtr &connector)
{
    Connector &c = *connector;
    // The timer has fired, so `removeConnector` must not deregister its handle.
    c.d_timer = nullptr;
    releaseConnectorSocket(connector);
    // Kept in a local because the flag is read after the connector may have been removed, and it
    // says whether the attempt that ran out of time still needs its error report.
    const bool wasInProgress = c.d_inProgress;
    if (0 == c.d_attemptsRemaining) {
        removeConnector(connectorId, connector);
    }
    if (wasInProgress) {
        reportPool(CONNECT_ERROR, connectorId, 0);
    }
    if (0 != c.d_attemptsRemaining) {
        c.d_inProgress = false;
        // `attempt` looks the connector up again, so if the callback above led to its removal,
        // nothing more happens.
        attempt(connectorId, connector);
    }
}

// Runs when a pending connect has finished, well or badly. A failure with attempts left is not
// reported here: the flag stays set, and `attemptTimer` reports it when the next attempt is due.
void kuqmt_ChannelPool::connectCompletion(int                 connectorId,
                                          const ConnectorPtr &connector)
{
    Connector &c = *connector;
    // The socket may already have been released by the timer, in which case this attempt is over.
    if (!c.d_socket) {
        return;
    }
    c.d_manager_p->deregisterSocket(c.d_socket->handle());
    if (0 == c.d_socket->connectionStatus()) {
        if (!isAtLimit()) {
            channelFromConnector(connectorId, connector);
            return;
        }
        c.d_socket.reset();
        // Reported on the next line, so the flag is cleared to keep `attemptTimer` and
        // `finishConnector` from reporting the same attempt again.
        c.d_inProgress = false;
        reportPool(CONNECT_ERROR, connectorId, 0);
    }
    else {
        c.d_socket.reset();
    }
    if (0 == c.d_attemptsRemaining) {
        finishConnector(connectorId, connector);
    }
}

void kuqmt_ChannelPool::channelFromConnector(int                 connectorId,
                                             const ConnectorPtr &connector)
{
    Connector &c = *connector;
    Guard guard(&d_connectorsLock);
    c.d_manager_p->deregisterSocket(c.d_socket->handle());
    // Moved out before `removeConnector` is called, which would otherwise close the connected
    // socket along with the connector.
    ManagedSocket socket = std::move(c.d_socket);
    c.d_inProgress = false;
    removeConnector(connectorId, connector);
    if (makeChannel(&socket, connectorId, chooseManager(),
                    c.d_options.allowHalfOpen(), c.d_options.enableRead()) &&
        d_channels.length() == d_config.maxConnections()) {
        reportPool(CHANNEL_LIMIT, connectorId, 0);
    }
}

// ---------------------------------------------------------------------------
// Import

int kuqmt_ChannelPool::import(ManagedSocket *socket, int sourceId)
{
    if (isAtLimit()) {
        return -1;
    }
    // A shared holder lets the functor be copied while the socket inside has a single owner.
    auto held = std::make_shared<ManagedSocket>(std::move(*socket));
    Manager *manager = chooseManager();
    manager->execute([this, held, sourceId, manager] {
        if (makeChannel(held.get(), sourceId, manager, false, false) &&
            d_channels.length() == d_config.maxConnections()) {
            reportPool(CHANNEL_LIMIT, sourceId, 0);
        }
    });
    return 0;
}

// ---------------------------------------------------------------------------
// Clocks

int kuqmt_ChannelPool::registerClockOn(Manager                  *manager,
                                       const ClockCallback      &callback,
                                       const kyrs::TimeInterval &startTime,
                                       const kyrs::TimeInterval &period,
                                       int                       clockId)
{
    Guard guard(&d_clocksLock);
    if (d_clocks.count(clockId)) {
        return 1;
    }
    auto clock = std::allocate_shared<Clock>(
                           std::pmr::polymorphic_allocator<Clock>(d_allocator_p));
    clock->d_manager_p = manager;
    clock->d_expiry    = startTime;
    clock->d_period    = period;
    clock->d_callback  = callback;
    // Each clock gets a new number under the lock, so a timer left over from an earlier clock with
    // the same id won't match.
    clock->d_sequence  = ++d_clockSequence;
    const unsigned sequence = clock->d_sequence;
    // Entered before the timer is registered. Should the timer fire at once, `clockExpired` waits
    // for the lock and then finds the entry with its handle set.
    d_clocks[clockId] = clock;
    clock->d_timer = manager->registerTimer(
                    startTime, [this, clockId, sequence] {
                        clockExpired(clockId, sequence);
                    });
    if (!clock->d_timer) {
        // A clock that can never fire is refused rather than kept.
        d_clocks.erase(clockId);
        return -1;
    }
    return 0;
}

int kuqmt_ChannelPool::registerClock(const ClockCallback      &callback,
                                     const kyrs::TimeInterval &startTime,
                                     const kyrs::TimeInterval &period,
                                     int                       clockId)
{
    return registerClockOn(chooseManager(), callback, startTime, period,
                           clockId);
}

// Runs the clock on the manager of the channel, so its callback shares the thread of the channel's
// events. The clock records the manager and not the channel, so it goes on after the channel has
// gone until it is deregistered. An unknown channel gives 2.
int kuqmt_ChannelPool::registerClock(const ClockCallback      &callback,
                                     const kyrs::TimeInterval &startTime,
                                     const kyrs::TimeInterval &period,
                                     int                       clockId,
                                     int                       channelId)
{
    ChannelPtr channel = findChannel(channelId);
    if (!channel) {
        return 2;
    }
    return registerClockOn(channel->manager(), callback, startTime, period,
                           clockId);
}

void kuqmt_ChannelPool::clockExpired(int clockId, unsigned sequence)
{
    ClockCallback callback;
    {
        Guard guard(&d_clocksLock);
        auto it = d_clocks.find(clockId);
        if (it == d_clocks.end() || it->second->d_sequence != sequence) {
            return;   // deregistered, perhaps replaced by a later clock
        }
        Clock &clock = *it->second;
        // Copied so that it can be called after the lock is released, when the entry may already
        // be gone. The callback may then register or deregister clocks, this one included.
        callback = clock.d_callback;
        // A period of zero or less makes the clock fire once. For a periodic one started at 100
        // with a period of 10, the next time is 110 even if this call came late.
        if (clock.d_period > kyrs::TimeInterval()) {
            // From the scheduled time, not from now.
            clock.d_expiry += clock.d_period;
            clock.d_timer = clock.d_manager_p->registerTimer(
                                clock.d_expiry, [this, clockId, sequence] {
                                    clockExpired(clockId, sequence);
                                });
            // A clock whose timer can't be renewed is dropped, but the expiry that has just
            // happened is still delivered below.
            if (!clock.d_timer) {
                d_clocks.erase(it);
            }
        }
        else {
            d_clocks.erase(it);
        }
    }
    callback();
}

// An unknown id is ignored. A callback that `clockExpired` has already copied may still run after
// this returns.
void kuqmt_ChannelPool::deregisterClock(int clockId)
{
    std::shared_ptr<Clock> clock;
    void                  *timer;
    {
        Guard guard(&d_clocksLock);
        auto it = d_clocks.find(clockId);
        if (it == d_clocks.end()) {
            return;
        }
        clock = it->second;
        // The clock may fire and take a new timer once the lock is released, and then this handle
        // is out of date. The new timer does no harm, as it finds no entry with its sequence
        // number after the erase below.
        timer = clock->d_timer;
    }
    if (timer) {
        clock->d_manager_p->deregisterTimer(timer);
    }
    Guard guard(&d_clocksLock);
    auto it = d_clocks.find(clockId);
    // Looked up again because the lock was free in between: the entry may have gone, or the id may
    // now name another clock, which must stay.
    if (it != d_clocks.end() && it->second == clock) {
        d_clocks.erase(it);
    }
}
