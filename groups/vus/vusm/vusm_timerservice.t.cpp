/*
 * Tests the timer service with real window messages but a clock moved by hand. Each body runs on
 * its own thread through `onFreshThread`; `elapse` advances the clock and `pump` then dispatches
 * what became due, so callbacks run inside `elapse`. Tests that need a timer due but not yet
 * served advance the clock directly and handle the messages themselves.
 */
#include <vusm_timerservice.h>

#include <winbase_clock.h>
#include <winuser_message.h>
#include <winuser_timer.h>
#include <winuser_window.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

// Each test runs on a fresh thread (an empty queue) under a manual clock,
// so timers fire only when the test moves the clock.
void onFreshThread(const std::function<void()> &body)
{
    // The manual clock is set before the thread starts and given up only after the join, so the
    // body never sees system time.
    winbase::TickClock::setManual(10000);
    std::thread(body).join();
    winbase::TickClock::useSystem();
}

// Takes and dispatches every message that is waiting now; returns how many.
int pump()
{
    int count = 0;
    // The high word of the status tells what is in the queue now. Checking it first matters
    // because `GetMessageW` would block on an empty queue.
    while (GetQueueStatus(0x04FF) >> 16) {
        MSG msg{};
        // 0 means WM_QUIT and -1 an error; neither leaves a message to dispatch.
        if (GetMessageW(&msg, nullptr, 0, 0) <= 0) {
            break;
        }
        DispatchMessageW(&msg);
        ++count;
    }
    return count;
}

// Moves the clock by `milliseconds` and serves what became due.
void elapse(int milliseconds)
{
    winbase::TickClock::advance(milliseconds);
    pump();
}

TEST(VusmTimerService, IdsStartAtOneShareOneCounterAndTheWindowIsMessageOnly)
{
    onFreshThread([] {
        vusm::TimerService first;
        vusm::TimerService second;  // the class is registered once, both work
        ASSERT_NE(nullptr, first.window());
        ASSERT_NE(nullptr, second.window());
        char name[64] = {};
        ASSERT_GT(GetClassNameA(first.window(), name, sizeof name), 0);
        EXPECT_EQ(std::string("vusm::TimerService"), name);

        EXPECT_EQ(1, first.setInterval([] {}, 100));
        EXPECT_EQ(2, first.setTimeout([] {}, 100));
        // Id 2 is free again after this, yet the next timer gets 3 because the counter only moves
        // forward.
        first.cancel(2);
        EXPECT_EQ(3, first.setTimeout([] {}, 100)) << "ids are never reused";
        // Both services have a timer 1 on the same thread; they do not clash because a system
        // timer is identified by its window and id together.
        EXPECT_EQ(1, second.setTimeout([] {}, 100)) << "each service counts alone";
        EXPECT_EQ(2, first.numTimers());
    });
}

TEST(VusmTimerService, IntervalRepeatsUntilCancelledAndStrayCancelsDoNothing)
{
    onFreshThread([] {
        vusm::TimerService timers;
        int runs = 0;
        const int id = timers.setInterval([&] { ++runs; }, 100);
        // One millisecond short of the period; the next step reaches exactly 100.
        elapse(99);
        EXPECT_EQ(0, runs);
        elapse(1);
        EXPECT_EQ(1, runs);
        // Two steps of 100 and not one of 200, because a window timer does not queue a message for
        // each period missed.
        elapse(100);
        elapse(100);
        EXPECT_EQ(3, runs);

        // The live id is 1, so none of these match: ids start at 1, and 2 and 1000 have not been
        // given out.
        for (int stray : {0, -1, id + 1, 1000}) {
            timers.cancel(stray);
        }
        EXPECT_EQ(1, timers.numTimers());
        elapse(100);
        EXPECT_EQ(4, runs);

        timers.cancel(id);
        timers.cancel(id);  // already cancelled
        EXPECT_EQ(0, timers.numTimers());
        elapse(1000);
        EXPECT_EQ(4, runs);
    });
}

TEST(VusmTimerService, TimeoutRunsOnceHasLeftTheMapAndItsSystemTimerIsGone)
{
    onFreshThread([] {
        vusm::TimerService timers;
        std::vector<int> order;
        int inner = 0;
        int liveDuringCallback = -1;
        // Declared ahead of the call because the callback reads its own id; the assignment is done
        // before the clock moves.
        int outer = 0;
        outer = timers.setTimeout(
            [&] {
                order.push_back(1);
                // Expected to be 0: a timeout leaves the map before its callback runs, which is
                // also why cancelling its own id finds nothing.
                liveDuringCallback = timers.numTimers();
                timers.cancel(outer);  // its own id: no effect any more
                inner = timers.setTimeout([&] { order.push_back(2); }, 50);
            },
            100);
        elapse(100);
        EXPECT_EQ(std::vector<int>({1}), order);
        EXPECT_EQ(0, liveDuringCallback);
        EXPECT_EQ(outer + 1, inner);
        EXPECT_EQ(1, timers.numTimers());

        // The inner timeout was started at clock 10100, inside the first callback, so it is due at
        // 10150.
        elapse(50);
        EXPECT_EQ(std::vector<int>({1, 2}), order);
        EXPECT_EQ(0, timers.numTimers());
        // Far beyond both delays: a system timer left registered on the window would show as a
        // waiting timer here.
        winbase::TickClock::advance(10000);
        EXPECT_EQ(0u, GetQueueStatus(QS_TIMER)) << "fired timers were killed";
        timers.cancel(outer);  // already fired
        EXPECT_EQ(std::vector<int>({1, 2}), order);
    });
}

