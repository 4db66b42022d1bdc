#include <winuser_input.h>

#include <gtest/gtest.h>

#include <cstring>

namespace {

INPUT key(WORD vk, bool up, DWORD time = 0)
{
    INPUT in{};
    in.type       = INPUT_KEYBOARD;
    in.ki.wVk     = vk;
    in.ki.dwFlags = up ? KEYEVENTF_KEYUP : 0;
    in.ki.time    = time;
    return in;
}

}  // close unnamed namespace

TEST(WinuserInput, LayoutAndConstants)
{
    EXPECT_EQ(1u, INPUT_KEYBOARD);
    EXPECT_EQ(2u, KEYEVENTF_KEYUP);
    EXPECT_EQ(0x100u, WM_KEYDOWN);
    EXPECT_EQ(0x101u, WM_KEYUP);
    // The 64-bit layout: type, padding, then the pointer-aligned union.
    EXPECT_EQ(40u, sizeof(INPUT));
    EXPECT_EQ(8u, offsetof(INPUT, ki));
}

TEST(WinuserInput, PressSetsBit7AndFlipsToggleReleaseClearsBit7)
{
    winuser::InputTestHook::reset();
    const INPUT seq[] = {key(VK_CAPITAL, false), key(VK_CAPITAL, true),
                         key(VK_SHIFT, false), key(VK_SHIFT, false)};
    ASSERT_EQ(4u, SendInput(4, seq, sizeof(INPUT)));

    BYTE state[256];
    std::memset(state, 0xAA, sizeof state);
    ASSERT_TRUE(GetKeyboardState(state));
    EXPECT_EQ(0x01, state[VK_CAPITAL]);   // up, toggled on
    EXPECT_EQ(0x81, state[VK_SHIFT]);     // down; the repeat did not flip
    EXPECT_EQ(0x00, state[int{'A'}]);

    const INPUT again[] = {key(VK_CAPITAL, false), key(VK_CAPITAL, true)};
    ASSERT_EQ(2u, SendInput(2, again, sizeof(INPUT)));
    ASSERT_TRUE(GetKeyboardState(state));
    EXPECT_EQ(0x00, state[VK_CAPITAL]);   // toggled back off
}

TEST(WinuserInput, InjectedEventsSeenInOrderByTheHook)
{
    winuser::InputTestHook::reset();
    const INPUT seq[] = {key('A', false, 10), key('A', true, 20)};
    ASSERT_EQ(2u, SendInput(2, seq, sizeof(INPUT)));
    std::vector<KEYBDINPUT> got = winuser::InputTestHook::takeInjected();
    ASSERT_EQ(2u, got.size());
    EXPECT_EQ('A', got[0].wVk);
    EXPECT_EQ(0u, got[0].dwFlags);
    EXPECT_EQ(10u, got[0].time);
    EXPECT_EQ(KEYEVENTF_KEYUP, got[1].dwFlags);
    EXPECT_EQ(20u, got[1].time);
    EXPECT_EQ(1, winuser::InputTestHook::sendCalls());
    EXPECT_TRUE(winuser::InputTestHook::takeInjected().empty());
}

TEST(WinuserInput, ResetSetsTheWholeState)
{
    BYTE want[256] = {};
    want[VK_CONTROL] = 0x80;
    want[VK_CAPITAL] = 0x01;
    winuser::InputTestHook::reset(want);
    BYTE got[256];
    ASSERT_TRUE(GetKeyboardState(got));
    EXPECT_EQ(0, std::memcmp(want, got, 256));
}

TEST(WinuserInput, BadArgumentsInjectNothing)
{
    winuser::InputTestHook::reset();
    INPUT mouse{};
    mouse.type = INPUT_MOUSE;
    const INPUT mixed[] = {key('A', false), mouse};
    struct Case {
        UINT         count;
        const INPUT *inputs;
        int          size;
    } cases[] = {
        {1, mixed, 28},                         // the 32-bit size
        {1, mixed, sizeof(INPUT) + 1},
        {2, mixed, sizeof(INPUT)},              // one non-keyboard event
        {1, nullptr, sizeof(INPUT)},
    };
    for (const Case& c : cases) {
        SetLastError(0);
        EXPECT_EQ(0u, SendInput(c.count, c.inputs, c.size));
        EXPECT_EQ(ERROR_INVALID_PARAMETER, GetLastError());
    }
    EXPECT_EQ(0u, SendInput(0, mixed, sizeof(INPUT)));
    EXPECT_TRUE(winuser::InputTestHook::takeInjected().empty());
    BYTE state[256];
    ASSERT_TRUE(GetKeyboardState(state));
    EXPECT_EQ(0, state[int{'A'}]);

    SetLastError(0);
    EXPECT_FALSE(GetKeyboardState(nullptr));
    EXPECT_EQ(ERROR_NOACCESS, GetLastError());
}
