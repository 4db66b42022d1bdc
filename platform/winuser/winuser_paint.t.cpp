/*
 * Checks how invalid areas build up, shrink and turn into WM_PAINT, using a window class whose
 * procedure logs the paints it gets. All tests but the last run their body through
 * `onFreshThread`, which gives them a message queue and a log of their own and a clock that moves
 * only when told to. `makeWindow` hands out windows with nothing left to paint, so what a test
 * later finds in the update rectangle, the queue status or `t_painted` comes from its own calls.
 * The last test runs a second thread itself, to invalidate a window from outside its owner.
 */
#include <winuser_paint.h>
#include <winuser_message.h>
#include <winuser_timer.h>
#include <winuser_window.h>

#include <winbase_clock.h>

#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// The whole file, tests too, in a namespace of its own: the test files
// of this package are compiled in batches (UNITY_TESTS), and its
// file-local names must not meet another file's.
namespace winuser_paint_test {
namespace {

// The clock turns manual before the thread starts and goes back only after the join, so the body
// sees manual time from start to end. Thread-local state, `t_painted` and `t_validate` here,
// starts anew with the thread.
void onFreshThread(const std::function<void()>& body)
{
    winbase::TickClock::setManual(5000);
    std::thread(body).join();
    winbase::TickClock::useSystem();
}

// An entry is the handle in decimal, the same text that `name` makes, so the two compare directly.
thread_local std::vector<std::string> t_painted;   // "WM_PAINT <hwnd>" per call
// While false, `paintProc` swallows WM_PAINT without validating, which leaves the window due for
// another one.
thread_local bool                     t_validate = true;

// Logs before it decides, so an ignored paint counts too. Validation is left to DefWindowProcW,
// whose WM_PAINT handling clears the update area.
LRESULT paintProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_PAINT) {
        t_painted.push_back(std::to_string(reinterpret_cast<std::uintptr_t>(hwnd)));
        if (!t_validate) {
            return 0;
        }
    }
    return DefWindowProcW(hwnd, message, wParam, lParam);
}

// A shown 200 x 100 top-level window with nothing to paint, or a child.
HWND makeWindow(DWORD style = WS_VISIBLE, HWND parent = nullptr)
{
    static std::once_flag once;
    // The class outlives the thread that registers it, and registering the same name twice fails;
    // hence once for all the tests.
    std::call_once(once, [] {
        WNDCLASSW wc{};
        wc.lpfnWndProc   = &paintProc;
        wc.lpszClassName = u"PaintTestWindow";
        ASSERT_NE(0, RegisterClassW(&wc));
    });
    HWND h = CreateWindowExW(0, u"PaintTestWindow", u"", style, 10, 20, 200, 100, parent,
                             nullptr, nullptr, nullptr);
    EXPECT_NE(nullptr, h);
    // Drops whatever creation left to paint or to log. The rectangles the tests expect also rest
    // on the client area being the full 200 x 100.
    ValidateRect(h, nullptr);
    t_painted.clear();
    return h;
}

std::string name(HWND h)
{
    return std::to_string(reinterpret_cast<std::uintptr_t>(h));
}

