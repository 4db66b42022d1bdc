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

#include <winuser_defproc.h>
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

// ---- Items described by structure, counts, system menus and menu bars
//
// `InsertMenuItemW` takes this build's `MENUITEMINFOW` (`cbSize` must be
// its size, else `ERROR_INVALID_PARAMETER`) and keeps the members its
// `fMask` names: the type and state bits become the item's flags, the
// text (`MIIM_STRING`, or `MIIM_TYPE` with a string type) is copied, and
// the submenu, bitmaps and item data are kept as given (a submenu is not
// looked into).  An item given by command (`fByPosition` FALSE) inserts
// before the item with that id (none: `ERROR_MENU_ITEM_NOT_FOUND`); by
// position, before that index, a position at or past the end appends.
// `GetSystemMenu` makes each window's system menu on first use (Restore,
// Move, Size, Minimize, Maximize, a separator, Close with their `SC_`
// ids); with `bRevert` it drops the window's copy and answers NULL.
// `DrawMenuBar` draws nothing: it checks the window and counts the call.

inline constexpr UINT MIIM_STATE      = 0x0001;
inline constexpr UINT MIIM_ID         = 0x0002;
inline constexpr UINT MIIM_SUBMENU    = 0x0004;
inline constexpr UINT MIIM_CHECKMARKS = 0x0008;
inline constexpr UINT MIIM_TYPE       = 0x0010;
inline constexpr UINT MIIM_DATA       = 0x0020;
inline constexpr UINT MIIM_STRING     = 0x0040;
inline constexpr UINT MIIM_BITMAP     = 0x0080;
inline constexpr UINT MIIM_FTYPE      = 0x0100;

inline constexpr UINT MFT_STRING    = 0x0000;
inline constexpr UINT MFT_SEPARATOR = 0x0800;
inline constexpr UINT MFS_GRAYED    = 0x0003;
inline constexpr UINT MFS_CHECKED   = 0x0008;

inline constexpr WPARAM SC_SIZE = 0xF000;  // the others: winuser_defproc.h
inline constexpr WPARAM SC_MOVE = 0xF010;

inline constexpr DWORD ERROR_MENU_ITEM_NOT_FOUND = 1456;

struct MENUITEMINFOW {
    UINT      cbSize;
    UINT      fMask;
    UINT      fType;
    UINT      fState;
    UINT      wID;
    HMENU     hSubMenu;
    HBITMAP   hbmpChecked;
    HBITMAP   hbmpUnchecked;
    ULONG_PTR dwItemData;
    LPWSTR    dwTypeData;
    UINT      cch;
    HBITMAP   hbmpItem;
};
typedef const MENUITEMINFOW *LPCMENUITEMINFOW;

BOOL  InsertMenuItemW(HMENU hmenu, UINT item, BOOL fByPosition, LPCMENUITEMINFOW lpmi);

// The number of items, or -1 with `ERROR_INVALID_MENU_HANDLE`.
int   GetMenuItemCount(HMENU hMenu);

// Unknown window: NULL (or FALSE), `ERROR_INVALID_WINDOW_HANDLE`.
HMENU GetSystemMenu(HWND hWnd, BOOL bRevert);
BOOL  DrawMenuBar(HWND hWnd);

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
    HMENU          subMenu         = nullptr;
    HBITMAP        bitmap          = nullptr;
    HBITMAP        checkedBitmap   = nullptr;
    HBITMAP        uncheckedBitmap = nullptr;
    ULONG_PTR      itemData        = 0;
};

struct MenuTestHook {
    // The answer to every `TrackPopupMenu` from now on: given the items and
    // the screen point, the chosen id or 0.  An empty function: always none.
    static void answerWith(std::function<UINT_PTR(const std::vector<MenuItem>&, POINT)> answer);

    // The items of `menu` (none for an unknown menu).
    static std::vector<MenuItem> items(HMENU menu);

    // The number of `DrawMenuBar` calls for `window` so far.
    static int drawMenuBarCount(HWND window);
};

}  // close namespace winuser

#endif
