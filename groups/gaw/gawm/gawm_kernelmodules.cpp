/*
 * Builds the native objects behind the script modules of the terminal: the data layer, the zone
 * information provider, the HTTP client, the message publisher and the MBUS client class. Each
 * builder takes services from the terminal, the application or its arguments and wires them into
 * one object, whose ownership mostly goes back to the caller as a managed pointer. Several results
 * hold callbacks that keep plain pointers to the terminal or the host environment, so those must
 * outlive the objects built here. Invalid script arguments surface as conversion exceptions, while
 * missing host data is logged and replaced by a fallback.
 */
#include <gawm_kernelmodules.h>

#include <gawm_terminalapplication.h>
#include <gawm_terminaltime.h>

#include <gawt_terminalapplicationcontext.h>
#include <gaxm_scriptapplication.h>
#include <gaxt_module.h>

#include <mejm_contextscriptclass.h>
#include <mejm_datamodelcontext.h>
#include <mejx_moqpublisher.h>

#include <numformat_numformat.h>

#include <lazp_envinfo.h>
#include <lazp_kvoenv.h>
#include <mefm_managedeventdispatcher.h>
#include <mefma_taggedallocatorutil.h>
#include <mefp_subscriptionmanager.h>

#include <kems_pathutil.h>
#include <kivl_log.h>
#include <kyrma_defaultallocator.h>

#include <gawa_zoneinfoprovider.h>

#include <a_moxhud_channelfactory.h>
#include <a_zuksqe_mbusclient.h>

#include <gaxa_blob.h>
#include <gaxa_httpclient.h>
#include <gaxa_httpconversionutil.h>
#include <gaxa_zoneinfocache.h>

#include <zukp_garbagecollectable.h>
#include <zukt_conversionexception.h>
#include <zukt_errorcode.h>
#include <zuku_reader.h>
#include <zukt_callcontext.h>
#include <zukt_callargs.h>
#include <zuku_typenameutil.h>
#include <zuku_callutil.h>
#include <zuku_argumentconverter.h>
#include <zuki_factoryutil.h>

#include <klanet_httpclient.h>
#include <koftzo_zoneinfocache.h>

#include <memory>
#include <string>

