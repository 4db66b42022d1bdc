#include <gaxm_scriptapplication.h>

#include <gaxst_statcontextmanager.h>

#include <gaxm_kernelobjectutil.h>
#include <gaxm_scriptenvironmenttestutil.h>

#include <gaxhud_testinterface.h>
#include <gaxi_currentapplication.h>
#include <gaxi_scriptcache.h>
#include <gaxp_errorreporter.h>
#include <gaxp_transportoptionsloader.h>
#include <gaxt_applicationcontext.h>

#include <hlzi_memorybundle.h>
#include <hlzp_bundle.h>
#include <hlzp_bundleloader.h>
#include <hlzp_resolver.h>
#include <hlzt_resolution.h>
#include <hlzt_resolveroptions.h>

#include <mefm_managedeventdispatcher.h>
#include <mefp_eventdispatcher.h>
#include <mefp_timerservice.h>
#include <moxu_objectcontainer.h>

#include <zu3i_engine.h>
#include <zukp_engine.h>
#include <zukp_scriptobject.h>
#include <zukt_callargs.h>
#include <zukt_callcontext.h>
#include <zukt_nativefunction.h>
#include <zuku_datumutil.h>
#include <zu3u_v8testenvironment.h>

#include <kemd_datum.h>
#include <kemd_datumjsonutil.h>
#include <kemd_datummapowningkeysbuilder.h>
#include <kemd_manageddatum.h>
#include <kemma_localsequentialallocator.h>
#include <kems_processutil.h>
#include <kivl_loggermanager.h>
#include <kivl_loggermanagerconfiguration.h>
#include <kivl_severity.h>
#include <kivl_testobserver.h>
#include <kuwb_blob.h>
#include <kuwb_blobutil.h>
#include <kyrma_managedptr.h>
#include <kyrma_sharedptrutil.h>
#include <kyrma_testallocator.h>

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <fstream>
#include <future>
#include <cstdint>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using gaxm::ScriptApplication;

kivl_LoggerManagerConfiguration everyAppRecord()
{
    kivl_LoggerManagerConfiguration configuration;
    configuration.setDefaultThresholdLevels(0, kivl_Severity::e_TRACE, 0, 0);
    return configuration;
}

kemd::ManagedDatum json(std::string_view text)
{
    kemd::ManagedDatum result;
    EXPECT_EQ(0, kemd::DatumJsonUtil::decodeFromString(&result, text)) << text;
    return result;
}

std::string toJson(const kemd::Datum &value)
{
    std::string text;
    kemd::DatumJsonUtil::encodeToString(&text, value);
    return text;
}

// Records resolution requests and keeps their completions; answers
// `d_result`.
class TestResolver : public hlzp::Resolver {
  public:
    struct Request {
        std::string                        d_name;
        std::string                        d_version;
        bool                               d_debug;
        bool                               d_dev;
        std::string                        d_transport;  // JSON
        std::map<std::string, std::string> d_augmentations;  // name: deps
        ResolveCallback                    d_callback;
    };

    int resolve(const ResolveCallback       &callback,
                std::string_view             name,
                std::string_view             version,
                const hlzt::ResolverOptions &options) override
    {
        Request request{std::string(name), std::string(version),
                        options.getDebugContent, options.getDevContent,
                        toJson(options.transportOptions.datum()), {},
                        callback};
        for (const auto &entry : options.augmentations) {
            std::string text(entry.second.version);
            for (const auto &dependency : entry.second.dependencies) {
                text += " " + std::string(dependency.first) + "-"
                        + std::string(dependency.second);
            }
            request.d_augmentations[std::string(entry.first)] = text;
        }
        d_requests.push_back(request);
        return d_result;
    }

    // Calls request `index`'s completion from another thread and waits.
    void answerFromThread(std::size_t             index,
                          const std::string      &error,
                          const hlzt::Resolution &resolution)
    {
        ResolveCallback callback = d_requests.at(index).d_callback;
        std::thread([&] { callback(error, resolution); }).join();
    }

    std::vector<Request> d_requests;
    int                  d_result = 0;
};

// Answers {"machineOverride": "m1"} and counts its calls.
class TestTransportOptionsLoader : public gaxp::TransportOptionsLoader {
  public:
    const kemd::Datum &loadOptions(kemd::Datum       *options,
                                   kyrma::Allocator  *allocator,
                                   const kemd::Datum &) override
    {
        ++d_calls;
        kemd::DatumMapOwningKeysBuilder builder(1, 16, allocator);
        builder.pushBack("machineOverride",
                         kemd::Datum::copyString("m1", allocator));
        *options = builder.commit();
        return *options;
    }

    int d_calls = 0;
};

class TestErrorReporter : public gaxp::ErrorReporter {
  public:
    int reportScriptError(const ScriptErrorInfo &) override { return 0; }
    int reportGenericError(const zuku::Reader &) override { return 0; }
};

// Counts the generic errors reported.
class CountingErrorReporter : public gaxp::ErrorReporter {
  public:
    int reportScriptError(const ScriptErrorInfo &) override { return 0; }
    int reportGenericError(const zuku::Reader &) override
    {
        ++d_reports;
        return 0;
    }

    int d_reports = 0;
};

const char k_BOOTSTRAP_SOURCE[] =
    "(function (kernel, bundle, descriptor) { return 0; })";

// The creator's part, played as the terminal environment plays it: the
// context with its services (fakes where the real ones live elsewhere),
// the application in a shared pointer with its weak self, an error
// reporter, the bootstrap bundle and an observer that records statuses.
class ScriptApplicationTest : public ::testing::Test {
  protected:
    ScriptApplicationTest()
    : d_manager(&d_observer, everyAppRecord())
    , d_env(environmentOptions())
    , d_memory(std::make_shared<hlzi::MemoryBundle>())
    , d_scriptCache(&d_env.engine())
    , d_network(&d_networkLog)
    , d_context(&d_ta)
    {
        setBootstrapSource(k_BOOTSTRAP_SOURCE);
        d_context.scriptCache            = &d_scriptCache;
        d_context.networkInterface       = &d_network;

        d_context.blobBufferFactory      = &d_env.blobBufferFactory();
        d_context.eventDispatcher        = &d_env.dispatcher();
        d_context.bundleDownloader       = &d_env.bundleDownloader();
        d_context.memoryBundle           = d_memory;
        d_context.objectFactory          = &d_env.objectFactory();
        d_context.persistentCache        = &d_env.cache();
        d_context.processHandleFactory   = &d_env.processHandleFactory();
        d_context.resolver               = &d_resolver;
        d_context.timerService           = &d_env.timerService();
        d_context.transportOptionsLoader = &d_transportOptions;
    }

