#include <vusapp_developercommands.h>

#include <vibu_perftools.h>

#include <mefp_eventdispatcher.h>

#include <moxma_statcontexttaggedallocatorstore.h>
#include <moxst_statcontext.h>
#include <moxst_statvalue.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using vusapp::DeveloperCommands;

// The script thread's queue: functors wait until the test runs them.
struct QueueDispatcher : mefp::EventDispatcher {
    void dispatch(const Event &event) override
    {
        std::lock_guard<std::mutex> guard(mutex);
        queue.push_back(event);
    }
    std::size_t size()
    {
        std::lock_guard<std::mutex> guard(mutex);
        return queue.size();
    }
    void runAll()
    {
        std::deque<Event> events;
        {
            std::lock_guard<std::mutex> guard(mutex);
            events.swap(queue);
        }
        for (Event &event : events) {
            event();
        }
    }
    std::mutex        mutex;
    std::deque<Event> queue;
};

std::string readFile(const std::string &path)
{
    std::ifstream      in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Runs in a fresh directory of its own, with recording actions.
class DeveloperCommandsTest : public ::testing::Test {
  protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/vusapp_devcmdXXXXXX";
        ASSERT_NE(nullptr, ::mkdtemp(pattern));
        directory = pattern;
        char cwd[4096];
        ASSERT_NE(nullptr, ::getcwd(cwd, sizeof cwd));
        previous = cwd;
        ASSERT_EQ(0, ::chdir(directory.c_str()));

        saved = DeveloperCommands::actions();
        DeveloperCommands::actions() = {
            [this](std::string_view flags) { log.push_back("flags:" + std::string(flags)); },
            [this] { log.push_back("gc"); },
            [this] { log.push_back("tree"); }};
        host.scriptThread = &queue;
        host.toolkitLoaded = [this] { return toolkitLoaded; };
        host.applicationName = [] { return std::string("Blotter 2/main"); };
        host.memoryProfile = [this] { return profile; };
    }
    void TearDown() override
    {
        DeveloperCommands::actions() = saved;
        ASSERT_EQ(0, ::chdir(previous.c_str()));
        std::system(("rm -rf " + directory).c_str());
    }

    std::string                  directory;
    std::string                  previous;
    DeveloperCommands::Actions   saved;
    DeveloperCommands::Host      host;
    QueueDispatcher              queue;
    std::vector<std::string>     log;
    bool                         toolkitLoaded = false;
    moxst::StatContext          *profile = nullptr;
};

TEST_F(DeveloperCommandsTest, CommandsFromAForeignThreadRunOnTheScriptThread)
{
    std::thread([this] {
        std::string flags = "--max-lazy --trace-gc";
        DeveloperCommands::handleCommand(&host, "v8option", flags.c_str(), 0);
        flags.assign("overwritten");  // the text was copied before the hop
        DeveloperCommands::handleCommand(&host, "memory-tree", nullptr, 0);
        DeveloperCommands::handleCommand(&host, "force-gc", "", 0);
    }).join();
    EXPECT_TRUE(log.empty()) << "nothing runs on the delivering thread";
    ASSERT_EQ(3u, queue.size());
    queue.runAll();
    EXPECT_EQ((std::vector<std::string>{"flags:--max-lazy --trace-gc", "tree"}), log)
        << "no forced collection before the web toolkit exists";

    log.clear();
    toolkitLoaded = true;
    DeveloperCommands::handleCommand(&host, "force-gc", "", 0);
    queue.runAll();
    EXPECT_EQ(std::vector<std::string>{"gc"}, log);
}

TEST_F(DeveloperCommandsTest, OnlyExactNamesAreCommands)
{
    toolkitLoaded = true;
    for (const char *name : {"V8option", "force-gc ", "Memory-tree", "dump-memory\t", "", "gc"}) {
        DeveloperCommands::handleCommand(&host, name, "x", 0);
    }
    DeveloperCommands::handleCommand(&host, nullptr, "x", 0);
    DeveloperCommands::handleCommand(nullptr, "force-gc", "x", 0);  // no terminal application
    EXPECT_EQ(0u, queue.size());
    EXPECT_TRUE(log.empty());
}

TEST_F(DeveloperCommandsTest, FileNamesKeepLettersDigitsDotsAndDashes)
{
    const struct {
        const char *name;
        const char *file;
    } k_CASES[] = {
        {"Blotter 2/main", "sorvel-memory-Blotter-2-main.log"},
        {"a.b-c_d", "sorvel-memory-a.b-c-d.log"},
        {"", "sorvel-memory-.log"},
        {"\xc3\xa9t\xc3\xa9", "sorvel-memory---t--.log"},
    };
    for (const auto &c : k_CASES) {
        EXPECT_EQ(c.file, DeveloperCommands::reportFileName(c.name)) << c.name;
    }
}

