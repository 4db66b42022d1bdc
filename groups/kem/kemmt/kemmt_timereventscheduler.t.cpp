/*
 * Exercises the timer scheduler with real threads and real time: one-shot events, recurring
 * clocks, cancellation, and starting and stopping the dispatcher. Many tests queue callbacks while
 * the scheduler is stopped, often with times already past, so that the first dispatcher pass finds
 * them together and the order is predictable. Callbacks run on the dispatcher thread and report
 * through latches, atomics or a locked log. The test thread waits on a latch for the callback it
 * needs, and stops the scheduler before it reads plain variables that callbacks wrote.
 */
#include <kemmt_timereventscheduler.h>

#include <kyrma_testallocator.h>
#include <kyrmt_threadutil.h>
#include <kyrs_systemtime.h>

#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using kemmt::TimerEventScheduler;
using kyrs::TimeInterval;

// The count may be negative: through `fromNow`, -10 gives a time 10 ms in the past, which is due
// as soon as a dispatcher looks at it.
TimeInterval timerMillis(int count)
{
    TimeInterval result;
    result.addMilliseconds(count);
    return result;
}

// The scheduler's time `offset` milliseconds from now.
TimeInterval fromNow(const TimerEventScheduler &scheduler, int offset)
{
    // Reads the scheduler's own clock, since a scheduler can run on the realtime or the monotonic
    // clock and times of the two cannot be compared.
    return scheduler.now() + timerMillis(offset);
}

// Records what ran, in order.
class TimerLog {
  public:
    // The callback holds its own copy of the text but only a pointer to this log, so the log must
    // outlive any scheduler that may still run it. The tests declare the log before the scheduler,
    // so it is destroyed after it.
    TimerEventScheduler::Callback entry(std::string text)
    {
        return [this, text] { add(text); };
    }
    void add(const std::string &text)
    {
        std::lock_guard<std::mutex> lock(d_mutex);
        d_entries.push_back(text);
    }
    // Returns a copy taken under the lock, so the caller can compare it without holding up or
    // racing with `add`.
    std::vector<std::string> entries() const
    {
        std::lock_guard<std::mutex> lock(d_mutex);
        return d_entries;
    }

  private:
    mutable std::mutex       d_mutex;
    std::vector<std::string> d_entries;
};

TEST(TimerEventSchedulerTest, AtEqualTimesEventsRunBeforeClocksInScheduleOrder)
{
    TimerLog                 log;
    TimerEventScheduler scheduler;
    std::latch          done(1);
    const TimeInterval  due = fromNow(scheduler, -10);
    // The clock is registered before the events of the same time yet is expected last, so the
    // order cannot come from registration alone. The period of an hour keeps it from firing a
    // second time during the test.
    const int clock = scheduler.startClock(TimeInterval(3600),
                                           log.entry("clock"), due);
    ASSERT_NE(-1, clock);
    scheduler.scheduleEvent(due, log.entry("event 1"));
    scheduler.scheduleEvent(due, log.entry("event 2"));
    scheduler.scheduleEvent(due - timerMillis(10), log.entry("earlier"));
    // Due later than everything else, so when it runs the four logged callbacks have already run
    // and the log is complete.
    scheduler.scheduleEvent(fromNow(scheduler, 5), [&] { done.count_down(); });
    EXPECT_EQ(4, scheduler.numEvents());
    EXPECT_EQ(1, scheduler.numClocks());
    ASSERT_EQ(0, scheduler.start());
    done.wait();
    scheduler.stop();
    EXPECT_EQ((std::vector<std::string>{"earlier", "event 1", "event 2",
                                        "clock"}),
              log.entries());
    // Events leave the queue once they have run, but the clock stays registered until it is
    // cancelled, so the first cancel succeeds and the second no longer finds it.
    EXPECT_EQ(0, scheduler.numEvents());
    EXPECT_EQ(0, scheduler.cancelClock(clock));
    EXPECT_EQ(-1, scheduler.cancelClock(clock)) << "unknown now";
    EXPECT_EQ(0, scheduler.numClocks());
}

