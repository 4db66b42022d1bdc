#include <wingdi_dc.h>

#include <winuser_desktop.h>
#include <winuser_paint.h>
#include <winuser_position.h>
#include <winuser_window.h>

#include <gtest/gtest.h>

#include <string>

namespace {

LRESULT plainProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    return DefWindowProcW(window, message, wParam, lParam);
}

HWND makeWindow()
{
    static const bool registered = [] {
        WNDCLASSW wc     = {};
        wc.lpfnWndProc   = &plainProc;
        wc.lpszClassName = u"wingdi-test";
        return RegisterClassW(&wc) != 0;
    }();
    EXPECT_TRUE(registered);
    return CreateWindowExW(0, u"wingdi-test", u"", WS_VISIBLE, 10, 10, 300, 200, nullptr, nullptr,
                           nullptr, nullptr);
}

TEST(DcTest, BeginPaintValidatesAndEndPaintFreesTheDc)
{
    HWND window = makeWindow();
    ASSERT_NE(nullptr, window);
    RECT part = {5, 6, 50, 60};
    InvalidateRect(window, &part, FALSE);
    const int before = wingdi::DcTestHook::liveCount();

    PAINTSTRUCT ps;
    HDC         dc = BeginPaint(window, &ps);
    ASSERT_NE(nullptr, dc);
    EXPECT_EQ(dc, ps.hdc);
    EXPECT_FALSE(GetUpdateRect(window, nullptr, FALSE)) << "validated";
    EXPECT_LE(ps.rcPaint.left, 5);
    EXPECT_GE(ps.rcPaint.right, 50);
    EXPECT_EQ(before + 1, wingdi::DcTestHook::liveCount());

    RECT client;
    GetClientRect(window, &client);
    struct Case {
        int index;
        int value;
    };
    for (const Case &c : {Case{HORZRES, int(client.right)}, Case{VERTRES, int(client.bottom)},
                          Case{LOGPIXELSX, 96}, Case{LOGPIXELSY, 96}, Case{BITSPIXEL, 32},
                          Case{PLANES, 1}, Case{12345, 0}}) {
        EXPECT_EQ(c.value, GetDeviceCaps(dc, c.index)) << "index " << c.index;
    }
    EXPECT_FALSE(DeleteDC(dc)) << "a paint DC goes with EndPaint";
    EXPECT_TRUE(EndPaint(window, &ps));
    EXPECT_EQ(before, wingdi::DcTestHook::liveCount());
    EXPECT_FALSE(EndPaint(window, &ps)) << "twice";
    EXPECT_EQ(0, GetDeviceCaps(dc, LOGPIXELSX)) << "a freed DC answers nothing";

    EXPECT_EQ(nullptr, BeginPaint(window, nullptr));
    DestroyWindow(window);
    EXPECT_EQ(nullptr, BeginPaint(window, &ps)) << "no such window";
}

TEST(DcTest, EveryMonitorShowsThirtyTwoBitsAtItsSize)
{
    winuser::DesktopTestHook::setMonitors(
        {{{0, 0, 1920, 1080}, {0, 0, 1920, 1040}}, {{1920, 0, 3200, 1024}, {1920, 0, 3200, 1024}}});
    DEVMODEW mode = {};
    mode.dmSize   = sizeof mode;
    ASSERT_TRUE(EnumDisplaySettingsW(nullptr, ENUM_CURRENT_SETTINGS, &mode));
    EXPECT_EQ(32u, mode.dmBitsPerPel);
    EXPECT_EQ(1920u, mode.dmPelsWidth);
    EXPECT_EQ(sizeof mode, mode.dmSize);

    MONITORINFOEXW info = {};
    info.cbSize         = sizeof info;
    POINT second        = {2000, 10};
    ASSERT_TRUE(GetMonitorInfoW(MonitorFromPoint(second, MONITOR_DEFAULTTONULL),
                                reinterpret_cast<MONITORINFO *>(&info)));
    ASSERT_TRUE(EnumDisplaySettingsW(info.szDevice, ENUM_CURRENT_SETTINGS, &mode));
    EXPECT_EQ(1280u, mode.dmPelsWidth);
    EXPECT_EQ(1024u, mode.dmPelsHeight);
    EXPECT_EQ(32u, mode.dmBitsPerPel);

    EXPECT_FALSE(EnumDisplaySettingsW(u"\\\\.\\DISPLAY9", ENUM_CURRENT_SETTINGS, &mode));
    EXPECT_FALSE(EnumDisplaySettingsW(nullptr, 0, &mode)) << "only the current settings";
    winuser::DesktopTestHook::setMonitors({});
}

}  // close unnamed namespace
