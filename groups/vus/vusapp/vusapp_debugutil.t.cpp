#include <vusapp_debugutil.h>

#include <kivl_context.h>
#include <kivl_loggermanager.h>
#include <kivl_loggermanagerconfiguration.h>
#include <kivl_record.h>
#include <kivl_recordattributes.h>
#include <kivl_severity.h>
#include <kivl_testobserver.h>
#include <kyrs_assert.h>

#include <zu3u_v8testutil.h>

#include <v8.h>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

extern "C" void __cxa_pure_virtual();

// The crash tests of this program check that a crash ends the process by
// SIGSEGV through the package's handlers; a sanitizer's own handler would
// report it and exit with 1 instead.
#if defined(__SANITIZE_ADDRESS__)
extern "C" const char *__asan_default_options()
{
    return "handle_segv=0";
}
#endif
#if defined(__SANITIZE_THREAD__)
// The abort handlers log their last words from the signal, knowingly.
extern "C" const char *__tsan_default_options()
{
    return "handle_segv=0:report_signal_unsafe=0";
}
#endif

// The whole file, tests too, in a namespace of its own: the test files
// of this package are compiled in batches (UNITY_TESTS), and its
// file-local names must not meet another file's.
namespace vusapp_debugutil_test {
namespace {

using vusapp::DebugUtil;

v8::Isolate *testIsolate()
{
    return zu3u::V8TestUtil::initialize();
}

// Records what is logged; once `d_echo` is set, also writes each record
// to standard error at once, for the tests whose process ends.
struct Observer : kivl_TestObserver {
    bool d_echo = false;

    // Called from inside the first publication (re-entrancy tests).
    std::function<void()> d_nested;

    void publish(const kivl_RecordHandle &record, const kivl_Context &context) override
    {
        kivl_TestObserver::publish(record, context);
        if (d_nested) {
            std::function<void()> nested;
            nested.swap(d_nested);
            nested();
        }
        if (d_echo) {
            std::string message(record->fixedFields().messageRef());
            if (!message.empty() && message.back() == '\0') {
                message.pop_back();
            }
            std::fprintf(stderr, "%s %s\n",
                         kivl_Severity::toAscii(record->fixedFields().severity()),
                         message.c_str());
            std::fflush(stderr);
        }
    }
    using kivl_TestObserver::publish;
};

kivl_LoggerManagerConfiguration everything()
{
    kivl_LoggerManagerConfiguration configuration;
    configuration.setDefaultThresholdLevels(0, kivl_Severity::e_TRACE, 0, 0);
    return configuration;
}

class DebugUtilTest : public ::testing::Test {
  protected:
    DebugUtilTest() : d_manager(&d_observer, everything()) {}

    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }

    std::vector<std::string> messages() const { return d_observer.messages(); }

