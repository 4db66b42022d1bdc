#include <gaxa_watchdog.h>

#include <gaxm_scriptenvironmenttestutil.h>

#include <mefm_watchdog.h>
#include <zukp_garbagecollectable.h>
#include <zukp_scriptobject.h>

#include <kyrs_timeinterval.h>

#include <zu3u_v8testenvironment.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

// A started watchdog whose stage 0 counts its firings.
struct CountingWatchdog {
    explicit CountingWatchdog(int milliseconds)
    {
        d_watchdog.addStage(
            [this] {
                ++d_fired;
                return true;
            },
            gaxa::Watchdog::intervalFromMilliseconds(milliseconds));
        EXPECT_EQ(0, d_watchdog.start());
    }
    ~CountingWatchdog() { d_watchdog.stop(); }

    // Waits until the watchdog has counted `ticks` since the last ping, at
    // most `limit`; true when it did.
    bool waitForTicks(int ticks, std::chrono::milliseconds limit)
    {
        const Clock::time_point end = Clock::now() + limit;
        while (d_watchdog.ticks() < ticks && Clock::now() < end) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return d_watchdog.ticks() >= ticks;
    }

    // Waits until stage 0 fired once more than `before`, at most `limit`;
    // true when it did.
    bool waitForFiring(int before, std::chrono::milliseconds limit)
    {
        const Clock::time_point end = Clock::now() + limit;
        while (d_fired.load() <= before && Clock::now() < end) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return d_fired.load() > before;
    }

    std::atomic<int> d_fired{0};
    mefm::Watchdog   d_watchdog;
};

gaxm::ScriptEnvironmentTestUtil::Options withWatchdog(mefm::Watchdog *dog)
{
    gaxm::ScriptEnvironmentTestUtil::Options options;
    options.d_watchdog = dog;
    return options;
}

TEST(WatchdogTest, IntervalFromMilliseconds)
{
    struct Case {
        int          d_milliseconds;
        std::int64_t d_seconds;
        int          d_nanoseconds;
    } cases[] = {
        {0, 0, 0},           {1, 0, 1000000},       {999, 0, 999000000},
        {1500, 1, 500000000}, {-1500, -1, -500000000}, {-1, 0, -1000000},
        {2147483647, 2147483, 647000000},
    };
    for (const Case &c : cases) {
        const kyrs::TimeInterval interval =
            gaxa::Watchdog::intervalFromMilliseconds(c.d_milliseconds);
        EXPECT_EQ(c.d_seconds, interval.seconds()) << c.d_milliseconds;
        EXPECT_EQ(c.d_nanoseconds, interval.nanoseconds()) << c.d_milliseconds;
    }
}

TEST(WatchdogTest, DefinedOnlyWithAWatchdog)
{
    {
        gaxm::ScriptEnvironmentTestUtil env;
        EXPECT_EQ("false", env.evaluate("'watchdog' in kernel"));
    }
    mefm::Watchdog                  dog;
    gaxm::ScriptEnvironmentTestUtil env(withWatchdog(&dog));
    EXPECT_EQ("ping,timeout,pause,resume,setTimeout",
              env.evaluate("var w = kernel.watchdog;"
                           "['ping', 'timeout', 'pause', 'resume', 'setTimeout']"
                           ".filter(function (n) { return n in w; }).join()"));
    EXPECT_EQ("Native$Watchdog",
              env.evaluate("Object.getPrototypeOf(kernel.watchdog)"
                           ".constructor.name"));
    EXPECT_EQ("watchdog,xmlDecoder,zlib",
              env.evaluate("Object.keys(kernel).slice(-3).join()"));
}

TEST(WatchdogTest, TimeoutAndSetTimeout)
{
    mefm::Watchdog                  dog;
    gaxm::ScriptEnvironmentTestUtil env(withWatchdog(&dog));
    // Without a stage 0: zero, and setting changes nothing there.
    EXPECT_EQ("0", env.evaluate("kernel.watchdog.timeout"));
    EXPECT_EQ("null", env.evaluate("String(kernel.watchdog.setTimeout(700))"));
    EXPECT_EQ("0", env.evaluate("kernel.watchdog.timeout"));

    dog.addStage([] { return true; }, kyrs::TimeInterval(30));
    dog.addStage([] { return true; }, kyrs::TimeInterval(60));
    struct Case {
        const char *d_source;
        const char *d_expected;
    } cases[] = {
        {"kernel.watchdog.timeout", "30"},
        {"kernel.watchdog.setTimeout(1500); kernel.watchdog.timeout", "1.5"},
        {"kernel.watchdog.setTimeout(1); kernel.watchdog.timeout", "0.001"},
        {"kernel.watchdog.setTimeout(0); kernel.watchdog.timeout", "0"},
        {"kernel.watchdog.setTimeout(2999.0); kernel.watchdog.timeout", "2.999"},
        {"kernel.watchdog.timeout = 5; kernel.watchdog.timeout", "2.999"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.d_expected, env.evaluate(c.d_source)) << c.d_source;
    }
    // Only stage 0 is changed.
    dog.removeStage(0);
    EXPECT_EQ("0", env.evaluate("kernel.watchdog.timeout"));
    for (const char *bad : {"kernel.watchdog.setTimeout('x')",
                            "kernel.watchdog.setTimeout()",
                            "kernel.watchdog.setTimeout(1.5)"}) {
        EXPECT_EQ(0u, env.evaluate(bad).find("error ")) << bad;
    }
}

