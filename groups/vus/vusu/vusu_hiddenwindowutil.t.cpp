#include <vusu_hiddenwindowutil.h>

#include <winuser_position.h>
#include <winuser_window.h>

#include <winbase_lasterror.h>

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(HiddenWindowUtilTest, FailuresAreRetriedAndThenOneInvisiblePopupServesEveryCall)
{
    winuser::failNextRegisterClass(ERROR_NOT_ENOUGH_MEMORY);
    EXPECT_EQ(std::u16string(u"vus-HiddenWindow"),
              std::u16string(vusu::HiddenWindowUtil::registerClass()));
    EXPECT_EQ(nullptr, CreateWindowExW(0, u"vus-HiddenWindow", u"", WS_POPUP, 0, 0, 1, 1, nullptr,
                                       nullptr, nullptr, nullptr))
        << "the class is not there yet";

    winuser::failNextCreateWindow(ERROR_NOT_ENOUGH_MEMORY);
    EXPECT_EQ(nullptr, vusu::HiddenWindowUtil::getHiddenWindow());

    HWND hidden = vusu::HiddenWindowUtil::getHiddenWindow();
    ASSERT_NE(nullptr, hidden) << "both failures are retried";
    EXPECT_EQ(hidden, vusu::HiddenWindowUtil::getHiddenWindow());

    WCHAR name[64] = {};
    GetClassNameW(hidden, name, 64);
    EXPECT_EQ(std::u16string(u"vus-HiddenWindow"), std::u16string(name));
    EXPECT_EQ(WS_POPUP, DWORD(GetWindowLongW(hidden, GWL_STYLE)) & (WS_POPUP | WS_VISIBLE | WS_CHILD));
    EXPECT_FALSE(IsWindowVisible(hidden));
    WCHAR title[8] = {u'x'};
    EXPECT_EQ(0, GetWindowTextW(hidden, title, 8));
    EXPECT_EQ(GetDesktopWindow(), GetWindow(hidden, GW_OWNER));
}

}  // close unnamed namespace
