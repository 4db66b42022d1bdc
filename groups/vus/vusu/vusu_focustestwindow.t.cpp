#include <vusu_focustestwindow.h>

#include <wingdi_surface.h>

#include <winuser_focus.h>
#include <winuser_message.h>
#include <winuser_paint.h>
#include <winuser_position.h>
#include <winuser_window.h>

#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>
#include <string>

namespace {

const COLORREF k_WHITE = 0xFFFFFF;

HWND makeFocusable(const WCHAR *title)
{
    WNDCLASSW wc     = {};
    wc.lpfnWndProc   = &DefWindowProcW;
    wc.lpszClassName = u"vusu-focus-target";
    RegisterClassW(&wc);
    return CreateWindowExW(0, u"vusu-focus-target", title, WS_VISIBLE, 300, 300, 120, 80, nullptr,
                           nullptr, nullptr, nullptr);
}

// One refresh as the timer would make it, and the repaint it asks for.
void refresh(HWND window)
{
    SendMessageW(window, WM_TIMER, vusu::FocusTestWindow::k_TIMER_ID, 0);
    UpdateWindow(window);
}

TEST(FocusTestWindowTest, OneWindowAtATimeAndANewOneAfterItCloses)
{
    vusu::FocusTestWindow::show();
    HWND first = vusu::FocusTestWindow::window();
    ASSERT_NE(nullptr, first);
    vusu::FocusTestWindow::show();
    EXPECT_EQ(first, vusu::FocusTestWindow::window());

    WCHAR text[32] = {};
    GetClassNameW(first, text, 32);
    EXPECT_EQ(std::u16string(u"TERMINAL_FOCUSTEST"), std::u16string(text));
    GetWindowTextW(first, text, 32);
    EXPECT_EQ(std::u16string(u"FocusTest"), std::u16string(text));
    RECT rect;
    GetWindowRect(first, &rect);
    EXPECT_EQ(0, rect.left);
    EXPECT_EQ(0, rect.top);
    EXPECT_EQ(600, rect.right);
    EXPECT_EQ(100, rect.bottom);
    EXPECT_TRUE(IsWindowVisible(first));

    DestroyWindow(first);
    EXPECT_EQ(nullptr, vusu::FocusTestWindow::window());
    vusu::FocusTestWindow::show();
    HWND second = vusu::FocusTestWindow::window();
    EXPECT_NE(nullptr, second);
    EXPECT_NE(first, second);
    DestroyWindow(second);
}

TEST(FocusTestWindowTest, ShowsTheFocusedWindowWhiteOnBlack)
{
    HWND target = makeFocusable(u"Target");
    vusu::FocusTestWindow::show();
    HWND window = vusu::FocusTestWindow::window();
    ASSERT_NE(nullptr, window);
    SetForegroundWindow(target);
    SetFocus(target);
    refresh(window);

    char handle[32];
    std::snprintf(handle, sizeof handle, "%016" PRIxPTR, reinterpret_cast<std::uintptr_t>(target));
    EXPECT_EQ("Focused HWND: 0x" + std::string(handle) + "  vusu-focus-target [Target]  0,0,"
                  + std::to_string([&] { RECT r; GetClientRect(target, &r); return r.right; }())
                  + "," + std::to_string([&] { RECT r; GetClientRect(target, &r); return r.bottom; }()),
              vusu::FocusTestWindow::statusText());

    // The text starts at (10, 2) in 13-pixel cells 6 wide; the rest of the
    // client area is black.
    EXPECT_EQ(0u, wingdi::SurfaceTestHook::windowPixel(window, 5, 5)) << "opaque background";
    EXPECT_EQ(0u, wingdi::SurfaceTestHook::windowPixel(window, 10, 2)) << "a cell's edge";
    EXPECT_EQ(k_WHITE, wingdi::SurfaceTestHook::windowPixel(window, 11, 3)) << "'F' is inked";
    EXPECT_EQ(0u, wingdi::SurfaceTestHook::windowPixel(window, 10 + 6 * 7 + 2, 5))
        << "the blank after \"Focused\"";
    EXPECT_EQ(0u, wingdi::SurfaceTestHook::windowPixel(window, 300, 40));
    DestroyWindow(window);
    DestroyWindow(target);
}

TEST(FocusTestWindowTest, AnotherProgramInFrontMeansNoFocus)
{
    HWND target = makeFocusable(u"Target");
    vusu::FocusTestWindow::show();
    HWND window = vusu::FocusTestWindow::window();
    SetFocus(target);
    winuser::setOtherProgramInFront(true);
    refresh(window);
    winuser::setOtherProgramInFront(false);
    EXPECT_STREQ("No focus!", vusu::FocusTestWindow::statusText());
    EXPECT_EQ(k_WHITE, wingdi::SurfaceTestHook::windowPixel(window, 11, 3));
    EXPECT_EQ(0u, wingdi::SurfaceTestHook::windowPixel(window, 10 + 6 * 9 + 3, 5))
        << "nothing after the text";
    DestroyWindow(window);
    DestroyWindow(target);
}

}  // close unnamed namespace