    ~ScriptApplicationTest() override
    {
        d_app.reset();
        d_env.pump();
    }

    static gaxm::ScriptEnvironmentTestUtil::Options environmentOptions()
    {
        gaxm::ScriptEnvironmentTestUtil::Options options;
        options.d_defineKernelGlobals      = false;
        options.d_defineApplicationGlobals = false;
        return options;
    }

    // The memory bundle's "bootstrap.js" becomes `source`.
    void setBootstrapSource(std::string_view source)
    {
        kuwb::Blob script(&d_env.blobBufferFactory());
        kuwb::BlobUtil::appendBytes(&script, source.data(),
                                    int(source.size()));
        d_memory->removeItem("bootstrap.js");
        d_memory->addItem("bootstrap.js", script);
    }

    // Makes the application, as its creator: over the environment's
    // engine (which the script cache compiles with), or over an engine of
    // its own when `ownEngine`.
    void create(bool ownEngine = false)
    {
        kyrma::ManagedPtr<zukp::Engine> engine =
            ownEngine ? kyrma::ManagedPtr<zukp::Engine>(
                            kyrma::ManagedPtrUtil::make<zu3i::Engine>(
                                &d_engineAllocator, &d_engineAllocator))
                      : kyrma::SharedPtrUtil::toManaged(
                            kyrma::SharedPtrUtil::unowned<zukp::Engine>(
                                &d_env.engine()));
        d_app = std::make_shared<ScriptApplication>(
            std::move(engine), d_context,
            [this](gaxp::Application *application) {
                EXPECT_EQ(d_app.get(), application);
                ++d_dead;
                return 42;
            },
            &d_ta);
        d_app->setWeakSelf(d_app);
        d_app->setErrorReporter(
            kyrma::ManagedPtrUtil::make<TestErrorReporter>(&d_ta));
        d_app->setBootstrapBundle();
        d_app->registerObserver([this](gaxp::Application *, int status) {
            d_statuses.push_back(status);
        });
    }

    int run(std::string_view options)
    {
        const kemd::ManagedDatum o = json(options);
        const kemd::ManagedDatum a = json(R"(["arg"])");
        return d_app->run("basic", o.datum(), "app", "2", "main", a.datum());
    }

    std::string exitMessage() const
    {
        std::pmr::string message;
        d_app->exitMessage(&message);
        return std::string(message);
    }

    // Whether a record of `severity` starts with `start`.
    bool logged(int severity, const std::string &start) const
    {
        for (const auto &p : d_observer.publications()) {
            if (p.severity == severity && p.message.rfind(start, 0) == 0
                && p.category == "GAXM.SCRIPTAPPLICATION") {
                return true;
            }
        }
        return false;
    }

    int numRecords(const std::string &start) const
    {
        int n = 0;
        for (const auto &p : d_observer.publications()) {
            n += p.message.rfind(start, 0) == 0;
        }
        return n;
    }

    static hlzt::Resolution resolution()
    {
        hlzt::Resolution result;
        result.versions.resize(1);
        result.versions[0].name         = "app";
        result.versions[0].ratedVersion = "2.1.0";
        result.versions[0].hash         = "h";
        result.versionResolutionKey     = "rk-7";
        return result;
    }

    kivl_TestObserver                  d_observer;
    kivl_LoggerManager                 d_manager;
    // The allocators outlive the environment's engine, whose collector
    // owns script objects the applications made.
    kyrma::TestAllocator               d_ta;
    kyrma::TestAllocator               d_engineAllocator;
    // Outlives the engine, which may collect statistics contexts last.
    gaxst::StatContextManager          d_statContextManager;
    gaxm::ScriptEnvironmentTestUtil    d_env;
    std::shared_ptr<hlzi::MemoryBundle> d_memory;
    gaxi::ScriptCache                  d_scriptCache;
    TestResolver                       d_resolver;
    TestTransportOptionsLoader         d_transportOptions;
    gaxhud::TestNetworkLog             d_networkLog;
    gaxhud::TestInterface              d_network;
    gaxt::ApplicationContext           d_context;
    std::shared_ptr<ScriptApplication> d_app;
    std::vector<int>                   d_statuses;
    int                                d_dead = 0;
};

const char k_MEMORY[] =
                    R"({"loaderConfiguration": {"direct": {"memory": {}}}})";

TEST_F(ScriptApplicationTest, MemoryBundleRunReachesTheBootstrapStep)
{
    create();
    EXPECT_EQ("sys-client-bootstrap", d_app->bootstrapBundleName());
    EXPECT_EQ("1", d_app->bootstrapBundleVersion());
    ASSERT_EQ(0, run(k_MEMORY));

    // No downloading: neither transport options nor a resolver request.
    EXPECT_EQ(0, d_transportOptions.d_calls);
    EXPECT_TRUE(d_resolver.d_requests.empty());
    EXPECT_TRUE(d_app->resolutionKey().empty());
    EXPECT_TRUE(d_app->bundleLoader());
    EXPECT_EQ("app", d_app->bundleName());
    EXPECT_EQ("2", d_app->bundleVersion());
    EXPECT_EQ("main", d_app->entryPoint());
    EXPECT_EQ("basic", d_app->bootstrapMode());
    EXPECT_EQ(R"(["arg"])", toJson(d_app->arguments()));
    EXPECT_EQ(R"({"appBundleName":"app","appBundleVersion":"2",)"
              R"("appEntryPoint":"main"})",
              d_app->metadata()->json());
    EXPECT_TRUE(logged(kivl_Severity::e_TRACE, "Running: app:main, Options: "));
    EXPECT_TRUE(logged(kivl_Severity::e_INFO, "Using loader configuration: "));
    EXPECT_TRUE(logged(kivl_Severity::e_INFO,
                       "Running application app-2:main, Mode: basic, "
                       "ResolutionKey: "));

    // The loaded bundle comes back through the dispatcher, with this
    // application current while the event runs.
    EXPECT_FALSE(d_app->bootstrapBundle());
    std::shared_ptr<gaxp::Application> current;
    d_app->dispatcher()->dispatch([&current] {
        current = gaxi::CurrentApplicationUtil::currentApplication();
    });
    EXPECT_EQ(2, d_env.pump());
    EXPECT_EQ(d_app, current);
    EXPECT_FALSE(gaxi::CurrentApplicationUtil::currentApplication());
    ASSERT_TRUE(d_app->bootstrapBundle());
    kuwb::Blob script(&d_env.blobBufferFactory());
    ASSERT_EQ(0, d_app->bootstrapBundle()->loadItem(&script, "bootstrap.js"));
    std::string text;
    kuwb::BlobUtil::copyToString(&text, script);
    EXPECT_EQ(k_BOOTSTRAP_SOURCE, text);
    EXPECT_TRUE(logged(kivl_Severity::e_TRACE,
                       "Bootstrap bundle loaded successfully"));
    // The bootstrap function ran (it says nothing): STARTING.
    EXPECT_EQ(ScriptApplication::e_STARTING, d_app->status());
    EXPECT_EQ((std::vector<int>{ScriptApplication::e_STARTING}), d_statuses);
}

