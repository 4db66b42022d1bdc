/*
 * Checks popup menus, item insertion and system menus through the public calls, reading stored
 * items and counts back with the menu test hook. The tracking test runs on a thread of its own,
 * steers the hook by changing a captured variable, and follows the chosen id through the message
 * queue or the return value. The other two tests make menus in a known state and compare ids,
 * counts and last errors.
 */
#include <winuser_menu.h>
#include <winuser_message.h>
#include <winuser_window.h>

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

LRESULT menuOwnerProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    return DefWindowProcW(hwnd, message, wParam, lParam);
}

TEST(WinuserMenu, TheHookSeesTheItemsAndItsAnswerReachesTheOwner)
{
    // A new thread starts with an empty message queue, so the queue status and the first message
    // below come from this test alone.
    std::thread([] {
        WNDCLASSW wc{};
        wc.lpfnWndProc   = &menuOwnerProc;
        wc.lpszClassName = u"MenuTestOwner";
        ASSERT_NE(0, RegisterClassW(&wc));
        HWND owner = CreateWindowExW(0, u"MenuTestOwner", u"", 0, 0, 0, 10, 10, nullptr, nullptr,
                                     nullptr, nullptr);
        HMENU menu = CreatePopupMenu();
        ASSERT_NE(nullptr, menu);
        EXPECT_TRUE(AppendMenuW(menu, MF_STRING, 7, u"Copy"));
        EXPECT_TRUE(AppendMenuW(menu, MF_SEPARATOR, 0, nullptr));
        EXPECT_TRUE(AppendMenuW(menu, MF_STRING | MF_GRAYED, 9, u"Paste"));
        EXPECT_FALSE(AppendMenuW(menu, MF_POPUP, 0, u"More"));

        std::vector<winuser::MenuItem> seen;
        POINT                          where{};
        UINT_PTR                       answer = 7;
        // The lambda captures by reference, so later changes to answer steer the hook without
        // installing it again.
        winuser::MenuTestHook::answerWith(
            [&](const std::vector<winuser::MenuItem>& items, POINT pt) {
                seen  = items;
                where = pt;
                return answer;
            });
        EXPECT_TRUE(TrackPopupMenu(menu, 0, 30, 40, 0, owner, nullptr));
        ASSERT_EQ(3u, seen.size());
        EXPECT_EQ(std::u16string(u"Copy"), seen[0].text);
        EXPECT_EQ(MF_SEPARATOR, seen[1].flags);
        EXPECT_EQ(9u, seen[2].id);
        EXPECT_EQ(30, where.x);
        EXPECT_EQ(40, where.y);
        // The high word of the status holds the kinds still queued, hence the shift; the bit is
        // there because TrackPopupMenu posted.
        EXPECT_EQ(QS_POSTMESSAGE, GetQueueStatus(QS_POSTMESSAGE) >> 16);
        MSG msg{};
        ASSERT_EQ(1, GetMessageW(&msg, nullptr, 0, 0));
        EXPECT_EQ(owner, msg.hwnd);
        EXPECT_EQ(WM_COMMAND, msg.message);
        EXPECT_EQ(7u, msg.wParam);

        struct Case {
            UINT_PTR answer;
            UINT_PTR returned;
        };
        // Only 7 names an enabled item; 0 is no choice and 42 belongs to no item, so these come
        // back as 0.
        for (const Case& c : {Case{7, 7}, Case{0, 0}, Case{9, 0} /* grayed */, Case{42, 0}}) {
            answer = c.answer;
            EXPECT_EQ(static_cast<BOOL>(c.returned),
                      TrackPopupMenu(menu, TPM_RETURNCMD, 0, 0, 0, owner, nullptr));
        }
        answer = 9;
        EXPECT_TRUE(TrackPopupMenu(menu, 0, 0, 0, 0, owner, nullptr));
        EXPECT_EQ(0u, GetQueueStatus(QS_POSTMESSAGE)) << "a grayed item is never chosen";

        SetLastError(0);
        // The menu is still valid here, so the failure comes from the owner window.
        EXPECT_FALSE(TrackPopupMenu(menu, 0, 0, 0, 0, reinterpret_cast<HWND>(0x7FFFFFF0), nullptr));
        EXPECT_EQ(ERROR_INVALID_WINDOW_HANDLE, GetLastError());
        EXPECT_TRUE(DestroyMenu(menu));
        EXPECT_FALSE(DestroyMenu(menu));
        EXPECT_EQ(ERROR_INVALID_MENU_HANDLE, GetLastError());
        EXPECT_FALSE(TrackPopupMenu(menu, 0, 0, 0, 0, owner, nullptr));
        EXPECT_FALSE(AppendMenuW(menu, MF_STRING, 1, u"x"));
        // Drops the lambda before the locals it refers to go out of scope.
        winuser::MenuTestHook::answerWith(nullptr);
        DestroyWindow(owner);
    }).join();
}

