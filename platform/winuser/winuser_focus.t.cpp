#include <winuser_focus.h>
#include <winuser_message.h>
#include <winuser_position.h>
#include <winuser_window.h>

#include <winuser_freshthread.t.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using winuser_test::onFreshThread;

thread_local std::vector<std::string>     t_focusTrace;
thread_local std::map<HWND, std::string>  t_focusNames;

std::string focusName(HWND h)
{
    return h ? (t_focusNames.count(h) ? t_focusNames[h] : "?") : "0";
}

// Records activation, focus and capture messages with the other window.
LRESULT focusProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    const std::string self = focusName(hwnd);
    switch (message) {
      case WM_NCACTIVATE:
        t_focusTrace.push_back(self + ":NCACTIVATE " + std::to_string(wParam));
        break;
      case WM_ACTIVATE:
        t_focusTrace.push_back(self + ":ACTIVATE " + std::to_string(wParam) + " " +
                               focusName(reinterpret_cast<HWND>(lParam)));
        break;
      case WM_SETFOCUS:
        t_focusTrace.push_back(self + ":SETFOCUS " + focusName(reinterpret_cast<HWND>(wParam)));
        break;
      case WM_KILLFOCUS:
        t_focusTrace.push_back(self + ":KILLFOCUS " + focusName(reinterpret_cast<HWND>(wParam)));
        break;
      case WM_CAPTURECHANGED:
        t_focusTrace.push_back(self + ":CAPTURECHANGED " +
                               focusName(reinterpret_cast<HWND>(lParam)));
        break;
      default:
        break;
    }
    return DefWindowProcW(hwnd, message, wParam, lParam);
}

HWND makeFocusable(const char *name, DWORD style = WS_VISIBLE, HWND parent = nullptr)
{
    static std::once_flag once;
    std::call_once(once, [] {
        WNDCLASSW wc{};
        wc.lpfnWndProc   = &focusProc;
        wc.lpszClassName = u"FocusTestWindow";
        ASSERT_NE(0, RegisterClassW(&wc));
    });
    HWND h = CreateWindowExW(0, u"FocusTestWindow", u"", style, 0, 0, 100, 100, parent, nullptr,
                             nullptr, nullptr);
    EXPECT_NE(nullptr, h);
    t_focusNames[h] = name;
    t_focusTrace.clear();
    return h;
}

std::vector<std::string> takeFocusTrace()
{
    return std::exchange(t_focusTrace, {});
}

TEST(WinuserFocus, ActivationMovesBetweenWindowsWithItsMessages)
{
    onFreshThread([] {
        HWND a = makeFocusable("a");
        HWND b = makeFocusable("b");
        EXPECT_EQ(b, GetActiveWindow()) << "showing activated the newest";
        EXPECT_EQ(b, GetFocus());

        EXPECT_EQ(b, SetActiveWindow(a));
        // As Windows does: the new window activates, then takes the focus,
        // and each focus message names the window on the other side.
        EXPECT_EQ((std::vector<std::string>{"b:NCACTIVATE 0", "b:ACTIVATE 0 a", "a:NCACTIVATE 1",
                                            "a:ACTIVATE 1 b", "b:KILLFOCUS a", "a:SETFOCUS b"}),
                  takeFocusTrace());
        EXPECT_EQ(a, GetActiveWindow());
        EXPECT_EQ(a, GetForegroundWindow());
        EXPECT_EQ(a, GetWindow(b, GW_HWNDFIRST)) << "activation brings it to the front";
        EXPECT_EQ(a, SetActiveWindow(a));
        EXPECT_TRUE(takeFocusTrace().empty()) << "already active: no messages";

        EXPECT_TRUE(SetForegroundWindow(b));
        EXPECT_EQ(b, GetActiveWindow());
        EXPECT_EQ(b, GetFocus());

        // No window takes over: the focus goes with nobody to receive it.
        takeFocusTrace();
        EXPECT_EQ(b, SetActiveWindow(nullptr));
        EXPECT_EQ((std::vector<std::string>{"b:NCACTIVATE 0", "b:ACTIVATE 0 0", "b:KILLFOCUS 0"}),
                  takeFocusTrace());
        EXPECT_EQ(nullptr, GetFocus());
        EXPECT_TRUE(SetForegroundWindow(b));

        // Destruction gives up activation and focus without messages.
        DestroyWindow(b);
        takeFocusTrace();
        EXPECT_EQ(nullptr, GetActiveWindow());
        EXPECT_EQ(nullptr, GetFocus());
        EXPECT_EQ(nullptr, GetForegroundWindow());
        DestroyWindow(a);
    });
}