TEST(TimerEventSchedulerTest, APassTakesAtMost64EventsAnd64Clocks)
{
    // 100 events all earlier than 100 clocks, all due: taken 64 + 64 per
    // pass, each pass in time order, so the clocks of the first pass run
    // before the last 36 events.
    std::vector<int>    order;   // events >= 0, clocks < 0
    // `order` has no lock: callbacks append to it one at a time on the dispatcher thread, and the
    // test reads it only after `stop`.
    TimerEventScheduler scheduler;
    std::latch          done(1);
    const TimeInterval  base = fromNow(scheduler, -1000);
    for (int i = 0; i < 100; ++i) {
        scheduler.scheduleEvent(base + timerMillis(i),
                                [&order, i] { order.push_back(i); });
        scheduler.startClock(TimeInterval(3600),
                             [&order, &done, i] {
                                 // Clock i is logged as -1 - i, so clock 0 becomes -1 and stays
                                 // distinct from event 0; clock 99 becomes -100.
                                 order.push_back(-1 - i);
                                 // Clock 99 has the latest time of all 200 callbacks, so its call
                                 // marks the end of the second pass.
                                 if (i == 99) {
                                     done.count_down();
                                 }
                             },
                             base + timerMillis(100 + i));
    }
    ASSERT_EQ(0, scheduler.start());
    done.wait();
    scheduler.stop();
    std::vector<int> expected;
    // First pass: events 0 to 63, then clocks 0 to 63. Second pass: the remaining 36 events, then
    // the remaining 36 clocks.
    for (int i = 0; i < 64; ++i) expected.push_back(i);
    for (int i = 0; i < 64; ++i) expected.push_back(-1 - i);
    for (int i = 64; i < 100; ++i) expected.push_back(i);
    for (int i = 64; i < 100; ++i) expected.push_back(-1 - i);
    EXPECT_EQ(expected, order);
}

TEST(TimerEventSchedulerTest, AnEventRunsNotBeforeItsTimeOnEitherClock)
{
    for (auto type : {kyrs::SystemClockType::e_REALTIME,
                      kyrs::SystemClockType::e_MONOTONIC}) {
        TimerEventScheduler scheduler(type);
        EXPECT_EQ(type, scheduler.clockType());
        ASSERT_EQ(0, scheduler.start());
        const TimeInterval when = fromNow(scheduler, 30);
        TimeInterval       ranAt;
        std::latch         done(1);
        EXPECT_NE(-1, scheduler.scheduleEvent(when, [&] {
            // Takes the time from the same clock type the scheduler uses; a time from the other
            // clock would make the comparison with `when` meaningless.
            ranAt = kyrs::SystemTime::now(type);
            done.count_down();
        }));
        done.wait();
        scheduler.stop();
        EXPECT_LE(when, ranAt) << kyrs::SystemClockType::name(type);
    }
}

TEST(TimerEventSchedulerTest, ANewEarliestEventWakesTheDispatcher)
{
    TimerEventScheduler scheduler(kyrs::SystemClockType::e_MONOTONIC);
    ASSERT_EQ(0, scheduler.start());
    // Gives the dispatcher a far deadline to sleep towards. If the nearer event below did not wake
    // it, that event would run only after about 60 s, well over the 30 s limit checked at the end.
    scheduler.scheduleEvent(fromNow(scheduler, 60000), [] {});
    const TimeInterval begin = scheduler.now();
    std::latch         done(1);
    scheduler.scheduleEvent(fromNow(scheduler, 10), [&] { done.count_down(); });
    done.wait();
    EXPECT_LT((scheduler.now() - begin).totalSeconds(), 30.0);
    scheduler.stop();
}

TEST(TimerEventSchedulerTest, AClockThatFellBehindCatchesUpBackToBack)
{
    // Every 20 ms; the first call takes 100 ms.  The occurrences it overran
    // are re-armed from their scheduled times and run at once (re-arming
    // from "now" would space them 20 ms apart).
    TimerEventScheduler       scheduler(kyrs::SystemClockType::e_MONOTONIC);
    std::vector<TimeInterval> starts;
    TimeInterval              firstEnd;
    std::latch                done(1);
    const int clock = scheduler.startClock(
        timerMillis(20),
        [&] {
            starts.push_back(scheduler.now());
            // The first call starts at T and ends near T + 100 ms, so the occurrences at T + 20,
            // 40, 60, 80 and 100 ms are already due by then and should follow without gaps.
            if (starts.size() == 1) {
                kyrmt::ThreadUtil::microSleep(100000);
                firstEnd = scheduler.now();
            }
            // Tested for equality because the clock may fire again before it is cancelled, and
            // counting a latch down below zero is undefined.
            if (starts.size() == 6) {
                done.count_down();
            }
        },
        fromNow(scheduler, 5));
    ASSERT_EQ(0, scheduler.start());
    done.wait();
    // Waits for a call in progress, so that no callback is still appending to `starts` when the
    // test reads it.
    EXPECT_EQ(0, scheduler.cancelClock(clock, true));
    scheduler.stop();
    ASSERT_LE(6u, starts.size());
    // `starts[4]` is the fourth call after the slow one. With calls 20 ms apart it would begin at
    // least 60 ms after `firstEnd`, even if the first of them ran at once.
    EXPECT_LT((starts[4] - firstEnd).totalSeconds(), 0.06);
    for (std::size_t k = 1; k < starts.size(); ++k) {
        EXPECT_LE(starts[k - 1], starts[k]);
    }
}

