/*
 * Places, orders, shows and finds windows, working on shared `Window` objects under one object
 * mutex. SetWindowPos, MoveWindow, ShowWindow and SetWindowPlacement move and show through
 * `setPosition`, which sends the messages, stores the new rectangles and then repaints and
 * activates. The z-order is not kept as a list: `siblings` sorts by topmost bit and `zStamp`, and
 * `reorder` changes it by handing out new stamps. The mutex is a plain std::mutex, so a helper
 * marked as under the lock needs it held, while a public function takes it itself and must be
 * called without it. A window procedure may destroy windows, so after a message the handle is
 * looked up again.
 */
#include <winuser_position.h>

#include <winuser_desktop.h>
#include <winuser_focus.h>
#include <winuser_layered.h>
#include <winuser_paint.h>
#include <winuser_state.h>
#include <winuser_window.h>

#include <algorithm>
#include <atomic>

namespace {

using winuser::State;
using winuser::Window;
using Guard   = std::unique_lock<std::mutex>;
using WindowP = std::shared_ptr<Window>;

// Where a minimized window sits, off every screen.
constexpr LONG k_MINIMIZED_X      = -32000;
// `k_MINIMIZED_X` serves as the top as well, so a minimized window covers (-32000, -32000) to
// (-31840, -31972).
constexpr LONG k_MINIMIZED_WIDTH  = 160;
constexpr LONG k_MINIMIZED_HEIGHT = 28;

LONG width(const RECT& r)  { return r.right - r.left; }
LONG height(const RECT& r) { return r.bottom - r.top; }

// Its callers hold the object lock. The pointer returned keeps the `Window` object alive even
// after the window is destroyed, so holding it does not prove that the window still exists.
WindowP positionLookUp(HWND hwnd)
{
    WindowP w = State::find(hwnd);
    if (!w) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    }
    return w;
}