TEST(WinuserFocus, FocusingAChildActivatesItsTopLevelWindowFirst)
{
    onFreshThread([] {
        HWND top   = makeFocusable("top");
        HWND edit  = makeFocusable("edit", WS_CHILD | WS_VISIBLE, top);
        HWND other = makeFocusable("other");
        EXPECT_EQ(other, GetFocus());

        EXPECT_EQ(other, SetFocus(edit));
        EXPECT_EQ((std::vector<std::string>{"other:NCACTIVATE 0", "other:ACTIVATE 0 top",
                                            "top:NCACTIVATE 1", "top:ACTIVATE 1 other",
                                            "other:KILLFOCUS top", "top:SETFOCUS other",
                                            "top:KILLFOCUS edit", "edit:SETFOCUS top"}),
                  takeFocusTrace());
        EXPECT_EQ(edit, GetFocus());
        EXPECT_EQ(top, GetActiveWindow());

        EXPECT_EQ(edit, SetFocus(top));
        EXPECT_EQ((std::vector<std::string>{"edit:KILLFOCUS top", "top:SETFOCUS edit"}),
                  takeFocusTrace());
        EXPECT_EQ(top, SetFocus(nullptr));
        EXPECT_EQ(nullptr, GetFocus());

        EnableWindow(edit, FALSE);
        SetLastError(0);
        EXPECT_EQ(nullptr, SetFocus(edit));
        EXPECT_EQ(ERROR_ACCESS_DENIED, GetLastError());
        EXPECT_EQ(nullptr, GetFocus());

        std::thread([edit] {
            SetLastError(0);
            EXPECT_EQ(nullptr, SetFocus(edit));
            EXPECT_EQ(ERROR_ACCESS_DENIED, GetLastError());
            EXPECT_EQ(nullptr, SetActiveWindow(edit));
            EXPECT_EQ(nullptr, GetFocus()) << "focus is per thread";
        }).join();
        DestroyWindow(top);
        DestroyWindow(other);
    });
}

TEST(WinuserFocus, CaptureChangesAreAnnounced)
{
    onFreshThread([] {
        HWND a = makeFocusable("a");
        HWND b = makeFocusable("b");
        takeFocusTrace();
        EXPECT_EQ(nullptr, SetCapture(a));
        EXPECT_EQ(a, GetCapture());
        EXPECT_EQ(a, SetCapture(b));
        EXPECT_EQ(b, SetCapture(b));
        EXPECT_TRUE(ReleaseCapture());
        EXPECT_EQ(nullptr, GetCapture());
        EXPECT_TRUE(ReleaseCapture());
        EXPECT_EQ((std::vector<std::string>{"a:CAPTURECHANGED b", "b:CAPTURECHANGED 0"}),
                  takeFocusTrace());
        SetCapture(a);
        DestroyWindow(a);
        EXPECT_EQ(nullptr, GetCapture()) << "destruction gives up the capture";
        DestroyWindow(b);
    });
}

