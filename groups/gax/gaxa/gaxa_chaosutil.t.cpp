#include <gaxa_chaosutil.h>

#include <gaxm_scriptenvironmenttestutil.h>

#include <vibc_crashutil.h>
#include <windbghelp_exception.h>

#include <mefm_watchdog.h>
#include <mefma_taggedallocatorutil.h>
#include <mefp_taggedallocatorstore.h>
#include <zukp_scriptobject.h>

#include <kivl_loggermanager.h>
#include <kivl_loggermanagerconfiguration.h>
#include <kivl_observer.h>
#include <kivl_record.h>
#include <kivl_recordattributes.h>
#include <kivl_severity.h>
#include <kivl_testobserver.h>
#include <kyrma_allocator.h>

#include <zu3u_v8testenvironment.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace {

// Writes each record at once to standard error, as a process's log would
// have it before the process ends.
class StderrObserver : public kivl_Observer {
  public:
    void publish(const kivl_RecordHandle &record,
                 const kivl_Context &) override
    {
        const kivl_RecordAttributes &fields = record->fixedFields();
        std::string line = std::to_string(fields.severity()) + " "
                           + std::string(fields.category()) + " "
                           + std::string(fields.message()) + "\n";
        const ssize_t ignored = ::write(2, line.data(), line.size());
        (void)ignored;
    }
};

kivl_LoggerManagerConfiguration everyRecord()
{
    kivl_LoggerManagerConfiguration configuration;
    configuration.setDefaultThresholdLevels(0, kivl_Severity::e_TRACE, 0, 0);
    return configuration;
}

// Counts the bytes it hands out (from the global heap) and keeps no list,
// so that leaked blocks are simply never given back.
class CountingAllocator : public kyrma::Allocator {
  public:
    void *allocate(size_type size) override
    {
        d_allocated += size;
        return ::operator new(size);
    }
    void deallocate(void *address) override { ::operator delete(address); }

    std::atomic<std::size_t> d_allocated{0};
};

// A store of tagged allocators that records the tags asked for; the leaks
// tag has a counting allocator of its own, every other tag is the store.
class RecordingStore : public kyrma::Allocator,
                       public mefp::TaggedAllocatorStore {
  public:
    void *allocate(size_type size) override { return ::operator new(size); }
    void  deallocate(void *address) override { ::operator delete(address); }
    kyrma::Allocator *allocator(const char *tag) override
    {
        std::lock_guard<std::mutex> guard(d_mutex);
        d_tags.insert(tag);
        if (std::string_view(tag) == "d_leaksAllocator_p") {
            return &d_leaks;
        }
        return this;
    }

    std::mutex            d_mutex;
    std::set<std::string> d_tags;
    CountingAllocator     d_leaks;
};

LONG reportCrash(EXCEPTION_POINTERS *pointers)
{
    vibc::CrashUtil::handleUnhandledException(pointers);
    return EXCEPTION_CONTINUE_SEARCH;  // the signal's default action ends it
}

// Where the child of process `parent` writes its crash report.
std::string crashDirectory(pid_t parent)
{
    return ::testing::TempDir() + "gaxa_chaosutil_" + std::to_string(parent);
}

// In the child: logs to standard error, reports crashes into
// `directory`, and runs `source`; returns only when the script does.
void runInChild(const std::string &directory, const char *source)
{
    struct rlimit noCore = {0, 0};
    ::setrlimit(RLIMIT_CORE, &noCore);
    StderrObserver                  observer;
    kivl_LoggerManager              manager(&observer, everyRecord());
    ::mkdir(directory.c_str(), 0700);
    vibc::CrashUtil::initialize("chaoserr", "chaosdmp", directory.c_str());
    SetUnhandledExceptionFilter(&reportCrash);
    gaxm::ScriptEnvironmentTestUtil env;
    env.evaluate(source);
}

