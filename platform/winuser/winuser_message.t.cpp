/*
 * Drives the message queue layer through its public functions and checks results, last errors and
 * the order in which messages come out. Many tests pass their body to `onFreshThread`; the
 * cross-thread ones start their own threads and order them with latches. Windows made by
 * `makeSink` share one procedure, which turns numbers from `WM_USER` up into scripted actions and
 * records them in a trace common to all tests. A test that checks the trace therefore empties it
 * first and compares it at the end.
 */
#include <winuser_message.h>
#include <winuser_timer.h>
#include <winuser_window.h>

#include <winbase_clock.h>
#include <winbase_object.h>

#include <winuser_freshthread.t.h>

#include <winbase_process.h>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <latch>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using winuser_test::onFreshThread;

// Guards `s_trace`, because procedures run on whichever thread owns the window and can note calls
// from several threads.
std::mutex               s_mutex;
std::vector<std::string> s_trace;

void note(const std::string& text)
{
    std::lock_guard<std::mutex> guard(s_mutex);
    s_trace.push_back(text);
}

// Hands over the trace and leaves it empty in one locked step, so it serves both to discard what
// earlier tests left and to collect a result.
std::vector<std::string> takeTrace()
{
    std::lock_guard<std::mutex> guard(s_mutex);
    return std::exchange(s_trace, {});
}

// The window that message `WM_USER + 50` sends back to. One thread stores it and another thread's
// procedure loads it, hence the atomic; it must be set before that message is sent.
std::atomic<HWND> s_peer{nullptr};

// Notes a call before acting on it, so a call that throws or sends onward still shows in the
// trace, and in the order of entry. Numbers below `WM_USER` go to the default procedure
// unrecorded, which keeps creation and destruction out of the trace. The ordinary answer is wParam
// + 1: 41 gives 42, which a test can tell from the 0 of a send that reached no window.
LRESULT sinkProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message >= WM_USER) {
        note("proc " + std::to_string(message - WM_USER) + " " + std::to_string(wParam));
        if (message == WM_USER + 50) {  // sends back to the peer thread's window
            return SendMessageW(s_peer.load(), WM_USER + 51, wParam, 0) + 1;
        }
        if (message == WM_USER + 51) {
            return static_cast<LRESULT>(wParam) * 10;
        }
        if (message == WM_USER + 66) {
            throw std::runtime_error("from the procedure");
        }
        // The quit goes to the queue of the thread running this procedure, that is, the window's
        // owner and not the sender. The call then returns wParam + 1 like an ordinary one.
        if (message == WM_USER + 70) {
            PostQuitMessage(static_cast<int>(wParam));
        }
        return static_cast<LRESULT>(wParam) + 1;
    }
    return DefWindowProcW(hwnd, message, wParam, lParam);
}

// Window classes are shared by the process and a second registration of the same name fails, so
// `call_once` lets tests and racing threads all call this freely.
void registerSink()
{
    static std::once_flag once;
    std::call_once(once, [] {
        WNDCLASSW wc{};
        wc.lpfnWndProc   = &sinkProc;
        wc.lpszClassName = u"MessageTestSink";
        ASSERT_NE(0, RegisterClassW(&wc));
    });
}

