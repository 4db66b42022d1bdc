/*
 * Drives `TerminalApplication` through its life: construction, configuration from options or host
 * parameters, the event loop, failure handling and destruction. The fixture holds the logger, the
 * dispatcher and a set of seams; a test adjusts the seams, calls `make()`, configures the
 * application and then looks at records, counters and static state. The loop ends through a posted
 * exit code, so tests post the exit, or arrange for it, before they call `run()`. Cases that kill
 * the process or spoil its state run in a child and answer by exit code. Static state that a test
 * changes is put back for the next one.
 */
#include <vusapp_terminalapplication.h>

#include <vusapp_engineservices.h>
#include <vusapp_developercommands.h>
#include <vibu_perftools.h>

#include <vusm_loggerconfigurer.h>
#include <vust_loggerconfiguration.h>

#include <vibm_mainthreaddispatcher.h>

#include <gawa_testcaches.h>
#include <gawm_terminalapplication.h>
#include <gawm_testhost.h>

#include <vusm_dllregistry.h>
#include <vusm_timerservice.h>
#include <vusm_urlloaderregistry.h>

#include <vibc_crashutil.h>
#include <vibm_processcreator.h>
#include <vibm_processhandlefactory.h>

#include <hlzp_resolver.h>

#include <mefm_vundtimerservice.h>
#include <moxma_statcontexttaggedallocatorstore.h>
#include <moxst_statcontext.h>

#include <gaxhud_testinterface.h>
#include <kuwb_pooledblobbufferfactory.h>

#include <zu3a_scriptprofiler.h>
#include <zu3i_debugger.h>
#include <zu3i_engine.h>
#include <zu3m_garbagecollectionscheduler.h>
#include <zu3u_profileutil.h>
#include <zukt_callargs.h>
#include <zukt_callcontext.h>

#include <kemma_localsequentialallocator.h>

#include <v8.h>
#include <gawt_applicationinfo.h>
#include <gawt_terminalapplicationcontext.h>

#include <gaxt_formatnumber.h>

#include <gaxi_appmetadatamanager.h>

#include <mefm_managedeventdispatcher.h>
#include <mefma_taggedallocatorutil.h>

#include <zu3u_v8testenvironment.h>
#include <zu3u_v8testutil.h>

#include <kemd_datum.h>
#include <kivl_loggermanager.h>
#include <kivl_loggermanagerconfiguration.h>
#include <kivl_severity.h>
#include <kivl_testobserver.h>
#include <kyrs_timeinterval.h>

#include <vusapp_processwatchdog.h>
#include <vusapp_watchdoghandler.h>

#include <winuser_message.h>

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <iterator>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <csignal>

#include <dirent.h>
#include <unistd.h>
#include <functional>
#include <new>
#include <string>
#include <thread>
#include <vector>

namespace {

using vusapp::TerminalApplication;
typedef TerminalApplication::Options Options;

// Lets records down to TRACE through to the observer. The tests look for TRACE and DEBUG texts
// such as "created TerminalApplication", which a higher threshold would hold back.
kivl_LoggerManagerConfiguration appTraceConfiguration()
{
    kivl_LoggerManagerConfiguration configuration;
    configuration.setDefaultThresholdLevels(0, kivl_Severity::e_TRACE, 0, 0);
    return configuration;
}

// An option value of the kinds the command line and options file give.
struct Value {
    // The kind decides which one of the fields below `makeOptions` reads; the others keep their
    // defaults and are ignored.
    enum Kind { e_NULL, e_BOOL, e_INT, e_DOUBLE, e_TEXT } kind = e_NULL;
    bool        b = false;
    int         i = 0;
    double      d = 0;
    std::string s;
};
// One maker for each kind, so that a table row can say which datum it wants: `integer(64)` and
// `real(64)` hold the same number but become an integer and a double datum, and the heap-size rows
// try both.
Value nul() { Value v; v.kind = Value::e_NULL; return v; }
Value boolean(bool b) { Value v; v.kind = Value::e_BOOL; v.b = b; return v; }
Value integer(int i) { Value v; v.kind = Value::e_INT; v.i = i; return v; }
Value real(double d) { Value v; v.kind = Value::e_DOUBLE; v.d = d; return v; }
Value text(const std::string &s) { Value v; v.kind = Value::e_TEXT; v.s = s; return v; }

// Builds the option map from key and value pairs. Each pair assigns to the slot of its key, so an
// empty list gives empty options, and a key given twice ends with its later value.
Options makeOptions(const std::vector<std::pair<std::string, Value>> &entries)
{
    Options options;
    for (const auto &[key, value] : entries) {
        kemd::ManagedDatum &slot = options[std::pmr::string(key)];
        switch (value.kind) {
          case Value::e_NULL:   slot.assign(kemd::Datum::createNull()); break;
          case Value::e_BOOL:   slot.assign(kemd::Datum::createBoolean(value.b)); break;
          case Value::e_INT:    slot.assign(kemd::Datum::createInteger(value.i)); break;
          case Value::e_DOUBLE: slot.assign(kemd::Datum::createDouble(value.d)); break;
          case Value::e_TEXT:
            // The string reference is made from a view of the bytes in `value.s`, with no
            // allocator to copy them, so the entry has to stay alive at least until the slot has
            // taken the value.
            slot.assign(kemd::Datum::createStringRef(std::string_view(value.s), nullptr));
            break;
        }
    }
    return options;
}

// Records, and with `d_echo` also writes each message to standard error
// (what a death test's parent can see).
class EchoObserver : public kivl_TestObserver {
  public:
    // Off by default, so that tests in this process keep standard error quiet. The fault test
    // turns it on in its child, where standard error is what the parent matches.
    bool d_echo = false;
    // The base class has to record first: the echo prints `publications().back()`, which is this
    // message only once it has been stored.
    void publish(const kivl_RecordHandle &record, const kivl_Context &context) override
    {
        kivl_TestObserver::publish(record, context);
        if (d_echo) {
            std::fprintf(stderr, "%s\n", publications().back().message.c_str());
        }
    }
    using kivl_TestObserver::publish;
};

// A terminal application on this thread, with recording seams.
class TerminalApplicationTest : public ::testing::Test {
  public:
    // The seams set here replace starts of real services by counters and copied arguments. A test
    // that wants the application's own behaviour sets the seam to null before `make()`.
    TerminalApplicationTest()
    : d_manager(&d_observer, appTraceConfiguration())
    {
        // The test environment set V8 up already.
        vusapp::EngineServices::setPlatformInitializer([] { zu3u::V8TestUtil::initialize(); });
        // Crash handling changes the whole process, so it stays off here; the two tests that need
        // it turn it on inside their child process.
        seams.d_crashHandling = false;
        seams.d_focusTest = [this] { ++focusTests; };
        // Keeps the two arguments for the test to compare and starts nothing, so a row with a
        // debugger URL needs no network.
        seams.d_debuggerStarter = [this](lazp::KvoEnv *, const std::string &url, bool wait) {
            debuggerUrl  = url;
            debuggerWait = wait;
        };
        seams.d_cpuProfileStarter = [this] { ++profilesStarted; };
        // Gives back the allocator it was handed, so profiling leaves the allocation as it was,
        // and the name is what the test can check. Two names in the list would mean that two
        // stores were made.
        seams.d_memoryProfileStoreMaker =
            [this](const std::string &name, moxst::StatContext *, kyrma::Allocator *a) {
                storeNames.push_back(name);
                return a;
            };
        // The result is read at the time of the call, so a test may set `startResult` beforehand;
        // anything but 0 counts as a failed start, as `AFailedStartIsLogged` shows with 3.
        seams.d_starter = [this](TerminalApplication *) {
            ++starts;
            return startResult;
        };
    }

    // The heap size and the fatal-error handler are static in `EngineServices` and outlive the
    // application that set them. Without this reset a later test would start with the values of an
    // earlier one.
    ~TerminalApplicationTest() override
    {
        vusapp::EngineServices::setMaxOldSpaceSizeMB(0);
        vusapp::EngineServices::setFatalErrorHandler(nullptr);
    }

    // Makes an application on the fixture's dispatcher, with no blob buffer factory. Seams have to
    // be in their final state before the call. The new application becomes `current()`, so a test
    // that needs a second one first lets go of the earlier one.
    std::unique_ptr<TerminalApplication> make()
    {
        return std::make_unique<TerminalApplication>(&d_dispatcher, "/opt/sorvel/sorvel",
                                                     nullptr, seams);
    }

    // Collects the messages of exactly this severity and of the application's own category, in the
    // order they were published. Records of other components are left out, so a test may compare
    // the whole list.
    std::vector<std::string> records(int severity) const
    {
        std::vector<std::string> result;
        for (const auto &p : d_observer.publications()) {
            if (p.severity == severity && p.category == "VUSAPP.TERMINALAPPLICATION") {
                result.push_back(p.message);
            }
        }
        return result;
    }

    // Compares the whole text, not a part of it. Tests that know just the beginning of a message
    // go through `records` and look for the prefix themselves.
    bool hasRecord(int severity, const std::string &message) const
    {
        for (const std::string &m : records(severity)) {
            if (m == message) {
                return true;
            }
        }
        return false;
    }

