/*
 * Drives the terminal application against fakes: a shared fixture fills a context and seams, a
 * test builds one terminal from them, and the assertions read what it reported through recorded
 * lists, exit codes, engines, kernels and log records. Deferred work waits until a test asks for
 * it: pumping the environment runs the culling, and firing the fake timer runs the exit function.
 * The terminal keeps its own copy of the context, so a test that needs another host or seam sets
 * it before `create()`. Tests that use local fakes destroy the terminal before those fakes leave
 * scope.
 */
#include <gawm_terminalapplication.h>

#include <gawm_testhost.h>

#include <a_moqme_brokerdefaults.h>
#include <a_moxhud_channelfactory.h>

#include <hudp_interface.h>
#include <hudp_requester.h>
#include <moxsc_channelfactory.h>

#include <gawa_testcaches.h>
#include <gawt_applicationinfo.h>

#include <gaxa_applicationadapter.h>
#include <gaxm_errorreporter.h>
#include <gaxm_scriptapplication.h>
#include <gaxm_scriptenvironmenttestutil.h>
#include <gaxt_capabilities.h>

#include <hlzp_resolver.h>
#include <hlzp_transport.h>

#include <zuki_objectfactory.h>
#include <zukp_scriptobject.h>
#include <zuku_typenameutil.h>
#include <zu3u_v8testenvironment.h>

#include <gaxa_blob.h>
#include <gaxa_datetz.h>
#include <gaxa_stopwatch.h>

#include <mefma_taggedallocatorutil.h>
#include <mefp_countingtaggedallocatorstore.h>
#include <moxu_atomicvalidator.h>

#include <kemd_datum.h>
#include <kemd_manageddatum.h>
#include <kemma_localsequentialallocator.h>
#include <zuku_reader.h>
#include <hlzp_bundledownloader.h>
#include <kivl_loggermanager.h>
#include <kivl_loggermanagerconfiguration.h>
#include <kivl_severity.h>
#include <kivl_testobserver.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

namespace {

using gawm::TerminalApplication;

// Lets records down to TRACE reach the observer. Some tests count DEBUG records, such as the main
// application's status changes, which a stricter threshold would drop.
kivl_LoggerManagerConfiguration everyRecord()
{
    kivl_LoggerManagerConfiguration configuration;
    configuration.setDefaultThresholdLevels(0, kivl_Severity::e_TRACE, 0, 0);
    return configuration;
}

// Leaves the kernel and application globals out of the script environment, because the object
// under test makes its own applications and shared kernel.
gaxm::ScriptEnvironmentTestUtil::Options environmentOptions()
{
    gaxm::ScriptEnvironmentTestUtil::Options options;
    options.d_defineKernelGlobals      = false;
    options.d_defineApplicationGlobals = false;
    return options;
}

// Spelled out in full instead of being read from the terminal, so a change to the message
// applications are terminated with fails the quit test.
const char k_QUITTING[] = "'gawm::TerminalApplication' quitting.";

// A resolver that refuses every request (a run that needs versions fails
// at once).
class RefusingResolver : public hlzp::Resolver {
  public:
    // Refuses inside the call and never invokes the callback, so a failed `start` returns at once
    // and needs no pumping. The counter proves that the run got as far as the resolver.
    int resolve(const ResolveCallback &, std::string_view, std::string_view,
                const hlzt::ResolverOptions &) override
    {
        ++d_requests;
        return 1;
    }
    int d_requests = 0;
};

// The shell's part, played with fakes: the context with the services the
// shell owns, the host environment, and records of what the terminal
// application reports back.
class TerminalApplicationTest : public ::testing::Test {
  protected:
    // Only fills the context and the seams; no terminal exists until `create()`. The manager and
    // the host are given addresses of members declared before them, so the declaration order of
    // the members must be kept.
    TerminalApplicationTest()
    : d_manager(&d_observer, everyRecord())
    , d_env(environmentOptions())
    , d_host(&d_clock, &d_info, &d_caches)
    {
        // Added before any terminal is built, because the terminal goes to the host's cache
        // manager while it is being constructed.
        d_caches.addCache("hv2.terminal");
        gaxt::ApplicationContext &config = d_context.d_applicationContext;
        config.blobBufferFactory    = &d_env.blobBufferFactory();
        config.capabilities         = &d_capabilities;
        config.eventDispatcher      = &d_env.dispatcher();
        config.processHandleFactory = &d_env.processHandleFactory();
        config.timerService         = &d_env.timerService();
        // Only records the pointer. The engine belongs to `d_env`, which outlives the terminal and
        // goes on using it, so nothing may be disposed here.
        config.disposeEngineFunction = [this](zukp::Engine *engine) {
            d_disposedEngines.push_back(engine);
        };
        // Hands out the environment's engine through a non-owning handle: dropping the last
        // reference in the terminal must not destroy an object that `d_env` holds.
        d_context.d_engineMaker = [this](kyrma::Allocator *) {
            return kyrma::SharedPtrUtil::toManaged(
                kyrma::SharedPtrUtil::unowned<zukp::Engine>(&d_env.engine()));
        };
        d_context.d_executable   = "sorvel.exe";
        // Stands in for ending the process, so a test can see whether, how often and with which
        // code the exit was requested.
        d_context.d_exitFunction = [this](std::int64_t code) {
            d_exitCodes.push_back(code);
        };
        // Copies each list sent into strings of the form name-version:entry point, so the record
        // outlives the list. An application that has not been given its bundle yet prints as "-:".
        d_context.d_appListUpdateFunction =
            [this](const gawt::TerminalApplicationContext::ApplicationList &l) {
                std::vector<std::string> printed;
                for (const gawt::ApplicationInfo &info : l) {
                    printed.push_back(std::string(info.bundleName()) + "-"
                                      + std::string(info.bundleVersion()) + ":"
                                      + std::string(info.entryPoint()));
                }
                d_lists.push_back(printed);
            };
        d_context.d_hostEnvironment_p = &d_host;
        // Keeps the resolver and the fixed resolutions for later assertions. The transport has to
        // be non-null even in tests that set no transport maker.
        d_seams.d_resolverMaker =
            [this](kuwb::BlobBufferFactory                     *factory,
                   hlzp::Transport                             *transport,
                   const TerminalApplication::FixedResolutions &fixed,
                   kyrma::Allocator *) {
                EXPECT_EQ(&d_env.blobBufferFactory(), factory);
                EXPECT_NE(nullptr, transport);
                d_fixed    = fixed;
                d_resolver = std::make_shared<RefusingResolver>();
                return d_resolver;
            };
        // Replaces the script kernel by a record of who asked for one. `d_terminal` is assigned
        // only when construction is over, so the comparison would also fail if a kernel were
        // installed from inside the constructor.
        d_seams.d_kernelInstaller = [this](TerminalApplication     *terminal,
                                           gaxm::ScriptApplication *app) {
            EXPECT_EQ(d_terminal.get(), terminal);
            d_kernels.push_back(app);
        };
    }

