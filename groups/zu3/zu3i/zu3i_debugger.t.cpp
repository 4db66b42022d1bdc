#include <zu3i_debugger.h>

#include <zu3u_v8testenvironment.h>
#include <zu3u_v8testutil.h>

#include <gtest/gtest.h>
#include <v8.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>

namespace {

using zu3u::V8TestUtil;

// Flags the scripts see through native functions: started() opens the
// gate for the other thread, done() ends the script's loop.
std::atomic<bool> g_started(false);
std::atomic<bool> g_done(false);

void startedCallback(const v8::FunctionCallbackInfo<v8::Value> &info)
{
    g_started = true;
    info.GetReturnValue().Set(true);
}

void doneCallback(const v8::FunctionCallbackInfo<v8::Value> &info)
{
    info.GetReturnValue().Set(g_done.load());
}

void installFunctions(v8::Local<v8::Context> context)
{
    v8::Isolate *isolate = context->GetIsolate();
    auto         install = [&](const char *name, v8::FunctionCallback callback) {
        v8::Local<v8::Function> function =
            v8::Function::New(context, callback).ToLocalChecked();
        context->Global()
            ->Set(context, v8::String::NewFromUtf8(isolate, name).ToLocalChecked(), function)
            .Check();
    };
    install("started", &startedCallback);
    install("done", &doneCallback);
}

// A script that loops in inner() (called by outer()) until done().
const char k_LOOPING_SCRIPT[] =
    "function inner() { started(); var n = 0; while (!done()) { ++n; } return n; }\n"
    "function outer() { return inner(); }\n"
    "outer();\n";

class DebuggerTest : public ::testing::Test {
  protected:
    void SetUp() override
    {
        g_started = false;
        g_done    = false;
        installFunctions(d_scope.context());
        zu3i::Debugger::enableBreakStackFrames();
    }

    zu3u::V8TestScope d_scope;
};

TEST_F(DebuggerTest, StackFramesOfARunningScript)
{
    std::pmr::vector<zukt::StackFrame> frames;
    bool                               answer = false;
    std::thread                        watchdog([&] {
        while (!g_started) {
            std::this_thread::yield();
        }
        answer = zu3i::Debugger::loadBreakStackFrames(&frames, kyrs::TimeInterval(30, 0));
        g_done = true;
    });
    std::string exception;
    V8TestUtil::run(d_scope.context(), k_LOOPING_SCRIPT, &exception);
    watchdog.join();
    EXPECT_EQ("", exception);
    ASSERT_TRUE(answer);
    ASSERT_GE(frames.size(), 2u);
    ASSERT_TRUE(frames[0].functionName().has_value());
    EXPECT_EQ("inner", *frames[0].functionName());
    ASSERT_TRUE(frames[1].functionName().has_value());
    EXPECT_EQ("outer", *frames[1].functionName());
    EXPECT_EQ(1, frames[0].line());
    EXPECT_EQ(0, zu3i::Debugger::numPendingRequests());
}

TEST_F(DebuggerTest, TimeOutLeavesTheVectorUntouched)
{
    std::pmr::vector<zukt::StackFrame> frames(1);
    frames[0].setLine(4242);
    bool answer = true;
    // No script runs while the other thread waits: its time runs out.
    std::thread watchdog([&] {
        answer = zu3i::Debugger::loadBreakStackFrames(&frames,
                                                      kyrs::TimeInterval(0, 50 * 1000 * 1000));
    });
    watchdog.join();
    EXPECT_FALSE(answer);
    EXPECT_EQ(1, zu3i::Debugger::numPendingRequests());

    // The interrupt comes with the next script: it writes nowhere.
    g_done = true;
    V8TestUtil::run(d_scope.context(), k_LOOPING_SCRIPT);
    EXPECT_EQ(0, zu3i::Debugger::numPendingRequests());
    ASSERT_EQ(1u, frames.size());
    EXPECT_EQ(4242, frames[0].line());
}

TEST_F(DebuggerTest, RunOnBreakRunsOnTheScriptThread)
{
    std::thread::id ranOn;
    std::thread     other([&] {
        while (!g_started) {
            std::this_thread::yield();
        }
        zu3i::Debugger::runOnBreak([&] {
            ranOn  = std::this_thread::get_id();
            g_done = true;  // ends the script's loop
        });
    });
    V8TestUtil::run(d_scope.context(), k_LOOPING_SCRIPT);
    other.join();
    EXPECT_EQ(std::this_thread::get_id(), ranOn);
}

TEST_F(DebuggerTest, RequestsWithoutTheirInterruptAreFreed)
{
    auto owned = std::make_shared<int>(7);
    zu3i::Debugger::runOnBreak([owned] { FAIL() << "must not run"; });
    EXPECT_EQ(2, owned.use_count());
    EXPECT_EQ(1, zu3i::Debugger::numPendingRequests());

    // The isolate's last engine goes: the request is freed, and the
    // interrupt that V8 still holds finds nothing to run.
    zu3i::Debugger::releaseIsolate(d_scope.isolate());
    EXPECT_EQ(1, owned.use_count());
    EXPECT_EQ(0, zu3i::Debugger::numPendingRequests());
    g_done = true;
    V8TestUtil::run(d_scope.context(), k_LOOPING_SCRIPT);

    // Without an isolate nothing is queued; enabling again brings it back.
    std::pmr::vector<zukt::StackFrame> frames;
    zu3i::Debugger::runOnBreak([owned] { FAIL() << "dropped"; });
    EXPECT_EQ(1, owned.use_count());
    EXPECT_FALSE(zu3i::Debugger::loadBreakStackFrames(&frames, kyrs::TimeInterval(0, 1)));
    zu3i::Debugger::enableBreakStackFrames();
    bool ran = false;
    zu3i::Debugger::runOnBreak([&] { ran = true; });
    V8TestUtil::run(d_scope.context(), k_LOOPING_SCRIPT);
    EXPECT_TRUE(ran);
}

}  // namespace
