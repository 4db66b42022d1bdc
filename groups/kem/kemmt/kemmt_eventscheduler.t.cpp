/*
 * Exercises the scheduler against the real clock and a real dispatcher thread. Tests of order
 * queue their events before start, so that the dispatcher finds them together, and use times in
 * the past to make events due at once. Latches tell the test thread when a callback has got
 * somewhere, and stop joins the dispatcher before results or locals are given up. HeldCallback and
 * releaseSoon keep a callback running while a cancel is made, to show whether the cancel waited.
 */
#include <kemmt_eventscheduler.h>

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

using kemmt::EventScheduler;
using kyrs::TimeInterval;

TimeInterval now() { return kyrs::SystemTime::nowRealtimeClock(); }

// A negative count gives a time in the past, which makes an event due as soon as the dispatcher
// looks.
TimeInterval fromNow(int milliseconds)
{
    TimeInterval result = now();
    result.addMilliseconds(milliseconds);
    return result;
}

TimeInterval milliseconds(int count)
{
    TimeInterval result;
    result.addMilliseconds(count);
    return result;
}

// Records what ran, in order, from the dispatcher thread.
class Log {
  public:
    // The callback holds a pointer to this Log and its own copy of the text, so the Log must
    // outlive the last run.
    EventScheduler::Callback entry(std::string text)
    {
        return [this, text] { add(text); };
    }
    void add(const std::string &text)
    {
        // The dispatcher thread appends while the test thread may read; entries returns a copy for
        // the same reason.
        std::lock_guard<std::mutex> lock(d_mutex);
        d_entries.push_back(text);
    }
    std::vector<std::string> entries() const
    {
        std::lock_guard<std::mutex> lock(d_mutex);
        return d_entries;
    }

  private:
    mutable std::mutex       d_mutex;
    std::vector<std::string> d_entries;
};

TEST(EventSchedulerTest, MicrosecondConversions)
{
    // The negative rows pin down the rounding: -1999 / 1000 is -1, where rounding down would give
    // -2. The stored line number identifies a failing row.
    const struct {
        int          line;
        TimeInterval time;
        std::int64_t microseconds;
    } cases[] = {
        {__LINE__, TimeInterval(0, 0), 0},
        {__LINE__, TimeInterval(1, 999), 1000000},        // truncated
        {__LINE__, TimeInterval(2, 123456789), 2123456},
        {__LINE__, TimeInterval(-1, -500000000), -1500000},
        {__LINE__, TimeInterval(0, -1999), -1},            // toward zero
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c.microseconds, EventScheduler::toMicroseconds(c.time))
                                                           << "line " << c.line;
    }
    // Converting back does not restore what was cut off: 2123456 yields 123456000 ns, not the
    // 123456789 ns of the table above.
    EXPECT_EQ(TimeInterval(2, 123456000),
              EventScheduler::fromMicroseconds(2123456));
    EXPECT_EQ(TimeInterval(-1, -500000000),
              EventScheduler::fromMicroseconds(-1500000));
}

// By time alone the recurring event, 10 ms overdue, would precede the one-shot event, 5 ms
// overdue. Being overdue at all puts the one-shot event first.
TEST(EventSchedulerTest, AnOverdueOneShotRunsBeforeAnEarlierRecurringEvent)
{
    Log            log;
    EventScheduler scheduler;
    std::latch     done(1);
    EventScheduler::RecurringHandle recurring;
    scheduler.scheduleEvent(fromNow(-5), log.entry("one-shot"));
    // An interval of 100 s keeps a second occurrence out of the log and the latch from being
    // counted down twice.
    scheduler.scheduleRecurringEvent(&recurring, TimeInterval(100),
                                     [&] {
                                         log.add("recurring");
                                         done.count_down();
                                     },
                                     fromNow(-10));
    ASSERT_EQ(0, scheduler.start());
    done.wait();
    // The latch and the handle are declared after the scheduler and so destroyed before it;
    // joining the dispatcher here makes sure no callback still uses them.
    scheduler.stop();
    EXPECT_EQ((std::vector<std::string>{"one-shot", "recurring"}),
              log.entries());
}