// The window belongs to the calling thread, so each test must call this on the thread meant to
// serve it. Being message-only, it is never counted as shown and gets no `WM_PAINT` that could
// disturb the expected order.
HWND makeSink()
{
    registerSink();
    return CreateWindowExW(0, u"MessageTestSink", u"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                           nullptr, nullptr);
}

TEST(WinuserMessage, PostedMessagesComeBackInOrderThenQuitOnce)
{
    onFreshThread([] {
        HWND sink = makeSink();
        ASSERT_NE(nullptr, sink);
        ASSERT_TRUE(PostMessageW(sink, WM_USER + 1, 10, 20));
        // Asked for between the posts, yet expected after all of them: the quit waits until no
        // posted message is left, so the two posts below still come first.
        PostQuitMessage(7);
        ASSERT_TRUE(PostMessageA(nullptr, WM_USER + 2, 11, 21)) << "thread message";
        ASSERT_TRUE(PostMessageW(sink, WM_USER + 3, 12, 22));

        struct Row { HWND hwnd; UINT message; WPARAM wParam; LPARAM lParam; BOOL result; };
        const Row expected[] = {
            {sink, WM_USER + 1, 10, 20, 1},
            {nullptr, WM_USER + 2, 11, 21, 1},
            {sink, WM_USER + 3, 12, 22, 1},
            {nullptr, WM_QUIT, 7, 0, 0},
        };
        for (const Row& row : expected) {
            MSG msg{};
            EXPECT_EQ(row.result, GetMessageW(&msg, nullptr, 0, 0)) << row.message;
            EXPECT_EQ(row.hwnd, msg.hwnd) << row.message;
            EXPECT_EQ(row.message, msg.message);
            EXPECT_EQ(row.wParam, msg.wParam) << row.message;
            EXPECT_EQ(row.lParam, msg.lParam) << row.message;
        }
        // A second `WM_QUIT` would make the next `GetMessageW` return 0; a fresh post gives the
        // call something to return instead of blocking.
        EXPECT_TRUE(PostMessageW(sink, WM_USER + 4, 0, 0));
        MSG msg{};
        EXPECT_EQ(1, GetMessageW(&msg, nullptr, 0, 0));
        EXPECT_EQ(WM_USER + 4, msg.message) << "WM_QUIT came only once";
        DestroyWindow(sink);
    });
}

TEST(WinuserMessage, DispatchCallsTheProcedureAndPassesExceptionsOut)
{
    onFreshThread([] {
        // Drops entries left by other tests, since the trace is compared whole below.
        takeTrace();
        HWND sink = makeSink();
        PostMessageW(sink, WM_USER + 5, 41, 0);
        PostMessageW(sink, WM_USER + 66, 0, 0);
        PostMessageW(sink, WM_USER + 6, 1, 0);
        MSG msg{};
        ASSERT_EQ(1, GetMessageW(&msg, nullptr, 0, 0));
        EXPECT_EQ(42, DispatchMessageW(&msg));
        ASSERT_EQ(1, GetMessageW(&msg, nullptr, 0, 0));
        // The message was already taken by `GetMessageW`, so the throw loses nothing else and the
        // next one in the queue is `WM_USER + 6`.
        EXPECT_THROW(DispatchMessageW(&msg), std::runtime_error);
        ASSERT_EQ(1, GetMessageW(&msg, nullptr, 0, 0));
        EXPECT_EQ(2, DispatchMessageA(&msg)) << "the layer still works after the exception";
        EXPECT_EQ(8, SendMessageW(sink, WM_USER + 7, 7, 0)) << "a direct send on the own thread";
        EXPECT_THROW(SendMessageW(sink, WM_USER + 66, 0, 0), std::runtime_error);

        MSG threadMessage{nullptr, WM_USER + 8, 0, 0, 0, {}};
        EXPECT_EQ(0, DispatchMessageW(&threadMessage)) << "a thread message has no procedure";
        // Both throwing calls appear because the note precedes the throw; the thread message,
        // number 8, leaves no entry.
        EXPECT_EQ((std::vector<std::string>{"proc 5 41", "proc 66 0", "proc 6 1", "proc 7 7",
                                            "proc 66 0"}),
                  takeTrace());
        DestroyWindow(sink);
    });
}

TEST(WinuserMessage, PostingErrors)
{
    onFreshThread([] {
        HWND sink = makeSink();
        ASSERT_TRUE(DestroyWindow(sink));
        SetLastError(0);
        EXPECT_FALSE(PostMessageW(sink, WM_USER, 0, 0)) << "stale handle";
        EXPECT_EQ(ERROR_INVALID_WINDOW_HANDLE, GetLastError());
        EXPECT_FALSE(PostMessageW(reinterpret_cast<HWND>(0x7654320), WM_USER, 0, 0));
        EXPECT_EQ(ERROR_INVALID_WINDOW_HANDLE, GetLastError());
        SetLastError(0);
        EXPECT_EQ(0, SendMessageW(sink, WM_USER, 0, 0));
        EXPECT_EQ(ERROR_INVALID_WINDOW_HANDLE, GetLastError());

        // Thread messages fill the queue to exactly its limit without needing a window; the wParam
        // numbers them so that the oldest can be recognised below.
        for (int i = 0; i < 10000; ++i) {
            ASSERT_TRUE(PostMessageW(nullptr, WM_USER, static_cast<WPARAM>(i), 0)) << i;
        }
        SetLastError(0);
        EXPECT_FALSE(PostMessageW(nullptr, WM_USER, 10000, 0)) << "past 10,000 waiting";
        EXPECT_EQ(ERROR_NOT_ENOUGH_QUOTA, GetLastError());
        MSG msg{};
        ASSERT_EQ(1, GetMessageW(&msg, nullptr, 0, 0));
        EXPECT_EQ(0u, msg.wParam);
        EXPECT_TRUE(PostMessageW(nullptr, WM_USER, 10000, 0)) << "room again after one taken";
    });
}

TEST(WinuserMessage, TheFailureHookFailsTheNextGetMessageOnly)
{
    onFreshThread([] {
        // Posted before the hook is set, to show that the failing call neither takes nor loses a
        // waiting message.
        PostMessageW(nullptr, WM_USER + 9, 0, 0);
        winuser::failNextGetMessage(ERROR_INVALID_PARAMETER);
        MSG msg{};
        SetLastError(0);
        EXPECT_EQ(-1, GetMessageW(&msg, nullptr, 0, 0));
        EXPECT_EQ(ERROR_INVALID_PARAMETER, GetLastError());
        EXPECT_EQ(1, GetMessageW(&msg, nullptr, 0, 0));
        EXPECT_EQ(WM_USER + 9, msg.message);
    });
}

TEST(WinuserMessage, QueueStatusUnderTheMainLoopsMasks)
{
    onFreshThread([] {
        // With a manual clock the timer falls due only when the test advances it, so the expected
        // bits don't depend on how fast the test runs.
        winbase::TickClock::setManual(1000);
        HWND sink = makeSink();
        EXPECT_EQ(0u, GetQueueStatus(0x4BF)) << "empty";

        PostMessageW(sink, WM_USER, 0, 0);
        const DWORD posted = QS_POSTMESSAGE;
        // The value is 0x00080008: the post is both queued (high word) and new (low word). Reading
        // it clears the new mark, so the same call next gives 0x00080000.
        EXPECT_EQ((posted << 16) | posted, GetQueueStatus(0x4AF)) << "new post";
        EXPECT_EQ(posted << 16, GetQueueStatus(0x4AF)) << "seen already: high word only";

        ASSERT_EQ(1u, SetTimer(sink, 1, 50, nullptr));
        winbase::TickClock::advance(50);
        // The mask 0x4AF is 0x4BF without `QS_TIMER` (0x10), so the timer due at 1050 doesn't
        // show.
        EXPECT_EQ(posted << 16, GetQueueStatus(0x4AF)) << "a due timer hides under 0x4AF";
        PostMessageW(sink, WM_USER, 0, 0);
        const DWORD both = QS_POSTMESSAGE | QS_TIMER;
        // The expected value is 0x00180008. The low word lacks the timer although the last look
        // masked it out, so a look uses up the arrival marks of kinds outside its mask too.
        winbase::TickClock::advance(60);
        // The timer was due already at the last look: only the post is new.
        EXPECT_EQ((both << 16) | posted, GetQueueStatus(0x4BF));

        MSG msg{};
        // Two calls take the two posts, which go before the due timer; the third call, further
        // down, gets `WM_TIMER`.
        GetMessageW(&msg, nullptr, 0, 0);
        GetMessageW(&msg, nullptr, 0, 0);
        EXPECT_EQ(QS_TIMER << 16, GetQueueStatus(0x4BF)) << "the posts are gone";
        GetMessageW(&msg, nullptr, 0, 0);
        EXPECT_EQ(WM_TIMER, msg.message);
        EXPECT_EQ(0u, GetQueueStatus(0x4BF)) << "the timer taken";
        DestroyWindow(sink);
        winbase::TickClock::useSystem();
    });
}

// Blocks until `count` threads sleep in a wait of the layer.
void awaitSleepers(std::size_t count)
{
    while (winbase::ObjectLock::clockWaiterCount() < count) {
        std::this_thread::yield();
    }
}

TEST(WinuserMessage, PostingWakesAnotherThreadsGetMessage)
{
    std::atomic<HWND> sink{nullptr};
    std::latch        made(1);
    std::thread       owner([&] {
        sink = makeSink();
        made.count_down();
        MSG msg{};
        EXPECT_EQ(1, GetMessageW(&msg, nullptr, 0, 0));
        EXPECT_EQ(WM_USER + 11, msg.message);
        EXPECT_EQ(sink.load(), msg.hwnd);
        DestroyWindow(sink);
    });
    made.wait();
    // Waits until the owner is really asleep in `GetMessageW`. Without this the post could arrive
    // first and the test would pass without any wake-up.
    awaitSleepers(1);
    EXPECT_TRUE(PostMessageW(sink, WM_USER + 11, 0, 0));
    owner.join();
}

TEST(WinuserMessage, SendsAcrossThreadsAreServedInsideGetMessageAndNeverDeadlock)
{
    takeTrace();
    std::latch  made(2);
    HWND        sinks[2] = {};
    std::thread a([&] {
        sinks[0] = makeSink();
        // Each thread stores its handle, counts down and waits for the other, so both array
        // elements are written before either thread reads them.
        made.count_down();
        made.wait();
        MSG msg{};
        while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
            DispatchMessageW(&msg);
        }
        EXPECT_EQ(3u, msg.wParam);
        DestroyWindow(sinks[0]);
    });
    std::thread b([&] {
        sinks[1] = makeSink();
        made.count_down();
        made.wait();
        s_peer = sinks[1];
        // A's procedure sends back to B's window while B waits in its own
        // send: B serves it meanwhile.
        EXPECT_EQ(41, SendMessageW(sinks[0], WM_USER + 50, 4, 0));
        // A has finished the nested exchange by now and answers from its loop with the ordinary 5
        // + 1.
        EXPECT_EQ(6, SendMessageW(sinks[0], WM_USER + 5, 5, 0));
        PostMessageW(sinks[0], WM_USER + 70, 3, 0);  // A quits with 3
        DestroyWindow(sinks[1]);
    });
    b.join();
    a.join();
    // The order is fixed although two threads write it: B posts or sends the next message only
    // after the previous send returned, and number 51 runs inside number 50.
    EXPECT_EQ((std::vector<std::string>{"proc 50 4", "proc 51 4", "proc 5 5", "proc 70 3"}),
              takeTrace());
}

