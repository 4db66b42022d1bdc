#include <vibm_processhandle.h>
#include <vibm_processhandlefactory.h>

#include <kemma_countingallocator.h>
#include <kivl_loggermanager.h>
#include <mefma_taggedallocatorutil.h>
#include <mefp_countingtaggedallocatorstore.h>
#include <kivl_loggermanagerconfiguration.h>
#include <kivl_severity.h>
#include <kivl_testobserver.h>

#include <winbase_process.h>
#include <winbase_sync.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

std::string childPath()
{
    char    path[4096];
    ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    std::string self(path, n > 0 ? n : 0);
    return self.substr(0, self.rfind('/')) + "/vibm_testchild";
}

// A started test child whose standard input is a pipe (`input`, the
// parent's write end) and whose standard output is a pipe (`output`).
struct Child {
    pid_t pid    = -1;
    int   input  = -1;
    int   output = -1;
};

Child spawnChild(const std::vector<std::string> &words)
{
    int in[2], out[2];
    EXPECT_EQ(0, ::pipe2(in, O_CLOEXEC));
    EXPECT_EQ(0, ::pipe2(out, O_CLOEXEC));
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    std::string              program = childPath();
    std::vector<std::string> copy    = words;
    std::vector<char *>      argv{program.data()};
    for (auto &word : copy) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);
    Child child;
    EXPECT_EQ(0, posix_spawn(&child.pid, program.c_str(), &actions, nullptr,
                             argv.data(), environ));
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    child.input  = in[1];
    child.output = out[0];
    return child;
}

HANDLE openChild(pid_t pid)
{
    HANDLE process = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_INFORMATION |
                                     PROCESS_TERMINATE,
                                 FALSE, static_cast<DWORD>(pid));
    EXPECT_NE(nullptr, process);
    return process;
}

// Reads one line from a blocking descriptor.
std::string readLine(int fd)
{
    std::string line;
    char        c;
    while (::read(fd, &c, 1) == 1 && c != '\n') {
        line += c;
    }
    return line;
}

// Counts termination callbacks and lets a test wait for one.
class CallbackProbe {
  public:
    mefp::ProcessHandle::TerminationCallback callback()
    {
        return [this] {
            std::lock_guard<std::mutex> guard(d_mutex);
            ++d_calls;
            d_thread = std::this_thread::get_id();
            d_condition.notify_all();
        };
    }

    bool waitForCall()
    {
        std::unique_lock<std::mutex> guard(d_mutex);
        return d_condition.wait_for(guard, std::chrono::seconds(20),
                                    [this] { return d_calls > 0; });
    }

    int calls()
    {
        std::lock_guard<std::mutex> guard(d_mutex);
        return d_calls;
    }

    std::thread::id thread()
    {
        std::lock_guard<std::mutex> guard(d_mutex);
        return d_thread;
    }

  private:
    std::mutex              d_mutex;
    std::condition_variable d_condition;
    int                     d_calls = 0;
    std::thread::id         d_thread;
};

kivl_LoggerManagerConfiguration allLevelsConfig()
{
    kivl_LoggerManagerConfiguration configuration;
    configuration.setDefaultThresholdLevels(kivl_Severity::e_TRACE,
                                            kivl_Severity::e_TRACE, 0, 0);
    return configuration;
}

class ProcessHandleTest : public ::testing::Test {
  protected:
    // The records of category "VIBM.PROCESSHANDLE", as severity + message.
    std::vector<std::pair<int, std::string>> records()
    {
        std::vector<std::pair<int, std::string>> result;
        for (const auto &p : d_observer.publications()) {
            if (p.category == "VIBM.PROCESSHANDLE") {
                result.emplace_back(p.severity, p.message);
            }
        }
        return result;
    }

    kivl_TestObserver  d_observer;
    kivl_LoggerManager d_manager{&d_observer, allLevelsConfig()};
};

typedef std::pair<int, std::string> Record;

TEST_F(ProcessHandleTest, ExitByItselfRunsTheCallbackOnceOnTheWaitThread)
{
    Child               child = spawnChild({"wait", "7"});
    CallbackProbe       probe;
    vibm::ProcessHandle handle(child.pid, openChild(child.pid), -1, -1,
                               child.output);
    EXPECT_EQ(mefp::ProcessHandle::e_RUNNING, handle.state());
    EXPECT_FALSE(handle.exitCode().has_value());
    EXPECT_EQ(child.pid, handle.id());
    EXPECT_EQ(child.output, handle.standardOutput());
    EXPECT_EQ(-1, handle.standardError());
    handle.setTerminationCallback(probe.callback());

    ::close(child.input);  // the child's input ends: it exits with 7
    ASSERT_TRUE(probe.waitForCall());
    EXPECT_EQ(mefp::ProcessHandle::e_TERMINATED, handle.state());
    EXPECT_EQ(std::optional<std::int64_t>(7), handle.exitCode());
    EXPECT_NE(std::this_thread::get_id(), probe.thread());

    handle.close();
    EXPECT_EQ(1, probe.calls());
    EXPECT_EQ(mefp::ProcessHandle::e_INVALID, handle.state());
    EXPECT_EQ(-1, handle.standardOutput());
    EXPECT_EQ(-1, ::fcntl(child.output, F_GETFD));  // closed by the handle
    EXPECT_TRUE(records().empty());
}