    // Declared before the manager, which takes its address: members are constructed in this order
    // and destroyed in reverse, so the observer is there for the manager's whole life.
    EchoObserver               d_observer;
    kivl_LoggerManager         d_manager;
    // Outlives the applications made in a test body, since those are destroyed before the fixture
    // is.
    vibm::MainThreadDispatcher d_dispatcher{vibm::MainThreadDispatcherConfig()};
    TerminalApplication::Seams seams;
    int                        focusTests = 0;
    std::string                debuggerUrl;
    bool                       debuggerWait = false;
    int                        profilesStarted = 0;
    std::vector<std::string>   storeNames;
    int                        starts = 0;
    int                        startResult = 0;
};

// Checks construction and destruction as a pair: what the constructor installs for the process
// must be gone, or back to its earlier value, once the application is destroyed.
TEST_F(TerminalApplicationTest, ConstructionInstallsTheProcessWideState)
{
    // Both earlier values are read before an application exists; the checks after the inner block
    // compare against them. Comparing with null instead would fail wherever something was already
    // installed.
    gaxi::AppMetadataManager *before = gaxi::AppMetadataManager::installedManager();
    const std::new_handler previousHandler = std::get_new_handler();
    {
        auto app = make();
        EXPECT_EQ(app.get(), TerminalApplication::current());
        EXPECT_EQ(&app->appMetadataManager(), gaxi::AppMetadataManager::installedManager());
        EXPECT_EQ(&TerminalApplication::onOutOfMemory, std::get_new_handler());
        EXPECT_TRUE(app->capabilities().hasCapability("WATCHDOG_PING_IN_NATIVE"));
        EXPECT_EQ("/opt/sorvel/sorvel", app->executable());
        EXPECT_TRUE(app->launchFunction());
        // The list of names is there from the start but empty, so a reader needs no null check
        // between construction and the first `setApplicationList`.
        ASSERT_TRUE(app->applicationNameList());
        EXPECT_TRUE(app->applicationNameList()->empty());
        EXPECT_TRUE(hasRecord(kivl_Severity::e_TRACE, "created TerminalApplication"));
    }
    EXPECT_EQ(nullptr, TerminalApplication::current());
    EXPECT_EQ(before, gaxi::AppMetadataManager::installedManager());
    EXPECT_EQ(previousHandler, std::get_new_handler());
    // With the application gone the static getter gives null, which differs from the empty list
    // that it gives after `setApplicationList({})`.
    EXPECT_EQ(nullptr, TerminalApplication::applicationList(kyrs::TimeInterval(0, 0)));
}

// The exit is posted before the loop starts. `run()` must still find it, return its code unchanged
// and log it, for negative codes as well as for 0 and positive ones.
TEST_F(TerminalApplicationTest, RunEndsWithTheExitCodeOfExitProcess)
{
    for (int code : {-1, -2, -5, 0, 7}) {
        auto app = make();
        // A period of 0 turns idle notification off, as the "idle 0 off" row of the options table
        // shows, so the loop has just the posted exit to deal with.
        app->eventLoop().setIdleNotifyPeriod(0);
        TerminalApplication::exitProcess(code);
        EXPECT_EQ(code, app->run());
        EXPECT_TRUE(hasRecord(kivl_Severity::e_INFO,
                              "Exiting main event loop (exit code " +
                                  std::to_string(code) + ")"));
    }
}

TEST_F(TerminalApplicationTest, DestructionDropsCallbacksOfTheManagedDispatcher)
{
    // Lives outside the application's block because the callback holds a reference to it: a
    // callback that ran after the destruction would still count into a live variable.
    int ran = 0;
    {
        auto app = make();
        // No loop runs between this call and the end of the block, so the callback is still
        // waiting when its dispatcher is destroyed.
        app->managedDispatcher()->dispatch([&] { ++ran; });
    }
    // Whatever the main-thread dispatcher still holds is drained; the
    // callback itself was dropped with the dead managed dispatcher.
    EXPECT_EQ(0, ran);
}

// Runs one fresh application for each row and compares the state that the options can change. The
// checks that hold for any options, such as the installed fatal-error handler and the single
// start, are made for every row.
TEST_F(TerminalApplicationTest, OptionsTakeEffectAsTheTableSays)
{
    // An empty `records` asks for no particular message; messages beyond those listed are not
    // looked at. An empty `check` means that the common checks are enough.
    struct Row {
        const char                                  *effect;
        std::vector<std::pair<std::string, Value>>   options;
        int                                          maxOldSpaceMB;  // recorded
        int                                          idlePeriod;     // -99: unchanged
        std::vector<std::pair<int, std::string>>     records;
        std::function<void(TerminalApplicationTest &, TerminalApplication &)> check;
    };
    // The heap rows sit on the edges of the accepted range: 1 and 2047 are taken, while 0, 2048
    // and -5 are refused with a warning and leave the recorded size at 0. A double of 64.0 is
    // taken as 64. For the idle period both 0 and -1 end as 0, and text that is no integer leaves
    // the period alone.
    const Row rows[] = {
        {"no options", {}, 0, -99, {}, {}},
        {"heap 1 accepted", {{"v8MaxOldSpaceSizeMB", integer(1)}}, 1, -99,
         {{kivl_Severity::e_INFO, "Setting V8 maximum heap old-space size to 1 MB"}}, {}},
        {"heap 2047 accepted", {{"v8MaxOldSpaceSizeMB", integer(2047)}}, 2047, -99,
         {{kivl_Severity::e_INFO, "Setting V8 maximum heap old-space size to 2047 MB"}}, {}},
        {"heap 0 refused", {{"v8MaxOldSpaceSizeMB", integer(0)}}, 0, -99,
         {{kivl_Severity::e_WARN, "Ignoring invalid 'v8MaxOldSpaceSizeMB' value of 0"}}, {}},
        {"heap 2048 refused", {{"v8MaxOldSpaceSizeMB", integer(2048)}}, 0, -99,
         {{kivl_Severity::e_WARN, "Ignoring invalid 'v8MaxOldSpaceSizeMB' value of 2048"}}, {}},
        {"heap 64.0 accepted", {{"v8MaxOldSpaceSizeMB", real(64)}}, 64, -99,
         {{kivl_Severity::e_INFO, "Setting V8 maximum heap old-space size to 64 MB"}}, {}},
        {"heap -5 refused", {{"v8MaxOldSpaceSizeMB", integer(-5)}}, 0, -99,
         {{kivl_Severity::e_WARN, "Ignoring invalid 'v8MaxOldSpaceSizeMB' value of -5"}}, {}},
        {"idle 0 off", {{"idleNotifyPeriod", integer(0)}}, 0, 0,
         {{kivl_Severity::e_INFO, "DISABLING IDLE NOTIFICATION PERIOD"}}, {}},
        {"idle -1 off", {{"idleNotifyPeriod", integer(-1)}}, 0, 0,
         {{kivl_Severity::e_INFO, "DISABLING IDLE NOTIFICATION PERIOD"}}, {}},
        {"idle 30 on", {{"idleNotifyPeriod", integer(30)}}, 0, 30,
         {{kivl_Severity::e_INFO, "ENABLING IDLE NOTIFICATION PERIOD: 30s!"}}, {}},
        {"idle text unchanged", {{"idleNotifyPeriod", text("abc")}}, 0, -99,
         {{kivl_Severity::e_ERROR, "Could not read idleNotifyPeriod value \"abc\" as an integer"}},
         {}},
        {"focus test", {{"focusTest", boolean(true)}}, 0, -99, {},
         [](TerminalApplicationTest &t, TerminalApplication &) { EXPECT_EQ(1, t.focusTests); }},
        {"focus test false/0/empty: nothing",
         {{"focusTest", boolean(false)}, {"fullMemoryDump", text("")}}, 0, -99, {},
         [](TerminalApplicationTest &t, TerminalApplication &) {
             // `false` and empty text both count as "not set", just as the integer 0 and null do
             // in the next row. The presence of a key is therefore not enough to turn its effect
             // on.
             EXPECT_EQ(0, t.focusTests);
             EXPECT_FALSE(t.hasRecord(kivl_Severity::e_INFO, "ENABLING FULL MEMORY DUMPS"));
         }},
        {"focus test 0: nothing", {{"focusTest", integer(0)}, {"fullMemoryDump", nul()}}, 0,
         -99, {},
         [](TerminalApplicationTest &t, TerminalApplication &) { EXPECT_EQ(0, t.focusTests); }},
        {"full memory dump", {{"fullMemoryDump", integer(1)}}, 0, -99,
         {{kivl_Severity::e_INFO, "ENABLING FULL MEMORY DUMPS"}}, {}},
        {"debugger", {{"debuggerServiceUrl", text("dbg")}, {"debuggerWait", boolean(true)}},
         0, -99, {},
         [](TerminalApplicationTest &t, TerminalApplication &app) {
             // The seam has started nothing, yet the application counts its debugger as running
             // once the URL has been handed over. The next row shows that the integer 1 does not
             // count as true for `debuggerWait`, although `fullMemoryDump` accepts it.
             EXPECT_TRUE(app.isDebuggerRunning());
             EXPECT_EQ("dbg", t.debuggerUrl);
             EXPECT_TRUE(t.debuggerWait);
         }},
        {"debugger wait only for true", {{"debuggerServiceUrl", text("d")},
                                         {"debuggerWait", integer(1)}}, 0, -99, {},
         [](TerminalApplicationTest &t, TerminalApplication &) { EXPECT_FALSE(t.debuggerWait); }},
        {"profile path", {{"profilePath", text("/tmp/p.cpuprofile")}}, 0, -99, {},
         [](TerminalApplicationTest &t, TerminalApplication &app) {
             EXPECT_EQ("/tmp/p.cpuprofile", app.profilePath());
             EXPECT_EQ(1, t.profilesStarted);
         }},
        {"memory profiling once for both keys",
         {{"memoryProfiling", boolean(true)}, {"profileMemory", integer(1)}}, 0, -99, {},
         [](TerminalApplicationTest &t, TerminalApplication &app) {
             // An assertion, not an expectation, because the next line hands this pointer on. A
             // failure leaves the lambda alone, and the loop goes on with the common check that
             // follows.
             ASSERT_NE(nullptr, app.memoryStatContext());
             EXPECT_TRUE(app.statContextManager().isLive(app.memoryStatContext()));
             EXPECT_EQ(1, app.statContextManager().numLiveContexts());
             // The store is named after the executable with the class in brackets. The list has
             // exactly one entry although both keys were given, which shows that the second key
             // makes no second store.
             EXPECT_EQ(std::vector<std::string>{
                           "/opt/sorvel/sorvel(vusapp::TerminalApplication)"},
                       t.storeNames);
             EXPECT_TRUE(mefma::TaggedAllocatorUtil::isTaggingEnabled());
         }},
    };

    for (const Row &row : rows) {
        SCOPED_TRACE(row.effect);
        // The observer and the counters are shared by all rows. Left uncleared, the "64 MB" record
        // of one row could satisfy a later row, and the expected single start would become two.
        d_observer.clear();
        focusTests = profilesStarted = starts = 0;
        storeNames.clear();
        debuggerUrl.clear();
        debuggerWait = false;
        // Static state again: without this the 2047 of an accepted row would still be there when
        // the next row expects 0.
        vusapp::EngineServices::setMaxOldSpaceSizeMB(0);

        auto app = make();
        // The loop gets a period that no option in the table asks for, and the value is read back
        // into `before`. A row with -99 then proves that the options did not touch it.
        app->eventLoop().setIdleNotifyPeriod(-99);
        const int before = app->eventLoop().idleNotifyPeriod();
        app->configureEnvironment(nullptr, makeOptions(row.options));

        EXPECT_TRUE(app->isConfigured());
        EXPECT_EQ(1, starts);
        EXPECT_EQ(row.maxOldSpaceMB, vusapp::EngineServices::maxOldSpaceSizeMB());
        EXPECT_EQ(&TerminalApplication::onV8FatalError,
                  vusapp::EngineServices::fatalErrorHandler());
        // For the "idle 30 on" row this compares 30 with the loop's period; for "idle text
        // unchanged" it compares `before`, so a period reset to some default would be noticed.
        EXPECT_EQ(row.idlePeriod == -99 ? before : row.idlePeriod,
                  app->eventLoop().idleNotifyPeriod());
        for (const auto &[severity, message] : row.records) {
            EXPECT_TRUE(hasRecord(severity, message)) << message << " among " << ::testing::PrintToString(records(severity));
        }
        if (row.check) {
            // Runs while the application is still alive, as several checks read its members and
            // not just the fixture's counters.
            row.check(*this, *app);
        }
        EXPECT_TRUE(hasRecord(kivl_Severity::e_DEBUG, "Starting vusapp::TerminalApplication"));
    }
}

// The first configuration wins as a whole: the period stays 5, not 9, the starter is not called
// again, and the attempt leaves exactly one error.
TEST_F(TerminalApplicationTest, ASecondConfigurationIsRefused)
{
    auto app = make();
    app->configureEnvironment(nullptr, makeOptions({{"idleNotifyPeriod", integer(5)}}));
    app->configureEnvironment(nullptr, makeOptions({{"idleNotifyPeriod", integer(9)}}));
    EXPECT_EQ(5, app->eventLoop().idleNotifyPeriod());
    EXPECT_EQ(1, starts);
    const auto errors = records(kivl_Severity::e_ERROR);
    ASSERT_EQ(1u, errors.size());
    // Position 0 makes this a prefix check. The rest of the message prints the refused options,
    // and its exact form is left open.
    EXPECT_EQ(0u, errors[0].find("Ignoring second attempt to configure with options: "));
}

// `start` hands the starter's result back to its caller unchanged and logs any failure with bundle
// name and version joined by a dash.
TEST_F(TerminalApplicationTest, AFailedStartIsLogged)
{
    startResult = 3;
    auto app = make();
    EXPECT_EQ(3, app->start("trade", "2"));
    EXPECT_TRUE(hasRecord(kivl_Severity::e_ERROR, "Failed to start main app: trade-2"));
}

// Each call replaces the descriptor list and the list of names together. Readers get snapshots:
// one taken earlier keeps its old contents, and a new one has to be fetched to see the change.
TEST_F(TerminalApplicationTest, ApplicationListsAreReplacedWhole)
{
    auto app = make();
    // Copied into a string, so that it still holds the old name when it is compared after the
    // call.
    const std::string before = TerminalApplication::currentApplicationName();
    app->setApplicationList({});
    ASSERT_TRUE(TerminalApplication::applicationList(kyrs::TimeInterval(0, 0)));
    EXPECT_TRUE(TerminalApplication::applicationList(kyrs::TimeInterval(0, 0))->empty());
    EXPECT_TRUE(app->applicationNameList()->empty());
    EXPECT_EQ(before, TerminalApplication::currentApplicationName())
        << "an empty list leaves the current name";

    TerminalApplication::DescriptorList list;
    list.emplace_back("x", "2", "main");
    list.emplace_back("trade", "7", "entry");
    // Taken while the list is empty and looked at again after the replacement; it must still be
    // empty then, since the new names go into a new list and not into this one.
    auto oldNames = app->applicationNameList();
    app->setApplicationList(list);
    auto snapshot = TerminalApplication::applicationList(kyrs::TimeInterval(1, 0));
    ASSERT_TRUE(snapshot);
    ASSERT_EQ(2u, snapshot->size());
    EXPECT_EQ("trade", (*snapshot)[1].bundleName());
    auto names = app->applicationNameList();
    ASSERT_EQ(2u, names->size());
    // The display name is bundle, dash, version, colon, application: "x", "2" and "main" give
    // "x-2:main". With two descriptors the second one supplies the current application name.
    EXPECT_EQ("x-2:main", (*names)[0]);
    EXPECT_EQ("trade-7:entry", TerminalApplication::currentApplicationName());
    EXPECT_TRUE(oldNames->empty()) << "readers keep their old snapshot";
}

// Covers static entry points that other parts call without an application at hand, and shows how
// the loop picks up a debugger notice that came from another thread.
TEST_F(TerminalApplicationTest, ForwardersReachTheirComponents)
{
    std::string quoted;
    // The input is c"d. The result is wrapped in double quotes, and the inner quote gets a
    // backslash before it, so that the argument stays in one piece on a command line.
    TerminalApplication::quoteArgument(&quoted, "c\"d");
    EXPECT_EQ("\"c\\\"d\"", quoted);
    EXPECT_EQ(-1, TerminalApplication::launchProcess("/nonexistent/prog", {}));

    auto app = make();
    int runs = 0;
    app->eventLoop().setIdleNotifyPeriod(0);
    app->eventLoop().setDebugMessagesHook([&] { ++runs; });
    // The notice is given on a different thread and joined before the loop starts, so it is
    // certainly pending when `run()` begins. One notice must give one call of the hook.
    std::thread([] { TerminalApplication::onDebugMessagePending(); }).join();
    // A message without a window, queued ahead of the exit, so the loop has ordinary work to go
    // through before it ends.
    PostMessageW(nullptr, WM_USER + 1, 0, 0);
    TerminalApplication::exitProcess(0);
    EXPECT_EQ(0, app->run());
    EXPECT_EQ(1, runs);
}

// ---- Failure handlers (each in a child process: they change
// process-wide state for good or end the process)

std::vector<std::string> g_reports;
char *volatile           g_sink = nullptr;  // keeps the allocations real
void *volatile           g_null = nullptr;  // the address of the fault
int                      g_slept = 0;
// Takes the place of the pause in the failure handlers: it adds up the time asked for and returns
// at once. It is a plain function with a global counter because `setFailureSleep` is handed a
// function pointer, which cannot carry captures.
void countingSleep(int milliseconds) { g_slept += milliseconds; }

// The handler is called directly, with no application and no earlier handler to fall back on, so
// throwing `std::bad_alloc` is the way out that remains. The second call finds the first failure
// still marked as under way and logs that it skips.
TEST_F(TerminalApplicationTest, OutOfMemoryWithoutAnApplicationThrowsAndStaysTaken)
{
    // In this style the child starts the program anew and runs the test body up to the death
    // statement. Whatever stands before `EXPECT_EXIT` therefore runs in both processes.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child can answer just through its exit status: 3 when the checks held, 4 when one
    // failed. `_Exit` ends it at once, without destructors or exit handlers that the changed
    // process state could upset.
    EXPECT_EXIT(
        {
            std::set_new_handler(nullptr);
            bool ok = false;
            try {
                TerminalApplication::onOutOfMemory();
            }
            catch (const std::bad_alloc &e) {
                // The text tells the handler's own exception from one thrown by the standard
                // library, whose `what()` may read differently.
                ok = std::string(e.what()) == "bad allocation";
            }
            // No application: the flag stays taken, a second failure skips.
            try {
                TerminalApplication::onOutOfMemory();
            }
            catch (const std::bad_alloc &) {
            }
            const bool skipped =
                hasRecord(kivl_Severity::e_FATAL, "Skipping recursive memory failure");
            std::_Exit(ok && skipped ? 3 : 4);
        },
        ::testing::ExitedWithCode(3), "");
}

// With an application present the failure is reported and the flag is given back. Two failures in
// a row show it: both must throw and both must be reported, with no "Skipping" record in between.
TEST_F(TerminalApplicationTest, OutOfMemoryReportsThroughTheReporterAndReleasesTheFlag)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizer's allocator reports an impossible request itself";
#endif
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            seams.d_errorReporter = [](const TerminalApplication::ErrorReport &r) {
                // Flattens a report into one string with bars between the parts, so that a single
                // comparison covers message, module, type and the fatal mark. The vector is
                // global, since this lambda captures nothing.
                g_reports.push_back(r.message + "|" + r.module + "|" + r.type +
                                    (r.isFatal ? "|fatal" : ""));
            };
            TerminalApplication::setFailureSleep(&countingSleep);
            auto app = make();
            int thrown = 0;
            for (int i = 0; i < 2; ++i) {
                // The standard operator new calls the handler for a request
                // it cannot meet; the handler throws (no earlier handler).
                try {
                    // 2 to the power of 62 bytes is more than any real allocator can supply. The
                    // size is volatile, so the compiler cannot see the impossible request and
                    // reject it or reason it away.
                    volatile std::size_t huge = std::size_t(1) << 62;
                    g_sink = new char[huge];
                    // Reached just when the allocation succeeded; `thrown` then misses a count and
                    // the child exits with 4.
                    delete[] g_sink;
                }
                catch (const std::bad_alloc &e) {
                    // The comparison adds 1 or 0, so the total is 2 only if both exceptions
                    // carried the expected text. The pause is checked in the same way: two
                    // failures asking for 1000 ms each make the expected 2000.
                    thrown += std::string(e.what()) == "bad allocation";
                }
            }
            const std::string expected =
                "Fatal Error: new allocation failed (out of memory)|/opt/sorvel/sorvel|cxxoom|fatal";
            const bool ok = thrown == 2 && g_reports.size() == 2 &&
                            g_reports[0] == expected && g_slept == 2000 &&
                            hasRecord(kivl_Severity::e_FATAL,
                                      "NEW ALLOCATION FAILED (OUT OF MEMORY)") &&
                            !hasRecord(kivl_Severity::e_FATAL,
                                       "Skipping recursive memory failure");
            std::_Exit(ok ? 3 : 4);
        },
        ::testing::ExitedWithCode(3), "");
}