    // The order matters: the terminal goes first, while the services it borrows still exist; the
    // pump then runs the work it left queued, and the collection frees wrappers before the engine
    // itself goes. A test that has already reset the terminal passes through the first step
    // unharmed.
    ~TerminalApplicationTest() override
    {
        d_terminal.reset();
        d_env.pump();
        d_env.collectGarbage();
        d_caches.forgetCompletions();
    }

    // Separate from the fixture's constructor so that a test can first replace the host or a seam.
    // Later changes to the fixture's context do not reach the terminal's copy.
    void create()
    {
        d_terminal = std::make_unique<TerminalApplication>(d_context, d_seams);
    }

    // The number of records of `severity` whose text is `text`.
    int count(int severity, const std::string &text) const
    {
        // Compares the whole text and the category, so records from other loggers that share the
        // observer are not counted.
        int n = 0;
        for (const auto &p : d_observer.publications()) {
            n += p.severity == severity && p.message == text
                 && p.category == "GAWM.TERMINALAPPLICATION";
        }
        return n;
    }

    // The statuses each application announces, recorded by an observer.
    void watch(gaxp::Application *application)
    {
        // Records only applications passed here, from the moment of the call; statuses announced
        // earlier are not seen.
        application->registerObserver([this](gaxp::Application *a, int s) {
            d_statuses.push_back({a, s});
        });
    }