TEST(WinuserMenu, ItemsInsertByCommandOrPositionWithTheMembersTheMaskNames)
{
    HMENU menu = CreatePopupMenu();
    ASSERT_TRUE(AppendMenuW(menu, MF_STRING, 1, u"One"));
    ASSERT_TRUE(AppendMenuW(menu, MF_STRING, 3, u"Three"));
    MENUITEMINFOW info{};
    info.cbSize     = sizeof info;
    info.fMask      = MIIM_ID | MIIM_STRING | MIIM_STATE | MIIM_DATA;
    info.wID        = 2;
    info.fState     = MFS_CHECKED;
    info.dwItemData = 77;
    WCHAR text[]    = u"Two";
    info.dwTypeData = text;
    info.fType      = MFT_SEPARATOR;  // not named by the mask: not kept
    EXPECT_TRUE(InsertMenuItemW(menu, 3, FALSE, &info)) << "before the item with id 3";
    // The structure still holds the text, state and data of the last call. With only MIIM_ID
    // named, the new item gets none of them, which the empty text of items[4] confirms.
    info.fMask = MIIM_ID;
    info.wID   = 4;
    EXPECT_TRUE(InsertMenuItemW(menu, 99, TRUE, &info)) << "past the end appends";
    info.wID = 0;
    EXPECT_TRUE(InsertMenuItemW(menu, 0, TRUE, &info));
    // No item has id 55, so nothing is inserted and the count stays at five.
    EXPECT_FALSE(InsertMenuItemW(menu, 55, FALSE, &info));
    EXPECT_EQ(ERROR_MENU_ITEM_NOT_FOUND, GetLastError());
    // A size other than the build's own is refused before the menu is looked up.
    info.cbSize = 48;
    EXPECT_FALSE(InsertMenuItemW(menu, 0, TRUE, &info));
    EXPECT_EQ(ERROR_INVALID_PARAMETER, GetLastError());
    const std::vector<winuser::MenuItem> items = winuser::MenuTestHook::items(menu);
    ASSERT_EQ(5u, items.size());
    EXPECT_EQ(5, GetMenuItemCount(menu));
    // The list grows from 1, 3 to 1, 2, 3, then to 1, 2, 3, 4, and at last to 0, 1, 2, 3, 4.
    const UINT_PTR ids[] = {0, 1, 2, 3, 4};
    for (std::size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(ids[i], items[i].id) << i;
    }
    EXPECT_EQ(std::u16string(u"Two"), items[2].text);
    EXPECT_EQ(MFS_CHECKED, items[2].flags);
    EXPECT_EQ(77u, items[2].itemData);
    EXPECT_EQ(std::u16string(), items[4].text);
    EXPECT_TRUE(DestroyMenu(menu));
    EXPECT_EQ(-1, GetMenuItemCount(menu));
    EXPECT_EQ(ERROR_INVALID_MENU_HANDLE, GetLastError());
}

TEST(WinuserMenu, SystemMenusAndMenuBarsBelongToWindows)
{
    WNDCLASSW wc{};
    wc.lpfnWndProc   = &menuOwnerProc;
    wc.lpszClassName = u"MenuTestSystem";
    RegisterClassW(&wc);
    HWND window = CreateWindowExW(0, u"MenuTestSystem", u"", 0, 0, 0, 10, 10, nullptr, nullptr,
                                  nullptr, nullptr);
    ASSERT_NE(nullptr, window);
    HMENU system = GetSystemMenu(window, FALSE);
    ASSERT_NE(nullptr, system);
    // A second call gives the same handle, because the menu is made once and then kept for the
    // window.
    EXPECT_EQ(system, GetSystemMenu(window, FALSE));
    EXPECT_EQ(7, GetMenuItemCount(system));
    EXPECT_EQ(SC_CLOSE, winuser::MenuTestHook::items(system).back().id);
    EXPECT_EQ(nullptr, GetSystemMenu(window, TRUE));
    EXPECT_EQ(-1, GetMenuItemCount(system)) << "the reverted copy is gone";
    // After a revert the next plain call makes a new menu.
    EXPECT_NE(nullptr, GetSystemMenu(window, FALSE));
    EXPECT_EQ(0, winuser::MenuTestHook::drawMenuBarCount(window));
    EXPECT_TRUE(DrawMenuBar(window));
    EXPECT_EQ(1, winuser::MenuTestHook::drawMenuBarCount(window));
    DestroyWindow(window);
    // The window is looked up before anything is counted or made, so both calls fail once it is
    // destroyed.
    EXPECT_FALSE(DrawMenuBar(window));
    EXPECT_EQ(ERROR_INVALID_WINDOW_HANDLE, GetLastError());
    EXPECT_EQ(nullptr, GetSystemMenu(window, FALSE));
}

}  // close unnamed namespace
