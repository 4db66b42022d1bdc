/*
 * Links the publishers and subscribers of this process to two remote data-model sessions, one at
 * `k_OSTREL_URL` and one at the server URL. `start` builds the threads and the engine and must
 * come first; the sessions are opened on first use through `ensureSessions`. When a session comes
 * up its publisher is logged on to the engine, and when it goes down it is logged off and a
 * reconnection is scheduled unless the broker has stopped. Registrations are kept across session
 * losses and replayed to Ostrel. `d_lock` guards the sessions, the factory and the registrations.
 */
#include <a_moqme_broker.h>

#include <a_moqme_brokerdefaults.h>
#include <a_moqme_tablesubscriptionmanagerimp.h>

#include <hudi_decoratinginterface.h>
#include <hudi_decorations.h>
#include <hudt_messageelement.h>

#include <moqip_publisherproperties.h>
#include <moqmsg_controlmessage.h>
#include <moqr_engine.h>
#include <moqr_engineconfig.h>
#include <moqr_model.h>
#include <moqr_publishermanager.h>
#include <moqr_router.h>
#include <moqsdk_modelnamemanager.h>
#include <moqtcp_sessionfactory.h>
#include <moqu_threadutil.h>
#include <moxu_symbol.h>

#include <kemma_localsequentialallocator.h>
#include <kemmt_threadpool.h>
#include <kivl_logstream.h>
#include <kuwb_blob.h>
#include <kuwb_blobutil.h>
#include <kyrma_defaultallocator.h>
#include <kyrmt_lockguard.h>
#include <kyrmt_threadattributes.h>

#include <unistd.h>

#include <memory_resource>
#include <mutex>
#include <utility>