TEST_F(ScriptApplicationTest, LoaderConfigurationEqualToTheDefaultLogsAtDebug)
{
    d_context.defaultLoaderConfiguration.makeDirect().makeMemory();
    create();
    ASSERT_EQ(0, run("{}"));
    EXPECT_TRUE(logged(kivl_Severity::e_DEBUG, "Using loader configuration: "));
    EXPECT_FALSE(logged(kivl_Severity::e_INFO, "Using loader configuration: "));
}

TEST_F(ScriptApplicationTest, StartOptionsAndConfigurations)
{
    const char VERSION[] =
        R"({"name": "app", "ratedVersion": "2.1.0", "hash": "h"})";
    const std::string VERSIONS = std::string(R"("versions": [)") + VERSION
                                 + "]";
    const struct {
        int         line;
        std::string options;
        int         rc;
        int         requests;     // resolver requests made
        int         status;       // after the run and its events
        const char *exitMessage;  // "" while not terminated
        const char *record;       // a record of the run ("" for none)
    } DATA[] = {
        // Downloading (the default): the resolver is asked.
        {__LINE__, "{}", 0, 1, 4, "", ""},
        {__LINE__, R"({"versions": []})", 0, 1, 4, "", "No versions provided"},
        {__LINE__, R"({"versions": "x"})", 0, 1, 4, "", ""},
        {__LINE__, R"({"versions": [{"name": 1}]})", 0, 1, 4, "",
         "Versions conversion error: "},
        {__LINE__, "{" + VERSIONS + "}", -1, 0, 4, "",
         "Had versions specified but not resolution key."},
        {__LINE__, "{" + VERSIONS + R"(, "resolutionKey": ""})", -1, 0, 4, "",
         "Had versions specified but not resolution key."},
        // Versions from the options go straight to the loader step: the
        // downloading loader serves that manifest, which lacks the
        // bootstrap bundle.
        {__LINE__, "{" + VERSIONS + R"(, "resolutionKey": "rk"})", 0, 0, 1,
         "Failed to load bootstrap bundle: sys-client-bootstrap was either "
         "not in the versions manifest",
         "Got resolved version details from options"},
        {__LINE__, R"({"localDependencies": 5})", -1, 0, 4, "",
         "Failed to parse 'localDependencies'"},
        {__LINE__, R"({"loaderConfiguration": "disk"})", -1, 0, 4, "", ""},
        // Loaders that do not download.
        {__LINE__, R"({"loaderConfiguration": {"disk": {"path":)"
                   R"( "/no/such/folder"}}})",
         0, 0, 1, "Failed to load bootstrap bundle: ", ""},
        {__LINE__, R"({"loaderConfiguration": {"redirect": {"redirects": [)"
                   R"({"name": "other", "loader": {"direct": {"memory": {}}}})"
                   R"(]}}})",
         0, 0, 1, "Error loading bootstrap bundle", ""},
        {__LINE__, R"({"loaderConfiguration": {"direct": {"archive": {"path":)"
                   R"( "/no/such.btar"}}}})",
         0, 0, 1, "Error building loader",
         "Failed to build bundle loader due to: While building the bundle "
         "info for a direct loader, encountered error: Could not open "
         "archive when using "},
    };
    for (const auto &row : DATA) {
        SCOPED_TRACE(row.line);
        d_resolver.d_requests.clear();
        d_observer.clear();
        d_statuses.clear();
        create();
        EXPECT_EQ(row.rc, run(row.options));
        EXPECT_EQ(row.requests, int(d_resolver.d_requests.size()));
        d_env.pump();
        EXPECT_EQ(row.status, d_app->status());
        if (*row.exitMessage) {
            EXPECT_EQ(0, exitMessage().rfind(row.exitMessage, 0))
                << exitMessage();
            EXPECT_EQ(1, d_app->exitCode());
            EXPECT_EQ((std::vector<int>{2, 1}), d_statuses);
        }
        if (*row.record) {
            EXPECT_EQ(1, numRecords(row.record));
        }
        d_app.reset();
    }
}

TEST_F(ScriptApplicationTest, DependencyRequestCarriesTheOptions)
{
    create();
    ASSERT_EQ(0, run(R"({"debugBundles": true, "devMode": true,
                         "localDependencies": {"a-1": ["b-2", "c-3"]}})"));
    ASSERT_EQ(1u, d_resolver.d_requests.size());
    const TestResolver::Request &request = d_resolver.d_requests[0];
    EXPECT_EQ("app", request.d_name);
    EXPECT_EQ("2", request.d_version);
    EXPECT_TRUE(request.d_debug);
    EXPECT_TRUE(request.d_dev);
    EXPECT_EQ(R"({"machineOverride":"m1"})", request.d_transport);
    EXPECT_EQ((std::map<std::string, std::string>{{"a", "1 b-2 c-3"}}),
              request.d_augmentations);
    EXPECT_EQ(1, d_transportOptions.d_calls);

    // A refused request fails the run.
    d_resolver.d_result = 3;
    create();
    EXPECT_EQ(-1, run("{}"));
    EXPECT_TRUE(logged(kivl_Severity::e_ERROR, "Failed to request dependencies"));
}

TEST_F(ScriptApplicationTest, ResolverAnswers)
{
    // An error terminates; a success keeps versions and key and goes on to
    // the loader step, whose downloading loader serves the resolution (which
    // lacks the bootstrap bundle here).
    create();
    ASSERT_EQ(0, run("{}"));
    d_resolver.answerFromThread(0, "no service", hlzt::Resolution());
    EXPECT_EQ(ScriptApplication::e_CREATED, d_app->status());
    d_env.pump();
    EXPECT_EQ(ScriptApplication::e_TERMINATED, d_app->status());
    EXPECT_EQ("Failed to resolve versions: no service", exitMessage());

    create();
    ASSERT_EQ(0, run("{}"));
    d_resolver.answerFromThread(1, "", resolution());
    // A second answer of the same request is dropped at once.
    d_resolver.answerFromThread(1, "", resolution());
    EXPECT_EQ(1, numRecords("Dropped a repeated answer of the resolver"));
    EXPECT_EQ(2, d_env.pump());  // the answer, then the failed bootstrap load
    EXPECT_EQ("rk-7", d_app->resolutionKey());
    ASSERT_EQ(1u, d_app->bundleVersions().size());
    EXPECT_EQ("2.1.0", d_app->bundleVersions()[0].ratedVersion);
    EXPECT_TRUE(logged(kivl_Severity::e_TRACE, "Resolved versions: ["));
    EXPECT_EQ("Failed to load bootstrap bundle: sys-client-bootstrap was "
              "either not in the versions manifest, or had an empty hash in "
              "the manifest",
              exitMessage());
    EXPECT_EQ(0, numRecords("Failed to build bundle loader due to: "));
}

