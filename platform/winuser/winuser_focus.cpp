/*
 * Keeps track of which window is active, has the focus, holds the mouse capture or is in front,
 * and sends the messages that go with each change. Active window, focus and capture belong to each
 * thread's queue; the foreground window is one value for the process. The lock guards all of
 * these. SetActiveWindow, SetFocus, SetForegroundWindow and activateWindow all go through
 * activate(), and focus changes go through moveFocus(). Message handlers can change the same state
 * while a change is under way, so the code updates the state first, sends the message, then checks
 * the state again.
 */
#include <winuser_focus.h>

#include <winuser_position.h>
#include <winuser_state.h>
#include <winuser_window.h>

#include <algorithm>
#include <atomic>

namespace {

using winuser::State;
using winuser::ThreadQueue;
using winuser::Window;
using Guard   = std::unique_lock<std::mutex>;
using WindowP = std::shared_ptr<Window>;

// Under the lock (process-wide).
HWND s_foreground = nullptr;
// While true, the active, focus and foreground getters answer null. The values in the queues are
// kept and show again once it is cleared.
bool s_otherInFront = false;

// Climbs from a child window to the first window without WS_CHILD, or to the last one whose parent
// can still be found. Gives null only when `hwnd` itself is unknown.
HWND rootOf(HWND hwnd)
{
    WindowP w = State::find(hwnd);
    while (w && (w->style & WS_CHILD)) {
        WindowP up = State::find(w->parent);
        if (!up) {
            break;
        }
        w = up;
    }
    return w ? w->handle : nullptr;
}

// A window counts as within itself. Unlike rootOf(), this follows the parent whatever the window's
// style is.
bool isWithin(HWND hwnd, HWND top)
{
    for (WindowP w = State::find(hwnd); w; w = State::find(w->parent)) {
        if (w->handle == top) {
            return true;
        }
    }
    return false;
}

// Under the lock: the window of the calling thread, or null with the last
// error set.
WindowP ownWindow(HWND hwnd)
{
    WindowP w = State::find(hwnd);
    if (!w) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
    }
    if (w->queue != State::currentQueue()) {
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    return w;
}

// Moves the focus of the calling thread's queue to `hwnd` (may be NULL)
// with its messages.
HWND moveFocus(Guard& guard, ThreadQueue *queue, HWND hwnd)
{
    const HWND old = queue->focus;
    if (old == hwnd) {
        return old;
    }
    // Set before the messages go out, so a handler that asks for the focus already gets the new
    // window.
    queue->focus = hwnd;
    if (old) {
        State::call(guard, old, WM_KILLFOCUS, reinterpret_cast<WPARAM>(hwnd), 0);
    }
    // The WM_KILLFOCUS handler may have moved the focus on. If it went from A to B and the handler
    // chose C, B gets no WM_SETFOCUS.
    if (hwnd && queue->focus == hwnd) {
        State::call(guard, hwnd, WM_SETFOCUS, reinterpret_cast<WPARAM>(old), 0);
    }
    return old;
}

// Returns the window active before, or null if there was none or `hwnd` was refused. The guard
// must be locked on entry and is locked again on return. `how` becomes the wParam of WM_ACTIVATE.
HWND activate(Guard& guard, HWND hwnd, WPARAM how)
{
    ThreadQueue *queue = State::currentQueue();
    if (hwnd) {
        WindowP w = ownWindow(hwnd);
        if (!w) {
            return nullptr;
        }
        // Only top-level windows become active, so a child stands for its root.
        hwnd = rootOf(hwnd);
    }
    const HWND old = queue->active;
    if (old == hwnd) {
        return old;
    }
    queue->active = hwnd;
    if (hwnd) {
        s_foreground = hwnd;
    }
    else if (s_foreground == old) {
        s_foreground = nullptr;
    }
    const LPARAM newParam = reinterpret_cast<LPARAM>(hwnd);
    const LPARAM oldParam = reinterpret_cast<LPARAM>(old);
    // The old window may have been destroyed since it became active, and then gets no messages.
    if (old && State::find(old)) {
        State::call(guard, old, WM_NCACTIVATE, FALSE, newParam);
        State::call(guard, old, WM_ACTIVATE, WA_INACTIVE, newParam);
    }
    // The focus stays where it is until the new window takes it (its
    // WM_ACTIVATE), so that the focus messages name the window on the other
    // side: WM_KILLFOCUS the one receiving the focus, WM_SETFOCUS the one
    // losing it.
    if (hwnd && queue->active == hwnd) {
        // The mutex is not recursive, so the public window functions are called with it released.
        guard.unlock();
        if (GetWindow(hwnd, GW_HWNDFIRST) != hwnd) {
            // Raised only when not already first among its siblings. SWP_NOACTIVATE keeps the
            // raise from asking for another activation in the middle of this one.
            SetWindowPos(hwnd, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
        }
        guard.lock();
        State::call(guard, hwnd, WM_NCACTIVATE, TRUE, oldParam);
        State::call(guard, hwnd, WM_ACTIVATE, how, oldParam);
    }
    // Nobody took it: an inactive window keeps no focus.
    if (old && queue->active != old && queue->focus && isWithin(queue->focus, old)) {
        moveFocus(guard, queue, nullptr);
    }
    return old;
}

}  // close unnamed namespace

HWND SetActiveWindow(HWND hWnd)
{
    Guard guard(winbase::ObjectLock::mutex());
    return activate(guard, hWnd, WA_ACTIVE);
}

HWND GetActiveWindow()
{
    std::lock_guard<std::mutex> guard(winbase::ObjectLock::mutex());
    // Answers for the calling thread only; a window active on another thread is not seen here.
    return s_otherInFront ? nullptr : State::currentQueue()->active;
}

HWND SetFocus(HWND hWnd)
{
    Guard        guard(winbase::ObjectLock::mutex());
    ThreadQueue *queue = State::currentQueue();
    if (hWnd) {
        WindowP w = ownWindow(hWnd);
        if (!w) {
            return nullptr;
        }
        if (w->style & WS_DISABLED) {
            SetLastError(ERROR_ACCESS_DENIED);
            return nullptr;
        }
        const HWND root = rootOf(hWnd);
        // Focusing a window under another root activates that root first, and only then moves the
        // focus to the window asked for.
        if (queue->active != root) {
            const HWND before = queue->focus;
            activate(guard, root, WA_ACTIVE);
            // The activation may have focused the root already; the caller
            // learns the focus it had before.
            moveFocus(guard, queue, hWnd);
            return before;
        }
    }
    return moveFocus(guard, queue, hWnd);
}

HWND GetFocus()
{
    std::lock_guard<std::mutex> guard(winbase::ObjectLock::mutex());
    return s_otherInFront ? nullptr : State::currentQueue()->focus;
}

BOOL SetForegroundWindow(HWND hWnd)
{
    Guard guard(winbase::ObjectLock::mutex());
    if (s_otherInFront) {
        return FALSE;
    }
    WindowP w = ownWindow(hWnd);
    if (!w || w->messageOnly) {
        return FALSE;
    }
    activate(guard, hWnd, WA_ACTIVE);
    // A window already active on its thread comes to the front all the same.
    if (State::find(hWnd)) {
        s_foreground = rootOf(hWnd);
    }
    return TRUE;
}

HWND GetForegroundWindow()
{
    std::lock_guard<std::mutex> guard(winbase::ObjectLock::mutex());
    // The stored handle may belong to a window destroyed since, so it is checked before it is
    // given out.
    return s_otherInFront ? nullptr : (State::find(s_foreground) ? s_foreground : nullptr);
}

HWND SetCapture(HWND hWnd)
{
    Guard        guard(winbase::ObjectLock::mutex());
    ThreadQueue *queue = State::currentQueue();
    if (!ownWindow(hWnd)) {
        return nullptr;
    }
    const HWND old = queue->capture;
    queue->capture = hWnd;
    // Capturing again with the same window changes nothing and sends no message.
    if (old && old != hWnd) {
        State::call(guard, old, WM_CAPTURECHANGED, 0, reinterpret_cast<LPARAM>(hWnd));
    }
    return old;
}

BOOL ReleaseCapture()
{
    Guard        guard(winbase::ObjectLock::mutex());
    ThreadQueue *queue = State::currentQueue();
    const HWND   old   = queue->capture;
    // Cleared before the message, so the handler already finds the capture released. Without a
    // capture the call still succeeds and sends nothing.
    queue->capture     = nullptr;
    if (old) {
        State::call(guard, old, WM_CAPTURECHANGED, 0, 0);
    }
    return TRUE;
}

HWND GetCapture()
{
    std::lock_guard<std::mutex> guard(winbase::ObjectLock::mutex());
    return State::currentQueue()->capture;
}

BOOL GetGUIThreadInfo(DWORD idThread, GUITHREADINFO *pgui)
{
    std::lock_guard<std::mutex> guard(winbase::ObjectLock::mutex());
    if (!pgui || pgui->cbSize != sizeof(GUITHREADINFO)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // Thread 0 means the thread of the foreground window. With none in front the call succeeds
    // with all handles null.
    if (idThread == 0) {
        WindowP front = s_otherInFront ? nullptr : State::find(s_foreground);
        *pgui        = GUITHREADINFO{};
        pgui->cbSize = sizeof(GUITHREADINFO);
        if (!front) {
            return TRUE;  // no window of this process is in front
        }
        idThread = front->tid;
    }
    ThreadQueue *queue = nullptr;
    // The queue is reached through the thread's windows, and the first one is enough.
    for (const WindowP& w : State::windowsOf(idThread)) {
        queue = w->queue;
        break;
    }
    // A thread without windows can be answered for only when it is the calling thread.
    if (!queue && idThread == State::currentQueue()->tid) {
        queue = State::currentQueue();
    }
    if (!queue) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *pgui             = GUITHREADINFO{};
    pgui->cbSize      = sizeof(GUITHREADINFO);
    pgui->hwndActive  = queue->active;
    pgui->hwndFocus   = queue->focus;
    pgui->hwndCapture = queue->capture;
    return TRUE;
}

namespace {

// Atomic because AttachThreadInput() counts without taking the lock.
std::atomic<int> s_attachCalls{0};

}  // close unnamed namespace

// Counts the call and ignores its arguments: the threads' queues stay separate, and so do their
// focus and active windows.
BOOL AttachThreadInput(DWORD, DWORD, BOOL)
{
    ++s_attachCalls;
    return TRUE;
}

namespace winuser {

// Like SetActiveWindow(), but the caller chooses the wParam of WM_ACTIVATE, for example
// WA_CLICKACTIVE for a mouse click.
HWND activateWindow(HWND hwnd, WPARAM how)
{
    Guard guard(winbase::ObjectLock::mutex());
    return activate(guard, hwnd, how);
}

int attachThreadInputCalls()
{
    return s_attachCalls.load();
}

void setOtherProgramInFront(bool inFront)
{
    std::lock_guard<std::mutex> guard(winbase::ObjectLock::mutex());
    s_otherInFront = inFront;
}

}  // close namespace winuser

namespace {

std::atomic<int> s_allowSetForegroundCalls{0};
FLASHWINFO       s_lastFlash{};  // under the lock

}  // close unnamed namespace

BOOL AllowSetForegroundWindow(DWORD)
{
    ++s_allowSetForegroundCalls;
    return TRUE;
}

BOOL FlashWindowEx(const FLASHWINFO *pfwi)
{
    // Reads only the caller's structure, so it can be done before taking the lock.
    if (!pfwi || pfwi->cbSize != sizeof(FLASHWINFO)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::lock_guard<std::mutex> guard(winbase::ObjectLock::mutex());
    WindowP                     w = State::find(pfwi->hwnd);
    if (!w) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    s_lastFlash = *pfwi;
    // Tells whether the window is active on its own thread, not whether the call worked: FALSE for
    // a known window is no failure and sets no last error.
    return w->queue && w->queue->active == pfwi->hwnd ? TRUE : FALSE;
}

namespace winuser {

int allowSetForegroundCalls()
{
    return s_allowSetForegroundCalls;
}

// Returns a copy made under the lock, which is all zeros until the first accepted flash.
FLASHWINFO lastFlash()
{
    std::lock_guard<std::mutex> guard(winbase::ObjectLock::mutex());
    return s_lastFlash;
}

}  // close namespace winuser
