#include <winuser_hook.h>
#include <winuser_inject.h>

#include <winuser_freshthread.t.h>

#include <winbase_clock.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace winuser_hook_test {
namespace {

thread_local std::vector<std::string> t_calls;

std::string describe(const char *who, WPARAM message, LPARAM data)
{
    const MSLLHOOKSTRUCT &d = *reinterpret_cast<const MSLLHOOKSTRUCT *>(data);
    return std::string(who) + " " + std::to_string(message) + " " + std::to_string(d.pt.x) + ","
           + std::to_string(d.pt.y) + " " + std::to_string(d.mouseData) + " "
           + std::to_string(d.time);
}

LRESULT first(int code, WPARAM message, LPARAM data)
{
    t_calls.push_back(describe("first", message, data));
    return CallNextHookEx(nullptr, code, message, data);
}

LRESULT second(int code, WPARAM message, LPARAM data)
{
    t_calls.push_back(describe("second", message, data));
    return CallNextHookEx(nullptr, code, message, data);
}

TEST(WinuserHook, InjectedMouseEventsReachTheInstallingThreadsHooksNewestFirst)
{
    winuser_test::onFreshThread([] {
        winbase::TickClock::setManual(4200);
        HHOOK a = SetWindowsHookExW(WH_MOUSE_LL, &first, nullptr, 0);
        HHOOK b = SetWindowsHookExW(WH_MOUSE_LL, &second, nullptr, 0);
        ASSERT_NE(nullptr, a);
        ASSERT_NE(nullptr, b);
        EXPECT_NE(a, b);
        winuser::InjectTestHook::mouse(WM_LBUTTONDOWN, POINT{12, 34});
        winuser::InjectTestHook::mouse(WM_MOUSEWHEEL, POINT{5, 6}, 0, -120);
        EXPECT_EQ((std::vector<std::string>{"second 513 12,34 0 4200", "first 513 12,34 0 4200",
                                            "second 522 5,6 4287102976 4200",
                                            "first 522 5,6 4287102976 4200"}),
                  t_calls);
        t_calls.clear();

        // Another thread's injection does not reach this thread's hooks.
        winuser_test::onFreshThread([] { winuser::InjectTestHook::mouse(WM_MOUSEMOVE, {1, 1}); });
        EXPECT_TRUE(t_calls.empty());

        EXPECT_EQ(TRUE, UnhookWindowsHookEx(b));
        winuser::InjectTestHook::mouse(WM_MOUSEMOVE, POINT{7, 8});
        EXPECT_EQ(std::vector<std::string>{"first 512 7,8 0 4200"}, t_calls);
        EXPECT_EQ(TRUE, UnhookWindowsHookEx(a));
        EXPECT_EQ(0, winuser::MouseHooks::count());
        winbase::TickClock::useSystem();
    });
}

thread_local HHOOK t_victim = nullptr;

LRESULT remover(int code, WPARAM message, LPARAM data)
{
    t_calls.push_back("remover");
    UnhookWindowsHookEx(t_victim);
    return CallNextHookEx(nullptr, code, message, data);
}

TEST(WinuserHook, AHookRemovedDuringAnEventIsNotCalledForIt)
{
    winuser_test::onFreshThread([] {
        t_victim     = SetWindowsHookExW(WH_MOUSE_LL, &first, nullptr, 0);
        HHOOK remove = SetWindowsHookExW(WH_MOUSE_LL, &remover, nullptr, 0);  // runs first
        winuser::InjectTestHook::mouse(WM_MOUSEMOVE, POINT{1, 2});
        EXPECT_EQ(std::vector<std::string>{"remover"}, t_calls);
        EXPECT_EQ(TRUE, UnhookWindowsHookEx(remove));
    });
}

TEST(WinuserHook, BadRequestsFailWithTheirCodes)
{
    SetLastError(0);
    EXPECT_EQ(nullptr, SetWindowsHookExW(2, &first, nullptr, 0));  // WH_KEYBOARD
    EXPECT_EQ(ERROR_INVALID_HOOK_FILTER, GetLastError());
    EXPECT_EQ(nullptr, SetWindowsHookExW(WH_MOUSE_LL, nullptr, nullptr, 0));
    EXPECT_EQ(ERROR_INVALID_PARAMETER, GetLastError());
    HHOOK hook = SetWindowsHookExW(WH_MOUSE_LL, &first, nullptr, 0);
    EXPECT_EQ(TRUE, UnhookWindowsHookEx(hook));
    EXPECT_EQ(FALSE, UnhookWindowsHookEx(hook));
    EXPECT_EQ(ERROR_INVALID_HOOK_HANDLE, GetLastError());
}

}  // namespace
}  // namespace winuser_hook_test