TEST_F(ScriptApplicationTest, LateResolverAnswersAreDropped)
{
    // After terminate: queued and new answers never reach the application.
    create();
    ASSERT_EQ(0, run("{}"));
    d_resolver.answerFromThread(0, "", resolution());
    EXPECT_EQ(42, d_app->terminate(0, "done"));
    d_env.pump();
    EXPECT_TRUE(d_app->resolutionKey().empty());
    EXPECT_EQ("done", exitMessage());
    EXPECT_EQ(0, numRecords("Resolved versions"));

    // After destruction: the completion still held by the resolver runs
    // on its thread and its event is dropped.
    create();
    ASSERT_EQ(0, run("{}"));
    d_app.reset();
    d_resolver.answerFromThread(1, "", resolution());
    d_env.pump();
    EXPECT_EQ(0, numRecords("Resolved versions"));
}

TEST_F(ScriptApplicationTest, Terminate)
{
    create();
    d_observer.clear();
    std::vector<int> second;
    const int id = d_app->registerObserver(
                      [&second](gaxp::Application *, int s) { second.push_back(s); });
    d_app->unregisterObserver(id);
    const std::int64_t code = 0x123456789LL;
    EXPECT_EQ(42, d_app->terminate(code, "fatal"));
    EXPECT_EQ(code, d_app->exitCode());
    EXPECT_EQ("fatal", exitMessage());
    EXPECT_EQ((std::vector<int>{2, 1}), d_statuses);
    EXPECT_TRUE(second.empty());
    EXPECT_EQ(1, d_dead);
    // Before `run` the application has no names yet.
    EXPECT_TRUE(logged(kivl_Severity::e_ERROR,
                       "Terminating -:, code: 4886718345, message: fatal"));
    EXPECT_EQ(gaxt::Module::e_DISPOSED, d_app->kernel().state());

    // A second call returns the status and does nothing else.
    d_observer.clear();
    EXPECT_EQ(ScriptApplication::e_TERMINATED, d_app->terminate(0, "again"));
    EXPECT_EQ(0, d_observer.numPublications());
    EXPECT_EQ("fatal", exitMessage());
    EXPECT_EQ(1, d_dead);

    // Code 0 logs at INFO.
    create();
    ASSERT_EQ(0, run(k_MEMORY));
    EXPECT_EQ(42, d_app->terminate(0, "bye"));
    EXPECT_TRUE(logged(kivl_Severity::e_INFO,
                       "Terminating app-2:main, code: 0, message: bye"));
    // The bootstrap bundle queued before termination is dropped.
    d_env.pump();
    EXPECT_FALSE(d_app->bootstrapBundle());
}

TEST_F(ScriptApplicationTest, ContainerThatFailsToStart)
{
    create();
    d_app->container()
        .addObject<int>("failing", std::make_shared<int>(1))
        .setStartFunction([] { return 3; });
    EXPECT_EQ(-11, run(k_MEMORY));
    EXPECT_TRUE(d_resolver.d_requests.empty());
    EXPECT_FALSE(d_app->bundleLoader());
}

TEST_F(ScriptApplicationTest, ServicesOfTheContainer)
{
    for (const bool optional : {false, true}) {
        mefp::TimerService *reliable = nullptr;
        if (optional) {
            d_context.processCreator       = &d_env.processCreator();
            d_context.reliableTimerService = &d_env.reliableTimerService();
            reliable                       = &d_env.reliableTimerService();
        }
        const long memoryShares = d_memory.use_count();
        create();
        moxu::ObjectContainer &c = d_app->container();
        EXPECT_EQ(optional ? 17 : 15, c.numOrdered());
        EXPECT_EQ(&d_app->applicationContext(),
                  c.findByName<gaxt::ApplicationContext>("applicationContext")
                      .get());
        EXPECT_EQ(d_memory, c.findByType<hlzi::MemoryBundle>());
        EXPECT_EQ(memoryShares + 2, d_memory.use_count());  // copy, entry
        EXPECT_EQ(&d_resolver, c.findByType<hlzp::Resolver>().get());
        EXPECT_EQ(reliable, c.findByName<mefp::TimerService>(
                                "reliableTimerService").get());
        EXPECT_EQ(&d_env.timerService(),
                  c.findByName<mefp::TimerService>("timerService").get());
        EXPECT_EQ(optional, bool(c.findByType<mefp::ProcessCreator>()));
        EXPECT_EQ(d_app->dispatcher(),
                  c.findByType<mefm::ManagedEventDispatcher>());
        EXPECT_EQ(d_app->dispatcher().get(),
                  c.findByType<mefp::EventDispatcher>().get());
        // No default loader configuration: "downloading".
        EXPECT_EQ(gaxt::LoaderConfiguration::e_SELECTION_ID_DOWNLOADING,
                  d_app->applicationContext()
                      .defaultLoaderConfiguration.selectionId());
        d_app.reset();
        EXPECT_EQ(memoryShares, d_memory.use_count());
    }
}

TEST_F(ScriptApplicationTest, DestructionLeavesNothingBehind)
{
    // Without a script cache the application compiles "bootstrap.js" on
    // its own engine.
    d_context.scriptCache = nullptr;
    create(true);
    ASSERT_EQ(0, run(k_MEMORY));
    d_env.pump();
    ASSERT_TRUE(d_app->bootstrapBundle());
    EXPECT_EQ(ScriptApplication::e_STARTING, d_app->status());
    d_app.reset();  // the application held the only engine share
    for (const auto &p : d_observer.publications()) {
        EXPECT_EQ(std::string::npos, p.message.find("still hosted"))
            << p.message;
        if (p.message.rfind("SHUTDOWN: [", 0) == 0) {
            ADD_FAILURE() << p.message;
        }
    }
    // Everything the application allocated is back.  (The engine's own
    // blocks are not checked here: this engine shares its isolate with the
    // environment's, and some of its blocks go only with later collections
    // of that isolate.)
    EXPECT_EQ(0, d_ta.numBlocksInUse());
}

