/*
 * Keeps each window's update rectangle and turns it into `WM_PAINT`, sent at once or left for the
 * owning thread's queue. The public functions take the shared object lock, look the window up and
 * leave the work to the helpers, which expect that lock to be held. Changes to the rectangle go
 * through `setUpdate`, so the queue's count of windows to paint stays in step with it. Painting
 * releases the lock while the procedure runs, so window state must be looked up again afterwards.
 */
#include <winuser_paint.h>

#include <winuser_message.h>
#include <winuser_rectutil.h>
#include <winuser_state.h>

#include <algorithm>

namespace {

using winuser::RectUtil;
using winuser::State;
using winuser::Window;
using Guard = std::unique_lock<std::mutex>;

// Moves the client rectangle to the origin: {10, 30, 110, 80} gives {0, 0, 100, 50}, the
// coordinates in which update rectangles are kept.
RECT clientArea(const Window& w)
{
    return RECT{0, 0, w.client.right - w.client.left, w.client.bottom - w.client.top};
}

// `update` less `cut`, where the difference is a rectangle; else `update`
// whole (a hole cannot be kept, and painting too much is safe).
RECT subtract(const RECT& update, const RECT& cut)
{
    const RECT common = RectUtil::intersection(update, cut);
    if (RectUtil::isEmpty(common)) {
        return update;
    }
    const bool spansX = common.left == update.left && common.right == update.right;
    const bool spansY = common.top == update.top && common.bottom == update.bottom;
    RECT       rest   = update;
    if (spansX && spansY) {
        return RECT{};
    }
    // Only a cut across the full width or height that touches an edge leaves a rectangle. From {0,
    // 0, 100, 50}, cutting {0, 0, 100, 20} leaves {0, 20, 100, 50}; cutting {0, 10, 100, 20}
    // touches neither top nor bottom, so `rest` stays whole.
    if (spansX && common.top == update.top) {
        rest.top = common.bottom;
    }
    else if (spansX && common.bottom == update.bottom) {
        rest.bottom = common.top;
    }
    else if (spansY && common.left == update.left) {
        rest.left = common.right;
    }
    else if (spansY && common.right == update.right) {
        rest.right = common.left;
    }
    return rest;
}

// Climbs to the top-level window; one hidden or message-only ancestor, or a parent handle no
// longer found, gives false. The raw pointer is kept without a reference, so the lock must be held
// throughout.
bool shownWithParents(const Window *w)
{
    while (w) {
        if (!w->visible || w->messageOnly) {
            return false;
        }
        if (!w->parent) {
            return true;
        }
        w = State::find(w->parent).get();
    }
    return false;
}

// Under the lock: replaces the update rectangle, keeping the queue's count
// of windows to paint and its arrival bits.
void setUpdate(Window& w, const RECT& update)
{
    const bool had = !RectUtil::isEmpty(w.update);
    const bool has = !RectUtil::isEmpty(update);
    w.update       = has ? update : RECT{};
    // Only a change between empty and non-empty touches the count. Growing a rectangle that is
    // already there neither counts the window twice nor marks a new arrival.
    if (has && !had) {
        ++w.queue->paintWindows;
        w.queue->arrived |= QS_PAINT;
        w.queue->wake();
    }
    else if (had && !has) {
        --w.queue->paintWindows;
        // The erase request lasts as long as the rectangle does and must not carry over to the
        // next one.
        w.updateErase = false;
    }
}

// Under the lock.
void invalidate(Window& w, const RECT *rect, bool erase)
{
    if (!shownWithParents(&w) || w.destroying) {
        return;
    }
    const RECT area = rect ? RectUtil::intersection(*rect, clientArea(w)) : clientArea(w);
    if (RectUtil::isEmpty(area)) {
        return;
    }
    // Once asked for, erasing sticks: a later call without it doesn't withdraw it.
    w.updateErase = w.updateErase || erase;
    setUpdate(w, RectUtil::boundingUnion(w.update, area));
}

void validate(Window& w, const RECT *rect)
{
    setUpdate(w, rect ? subtract(w.update, *rect) : RECT{});
}

std::shared_ptr<Window> paintLookUp(HWND hwnd)
{
    std::shared_ptr<Window> w = State::find(hwnd);
    if (!w) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    }
    return w;
}

