#include <winuser_inputdesktop.h>

#include <winbase_lasterror.h>

#include <gtest/gtest.h>

#include <string>

namespace winuser_inputdesktop_test {
namespace {

TEST(WinuserInputDesktop, OneDesktopNamedDefault)
{
    winuser::InputDesktopTestHook::reset();
    HDESK desk = OpenInputDesktop(0, FALSE, 0x80000000);
    ASSERT_NE(nullptr, desk);
    char16_t name[256] = {};
    DWORD    needed    = 0;
    ASSERT_EQ(TRUE, GetUserObjectInformationW(desk, UOI_NAME, name, sizeof name, &needed));
    EXPECT_EQ(std::u16string(u"Default"), std::u16string(name));
    EXPECT_EQ(16u, needed);
    EXPECT_EQ(FALSE, GetUserObjectInformationW(desk, UOI_NAME, name, 4, nullptr));
    EXPECT_EQ(ERROR_INSUFFICIENT_BUFFER, GetLastError());
    EXPECT_EQ(FALSE, GetUserObjectInformationW(desk, 1, name, sizeof name, nullptr));
    EXPECT_EQ(ERROR_INVALID_PARAMETER, GetLastError());

    winuser::InputDesktopTestHook::setName(u"Winlogon");
    ASSERT_EQ(TRUE, GetUserObjectInformationW(desk, UOI_NAME, name, sizeof name, nullptr));
    EXPECT_EQ(std::u16string(u"Winlogon"), std::u16string(name));
    winuser::InputDesktopTestHook::failName(true);
    EXPECT_EQ(FALSE, GetUserObjectInformationW(desk, UOI_NAME, name, sizeof name, nullptr));
    EXPECT_EQ(ERROR_ACCESS_DENIED, GetLastError());
    EXPECT_EQ(TRUE, CloseDesktop(desk));
    EXPECT_EQ(FALSE, CloseDesktop(desk));
    EXPECT_EQ(0, winuser::InputDesktopTestHook::openHandles());

    winuser::InputDesktopTestHook::failOpen(true);
    EXPECT_EQ(nullptr, OpenInputDesktop(0, FALSE, 0x80000000));
    winuser::InputDesktopTestHook::reset();
}

}  // namespace
}  // namespace winuser_inputdesktop_test