// A bootstrap script as an application bundle's: it reads its start
// parameters from the kernel object, notes what it saw in the metadata,
// says it started (twice) and ends itself through a fatal generic error.
const char k_APPLICATION_BOOTSTRAP[] = R"((function (kernel, bundle, descriptor) {
    var md = kernel.applicationMetadata;
    md.set('keys', Object.keys(kernel).join(','));
    md.set('seen', [kernel.applicationBundleName,
                    kernel.applicationBundleVersion,
                    kernel.applicationEntryPoint,
                    kernel.startupArguments[0], kernel.startupOptions.flag,
                    kernel.bootstrapMode, kernel.bootstrapBundleName,
                    kernel.bootstrapBundleVersion, kernel.resolutionKey,
                    kernel.bundleVersions.length,
                    descriptor.name, descriptor.version,
                    bundle.hasResource('bootstrap.js'),
                    kernel.application.status(),
                    typeof kernel.channel.createTcpChannelFactory,
                    kernel.bootstrapContext.executeScript('x.js', '1 + 2'),
                    typeof kernel.bundleLoader.loadBundle,
                    typeof kernel.hud.interface.registerService,
                    typeof kernel.hud.serviceFactory.create].join(','));
    var stats = kernel.stats;
    var table = stats.StatContext({name: 't', isTable: true,
                                   values: [{name: 'v', historySize: 1}]});
    table.addSubcontext({name: 'row'}).setValue(0, 5);
    table.snapshot();
    var provider = stats.StatContextTableInfoProvider(table);
    provider.addConstantColumn('k', 'x');
    md.set('stats', Object.keys(stats).join(',') + '|' +
           stats.tableToCsv(provider) + '|' +
           new stats.Metric('c', 'n').isActive() + '|' +
           Object.keys(stats.orvs).join(','));
    var f = function() {};
    kernel.hud.interface.registerService('local://app', kernel.hud.serviceFactory.create({
        requestCanceled: f, sessionClosed: f, openSession: f, handleRequest: f}));
    kernel.applicationStarted();
    kernel.applicationStarted();
    md.set('status', kernel.application.status());
    kernel.reportGenericError({message: 'm', stack: 's', isFatal: true});
}))";

TEST_F(ScriptApplicationTest, BootstrapScriptStartsAndEndsTheApplication)
{
    d_context.statContextManager = &d_statContextManager;
    setBootstrapSource(k_APPLICATION_BOOTSTRAP);
    create();
    const kemd::ManagedDatum options = json(
        R"({"loaderConfiguration": {"direct": {"memory": {}}}, "flag": 7})");
    const kemd::ManagedDatum arguments = json(R"(["first", 2])");
    ASSERT_EQ(0, d_app->run("basic", options.datum(), "app", "2", "main",
                            arguments.datum()));
    EXPECT_EQ(1, d_env.pump());

    EXPECT_EQ(ScriptApplication::e_TERMINATED, d_app->status());
    EXPECT_EQ(1, d_app->exitCode());
    EXPECT_EQ("m s", exitMessage());
    // STARTING, RUNNING once, then the fatal error's termination.
    EXPECT_EQ((std::vector<int>{3, 0, 2, 1}), d_statuses);
    EXPECT_EQ(1, d_dead);
    EXPECT_TRUE(logged(kivl_Severity::e_INFO,
                       "Reporting a generic error, Message: m"));

    const kemd::ManagedDatum metadata = json(d_app->metadata()->json());
    const kemd::Datum       &map      = metadata.datum();
    ASSERT_EQ(kemd::Datum::e_MAP, map.type());
    const kemd::Datum *keys = map.theMap().find("keys");
    ASSERT_TRUE(keys);
    // The per-application globals first, then the sub-modules and the
    // keys in their fixed order.
    const std::string keyList(keys->theString());
    EXPECT_EQ(0u, keyList.find("BtarWriter,BtarReader,bundleDownloader,"
                               "createBundleLoader,"
                               "createBundleLoaderConfiguration,dispatcher,"))
        << keyList;
    EXPECT_NE(std::string::npos,
              keyList.find(",hud,channel,stats,bundleLoader,bundleVersions,"
                           "resolutionKey,bootstrapMode,bootstrapBundleName,"
                           "bootstrapBundleVersion,startupOptions,"
                           "applicationBundleName,applicationBundleVersion,"
                           "applicationEntryPoint,startupArguments,"
                           "application,bootstrapContext,setErrorHandler,"
                           "reportGenericError,applicationStarted,"
                           "readLine,executeCommand,applicationMetadata"))
        << keyList;
    const kemd::Datum *seen = map.theMap().find("seen");
    ASSERT_TRUE(seen);
    EXPECT_EQ("app,2,main,first,7,basic,sys-client-bootstrap,1,,0,"
              "sys-client-bootstrap,1,true,3,function,3,function,function,"
              "function",
              std::string(seen->theString()));
    // The registration made through "hud" went with the termination.
    EXPECT_EQ("register local://app\nunregister local://app s1",
              d_networkLog.text());
    // The statistics module, filled for the application.
    const kemd::Datum *stats = map.theMap().find("stats");
    ASSERT_TRUE(stats);
    EXPECT_EQ("printTable,tableToString,tableToCsv,StatContext,"
              "statContextValueType,StatContextTableInfoProvider,"
              "tableStockFunctions,statContextTableInfoProviderPrintType,"
              "statValueType,Metric,PerformanceMonitorMeasure,"
              "PerformanceMonitor,publishKivmMetrics,KivmPublicationType,"
              "KivmConfigurationUtil,orvs|k\n\"x\"\n\"x\"\n\"x\"\n|false|"
              "cleanupOldFiles,printStats,loadUlvaroStatsRequest",
              std::string(stats->theString()));
    const kemd::Datum *status = map.theMap().find("status");
    ASSERT_TRUE(status);
    EXPECT_EQ(0, status->theInteger());

    // The kernel object's properties went with the termination.
    EXPECT_EQ(gaxt::Module::e_DISPOSED, d_app->kernel().state());
    EXPECT_FALSE(d_app->kernel().scriptObject());
    EXPECT_FALSE(d_app->bootstrapContext());
}

