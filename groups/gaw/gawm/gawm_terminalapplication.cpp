/*
 * Builds and runs the terminal that hosts script applications on one shared engine. The
 * constructor makes the parts, and configure() stores pointers to them in the application context,
 * starts the shared kernel and creates the main application, which start() later runs.
 * Applications report back through two callbacks: status changes refresh the list, register the
 * kernel and may quit the terminal, while a death takes the application off the list and culls it
 * on a later dispatcher turn. The application list, the adapter map and the validator are shared
 * by these paths. The destructor takes things down in a fixed order, with the validator telling
 * late callbacks that the object is gone.
 */
#include <gawm_terminalapplication.h>

#include <gawm_terminalkernel.h>
#include <gawm_terminaltime.h>

#include <a_moqme_brokerdefaults.h>
#include <a_moxhud_channelfactory.h>
#include <a_moqme_hudsessionfactory.h>
#include <mejx_publisherbrokeradapter.h>

#include <gawt_useridentity.h>

#include <gaxa_applicationadapter.h>
#include <gaxm_capabilityutil.h>
#include <gaxt_capabilities.h>
#include <gaxm_errorreporter.h>
#include <gaxm_globalsutil.h>
#include <gaxm_scriptapplication.h>

#include <hlzi_memorybundle.h>
#include <hlzp_bundledownloader.h>
#include <hlzp_resolver.h>
#include <hlzp_transport.h>

#include <koftzo_zoneinfocache.h>
#include <kuqmt_channelpoolconfiguration.h>
#include <kuqmt_sessionpool.h>
#include <lazp_envinfo.h>
#include <lazp_kvoenv.h>
#include <mejm_datalayercapabilities.h>
#include <mefma_taggedallocatorutil.h>
#include <mefp_eventdispatcher.h>
#include <mefp_timerservice.h>
#include <moxu_atomicvalidator.h>

#include <zuki_factoryutil.h>
#include <zukp_disposable.h>
#include <zukp_engine.h>
#include <zukp_garbagecollectable.h>
#include <zukp_scriptobject.h>
#include <zuku_callutil.h>

#include <kemd_datum.h>
#include <kemd_manageddatum.h>
#include <kemt_datetime.h>
#include <kivl_log.h>
#include <kivl_logstream.h>
#include <kyrma_defaultallocator.h>
#include <kyrma_sharedptrutil.h>
#include <kyrmt_threadattributes.h>

#include <climits>
#include <utility>

