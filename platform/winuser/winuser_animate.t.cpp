/*
 * Checks that an accepted animation leaves the window shown or hidden at once, and that a refused
 * one leaves it as it was but is still logged. The log is process-wide, so each test clears it
 * before counting calls.
 */
#include <winuser_animate.h>

#include <winuser_defproc.h>
#include <winuser_position.h>
#include <winuser_window.h>

#include <winbase_lasterror.h>

#include <gtest/gtest.h>

namespace {

// Registers the class on the first call only, since a second registration of the same name would
// fail. The window is created without WS_VISIBLE, so it starts hidden, and the test that asked for
// it destroys it.
HWND makeWindow()
{
    static bool registered = false;
    if (!registered) {
        WNDCLASSW wc{};
        wc.lpfnWndProc   = &DefWindowProcW;
        wc.lpszClassName = u"AnimateTestWindow";
        registered       = RegisterClassW(&wc) != 0;
    }
    return CreateWindowExW(0, u"AnimateTestWindow", u"", WS_POPUP, 0, 0, 50, 50, nullptr,
                           nullptr, nullptr, nullptr);
}

TEST(WinuserAnimate, AnAnimationEndsShownOrHiddenAndIsRecorded)
{
    winuser::AnimateTestUtil::clear();
    HWND window = makeWindow();
    ASSERT_NE(nullptr, window);

    EXPECT_TRUE(AnimateWindow(window, 200, AW_BLEND));
    EXPECT_TRUE(IsWindowVisible(window));
    EXPECT_TRUE(AnimateWindow(window, 350, AW_HIDE | AW_SLIDE | AW_HOR_NEGATIVE));
    EXPECT_FALSE(IsWindowVisible(window));

    const auto calls = winuser::AnimateTestUtil::calls();
    ASSERT_EQ(2u, calls.size());
    EXPECT_EQ(window, calls[0].window);
    EXPECT_EQ(200u, calls[0].time);
    EXPECT_EQ(AW_BLEND, calls[0].flags);
    EXPECT_EQ(350u, winuser::AnimateTestUtil::last().time);
    EXPECT_EQ(AW_HIDE | AW_SLIDE | AW_HOR_NEGATIVE, winuser::AnimateTestUtil::last().flags);
    DestroyWindow(window);
}

TEST(WinuserAnimate, RefusedCallsChangeNothing)
{
    winuser::AnimateTestUtil::clear();
    HWND window = makeWindow();
    SetLastError(0);
    EXPECT_FALSE(AnimateWindow(window, 100, AW_BLEND | AW_CENTER));
    EXPECT_EQ(ERROR_INVALID_PARAMETER, GetLastError());
    // 0x100 lies outside the known flags, so it is refused although the window is valid.
    EXPECT_FALSE(AnimateWindow(window, 100, 0x100));
    EXPECT_FALSE(IsWindowVisible(window));
    DestroyWindow(window);
    EXPECT_FALSE(AnimateWindow(window, 100, AW_BLEND));
    EXPECT_EQ(ERROR_INVALID_WINDOW_HANDLE, GetLastError());
    // Two bad flag sets and one destroyed window make three entries, all refused.
    EXPECT_EQ(3u, winuser::AnimateTestUtil::calls().size());
    winuser::AnimateTestUtil::clear();
    EXPECT_EQ(nullptr, winuser::AnimateTestUtil::last().window);
}

}  // close unnamed namespace