TEST(EventSchedulerTest, EqualTimesRunNewestFirstAndTimesInOrder)
{
    Log                log;
    EventScheduler     scheduler;
    std::latch         done(1);
    const TimeInterval past = fromNow(-50);
    // Scheduled out of time order on purpose: this one lies about 20 ms in the past, the next two
    // share a time 50 ms in the past, and the last is 20 ms ahead.
    scheduler.scheduleEvent(past + milliseconds(30), log.entry("later"));
    scheduler.scheduleEvent(past, log.entry("first scheduled"));
    scheduler.scheduleEvent(past, log.entry("second scheduled"));
    scheduler.scheduleEvent(fromNow(20), [&] {
        log.add("future");
        done.count_down();
    });
    // The count is exact because nothing can run before start.
    EXPECT_EQ(4, scheduler.numEvents());
    ASSERT_EQ(0, scheduler.start());
    done.wait();
    scheduler.stop();
    EXPECT_EQ((std::vector<std::string>{"second scheduled", "first scheduled",
                                        "later", "future"}),
              log.entries());
    EXPECT_EQ(0, scheduler.numEvents());
}

TEST(EventSchedulerTest, AnEventRunsNotBeforeItsTime)
{
    EventScheduler     scheduler;
    ASSERT_EQ(0, scheduler.start());
    const TimeInterval when = fromNow(30);
    TimeInterval       ranAt;
    std::latch         done(1);
    scheduler.scheduleEvent(when, [&] {
        ranAt = now();
        done.count_down();
    });
    // The latch also orders memory: the write to ranAt happens before count_down, so reading it
    // after the wait is no data race.
    done.wait();
    scheduler.stop();
    // Compared in whole microseconds because the queue's key is truncated; the callback may run a
    // fraction of a microsecond before the exact instant.
    EXPECT_LE(EventScheduler::toMicroseconds(when),
              EventScheduler::toMicroseconds(ranAt));
}

TEST(EventSchedulerTest, AnEarlierEventWakesTheDispatcher)
{
    EventScheduler scheduler;
    ASSERT_EQ(0, scheduler.start());
    std::atomic<bool> far{false};
    // Gives the dispatcher a front that is 60 s away, so it sleeps until then unless the earlier
    // event below wakes it.
    scheduler.scheduleEvent(fromNow(60000), [&] { far = true; });
    std::latch         done(1);
    const TimeInterval begin = now();
    scheduler.scheduleEvent(fromNow(10), [&] { done.count_down(); });
    done.wait();
    // The limit leaves a slow machine plenty of room while staying well below the 60 s a missed
    // wake-up would take.
    EXPECT_LT((now() - begin).totalSeconds(), 30.0)
                                 << "woken for the new front, not at 60 s";
    EXPECT_FALSE(far.load());
    scheduler.stop();
}

TEST(EventSchedulerTest, ARecurringEventWithoutStartTimeFirstFiresOneInterval)
{
    EventScheduler scheduler;
    ASSERT_EQ(0, scheduler.start());
    std::latch   done(1);
    TimeInterval firedAt;
    EventScheduler::RecurringHandle handle;
    // Read before the call, so the scheduler's own reading is no earlier and the first run comes
    // at least 40 ms after this one.
    const TimeInterval scheduledAt = now();
    scheduler.scheduleRecurringEvent(&handle, milliseconds(40), [&] {
        // The event repeats until it is cancelled. Only the first run may write firedAt and count
        // down, since the test thread reads the value afterwards and the latch has a count of 1.
        if (firedAt == TimeInterval()) {
            firedAt = now();
            done.count_down();
        }
    });
    done.wait();
    EXPECT_EQ(EventScheduler::e_CANCELLED,
              scheduler.cancelRecurringEventAndWait(&handle));
    scheduler.stop();
    // The scheduler keeps whole microseconds (the start read truncated), so
    // compare at that resolution: a difference of the exact instants may
    // read 39999.x microseconds.
    EXPECT_GE(EventScheduler::toMicroseconds(firedAt) -
                  EventScheduler::toMicroseconds(scheduledAt),
              40000);
}