TEST(WinuserMessage, ASendToAWindowThatGoesAwayReturnsZero)
{
    std::atomic<HWND> sink{nullptr};
    std::latch        made(1);
    std::latch        release(1);
    std::thread       owner([&] {
        sink = makeSink();
        made.count_down();
        release.wait();
        // The thread ends without serving: its window goes, the send gets 0.
    });
    made.wait();
    // The send blocks, so it needs a third thread; the main thread stays free to see it asleep and
    // then let the owner end.
    std::thread sender([&] {
        EXPECT_EQ(0, SendMessageW(sink, WM_USER + 5, 1, 0));
    });
    // The owner waits on a latch, which is no wait of the layer, so the one sleeper counted is the
    // sender.
    awaitSleepers(1);
    release.count_down();
    sender.join();
    owner.join();
    EXPECT_FALSE(IsWindow(sink)) << "an ending thread destroys its windows";
}

TEST(WinuserMessage, AThrowingProcedureServingASendGivesTheSenderZero)
{
    std::atomic<HWND> sink{nullptr};
    std::latch        made(1);
    std::thread       owner([&] {
        sink = makeSink();
        made.count_down();
        MSG msg{};
        // No message is posted yet, so the call only serves the send; the procedure's exception
        // leaves through it on the owner's thread.
        EXPECT_THROW(GetMessageW(&msg, nullptr, 0, 0), std::runtime_error)
            << "the exception passes out where the procedure ran";
        EXPECT_EQ(1, GetMessageW(&msg, nullptr, 0, 0)) << "the queue still works";
        EXPECT_EQ(WM_USER + 12, msg.message);
        DestroyWindow(sink);
    });
    made.wait();
    EXPECT_EQ(0, SendMessageW(sink, WM_USER + 66, 0, 0));
    // Posted only after the failed send has returned, so it can't be what the first `GetMessageW`
    // picks up.
    EXPECT_TRUE(PostMessageW(sink, WM_USER + 12, 0, 0));
    owner.join();
}