namespace gawm {
namespace {

KIVL_LOG_SET_CATEGORY("GAWM.TERMINALAPPLICATION");

// Adds the data layer's capability flags to `list`; an entry that cannot
// be read stops the adding, with a log record.
void addDataLayerCapabilities(gaxt::Capabilities *list,
                              kyrma::Allocator   *allocator)
{
    // The datum's memory comes from `allocator`, so the same allocator has to be given to
    // destroy() below, whether or not the adding succeeded.
    const kemd::Datum flags =
                         mejm::DataLayerCapabilities::capabilities(allocator);
    if (const int rc = gaxm::CapabilityUtil::addCapabilitiesFromDatum(list,
                                                                     flags)) {
        KIVL_LOGF_ERROR("Unable to add the data layer's capabilities: %d", rc);
    }
    kemd::Datum::destroy(flags, allocator);
}

// Gives each part of the application an allocator of its own, looked up by `tag`. A null result is
// replaced by the default allocator, so callers can pass the result on unchecked.
kyrma::Allocator *applicationTagged(kyrma::Allocator *allocator, const char *tag)
{
    return kyrma::DefaultAllocator::orDefault(
        mefma::TaggedAllocatorUtil::allocatorFor(allocator, tag));
}

// The transport of a terminal application built without one: every send is
// refused, so that the error reporter logs instead of reaching nothing.
class UnavailableTransport : public hlzp::Transport {
  public:
    // The response callback is never called. A sender learns of the refusal only from the non-zero
    // result and from `status`, so it must not wait for a reply.
    int send(kemd::ManagedDatum     *status,
             const kuwb::Blob       &,
             const kemd::Datum      &,
             const ResponseCallback &) override
    {
        zuku::CallUtil::setUnspecifiedError(status,
                                            "No transport is available");
        return -1;
    }
};

// A null host gives a null result, which refreshUserIdentity() answers with -1.
lazp::EnvInfo *envInfoOf(lazp::KvoEnv *host)
{
    return host ? host->envInfo() : nullptr;
}

}  // close unnamed namespace

// ---------------------------------------------------------------------------
// Construction and destruction
// ---------------------------------------------------------------------------

TerminalApplication::TerminalApplication(
                               const gawt::TerminalApplicationContext &context,
                               kyrma::Allocator                       *allocator)
: TerminalApplication(context, Seams(), allocator)
{
}

// The engine maker's result becomes a shared pointer because every application made later gets a
// share of the same engine. The thread pool and the event scheduler are only built here;
// configure() starts them as one of its last steps.
TerminalApplication::TerminalApplication(
                               const gawt::TerminalApplicationContext &context,
                               const Seams                            &seams,
                               kyrma::Allocator                       *allocator)
: d_allocator_p(kyrma::DefaultAllocator::orDefault(allocator))
, d_seams(seams)
, d_threadPool(kyrmt::ThreadAttributes(), 1, 4, INT_MAX,
               applicationTagged(d_allocator_p, "d_threadPool"))
, d_eventScheduler(applicationTagged(d_allocator_p, "d_eventScheduler"))
, d_engine(kyrma::SharedPtrUtil::toShared(
      context.d_engineMaker(applicationTagged(d_allocator_p, "d_engine")),
      applicationTagged(d_allocator_p, "d_engine")))
, d_blobCache(applicationTagged(d_allocator_p, "d_blobCache"))
, d_context(context, applicationTagged(d_allocator_p, "d_context"))
, d_terminalCache(context.d_hostEnvironment_p->cacheManager())
, d_persistentCache(&d_terminalCache)
, d_scriptCache(d_engine.get(), applicationTagged(d_allocator_p, "d_scriptCache"))
, d_liveAppAdapters(applicationTagged(d_allocator_p, "d_liveAppAdapters"))
, d_mainApplication_p(nullptr)
, d_quitting(false)
, d_transportOptionsLoader(applicationTagged(d_allocator_p, "d_transportOptionsLoader"))
, d_objectFactory(d_engine.get(), applicationTagged(d_allocator_p, "d_objectFactory"))
, d_sharedKernel(d_engine.get(), applicationTagged(d_allocator_p, "d_sharedKernel"))
, d_httpThreadPool(1, 1000, applicationTagged(d_allocator_p, "d_httpThreadPool"))
, d_publishedInterface_p(nullptr)
, d_hudChannelFactoryStarted(false)
, d_publishedDispatcher_p(nullptr)
{
    lazp::KvoEnv *host = d_context.d_hostEnvironment_p;
    // Each seam is an optional maker. Without this one d_downloader stays empty, and the
    // configuration then carries a null bundle downloader.
    if (d_seams.d_downloaderMaker) {
        d_downloader = d_seams.d_downloaderMaker(
                              applicationTagged(d_allocator_p, "d_downloader"),
                              d_context.d_applicationContext.eventDispatcher,
                              host->bundleLoader());
    }
    if (d_seams.d_transportMaker) {
        d_transport = d_seams.d_transportMaker(
              host->networkInterface(), applicationTagged(d_allocator_p, "d_transport"));
    }
    // Covers both a missing transport maker and one that returned nothing. The fallback has to be
    // in place before configure(), which hands the transport's raw address to the error reporter,
    // the resolver maker and the configuration.
    if (!d_transport) {
        d_transport = kyrma::ManagedPtrUtil::make<UnavailableTransport>(
                                        applicationTagged(d_allocator_p, "d_transport"));
    }
    configure();
}

// Runs once, from the constructor. `config` is a reference into d_context, so what is set here is
// what makeApplication() passes to each application. The numbered steps depend on their order: the
// kernel and the main application read the configuration, so the services have to be in it first.
void TerminalApplication::configure()
{
    lazp::KvoEnv             *host   = d_context.d_hostEnvironment_p;
    gaxt::ApplicationContext &config = d_context.d_applicationContext;

    // 11. The pools and the validator.
    d_blobPool = ScriptObjectPools::createBlobPool(
                               d_engine.get(), config.blobBufferFactory,
                               applicationTagged(d_allocator_p, "d_blobPool"));
    // Both pools must exist before registerCreators() below, which takes their raw addresses.
    d_stopwatchPool = ScriptObjectPools::createStopwatchPool(
                       d_engine.get(), applicationTagged(d_allocator_p, "d_stopwatchPool"));
    d_validator = std::allocate_shared<moxu::AtomicValidator>(
        std::pmr::polymorphic_allocator<char>(
                                      applicationTagged(d_allocator_p, "d_validator")));

    // 12. The services every application finds, and the factory's
    // creators.
    config.persistentCache = &d_persistentCache;
    // The context gets the factory's address before any creator is registered, which is harmless
    // as no application exists yet to ask it for an object.
    config.objectFactory   = &d_objectFactory;
    ScriptObjectPools::registerCreators(&d_objectFactory, d_blobPool.get(),
                                        d_stopwatchPool.get(), envInfoOf(host));

    // 13. The resolver, 14. the error reporter.
    kyrma::Allocator *resolverAllocator = applicationTagged(d_allocator_p, "d_resolver");
    // Without a resolver maker d_resolver stays empty and the configuration gets a null resolver.
    if (d_seams.d_resolverMaker) {
        // Pins the bootstrap client and the bootstrap worker to the same version,
        // k_BOOTSTRAP_VERSION, so the two cannot be resolved to different ones through this table.
        const FixedResolutions fixed{
            {k_BOOTSTRAP_CLIENT, k_BOOTSTRAP_VERSION},
            {k_BOOTSTRAP_WORKER, k_BOOTSTRAP_VERSION}};
        d_resolver = d_seams.d_resolverMaker(
                 config.blobBufferFactory, d_transport.get(), fixed,
                 resolverAllocator);
    }
    // Shared, since makeApplication() gives each application its own handle to this one reporter.
    d_errorReporter = std::allocate_shared<gaxm::ErrorReporter>(
        std::pmr::polymorphic_allocator<char>(resolverAllocator),
        config.blobBufferFactory, d_transport.get(), &d_transportOptionsLoader,
        1);

    // 15. The rest of the configuration.
    config.blobCache = &d_blobCache;
    config.setMemoryBundle(kyrma::ManagedPtrUtil::make<hlzi::MemoryBundle>(
                                     applicationTagged(d_allocator_p, "memoryBundle"),
                                     applicationTagged(d_allocator_p, "memoryBundle")));
    config.networkInterface       = host->networkInterface();
    config.scriptCache            = &d_scriptCache;
    // Raw pointers: the members keep ownership, so the transport, resolver and downloader must
    // outlive every application that reads them from the configuration.
    config.transport              = d_transport.get();
    config.resolver               = d_resolver.get();
    config.transportOptionsLoader = &d_transportOptionsLoader;
    config.bundleDownloader       = d_downloader.get();

    // The message bus's channel factory, stopped until the first script
    // module asks for it.
    kyrma::Allocator *hudAllocator = applicationTagged(d_allocator_p, "hudChannelFactory");
    // Receives the addresses of the thread pool and the scheduler while neither is running. The
    // destructor stops this factory before those two for the same reason: it depends on them.
    d_hudChannelFactory = kyrma::ManagedPtrUtil::make<a_moxhud::ChannelFactory>(
        hudAllocator, &d_threadPool, &d_eventScheduler, host->networkInterface(), hudAllocator);

    // 16. The capabilities: the data layer's flags, the script runtime's
    // own, then the built-in list of the terminal.
    if (config.capabilities) {
        // A context without a capability list skips this step. The callback reaches d_allocator_p
        // through `this`, so it must not be run once this object is gone.
        config.capabilities->addBuiltInCapabilities([this](gaxt::Capabilities *list) {
            addDataLayerCapabilities(list, d_allocator_p);
            gaxm::CapabilityUtil::addBuiltinCapabilities(list);
        });
    }

    // 17. The identity is only checked and logged.
    refreshUserIdentity(envInfoOf(host));

    // 18. The shared kernel: a failed start disposes it.
    gaxm::GlobalsUtil::defineKernelModule(&d_sharedKernel, config);
    // Only a module still in state e_NEW is started. If the definition left it in another state,
    // construction goes on without starting it.
    if (d_sharedKernel.state() == gaxt::Module::e_NEW) {
        d_sharedKernel.start();
    }

    // 19. The list, 20. the main application.
    d_appList_p = kyrma::ManagedPtrUtil::make<ApplicationList>(
                                    applicationTagged(d_allocator_p, "d_appList_p"),
                                    d_context.d_appListUpdateFunction,
                                    applicationTagged(d_allocator_p, "d_appList_p"));
    // makeApplication() inserts into the list and notifies it at once, so the list has to be there
    // first.
    std::shared_ptr<gaxm::ScriptApplication> main = makeApplication(
                          applicationTagged(d_allocator_p, "d_mainApplication_p"),
                          applicationTagged(d_allocator_p, "d_mainApplication_p-engine"));
    // A plain pointer, used for comparison and for calls while the application lives; the list
    // holds the shared reference. It is set only after makeApplication() returns, so a status
    // change raised inside that call is not yet taken for the main application's.
    d_mainApplication_p = main.get();
    if (d_context.d_mainAppObserver) {
        // Added after the terminal's own observer, which makeApplication() has already registered.
        main->registerObserver(d_context.d_mainAppObserver);
    }

    // 21. The worker pool and the scheduler.
    d_threadPool.start();
    d_eventScheduler.start(kyrmt::ThreadAttributes());

    // 22. What the in-process broker reads.
    d_publishedInterface_p  = host->networkInterface();
    d_publishedDispatcher_p = config.eventDispatcher;
    // These defaults belong to the process, not to this object. The two published pointers are
    // kept in members so that the destructor can tell whether the defaults are still its own.
    a_moqme::BrokerDefaults::setDefaultNetworkInterface(d_publishedInterface_p);
    a_moqme::BrokerDefaults::setDefaultEventDispatcher(d_publishedDispatcher_p);
    a_moqme::HudSessionFactoryUtil::install();
    mejx::PublisherBrokerAdapter::install();
}

// Starts the channel factory on first demand. Further calls return 0 without starting it again,
// while a failed start leaves the flag false, so the next call tries once more.
int TerminalApplication::startHudChannelFactory()
{
    if (d_hudChannelFactoryStarted) {
        return 0;
    }
    const int rc = d_hudChannelFactory->start();
    d_hudChannelFactoryStarted = 0 == rc;
    return rc;
}

// Stops what runs work first, then releases applications, then the kernel and the engine they use.
// The channel factory comes before the scheduler and the thread pool because it was built on both.
TerminalApplication::~TerminalApplication()
{
    if (d_hudChannelFactoryStarted) {
        d_hudChannelFactory->stop();
        d_hudChannelFactoryStarted = false;
    }
    // The pool is stopped only when its full number of threads has been started, so one that was
    // never started is left alone.
    if (d_httpThreadPool.numThreadsStarted() == d_httpThreadPool.numThreads()) {
        d_httpThreadPool.stop();
    }
    d_eventScheduler.stop();
    d_threadPool.stop();
    d_liveAppAdapters.clear();
    // Listeners are told only if the list really changes; an already empty list sends no
    // notification.
    if (!d_appList_p->isEmpty()) {
        d_appList_p->clear();
        d_appList_p->notify();
    }
    // From here on the list pointer is null, and the null checks in onApplicationStatusChange()
    // and onApplicationDead() cover any call that still arrives.
    d_appList_p.reset();
    d_mainApplication_p = nullptr;
    d_sharedKernel.dispose();
    // The kernel goes just before this, while its engine can still be used.
    d_context.d_applicationContext.disposeEngineFunction(d_engine.get());
    // Culls still queued by onApplicationDead(), and calls to quit() that carry this validator,
    // find it invalid from now on and leave this object alone.
    d_validator->invalidate();

    // The broker must not read pointers into what goes now; a later owner
    // may have published its own, which stay.
    if (a_moqme::BrokerDefaults::defaultNetworkInterface()
        == d_publishedInterface_p) {
        // For example, if a second terminal has since published its own interface, the comparison
        // fails and that terminal's pointer is kept.
        a_moqme::BrokerDefaults::setDefaultNetworkInterface(nullptr);
    }
    if (a_moqme::BrokerDefaults::defaultEventDispatcher()
        == d_publishedDispatcher_p) {
        a_moqme::BrokerDefaults::setDefaultEventDispatcher(nullptr);
    }
}

// ---------------------------------------------------------------------------
// Start and quit
// ---------------------------------------------------------------------------

int TerminalApplication::start(std::string_view   bootstrapMode,
                               const kemd::Datum &options,
                               std::string_view   bundleName,
                               std::string_view   bundleVersion,
                               std::string_view   entryPoint,
                               const kemd::Datum &arguments)
{
    // Once the main application has died its pointer is null, and the call gives -1 without
    // running anything. Any non-zero result is logged and passed on to the caller.
    const int rc = d_mainApplication_p
                       ? d_mainApplication_p->run(bootstrapMode, options,
                                                  bundleName, bundleVersion,
                                                  entryPoint, arguments)
                       : -1;
    if (rc != 0) {
        KIVL_LOG_ERROR << "Failed to start main app: " << bundleName << "-"
                       << bundleVersion;
    }
    return rc;
}

// Takes the terminal by pointer together with its validator, because a caller may hold both longer
// than the terminal lives. `terminal` is not touched until the guard has been checked. With a null
// validator that check is skipped, and the caller must know that the terminal still exists.
void TerminalApplication::quit(
                       TerminalApplication                          *terminal,
                       const std::shared_ptr<moxu::AtomicValidator> &validator)
{
    moxu::AtomicValidatorGuard guard(validator.get());
    if (validator && !guard.isValid()) {
        KIVL_LOG_FATAL << "quit() called after destruction!";
        return;                                                       // RETURN
    }
    terminal->doQuit();
}

// Reached from quit() and from the main application's own termination, and takes effect once.
void TerminalApplication::doQuit()
{
    if (d_quitting) {
        return;                                                       // RETURN
    }
    // Set before anything is terminated: ending the main application can lead back here through
    // onApplicationStatusChange(), and that inner call must return at once. It also makes
    // createApplication() refuse, since the loop below would miss an application added after its
    // copy was taken.
    d_quitting = true;

    // A copy: terminating an application changes the list.
    for (const std::shared_ptr<gaxp::Application> &application :
         d_appList_p->applications()) {
        application->terminate(0, "'gawm::TerminalApplication' quitting.");
    }

    // Read after the terminations, when onApplicationDead() may already have cleared the pointer;
    // the exit code is then 0.
    const std::int64_t exitCode =
        d_mainApplication_p ? d_mainApplication_p->exitCode() : 0;
    // Copied out so that the timer's callback holds only the function and the code. It does not
    // capture `this`, so it can still run after the terminal has been destroyed.
    const gawt::TerminalApplicationContext::ExitFunction exit =
                                                        d_context.d_exitFunction;
    mefp::TimerService *timers = d_context.d_applicationContext.timerService;
    // The applications have been told to terminate by now, but without a timer service the exit
    // function is never called.
    if (!timers) {
        KIVL_LOG_ERROR << "No timer service: the process is not ended";
        return;                                                       // RETURN
    }
    // Never from inside this call: the exit function ends the main loop.
    timers->setTimeout([exit, exitCode] { exit(exitCode); }, 500);
}

// Reads the three parts in turn and stops at the first that fails. Missing information or a failed
// read gives -1 and no log record; nothing is stored in either case.
int TerminalApplication::refreshUserIdentity(lazp::EnvInfo *envInfo)
{
    int serialNumber = 0, connectedMachine = 0, uuid = 0;
    if (!envInfo || envInfo->serialNumber(&serialNumber) != 0
        || envInfo->connectedMachine(&connectedMachine) != 0
        || envInfo->uuid(&uuid) != 0) {
        return -1;                                                    // RETURN
    }
    KIVL_LOG_INFO << "Refreshed user identity: "
                  << gawt::UserIdentity(serialNumber, connectedMachine, uuid);
    return 0;
}

// Builds and starts the session pool on the first call and returns the same one afterwards; the
// caller does not own it. The test and the creation take no lock, so first calls must not overlap.
kuqmt_SessionPool *TerminalApplication::httpSessionPool()
{
    if (!d_httpSessionPool) {
        kuqmt_ChannelPoolConfiguration configuration;
        // Marks of 0 and INT_MAX leave the write queue with practically no upper bound.
        configuration.setWriteQueueWatermarks(0, INT_MAX);
        kyrma::Allocator *allocator = applicationTagged(d_allocator_p, "d_httpSessionPool");
        d_httpSessionPool = kyrma::ManagedPtrUtil::make<kuqmt_SessionPool>(
                  allocator, d_context.d_applicationContext.blobBufferFactory,
                  configuration, kuqmt_SessionPool::SessionPoolStateCallback(),
                  allocator);
        d_httpSessionPool->start();
    }
    return d_httpSessionPool.get();
}

// ---------------------------------------------------------------------------
// Applications
// ---------------------------------------------------------------------------

std::shared_ptr<gaxm::ScriptApplication> TerminalApplication::makeApplication(
                                             kyrma::Allocator *allocator,
                                             kyrma::Allocator *engineAllocator)
{
    // The application is given what looks like sole ownership of an engine, but the handle is one
    // share in d_engine. Letting go of it does not end the engine while other shares remain.
    kyrma::ManagedPtr<zukp::Engine> engine =
                     kyrma::SharedPtrUtil::toManaged(d_engine, engineAllocator);
    // The callback passed here is how an application announces its death to this object; see
    // onApplicationDead().
    std::shared_ptr<gaxm::ScriptApplication> application =
        std::allocate_shared<gaxm::ScriptApplication>(
            std::pmr::polymorphic_allocator<char>(allocator), std::move(engine),
            d_context.d_applicationContext,
            [this](gaxp::Application *dead) { return onApplicationDead(dead); },
            allocator);
    d_appList_p->insert(application);
    d_appList_p->notify();
    // Done before the observer below is registered, so a status change raised by this call would
    // not reach onApplicationStatusChange().
    application->setBootstrapBundle();
    // The observer captures the plain pointer. A shared pointer stored inside the application's
    // own observer would keep the application alive for good.
    gaxm::ScriptApplication *raw = application.get();
    application->registerObserver([this, raw](gaxp::Application *, int status) {
        onApplicationStatusChange(raw, status);
    });
    application->setErrorReporter(
        kyrma::SharedPtrUtil::toManaged<gaxp::ErrorReporter>(d_errorReporter,
                                                             allocator));
    // Possible only now: the application cannot be given a pointer to itself until the shared
    // pointer that owns it exists.
    application->setWeakSelf(application);
    return application;
}

std::shared_ptr<gaxm::ScriptApplication>
TerminalApplication::createApplication(kemd::ManagedDatum *errorSink,
                                       kyrma::Allocator   *allocator)
{
    // doQuit() has already walked its copy of the list, so an application made now would not be
    // terminated with the others.
    if (d_quitting) {
        KIVL_LOG_ERROR << "cannot call 'createApplication' after 'quit'";
        zuku::CallUtil::setUnspecifiedError(
                           errorSink, "cannot call 'createApplication' after 'quit'");
        return std::shared_ptr<gaxm::ScriptApplication>();            // RETURN
    }
    allocator = kyrma::DefaultAllocator::orDefault(allocator);
    // One allocator serves both the application and its engine handle here; the main application
    // uses two separately tagged ones.
    return makeApplication(allocator, allocator);
}

kyrma::ManagedPtr<zukp::ScriptObject>
TerminalApplication::createApplicationObject(
                                         kemd::ManagedDatum        *errorSink,
                                         kyrma::Allocator          *allocator,
                                         zukp::Engine              *engine,
                                         zukp::DisposablesRegistry *registry)
{
    // Makes an application and the script object that stands for it, and records the object in
    // d_liveAppAdapters so that cullOrphanApplication() can dispose the adapter when the
    // application dies.
    allocator = kyrma::DefaultAllocator::orDefault(allocator);
    std::shared_ptr<gaxm::ScriptApplication> application =
                                       createApplication(errorSink, allocator);
    // createApplication() has already put the reason into `errorSink`, so the empty result needs
    // no further message.
    if (!application) {
        return kyrma::ManagedPtr<zukp::ScriptObject>();               // RETURN
    }
    // The adapter receives a handle that shares ownership, so the application cannot be destroyed
    // while the adapter still holds it.
    kyrma::ManagedPtr<gaxa::ApplicationAdapter> adapter =
        kyrma::ManagedPtrUtil::make<gaxa::ApplicationAdapter>(
            allocator, engine, registry,
            kyrma::SharedPtrUtil::toManaged<gaxp::Application>(application,
                                                               allocator),
            allocator);
    kyrma::ManagedPtr<zukp::ScriptObject> object =
                               zuki::FactoryUtil::create(engine, std::move(adapter));

    gaxp::Application *raw = application.get();
    // The map must not keep the script object alive, so it stores a weak reference. When the
    // object is collected the callback removes the entry; it uses `raw` purely as the key and
    // never dereferences it.
    kyrma::ManagedPtr<zukp::ScriptObject> weak = engine->makeWeakReference(
                  object.get(), [this, raw] { removeApplicationAdapter(raw); });
    // The weak handle is wrapped in a shared pointer so that cullOrphanApplication() can copy it,
    // erase the entry and still use the handle.
    d_liveAppAdapters[raw] =
        std::allocate_shared<kyrma::ManagedPtr<zukp::ScriptObject> >(
            std::pmr::polymorphic_allocator<char>(
                                     applicationTagged(d_allocator_p, "d_liveAppAdapters")),
            std::move(weak));
    return object;
}

void TerminalApplication::onApplicationStatusChange(
                                         gaxm::ScriptApplication *application,
                                         int                      status)
{
    // Every status change of every application refreshes the list, not only those of the main one.
    if (d_appList_p) {
        d_appList_p->notify();
    }
    // The kernel is registered for each application as it starts, so this has to come before the
    // early return for those other than the main one.
    if (status == gaxp::Application::e_STARTING) {
        registerKernel(application);
    }
    if (application != d_mainApplication_p) {
        return;                                                       // RETURN
    }
    KIVL_LOG_DEBUG << "Main app status changed to: " << status;
    // The end of the main application ends the whole terminal. If doQuit() caused the termination
    // itself, this call finds d_quitting set and does nothing.
    if (status == gaxp::Application::e_TERMINATED) {
        doQuit();
    }
}

// Called by an application about itself. Taking it off the list moves the list's shared reference
// into `dead`, which keeps the application alive until the cull has run.
int TerminalApplication::onApplicationDead(gaxp::Application *application)
{
    std::shared_ptr<gaxp::Application> dead =
        d_appList_p ? d_appList_p->remove(application)
                    : std::shared_ptr<gaxp::Application>();
    // Prevents start(), doQuit() and the status callback from using a pointer to an application
    // that is about to go.
    if (application == d_mainApplication_p) {
        d_mainApplication_p = nullptr;
    }
    KIVL_LOG_INFO << "Inserted dead application: " << application->bundleName()
                  << "-" << application->bundleVersion() << ":"
                  << application->entryPoint();
    // An application that is no longer on the list, such as one reported a second time, has
    // nothing left to cull. The result is 0 all the same.
    if (!dead) {
        return 0;                                                     // RETURN
    }
    // The application dies inside its own terminate call: it goes on a
    // later turn, and not at all should this object have gone by then.
    std::shared_ptr<moxu::AtomicValidator> validator = d_validator;
    d_context.d_applicationContext.eventDispatcher->dispatch(
        [this, validator, dead]() mutable {
            // The validator is captured by value, so it can be asked even after this object is
            // destroyed. If it is invalid, `this` is not used, and the captured reference to the
            // application is simply released with the callback.
            moxu::AtomicValidatorGuard guard(validator.get());
            if (guard.isValid()) {
                // Moving from the captured `dead` is why the lambda is mutable. It leaves the
                // callback without a reference, so the cull decides when this one is dropped.
                cullOrphanApplication(std::move(dead));
            }
        });
    return 0;
}

void TerminalApplication::cullOrphanApplication(
                               std::shared_ptr<gaxp::Application> application)
{
    // Applications that were not made through createApplicationObject(), such as the main one,
    // have no entry, nor do those whose script object was already collected. For them only the
    // reference is dropped.
    const AdapterMap::iterator it = d_liveAppAdapters.find(application.get());
    if (it != d_liveAppAdapters.end()) {
        // Keep the handle while disposing: the disposal may reach back here.
        AdapterHandle handle = it->second;
        // Erased before the disposal, so a nested removeApplicationAdapter() finds nothing to
        // remove and the iterator is not used after the map may have changed.
        d_liveAppAdapters.erase(it);
        zukp::ScriptObject *object = handle ? handle->get() : nullptr;
        zukp::GarbageCollectable *native =
                                     object ? object->hostedObject() : nullptr;
        // A dynamic_cast of a null pointer gives null, so an empty handle, a missing script object
        // and a native that cannot be disposed all end up skipping the disposal here.
        if (zukp::Disposable *adapter = dynamic_cast<zukp::Disposable *>(native)) {
            adapter->dispose();
        }
    }
    KIVL_LOG_INFO << "Culled orphan application";
    // Gives up the reference taken from the list; the application is destroyed at this point if
    // nobody else holds one.
    application.reset();
}

void TerminalApplication::removeApplicationAdapter(
                                                gaxp::Application *application)
{
    // Erasing by key does nothing if the entry is gone, so this may run after the cull has already
    // removed it.
    d_liveAppAdapters.erase(application);
}

// An installer from the seams replaces the standard registration entirely; the two are never both
// run for the same application.
void TerminalApplication::registerKernel(gaxm::ScriptApplication *application)
{
    if (d_seams.d_kernelInstaller) {
        d_seams.d_kernelInstaller(this, application);
        return;                                                       // RETURN
    }
    TerminalKernel::registerKernel(this, application);
}

// ---------------------------------------------------------------------------
// Time
// ---------------------------------------------------------------------------

kemt::Datetime TerminalApplication::getCurrentDatetime() const
{
    lazp::KvoEnv *host = d_context.d_hostEnvironment_p;
    // The time zone cache is passed as a plain pointer and is null until setTimezoneCache() has
    // supplied one.
    return TerminalTime::getCurrentDatetime(
                    host->clock(), host->envInfo(), d_timezoneCache.get(),
                    d_errorReporter.get(), d_context.d_executable);
}

// Replaces the cache that later getCurrentDatetime() calls use. This object shares ownership of
// the new one and drops its hold on the previous; passing null leaves it without a cache.
void TerminalApplication::setTimezoneCache(
                                  std::shared_ptr<koftzo::ZoneinfoCache> cache)
{
    d_timezoneCache = std::move(cache);
}

}  // namespace gawm
