/*
 * Drives the window calls for showing, moving, stacking, enumerating and placing windows, and
 * checks both the resulting state and the messages the window procedure received. Windows come
 * from make(), whose class routes messages to positionProc; that adds the ones nameOf() knows to a
 * thread-local trace. A test calls take() once to drop what earlier steps left, acts, then calls
 * it again to compare the exact sequence. Other thread-local variables change how the procedure
 * answers, so a test sets one just before a call and clears it right after. Each test hands its
 * whole body to onFreshThread.
 */
#include <winuser_position.h>
#include <winuser_defproc.h>
#include <winuser_focus.h>
#include <winuser_message.h>
#include <winuser_paint.h>
#include <winuser_window.h>

#include <winuser_freshthread.t.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// The whole file, tests too, in a namespace of its own: the test files
// of this package are compiled in batches (UNITY_TESTS), and its
// file-local names must not meet another file's.
namespace winuser_position_test {
namespace {

using winuser_test::onFreshThread;

// Entries read "name:MESSAGE", with wParam added for three of the messages, as in "a:SHOWWINDOW
// 1".
thread_local std::vector<std::string> t_trace;
// Messages of a window without an entry here are not traced.
thread_local std::map<HWND, std::string> t_names;
// 0 turns the clamp off.
thread_local int  t_minWidth   = 0;     // WM_WINDOWPOSCHANGING clamps to this
thread_local bool t_allClient  = false; // WM_NCCALCSIZE answered 0 untouched
// The kind sits in left, the width in right and the height in bottom; top stays 0.
thread_local RECT t_lastSize{};         // WM_SIZE: kind, width, height
thread_local const char *t_making = nullptr;  // the name of the window being made

// An empty result means the message is left out of the trace, so the expected sequences list only
// the messages named here. Adding a case changes what the exact comparisons see.
std::string nameOf(UINT m)
{
    switch (m) {
      case WM_SHOWWINDOW:        return "SHOWWINDOW";
      case WM_WINDOWPOSCHANGING: return "CHANGING";
      case WM_WINDOWPOSCHANGED:  return "CHANGED";
      case WM_NCCALCSIZE:        return "NCCALCSIZE";
      case WM_NCACTIVATE:        return "NCACTIVATE";
      case WM_ACTIVATE:          return "ACTIVATE";
      case WM_SETFOCUS:          return "SETFOCUS";
      case WM_KILLFOCUS:         return "KILLFOCUS";
      case WM_GETMINMAXINFO:     return "GETMINMAXINFO";
      case WM_SIZE:              return "SIZE";
      case WM_MOVE:              return "MOVE";
      default:                   return "";
    }
}

// Records the message first and calls DefWindowProcW last, so messages sent from within the
// default handling land in the trace after the one that caused them, as WM_MOVE and WM_SIZE do
// after WM_WINDOWPOSCHANGED.
LRESULT positionProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    std::string name = nameOf(message);
    // The first messages arrive inside CreateWindowExW, before make() has the handle; the name it
    // left in t_making covers them.
    if (!t_names.count(hwnd) && t_making) {
        t_names[hwnd] = t_making;
    }
    if (!name.empty() && t_names.count(hwnd)) {
        // For these three wParam tells on from off: showing gives "SHOWWINDOW 1", hiding
        // "SHOWWINDOW 0".
        if (message == WM_SHOWWINDOW || message == WM_NCACTIVATE || message == WM_ACTIVATE) {
            name += " " + std::to_string(wParam);
        }
        t_trace.push_back(t_names[hwnd] + ":" + name);
    }
    if (message == WM_WINDOWPOSCHANGING && t_minWidth) {
        // lParam points at the proposed position, and a change written there is what gets applied:
        // a width of 100 with a minimum of 300 becomes 300.
        WINDOWPOS *wp = reinterpret_cast<WINDOWPOS *>(lParam);
        wp->cx        = std::max(wp->cx, t_minWidth);
    }
    // Leaving the proposed rectangle as it came makes the whole window client area, without a
    // frame.
    if (message == WM_NCCALCSIZE && t_allClient) {
        return 0;
    }
    if (message == WM_SIZE) {
        // WM_SIZE packs the width in the low 16 bits and the height above them: 200 by 100 arrives
        // as 0x006400C8.
        t_lastSize = RECT{static_cast<LONG>(wParam), 0, static_cast<LONG>(lParam & 0xFFFF),
                          static_cast<LONG>(lParam >> 16)};
    }
    return DefWindowProcW(hwnd, message, wParam, lParam);
}

// Takes edges, not a size: the default rectangle gives a 200 by 100 window at (10, 20). For a
// child the edges count from the parent's client area. A style without WS_VISIBLE leaves the
// window hidden, so the tests can show it themselves.
HWND make(const char *name, DWORD style = 0, HWND parent = nullptr, RECT r = {10, 20, 210, 120})
{
    static std::once_flag once;
    // The class serves every test in the process, and a second registration of the same name would
    // fail. ASSERT_NE leaves only this lambda, not make().
    std::call_once(once, [] {
        WNDCLASSW wc{};
        wc.lpfnWndProc   = &positionProc;
        wc.lpszClassName = u"PositionTestWindow";
        ASSERT_NE(0, RegisterClassW(&wc));
    });
    t_making = name;
    HWND h = CreateWindowExW(0, u"PositionTestWindow", u"", style, r.left, r.top,
                             r.right - r.left, r.bottom - r.top, parent, nullptr, nullptr,
                             nullptr);
    EXPECT_NE(nullptr, h);
    // Assigned again here because a handle may still have an entry from an earlier window on this
    // thread, which positionProc does not replace.
    t_names[h] = name;
    t_making   = nullptr;
    return h;
}

// Empties the trace as it returns it, so each call yields only the messages since the last one.
std::vector<std::string> take()
{
    return std::exchange(t_trace, {});
}

// RECT has no comparison operator of its own.
bool sameRect(const RECT& a, const RECT& b)
{
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

TEST(WinuserPosition, ShowingAndHidingFollowTheProtocolAndActivateOnlyWhenAsked)
{
    onFreshThread([] {
        HWND a = make("a");
        take();
        // ShowWindow returns whether the window was visible before, not whether the call worked,
        // so the first show gives FALSE.
        EXPECT_FALSE(ShowWindow(a, SW_SHOW));
        // Activation and focus happen between CHANGING and CHANGED, not after the change is
        // complete.
        EXPECT_EQ((std::vector<std::string>{"a:SHOWWINDOW 1", "a:CHANGING", "a:NCACTIVATE 1",
                                            "a:ACTIVATE 1", "a:SETFOCUS", "a:CHANGED"}),
                  take());
        EXPECT_TRUE(IsWindowVisible(a));
        EXPECT_EQ(a, GetActiveWindow());
        EXPECT_EQ(a, GetFocus());
        EXPECT_EQ(a, GetForegroundWindow());
        RECT update{};
        EXPECT_TRUE(GetUpdateRect(a, &update, FALSE)) << "showing invalidates";
        // The update rectangle is in client coordinates; with no frame it is the full 200 by 100.
        EXPECT_TRUE(sameRect(RECT{0, 0, 200, 100}, update));

        HWND b = make("b");
        take();
        EXPECT_FALSE(ShowWindow(b, SW_SHOWNA));
        EXPECT_EQ((std::vector<std::string>{"b:SHOWWINDOW 1", "b:CHANGING", "b:CHANGED"}), take());
        EXPECT_EQ(a, GetActiveWindow()) << "SW_SHOWNA never activates";
        EXPECT_TRUE(ShowWindow(b, SW_SHOWNOACTIVATE));
        EXPECT_TRUE(take().empty()) << "already shown, nothing to do";

        EXPECT_TRUE(ShowWindow(a, SW_HIDE));
        // Hiding the active window hands activation to b before a's change completes: a is
        // deactivated, b activated, and only then does the focus leave a and reach b.
        EXPECT_EQ((std::vector<std::string>{"a:SHOWWINDOW 0", "a:CHANGING", "a:NCACTIVATE 0",
                                            "a:ACTIVATE 0", "b:NCACTIVATE 1", "b:ACTIVATE 1",
                                            "a:KILLFOCUS", "b:SETFOCUS", "a:CHANGED"}),
                  take());
        EXPECT_FALSE(IsWindowVisible(a));
        EXPECT_FALSE(GetUpdateRect(a, nullptr, FALSE)) << "hiding validates";
        EXPECT_EQ(0, GetWindowLongW(a, GWL_STYLE) & static_cast<LONG>(WS_VISIBLE));
        EXPECT_EQ(b, GetActiveWindow()) << "the next shown window takes over";
        EXPECT_FALSE(ShowWindow(a, SW_HIDE));
        EXPECT_TRUE(take().empty());

        HWND sink = make("sink", 0, HWND_MESSAGE);
        // A message-only window does not become visible, even when asked to.
        EXPECT_FALSE(ShowWindow(sink, SW_SHOW));
        EXPECT_FALSE(IsWindowVisible(sink));

        // Created visible: the show sequence runs after WM_MOVE.
        take();
        HWND c = make("c", WS_VISIBLE);
        std::vector<std::string> made = take();
        auto show = std::find(made.begin(), made.end(), "c:SHOWWINDOW 1");
        ASSERT_NE(made.end(), show);
        // Guards the step back to show - 1 below, which needs an entry before the match.
        ASSERT_NE(made.begin(), show);
        EXPECT_EQ("c:MOVE", *(show - 1));
        EXPECT_EQ(c, GetActiveWindow());
        for (HWND h : {a, b, c, sink}) {
            DestroyWindow(h);
        }
    });
}

TEST(WinuserPosition, SetWindowPosAppliesWhatTheProcedureLeavesAndRecalculatesTheClient)
{
    onFreshThread([] {
        HWND w = make("w", WS_CAPTION | WS_THICKFRAME);
        RECT client{};
        GetClientRect(w, &client);
        // The frame takes 16 from the width and 16 + 23 from the height, leaving 184 by 61.
        EXPECT_TRUE(sameRect(RECT{0, 0, 200 - 16, 100 - 16 - 23}, client)) << "default frame";
        take();

        t_minWidth = 300;
        // Asks for a width of 100; the procedure raises it to 300, so the right edge becomes 50 +
        // 300 = 350. The height stays 80 as asked.
        EXPECT_TRUE(SetWindowPos(w, HWND_TOP, 50, 60, 100, 80, SWP_NOZORDER | SWP_NOACTIVATE));
        t_minWidth = 0;
        EXPECT_EQ((std::vector<std::string>{"w:CHANGING", "w:NCCALCSIZE", "w:CHANGED", "w:MOVE",
                                            "w:SIZE"}),
                  take());
        RECT r{};
        GetWindowRect(w, &r);
        EXPECT_TRUE(sameRect(RECT{50, 60, 350, 140}, r)) << "the clamped width applies";
        // WM_SIZE reports the client area, not the window: 284 by 41 here.
        EXPECT_TRUE(sameRect(RECT{SIZE_RESTORED, 0, 300 - 16, 80 - 16 - 23}, t_lastSize));

        // A move alone keeps the size: no WM_NCCALCSIZE.
        EXPECT_TRUE(MoveWindow(w, 70, 60, 300, 80, TRUE));
        // WM_SIZE still follows, although the size is the same as before.
        EXPECT_EQ((std::vector<std::string>{"w:CHANGING", "w:CHANGED", "w:MOVE", "w:SIZE"}),
                  take());

        // SWP_FRAMECHANGED with a procedure that answers 0 makes all client.
        t_allClient = true;
        // SWP_NOMOVE and SWP_NOSIZE make the zeros meaningless; SWP_FRAMECHANGED alone brings the
        // recalculation, so t_allClient must be set during this call.
        SetWindowPos(w, nullptr, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER |
                                                 SWP_NOACTIVATE | SWP_FRAMECHANGED);
        t_allClient = false;
        GetClientRect(w, &client);
        EXPECT_TRUE(sameRect(RECT{0, 0, 300, 80}, client));
        // The window is at (70, 60) and its client area now starts at its corner, so (5, 6) maps
        // to (75, 66).
        POINT p{5, 6};
        ClientToScreen(w, &p);
        EXPECT_EQ(75, p.x);
        EXPECT_EQ(66, p.y);
        ScreenToClient(w, &p);
        EXPECT_EQ(5, p.x);
        EXPECT_EQ(6, p.y);

        // Children sit in the parent's client area and move with it.
        HWND child = make("child", WS_CHILD | WS_VISIBLE, w, RECT{10, 10, 30, 30});
        GetWindowRect(child, &r);
        EXPECT_TRUE(sameRect(RECT{80, 70, 100, 90}, r));
        // Only the position changes, so there is no recalculation and the client area still starts
        // at the window's corner, though t_allClient is off again. The child shifts by the same
        // 100 each way.
        MoveWindow(w, 170, 160, 300, 80, TRUE);
        GetWindowRect(child, &r);
        EXPECT_TRUE(sameRect(RECT{180, 170, 200, 190}, r));

        // The two flag sets a caller passes: 0x53 shows without activating,
        // 0x97 hides.
        HWND other = make("other");
        // 0x53 is SWP_SHOWWINDOW, SWP_NOACTIVATE, SWP_NOMOVE and SWP_NOSIZE. SWP_NOZORDER is not
        // among them, so HWND_TOPMOST takes effect and sets the extended style.
        EXPECT_TRUE(SetWindowPos(other, HWND_TOPMOST, 0, 0, 0, 0, 0x53));
        EXPECT_TRUE(IsWindowVisible(other));
        EXPECT_NE(other, GetActiveWindow());
        EXPECT_EQ(static_cast<LONG>(WS_EX_TOPMOST), GetWindowLongW(other, GWL_EXSTYLE));
        // 0x97 is SWP_HIDEWINDOW, SWP_NOACTIVATE, SWP_NOZORDER, SWP_NOMOVE and SWP_NOSIZE.
        EXPECT_TRUE(SetWindowPos(other, nullptr, 0, 0, 0, 0, 0x97));
        EXPECT_FALSE(IsWindowVisible(other));

        SetLastError(0);
        EXPECT_FALSE(SetWindowPos(reinterpret_cast<HWND>(0x7FFFFFF0), nullptr, 0, 0, 0, 0, 0));
        EXPECT_EQ(ERROR_INVALID_WINDOW_HANDLE, GetLastError());
        // Another thread may not position or show this window. The last error belongs to a thread,
        // so it is cleared and read inside this one.
        std::thread([w] {
            SetLastError(0);
            EXPECT_FALSE(SetWindowPos(w, nullptr, 0, 0, 1, 1, SWP_NOZORDER));
            EXPECT_EQ(ERROR_ACCESS_DENIED, GetLastError());
            EXPECT_FALSE(ShowWindow(w, SW_SHOW));
        }).join();
        DestroyWindow(other);
        DestroyWindow(w);
    });
}

TEST(WinuserPosition, MaximizeMinimizeAndRestore)
{
    onFreshThread([] {
        HWND w = make("w", WS_VISIBLE);
        take();
        EXPECT_TRUE(ShowWindow(w, SW_MAXIMIZE));
        std::vector<std::string> trace = take();
        ASSERT_FALSE(trace.empty());
        // The procedure is asked for its size limits before anything else happens.
        EXPECT_EQ("w:GETMINMAXINFO", trace.front());
        EXPECT_TRUE(IsZoomed(w));
        RECT r{};
        GetWindowRect(w, &r);
        EXPECT_TRUE(sameRect(winuser::workArea(), r));
        // The window has no frame, so the client size equals the whole work area.
        EXPECT_TRUE(sameRect(RECT{SIZE_MAXIMIZED, 0, 1920, 1040}, t_lastSize));

        WINDOWPLACEMENT placement{};
        placement.length = sizeof placement;
        ASSERT_TRUE(GetWindowPlacement(w, &placement));
        EXPECT_EQ(static_cast<UINT>(SW_SHOWMAXIMIZED), placement.showCmd);
        // While maximized, the placement still holds the rectangle from before, the one a restore
        // goes back to.
        EXPECT_TRUE(sameRect(RECT{10, 20, 210, 120}, placement.rcNormalPosition));

        ShowWindow(w, SW_MINIMIZE);
        EXPECT_TRUE(IsIconic(w));
        EXPECT_FALSE(IsZoomed(w));
        // left holds the kind of WM_SIZE; the size itself is not compared for a minimized window.
        EXPECT_EQ(static_cast<LONG>(SIZE_MINIMIZED), t_lastSize.left);

        // The window was maximized before it was minimized, yet one restore is expected to bring
        // back the normal rectangle.
        ShowWindow(w, SW_RESTORE);
        EXPECT_FALSE(IsIconic(w));
        GetWindowRect(w, &r);
        EXPECT_TRUE(sameRect(RECT{10, 20, 210, 120}, r));
        EXPECT_TRUE(sameRect(RECT{SIZE_RESTORED, 0, 200, 100}, t_lastSize));

        // The length field must be filled in before the call; 0 is refused.
        placement.length = 0;
        EXPECT_FALSE(GetWindowPlacement(w, &placement));
        DestroyWindow(w);
    });
}

TEST(WinuserPosition, ZOrderWithATopmostBandAndTheWindowUnderAPoint)
{
    onFreshThread([] {
        // Three overlapping windows; the newest is in front.
        HWND a = make("a", WS_VISIBLE, nullptr, RECT{0, 0, 100, 100});
        HWND b = make("b", WS_VISIBLE, nullptr, RECT{50, 0, 150, 100});
        HWND c = make("c", WS_VISIBLE, nullptr, RECT{100, 0, 200, 100});
        // Covers every point tested below, so it would show up in the lookups if message-only
        // windows took part.
        HWND sink = make("sink", WS_VISIBLE, HWND_MESSAGE, RECT{0, 0, 500, 500});
        // Starts from a, jumps to its frontmost sibling and walks backwards through the stack,
        // giving the names front to back.
        auto order = [&] {
            std::string s;
            for (HWND h = GetWindow(a, GW_HWNDFIRST); h; h = GetWindow(h, GW_HWNDNEXT)) {
                s += t_names[h];
            }
            return s;
        };
        EXPECT_EQ("cba", order());
        // x = 75 lies in both a (0 to 100) and b (50 to 150); b is in front.
        EXPECT_EQ(b, WindowFromPoint(POINT{75, 50}));

        struct Step {
            HWND        window;
            HWND        after;
            const char *expected;
        };
        // The steps build on each other: each starts from the order the previous one left, so
        // their sequence matters. After a becomes topmost, HWND_TOP puts c only at the front of
        // the ordinary windows: "abc" turns into "acb".
        const Step steps[] = {
            {a, HWND_TOP, "acb"},
            {a, HWND_BOTTOM, "cba"},
            {c, b, "bca"},           // behind a sibling
            {a, HWND_TOPMOST, "abc"},
            {c, HWND_TOP, "acb"},    // the topmost band stays in front
            {b, a, "abc"},           // behind the topmost one, still below the band
            {a, HWND_NOTOPMOST, "abc"},
            {a, HWND_BOTTOM, "bca"},
            {b, sink, "bca"},        // not a sibling: no change
        };
        for (const Step& step : steps) {
            SCOPED_TRACE(step.expected);
            // SWP_NOZORDER is left out on purpose of the flags, since the order is what changes;
            // position and size stay.
            SetWindowPos(step.window, step.after, 0, 0, 0, 0,
                         SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
            EXPECT_EQ(step.expected, order());
        }
        EXPECT_EQ(b, GetWindow(c, GW_HWNDPREV));
        EXPECT_EQ(a, GetWindow(b, GW_HWNDLAST));

        // Descends into children; passes hidden and disabled windows.
        HWND child = make("child", WS_CHILD | WS_VISIBLE, c, RECT{55, 0, 75, 20});
        EXPECT_EQ(child, GetWindow(c, GW_CHILD));
        EXPECT_EQ(child, WindowFromPoint(POINT{160, 10}));
        EnableWindow(child, FALSE);
        EXPECT_EQ(c, WindowFromPoint(POINT{160, 10}));
        EXPECT_EQ(b, WindowFromPoint(POINT{75, 50}));
        // At (75, 50) only b and a overlap, so hiding b uncovers a.
        ShowWindow(b, SW_HIDE);
        EXPECT_EQ(a, WindowFromPoint(POINT{75, 50}));
        EXPECT_EQ(nullptr, WindowFromPoint(POINT{300, 300})) << "message-only never found";
        EXPECT_EQ(nullptr, GetWindow(sink, GW_HWNDNEXT));
        // The child needs no call of its own: it is destroyed with its parent c.
        for (HWND h : {a, b, c, sink}) {
            DestroyWindow(h);
        }
    });
}

// ---- Enumeration, lookups and placement

BOOL collectWindow(HWND hwnd, LPARAM list)
{
    // The list travels through the LPARAM as a pointer, so it must outlive the enumeration call.
    // Returning TRUE asks for the next window.
    reinterpret_cast<std::vector<HWND> *>(list)->push_back(hwnd);
    return TRUE;
}

// Returning FALSE ends the walk after one window.
BOOL stopAtFirstWindow(HWND hwnd, LPARAM list)
{
    reinterpret_cast<std::vector<HWND> *>(list)->push_back(hwnd);
    return FALSE;
}

TEST(WinuserPosition, EnumerationsWalkTheWindowsFrontmostFirst)
{
    onFreshThread([] {
        HWND a     = make("a", WS_VISIBLE);
        HWND b     = make("b", WS_VISIBLE);
        HWND child = make("child", WS_CHILD | WS_VISIBLE, a, RECT{1, 1, 5, 5});
        HWND inner = make("inner", WS_CHILD | WS_VISIBLE, child, RECT{0, 0, 2, 2});
        std::vector<HWND> top;
        EXPECT_TRUE(EnumWindows(&collectWindow, reinterpret_cast<LPARAM>(&top)));
        // EnumWindows may also report top-level windows the test did not make, so it looks for its
        // own handles instead of comparing the list.
        EXPECT_NE(top.end(), std::find(top.begin(), top.end(), a));
        EXPECT_NE(top.end(), std::find(top.begin(), top.end(), b));
        EXPECT_EQ(top.end(), std::find(top.begin(), top.end(), child)) << "top-level only";
        std::vector<HWND> kids;
        EXPECT_TRUE(EnumChildWindows(a, &collectWindow, reinterpret_cast<LPARAM>(&kids)));
        // The walk goes below direct children: inner is a child of child and comes right after it.
        EXPECT_EQ((std::vector<HWND>{child, inner}), kids);
        std::vector<HWND> first;
        // A callback that stops the walk is not a failure here: the result stays TRUE. The forced
        // failure below gives FALSE and calls back for no window.
        EXPECT_TRUE(EnumWindows(&stopAtFirstWindow, reinterpret_cast<LPARAM>(&first)));
        EXPECT_EQ(1u, first.size());
        winuser::EnumerationTestHook::failEnumeration(true);
        std::vector<HWND> none;
        EXPECT_FALSE(EnumWindows(&collectWindow, reinterpret_cast<LPARAM>(&none)));
        EXPECT_TRUE(none.empty());
        winuser::EnumerationTestHook::failEnumeration(false);
        DestroyWindow(a);
        DestroyWindow(b);
    });
}

TEST(WinuserPosition, FindWindowMatchesClassCaselesslyAndTitleExactly)
{
    onFreshThread([] {
        HWND a = make("a");
        SetWindowTextW(a, u"Alpha");
        HWND c = make("c", WS_CHILD, a, RECT{0, 0, 4, 4});
        SetWindowTextW(c, u"Kid");
        // a was never shown; a hidden window is found as well.
        EXPECT_EQ(a, FindWindowW(u"positiontestwindow", u"Alpha"));
        EXPECT_EQ(nullptr, FindWindowW(u"PositionTestWindow", u"alpha"));
        EXPECT_EQ(nullptr, FindWindowW(u"NoSuchClass", nullptr));
        // Searches among a's children; a null class matches any class. Below, the search starts
        // after c, the only child, and a null title matches any title.
        EXPECT_EQ(c, FindWindowExW(a, nullptr, nullptr, u"Kid"));
        EXPECT_EQ(nullptr, FindWindowExW(a, c, nullptr, nullptr)) << "nothing after the last";
        DestroyWindow(a);
    });
}

TEST(WinuserPosition, ChildrenAtPointsAndPlacement)
{
    onFreshThread([] {
        HWND parent = make("p", WS_VISIBLE, nullptr, RECT{0, 0, 400, 300});
        HWND child  = make("k", WS_CHILD | WS_VISIBLE, parent, RECT{10, 10, 50, 50});
        EXPECT_EQ(child, ChildWindowFromPointEx(parent, POINT{20, 20}, CWP_ALL));
        // Inside the parent but on no child, the answer is the parent itself; outside it, null.
        EXPECT_EQ(parent, ChildWindowFromPointEx(parent, POINT{100, 100}, CWP_ALL));
        EXPECT_EQ(nullptr, ChildWindowFromPointEx(parent, POINT{-5, 20}, CWP_ALL));
        ShowWindow(child, SW_HIDE);
        // CWP_ALL still finds the hidden child, while CWP_SKIPINVISIBLE and
        // RealChildWindowFromPoint fall through to the parent.
        EXPECT_EQ(child, ChildWindowFromPointEx(parent, POINT{20, 20}, CWP_ALL));
        EXPECT_EQ(parent, ChildWindowFromPointEx(parent, POINT{20, 20}, CWP_SKIPINVISIBLE));
        EXPECT_EQ(parent, RealChildWindowFromPoint(parent, POINT{20, 20}));

        WINDOWPLACEMENT placement{};
        // One byte short of the 44 the structure takes, so the call is refused.
        placement.length           = 43;
        EXPECT_FALSE(SetWindowPlacement(parent, &placement));
        EXPECT_EQ(ERROR_INVALID_PARAMETER, GetLastError());
        placement.length           = sizeof placement;
        placement.showCmd          = SW_SHOWNORMAL;
        placement.rcNormalPosition = RECT{5, 6, 105, 56};
        EXPECT_EQ(44u, sizeof placement);
        EXPECT_TRUE(SetWindowPlacement(parent, &placement));
        RECT r{};
        GetWindowRect(parent, &r);
        EXPECT_TRUE(sameRect(RECT{5, 6, 105, 56}, r));
        EXPECT_TRUE(BringWindowToTop(parent));
        // The window belongs to this thread, and the hide is expected to show at once, with no
        // message loop in between.
        EXPECT_TRUE(ShowWindowAsync(parent, SW_HIDE));
        EXPECT_FALSE(IsWindowVisible(parent));

        TITLEBARINFOEX info{};
        // cbSize tells the receiver which structure lParam points at, so it is set before the
        // message is sent.
        info.cbSize = sizeof info;
        EXPECT_EQ(140u, sizeof info);
        SendMessageW(parent, WM_GETTITLEBARINFOEX, 0, reinterpret_cast<LPARAM>(&info));
        EXPECT_EQ(0x8000u, info.rgstate[0]) << "no caption: invisible";
        DestroyWindow(parent);
    });
}

}  // close unnamed namespace
}  // close namespace winuser_position_test