TEST(TimerEventSchedulerTest, AClockWithoutFirstTimeFiresOnePeriodFromNow)
{
    TimerEventScheduler scheduler(kyrs::SystemClockType::e_MONOTONIC);
    ASSERT_EQ(0, scheduler.start());
    std::latch         done(1);
    std::atomic<int>   calls{0};
    TimeInterval       firedAt;
    const TimeInterval startedAt = scheduler.now();
    const int clock = scheduler.startClock(timerMillis(40), [&] {
        // Only the first call records its time: the clock may fire again before the cancel, and
        // that must neither overwrite `firedAt` nor count the latch down twice.
        if (calls++ == 0) {
            firedAt = scheduler.now();
            done.count_down();
        }
    });
    done.wait();
    EXPECT_EQ(0, scheduler.cancelClock(clock, true));
    scheduler.stop();
    EXPECT_LE(startedAt + timerMillis(40), firedAt);
}

TEST(TimerEventSchedulerTest, ACallbackCancelsAnEventTakenForTheSamePass)
{
    TimerLog                 log;
    TimerEventScheduler scheduler;
    std::latch          done(1);
    // Assigned after the first event is scheduled but before the scheduler starts, so the callback
    // that reads it on the dispatcher thread sees the final handle.
    int                 later = -1;
    // Starts at 99, which is neither of the results 0 and -1 that the tests expect from a cancel,
    // so a callback that never ran would show up.
    std::atomic<int>    cancelResult{99};
    scheduler.scheduleEvent(fromNow(scheduler, -2), [&] {
        log.add("first");
        // Both events are past due at the start and so are taken in one pass. A cancel made on the
        // dispatcher thread still reaches the one that has not run yet.
        cancelResult = scheduler.cancelEvent(later);
    });
    later = scheduler.scheduleEvent(fromNow(scheduler, -1),
                                    log.entry("later"));
    scheduler.scheduleEvent(fromNow(scheduler, 5), [&] { done.count_down(); });
    ASSERT_EQ(0, scheduler.start());
    done.wait();
    scheduler.stop();
    EXPECT_EQ(0, cancelResult.load());
    EXPECT_EQ((std::vector<std::string>{"first"}), log.entries());
    EXPECT_EQ(0, scheduler.numEvents());
}

TEST(TimerEventSchedulerTest, AnEventTakenForThePassCannotBeCancelledElsewhere)
{
    TimerLog                 log;
    TimerEventScheduler scheduler;
    std::latch          running(1);
    std::latch          release(1);
    std::latch          done(1);
    scheduler.scheduleEvent(fromNow(scheduler, -2), [&] {
        running.count_down();
        // Holds the dispatcher inside the pass, so that `later` is already taken but has not run
        // when the test thread tries to cancel it.
        release.wait();
    });
    const int later = scheduler.scheduleEvent(fromNow(scheduler, -1), [&] {
        log.add("later");
        done.count_down();
    });
    ASSERT_EQ(0, scheduler.start());
    running.wait();
    EXPECT_EQ(-1, scheduler.cancelEvent(later)) << "not from this thread";
    release.count_down();
    done.wait();
    scheduler.stop();
    EXPECT_EQ((std::vector<std::string>{"later"}), log.entries());
    EXPECT_EQ(-1, scheduler.cancelEvent(later)) << "already run";
}

