/*
 * Checks that ids are matched among direct children only, that the two kinds of failed lookup set
 * different last errors, and that command words unpack to what was packed.
 */
#include <winuser_dialogitem.h>
#include <winuser_window.h>

#include <winbase_lasterror.h>

#include <gtest/gtest.h>

namespace {

HWND create(HWND parent, int id)
{
    // The static makes the registration run once, on the first call, so later calls do not
    // register the same class name again.
    static const ATOM atom = [] {
        WNDCLASSW windowClass     = {};
        windowClass.lpfnWndProc   = &DefWindowProcW;
        windowClass.lpszClassName = u"DialogItemTestWindow";
        return RegisterClassW(&windowClass);
    }();
    EXPECT_NE(0, atom);
    // For a WS_CHILD window the menu argument carries the control id, hence the cast of the id to
    // HMENU.
    return CreateWindowExW(0, u"DialogItemTestWindow", u"", parent ? WS_CHILD : 0, 0, 0, 10, 10,
                           parent, reinterpret_cast<HMENU>(static_cast<LONG_PTR>(id)), nullptr,
                           nullptr);
}

TEST(DialogItemTest, FindsChildrenByIdOnly)
{
    const HWND dialog = create(nullptr, 0);
    const HWND ok     = create(dialog, IDOK);
    const HWND edit   = create(dialog, 14148);
    const HWND nested = create(edit, 77);  // a grandchild is not an item
    EXPECT_EQ(ok, GetDlgItem(dialog, IDOK));
    EXPECT_EQ(edit, GetDlgItem(dialog, 14148));
    // Cleared first, so the error read below must come from the failed lookup.
    SetLastError(0);
    EXPECT_EQ(nullptr, GetDlgItem(dialog, 77));
    EXPECT_EQ(ERROR_CONTROL_ID_NOT_FOUND, GetLastError());
    EXPECT_EQ(nested, GetDlgItem(edit, 77));

    ASSERT_TRUE(DestroyWindow(dialog));
    // The dialog itself is gone now, so the error names the window and not the id.
    EXPECT_EQ(nullptr, GetDlgItem(dialog, IDOK));
    EXPECT_EQ(ERROR_INVALID_WINDOW_HANDLE, GetLastError());
}

TEST(DialogItemTest, CommandWordPacking)
{
    const WPARAM packed = MAKEWPARAM(IDCANCEL, 0x1234);
    EXPECT_EQ(IDCANCEL, LOWORD(packed));
    EXPECT_EQ(0x1234, HIWORD(packed));
    EXPECT_EQ(0u, HIWORD(MAKEWPARAM(IDOK, BN_CLICKED)));
}

}  // close unnamed namespace