TEST(WinuserMessage, TranslateRecognisesKeyMessagesAndPostsCharactersForPresses)
{
    onFreshThread([] {
        const struct {
            UINT message;
            BOOL translated;
        } cases[] = {{WM_KEYDOWN, TRUE},  {WM_KEYUP, TRUE}, {WM_SYSKEYDOWN, TRUE},
                     {WM_SYSKEYUP, TRUE}, {WM_CHAR, FALSE}, {WM_USER, FALSE},
                     {WM_TIMER, FALSE}};
        for (const auto &c : cases) {
            MSG msg{};
            msg.message = c.message;
            msg.wParam  = 'A';
            EXPECT_EQ(c.translated, TranslateMessage(&msg)) << c.message;
        }
        EXPECT_EQ(FALSE, TranslateMessage(nullptr));
        // The two presses each posted their character (to the thread: the
        // messages name no window); the releases nothing.
        for (UINT expected : {WM_CHAR, WM_SYSCHAR}) {
            MSG msg{};
            ASSERT_EQ(TRUE, GetMessageW(&msg, nullptr, 0, 0));
            EXPECT_EQ(expected, msg.message);
            EXPECT_EQ(WPARAM('a'), msg.wParam);
        }
        // The shift keeps just the kinds queued now: zero shows that the releases and the other
        // messages posted no character.
        EXPECT_EQ(0u, GetQueueStatus(0x04FF) >> 16);
    });
}