TEST_F(ProcessHandleTest, CallbackLivesInTheTaggedAllocatorUntilClose)
{
    // Tagging, once on, stays on for the process: harmless to the other
    // tests, whose allocators are not stores.
    mefma::TaggedAllocatorUtil::enableTagging();
    mefp::CountingTaggedAllocatorStore store;
    Child                              child = spawnChild({"wait", "3"});
    {
        vibm::ProcessHandle handle(child.pid, openChild(child.pid), -1, -1,
                                   child.output, &store);
        // An empty callback takes no memory.
        handle.setTerminationCallback({});
        EXPECT_EQ(0, store.numRequests("d_terminateEvent"));

        CallbackProbe probe;
        handle.setTerminationCallback(probe.callback());
        EXPECT_EQ(1, store.numRequests("d_terminateEvent"));
        const kemma::CountingAllocator *tagged =
                                   store.countingAllocator("d_terminateEvent");
        ASSERT_NE(nullptr, tagged);
        EXPECT_GE(tagged->numBytesInUse(),
                  static_cast<std::int64_t>(
                      sizeof(mefp::ProcessHandle::TerminationCallback)));

        // Replacing it frees the first one.
        const std::int64_t one = tagged->numBytesInUse();
        handle.setTerminationCallback(probe.callback());
        EXPECT_EQ(one, tagged->numBytesInUse());

        ::close(child.input);  // exits with 3: the held callback runs
        ASSERT_TRUE(probe.waitForCall());
        EXPECT_EQ(std::optional<std::int64_t>(3), handle.exitCode());
        handle.close();
        EXPECT_EQ(0, tagged->numBytesInUse());
    }
}

TEST_F(ProcessHandleTest, CallbackRunsOutsideTheLockAndCloseWaitsForIt)
{
    Child               child = spawnChild({"wait", "2"});
    vibm::ProcessHandle handle(child.pid, openChild(child.pid), -1, -1,
                               child.output);
    std::mutex              mutex;
    std::condition_variable condition;
    bool                    started  = false;
    bool                    released = false;
    std::atomic<bool>       finished{false};
    handle.setTerminationCallback([&] {
        std::unique_lock<std::mutex> guard(mutex);
        started = true;
        condition.notify_all();
        condition.wait(guard, [&] { return released; });
        finished = true;
    });
    ::close(child.input);
    {
        std::unique_lock<std::mutex> guard(mutex);
        ASSERT_TRUE(condition.wait_for(guard, std::chrono::seconds(20),
                                       [&] { return started; }));
    }
    // The callback holds no lock of the handle while it runs.
    EXPECT_EQ(mefp::ProcessHandle::e_TERMINATED, handle.state());
    EXPECT_EQ(std::optional<std::int64_t>(2), handle.exitCode());

    std::atomic<bool> closed{false};
    bool              finishedBeforeClose = false;
    std::thread       closer([&] {
        handle.close();
        finishedBeforeClose = finished.load();
        closed              = true;
    });
    // `close` stays inside while the callback runs.
    const auto until = std::chrono::steady_clock::now() +
                       std::chrono::milliseconds(100);
    bool closedEarly = false;
    while (std::chrono::steady_clock::now() < until && !closedEarly) {
        closedEarly = closed.load();
        std::this_thread::yield();
    }
    EXPECT_FALSE(closedEarly);
    {
        std::lock_guard<std::mutex> guard(mutex);
        released = true;
        condition.notify_all();
    }
    closer.join();
    EXPECT_TRUE(finishedBeforeClose);
    EXPECT_TRUE(records().empty());
}

TEST_F(ProcessHandleTest, AnotherSignalGives128PlusItsNumber)
{
    Child               child = spawnChild({"wait", "0"});
    CallbackProbe       probe;
    vibm::ProcessHandle handle(child.pid, openChild(child.pid), -1,
                               child.input, child.output);
    handle.setTerminationCallback(probe.callback());
    ::kill(child.pid, SIGTERM);
    ASSERT_TRUE(probe.waitForCall());
    EXPECT_EQ(std::optional<std::int64_t>(128 + SIGTERM), handle.exitCode());
}