// A handler that was installed before the application must still get its turn. The child succeeds
// from inside that handler, so the code after the allocation is not reached on success.
TEST_F(TerminalApplicationTest, OutOfMemoryCallsTheEarlierHandler)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizer's allocator reports an impossible request itself";
#endif
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            static int earlier = 0;
            std::set_new_handler([] {
                // The first call returns, which makes `operator new` try again. That attempt fails
                // as well, the handler is called a second time, `earlier` becomes 2 and the child
                // exits with 3. Exit code 5 would mean that the allocation had returned.
                if (++earlier > 1) {
                    std::_Exit(earlier == 2 ? 3 : 4);  // the retry failed again
                }
            });
            auto app = make();
            volatile std::size_t huge = std::size_t(1) << 62;
            g_sink = new char[huge];
            delete[] g_sink;
            std::_Exit(5);
        },
        ::testing::ExitedWithCode(3), "");
}

// A directory the death test's child shares with its parent: the child
// runs the test body again and inherits the name through the environment.
std::string sharedDirectory()
{
    // In the parent the variable is not set, so a directory is made and its name exported. In the
    // child the same call finds the inherited name and returns it, and both processes look at one
    // directory.
    if (const char *inherited = std::getenv("VUSAPP_TEST_CRASH_DIR")) {
        return inherited;
    }
    // An array and not a pointer to a literal, because `mkdtemp` writes the final name over the
    // six X characters.
    char pattern[] = "/tmp/vusapp_crashXXXXXX";
    if (!::mkdtemp(pattern)) {
        // The empty string tells the caller that there is no directory; the tests assert on it
        // before they start a child.
        return std::string();
    }
    ::setenv("VUSAPP_TEST_CRASH_DIR", pattern, 1);
    return pattern;
}