// `positionLookUp` for a change, which only the window's own thread may
// make: null, with ERROR_ACCESS_DENIED, for another thread's window.
WindowP ownedLookUp(HWND hwnd)
{
    WindowP w = positionLookUp(hwnd);
    if (w && w->queue != State::currentQueue()) {
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    return w;
}

// Under the lock: the screen point of the client origin of `w`'s parent
// (child positions are relative to it); (0, 0) for a top-level window.
POINT parentOrigin(const Window& w)
{
    if (WindowP parent = State::find(w.parent)) {
        return POINT{parent->client.left, parent->client.top};
    }
    return POINT{0, 0};
}

// The topmost bit outranks the stamp: a topmost window with stamp 3 is in front of an ordinary one
// with stamp 9. Between windows of the same band the higher stamp wins.
bool inFront(const WindowP& a, const WindowP& b)
{
    const bool aTop = a->exStyle & WS_EX_TOPMOST;
    const bool bTop = b->exStyle & WS_EX_TOPMOST;
    return aTop != bTop ? aTop : a->zStamp > b->zStamp;
}

// Under the lock: the children of `parent` (NULL: the top-level windows,
// message-only ones left out), frontmost first.
std::vector<WindowP> siblings(HWND parent)
{
    std::vector<WindowP> list = State::childrenOf(parent, false);
    // Windows being destroyed drop out here, so they are neither found, enumerated nor activated
    // by the functions that walk this list.
    std::erase_if(list, [](const WindowP& w) { return w->messageOnly || w->destroying; });
    std::sort(list.begin(), list.end(), inFront);
    return list;
}

// Under the lock: puts `w` behind `after` (or at a band's edge) among its
// siblings and stamps the new order.  An `after` that is no sibling
// leaves the order alone.
void reorder(const WindowP& w, HWND after)
{
    std::vector<WindowP> list = siblings(w->parent);
    // `w` comes out before `after` is searched for, so positions count the others only, and naming
    // `w` itself as `after` leaves the order alone.
    std::erase(list, w);
    // Position 0 serves HWND_TOP, HWND_TOPMOST and HWND_NOTOPMOST alike. An ordinary window put
    // there gets the highest stamp but still sorts behind the topmost ones, which makes it the
    // first of its own band.
    std::size_t at = 0;
    if (after == HWND_TOPMOST) {
        w->exStyle |= WS_EX_TOPMOST;
    }
    else if (after == HWND_NOTOPMOST) {
        w->exStyle &= ~WS_EX_TOPMOST;
    }
    else if (after == HWND_BOTTOM) {
        w->exStyle &= ~WS_EX_TOPMOST;
        at = list.size();
    }
    else if (after != HWND_TOP) {
        auto it = std::find_if(list.begin(), list.end(),
                               [after](const WindowP& s) { return s->handle == after; });
        if (it == list.end()) {
            return;
        }
        // One past the sibling found: in A, B, C with `after` B the index is 2, giving A, B, `w`,
        // C.
        at = static_cast<std::size_t>(it - list.begin()) + 1;
    }
    list.insert(list.begin() + static_cast<std::ptrdiff_t>(at), w);
    // Stamped from back to front, so that the frontmost gets the last and highest stamp. All
    // siblings are stamped anew, which leaves no old value to clash with the new order.
    for (auto it = list.rbegin(); it != list.rend(); ++it) {
        (*it)->zStamp = State::nextZ();
    }
}

// Under the lock: moves every window below `hwnd` by (dx, dy).
void shiftChildren(HWND hwnd, LONG dx, LONG dy)
{
    for (const WindowP& child : State::childrenOf(hwnd, false)) {
        // `normalRect` moves too, or a minimized or maximized child would later be restored to
        // where its parent used to be. The rectangles are in screen coordinates, so grandchildren
        // shift by the same amount.
        for (RECT *r : {&child->rect, &child->client, &child->normalRect}) {
            r->left += dx;
            r->right += dx;
            r->top += dy;
            r->bottom += dy;
        }
        shiftChildren(child->handle, dx, dy);
    }
}

// Under the lock: another shown top-level window of the same thread to
// activate when `w` hides, or NULL.
HWND nextToActivate(const Window& w)
{
    for (const WindowP& s : siblings(nullptr)) {
        // Limited to the same queue, since activation belongs to a thread; the window that is
        // hiding is excluded by address.
        if (s.get() != &w && s->queue == w.queue && s->visible &&
            !(s->style & WS_DISABLED)) {
            return s->handle;
        }
    }
    return nullptr;
}

// The whole protocol of a change (see the header).  `showCmd` is the show
// state the change leaves (for `WM_SIZE`'s kind), or 0 to keep it.
BOOL setPosition(HWND hwnd, HWND after, int x, int y, int cx, int cy, UINT flags, UINT showCmd)
{
    Guard   guard(winbase::ObjectLock::mutex());
    WindowP w = ownedLookUp(hwnd);
    if (!w) {
        return FALSE;
    }
    const POINT origin = parentOrigin(*w);
    WINDOWPOS   wp{hwnd, after, x, y, cx, cy, flags};
    // With SWP_NOMOVE or SWP_NOSIZE the current values are filled in, so the procedure sees real
    // numbers and the arithmetic below need not test these flags. A child at screen (110, 70) in a
    // parent with its client origin at (100, 50) gets x 10, y 20.
    if (flags & SWP_NOMOVE) {
        wp.x = w->rect.left - origin.x;
        wp.y = w->rect.top - origin.y;
    }
    if (flags & SWP_NOSIZE) {
        wp.cx = width(w->rect);
        wp.cy = height(w->rect);
    }
    if (!(flags & SWP_NOSENDCHANGING)) {
        // The lock is released while the procedure runs, so the window can change or vanish in the
        // meantime.
        State::call(guard, hwnd, WM_WINDOWPOSCHANGING, 0, reinterpret_cast<LPARAM>(&wp));
        if (State::find(hwnd) != w) {
            return TRUE;  // the procedure destroyed it
        }
    }
    // From here on the flags are those the procedure left: if it adds SWP_NOZORDER, for instance,
    // `reorder` is skipped. The old rectangle is read only now, so that a change made during the
    // message counts.
    flags             = wp.flags;
    const RECT old    = w->rect;
    // Back to screen coordinates. A negative width or height becomes 0, so the rectangle is never
    // inverted.
    const RECT target = {origin.x + wp.x, origin.y + wp.y, origin.x + wp.x + std::max(0, wp.cx),
                         origin.y + wp.y + std::max(0, wp.cy)};
    const bool sized  = width(target) != width(old) || height(target) != height(old);
    // Growth in one direction is enough: 200 x 100 to 150 x 120 counts as grown.
    const bool grown  = width(target) > width(old) || height(target) > height(old);
    RECT       client = w->client;
    // For a plain move the client area travels with the window; this result stands unless
    // WM_NCCALCSIZE replaces it below.
    client.left += target.left - old.left;
    client.right += target.left - old.left;
    client.top += target.top - old.top;
    client.bottom += target.top - old.top;
    if (sized || (flags & SWP_FRAMECHANGED)) {
        // The procedure gets the new window rectangle, the old one and the old client area. If it
        // leaves the first as it is, the client area fills the whole window.
        NCCALCSIZE_PARAMS params{{target, old, w->client}, &wp};
        State::call(guard, hwnd, WM_NCCALCSIZE, TRUE, reinterpret_cast<LPARAM>(&params));
        if (State::find(hwnd) != w) {
            return TRUE;
        }
        client = params.rgrc[0];
    }
    // Children follow the client origin, not the window's corner: if only the frame gets 4 pixels
    // wider on the left, they still move by 4.
    const LONG dx = client.left - w->client.left;
    const LONG dy = client.top - w->client.top;
    w->rect       = target;
    w->client     = client;
    shiftChildren(hwnd, dx, dy);
    // Stored before WM_WINDOWPOSCHANGED goes out, so that its handling already finds the new show
    // state.
    if (showCmd) {
        w->showCmd = showCmd;
    }
    if (!(flags & SWP_NOZORDER)) {
        reorder(w, wp.hwndInsertAfter);
    }
    // Both are judged against the visibility before the change, so showing a shown window or
    // hiding a hidden one triggers no repaint or change of activation by itself. Message-only
    // windows are never shown here.
    const bool showing = (flags & SWP_SHOWWINDOW) && !w->visible && !w->messageOnly;
    const bool hiding  = (flags & SWP_HIDEWINDOW) && w->visible;
    w->visible         = (w->visible || showing) && !hiding;
    w->style           = w->visible ? (w->style | WS_VISIBLE) : (w->style & ~WS_VISIBLE);
    const bool topLevel = !(w->style & WS_CHILD);
    // SWP_SHOWWINDOW is not needed for this: moving a shown, inactive top-level window without
    // SWP_NOACTIVATE activates it as well.
    const bool activate =
        topLevel && w->visible && !(flags & SWP_NOACTIVATE) && w->queue->active != hwnd;
    // Chosen while the lock is held, since `siblings` needs it. `deactivate` is kept apart because
    // the successor may be NULL and the active window must be given up even then. SWP_NOACTIVATE
    // does not prevent this, and ShowWindow hides with that flag set.
    const HWND successor =
        hiding && topLevel && w->queue->active == hwnd ? nextToActivate(*w) : nullptr;
    const bool deactivate = hiding && topLevel && w->queue->active == hwnd;
    // Released so that none of the public calls below runs with the mutex held.
    guard.unlock();

    // A hidden window and its children drop what they had to paint; a newly shown one repaints
    // with its children. SWP_NOREDRAW is tested for growth only.
    if (hiding) {
        RedrawWindow(hwnd, nullptr, nullptr, RDW_VALIDATE | RDW_ALLCHILDREN);
    }
    else if (showing) {
        RedrawWindow(hwnd, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN);
    }
    else if (grown && !(flags & SWP_NOREDRAW)) {
        InvalidateRect(hwnd, nullptr, TRUE);
    }
    if (activate) {
        SetActiveWindow(hwnd);
    }
    else if (deactivate) {
        SetActiveWindow(successor);
    }
    guard.lock();
    // Activation can run window procedures, so the window may be gone by now; the last message
    // then has no receiver.
    if (State::find(hwnd) == w) {
        State::call(guard, hwnd, WM_WINDOWPOSCHANGED, 0, reinterpret_cast<LPARAM>(&wp));
    }
    return TRUE;
}

// Under the lock: the rectangle a maximized `w` takes, as its procedure
// answers `WM_GETMINMAXINFO` (lock released for the call).
RECT maximizedRect(Guard& guard, HWND hwnd)
{
    // The work area has to be asked for without the lock: taking a std::mutex twice on one thread
    // would hang.
    guard.unlock();
    const RECT work = winuser::workArea();  // takes the lock itself
    guard.lock();
    MINMAXINFO info{};
    info.ptMaxSize      = POINT{width(work), height(work)};
    info.ptMaxPosition  = POINT{work.left, work.top};
    info.ptMinTrackSize = POINT{0, 0};
    info.ptMaxTrackSize = POINT{width(work), height(work)};
    State::call(guard, hwnd, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&info));
    // The upper bound is raised to the lower one where the procedure gives them in the wrong
    // order, as std::clamp requires low <= high. With a minimum of 300 and a maximum of 200 the
    // result is 300.
    const LONG cx = std::clamp(info.ptMaxSize.x, info.ptMinTrackSize.x,
                               std::max(info.ptMinTrackSize.x, info.ptMaxTrackSize.x));
    const LONG cy = std::clamp(info.ptMaxSize.y, info.ptMinTrackSize.y,
                               std::max(info.ptMinTrackSize.y, info.ptMaxTrackSize.y));
    return RECT{info.ptMaxPosition.x, info.ptMaxPosition.y, info.ptMaxPosition.x + cx,
                info.ptMaxPosition.y + cy};
}

