#include <winuser_inject.h>
#include <winuser_input.h>

#include <winuser_defproc.h>
#include <winuser_focus.h>
#include <winuser_hook.h>
#include <winuser_keyboard.h>
#include <winuser_message.h>
#include <winuser_position.h>
#include <winuser_state.h>
#include <winuser_window.h>

#include <winbase_clock.h>

#include <algorithm>

namespace {

using winuser::State;
using winuser::Window;
using Guard   = std::unique_lock<std::mutex>;
using WindowP = std::shared_ptr<Window>;

POINT s_cursor{960, 540};  // under the lock

// A window waiting for the mouse to leave its client area (or its frame).
struct Tracked {
    HWND hwnd;
    bool nonClient;
};
std::vector<Tracked> s_tracked;  // under the lock

// Posts the leave message of every tracked window the mouse is no longer
// over (`target` with hit-test answer `hit`; NULL: over nothing) and stops
// tracking it.
void noteLeaves(HWND target, LRESULT hit)
{
    std::vector<Tracked> left;
    {
        std::lock_guard<std::mutex> guard(winbase::ObjectLock::mutex());
        std::erase_if(s_tracked, [&](const Tracked& t) {
            const bool still = t.hwnd == target && t.nonClient == (hit != HTCLIENT);
            if (!still) {
                left.push_back(t);
            }
            return !still;
        });
    }
    for (const Tracked& t : left) {
        PostMessageW(t.hwnd, t.nonClient ? WM_NCMOUSELEAVE : WM_MOUSELEAVE, 0, 0);
    }
}

LPARAM pack(LONG low, LONG high)
{
    return static_cast<LPARAM>((static_cast<DWORD>(high) & 0xFFFF) << 16 |
                               (static_cast<DWORD>(low) & 0xFFFF));
}

// Puts an input message into the queue of `hwnd`'s thread.  False when the
// window is gone.
bool enqueue(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    std::lock_guard<std::mutex> guard(winbase::ObjectLock::mutex());
    WindowP                     w = State::find(hwnd);
    if (!w) {
        return false;
    }
    MSG msg = State::makeMessage(hwnd, message, wParam, lParam);
    msg.pt  = s_cursor;
    w->queue->input.push_back(msg);
    w->queue->arrived |= State::inputKind(message);
    w->queue->wake();
    return true;
}

bool contains(const RECT& r, POINT p)
{
    return p.x >= r.left && p.x < r.right && p.y >= r.top && p.y < r.bottom;
}

// The shown, enabled windows under `pt` among the children of `parent`
// (NULL: top-level), frontmost first.
std::vector<HWND> candidates(HWND parent, POINT pt)
{
    std::vector<HWND> result;
    HWND first = nullptr;
    if (parent) {
        first = GetWindow(parent, GW_CHILD);
    }
    else {
        std::lock_guard<std::mutex> guard(winbase::ObjectLock::mutex());
        for (auto& w : State::childrenOf(nullptr, false)) {
            if (!w->messageOnly && !w->destroying) {
                first = w->handle;
                break;
            }
        }
    }
    if (first && !parent) {
        first = GetWindow(first, GW_HWNDFIRST);
    }
    for (HWND h = first; h; h = GetWindow(h, GW_HWNDNEXT)) {
        RECT r{};
        if (IsWindowVisible(h) && IsWindowEnabled(h) && GetWindowRect(h, &r) && contains(r, pt)) {
            result.push_back(h);
        }
    }
    return result;
}

// The window under `pt` and its hit-test answer, passing windows that
// answer HTTRANSPARENT; NULL when none.
HWND hitWindow(HWND parent, POINT pt, LRESULT *hit)
{
    for (HWND h : candidates(parent, pt)) {
        const LRESULT code = SendMessageW(h, WM_NCHITTEST, 0, pack(pt.x, pt.y));
        if (code == HTTRANSPARENT) {
            continue;
        }
        if (code == HTCLIENT) {
            LRESULT deeperHit = 0;
            if (HWND deeper = hitWindow(h, pt, &deeperHit)) {
                *hit = deeperHit;
                return deeper;
            }
        }
        *hit = code;
        return h;
    }
    return nullptr;
}

bool isPress(UINT message)
{
    return message == WM_LBUTTONDOWN || message == WM_RBUTTONDOWN || message == WM_MBUTTONDOWN ||
           message == WM_LBUTTONDBLCLK;
}

// The calling thread's capture window, or NULL.
HWND captureOfCaller()
{
    return GetCapture();
}

// The focus window of the foreground thread (else its active window).
HWND keyTarget()
{
    const HWND front = GetForegroundWindow();
    if (!front) {
        return nullptr;
    }
    std::lock_guard<std::mutex> guard(winbase::ObjectLock::mutex());
    WindowP                     w = State::find(front);
    if (!w) {
        return nullptr;
    }
    return w->queue->focus ? w->queue->focus : w->queue->active;
}

}  // close unnamed namespace

