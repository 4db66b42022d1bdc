/*
 * Turns channels from a factory into sessions, reports their state to a callback, and connects
 * again when a connected channel goes down. A channel passes through decorate, the negotiator and
 * negotiationEnd, then comes back from the factory as a channel-up event that starts its session;
 * onChannelDown ends it and may schedule the next connect. Session and channel hold each other, so
 * destroySession must break that ring on each path that gives a session up. The request and
 * session tables are guarded by d_mutex, while d_validator keeps late callbacks from touching a
 * destroyed pool.
 */
#include <moxs_persistentsessionpool.h>

#include <moxs_persistentappsession.h>
#include <moxs_persistentsession.h>
#include <moxs_persistentsessionnegotiator.h>

#include <moxsc_channel.h>
#include <moxsc_channelfactoryevent.h>
#include <moxsc_connectoptions.h>

#include <kivl_logstream.h>
#include <kyrma_defaultallocator.h>
#include <kyrma_sharedptrutil.h>
#include <kyrs_assert.h>
#include <kyrs_highresolutiontimer.h>
#include <kyrs_systemtime.h>

#include <algorithm>
#include <atomic>
#include <iterator>

namespace moxs {
namespace {

KIVL_LOG_SET_CATEGORY("MOXS.PERSISTENTSESSIONPOOL");

typedef kyrmt::LockGuard<kyrmt::Mutex> Guard;

// The source id of the pool's own statuses.
const int k_SOURCE = 1;

// The LL constant makes the product at least 64 bits wide: 1.5 s gives 1 * 1000000000 + 500000000
// = 1500000000.
std::int64_t toNanoseconds(const kyrs::TimeInterval &interval)
{
    return interval.seconds() * 1000000000LL + interval.nanoseconds();
}

}  // namespace

// A channel's user data: its session (owned) and the connect context of
// the request that made it (the request's user data; null when accepted).
struct PersistentSessionPool::Holder {
    // Emptied by destroySession while the holder may live on, so readers have to check it for
    // null.
    kyrma::ManagedPtr<PersistentSession>  d_session;
    // Not owned; code that needs the context after the session is destroyed copies it first.
    ConnectContext                       *d_context_p;
    // Set at the start of channelUp and read by the Negotiation destructor: once true, dropping
    // the negotiation no longer ends the session.
    std::atomic<bool>                     d_reported{false};   // reached `channelUp`
};

// The channel of a negotiation, shared by the copies of its completion
// and by the negotiated channel handed to the factory, until the factory
// reports that channel up.  A completion dropped unrun (its read went with
// the closed channel) or a negotiated channel the factory drops unreported
// (its session closed first, its job went with a stopped queue) would leave
// the session and the channel holding each other: the last share takes the
// session out.
struct PersistentSessionPool::Negotiation {
    // Keeps the channel alive while the destructor body runs, even when the session gives up its
    // own reference there.
    std::shared_ptr<moxsc::Channel> d_channel;

    explicit Negotiation(std::shared_ptr<moxsc::Channel> channel)
    : d_channel(std::move(channel))
    {
    }
    // A copy would run the destructor a second time and could end a session whose negotiation is
    // still under way, so the record is shared by pointer only.
    Negotiation(const Negotiation &) = delete;
    Negotiation &operator=(const Negotiation &) = delete;

    ~Negotiation()
    {
        // Null user data means there is no holder and so no session to take out. A session already
        // destroyed on another path is harmless here, since destroySession then swaps out an empty
        // pointer.
        Holder *holder = static_cast<Holder *>(d_channel->userData());
        if (holder && !holder->d_reported.load()) {
            destroySession(holder);
        }
    }