TEST(EventSchedulerTest, ARecurringEventThatFellBehindCatchesUpBackToBack)
{
    // Every 20 ms; the first call takes 100 ms, after which the four
    // occurrences it overran are due and must follow at once (a schedule
    // re-armed from "now" would space them 20 ms apart again).
    EventScheduler                  scheduler;
    EventScheduler::RecurringHandle handle;
    std::vector<TimeInterval>       starts;
    std::vector<std::int64_t>       keys;
    TimeInterval                    firstEnd;
    std::latch                      done(1);
    const TimeInterval              first = fromNow(10);
    scheduler.scheduleRecurringEvent(
        &handle, milliseconds(20),
        [&] {
            starts.push_back(now());
            // The key is already that of the next occurrence, because the event is re-armed before
            // its callback is called.
            keys.push_back(handle.key());
            if (starts.size() == 1) {
                kyrmt::ThreadUtil::microSleep(100000);
                firstEnd = now();
            }
            // Tested for equality because further occurrences may run before the cancel, and the
            // latch must not be counted below zero.
            if (starts.size() == 6) {
                done.count_down();
            }
        },
        first);
    // Started only now, so that the handle is filled before a callback reads its key.
    ASSERT_EQ(0, scheduler.start());
    done.wait();
    EXPECT_EQ(EventScheduler::e_CANCELLED,
              scheduler.cancelRecurringEventAndWait(&handle));
    scheduler.stop();

    // Both vectors are written by the dispatcher without a lock; they are read only after stop has
    // joined it. More than six entries are possible.
    ASSERT_LE(6u, starts.size());
    const std::int64_t base = EventScheduler::toMicroseconds(first);
    for (int k = 0; k < 6; ++k) {
        // For k = 0 the key is the first time plus 20000 microseconds, for k = 5 plus 120000,
        // whatever the delay of the run itself.
        EXPECT_EQ(base + (k + 1) * 20000, keys[k])
                            << "re-armed at scheduled time + interval, " << k;
    }
    // Re-arming from the actual start of each run would put starts[1] at about firstEnd and the
    // next three runs 20 ms apart, so starts[4] would come some 60 ms later.
    EXPECT_LT((starts[4] - firstEnd).totalSeconds(), 0.06)
                                        << "the overrun occurrences ran at once";
}

TEST(EventSchedulerTest, CancelEventResults)
{
    EventScheduler         scheduler;
    EventScheduler::Handle cancelled, ran, empty;
    std::atomic<bool>      cancelledRan{false};
    std::latch             done(1);
    // Already due, but the scheduler is not started, so the event is certain to be still queued
    // when it is cancelled.
    scheduler.scheduleEvent(&cancelled, fromNow(-1),
                            [&] { cancelledRan = true; });
    scheduler.scheduleEvent(&ran, fromNow(1), [&] { done.count_down(); });

    EXPECT_EQ(EventScheduler::e_CANCELLED, scheduler.cancelEvent(&cancelled));
    EXPECT_FALSE(cancelled.isValid()) << "emptied";
    EXPECT_EQ(EventScheduler::e_EMPTY_HANDLE,
              scheduler.cancelEvent(&cancelled));
    EXPECT_EQ(EventScheduler::e_EMPTY_HANDLE, scheduler.cancelEvent(&empty));

    ASSERT_EQ(0, scheduler.start());
    done.wait();
    scheduler.stop();
    EXPECT_FALSE(cancelledRan.load());
    // The handle keeps its reference after the event has run, so it is valid but no longer queued;
    // this cancel empties it, and the next one reports an empty handle.
    EXPECT_EQ(EventScheduler::e_NOT_QUEUED, scheduler.cancelEvent(&ran))
                                                         << "already ran";
    EXPECT_FALSE(ran.isValid());
    EXPECT_EQ(EventScheduler::e_EMPTY_HANDLE, scheduler.cancelEvent(&ran));
}

// A callback that announces it runs, waits at a gate, and records that it
// returned.
struct HeldCallback {
    std::latch        d_running{1};
    std::latch        d_release{1};
    std::atomic<bool> d_finished{false};
    std::atomic<int>  d_calls{0};

    EventScheduler::Callback callback()
    {
        return [this] {
            // Only the first call stops at the gate. Later calls of a recurring event are just
            // counted, as a second count_down would take the latch below zero.
            if (d_calls++ == 0) {
                d_running.count_down();
                d_release.wait();
                // Set after the gate opens, so a cancel that returned without waiting would most
                // likely find it still false.
                d_finished = true;
            }
        };
    }
};

// Opens `held`'s gate from another thread a little later, so that the
// cancel under test is (usually) already waiting; the test holds whatever
// the timing.
std::thread releaseSoon(HeldCallback *held)
{
    // The thread uses the object through a pointer, so the caller must join it before the object
    // goes out of scope.
    return std::thread([held] {
        kyrmt::ThreadUtil::microSleep(20000);
        held->d_release.count_down();
    });
}