namespace a_moqme {

KIVL_LOG_SET_CATEGORY("A.MOQME.BROKER");

namespace {

// `TYPE` made in place on `allocator`, the arguments passed as given.
template <class TYPE, class... ARGS>
std::shared_ptr<TYPE> brokerShared(kyrma::Allocator *allocator, ARGS &&...arguments)
{
    // The object, its deleter and the control block all use `allocator`, so it must outlive the
    // last copy of the pointer, weak ones included.
    TYPE *object = new (allocator->allocate(sizeof(TYPE))) TYPE(std::forward<ARGS>(arguments)...);
    return std::shared_ptr<TYPE>(
        object,
        [allocator](TYPE *doomed) {
            doomed->~TYPE();
            allocator->deallocate(doomed);
        },
        std::pmr::polymorphic_allocator<char>(allocator));
}

// Guards the process-wide default creator below, which is copied or swapped under it but called
// outside it.
std::mutex                           g_brokerCreatorLock;
QuintarBroker::SessionFactoryCreator g_brokerDefaultCreator;

// Whether `session` has begun to stop: a stopped session answers an empty
// registration list with 0, a running one with 1.
bool sessionHasStopped(moqtcp::Session &session)
{
    return session.registerModelNames({}) == 0;
}

}  // namespace

// ---------------------------------------------------------------- Broker

Broker::~Broker() = default;

// Does nothing by default, so a broker that keeps no publishers need not override it.
void Broker::unregisterPublisher(const std::string &, std::shared_ptr<moqsdk::PublisherWrapper>)
{
}

void Broker::stop()
{
}

void QuintarBroker_SessionObserver::onSessionStopped(std::string_view)
{
    // The argument is not needed: each of the two sessions has its own observer, and the function
    // bound to it already tells which one stopped.
    d_function();
}

// --------------------------------------------------------- QuintarBroker

QuintarBroker::SessionFactoryCreator
QuintarBroker::setDefaultSessionFactoryCreator(SessionFactoryCreator creator)
{
    std::lock_guard<std::mutex> guard(g_brokerCreatorLock);
    // After the swap `creator` holds the previous default, so a caller can put it back later.
    // Passing an empty function clears the default.
    std::swap(creator, g_brokerDefaultCreator);
    return creator;
}

QuintarBroker::SessionFactoryCreator QuintarBroker::defaultSessionFactoryCreator()
{
    std::lock_guard<std::mutex> guard(g_brokerCreatorLock);
    return g_brokerDefaultCreator;
}

// An empty creator means that the process-wide default is looked up when the sessions are made,
// not now.
QuintarBroker::QuintarBroker(const BrokerOptions &options, kyrma::Allocator *basicAllocator)
: QuintarBroker(options, SessionFactoryCreator(), basicAllocator)
{
}

// Starts no thread and opens no session. Both observers capture `this`, so the broker has to stay
// at one address for as long as a session may call them.
QuintarBroker::QuintarBroker(const BrokerOptions   &options,
                             SessionFactoryCreator  creator,
                             kyrma::Allocator      *basicAllocator)
: d_allocator_p(kyrma::DefaultAllocator::orDefault(basicAllocator))
, d_bigBuffers(8192, d_allocator_p)
, d_smallBuffers(1024, d_allocator_p)
, d_options(options, d_allocator_p)
, d_ostrelObserver([this] { onOstrelSessionDown(); })
, d_serverObserver([this] { onServerSessionDown(); })
, d_creator(std::move(creator))
{
}

QuintarBroker::~QuintarBroker()
{
    // A reconnection that fires while the members go must find nothing to
    // do; this is not `stop` (no session is logged off).
    {
        kyrmt::LockGuard<kyrmt::Mutex> guard(&d_lock);
        d_stopped = true;
    }
    d_sessionIdentity.reset();
    d_registrations.clear();
    // This manager and the table subscription manager were given a raw pointer to the engine, so
    // both go before it.
    d_modelNameManager.reset();
    d_tableSubscriptionManager.reset();
    {
        // The factory is taken out under the lock but destroyed after its release, so that a
        // session callback run by its destruction would not wait on a lock this thread holds.
        std::shared_ptr<moqtcp::SessionFactory> factory;
        {
            kyrmt::LockGuard<kyrmt::Mutex> guard(&d_lock);
            factory.swap(d_sessionFactory);
        }
        factory.reset();
    }
    // The engine's configuration points at the publisher manager and the thread pool, so the
    // engine goes before them. The thread utility, which the factory was given as a raw pointer,
    // goes last.
    d_engine.reset();
    d_publisherManager.reset();
    d_threadPool.reset();
    d_threadUtil.reset();
}

void QuintarBroker::start()
{
    // `connect` returns at once while this flag is set, so it is cleared before any session can be
    // asked for.
    d_stopped = false;
    d_threadUtil = brokerShared<moqu::ThreadUtil>(d_allocator_p, kyrmt::ThreadAttributes(), 2, 2,
                                                30000, d_allocator_p);
    d_threadPool = brokerShared<kemmt::ThreadPool>(d_allocator_p, kyrmt::ThreadAttributes(), 2, 2,
                                                 2147483647, d_allocator_p);
    // A failure here or in the engine's start is only logged; `start` returns nothing and carries
    // on.
    if (const int rc = d_threadPool->start()) {
        KIVL_LOG_ERROR << "Couldn't start thread pool." << "  Ret: " << rc;
    }
    d_publisherManager =
        brokerShared<moqr::PublisherManager>(d_allocator_p, moqr::PublisherManagerConfig(),
                                           d_allocator_p);

    moqr::EngineConfig config;
    // These are raw pointers to members, which must therefore outlive the engine. The publisher
    // manager fills two roles, registry and dispenser.
    config.blobBufferFactory    = &d_bigBuffers;
    config.publisherRegistry    = d_publisherManager.get();
    config.publisherDispenser   = d_publisherManager.get();
    config.threadPool           = d_threadPool.get();
    config.longRunningQueueJobs = true;
    config.useThreadPool        = true;
    config.routerFactory        = moqr::Router::factory();
    config.modelFactory         = moqr::Model::factory();
    d_engine = brokerShared<moqr::Engine>(d_allocator_p, config, d_allocator_p);
    if (const int rc = d_engine->start()) {
        KIVL_LOG_ERROR << "Couldn't start MOQ broker for " << d_options << ".  Ret: " << rc
                      ;
    }
    d_modelNameManager = brokerShared<moqsdk::ModelNameManager>(
        d_allocator_p, 1, static_cast<moqip::PublisherRegistry *>(d_engine.get()), &d_bigBuffers,
        d_allocator_p);
    // The engine is both the registry the manager works with and the place where the manager is
    // logged on as a publisher, so it has to exist before this step.
    d_engine->logonPublisher(d_modelNameManager.get());
}

std::string QuintarBroker::serverUrl(const BrokerOptions &options)
{
    std::string url(k_SERVER_URL);
    // A machine override of "m1" appends ".m1" to the base URL; an empty one leaves the URL as it
    // is.
    if (!options.machineOverride().empty()) {
        url += '.';
        url += options.machineOverride();
    }
    return url;
}

void QuintarBroker::ensureSessions()
{
    // The subscription manager doubles as the mark that this has been done, so the steps below run
    // once. Before `start` there is no engine and nothing is marked, so a later call can still do
    // the work.
    if (d_tableSubscriptionManager || !d_engine) {
        return;
    }
    // Not the published dispatcher itself: its terminal application may end
    // while this broker lives on, and a later one may publish its own.
    mefp::EventDispatcher *dispatcher = BrokerDefaults::defaultEventDispatcher()
                                            ? BrokerDefaults::publishedEventDispatcher()
                                            : nullptr;
    d_tableSubscriptionManager = brokerShared<TableSubscriptionManagerImp>(
        d_allocator_p, d_engine.get(), dispatcher, d_allocator_p);
    d_engine->logonSubscriber(d_tableSubscriptionManager.get());

    hudp::Interface *network = BrokerDefaults::defaultNetworkInterface();
    // The network is wrapped only when a zone is given, no wrapper exists yet and there is a
    // network to wrap. Otherwise the sessions get the plain network interface, which may be null.
    if (!d_options.zoneId().empty() && !d_sessionIdentity && network) {
        kemma::LocalSequentialAllocator<1024> scratch;
        kuwb::Blob zone(&d_bigBuffers, &scratch);
        kuwb::BlobUtil::appendBytes(&zone, d_options.zoneId().data(),
                                    int(d_options.zoneId().size()));
        hudi::Decorations decorations;
        decorations.options.emplace_back("system/sessionId", zone, d_allocator_p);
        d_sessionIdentity =
            kyrma::ManagedPtrUtil::make<hudi::DecoratingInterface>(d_allocator_p, network,
                                                                   decorations, d_allocator_p);
    }

    SessionFactoryConfig config;
    config.networkInterface = d_sessionIdentity ? d_sessionIdentity.get() : network;
    config.engine           = d_engine.get();
    config.threadUtil       = d_threadUtil.get();
    config.sessionCounter   = &d_sessionCounter;
    config.features.name            = "quintar";
    config.features.isBroker        = true;
    config.features.isQuintar       = true;
    config.features.pid             = std::int32_t(::getpid());
    config.features.task            = "quintar.exe";
    config.features.protocolVersion = 1;
    config.features.supportsOptions = true;
    config.firstBlobBufferFactory  = &d_bigBuffers;
    config.secondBlobBufferFactory = &d_smallBuffers;

    // A creator given at construction wins over the process-wide default. The default is read only
    // now, so one set after construction still counts.
    const SessionFactoryCreator creator = d_creator ? d_creator : defaultSessionFactoryCreator();
    std::shared_ptr<moqtcp::SessionFactory> factory;
    if (creator) {
        factory = creator(config, d_allocator_p);
    }
    // Reached when there is no creator as well as when the creator returns null. The engine and
    // both managers stay in place for use within the process.
    if (!factory) {
        KIVL_LOG_ERROR << "No data-model session factory for " << d_options
                       << ".  The broker has no sessions.";
        return;
    }
    {
        // The factory must be stored before the calls below, because `connect` reads it from the
        // member and does nothing without it.
        kyrmt::LockGuard<kyrmt::Mutex> guard(&d_lock);
        d_sessionFactory = factory;
    }
    connect(k_OSTREL_URL);
    connect(serverUrl(d_options));
}

void QuintarBroker::connect(const std::string &url)
{
    std::shared_ptr<moqtcp::SessionFactory> factory;
    {
        kyrmt::LockGuard<kyrmt::Mutex> guard(&d_lock);
        if (d_stopped) {
            return;
        }
        // The copy keeps the factory alive if `stop` takes the member away meanwhile. The lock is
        // released before the factory is used, since `onSessionUp` takes it again and might be
        // called at once.
        factory = d_sessionFactory;
    }
    if (!factory) {
        return;
    }
    // The URL is captured by value and tells `onSessionUp` which of the two sessions has come up;
    // anything other than `k_OSTREL_URL` is treated as the server.
    factory->connect({url}, [this, url](const std::shared_ptr<moqtcp::Session> &session) {
        onSessionUp(url, session);
    });
}

void QuintarBroker::onSessionUp(const std::string                      &url,
                                const std::shared_ptr<moqtcp::Session> &session)
{
    if (!session) {
        return;
    }
    if (d_stopped) {
        // Too late: nobody would log this session off again.
        session->close();
        return;
    }
    moqip::Publisher2 *publisher = session->publisher();
    if (url == k_OSTREL_URL) {
        session->addObserver(&d_ostrelObserver);
        if (publisher) {
            d_engine->logonPublisher(publisher);
            d_engine->registerPublisher(publisher, moxu::Symbol(k_OSTREL_PATTERN),
                                        moqip::PublisherProperties());
        }
        {
            // Setting the pointer and replaying the names happen under one hold of the lock. A
            // registration made at the same time is either already in the map and replayed here,
            // or finds the session set and announces itself, so it is neither lost nor sent twice.
            kyrmt::LockGuard<kyrmt::Mutex> guard(&d_lock);
            d_ostrelSession = session;
            for (const auto &[name, registration] : d_registrations) {
                std::vector<moqmsg::ModelNameRegistration> entries(1);
                entries[0].modelName()     = name;
                entries[0].priorityGroup() = registration.currentPriority;
                session->registerModelNames(entries);
            }
        }
        // A session that stopped before its observer was added would never
        // be reopened.
        if (sessionHasStopped(*session)) {
            // The observer may have reported the same stop already. That does no harm, because the
            // handler takes the session pointer and a second call finds it null.
            onOstrelSessionDown();
        }
        return;
    }
    // The observer goes on before anything else so that a stop from here
    // on is seen; the pointer is guarded like Ostrel's.
    session->addObserver(&d_serverObserver);
    if (publisher) {
        d_engine->logonPublisher(publisher);
        moqip::PublisherProperties properties;
        // Names that match the Ostrel pattern are excluded from the server's publisher, which
        // leaves them to the Ostrel session.
        properties.excludedPatterns.emplace({moxu::Symbol(k_OSTREL_PATTERN)});
        d_engine->registerPublisher(publisher, moxu::Symbol(k_SERVER_PATTERN), properties);
    }
    {
        kyrmt::LockGuard<kyrmt::Mutex> guard(&d_lock);
        // No names are replayed here, since registrations are announced to Ostrel only.
        d_serverSession = session;
    }
    if (sessionHasStopped(*session)) {
        onServerSessionDown();
    }
}

void QuintarBroker::onOstrelSessionDown()
{
    std::shared_ptr<moqtcp::Session> session;
    {
        kyrmt::LockGuard<kyrmt::Mutex> guard(&d_lock);
        // Swapping the pointer out decides who handles the loss. The observer, the check in
        // `onSessionUp` and `stop` may all get here for one session, but only the one that finds
        // it non-null logs it off.
        session.swap(d_ostrelSession);
    }
    if (!session) {
        return;
    }
    // Read once, so that the log text and the decision to schedule a restart agree.
    const bool stopped = d_stopped;
    KIVL_LOG_WARN << "Ostrel session went down for " << session->peerDescription()
                  << (stopped ? "" : ".  Restarting in 5 seconds.");
    if (moqip::Publisher2 *publisher = session->publisher()) {
        d_engine->logoffPublisher(publisher);
    }
    session->removeObserver(&d_ostrelObserver);
    if (!stopped && d_threadUtil) {
        // `connect` checks the stopped flag again when the event fires, so a restart scheduled
        // before `stop` opens nothing afterwards.
        d_threadUtil->scheduleEvent(d_restartSeconds, [this] { reconnect(k_OSTREL_URL); });
    }
}

void QuintarBroker::onServerSessionDown()
{
    std::shared_ptr<moqtcp::Session> session;
    {
        kyrmt::LockGuard<kyrmt::Mutex> guard(&d_lock);
        // Works as for Ostrel: whoever takes the pointer does the logoff, and later callers
        // return.
        session.swap(d_serverSession);
    }
    if (!session) {
        return;
    }
    const bool stopped = d_stopped;
    KIVL_LOG_WARN << "Server session went down for " << session->peerDescription()
                  << (stopped ? "" : ".  Restarting in 5 seconds.");
    if (moqip::Publisher2 *publisher = session->publisher()) {
        d_engine->logoffPublisher(publisher);
    }
    session->removeObserver(&d_serverObserver);
    if (!stopped && d_threadUtil) {
        // Built from the same options as the first connection, so `onSessionUp` takes the server
        // branch again. The event owns its copy because this local is gone by the time it fires.
        const std::string url = serverUrl(d_options);
        d_threadUtil->scheduleEvent(d_restartSeconds, [this, url] { reconnect(url); });
    }
}

void QuintarBroker::reconnect(const std::string &url)
{
    // `connect` does nothing once stopped or without a factory.
    connect(url);
}

void QuintarBroker::registerPublisher(const std::string                        &modelName,
                                      std::shared_ptr<moqsdk::PublisherWrapper> publisher,
                                      const moqsdk::PublisherSettings          &options)
{
    // Must come before the lock is taken, because `ensureSessions` and `connect` lock it
    // themselves. It runs even for a null publisher, which then registers nothing.
    ensureSessions();
    if (!publisher) {
        return;
    }
    kyrmt::LockGuard<kyrmt::Mutex> guard(&d_lock);
    Registration &registration = d_registrations[modelName];
    // Registering the same publisher again replaces its priority instead of adding an entry.
    // Without a given priority it counts as 0.
    registration.publishers[std::move(publisher)] = options.priority.value_or(0);
    updateRegistration(modelName, &registration);
}

void QuintarBroker::unregisterPublisher(const std::string                        &modelName,
                                        std::shared_ptr<moqsdk::PublisherWrapper> publisher)
{
    kyrmt::LockGuard<kyrmt::Mutex> guard(&d_lock);
    const auto found = d_registrations.find(modelName);
    // An unknown model name, or a publisher not registered under it, changes nothing.
    if (found == d_registrations.end() || !found->second.publishers.erase(publisher)) {
        return;
    }
    // The record is updated before it is erased, because the update needs the previous publisher
    // in it to know what to withdraw.
    updateRegistration(modelName, &found->second);
    if (found->second.publishers.empty()) {
        d_registrations.erase(found);
    }
}

void QuintarBroker::unregisterModel(const std::string &modelName)
{
    kyrmt::LockGuard<kyrmt::Mutex> guard(&d_lock);
    const auto found = d_registrations.find(modelName);
    if (found == d_registrations.end()) {
        return;
    }
    // With no publishers left, the update finds no best one and withdraws the name, just as when
    // the last publisher leaves.
    found->second.publishers.clear();
    updateRegistration(modelName, &found->second);
    d_registrations.erase(found);
}

// Chooses the publisher that stands for the model name and passes on only what changed, to the
// local name manager and to Ostrel. The caller must hold `d_lock`.
void QuintarBroker::updateRegistration(const std::string &modelName, Registration *registration)
{
    std::shared_ptr<moqsdk::PublisherWrapper> best;
    std::int32_t                              bestPriority = INT_MIN;
    for (const auto &[publisher, priority] : registration->publishers) {
        // The first publisher is taken whatever its priority, even INT_MIN. On a tie the later one
        // in iteration order wins: with 0, 5 and 5 the third is chosen.
        if (!best || priority >= bestPriority) {
            best         = publisher;
            bestPriority = priority;
        }
    }
    const std::shared_ptr<moqsdk::PublisherWrapper> previous = registration->currentPublisher;
    const std::int32_t previousPriority = registration->currentPriority;
    registration->currentPublisher = best;
    // With no publishers this is left at INT_MIN, which is never sent: the calls below need a
    // `best`, and the callers erase such a record before releasing the lock.
    registration->currentPriority  = bestPriority;

    if (best != previous && d_modelNameManager) {
        // The old publisher's entry is withdrawn before the new one is registered under the same
        // name.
        if (previous) {
            d_modelNameManager->unregisterModelName(modelName);
        }
        if (best) {
            moqsdk::PublisherSettings settings;
            settings.priority = bestPriority;
            d_modelNameManager->registerModelName(modelName, settings, best);
        }
    }
    // Nothing is lost without a session: the record has been updated, and `onSessionUp` sends it
    // when Ostrel comes up.
    if (!d_ostrelSession) {
        return;
    }
    if (previous && best) {
        // If a publisher at 3 joins one at 1, the name stays registered and only its priority
        // group moves from 1 to 3. A change of publisher at equal priority is not sent to Ostrel
        // at all.
        if (bestPriority != previousPriority) {
            d_ostrelSession->setModelNamePriorityGroup(modelName, bestPriority);
        }
    }
    else if (previous) {
        d_ostrelSession->unregisterModelNames({modelName});
    }
    else if (best) {
        std::vector<moqmsg::ModelNameRegistration> entries(1);
        entries[0].modelName()     = modelName;
        entries[0].priorityGroup() = bestPriority;
        d_ostrelSession->registerModelNames(entries);
    }
}

TableSubscriptionManager *QuintarBroker::tableSubscriptionManager()
{
    // The first call may open the sessions. The returned pointer belongs to the broker and is null
    // if `start` has not run.
    ensureSessions();
    return d_tableSubscriptionManager.get();
}

moqsdk::ModelNameManager *QuintarBroker::modelNameManager()
{
    // The manager itself comes from `start`; this call is here to bring up the sessions.
    ensureSessions();
    return d_modelNameManager.get();
}

void QuintarBroker::stop()
{
    std::shared_ptr<moqtcp::SessionFactory> factory;
    {
        kyrmt::LockGuard<kyrmt::Mutex> guard(&d_lock);
        if (d_stopped) {
            return;
        }
        // The flag and the factory change under one hold of the lock, so a concurrent `connect`
        // either got the factory before this or sees the stop. A second call to `stop` returns
        // above.
        d_stopped = true;
        factory.swap(d_sessionFactory);
    }
    if (factory) {
        // Called without the lock, because sessions that end here may report it to the handlers,
        // which take the lock. They see the stopped flag and schedule no restart.
        factory->stop();
        factory.reset();
    }
    if (!d_engine) {
        return;
    }
    std::shared_ptr<moqtcp::Session> server;
    std::shared_ptr<moqtcp::Session> ostrel;
    {
        kyrmt::LockGuard<kyrmt::Mutex> guard(&d_lock);
        // Sessions whose handlers ran during the factory's stop are already null here; those still
        // set are logged off below.
        server.swap(d_serverSession);
        ostrel.swap(d_ostrelSession);
    }
    if (server) {
        if (moqip::Publisher2 *publisher = server->publisher()) {
            d_engine->logoffPublisher(publisher);
        }
        // With the observer removed, a later end of this session is no longer reported to the
        // broker.
        server->removeObserver(&d_serverObserver);
    }
    if (ostrel) {
        if (moqip::Publisher2 *publisher = ostrel->publisher()) {
            d_engine->logoffPublisher(publisher);
        }
        ostrel->removeObserver(&d_ostrelObserver);
    }
}

std::unique_ptr<QuintarBroker::Registration>
QuintarBroker::registration(const std::string &modelName) const
{
    kyrmt::LockGuard<kyrmt::Mutex> guard(&d_lock);
    const auto found = d_registrations.find(modelName);
    if (found == d_registrations.end()) {
        return nullptr;
    }
    // The caller gets a copy, which it can read without the lock and which does not follow later
    // changes.
    return std::make_unique<Registration>(found->second);
}

moqtcp::Session *QuintarBroker::ostrelSession() const
{
    kyrmt::LockGuard<kyrmt::Mutex> guard(&d_lock);
    // Null while the session is down. The raw pointer does not keep the session alive, and the
    // broker gives up its share when the session ends or on `stop`.
    return d_ostrelSession.get();
}

moqtcp::Session *QuintarBroker::serverSession() const
{
    kyrmt::LockGuard<kyrmt::Mutex> guard(&d_lock);
    return d_serverSession.get();
}

// ------------------------------------------------------------ BrokerUtil

Broker *BrokerUtil::getOrCreateBroker(const BrokerOptions &options)
{
    typedef std::map<BrokerOptions, Broker *> Map;
    static Map *s_brokers = nullptr;
    kyrma::Allocator *global = kyrma::DefaultAllocator::orGlobal(nullptr);
    if (!s_brokers) {
        // Never freed: brokers live to the end of the process.
        s_brokers = new (global->allocate(sizeof(Map))) Map();
    }
    const auto found = s_brokers->find(options);
    // Equal options share one broker, so a second call with them returns the one already started.
    if (found != s_brokers->end()) {
        return found->second;
    }
    auto *broker = new (global->allocate(sizeof(QuintarBroker))) QuintarBroker(options, global);
    broker->start();
    // The key is a copy of the options made on the global allocator, so it does not depend on the
    // memory behind the caller's object. The broker is entered only after `start`, so one found in
    // the map already has its engine.
    s_brokers->emplace(BrokerOptions(options, global), broker);
    return broker;
}

}  // namespace a_moqme