bool sameRect(const RECT& a, const RECT& b)
{
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

TEST(WinuserPaint, TheUpdateRectangleGrowsClipsAndShrinksAsARectangle)
{
    struct Case {
        const char       *what;
        std::vector<RECT> invalid;   // {0,0,0,0}: the whole client area
        bool              validate;
        RECT              cut;
        RECT              expected;
    };
    // The update area is one rectangle, so a cut counts only if it spans a full side. The left
    // band {-5, 0, 40, 100} covers the whole height and moves the left edge to 40; the hole {50,
    // 20, 60, 30} would leave a shape that is no rectangle, so nothing is removed. In the same way
    // two areas join to their bound: {0, 0, 10, 10} and {50, 60, 70, 80} give {0, 0, 70, 80}.
    const Case cases[] = {
        {"whole client", {{0, 0, 0, 0}}, false, {}, {0, 0, 200, 100}},
        {"clipped to client", {{150, 50, 400, 400}}, false, {}, {150, 50, 200, 100}},
        {"outside: nothing", {{300, 300, 400, 400}}, false, {}, {0, 0, 0, 0}},
        {"two become their bound", {{0, 0, 10, 10}, {50, 60, 70, 80}}, false, {}, {0, 0, 70, 80}},
        {"validate all of it", {{10, 10, 50, 50}}, true, {0, 0, 200, 100}, {0, 0, 0, 0}},
        {"validate a top band", {{0, 0, 0, 0}}, true, {0, 0, 200, 30}, {0, 30, 200, 100}},
        {"validate a bottom band", {{0, 0, 0, 0}}, true, {0, 70, 200, 100}, {0, 0, 200, 70}},
        {"validate a left band", {{0, 0, 0, 0}}, true, {-5, 0, 40, 100}, {40, 0, 200, 100}},
        {"validate a right band", {{0, 0, 0, 0}}, true, {150, 0, 200, 100}, {0, 0, 150, 100}},
        {"a hole keeps it whole", {{0, 0, 0, 0}}, true, {50, 20, 60, 30}, {0, 0, 200, 100}},
        {"elsewhere keeps it", {{0, 0, 10, 10}}, true, {20, 20, 30, 30}, {0, 0, 10, 10}},
    };
    onFreshThread([&] {
        HWND h = makeWindow();
        for (const Case& c : cases) {
            SCOPED_TRACE(c.what);
            // One window serves all cases, so what the case before left must go first.
            ValidateRect(h, nullptr);
            for (const RECT& r : c.invalid) {
                const bool whole = r.right == 0 && r.bottom == 0;
                EXPECT_TRUE(InvalidateRect(h, whole ? nullptr : &r, FALSE));
            }
            if (c.validate) {
                EXPECT_TRUE(ValidateRect(h, &c.cut));
            }
            // Preset to ones, so that a call that fails to write the empty rectangle does not pass
            // for one that does.
            RECT       got{1, 1, 1, 1};
            const BOOL any = GetUpdateRect(h, &got, FALSE);
            EXPECT_TRUE(sameRect(c.expected, got));
            EXPECT_EQ(c.expected.right > c.expected.left, any != FALSE);
            // The high word tells what is waiting now, the low word what came since the last
            // query. The paint bit must be set exactly while the update rectangle is not empty.
            EXPECT_EQ(any != FALSE, (GetQueueStatus(QS_PAINT) >> 16) == QS_PAINT);
        }
        DestroyWindow(h);
    });
}

TEST(WinuserPaint, HiddenUnknownAndMessageOnlyWindowsKeepNothing)
{
    onFreshThread([] {
        HWND hidden = makeWindow(0);
        // Invalidating a hidden window succeeds, yet nothing is kept for it.
        EXPECT_TRUE(InvalidateRect(hidden, nullptr, TRUE));
        EXPECT_FALSE(GetUpdateRect(hidden, nullptr, FALSE));
        HWND parentHidden = makeWindow(0);
        // The child has WS_VISIBLE itself; its hidden parent alone keeps it from collecting
        // anything.
        HWND child        = makeWindow(WS_CHILD | WS_VISIBLE, parentHidden);
        InvalidateRect(child, nullptr, TRUE);
        EXPECT_FALSE(GetUpdateRect(child, nullptr, FALSE));
        EXPECT_EQ(0u, GetQueueStatus(QS_PAINT));

        SetLastError(0);
        EXPECT_FALSE(InvalidateRect(nullptr, nullptr, TRUE));
        EXPECT_EQ(ERROR_INVALID_WINDOW_HANDLE, GetLastError());
        HWND gone = makeWindow();
        DestroyWindow(gone);
        // The unary plus turns each lambda into a plain function pointer; without it their types
        // would differ and the braced list could not be deduced.
        for (auto call : {+[](HWND h) { return InvalidateRect(h, nullptr, FALSE); },
                          +[](HWND h) { return ValidateRect(h, nullptr); },
                          +[](HWND h) { return GetUpdateRect(h, nullptr, FALSE); },
                          +[](HWND h) { return UpdateWindow(h); },
                          +[](HWND h) { return RedrawWindow(h, nullptr, nullptr, 0); }}) {
            // Reset on each round, or the error of the call before would satisfy the check.
            SetLastError(0);
            EXPECT_FALSE(call(gone));
            EXPECT_EQ(ERROR_INVALID_WINDOW_HANDLE, GetLastError());
        }
        DestroyWindow(parentHidden);
        DestroyWindow(hidden);
    });
}

TEST(WinuserPaint, PaintComesAfterPostedAndQuitBeforeTimersAndRepeatsUntilValidated)
{
    onFreshThread([] {
        HWND h = makeWindow();
        SetTimer(h, 7, 10, nullptr);
        // 50 ms pass on a 10 ms timer, so it is due before the first GetMessageW and competes with
        // the other messages.
        winbase::TickClock::advance(50);
        InvalidateRect(h, nullptr, TRUE);
        PostMessageW(h, WM_USER, 0, 0);
        PostQuitMessage(3);
        EXPECT_EQ(QS_POSTMESSAGE | QS_PAINT | QS_TIMER,
                  GetQueueStatus(QS_POSTMESSAGE | QS_PAINT | QS_TIMER) >> 16);

        MSG               msg{};
        std::vector<UINT> order;
        for (int i = 0; i < 5; ++i) {
            const BOOL got = GetMessageW(&msg, nullptr, 0, 0);
            order.push_back(msg.message);
            EXPECT_EQ(msg.message == WM_QUIT ? 0 : 1, got);
            // Evaluated before the dispatch. At the first WM_PAINT the log is empty, so it is
            // ignored and logged; at the second the size is 1, so it validates and the paints
            // stop; at WM_TIMER the size is 2, which no longer matters.
            t_validate = t_painted.size() == 1;  // the first WM_PAINT is ignored
            DispatchMessageW(&msg);
        }
        EXPECT_EQ((std::vector<UINT>{WM_USER, WM_QUIT, WM_PAINT, WM_PAINT, WM_TIMER}), order);
        EXPECT_EQ((std::vector<std::string>{name(h), name(h)}), t_painted);
        EXPECT_FALSE(GetUpdateRect(h, nullptr, FALSE));
        DestroyWindow(h);
    });
}

TEST(WinuserPaint, UpdateAndRedrawPaintAtOnceInTreeOrder)
{
    onFreshThread([] {
        HWND parent = makeWindow();
        HWND child  = makeWindow(WS_CHILD | WS_VISIBLE, parent);

        EXPECT_TRUE(UpdateWindow(parent));  // nothing to paint: no call
        EXPECT_TRUE(t_painted.empty());
        InvalidateRect(parent, nullptr, FALSE);
        EXPECT_TRUE(UpdateWindow(parent));
        EXPECT_EQ(std::vector<std::string>{name(parent)}, t_painted);
        EXPECT_FALSE(GetUpdateRect(parent, nullptr, FALSE));

        t_painted.clear();
        // RDW_UPDATENOW paints before the call returns, so the log can be read without a message
        // loop: parent first, then child.
        EXPECT_TRUE(RedrawWindow(parent, nullptr, nullptr,
                                 RDW_INVALIDATE | RDW_ALLCHILDREN | RDW_UPDATENOW));
        EXPECT_EQ((std::vector<std::string>{name(parent), name(child)}), t_painted);

        t_painted.clear();
        RedrawWindow(parent, nullptr, nullptr, RDW_INVALIDATE | RDW_ALLCHILDREN);
        RedrawWindow(parent, nullptr, nullptr, RDW_VALIDATE | RDW_ALLCHILDREN);
        EXPECT_EQ(0u, GetQueueStatus(QS_PAINT));
        // Without RDW_ALLCHILDREN the invalidation stays with the parent.
        RedrawWindow(parent, nullptr, nullptr, RDW_INVALIDATE);
        EXPECT_TRUE(GetUpdateRect(parent, nullptr, FALSE));
        EXPECT_FALSE(GetUpdateRect(child, nullptr, FALSE));

        SetLastError(0);
        EXPECT_FALSE(RedrawWindow(parent, nullptr, reinterpret_cast<HRGN>(8), RDW_INVALIDATE));
        EXPECT_EQ(ERROR_INVALID_PARAMETER, GetLastError());

        // Destruction forgets what was left to paint.
        DestroyWindow(parent);
        EXPECT_EQ(0u, GetQueueStatus(QS_PAINT));
    });
}

TEST(WinuserPaint, AnotherThreadInvalidatesAndWakesTheOwner)
{
    HWND        h = nullptr;
    std::mutex  m;
    std::thread owner([&] {
        {
            // `h` is written and polled under `m`. It is set only after `makeWindow` has validated
            // the window, so that validation cannot wipe out the invalidation made by the other
            // thread.
            std::lock_guard<std::mutex> lock(m);
            h = makeWindow();
        }
        MSG msg{};
        // Nothing is posted to this queue by the test, so the call waits until the invalidation
        // below makes a WM_PAINT due.
        ASSERT_EQ(1, GetMessageW(&msg, nullptr, 0, 0));
        EXPECT_EQ(WM_PAINT, msg.message);
        DispatchMessageW(&msg);
        EXPECT_FALSE(GetUpdateRect(h, nullptr, FALSE));
        DestroyWindow(h);
    });
    for (;;) {
        std::lock_guard<std::mutex> lock(m);
        if (h) {
            break;
        }
    }
    SetLastError(0);
    // Has to come before InvalidateRect: from then on the owner may paint and destroy the window
    // at any moment, and the error would be another one.
    EXPECT_FALSE(UpdateWindow(h));
    EXPECT_EQ(ERROR_ACCESS_DENIED, GetLastError());
    EXPECT_TRUE(InvalidateRect(h, nullptr, FALSE));
    // The owner uses `h` and `m` by reference, so it must end before they go out of scope.
    owner.join();
}

}  // close unnamed namespace
}  // close namespace winuser_paint_test
