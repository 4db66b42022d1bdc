#include <lazm_timereventscheduler.h>

#include <kyrs_timeinterval.h>

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Records what ran, in order, and opens a gate after `expected` entries.
class Recorder {
  public:
    explicit Recorder(int expected) : d_expected(expected) {}
    void add(const std::string &what)
    {
        std::lock_guard<std::mutex> lock(d_mutex);
        d_entries.push_back(what);
        if (int(d_entries.size()) == d_expected) {
            d_gate.set_value();
        }
    }
    bool wait()
    {
        return d_gate.get_future().wait_for(std::chrono::seconds(10)) ==
               std::future_status::ready;
    }
    std::vector<std::string> entries()
    {
        std::lock_guard<std::mutex> lock(d_mutex);
        return d_entries;
    }

  private:
    std::mutex               d_mutex;
    std::vector<std::string> d_entries;
    int                      d_expected;
    std::promise<void>       d_gate;
};

TEST(TimerEventSchedulerTest, DispatchRunsInCallOrderBeforeLaterEvents)
{
    lazm::TimerEventScheduler events;
    Recorder                  recorder(3);
    events.scheduleEvent(kyrs::TimeInterval(0, 20000000),
                         [&] { recorder.add("later"); });
    events.dispatch([&] { recorder.add("first"); });
    events.dispatch([&] { recorder.add("second"); });
    ASSERT_EQ(0, events.scheduler().start());
    ASSERT_TRUE(recorder.wait());
    EXPECT_EQ((std::vector<std::string>{"first", "second", "later"}),
              recorder.entries());
}

TEST(TimerEventSchedulerTest, ZeroDelayRunsOnTheDispatcherThread)
{
    lazm::TimerEventScheduler      events;
    std::promise<std::thread::id>  ran;
    ASSERT_EQ(0, events.scheduler().start());
    const std::int64_t handle = events.scheduleEvent(
        kyrs::TimeInterval(),
        [&] { ran.set_value(std::this_thread::get_id()); });
    ASSERT_GE(handle, 0);
    EXPECT_NE(std::this_thread::get_id(), ran.get_future().get());
    EXPECT_EQ(-1, events.cancelEvent(handle));  // it has run
}

TEST(TimerEventSchedulerTest, CancelledEventNeverRuns)
{
    lazm::TimerEventScheduler events;
    Recorder                  recorder(1);
    bool                      cancelledRan = false;
    ASSERT_EQ(0, events.scheduler().start());
    const std::int64_t handle = events.scheduleEvent(
        kyrs::TimeInterval(0, 30000000), [&] { cancelledRan = true; });
    EXPECT_EQ(0, events.cancelEvent(handle));
    EXPECT_EQ(-1, events.cancelEvent(handle));
    // An event due after the cancelled one shows that its time has passed.
    events.scheduleEvent(kyrs::TimeInterval(0, 60000000),
                         [&] { recorder.add("after"); });
    ASSERT_TRUE(recorder.wait());
    EXPECT_FALSE(cancelledRan);
    EXPECT_EQ(-1, events.cancelEvent(std::int64_t(1) << 40));
    EXPECT_EQ(-1, events.cancelClock(std::int64_t(1) << 40));
}

TEST(TimerEventSchedulerTest, ClockFiresEveryIntervalUntilCancelled)
{
    lazm::TimerEventScheduler events;
    ASSERT_EQ(0, events.scheduler().start());
    std::mutex                      mutex;
    std::vector<Clock::time_point>  ticks;
    std::promise<void>              threeTicks;
    const Clock::time_point         start = Clock::now();
    const std::int64_t handle = events.startClock(
        kyrs::TimeInterval(0, 100000000), [&] {
            std::lock_guard<std::mutex> lock(mutex);
            ticks.push_back(Clock::now());
            if (ticks.size() == 3) {
                threeTicks.set_value();
            }
        });
    ASSERT_GE(handle, 0);
    ASSERT_EQ(std::future_status::ready,
              threeTicks.get_future().wait_for(std::chrono::seconds(10)));
    EXPECT_EQ(0, events.cancelClock(handle));
    EXPECT_EQ(-1, events.cancelClock(handle));
    std::lock_guard<std::mutex> lock(mutex);
    // The clock is re-armed from its scheduled times: the third tick comes
    // no sooner than three intervals after the start (small slack for the
    // two clocks that measure).
    EXPECT_GE(ticks[0] - start, std::chrono::milliseconds(95));
    EXPECT_GE(ticks[2] - start, std::chrono::milliseconds(295));
    EXPECT_LT(ticks[2] - start, std::chrono::seconds(10));
}

}  // namespace
