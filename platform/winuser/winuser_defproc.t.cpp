/*
 * Drives the default window handling through real windows whose procedure, `defaultsProc`, passes
 * most messages on to `DefWindowProcW`. `makeDefaults` creates each window at the same place and
 * size, so expected coordinates can be written as plain numbers. The procedure reports back
 * through thread-local variables, which a test body sets or reads around its `SendMessageW` calls.
 * The text test skips the procedure and calls `DefWindowProcW` and `DefWindowProcA` directly, to
 * compare the two character sets on one window.
 */
#include <winuser_defproc.h>
#include <winuser_focus.h>
#include <winuser_message.h>
#include <winuser_position.h>
#include <winuser_window.h>

#include <winuser_freshthread.t.h>

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// The whole file, tests too, in a namespace of its own: the test files
// of this package are compiled in batches (UNITY_TESTS), and its
// file-local names must not meet another file's.
namespace winuser_defproc_test {
namespace {

using winuser_test::onFreshThread;

// These three are `thread_local` so that a test body and the window procedure running on its
// thread share them, while a new thread starts with an empty list and both switches off.
thread_local std::vector<std::string> t_defaults;  // messages that reached the procedure
thread_local LRESULT t_parentMouseAnswer = 0;
thread_local bool    t_takeNoFrame = false;  // WM_NCCALCSIZE answers 0: all client

// Steps in for a few messages and leaves the rest to `DefWindowProcW`, so what the tests see is
// mainly the default's own work.
LRESULT defaultsProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_NCCALCSIZE && t_takeNoFrame) {
        return 0;
    }
    // The text holds 1 or 0 for whether `wParam` is this window, then the low and high words of
    // `lParam` as x and y. A window at (100, 100) with a 1-pixel border and the 23-pixel caption
    // has its client origin at (101, 124), so a click at client (5, 7) gives "CONTEXTMENU 1
    // 106,131".
    if (message == WM_CONTEXTMENU) {
        t_defaults.push_back("CONTEXTMENU " + std::to_string(wParam == reinterpret_cast<WPARAM>(hwnd)) +
                             " " + std::to_string(lParam & 0xFFFF) + "," +
                             std::to_string((lParam >> 16) & 0xFFFF));
        return 0;
    }
    // Recorded but not answered here: the message still goes on to the default, which destroys the
    // window.
    if (message == WM_CLOSE) {
        t_defaults.push_back("CLOSE");
    }
    // Only a window without `WS_CHILD` gives the prepared answer. A child must fall through to the
    // default, since asking the parent is the behaviour under test. Zero means no answer is
    // prepared.
    if (message == WM_MOUSEACTIVATE && t_parentMouseAnswer &&
        !(GetWindowLongW(hwnd, GWL_STYLE) & static_cast<LONG>(WS_CHILD))) {
        return t_parentMouseAnswer;
    }
    return DefWindowProcW(hwnd, message, wParam, lParam);
}

// Creates a 400 x 300 window at (100, 100), so it covers x 100 to 499 and y 100 to 399 on the
// screen.
HWND makeDefaults(DWORD style, HWND parent = nullptr)
{
    // Several tests come through here in one process, and a class name can be registered only
    // once.
    static std::once_flag once;
    std::call_once(once, [] {
        WNDCLASSW wc{};
        wc.lpfnWndProc   = &defaultsProc;
        wc.lpszClassName = u"DefaultsTestWindow";
        ASSERT_NE(0, RegisterClassW(&wc));
    });
    return CreateWindowExW(0, u"DefaultsTestWindow", u"", style, 100, 100, 400, 300, parent,
                           nullptr, nullptr, nullptr);
}

// Packs a point as mouse messages carry it, x in the low word and y in the high one: (200, 115)
// becomes 0x007300C8. The masks keep a negative x from spilling into y.
LPARAM at(int x, int y)
{
    return static_cast<LPARAM>((static_cast<DWORD>(y) & 0xFFFF) << 16 |
                               (static_cast<DWORD>(x) & 0xFFFF));
}

