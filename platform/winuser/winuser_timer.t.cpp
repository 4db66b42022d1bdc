/*
 * Drives timers by moving a manual clock, then either asks `GetQueueStatus` whether one is due or
 * takes the message with `GetMessageW`. No test has to wait for real time to pass. The timer
 * procedure reports through the globals `s_ticks` and `s_killResult`, and the tests that read the
 * ticks clear them first. Refusals on another thread's window are checked apart, with latches to
 * hold the owner in place.
 */
#include <winuser_timer.h>
#include <winuser_message.h>
#include <winuser_window.h>

#include <winbase_clock.h>
#include <winbase_object.h>

#include <gtest/gtest.h>

#include <functional>
#include <latch>
#include <mutex>
#include <thread>
#include <vector>

// The whole file, tests too, in a namespace of its own: the test files
// of this package are compiled in batches (UNITY_TESTS), and its
// file-local names must not meet another file's.
namespace winuser_timer_test {
namespace {

// Each test runs on a fresh thread (an empty queue) under a manual clock.
void onFreshThread(const std::function<void()>& body)
{
    // The manual clock is in place before the thread starts and is dropped only after it has
    // ended, so a body sees one clock throughout. Each body starts at 5000.
    winbase::TickClock::setManual(5000);
    std::thread(body).join();
    winbase::TickClock::useSystem();
}

std::vector<UINT_PTR> s_ticks;   // timer procedure calls, by id

LRESULT timerSinkProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    return DefWindowProcW(hwnd, message, wParam, lParam);
}

HWND makeSink()
{
    // Registering the name a second time would fail, so the tests share one registration.
    static std::once_flag once;
    std::call_once(once, [] {
        WNDCLASSW wc{};
        wc.lpfnWndProc   = &timerSinkProc;
        wc.lpszClassName = u"TimerTestSink";
        ASSERT_NE(0, RegisterClassW(&wc));
    });
    return CreateWindowExW(0, u"TimerTestSink", u"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                           nullptr, nullptr);
}

// Blocks until there is a message, so one must be due or another thread must be about to make one.
MSG take()
{
    MSG msg{};
    EXPECT_EQ(1, GetMessageW(&msg, nullptr, 0, 0));
    return msg;
}

TEST(WinuserTimer, OneWmTimerAfterAStallAndTheNextPeriodStartsWhenTaken)
{
    onFreshThread([] {
        HWND sink = makeSink();
        EXPECT_EQ(31337u, SetTimer(sink, 31337, 100, nullptr));
        winbase::TickClock::advance(1000);  // ten periods pass unserved
        PostMessageW(sink, WM_USER, 0, 0);

        MSG msg = take();
        EXPECT_EQ(WM_USER, msg.message) << "posted messages come before the timer";
        msg = take();
        EXPECT_EQ(WM_TIMER, msg.message);
        EXPECT_EQ(sink, msg.hwnd);
        EXPECT_EQ(31337u, msg.wParam);
        EXPECT_EQ(0, msg.lParam);
        EXPECT_EQ(0u, GetQueueStatus(QS_TIMER)) << "only one WM_TIMER however long the stall";

        // The message was taken at 6000, so the next one is due at 6100: 99 ms leaves it one
        // short. Counted from the old due time of 5100, a timer would be pending already.
        winbase::TickClock::advance(99);
        EXPECT_EQ(0u, GetQueueStatus(QS_TIMER)) << "the period restarted when taken";
        winbase::TickClock::advance(1);
        EXPECT_EQ(QS_TIMER << 16, GetQueueStatus(QS_TIMER) & 0xFFFF0000u);
        EXPECT_EQ(WM_TIMER, take().message);
        DestroyWindow(sink);
    });
}

TEST(WinuserTimer, AdvancingTheManualClockWakesGetMessage)
{
    onFreshThread([] {
        HWND sink = makeSink();
        SetTimer(sink, 1, 3000, nullptr);
        std::thread mover([] {
            // The clock moves only once a thread waits on it. Moved earlier, the timer would be
            // due before `GetMessageW` blocks, and the wake-up would go untested.
            while (winbase::ObjectLock::clockWaiterCount() < 1) {
                std::this_thread::yield();
            }
            winbase::TickClock::advance(3000);
        });
        MSG msg = take();
        mover.join();
        EXPECT_EQ(WM_TIMER, msg.message);
        EXPECT_EQ(1u, msg.wParam);
        DestroyWindow(sink);
    });
}

TEST(WinuserTimer, PeriodsAreClampedAndTheSameIdRestarts)
{
    // Both times count from `SetTimer`: `notYet` is the last millisecond at which the timer must
    // be silent, `due` the first at which it must show.
    struct Row { UINT elapse; ULONGLONG notYet; ULONGLONG due; };
    const Row rows[] = {
        {0, 9, 10},
        {8, 9, 10},
        {10, 9, 10},
        {250, 249, 250},
    };
    for (const Row& row : rows) {
        onFreshThread([&] {
            HWND sink = makeSink();
            SetTimer(sink, 1025, row.elapse, nullptr);
            winbase::TickClock::advance(row.notYet);
            EXPECT_EQ(0u, GetQueueStatus(QS_TIMER)) << row.elapse;
            winbase::TickClock::advance(row.due - row.notYet);
            EXPECT_NE(0u, GetQueueStatus(QS_TIMER)) << row.elapse;
            DestroyWindow(sink);
        });
    }
    onFreshThread([] {
        HWND sink = makeSink();
        SetTimer(sink, 1, 100, nullptr);
        winbase::TickClock::advance(60);
        // The timer was due at 5100; restarting it at 5060 moves that to 5160. At 5120 it must be
        // silent although the first due time has passed, and 40 ms later it must show.
        EXPECT_EQ(1u, SetTimer(sink, 1, 100, nullptr)) << "same window and id: restarted";
        winbase::TickClock::advance(60);
        EXPECT_EQ(0u, GetQueueStatus(QS_TIMER));
        winbase::TickClock::advance(40);
        EXPECT_NE(0u, GetQueueStatus(QS_TIMER));
        DestroyWindow(sink);
    });
}

HWND     s_oneShotWindow = nullptr;
UINT_PTR s_killResult    = 0;

// A self-killing one-shot: the procedure stops its own timer.
void oneShot(HWND hwnd, UINT message, UINT_PTR id, DWORD)
{
    EXPECT_EQ(WM_TIMER, message);
    s_ticks.push_back(id);
    // Runs inside the dispatch, so this works only if the object lock is free while a timer
    // procedure is called.
    s_killResult = KillTimer(hwnd, id);
}

TEST(WinuserTimer, ATimerProcedureRunsFromDispatchAndCanKillItself)
{
    onFreshThread([] {
        s_ticks.clear();
        HWND sink       = makeSink();
        s_oneShotWindow = sink;
        SetTimer(sink, 4, 10, &oneShot);
        winbase::TickClock::advance(10);
        // Taking the message does not run the procedure; its address travels in `lParam` and
        // `DispatchMessageW` calls it.
        MSG msg = take();
        EXPECT_EQ(reinterpret_cast<LPARAM>(&oneShot), msg.lParam);
        DispatchMessageW(&msg);
        EXPECT_EQ(std::vector<UINT_PTR>{4}, s_ticks);
        EXPECT_TRUE(s_killResult);
        winbase::TickClock::advance(1000);
        EXPECT_EQ(0u, GetQueueStatus(QS_TIMER)) << "killed";
        EXPECT_FALSE(KillTimer(sink, 4)) << "unknown now";

        // A WM_TIMER posted after KillTimer: a procedure this thread gave
        // SetTimer is still called; any other address never is.
        PostMessageW(sink, WM_TIMER, 4, reinterpret_cast<LPARAM>(&oneShot));
        PostMessageW(sink, WM_TIMER, 5, 0x12345678);
        DispatchMessageW(&(msg = take()));
        DispatchMessageW(&(msg = take()));
        // One 4 comes from the real timer and one from the posted message; the post with id 5 adds
        // nothing.
        EXPECT_EQ((std::vector<UINT_PTR>{4, 4}), s_ticks);
        DestroyWindow(sink);
    });
}

TEST(WinuserTimer, ThreadTimersAndErrors)
{
    onFreshThread([] {
        s_ticks.clear();
        const UINT_PTR id = SetTimer(nullptr, 0, 20, &oneShot);
        EXPECT_NE(0u, id);
        const UINT_PTR other = SetTimer(nullptr, 777, 20, nullptr);
        EXPECT_NE(0u, other);
        EXPECT_NE(id, other) << "a fresh id for a thread timer";
        EXPECT_EQ(id, SetTimer(nullptr, id, 30, &oneShot)) << "restarts its own";
        // Due at 5020, this timer would otherwise be pending as well when the clock reaches 5030.
        EXPECT_TRUE(KillTimer(nullptr, other));
        winbase::TickClock::advance(30);
        MSG msg = take();
        EXPECT_EQ(nullptr, msg.hwnd);
        EXPECT_EQ(id, msg.wParam);
        DispatchMessageW(&msg);
        EXPECT_EQ(std::vector<UINT_PTR>{id}, s_ticks);

        HWND sink = makeSink();
        DestroyWindow(sink);
        SetLastError(0);
        EXPECT_EQ(0u, SetTimer(sink, 1, 10, nullptr));
        EXPECT_EQ(ERROR_INVALID_WINDOW_HANDLE, GetLastError());
    });

    // This part runs without the manual clock, as it checks a refusal and no timer has to fall
    // due.
    HWND       sink = nullptr;
    std::latch made(1);
    std::latch done(1);
    std::thread owner([&] {
        sink = makeSink();
        made.count_down();
        done.wait();
        DestroyWindow(sink);
    });
    made.wait();
    SetLastError(0);
    EXPECT_EQ(0u, SetTimer(sink, 1, 10, nullptr)) << "another thread's window";
    EXPECT_EQ(ERROR_ACCESS_DENIED, GetLastError());
    done.count_down();
    owner.join();
}

TEST(WinuserTimer, DestroyingTheWindowKillsItsTimers)
{
    onFreshThread([] {
        HWND sink = makeSink();
        SetTimer(sink, 1, 10, nullptr);
        DestroyWindow(sink);
        // Ten times the period, so a timer that outlived its window would show.
        winbase::TickClock::advance(100);
        EXPECT_EQ(0u, GetQueueStatus(QS_TIMER));
    });
}

}  // close unnamed namespace
}  // close namespace winuser_timer_test
