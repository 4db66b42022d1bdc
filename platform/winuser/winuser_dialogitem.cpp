/*
 * Looks up a child window by its id among the direct children of a dialog, holding the object lock
 * for the whole search.
 */
#include <winuser_dialogitem.h>

#include <winuser_state.h>

#include <winbase_lasterror.h>

#include <mutex>

HWND GetDlgItem(HWND hDlg, int nIDDlgItem)
{
    std::lock_guard<std::mutex> guard(winbase::ObjectLock::mutex());
    if (!winuser::State::find(hDlg)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
    }
    for (const auto& child : winuser::State::childrenOf(hDlg, false)) {
        // A child being destroyed is passed over, so a later sibling with the same id can still be
        // found.
        if (!child->destroying && child->id == nIDDlgItem) {
            return child->handle;
        }
    }
    SetLastError(ERROR_CONTROL_ID_NOT_FOUND);
    return nullptr;
}