std::string readFile(const std::string &path)
{
    std::ifstream     in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class ChaosUtilDeathTest : public ::testing::Test {
  protected:
    void SetUp() override
    {
        GTEST_FLAG_SET(death_test_style, "threadsafe");
    }
};

TEST_F(ChaosUtilDeathTest, EndingMethodsLogFirstAndEndThroughTheCrashHandler)
{
    struct Case {
        const char *d_source;
        const char *d_message;
    } cases[] = {
        {"kernel.chaos.crash()", "Initiating process crash\\.\\.\\."},
        {"kernel.chaos.corruptHeap()", "Initiating heap corruption\\.\\.\\."},
        {"kernel.chaos.corruptStack()", "Initiating stack corruption\\.\\.\\."},
        {"kernel.chaos.stackOverflow()", "Initiating stack overflow\\.\\.\\."},
        // Extra arguments are ignored.
        {"kernel.chaos.crash(1, 'two')", "Initiating process crash\\.\\.\\."},
    };
    const std::string directory = crashDirectory(::getpid());
    for (const Case &c : cases) {
        std::remove((directory + "/chaoserr.log").c_str());
        // The FATAL record comes first, then nothing more of the script:
        // "after" would show if the call returned.
        EXPECT_EXIT(
            {
                runInChild(crashDirectory(::getppid()),
                           (std::string(c.d_source) + "; print('after')").c_str());
                std::_Exit(0);
            },
            ::testing::KilledBySignal(gaxa::ChaosUtil::k_FATAL_SIGNAL),
            std::string("\n32 GAXA\\.CHAOSUTIL ") + c.d_message + "\n$")
            << c.d_source;
        // The crash reporter ran in the child.
        EXPECT_NE("", readFile(directory + "/chaoserr.log")) << c.d_source;
    }
    std::remove((directory + "/chaoserr.log").c_str());
    ::rmdir(directory.c_str());
}

TEST(ChaosUtilTest, HangKeepsTheScriptThread)
{
    // The child is this program again, running only the helper test below.
    const std::string output = ::testing::TempDir() + "gaxa_chaosutil_hang_"
                               + std::to_string(::getpid());
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, output.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    std::string self   = "/proc/self/exe";
    std::string filter = "--gtest_filter=ChaosUtilTest.DISABLED_HangChild";
    std::string also   = "--gtest_also_run_disabled_tests";
    char       *argv[] = {self.data(), filter.data(), also.data(), nullptr};
    std::vector<std::string> variables = {"GAXA_CHAOSUTIL_HANG_CHILD=1"};
    std::vector<char *>      envp;
    for (std::string &v : variables) {
        envp.push_back(v.data());
    }
    for (char **e = environ; *e; ++e) {
        envp.push_back(*e);
    }
    envp.push_back(nullptr);
    pid_t child = -1;
    ASSERT_EQ(0, posix_spawn(&child, self.c_str(), &actions, nullptr, argv,
                             envp.data()));
    posix_spawn_file_actions_destroy(&actions);

    // Wait (with a deadline) until the child has logged, then give it
    // 200 ms more: it must still be there.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (readFile(output).find("Initiating process hang...") == std::string::npos
           && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_NE(std::string::npos,
              readFile(output).find("32 GAXA.CHAOSUTIL Initiating process hang...\n"));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    int status = 0;
    ASSERT_EQ(0, ::waitpid(child, &status, WNOHANG)) << readFile(output);
    EXPECT_EQ(std::string::npos, readFile(output).find("after"));
    ASSERT_EQ(0, ::kill(child, SIGKILL));
    ASSERT_EQ(child, ::waitpid(child, &status, 0));
    EXPECT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(SIGKILL, WTERMSIG(status));
    std::remove(output.c_str());
}

// Not a test of its own: the child of `HangKeepsTheScriptThread`.
TEST(ChaosUtilTest, DISABLED_HangChild)
{
    if (!std::getenv("GAXA_CHAOSUTIL_HANG_CHILD")) {
        GTEST_SKIP();
    }
    StderrObserver                  observer;
    kivl_LoggerManager              manager(&observer, everyRecord());
    gaxm::ScriptEnvironmentTestUtil env;
    env.evaluate("kernel.chaos.hang(); print('after')");
    std::fputs("after\n", stderr);  // reached only if "hang" returned
}

TEST(ChaosUtilTest, LeakTakesFromTheLeaksAllocatorAndReturns)
{
    kivl_TestObserver               observer;
    kivl_LoggerManager              manager(&observer, everyRecord());
    CountingAllocator               counting;
    gaxm::ScriptEnvironmentTestUtil env;
    kyrma::ManagedPtr<zukp::ScriptObject> object =
                                gaxa::ChaosUtil::create(&env.engine(), &counting);
    auto *chaos = dynamic_cast<gaxa::ChaosUtil *>(object->hostedObject());
    ASSERT_NE(nullptr, chaos);
    // Tagging is off: the leaks come from the object's own allocator.
    EXPECT_EQ(&counting, chaos->leaksAllocator());
    env.setGlobal("chaos", object.get());
    EXPECT_EQ("Native$gaxa::ChaosUtil",
              env.evaluate("Object.getPrototypeOf(chaos).constructor.name"));

    auto chaosMessages = [&] {
        std::vector<std::string> messages;
        for (const auto &p : observer.publications()) {
            if (p.category == "GAXA.CHAOSUTIL") {
                EXPECT_EQ(kivl_Severity::e_FATAL, p.severity);
                messages.push_back(p.message);
            }
        }
        return messages;
    };

    std::size_t before = counting.d_allocated;
    EXPECT_EQ("returned", env.evaluate("chaos.leak(0); 'returned'"));
    EXPECT_LT(counting.d_allocated - before, 64u);

    before = counting.d_allocated;
    EXPECT_EQ("null", env.evaluate("String(chaos.leak(1048576))"));
    EXPECT_GE(counting.d_allocated - before, 1048576u);

    EXPECT_EQ("null", env.evaluate("String(chaos.leak(4294967295.0 - 4294967294))"));
    EXPECT_EQ((std::vector<std::string>{"Leaking 0 bytes...",
                                        "Leaking 1048576 bytes...",
                                        "Leaking 1 bytes..."}),
              chaosMessages());

    // Refused in the binding layer: nothing logged, nothing allocated.
    before = counting.d_allocated;
    for (const char *bad : {"chaos.leak(-1)", "chaos.leak('10')", "chaos.leak()",
                            "chaos.leak(4294967296)", "chaos.leak(1.5)"}) {
        EXPECT_EQ(0u, env.evaluate(bad).find("error 1: Uncaught Error: Type Error"))
            << bad;
    }
    EXPECT_EQ(before, counting.d_allocated.load());
    EXPECT_EQ(3u, chaosMessages().size());

    // The leaked block outlives the object.
    object.reset();
    env.collectGarbage();
    EXPECT_GE(counting.d_allocated.load(), 1048576u);
}

TEST_F(ChaosUtilDeathTest, TaggedAllocationCountsLeaksUnderTheirTag)
{
    // Tagging, once on, stays on for the process: a child of its own.
    EXPECT_EXIT(
        {
            mefma::TaggedAllocatorUtil::enableTagging();
            RecordingStore                           store;
            mefm::Watchdog                           dog;
            gaxm::ScriptEnvironmentTestUtil::Options options;
            options.d_watchdog = &dog;
            gaxm::ScriptEnvironmentTestUtil env(options, &store);
            env.evaluate("kernel.chaos.leak(4096)");
            bool ok = store.d_leaks.d_allocated >= 4096;
            for (const char *tag : {"chaos", "d_leaksAllocator_p", "TimeUtil",
                                    "ResolveUtil", "watchdog"}) {
                ok = ok && store.d_tags.count(tag) == 1;
            }
            std::fputs(ok ? "tags as expected\n" : "tags missing\n", stderr);
            std::_Exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "tags as expected");
}

TEST(ChaosUtilTest, KernelDefinesChaos)
{
    gaxm::ScriptEnvironmentTestUtil env;
    EXPECT_EQ("corruptHeap,corruptStack,crash,hang,leak,stackOverflow",
              env.evaluate("['corruptHeap', 'corruptStack', 'crash', 'hang',"
                           " 'leak', 'stackOverflow'].filter(function (n) {"
                           "    return typeof kernel.chaos[n] === 'function';"
                           "}).join()"));
    EXPECT_EQ("Native$gaxa::ChaosUtil",
              env.evaluate("Object.getPrototypeOf(kernel.chaos).constructor.name"));
}

}  // close unnamed namespace
