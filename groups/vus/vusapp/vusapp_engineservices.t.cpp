/*
 * Runs `EngineServices` against a real V8 whose shared isolate the test environment has already
 * entered. Engines made here enter their isolates on top of that one, and the tests check that
 * destroying an engine brings the shared isolate back. The settings are process-wide, so the
 * fixture resets them after a test. The log record and the wake-up of the main loop are observed
 * through a test observer and a counting hook.
 */
#include <vusapp_engineservices.h>

#include <vusapp_maineventloop.h>

#include <vibm_mainthreaddispatcher.h>

#include <zu3i_engine.h>
#include <zu3u_v8testenvironment.h>
#include <zu3u_v8testutil.h>

#include <kivl_loggermanager.h>
#include <kivl_loggermanagerconfiguration.h>
#include <kivl_severity.h>
#include <kivl_testobserver.h>
#include <kyrma_testallocator.h>
#include <kyrs_timeinterval.h>

#include <winuser_message.h>

#include <v8.h>

#include <gtest/gtest.h>

#include <string>
#include <thread>

namespace {

using vusapp::EngineServices;

// The tests need its address alone, to compare with what the getter returns.
void engineTestFatal(const char *, const char *) {}

// Restores the process-wide settings each test changes.
class EngineServicesTest : public ::testing::Test {
  protected:
    EngineServicesTest()
    {
        // The test environment set V8 up already.
        EngineServices::setPlatformInitializer([] { zu3u::V8TestUtil::initialize(); });
    }
    ~EngineServicesTest() override
    {
        // The loop pointer matters most here: the registered loop is a local of its test body and
        // is already destroyed when this destructor runs.
        EngineServices::setMaxOldSpaceSizeMB(0);
        EngineServices::setFatalErrorHandler(nullptr);
        EngineServices::setDebugMessageLoop(nullptr);
    }
};

TEST_F(EngineServicesTest, CreateEngineMakesAnEnteredIsolateWithTheSettings)
{
    // Taken before an engine exists, so that the checks below can tell the new isolate from it and
    // see it become current again.
    v8::Isolate *shared = v8::Isolate::GetCurrent();
    ASSERT_NE(nullptr, shared);

    // 0 takes the path without a heap constraint, 64 the one that sets it.
    for (int megabytes : {0, 64}) {
        EngineServices::setMaxOldSpaceSizeMB(megabytes);
        EngineServices::setFatalErrorHandler(&engineTestFatal);
        kyrma::TestAllocator allocator;
        {
            // Lives in an inner scope so that its deleter has run before the two checks that
            // follow the block.
            kyrma::ManagedPtr<zukp::Engine> engine =
                EngineServices::createEngine(&allocator);
            ASSERT_TRUE(engine);
            zu3i::Engine *v8Engine = dynamic_cast<zu3i::Engine *>(engine.get());
            ASSERT_NE(nullptr, v8Engine);
            v8::Isolate *isolate = v8Engine->isolate();
            EXPECT_NE(shared, isolate) << "an isolate of its own";
            EXPECT_EQ(isolate, v8::Isolate::GetCurrent()) << "entered";
            EXPECT_GT(allocator.numBlocksInUse(), 0);

            v8::HeapStatistics statistics;
            isolate->GetHeapStatistics(&statistics);
            if (megabytes) {
                // The old space bounds the whole heap: the young space adds
                // a few MB at most.
                EXPECT_GE(statistics.heap_size_limit(), 64u * 1048576u);
                // With 64 MB the limit must fall between 67108864 and 134217728 bytes; the default
                // of the other branch lies above that range, so the two cases cannot be confused.
                EXPECT_LT(statistics.heap_size_limit(), 128u * 1048576u);
            }
            else {
                EXPECT_GT(statistics.heap_size_limit(), 128u * 1048576u);
            }
        }
        EXPECT_EQ(shared, v8::Isolate::GetCurrent()) << "left again";
        EXPECT_EQ(0, allocator.numBlocksInUse()) << "memory returned";
    }
    EXPECT_EQ(&engineTestFatal, EngineServices::fatalErrorHandler());
    // A negative size is stored as 0, which stands for V8's default.
    EngineServices::setMaxOldSpaceSizeMB(-3);
    EXPECT_EQ(0, EngineServices::maxOldSpaceSizeMB());
}

TEST_F(EngineServicesTest, UncaughtExceptionsCarryTheirStack)
{
    kyrma::ManagedPtr<zukp::Engine> engine = EngineServices::createEngine(nullptr);
    // `createEngine` left its isolate entered, so the current isolate is the engine's.
    v8::Isolate *isolate = v8::Isolate::GetCurrent();
    {
        // The handles and the context have to be gone before `engine` disposes the isolate, hence
        // the inner block.
        v8::HandleScope        scope(isolate);
        v8::Local<v8::Context> context = v8::Context::New(isolate);
        v8::Context::Scope     contextScope(context);
        v8::TryCatch           tryCatch(isolate);
        v8::Local<v8::String> source =
            v8::String::NewFromUtf8Literal(isolate,
                                           "function f() { throw new Error('x'); }\nf();");
        v8::Local<v8::Script> script =
            v8::Script::Compile(context, source).ToLocalChecked();
        // An empty result is how V8 reports that the script threw.
        EXPECT_TRUE(script->Run(context).IsEmpty());
        ASSERT_TRUE(tryCatch.HasCaught());
        v8::Local<v8::StackTrace> trace = tryCatch.Message()->GetStackTrace();
        ASSERT_FALSE(trace.IsEmpty()) << "captured for uncaught exceptions";
        // One frame for `f` and one for the top-level code that calls it.
        EXPECT_EQ(2, trace->GetFrameCount());
    }
}

TEST_F(EngineServicesTest, DisposeEngineMarksTheEngineDisposed)
{
    kivl_LoggerManagerConfiguration configuration;
    // The TRACE level lets the DEBUG records through to the observer.
    configuration.setDefaultThresholdLevels(0, kivl_Severity::e_TRACE, 0, 0);
    kivl_TestObserver  observer;
    kivl_LoggerManager manager(&observer, configuration);

    kyrma::ManagedPtr<zukp::Engine> engine = EngineServices::createEngine(nullptr);
    zu3i::Engine *v8Engine = static_cast<zu3i::Engine *>(engine.get());
    EXPECT_FALSE(v8Engine->isDisposed());
    EngineServices::disposeEngine(engine.get());
    EXPECT_TRUE(v8Engine->isDisposed());
    // A null engine has nothing to mark but is still logged, which makes the second of the two
    // records expected below.
    EngineServices::disposeEngine(nullptr);

    int records = 0;
    for (const auto &p : observer.publications()) {
        if (p.category == "VUSAPP.TERMINALAPPLICATION") {
            EXPECT_EQ(kivl_Severity::e_DEBUG, p.severity);
            EXPECT_EQ("Disposing Engine", p.message);
            ++records;
        }
    }
    EXPECT_EQ(2, records);
}

TEST_F(EngineServicesTest, DebugMessagesWakeOnlyTheRegisteredLoop)
{
    vibm::MainThreadDispatcher dispatcher{vibm::MainThreadDispatcherConfig()};
    vusapp::MainEventLoop loop(&dispatcher, nullptr, "vusapp.t",
                               [](const kyrs::TimeInterval &) {
                                   return std::shared_ptr<const vusapp::MainEventLoop::AppList>();
                               });
    loop.setIdleNotifyPeriod(0);
    int runs = 0;
    loop.setDebugMessagesHook([&] { ++runs; });

    // One turn of the loop: a thread message, then the quit.
    auto turn = [&] {
        PostMessageW(nullptr, WM_USER + 1, 0, 0);
        PostQuitMessage(0);
        // The 0 is the exit code given to `PostQuitMessage`.
        EXPECT_EQ(0, loop.run());
    };

    // Joining makes sure that the call has ended before the loop turns, so the result does not
    // depend on timing.
    std::thread([] { EngineServices::onDebugMessagePending(); }).join();
    turn();
    EXPECT_EQ(0, runs) << "no loop registered";

    EngineServices::setDebugMessageLoop(&loop);
    std::thread([] { EngineServices::onDebugMessagePending(); }).join();
    turn();
    EXPECT_EQ(1, runs);
    // No new wake-up came since the last turn, so the flag which that turn consumed must not run
    // the hook again.
    turn();
    EXPECT_EQ(1, runs) << "once per wake";
}

}  // namespace
