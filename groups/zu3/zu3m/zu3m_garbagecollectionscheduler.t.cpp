/*
 * Drives the scheduler by hand: a fake timer service holds its callbacks until a test fires them,
 * and a fake dispatcher queues the resulting events until a test runs them. This splits a timer's
 * firing from its delivery, so a test can destroy the scheduler in between. The tests compare idle
 * hints, timer delays and log records with the interval sequence 1000, 1333, 1633 and so on. The
 * last test calls V8 itself and needs a current isolate.
 */
#include <zu3m_garbagecollectionscheduler.h>

#include <mefp_eventdispatcher.h>
#include <mefp_timerservice.h>

#include <kivl_loggermanager.h>
#include <kivl_loggermanagerconfiguration.h>
#include <kivl_testobserver.h>

#include <kyrma_testallocator.h>

#include <zu3u_v8testenvironment.h>
#include <zu3u_v8testutil.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <vector>

namespace {

// Timers that fire only when the test says so.
struct FakeTimerService : mefp::TimerService {
    void cancel(int id) override
    {
        // Records the id even when no such timer is pending, so tests see each cancel call.
        cancelled.push_back(id);
        pending.erase(id);
    }
    int setInterval(const Callback &, int) override
    {
        ADD_FAILURE() << "the scheduler uses one-shot timers";
        return -1;
    }
    int setTimeout(const Callback &callback, int milliseconds) override
    {
        // Ids start at 1, which keeps them apart from the -1 and 0 the scheduler stores when it
        // has no timer booked.
        pending[++lastId] = {callback, milliseconds};
        delays.push_back(milliseconds);
        return lastId;
    }
    // Fires timer `id` (removing it) as the service would when it is due.
    void fire(int id)
    {
        auto found = pending.find(id);
        ASSERT_NE(pending.end(), found) << "timer " << id;
        // Copied out first, because erasing the entry destroys the stored callback.
        Callback callback = found->second.first;
        pending.erase(found);
        callback();
    }
    std::map<int, std::pair<Callback, int>> pending;
    std::vector<int>                        delays;
    std::vector<int>                        cancelled;
    int                                     lastId = 0;
};

// Queues events until the test runs them.
struct QueueDispatcher : mefp::EventDispatcher {
    void dispatch(const Event &event) override { queue.push_back(event); }
    void runAll()
    {
        while (!queue.empty()) {
            // Taken off the queue before it runs, so an event may dispatch further events; the
            // loop delivers those too.
            Event event = queue.front();
            queue.pop_front();
            event();
        }
    }
    std::deque<Event> queue;
};

// Member order matters here. The scheduler is declared last because its destructor may cancel a
// timer and its notifier writes to d_hints, so the fakes, the allocator and the hints must outlive
// it. The observer likewise precedes the manager that is given its address.
class GarbageCollectionSchedulerTest : public ::testing::Test {
  protected:
    GarbageCollectionSchedulerTest()
    : d_manager(&d_observer, configuration())
    , d_scheduler(&d_timers, &d_dispatcher,
                  [this](int hint) {
                      d_hints.push_back(hint);
                      // The hint is already stored, so the first call sees size 1 and answers
                      // true, the second answers false, and so on in turn.
                      return d_hints.size() % 2 == 1;
                  },
                  &d_allocator)
    {
    }

    static kivl_LoggerManagerConfiguration configuration()
    {
        kivl_LoggerManagerConfiguration configuration;
        configuration.setDefaultThresholdLevels(192, 192, 0, 0);
        return configuration;
    }

    // Fires the last timer and delivers what it dispatched.
    void fireLast()
    {
        // The newest timer must still be pending, otherwise the assertion in fire fails.
        d_timers.fire(d_timers.lastId);
        d_dispatcher.runAll();
    }

