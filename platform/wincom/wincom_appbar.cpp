/*
 * Keeps one process-wide table of docked bars behind a mutex and answers SHAppBarMessage from it.
 * A message is logged, its window is looked up, and for the two position messages one edge of the
 * proposed rectangle is limited by the monitor's work area less what other bars have reserved.
 * Only ABM_SETPOS stores a place, so a query never affects other bars. The test hook reads and
 * changes the same table under the same lock.
 */
#include <wincom_appbar.h>

#include <winuser_desktop.h>
#include <winuser_window.h>

#include <algorithm>
#include <mutex>

namespace {

// The edge and place have meaning only once placed is true; until then the bar is registered but
// takes no room.
struct Bar {
    HWND window;
    UINT callback;
    bool placed = false;
    UINT edge   = 0;
    RECT place{};
};

struct Shell {
    std::mutex                              mutex;
    std::vector<Bar>                        bars;
    std::vector<wincom::AppBarTestHook::Call> calls;
    UINT_PTR                                state = ABS_ALWAYSONTOP;
};

Shell &shell()
{
    static Shell *s_shell = new Shell;  // never destroyed
    return *s_shell;
}

// The caller must hold the mutex. The pointer lasts only until bars is next changed, since the
// vector may move its elements.
Bar *findBar(Shell &s, HWND window)
{
    for (Bar &bar : s.bars) {
        if (bar.window == window) {
            return &bar;
        }
    }
    return nullptr;
}

// The comparisons are strict, so rectangles that merely touch do not overlap: a bar ending at x =
// 1920 is not on a monitor starting there.
bool overlaps(const RECT &a, const RECT &b)
{
    return a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
}

// The work area of the monitor nearest `rect`, less the places of the
// other bars on it.
RECT freePlace(const Shell &s, HWND self, const RECT &rect)
{
    MONITORINFO info = {};
    info.cbSize      = sizeof info;
    RECT place       = rect;
    if (GetMonitorInfoW(MonitorFromRect(&rect, MONITOR_DEFAULTTONEAREST), &info)) {
        place = info.rcWork;
    }
    for (const Bar &bar : s.bars) {
        // A bar's own earlier place is skipped, so it can move or grow over room it already holds.
        if (bar.window == self || !bar.placed || !overlaps(bar.place, info.rcMonitor)) {
            continue;
        }
        // A reservation pushes in only the side it is docked on, and the tightest limit wins
        // whatever the order of the bars. With a work area ending at 1040 and a bottom bar whose
        // top is 990, the bottom becomes 990.
        switch (bar.edge) {
          case ABE_LEFT: place.left = std::max(place.left, bar.place.right); break;
          case ABE_TOP: place.top = std::max(place.top, bar.place.bottom); break;
          case ABE_RIGHT: place.right = std::min(place.right, bar.place.left); break;
          default: place.bottom = std::min(place.bottom, bar.place.top); break;
        }
    }
    return place;
}

// An edge already inside the place keeps its value, so a bar may propose a position further in.
void fitDockedEdge(RECT *rect, UINT edge, const RECT &place)
{
    switch (edge) {
      case ABE_LEFT: rect->left = std::max(rect->left, place.left); break;
      case ABE_TOP: rect->top = std::max(rect->top, place.top); break;
      case ABE_RIGHT: rect->right = std::min(rect->right, place.right); break;
      default: rect->bottom = std::min(rect->bottom, place.bottom); break;
    }
}

}  // close unnamed namespace

UINT_PTR SHAppBarMessage(DWORD dwMessage, PAPPBARDATA pData)
{
    if (!pData) {
        return 0;
    }
    Shell                      &s = shell();
    std::lock_guard<std::mutex> guard(s.mutex);
    // Logged before the checks and before the rectangle is adjusted, so refused calls appear too,
    // with the rectangle as proposed.
    s.calls.push_back({dwMessage, pData->hWnd, pData->uEdge, pData->rc});
    Bar *bar = findBar(s, pData->hWnd);
    switch (dwMessage) {
      case ABM_NEW:
        if (bar || !IsWindow(pData->hWnd)) {
            return FALSE;
        }
        s.bars.push_back(Bar{pData->hWnd, pData->uCallbackMessage});
        return TRUE;
      case ABM_REMOVE:
        if (bar) {
            s.bars.erase(s.bars.begin() + (bar - s.bars.data()));
        }
        return TRUE;
      case ABM_QUERYPOS:
      case ABM_SETPOS:
        // The edge is unsigned, so this one comparison catches all values out of range, and the
        // default branches of the switches above stand for ABE_BOTTOM alone.
        if (!bar || pData->uEdge > ABE_BOTTOM) {
            return FALSE;
        }
        fitDockedEdge(&pData->rc, pData->uEdge, freePlace(s, pData->hWnd, pData->rc));
        if (dwMessage == ABM_SETPOS) {
            bar->placed = true;
            bar->edge   = pData->uEdge;
            bar->place  = pData->rc;
        }
        return TRUE;
      case ABM_GETSTATE:
        return s.state;
      case ABM_ACTIVATE:
      case ABM_WINDOWPOSCHANGED:
        return TRUE;
      default:
        return 0;
    }
}

namespace wincom {

std::vector<AppBarTestHook::Call> AppBarTestHook::takeCalls()
{
    Shell                      &s = shell();
    std::lock_guard<std::mutex> guard(s.mutex);
    std::vector<Call>           calls;
    // The swap with an empty vector takes the log and clears it in one step under the lock.
    calls.swap(s.calls);
    return calls;
}

void AppBarTestHook::setState(UINT_PTR state)
{
    Shell                      &s = shell();
    std::lock_guard<std::mutex> guard(s.mutex);
    s.state = state;
}

void AppBarTestHook::reset()
{
    Shell                      &s = shell();
    std::lock_guard<std::mutex> guard(s.mutex);
    s.bars.clear();
    s.calls.clear();
    s.state = ABS_ALWAYSONTOP;
}

bool AppBarTestHook::isRegistered(HWND window)
{
    Shell                      &s = shell();
    std::lock_guard<std::mutex> guard(s.mutex);
    return findBar(s, window) != nullptr;
}

}  // namespace wincom
