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
    m.next += 2;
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
    it->second.push_back(MenuItem{separator ? 0 : uIDNewItem, uFlags,
                                  separator || !lpNewItem ? u"" : lpNewItem});
    return TRUE;
}

BOOL TrackPopupMenu(HMENU hMenu, UINT uFlags, int x, int y, int, HWND hWnd, const RECT *)
{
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
    const bool offered = std::any_of(items.begin(), items.end(), [chosen](const MenuItem& i) {
        return i.id == chosen && !(i.flags & (MF_SEPARATOR | MF_GRAYED | MF_DISABLED));
    });
    if (!offered) {
        chosen = 0;
    }
    if (uFlags & TPM_RETURNCMD) {
        return static_cast<BOOL>(chosen);
    }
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

namespace winuser {

void MenuTestHook::answerWith(Answer answer)
{
    std::lock_guard<std::mutex> guard(winbase::ObjectLock::mutex());
    menus().answer = std::move(answer);
}

}  // close namespace winuser
