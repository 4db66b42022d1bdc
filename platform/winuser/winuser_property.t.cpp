/*
 * Checks the window properties by setting, reading, replacing and removing values on real windows,
 * including from a second thread and after the window is gone. The values are plain numbers
 * dressed as handles, so the tests compare them and never use them as objects.
 */
#include <winuser_property.h>
#include <winuser_window.h>

#include <winbase_lasterror.h>

#include <gtest/gtest.h>

#include <thread>

namespace {

// The static initializer registers the class on the first call only, so both tests can share it;
// registering the name again would fail.
HWND newWindow()
{
    static const ATOM atom = [] {
        WNDCLASSW windowClass     = {};
        windowClass.lpfnWndProc   = &DefWindowProcW;
        windowClass.lpszClassName = u"PropertyTestWindow";
        return RegisterClassW(&windowClass);
    }();
    EXPECT_NE(0, atom);
    return CreateWindowExW(0, u"PropertyTestWindow", u"", 0, 0, 0, 10, 10, nullptr, nullptr,
                           nullptr, nullptr);
}

// Any number will do, as a property stores the handle without looking behind it.
HANDLE value(std::uintptr_t n)
{
    return reinterpret_cast<HANDLE>(n);
}

TEST(WindowPropertyTest, SetGetReplaceRemove)
{
    const HWND window = newWindow();
    const HWND other  = newWindow();
    EXPECT_EQ(nullptr, GetPropW(window, u"thisObject"));
    ASSERT_TRUE(SetPropW(window, u"thisObject", value(0x10)));
    ASSERT_TRUE(SetPropW(window, u"second", value(0x20)));
    EXPECT_EQ(value(0x10), GetPropW(window, u"thisObject"));
    EXPECT_EQ(value(0x10), GetPropW(window, u"THISOBJECT"));  // caseless
    EXPECT_EQ(value(0x20), GetPropW(window, u"second"));
    EXPECT_EQ(nullptr, GetPropW(other, u"thisObject"));       // per window

    // A second set under the same name replaces the value; the removal below then returns 0x30,
    // not 0x10.
    ASSERT_TRUE(SetPropW(window, u"thisObject", value(0x30)));
    EXPECT_EQ(value(0x30), GetPropW(window, u"thisObject"));

    EXPECT_EQ(value(0x30), RemovePropW(window, u"thisObject"));
    EXPECT_EQ(nullptr, GetPropW(window, u"thisObject"));
    EXPECT_EQ(nullptr, RemovePropW(window, u"thisObject"));
    EXPECT_EQ(value(0x20), GetPropW(window, u"second"));

    // Another thread reads and removes them too.
    HANDLE seen = nullptr;
    // join() comes before seen is read, so the other thread has finished writing it.
    std::thread([&] { seen = RemovePropW(window, u"second"); }).join();
    EXPECT_EQ(value(0x20), seen);
    EXPECT_EQ(nullptr, GetPropW(window, u"second"));
    DestroyWindow(window);
    DestroyWindow(other);
}

TEST(WindowPropertyTest, BadArgumentsAndDestroyedWindows)
{
    const HWND window = newWindow();
    SetLastError(0);
    EXPECT_FALSE(SetPropW(window, nullptr, value(1)));
    EXPECT_EQ(ERROR_INVALID_PARAMETER, GetLastError());
    EXPECT_FALSE(SetPropW(window, u"", value(1)));
    EXPECT_EQ(ERROR_INVALID_PARAMETER, GetLastError());
    EXPECT_EQ(nullptr, GetPropW(window, nullptr));

    ASSERT_TRUE(SetPropW(window, u"kept", value(7)));
    ASSERT_TRUE(DestroyWindow(window));
    // The name is valid, so the error comes from the window alone.
    EXPECT_FALSE(SetPropW(window, u"kept", value(8)));
    EXPECT_EQ(ERROR_INVALID_WINDOW_HANDLE, GetLastError());
    EXPECT_EQ(nullptr, GetPropW(window, u"kept"));
    EXPECT_EQ(nullptr, RemovePropW(window, u"kept"));
}

}  // close unnamed namespace
