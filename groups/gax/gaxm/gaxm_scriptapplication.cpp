#include <gaxm_scriptapplication.h>

#include <gaxm_completionutil.h>
#include <gaxm_kernelobjectutil.h>

#include <gaxa_bundleadapter.h>

#include <gaxi_appmetadatamanager.h>
#include <gaxi_currentapplication.h>
#include <gaxi_loaderbuilderutil.h>
#include <gaxi_loaderconfigurationutil.h>
#include <gaxi_scriptcache.h>
#include <gaxp_cache.h>
#include <gaxp_errorreporter.h>
#include <gaxp_transportoptionsloader.h>
#include <gaxst_statcontextmanager.h>
#include <gaxu_moduleutil.h>
#include <gaxu_resolverutil.h>

#include <hlzi_memorybundle.h>
#include <hlzp_bundle.h>
#include <hlzp_bundledownloader.h>
#include <hlzp_bundleloader.h>
#include <hlzp_resolver.h>
#include <hlzp_transport.h>
#include <hlzt_bundledescriptor.h>
#include <hlzt_resolution.h>
#include <hlzt_resolveroptions.h>

#include <hudp_interface.h>

#include <kyqtu_nodedependency.h>
#include <kyqtu_nodeid.h>
#include <kyqtu_nodeidutil.h>

#include <mefm_managedeventdispatcher.h>
#include <mefma_taggedallocatorutil.h>
#include <mefp_eventdispatcher.h>
#include <mefp_processcreator.h>
#include <mefp_processhandlefactory.h>
#include <mefp_timerservice.h>

#include <moxu_objectcontainer.h>

#include <zuki_objectfactory.h>
#include <zukp_context.h>
#include <zukp_engine.h>
#include <zukp_script.h>
#include <zukp_scriptobject.h>
#include <zukt_callcontext.h>
#include <zuku_callutil.h>
#include <zuku_datumutil.h>
#include <zuku_reader.h>

#include <kemd_datum.h>
#include <kemma_localsequentialallocator.h>
#include <kivl_log.h>
#include <kivl_logstream.h>
#include <kuwb_blob.h>
#include <kuwb_blobbufferfactory.h>
#include <kuwb_blobutil.h>
#include <kyrma_defaultallocator.h>
#include <kyrma_sharedptrutil.h>
#include <kyrmt_threadattributes.h>

#include <atomic>
#include <iostream>
#include <ostream>
#include <sstream>
#include <utility>