TEST(VusmTimerService, CancelledTimersRunNothingEvenWithTheirMessageTaken)
{
    onFreshThread([] {
        vusm::TimerService timers;
        int selfRuns = 0;
        int selfId = 0;
        selfId = timers.setInterval(
            [&] {
                // Cancelling from inside works because the service runs a copy of the callback, so
                // erasing the map entry does not destroy the code being run.
                ++selfRuns;
                timers.cancel(selfId);
            },
            100);
        elapse(100);
        elapse(500);
        EXPECT_EQ(1, selfRuns) << "a repeating timer that cancels itself ends";

        // Both kinds are tried because intervals and timeouts look up their callbacks in separate
        // functions.
        for (bool repeating : {true, false}) {
            SCOPED_TRACE(repeating);
            int runs = 0;
            const int id = repeating ? timers.setInterval([&] { ++runs; }, 100)
                                     : timers.setTimeout([&] { ++runs; }, 100);
            winbase::TickClock::advance(100);
            MSG msg{};
            // Taking the message out before the cancel puts it beyond the reach of `KillTimer`;
            // only the failed map lookup can then stop the callback.
            ASSERT_EQ(1, GetMessageW(&msg, nullptr, 0, 0));
            ASSERT_EQ(WM_TIMER, msg.message);
            ASSERT_EQ(static_cast<WPARAM>(id), msg.wParam);
            timers.cancel(id);
            DispatchMessageW(&msg);  // the system had queued it already
            EXPECT_EQ(0, runs);
        }
    });
}

TEST(VusmTimerService, DestroyingRunsNoCallbackAndReleasesThem)
{
    onFreshThread([] {
        auto token = std::make_shared<int>(0);
        int runs = 0;
        {
            vusm::TimerService timers;
            timers.setInterval([&runs, token] { ++runs; }, 100);
            timers.setTimeout([&runs, token] { ++runs; }, 100);
            // The local token plus one copy captured in each of the two stored callbacks.
            EXPECT_EQ(3, token.use_count());
            // Both timers are due when the service is destroyed, but nothing has been dispatched;
            // the `pump` after the block shows that no callback follows.
            winbase::TickClock::advance(100);
        }
        pump();
        EXPECT_EQ(0, runs);
        EXPECT_EQ(1, token.use_count()) << "held callbacks destroyed with the service";
    });
}

TEST(VusmTimerService, CallbacksRunWithoutTheLockHeld)
{
    onFreshThread([] {
        vusm::TimerService timers;
        bool otherThreadGotIn = false;
        for (bool repeating : {true, false}) {
            auto probe = [&] {
                // Another thread needs the lock; were it held here it would
                // wait until this callback returned.
                std::promise<void> entered;
                std::future<void> done = entered.get_future();
                std::thread other([&] {
                    // `numTimers` takes the service's lock, so it returns promptly only if the
                    // firing code has released it.
                    timers.numTimers();
                    entered.set_value();
                });
                otherThreadGotIn =
                    std::future_status::ready == done.wait_for(std::chrono::seconds(5));
                other.join();
            };
            // Reset each round, so the timeout's round cannot pass on the interval's result.
            otherThreadGotIn = false;
            const int id = repeating ? timers.setInterval(probe, 100) : timers.setTimeout(probe, 100);
            elapse(100);
            EXPECT_TRUE(otherThreadGotIn) << repeating;
            // Ends the interval; for the timeout the id has already gone and this does nothing.
            timers.cancel(id);
        }
    });
}

TEST(VusmTimerService, WithoutItsWindowTimersStayLiveAndNeverFire)
{
    onFreshThread([] {
        // Makes the window creation in the next constructor fail; the constructor logs that and
        // returns normally.
        winuser::failNextCreateWindow(ERROR_NOT_ENOUGH_QUOTA);
        vusm::TimerService timers;
        EXPECT_EQ(nullptr, timers.window());
        int runs = 0;
        // Ids and map entries are handed out as usual; only the system timer is left out.
        EXPECT_EQ(1, timers.setInterval([&] { ++runs; }, 100));
        EXPECT_EQ(2, timers.setTimeout([&] { ++runs; }, 100));
        EXPECT_EQ(2, timers.numTimers());
        elapse(10000);
        EXPECT_EQ(0u, GetQueueStatus(QS_TIMER)) << "no thread timer stands in";
        EXPECT_EQ(0, runs);
        // Cancelling still works without a window: the entry is erased and the system call
        // skipped, taking the count from 2 to 1.
        timers.cancel(1);
        EXPECT_EQ(1, timers.numTimers());
    });
}

}  // namespace
