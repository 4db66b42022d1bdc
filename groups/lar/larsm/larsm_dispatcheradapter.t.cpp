/*
 * Runs the adapter on a real scheduler and records the order of events as numbers in a locked log,
 * on which the test's thread waits with a time limit. Events are queued before the scheduler
 * starts, from its own thread and from another one, and once more just before the adapter is
 * destroyed.
 */
#include <larsm_dispatcheradapter.h>

#include <kemmt_eventscheduler.h>
#include <kyrs_systemtime.h>
#include <kyrs_timeinterval.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace {

struct Log {
    std::mutex              mutex;
    std::condition_variable changed;
    std::vector<int>        order;

    void add(int value)
    {
        std::lock_guard<std::mutex> guard(mutex);
        order.push_back(value);
        changed.notify_all();
    }
    // Waits until at least `n` values are logged; false after 20 seconds, so a lost event fails
    // the test instead of hanging it.
    bool waitFor(std::size_t n)
    {
        std::unique_lock<std::mutex> guard(mutex);
        return changed.wait_for(guard, std::chrono::seconds(20), [&] { return order.size() >= n; });
    }
};

TEST(DispatcherAdapterTest, EventsRunInTheOrderTheyWereDispatched)
{
    kemmt::EventScheduler    scheduler;
    larsm::DispatcherAdapter adapter(&scheduler);
    Log                      log;
    // Queued while stopped: they wait, then run in order, also those that
    // the events themselves and another thread add.
    for (int i = 0; i < 50; ++i) {
        adapter.dispatch([&log, &adapter, i] {
            log.add(i);
            if (i == 10) {
                adapter.dispatch([&log] { log.add(1000); });
            }
        });
    }
    EXPECT_EQ(50, adapter.numQueued());
    scheduler.start();
    std::thread other([&] {
        for (int i = 50; i < 100; ++i) {
            adapter.dispatch([&log, i] { log.add(i); });
        }
    });
    other.join();
    // The 100 numbered events and the one that event 10 adds.
    ASSERT_TRUE(log.waitFor(101));
    std::vector<int> expected;
    for (int i = 0; i < 100; ++i) expected.push_back(i);
    std::vector<int> got;
    // 1000 is left out of the comparison: event 10 races with the other thread, so its place among
    // 50 to 99 varies.
    for (int v : log.order) {
        if (v != 1000) got.push_back(v);
    }
    EXPECT_EQ(expected, got);
    const auto at1000 = std::find(log.order.begin(), log.order.end(), 1000) - log.order.begin();
    // Events 0 to 10 fill indexes 0 to 10, so 1000 can come at 11 at the earliest.
    EXPECT_GT(at1000, 10) << "after the event that queued it";
    scheduler.stop();
}

TEST(DispatcherAdapterTest, QueuedEventsRunAheadOfTimedEventsAndGoWithTheAdapter)
{
    kemmt::EventScheduler scheduler;
    Log                   log;
    std::atomic<int>      dropped{0};
    {
        larsm::DispatcherAdapter adapter(&scheduler);
        // Scheduled first and already due when the scheduler starts, yet it must log after the
        // adapter's event.
        scheduler.scheduleEvent(kyrs::SystemTime::nowRealtimeClock(), [&log] { log.add(2); });
        adapter.dispatch([&log] { log.add(1); });
        scheduler.start();
        ASSERT_TRUE(log.waitFor(2));
        EXPECT_EQ((std::vector<int>{1, 2}), log.order) << "the drain is due at the epoch";
        scheduler.stop();
        // The scheduler is stopped, so this event is still queued when the scope ends and the
        // adapter drops it.
        adapter.dispatch([&dropped] { ++dropped; });
    }
    scheduler.start();
    scheduler.scheduleEvent(kyrs::TimeInterval(), [&log] { log.add(3); });
    // The third entry shows that the restarted scheduler runs events again.
    ASSERT_TRUE(log.waitFor(3));
    scheduler.stop();
    EXPECT_EQ(0, dropped.load()) << "events of a destroyed adapter never run";
}

}  // namespace
