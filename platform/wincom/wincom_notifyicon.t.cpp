/*
 * Drives icons through adding, changing and deleting, and reads the recorded calls back to compare
 * them with what was sent. The log and the icon set are shared by the whole process, so the tests
 * reset the log first, use different windows and delete the icons they add.
 */
#include <wincom_notifyicon.h>

#include <winbase_lasterror.h>

#include <gtest/gtest.h>

namespace {

HWND fakeWindow(int n)
{
    // A made-up handle that serves only as a key here: 1 gives 0x7002 and 2 gives 0x7004.
    return reinterpret_cast<HWND>(static_cast<LONG_PTR>(0x7000 + 2 * n));
}

NOTIFYICONDATAW record(HWND hwnd, UINT id)
{
    NOTIFYICONDATAW data = {};
    data.cbSize          = sizeof data;
    data.hWnd            = hwnd;
    data.uID             = id;
    return data;
}

TEST(NotifyIconTest, IconLifecycleIsRecordedWithCopies)
{
    wincom::NotifyIconTestHook::reset();
    NOTIFYICONDATAW data = record(fakeWindow(1), 7);
    data.uFlags          = NIF_TIP;
    data.szTip[0]        = u'a';
    EXPECT_TRUE(Shell_NotifyIconW(NIM_ADD, &data));
    EXPECT_TRUE(wincom::NotifyIconTestHook::contains(fakeWindow(1), 7));
    EXPECT_FALSE(wincom::NotifyIconTestHook::contains(fakeWindow(1), 8));
    // Changing the caller's record after the add shows below that the log kept its own copy: the
    // first call still holds 'a'.
    data.szTip[0] = u'b';
    EXPECT_TRUE(Shell_NotifyIconW(NIM_MODIFY, &data));
    EXPECT_TRUE(Shell_NotifyIconW(NIM_DELETE, &data));
    EXPECT_FALSE(wincom::NotifyIconTestHook::contains(fakeWindow(1), 7));

    const std::vector<wincom::NotifyIconTestHook::Call> calls =
        wincom::NotifyIconTestHook::calls();
    ASSERT_EQ(3u, calls.size());
    EXPECT_EQ(NIM_ADD, calls[0].message);
    EXPECT_EQ(u'a', calls[0].data.szTip[0]);  // a copy, not the caller's record
    EXPECT_EQ(NIM_MODIFY, calls[1].message);
    EXPECT_EQ(u'b', calls[1].data.szTip[0]);
    EXPECT_EQ(NIM_DELETE, calls[2].message);
}

TEST(NotifyIconTest, RefusedCallsAreRecordedAndFail)
{
    wincom::NotifyIconTestHook::reset();
    NOTIFYICONDATAW data  = record(fakeWindow(2), 0);
    NOTIFYICONDATAW small = data;
    small.cbSize          = 956;  // another layout's size
    const struct {
        DWORD            message;
        NOTIFYICONDATAW *data;
    } cases[] = {
        {NIM_MODIFY, &data},      // not added yet
        {NIM_SETVERSION, &data},  // not added yet
        {NIM_DELETE, &data},      // not added yet
        {NIM_ADD, nullptr},
        {NIM_ADD, &small},
        {99, &data},
    };
    for (const auto &c : cases) {
        // Clearing the error before each case proves that this very call set it.
        SetLastError(0);
        EXPECT_FALSE(Shell_NotifyIconW(c.message, c.data)) << c.message;
        EXPECT_EQ(ERROR_INVALID_PARAMETER, GetLastError()) << c.message;
    }
    EXPECT_FALSE(wincom::NotifyIconTestHook::contains(fakeWindow(2), 0));
    EXPECT_TRUE(Shell_NotifyIconW(NIM_ADD, &data));
    EXPECT_FALSE(Shell_NotifyIconW(NIM_ADD, &data));  // already there
    EXPECT_TRUE(Shell_NotifyIconW(NIM_DELETE, &data));

    const std::vector<wincom::NotifyIconTestHook::Call> calls =
        wincom::NotifyIconTestHook::calls();
    // Six refused cases, then an add, a repeated add and a delete make nine. Index 3 is the null
    // record, 6 the add that succeeded and 7 the repeated one.
    ASSERT_EQ(9u, calls.size());
    EXPECT_FALSE(calls[3].result);
    EXPECT_EQ(0u, calls[3].data.cbSize);  // null record: zero copy
    EXPECT_TRUE(calls[6].result);
    EXPECT_FALSE(calls[7].result);
}

}  // namespace