// Whether `dir` holds a non-empty error log; removes `dir` and its files.
bool takeErrorLog(const std::string &dir)
{
    ::unsetenv("VUSAPP_TEST_CRASH_DIR");
    // With the variable gone, the next test that calls `sharedDirectory` makes a directory of its
    // own instead of getting the name of this one, which is removed below.
    bool report = false;
    // A directory that cannot be opened gives no report, so the caller's expectation fails instead
    // of passing unnoticed.
    if (DIR *d = ::opendir(dir.c_str())) {
        while (dirent *entry = ::readdir(d)) {
            const std::string name = entry->d_name;
            // `rfind` with position 0 can match at the start of the name alone, which makes it a
            // prefix test.
            if (name.rfind("quintarerr", 0) == 0) {
                std::ifstream in(dir + "/" + name);
                std::string   text((std::istreambuf_iterator<char>(in)), {});
                report = !text.empty();
            }
            if (name != "." && name != "..") {
                // The files have to go first, since `rmdir` removes just an empty directory. The
                // entries for the directory itself and its parent are left out.
                std::remove((dir + "/" + name).c_str());
            }
        }
        ::closedir(d);
    }
    ::rmdir(dir.c_str());
    return report;
}

// The child calls the V8 fatal-error handler by hand. Three things must follow: a report through
// the seam, an error log in the shared directory, and the end of the process with the handler's
// own status. The parent sees just the low byte of that status: 0xbb8a110c masked with 0xff is
// 0x0c, so 12 is expected.
TEST_F(TerminalApplicationTest, AV8FatalErrorEndsTheProcessWithItsStatus)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Fetched before the death statement because both sides need it: the child to point the log
    // directory there, the parent to read the log afterwards.
    const std::string dir = sharedDirectory();
    ASSERT_FALSE(dir.empty());
    EXPECT_EXIT(
        {
            seams.d_errorReporter = [](const TerminalApplication::ErrorReport &r) {
                // The report is the last thing seen before the end.
                std::fprintf(stderr, "REPORT %s %s %d\n", r.type.c_str(), r.message.c_str(),
                             r.isFatal);
            };
            TerminalApplication::setFailureSleep(&countingSleep);
            ::setenv("HALVORN_LOG_DIR", dir.c_str(), 1);
            seams.d_crashHandling = true;
            auto app = make();
            TerminalApplication::onV8FatalError("heap.cc", "out of space");
        },
        ::testing::ExitedWithCode(0xbb8a110c & 0xff),
        "REPORT v8fatal V8 Fatal Error: 'out of space' at 'heap.cc' 1");
    // Called in the parent once the child has ended, so the log is complete. The call also clears
    // away the directory.
    EXPECT_TRUE(takeErrorLog(dir)) << "the script thread's error log";
}

// The child writes through a null address. The filter has to log and write its report, and the
// process must still die of SIGSEGV and not exit normally; exit code 5 would mean that the write
// had gone through. The expected text reaches the parent through the observer's echo.
TEST_F(TerminalApplicationTest, AFaultIsReportedByTheFilter)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizer reports faults itself";
#endif
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const std::string dir = sharedDirectory();
    ASSERT_FALSE(dir.empty());
    EXPECT_EXIT(
        {
            ::setenv("HALVORN_LOG_DIR", dir.c_str(), 1);
            d_observer.d_echo = true;
            seams.d_crashHandling = true;
            auto app = make();
            *static_cast<volatile int *>(g_null) = 1;
            std::_Exit(5);
        },
        ::testing::KilledBySignal(SIGSEGV), "QUINTAR PLUS PROCESS CRASHED!");

    EXPECT_TRUE(takeErrorLog(dir)) << "the crash report";
}

