/*
 * Keeps popup and system menus as plain item lists in one process-wide table, under the same lock
 * as the window lookups. Menus are made, filled, counted and destroyed by handle; a lookup that
 * fails sets the last error and leaves the table as it was. Tracking a menu copies its items, asks
 * the installed answer function for an id with the lock released, checks that id against the copy,
 * and then returns it or posts it to the owner. System menus live in the same table, with a second
 * map from window to handle.
 */
#include <winuser_menu.h>

#include <winuser_message.h>
#include <winuser_state.h>

#include <algorithm>
#include <map>

namespace {

using winuser::MenuItem;
using Answer = std::function<UINT_PTR(const std::vector<MenuItem>&, POINT)>;

// Under the lock; never destroyed, like the window table.
struct Menus {
    std::map<std::uintptr_t, std::vector<MenuItem>> byHandle;
    std::uintptr_t                                  next = 0x20000;
    Answer                                          answer;
    std::map<HWND, std::uintptr_t>                  systemMenus;  // by window
    std::map<HWND, int>                             menuBarDraws;
};

Menus& menus()
{
    static Menus *m = new Menus;
    return *m;
}

std::uintptr_t number(HMENU menu)
{
    return reinterpret_cast<std::uintptr_t>(menu);
}

}  // close unnamed namespace

HMENU CreatePopupMenu()
{
    std::lock_guard<std::mutex> guard(winbase::ObjectLock::mutex());
    Menus&                      m = menus();
    // Handles count up by two and are not reused: the first is 0x20002, and a destroyed handle
    // stays unknown. makeSystemMenu draws from the same counter.
    m.next += 2;
    // Indexing alone creates the empty entry that makes the handle valid.
    m.byHandle[m.next];
    return reinterpret_cast<HMENU>(m.next);
}

BOOL AppendMenuW(HMENU hMenu, UINT uFlags, UINT_PTR uIDNewItem, LPCWSTR lpNewItem)
{
    std::lock_guard<std::mutex> guard(winbase::ObjectLock::mutex());
    auto                        it = menus().byHandle.find(number(hMenu));
    if (it == menus().byHandle.end()) {
        SetLastError(ERROR_INVALID_MENU_HANDLE);
        return FALSE;
    }
    if (uFlags & MF_POPUP) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const bool separator = uFlags & MF_SEPARATOR;
    // A separator loses its id and text, and a null text becomes empty; the flags are kept whole
    // for TrackPopupMenu to test later.
    it->second.push_back(MenuItem{separator ? 0 : uIDNewItem, uFlags,
                                  separator || !lpNewItem ? u"" : lpNewItem});
    return TRUE;
}

BOOL TrackPopupMenu(HMENU hMenu, UINT uFlags, int x, int y, int, HWND hWnd, const RECT *)
{
    // These copies outlive the lock. The answer function may itself use menus, and PostMessageW
    // takes the same non-recursive mutex, so calling either under the guard could deadlock.
    std::vector<MenuItem> items;
    Answer                answer;
    {
        std::lock_guard<std::mutex> guard(winbase::ObjectLock::mutex());
        auto                        it = menus().byHandle.find(number(hMenu));
        if (it == menus().byHandle.end()) {
            SetLastError(ERROR_INVALID_MENU_HANDLE);
            return FALSE;
        }
        if (!winuser::State::find(hWnd)) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return FALSE;
        }
        items  = it->second;
        answer = menus().answer;
    }
    UINT_PTR chosen = answer ? answer(items, POINT{x, y}) : 0;
    // The id must belong to an item that can be picked. With items 7 and a grayed 9, answer 7
    // stands, while 9 and 42 both turn into 0.
    const bool offered = std::any_of(items.begin(), items.end(), [chosen](const MenuItem& i) {
        return i.id == chosen && !(i.flags & (MF_SEPARATOR | MF_GRAYED | MF_DISABLED));
    });
    if (!offered) {
        chosen = 0;
    }
    if (uFlags & TPM_RETURNCMD) {
        return static_cast<BOOL>(chosen);
    }
    // An item whose id is 0 cannot be told from no choice, so nothing is posted for it.
    if (chosen) {
        PostMessageW(hWnd, WM_COMMAND, chosen, 0);
    }
    return TRUE;
}

BOOL DestroyMenu(HMENU hMenu)
{
    std::lock_guard<std::mutex> guard(winbase::ObjectLock::mutex());
    if (!menus().byHandle.erase(number(hMenu))) {
        SetLastError(ERROR_INVALID_MENU_HANDLE);
        return FALSE;
    }
    return TRUE;
}

// ---- Items described by structure, counts, system menus and menu bars