BOOL GetCursorPos(POINT *lpPoint)
{
    if (!lpPoint) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::lock_guard<std::mutex> guard(winbase::ObjectLock::mutex());
    *lpPoint = s_cursor;
    return TRUE;
}

BOOL SetCursorPos(int X, int Y)
{
    std::lock_guard<std::mutex> guard(winbase::ObjectLock::mutex());
    s_cursor = POINT{X, Y};
    return TRUE;
}

BOOL TrackMouseEvent(LPTRACKMOUSEEVENT lpEventTrack)
{
    if (!lpEventTrack || lpEventTrack->cbSize != sizeof(TRACKMOUSEEVENT)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const HWND hwnd = lpEventTrack->hwndTrack;
    if (!IsWindow(hwnd)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    const DWORD flags = lpEventTrack->dwFlags;
    if (!(flags & TME_LEAVE)) {
        return TRUE;  // hover tracking is not kept; TME_NONCLIENT alone tracks nothing
    }
    const bool nonClient = flags & TME_NONCLIENT;
    POINT      cursor{};
    {
        std::lock_guard<std::mutex> guard(winbase::ObjectLock::mutex());
        std::erase_if(s_tracked, [&](const Tracked& t) {
            return t.hwnd == hwnd && t.nonClient == nonClient;
        });
        if (flags & TME_CANCEL) {
            return TRUE;
        }
        s_tracked.push_back(Tracked{hwnd, nonClient});
        cursor = s_cursor;
    }
    LRESULT hit = HTCLIENT;
    HWND    over = captureOfCaller();
    if (!over) {
        over = hitWindow(nullptr, cursor, &hit);
    }
    noteLeaves(over, hit);  // not there now: the leave comes at once
    return TRUE;
}

namespace winuser {

HWND InjectTestHook::key(WPARAM vk, bool down, bool system)
{
    const HWND target = keyTarget();
    if (!target) {
        return nullptr;
    }
    const UINT   message = system ? (down ? WM_SYSKEYDOWN : WM_SYSKEYUP)
                                  : (down ? WM_KEYDOWN : WM_KEYUP);
    const LPARAM flags   = down ? 1 : static_cast<LPARAM>(0xC0000001u);
    if (!enqueue(target, message, vk, flags)) {
        return nullptr;
    }
    KeyboardState::applyInjected(vk, down);
    KeyboardInput::noteInput();
    if (down) {
        KeyboardInput::notePress(vk);
    }
    return target;
}

HWND InjectTestHook::mouse(UINT message, POINT screen, WPARAM keys, short wheelDelta)
{
    {
        std::lock_guard<std::mutex> guard(winbase::ObjectLock::mutex());
        s_cursor = screen;
    }
    KeyboardInput::noteInput();
    MSLLHOOKSTRUCT hookData{};
    hookData.pt        = screen;
    hookData.mouseData = message == WM_MOUSEWHEEL
                             ? static_cast<DWORD>(static_cast<WORD>(wheelDelta)) << 16
                             : 0;
    hookData.time      = GetTickCount();
    MouseHooks::run(message, hookData);
    if (message == WM_MOUSEWHEEL) {
        const HWND target = keyTarget();
        const WPARAM wParam = static_cast<WPARAM>(
            (static_cast<DWORD>(static_cast<WORD>(wheelDelta)) << 16) | (keys & 0xFFFF));
        return target && enqueue(target, message, wParam, pack(screen.x, screen.y)) ? target
                                                                                    : nullptr;
    }
    LRESULT hit    = HTCLIENT;
    HWND    target = captureOfCaller();
    if (!target) {
        target = hitWindow(nullptr, screen, &hit);
    }
    noteLeaves(target, hit);
    if (!target) {
        return nullptr;
    }
    SendMessageW(target, WM_SETCURSOR, reinterpret_cast<WPARAM>(target), pack(hit, message));
    if (isPress(message)) {
        setOtherProgramInFront(false);  // the click brings this process forward
        const HWND root = GetAncestor(target, GA_ROOT);
        if (root && GetActiveWindow() != root) {
            const LRESULT answer = SendMessageW(target, WM_MOUSEACTIVATE,
                                                reinterpret_cast<WPARAM>(root), pack(hit, message));
            if (answer != MA_NOACTIVATE && answer != MA_NOACTIVATEANDEAT) {
                activateWindow(root, WA_CLICKACTIVE);
            }
            if (answer == MA_ACTIVATEANDEAT || answer == MA_NOACTIVATEANDEAT) {
                return nullptr;
            }
        }
    }
    if (hit == HTCLIENT) {
        POINT client = screen;
        ScreenToClient(target, &client);
        return enqueue(target, message, keys, pack(client.x, client.y)) ? target : nullptr;
    }
    const UINT ncMessage = message - WM_MOUSEMOVE + WM_NCMOUSEMOVE;
    return enqueue(target, ncMessage, static_cast<WPARAM>(hit), pack(screen.x, screen.y))
               ? target
               : nullptr;
}

}  // close namespace winuser