TEST(EventSchedulerTest, CancelEventAndWaitReturnsAfterTheRunningCallback)
{
    EventScheduler         scheduler;
    HeldCallback           held;
    EventScheduler::Handle handle;
    scheduler.scheduleEvent(&handle, fromNow(-1), held.callback());
    ASSERT_EQ(0, scheduler.start());
    // From here on the event has left the queue and its callback is at the gate, which is the case
    // where the cancel must wait.
    held.d_running.wait();
    std::thread releaser = releaseSoon(&held);
    EXPECT_EQ(EventScheduler::e_NOT_QUEUED,
              scheduler.cancelEventAndWait(&handle));
    EXPECT_TRUE(held.d_finished.load());
    EXPECT_FALSE(handle.isValid());
    releaser.join();
    scheduler.stop();
}

TEST(EventSchedulerTest, CancelRecurringEventAndWaitStopsItForGood)
{
    EventScheduler                  scheduler;
    HeldCallback                    held;
    EventScheduler::RecurringHandle handle;
    scheduler.scheduleRecurringEvent(&handle, milliseconds(1),
                                     held.callback(), fromNow(-1));
    ASSERT_EQ(0, scheduler.start());
    held.d_running.wait();
    std::thread releaser = releaseSoon(&held);
    // The result differs from the one-shot case: the event was re-armed before its callback began,
    // so it is found in the queue and removed even during the run.
    EXPECT_EQ(EventScheduler::e_CANCELLED,
              scheduler.cancelRecurringEventAndWait(&handle))
                                       << "still queued while it runs";
    EXPECT_TRUE(held.d_finished.load());
    // Taken after the waiting cancel, when no run can be in progress, so the count must stay as it
    // is.
    const int calls = held.d_calls.load();
    EXPECT_EQ(0, scheduler.numRecurringEvents());

    // Nothing more runs: a later event passes through the dispatcher.
    std::latch later(1);
    // With an interval of 1 ms, an event that was still queued would have several occurrences due
    // in these 5 ms.
    scheduler.scheduleEvent(fromNow(5), [&] { later.count_down(); });
    later.wait();
    EXPECT_EQ(calls, held.d_calls.load());
    EXPECT_EQ(EventScheduler::e_EMPTY_HANDLE,
              scheduler.cancelRecurringEventAndWait(&handle));
    releaser.join();
    scheduler.stop();
}

TEST(EventSchedulerTest, ARecurringCallbackCancelsItselfWithoutWaiting)
{
    // The waiting cancel would wait for the very run that calls it.
    EventScheduler                  scheduler;
    EventScheduler::RecurringHandle handle;
    std::atomic<int>                runs{0};
    std::atomic<int>                result{-1};
    std::latch                      cancelled(1);
    scheduler.scheduleRecurringEvent(&handle, milliseconds(1), [&] {
        // Cancelling in the second run shows that the event was re-armed once and that the
        // occurrence already queued during this run is dropped.
        if (++runs == 2) {
            result = scheduler.cancelRecurringEvent(&handle);
            cancelled.count_down();
        }
    }, fromNow(-1));
    ASSERT_EQ(0, scheduler.start());
    cancelled.wait();
    EXPECT_EQ(EventScheduler::e_CANCELLED, result.load());

    // Nothing more runs: a later event passes through the dispatcher.
    std::latch later(1);
    // Five intervals pass before this runs, so a recurring event left in the queue would push the
    // count beyond 2.
    scheduler.scheduleEvent(fromNow(5), [&] { later.count_down(); });
    later.wait();
    EXPECT_EQ(2, runs.load());
    EXPECT_EQ(0, scheduler.numRecurringEvents());
    EXPECT_EQ(EventScheduler::e_EMPTY_HANDLE, scheduler.cancelRecurringEvent(&handle));
    scheduler.stop();
}

