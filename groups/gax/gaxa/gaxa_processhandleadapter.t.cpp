#include <gaxa_processhandleadapter.h>

#include <gaxm_scriptenvironmenttestutil.h>

#include <mefp_processcreator.h>
#include <mefp_processhandle.h>

#include <vibm_processcreator.h>
#include <vibm_processhandlefactory.h>

#include <kivl_loggermanager.h>
#include <kivl_loggermanagerconfiguration.h>
#include <kivl_severity.h>
#include <kivl_testobserver.h>

#include <zu3u_v8testenvironment.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

// The whole file, tests too, in a namespace of its own: the test files
// of this package are compiled in batches (UNITY_TESTS), and its
// file-local names must not meet another file's.
namespace gaxa_processhandleadapter_test {
namespace {

using Clock = std::chrono::steady_clock;

const std::chrono::seconds k_LIMIT(20);

kivl_LoggerManagerConfiguration everyRecord()
{
    kivl_LoggerManagerConfiguration configuration;
    configuration.setDefaultThresholdLevels(0, kivl_Severity::e_TRACE, 0, 0);
    return configuration;
}

std::string attempt(gaxm::ScriptEnvironmentTestUtil &env,
                    const std::string               &script)
{
    return env.evaluate("(function () { try { return String(" + script
                        + "); } catch (e) { return 'threw ' + e.message; } "
                          "})()");
}

// Runs queued events as the script thread does until `script` gives
// `expected`; false after `k_LIMIT`.
bool pumpUntil(gaxm::ScriptEnvironmentTestUtil &env,
               const std::string               &script,
               const std::string               &expected)
{
    const Clock::time_point end = Clock::now() + k_LIMIT;
    for (;;) {
        env.pump();
        if (env.evaluate(script) == expected) {
            return true;
        }
        const Clock::time_point now = Clock::now();
        if (now >= end) {
            return false;
        }
        env.dispatcher().waitForEvent(
            std::chrono::duration_cast<std::chrono::milliseconds>(end - now));
    }
}

// The environment with the real process creator and handle factory.
struct RealProcesses {
    RealProcesses()
    : d_env(options())
    {
    }

    gaxm::ScriptEnvironmentTestUtil::Options options()
    {
        gaxm::ScriptEnvironmentTestUtil::Options options;
        options.d_processCreator       = &d_creator;
        options.d_processHandleFactory = &d_factory;
        return options;
    }

    vibm::ProcessCreator            d_creator;
    vibm::ProcessHandleFactory      d_factory;
    gaxm::ScriptEnvironmentTestUtil d_env;
};

// The real creator, handing each child out only once its handle has seen
// it end: the adapter then comes to a process that ended before the adapter
// set its exit functor, as on a loaded machine.
class LateCreator : public mefp::ProcessCreator {
  public:
    int create(kyrma::ManagedPtr<mefp::ProcessHandle> *result,
               kyrma::Allocator                       *allocator,
               const Arguments                        &arguments,
               const mefp::ProcessCreatorOptions      &options) override
    {
        const int rc = d_creator.create(result, allocator, arguments, options);
        const Clock::time_point end = Clock::now() + k_LIMIT;
        while (rc == 0 && (*result)->state() == mefp::ProcessHandle::e_RUNNING
               && Clock::now() < end) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return rc;
    }

    int create(kyrma::ManagedPtr<mefp::ProcessHandle> *result,
               const Arguments                        &arguments,
               kyrma::Allocator                       *allocator) override
    {
        return create(result, allocator, arguments,
                      mefp::ProcessCreatorOptions());
    }

