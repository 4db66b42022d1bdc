#include <vusa_win32menus.h>

#include <vusa_gdiobject.h>
#include <vusa_win32apitest.t.h>

#include <vusu_gdiutil.h>

#include <winuser_menu.h>
#include <winuser_message.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace vusa_win32menus_test {
namespace {

using vusa_win32apitest::Win32ScriptTest;

class Win32MenusTest : public Win32ScriptTest {
  protected:
    void SetUp() override
    {
        Win32ScriptTest::SetUp();
        d_menu = CreatePopupMenu();
        app("var menu = " + std::to_string(std::uintptr_t(d_menu)) + ";");
    }

    void TearDown() override
    {
        DestroyMenu(d_menu);
        winuser::MenuTestHook::answerWith(nullptr);
        Win32ScriptTest::TearDown();
    }

    std::vector<winuser::MenuItem> items() const { return winuser::MenuTestHook::items(d_menu); }

    HMENU d_menu = nullptr;
};

TEST_F(Win32MenusTest, InsertedItemsCarryWhatTheMaskNames)
{
    EXPECT_EQ("true", app("String(win32.insertMenuItem(menu, 0, true,"
                          "  {fMask: 0x42, wID: 1001, dwTypeData: 'Open'}))"));
    EXPECT_EQ("true", app("String(win32.insertMenuItem(menu, 1001, false, {wID: 7, dwTypeData: 'x'}))"))
        << "no mask: nothing counts";
    EXPECT_EQ("true", app("String(win32.insertMenuItem(menu, 9, true, {fMask: 0x42, wID: 3,"
                          "  dwTypeData: 42}))"))
        << "a text that is not a string is ignored";
    ASSERT_EQ(3u, items().size());
    EXPECT_EQ(0u, items()[0].id);
    EXPECT_EQ(std::u16string(), items()[0].text);
    EXPECT_EQ(1001u, items()[1].id);
    EXPECT_EQ(std::u16string(u"Open"), items()[1].text);
    EXPECT_EQ(3u, items()[2].id);
    EXPECT_EQ(std::u16string(), items()[2].text);
    EXPECT_EQ("3 -1", app("win32.getMenuItemCount(menu) + ' ' + win32.getMenuItemCount(12)"));
    EXPECT_EQ("false", app("String(win32.insertMenuItem(menu, 555, false, {}))")) << "no such command";
}

TEST_F(Win32MenusTest, HandleKeysTakeIntegersOrBitmapObjects)
{
    kyrma::ManagedPtr<zukp::ScriptObject> object = vusa::Gdi::Object::create<vusa::Gdi::Bitmap>(
        &d_env.engine(), nullptr,
        vusa::Gdi::Object::Handle(vusu::GdiUtil::createCompatibleBitmap(nullptr, 2, 2)));
    d_env.setGlobal("bmp", object.get());
    const std::string handle = app("String(bmp.handle())");
    EXPECT_EQ("true", app("String(win32.insertMenuItem(menu, 0, true, {fMask: 0x1ac,"
                          "  hSubMenu: 77, hbmpChecked: bmp, hbmpUnchecked: 5, dwItemData: 9,"
                          "  hbmpItem: bmp}))"));
    ASSERT_EQ(1u, items().size());
    const winuser::MenuItem item = items()[0];
    EXPECT_EQ(77u, std::uintptr_t(item.subMenu));
    EXPECT_EQ(handle, std::to_string(std::uintptr_t(item.checkedBitmap)));
    EXPECT_EQ(5u, std::uintptr_t(item.uncheckedBitmap));
    EXPECT_EQ(9u, item.itemData);
    EXPECT_EQ(handle, std::to_string(std::uintptr_t(item.bitmap)));
    EXPECT_EQ(handle, app("String(bmp.handle())")) << "the object keeps owning it";
}

TEST_F(Win32MenusTest, ReadingFailuresInsertNothing)
{
    const struct {
        const char *info;
        const char *error;
    } cases[] = {
        {"5", "MenuItemInfo must be an object"},
        {"'text'", "MenuItemInfo must be an object"},
        {"true", "MenuItemInfo must be an object"},
        {"null", "MenuItemInfo must be an object"},
        {"undefined", "MenuItemInfo must be an object"},
        {"{fMask: -1}",
         "Type Error: expected 'unsigned int', but received 'integer' from arguments[3].fMask"},
        {"{fMask: 'a', hSubMenu: 'x'}",
         "Type Error: expected 'unsigned int', but received 'string' from arguments[3].fMask"},
        {"{wID: 1.5}",
         "Type Error: expected 'unsigned int', but received 'double' from arguments[3].wID"},
        {"{hSubMenu: 'x'}",
         "Type Error: expected 'vusa::Gdi::Bitmap*', but received 'string' from arguments[3].hSubMenu"},
        {"{hbmpItem: {}}",
         "Type Error: expected 'vusa::Gdi::Bitmap*', but received 'aggregate' from "
         "arguments[3].hbmpItem"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c.error, thrown(std::string("win32.insertMenuItem(menu, 0, true, ") + c.info + ")"))
            << c.info;
    }
    EXPECT_TRUE(items().empty());
    EXPECT_EQ("true", app("String(win32.insertMenuItem(menu, 0, true, [1, 2]))")) << "an array is an object";
}

TEST_F(Win32MenusTest, SystemMenusMenuBarsAndTracking)
{
    HWND window = makeWindow(u"menus");
    app("var w = " + text(window) + ";");
    EXPECT_EQ("true 7", app("var s = win32.getSystemMenu(w, false);"
                            "(s !== 0) + ' ' + win32.getMenuItemCount(s)"));
    EXPECT_EQ("0 0", app("win32.getSystemMenu(w, true) + ' ' + win32.getSystemMenu(12, false)"));
    EXPECT_EQ("true", app("String(win32.drawMenuBar(w))"));
    EXPECT_EQ(1, winuser::MenuTestHook::drawMenuBarCount(window));
    app("win32.insertMenuItem(menu, 0, true, {fMask: 0x42, wID: 1001, dwTypeData: 'Open'});");
    UINT_PTR answer = 1001;
    winuser::MenuTestHook::answerWith(
        [&answer](const std::vector<winuser::MenuItem> &, POINT) { return answer; });
    EXPECT_EQ("true", app("String(win32.trackPopupMenu(menu, 0x100, 10, 10, 0, w))")) << "picked";
    answer = 0;
    EXPECT_EQ("false", app("String(win32.trackPopupMenu(menu, 0x100, 10, 10, 0, w))")) << "dismissed";
    answer = 1001;
    EXPECT_EQ("true", app("String(win32.trackPopupMenu(menu, 0, 10, 10, 0, w))"));
    MSG message{};
    ASSERT_TRUE(PeekMessageW(&message, window, WM_COMMAND, WM_COMMAND, PM_REMOVE));
    EXPECT_EQ(1001u, message.wParam);
    EXPECT_EQ("false", app("String(win32.trackPopupMenu(12, 0, 0, 0, 0, w))"));
}

}  // close unnamed namespace
}  // namespace vusa_win32menus_test