    // The channel, sharing this record's life.
    std::shared_ptr<moxsc::Channel> share(const std::shared_ptr<Negotiation> &self) const
    {
        // Uses the aliasing constructor: the result points at the channel but counts as a share of
        // `self`, so this record is destroyed only after the last such pointer is gone.
        return std::shared_ptr<moxsc::Channel>(self, d_channel.get());
    }
};

// The factory and the negotiator are borrowed and must outlive their use here. d_ownedFactory
// stays empty, which is how start and stop know to leave the factory's own running state alone.
PersistentSessionPool::PersistentSessionPool(
                               moxsc::ChannelFactory              *factory,
                               PersistentSessionNegotiator        *negotiator,
                               const SessionStateCallback         &callback,
                               const PersistentSessionPoolOptions &options,
                               kyrma::Allocator                   *basicAllocator)
: d_allocator_p(kyrma::DefaultAllocator::orDefault(basicAllocator))
, d_factory_p(factory)
, d_options(options)
, d_callback(callback)
, d_negotiator_p(negotiator)
, d_started(false)
, d_reconnectDisabled(false)
, d_nextRequestId(0)
, d_scheduler(kyrs::SystemClockType::e_REALTIME, d_allocator_p)
, d_idleClock(-1)
, d_idleNanoseconds(0)
{
    construct();
}

// The pool takes over both objects and also starts and stops the factory. The raw pointers are
// read from the owning members, so those have to be declared ahead of them in the class.
PersistentSessionPool::PersistentSessionPool(
                  const SessionStateCallback                     &callback,
                  const PersistentSessionPoolOptions             &options,
                  kyrma::Allocator                               *basicAllocator,
                  kyrma::ManagedPtr<moxsc::ChannelFactory>        factory,
                  kyrma::ManagedPtr<PersistentSessionNegotiator>  negotiator)
: d_allocator_p(kyrma::DefaultAllocator::orDefault(basicAllocator))
, d_ownedFactory(std::move(factory))
, d_factory_p(d_ownedFactory.get())
, d_options(options)
, d_callback(callback)
, d_ownedNegotiator(std::move(negotiator))
, d_negotiator_p(d_ownedNegotiator.get())
, d_started(false)
, d_reconnectDisabled(false)
, d_nextRequestId(0)
, d_scheduler(kyrs::SystemClockType::e_REALTIME, d_allocator_p)
, d_idleClock(-1)
, d_idleNanoseconds(0)
{
    construct();
}

void PersistentSessionPool::construct()
{
    // Checked here because both constructors come through this method.
    KYRS_ASSERT(d_negotiator_p);
    // A pool named "abc" logs with the prefix "(abc) "; without a name the prefix stays empty.
    if (!d_options.name.empty()) {
        d_prefix = "(" + d_options.name + ") ";
    }
    // Fallbacks are filled in once, so later code can pass on the splitter and call downWarning
    // without testing them.
    if (!d_options.splitter) {
        d_options.splitter = &PersistentSession::defaultSplitter;
    }
    if (!d_options.downWarning) {
        d_options.downWarning = &PersistentSessionPoolOptions::alwaysWarn;
    }
    // From the default heap: callbacks the factory keeps may hold it
    // after the pool and its allocator are gone.
    d_validator = std::make_shared<moxu::AtomicValidator>();
    // The callback captures its own share of the validator, so the guard can still be built when
    // the pool no longer exists. `this` is used only after the guard has proved valid.
    std::shared_ptr<moxu::AtomicValidator> validator = d_validator;
    d_factoryCallback = [this, validator](
                            int event, const moxsc::Status &status,
                            void *handle,
                            kyrma::ManagedPtr<moxsc::Channel> *channel,
                            void *userData) {
        moxu::AtomicValidatorGuard guard(validator.get());
        if (!guard.isValid()) {
            releaseLateChannel(event, channel);
            return;
        }
        onFactoryEvent(event, status, handle, channel, userData);
    };
}

PersistentSessionPool::~PersistentSessionPool()
{
    // A factory that still runs may be inside the pool on its threads (a
    // channel going down, a negotiation ending): wait for those, and let
    // nothing in after them.
    d_validator->invalidate();
    // Runs after the invalidation, so channel-up events caused by stopping go to
    // releaseLateChannel instead of starting new sessions.
    stop();
    // Channels would notify a pool that is gone, and the sessions of those
    // still up would keep them (and themselves) alive for ever.
    std::map<PersistentSession *, std::weak_ptr<moxsc::Channel>> up;
    std::map<moxsc::Channel *, std::weak_ptr<moxsc::Channel>>    observed;
    {
        // The maps are swapped into locals so that observers and sessions are dealt with outside
        // the lock. d_tracked and d_idle hold plain session pointers, which must not outlast the
        // sessions destroyed below.
        Guard guard(&d_mutex);
        up.swap(d_up);
        observed.swap(d_observed);
        d_tracked.clear();
        d_idle.clear();
    }
    // Observers are removed before any session is destroyed, so a channel that closes as a result
    // no longer notifies this pool. A weak pointer that cannot be locked belongs to a channel
    // already gone.
    for (auto &entry : observed) {
        if (std::shared_ptr<moxsc::Channel> channel = entry.second.lock()) {
            channel->removeObserver(this);
        }
    }
    for (auto &entry : up) {
        std::shared_ptr<moxsc::Channel> channel = entry.second.lock();
        if (!channel) {
            continue;
        }
        if (Holder *holder = static_cast<Holder *>(channel->userData())) {
            destroySession(holder);
        }
    }
}

// ---------------------------------------------------------------------------
// Start and stop

int PersistentSessionPool::start()
{
    // A second start asserts, and where assertions are compiled out it returns -1 and leaves the
    // running pool as it is.
    const bool stopped = !d_started.load();
    KYRS_ASSERT(stopped && "Already started");
    if (!stopped) {
        return -1;
    }
    // Idle detection runs only with a check interval above zero, and then the idle interval must
    // be above zero too; otherwise start fails before anything has been started.
    const bool idle = kyrs::TimeInterval() < d_options.idleCheckInterval;
    if (idle) {
        const bool inSync = kyrs::TimeInterval() < d_options.idleInterval;
        KYRS_ASSERT(inSync &&
                    "idle check interval and idle interval not in sync");
        if (!inSync) {
            return -1;
        }
    }

    // The scheduler comes first because reconnects and the idle clock run on it. If the owned
    // factory then fails to start, the scheduler is the only thing to undo.
    int rc = d_scheduler.start();
    if (0 != rc) {
        KIVL_LOG_ERROR << d_prefix
                       << "Failed to start timer event scheduler. Res: " << rc;
        return rc;
    }
    if (d_ownedFactory) {
        rc = d_ownedFactory->start();
        if (0 != rc) {
            KIVL_LOG_ERROR << d_prefix << "Failed to start session pool. Res: "
                           << rc;
            d_scheduler.cancelAllEvents();
            d_scheduler.stop();
            return rc;
        }
    }
    if (idle) {
        // Set before the clock starts, since idleCheck reads it as its limit and channelUp tracks
        // sessions only while it is not zero.
        d_idleNanoseconds = toNanoseconds(d_options.idleInterval);
        kyrs::TimeInterval first = kyrs::SystemTime::nowRealtimeClock();
        first += d_options.idleCheckInterval;
        d_idleClock = d_scheduler.startClock(d_options.idleCheckInterval,
                                             [this] { idleCheck(); }, first);
    }
    KIVL_LOG_INFO << d_prefix << "Started.";
    // Set last: until then decorate refuses channels and reconnect does nothing.
    d_started = true;
    return 0;
}

void PersistentSessionPool::stop()
{
    if (!d_started.load()) {
        return;
    }
    KIVL_LOG_INFO << d_prefix << "Stopping.";
    // Cleared before the teardown, so that channels ending during it schedule no reconnect and new
    // ones are refused by decorate.
    d_started = false;

    // Handles are released outside the lock, because ending a request may lead to factory events
    // whose handling takes d_mutex.
    std::unordered_map<int, moxsc::ChannelFactory::Handle> requests;
    {
        Guard guard(&d_mutex);
        requests.swap(d_requests);
    }
    requests.clear();   // closes listeners, abandons pending connects

    // The idle clock goes too, so that a later start runs one check.
    if (0 <= d_idleClock) {
        // -1 stands for no clock, as when idle detection is off.
        d_scheduler.cancelClock(d_idleClock, true);
        d_idleClock = -1;
    }
    // Sessions that come up from now on are not tracked for idleness.
    d_idleNanoseconds = 0;
    // Drops reconnects that were scheduled but have not run yet.
    d_scheduler.cancelAllEvents();
    d_scheduler.stop();
    if (d_ownedFactory) {
        d_ownedFactory->stop();
    }
}

// ---------------------------------------------------------------------------
// Requests

int PersistentSessionPool::listen(const std::string &endpoint)
{
    // The request carries null user data, so accepted channels have no connect context and are not
    // reconnected when they go down.
    moxsc::ChannelFactory::Handle handle;
    const int rc = d_factory_p->listen(&handle, d_factoryCallback, this,
                                       endpoint, nullptr);
    if (0 != rc) {
        KIVL_LOG_ERROR << d_prefix << "Failed to listen to '" << endpoint
                       << "'";
        return rc;
    }
    Guard guard(&d_mutex);
    // The stored handle keeps the listener open until stop or the destructor releases it.
    d_requests[++d_nextRequestId] = std::move(handle);
    return 0;
}

int PersistentSessionPool::connect(const std::string &endpoint)
{
    // Uses the pool's configured attempts and interval, with a list of one endpoint; a reconnect
    // therefore comes back to the same endpoint.
    ConnectContext context;
    context.endpoints.push_back(endpoint);
    context.numAttempts = d_options.numAttempts;
    context.interval    = d_options.interval;
    return connectStep(context);
}

int PersistentSessionPool::connect(const std::vector<std::string> &endpoints,
                                   int                             numAttempts,
                                   const kyrs::TimeInterval       &interval)
{
    // connectStep indexes the list without a check, so an empty one has to be refused here.
    if (endpoints.empty()) {
        KIVL_LOG_ERROR << d_prefix << "No endpoint to connect to";
        return -1;
    }
    ConnectContext context;
    context.endpoints   = endpoints;
    context.numAttempts = numAttempts;
    context.interval    = interval;
    return connectStep(context);
}

// Starts one request for the endpoint at the context's index. It is used for the first connect
// and, from the scheduler, for each reconnect, and every run gets a new id.
int PersistentSessionPool::connectStep(const ConnectContext &context)
{
    // This copy becomes the request's user data: the factory callback gets it back as a plain
    // pointer, and decorate stores that pointer in the channel's holder.
    std::shared_ptr<ConnectContext> copy =
                                     std::make_shared<ConnectContext>(context);
    copy->id                     = ++d_nextRequestId;
    const std::string &endpoint  = copy->endpoints[std::size_t(copy->index)];
    moxsc::ConnectOptions options;
    options.numAttempts = copy->numAttempts;
    options.interval    = copy->interval;

    // The id is entered first: the request may fail (and be removed) on a
    // factory thread before `connect` returns here.
    const int id = copy->id;
    {
        Guard guard(&d_mutex);
        // Inserts an empty handle as a placeholder. Whether the entry is still there after
        // `connect` returns tells if the request is still wanted.
        d_requests[id];
    }
    moxsc::ChannelFactory::Handle handle;
    const int rc = d_factory_p->connect(&handle, d_factoryCallback, this,
                                        endpoint, options, copy);
    if (0 != rc) {
        {
            Guard guard(&d_mutex);
            d_requests.erase(id);
        }
        KIVL_LOG_WARN << d_prefix << "Connection to '" << endpoint
                      << "' failed " << " (res: " << rc << ")";
        return rc;
    }
    // Ended already: `handle`, made before the guard, goes after it.
    Guard guard(&d_mutex);
    // The entry is missing if the connect has failed meanwhile or stop has emptied the table. The
    // handle must not be entered again then, and is released on return.
    auto  it = d_requests.find(id);
    if (it != d_requests.end()) {
        it->second.swap(handle);
    }
    return 0;
}

// Both flags are read when a reconnect is about to be scheduled, not when it runs.
bool PersistentSessionPool::reconnecting() const
{
    return d_started.load() && !d_reconnectDisabled.load();
}

// Takes the context by value, since the caller's may belong to a request or channel that is going
// away.
void PersistentSessionPool::reconnect(ConnectContext context)
{
    if (!reconnecting() || context.endpoints.empty()) {
        return;
    }
    // Steps through the endpoints in a ring. With three endpoints, index 0 goes to 1 and index 2
    // back to 0; with one endpoint it stays 0. A return to 0 means a full round, which waits the
    // pool's interval rather than the context's.
    context.index = (context.index + 1) % int(context.endpoints.size());
    const kyrs::TimeInterval &delay = 0 == context.index ? d_options.interval
                                                         : context.interval;
    kyrs::TimeInterval at = kyrs::SystemTime::nowRealtimeClock();
    at += delay;
    // The event holds its own copy of the context, so nothing of the old request is needed when it
    // fires.
    d_scheduler.scheduleEvent(at, [this, context] { connectStep(context); });
}

// Affects reconnects decided from now on; one that is already scheduled still runs.
void PersistentSessionPool::setReconnectDisabled(bool disabled)
{
    d_reconnectDisabled = disabled;
}

bool PersistentSessionPool::isReconnectDisabled() const
{
    return d_reconnectDisabled.load();
}

// Counts listeners and connects together. An entry leaves when its connect fails or the pool
// stops, not when its channel comes up.
int PersistentSessionPool::numRequests() const
{
    Guard guard(&d_mutex);
    return int(d_requests.size());
}

// Stays at zero while idle detection is off, however many sessions are up.
int PersistentSessionPool::numTracked() const
{
    Guard guard(&d_mutex);
    return int(d_tracked.size());
}

// ---------------------------------------------------------------------------
// Decoration and negotiation

void PersistentSessionPool::decorate(kyrma::ManagedPtr<moxsc::Channel> channel,
                                     const Callback &callback,
                                     void           *userData)
{
    // The guard is held for the whole method, so the destructor's invalidation waits until a
    // decoration in progress has returned.
    moxu::AtomicValidatorGuard entered(d_validator.get());
    if (!entered.isValid()) {
        // The pool is being destroyed.
        channel.reset();
        callback(moxsc::Status(k_SOURCE, moxsc::Status::e_GENERIC_ERROR, -1,
                               "Pool is stopped"),
                 nullptr);
        return;
    }
    // Copied now, because the messages below are written after the channel has been moved away or
    // released.
    const std::string peer = channel->peerUri();
    if (!d_started.load()) {
        KIVL_LOG_INFO << d_prefix
                      << "Pool is stopped, refusing connection with peer: "
                      << peer;
        channel.reset();
        callback(moxsc::Status(k_SOURCE, moxsc::Status::e_GENERIC_ERROR, -1,
                               "Pool is stopped"),
                 nullptr);
        return;
    }
    // Shared ownership is needed because the session keeps a reference to the channel it runs on.
    std::shared_ptr<moxsc::Channel> shared =
        kyrma::SharedPtrUtil::toShared(std::move(channel), d_allocator_p);
    kyrma::ManagedPtr<Holder> holder =
        kyrma::ManagedPtrUtil::make<Holder>(d_allocator_p);
    holder->d_session = kyrma::ManagedPtrUtil::make<PersistentSession>(
        d_allocator_p, shared, d_options.splitter, d_allocator_p);
    holder->d_context_p   = static_cast<ConnectContext *>(userData);
    // Plain pointers are taken before the holder moves into the channel. From setUserData on, the
    // channel owns the holder, the holder the session, and the session a reference to the channel;
    // only destroySession opens that ring.
    Holder            *raw     = holder.get();
    PersistentSession *session = raw->d_session.get();
    shared->setUserData(std::move(holder));
    KIVL_LOG_INFO << d_prefix << "Created session with peer: " << peer;

    KIVL_LOG_DEBUG << d_prefix << "Starting negotiation with peer: " << peer;
    std::shared_ptr<moxu::AtomicValidator> validator = d_validator;
    // From the default heap, as the validator: the factory may hold the
    // negotiated channel after the pool is gone.
    std::shared_ptr<Negotiation> negotiation =
        std::make_shared<Negotiation>(shared);
    // Captures a share of the negotiation, so if the negotiator drops every copy of the completion
    // without calling it, the record's destructor takes the session out.
    const PersistentSessionNegotiator::Completion completion =
        [this, validator, callback, negotiation, session](bool success) {
            // A local share keeps the record, and with it the channel, alive for the rest of this
            // call.
            const std::shared_ptr<moxsc::Channel> shared =
                negotiation->share(negotiation);
            moxu::AtomicValidatorGuard guard(validator.get());
            if (!guard.isValid()) {
                // Ended after the pool: the session goes, the channel is
                // refused.
                if (Holder *holder = static_cast<Holder *>(shared->userData())) {
                    destroySession(holder);
                }
                callback(moxsc::Status(k_SOURCE,
                                       moxsc::Status::e_AUTHENTICATION, -2,
                                       "Failed to negotiate"),
                         nullptr);
                return;
            }
            negotiationEnd(callback, shared, session, success);
        };
    // With 0 nothing more happens here and the completion finishes the work later. With 1 the
    // completion is not called, so negotiationEnd is called directly. With -1 the session is
    // undone on the spot.
    const int rc = d_negotiator_p->negotiate(session, completion);
    if (-1 == rc) {
        KIVL_LOG_ERROR << d_prefix
                       << "Failed to start negotiation with peer: " << peer;
        ConnectContext *context = raw->d_context_p;
        ConnectContext  copy;
        if (context) {
            // Copied before destroySession, which may release the channel and the holder.
            // Afterwards the old pointer is only tested for null, to tell a connected channel from
            // an accepted one.
            copy = *context;
        }
        destroySession(raw);
        callback(moxsc::Status(k_SOURCE, moxsc::Status::e_AUTHENTICATION, -1,
                               "Failed to start negotiation"),
                 nullptr);
        if (context) {
            reconnect(copy);
        }
    }
    else if (1 == rc) {
        negotiationEnd(callback, negotiation->share(negotiation), session, true);
    }
}

// Finishes a negotiation, whether reported by the completion or successful at once. The factory
// gets either an error status with a null channel or a good status with the negotiated channel.
void PersistentSessionPool::negotiationEnd(
                             const Callback                        &callback,
                             const std::shared_ptr<moxsc::Channel> &channel,
                             PersistentSession                     *session,
                             bool                                   success)
{
    const std::string peer = channel->peerUri();
    if (!success) {
        KIVL_LOG_INFO << d_prefix << "Negotiation failed with peer: " << peer;
        if (Holder *holder = static_cast<Holder *>(channel->userData())) {
            destroySession(holder);
        }
        callback(moxsc::Status(k_SOURCE, moxsc::Status::e_AUTHENTICATION, -2,
                               "Failed to negotiate"),
                 nullptr);
        return;
    }
    KIVL_LOG_INFO << d_prefix << "Negotiation succeeded with peer: " << peer;
    kyrma::ManagedPtr<PersistentAppSession> app;
    // The application session has to be in place before the channel goes to the factory, because
    // channelUp reads it from the session to report SESSION_UP.
    d_negotiator_p->createAppSession(&app, session, d_allocator_p);
    session->setAppSession(std::move(app));
    // `channel` is a share of the negotiation record, and the managed pointer carries that share
    // along. If the factory drops it before the channel is reported up, the record's destructor
    // frees the session.
    kyrma::ManagedPtr<moxsc::Channel> managed =
        kyrma::SharedPtrUtil::toManaged(channel, d_allocator_p);
    callback(moxsc::Status(), &managed);
}

// Handles factory events that arrive after the pool was invalidated. It uses no member data, since
// the pool may already be gone, and events that bring no channel need nothing done.
void PersistentSessionPool::releaseLateChannel(
                                    int                                 event,
                                    kyrma::ManagedPtr<moxsc::Channel>  *channel)
{
    if (moxsc::ChannelFactoryEvent::e_CHANNEL_UP != event || !channel ||
        !*channel) {
        return;
    }
    // Decorated by the pool before it went: its session holds the channel
    // that holds the session.
    if (Holder *holder = static_cast<Holder *>((*channel)->userData())) {
        destroySession(holder);
    }
    (*channel)->close();
}

// May be called again on a holder whose session is already out. Callers must not use the holder
// afterwards unless something else keeps the channel alive, because the session's reference may
// have been the last.
void PersistentSessionPool::destroySession(Holder *holder)
{
    // The session holds a reference to the channel that holds the holder:
    // take the session out first, so that the holder is not in use while
    // the reference goes.
    kyrma::ManagedPtr<PersistentSession> dying;
    // The swap leaves the holder with an empty pointer, so code reached while the session is being
    // destroyed finds no session there.
    dying.swap(holder->d_session);
    dying.reset();
}

// ---------------------------------------------------------------------------
// Factory events and channel notifications

void PersistentSessionPool::onFactoryEvent(
                                  int                                 event,
                                  const moxsc::Status                &status,
                                  void                               *,
                                  kyrma::ManagedPtr<moxsc::Channel>  *channel,
                                  void                               *userData)
{
    moxsc::Channel *raw = channel ? channel->get() : nullptr;
    const std::string peer = raw ? raw->peerUri()
                                 : std::string("*null channel*");
    KIVL_LOG_DEBUG << d_prefix << "Channel state:" << " [event: "
                   << moxsc::ChannelFactoryEvent::toAscii(event)
                   << ", status: " << status << ", channel: " << peer << "]";
    // This is the context that connectStep passed along with the request; it is null for events of
    // a listener.
    ConnectContext *context = static_cast<ConnectContext *>(userData);
    switch (event) {
      case moxsc::ChannelFactoryEvent::e_CHANNEL_UP: {
        if (raw) {
            channelUp(raw);
        }
      } break;
      // The factory is still working on this request, so its entry in d_requests stays.
      case moxsc::ChannelFactoryEvent::e_CONNECT_ATTEMPT_FAILED: {
        KIVL_LOG_DEBUG << d_prefix << "Connect attempt failed with " << "'"
                       << (context ? context->endpoints[std::size_t(
                                         context->index)]
                                   : std::string())
                       << "'. Still trying.";
      } break;
      case moxsc::ChannelFactoryEvent::e_CONNECT_FAILED: {
        // Without a context there is no request id to look up and no endpoint to move on to.
        if (!context) {
            break;
        }
        KIVL_LOG_DEBUG << d_prefix << "Connect failed with '"
                       << context->endpoints[std::size_t(context->index)]
                       << "'" << "[status: " << status << "]";
        moxsc::ChannelFactory::Handle ended;   // released outside the lock
        {
            Guard guard(&d_mutex);
            // The entry may hold an empty handle, when the failure comes before connectStep has
            // stored the real one, or be missing after stop. Erasing it tells connectStep that the
            // request has ended.
            auto  it = d_requests.find(context->id);
            if (it != d_requests.end()) {
                ended = std::move(it->second);
                d_requests.erase(it);
            }
        }
        // Moves on to the next endpoint under a new id. The context is copied by this call, while
        // `ended` still holds the old request's handle.
        reconnect(*context);
      } break;
      case moxsc::ChannelFactoryEvent::e_ACCEPT_FAILED: {
        KIVL_LOG_DEBUG << d_prefix << "Accept failed [status: " << status
                       << "]";
      } break;
      default: {
        KIVL_LOG_WARN << d_prefix << "Unknown event for " << peer
                      << ", event: "
                      << moxsc::ChannelFactoryEvent::toAscii(event) << ".";
      } break;
    }
}

// Takes over a channel the factory reports up: starts its session, then registers it for
// notifications, for cleanup by the destructor and, if enabled, for the idle check.
void PersistentSessionPool::channelUp(moxsc::Channel *channel)
{
    const std::string peer   = channel->peerUri();
    Holder           *holder = static_cast<Holder *>(channel->userData());
    if (holder) {
        // From here on the pool looks after the session, or has let it go.
        holder->d_reported = true;
    }
    // A holder without a session means the session was destroyed after the negotiation; such a
    // channel is closed and SESSION_UP is not reported.
    if (!holder || !holder->d_session) {
        KIVL_LOG_ERROR << d_prefix << "Session failed to start with " << peer;
        channel->close();
        return;
    }
    KIVL_LOG_INFO << d_prefix << "Session UP with peer: " << peer;
    PersistentSession *session = holder->d_session.get();
    if (0 != session->start()) {
        KIVL_LOG_ERROR << d_prefix << "Session failed to start with " << peer;
        channel->close();
        // Without this the session and the channel would keep each other alive, as neither is in
        // d_up yet for the destructor to find.
        destroySession(holder);
        return;
    }
    ConnectContext *context = holder->d_context_p;
    // With endpoints A, B, C and index 1, the rotation gives B, C, A and the index goes back to 0,
    // so it still names the endpoint in use.
    if (context && 0 != context->index) {
        // The endpoint that worked comes first; those before it move to
        // the end, in order.
        std::rotate(context->endpoints.begin(),
                    context->endpoints.begin() + context->index,
                    context->endpoints.end());
        context->index = 0;
    }
    // Makes onChannelDown and the watermark notifications arrive here; the destructor finds the
    // channels to withdraw from through d_observed.
    channel->addObserver(this, nullptr);

    Guard guard(&d_mutex);
    // The map holds weak pointers, so being listed does not keep a channel alive. onChannelDown
    // removes the entry.
    d_up[session] = session->sharedChannel();
    // onChannelDown leaves d_observed alone, so entries of channels that are gone are cleared out
    // here, whenever another one comes up.
    for (auto it = d_observed.begin(); it != d_observed.end();) {
        it = it->second.expired() ? d_observed.erase(it) : std::next(it);
    }
    d_observed[channel] = session->sharedChannel();
    if (PersistentAppSession *app = session->appSession()) {
        // The state callback runs with d_mutex held, as it does for SESSION_DOWN and SESSION_IDLE,
        // so notifications never overlap. It is the same lock that connect, listen and numRequests
        // take.
        d_callback(app, SESSION_UP);
    }
    if (0 != d_idleNanoseconds.load()) {
        d_tracked.push_back(session);
    }
}

void PersistentSessionPool::onChannelDown(moxsc::Channel *channel, void *)
{
    // Once the pool is being destroyed its destructor takes the sessions out itself, so the
    // notification is ignored.
    moxu::AtomicValidatorGuard entered(d_validator.get());
    if (!entered.isValid()) {
        return;
    }
    const std::string peer   = channel->peerUri();
    Holder           *holder = static_cast<Holder *>(channel->userData());
    // Channels that go down after stop are expected and not logged; their sessions are still
    // cleaned up below.
    if (d_started.load()) {
        if (d_options.downWarning(peer)) {
            KIVL_LOG_WARN << d_prefix << "Session DOWN with peer: " << peer;
        }
        else {
            KIVL_LOG_INFO << d_prefix << "Session DOWN with peer: " << peer
                          << " [RTCPU]";
        }
    }
    if (!holder) {
        return;
    }
    PersistentSession *session = holder->d_session.get();
    {
        // The plain pointers leave the tables before the session is destroyed. idleCheck walks
        // d_tracked under the same lock and so never meets a dead session.
        Guard guard(&d_mutex);
        d_tracked.remove(session);
        d_idle.erase(session);
        d_up.erase(session);
    }
    ConnectContext  copy;
    const bool      connected = holder->d_context_p != nullptr;
    if (connected) {
        // Copied while the holder is certain to exist, since destroySession below may release it.
        copy = *holder->d_context_p;
    }
    // A session without an application session was never reported up, so no SESSION_DOWN is sent
    // for it.
    if (session && session->appSession()) {
        {
            Guard guard(&d_mutex);
            d_callback(session->appSession(), SESSION_DOWN);
        }
        // Done after the lock is released, so that the session's destruction does not run under
        // d_mutex.
        destroySession(holder);
    }
    if (connected) {
        // Does nothing if the pool has stopped or reconnecting is disabled.
        reconnect(copy);
    }
}

void PersistentSessionPool::onHighWatermark(moxsc::Channel *channel, void *)
{
    // Watermark notifications are only logged, but the log prefix belongs to the pool, so the
    // guard is needed here as well.
    moxu::AtomicValidatorGuard entered(d_validator.get());
    if (!entered.isValid()) {
        return;
    }
    KIVL_LOG_WARN << d_prefix << "High cache watermark for "
                  << channel->peerUri() << ".";
}

void PersistentSessionPool::onLowWatermark(moxsc::Channel *channel, void *)
{
    moxu::AtomicValidatorGuard entered(d_validator.get());
    if (!entered.isValid()) {
        return;
    }
    KIVL_LOG_INFO << d_prefix << "Low cache watermark for "
                  << channel->peerUri() << ".";
}

// ---------------------------------------------------------------------------
// Idle detection

void PersistentSessionPool::idleCheck()
{
    KIVL_LOG_DEBUG << "Looking for idle sessions...";
    // Held for the whole walk, which keeps onChannelDown from removing and destroying a session in
    // the middle of it.
    Guard              guard(&d_mutex);
    const std::int64_t now   = kyrs::HighResolutionTimer::nanoseconds();
    const std::int64_t limit = d_idleNanoseconds.load();
    for (PersistentSession *session : d_tracked) {
        // Nanoseconds since the session's last activity; this needs lastActivity to be taken from
        // the same timer as `now`.
        const std::int64_t silent = now - session->lastActivity();
        const bool         known  = d_idle.count(session) != 0;
        // d_idle remembers which sessions were reported, so each silent spell gives one
        // SESSION_IDLE. With a limit of 10 s, a check at 12 s of silence reports it and one at 15
        // s does not; activity removes the mark, so a later spell is reported again.
        if (silent <= limit) {
            if (known) {
                KIVL_LOG_DEBUG << "Session is not idle anymore: "
                               << session->channel()->peerUri();
                d_idle.erase(session);
            }
        }
        else if (!known) {
            KIVL_LOG_DEBUG << "Session is idle: "
                           << session->channel()->peerUri();
            if (PersistentAppSession *app = session->appSession()) {
                d_callback(app, SESSION_IDLE);
            }
            // Marked even when there is no application session to notify, so the log line is not
            // repeated at each check.
            d_idle.insert(session);
        }
    }
}

}  // namespace moxs
