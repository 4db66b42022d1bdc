#include <kitwin_windowsubclass.h>

#include <winuser_message.h>
#include <winuser_window.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::vector<UINT> s_classSaw;

LRESULT classProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message >= WM_USER) {
        s_classSaw.push_back(message);
        return 100 + LRESULT(message - WM_USER);
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

HWND makeSubclassedWindow()
{
    static bool registered = false;
    if (!registered) {
        WNDCLASSEXW wc{};
        wc.cbSize        = sizeof wc;
        wc.lpfnWndProc   = &classProc;
        wc.lpszClassName = u"kitwin-subclass-test";
        registered       = RegisterClassExW(&wc) != 0;
    }
    return CreateWindowExW(0, u"kitwin-subclass-test", u"", 0, 0, 0, 10, 10, nullptr, nullptr,
                           nullptr, nullptr);
}

// Answers WM_USER + 1 itself and passes WM_USER on (-1).
struct Listener : kitwin::IWindowMessageListener {
    std::vector<UINT> saw;
    LRESULT onMessage(HWND, UINT message, WPARAM, LPARAM) override
    {
        saw.push_back(message);
        return message == WM_USER + 1 ? 42 : -1;
    }
};

TEST(WindowSubclassTest, RoutesMessagesToTheListener)
{
    HWND hwnd = makeSubclassedWindow();
    ASSERT_NE(nullptr, hwnd);
    SetWindowLongPtrW(hwnd, GWL_USERDATA, 1234);
    s_classSaw.clear();
    Listener               listener;
    kitwin::WindowSubclass subclass;
    ASSERT_TRUE(subclass.install(hwnd, &listener));
    EXPECT_FALSE(subclass.install(hwnd, &listener)) << "once";
    EXPECT_EQ(reinterpret_cast<LONG_PTR>(&subclass), GetWindowLongPtrW(hwnd, GWL_USERDATA));

    EXPECT_EQ(42, SendMessageW(hwnd, WM_USER + 1, 0, 0)) << "the listener's own answer";
    EXPECT_EQ(100, SendMessageW(hwnd, WM_USER, 0, 0)) << "-1: the previous procedure";
    EXPECT_EQ((std::vector<UINT>{WM_USER + 1, WM_USER}), listener.saw);
    EXPECT_EQ(std::vector<UINT>{WM_USER}, s_classSaw);

    EXPECT_TRUE(subclass.remove());
    EXPECT_FALSE(subclass.installed());
    EXPECT_EQ(1234, GetWindowLongPtrW(hwnd, GWL_USERDATA)) << "user data restored";
    EXPECT_EQ(101, SendMessageW(hwnd, WM_USER + 1, 0, 0)) << "procedure restored";
    EXPECT_FALSE(subclass.remove()) << "not installed";
    DestroyWindow(hwnd);
}

TEST(WindowSubclassTest, RemovesOnlyWhileItsRecordIsTheUserData)
{
    HWND hwnd = makeSubclassedWindow();
    ASSERT_NE(nullptr, hwnd);
    {
        kitwin::WindowSubclass subclass;
        ASSERT_TRUE(subclass.install(hwnd, nullptr));
        EXPECT_EQ(0, SendMessageW(hwnd, WM_USER, 0, 0)) << "no listener: default processing";
        SetWindowLongPtrW(hwnd, GWL_USERDATA, 99);  // someone else's now
        EXPECT_FALSE(subclass.remove());
        EXPECT_TRUE(subclass.installed());
        subclass.removeUnchecked();
        EXPECT_FALSE(subclass.installed());
        EXPECT_EQ(0, GetWindowLongPtrW(hwnd, GWL_USERDATA));
        EXPECT_EQ(100, SendMessageW(hwnd, WM_USER, 0, 0));
    }
    {
        kitwin::WindowSubclass subclass;
        ASSERT_TRUE(subclass.install(hwnd, nullptr));
        DestroyWindow(hwnd);
        EXPECT_FALSE(subclass.remove()) << "the window is gone";
    }  // the destructor touches no dead window
    kitwin::WindowSubclass unused;
    EXPECT_FALSE(unused.install(hwnd, nullptr)) << "no window";
}

TEST(WindowSubclassTest, TheDestructorRestoresAnInstalledSubclass)
{
    HWND hwnd = makeSubclassedWindow();
    ASSERT_NE(nullptr, hwnd);
    {
        Listener               listener;
        kitwin::WindowSubclass subclass;
        subclass.install(hwnd, &listener);
    }
    EXPECT_EQ(0, GetWindowLongPtrW(hwnd, GWL_USERDATA));
    EXPECT_EQ(101, SendMessageW(hwnd, WM_USER + 1, 0, 0));
    DestroyWindow(hwnd);
}

}  // close unnamed namespace
