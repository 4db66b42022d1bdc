#ifndef INCLUDED_WINUSER_MENU
#define INCLUDED_WINUSER_MENU

// Popup menus.  There is no one to click, so `TrackPopupMenu` hands the
// menu's items to a test hook, which answers with the id of one or with 0
// for none; a chosen item is posted to the owner as `WM_COMMAND` (wParam
// the id), or returned with `TPM_RETURNCMD`.  An answer that names no
// enabled item of the menu counts as none.
//
// Thread safety: menus may be made and used from any thread.
//
//   HMENU menu = CreatePopupMenu();
//   AppendMenuW(menu, MF_STRING, 7, u"Copy");
//   TrackPopupMenu(menu, 0, x, y, 0, owner, NULL);   // WM_COMMAND 7 if chosen
//   DestroyMenu(menu);

#include <winuser_types.h>

#include <functional>
#include <string>
#include <vector>

inline constexpr UINT WM_COMMAND = 0x0111;

inline constexpr UINT MF_STRING    = 0x0000;
inline constexpr UINT MF_GRAYED    = 0x0001;
inline constexpr UINT MF_DISABLED  = 0x0002;
inline constexpr UINT MF_CHECKED   = 0x0008;
inline constexpr UINT MF_POPUP     = 0x0010;
inline constexpr UINT MF_SEPARATOR = 0x0800;

inline constexpr UINT TPM_RETURNCMD = 0x0100;

inline constexpr DWORD ERROR_INVALID_MENU_HANDLE = 1401;

HMENU CreatePopupMenu();

// Adds an item (text, id, flags) at the end.  `MF_POPUP` (submenus) is
// not kept: FALSE, `ERROR_INVALID_PARAMETER`.
BOOL AppendMenuW(HMENU hMenu, UINT uFlags, UINT_PTR uIDNewItem, LPCWSTR lpNewItem);

// Shows the menu to the test hook (see above).  Without `TPM_RETURNCMD`:
// TRUE; with it: the chosen id or 0.  Unknown menu: 0,
// `ERROR_INVALID_MENU_HANDLE`; unknown owner: 0,
// `ERROR_INVALID_WINDOW_HANDLE`.
BOOL TrackPopupMenu(HMENU hMenu, UINT uFlags, int x, int y, int nReserved, HWND hWnd,
                    const RECT *prcRect);

BOOL DestroyMenu(HMENU hMenu);

namespace winuser {

// One item as the hook sees it.
struct MenuItem {
    UINT_PTR       id;
    UINT           flags;
    std::u16string text;
};

struct MenuTestHook {
    // The answer to every `TrackPopupMenu` from now on: given the items and
    // the screen point, the chosen id or 0.  An empty function: always none.
    static void answerWith(std::function<UINT_PTR(const std::vector<MenuItem>&, POINT)> answer);
};

}  // close namespace winuser

#endif