    kivl_TestObserver                d_observer;
    kivl_LoggerManager               d_manager;
    kyrma::TestAllocator             d_allocator;
    FakeTimerService                 d_timers;
    QueueDispatcher                  d_dispatcher;
    std::vector<int>                 d_hints;
    zu3m::GarbageCollectionScheduler d_scheduler;
};

TEST_F(GarbageCollectionSchedulerTest, RestartCollectsAtOnceAndLengthensTheChain)
{
    EXPECT_FALSE(d_scheduler.isRunning());
    EXPECT_EQ(1000, d_scheduler.interval());
    EXPECT_EQ(-1, d_scheduler.timerHandle());

    d_scheduler.restart();
    // The collection uses the starting interval, 1000 / 10 = 100, and only then does the interval
    // grow to 1333 for the timer.
    EXPECT_EQ(std::vector<int>({100}), d_hints);
    EXPECT_EQ(std::vector<int>({1333}), d_timers.delays);
    EXPECT_EQ(1, d_scheduler.generation());
    EXPECT_EQ(1, d_scheduler.timerHandle());
    EXPECT_LT(0, d_scheduler.lastTime());

    fireLast();
    fireLast();
    fireLast();
    // Each hint is a tenth of the delay just waited, rounded down: 1333 gives 133, 1633 gives 163
    // and 1908 gives 190.
    EXPECT_EQ(std::vector<int>({100, 133, 163, 190}), d_hints);
    EXPECT_EQ(std::vector<int>({1333, 1633, 1908, 2163}), d_timers.delays);

    std::vector<std::string> messages = d_observer.messages();
    // A round logs two records, the collection and then the scheduling, so index 2 is the first
    // fired timer's collection.
    ASSERT_LE(4u, messages.size());
    EXPECT_EQ(0u, messages[0].find("GC Timer: idleHint: 100 reason: "
                                   "'Restarting GC' returned done=1 took "))
        << messages[0];
    EXPECT_EQ(" ms", messages[0].substr(messages[0].size() - 3));
    EXPECT_EQ("Scheduling next idle GC in 1333 ms", messages[1]);
    EXPECT_EQ(0u, messages[2].find("GC Timer: idleHint: 133 reason: "
                                   "'Perform GC' returned done=0 took "))
        << messages[2];
    EXPECT_EQ("zu3m.garbagecollectionscheduler",
              [&] {
                  // Folded to lower case so that the check does not depend on the case in which
                  // the category is reported.
                  std::string c = d_observer.publication(0).category;
                  for (char &ch : c) {
                      ch = char(std::tolower(ch));
                  }
                  return c;
              }());
}

TEST_F(GarbageCollectionSchedulerTest, RestartBelow2000KeepsTheChain)
{
    d_scheduler.restart();
    fireLast();  // now at 1633, its timer pending
    ASSERT_EQ(1633, d_scheduler.interval());
    int pending = d_timers.lastId;

    d_scheduler.restart();
    EXPECT_EQ(1, d_scheduler.generation()) << "no new chain";
    EXPECT_EQ(std::vector<int>({100, 133, 100}), d_hints);
    EXPECT_EQ(pending, d_timers.lastId) << "no new timer";
    EXPECT_EQ(0, d_scheduler.timerHandle()) << "a collection clears it";

    // The kept timer carries generation 1, still the current one, so it books a successor computed
    // from the reset interval.
    fireLast();
    EXPECT_EQ(100, d_hints.back()) << "the pending timer sees 1000";
    EXPECT_EQ(1333, d_timers.delays.back());
}

TEST_F(GarbageCollectionSchedulerTest, RestartBeyond2000StartsANewGeneration)
{
    d_scheduler.restart();
    // The restart leaves 1333, and the four timers bring it to 1633, 1908, 2163 and 2403, the
    // first two values beyond 2000 among them.
    for (int i = 0; i < 4; ++i) {
        fireLast();
    }
    ASSERT_EQ(2403, d_scheduler.interval());
    int stale = d_timers.lastId;

    d_scheduler.restart();
    EXPECT_EQ(2, d_scheduler.generation());
    int current = d_timers.lastId;
    EXPECT_NE(stale, current);
    EXPECT_EQ(1333, d_timers.delays.back());

    std::size_t timers = d_timers.delays.size();
    // Both chains share one interval, so the stale timer uses the 1333 set by the restart and
    // hints 133.
    d_timers.fire(stale);
    d_dispatcher.runAll();
    EXPECT_EQ(133, d_hints.back()) << "the stale timer collects once";
    EXPECT_EQ(timers, d_timers.delays.size()) << "and ends its chain";

    // Generation 2 matches, so this timer adds one more delay to the list.
    d_timers.fire(current);
    d_dispatcher.runAll();
    EXPECT_EQ(timers + 1, d_timers.delays.size()) << "the current chain goes on";
}

TEST_F(GarbageCollectionSchedulerTest, StopCancelsAndRestartBeginsAgain)
{
    d_scheduler.stop();
    EXPECT_TRUE(d_timers.cancelled.empty()) << "nothing when stopped";
    d_scheduler.restart();
    fireLast();
    int pending = d_timers.lastId;
    // Drops the records of the collections so far, leaving only what stop logs.
    d_observer.clear();
    d_scheduler.stop();
    EXPECT_EQ(std::vector<int>({pending}), d_timers.cancelled);
    EXPECT_EQ(std::vector<std::string>({"Stopped scheduled GC"}),
              d_observer.messages());
    EXPECT_FALSE(d_scheduler.isRunning());
    EXPECT_EQ(-1, d_scheduler.timerHandle());

    // A stopped scheduler takes the new-generation path whatever its interval was, so a fresh
    // timer is booked.
    d_scheduler.restart();
    EXPECT_EQ(100, d_hints.back());
    EXPECT_EQ(1333, d_timers.delays.back()) << "from 1000 again";
}

TEST_F(GarbageCollectionSchedulerTest, IntervalsWrapFrom30006To1000)
{
    // Repeats the growth formula without the wrap to find where the sequence passes 30000; the
    // 512th step is the one that does.
    std::int64_t interval = 1000;
    int          steps    = 0;
    std::int64_t previous = 0;
    while (interval <= 30000) {
        previous = interval;
        interval = interval + 1000000 / (interval + 2000);
        ++steps;
    }
    EXPECT_EQ(29975, previous);
    EXPECT_EQ(30006, interval);
    EXPECT_EQ(512, steps);

    d_scheduler.restart();
    // The restart takes step 1 and these 510 timers take steps 2 to 511, which ends at 29975.
    for (int i = 1; i < 511; ++i) {
        fireLast();
    }
    ASSERT_EQ(29975, d_scheduler.interval());
    ASSERT_EQ(29975, d_timers.delays.back());
    fireLast();
    // The hint comes from the interval before the wrap: 29975 / 10 = 2997.
    EXPECT_EQ(2997, d_hints.back());
    EXPECT_EQ(1000, d_timers.delays.back()) << "30006 wraps to 1000";
    EXPECT_EQ(1000, d_scheduler.interval());
}

TEST(GarbageCollectionSchedulerLifetimeTest, QueuedTimerNeverReachesADestroyedScheduler)
{
    kyrma::TestAllocator allocator;
    FakeTimerService     timers;
    QueueDispatcher      dispatcher;
    int                  calls = 0;
    {
        // The inner scope destroys the scheduler while the fired timer's event is still queued.
        zu3m::GarbageCollectionScheduler scheduler(
            &timers, &dispatcher,
            [&calls](int) {
                ++calls;
                return true;
            },
            &allocator);
        scheduler.restart();
        // The interval is 1333 here, so the second restart collects without booking a timer, and
        // timer 1 remains the only one.
        scheduler.restart();  // keeps the chain at 1000
        ASSERT_EQ(2, calls);
        // A stale chain's timer the stop does not cancel, and the current
        // one, fired while the scheduler lives but delivered after.
        timers.fire(1);
    }
    EXPECT_EQ(1u, dispatcher.queue.size());
    dispatcher.runAll();
    // The queued event has run, yet the count stays at the two direct collections.
    EXPECT_EQ(2, calls);
    // Checked after the queue is drained, since the timer's callback shared ownership of the
    // managed dispatcher and its memory.
    EXPECT_EQ(0, allocator.numBlocksInUse());
}

}  // close unnamed namespace

namespace {

TEST(GarbageCollectionSchedulerV8Test, DefaultIdleCallReachesTheCurrentIsolate)
{
    ASSERT_NE(nullptr, zu3u::V8TestUtil::isolate());
    // Enough idle time for V8 to finish whatever it has: it then reports
    // that it is done.
    bool done = false;
    // Allows up to ten calls of 1000 ms each and stops at the first that reports done.
    for (int i = 0; i < 10 && !done; ++i) {
        done = zu3m::GarbageCollectionScheduler::v8IdleNotification(1000);
    }
    EXPECT_TRUE(done);
}

}  // close unnamed namespace