// Sends WM_PAINT to `hwnd` when it has something to paint (under the lock,
// released for the call).
void paintNow(Guard& guard, HWND hwnd)
{
    // Looked up afresh because an earlier paint in the same `RedrawWindow` released the lock: by
    // now the window may be gone, hidden or validated.
    std::shared_ptr<Window> w = State::find(hwnd);
    if (w && !RectUtil::isEmpty(w->update) && shownWithParents(w.get())) {
        State::call(guard, hwnd, WM_PAINT, 0, 0);
    }
}

// Under the lock: `hwnd` and every window below it, parents first.
void collectTree(HWND hwnd, std::vector<HWND> *out)
{
    out->push_back(hwnd);
    for (auto& child : State::childrenOf(hwnd, false)) {
        collectTree(child->handle, out);
    }
}

}  // close unnamed namespace

BOOL InvalidateRect(HWND hWnd, const RECT *lpRect, BOOL bErase)
{
    std::lock_guard<std::mutex> guard(winbase::ObjectLock::mutex());
    std::shared_ptr<Window>     w = paintLookUp(hWnd);
    if (!w) {
        return FALSE;
    }
    invalidate(*w, lpRect, bErase);
    return TRUE;
}

BOOL ValidateRect(HWND hWnd, const RECT *lpRect)
{
    std::lock_guard<std::mutex> guard(winbase::ObjectLock::mutex());
    std::shared_ptr<Window>     w = paintLookUp(hWnd);
    if (!w) {
        return FALSE;
    }
    validate(*w, lpRect);
    return TRUE;
}

BOOL GetUpdateRect(HWND hWnd, LPRECT lpRect, BOOL)
{
    std::lock_guard<std::mutex> guard(winbase::ObjectLock::mutex());
    std::shared_ptr<Window>     w = paintLookUp(hWnd);
    if (!w) {
        return FALSE;
    }
    if (lpRect) {
        *lpRect = w->update;
    }
    return RectUtil::isEmpty(w->update) ? FALSE : TRUE;
}

BOOL UpdateWindow(HWND hWnd)
{
    Guard                   guard(winbase::ObjectLock::mutex());
    std::shared_ptr<Window> w = paintLookUp(hWnd);
    if (!w) {
        return FALSE;
    }
    // The procedure must run on the window's own thread, so another queue's window is refused. For
    // an own window the result is TRUE even when there was nothing to paint.
    if (w->queue != State::currentQueue()) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    paintNow(guard, hWnd);
    return TRUE;
}

BOOL RedrawWindow(HWND hWnd, const RECT *lprcUpdate, HRGN hrgnUpdate, UINT flags)
{
    Guard                   guard(winbase::ObjectLock::mutex());
    std::shared_ptr<Window> w = paintLookUp(hWnd);
    if (!w) {
        return FALSE;
    }
    if (hrgnUpdate) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // Checked before any rectangle is changed, so a refused call leaves the whole tree as it was.
    if ((flags & RDW_UPDATENOW) && w->queue != State::currentQueue()) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    std::vector<HWND> targets;
    if (flags & RDW_ALLCHILDREN) {
        collectTree(hWnd, &targets);
    }
    else {
        targets.push_back(hWnd);
    }
    for (HWND target : targets) {
        std::shared_ptr<Window> t = State::find(target);
        // The caller's rectangle is in the coordinates of `hWnd`, so it applies to that window
        // alone; children get NULL, their whole client area.
        const RECT *area = target == hWnd ? lprcUpdate : nullptr;
        // When both flags are given, invalidating wins.
        if (flags & RDW_INVALIDATE) {
            invalidate(*t, area, flags & RDW_ERASE);
        }
        else if (flags & RDW_VALIDATE) {
            validate(*t, area);
        }
    }
    // Painting starts only after every target is updated, as the loop above relies on the lock
    // staying held since the handles were collected.
    if (flags & RDW_UPDATENOW) {
        for (HWND target : targets) {
            paintNow(guard, target);
        }
    }
    return TRUE;
}
