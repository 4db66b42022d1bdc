#include <laripc_environment.h>

#include <laripc_alarmservice.h>
#include <laripc_apiproxyenvironment.h>
#include <laripc_apiproxysubscriptionenv.h>
#include <laripc_bundleloader.h>
#include <laripc_clock.h>
#include <laripc_envinfo.h>
#include <laripc_obundles.h>
#include <laripc_processlauncher.h>
#include <laripc_refdata.h>

#include <larfts_filetransferservice.h>
#include <larmo_publishermanager.h>
#include <larmo_terminalstatus.h>
#include <larsm_statsservice.h>

#include <lazca_cachemanager.h>
#include <lazmoc_systemclock.h>

#include <ephb_hudserviceguard.h>
#include <kivl_log.h>
#include <kivl_logstream.h>
#include <kyrma_defaultallocator.h>

#include <laze_hudmessageutil.h>

#include <lazt_datumutil.h>
#include <lazt_version.h>

#include <ephb_simplerequester.h>

#include <hudt_message.h>
#include <hudt_request.h>

#include <kemd_datum.h>
#include <kemd_datummapbuilder.h>
#include <kemd_manageddatum.h>
#include <kemma_localsequentialallocator.h>

KIVL_LOG_SET_CATEGORY("laripc.env");