// Left and top belong to the rectangle, right and bottom do not: a window from x 10 to 210 holds
// 10 and 209 but not 210. Adjoining windows thus never share a point, and an empty rectangle holds
// none.
bool contains(const RECT& r, POINT p)
{
    return p.x >= r.left && p.x < r.right && p.y >= r.top && p.y < r.bottom;
}

// Under the lock: the frontmost shown, enabled window under `pt` among the
// children of `parent`, descending; NULL for none.
HWND hitWindow(HWND parent, POINT pt)
{
    for (const WindowP& w : siblings(parent)) {
        // A hidden or disabled window is passed over with all its children, and the search goes on
        // with what lies behind it. Children are tried only inside their parent's rectangle, so a
        // part that sticks out is not hit.
        if (w->visible && !(w->style & WS_DISABLED) && contains(w->rect, pt)) {
            const HWND deeper = hitWindow(w->handle, pt);
            return deeper ? deeper : w->handle;
        }
    }
    return nullptr;
}

// The frame of the position queries: under the object lock, FALSE for an
// unknown window or a null `out`, else TRUE after `read(window, out)`.
template <class OUT, class READ>
BOOL withPosition(HWND hWnd, OUT *out, const READ &read)
{
    std::lock_guard<std::mutex> guard(winbase::ObjectLock::mutex());
    WindowP                     w = positionLookUp(hWnd);
    // A null `out` for a known window gives FALSE without touching the last error. `read` runs
    // with the lock held and must not call a public function of this component.
    if (!w || !out) {
        return FALSE;
    }
    read(*w, out);
    return TRUE;
}

}  // close unnamed namespace