TEST_F(DeveloperCommandsTest, TheReportHoldsItsSectionsInOrder)
{
    vibu::PerfTools::GetMemoryStats = [](char *buffer, int capacity, int level) {
        return std::snprintf(buffer, capacity, "library level %d\n", level);
    };
    DeveloperCommands::handleCommand(&host, "dump-memory", "", 0);
    queue.runAll();
    vibu::PerfTools::GetMemoryStats = nullptr;

    const std::string text = readFile("sorvel-memory-Blotter-2-main.log");
    const std::string start =
        "Memory Stats Summary:\nlibrary level 0\n\nTagged Allocator Detail:\n"
        "\n\nPerformance statistics\n";
    EXPECT_EQ(0u, text.find(start)) << text;
    const std::size_t tracker = text.find("kvodatamodel: shim allocator:");
    EXPECT_NE(std::string::npos, tracker) << text;
    const std::size_t detail = text.find("\nMemory Stats Detail:\nlibrary level 1\n");
    EXPECT_NE(std::string::npos, detail) << text;
    EXPECT_LT(tracker, detail);
    EXPECT_EQ(text.size(), detail + std::strlen("\nMemory Stats Detail:\nlibrary level 1\n"));

    // Without the library the two sections are empty.
    ASSERT_EQ(0, DeveloperCommands::reportNativeMemory(host, 0));
    const std::string bare = readFile("sorvel-memory-Blotter-2-main.log");
    EXPECT_EQ(0u, bare.find("Memory Stats Summary:\n\nTagged Allocator Detail:\n")) << bare;
    EXPECT_EQ(bare.size() - std::strlen("\nMemory Stats Detail:\n"),
              bare.rfind("\nMemory Stats Detail:\n"));
}

std::string detailOf(const std::string &text)
{
    const std::size_t at = text.find("\nTagged Allocator Detail:\n");
    const std::size_t end = text.find("\n\nPerformance statistics\n");
    return text.substr(at + 26, end - at - 26);
}

TEST_F(DeveloperCommandsTest, TheTaggedAllocatorDetailFollowsTheLevel)
{
    // Level 0: one line for a root context that holds a single value.
    moxst::StatContextConfiguration config("main");
    config.value("Memory", moxst::StatValue::e_CONTINUOUS, 1);
    moxst::StatContext single(config);
    single.adjustValue(0, 4096);
    profile = &single;
    ASSERT_EQ(0, DeveloperCommands::reportNativeMemory(host, 0));
    EXPECT_EQ("main: 4096\n", detailOf(readFile("sorvel-memory-Blotter-2-main.log")));

    // Other levels: the memory table of a profile store, that many levels
    // deep (-1: all).
    moxst::StatContext                     root(moxst::StatContextConfiguration("process"));
    moxma::StatContextTaggedAllocatorStore store(&root, "app", nullptr);
    kyrma::Allocator *engine = store.allocator("d_engine");
    kyrma::Allocator *deeper = static_cast<moxma::StatContextTaggedAllocatorStore *>(engine)
                                   ->allocator("d_heap");
    void *a = engine->allocate(1000);
    void *b = deeper->allocate(3000);
    profile = store.statContext();

    ASSERT_EQ(0, DeveloperCommands::reportNativeMemory(host, -1));
    std::string detail = detailOf(readFile("sorvel-memory-Blotter-2-main.log"));
    EXPECT_NE(std::string::npos, detail.find("d_engine")) << detail;
    EXPECT_NE(std::string::npos, detail.find("d_heap")) << detail;

    ASSERT_EQ(0, DeveloperCommands::reportNativeMemory(host, 1));
    detail = detailOf(readFile("sorvel-memory-Blotter-2-main.log"));
    EXPECT_NE(std::string::npos, detail.find("d_engine")) << detail;
    EXPECT_EQ(std::string::npos, detail.find("d_heap")) << "two levels down: " << detail;

    // Memory profiling off: nothing.
    profile = nullptr;
    ASSERT_EQ(0, DeveloperCommands::reportNativeMemory(host, -1));
    EXPECT_EQ("", detailOf(readFile("sorvel-memory-Blotter-2-main.log")));
    deeper->deallocate(b);
    engine->deallocate(a);
}

TEST_F(DeveloperCommandsTest, AFileThatCannotBeCreatedIsReportedAndNothingIsWritten)
{
    ASSERT_EQ(0, ::mkdir("sorvel-memory-Blotter-2-main.log", 0700));  // a folder in the way
    EXPECT_EQ(-1, DeveloperCommands::reportNativeMemory(host, 0));
    struct stat status;
    ASSERT_EQ(0, ::stat("sorvel-memory-Blotter-2-main.log", &status));
    EXPECT_TRUE(S_ISDIR(status.st_mode));
}

}  // namespace