TEST(WinuserFocus, AnotherProgramInFrontAndThreadInfo)
{
    onFreshThread([] {
        HWND a    = makeFocusable("a");
        HWND edit = makeFocusable("edit", WS_CHILD | WS_VISIBLE, a);
        SetFocus(edit);
        SetCapture(a);

        GUITHREADINFO info{};
        info.cbSize = sizeof info;
        ASSERT_TRUE(GetGUIThreadInfo(0, &info));
        EXPECT_EQ(a, info.hwndActive);
        EXPECT_EQ(edit, info.hwndFocus);
        EXPECT_EQ(a, info.hwndCapture);
        info = GUITHREADINFO{};
        info.cbSize = sizeof info;
        ASSERT_TRUE(GetGUIThreadInfo(GetWindowThreadProcessId(a, nullptr), &info));
        EXPECT_EQ(edit, info.hwndFocus);
        info.cbSize = 0;
        EXPECT_FALSE(GetGUIThreadInfo(0, &info));

        winuser::setOtherProgramInFront(true);
        EXPECT_EQ(nullptr, GetForegroundWindow());
        EXPECT_EQ(nullptr, GetActiveWindow());
        EXPECT_EQ(nullptr, GetFocus());
        EXPECT_FALSE(SetForegroundWindow(a));
        info = GUITHREADINFO{};
        info.cbSize = sizeof info;
        ASSERT_TRUE(GetGUIThreadInfo(0, &info));
        EXPECT_EQ(nullptr, info.hwndFocus) << "nothing of this process is in front";
        winuser::setOtherProgramInFront(false);
        EXPECT_EQ(a, GetForegroundWindow());
        EXPECT_EQ(edit, GetFocus());
        EXPECT_TRUE(AttachThreadInput(1, 2, TRUE));
        ReleaseCapture();
        DestroyWindow(a);
    });
}

TEST(WinuserFocus, AnActiveWindowComesBackToTheFrontFromAnotherThreadsWindow)
{
    onFreshThread([] {
        HWND mine = makeFocusable("mine");
        ASSERT_EQ(mine, GetForegroundWindow());
        std::mutex              lock;
        std::condition_variable changed;
        int                     step = 0;  // 1 theirs in front, 2 may end
        std::thread             other([&] {
            HWND theirs = makeFocusable("theirs");
            std::unique_lock<std::mutex> guard(lock);
            step = 1;
            changed.notify_all();
            changed.wait_for(guard, std::chrono::seconds(30), [&] { return step == 2; });
            DestroyWindow(theirs);
        });
        {
            std::unique_lock<std::mutex> guard(lock);
            ASSERT_TRUE(changed.wait_for(guard, std::chrono::seconds(30), [&] { return step == 1; }));
        }
        EXPECT_NE(mine, GetForegroundWindow());
        EXPECT_EQ(mine, GetActiveWindow());  // still active on its own thread
        EXPECT_EQ(0, int(takeFocusTrace().size()));
        EXPECT_TRUE(SetForegroundWindow(mine));
        EXPECT_EQ(mine, GetForegroundWindow());
        {
            std::lock_guard<std::mutex> guard(lock);
            step = 2;
        }
        changed.notify_all();
        other.join();
        DestroyWindow(mine);
    });
}

TEST(WinuserFocus, FlashRequestsAreKeptAndForegroundPermissionsCounted)
{
    onFreshThread([] {
        WNDCLASSW wc{};
        wc.lpfnWndProc   = &DefWindowProcW;
        wc.lpszClassName = u"FocusFlashWindow";
        RegisterClassW(&wc);
        HWND w = CreateWindowExW(0, u"FocusFlashWindow", u"", WS_VISIBLE, 0, 0, 10, 10, nullptr,
                                 nullptr, nullptr, nullptr);
        ASSERT_NE(nullptr, w);
        FLASHWINFO info{};
        info.cbSize  = sizeof info;
        info.hwnd    = w;
        info.dwFlags = FLASHW_ALL;
        info.uCount  = 3;
        EXPECT_TRUE(FlashWindowEx(&info)) << "the window was active";
        EXPECT_EQ(3u, winuser::lastFlash().uCount);
        info.cbSize = 20;
        EXPECT_FALSE(FlashWindowEx(&info));
        EXPECT_EQ(ERROR_INVALID_PARAMETER, GetLastError());
        info.cbSize = sizeof info;
        info.hwnd   = reinterpret_cast<HWND>(std::intptr_t(0x7777));
        EXPECT_FALSE(FlashWindowEx(&info));
        const int before = winuser::allowSetForegroundCalls();
        EXPECT_TRUE(AllowSetForegroundWindow(ASFW_ANY));
        EXPECT_EQ(before + 1, winuser::allowSetForegroundCalls());
        DestroyWindow(w);
    });
}

}  // close unnamed namespace