BOOL GetWindowRect(HWND hWnd, LPRECT lpRect)
{
    return withPosition(hWnd, lpRect, [](const Window &window, RECT *out) {
        *out = window.rect;
    });
}

BOOL GetClientRect(HWND hWnd, LPRECT lpRect)
{
    // The client area is stored just as WM_NCCALCSIZE left it and may be inverted, so negative
    // sizes are reported as 0.
    return withPosition(hWnd, lpRect, [](const Window &window, RECT *out) {
        *out = RECT{0, 0, std::max<LONG>(0, width(window.client)),
                    std::max<LONG>(0, height(window.client))};
    });
}

BOOL ClientToScreen(HWND hWnd, POINT *lpPoint)
{
    // The point is both input and result: with the client origin at (10, 20), (5, 5) becomes (15,
    // 25). ScreenToClient subtracts the same origin.
    return withPosition(hWnd, lpPoint, [](const Window &window, POINT *out) {
        out->x += window.client.left;
        out->y += window.client.top;
    });
}

BOOL ScreenToClient(HWND hWnd, POINT *lpPoint)
{
    return withPosition(hWnd, lpPoint, [](const Window &window, POINT *out) {
        out->x -= window.client.left;
        out->y -= window.client.top;
    });
}

BOOL SetWindowPos(HWND hWnd, HWND hWndInsertAfter, int X, int Y, int cx, int cy, UINT uFlags)
{
    // Show state 0 means keep, so a maximized window that is moved this way still counts as
    // zoomed.
    return setPosition(hWnd, hWndInsertAfter, X, Y, cx, cy, uFlags, 0);
}

