#include <gawm_terminalkernel.h>

#include <gawm_kernelmodules.h>
#include <gawm_terminalapplication.h>
#include <gawm_terminaltime.h>

#include <gawa_cachemanip.h>
#include <gawa_cacheservice.h>
#include <gawa_filetransfer.h>
#include <gawa_marketdata.h>
#include <gawa_subscriptionenv.h>
#include <gawa_terminalclock.h>
#include <gawa_terminalenv.h>
#include <gawt_terminalapplicationcontext.h>
#include <gawu_loginutil.h>

#include <gaxa_httpclient.h>
#include <gaxm_scriptapplication.h>
#include <gaxt_module.h>

#include <numformat_numformat.h>

#include <lazp_kvoenv.h>
#include <mefm_managedeventdispatcher.h>
#include <mefma_taggedallocatorutil.h>
#include <mejm_contextbinding.h>
#include <mejx_moqpublisher.h>
#include <mejxa_tarnexadapter.h>

#include <zuki_factoryutil.h>
#include <zukp_engine.h>
#include <zukp_engineguard.h>
#include <zukp_scriptobject.h>
#include <zukt_callargs.h>
#include <zukt_callcontext.h>
#include <zukt_conversionexception.h>
#include <zuku_argumentconverter.h>
#include <zuku_callutil.h>
#include <zuku_typedfunction.h>
#include <zuku_reader.h>
#include <zuku_typenameutil.h>

#include <kemd_datum.h>
#include <kemd_datumarraybuilder.h>
#include <kemd_manageddatum.h>
#include <kemmt_fixedthreadpool.h>
#include <kyrma_defaultallocator.h>

#include <memory_resource>
#include <new>
#include <vector>