namespace gawm {
namespace {

KIVL_LOG_SET_CATEGORY("GAWM.KERNELMODULES");

// A shared subscription manager handed over as a managed one: the managed
// pointer keeps a reference until it goes.
kyrma::ManagedPtr<mefp::SubscriptionManager>
managedSubscriptionManager(std::shared_ptr<mefp::SubscriptionManager> manager)
{
    // The pointer is taken by value and moved on, so no extra reference is left behind here.
    return kyrma::ManagedPtrUtil::share(std::move(manager));
}

}  // close unnamed namespace

// The tests run left to right and stop at the first failure: `info` may be null, and "Log" is
// appended only to a directory that is known and not empty. Having no directory is a normal
// outcome, logged as information and returned as `nullopt`. The directory is not created here.
std::optional<std::string> KernelModules::dataLayerLogDirectory(lazp::EnvInfo *info)
{
    std::string directory;
    if (!info || 0 != info->tempDirectory(&directory) || directory.empty()
        || 0 != kems::PathUtil::appendIfValid(&directory, "Log")) {
        KIVL_LOGF_INFO("The data layer has no recording directory");
        return std::nullopt;
    }
    return directory;
}

// Gathers the host's services as callbacks, builds the data model context from them and wraps it
// as a script object. The callbacks run later, whenever the context needs them, so they capture
// only pointers and no references to locals of this call.
kyrma::ManagedPtr<zukp::ScriptObject> KernelModules::createDataLayerModule(
                                         TerminalApplication     *terminal,
                                         gaxm::ScriptApplication *application)
{
    typedef mejm::DatamodelContext Context;
    kyrma::Allocator *allocator = kyrma::DefaultAllocator::orDefault(
        mefma::TaggedAllocatorUtil::allocatorFor(application->allocator(), "dataLayer"));
    const gawt::TerminalApplicationContext &context = terminal->context();
    lazp::KvoEnv                           *host    = context.d_hostEnvironment_p;
    // The host environment must be set: it is dereferenced without a check, here and in the
    // callbacks.
    lazp::EnvInfo                          *envInfo = host->envInfo();

    const Context::SubscriptionManagerFunction subscriptions =
        [host](std::string_view name) {
            return managedSubscriptionManager(host->createSubscriptionManager(name));
        };
    const Context::UserTimeZoneFunction zone = [envInfo](std::string *zoneId) {
        kemd::ManagedDatum error;
        // The lookup fills a `std::pmr::string` while the caller expects another string type, so
        // the characters are copied over. The error goes no further than this callback.
        std::pmr::string   id;
        TerminalTime::userTimezoneId(&id, &error, envInfo);
        zoneId->assign(id.data(), id.size());
    };
    const Context::UtcClock utc = [terminal]() {
        // The context is fetched anew on each call, so the clock is the one the host environment
        // gives at that moment.
        const gawt::TerminalApplicationContext &c = terminal->context();
        return TerminalTime::getUTCTime(c.d_hostEnvironment_p->clock(),
                                        terminal->errorReporter().get(), &c);
    };
    const Context::LocalClock local = [terminal]() {
        // Local time comes from the terminal itself, unlike UTC, which is computed from the host's
        // clock.
        return terminal->getCurrentDatetime();
    };
    const Context::NumberFormatter formatter =
        [](char *buffer, const char *format, const double *value, int size) {
            // The value arrives through a pointer to const, so the formatter is given a local copy
            // to change; the caller's number stays as it was.
            double copy = *value;  // the formatter rounds its argument
            return NumFormat::formatNumber(buffer, format, &copy, size);
        };
    // The allocator is passed twice: the first is used to create the object, the last is the
    // context's own constructor argument.
    kyrma::ManagedPtr<Context> made = kyrma::ManagedPtrUtil::make<Context>(
        allocator, application->engine(), subscriptions, zone, utc, local,
        std::optional<Context::NumberFormatter>(formatter),
        context.d_applicationContext.timerService, application->dispatcher().get(),
        &application->kernel().disposablesRegistry(), dataLayerLogDirectory(envInfo),
        allocator);
    // Ownership moves into the wrapper, so the returned script object keeps the context alive.
    return mejm::ContextScriptClass::wrapContext(application->engine(), std::move(made));
}

// The first call that finds the terminal without a time zone cache stores the one from the script
// argument. Later calls leave the stored cache alone, even when their argument carries a different
// one.
kyrma::ManagedPtr<zukp::ScriptObject> KernelModules::createZoneinfoProvider(
                                         TerminalApplication *terminal,
                                         zukp::Engine        *engine,
                                         kyrma::Allocator    *allocator,
                                         const zuku::Reader  &reader)
{
    if (!terminal->timezoneCache()) {
        // Throws before anything is kept when the argument is no cache.
        const std::shared_ptr<gaxa::ZoneinfoCacheBlock> block =
                          reader.toNative<gaxa::ZoneinfoCache>()->zoneinfoCache();
        // The shared pointer refers to the cache inside the block but counts as a reference to the
        // whole block. The terminal thus keeps the block alive, even after the script object that
        // supplied it is gone.
        terminal->setTimezoneCache(
                  std::shared_ptr<koftzo::ZoneinfoCache>(block, &block->cache));
    }
    // Runs on every call, whether or not a cache was stored just before; the provider reads the
    // same argument for itself.
    return gawa::ZoneinfoProvider::create(engine, allocator, reader);
}

// The script's options are converted in full before the client is built, so bad options throw and
// no client exists.
kyrma::ManagedPtr<zukp::GarbageCollectable> KernelModules::createHttpClient(
                                     zukp::Engine            *engine,
                                     kyrma::Allocator        *allocator,
                                     kuwb::BlobBufferFactory *blobBufferFactory,
                                     zuki::ObjectFactory     *objectFactory,
                                     kemmt::FixedThreadPool  *threadPool,
                                     kemmt::EventScheduler   *eventScheduler,
                                     kuqmt_SessionPool       *sessionPool,
                                     mefp::EventDispatcher   *dispatcher,
                                     const zuku::Reader      &options)
{
    klanet::HttpClientConfig config;
    std::string              errorText;
    // The options' path goes along with the value so that the error text can say where in the
    // arguments the problem lies.
    if (0 != gaxa::HttpConversionUtil::readConfig(&errorText, allocator, &config,
                                                  options.value(), options.path())) {
        // The text already ends with the options' path.
        throw zukt::ConversionException(zukt::ErrorCode::e_UNSPECIFIED_ERROR,
                                        errorText, nullptr, allocator);
    }
    // The client receives the parsed configuration, not the script value it came from.
    return kyrma::ManagedPtrUtil::make<gaxa::HttpClient>(
        allocator, engine, blobBufferFactory, objectFactory, threadPool,
        eventScheduler, sessionPool, dispatcher, config, allocator);
}

// Nothing is converted or checked here: the broker options arrive already parsed, and the pointers
// are handed on as given.
kyrma::ManagedPtr<zukp::GarbageCollectable> KernelModules::createMoqPublisher(
                                     zukp::Engine                 *engine,
                                     kyrma::Allocator             *allocator,
                                     zukp::ScriptObject           *publisher,
                                     const a_moqme::BrokerOptions &brokerOptions,
                                     mefp::EventDispatcher        *dispatcher,
                                     mefp::TimerService           *timerService,
                                     kuwb::BlobBufferFactory      *blobBufferFactory)
{
    return kyrma::ManagedPtrUtil::make<mejx::MoqPublisher>(allocator, engine, publisher,
                                                           brokerOptions, dispatcher,
                                                           timerService, blobBufferFactory,
                                                           allocator);
}

// Returns a function that gives native code the blob inside a script object. An empty slot is
// first filled with a new blob object, which the caller's slot then owns; a filled slot is left as
// it is. The engine, the factory and the allocator are captured as pointers and must outlive the
// function.
KernelModules::BlobAccessor KernelModules::mbusBlobAccessor(
                                              zukp::Engine            *engine,
                                              kuwb::BlobBufferFactory *blobBufferFactory,
                                              kyrma::Allocator        *allocator)
{
    return [engine, blobBufferFactory,
            allocator](kyrma::ManagedPtr<zukp::ScriptObject> *object) -> kuwb::Blob * {
        if (!*object) {
            *object = gaxa::Blob::create(engine, blobBufferFactory, allocator);
        }
        gaxa::Blob *blob = gaxa::Blob::fromObject(object->get());
        // Null when the slot holds an object that is not a blob, so callers must test the result.
        return blob ? blob->data() : nullptr;
    };
}

// Collects everything the clients share once, then returns a script constructor that makes one
// client for each call. The serial number is read here, not per client, so every client made
// through this class carries the same one.
zukp::ScriptObject *KernelModules::createMbusClientClass(TerminalApplication     *terminal,
                                                        gaxm::ScriptApplication *application,
                                                        kyrma::Allocator        *allocator)
{
    zukp::Engine                   *engine     = application->engine();
    const gaxt::ApplicationContext &config     = terminal->context().d_applicationContext;
    kuwb::BlobBufferFactory        *blobs      = config.blobBufferFactory;
    mefp::EventDispatcher          *dispatcher = application->dispatcher().get();
    zukp::DisposablesRegistry      *registry   = &application->kernel().disposablesRegistry();
    a_moxhud::ChannelFactory       *factory    = terminal->hudChannelFactory();
    // Built with the allocator of the class. The accessor is copied into each client and goes on
    // using that allocator for the blobs it creates.
    const BlobAccessor              accessor   = mbusBlobAccessor(engine, blobs, allocator);

    int            serial = 0;
    lazp::KvoEnv  *host   = terminal->context().d_hostEnvironment_p;
    lazp::EnvInfo *info   = host ? host->envInfo() : nullptr;
    // A missing host, missing environment information and a failed lookup all end the same way: an
    // error is logged and the class is made with serial number 0. The reset also discards anything
    // a failed lookup may have written.
    if (!info || 0 != info->serialNumber(&serial)) {
        KIVL_LOG_ERROR << "Failed to get serial number";
        serial = 0;
    }
    // A failure is only logged. The class is still created, and its clients get the same factory
    // pointer.
    if (const int rc = terminal->startHudChannelFactory()) {
        KIVL_LOG_ERROR << "Failed to start HUD channel factory for MBUS." << "  Ret: " << rc;
    }
    // The conversion wraps modulo 2^32, so a negative serial number such as -1 would become
    // 4294967295.
    const std::uint32_t serialNumber = std::uint32_t(serial);
    // Scripts call the constructor long after this function has returned, so the lambda captures
    // by copy. The copied pointers still need their targets to outlive the class.
    return zuki::FactoryUtil::createConstructor(
        engine,
        [=](zukt::CallContext *context, const zukt::CallArgs &arguments, zukp::Engine *e,
            kyrma::Allocator *a) -> kyrma::ManagedPtr<zukp::GarbageCollectable> {
            // A conversion error is reported to the script through the call context, with an empty
            // pointer as the result. Other exceptions are not caught here.
            try {
                zukp::ScriptObject *callback = nullptr;
                // Arguments are converted in order, so when both are wrong the error reported is
                // the one for argument 0, the callback.
                zuku::ArgumentConverter<zukp::ScriptObject *>::convert(
                    &callback, 0, &arguments[0], context->allocator());
                // Raw, suitably aligned space in which the converter can build its view. A
                // `std::string_view` has a trivial destructor, so nothing has to be destroyed
                // afterwards.
                alignas(std::string_view) unsigned char storage[sizeof(std::string_view)];
                const std::string_view *suffix = zuku::ArgumentConverter<std::string_view>::convert(
                    storage, 1, &arguments[1], context->allocator());
                // The suffix is copied into a string of its own, because a view does not keep its
                // characters alive. The client is created with the engine and allocator of this
                // call rather than those the class was made with.
                return kyrma::ManagedPtrUtil::make<a_zuksqe::MBUSClient>(
                    a, e, dispatcher, factory, registry, accessor, callback,
                    std::optional<std::string>(std::string(*suffix)), blobs, serialNumber,
                    std::string("hv://mbus"), a);
            }
            catch (const zukt::ConversionException &exception) {
                zuku::CallUtil::setConversionError(context, exception);
                return kyrma::ManagedPtr<zukp::GarbageCollectable>();
            }
        },
        &a_zuksqe::MBUSClient::blueprint, zuku::TypeNameUtil::name<a_zuksqe::MBUSClient>(),
        allocator);
}

}  // namespace gawm
