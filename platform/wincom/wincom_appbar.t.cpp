/*
 * Sends application bar messages for real winuser windows and checks the docking arithmetic, the
 * refusals and the recorded calls. The fixture resets the shared shell state around each test,
 * because registrations, reservations and the log would otherwise carry over. Order matters within
 * a test: a bar must register before it can ask for a place, and must set one before others give
 * way to it.
 */
#include <wincom_appbar.h>

#include <winuser_desktop.h>
#include <winuser_window.h>

#include <gtest/gtest.h>

namespace wincom_appbar_test {
namespace {

HWND makeWindow()
{
    // A class name can be registered only once, so the result is remembered for later windows;
    // after a failure the next call tries again.
    static bool registered = false;
    if (!registered) {
        WNDCLASSW wc     = {};
        wc.lpfnWndProc   = &DefWindowProcW;
        wc.lpszClassName = u"AppBarTestWindow";
        registered       = RegisterClassW(&wc) != 0;
    }
    return CreateWindowExW(0, u"AppBarTestWindow", u"", 0, 0, 0, 100, 60, nullptr, nullptr,
                           nullptr, nullptr);
}

struct AppBarTest : ::testing::Test {
    void SetUp() override { wincom::AppBarTestHook::reset(); }
    void TearDown() override { wincom::AppBarTestHook::reset(); }
};

TEST_F(AppBarTest, BarsDockInsideTheWorkAreaAndBesideEachOther)
{
    HWND first  = makeWindow();
    HWND second = makeWindow();
    APPBARDATA bar = {sizeof bar, first, WM_USER + 1, ABE_BOTTOM, {0, 0, 1920, 1080}, 0};
    EXPECT_FALSE(SHAppBarMessage(ABM_QUERYPOS, &bar));  // not registered yet
    EXPECT_TRUE(SHAppBarMessage(ABM_NEW, &bar));
    EXPECT_FALSE(SHAppBarMessage(ABM_NEW, &bar));
    EXPECT_TRUE(wincom::AppBarTestHook::isRegistered(first));

    // The bottom edge stops above the 40-pixel task bar of the default desktop.
    EXPECT_TRUE(SHAppBarMessage(ABM_QUERYPOS, &bar));
    EXPECT_EQ(1040, bar.rc.bottom);
    EXPECT_EQ(0, bar.rc.top);
    // Makes the bar 50 pixels high, from 990 to 1040; that top is the limit the second bar meets.
    bar.rc.top = bar.rc.bottom - 50;
    EXPECT_TRUE(SHAppBarMessage(ABM_SETPOS, &bar));

    // A second bar on the bottom docks above the first one's place.
    APPBARDATA other = {sizeof other, second, WM_USER + 1, ABE_BOTTOM, {0, 0, 1920, 1080}, 0};
    EXPECT_TRUE(SHAppBarMessage(ABM_NEW, &other));
    EXPECT_TRUE(SHAppBarMessage(ABM_QUERYPOS, &other));
    EXPECT_EQ(990, other.rc.bottom);
    other.uEdge = ABE_LEFT;
    // The left edge begins outside the monitor and is pulled in to 0, while the right edge, not
    // being the docked one, stays at 300.
    other.rc    = {-5, 0, 300, 1080};
    EXPECT_TRUE(SHAppBarMessage(ABM_QUERYPOS, &other));
    EXPECT_EQ(0, other.rc.left);
    EXPECT_EQ(300, other.rc.right);

    EXPECT_EQ(ABS_ALWAYSONTOP, SHAppBarMessage(ABM_GETSTATE, &bar));
    wincom::AppBarTestHook::setState(ABS_AUTOHIDE);
    EXPECT_EQ(ABS_AUTOHIDE, SHAppBarMessage(ABM_GETSTATE, &bar));

    // Removing the first bar frees its place.
    EXPECT_TRUE(SHAppBarMessage(ABM_REMOVE, &bar));
    other.uEdge = ABE_BOTTOM;
    other.rc    = {0, 0, 1920, 1080};
    EXPECT_TRUE(SHAppBarMessage(ABM_QUERYPOS, &other));
    EXPECT_EQ(1040, other.rc.bottom);

    const std::vector<wincom::AppBarTestHook::Call> calls = wincom::AppBarTestHook::takeCalls();
    // Twelve messages were sent, counting the refused ones. Index 4 is ABM_SETPOS, after the
    // refused query, two ABM_NEW calls and the successful query.
    ASSERT_EQ(12u, calls.size());
    EXPECT_EQ(ABM_SETPOS, calls[4].message);
    EXPECT_EQ(first, calls[4].window);
    EXPECT_EQ(990, calls[4].rect.top);
    DestroyWindow(first);
    DestroyWindow(second);
}

TEST_F(AppBarTest, OnAnotherMonitorTheBarUsesThatMonitorsWorkArea)
{
    // Each pair is a monitor's full rectangle and its work area. The second work area starts 30
    // pixels down, so a top bar there moves from 0 to 30.
    winuser::DesktopTestHook::setMonitors(
        {{{0, 0, 1920, 1080}, {0, 0, 1920, 1040}}, {{1920, 0, 3200, 1024}, {1920, 30, 3200, 1024}}});
    HWND       window = makeWindow();
    APPBARDATA bar    = {sizeof bar, window, WM_USER + 1, ABE_TOP, {1920, 0, 3200, 1024}, 0};
    EXPECT_TRUE(SHAppBarMessage(ABM_NEW, &bar));
    EXPECT_TRUE(SHAppBarMessage(ABM_QUERYPOS, &bar));
    EXPECT_EQ(30, bar.rc.top);
    EXPECT_EQ(1920, bar.rc.left);
    // One past ABE_BOTTOM, the lowest edge value that is refused.
    bar.uEdge = 4;
    EXPECT_FALSE(SHAppBarMessage(ABM_SETPOS, &bar));
    // The fixture resets only the bars, so the test has to undo its monitor layout itself.
    winuser::DesktopTestHook::setMonitors({});
    DestroyWindow(window);
}

}  // close unnamed namespace
}  // close namespace wincom_appbar_test