TEST(WatchdogTest, PingsRestartTheCountPauseStopsResumeContinues)
{
    CountingWatchdog                dog(150);
    gaxm::ScriptEnvironmentTestUtil env(withWatchdog(&dog.d_watchdog));

    // A ping from the script starts the count again.  Paused, the count
    // stands still but for the one step the watchdog's thread may be taking
    // as the pause comes, so the restart shows however busy the machine is
    // (a script held back longer than a stage is slow, and the watchdog is
    // right to fire).
    ASSERT_TRUE(dog.waitForTicks(3, std::chrono::seconds(5)));
    env.evaluate("kernel.watchdog.pause()");
    EXPECT_LE(3, dog.d_watchdog.ticks());
    env.evaluate("kernel.watchdog.ping()");
    EXPECT_GE(1, dog.d_watchdog.ticks());
    const int fired = dog.d_fired.load();
    env.evaluate("kernel.watchdog.resume()");

    // Left alone, it fires.
    EXPECT_TRUE(dog.waitForFiring(fired, std::chrono::seconds(5)));

    // Paused: nothing fires, however long.  The pause comes before the
    // ping: past its stage the count calls nothing, and the one step the
    // thread may still take after the pause cannot take a fresh count to the
    // stage, however late this thread gets here.
    env.evaluate("kernel.watchdog.pause(); kernel.watchdog.ping()");
    const int before = dog.d_fired.load();
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    EXPECT_EQ(before, dog.d_fired.load());
    env.evaluate("kernel.watchdog.resume()");
    EXPECT_TRUE(dog.waitForFiring(before, std::chrono::seconds(5)));
}

TEST(WatchdogTest, ResumeGoesOnFromWhereItStood)
{
    // A long stage: most of it passes before the pause, so after "resume"
    // it fires well before a whole stage has passed again.
    CountingWatchdog                dog(2000);
    gaxm::ScriptEnvironmentTestUtil env(withWatchdog(&dog.d_watchdog));
    const Clock::time_point pinged = Clock::now();
    env.evaluate("kernel.watchdog.ping()");
    std::this_thread::sleep_for(std::chrono::milliseconds(1300));
    const int passed = dog.d_watchdog.ticks();
    env.evaluate("kernel.watchdog.pause()");
    if ((dog.d_fired.load() != 0
         && Clock::now() - pinged >= std::chrono::milliseconds(1900))
        || passed == 0) {
        // This thread came back from its sleep too late to pause the stage
        // in time, or the watchdog's thread had not run at all: the premise
        // is gone, not the watchdog's behaviour.
        GTEST_SKIP() << "the machine is too slow to tell";
    }
    ASSERT_EQ(0, dog.d_fired.load()) << "fired before its stage had passed";
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(0, dog.d_fired.load());
    env.evaluate("kernel.watchdog.resume()");
    // The steps counted before the pause still stand (only a ping takes
    // them back), however late either thread runs: a restart would count
    // the whole stage again from none.
    EXPECT_LE(passed, dog.d_watchdog.ticks()) << "the stage restarted";
    ASSERT_TRUE(dog.waitForFiring(0, std::chrono::seconds(5)));
}

TEST(WatchdogTest, SetTimeoutRestartsTheCount)
{
    CountingWatchdog                dog(5000);
    gaxm::ScriptEnvironmentTestUtil env(withWatchdog(&dog.d_watchdog));
    EXPECT_EQ("5", env.evaluate("kernel.watchdog.timeout"));
    env.evaluate("kernel.watchdog.setTimeout(40)");
    EXPECT_EQ("0.04", env.evaluate("kernel.watchdog.timeout"));
    EXPECT_TRUE(dog.waitForFiring(0, std::chrono::seconds(5)));
}

TEST(WatchdogTest, DisposedAdapterFailsAndLeavesTheWatchdogRunning)
{
    CountingWatchdog                dog(32);
    gaxm::ScriptEnvironmentTestUtil env;
    kyrma::ManagedPtr<zukp::ScriptObject> object =
        gaxa::Watchdog::create(&env.engine(), nullptr, &dog.d_watchdog);
    env.setGlobal("w", object.get());
    EXPECT_EQ("0.032", env.evaluate("w.timeout"));
    auto *adapter = dynamic_cast<gaxa::Watchdog *>(object->hostedObject());
    ASSERT_NE(nullptr, adapter);
    adapter->dispose();
    adapter->dispose();
    for (const char *call : {"w.ping()", "w.pause()", "w.resume()",
                             "w.setTimeout(10)", "w.timeout"}) {
        EXPECT_EQ(0u, env.evaluate(call).find(
                "error 1: Uncaught Error: The object has already been garbage "
                "collected.\n"))
            << call;
    }
    EXPECT_TRUE(dog.waitForFiring(0, std::chrono::seconds(5)));
    EXPECT_EQ(0.032, [&] {
        const kyrs::TimeInterval i = dog.d_watchdog.firstStageInterval();
        return double(i.seconds()) + i.nanoseconds() / 1e9;
    }());
}

}  // close unnamed namespace