// Checks the texts that a crash report takes from the application: host data, application list,
// and the limits of the caller's buffer.
TEST_F(TerminalApplicationTest, CrashReportTextsNameHostAndApplications)
{
    gawm::TestClock   clock;
    // Milliseconds, printed as seconds with three decimals: 1700000000123 becomes 1700000000.123
    // in the text below.
    clock.d_milliseconds = 1700000000123;
    gawm::TestEnvInfo info;
    gawm::TestKvoEnv  host(&clock, &info, nullptr);

    auto app = make();
    char buffer[4096];
    // Without a host environment the writer still has to terminate the buffer, which holds no
    // defined contents before this call; the result is an empty string.
    TerminalApplication::writeHostInfo(buffer, sizeof buffer, app.get());
    EXPECT_STREQ("", buffer) << "no environment yet";

    app->configureEnvironment(&host, Options());
    TerminalApplication::writeHostInfo(buffer, sizeof buffer, app.get());
    EXPECT_STREQ("GMT:          1700000000.123\nHost Serial#: 12\nUser machine: 3\n", buffer);

    // A clock that answers with an error must not spoil the report: the line stays in place and
    // shows 0.0 as the time.
    clock.d_status = -1;
    TerminalApplication::writeHostInfo(buffer, sizeof buffer, app.get());
    EXPECT_EQ(0u, std::string(buffer).find("GMT:          0.0\n")) << "no clock: 0";

    TerminalApplication::DescriptorList list;
    list.emplace_back("x", "2", "main");
    list.emplace_back("trade", "7", "entry");
    app->setApplicationList(list);
    TerminalApplication::writeApplicationList(buffer, sizeof buffer, app.get());
    const std::string text = buffer;
    EXPECT_NE(std::string::npos, text.find("Q+ Applications (2):\nQ+: x-2:main\nQ+: trade-7:entry\n"))
        << text;

    // A small buffer is filled, never overrun.
    char small[16];
    // Sixteen bytes of 'z' are laid down, but the writer is told of 8. It may use at most 7
    // characters and the terminator, so byte 8, the first one beyond its room, must still be 'z'.
    std::memset(small, 'z', sizeof small);
    TerminalApplication::writeApplicationList(small, 8, app.get());
    EXPECT_LT(std::strlen(small), 8u);
    EXPECT_EQ('z', small[8]);
}

// Several failed logs go into one report, with the message, the fields and the warnings in the
// same fixed order. The flags are static, so the test sets them and puts them back itself.
TEST_F(TerminalApplicationTest, FailedLogFilesAreReportedOnceInTheirOrder)
{
    std::vector<TerminalApplication::ErrorReport> reports;
    seams.d_errorReporter = [&](const TerminalApplication::ErrorReport &r) {
        reports.push_back(r);
    };
    // The order here is the order in which the report names the logs, so the position of a value
    // in `setFlags` says which log it stands for.
    bool *const flags[] = {&vusm::LoggerConfigurer::consoleLogFailed,
                           &vusm::LoggerConfigurer::console2LogFailed,
                           &vusm::LoggerConfigurer::wybLogFailed,
                           &vusm::LoggerConfigurer::obfuscatedLogFailed,
                           &vusm::LoggerConfigurer::plainLogFailed};
    // The values are walked in step with the flags and not counted, so a call has to give one
    // value for each of the five flags.
    auto setFlags = [&](std::initializer_list<bool> values) {
        auto it = values.begin();
        for (bool *flag : flags) {
            *flag = *it++;
        }
    };

    auto app = make();
    setFlags({false, false, false, false, false});
    app->reportLogFileFailures();
    EXPECT_TRUE(reports.empty()) << "nothing failed";

    // The configurer is not set up here: no directory, no file names.
    setFlags({true, false, true, false, true});
    app->reportLogFileFailures();
    // Reset right after the call and before the first assertion: an assertion that fails leaves
    // the test, and the flags would stay set for the tests that follow.
    setFlags({false, false, false, false, false});
    ASSERT_EQ(1u, reports.size());
    const TerminalApplication::ErrorReport &r = reports[0];
    // First, third and fifth flag are set, which gives console, wyb and plaintext. The line about
    // the missing directory stands before them.
    EXPECT_EQ("Failed to set up log file(s): \n* log directory does not exist\n"
              "* console log\n* wyb log\n* plaintext human-readable log\n",
              r.message);
    EXPECT_EQ("/opt/sorvel/sorvel", r.module);
    EXPECT_EQ("logging", r.type);
    EXPECT_FALSE(r.isFatal);
    // One field for the directory, then a path and an existence field for each failed log: 1 + 3 *
    // 2 = 7 entries. Logs that did not fail add none.
    const std::vector<std::pair<std::string, std::string>> fields{
        {"Log Directory Path", ""},
        {"Console Log Path", "[none]"},
        {"Console Log File Exists", "false"},
        {"WYB Log Path", "[none]"},
        {"WYB Log File Exists", "false"},
        {"Plaintext Log Path", "[none]"},
        {"Plaintext Log File Exists", "false"},
    };
    EXPECT_EQ(fields, r.userFields);
    EXPECT_EQ((std::vector<std::string>{"Failed to set up console log: [none]",
                                        "Failed to set up WYB log: [none]",
                                        "Failed to set up plaintext human-readable log: [none]"}),
              records(kivl_Severity::e_WARN));

    // Without a reporter nothing is logged or sent.
    reports.clear();
    d_observer.clear();
    seams.d_errorReporter = {};
    // The comma makes the order certain: the old application is destroyed before the new one is
    // constructed. A plain assignment from `make()` would construct the second while the first is
    // still current.
    auto quiet = (app.reset(), make());
    setFlags({true, true, true, true, true});
    quiet->reportLogFileFailures();
    setFlags({false, false, false, false, false});
    EXPECT_TRUE(records(kivl_Severity::e_WARN).empty());
}

// The terminal context is how the terminal side reaches the shell. The test checks that its
// pointers are the application's own objects, then calls its functions and watches the application
// change.
TEST_F(TerminalApplicationTest, TheTerminalConfigurationCarriesTheShellsServices)
{
    gawm::TestEnvInfo info;
    gawm::TestKvoEnv  host(nullptr, &info, nullptr);
    auto app = make();
    // The context comes with the configuration; before that the getter gives null.
    EXPECT_EQ(nullptr, app->terminalContext());
    app->configureEnvironment(&host, Options());
    const gawt::TerminalApplicationContext *context = app->terminalContext();
    ASSERT_NE(nullptr, context);
    EXPECT_EQ("/opt/sorvel/sorvel", std::string(context->d_executable));
    EXPECT_EQ(&host, context->d_hostEnvironment_p);
    EXPECT_EQ(&app->statContextManager(), context->d_applicationContext.statContextManager);
    EXPECT_EQ(&app->capabilities(), context->d_applicationContext.capabilities);
    EXPECT_EQ(app->managedDispatcher(), context->d_applicationContext.eventDispatcher);
    EXPECT_TRUE(context->d_engineMaker);
    EXPECT_TRUE(context->d_applicationContext.disposeEngineFunction);
    ASSERT_TRUE(context->d_numFormatCallback.has_value());
    char number[32] = {};
    char direct[32] = {};
    // The callback's output is compared with that of the formatter itself, so this test depends on
    // the two agreeing and not on one particular way of writing 1234.5.
    EXPECT_TRUE((*context->d_numFormatCallback)(number, "nc|d2", 1234.5, sizeof number));
    ASSERT_TRUE(gaxt::formatNumberInto(direct, "nc|d2", 1234.5, sizeof direct));
    EXPECT_STREQ(direct, number);

    // The list receiver replaces both lists.
    gawt::TerminalApplicationContext::ApplicationList list;
    list.emplace_back("trade", "7", "entry");
    // Called the way the terminal side would call it: the application's list of names must follow
    // without a direct call to `setApplicationList`.
    context->d_appListUpdateFunction(list);
    ASSERT_EQ(1u, app->applicationNameList()->size());
    EXPECT_EQ("trade-7:entry", (*app->applicationNameList())[0]);

    // The exit function ends the loop with its code.
    app->eventLoop().setIdleNotifyPeriod(0);
    // Like `exitProcess`, this posts the code ahead of the loop, and `run()` then returns it.
    context->d_exitFunction(-4);
    EXPECT_EQ(-4, app->run());
}

// ---- Start-up from the host link

// Environment information with a temporary directory (the stand-in has
// none).
class TempEnvInfo : public gawm::TestEnvInfo {
  public:
    std::string d_temp;
    int tempDirectory(std::string *path) override
    {
        // An empty `d_temp` plays a host without a temporary directory: the status is not 0 and
        // `path` is left untouched.
        if (d_temp.empty()) {
            return -1;
        }
        *path = d_temp;
        return 0;
    }
};

// Each failure is reported by a posted exit code, not by a return value, so the code shows up once
// the loop runs. In none of the rows is the application configured or the starter called.
TEST_F(TerminalApplicationTest, StartUpFailuresEndTheLoopWithTheirCodes)
{
    TempEnvInfo      info;
    gawm::TestKvoEnv host(nullptr, &info, nullptr);
    const vust::LoggerConfiguration logging("/var/log/x", "sorvel");

    const struct {
        const char  *effect;
        bool         withEnvironment;
        const char  *temp;
        std::string  commandLine;
        int          exitCode;
    } rows[] = {
        {"no environment", false, "/tmp", "trade", -1},
        {"no temporary directory", true, "", "trade", -5},
        {"command line does not parse", true, "/tmp", "trade --noSuchOption", -2},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.effect);
        d_observer.clear();
        // The empty string in the second row makes `tempDirectory` fail, which leads to -5. The
        // first row has a directory but passes no host, and so ends with -1.
        info.d_temp = row.temp;
        auto app = make();
        app->eventLoop().setIdleNotifyPeriod(0);
        app->onStartupParameters(row.withEnvironment ? &host : nullptr, nullptr,
                                 row.commandLine, "svc", false, {}, logging);
        EXPECT_EQ(row.exitCode, app->run());
        EXPECT_FALSE(app->isConfigured());
        EXPECT_EQ(0, starts);
        EXPECT_TRUE(hasRecord(kivl_Severity::e_INFO,
                              "Exiting terminal process: Posting WM_QUIT (exit code " +
                                  std::to_string(row.exitCode) + ")"));
        if (row.exitCode == -2) {
            EXPECT_TRUE(hasRecord(kivl_Severity::e_ERROR,
                                  "Failed to parse commandline: " + row.commandLine));
        }
    }
}