BOOL MoveWindow(HWND hWnd, int X, int Y, int nWidth, int nHeight, BOOL bRepaint)
{
    // HWND_TOP is only a filler here, as SWP_NOZORDER keeps it from being used.
    return setPosition(hWnd, HWND_TOP, X, Y, nWidth, nHeight,
                       SWP_NOZORDER | SWP_NOACTIVATE | (bRepaint ? 0 : SWP_NOREDRAW), 0);
}

// The result is the visibility before the call, so FALSE can mean either a window that was hidden
// or a failure. Works out the show state and the rectangle that go with the command, then leaves
// the change to `setPosition`.
BOOL ShowWindow(HWND hWnd, int nCmdShow)
{
    Guard   guard(winbase::ObjectLock::mutex());
    WindowP w = ownedLookUp(hWnd);
    if (!w) {
        return FALSE;
    }
    const BOOL wasVisible = w->visible ? TRUE : FALSE;
    if (w->messageOnly) {
        return FALSE;
    }
    if (nCmdShow == SW_HIDE) {
        if (!wasVisible) {
            return FALSE;
        }
        // Sent while the window still counts as visible. `setPosition` then takes the lock and
        // looks the handle up anew, so a window destroyed by this message is simply not found.
        State::call(guard, hWnd, WM_SHOWWINDOW, FALSE, 0);
        guard.unlock();
        setPosition(hWnd, HWND_TOP, 0, 0, 0, 0,
                    SWP_NOSIZE | SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_HIDEWINDOW, 0);
        return wasVisible;
    }
    // SW_SHOW, SW_SHOWNA and SW_SHOWNOACTIVATE keep this value: a minimized window that was hidden
    // comes back minimized.
    UINT state = w->showCmd;
    switch (nCmdShow) {
      case SW_MAXIMIZE:
        state = SW_SHOWMAXIMIZED;
        break;
      case SW_MINIMIZE:
      case SW_SHOWMINIMIZED:
      case SW_SHOWMINNOACTIVE:
        state = SW_SHOWMINIMIZED;
        break;
      case SW_RESTORE:
      case SW_SHOWNORMAL:
      case SW_SHOWDEFAULT:
        state = SW_SHOWNORMAL;
        break;
      case SW_SHOW:
      case SW_SHOWNA:
      case SW_SHOWNOACTIVATE:
        break;
      default:
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // SW_MINIMIZE does not activate while SW_SHOWMINIMIZED does, though both lead to the same
    // state. Child windows are never activated.
    const bool noActivate = nCmdShow == SW_SHOWNA || nCmdShow == SW_SHOWNOACTIVATE ||
                            nCmdShow == SW_SHOWMINNOACTIVE || nCmdShow == SW_MINIMIZE ||
                            (w->style & WS_CHILD);
    if (!wasVisible) {
        State::call(guard, hWnd, WM_SHOWWINDOW, TRUE, 0);
        w = State::find(hWnd);
        if (!w) {
            return wasVisible;
        }
    }
    // Not activating also means not raising: SWP_NOZORDER keeps the window where it is, whereas an
    // activating show brings it to HWND_TOP.
    const UINT activation = noActivate ? SWP_NOACTIVATE | SWP_NOZORDER : 0;
    if (state == w->showCmd) {
        guard.unlock();
        if (wasVisible && noActivate) {
            return wasVisible;  // nothing changes
        }
        setPosition(hWnd, HWND_TOP, 0, 0, 0, 0,
                    SWP_NOSIZE | SWP_NOMOVE | SWP_SHOWWINDOW | activation, 0);
        return wasVisible;
    }
    // Saved only when leaving the normal state. Going from minimized to maximized must not
    // overwrite the rectangle, or restoring would bring back the off-screen one.
    if (w->showCmd == SW_SHOWNORMAL) {
        w->normalRect = w->rect;
    }
    // Stands for the normal state; the two other states replace it below.
    RECT target = w->normalRect;
    if (state == SW_SHOWMAXIMIZED) {
        target = maximizedRect(guard, hWnd);
    }
    else if (state == SW_SHOWMINIMIZED) {
        target = RECT{k_MINIMIZED_X, k_MINIMIZED_X, k_MINIMIZED_X + k_MINIMIZED_WIDTH,
                      k_MINIMIZED_X + k_MINIMIZED_HEIGHT};
    }
    // `maximizedRect` releases the lock and sends a message, so the window has to be looked up
    // again.
    w = State::find(hWnd);
    if (!w) {
        return wasVisible;
    }
    const POINT origin = parentOrigin(*w);
    guard.unlock();
    // The target is in screen coordinates while `setPosition` expects the parent's: with a parent
    // origin of (100, 50), a left edge of 130 is passed as 30. SWP_FRAMECHANGED has the client
    // area worked out anew even if the size stays the same.
    setPosition(hWnd, HWND_TOP, target.left - origin.x, target.top - origin.y, width(target),
                height(target), SWP_SHOWWINDOW | SWP_FRAMECHANGED | activation, state);
    return wasVisible;
}

BOOL GetWindowPlacement(HWND hWnd, WINDOWPLACEMENT *lpwndpl)
{
    std::lock_guard<std::mutex> guard(winbase::ObjectLock::mutex());
    WindowP                     w = positionLookUp(hWnd);
    if (!w) {
        return FALSE;
    }
    if (!lpwndpl || lpwndpl->length != sizeof(WINDOWPLACEMENT)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    lpwndpl->flags            = 0;
    // A hidden window reports SW_HIDE whatever state it will come back in.
    lpwndpl->showCmd          = w->visible ? w->showCmd : SW_HIDE;
    lpwndpl->ptMinPosition    = POINT{-1, -1};
    lpwndpl->ptMaxPosition    = POINT{-1, -1};
    // In the normal state `normalRect` may be out of date, as it is refreshed only on leaving that
    // state; `rect` is the current one then.
    lpwndpl->rcNormalPosition = w->showCmd == SW_SHOWNORMAL ? w->rect : w->normalRect;
    return TRUE;
}

BOOL IsIconic(HWND hWnd)
{
    std::lock_guard<std::mutex> guard(winbase::ObjectLock::mutex());
    // Asks `State::find` directly, so an unknown handle gives FALSE without setting the last
    // error. The answer does not depend on visibility.
    WindowP                     w = State::find(hWnd);
    return w && w->showCmd == SW_SHOWMINIMIZED ? TRUE : FALSE;
}

BOOL IsZoomed(HWND hWnd)
{
    std::lock_guard<std::mutex> guard(winbase::ObjectLock::mutex());
    WindowP                     w = State::find(hWnd);
    return w && w->showCmd == SW_SHOWMAXIMIZED ? TRUE : FALSE;
}

HWND GetWindow(HWND hWnd, UINT uCmd)
{
    std::lock_guard<std::mutex> guard(winbase::ObjectLock::mutex());
    WindowP                     w = positionLookUp(hWnd);
    if (!w) {
        return nullptr;
    }
    // Owner and child are answered before the sibling list is built, so they work for a window
    // that is not in that list, such as a message-only one.
    if (uCmd == GW_OWNER) {
        return w->owner;
    }
    if (uCmd == GW_CHILD) {
        std::vector<WindowP> children = siblings(hWnd);
        return children.empty() ? nullptr : children.front()->handle;
    }
    std::vector<WindowP> list = siblings(w->parent);
    auto                 at   = std::find(list.begin(), list.end(), w);
    if (at == list.end()) {
        return nullptr;  // message-only or going away
    }
    switch (uCmd) {
      case GW_HWNDFIRST: return list.front()->handle;
      case GW_HWNDLAST:  return list.back()->handle;
      // Running off either end gives NULL and leaves the last error alone; only an unknown command
      // sets it.
      case GW_HWNDNEXT:  return at + 1 == list.end() ? nullptr : (*(at + 1))->handle;
      case GW_HWNDPREV:  return at == list.begin() ? nullptr : (*(at - 1))->handle;
      default:
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
}

HWND WindowFromPoint(POINT Point)
{
    std::lock_guard<std::mutex> guard(winbase::ObjectLock::mutex());
    return hitWindow(nullptr, Point);
}

namespace winuser {

RECT workArea()
{
    return primaryMonitor().work;
}

}  // close namespace winuser

// ---- Ordering, placement and lookups of windows

namespace {

// Atomic because the test hook sets it without taking the object lock.
std::atomic<bool> s_failWindowEnumeration{false};

// Under the lock: `w`'s descendants depth first, each level frontmost
// first, appended to `out`.
void descendants(HWND parent, std::vector<HWND> *out)
{
    // A window comes right before its own descendants: with A in front of C and B inside A, the
    // order is A, B, C.
    for (const WindowP& w : siblings(parent)) {
        out->push_back(w->handle);
        descendants(w->handle, out);
    }
}

// Calls `proc` for each window of `list` until it returns FALSE.
BOOL walkWindows(const std::vector<HWND>& list, WNDENUMPROC proc, LPARAM lParam)
{
    // Runs without the lock, so `proc` may call window functions. Handles are not looked up again
    // during the walk.
    for (HWND hwnd : list) {
        if (!proc(hwnd, lParam)) {
            break;
        }
    }
    return TRUE;
}

// Whether `w` matches the class and title filters (null: any).
bool matches(const Window& w, LPCWSTR className, LPCWSTR title)
{
    // Both names are folded, so case does not matter. The title is compared with the stored text;
    // no message is sent to the window for it.
    if (className
        && State::foldName(w.windowClass->name) != State::foldName(std::u16string_view(className))) {
        return false;
    }
    return !title || w.text == std::u16string_view(title);
}

// Under the lock: the frontmost child of `parent` holding the screen point
// `pt`, skipping what `flags` names (`CWP_` bits).
HWND childAt(const Window& parent, POINT pt, UINT flags)
{
    // Unlike `hitWindow`, does not descend, and takes hidden and disabled children as well unless
    // `flags` excludes them.
    for (const WindowP& w : siblings(parent.handle)) {
        if (((flags & CWP_SKIPINVISIBLE) && !w->visible)
            || ((flags & CWP_SKIPDISABLED) && (w->style & WS_DISABLED))
            || ((flags & CWP_SKIPTRANSPARENT) && (w->exStyle & WS_EX_TRANSPARENT))) {
            continue;
        }
        if (contains(w->rect, pt)) {
            return w->handle;
        }
    }
    return contains(parent.client, pt) ? parent.handle : nullptr;
}

HWND childFromPoint(HWND parent, POINT pt, UINT flags)
{
    std::lock_guard<std::mutex> guard(winbase::ObjectLock::mutex());
    WindowP                     w = positionLookUp(parent);
    if (!w) {
        return nullptr;
    }
    // Children's rectangles are in screen coordinates, so the point is converted first: with the
    // client origin at (100, 50), (5, 5) becomes (105, 55).
    const POINT screen{pt.x + w->client.left, pt.y + w->client.top};
    return childAt(*w, screen, flags);
}

}  // close unnamed namespace

BOOL BringWindowToTop(HWND hWnd)
{
    // HWND_TOP does not touch WS_EX_TOPMOST, so an ordinary window still ends up behind the
    // topmost ones.
    return SetWindowPos(hWnd, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
}

BOOL ShowWindowAsync(HWND hWnd, int nCmdShow)
{
    {
        // The inner block gives the lock back before ShowWindow takes it again; holding on to it
        // would hang the thread.
        std::lock_guard<std::mutex> guard(winbase::ObjectLock::mutex());
        WindowP                     w = ownedLookUp(hWnd);
        if (!w) {
            return FALSE;
        }
    }
    return ShowWindow(hWnd, nCmdShow);
}

BOOL SetWindowPlacement(HWND hWnd, const WINDOWPLACEMENT *lpwndpl)
{
    // Checked before the handle is looked up, so a bad `length` is reported even for an unknown
    // window; GetWindowPlacement does it the other way round.
    if (!lpwndpl || lpwndpl->length != sizeof(WINDOWPLACEMENT)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const RECT& r = lpwndpl->rcNormalPosition;
    // Goes before ShowWindow: for a window in the normal state the rectangle is then in `rect`,
    // and ShowWindow saves it as `normalRect` when the placement asks for maximized.
    if (!setPosition(hWnd, HWND_TOP, r.left, r.top, r.right - r.left, r.bottom - r.top,
                     SWP_NOZORDER | SWP_NOACTIVATE, 0)) {
        return FALSE;
    }
    // The result tells the earlier visibility, not success, so it is not passed on.
    ShowWindow(hWnd, static_cast<int>(lpwndpl->showCmd));
    return TRUE;
}

HWND ChildWindowFromPointEx(HWND hwndParent, POINT pt, UINT flags)
{
    return childFromPoint(hwndParent, pt, flags);
}

HWND RealChildWindowFromPoint(HWND hwndParent, POINT ptParentClientCoords)
{
    return childFromPoint(hwndParent, ptParentClientCoords,
                          CWP_SKIPINVISIBLE | CWP_SKIPTRANSPARENT);
}

BOOL EnumWindows(WNDENUMPROC lpEnumFunc, LPARAM lParam)
{
    return EnumChildWindows(nullptr, lpEnumFunc, lParam);
}

BOOL EnumChildWindows(HWND hWndParent, WNDENUMPROC lpEnumFunc, LPARAM lParam)
{
    std::vector<HWND> list;
    {
        // The lock covers the collecting only and ends with this block, before the first callback
        // runs.
        std::lock_guard<std::mutex> guard(winbase::ObjectLock::mutex());
        if (s_failWindowEnumeration || !lpEnumFunc) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return FALSE;
        }
        if (!hWndParent) {
            // With no parent the top-level windows alone are listed, without their children.
            for (const WindowP& w : siblings(nullptr)) {
                list.push_back(w->handle);
            }
        }
        else if (positionLookUp(hWndParent)) {
            descendants(hWndParent, &list);
        }
        else {
            return FALSE;
        }
    }
    return walkWindows(list, lpEnumFunc, lParam);
}

HWND FindWindowW(LPCWSTR lpClassName, LPCWSTR lpWindowName)
{
    return FindWindowExW(nullptr, nullptr, lpClassName, lpWindowName);
}

HWND FindWindowExW(HWND hWndParent, HWND hWndChildAfter, LPCWSTR lpszClass, LPCWSTR lpszWindow)
{
    std::lock_guard<std::mutex> guard(winbase::ObjectLock::mutex());
    // With a start window given, windows are skipped up to and including it: after A in A, B, C
    // only B and C are tested. If it is not among the siblings, none is tested and the result is
    // NULL.
    bool                        started = hWndChildAfter == nullptr;
    for (const WindowP& w : siblings(hWndParent)) {
        if (!started) {
            started = w->handle == hWndChildAfter;
            continue;
        }
        if (matches(*w, lpszClass, lpszWindow)) {
            return w->handle;
        }
    }
    return nullptr;
}

namespace winuser {

void EnumerationTestHook::failEnumeration(bool fail)
{
    // Applies to the whole process and lasts until it is called with false.
    s_failWindowEnumeration = fail;
}

}  // close namespace winuser
