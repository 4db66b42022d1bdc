#include <winuser_session.h>

#include <winuser_window.h>

#include <winbase_module.h>

#include <gtest/gtest.h>

namespace {

typedef BOOL (*RegisterFn)(HWND, DWORD);
typedef BOOL (*UnregisterFn)(HWND);

int     s_changes = 0;
WPARAM  s_event   = 0;

LRESULT sink(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_WTSSESSION_CHANGE) {
        ++s_changes;
        s_event = wParam;
        return 0;
    }
    return DefWindowProcW(hwnd, message, wParam, lParam);
}

TEST(SessionTest, RegisteredWindowsHearOfChangesUntilTheyUnregisterOrGo)
{
    WNDCLASSW wc     = {};
    wc.lpfnWndProc   = &sink;
    wc.lpszClassName = u"SessionSink";
    RegisterClassW(&wc);
    HWND window = CreateWindowExW(0, u"SessionSink", u"", 0, 0, 0, 10, 10, nullptr, nullptr,
                                  nullptr, nullptr);
    ASSERT_NE(nullptr, window);

    HMODULE module = LoadLibraryA("wtsapi32.dll");
    ASSERT_NE(nullptr, module);
    auto reg   = reinterpret_cast<RegisterFn>(GetProcAddress(module, "WTSRegisterSessionNotification"));
    auto unreg = reinterpret_cast<UnregisterFn>(
        GetProcAddress(module, "WTSUnRegisterSessionNotification"));
    ASSERT_NE(nullptr, reg);
    ASSERT_NE(nullptr, unreg);

    EXPECT_TRUE(reg(window, NOTIFY_FOR_THIS_SESSION));
    EXPECT_TRUE(reg(window, NOTIFY_FOR_THIS_SESSION));
    EXPECT_EQ(1, winuser::SessionTestHook::notify(WTS_SESSION_LOCK));
    EXPECT_EQ(1, s_changes);
    EXPECT_EQ(WTS_SESSION_LOCK, s_event);

    EXPECT_FALSE(reg(window, 7));
    EXPECT_EQ(ERROR_INVALID_PARAMETER, GetLastError());
    EXPECT_FALSE(reg(reinterpret_cast<HWND>(0x7FFFFFF0), NOTIFY_FOR_THIS_SESSION));
    EXPECT_EQ(ERROR_INVALID_WINDOW_HANDLE, GetLastError());

    winuser::SessionTestHook::failNext(false, 1234);
    EXPECT_FALSE(unreg(window));
    EXPECT_EQ(1234u, GetLastError());
    EXPECT_TRUE(winuser::SessionTestHook::isRegistered(window));
    EXPECT_TRUE(unreg(window));
    EXPECT_FALSE(unreg(window));
    EXPECT_EQ(0, winuser::SessionTestHook::notify(WTS_SESSION_UNLOCK));

    winuser::SessionTestHook::failNext(true, 5);
    EXPECT_FALSE(reg(window, NOTIFY_FOR_ALL_SESSIONS));
    EXPECT_EQ(5u, GetLastError());
    EXPECT_FALSE(winuser::SessionTestHook::isRegistered(window));

    EXPECT_TRUE(reg(window, NOTIFY_FOR_ALL_SESSIONS));
    DestroyWindow(window);
    EXPECT_EQ(0, winuser::SessionTestHook::notify(WTS_SESSION_UNLOCK));
    EXPECT_EQ(1, s_changes);
    FreeLibrary(module);
}

}  // close unnamed namespace