TEST(EventSchedulerTest, CancelAllEventsAndWait)
{
    EventScheduler scheduler;
    HeldCallback   held;
    scheduler.scheduleEvent(fromNow(-1), held.callback());
    for (int i = 0; i < 5; ++i) {
        // Far enough ahead that they can leave the queue only by being cancelled.
        scheduler.scheduleEvent(fromNow(60000 + i), [] {});
    }
    EventScheduler::RecurringHandle recurring;
    scheduler.scheduleRecurringEvent(&recurring, TimeInterval(60), [] {});
    ASSERT_EQ(0, scheduler.start());
    held.d_running.wait();
    std::thread releaser = releaseSoon(&held);
    // Removes the five distant events and the recurring one, then waits for the held callback,
    // whose event left the queue when it was dispatched.
    scheduler.cancelAllEventsAndWait();
    EXPECT_TRUE(held.d_finished.load());
    EXPECT_EQ(0, scheduler.numEvents());
    EXPECT_EQ(0, scheduler.numRecurringEvents());
    // Cancelling everything does not touch handles held by callers, so this one is still valid and
    // merely finds its event gone.
    EXPECT_EQ(EventScheduler::e_NOT_QUEUED,
              scheduler.cancelRecurringEventAndWait(&recurring));
    releaser.join();

    scheduler.scheduleEvent(fromNow(60000), [] {});
    scheduler.cancelAllEvents();
    EXPECT_EQ(0, scheduler.numEvents());
    scheduler.stop();
}

TEST(EventSchedulerTest, StopLeavesEventsQueuedAndStartResumesThem)
{
    kyrma::TestAllocator ta;
    {
        EventScheduler scheduler(&ta);
        ASSERT_EQ(0, scheduler.start());
        EXPECT_EQ(0, scheduler.start()) << "already running";
        scheduler.stop();
        // A second stop finds the scheduler not running and returns without joining again.
        scheduler.stop();

        std::latch done(2);
        scheduler.scheduleEvent(fromNow(-1), [&] { done.count_down(); });
        scheduler.scheduleEvent(fromNow(-2), [&] { done.count_down(); });
        EXPECT_EQ(2, scheduler.numEvents()) << "not run while stopped";
        ASSERT_EQ(0, scheduler.start());
        done.wait();
        scheduler.stop();
        EXPECT_EQ(0, scheduler.numEvents());

        // Left in the queues on purpose, so that the scheduler's destruction has events to
        // release; the block counts are checked after the scope has closed.
        scheduler.scheduleEvent(fromNow(60000), [] {});
        EventScheduler::RecurringHandle recurring;
        scheduler.scheduleRecurringEvent(&recurring, TimeInterval(1), [] {});
    }
    EXPECT_EQ(0, ta.numBlocksInUse());
    EXPECT_EQ(0, ta.numMismatches());
}

TEST(EventSchedulerTest, CallbacksMayScheduleAndCancelOtherEvents)
{
    EventScheduler         scheduler;
    Log                    log;
    std::latch             done(1);
    EventScheduler::Handle victim;
    scheduler.scheduleEvent(&victim, fromNow(30), log.entry("victim"));
    // Runs first because the victim is 30 ms ahead. The victim is then still queued, so the
    // waiting cancel does not wait and can be used on the dispatcher thread.
    scheduler.scheduleEvent(fromNow(-1), [&] {
        log.add("first");
        EXPECT_EQ(EventScheduler::e_CANCELLED,
                  scheduler.cancelEventAndWait(&victim));
        // Scheduling from inside a callback works because the dispatcher holds no lock during the
        // call; the new event is already due and runs on the next pass.
        scheduler.scheduleEvent(fromNow(-1), [&] {
            log.add("scheduled by first");
            done.count_down();
        });
    });
    ASSERT_EQ(0, scheduler.start());
    done.wait();
    scheduler.stop();
    EXPECT_EQ((std::vector<std::string>{"first", "scheduled by first"}),
              log.entries());
}

TEST(EventSchedulerTest, AStopFromACallbackEndsTheDispatcherAndStartRestarts)
{
    EventScheduler scheduler;
    std::latch     stopped(1);
    scheduler.scheduleEvent(fromNow(-1), [&] {
        // On the dispatcher thread this only clears the running flag and returns without a join,
        // so the callback goes on to count down.
        scheduler.stop();
        stopped.count_down();
    });
    ASSERT_EQ(0, scheduler.start());
    stopped.wait();
    std::latch ran(1);
    // Added while the scheduler is stopped: the old dispatcher ends without looking at the queues
    // again, so the event stays for the new thread.
    scheduler.scheduleEvent(fromNow(-1), [&] { ran.count_down(); });
    ASSERT_EQ(0, scheduler.start()) << "joins the old dispatcher first";
    ran.wait();
    scheduler.stop();
}

}  // close unnamed namespace