// Follows a command line all the way into the applied settings. `onStartupParameters` keeps the
// service URL and the launcher at once; the configuration waits until `run()` turns the loop.
TEST_F(TerminalApplicationTest, StartUpParametersReachTheConfiguration)
{
    TempEnvInfo      info;
    info.d_temp = "/tmp/host";
    gawm::TestKvoEnv host(nullptr, &info, nullptr);
    const vust::LoggerConfiguration logging("/var/log/x", "sorvel");
    int dummyLink = 0;

    // With no options the log path is the host's temporary directory plus "/Log", and the
    // verbosities are -1, 2 and 1. Either trace option, given as `true` or 1, raises its verbosity
    // to 5. An explicit verbosity wins over the trace: `traceJat` with `jatVerbosity` 3 gives 3,
    // and `sqeVerbosity` 0 is taken as a real value.
    const struct {
        const char *effect;
        std::string commandLine;
        bool        standardOutput;
        bool        routing;
        int         jat;
        int         sqe;
        int         verbosity;
        std::string logPath;
        int         idlePeriod;
    } rows[] = {
        {"defaults", "trade", false, false, -1, 2, 1, "/tmp/host/Log", -99},
        {"options given", "trade -e -P -v 4 -l /data/logs -I 30", true, true, -1, 2, 4,
         "/data/logs", 30},
        {"traces", "trade -o {\"traceJat\":true,\"traceSqe\":1}", false, false, 5, 5, 1,
         "/tmp/host/Log", -99},
        {"verbosities replace the traces",
         "trade -o {\"traceJat\":true,\"jatVerbosity\":3,\"sqeVerbosity\":0}", false,
         false, 3, 0, 1, "/tmp/host/Log", -99},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.effect);
        starts = 0;
        // Declared before the application in the same block, because the launcher and the starter
        // hold references to locals and must not outlive them.
        int launched = 0;
        seams.d_starter = [&](TerminalApplication *app) {
            ++starts;
            // The starter runs inside `run()`. Posting the exit here ends the loop as soon as the
            // start has happened; without it `run()` would have no reason to return.
            TerminalApplication::exitProcess(0);
            EXPECT_EQ("trade", app->startArguments().bundleName);
            return 0;
        };
        auto app = make();
        app->eventLoop().setIdleNotifyPeriod(-99);
        app->onStartupParameters(&host, &dummyLink, row.commandLine, "hv2://svc", false,
                                 [&](const std::string &, const std::vector<std::string> &) {
                                     return ++launched;
                                 },
                                 logging);
        EXPECT_EQ("hv2://svc", app->serviceUrl());
        EXPECT_EQ(1, app->launchFunction()("x", {})) << "the host's launcher";
        EXPECT_FALSE(app->isConfigured()) << "configured on the script thread";

        // This one call does the waiting configuration, calls the starter and handles the exit the
        // starter posted, which is why `isConfigured()` differs before and after it.
        EXPECT_EQ(0, app->run());
        ASSERT_TRUE(app->isConfigured());
        EXPECT_EQ(1, starts);
        EXPECT_EQ(&host, app->environment());
        EXPECT_EQ(&dummyLink, app->linkHandler());
        EXPECT_EQ(row.idlePeriod, app->eventLoop().idleNotifyPeriod());
        const vust::LoggerConfiguration *applied = app->loggingConfiguration();
        ASSERT_NE(nullptr, applied);
        EXPECT_EQ(row.standardOutput, applied->kivlStandardOutput);
        EXPECT_EQ(row.routing, applied->wybLogging);
        EXPECT_EQ(row.jat, applied->jatVerbosity);
        EXPECT_EQ(row.sqe, applied->sqeVerbosity);
        EXPECT_EQ(row.verbosity, applied->verbosity);
        EXPECT_EQ(row.logPath, std::string(applied->logPath));
        EXPECT_EQ("sorvel", std::string(applied->logFileBase)) << "the executable's name";
    }
}

// ---- The shared services

// Environment information that names the host's version.
class VersionEnvInfo : public gawm::TestEnvInfo {
  public:
    std::string d_versionText;
    int versionString(std::string *text) override
    {
        *text = d_versionText;
        return 0;
    }
};

// Shows that the services exist from construction on and that each timer service reaches the loop
// in its own way. The same application runs its loop three times, so `run()` can be entered again
// after it has ended.
TEST_F(TerminalApplicationTest, TheSharedServicesAreMadeAndServeThisThread)
{
    auto app = make();
    ASSERT_NE(nullptr, app->urlLoaderRegistry());
    ASSERT_NE(nullptr, app->processCreator());
    ASSERT_NE(nullptr, app->processHandleFactory());
    EXPECT_EQ("quintarterm", app->processHandleFactory()->dumpBaseName());
    ASSERT_NE(nullptr, app->dllRegistry());
    EXPECT_EQ(nullptr, app->scriptProfiler()) << "made by the configuration";
    ASSERT_NE(nullptr, app->gcScheduler());
    EXPECT_FALSE(app->gcScheduler()->isRunning());

    // The timer service's window belongs to this thread's loop.
    ASSERT_NE(nullptr, app->timerService());
    ASSERT_NE(nullptr, app->timerService()->window());
    app->eventLoop().setIdleNotifyPeriod(0);
    // The timer goes off after a millisecond while the loop handles this thread's messages; a
    // service whose window belonged to another thread would leave `run()` waiting.
    app->timerService()->setTimeout([] { TerminalApplication::exitProcess(5); }, 1);
    EXPECT_EQ(5, app->run());

    // The reliable timers fire on their own thread, which hands over to
    // the script thread through the managed dispatcher.
    ASSERT_NE(nullptr, app->reliableTimerService());
    // Atomic because the timer's thread writes it and this thread reads it.
    std::atomic<bool> onTimerThread{false};
    const std::thread::id scriptThread = std::this_thread::get_id();
    // The callback takes a plain pointer, as the owning one cannot be copied into it. The
    // application is still alive when it fires, because `run()` below returns only after it.
    TerminalApplication *raw = app.get();
    app->reliableTimerService()->setTimeout([&onTimerThread, scriptThread, raw] {
        onTimerThread = std::this_thread::get_id() != scriptThread;
        // The exit is sent through the dispatcher, so that it is posted on the script thread,
        // whose loop it has to end. The flag is written first and can therefore be read once
        // `run()` has returned.
        raw->managedDispatcher()->dispatch([] { TerminalApplication::exitProcess(6); });
    }, 1);
    EXPECT_EQ(6, app->run());
    EXPECT_TRUE(onTimerThread);

    // Idle collection runs until the loop ends.
    app->gcScheduler()->restart();
    EXPECT_TRUE(app->gcScheduler()->isRunning());
    TerminalApplication::exitProcess(0);
    EXPECT_EQ(0, app->run());
    EXPECT_FALSE(app->gcScheduler()->isRunning()) << "stopped by run";
}

TEST_F(TerminalApplicationTest, TheConfigurationHandsTheServicesOn)
{
    VersionEnvInfo   info;
    // 36 characters long. The crash data keeps the first 31, which is the text up to and including
    // "is-too".
    info.d_versionText = "3.18.7-host-version-text-is-too-long";
    gawm::TestKvoEnv host(nullptr, &info, nullptr);
    auto app = make();
    app->configureEnvironment(&host, Options());

    EXPECT_EQ(std::string(info.d_versionText, 0, 31), vibc::CrashUtil::hostVersion())
        << "the crash reports name the host's version";
    // The version is static in `CrashUtil`; cleared here, it does not turn up in the crash reports
    // of later tests.
    vibc::CrashUtil::setHostVersion(nullptr);

    ASSERT_NE(nullptr, app->scriptProfiler());
    const gawt::TerminalApplicationContext *context = app->terminalContext();
    ASSERT_NE(nullptr, context);
    const gaxt::ApplicationContext &services = context->d_applicationContext;
    // Compares addresses: the terminal side must share the application's services, not get a
    // second set of its own.
    EXPECT_EQ(app->timerService(), services.timerService);
    EXPECT_EQ(app->reliableTimerService(), services.reliableTimerService);
    EXPECT_EQ(app->processCreator(), services.processCreator);
    EXPECT_EQ(app->processHandleFactory(), services.processHandleFactory);

    // The heap-statistics function reads the current isolate.
    ASSERT_TRUE(services.heapStatsFunction);
    kemma::LocalSequentialAllocator<1024> arena;
    zukt::CallContext                     call(&arena);
    const kemd::Datum statistics = services.heapStatsFunction(nullptr, &call,
                                                              zukt::CallArgs());
    ASSERT_EQ(kemd::Datum::e_MAP, statistics.type());
    // `find` gives null for a missing key, hence the assertion before the value is read.
    const kemd::Datum *used = statistics.theMap().find("usedHeapSize");
    ASSERT_NE(nullptr, used);
    EXPECT_GT(used->theDouble(), 0);
}