    Observer           d_observer;
    kivl_LoggerManager d_manager;
};

TEST_F(DebugUtilTest, AssertionOnAWorkerThreadLogsWithoutAStack)
{
    std::thread([] { DebugUtil::onAssertionFailure("n > 0", "list.cpp", 42); }).join();
    EXPECT_EQ(std::vector<std::string>({"ASSERTION FAILED: n > 0 (list.cpp:42)"}), messages());
    EXPECT_EQ(kivl_Severity::e_FATAL, d_observer.publication(0).severity);
    EXPECT_EQ("VUSAPP.DEBUGUTIL", d_observer.publication(0).category);
}

// A handler entered again while it runs (here: from inside its own
// logging) skips its logging; afterwards it logs again.
TEST_F(DebugUtilTest, ReentryIsSkippedAndTheFlagRestored)
{
    d_observer.d_nested = [] { DebugUtil::onAssertionFailure("inner", "b.cpp", 2); };
    DebugUtil::onAssertionFailure("outer", "a.cpp", 1);
    EXPECT_EQ(std::vector<std::string>({"ASSERTION FAILED: outer (a.cpp:1)"}), messages());

    DebugUtil::onAssertionFailure("later", "c.cpp", 3);
    EXPECT_EQ(2u, messages().size());

    // One flag per handler: the pure-call handler inside the assertion
    // handler's logging still logs.
    d_observer.clear();
    d_observer.d_nested = [] { DebugUtil::onPureCall(); };
    DebugUtil::onAssertionFailure("x", "d.cpp", 4);
    EXPECT_EQ(std::vector<std::string>({"ASSERTION FAILED: x (d.cpp:4)", "PURECALL CRASH"}),
              messages());
}

// On the recorded script thread with no script running there are no
// frames, so no stack block; the base library's assertion reaches the
// handler once it is installed.
TEST_F(DebugUtilTest, InstalledAssertionHandlerOnTheScriptThread)
{
    auto run = [this] {
        DebugUtil::installHandlers();
        kyrs::Assert::invokeViolationHandler("ready", "q.cpp", 7);
        std::exit(messages() == std::vector<std::string>({"ASSERTION FAILED: ready (q.cpp:7)"})
                      ? 0
                      : 1);
    };
    EXPECT_EXIT(run(), ::testing::ExitedWithCode(0), "");
}

void failFromScript(const v8::FunctionCallbackInfo<v8::Value> &)
{
    DebugUtil::onAssertionFailure("x", "f.cpp", 1);
}

// On the script thread inside a running script, the stack block follows
// the FATAL line, one record from "*** V8 JAVASCRIPT STACK ***" to the
// closing line.
TEST_F(DebugUtilTest, ScriptThreadPrintsTheRunningScriptsStack)
{
    auto run = [this] {
        DebugUtil::installHandlers();
        v8::Isolate            *isolate = testIsolate();
        v8::HandleScope         handles(isolate);
        v8::Local<v8::Context>  context = v8::Context::New(isolate);
        v8::Context::Scope      scope(context);
        context->Global()
            ->Set(context, v8::String::NewFromUtf8Literal(isolate, "fail"),
                  v8::FunctionTemplate::New(isolate, &failFromScript)
                      ->GetFunction(context)
                      .ToLocalChecked())
            .Check();
        v8::ScriptOrigin origin(isolate, v8::String::NewFromUtf8Literal(isolate, "app.js"));
        v8::Script::Compile(context,
                            v8::String::NewFromUtf8Literal(
                                isolate, "function outer() {\n  fail();\n}\nouter();"),
                            &origin)
            .ToLocalChecked()
            ->Run(context)
            .ToLocalChecked();
        const std::vector<std::string> all = messages();
        const std::string prefix = "*** V8 JAVASCRIPT STACK ***\n    at outer (app.js:2:";
        const std::string suffix = "***************************";
        const bool ok = all.size() == 2 && all[0] == "ASSERTION FAILED: x (f.cpp:1)" &&
                        all[1].compare(0, prefix.size(), prefix) == 0 &&
                        all[1].size() > suffix.size() &&
                        all[1].compare(all[1].size() - suffix.size(), suffix.size(), suffix) == 0;
        if (!ok) {
            for (const std::string &m : all) {
                std::fprintf(stderr, "record: %s\n", m.c_str());
            }
        }
        std::exit(ok ? 0 : 1);
    };
    EXPECT_EXIT(run(), ::testing::ExitedWithCode(0), "");
}

TEST_F(DebugUtilTest, AbortIsLoggedThenCrashes)
{
    auto run = [this] {
        d_observer.d_echo = true;
        DebugUtil::installHandlers();
        std::abort();
    };
    EXPECT_EXIT(run(), ::testing::KilledBySignal(SIGSEGV), "FATAL abort\\(\\) called");

    // With the category switched off: no line, and still the crash.
    auto quiet = [this] {
        d_observer.d_echo = true;
        DebugUtil::installHandlers();
        DebugUtil::onAbortSignal(SIGABRT);  // links the call site first
    };
    auto silenced = [this, quiet] {
        d_manager.setPassLevels("VUSAPP.DEBUGUTIL", kivl_Severity::e_FATAL - 1);
        d_manager.addCategory("VUSAPP.DEBUGUTIL", 0, kivl_Severity::e_FATAL - 1, 0, 0);
        quiet();
    };
    EXPECT_EXIT(silenced(), ::testing::KilledBySignal(SIGSEGV), "^$");
}

TEST_F(DebugUtilTest, PureCallIsLoggedThenAborts)
{
    auto run = [this] {
        d_observer.d_echo = true;
        DebugUtil::installHandlers();
        __cxa_pure_virtual();
    };
    EXPECT_EXIT(run(), ::testing::KilledBySignal(SIGSEGV),
                "FATAL PURECALL CRASH\nFATAL abort\\(\\) called");
}

TEST_F(DebugUtilTest, InvalidParameterIsLoggedThenCrashes)
{
    auto run = [this] {
        d_observer.d_echo = true;
        DebugUtil::onInvalidParameter();
    };
    EXPECT_EXIT(run(), ::testing::KilledBySignal(SIGSEGV),
                "FATAL Invalid argument passed to C runtime function!");
}

}  // namespace
}  // close namespace vusapp_debugutil_test
