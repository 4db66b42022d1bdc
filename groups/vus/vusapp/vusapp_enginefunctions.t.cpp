#include <vusapp_enginefunctions.h>

#include <vusapp_performanceutil.h>

#include <vibu_perftools.h>

#include <gaxm_scriptenvironmenttestutil.h>

#include <zu3i_engine.h>
#include <zu3u_profileutil.h>
#include <zu3u_v8testenvironment.h>

#include <kemd_datum.h>
#include <kemd_manageddatum.h>
#include <kivl_loggermanager.h>
#include <kivl_loggermanagerconfiguration.h>
#include <kivl_severity.h>
#include <kivl_testobserver.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

// The whole file, tests too, in a namespace of its own: the test files
// of this package are compiled in batches (UNITY_TESTS), and its
// file-local names must not meet another file's.
namespace vusapp_enginefunctions_test {
namespace {

using vusapp::EngineFunctions;
using vusapp::PerformanceUtil;

kivl_LoggerManagerConfiguration everyRecord()
{
    kivl_LoggerManagerConfiguration configuration;
    configuration.setDefaultThresholdLevels(0, kivl_Severity::e_TRACE, 0, 0);
    return configuration;
}

// What the fake idle notification and the performance tools saw.
struct Seen {
    std::vector<int> hints;
    std::vector<int> kindsDuring;
    std::vector<int> toolStates;
    bool             answer = false;
};
Seen *g_seen = nullptr;

bool fakeNotify(zukp::Engine *, int hintMs)
{
    g_seen->hints.push_back(hintMs);
    g_seen->kindsDuring.push_back(PerformanceUtil::gcTriggerKind());
    return g_seen->answer;
}

void recordToolState(int state)
{
    g_seen->toolStates.push_back(state);
}

std::string fileText(const std::string &path)
{
    std::ifstream     file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

bool exists(const std::string &path)
{
    return ::access(path.c_str(), F_OK) == 0;
}

std::string errorText(const kemd::ManagedDatum &result)
{
    if (result.datum().type() != kemd::Datum::e_ERROR) {
        return "no error";
    }
    return std::string(result.datum().theError().message());
}

class EngineFunctionsTest : public ::testing::Test {
  protected:
    EngineFunctionsTest() : d_manager(&d_observer, everyRecord())
    {
        g_seen = &d_seen;
        char pattern[] = "/tmp/vusapp_enginefunctions.XXXXXX";
        d_directory    = ::mkdtemp(pattern);
    }
    ~EngineFunctionsTest() override
    {
        EngineFunctions::setIdleNotifier(nullptr);
        vibu::PerfTools::SetGCTriggerState = nullptr;
        PerformanceUtil::setGCTriggerKind(0);
        g_seen = nullptr;
        for (const char *leaf : {"heap.json", "profile.json", "full.json"}) {
            std::remove((d_directory + "/" + leaf).c_str());
        }
        ::rmdir(d_directory.c_str());
    }

    int count(int severity, const std::string &text) const
    {
        int n = 0;
        for (const auto &p : d_observer.publications()) {
            n += p.severity == severity && p.message == text &&
                 p.category == "VUSAPP.TERMINALAPPLICATION";
        }
        return n;
    }

    // A path whose writes fail: a link to the full device (removing the
    // link leaves the device alone).
    std::string fullPath()
    {
        const std::string path = d_directory + "/full.json";
        EXPECT_EQ(0, ::symlink("/dev/full", path.c_str()));
        return path;
    }

    kivl_TestObserver               d_observer;
    kivl_LoggerManager              d_manager;
    gaxm::ScriptEnvironmentTestUtil d_env;
    Seen                            d_seen;
    std::string                     d_directory;
};

TEST_F(EngineFunctionsTest, IdleNotificationsTakeTheirHintAndRestoreTheTriggerKind)
{
    EngineFunctions::setIdleNotifier(&fakeNotify);
    vibu::PerfTools::SetGCTriggerState = &recordToolState;
    PerformanceUtil::setGCTriggerKind(1);

    const struct {
        std::optional<int> hint;
        bool               answer;
        int                expectedHint;
        const char        *record;
    } cases[] = {
        {std::nullopt, true, 1000, "Completed idle notification (1)"},
        {0, false, 0, "Completed idle notification (0)"},
        {250, true, 250, "Completed idle notification (1)"},
    };
    for (const auto &c : cases) {
        d_seen = Seen();
        d_seen.answer = c.answer;
        EXPECT_EQ(c.answer, EngineFunctions::idleNotification(&d_env.engine(), c.hint));
        ASSERT_EQ(std::vector<int>{c.expectedHint}, d_seen.hints);
        EXPECT_EQ(std::vector<int>{2}, d_seen.kindsDuring) << "JSIdle meanwhile";
        EXPECT_EQ((std::vector<int>{2, 1}), d_seen.toolStates) << "the tools see both changes";
        EXPECT_EQ(1, PerformanceUtil::gcTriggerKind());
    }
    EXPECT_EQ(3, count(kivl_Severity::e_TRACE, "Starting idle notification"));
    EXPECT_EQ(2, count(kivl_Severity::e_TRACE, "Completed idle notification (1)"));
}

TEST_F(EngineFunctionsTest, AForcedCollectionIsBoundedLoggedAndRestoresTheKind)
{
    EngineFunctions::setIdleNotifier(&fakeNotify);
    vibu::PerfTools::SetGCTriggerState = &recordToolState;
    PerformanceUtil::setGCTriggerKind(1);  // started while the pump was idle

    d_seen.answer = false;  // V8 never says it is done
    EngineFunctions::forceGarbageCollection(&d_env.engine());
    EXPECT_EQ(static_cast<std::size_t>(EngineFunctions::k_MAX_FORCED_IDLE_NOTIFICATIONS),
              d_seen.hints.size());
    for (int hint : d_seen.hints) {
        EXPECT_EQ(1000, hint);
    }
    for (int kind : d_seen.kindsDuring) {
        EXPECT_EQ(3, kind) << "ForceGC meanwhile";
    }
    EXPECT_EQ(1, PerformanceUtil::gcTriggerKind()) << "MessagePumpIdle again";
    EXPECT_EQ((std::vector<int>{3, 1}), d_seen.toolStates);

    d_seen = Seen();
    d_seen.answer = true;
    EngineFunctions::forceGarbageCollection(&d_env.engine());
    EXPECT_EQ(1u, d_seen.hints.size()) << "the first 'done' ends the loop";

    EXPECT_EQ(2, count(kivl_Severity::e_ERROR, "Starting costly forced garbage-collection cycle!"));
    EXPECT_EQ(2, count(kivl_Severity::e_ERROR, "Finished costly forced garbage-collection cycle!"));

    // And with V8 itself.
    EngineFunctions::setIdleNotifier(nullptr);
    EngineFunctions::forceGarbageCollection(&d_env.engine());
    EXPECT_EQ(1, PerformanceUtil::gcTriggerKind());
}

TEST_F(EngineFunctionsTest, HeapSnapshotsGoToTheirFileOrReportWhyNot)
{
    zukp::Engine *engine = &d_env.engine();
    kemd::ManagedDatum result;

    const std::string path = d_directory + "/heap.json";
    EngineFunctions::serializeHeapSnapshot(engine, &result, path, "first");
    EXPECT_EQ(kemd::Datum::e_NIL, result.datum().type()) << errorText(result);
    const std::string text = fileText(path);
    EXPECT_EQ(0u, text.find("{\"snapshot\":")) << text.substr(0, 40);
    EXPECT_EQ('}', text.back());

    EngineFunctions::serializeHeapSnapshot(engine, &result, d_directory + "/none/heap.json", "t");
    EXPECT_EQ("Failed to open file", errorText(result));

    const std::string full = fullPath();
    EngineFunctions::serializeHeapSnapshot(engine, &result, full, "t");
    EXPECT_EQ("Failed to write heap snapshot", errorText(result));
    EXPECT_FALSE(exists(full)) << "the partial file is deleted";
    EXPECT_TRUE(exists("/dev/full"));

    EngineFunctions::deleteAllHeapSnapshots(engine);
}

TEST_F(EngineFunctionsTest, CpuProfilesGoToDataOrFiles)
{
    kemd::ManagedDatum result;
    const kemd::Datum  userData = kemd::Datum::createInteger(7);
    const std::string  path     = d_directory + "/profile.json";

    EngineFunctions::stopCpuProfilerToFile(&result, "never", userData, false, path);
    EXPECT_EQ("JavaScript CPU profiler not running", errorText(result));
    EXPECT_FALSE(exists(path)) << "no file for a title not being profiled";

    EngineFunctions::startCpuProfiler("file");
    d_env.evaluate("let s = 0; for (let i = 0; i < 100000; ++i) { s += i; } s");
    EngineFunctions::stopCpuProfilerToFile(&result, "file", userData, true, path);
    EXPECT_EQ(kemd::Datum::e_NIL, result.datum().type()) << errorText(result);
    const std::string text = fileText(path);
    EXPECT_NE(std::string::npos, text.find("\"title\":\"file\"")) << text.substr(0, 200);
    EXPECT_NE(std::string::npos, text.find("\"rootType\":\"bottomUp\""));
    EXPECT_NE(std::string::npos, text.find("\"userData\":7"));

    EngineFunctions::startCpuProfiler("missing");
    EngineFunctions::stopCpuProfilerToFile(&result, "missing", userData, false,
                                           d_directory + "/none/p.json");
    EXPECT_EQ("Failed to open profile file for writing", errorText(result));

    const std::string full = fullPath();
    EngineFunctions::startCpuProfiler("full");
    EngineFunctions::stopCpuProfilerToFile(&result, "full", userData, false, full);
    EXPECT_EQ("Failed to write profile data", errorText(result));
    EXPECT_FALSE(exists(full)) << "the partial file is deleted";

    EngineFunctions::startCpuProfiler("data");
    EngineFunctions::stopCpuProfilerAsData(&result, "data", userData, false);
    ASSERT_EQ(kemd::Datum::e_MAP, result.datum().type()) << errorText(result);
    const kemd::Datum *title = result.datum().theMap().find("title");
    ASSERT_NE(nullptr, title);
    EXPECT_EQ("data", title->theString());
    EXPECT_EQ(0, zu3u::ProfileUtil::numRunningProfiles());
}

}  // namespace
}  // close namespace vusapp_enginefunctions_test