// The CPU profile asked for by the options cannot start without an isolate, so it waits for the
// first engine. The end of the loop stops it and writes the file.
TEST_F(TerminalApplicationTest, TheFirstEngineTimesCollectionsAndRunsTheDeferredProfile)
{
    // The process id keeps the names of test runs that go on side by side apart.
    const std::string profilePath =
        ::testing::TempDir() + "vusapp_profile_" + std::to_string(::getpid()) + ".json";
    // A file left by an earlier run could satisfy the checks at the end, so it is removed before
    // the application has a chance to write.
    std::remove(profilePath.c_str());
    seams.d_cpuProfileStarter = nullptr;
    gawm::TestEnvInfo info;
    gawm::TestKvoEnv  host(nullptr, &info, nullptr);
    v8::Isolate *shared = v8::Isolate::GetCurrent();
    {
        auto app = make();
        app->configureEnvironment(&host, makeOptions({{"profilePath", text(profilePath)}}));
        EXPECT_EQ(profilePath, app->profilePath());
        // Read after the configuration and before the first engine. The count is compared relative
        // to this, since other profiles might be running already.
        const int running = zu3u::ProfileUtil::numRunningProfiles();
        {
            // Held in an inner block, so the engine is gone before the application that made it is
            // destroyed.
            kyrma::ManagedPtr<zukp::Engine> engine =
                app->terminalContext()->d_engineMaker(nullptr);
            ASSERT_TRUE(engine);
            EXPECT_EQ(running + 1, zu3u::ProfileUtil::numRunningProfiles())
                << "the \"main\" profile started with the first engine";

            // A collection runs the timing callback on the stopwatch.
            v8::Isolate *isolate = v8::Isolate::GetCurrent();
            // The engine brings its own isolate and leaves it current. The check makes sure that
            // the collection below happens there and not on the isolate the test environment set
            // up.
            ASSERT_NE(shared, isolate);
            // Makes V8 collect garbage now, so the timing callbacks run without the test having to
            // fill the heap. Afterwards the stopwatch has time on it and must be stopped again.
            isolate->LowMemoryNotification();
            EXPECT_GT(app->stopwatch().elapsedTime(), 0.0);
            EXPECT_FALSE(app->stopwatch().isRunning());

            // The loop's end writes the profile as JSON.
            app->eventLoop().setIdleNotifyPeriod(0);
            TerminalApplication::exitProcess(0);
            EXPECT_EQ(0, app->run());
            EXPECT_EQ(running, zu3u::ProfileUtil::numRunningProfiles());
        }
        // Opened after `run()` has written the file; the application itself is still alive at this
        // point.
        std::ifstream file(profilePath);
        const std::string json((std::istreambuf_iterator<char>(file)),
                               std::istreambuf_iterator<char>());
        EXPECT_NE(std::string::npos, json.find("\"title\":\"main\"")) << json;
        EXPECT_NE(std::string::npos, json.find("\"rootType\":\"topDown\"")) << json;
    }
    std::remove(profilePath.c_str());
}

// A resolver that refuses every request: the main application cannot
// start.
class RefusingResolver : public hlzp::Resolver {
  public:
    int resolve(const ResolveCallback &, std::string_view, std::string_view,
                const hlzt::ResolverOptions &) override
    {
        // Counts the request and refuses it without calling back. The count shows that the
        // terminal side really tried to run the main application.
        ++d_requests;
        return 1;
    }
    int d_requests = 0;
};

// Takes the real start path twice. Without a host no terminal environment is made at all; with a
// host it is made, its main application fails, and it is told to exit. Both log the same error,
// but just the second has an environment to ask.
TEST_F(TerminalApplicationTest, AFailedStartOfTheTerminalEnvironmentEndsTheLoop)
{
    gawa::TestCacheManager caches;
    caches.addCache("hv2.terminal");
    gawm::TestClock   clock;
    gawm::TestEnvInfo info;
    gawm::TestKvoEnv  host(&clock, &info, &caches);
    // Shared, because the terminal application gets its own reference while the test goes on
    // reading the request count.
    auto resolver = std::make_shared<RefusingResolver>();
    seams.d_starter = nullptr;
    int made = 0;
    // Builds the real terminal application and exchanges nothing but its resolver, so all other
    // steps of the start are the ones that count outside tests too.
    seams.d_terminalMaker = [&](const gawt::TerminalApplicationContext &context,
                                kyrma::Allocator                       *allocator) {
        ++made;
        gawm::TerminalApplication::Seams terminalSeams;
        terminalSeams.d_resolverMaker = [&](kuwb::BlobBufferFactory *, hlzp::Transport *,
                                            const gawm::TerminalApplication::FixedResolutions &,
                                            kyrma::Allocator *) { return resolver; };
        return kyrma::ManagedPtrUtil::make<gawm::TerminalApplication>(
            allocator, context, terminalSeams, allocator);
    };
    TerminalApplication::StartArguments start;
    start.bootstrapMode   = "basic";
    start.bundleName      = "trade";
    start.bundleVersion   = "2.1";
    start.applicationName = "main";
    {
        // Without the host's services there is no terminal environment.
        auto app = make();
        app->configureEnvironment(nullptr, nullptr, Options(), start);
        EXPECT_EQ(0, made);
        EXPECT_EQ(nullptr, app->terminalEnvironment());
        EXPECT_TRUE(hasRecord(kivl_Severity::e_ERROR, "Failed to start main app: trade-2.1"));
    }
    // Both blocks expect the same text. Without this the record of the first one would satisfy the
    // check in the second.
    d_observer.clear();
    {
        auto app = make();
        app->configureEnvironment(&host, nullptr, Options(), start);

        EXPECT_EQ(1, made);
        ASSERT_NE(nullptr, app->terminalEnvironment());
        EXPECT_EQ(1, resolver->d_requests) << "the main application was run";
        EXPECT_TRUE(hasRecord(kivl_Severity::e_ERROR, "Failed to start main app: trade-2.1"));
        EXPECT_TRUE(app->terminalEnvironment()->isQuitting()) << "told to exit";
        EXPECT_TRUE(app->hasErrorReporter());
        EXPECT_TRUE(app->terminalEnvironment()->configurer())
            << "the desktop members are added to every kernel";

        // The terminal environment's exit ends the loop through the timer
        // service and `exitProcess` (99: it never did), with -1: the main
        // application that never started has no code of its own, and its
        // failure is not a success.
        app->eventLoop().setIdleNotifyPeriod(0);
        // A way out after 10 seconds: if the terminal environment does not end the loop, the test
        // fails with 99 instead of hanging.
        app->timerService()->setTimeout([] { TerminalApplication::exitProcess(99); }, 10000);
        EXPECT_EQ(-1, app->run());
    }
    // The terminal environment went before the services it used.
    EXPECT_EQ(nullptr, TerminalApplication::current());
}

// The debugger counts as running for the application as soon as the options ask for it, but the
// service itself needs an isolate and so begins with the first engine. Destroying the application
// stops it.
TEST_F(TerminalApplicationTest, TheDebuggerServiceStartsWithTheFirstEngineAndStopsAtTheEnd)
{
    seams.d_debuggerStarter = nullptr;
    gaxhud::TestNetworkLog        log;
    gaxhud::TestInterface         network(&log);
    gawm::TestEnvInfo             info;
    gawm::TestKvoEnv              host(nullptr, &info, nullptr, &network);
    kuwb::PooledBlobBufferFactory blobs(64);
    // Declared outside the application's block and reset at the very end. The engine is still
    // alive when the service is found stopped, so it is the application's destruction that stopped
    // it.
    kyrma::ManagedPtr<zukp::Engine> engine;
    {
        // Constructed directly and not through `make()`, which would pass no blob buffer factory.
        TerminalApplication app(&d_dispatcher, "/opt/sorvel/sorvel", &blobs, seams);
        app.configureEnvironment(&host, makeOptions({{"debuggerServiceUrl", text("debugger")}}));
        EXPECT_TRUE(app.isDebuggerRunning());
        EXPECT_FALSE(zu3i::Debugger::isServiceRunning()) << "no isolate to serve yet";

        engine = app.terminalContext()->d_engineMaker(nullptr);
        ASSERT_TRUE(engine);
        EXPECT_TRUE(zu3i::Debugger::isServiceRunning());
        // Checked while the application is alive: "unregister debugger" contains this text too, so
        // after the destruction the search could no longer tell the two apart.
        EXPECT_NE(std::string::npos, log.text().find("register debugger")) << log.text();
    }
    EXPECT_FALSE(zu3i::Debugger::isServiceRunning()) << "stopped by the destruction";
    EXPECT_NE(std::string::npos, log.text().find("unregister debugger")) << log.text();
    engine.reset();
}

