#include <vusm_hwndpluginimp.h>

#include <winuser_focus.h>
#include <winuser_inject.h>
#include <winuser_message.h>
#include <winuser_position.h>
#include <winuser_window.h>

#include <kivl_loggermanager.h>
#include <kivl_loggermanagerconfiguration.h>
#include <kivl_severity.h>
#include <kivl_testobserver.h>

#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>
#include <string>
#include <vector>

namespace {

struct Received {
    std::vector<UINT> messages;
};
Received g_received;

LRESULT recordingProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message >= WM_USER || message == WM_MOUSEWHEEL) {
        g_received.messages.push_back(message);
        if (message >= WM_USER) {
            return LRESULT(message) * 2;
        }
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

HWND makeWindow(const WCHAR *className, DWORD style, HWND parent)
{
    WNDCLASSW wc     = {};
    wc.lpfnWndProc   = &recordingProc;
    wc.lpszClassName = className;
    RegisterClassW(&wc);  // the second registration of a name fails harmlessly
    return CreateWindowExW(0, className, u"", style, 0, 0, 400, 300, parent, nullptr, nullptr,
                           nullptr);
}

std::string hex(HWND window)
{
    char text[32];
    std::snprintf(text, sizeof text, "%016" PRIxPTR, reinterpret_cast<std::uintptr_t>(window));
    return text;
}

// The rectangle of `window` in its parent's client coordinates.
RECT placeOf(HWND window)
{
    RECT rect;
    GetWindowRect(window, &rect);
    POINT corner = {rect.left, rect.top};
    ScreenToClient(GetAncestor(window, GA_PARENT), &corner);
    return RECT{corner.x, corner.y, corner.x + rect.right - rect.left,
                corner.y + rect.bottom - rect.top};
}

class HwndPluginImpTest : public ::testing::Test {
  protected:
    void SetUp() override
    {
        d_top  = makeWindow(u"vusm-test-top", WS_VISIBLE, nullptr);
        d_view = makeWindow(u"vusm-test-view", WS_CHILD | WS_VISIBLE, d_top);
        g_received.messages.clear();
    }
    void TearDown() override { DestroyWindow(d_top); }

    HWND d_top  = nullptr;
    HWND d_view = nullptr;
};

TEST_F(HwndPluginImpTest, HolderCoversTheVisiblePartAndTheHostedWindowKeepsTheFullSize)
{
    vusm::HwndPluginImp imp(d_view);
    HWND                hosted = makeWindow(u"vusm-test-hosted", WS_CHILD, d_top);
    imp.setHwnd(hosted);
    imp.move(10, 20, 300, 200, 5, 6, 100, 50);

    const RECT holder = placeOf(imp.holder());
    EXPECT_EQ(15, holder.left);
    EXPECT_EQ(26, holder.top);
    EXPECT_EQ(100, holder.right - holder.left);
    EXPECT_EQ(50, holder.bottom - holder.top);
    const RECT inside = placeOf(hosted);
    EXPECT_EQ(-5, inside.left);
    EXPECT_EQ(-6, inside.top);
    EXPECT_EQ(300, inside.right - inside.left);
    EXPECT_EQ(200, inside.bottom - inside.top);
    DestroyWindow(hosted);
}

TEST_F(HwndPluginImpTest, HolderShowsOnlyWhenTheToolkitSaysVisibleAndTheScriptHasNotHidden)
{
    vusm::HwndPluginImp imp(d_view);
    imp.setVisible(false);
    imp.show();
    EXPECT_FALSE(IsWindowVisible(imp.holder())) << "show while the toolkit says invisible";
    imp.setVisible(true);
    EXPECT_TRUE(IsWindowVisible(imp.holder())) << "then the toolkit says visible";
    imp.hide();
    EXPECT_FALSE(IsWindowVisible(imp.holder())) << "hidden by the script";
    imp.setVisible(true);
    EXPECT_FALSE(IsWindowVisible(imp.holder())) << "the toolkit cannot undo the script's hide";
    imp.show();
    EXPECT_TRUE(IsWindowVisible(imp.holder()));
}

TEST_F(HwndPluginImpTest, SettingAWindowDetachesTheOldOneOnlyWhileTheHolderIsItsParent)
{
    vusm::HwndPluginImp imp(d_view);
    imp.setVisible(true);
    HWND first  = makeWindow(u"vusm-test-hosted", WS_CHILD, d_top);
    HWND second = makeWindow(u"vusm-test-hosted", WS_CHILD, d_top);

    imp.setHwnd(first);
    EXPECT_EQ(imp.holder(), GetAncestor(first, GA_PARENT));
    EXPECT_TRUE(IsWindowVisible(first));

    imp.setHwnd(second);
    EXPECT_EQ(nullptr, GetAncestor(first, GA_PARENT)) << "the old one is detached";
    EXPECT_FALSE(GetWindowLongW(first, GWL_STYLE) & WS_VISIBLE) << "and hidden";
    EXPECT_EQ(imp.holder(), GetAncestor(second, GA_PARENT));
    EXPECT_EQ(second, imp.hwnd());

    // Moved elsewhere meanwhile: the old window is left where it is.
    SetParent(second, d_top);
    ShowWindow(second, SW_SHOW);
    imp.setHwnd(nullptr);
    EXPECT_EQ(d_top, GetAncestor(second, GA_PARENT));
    EXPECT_TRUE(IsWindowVisible(second));
    EXPECT_EQ(nullptr, imp.hwnd());

    imp.setHwnd(first);
    imp.setHwnd(nullptr);
    EXPECT_EQ(nullptr, GetAncestor(first, GA_PARENT)) << "null detaches";
    EXPECT_EQ(nullptr, imp.hwnd());
    DestroyWindow(first);
    DestroyWindow(second);
}

TEST_F(HwndPluginImpTest, DestroyingTheHolderLeavesTheHostedWindowAliveHiddenAndWithoutParent)
{
    HWND hosted = makeWindow(u"vusm-test-hosted", WS_CHILD, d_top);
    HWND holder;
    {
        vusm::HwndPluginImp imp(d_view);
        imp.setVisible(true);
        imp.setHwnd(hosted);
        holder = imp.holder();
        EXPECT_TRUE(IsWindowVisible(hosted));
    }
    EXPECT_FALSE(IsWindow(holder));
    EXPECT_TRUE(IsWindow(hosted));
    EXPECT_EQ(nullptr, GetAncestor(hosted, GA_PARENT));
    EXPECT_FALSE(GetWindowLongW(hosted, GWL_STYLE) & WS_VISIBLE);
    DestroyWindow(hosted);
}

TEST_F(HwndPluginImpTest, UserMessagesGoToTheDesktopWindowAboveAndWheelMessagesStop)
{
    HWND desktop = makeWindow(u"vus-DesktopWindowForTests", WS_VISIBLE, nullptr);
    HWND inner   = makeWindow(u"vusm-test-view", WS_CHILD | WS_VISIBLE, desktop);
    vusm::HwndPluginImp underDesktop(inner);
    vusm::HwndPluginImp alone(d_view);

    g_received.messages.clear();
    EXPECT_EQ(LRESULT(WM_USER + 5) * 2, SendMessageW(underDesktop.holder(), WM_USER + 5, 0, 0))
        << "the desktop window's result comes back";
    EXPECT_EQ(LRESULT(0x7FFF) * 2, SendMessageW(underDesktop.holder(), 0x7FFF, 0, 0));
    EXPECT_EQ((std::vector<UINT>{WM_USER + 5, 0x7FFF}), g_received.messages);

    g_received.messages.clear();
    EXPECT_EQ(0, SendMessageW(underDesktop.holder(), 0x8000, 0, 0)) << "above the user range";
    EXPECT_EQ(0, SendMessageW(alone.holder(), WM_USER + 5, 0, 0)) << "no desktop window above";
    EXPECT_EQ(0, SendMessageW(alone.holder(), WM_MOUSEWHEEL, 0, 0));
    EXPECT_TRUE(g_received.messages.empty());
    DestroyWindow(desktop);
}

TEST_F(HwndPluginImpTest, AcceptsOnlyLiveWindowsOutsideItsOwnAncestry)
{
    vusm::HwndPluginImp imp(d_view);
    HWND                other = makeWindow(u"vusm-test-hosted", 0, nullptr);
    HWND                gone  = makeWindow(u"vusm-test-hosted", 0, nullptr);
    DestroyWindow(gone);
    struct Case {
        const char *name;
        HWND        window;
        bool        accepted;
    };
    const Case cases[] = {
        {"null", nullptr, true},
        {"another window", other, true},
        {"the holder", imp.holder(), false},
        {"its parent", d_view, false},
        {"its top-level window", d_top, false},
        {"a destroyed window", gone, false},
        {"a handle never made", reinterpret_cast<HWND>(std::uintptr_t(0x7FFFFFF0)), false},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.accepted, imp.acceptsHwnd(c.window)) << c.name;
    }
    DestroyWindow(other);
}