namespace laripc {

namespace {

const char *const k_STEP_NAMES[] = {"quintar-conf", "env-info", "config-flags",
                                    "clock-started"};

// The kit version this program speaks; the host compares it with its own.
const lazt::Version k_LAZ_VERSION(1, 4, 1);

}  // namespace

Environment::Environment(kuwb::BlobBufferFactory   *factory,
                         const CacheManagerFactory &cacheManagerFactory,
                         kyrma::Allocator          *basicAllocator)
: d_factory_p(factory)
, d_allocator_p(kyrma::DefaultAllocator::orDefault(basicAllocator))
, d_cacheManagerFactory(cacheManagerFactory)
, d_id(d_allocator_p)
, d_serviceGuard(std::make_unique<ephb::HudServiceGuard>())
{
}

Environment::~Environment()
{
    d_configFlags.clear();
    d_serviceGuard->release();
    // The status observers and the start-up replies call into this object:
    // silence them before the subscription environments they reach go.
    d_terminalStatus.reset();
    d_requester.reset();
    d_envInfo.reset();
    d_clock.reset();
}

int Environment::start(hudp::Interface     *interface,
                       const Options       &options,
                       const lazt::XelvoId &id,
                       const ReadyCallback &ready)
{
    d_id          = id;
    d_options     = options;
    d_interface_p = interface;
    d_ready       = ready;

    d_envInfo = std::make_unique<EnvInfo>(d_factory_p, d_allocator_p);
    d_envInfo->connect(interface);
    d_fileTransfer = std::make_unique<larfts::FileTransferService>(d_factory_p, d_allocator_p);
    d_fileTransfer->connect(interface);
    if (d_cacheManagerFactory) {
        d_cacheManager = d_cacheManagerFactory(interface, d_factory_p, d_allocator_p);
    }
    d_alarmService = std::make_unique<AlarmService>(d_factory_p, d_allocator_p);
    d_alarmService->setRequester(
        std::make_shared<ephb::SimpleRequester>(interface, d_factory_p, d_allocator_p));
    d_preloadedBundleLoader = std::make_unique<BundleLoader>(
        "local://preloadedbundles/a", d_factory_p, d_alarmService.get(), d_allocator_p);
    d_preloadedBundleLoader->connect(interface);
    d_oBundles = std::make_unique<OBundles>(d_factory_p, d_allocator_p);
    d_oBundles->connect(interface);
    d_refData = std::make_unique<RefData>(d_factory_p, d_allocator_p);
    d_refData->setRequester(
        std::make_shared<ephb::SimpleRequester>(interface, d_factory_p, d_allocator_p));
    d_requester = std::make_unique<ephb::SimpleRequester>(interface, d_factory_p, d_allocator_p);
    d_processLauncher  = std::make_unique<ProcessLauncher>(interface, d_factory_p, d_allocator_p);
    d_terminalStatus   = std::make_unique<larmo::TerminalStatus>(interface, d_factory_p, d_allocator_p);
    d_publisherManager = std::make_unique<larmo::PublisherManager>(interface, d_factory_p, d_allocator_p);

    d_pendingSteps = options.hostClock ? 4 : 3;

    d_requester->request("local://hv2startup/configuration", "{\"command\":\"quintarconfiguration\"}",
                         "application/json",
                         [this](bool success, const hudt::Message &response, bool) {
                             onConfiguration(success, response);
                         });
    d_envInfo->requestInfo([this](int status) {
        if (status != 0) {
            KIVL_LOG_ERROR << "Failed to get env info from ostrel";
        }
        completeStep(e_ENV_INFO);
    });
    requestConfigFlags(d_requester.get(),
                       [this](int status, const std::map<std::string, std::string> &flags) {
                           onConfigFlags(status, flags);
                       });
    if (options.hostClock) {
        auto clock = std::make_shared<Clock>(d_factory_p, d_allocator_p);
        clock->connect(interface);
        d_clock = clock;
        clock->start([this] { completeStep(e_CLOCK); });
    }
    else {
        d_clock = std::make_shared<lazmoc::SystemClock>();
    }
    return 0;
}

void Environment::onConfiguration(bool success, const hudt::Message &response)
{
    if (d_stepDone[e_QUINTAR_CONF]) {
        return;  // a later response of the same request: the step is done
    }
    if (success) {
        lazt::QuintarConfiguration configuration;
        if (laze::HudMessageUtil::loadPayload(&configuration, response)) {
            d_configuration.bundleSource = configuration.bundleSource;
        }
    }
    createBundleLoader();
    completeStep(e_QUINTAR_CONF);
}

void Environment::createBundleLoader()
{
    std::string_view url = "local://bundleservice/a";
    if (d_configuration.bundleSource == 1) {
        KIVL_LOG_INFO << "Bundle loader using OFFLINE url";
        url = "local://preloadedbundles/a";
    }
    d_bundleLoader = std::make_unique<BundleLoader>(url, d_factory_p, d_alarmService.get(),
                                                    d_allocator_p);
    d_bundleLoader->connect(d_interface_p);
}

void Environment::onConfigFlags(int status, const std::map<std::string, std::string> &flags)
{
    if (d_stepDone[e_CONFIG_FLAGS]) {
        return;
    }
    if (status != 0) {
        KIVL_LOG_ERROR << "Error getting config server flags";
    }
    else {
        d_configFlags = flags;
    }
    createSubscriptionEnvironment();
    completeStep(e_CONFIG_FLAGS);
}

void Environment::createSubscriptionEnvironment()
{
    if (!d_options.subscriptionEnvironment) {
        return;
    }
    const auto old = d_configFlags.find("WCFGMV.larsm.oldsubengine");
    if (old != d_configFlags.end() && !old->second.empty()) {
        KIVL_LOG_INFO << "Using old apip sub env";
        d_legacyEnvironment =
            std::make_shared<ApiproxySubscriptionEnv>(d_interface_p, d_factory_p, d_allocator_p);
        d_subscriptionEnv = d_legacyEnvironment;
    }
    else {
        KIVL_LOG_INFO << "Using new apip sub env";
        d_apiproxyEnvironment =
            std::make_shared<ApiproxyEnvironment>(d_interface_p, d_factory_p, d_allocator_p);
        d_subscriptionEnv = d_apiproxyEnvironment;
    }
    if (d_id.conntype != 0) {
        std::string url;
        d_id.appendServiceUrl(&url, "submanstats");
        d_serviceGuard->registerService(
            d_interface_p, url,
            std::make_shared<larsm::StatsService>(d_subscriptionEnv, d_factory_p, d_allocator_p));
    }
}

void Environment::completeStep(Step step)
{
    if (d_stepDone[step].exchange(true)) {
        return;
    }
    int remaining = 0;
    {
        std::lock_guard<std::mutex> guard(d_stepMutex);
        remaining = --d_pendingSteps;
        KIVL_LOG_INFO << "e." << remaining << " " << k_STEP_NAMES[step];
    }
    if (remaining == 0) {
        finishStart();
    }
}

void Environment::finishStart()
{
    d_terminalStatus->addObserver("term.login", [](const kemd::Datum &) {});
    d_terminalStatus->addObserver("term.kvoapiready",
                                  [this](const kemd::Datum &value) { onApiReady(value); });
    d_ready(true);
}

void Environment::onApiReady(const kemd::Datum &value)
{
    int ready = 0;
    if (lazt::DatumUtil::toInt(&ready, value) != 0) {
        return;  // not a number
    }
    if (d_legacyEnvironment) {
        d_legacyEnvironment->kvoapiready(ready != 0);
    }
    if (d_apiproxyEnvironment && ready != 0) {
        d_apiproxyEnvironment->startLinks();
    }
}

hudp::Interface *Environment::networkInterface() { return d_interface_p; }
lazp::Clock *Environment::clock() { return d_clock.get(); }
lazp::EnvInfo *Environment::envInfo() { return d_envInfo.get(); }
lazp::FileTransferService *Environment::fileTransferService() { return d_fileTransfer.get(); }
lazca::CacheManager *Environment::cacheManager() { return d_cacheManager.get(); }
lazp::AlarmService *Environment::alarmService() { return d_alarmService.get(); }
lazp::BundleLoader *Environment::preloadedBundleLoader() { return d_preloadedBundleLoader.get(); }
lazp::BundleLoader *Environment::bundleLoader() { return d_bundleLoader.get(); }
lazp::OBundles *Environment::oBundles() { return d_oBundles.get(); }
lazp::ProcessLauncher *Environment::processLauncher() { return d_processLauncher.get(); }
lazmo::TerminalStatus *Environment::terminalStatus() { return d_terminalStatus.get(); }
lazmo::PublisherManager *Environment::publisherManager() { return d_publisherManager.get(); }
lazp::RefData *Environment::refData() { return d_refData.get(); }
lazp::SubscriptionEnv *Environment::subscriptionEnv() { return d_subscriptionEnv.get(); }

std::shared_ptr<mefp::SubscriptionManager>
Environment::createSubscriptionManager(std::string_view name)
{
    if (!d_subscriptionEnv) {
        return {};
    }
    return d_subscriptionEnv->createSubscriptionManager(name);
}

ephb::SimpleRequester *Environment::requester() { return d_requester.get(); }

const lazt::QuintarConfiguration &Environment::quintarConfiguration() const
{
    return d_configuration;
}

void reportLazVersion(std::string_view         url,
                      ephb::SimpleRequester   *requester,
                      kuwb::BlobBufferFactory *factory,
                      kyrma::Allocator        *allocator)
{
    kemma::LocalSequentialAllocator<512> arena(allocator);

    kemd::DatumMapBuilder builder(1, &arena);
    builder.pushBack("command", kemd::Datum::copyString("reportLazVersion", &arena));
    kemd::ManagedDatum command(&arena);
    command.adopt(builder.commit());
    kemd::ManagedDatum version(&arena);
    version.adopt(lazt::DatumUtil::toDatum(k_LAZ_VERSION, &arena));

    hudt::Request request{hudt::Correlator(), hudt::Message(allocator)};
    laze::HudMessageUtil::addPayload(&request.message, command.datum(), factory,
                                     laze::HudMessageUtil::e_JSON, allocator);
    laze::HudMessageUtil::addPayload(&request.message, version.datum(), factory,
                                     laze::HudMessageUtil::e_JSON, allocator);
    // A report: whatever comes back (or nothing) changes nothing here.
    requester->sendRequest(url, request, [](bool, const hudt::Message &, bool) {});
}

}  // namespace laripc