TEST_F(ScriptApplicationTest, BootstrapScripts)
{
    const struct {
        int         line;
        const char *source;
        int         status;
        const char *exitMessage;  // start of it; "" while not terminated
    } DATA[] = {
        {__LINE__, "(function () {})", ScriptApplication::e_STARTING, ""},
        {__LINE__, "(function (k) { k.applicationStarted(); })",
         ScriptApplication::e_RUNNING, ""},
        {__LINE__, "({a: 1})", ScriptApplication::e_TERMINATED,
         "Bootstrap script did not return a function"},
        {__LINE__, "42", ScriptApplication::e_TERMINATED,
         "Bootstrap script did not return a function"},
        {__LINE__, "throw new Error('early')", ScriptApplication::e_TERMINATED,
         "Failed to execute script: "},
        {__LINE__, "(function () { throw new Error('late'); })",
         ScriptApplication::e_TERMINATED, "Failed to execute script: "},
        {__LINE__, "(function ( {", ScriptApplication::e_TERMINATED,
         "Failed to compile script: "},
        {__LINE__, "(function (k) { k.application.terminate(3, 'x'); })",
         ScriptApplication::e_TERMINATED, "x"},
    };
    for (const auto &row : DATA) {
        SCOPED_TRACE(row.line);
        d_scriptCache.clear();
        d_statuses.clear();
        setBootstrapSource(row.source);
        create();
        ASSERT_EQ(0, run(k_MEMORY));
        d_env.pump();
        EXPECT_EQ(row.status, d_app->status());
        EXPECT_EQ(0, exitMessage().rfind(row.exitMessage, 0)) << exitMessage();
        if (std::string(row.source).find("late") != std::string::npos) {
            // The script's error text follows the prefix.
            EXPECT_NE(std::string::npos, exitMessage().find("late"))
                << exitMessage();
        }
        if (row.status == ScriptApplication::e_TERMINATED) {
            EXPECT_EQ(3, d_statuses.at(0));  // STARTING first
            EXPECT_EQ(std::string(row.exitMessage) == "x" ? 3 : 1,
                      d_app->exitCode());
        }
        d_app.reset();
    }

    // No "bootstrap.js" in the bundle.
    d_memory->removeItem("bootstrap.js");
    d_scriptCache.clear();
    create();
    ASSERT_EQ(0, run(k_MEMORY));
    d_env.pump();
    EXPECT_EQ("Failed to load script", exitMessage());
}

TEST_F(ScriptApplicationTest, TwoApplicationsCompileTheBootstrapScriptOnce)
{
    setBootstrapSource("(function (k) { k.applicationStarted(); })");
    create();
    ASSERT_EQ(0, run(k_MEMORY));
    d_env.pump();
    EXPECT_EQ(ScriptApplication::e_RUNNING, d_app->status());
    EXPECT_EQ(1u, d_scriptCache.size());
    EXPECT_TRUE(d_scriptCache.isCached("sys-client-bootstrap-1:bootstrap.js"));
    std::shared_ptr<ScriptApplication> first = d_app;

    // The bundle's script changed, but the second application runs the
    // compiled one of the same name and version.
    setBootstrapSource("({})");
    create();
    ASSERT_EQ(0, run(k_MEMORY));
    d_env.pump();
    EXPECT_EQ(ScriptApplication::e_RUNNING, d_app->status());
    EXPECT_EQ(1u, d_scriptCache.size());
    std::swap(first, d_app);
    d_app->terminate(0, "done");
}

TEST_F(ScriptApplicationTest, ReportGenericError)
{
    const struct {
        int         line;
        const char *options;  // start options beside the loader's
        const char *handler;  // "" for none
        const char *error;
        int         reports;
        bool        terminated;
        const char *exitMessage;
    } DATA[] = {
        {__LINE__, "", "", "{message: 'm', stack: 's', isFatal: true}", 1,
         true, "m s"},
        {__LINE__, "", "", "{message: 'm', isFatal: false}", 1, false, ""},
        {__LINE__, "", "", "{message: 5, stack: 's', isFatal: 'yes'}", 1,
         false, ""},
        {__LINE__, "", "", "{isFatal: true}", 1, true, " "},
        {__LINE__, "", "", "7", 1, false, ""},
        {__LINE__, "", "function () { return true; }",
         "{message: 'm', isFatal: true}", 0, false, ""},
        {__LINE__, "", "function () { return 1; }",
         "{message: 'm', isFatal: true}", 1, true, "m "},
        {__LINE__, "", "function () { throw new Error('h'); }",
         "{message: 'm', isFatal: true}", 1, true, "m "},
        {__LINE__, R"(, "devMode": true)", "", "{message: 'm', isFatal: true}",
         0, true, "m "},
        {__LINE__, R"(, "disableErrorReports": true)", "",
         "{message: 'm'}", 0, false, ""},
    };
    for (const auto &row : DATA) {
        SCOPED_TRACE(row.line);
        d_scriptCache.clear();
        // The handler sees both texts.
        std::string source = "(function (k) { k.applicationStarted(); ";
        if (*row.handler) {
            source += "k.setErrorHandler(function (m, s) { "
                      "k.applicationMetadata.set('handled', m + '|' + s); "
                      "return (" + std::string(row.handler) + ")(); }); ";
        }
        source += "k.reportGenericError(" + std::string(row.error) + "); })";
        setBootstrapSource(source);
        // The loader configuration equals the default one, so reports go.
        d_context.defaultLoaderConfiguration.makeDirect().makeMemory();
        create();
        kyrma::ManagedPtr<CountingErrorReporter> made =
                  kyrma::ManagedPtrUtil::make<CountingErrorReporter>(&d_ta);
        CountingErrorReporter *reporter = made.get();
        d_app->setErrorReporter(std::move(made));
        ASSERT_EQ(0, run(std::string("{\"x\": 0") + row.options + "}"));
        d_env.pump();
        EXPECT_EQ(row.reports, reporter->d_reports);
        EXPECT_EQ(row.terminated,
                  d_app->status() == ScriptApplication::e_TERMINATED);
        EXPECT_EQ(row.exitMessage, exitMessage());
        if (*row.handler) {
            EXPECT_NE(std::string::npos,
                      d_app->metadata()->json().find("\"handled\":\"m|\""))
                << d_app->metadata()->json();
        }
        d_app.reset();
    }
}

// Standard input replaced by a pipe the test writes, for one scope.
class StdinPipe {
  public:
    StdinPipe()
    {
        int fds[2];
        EXPECT_EQ(0, ::pipe(fds));
        d_saved = ::dup(0);
        ::dup2(fds[0], 0);
        ::close(fds[0]);
        d_write = fds[1];
    }
    ~StdinPipe()
    {
        closeWriteEnd();
        ::dup2(d_saved, 0);
        ::close(d_saved);
    }
    void write(const std::string &text)
    {
        EXPECT_EQ(ssize_t(text.size()),
                  ::write(d_write, text.data(), text.size()));
    }
    void closeWriteEnd()
    {
        if (d_write >= 0) {
            ::close(d_write);
            d_write = -1;
        }
    }

  private:
    int d_saved = -1;
    int d_write = -1;
};