TEST(WinuserDefProc, TheFrameAndItsHitTest)
{
    onFreshThread([] {
        HWND w = makeDefaults(WS_CAPTION | WS_THICKFRAME);
        RECT client{};
        GetClientRect(w, &client);
        // The 8-pixel sizing frame is taken from both sides, the caption from the top only: 384 x
        // 261 remain, starting at (100 + 8, 100 + 8 + 23).
        EXPECT_EQ(400 - 16, client.right);
        EXPECT_EQ(300 - 16 - 23, client.bottom);
        POINT origin{0, 0};
        ClientToScreen(w, &origin);
        EXPECT_EQ(108, origin.x);
        EXPECT_EQ(131, origin.y);

        struct Case {
            int     x, y;
            LRESULT expected;
        };
        // The client area covers x 108 to 491 and y 131 to 391. Thus y 115 lies under the top
        // frame but still in the caption, x 497 is in the right frame, and x 500 is already
        // outside because the right edge is exclusive.
        const Case cases[] = {
            {50, 50, HTNOWHERE},       {200, 200, HTCLIENT},     {200, 115, HTCAPTION},
            {102, 200, HTLEFT},        {497, 200, HTRIGHT},      {200, 101, HTTOP},
            {200, 398, HTBOTTOM},      {101, 101, HTTOPLEFT},    {499, 100, HTTOPRIGHT},
            {100, 399, HTBOTTOMLEFT},  {499, 399, HTBOTTOMRIGHT}, {500, 200, HTNOWHERE},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(std::to_string(c.x) + "," + std::to_string(c.y));
            EXPECT_EQ(c.expected, SendMessageW(w, WM_NCHITTEST, 0, at(c.x, c.y)));
        }
        HWND bordered = makeDefaults(WS_BORDER);
        EXPECT_EQ(HTBORDER, SendMessageW(bordered, WM_NCHITTEST, 0, at(100, 200)));
        EXPECT_EQ(HTCLIENT, SendMessageW(bordered, WM_NCHITTEST, 0, at(101, 200)));
        HWND bare = makeDefaults(0);
        GetClientRect(bare, &client);
        EXPECT_EQ(400, client.right);
        EXPECT_EQ(HTCLIENT, SendMessageW(bare, WM_NCHITTEST, 0, at(100, 100)));

        // A framed window that keeps no frame (its WM_NCCALCSIZE answers 0)
        // is client area everywhere, where its style would put the frame.
        t_takeNoFrame  = true;
        // The switch is on only during creation. By the time of the hit tests it is off again, so
        // they pass only if the client area settled at creation decides, not the style.
        HWND frameless = makeDefaults(WS_CAPTION | WS_THICKFRAME);
        t_takeNoFrame  = false;
        GetClientRect(frameless, &client);
        EXPECT_EQ(400, client.right);
        EXPECT_EQ(300, client.bottom);
        for (const Case& c : cases) {
            SCOPED_TRACE("frameless " + std::to_string(c.x) + "," + std::to_string(c.y));
            // Points outside the window stay `HTNOWHERE`; each former frame or caption point turns
            // into `HTCLIENT`.
            EXPECT_EQ(c.expected == HTNOWHERE ? HTNOWHERE : HTCLIENT,
                      SendMessageW(frameless, WM_NCHITTEST, 0, at(c.x, c.y)));
        }
        DestroyWindow(frameless);

        // These values come from the process-wide default desktop, so a test that sets other
        // monitors has to put the default back.
        EXPECT_EQ(1920, GetSystemMetrics(SM_CXSCREEN));
        EXPECT_EQ(1080, GetSystemMetrics(SM_CYSCREEN));
        EXPECT_EQ(23, GetSystemMetrics(SM_CYCAPTION));
        EXPECT_EQ(8, GetSystemMetrics(SM_CXSIZEFRAME));
        for (HWND h : {w, bordered, bare}) {
            DestroyWindow(h);
        }
    });
}

TEST(WinuserDefProc, SystemCommandsCaptionDoubleClickAndContextMenu)
{
    onFreshThread([] {
        HWND w = makeDefaults(WS_VISIBLE | WS_CAPTION);
        SendMessageW(w, WM_SYSCOMMAND, SC_MAXIMIZE, 0);
        EXPECT_TRUE(IsZoomed(w));
        SendMessageW(w, WM_NCLBUTTONDBLCLK, HTCAPTION, 0);
        EXPECT_FALSE(IsZoomed(w)) << "a caption double click restores";
        SendMessageW(w, WM_NCLBUTTONDBLCLK, HTCAPTION, 0);
        EXPECT_TRUE(IsZoomed(w)) << "and maximizes";
        SendMessageW(w, WM_NCLBUTTONDBLCLK, HTCLIENT, 0);
        EXPECT_TRUE(IsZoomed(w)) << "elsewhere: nothing";
        SendMessageW(w, WM_SYSCOMMAND, SC_MINIMIZE | 0x3, 0);
        EXPECT_TRUE(IsIconic(w)) << "the low four bits are the system's";
        // The window was maximized before it was minimized; the single restore is expected to
        // clear both states.
        SendMessageW(w, WM_SYSCOMMAND, SC_RESTORE, 0);
        EXPECT_FALSE(IsIconic(w));
        EXPECT_FALSE(IsZoomed(w));

        RECT client{};
        GetClientRect(w, &client);
        POINT origin{0, 0};
        ClientToScreen(w, &origin);
        SendMessageW(w, WM_RBUTTONUP, 0, at(5, 7));
        EXPECT_EQ(std::vector<std::string>{"CONTEXTMENU 1 " + std::to_string(origin.x + 5) + "," +
                                           std::to_string(origin.y + 7)},
                  t_defaults);
        // Emptied because the check after `SC_CLOSE` compares the whole list.
        t_defaults.clear();

        EXPECT_EQ(TRUE, SendMessageW(w, WM_NCACTIVATE, FALSE, 0));
        SendMessageW(w, WM_SYSCOMMAND, SC_CLOSE, 0);
        EXPECT_EQ(std::vector<std::string>{"CLOSE"}, t_defaults);
        EXPECT_FALSE(IsWindow(w)) << "closing destroys";
    });
}