namespace gaxm {
namespace {

KIVL_LOG_SET_CATEGORY("GAXM.SCRIPTAPPLICATION");

const char k_CLIENT_BOOTSTRAP[] = "sys-client-bootstrap";

kyrma::Allocator *applicationTagged(kyrma::Allocator *allocator, const char *tag)
{
    return kyrma::DefaultAllocator::orDefault(
                    mefma::TaggedAllocatorUtil::allocatorFor(allocator, tag));
}

// Registers the lent service `object` (null: an empty entry) as `name`.
template <class TYPE>
void lend(moxu::ObjectContainer *container, const char *name, TYPE *object)
{
    container->addObject<TYPE>(name, kyrma::SharedPtrUtil::unowned(object));
}

// A datum on one line.
struct DatumOnOneLine {
    const kemd::Datum &d_datum;
};

std::ostream &operator<<(std::ostream &stream, const DatumOnOneLine &value)
{
    return value.d_datum.print(stream, 0, -1);
}

// The local dependency map as the resolver's augmentations; of two local
// versions of one bundle name only the first (in the map's order) can go.
void toAugmentations(hlzt::ResolverOptions          *options,
                     const gaxu::LocalDependencyMap &map)
{
    for (const auto &entry : map) {
        const gaxu::BundleIdentity &bundle = entry.first;
        if (options->augmentations.count(bundle.first)) {
            KIVL_LOG_WARN << "Local bundle " << bundle.first << "-"
                          << bundle.second << " not sent: another version "
                          << "of it is";
            continue;
        }
        hlzt::ResolverOptions::Augmentation &augmentation =
                                   options->augmentations[bundle.first];
        augmentation.version = bundle.second;
        for (const gaxu::BundleIdentity &dependency : entry.second) {
            augmentation.dependencies.emplace_back(dependency.first,
                                                   dependency.second);
        }
    }
}

}  // close unnamed namespace

// ---------------------------------------------------------------------------
// Construction and destruction
// ---------------------------------------------------------------------------

ScriptApplication::ScriptApplication(
                                 kyrma::ManagedPtr<zukp::Engine> engine,
                                 const gaxt::ApplicationContext &context,
                                 const DeadNotifier             &deadNotifier,
                                 kyrma::Allocator               *allocator)
: d_allocator_p(kyrma::DefaultAllocator::orDefault(allocator))
, d_engine(kyrma::SharedPtrUtil::toShared(std::move(engine),
                                          applicationTagged(d_allocator_p, "d_engine")))
, d_kernel(d_engine.get(), applicationTagged(d_allocator_p, "d_kernel"))
, d_callbacks(applicationTagged(d_allocator_p, "d_callbacks"))
, d_nextCallbackKey(0)
, d_applicationContext(context, applicationTagged(d_allocator_p, "d_applicationContext"))
, d_configBuffer(applicationTagged(d_allocator_p, "d_configBuffer"))
, d_bundleVersions(applicationTagged(d_allocator_p, "d_bundleVersions"))
, d_resolutionKey(applicationTagged(d_allocator_p, "d_resolutionKey"))
, d_bootstrapBundleName(applicationTagged(d_allocator_p, "d_bootstrapBundleName"))
, d_bootstrapBundleVersion(applicationTagged(d_allocator_p, "d_bootstrapBundleVersion"))
, d_bootstrapMode(applicationTagged(d_allocator_p, "d_bootstrapMode"))
, d_options(applicationTagged(d_allocator_p, "d_options"))
, d_bundleName(applicationTagged(d_allocator_p, "d_bundleName"))
, d_bundleVersion(applicationTagged(d_allocator_p, "d_bundleVersion"))
, d_entryPoint(applicationTagged(d_allocator_p, "d_entryPoint"))
, d_arguments(applicationTagged(d_allocator_p, "d_arguments"))
, d_deadNotifier(deadNotifier)
, d_observers(applicationTagged(d_allocator_p, "d_observers"))
, d_status(e_CREATED)
, d_exitCode(0)
, d_exitMessage(applicationTagged(d_allocator_p, "d_exitMessage"))
, d_threadPool(kyrmt::ThreadAttributes(), 1, 1, 500,
               applicationTagged(d_allocator_p, "d_threadPool"))
, d_metadata(applicationTagged(d_allocator_p, "d_metadata"))
{
    if (d_threadPool.start() != 0) {
        // Console reads and child processes of the kernel object fail then.
        KIVL_LOG_ERROR << "Failed to start the application's thread pool";
    }

    const gaxt::ApplicationContext &c         = d_applicationContext;
    moxu::ObjectContainer          &container = d_kernel.container();
    lend(&container, "applicationContext", &d_applicationContext);
    lend(&container, "blobBufferFactory", c.blobBufferFactory);
    lend(&container, "hudInterface", c.networkInterface);
    lend(&container, "bundleDownloader", c.bundleDownloader);
    container.addObject<hlzi::MemoryBundle>("memoryBundle", c.memoryBundle);
    lend(&container, "objectFactory", c.objectFactory);
    lend(&container, "persistentCache", c.persistentCache);
    lend(&container, "processHandleFactory", c.processHandleFactory);
    lend(&container, "resolver", c.resolver);
    lend(&container, "scriptCache", c.scriptCache);
    lend(&container, "statContextManager", c.statContextManager);
    lend(&container, "timerService", c.timerService);
    lend(&container, "transport", c.transport);
    lend(&container, "transportOptionsLoader", c.transportOptionsLoader);
    if (c.processCreator) {
        lend(&container, "processCreator", c.processCreator);
    }
    if (c.reliableTimerService) {
        lend(&container, "reliableTimerService", c.reliableTimerService);
    }

    d_dispatcher = mefm::ManagedEventDispatcher::makeShared(
                              c.eventDispatcher, d_allocator_p, d_allocator_p);
    d_dispatcherData = d_dispatcher->data();
    mefm::ManagedEventDispatcher_Data *data = d_dispatcherData.get();
    container.addObject<mefm::ManagedEventDispatcher>("dispatcher",
                                                      d_dispatcher)
        .registerAs<mefp::EventDispatcher>()
        .setStopFunction([data] {
            mefm::ManagedEventDispatcher::detach(data);
        });
    kyrma::Allocator *scopeAllocator = d_allocator_p;
    d_dispatcher->addScopeFactory([this, scopeAllocator] {
        return kyrma::ManagedPtr<void>(
            kyrma::ManagedPtrUtil::make<gaxi::CurrentApplicationScope>(
                scopeAllocator, *this));
    });

    if (d_applicationContext.defaultLoaderConfiguration.selectionId()
        == gaxt::LoaderConfiguration::e_SELECTION_ID_UNDEFINED) {
        d_applicationContext.defaultLoaderConfiguration.reset();
        d_applicationContext.defaultLoaderConfiguration.makeDownloading();
    }
}

ScriptApplication::~ScriptApplication()
{
    // Completions that a resolver or a loader still holds share the
    // dispatcher and carry a plain pointer to this object: cut them off
    // before anything goes.
    mefm::ManagedEventDispatcher::detach(d_dispatcherData.get());
    if (d_status == e_RUNNING) {
        KIVL_LOG_WARN << "destructor called of running application";
    }
    // The kernel object's "application" adapter leaves with the kernel
    // module; seeing a live application it would terminate it, calling
    // the creator back from inside this destructor.
    d_status = e_TERMINATED;
    d_kernel.dispose();
    d_kernel.container().destroyAll();
    d_self.reset();
    // The remaining members go in reverse order of declaration: the
    // metadata and the thread pool first, the kernel module and the engine
    // share last.
}

void ScriptApplication::setWeakSelf(const std::weak_ptr<ScriptApplication> &self)
{
    d_self = self;
}

void ScriptApplication::setErrorReporter(
                              kyrma::ManagedPtr<gaxp::ErrorReporter> reporter)
{
    d_errorReporter = std::move(reporter);
}

void ScriptApplication::setBootstrapBundle()
{
    d_bootstrapBundleName    = k_CLIENT_BOOTSTRAP;
    d_bootstrapBundleVersion = "1";
}

// ---------------------------------------------------------------------------
// Accessors
// ---------------------------------------------------------------------------

void ScriptApplication::exitMessage(std::pmr::string *result) const
{
    result->assign(d_exitMessage);
}

zukp::DisposablesRegistry *ScriptApplication::disposablesRegistry()
{
    return &d_kernel.disposablesRegistry();
}

gaxp::ErrorReporter *ScriptApplication::errorReporter()
{
    return d_errorReporter.get();
}

zukp::ScriptObject *ScriptApplication::scriptObject()
{
    return d_applicationObject.get();
}

std::weak_ptr<gaxp::Application> ScriptApplication::weakSelf() const
{
    return d_self;
}

int ScriptApplication::registerObserver(const Observer &observer)
{
    return int(d_observers.addObserver(observer));
}

void ScriptApplication::unregisterObserver(int id)
{
    d_observers.removeObserver(unsigned(id));
}

std::string ScriptApplication::applicationName() const
{
    std::string name(d_bundleName);
    name.append("-").append(d_bundleVersion).append(":").append(d_entryPoint);
    return name;
}

void ScriptApplication::setStatus(int status)
{
    d_status = status;
    d_observers.notifyObservers(this, status);
}

// ---------------------------------------------------------------------------
// run
// ---------------------------------------------------------------------------

int ScriptApplication::run(std::string_view   bootstrapMode,
                           const kemd::Datum &options,
                           std::string_view   bundleName,
                           std::string_view   bundleVersion,
                           std::string_view   entryPoint,
                           const kemd::Datum &arguments)
{
    d_bootstrapMode.assign(bootstrapMode);
    d_options.assign(options);
    d_bundleName.assign(bundleName);
    d_bundleVersion.assign(bundleVersion);
    d_entryPoint.assign(entryPoint);
    d_arguments.assign(arguments);

    if (int rc = d_kernel.container().startAll()) {
        return rc * 10 - 1;
    }

    {
        kemma::LocalSequentialAllocator<512> temporaries(d_allocator_p);
        d_metadata.set("appBundleName",
                       kemd::Datum::copyString(bundleName, &temporaries));
        d_metadata.set("appBundleVersion",
                       kemd::Datum::copyString(bundleVersion, &temporaries));
        d_metadata.set("appEntryPoint",
                       kemd::Datum::copyString(entryPoint, &temporaries));
    }

    KIVL_LOG_TRACE << "Running: " << bundleName << ":" << entryPoint
                   << ", Options: " << DatumOnOneLine{d_options.datum()}
                   << "\n Arguments: " << DatumOnOneLine{d_arguments.datum()};

    if (gaxi::LoaderConfigurationUtil::configure(
                          &d_applicationContext.loaderConfiguration,
                          d_applicationContext.defaultLoaderConfiguration,
                          d_options.datum())) {
        return -1;
    }

    if (!gaxi::LoaderBuilderUtil::requiresDownloader(
                                   d_applicationContext.loaderConfiguration)) {
        loaderStep();
        return 0;
    }

    if (versionsFromOptions()) {
        d_resolutionKey.assign(gaxu::ResolverUtil::getString(
                                    d_options.datum(), "resolutionKey", ""));
        if (d_resolutionKey.empty()) {
            KIVL_LOG_ERROR << "Had versions specified but not resolution key.";
            return -1;
        }
        KIVL_LOG_TRACE << "Got resolved version details from options";
        if (kivl_Log::isCallSiteEnabled(&KIVL_LOG_HOLDER,
                                        KIVL_LOG_NAME,
                                        kivl_Severity::e_TRACE)) {
            std::ostringstream text;
            printBundleVersions(text, d_bundleVersions);
            KIVL_LOG_TRACE << text.str();
        }
        loaderStep();
        return 0;
    }
    return requestDependencies();
}

bool ScriptApplication::versionsFromOptions()
{
    const kemd::Datum &options = d_options.datum();
    if (options.type() != kemd::Datum::e_MAP) {
        return false;
    }
    const kemd::Datum *versions = options.theMap().find("versions");
    if (!versions || versions->type() != kemd::Datum::e_ARRAY) {
        return false;
    }
    if (versions->theArray().length() == 0) {
        KIVL_LOG_WARN << "No versions provided";
        return false;
    }
    d_bundleVersions.clear();
    kemd::ManagedDatum error(d_allocator_p);
    if (bundleVersionsFromDatum(&d_bundleVersions, &error, *versions)) {
        d_bundleVersions.clear();
        std::ostringstream array;
        versions->print(array, 0, 4);
        KIVL_LOG_ERROR << "Versions conversion error: "
                       << DatumOnOneLine{error.datum()} << "\n" << array.str();
        return false;
    }
    return true;
}

int ScriptApplication::requestDependencies()
{
    kemma::LocalSequentialAllocator<1024> temporaries(d_allocator_p);
    const kemd::Datum &options = d_options.datum();

    const std::shared_ptr<gaxp::TransportOptionsLoader> transportOptions =
        d_kernel.container().get<gaxp::TransportOptionsLoader>();
    if (!transportOptions) {
        KIVL_LOG_ERROR << "Failed to request dependencies";
        return -1;
    }
    hlzt::ResolverOptions resolverOptions(&temporaries);
    kemd::Datum           transport;
    transportOptions->loadOptions(&transport, &temporaries, options);
    resolverOptions.transportOptions.adopt(
                  kemd::Datum::clone(transport, resolverOptions.transportOptions
                                                    .allocator()));
    kemd::Datum::destroy(transport, &temporaries);
    resolverOptions.getDebugContent =
                          gaxu::ResolverUtil::getBool(options, "debugBundles");
    resolverOptions.getDevContent =
                          gaxu::ResolverUtil::getBool(options, "devMode");
    // The resolver adds both bootstrap contents itself: whether this
    // application's bootstrap is the worker's has nowhere to go.

    gaxu::LocalDependencyMap local(&temporaries);
    if (gaxu::ResolverUtil::hasKey(options, "localBundlesToResolve")) {
        gaxu::ResolverUtil::addLocalBundles(
            &local, gaxu::ResolverUtil::getValue(options,
                                                 "localBundlesToResolve",
                                                 kemd::Datum::createNull()));
    }
    else if (gaxu::ResolverUtil::hasKey(options, "localDependencies")) {
        const zuku::Reader reader(&temporaries,
                                  gaxu::ResolverUtil::getValue(
                                      options, "localDependencies",
                                      kemd::Datum::createNull()));
        if (gaxu::ResolverUtil::addLocalDependencies(&local, reader)) {
            KIVL_LOG_ERROR << "Failed to parse 'localDependencies'";
            return -1;
        }
    }
    toAugmentations(&resolverOptions, local);

    const std::shared_ptr<hlzp::Resolver> resolver =
                                  d_kernel.container().get<hlzp::Resolver>();
    // The completion may come from any thread, and more than once: only
    // the first answer is dispatched.
    std::shared_ptr<mefm::ManagedEventDispatcher> dispatcher = d_dispatcher;
    auto answered = std::make_shared<std::atomic<bool>>(false);
    ScriptApplication *self = this;
    const hlzp::Resolver::ResolveCallback completion =
        [self, dispatcher, answered](std::string_view        error,
                                     const hlzt::Resolution &resolution) {
            if (answered->exchange(true)) {
                KIVL_LOG_WARN << "Dropped a repeated answer of the resolver";
                return;
            }
            auto copied = std::make_shared<const std::pair<std::string,
                                                           hlzt::Resolution>>(
                std::string(error), resolution);
            dispatcher->dispatch([self, copied] {
                self->onVersionsResolved(copied->first, copied->second);
            });
        };
    if (!resolver
        || resolver->resolve(completion, d_bundleName, d_bundleVersion,
                             resolverOptions)) {
        KIVL_LOG_ERROR << "Failed to request dependencies";
        return -1;
    }
    return 0;
}

// ---------------------------------------------------------------------------
// Steps on the script thread
// ---------------------------------------------------------------------------

void ScriptApplication::onVersionsResolved(std::string_view        error,
                                           const hlzt::Resolution &resolution)
{
    if (!error.empty()) {
        terminate(1, "Failed to resolve versions: " + std::string(error));
        return;
    }
    d_bundleVersions.assign(resolution.versions.begin(),
                            resolution.versions.end());
    d_resolutionKey.assign(resolution.versionResolutionKey);
    if (kivl_Log::isCallSiteEnabled(&KIVL_LOG_HOLDER,
                                    KIVL_LOG_NAME,
                                    kivl_Severity::e_TRACE)) {
        std::ostringstream text;
        printBundleVersions(text, d_bundleVersions);
        KIVL_LOG_TRACE << "Resolved versions: " << text.str();
    }
    loaderStep();
}

void ScriptApplication::loaderStep()
{
    const gaxt::LoaderConfiguration &configuration =
                                      d_applicationContext.loaderConfiguration;
    if (kivl_Log::isCallSiteEnabled(&KIVL_LOG_HOLDER,
                                    KIVL_LOG_NAME,
                                    kivl_Severity::e_TRACE)) {
        std::ostringstream text;
        configuration.print(text, 1, 4);
        KIVL_LOG_TRACE << "Attempting to use loader configuration: "
                       << text.str();
    }

    moxu::ObjectContainer &container = d_kernel.container();
    const std::shared_ptr<hlzi::MemoryBundle> memoryBundle =
                                           container.get<hlzi::MemoryBundle>();
    const std::shared_ptr<kuwb::BlobBufferFactory> factory =
                                      container.get<kuwb::BlobBufferFactory>();
    const std::shared_ptr<hlzp::BundleDownloader> downloader =
                                       container.get<hlzp::BundleDownloader>();

    kyrma::ManagedPtr<hlzp::BundleLoader> loader;
    std::string                           error;
    kyrma::Allocator *loaderAllocator = applicationTagged(d_allocator_p, "bundleLoader");
    if (gaxi::LoaderBuilderUtil::createLoader(
                &loader, &error, loaderAllocator, factory.get(),
                downloader.get(), memoryBundle, configuration,
                d_bundleVersions)) {
        std::ostringstream text;
        configuration.print(text, 1, 4);
        KIVL_LOG_ERROR << "Failed to build bundle loader due to: " << error
                       << " when using " << text.str()
                       << ", failed to start application";
        terminate(1, "Error building loader");
        return;
    }

    const bool isDefault =
        configuration == d_applicationContext.defaultLoaderConfiguration;
    {
        std::ostringstream text;
        configuration.print(text, 0, -1);
        KIVL_LOG_STREAM(isDefault ? kivl_Severity::e_DEBUG
                                  : kivl_Severity::e_INFO)
            << "Using loader configuration: " << text.str();
    }
    d_bundleLoader = kyrma::SharedPtrUtil::toShared(std::move(loader),
                                                    loaderAllocator);

    KIVL_LOG_INFO << "Running application " << applicationName()
                  << ", Mode: " << d_bootstrapMode
                  << ", ResolutionKey: " << d_resolutionKey;

    std::shared_ptr<mefm::ManagedEventDispatcher> dispatcher = d_dispatcher;
    ScriptApplication *self           = this;
    kyrma::Allocator  *boundAllocator = d_allocator_p;
    const hlzp::BundleLoader::LoadCallback completion =
        [self, dispatcher, boundAllocator](
                                  int                              status,
                                  std::string_view                 message,
                                  kyrma::ManagedPtr<hlzp::Bundle> *bundle,
                                  const hlzt::BundleDescriptor    &descriptor) {
            kyrma::Allocator *a =
                        applicationTagged(boundAllocator, "dispatchBootstrapLoaded");
            std::shared_ptr<hlzp::Bundle> shared;
            if (bundle && *bundle) {
                shared = kyrma::SharedPtrUtil::toShared(std::move(*bundle), a);
            }
            struct Loaded {
                int                           d_status;
                std::string                   d_error;
                std::shared_ptr<hlzp::Bundle> d_bundle;
                hlzt::BundleDescriptor        d_descriptor;
            };
            const std::shared_ptr<const Loaded> loaded =
                std::allocate_shared<Loaded>(
                    std::pmr::polymorphic_allocator<char>(a),
                    Loaded{status, std::string(message), std::move(shared),
                           hlzt::BundleDescriptor(descriptor, a)});
            dispatcher->dispatch([self, loaded] {
                self->onBootstrapLoaded(loaded->d_status, loaded->d_error,
                                        loaded->d_bundle,
                                        loaded->d_descriptor);
            });
        };
    if (d_bundleLoader->loadBundle(applicationTagged(d_allocator_p, "bootstrapBundle"),
                                   d_bootstrapBundleName,
                                   d_bootstrapBundleVersion, completion,
                                   nullptr)) {
        terminate(1, "Error loading bootstrap bundle");
    }
}

void ScriptApplication::onBootstrapLoaded(
                                 int                                  status,
                                 std::string_view                     error,
                                 const std::shared_ptr<hlzp::Bundle> &bundle,
                                 const hlzt::BundleDescriptor &descriptor)
{
    if (status != 0 || !bundle) {
        terminate(1, "Failed to load bootstrap bundle: " + std::string(error));
        return;
    }
    if (d_status == e_TERMINATED) {
        KIVL_LOG_ERROR << "Bootstrap bundle loaded after termination.";
        return;
    }
    KIVL_LOG_TRACE << "Bootstrap bundle loaded successfully";
    d_bootstrapBundle = bundle;

    kyrma::Allocator *kernelAllocator = applicationTagged(d_allocator_p, "kernel");
    d_bootstrapContext = kyrma::SharedPtrUtil::toShared(
                                   d_engine->createContext(), kernelAllocator);
    if (!d_bootstrapContext || !d_kernel.scriptObject()) {
        terminate(1, "Failed to execute script: no script context");
        return;
    }
    {
        kemd::ManagedDatum ignored(d_allocator_p);
        d_bootstrapContext->setGlobal(
            "kernel", zuku::DatumUtil::createScriptObject(d_kernel.scriptObject()),
            &ignored);
    }
    // Keeps the context alive through the rest of the step even when a
    // script terminates the application (which releases the member).
    const std::shared_ptr<zukp::Context> context = d_bootstrapContext;
    buildBootstrapContext(context);
    if (d_status == e_TERMINATING || d_status == e_TERMINATED) {
        return;
    }
    setStatus(e_STARTING);

    // Without a script cache (it is optional) the script is compiled for
    // this application alone.
    gaxi::ScriptCache *cache = d_applicationContext.scriptCache;
    std::string key(descriptor.name());
    key.append("-").append(descriptor.version()).append(":bootstrap.js");
    kyrma::ManagedPtr<zukp::Script> ownScript;
    if (!cache || !cache->isCached(key)) {
        const std::shared_ptr<kuwb::BlobBufferFactory> factory =
                          d_kernel.container().get<kuwb::BlobBufferFactory>();
        kuwb::Blob script(factory.get(), applicationTagged(d_allocator_p, "kernel"));
        if (!factory || bundle->loadItem(&script, "bootstrap.js")) {
            terminate(1, "Failed to load script");
            return;
        }
        std::string source;
        kuwb::BlobUtil::copyToString(&source, script);
        std::string compileError;
        if (cache) {
            if (cache->cacheScript(&compileError, key, source)) {
                terminate(1, "Failed to compile script: " + compileError);
                return;
            }
        }
        else {
            kemd::ManagedDatum error(d_allocator_p);
            ownScript = d_engine->compileScript(&error, source, key);
            if (!ownScript) {
                if (error.datum().type() == kemd::Datum::e_ERROR) {
                    compileError = error.datum().theError().message();
                }
                terminate(1, "Failed to compile script: " + compileError);
                return;
            }
        }
    }

    kemd::ManagedDatum result(d_allocator_p);
    if (cache) {
        cache->executeScript(&result, context.get(), key);
    }
    else {
        ownScript->run(context.get(), &result);
    }
    if (result.datum().type() == kemd::Datum::e_ERROR) {
        terminate(1, "Failed to execute script: "
                         + std::string(result.datum().theError().message()));
        return;
    }
    if (d_status == e_TERMINATING || d_status == e_TERMINATED) {
        return;
    }
    zukp::ScriptObject *function =
        zuku::DatumUtil::isScriptObject(result.datum())
            ? zuku::DatumUtil::scriptObject(result.datum())
            : nullptr;
    if (!function || function->kind() != zukp::ScriptObject::e_FUNCTION) {
        terminate(1, "Bootstrap script did not return a function");
        return;
    }

    kyrma::ManagedPtr<hlzp::Bundle> bundleShare =
        kyrma::SharedPtrUtil::toManaged(bundle,
                                        applicationTagged(d_allocator_p, "bundleAdapter"));
    const std::shared_ptr<zuki::ObjectFactory> objectFactory =
                              d_kernel.container().get<zuki::ObjectFactory>();
    kyrma::ManagedPtr<zukp::ScriptObject> bundleObject =
        gaxa::BundleAdapter::create(d_engine.get(),
                                    applicationTagged(d_allocator_p, "bundleAdapter"),
                                    objectFactory.get(),
                                    std::move(bundleShare));
    kemma::LocalSequentialAllocator<512> arena(d_allocator_p);
    kemd::ManagedDatum                   descriptorMap(&arena);
    kyqtu::NodeIdUtil::nodeToDatum(
        kyqtu::NodeId{std::string(descriptor.name()),
                      std::string(descriptor.version()),
                      std::string(descriptor.origin())},
        &descriptorMap);
    const kemd::Datum arguments[] = {
        zuku::DatumUtil::createScriptObject(d_kernel.scriptObject()),
        bundleObject ? zuku::DatumUtil::createScriptObject(bundleObject.get())
                     : kemd::Datum::createNull(),
        descriptorMap.datum()};
    // The function may terminate the application: keep the function alive
    // past the release of the context.
    const kyrma::ManagedPtr<zukp::ScriptObject> held =
                                        d_engine->makeStrongReference(function);
    zukt::CallContext call(&arena);
    zuku::CallUtil::callFunction(held.get(), 3, &call, arguments, &arena);
    if (call.hasError()) {
        std::string message(call.error().theError().message());
        terminate(1, "Failed to execute script: " + message);
    }
}

void ScriptApplication::buildBootstrapContext(
                                 const std::shared_ptr<zukp::Context> &context)
{
    KernelObjectUtil::defineApplicationGlobals(this);
    KernelObjectUtil::defineSubModules(this);

    d_engine->beginGuard();
    KernelObjectUtil::defineKeys(this, context);
    {
        // Call contexts leave their errors to an arena.
        kemma::LocalSequentialAllocator<1024> arena(d_allocator_p);
        zukt::CallContext                     call(&arena);
        if (gaxu::ModuleUtil::defineModules(&call, &d_kernel,
                                            d_configBuffer.modules().scoped(),
                                            d_configBuffer,
                                            d_options.datum())) {
            std::ostringstream text;
            call.error().print(text, 0, -1);
            KIVL_LOG_WARN << "Failed to define scoped modules." << "\n"
                          << "  Error: " << text.str();
        }
    }
    if (d_kernel.state() == gaxt::Module::e_NEW) {
        // A container that fails to start disposes the kernel module.
        d_kernel.start();
    }
    d_engine->endGuard();
}

void ScriptApplication::setErrorHandler(zukp::ScriptObject *handler)
{
    d_errorHandler.reset();
    if (handler) {
        d_errorHandler = d_engine->makeStrongReference(handler);
    }
}

void ScriptApplication::reportGenericError(const kemd::Datum &error)
{
    kemma::LocalSequentialAllocator<1024> arena(d_allocator_p);
    std::string message;
    std::string stack;
    bool        isFatal = false;
    try {
        const zuku::Reader reader(&arena, error);
        if (reader.type() == zuku::Reader::e_MAP) {
            const zuku::Reader m = reader.property("message");
            if (m.type() == zuku::Reader::e_STRING) {
                message.assign(m.asString());
            }
            const zuku::Reader s = reader.property("stack");
            if (s.type() == zuku::Reader::e_STRING) {
                stack.assign(s.asString());
            }
            const zuku::Reader f = reader.property("isFatal");
            isFatal = f.type() == zuku::Reader::e_BOOL && f.asBool();
        }
    }
    catch (...) {
        // A member that cannot be read counts as absent.
    }
    KIVL_LOG_INFO << "Reporting a generic error, Message: " << message;

    if (d_errorHandler) {
        const kyrma::ManagedPtr<zukp::ScriptObject> handler =
                              d_engine->makeStrongReference(d_errorHandler.get());
        const kemd::Datum arguments[] = {
            kemd::Datum::copyString(message, &arena),
            kemd::Datum::copyString(stack, &arena)};
        zukt::CallContext call(&arena);
        const kemd::Datum handled = zuku::CallUtil::callFunction(
                                       handler.get(), 2, &call, arguments, &arena);
        if (!call.hasError() && handled.type() == kemd::Datum::e_BOOLEAN
            && handled.theBoolean()) {
            return;
        }
    }

    const kemd::Datum &options = d_options.datum();
    if (d_errorReporter && !gaxu::ResolverUtil::getBool(options, "devMode")
        && !gaxu::ResolverUtil::getBool(options, "disableErrorReports")
        && d_applicationContext.loaderConfiguration
               == d_applicationContext.defaultLoaderConfiguration) {
        const zuku::Reader reader(&arena, error);
        d_errorReporter->reportGenericError(reader);
    }

    if (isFatal) {
        terminate(1, message + " " + stack);
    }
}

void ScriptApplication::applicationStarted()
{
    if (d_status != e_RUNNING) {
        setStatus(e_RUNNING);
    }
}

unsigned ScriptApplication::keepCallback(zukp::ScriptObject *callback)
{
    const unsigned key = ++d_nextCallbackKey;
    d_callbacks.emplace(key, d_engine->makeStrongReference(callback));
    return key;
}

bool ScriptApplication::takeCallback(
                             kyrma::ManagedPtr<zukp::ScriptObject> *callback,
                             unsigned                               key)
{
    const auto found = d_callbacks.find(key);
    if (found == d_callbacks.end()) {
        return false;
    }
    *callback = std::move(found->second);
    d_callbacks.erase(found);
    return true;
}

void ScriptApplication::readLine(zukp::ScriptObject *callback,
                                 std::string_view    prompt)
{
    std::cout << (prompt.empty() ? std::string_view("> ") : prompt)
              << std::flush;
    const unsigned key = keepCallback(callback);
    CompletionUtil::enqueueLineRead(&d_threadPool, d_self, key,
                                    d_applicationContext.eventDispatcher);
}

void ScriptApplication::executeCommand(std::string_view    command,
                                       zukp::ScriptObject *callback)
{
    const unsigned key = keepCallback(callback);
    CompletionUtil::enqueueCommand(&d_threadPool, d_self, key, d_dispatcher,
                                   command);
}

void ScriptApplication::deliverLine(unsigned key, std::string_view line)
{
    kyrma::ManagedPtr<zukp::ScriptObject> callback;
    if (!takeCallback(&callback, key)) {
        return;
    }
    kemma::LocalSequentialAllocator<256> arena(d_allocator_p);
    const kemd::Datum argument = kemd::Datum::copyString(line, &arena);
    zuku::CallUtil::callFunction(callback.get(), 1, nullptr, &argument, &arena);
}

void ScriptApplication::deliverCommandResult(unsigned         key,
                                             int              code,
                                             std::string_view text)
{
    kyrma::ManagedPtr<zukp::ScriptObject> callback;
    if (!takeCallback(&callback, key)) {
        return;
    }
    kemma::LocalSequentialAllocator<256> arena(d_allocator_p);
    const kemd::Datum arguments[] = {kemd::Datum::createInteger(code),
                                     kemd::Datum::copyString(text, &arena)};
    zuku::CallUtil::callFunction(callback.get(), 2, nullptr, arguments,
                                 &arena);
}

void ScriptApplication::setScriptObject(
                                  kyrma::ManagedPtr<zukp::ScriptObject> object)
{
    d_applicationObject = std::move(object);
}

// ---------------------------------------------------------------------------
// terminate
// ---------------------------------------------------------------------------

int ScriptApplication::terminate(std::int64_t code, std::string_view message)
{
    if (d_status == e_TERMINATING || d_status == e_TERMINATED) {
        return d_status;
    }
    KIVL_LOG_STREAM(code == 0 ? kivl_Severity::e_INFO : kivl_Severity::e_ERROR)
        << "Terminating " << applicationName() << ", code: " << code
        << ", message: " << message;

    d_exitCode = code;
    d_exitMessage.assign(message);
    setStatus(e_TERMINATING);

    if (d_kernel.state() != gaxt::Module::e_DISPOSED) {
        d_errorHandler.reset();
        d_kernel.dispose();
        d_bundleLoader.reset();
        d_dispatcher.reset();
        if (gaxi::AppMetadataManager *manager =
                                gaxi::AppMetadataManager::installedManager()) {
            if (manager->current() == &d_metadata) {
                manager->clearCurrent();
            }
        }
        d_applicationObject.reset();
        d_bootstrapContext.reset();
    }

    setStatus(e_TERMINATED);

    // Stopping detaches the dispatcher: events still queued are dropped.
    // Disposing the kernel module has already let its container destroy
    // the dispatcher's entry, so the stop is made here as well.
    d_kernel.container().stopAll();
    mefm::ManagedEventDispatcher::detach(d_dispatcherData.get());

    return d_deadNotifier ? d_deadNotifier(this) : 0;
}

// ---------------------------------------------------------------------------
// Bundle versions
// ---------------------------------------------------------------------------

int ScriptApplication::bundleVersionsFromDatum(BundleVersions     *result,
                                               kemd::ManagedDatum *error,
                                               const kemd::Datum  &value)
{
    if (value.type() != kemd::Datum::e_ARRAY) {
        zuku::CallUtil::setTypeError(error, "array", value);
        return -1;
    }
    const kemd::DatumArrayRef elements = value.theArray();
    result->reserve(result->size() + std::size_t(elements.length()));
    for (int i = 0; i < elements.length(); ++i) {
        kyqtu::NodeDependency dependency;
        if (kyqtu::NodeIdUtil::dependencyFromDatum(elements[i], &dependency,
                                                   error)) {
            return -1;
        }
        hlzt::ResolvedBundle &record = result->emplace_back();
        record.name           = dependency.name;
        record.ratedVersion   = dependency.ratedVersion;
        record.minimumVersion = dependency.minimumVersion;
        record.hash           = dependency.hash;
    }
    return 0;
}

std::ostream &ScriptApplication::printBundleVersions(
                                              std::ostream         &stream,
                                              const BundleVersions &versions)
{
    if (!stream.good()) {
        return stream;
    }
    stream << "[\n";
    for (const hlzt::ResolvedBundle &version : versions) {
        version.print(stream, 1, 4);
    }
    stream << "]\n";
    return stream.flush();
}

}  // namespace gaxm