TEST(TimerEventSchedulerTest, CancelEventNeedsTheKey)
{
    TimerEventScheduler scheduler;
    // Left uninitialized on purpose of its use: only its address serves as the key.
    int                 owner;
    const int handle = scheduler.scheduleEvent(fromNow(scheduler, 60000),
                                               [] {}, &owner);
    // A cancel without the key fails and leaves the event queued; the same handle with the key
    // then succeeds once.
    EXPECT_EQ(-1, scheduler.cancelEvent(handle));
    EXPECT_EQ(1, scheduler.numEvents());
    EXPECT_EQ(0, scheduler.cancelEvent(handle, &owner));
    EXPECT_EQ(0, scheduler.numEvents());
    EXPECT_EQ(-1, scheduler.cancelEvent(handle, &owner));
}

// A callback that announces it runs and waits at a gate.
struct HeldTimerCallback {
    std::latch        d_running{1};
    std::latch        d_release{1};
    std::atomic<bool> d_finished{false};
    std::atomic<int>  d_calls{0};

    TimerEventScheduler::Callback callback()
    {
        return [this] {
            // Only the first call announces itself and blocks. Later calls of a recurring clock
            // just count, since the gate is already open and `d_running` must not be counted down
            // again.
            if (d_calls++ == 0) {
                d_running.count_down();
                d_release.wait();
                // Set after the gate opens, so a test that finds it true knows that the blocking
                // call got past its wait.
                d_finished = true;
            }
        };
    }
};

// Opens the gate from another thread a little later, so that the waiting
// call under test is (usually) already waiting; the test holds whatever the
// timing.
std::thread releaseTimerSoon(HeldTimerCallback *held)
{
    return std::thread([held] {
        kyrmt::ThreadUtil::microSleep(20000);
        held->d_release.count_down();
    });
}

TEST(TimerEventSchedulerTest, CancelClockWithWaitReturnsAfterItsCallback)
{
    TimerEventScheduler scheduler;
    HeldTimerCallback        held;
    const int clock = scheduler.startClock(timerMillis(1), held.callback(),
                                           fromNow(scheduler, -1));
    ASSERT_EQ(0, scheduler.start());
    held.d_running.wait();
    std::thread releaser = releaseTimerSoon(&held);
    EXPECT_EQ(0, scheduler.cancelClock(clock, true));
    // No latch is needed before this check: the cancel with wait may return only after the held
    // callback has ended.
    EXPECT_TRUE(held.d_finished.load());
    const int calls = held.d_calls.load();

    std::latch later(1);
    // The clock's period is 1 ms, so a clock still armed would fire several times in these 10 ms
    // and change the count.
    scheduler.scheduleEvent(fromNow(scheduler, 10), [&] { later.count_down(); });
    later.wait();
    EXPECT_EQ(calls, held.d_calls.load()) << "never fires again";
    EXPECT_EQ(0, scheduler.numClocks());
    releaser.join();
    scheduler.stop();
}

TEST(TimerEventSchedulerTest, CancelAllEventsWaitsForARunningEventCallback)
{
    TimerEventScheduler scheduler;
    HeldTimerCallback        held;
    std::atomic<int>    others{0};
    scheduler.scheduleEvent(fromNow(scheduler, -1), held.callback());
    for (int i = 0; i < 5; ++i) {
        // These lie a minute ahead, so they are still queued when everything is cancelled, and a
        // nonzero `others` would mean that a cancelled event ran.
        scheduler.scheduleEvent(fromNow(scheduler, 60000), [&] { ++others; });
    }
    ASSERT_EQ(0, scheduler.start());
    held.d_running.wait();
    std::thread releaser = releaseTimerSoon(&held);
    scheduler.cancelAllEvents();
    EXPECT_TRUE(held.d_finished.load());
    EXPECT_EQ(0, scheduler.numEvents());
    releaser.join();
    scheduler.stop();
    EXPECT_EQ(0, others.load());

    scheduler.scheduleEvent(fromNow(scheduler, 60000), [] {});
    scheduler.cancelAllEvents();                 // stopped: no wait
    EXPECT_EQ(0, scheduler.numEvents());
}

TEST(TimerEventSchedulerTest, AClockCancellingItselfIsNotRearmed)
{
    TimerEventScheduler scheduler;
    std::atomic<int>    calls{0};
    int                 clock = -1;
    std::latch          ready(1);
    clock = scheduler.startClock(timerMillis(1), [&] {
        ready.wait();
        ++calls;
        // Asking to wait from inside the clock's own callback must return at once; waiting for
        // itself to finish would never end.
        EXPECT_EQ(0, scheduler.cancelClock(clock, true)) << "no self-wait";
    });
    ready.count_down();
    ASSERT_EQ(0, scheduler.start());
    std::latch later(1);
    // Leaves 30 ms for a clock with a period of 1 ms, enough to show a second call if it had been
    // re-armed.
    scheduler.scheduleEvent(fromNow(scheduler, 30), [&] { later.count_down(); });
    later.wait();
    scheduler.stop();
    EXPECT_EQ(1, calls.load());
    EXPECT_EQ(0, scheduler.numClocks());
}