namespace gawm {
namespace {

// Script functions over typed callables.
const auto typed = [](auto callable) { return zuku::TypedFunction::make(callable); };

// The allocator of what is made under `tag` (see the class comment).
kyrma::Allocator *kernelTagged(kyrma::Allocator *allocator, const char *tag)
{
    return kyrma::DefaultAllocator::orDefault(
        mefma::TaggedAllocatorUtil::allocatorFor(allocator, tag));
}

// The script constructor "HttpClient" over the terminal's HTTP resources:
// its one argument is read as the client's options.
zukp::ScriptObject *httpClientClass(TerminalApplication *terminal,
                                    zukp::Engine        *engine,
                                    kyrma::Allocator    *allocator)
{
    const gaxt::ApplicationContext &config = terminal->context().d_applicationContext;
    kuwb::BlobBufferFactory *blobBufferFactory = config.blobBufferFactory;
    zuki::ObjectFactory     *objectFactory     = config.objectFactory;
    mefp::EventDispatcher   *dispatcher        = config.eventDispatcher;
    return zuki::FactoryUtil::createConstructor(
        engine,
        [=](zukt::CallContext *context, const zukt::CallArgs &arguments, zukp::Engine *e,
            kyrma::Allocator *a) -> kyrma::ManagedPtr<zukp::GarbageCollectable> {
            try {
                alignas(zuku::Reader) unsigned char storage[sizeof(zuku::Reader)];
                zuku::Reader *options = zuku::ArgumentConverter<zuku::Reader>::convert(
                                     storage, 0, &arguments[0], context->allocator());
                struct Destroy {
                    zuku::Reader *d_reader_p;
                    ~Destroy() { d_reader_p->~Reader(); }
                } destroy{options};
                return KernelModules::createHttpClient(
                    e, a, blobBufferFactory, objectFactory, &terminal->httpThreadPool(),
                    &terminal->eventScheduler(), terminal->httpSessionPool(), dispatcher,
                    *options);
            }
            catch (const zukt::ConversionException &exception) {
                zuku::CallUtil::setConversionError(context, exception);
                return kyrma::ManagedPtr<zukp::GarbageCollectable>();
            }
        },
        &gaxa::HttpClient::blueprint, zuku::TypeNameUtil::name<gaxa::HttpClient>(), allocator);
}

// The script constructor "MoqPublisher": its arguments are the publisher
// object and the broker options; the script thread's dispatcher and the
// configuration's timer service and blob buffer factory are bound.
zukp::ScriptObject *moqPublisherClass(TerminalApplication   *terminal,
                                      mefp::EventDispatcher *dispatcher,
                                      zukp::Engine          *engine,
                                      kyrma::Allocator      *allocator)
{
    const gaxt::ApplicationContext &config = terminal->context().d_applicationContext;
    mefp::TimerService      *timerService      = config.timerService;
    kuwb::BlobBufferFactory *blobBufferFactory = config.blobBufferFactory;
    return zuki::FactoryUtil::createConstructor(
        engine,
        [=](zukt::CallContext *context, const zukt::CallArgs &arguments, zukp::Engine *e,
            kyrma::Allocator *a) -> kyrma::ManagedPtr<zukp::GarbageCollectable> {
            try {
                zukp::ScriptObject *publisher = nullptr;
                zuku::ArgumentConverter<zukp::ScriptObject *>::convert(
                    &publisher, 0, &arguments[0], context->allocator());
                alignas(a_moqme::BrokerOptions) unsigned char
                    storage[sizeof(a_moqme::BrokerOptions)];
                a_moqme::BrokerOptions *options =
                    zuku::ArgumentConverter<a_moqme::BrokerOptions>::convert(
                        storage, 1, &arguments[1], context->allocator());
                struct Destroy {
                    a_moqme::BrokerOptions *d_options_p;
                    ~Destroy() { d_options_p->~BrokerOptions(); }
                } destroy{options};
                return KernelModules::createMoqPublisher(e, a, publisher, *options, dispatcher,
                                                         timerService, blobBufferFactory);
            }
            catch (const zukt::ConversionException &exception) {
                zuku::CallUtil::setConversionError(context, exception);
                return kyrma::ManagedPtr<zukp::GarbageCollectable>();
            }
        },
        &mejx::MoqPublisher::blueprint, zuku::TypeNameUtil::name<mejx::MoqPublisher>(),
        allocator);
}

// The formula parse adapter "TarnexUtil" (class "TarnexAdapter", its one
// method "parse"), made from `allocator`.
kyrma::ManagedPtr<zukp::ScriptObject> tarnexUtil(zukp::Engine     *engine,
                                                 kyrma::Allocator *allocator)
{
    return zuki::FactoryUtil::create(
        engine, kyrma::ManagedPtrUtil::make<mejxa::TarnexAdapter>(allocator, engine, allocator));
}

}  // close unnamed namespace

void TerminalKernel::registerKernel(TerminalApplication     *terminal,
                                    gaxm::ScriptApplication *application)
{
    gaxt::Module                           &kernel  = application->kernel();
    zukp::Engine                           *engine  = application->engine();
    const gawt::TerminalApplicationContext &context = terminal->context();
    const gaxt::ApplicationContext         &config  = context.d_applicationContext;
    lazp::KvoEnv                           *host    = context.d_hostEnvironment_p;
    // The environment information of this moment serves the functions for
    // good.
    lazp::EnvInfo             *envInfo    = host->envInfo();
    mefp::EventDispatcher     *dispatcher = application->dispatcher().get();
    zukp::DisposablesRegistry *registry   = &kernel.disposablesRegistry();
    kyrma::Allocator *allocator = kernelTagged(application->allocator(), k_KERNEL_TAG);
    const auto module = [allocator](const char *tag) { return kernelTagged(allocator, tag); };

    zukp::EngineGuard guard(engine);

    // Each definition's result is ignored: a refused name stays undefined.
    kernel.addObjectValue("sharedKernel", terminal->sharedKernel().scriptObject());
    kernel.importModule(terminal->sharedKernel());
    kernel.addStringValue("executable", context.d_executable);
    kernel.addStringValue("nativeEnvironment", k_NATIVE_ENVIRONMENT);
    kernel.addStringValue("nativeVersion", k_NATIVE_VERSION);
    kernel.addFunction(
        "createApplication",
        typed([terminal, engine, registry, a = module("createApplication")](
                  kemd::ManagedDatum *result) {
            return terminal->createApplicationObject(result, a, engine, registry);
        }));
    kernel.addObjectValue("DataLayer2",
                          KernelModules::createDataLayerModule(terminal, application).get());
    kernel.addObjectValue("MbusClient",
                          KernelModules::createMbusClientClass(terminal, application,
                                                               module("MbusClient")));
    kernel.addObjectValue("terminalEnv",
                          gawa::TerminalEnv::create(engine, module("terminalEnv"), envInfo,
                                                    dispatcher, registry)
                              .get());
    kernel.addObjectValue("MoqPublisher",
                          moqPublisherClass(terminal, dispatcher, engine, module("MoqPublisher")));
    kernel.addObjectValue("TarnexUtil",
                          tarnexUtil(engine, module("TarnexUtil")).get());
    kernel.addObjectValue("fileTransfer",
                          gawa::FileTransfer::create(engine, module("FileTransfer"),
                                                     host->fileTransferService(),
                                                     config.blobBufferFactory, dispatcher)
                              .get());
    kernel.addObjectValue(
        "marketData",
        gawa::MarketData::create(engine, module("marketData"), dispatcher, host).get());
    kernel.addFunction("quit", typed([terminal, validator = terminal->validator()]() {
                           TerminalApplication::quit(terminal, validator);
                       }));
    kernel.addObjectValue(
        "terminalClock",
        gawa::TerminalClock::create(engine, module("terminalClock"), host->clock()).get());
    kernel.addFunction("numFormat", typed(&NumFormat::scriptNumFormat));
    kernel.addObjectValue("cacheService",
                          gawa::CacheService::create(engine, module("cacheService"),
                                                     host->cacheManager(), dispatcher,
                                                     &terminal->objectFactory())
                              .get());
    kernel.addObjectValue("cacheManip",
                          gawa::CacheManip::create(engine, module("cacheManip"),
                                                   host->cacheManager(), dispatcher,
                                                   config.blobBufferFactory)
                              .get());
    kernel.addObjectValue("subscriptionEnv",
                          gawa::SubscriptionEnv::create(engine, module("subscriptionEnv"),
                                                        host->subscriptionEnv())
                              .get());
    kernel.addFunction(
        "ZoneinfoProvider",
        typed([terminal, engine, a = module("ZoneinfoProvider")](const zuku::Reader &cache) {
            return KernelModules::createZoneinfoProvider(terminal, engine, a, cache);
        }));
    kernel.addFunction("userTimezoneId", typed([envInfo](kemd::ManagedDatum *result) {
                           return userTimezoneId(result, envInfo);
                       }));
    kernel.addFunction("prepareLoginCredentials",
                       typed(&gawu::LoginUtil::prepareLoginCredentials));
    kernel.addFunction("prepareOvalinkCredentials",
                       typed(&gawu::LoginUtil::prepareOvalinkCredentials));
    kernel.addFunction("getPovaFlasher", typed(&TerminalKernel::povaFlasher));
    kernel.addFunction("refreshUserIdentity", typed([envInfo](kemd::ManagedDatum *result) {
                           refreshUserIdentity(result, envInfo);
                       }));

    kemmt::FixedThreadPool &httpPool = terminal->httpThreadPool();
    if (httpPool.numThreadsStarted() < httpPool.numThreads()) {
        httpPool.start();
    }
    kernel.addObjectValue("HttpClient",
                          httpClientClass(terminal, engine, module("HttpClient")));

    if (terminal->configurer()) {
        terminal->configurer()(application);
    }
}

kemd::Datum TerminalKernel::userTimezoneId(kemd::ManagedDatum *result,
                                           lazp::EnvInfo      *envInfo)
{
    std::pmr::string zone(result->allocator());
    TerminalTime::userTimezoneId(&zone, result, envInfo);
    if (result->datum().type() != kemd::Datum::e_ERROR) {
        result->adopt(kemd::Datum::copyString(zone, result->allocator()));
    }
    return result->datum();
}

void TerminalKernel::refreshUserIdentity(kemd::ManagedDatum *result,
                                         lazp::EnvInfo      *envInfo)
{
    if (0 != TerminalApplication::refreshUserIdentity(envInfo)) {
        zuku::CallUtil::setUnspecifiedError(result, "Failed to refresh user identity");
    }
}

kemd::Datum TerminalKernel::povaFlasher(zukt::CallContext *context,
                                        std::string_view   text)
{
    const std::vector<int>  levels = gawu::LoginUtil::getPovaFlasher(text);
    kemd::DatumArrayBuilder builder(int(levels.size()), context->allocator());
    for (int level : levels) {
        const kemd::Datum value = kemd::Datum::createInteger(level);
        builder.append(&value, 1);
    }
    return builder.commit();
}

}  // namespace gawm