  private:
    vibm::ProcessCreator d_creator;
};

// A child started outside the process creator: `cat` reading the pipe
// whose write end the test holds, so that it ends when the test closes it.
struct CatChild {
    CatChild()
    {
        EXPECT_EQ(0, ::pipe2(d_pipe, O_CLOEXEC));
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, d_pipe[0], 0);
        char *argv[] = {const_cast<char *>("/bin/cat"), nullptr};
        EXPECT_EQ(0, ::posix_spawn(&d_pid, "/bin/cat", &actions, nullptr,
                                   argv, environ));
        posix_spawn_file_actions_destroy(&actions);
        ::close(d_pipe[0]);
    }
    ~CatChild()
    {
        end();
        int status;
        ::waitpid(d_pid, &status, WNOHANG);
    }
    void end()
    {
        if (d_pipe[1] >= 0) {
            ::close(d_pipe[1]);
            d_pipe[1] = -1;
        }
    }

    int   d_pipe[2] = {-1, -1};
    pid_t d_pid     = -1;
};

TEST(ProcessHandleAdapterTest, ExitCodeReachesTheCallbackOnce)
{
    RealProcesses                    real;
    gaxm::ScriptEnvironmentTestUtil &env = real.d_env;
    // The child may already have ended here: the state is not asked.
    EXPECT_EQ("object",
              env.evaluate("var h = application.processCreator.createProcess("
                           "  ['/bin/sh', '-c', '\"exit 3\"']);"
                           "var calls = [];"
                           "h.setTerminationCallback(function (handle, code) {"
                           "  calls.push((handle === h) + ':' + code);"
                           "});"
                           "typeof h"));
    ASSERT_TRUE(pumpUntil(env, "calls.join()", "true:3"));
    EXPECT_EQ("2 3 true", env.evaluate("h.state + ' ' + h.exitCode + ' ' + "
                                       "(h.id > 0)"));
    EXPECT_EQ("threw Cannot terminate process " + env.evaluate("h.id")
                  + "; it has already terminated",
              attempt(env, "h.terminate()"));
    // The callback ran once; one set later never runs.
    env.evaluate("h.setTerminationCallback(function () { calls.push('x'); })");
    env.pump();
    EXPECT_EQ("true:3", env.evaluate("calls.join()"));
}

TEST(ProcessHandleAdapterTest, ChildEndedBeforeTheAdapterStillNotifies)
{
    // Whether the child ends before or after its adapter exists is thread
    // timing: the callback set in the creating turn hears the exit either
    // way, once.
    LateCreator                              creator;
    vibm::ProcessHandleFactory               factory;
    gaxm::ScriptEnvironmentTestUtil::Options options;
    options.d_processCreator       = &creator;
    options.d_processHandleFactory = &factory;
    gaxm::ScriptEnvironmentTestUtil env(options);
    EXPECT_EQ("2",
              env.evaluate("var h = application.processCreator.createProcess("
                           "  ['/bin/sh', '-c', '\"exit 3\"']);"
                           "var calls = [];"
                           "h.setTerminationCallback(function (handle, code) {"
                           "  calls.push((handle === h) + ':' + code);"
                           "});"
                           "String(h.state)"));
    ASSERT_TRUE(pumpUntil(env, "calls.join()", "true:3"));
    env.evaluate("h.setTerminationCallback(function () { calls.push('x'); })");
    env.pump();
    EXPECT_EQ("true:3", env.evaluate("calls.join()"));
}

TEST(ProcessHandleAdapterTest, TerminateGivesNineAndNoCallback)
{
    RealProcesses                    real;
    gaxm::ScriptEnvironmentTestUtil &env = real.d_env;
    env.evaluate("var h = application.processCreator.createProcess("
                 "  ['/bin/sleep', '60']);"
                 "var called = false;"
                 "h.setTerminationCallback(function () { called = true; })");
    EXPECT_EQ("1 null", env.evaluate("h.state + ' ' + h.exitCode"));
    EXPECT_EQ("null", attempt(env, "h.terminate()"));
    EXPECT_EQ("2 9", env.evaluate("h.state + ' ' + h.exitCode"));
    // The handle stopped watching before it ended the process.
    EXPECT_EQ(0, env.dispatcher().numQueued());
    env.pump();
    EXPECT_EQ("false", env.evaluate("called"));
}

TEST(ProcessHandleAdapterTest, ConstructorOpensAnExistingProcess)
{
    RealProcesses                    real;
    gaxm::ScriptEnvironmentTestUtil &env = real.d_env;
    CatChild                         child;
    const std::string                pid = std::to_string(child.d_pid);
    EXPECT_EQ("Native$ProcessHandleAdapter 1 " + pid,
              env.evaluate("var h = new application.ProcessHandle(" + pid
                           + "); var got = [];"
                           "h.setTerminationCallback(function (o, code) {"
                           "  got.push((o === h) + ':' + code);"
                           "});"
                           "Object.getPrototypeOf(h).constructor.name + ' ' + "
                           "h.state + ' ' + h.id"));
    // Not redirected by this program: no streams.
    EXPECT_EQ("null null null",
              env.evaluate("h.standardError + ' ' + h.standardInput + ' ' + "
                           "h.standardOutput"));
    child.end();
    ASSERT_TRUE(pumpUntil(env, "got.join()", "true:0"));
}

TEST(ProcessHandleAdapterTest, ProcessThatCannotBeOpened)
{
    RealProcesses                    real;
    gaxm::ScriptEnvironmentTestUtil &env = real.d_env;
    // Above the kernel's largest process id.
    EXPECT_EQ("0 null",
              env.evaluate("var h = new application.ProcessHandle(2147483000);"
                           "var called = false;"
                           "h.setTerminationCallback(function () {"
                           "  called = true; });"
                           "h.state + ' ' + h.exitCode"));
    EXPECT_EQ("threw Cannot terminate invalid process handle 2147483000",
              attempt(env, "h.terminate()"));
    EXPECT_EQ(0, env.pump());
    EXPECT_EQ("false", env.evaluate("called"));
    // Argument errors of the constructor.
    EXPECT_EQ("threw Type Error: expected 'int', but received 'string' from "
              "arguments[0]",
              attempt(env, "new application.ProcessHandle('x')"));
    EXPECT_EQ("threw Expected: function but received: int from arguments[0]",
              attempt(env, "h.setTerminationCallback(3)"));
}

TEST(ProcessHandleAdapterTest, FactoryWithoutAHandle)
{
    // The environment's fake factory records the id and makes nothing.
    gaxm::ScriptEnvironmentTestUtil env;
    EXPECT_EQ("threw Cannot open process 42",
              attempt(env, "new application.ProcessHandle(42)"));
    ASSERT_EQ(1u, env.processHandleFactory().processIds().size());
    EXPECT_EQ(42, env.processHandleFactory().processIds()[0]);
}

TEST(ProcessHandleAdapterTest, ChildThatHasAlreadyEnded)
{
    RealProcesses                    real;
    gaxm::ScriptEnvironmentTestUtil &env = real.d_env;
    pid_t pid = -1;
    char *argv[] = {const_cast<char *>("/bin/sh"), const_cast<char *>("-c"),
                    const_cast<char *>("exit 4"), nullptr};
    ASSERT_EQ(0, ::posix_spawn(&pid, "/bin/sh", nullptr, nullptr, argv,
                               environ));
    // Ended, but not reaped: the process still exists for the handle.
    siginfo_t info;
    ASSERT_EQ(0, ::waitid(P_PID, id_t(pid), &info, WEXITED | WNOWAIT));
    const std::string id = std::to_string(pid);
    EXPECT_EQ("2 4",
              env.evaluate("var h = new application.ProcessHandle(" + id
                           + "); var called = false;"
                           "h.setTerminationCallback(function () {"
                           "  called = true; });"
                           "h.state + ' ' + h.exitCode"));
    EXPECT_EQ("threw Cannot terminate process " + id
                  + "; it has already terminated",
              attempt(env, "h.terminate()"));
    env.pump();
    EXPECT_EQ("false", env.evaluate("called"));
    int status;
    ::waitpid(pid, &status, WNOHANG);
}

TEST(ProcessHandleAdapterTest, StreamsOverRedirectedPipes)
{
    RealProcesses                    real;
    gaxm::ScriptEnvironmentTestUtil &env = real.d_env;
    EXPECT_EQ("true true true true",
              env.evaluate("var h = application.processCreator.createProcess("
                           "  ['/bin/cat'], {enableIoRedirection: true});"
                           "var out = h.standardOutput, input = h.standardInput;"
                           "[out === h.standardOutput, "
                           " input === h.standardInput,"
                           " h.standardError === h.standardError,"
                           " out !== input].join(' ')"));
    // Text mode both ways; the read waits for the child's answer.
    EXPECT_EQ("hello|world",
              env.evaluate("input.writeString('hello\\nworld\\n'); input.sync();"
                           "out.readLine() + '|' + out.readLine()"));
    // Only standard input is writable.
    EXPECT_EQ("threw Failed to write to the stream buffer",
              attempt(env, "out.writeString('x')"));
    env.evaluate("h.dispose()");
    EXPECT_EQ("threw The object has already been garbage collected.",
              attempt(env, "h.state"));
    // The stream objects live on without the closed descriptors, whose
    // numbers the next pipe most likely takes.
    int fresh[2];
    ASSERT_EQ(0, ::pipe(fresh));
    const int copies[] = {::dup(fresh[0]), ::dup(fresh[0])};
    ASSERT_EQ(6, ::write(fresh[1], "stale\n", 6));
    EXPECT_EQ("", attempt(env, "out.readLine()"));
    EXPECT_EQ("threw Failed to write to the stream buffer",
              attempt(env, "input.writeString('x\\n') + input.sync()"));
    for (int fd : {fresh[0], fresh[1], copies[0], copies[1]}) {
        ::close(fd);
    }
    EXPECT_EQ("threw The object has already been garbage collected.",
              attempt(env, "h.dispose()"));
}

TEST(ProcessHandleAdapterTest, ErrorOfTheCallbackIsLogged)
{
    kivl_TestObserver                observer;
    kivl_LoggerManager               manager(&observer, everyRecord());
    RealProcesses                    real;
    gaxm::ScriptEnvironmentTestUtil &env = real.d_env;
    env.evaluate("var h = application.processCreator.createProcess("
                 "  ['/bin/true']); var ran = 0;"
                 "h.setTerminationCallback(function () {"
                 "  ++ran; throw new Error('boom'); })");
    ASSERT_TRUE(pumpUntil(env, "ran", "1"));
    const std::string prefix = "Unhandled error notifying pid "
                               + env.evaluate("h.id") + " of termination: ";
    int found = 0;
    for (const kivl_TestObserver::Publication &p : observer.publications()) {
        if (p.category == "GAXA.PROCESSHANDLEADAPTER"
            && p.message.rfind(prefix, 0) == 0) {
            ++found;
            EXPECT_NE(std::string::npos, p.message.find("boom"));
            EXPECT_EQ(kivl_Severity::e_ERROR, p.severity);
        }
    }
    EXPECT_EQ(1, found);
}

TEST(ProcessHandleAdapterTest, DisposeDropsAQueuedNotification)
{
    RealProcesses                    real;
    gaxm::ScriptEnvironmentTestUtil &env = real.d_env;
    env.evaluate("var h = application.processCreator.createProcess("
                 "  ['/bin/true']); var ran = false;"
                 "h.setTerminationCallback(function () { ran = true; })");
    ASSERT_TRUE(env.dispatcher().waitForEvent(k_LIMIT));
    env.evaluate("h.dispose()");
    env.pump();
    EXPECT_EQ("false", env.evaluate("ran"));
}

}  // namespace
}  // close namespace gaxa_processhandleadapter_test