// Console reads and commands report into the metadata key "log", in the
// order their callbacks ran.
const char k_CONSOLE_BOOTSTRAP[] = R"((function (k) {
    var md = k.applicationMetadata;
    var log = [];
    function note(text) { log.push(text); md.set('log', log.join(';')); }
    k.applicationStarted();
    k.executeCommand('sh -c "echo out; echo err 1>&2; exit 0"',
                     function (c, t) { note('ok ' + c + ' ' + t); });
    k.readLine(function (line) { note('line ' + line); });
    k.executeCommand('sh -c "exit 3"',
                     function (c, t) { note('bad ' + c + ' ' + t); });
    k.readLine(function (line) { note('second ' + line); }, null);
    k.readLine(function (line) { note('third [' + line + ']'); }, 'name? ');
    md.set('errors', [
        (function () { try { k.readLine(function () {}, 5); return 'none'; }
                       catch (e) { return String(e); } })(),
        (function () { try { k.executeCommand('true'); return 'none'; }
                       catch (e) { return String(e); } })(),
        k.readLine === undefined, k.applicationStarted(1, 2)].join('|'));
}))";

// The metadata value under `key` as text ("" when absent).
std::string metadataText(ScriptApplication *app, const std::string &key)
{
    const kemd::ManagedDatum metadata = json(app->metadata()->json());
    if (metadata.datum().type() != kemd::Datum::e_MAP) {
        return "";
    }
    const kemd::Datum *value = metadata.datum().theMap().find(key);
    return value && value->type() == kemd::Datum::e_STRING
               ? std::string(value->theString())
               : "";
}

TEST_F(ScriptApplicationTest, ReadLineAndExecuteCommand)
{
    StdinPipe input;
    setBootstrapSource(k_CONSOLE_BOOTSTRAP);
    create();
    testing::internal::CaptureStdout();
    ASSERT_EQ(0, run(k_MEMORY));
    d_env.pump();
    EXPECT_EQ(ScriptApplication::e_RUNNING, d_app->status());
    // Two prompts of "> " (none given, null) and one given.
    EXPECT_EQ("> > name? ", testing::internal::GetCapturedStdout());
    // 5 is no prompt, and a missing callback no callback: nothing queued.
    EXPECT_EQ("Error: Type Error: expected 'string', but received "
              "'integer' from arguments[1]|Error: Type Error: expected "
              "'object', but received 'undefined' from arguments[1]|false|",
              metadataText(d_app.get(), "errors"));
    // Three reads and two commands wait, less the commands that may already
    // have ended and been answered during the pump.
    const std::string early = metadataText(d_app.get(), "log");
    const int answered = int(early.find("ok ") != std::string::npos)
                         + int(early.find("bad ") != std::string::npos);
    EXPECT_EQ(5 - answered, d_app->numPendingCallbacks());

    input.write("hello\nworld\n");
    input.closeWriteEnd();  // the third read meets the end of input
    const std::string expected =
        "ok 0 out\nerr;line hello;bad -7 Process exited with non-zero exit "
        "code.  ExitCode: 3, Output: ;second world;third []";
    for (int i = 0; i < 100 && metadataText(d_app.get(), "log") != expected;
         ++i) {
        d_env.dispatcher().waitForEvent(std::chrono::milliseconds(100));
        d_env.pump();
    }
    EXPECT_EQ(expected, metadataText(d_app.get(), "log"));
    EXPECT_EQ(0, d_app->numPendingCallbacks());
}

TEST_F(ScriptApplicationTest, LateConsoleAndCommandCompletions)
{
    // After `terminate`: the line still arrives, the command's result not.
    {
        StdinPipe input;
        setBootstrapSource(R"((function (k) {
            var md = k.applicationMetadata;
            k.readLine(function (line) { md.set('line', line); });
            k.executeCommand('true', function (c) { md.set('command', c); });
        }))");
        create();
        testing::internal::CaptureStdout();
        ASSERT_EQ(0, run(k_MEMORY));
        d_env.pump();
        testing::internal::GetCapturedStdout();
        d_app->terminate(0, "bye");
        input.write("late\n");
        for (int i = 0; i < 100 && metadataText(d_app.get(), "line").empty();
             ++i) {
            d_env.dispatcher().waitForEvent(std::chrono::milliseconds(100));
            d_env.pump();
        }
        EXPECT_EQ("late", metadataText(d_app.get(), "line"));
        // The command ran after the read; its result is dropped.
        std::promise<void> done;
        ASSERT_EQ(0, d_app->threadPool().enqueueJob([&done] {
            done.set_value();
        }));
        done.get_future().wait();
        d_env.pump();
        EXPECT_EQ("", metadataText(d_app.get(), "command"));
        EXPECT_EQ(1, d_app->numPendingCallbacks());  // released with the app
        d_app.reset();
    }

    // After destruction: the jobs' completions find no application.
    {
        StdinPipe input;
        setBootstrapSource(R"((function (k) {
            k.readLine(function (line) { k.applicationMetadata.set('l', 1); });
            k.executeCommand('true', function () {});
        }))");
        create();
        testing::internal::CaptureStdout();
        ASSERT_EQ(0, run(k_MEMORY));
        d_env.pump();
        testing::internal::GetCapturedStdout();
        input.write("gone\n");
        std::weak_ptr<ScriptApplication> weak = d_app;
        d_app.reset();  // waits for the read (or the command) under way
        EXPECT_TRUE(weak.expired());
        // A line read before the end reaches the context's dispatcher and
        // finds no application (clean under the sanitizers).
        d_env.pump();
    }
}

TEST_F(ScriptApplicationTest, ExampleApplicationEndToEnd)
{
    // The example application's bootstrap bundle, as a folder.
    std::string consoleApp;
    ASSERT_EQ(0, kems::ProcessUtil::pathBesideExecutable(
                     &consoleApp, GAXM_EXAMPLES_DIR "/console-app"));
    std::string source;
    {
        std::ifstream file(consoleApp + "/sys-client-bootstrap/bootstrap.js");
        ASSERT_TRUE(file.good());
        std::ostringstream text;
        text << file.rdbuf();
        source = text.str();
    }
    setBootstrapSource(source);
    const std::string configurations[] = {
        R"({"direct": {"memory": {}}})",
        R"({"disk": {"path": ")" + consoleApp + R"("}})"};
    for (const std::string &configuration : configurations) {
        SCOPED_TRACE(configuration);
        d_scriptCache.clear();
        d_statuses.clear();
        StdinPipe input;
        input.write("ada\n");
        create();
        kyrma::ManagedPtr<zukp::ScriptObject> kernelObject =
            d_env.engine().makeStrongReference(d_app->kernel().scriptObject());
        testing::internal::CaptureStdout();
        ASSERT_EQ(0, run(R"({"loaderConfiguration": )" + configuration
                         + R"(, "prompt": "who? ",)"
                           R"( "command": "sh -c \"echo hi; exit 0\""})"));
        for (int i = 0;
             i < 100 && d_app->status() != ScriptApplication::e_TERMINATED;
             ++i) {
            d_env.dispatcher().waitForEvent(std::chrono::milliseconds(100));
            d_env.pump();
        }
        EXPECT_EQ("who? ", testing::internal::GetCapturedStdout());
        EXPECT_EQ(ScriptApplication::e_TERMINATED, d_app->status());
        EXPECT_EQ((std::vector<int>{3, 0, 2, 1}), d_statuses);
        EXPECT_EQ(1, d_app->exitCode());
        EXPECT_EQ("done ada 0:hi", exitMessage());
        EXPECT_EQ("app 2 main sys-client-bootstrap arg",
                  metadataText(d_app.get(), "started"));
        EXPECT_EQ("ada", metadataText(d_app.get(), "name"));
        // The kernel object the script saw has no properties left.
        for (const char *name : {"application", "readLine", "startupOptions",
                                 "bundleLoader", "channel", "dispatcher"}) {
            kemd::ManagedDatum value;
            kernelObject->getField(name, &value);
            EXPECT_TRUE(zuku::DatumUtil::isUndefined(value.datum())) << name;
        }
        kernelObject.reset();
        d_app.reset();
    }
}