TEST(TimerEventSchedulerTest, StopLeavesDueEventsQueuedAndStartRunsThem)
{
    // Declared outside the block so that it outlives the scheduler and can be checked after the
    // scheduler's destructor has run.
    kyrma::TestAllocator ta;
    {
        TimerEventScheduler scheduler(&ta);
        ASSERT_EQ(0, scheduler.start());
        // Starting a running scheduler succeeds without effect on the test, and so does stopping
        // one that is already stopped.
        EXPECT_EQ(0, scheduler.start());
        scheduler.stop();
        scheduler.stop();

        std::latch done(2);
        scheduler.scheduleEvent(fromNow(scheduler, -1), [&] { done.count_down(); });
        scheduler.startClock(TimeInterval(3600), [&] { done.count_down(); },
                             fromNow(scheduler, -1));
        EXPECT_EQ(1, scheduler.numEvents());
        ASSERT_EQ(0, scheduler.start());
        done.wait();
        scheduler.stop();
        EXPECT_EQ(0, scheduler.numEvents());
        EXPECT_EQ(1, scheduler.numClocks());

        // Left queued on purpose: the destructor has to free pending events and clocks, which the
        // block count below confirms.
        scheduler.scheduleEvent(fromNow(scheduler, 60000), [] {});
        scheduler.startClock(TimeInterval(1), [] {});
    }
    EXPECT_EQ(0, ta.numBlocksInUse());
    EXPECT_EQ(0, ta.numMismatches());
}

TEST(TimerEventSchedulerTest, CallbacksGoThroughTheDispatcherFunctor)
{
    std::atomic<int>    dispatched{0};
    TimerEventScheduler scheduler(
        [&](const TimerEventScheduler::Callback &callback) {
            // The functor has to invoke the callback itself. Counting here shows that events and
            // clocks both pass through it, one call for each.
            ++dispatched;
            callback();
        },
        kyrs::SystemClockType::e_MONOTONIC);
    std::latch done(2);
    scheduler.scheduleEvent(fromNow(scheduler, -1), [&] { done.count_down(); });
    const int clock = scheduler.startClock(TimeInterval(3600),
                                           [&] { done.count_down(); },
                                           fromNow(scheduler, -1));
    ASSERT_EQ(0, scheduler.start());
    done.wait();
    scheduler.stop();
    EXPECT_EQ(2, dispatched.load());
    scheduler.cancelClock(clock);
}

TEST(TimerEventSchedulerTest, AStopFromACallbackEndsTheDispatcherAndStartRestarts)
{
    TimerEventScheduler scheduler;
    std::latch          stopped(1);
    scheduler.scheduleEvent(fromNow(scheduler, -1), [&] {
        // Runs on the dispatcher thread, so `stop` cannot wait for that thread to end here. The
        // restart below may therefore come while this callback is still returning.
        scheduler.stop();
        stopped.count_down();
    });
    ASSERT_EQ(0, scheduler.start());
    stopped.wait();
    std::latch ran(1);
    scheduler.scheduleEvent(fromNow(scheduler, -1), [&] { ran.count_down(); });
    ASSERT_EQ(0, scheduler.start());
    ran.wait();
    scheduler.stop();
}

TEST(TimerEventSchedulerTest, TheEventQueueIsFullAt131070Events)
{
    TimerEventScheduler scheduler;
    // An hour ahead and never started, so nothing drains the queue while it fills.
    const TimeInterval  far = fromNow(scheduler, 3600000);
    for (int i = 0; i < 131070; ++i) {
        ASSERT_NE(-1, scheduler.scheduleEvent(far, [] {}));
    }
    EXPECT_EQ(-1, scheduler.scheduleEvent(far, [] {}));
    EXPECT_EQ(131070, scheduler.numEvents());
    scheduler.cancelAllEvents();
    EXPECT_EQ(0, scheduler.numEvents());
}

}  // close unnamed namespace