TEST_F(ProcessHandleTest, TerminateKillsWithNineAndNeverRunsTheCallback)
{
    Child               child = spawnChild({"wait", "0"});
    CallbackProbe       probe;
    vibm::ProcessHandle handle(child.pid, openChild(child.pid), -1,
                               child.input, child.output);
    handle.setTerminationCallback(probe.callback());
    handle.terminate();
    EXPECT_EQ(mefp::ProcessHandle::e_TERMINATED, handle.state());
    EXPECT_EQ(std::optional<std::int64_t>(9), handle.exitCode());
    EXPECT_TRUE(records().empty());

    handle.terminate();  // the second call only warns
    const std::string pid = std::to_string(child.pid);
    EXPECT_EQ((std::vector<Record>{
                  {kivl_Severity::e_WARN,
                   "terminate(): process " + pid +
                       " is already terminated (code: 9)"}}),
              records());
    EXPECT_EQ(0, probe.calls());
    handle.close();
    EXPECT_EQ(0, probe.calls());
}

TEST_F(ProcessHandleTest, ProcessEndedBeforeConstructionIsTerminatedAtOnce)
{
    // A started child that ended before its handle looked still had an
    // exit while its starter watched: the first callback hears it, once,
    // on the setter's thread.  A process opened by id after its end never
    // had one.
    const struct {
        bool startedChild;
        int  calls;
    } cases[] = {{true, 1}, {false, 0}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.startedChild ? "started child" : "opened by id");
        d_observer.clear();
        Child     child = spawnChild({"exit", "3"});
        siginfo_t info;
        // Wait for the end without reaping: the handle's layer reaps it.
        ASSERT_EQ(0, ::waitid(P_PID, child.pid, &info, WEXITED | WNOWAIT));
        CallbackProbe probe;
        auto          handle =
            c.startedChild
                ? std::make_unique<vibm::ProcessHandle>(
                      child.pid, openChild(child.pid), child.output,
                      child.input, -1)
                : std::make_unique<vibm::ProcessHandle>(child.pid);
        EXPECT_EQ(mefp::ProcessHandle::e_TERMINATED, handle->state());
        EXPECT_EQ(std::optional<std::int64_t>(3), handle->exitCode());
        handle->setTerminationCallback(probe.callback());
        EXPECT_EQ(c.calls, probe.calls());
        if (c.calls) {
            EXPECT_EQ(std::this_thread::get_id(), probe.thread());
        }
        handle->setTerminationCallback(probe.callback());  // told already
        handle->terminate();
        EXPECT_EQ(c.calls, probe.calls());
        EXPECT_EQ(std::optional<std::int64_t>(3), handle->exitCode());
        ASSERT_EQ(1u, records().size());
        EXPECT_EQ("terminate(): process " + std::to_string(child.pid) +
                      " is already terminated (code: 3)",
                  records()[0].second);
        if (!c.startedChild) {
            ::close(child.input);
            ::close(child.output);
        }
    }
}

TEST_F(ProcessHandleTest, ExitSeenBeforeAnyCallbackIsToldToTheFirstOne)
{
    // The wait fires while no callback is set (an owner still installing
    // its own): the first non-empty callback set gets that exit, once.
    // `terminate` and `close` in between end the handle's notifications.
    enum Between { e_NOTHING, e_TERMINATE, e_CLOSE };
    const struct {
        Between between;
        int     calls;
    } cases[] = {{e_NOTHING, 1}, {e_TERMINATE, 0}, {e_CLOSE, 0}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.between);
        Child               child = spawnChild({"wait", "6"});
        vibm::ProcessHandle handle(child.pid, openChild(child.pid), -1, -1,
                                   child.output);
        ASSERT_EQ(mefp::ProcessHandle::e_RUNNING, handle.state());
        ::close(child.input);  // exits with 6; nobody is listening
        const auto until = std::chrono::steady_clock::now() +
                           std::chrono::seconds(20);
        while (handle.state() != mefp::ProcessHandle::e_TERMINATED &&
               std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ASSERT_EQ(mefp::ProcessHandle::e_TERMINATED, handle.state());
        if (c.between == e_TERMINATE) {
            handle.terminate();
        }
        else if (c.between == e_CLOSE) {
            handle.close();
        }
        CallbackProbe probe;
        handle.setTerminationCallback({});  // an empty one hears nothing
        handle.setTerminationCallback(probe.callback());
        EXPECT_EQ(c.calls, probe.calls());
        handle.setTerminationCallback(probe.callback());
        EXPECT_EQ(c.calls, probe.calls());
        if (c.between != e_CLOSE) {
            EXPECT_EQ(std::optional<std::int64_t>(6), handle.exitCode());
        }
    }
}