TEST_F(ScriptApplicationTest, CurrentApplicationFunctions)
{
    setBootstrapSource("(function (k) { k.applicationStarted(); })");
    create();
    ASSERT_EQ(0, run(k_MEMORY));
    d_env.pump();
    ASSERT_TRUE(d_app->scriptObject());
    ASSERT_FALSE(gaxi::CurrentApplicationUtil::currentApplication());

    const auto call = [](zukt::NativeSignature *function,
                         zukt::CallContext     *context,
                         const kemd::Datum     &argument) {
        return function(nullptr, context, zukt::CallArgs(&argument, 1));
    };
    using gaxm::KernelObjectUtil;
    {
        kemma::LocalSequentialAllocator<1024> arena;
        zukt::CallContext context(&arena);
        EXPECT_EQ(kemd::Datum::e_NIL,
                  KernelObjectUtil::getCurrentApplication(
                      nullptr, &context, zukt::CallArgs()).type());
    }
    {
        // The application's own "application" object makes it current.
        kemma::LocalSequentialAllocator<1024> arena;
        zukt::CallContext context(&arena);
        EXPECT_EQ(kemd::Datum::e_NIL,
                  call(&KernelObjectUtil::setCurrentApplication, &context,
                       zuku::DatumUtil::createScriptObject(
                           d_app->scriptObject())).type());
        EXPECT_FALSE(context.hasError());
        EXPECT_EQ(d_app, gaxi::CurrentApplicationUtil::currentApplication());
        const kemd::Datum current = KernelObjectUtil::getCurrentApplication(
                                         nullptr, &context, zukt::CallArgs());
        ASSERT_TRUE(zuku::DatumUtil::isScriptObject(current));
        EXPECT_EQ(d_app->scriptObject(),
                  zuku::DatumUtil::scriptObject(current));
    }
    {
        // A plain object is no application: the current one stays.
        kemma::LocalSequentialAllocator<1024> arena;
        zukt::CallContext context(&arena);
        kyrma::ManagedPtr<zukp::ScriptObject> plain = d_env.engine().newObject();
        call(&KernelObjectUtil::setCurrentApplication, &context,
             zuku::DatumUtil::createScriptObject(plain.get()));
        EXPECT_TRUE(context.hasError());
        EXPECT_EQ(d_app, gaxi::CurrentApplicationUtil::currentApplication());
    }
    for (const kemd::Datum &none :
                    {kemd::Datum::createNull(), zuku::DatumUtil::undefined()}) {
        gaxi::CurrentApplicationUtil::enter(*d_app);
        kemma::LocalSequentialAllocator<1024> arena;
        zukt::CallContext context(&arena);
        call(&KernelObjectUtil::setCurrentApplication, &context, none);
        EXPECT_FALSE(context.hasError());
        EXPECT_FALSE(gaxi::CurrentApplicationUtil::currentApplication());
    }
}

TEST(ScriptApplicationVersionsTest, FromDatumAndPrint)
{
    const struct {
        int         line;
        const char *json;
        int         rc;
        int         size;   // records after the call (one was there)
        const char *error;  // part of the error text
    } DATA[] = {
        {__LINE__, "[]", 0, 1, ""},
        {__LINE__,
         R"([{"name": "a", "ratedVersion": "1.0.0", "hash": "x"},
             {"name": "b", "ratedVersion": "2.0.0", "minimumVersion": "1.5",
              "hash": "y"}])",
         0, 3, ""},
        {__LINE__, R"({"name": "a"})", -1, 1, "array"},
        {__LINE__, "null", -1, 1, "array"},
        {__LINE__,
         R"([{"name": "a", "ratedVersion": "1.0.0", "hash": "x"},
             {"name": "b", "ratedVersion": 2, "hash": "y"},
             {"name": "c", "ratedVersion": "3", "hash": "z"}])",
         -1, 2, "Expected: string but received: "},
    };
    for (const auto &row : DATA) {
        SCOPED_TRACE(row.line);
        kyrma::TestAllocator ta;
        {
            ScriptApplication::BundleVersions versions(&ta);
            versions.emplace_back().name = "before";
            kemd::ManagedDatum error(&ta);
            const kemd::ManagedDatum value = json(row.json);
            EXPECT_EQ(row.rc, ScriptApplication::bundleVersionsFromDatum(
                                  &versions, &error, value.datum()));
            EXPECT_EQ(row.size, int(versions.size()));
            if (*row.error) {
                ASSERT_EQ(kemd::Datum::e_ERROR, error.datum().type());
                EXPECT_NE(std::string::npos,
                          std::string(error.datum().theError().message())
                              .find(row.error))
                    << error.datum().theError().message();
            }
            if (row.size == 3) {
                EXPECT_EQ("1.5", versions[2].minimumVersion);
                EXPECT_EQ("y", versions[2].hash);
                EXPECT_TRUE(versions[1].minimumVersion.empty());
            }
        }
        EXPECT_EQ(0, ta.numBlocksInUse());
    }

    ScriptApplication::BundleVersions versions;
    versions.emplace_back().name = "a";
    std::ostringstream expected;
    expected << "[\n";
    versions[0].print(expected, 1, 4);
    expected << "]\n";
    std::ostringstream out;
    ScriptApplication::printBundleVersions(out, versions);
    EXPECT_EQ(expected.str(), out.str());
    EXPECT_EQ(0u, out.str().find("[\n    "));

    std::ostringstream bad;
    bad.setstate(std::ios::badbit);
    ScriptApplication::printBundleVersions(bad, versions);
    EXPECT_TRUE(bad.str().empty());
}

}  // close unnamed namespace
