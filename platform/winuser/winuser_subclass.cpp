/*
 * Edits a window's chain of subclass links under the lock that also guards the window table.
 * Adding and removing first resolve the handle to a window of the calling thread, then work on its
 * `subclasses` vector, whose front runs first. Passing a message on hands the held lock to
 * `State::callNext`.
 */
#include <winuser_subclass.h>

#include <winuser_state.h>

#include <algorithm>

namespace {

using winuser::State;
using Guard = std::unique_lock<std::mutex>;

// Under the lock: the window of the calling thread, or null (error set).
std::shared_ptr<winuser::Window> subclassOwnWindow(HWND hwnd)
{
    std::shared_ptr<winuser::Window> window = State::find(hwnd);
    if (!window) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
    }
    if (window->queue != State::currentQueue()) {
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    return window;
}

}  // close unnamed namespace

BOOL SetWindowSubclass(HWND hWnd, SUBCLASSPROC pfnSubclass, UINT_PTR uIdSubclass,
                       DWORD_PTR dwRefData)
{
    std::lock_guard<std::mutex>      guard(winbase::ObjectLock::mutex());
    std::shared_ptr<winuser::Window> window = subclassOwnWindow(hWnd);
    // A failed look-up has set its own error, so only a null procedure on a good window sets one
    // here.
    if (!window || !pfnSubclass) {
        if (window) {
            SetLastError(ERROR_INVALID_PARAMETER);
        }
        return FALSE;
    }
    for (auto& link : window->subclasses) {
        if (link->proc == pfnSubclass && link->id == uIdSubclass) {
            link->data = dwRefData;
            return TRUE;
        }
    }
    // Front insertion gives newest-first order: adding A, then B, leaves B, A.
    window->subclasses.insert(window->subclasses.begin(),
                              std::make_shared<winuser::Subclass>(
                                  winuser::Subclass{pfnSubclass, uIdSubclass, dwRefData}));
    return TRUE;
}

BOOL RemoveWindowSubclass(HWND hWnd, SUBCLASSPROC pfnSubclass, UINT_PTR uIdSubclass)
{
    std::lock_guard<std::mutex>      guard(winbase::ObjectLock::mutex());
    std::shared_ptr<winuser::Window> window = subclassOwnWindow(hWnd);
    if (!window) {
        return FALSE;
    }
    auto& links = window->subclasses;
    auto  it    = std::find_if(links.begin(), links.end(), [&](const auto& link) {
        return link->proc == pfnSubclass && link->id == uIdSubclass;
    });
    // An absent pair gives FALSE without an error being set here.
    if (it == links.end()) {
        return FALSE;
    }
    (*it)->removed = true;  // a walk in progress skips it
    links.erase(it);
    return TRUE;
}

LRESULT DefSubclassProc(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam)
{
    // A `unique_lock` because the callee must release it while a procedure runs: a link may call
    // `RemoveWindowSubclass`, which takes the same non-recursive mutex.
    Guard guard(winbase::ObjectLock::mutex());
    return State::callNext(guard, hWnd, uMsg, wParam, lParam);
}