// With the real store in place, the application's allocator changes in the middle of its life:
// what is made afterwards, such as the script profiler, comes from the store, which itself draws
// on the original allocator.
TEST_F(TerminalApplicationTest, MemoryProfilingCountsTheLaterMembersInItsStore)
{
    seams.d_memoryProfileStoreMaker = nullptr;
    gawm::TestEnvInfo info;
    gawm::TestKvoEnv  host(nullptr, &info, nullptr);
    auto app = make();
    // Read before the configuration, since `allocator()` gives the store afterwards.
    kyrma::Allocator *original = app->allocator();
    EXPECT_EQ(nullptr, app->memoryProfileStore());
    app->configureEnvironment(&host, makeOptions({{"memoryProfiling", boolean(true)}}));

    // Gives null if the store is of another type, which the assertion below turns into a clear
    // failure.
    auto *store = dynamic_cast<moxma::StatContextTaggedAllocatorStore *>(
                                                       app->memoryProfileStore());
    ASSERT_NE(nullptr, store);
    EXPECT_EQ(store, app->allocator());
    EXPECT_EQ(original, store->underlyingAllocator());
    ASSERT_NE(nullptr, store->statContext());
    EXPECT_EQ("/opt/sorvel/sorvel(vusapp::TerminalApplication)",
              std::string(store->statContext()->name()));
    ASSERT_NE(nullptr, app->scriptProfiler()) << "made after the store, from it";
    // Destruction returns every block before the store goes (the store
    // trusts its headers: a late free would be caught here).
    app.reset();
}

// The watchdog: started at construction with the process watchdog, its
// thresholds from the options, stopped by the end of the loop; without
// "watchdogTimeout" both watchdogs stop.
TEST_F(TerminalApplicationTest, TheWatchdogFollowsConstructionOptionsAndRun)
{
    using vusapp::WatchdogHandler;
    {
        // Declared before the application, which keeps a pointer to it, so that it is destroyed
        // after it.
        vusapp::ProcessWatchdog process;
        ASSERT_EQ(0, process.start());
        auto app = std::make_unique<TerminalApplication>(&d_dispatcher, &process,
                                                         "/opt/sorvel/sorvel", nullptr, seams);
        WatchdogHandler *handler = app->watchdogHandler();
        ASSERT_NE(nullptr, handler);
        EXPECT_EQ(&process, app->processWatchdog());
        EXPECT_TRUE(handler->isStarted());
        // The heartbeat is a quarter of the smallest threshold in force: 180 s gives 45000 ms
        // here. Once the options have brought in the slow threshold of 5 s, the same rule gives
        // 1250 ms.
        EXPECT_EQ(45000, handler->heartbeatPeriod()) << "abort 180 s is the smallest";

        app->configureEnvironment(nullptr, makeOptions({{"watchdogTimeout", integer(60000)}}));
        // The option is in milliseconds, so 60000 becomes a threshold of 60 s. The abort threshold
        // stays at 180 s, and the slow one is 5 s without an option of its own.
        EXPECT_EQ(kyrs::TimeInterval(60), handler->threshold(WatchdogHandler::e_HUNG));
        EXPECT_EQ(kyrs::TimeInterval(180), handler->threshold(WatchdogHandler::e_ABORT));
        EXPECT_EQ(kyrs::TimeInterval(5), handler->threshold(WatchdogHandler::e_SLOW));
        EXPECT_EQ(kyrs::TimeInterval(480), process.interval());
        EXPECT_EQ(1250, handler->heartbeatPeriod());

        app->eventLoop().setIdleNotifyPeriod(0);
        TerminalApplication::exitProcess(0);
        EXPECT_EQ(0, app->run());
        EXPECT_TRUE(handler->isStopped());
        EXPECT_EQ(vusapp::ProcessWatchdog::e_RUNNING, process.state())
            << "the process watchdog runs through shutdown";
        // The application goes first, while the process watchdog it points to is still running;
        // only then is the watchdog stopped.
        app.reset();
        process.stop();
    }
    {
        vusapp::ProcessWatchdog process;
        ASSERT_EQ(0, process.start());
        TerminalApplication app(&d_dispatcher, &process, "/opt/sorvel/sorvel", nullptr, seams);
        // A slow-event limit alone does not keep the watchdogs going: `watchdogTimeout` is the
        // option that counts, and the configuration has stopped both by the time it returns.
        app.configureEnvironment(nullptr, makeOptions({{"slowEventTimeout", integer(2000)}}));
        EXPECT_TRUE(app.watchdogHandler()->isStopped());
        EXPECT_EQ(vusapp::ProcessWatchdog::e_STOPPED, process.state());
    }
}

// With the real profiling store in place, running out of memory also logs the allocator
// statistics. One failed allocation must give exactly one such record.
TEST_F(TerminalApplicationTest, OutOfMemoryPrintsTheMemoryProfileWhenProfiling)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizer's allocator reports an impossible request itself";
#endif
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            seams.d_memoryProfileStoreMaker = nullptr;
            seams.d_errorReporter = [](const TerminalApplication::ErrorReport &) {};
            TerminalApplication::setFailureSleep(&countingSleep);
            gawm::TestEnvInfo info;
            gawm::TestKvoEnv  host(nullptr, &info, nullptr);
            auto app = make();
            app->configureEnvironment(&host, makeOptions({{"memoryProfiling", boolean(true)}}));
            try {
                volatile std::size_t huge = std::size_t(1) << 62;
                g_sink = new char[huge];
                delete[] g_sink;
            }
            catch (const std::bad_alloc &) {
            }
            int profiles = 0;
            for (const std::string &m : records(kivl_Severity::e_FATAL)) {
                // Adds 1 for a record that begins with the heading and holds both the
                // application's store name and the closing total, so a profile that was cut short
                // does not count.
                profiles += m.rfind("Allocator stats:\n", 0) == 0 &&
                            m.find("(vusapp::TerminalApplication)") != std::string::npos &&
                            m.find("Total memory accounted for: ") != std::string::npos;
            }
            std::_Exit(profiles == 1 ? 3 : 4);
        },
        ::testing::ExitedWithCode(3), "");
}

// What the performance tools were told, through entry points the test
// sets (no library is loaded beside the test program).
std::vector<std::string> s_toolCalls;

// Covers both directions: the application tells the tools its names and its bundle, and a command
// from the tools comes back to the application's script thread.
TEST_F(TerminalApplicationTest, ThePerformanceToolsHearTheApplicationAndReachItsScriptThread)
{
    auto app = make();
    ASSERT_TRUE(vibu::PerfTools::actionsFunction()) << "the command handler is installed";
    s_toolCalls.clear();
    // The entry points are static, so these lambdas capture nothing and write to the vector at
    // file level. They stay in place until `clear()` at the end.
    vibu::PerfTools::SetApplicationNameList = [](int count, const char **names) {
        std::string call = "names " + std::to_string(count);
        for (int i = 0; i < count; ++i) {
            call += std::string(" ") + names[i];
        }
        s_toolCalls.push_back(call);
    };
    vibu::PerfTools::SetAppBundleName = [](const char *first, const char *second) {
        s_toolCalls.push_back(std::string("bundle ") + first + " " + second);
    };
    vibu::PerfTools::CrashLogData = [](char *buffer, int room) {
        // `snprintf` returns the length of the text, which tells the report writer how much of the
        // buffer the tools used.
        return std::snprintf(buffer, room, "tools data\n");
    };

    TerminalApplication::DescriptorList list;
    list.emplace_back("x", "2", "main");
    list.emplace_back("trade", "7", "entry");
    app->setApplicationList(list);
    EXPECT_EQ(0, app->start("trade", "7"));
    // The order matters as well: the names come from `setApplicationList`, the bundle from the
    // `start` that follows it.
    EXPECT_EQ((std::vector<std::string>{"names 2 x-2:main trade-7:entry", "bundle trade 7"}),
              s_toolCalls);

    std::vector<char> report(65536);
    TerminalApplication::writeApplicationList(report.data(), static_cast<int>(report.size()),
                                              app.get());
    const std::string text(report.data());
    const std::size_t data = text.find("tools data\n");
    EXPECT_NE(std::string::npos, data) << text;
    EXPECT_LT(data, text.find("Q+ Applications (2):")) << text;

    // A command delivered on the library's own thread runs on the script
    // thread, through the application's dispatcher.
    const vusapp::DeveloperCommands::Actions saved = vusapp::DeveloperCommands::actions();
    int trees = 0;
    vusapp::DeveloperCommands::actions().openMemoryTree = [&trees] { ++trees; };
    // The thread is joined before the count is read: the 0 below shows that the command was handed
    // over and did not run on the calling thread. Draining the dispatcher here then runs it.
    std::thread([] { vibu::PerfTools::actionsFunction()("memory-tree", "", 0); }).join();
    EXPECT_EQ(0, trees);
    d_dispatcher.drain();
    EXPECT_EQ(1, trees);

    // The replaced action holds a reference to the local `trees`, which ends with this test; a
    // later call through it would touch a dead variable.
    vusapp::DeveloperCommands::actions() = saved;
    vibu::PerfTools::clear();
}

}  // namespace