TEST_F(HwndPluginImpTest, FocusGoesToTheHostedWindowAndEveryStepIsLogged)
{
    kivl_TestObserver               observer;
    kivl_LoggerManagerConfiguration configuration;
    configuration.setDefaultThresholdLevels(192, 192, 0, 0);
    kivl_LoggerManager manager(&observer, configuration);

    HWND hosted = makeWindow(u"vusm-test-hosted", WS_CHILD, d_top);
    HWND holder;
    {
        vusm::HwndPluginImp imp(d_view);
        holder = imp.holder();
        imp.setFocus(true);
        EXPECT_NE(hosted, GetFocus()) << "no hosted window yet";
        imp.setHwnd(hosted);
        imp.move(1, 2, 30, 40, 0, 0, 30, 40);
        imp.setFocus(false);
        EXPECT_NE(hosted, GetFocus());
        imp.setFocus(true);
        EXPECT_EQ(hosted, GetFocus());
        SendMessageW(holder, WM_SETFOCUS, 0, 0);
        EXPECT_EQ(hosted, GetFocus()) << "the holder passes its focus to its child";
    }
    std::vector<std::string> expected = {
        " Plugin created " + hex(holder) + " parent: " + hex(d_view),
        "Set hwnd " + hex(holder) + " (" + hex(hosted) + ") (0,0)",
        "Updating window " + hex(holder) + " (0, 0)",
        "Move plugin " + hex(holder) + " (" + hex(hosted) + ") (30,40)",
        "Updating window " + hex(holder) + " (30, 40)",
        "Plugin hwnd " + hex(hosted) + " focused",
        "Plugin destroyed: " + hex(holder),
        "Hwnd destroyed: " + hex(holder),
        "Hiding and unparenting: " + hex(hosted),
    };
    std::vector<std::string> logged;
    for (const kivl_TestObserver::Publication &publication : observer.publications()) {
        if (publication.category == "VUSM.HWNDPLUGINIMP") {
            logged.push_back(publication.message);
            EXPECT_EQ(publication.message.rfind("Plugin hwnd", 0) == 0 ? kivl_Severity::e_INFO
                                                                       : kivl_Severity::e_TRACE,
                      publication.severity)
                << publication.message;
        }
    }
    EXPECT_EQ(expected, logged);
    DestroyWindow(hosted);
}

}  // close unnamed namespace
