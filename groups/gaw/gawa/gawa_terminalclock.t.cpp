#include <gawa_terminalclock.h>

#include <gaxm_scriptenvironmenttestutil.h>

#include <lazp_clock.h>

#include <zukp_scriptobject.h>

#include <zu3u_v8testenvironment.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

// Whether running `source` threw an error whose message is `text`.
bool throws(gaxm::ScriptEnvironmentTestUtil &env, const std::string &source, const std::string &text)
{
    return env.evaluate("try { " + source + "; 'no error' } catch (e) { e.message }") == text;
}

struct FakeClock : lazp::Clock {
    int          rc    = 0;
    std::int64_t now   = 0;
    int          calls = 0;
    int nowAsDatetime(kemt::Datetime *) override { return -1; }
    int nowAsDatetimeInterval(kemt::DatetimeInterval *) override { return -1; }
    int nowAsEpochMilliseconds(std::int64_t *result) override
    {
        ++calls;
        if (rc == 0) {
            *result = now;
        }
        return rc;
    }
};

TEST(TerminalClockTest, TimeFromTheClockEveryCall)
{
    gaxm::ScriptEnvironmentTestUtil env;
    FakeClock                       clock;
    auto object = gawa::TerminalClock::create(&env.engine(), env.allocator(), &clock);
    env.setGlobal("clock", object.get());
    clock.now = 1765970000123LL;
    EXPECT_EQ("true", env.evaluate("clock.time() === 1765970000123"));
    EXPECT_EQ("true", env.evaluate("clock.time(1, 'x') === 1765970000123")) << "arguments ignored";
    clock.now = (1LL << 53) - 1;
    EXPECT_EQ("true", env.evaluate("clock.time() === 9007199254740991"));
    EXPECT_EQ(3, clock.calls) << "nothing cached";

    clock.rc = 7;
    EXPECT_TRUE(throws(env, "clock.time()", "failed to get time"));
    clock.rc = 0;
    EXPECT_EQ("true", env.evaluate("clock.time() > 0")) << "a later call succeeds";
    EXPECT_EQ(0u, env.evaluate("clock.time.call({})").find("error "));

    static_cast<zukp::Disposable *>(dynamic_cast<gawa::TerminalClock *>(object->hostedObject()))
        ->dispose();
    EXPECT_TRUE(throws(env, "clock.time()", "The object has already been garbage collected."));
}

TEST(TerminalClockTest, WithoutAClock)
{
    gaxm::ScriptEnvironmentTestUtil env;
    auto object = gawa::TerminalClock::create(&env.engine(), env.allocator(), nullptr);
    env.setGlobal("clock", object.get());
    EXPECT_TRUE(throws(env, "clock.time()", "uninitialized clock"));
}

}  // close unnamed namespace