TEST(WinuserMessage, PeekMessageLooksWithoutBlockingAndFilters)
{
    onFreshThread([] {
        MSG msg{};
        // On an empty queue the answer is FALSE at once, where `GetMessageW` would block.
        EXPECT_FALSE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
        ASSERT_TRUE(PostMessageW(nullptr, WM_USER + 1, 1, 0));
        ASSERT_TRUE(PostMessageW(nullptr, WM_USER + 2, 2, 0));
        // The filter passes over the older message to find the second one. `PM_NOREMOVE` leaves
        // both in place, so the unfiltered peeks below still take them in posting order.
        EXPECT_TRUE(PeekMessageW(&msg, nullptr, WM_USER + 2, WM_USER + 2, PM_NOREMOVE));
        EXPECT_EQ(UINT(WM_USER + 2), msg.message);
        EXPECT_TRUE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
        EXPECT_EQ(UINT(WM_USER + 1), msg.message) << "first in, first out";
        EXPECT_TRUE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
        EXPECT_EQ(UINT(WM_USER + 2), msg.message);
        EXPECT_FALSE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
        EXPECT_FALSE(GetInputState());
        EXPECT_EQ(0, GetMessageExtraInfo());
    });
}

TEST(WinuserMessage, WaitForInputIdleAnswersAtOnceForAProcess)
{
    EXPECT_EQ(0u, WaitForInputIdle(GetCurrentProcess(), 0));
    EXPECT_EQ(0xFFFFFFFFu, WaitForInputIdle(reinterpret_cast<HANDLE>(std::intptr_t(12345)), 0));
}

}  // close unnamed namespace