    // Members are destroyed in reverse order, so this sequence is a rule: the observer precedes
    // the manager that writes to it, the clock, info and caches precede the host built over them,
    // and the terminal comes last so that it dies before everything it points to.
    kivl_TestObserver                    d_observer;
    kivl_LoggerManager                   d_manager;
    gaxm::ScriptEnvironmentTestUtil      d_env;
    gaxt::Capabilities                   d_capabilities;
    gawa::TestCacheManager               d_caches;
    gawm::TestClock                      d_clock;
    gawm::TestEnvInfo                    d_info;
    gawm::TestKvoEnv                     d_host;
    gawt::TerminalApplicationContext     d_context;
    TerminalApplication::Seams           d_seams;
    // One element for each list the terminal sent, oldest first; an empty element means that an
    // empty list was sent, not that none was.
    std::vector<std::vector<std::string>> d_lists;
    std::vector<std::int64_t>            d_exitCodes;
    std::vector<zukp::Engine *>          d_disposedEngines;
    std::vector<gaxm::ScriptApplication *> d_kernels;
    // Filled only through `watch`. The pointers serve as identities and may outlast their
    // applications.
    std::vector<std::pair<gaxp::Application *, int>> d_statuses;
    TerminalApplication::FixedResolutions d_fixed;
    std::shared_ptr<RefusingResolver>     d_resolver;
    std::unique_ptr<TerminalApplication> d_terminal;
};

TEST_F(TerminalApplicationTest, ConstructionCompletesTheConfigurationAndMakesTheMainApp)
{
    create();
    const TerminalApplication &t = *d_terminal;
    ASSERT_NE(nullptr, t.mainApplication());
    ASSERT_EQ(1u, d_lists.size()) << "the list is sent once, during construction";
    // The main application is already in the list but has no bundle name, version or entry point
    // before `start`, hence the bare separators.
    EXPECT_EQ((std::vector<std::string>{"-:"}), d_lists[0]);
    EXPECT_EQ("sys-client-bootstrap",
              std::string(t.mainApplication()->bootstrapBundleName()));
    EXPECT_EQ("1", std::string(t.mainApplication()->bootstrapBundleVersion()));
    EXPECT_EQ(gaxp::Application::e_CREATED, t.mainApplication()->status());
    EXPECT_NE(nullptr, t.mainApplication()->errorReporter());

    // Read from the terminal's copy of the context, since that is the one the constructor
    // completes; the fixture's own `d_context` keeps just the entries set by the fixture.
    const gaxt::ApplicationContext &config = t.context().d_applicationContext;
    EXPECT_NE(nullptr, config.persistentCache);
    EXPECT_EQ(&d_terminal->objectFactory(), config.objectFactory);
    EXPECT_NE(nullptr, config.blobCache);
    EXPECT_NE(nullptr, config.memoryBundle.get());
    EXPECT_NE(nullptr, config.scriptCache);
    EXPECT_NE(nullptr, config.transport);
    EXPECT_NE(nullptr, config.transportOptionsLoader);
    EXPECT_EQ(d_resolver.get(), config.resolver);
    EXPECT_EQ((TerminalApplication::FixedResolutions{
                  {"sys-client-bootstrap", "1"}, {"sys-worker-bootstrap", "1"}}),
              d_fixed);
    EXPECT_EQ(nullptr, config.bundleDownloader) << "no downloader seam given";
    for (std::string_view name : {zuku::TypeNameUtil::name<gaxa::Blob>(),
                                  zuku::TypeNameUtil::name<gaxa::DateTz>(),
                                  zuku::TypeNameUtil::name<gaxa::Stopwatch>()}) {
        EXPECT_TRUE(d_terminal->objectFactory().hasFactory(name)) << name;
    }
    // The context carries a pointer to the fixture's object, so the capabilities added by the
    // constructor can be read here directly.
    EXPECT_FALSE(d_capabilities.records().empty()) << "the built-in ones";
    const gaxt::CapabilityRecord *first =
        d_capabilities.findCapability("DATALAYER__ENABLE_NATIVE_INDEXPROVIDER_V4");
    ASSERT_NE(nullptr, first) << "the data layer's flags";
    EXPECT_EQ(kemt::Date(2018, 1, 1), first->deprecationDate());
    EXPECT_TRUE(d_capabilities.hasCapability("DATALAYER_CONTEXT_HAS_DISPOSE"));
    EXPECT_TRUE(d_capabilities.hasCapability(
                                  "DATALAYER__DEFAULT_DISPOSE_ON_APP_TERMINATE"));
    EXPECT_TRUE(d_capabilities.hasCapability("BLOB_CACHE"));
    EXPECT_TRUE(d_capabilities.hasCapability("RESOLVING_CAN_IGNORE_CACHE"));
    EXPECT_EQ(gaxt::Module::e_STARTED, d_terminal->sharedKernel().state());
    EXPECT_NE(nullptr, d_terminal->blobPool());
    EXPECT_NE(nullptr, d_terminal->stopwatchPool());
    EXPECT_EQ(1, d_host.numRequests("cacheManager"));
    // The three numbers are what the fake environment information answers when no read is told to
    // fail.
    EXPECT_EQ(1, count(kivl_Severity::e_INFO,
                       "Refreshed user identity: [ terminalSerialNumber = 12 "
                       "connectedMachine = 3 uuid = 456 ]"));
    // The broker defaults are global to the process. The shutdown has to withdraw them, as checked
    // below, or the next test would find a dispatcher that no longer exists.
    EXPECT_EQ(&d_env.dispatcher(),
              a_moqme::BrokerDefaults::defaultEventDispatcher());
    EXPECT_EQ(1, d_terminal->threadPool().minThreads());
    EXPECT_EQ(4, d_terminal->threadPool().maxThreads());
    EXPECT_EQ(2147483647, d_terminal->threadPool().maxIdleTime());
    EXPECT_EQ(1, d_terminal->httpThreadPool().numThreads());
    EXPECT_EQ(1000, d_terminal->httpThreadPool().queueCapacity());

    // Taken before the reset because the accessor dies with the terminal. The engine itself lives
    // on in `d_env`, so its address can still be compared.
    zukp::Engine *engine = d_terminal->engine().get();
    d_terminal.reset();
    EXPECT_EQ((std::vector<zukp::Engine *>{engine}), d_disposedEngines);
    ASSERT_EQ(2u, d_lists.size());
    EXPECT_TRUE(d_lists[1].empty()) << "the shutdown sends the empty list";
    EXPECT_EQ(nullptr, a_moqme::BrokerDefaults::defaultEventDispatcher());
    // Destroying the terminal is not quitting: the exit function belongs to the quit sequence
    // alone.
    EXPECT_TRUE(d_exitCodes.empty());
}

// A transport that records what it is asked to send and refuses it.
class RecordingTransport : public hlzp::Transport {
  public:
    // Refuses without ever calling the response callback, so the sender learns of the failure from
    // the result only.
    int send(kemd::ManagedDatum *, const kuwb::Blob &, const kemd::Datum &,
             const ResponseCallback &) override
    {
        ++d_sends;
        return -1;
    }
    int d_sends = 0;
};

TEST_F(TerminalApplicationTest, TheSeamsGetTheirServicesAndFillTheConfiguration)
{
    // An address to compare, not an object. Nothing may call through it, so the channel factory
    // made over it has to stay stopped for the whole test.
    hudp::Interface *const network = reinterpret_cast<hudp::Interface *>(0x40);
    gawm::TestKvoEnv       host(&d_clock, &d_info, &d_caches, network);
    d_context.d_hostEnvironment_p = &host;

    RecordingTransport        *transport = nullptr;
    gaxm::TestBundleDownloader downloader;
    // The raw pointer is noted before ownership moves to the terminal. It stays valid until the
    // terminal is reset, so the send count has to be read before that.
    d_seams.d_transportMaker = [&](hudp::Interface *interface,
                                   kyrma::Allocator *allocator) {
        EXPECT_EQ(network, interface);
        auto made = kyrma::ManagedPtrUtil::make<RecordingTransport>(allocator);
        transport = made.get();
        return kyrma::ManagedPtr<hlzp::Transport>(std::move(made));
    };
    // The downloader lives on this test's stack, so it is handed over with a deleter that does
    // nothing; the terminal must not outlive it.
    d_seams.d_downloaderMaker = [&](kyrma::Allocator      *,
                                    mefp::EventDispatcher *dispatcher,
                                    lazp::BundleLoader    *loader) {
        EXPECT_EQ(&d_env.dispatcher(), dispatcher);
        EXPECT_EQ(nullptr, loader) << "the host's (none here)";
        return kyrma::ManagedPtr<hlzp::BundleDownloader>(
            &downloader, nullptr, [](void *, void *) {});
    };
    create();
    const gaxt::ApplicationContext &config =
                                        d_terminal->context().d_applicationContext;
    ASSERT_NE(nullptr, transport);
    EXPECT_EQ(transport, config.transport);
    EXPECT_EQ(&downloader, config.bundleDownloader);
    EXPECT_EQ(network, config.networkInterface);
    EXPECT_EQ(network, a_moqme::BrokerDefaults::defaultNetworkInterface());

    // The error reporter sends through the transport.
    kemma::LocalSequentialAllocator<256> arena;
    // The content of the report is irrelevant: the check is that a report reaches the transport
    // exactly once, even though the transport refuses it.
    kemd::Datum report = kemd::Datum::createNull();
    d_terminal->errorReporter()->reportGenericError(zuku::Reader(&arena, report));
    EXPECT_EQ(1, transport->d_sends);

    // Needed here and not left to the fixture: the host and the downloader are locals, gone before
    // the fixture's destructor runs, and the terminal requires both to outlive it.
    d_terminal.reset();
    EXPECT_EQ(nullptr, a_moqme::BrokerDefaults::defaultNetworkInterface());
}

TEST_F(TerminalApplicationTest, RefreshUserIdentityReadsThreeValuesInOrder)
{
    // Each row names the read that fails, the expected result and the reads attempted. With
    // "connectedMachine" failing, the serial number and the connected machine are asked for, the
    // result is -1 and the uuid is never read.
    const struct {
        const char              *failing;
        int                      rc;
        std::vector<std::string> reads;
    } cases[] = {
        {"", 0, {"serialNumber", "connectedMachine", "uuid"}},
        {"serialNumber", -1, {"serialNumber"}},
        {"connectedMachine", -1, {"serialNumber", "connectedMachine"}},
        {"uuid", -1, {"serialNumber", "connectedMachine", "uuid"}},
    };
    for (const auto &c : cases) {
        gawm::TestEnvInfo info;
        info.d_failing.insert(c.failing);
        // The observer accumulates records, so it is emptied for each row to make the expected
        // count 1 on success and 0 on failure.
        d_observer.clear();
        EXPECT_EQ(c.rc, TerminalApplication::refreshUserIdentity(&info))
            << c.failing;
        EXPECT_EQ(c.reads, info.d_reads) << c.failing;
        EXPECT_EQ(c.rc == 0 ? 1u : 0u, d_observer.publications().size())
            << "a failure logs nothing: " << c.failing;
    }
    EXPECT_EQ(-1, TerminalApplication::refreshUserIdentity(nullptr));
}

TEST_F(TerminalApplicationTest, ADeadApplicationLeavesTheListAndIsCulledLater)
{
    create();
    kemd::ManagedDatum error;
    std::shared_ptr<gaxm::ScriptApplication> app =
                                      d_terminal->createApplication(&error, nullptr);
    ASSERT_TRUE(app);
    EXPECT_EQ(kemd::Datum::e_NIL, error.datum().type());
    EXPECT_EQ("sys-client-bootstrap", std::string(app->bootstrapBundleName()));
    // One list came from the construction and one from this creation.
    ASSERT_EQ(2u, d_lists.size());
    EXPECT_EQ(2u, d_lists[1].size()) << "both live applications";
    EXPECT_EQ(2, d_terminal->applicationList()->size());

    // The weak pointer observes the lifetime without extending it. The raw pointer below may be
    // used only as long as the list, or later the pending culling, owns the application.
    std::weak_ptr<gaxm::ScriptApplication> watchApp = app;
    gaxm::ScriptApplication *raw = app.get();
    app.reset();  // the list keeps it alive
    ASSERT_FALSE(watchApp.expired());

    // Status 3 installs the kernel; only the main app's changes are logged.
    d_terminal->onApplicationStatusChange(raw, gaxp::Application::e_STARTING);
    EXPECT_EQ((std::vector<gaxm::ScriptApplication *>{raw}), d_kernels);
    EXPECT_EQ(3u, d_lists.size()) << "every status change sends the list";
    EXPECT_EQ(0, count(kivl_Severity::e_DEBUG, "Main app status changed to: 3"));
    d_terminal->onApplicationStatusChange(d_terminal->mainApplication(),
                                          gaxp::Application::e_STARTING);
    EXPECT_EQ(1, count(kivl_Severity::e_DEBUG, "Main app status changed to: 3"));
    // The two hand-made calls also sent lists; dropping them leaves only those caused by the
    // termination.
    d_lists.clear();

    raw->terminate(5, "done");
    // Status 2 and 1 each send the list (both entries), the removal the
    // rest.
    ASSERT_EQ(3u, d_lists.size());
    EXPECT_EQ(2u, d_lists[0].size());
    EXPECT_EQ(2u, d_lists[1].size());
    EXPECT_EQ(1u, d_lists[2].size());
    EXPECT_EQ(1, count(kivl_Severity::e_INFO,
                       "Inserted dead application: -:"));
    // The last reference is now held by the culling that waits on the dispatcher, since both the
    // list and this test have let go.
    EXPECT_FALSE(watchApp.expired()) << "not destroyed in its own call chain";
    EXPECT_EQ(0, count(kivl_Severity::e_INFO, "Culled orphan application"));
    EXPECT_TRUE(d_exitCodes.empty()) << "not the main application";
    // Only the main application's end starts the quit sequence, so no exit timer may exist here.
    EXPECT_TRUE(d_env.timerService().timers().empty());

    d_env.pump();
    EXPECT_EQ(1, count(kivl_Severity::e_INFO, "Culled orphan application"));
    EXPECT_TRUE(watchApp.expired()) << "the culling released the last owner";
}

TEST_F(TerminalApplicationTest, QuitTerminatesEveryAppOnceAndExitsLater)
{
    create();
    kemd::ManagedDatum error;
    // Held until the end of the test, so the exit code and message can still be read after the
    // application has left the list.
    std::shared_ptr<gaxm::ScriptApplication> other =
                                      d_terminal->createApplication(&error, nullptr);
    watch(other.get());
    watch(d_terminal->mainApplication());
    gaxm::ScriptApplication *main = d_terminal->mainApplication();

    // Terminating the main application announces status 1, which itself asks for the quit
    // sequence, so the sequence is re-entered while it runs. Together with the explicit second
    // call below, this checks that only the first request acts.
    TerminalApplication::quit(d_terminal.get(), d_terminal->validator());
    d_terminal->doQuit();
    EXPECT_TRUE(d_terminal->isQuitting());
    EXPECT_EQ(nullptr, d_terminal->mainApplication())
        << "its dead notifier ran inside the quit sequence";
    // The recorded statuses include other transitions, so only the terminated ones are counted:
    // one for each of the two watched applications.
    int terminated = 0;
    for (const auto &s : d_statuses) {
        terminated += s.second == gaxp::Application::e_TERMINATED;
    }
    EXPECT_EQ(2, terminated) << "each application once";
    EXPECT_EQ(0, other->exitCode());
    std::pmr::string message;
    other->exitMessage(&message);
    EXPECT_EQ(k_QUITTING, std::string(message));
    (void)main;

    ASSERT_EQ(1u, d_env.timerService().timers().size()) << "one exit timer";
    EXPECT_EQ(500, d_env.timerService().timers()[0].d_milliseconds);
    EXPECT_FALSE(d_env.timerService().timers()[0].d_repeating);
    EXPECT_TRUE(d_exitCodes.empty()) << "never inside the quit sequence";
    // The fake timer never runs by itself. Firing it takes the place of the 500 ms wait and shows
    // that the exit function is reached only this way.
    ASSERT_TRUE(d_env.timerService().fire(d_env.timerService().timers()[0].d_id));
    EXPECT_EQ((std::vector<std::int64_t>{0}), d_exitCodes)
        << "the main application was gone: 0";

    // Nothing more is made.
    EXPECT_FALSE(d_terminal->createApplication(&error, nullptr));
    ASSERT_EQ(kemd::Datum::e_ERROR, error.datum().type());
    EXPECT_EQ(1, error.datum().theError().code());
    EXPECT_EQ("cannot call 'createApplication' after 'quit'",
              std::string(error.datum().theError().message()));
    EXPECT_EQ(1, count(kivl_Severity::e_ERROR,
                       "cannot call 'createApplication' after 'quit'"));
    // Both dead applications are culled, including the one this test still owns: the culling
    // releases the terminal's reference and does not depend on being the last owner.
    d_env.pump();
    EXPECT_EQ(2, count(kivl_Severity::e_INFO, "Culled orphan application"));
}

TEST_F(TerminalApplicationTest, TheMainAppEndingItselfGivesItsExitCode)
{
    create();
    kemd::ManagedDatum error;
    std::shared_ptr<gaxm::ScriptApplication> other =
                                      d_terminal->createApplication(&error, nullptr);
    // Status 1 is announced before the application leaves the list, so the quit sequence it starts
    // still finds the main application and its exit code 3. In the test above the main application
    // dies inside the sequence, and the code is 0.
    d_terminal->mainApplication()->terminate(3, "bye");
    EXPECT_TRUE(d_terminal->isQuitting());
    EXPECT_EQ(gaxp::Application::e_TERMINATED, other->status());
    // The other application gets the quit sequence's own code, not the 3 of the main application.
    EXPECT_EQ(0, other->exitCode());
    EXPECT_EQ(1, count(kivl_Severity::e_DEBUG, "Main app status changed to: 1"));
    ASSERT_EQ(1u, d_env.timerService().timers().size());
    d_env.timerService().fire(d_env.timerService().timers()[0].d_id);
    EXPECT_EQ((std::vector<std::int64_t>{3}), d_exitCodes);
}

TEST_F(TerminalApplicationTest, AFailedStartIsLoggedAndReturned)
{
    create();
    // The resolver refuses the versions the run asks for.
    const kemd::Datum none = kemd::Datum::createNull();
    // The resolver refuses synchronously, so the failure comes back as the result of `start`. The
    // log text joins name and version, "trade" and "2.1", into "trade-2.1".
    EXPECT_NE(0, d_terminal->start("basic", none, "trade", "2.1", "main", none));
    EXPECT_EQ(1, d_resolver->d_requests);
    EXPECT_EQ(1, count(kivl_Severity::e_ERROR,
                       "Failed to start main app: trade-2.1"));
    EXPECT_EQ("trade", std::string(d_terminal->mainApplication()->bundleName()))
        << "the six values reached the main application";
}

TEST_F(TerminalApplicationTest, QuitAfterDestructionOnlyLogs)
{
    create();
    // This copy keeps the validator alive beyond the terminal, as a script callback that holds it
    // would.
    std::shared_ptr<moxu::AtomicValidator> validator = d_terminal->validator();
    // Dangling after the reset, and passed on purpose: `quit` has to enter the validator first and
    // leave the pointer alone once that fails.
    TerminalApplication                   *gone      = d_terminal.get();
    d_terminal.reset();
    TerminalApplication::quit(gone, validator);
    EXPECT_EQ(1, count(kivl_Severity::e_FATAL, "quit() called after destruction!"));
    EXPECT_TRUE(d_exitCodes.empty());
}

TEST_F(TerminalApplicationTest, AScriptMadeApplicationsAdapterIsDisposedAtCulling)
{
    create();
    kemd::ManagedDatum error;
    zukp::Engine      *engine = &d_env.engine();
    // The handle keeps the script object reachable, so the disposal checked below can come only
    // from the culling and not from the collector.
    kyrma::ManagedPtr<zukp::ScriptObject> object =
        d_terminal->createApplicationObject(&error, nullptr, engine, nullptr);
    ASSERT_TRUE(object);
    auto *adapter = dynamic_cast<gaxa::ApplicationAdapter *>(object->hostedObject());
    ASSERT_NE(nullptr, adapter);
    EXPECT_TRUE(adapter->isOwning());
    EXPECT_EQ(1, d_terminal->numLiveAppAdapters());
    EXPECT_EQ(2, d_terminal->applicationList()->size());

    adapter->native()->terminate(0, "done");
    // Termination alone leaves the adapter usable, so script code still in the call chain does not
    // lose it; the disposal waits for the pump.
    EXPECT_FALSE(adapter->isDisposed());
    d_env.pump();
    EXPECT_TRUE(adapter->isDisposed());
    EXPECT_EQ(0, d_terminal->numLiveAppAdapters());
    EXPECT_EQ(1, count(kivl_Severity::e_INFO, "Culled orphan application"));

    // An adapter the collector frees first is forgotten then.
    kyrma::ManagedPtr<zukp::ScriptObject> second =
        d_terminal->createApplicationObject(&error, nullptr, engine, nullptr);
    ASSERT_TRUE(second);
    EXPECT_EQ(1, d_terminal->numLiveAppAdapters());
    // Dropping the handle makes the object collectable. The count has to reach zero on the
    // collection itself, before the dispatcher has run anything.
    second.reset();
    d_env.collectGarbage();
    EXPECT_EQ(0, d_terminal->numLiveAppAdapters());
    d_env.pump();  // the disposal terminated it: its culling finds nothing
    // One record for each application, whether or not an adapter was still tracked when its
    // culling ran.
    EXPECT_EQ(2, count(kivl_Severity::e_INFO, "Culled orphan application"));
}

// With tagged accounting on (for the rest of the process: a child), each
// member takes the allocator of its own tag; the names missing are printed.
bool membersTakeTheirTags(const gawt::TerminalApplicationContext &context,
                          const TerminalApplication::Seams       &seams)
{
    // Switches tagging on for the whole process with no way back here, which is why the caller
    // runs this function in a child.
    mefma::TaggedAllocatorUtil::enableTagging();
    mefp::CountingTaggedAllocatorStore store;
    {
        // The inner scope ends the terminal before the tags are read, and the store is declared
        // outside it because the members return their memory to it while being destroyed.
        TerminalApplication terminal(context, seams, &store);
        // The session pool is made on first use, so its tag would be missing without this call.
        terminal.httpSessionPool();
    }
    const std::vector<std::string> tags = store.tags();
    bool ok = true;
    // Goes through the whole table even after a miss, so one failing run names every absent tag.
    for (const char *tag :
         {"d_threadPool", "d_eventScheduler", "d_engine", "d_blobCache",
          "d_context", "d_scriptCache", "d_liveAppAdapters", "d_transport",
          "d_transportOptionsLoader", "d_objectFactory", "d_sharedKernel",
          "d_httpThreadPool", "d_blobPool", "d_stopwatchPool", "d_validator",
          "d_resolver", "d_appList_p", "d_mainApplication_p",
          "d_mainApplication_p-engine", "memoryBundle", "d_httpSessionPool",
          "hudChannelFactory"}) {
        if (std::find(tags.begin(), tags.end(), tag) == tags.end()) {
            std::cerr << "missing tag " << tag << "\n";
            ok = false;
        }
    }
    // The parent process matches this text in the child's error output.
    std::cerr << (ok ? "all tags taken" : "tags missing") << std::endl;
    return ok;
}

TEST_F(TerminalApplicationTest, EachMemberTakesTheAllocatorOfItsTag)
{
    // In this style the child starts the test program afresh instead of continuing a fork of the
    // parent, so threads the parent may have do not matter.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Passes when the child exits with 0 and its error output contains the text. `_Exit` skips
    // static destructors and buffered output, hence the flush before it.
    EXPECT_EXIT(
        {
            const bool ok = membersTakeTheirTags(d_context, d_seams);
            std::fflush(stderr);
            std::_Exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "all tags taken");
}

TEST_F(TerminalApplicationTest, TheHttpSessionPoolIsMadeOnce)
{
    create();
    kuqmt_SessionPool *pool = d_terminal->httpSessionPool();
    ASSERT_NE(nullptr, pool);
    EXPECT_EQ(pool, d_terminal->httpSessionPool());
}

// A network interface that only counts what the channel factory asks of it.
class CountingInterface : public hudp::Interface {
  public:
    // Gives the channel factory a requester to hold while refusing every session and request with
    // -1, so no connection is ever made.
    struct NullRequester : hudp::Requester {
        void cancelRequest(const hudt::Correlator &) override {}
        int  openSession(kyrma::ManagedPtr<hudp::ClientSession> *, const hudt::Correlator &,
                         std::string_view) override
        {
            return -1;
        }
        int sendRequest(std::string_view, const hudt::Request &) override { return -1; }
    };

    int requesters     = 0;
    int registered     = 0;
    int unregistered   = 0;

    // The event callback is dropped, so no network event arrives. The channel factory asks for a
    // requester when it starts, which makes this counter a count of starts.
    kyrma::ManagedPtr<hudp::Requester> createRequester(const EventCallback &) override
    {
        ++requesters;
        return kyrma::ManagedPtrUtil::make<NullRequester>(nullptr);
    }
    using hudp::Interface::registerService;
    // The using-declaration above keeps the base class's other overloads visible, which this
    // override would otherwise hide.
    int registerService(std::string_view, kyrma::ManagedPtr<hudp::Service>,
                        const hudt::RegistrationOptions &) override
    {
        ++registered;
        return 0;
    }
    // Counts the call without looking at the pointer: `registerService` takes ownership of the
    // service and lets it go when it returns.
    int unregisterService(hudp::Service *, std::string_view) override
    {
        ++unregistered;
        return 0;
    }
};

TEST_F(TerminalApplicationTest, TheHudChannelFactoryStartsOnceAndStopsAtShutdown)
{
    CountingInterface interface;
    gawm::TestKvoEnv  host(&d_clock, &d_info, &d_caches, &interface);
    d_context.d_hostEnvironment_p = &host;
    create();
    a_moxhud::ChannelFactory *factory = d_terminal->hudChannelFactory();
    ASSERT_NE(nullptr, factory);
    EXPECT_FALSE(d_terminal->isHudChannelFactoryStarted());
    moxsc::ChannelFactory::Handle handle;
    // A factory that has not been started refuses to listen, which shows that construction makes
    // it without starting it.
    EXPECT_EQ(-1, factory->listen(&handle, moxsc::ChannelFactory::Callback(), nullptr,
                                  "hv://mbus", nullptr))
        << "made stopped";

    EXPECT_EQ(0, d_terminal->startHudChannelFactory());
    EXPECT_EQ(0, d_terminal->startHudChannelFactory());
    EXPECT_TRUE(d_terminal->isHudChannelFactoryStarted());
    EXPECT_EQ(1, interface.requesters) << "started once";
    // Registers a service with the interface, so the shutdown has something to withdraw; the
    // unregistration count below relies on it.
    ASSERT_EQ(0, factory->listen(nullptr, moxsc::ChannelFactory::Callback(), nullptr,
                                 "hv://mbus", nullptr));
    EXPECT_EQ(1, interface.registered);
    // Resets the terminal while the local interface and host still exist, since stopping the
    // factory calls back into the interface.
    d_terminal.reset();
    EXPECT_EQ(1, interface.unregistered) << "the shutdown stopped the factory";
}

TEST_F(TerminalApplicationTest, WithoutANetworkInterfaceTheHudChannelFactoryDoesNotStart)
{
    create();
    // The fixture's default host has no network interface. A failed start must leave the flag
    // false, so that a later call tries again and the shutdown does not stop a factory that never
    // ran.
    EXPECT_EQ(-1, d_terminal->startHudChannelFactory());
    EXPECT_FALSE(d_terminal->isHudChannelFactoryStarted());
}

}  // close unnamed namespace
