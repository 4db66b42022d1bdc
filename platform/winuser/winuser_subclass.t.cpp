/*
 * Checks the subclass chain by sending `WM_USER` through procedures that each leave a trace line,
 * so the order of calls can be read off. The results add up as well: the container answers 1, the
 * replacement in the slot adds 10 and a filter adds 100. The trace and the saved procedure are
 * globals, so the tests that use them clear the trace first and run on a fresh thread. The last
 * test gives the window to a second thread and steps it with latches.
 */
#include <winuser_subclass.h>
#include <winuser_message.h>
#include <winuser_window.h>

#include <winuser_freshthread.t.h>

#include <gtest/gtest.h>

#include <functional>
#include <latch>
#include <string>
#include <thread>
#include <vector>

// The whole file, tests too, in a namespace of its own: the test files
// of this package are compiled in batches (UNITY_TESTS), and its
// file-local names must not meet another file's.
namespace winuser_subclass_test {
namespace {

using winuser_test::onFreshThread;

std::vector<std::string> s_trace;
// Must be set before the replaced window gets its next message: with null here `CallWindowProcW`
// answers 0 and the container is not reached.
WNDPROC                  s_original = nullptr;

LRESULT containerProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_USER) {
        s_trace.push_back("container");
        return 1;
    }
    return DefWindowProcW(hwnd, message, wParam, lParam);
}

// The procedure put into the GWL_WNDPROC slot: passes on to the original.
LRESULT replacementProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_USER) {
        s_trace.push_back("replacement");
        return CallWindowProcW(s_original, hwnd, message, wParam, lParam) + 10;
    }
    return CallWindowProcW(s_original, hwnd, message, wParam, lParam);
}

LRESULT filter(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR id, DWORD_PTR data)
{
    if (message == WM_USER) {
        s_trace.push_back("filter " + std::to_string(id) + " data " + std::to_string(data));
        return DefSubclassProc(hwnd, message, wParam, lParam) + 100;
    }
    if (message == WM_DESTROY) {
        s_trace.push_back("filter " + std::to_string(id) + " destroy");
        // The link leaves the chain before the message is passed on, so the `DefSubclassProc`
        // below is called from a link that is already removed.
        RemoveWindowSubclass(hwnd, &filter, id);
    }
    return DefSubclassProc(hwnd, message, wParam, lParam);
}

// Removes the other link (id 2) while the chain runs.
LRESULT remover(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR, DWORD_PTR)
{
    if (message == WM_USER) {
        s_trace.push_back("remover");
        EXPECT_TRUE(RemoveWindowSubclass(hwnd, &filter, 2));
    }
    return DefSubclassProc(hwnd, message, wParam, lParam);
}

HWND makeContainer()
{
    WNDCLASSW wc{};
    wc.lpfnWndProc   = &containerProc;
    wc.lpszClassName = u"SubclassContainer";
    // More than one test makes this window in the same process, so a class that exists already is
    // accepted.
    if (!RegisterClassW(&wc)) {
        EXPECT_EQ(ERROR_CLASS_ALREADY_EXISTS, GetLastError());
    }
    return CreateWindowExW(0, u"SubclassContainer", u"", 0, 0, 0, 10, 10, nullptr, nullptr,
                           nullptr, nullptr);
}

TEST(WinuserSubclass, ASubclassRunsBeforeAReplacedProcedureWhichReachesTheOriginal)
{
    onFreshThread([] {
        s_trace.clear();
        HWND hwnd  = makeContainer();
        s_original = reinterpret_cast<WNDPROC>(
            SetWindowLongPtrW(hwnd, GWL_WNDPROC, reinterpret_cast<LONG_PTR>(&replacementProc)));
        EXPECT_EQ(&containerProc, s_original);
        ASSERT_TRUE(SetWindowSubclass(hwnd, &filter, 1, 5));
        // 1 from the container, plus 10, plus 100.
        EXPECT_EQ(111, SendMessageW(hwnd, WM_USER, 0, 0));
        EXPECT_EQ((std::vector<std::string>{"filter 1 data 5", "replacement", "container"}),
                  s_trace);
        DestroyWindow(hwnd);
    });
}

TEST(WinuserSubclass, NewestFirstSamePairReplacesDataRemovalWhileRunningIsSafe)
{
    onFreshThread([] {
        s_trace.clear();
        HWND hwnd = makeContainer();
        SetWindowSubclass(hwnd, &filter, 1, 5);
        SetWindowSubclass(hwnd, &filter, 2, 6);
        SetWindowSubclass(hwnd, &filter, 1, 7);  // same pair: data only, place kept
        SetWindowSubclass(hwnd, &remover, 0, 0);
        // The chain is remover, filter 2, filter 1. The remover adds nothing and takes filter 2
        // out, so the result is 1 + 100; with filter 2 still running it would be 201.
        EXPECT_EQ(101, SendMessageW(hwnd, WM_USER, 0, 0));
        EXPECT_EQ((std::vector<std::string>{"remover", "filter 1 data 7", "container"}), s_trace)
            << "link 2 removed while the chain ran is skipped";
        EXPECT_FALSE(RemoveWindowSubclass(hwnd, &filter, 2)) << "already gone";

        s_trace.clear();
        DestroyWindow(hwnd);  // link 1 removes itself in WM_DESTROY, then defaults
        EXPECT_EQ((std::vector<std::string>{"filter 1 destroy"}), s_trace);
        EXPECT_FALSE(IsWindow(hwnd));
    });
}

TEST(WinuserSubclass, SubclassingNeedsTheWindowsThread)
{
    HWND        hwnd = nullptr;
    std::latch  made(1);
    std::latch  checked(1);
    std::thread owner([&] {
        hwnd = makeContainer();
        made.count_down();
        // Keeps the owner's thread, and so its window, alive until the first refusal has been
        // checked.
        checked.wait();
    });
    made.wait();
    SetLastError(0);
    EXPECT_FALSE(SetWindowSubclass(hwnd, &filter, 1, 0)) << "another thread's window";
    EXPECT_EQ(ERROR_ACCESS_DENIED, GetLastError());
    checked.count_down();
    owner.join();
    SetLastError(0);
    EXPECT_FALSE(SetWindowSubclass(hwnd, &filter, 1, 0)) << "its thread ended: window gone";
    EXPECT_EQ(ERROR_INVALID_WINDOW_HANDLE, GetLastError());
}

}  // close unnamed namespace
}  // close namespace winuser_subclass_test