TEST(WinuserDefProc, MouseActivationAsksTheParent)
{
    onFreshThread([] {
        HWND top   = makeDefaults(WS_VISIBLE);
        HWND child = makeDefaults(WS_CHILD | WS_VISIBLE, top);
        // The child's default asks `top`, which has no prepared answer and no parent, so
        // `MA_ACTIVATE` comes back down the chain.
        EXPECT_EQ(MA_ACTIVATE, SendMessageW(child, WM_MOUSEACTIVATE, 0, 0));
        t_parentMouseAnswer = MA_NOACTIVATE;
        EXPECT_EQ(MA_NOACTIVATE, SendMessageW(child, WM_MOUSEACTIVATE, 0, 0));
        t_parentMouseAnswer = 0;
        EXPECT_EQ(0, SendMessageW(top, 12345, 0, 0)) << "others: 0";
        DestroyWindow(top);
    });
}

TEST(WinuserDefProc, TextsTravelInTheCallersCharacterSet)
{
    onFreshThread([] {
        HWND w = makeDefaults(0);
        // "Grüße €" then a character outside the basic plane.
        const char16_t wide[] = u"Gr\u00FC\u00DFe \u20AC\U0001D11E";
        // The literal is split before the "e" because a hex escape takes in as many hex digits as
        // follow, and "e" is one.
        const char     utf8[] = "Gr\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC\xF0\x9D\x84\x9E";
        EXPECT_EQ(TRUE, DefWindowProcW(w, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(wide)));
        // Seven characters of one unit each plus a surrogate pair make 9 units. In UTF-8 the same
        // text takes 1+1+2+2+1+1+3+4 = 15 bytes.
        EXPECT_EQ(9, DefWindowProcW(w, WM_GETTEXTLENGTH, 0, 0));
        EXPECT_EQ(static_cast<LRESULT>(std::strlen(utf8)),
                  DefWindowProcA(w, WM_GETTEXTLENGTH, 0, 0));

        char narrow[64] = {};
        EXPECT_EQ(static_cast<LRESULT>(std::strlen(utf8)),
                  DefWindowProcA(w, WM_GETTEXT, sizeof narrow, reinterpret_cast<LPARAM>(narrow)));
        EXPECT_STREQ(utf8, narrow);
        char16_t back[64] = {};
        // The size is counted in the form's own units: 64 `char16_t` here, bytes in the A call
        // above.
        EXPECT_EQ(9, DefWindowProcW(w, WM_GETTEXT, 64, reinterpret_cast<LPARAM>(back)));
        EXPECT_EQ(std::u16string(wide), std::u16string(back));
        char16_t cut[9] = {};   // room for 8 units: the pair at 7-8 would split
        EXPECT_EQ(7, DefWindowProcW(w, WM_GETTEXT, 9, reinterpret_cast<LPARAM>(cut)));

        // Set as three UTF-8 bytes, stored as two UTF-16 units; the two lengths below show the
        // conversion in both directions.
        EXPECT_EQ(TRUE, DefWindowProcA(w, WM_SETTEXT, 0, reinterpret_cast<LPARAM>("a\xC3\xA9")));
        EXPECT_EQ(2, DefWindowProcW(w, WM_GETTEXTLENGTH, 0, 0));
        EXPECT_EQ(3, DefWindowProcA(w, WM_GETTEXTLENGTH, 0, 0));
        DestroyWindow(w);
    });
}

}  // close unnamed namespace
}  // close namespace winuser_defproc_test