TEST_F(ProcessHandleTest, CloseStopsTheWatchAndDropsTheCallback)
{
    Child               child = spawnChild({"wait", "0"});
    CallbackProbe       probe;
    auto                handle = std::make_unique<vibm::ProcessHandle>(
                                   child.pid, openChild(child.pid), -1,
                                   child.input, child.output);
    handle->setTerminationCallback(probe.callback());
    handle->close();
    EXPECT_FALSE(handle->exitCode().has_value());
    EXPECT_EQ(-1, handle->standardInput());
    handle.reset();
    // The child saw its input end (the handle closed the parent's end)
    // and exits; nobody is told.
    ::close(child.output);
    EXPECT_EQ(0, probe.calls());
}

TEST_F(ProcessHandleTest, DumpIsAttemptedAndLoggedBeforeTheKill)
{
    // No dump writer library is installed here, so the dump fails with 1
    // (no dump function) and the module-not-found error; the kill goes on.
    Child               child = spawnChild({"wait", "0"});
    vibm::ProcessHandle handle(child.pid, openChild(child.pid), -1,
                               child.input, child.output);
    handle.setDumpBaseName("vibm_testdump");
    handle.terminate();
    EXPECT_EQ(std::optional<std::int64_t>(9), handle.exitCode());
    const std::string pid = std::to_string(child.pid);
    EXPECT_EQ((std::vector<Record>{
                  {kivl_Severity::e_INFO,
                   "Attempting to create dump of process " + pid +
                       " to file 'vibm_testdump.dmp'"},
                  {kivl_Severity::e_ERROR,
                   "Failed to create dump of process " + pid +
                       ", rc = 1, gle = 126"}}),
              records());
}

TEST_F(ProcessHandleTest, FactoryHandleOfMissingProcessIsInvalidNotEmpty)
{
    const int                              missing = 2147480000;
    vibm::ProcessHandleFactory             factory;
    kyrma::ManagedPtr<mefp::ProcessHandle> handle;
    factory.create(&handle, missing, nullptr);
    ASSERT_TRUE(handle);
    EXPECT_EQ(mefp::ProcessHandle::e_INVALID, handle->state());
    EXPECT_FALSE(handle->exitCode().has_value());
    handle->terminate();
    const std::string pid = std::to_string(missing);
    EXPECT_EQ((std::vector<Record>{
                  {kivl_Severity::e_WARN,
                   "ProcessHandle(): OpenProcess failed for process " + pid +
                       ", reason: 87"},
                  {kivl_Severity::e_WARN,
                   "terminate(): process " + pid + " is invalid"}}),
              records());
}

TEST_F(ProcessHandleTest, FactoryGivesItsDumpNameAndOpensChildrenById)
{
    Child                      child = spawnChild({"wait", "4"});
    vibm::ProcessHandleFactory factory;
    EXPECT_EQ("", factory.dumpBaseName());
    {
        kyrma::ManagedPtr<mefp::ProcessHandle> plain;
        factory.create(&plain, child.pid, nullptr);
        EXPECT_EQ("", dynamic_cast<vibm::ProcessHandle &>(*plain)
                          .dumpBaseName());
    }
    factory.setDumpBaseName("quintarterm");
    kyrma::ManagedPtr<mefp::ProcessHandle> handle;
    factory.create(&handle, child.pid, nullptr);
    EXPECT_EQ("quintarterm",
              dynamic_cast<vibm::ProcessHandle &>(*handle).dumpBaseName());
    EXPECT_EQ(mefp::ProcessHandle::e_RUNNING, handle->state());
    EXPECT_EQ(-1, handle->standardInput());

    CallbackProbe probe;
    handle->setTerminationCallback(probe.callback());
    ::close(child.input);
    ASSERT_TRUE(probe.waitForCall());
    EXPECT_EQ(std::optional<std::int64_t>(4), handle->exitCode());
    ::close(child.output);
}

TEST_F(ProcessHandleTest, ProcessThatIsNotOurChildHasNoReadableExitCode)
{
    Child             child      = spawnChild({"grandchild"});
    const std::string grandchild = readLine(child.output);
    ASSERT_FALSE(grandchild.empty());

    vibm::ProcessHandleFactory             factory;
    kyrma::ManagedPtr<mefp::ProcessHandle> handle;
    factory.create(&handle, std::stoi(grandchild), nullptr);
    ASSERT_EQ(mefp::ProcessHandle::e_RUNNING, handle->state());
    CallbackProbe probe;
    handle->setTerminationCallback(probe.callback());
    ::close(child.input);  // the grandchild's input ends: it exits
    ASSERT_TRUE(probe.waitForCall());
    EXPECT_EQ(std::optional<std::int64_t>(4294967295LL), handle->exitCode());
    EXPECT_EQ((std::vector<Record>{
                  {kivl_Severity::e_ERROR,
                   "ProcessHandle(): GetExitCodeProcess for process " +
                       grandchild + " failed,  reason: 50"}}),
              records());
    ::close(child.output);
    // Reap the direct child, which no handle holds.
    ::waitpid(child.pid, nullptr, 0);
}

}  // namespace
