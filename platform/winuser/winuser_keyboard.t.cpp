#include <winuser_keyboard.h>

#include <winuser_defproc.h>
#include <winuser_focus.h>
#include <winuser_inject.h>
#include <winuser_input.h>
#include <winuser_message.h>
#include <winuser_window.h>

#include <winuser_freshthread.t.h>

#include <winbase_clock.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace winuser_keyboard_test {
namespace {

TEST(WinuserKeyboard, OneUsLayout)
{
    char16_t name[KL_NAMELENGTH];
    ASSERT_EQ(TRUE, GetKeyboardLayoutNameW(name));
    EXPECT_EQ(std::u16string(u"00000409"), std::u16string(name));
    const HKL us = GetKeyboardLayout(0);
    EXPECT_EQ(0x04090409u, std::uintptr_t(us));
    EXPECT_EQ(us, LoadKeyboardLayoutW(u"00000409", KLF_ACTIVATE));
    SetLastError(0);
    EXPECT_EQ(nullptr, LoadKeyboardLayoutW(u"00000407", 0));
    EXPECT_EQ(ERROR_INVALID_PARAMETER, GetLastError());
    EXPECT_EQ(us, ActivateKeyboardLayout(us, 0));
    EXPECT_EQ(nullptr, ActivateKeyboardLayout(reinterpret_cast<HKL>(std::uintptr_t(5)), 0));
    EXPECT_EQ(FALSE, GetKeyboardLayoutNameW(nullptr));
    EXPECT_EQ(4, GetKeyboardType(0));
    EXPECT_EQ(0, GetKeyboardType(1));
    EXPECT_EQ(12, GetKeyboardType(2));
    EXPECT_EQ(0, GetKeyboardType(7));
}

TEST(WinuserKeyboard, LastInputFollowsInjectedEvents)
{
    winuser::KeyboardInput::reset();
    LASTINPUTINFO info{sizeof info, 77};
    ASSERT_EQ(TRUE, GetLastInputInfo(&info));
    EXPECT_EQ(0u, info.dwTime);
    winbase::TickClock::setManual(5000);
    INPUT in{};
    in.type   = INPUT_KEYBOARD;
    in.ki.wVk = 'Q';
    ASSERT_EQ(1u, SendInput(1, &in, sizeof in));
    ASSERT_EQ(TRUE, GetLastInputInfo(&info));
    EXPECT_EQ(5000u, info.dwTime);
    winbase::TickClock::advance(250);
    winuser::InjectTestHook::mouse(WM_MOUSEMOVE, POINT{3, 3});
    ASSERT_EQ(TRUE, GetLastInputInfo(&info));
    EXPECT_EQ(5250u, info.dwTime);
    winbase::TickClock::useSystem();
    info.cbSize = 12;
    EXPECT_EQ(FALSE, GetLastInputInfo(&info));
    EXPECT_EQ(ERROR_INVALID_PARAMETER, GetLastError());
    winuser::InputTestHook::reset();
}

TEST(WinuserKeyboard, CursorPositionAndDisplayCounter)
{
    winuser::KeyboardInput::reset();
    ASSERT_EQ(TRUE, SetCursorPos(-40, 70));
    POINT at{};
    ASSERT_EQ(TRUE, GetCursorPos(&at));
    EXPECT_EQ(-40, at.x);
    EXPECT_EQ(70, at.y);
    EXPECT_EQ(-1, ShowCursor(FALSE));
    EXPECT_EQ(-2, ShowCursor(FALSE));
    EXPECT_EQ(-1, ShowCursor(TRUE));
}

TEST(WinuserKeyboard, HotKeyPostsOnItsExactChord)
{
    winuser_test::onFreshThread([] {
        winuser::KeyboardInput::reset();
        winuser::InputTestHook::reset();
        WNDCLASSW wc{};
        wc.lpfnWndProc   = &DefWindowProcW;
        wc.lpszClassName = u"HotKeyTestWindow";
        RegisterClassW(&wc);
        HWND window = CreateWindowExW(0, u"HotKeyTestWindow", u"", WS_OVERLAPPEDWINDOW | WS_VISIBLE,
                                      0, 0, 50, 50, nullptr, nullptr, nullptr, nullptr);
        ASSERT_NE(nullptr, window);
        SetFocus(window);
        ASSERT_EQ(TRUE, RegisterHotKey(window, 7, MOD_CONTROL | MOD_NOREPEAT, 'K'));
        EXPECT_EQ(FALSE, RegisterHotKey(window, 7, MOD_ALT, 'J'));
        EXPECT_EQ(ERROR_HOTKEY_ALREADY_REGISTERED, GetLastError());
        EXPECT_EQ(FALSE, RegisterHotKey(window, 8, MOD_CONTROL, 'K'));
        EXPECT_EQ(FALSE, RegisterHotKey(nullptr, 9, MOD_ALT, 'J'));
        EXPECT_EQ(ERROR_INVALID_WINDOW_HANDLE, GetLastError());

        auto hotKeys = [] {
            std::string seen;
            MSG         msg{};
            while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
                if (msg.message == WM_HOTKEY) {
                    seen += std::to_string(msg.wParam) + ":" + std::to_string(msg.lParam) + " ";
                }
            }
            return seen;
        };
        hotKeys();
        winuser::InjectTestHook::key('K', true);  // no Control held
        winuser::InjectTestHook::key('K', false);
        EXPECT_EQ("", hotKeys());
        winuser::InjectTestHook::key(VK_CONTROL, true);
        winuser::InjectTestHook::key('K', true);
        EXPECT_EQ("7:" + std::to_string(('K' << 16) | MOD_CONTROL) + " ", hotKeys());
        winuser::InjectTestHook::key(VK_SHIFT, true);  // Control and Shift: another chord
        winuser::InjectTestHook::key('K', true);
        EXPECT_EQ("", hotKeys());
        EXPECT_EQ(TRUE, UnregisterHotKey(window, 7));
        EXPECT_EQ(FALSE, UnregisterHotKey(window, 7));
        EXPECT_EQ(ERROR_HOTKEY_NOT_REGISTERED, GetLastError());
        DestroyWindow(window);
        winuser::InputTestHook::reset();
    });
}

}  // namespace
}  // namespace winuser_keyboard_test