namespace {

// Under the lock: a new menu holding the standard system menu's items.
std::uintptr_t makeSystemMenu()
{
    Menus &m = menus();
    m.next += 2;
    m.byHandle[m.next] = {MenuItem{SC_RESTORE, 0, u"&Restore"},  MenuItem{SC_MOVE, 0, u"&Move"},
                          MenuItem{SC_SIZE, 0, u"&Size"},        MenuItem{SC_MINIMIZE, 0, u"Mi&nimize"},
                          MenuItem{SC_MAXIMIZE, 0, u"Ma&ximize"}, MenuItem{0, MF_SEPARATOR, u""},
                          MenuItem{SC_CLOSE, 0, u"&Close\tAlt+F4"}};
    return m.next;
}

MenuItem itemOf(const MENUITEMINFOW &info)
{
    // Starts from an empty item, so a member that the mask does not name stays zero, null or empty
    // whatever the structure holds.
    MenuItem item{0, 0, u""};
    if (info.fMask & (MIIM_FTYPE | MIIM_TYPE)) {
        item.flags |= info.fType;
    }
    if (info.fMask & MIIM_STATE) {
        // Type and state share one flags word. MFS_GRAYED (0x0003) sets both MF_GRAYED and
        // MF_DISABLED, either of which makes TrackPopupMenu refuse the item.
        item.flags |= info.fState;
    }
    if (info.fMask & MIIM_ID) {
        item.id = info.wID;
    }
    if (info.fMask & MIIM_SUBMENU) {
        item.subMenu = info.hSubMenu;
    }
    if (info.fMask & MIIM_CHECKMARKS) {
        item.checkedBitmap   = info.hbmpChecked;
        item.uncheckedBitmap = info.hbmpUnchecked;
    }
    if (info.fMask & MIIM_DATA) {
        item.itemData = info.dwItemData;
    }
    if (info.fMask & MIIM_BITMAP) {
        item.bitmap = info.hbmpItem;
    }
    // MIIM_TYPE covers type and text together, so the text pointer is read only when the type is
    // not a separator. MIIM_FTYPE alone brings no text.
    const bool typedString = (info.fMask & MIIM_TYPE) && !(info.fType & MFT_SEPARATOR);
    if (((info.fMask & MIIM_STRING) || typedString) && info.dwTypeData) {
        item.text = info.dwTypeData;
    }
    return item;
}

}  // close unnamed namespace

BOOL InsertMenuItemW(HMENU hmenu, UINT item, BOOL fByPosition, LPCMENUITEMINFOW lpmi)
{
    if (!lpmi || lpmi->cbSize != sizeof(MENUITEMINFOW)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // Reads only the caller's structure, so it needs no lock.
    const MenuItem              entry = itemOf(*lpmi);
    std::lock_guard<std::mutex> guard(winbase::ObjectLock::mutex());
    auto                        it = menus().byHandle.find(number(hmenu));
    if (it == menus().byHandle.end()) {
        SetLastError(ERROR_INVALID_MENU_HANDLE);
        return FALSE;
    }
    std::vector<MenuItem> &items = it->second;
    auto                   at    = items.end();
    if (fByPosition) {
        // In a menu of three items, position 1 inserts before the second, while 3 or 99 appends.
        at = item < items.size() ? items.begin() + std::ptrdiff_t(item) : items.end();
    }
    else {
        at = std::find_if(items.begin(), items.end(),
                          [item](const MenuItem &i) { return i.id == item; });
        if (at == items.end()) {
            SetLastError(ERROR_MENU_ITEM_NOT_FOUND);
            return FALSE;
        }
    }
    items.insert(at, entry);
    return TRUE;
}

int GetMenuItemCount(HMENU hMenu)
{
    std::lock_guard<std::mutex> guard(winbase::ObjectLock::mutex());
    auto                        it = menus().byHandle.find(number(hMenu));
    if (it == menus().byHandle.end()) {
        SetLastError(ERROR_INVALID_MENU_HANDLE);
        return -1;
    }
    return int(it->second.size());
}

HMENU GetSystemMenu(HWND hWnd, BOOL bRevert)
{
    std::lock_guard<std::mutex> guard(winbase::ObjectLock::mutex());
    if (!winuser::State::find(hWnd)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
    }
    Menus &m     = menus();
    auto   found = m.systemMenus.find(hWnd);
    if (bRevert) {
        if (found != m.systemMenus.end()) {
            // Both maps have to lose their entry: the old handle stops working, and the next call
            // without bRevert builds a fresh menu under a new handle.
            m.byHandle.erase(found->second);
            m.systemMenus.erase(found);
        }
        return nullptr;
    }
    if (found == m.systemMenus.end()) {
        found = m.systemMenus.emplace(hWnd, makeSystemMenu()).first;
    }
    return reinterpret_cast<HMENU>(found->second);
}

BOOL DrawMenuBar(HWND hWnd)
{
    std::lock_guard<std::mutex> guard(winbase::ObjectLock::mutex());
    if (!winuser::State::find(hWnd)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    // A window's first call creates its count at 0 before adding one.
    ++menus().menuBarDraws[hWnd];
    return TRUE;
}

namespace winuser {

std::vector<MenuItem> MenuTestHook::items(HMENU menu)
{
    std::lock_guard<std::mutex> guard(winbase::ObjectLock::mutex());
    auto                        it = menus().byHandle.find(number(menu));
    // Returned as a copy, so the caller can read it after the lock is released.
    return it == menus().byHandle.end() ? std::vector<MenuItem>() : it->second;
}

int MenuTestHook::drawMenuBarCount(HWND window)
{
    std::lock_guard<std::mutex> guard(winbase::ObjectLock::mutex());
    auto                        it = menus().menuBarDraws.find(window);
    return it == menus().menuBarDraws.end() ? 0 : it->second;
}

void MenuTestHook::answerWith(Answer answer)
{
    std::lock_guard<std::mutex> guard(winbase::ObjectLock::mutex());
    menus().answer = std::move(answer);
}

}  // close namespace winuser
