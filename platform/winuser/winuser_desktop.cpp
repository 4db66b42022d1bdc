/*
 * Keeps one process-wide monitor list, the current cursor and two test failure switches, all
 * guarded by the object lock. The public functions take that lock and the helpers in the unnamed
 * namespace expect it to be held already; as it is a plain `std::mutex`, a function holding it
 * must not call another that takes it. Monitor handles are computed from list positions, so
 * nothing is allocated or released for them. The point, rectangle and window lookups all end in
 * `fromRect`, which picks by overlap first and by the flags second.
 */
#include <winuser_desktop.h>

#include <winuser_position.h>
#include <winuser_state.h>

#include <algorithm>
#include <climits>
#include <string>

namespace {

using winuser::Monitor;

constexpr std::uintptr_t k_FIRST_MONITOR = 0x5000;  // handles 0x5001, 0x5002, ...

// Under the lock.
std::vector<Monitor>& monitors()
{
    // Allocated on first use and never deleted, so calls made during process shutdown still find
    // the list.
    static std::vector<Monitor> *list =
        new std::vector<Monitor>{Monitor{RECT{0, 0, 1920, 1080}, RECT{0, 0, 1920, 1040}}};
    return *list;
}

HCURSOR s_cursor = nullptr;  // under the lock

// A handle stands for a position, not for a particular monitor: after `setMonitors` an old handle
// names whatever now holds that place.
HMONITOR handleOf(std::size_t index)
{
    return reinterpret_cast<HMONITOR>(k_FIRST_MONITOR + index + 1);
}

// Under the lock: the index of `monitor`, or -1.
// Test failures (under the object lock).
bool     s_failEnumeration = false;
HMONITOR s_failingInfo     = nullptr;

// Reverses `handleOf`. With two monitors 0x5001 and 0x5002 give 0 and 1, while NULL, 0x5000 and
// 0x5003 give -1. The range is checked before subtracting, as the unsigned difference would wrap.
long indexOf(HMONITOR monitor)
{
    const std::uintptr_t n = reinterpret_cast<std::uintptr_t>(monitor);
    if (n <= k_FIRST_MONITOR || n > k_FIRST_MONITOR + monitors().size()) {
        return -1;
    }
    return static_cast<long>(n - k_FIRST_MONITOR - 1);
}

// The shared area in pixels, 0 for rectangles that only touch. Both extents must be positive
// before they are multiplied, or two negative ones would give a positive area.
long long overlap(const RECT& a, const RECT& b)
{
    const long long w = std::min(a.right, b.right) - std::max(a.left, b.left);
    const long long h = std::min(a.bottom, b.bottom) - std::max(a.top, b.top);
    return w > 0 && h > 0 ? w * h : 0;
}

// The squared distance from `p` to the nearest pixel of `r`, enough for comparing. The + 1 is
// there because right and bottom are exclusive: for a monitor 1920 wide, x 1920 is one pixel away,
// not zero.
long long distance(const RECT& r, POINT p)
{
    const long long dx = p.x < r.left ? r.left - p.x : p.x >= r.right ? p.x - r.right + 1 : 0;
    const long long dy = p.y < r.top ? r.top - p.y : p.y >= r.bottom ? p.y - r.bottom + 1 : 0;
    return dx * dx + dy * dy;
}

// Under the lock: the monitor meeting `rect` most, else by `flags`.
HMONITOR fromRect(const RECT& rect, DWORD flags)
{
    const auto& list = monitors();
    long long   best = 0;
    std::size_t at   = 0;
    for (std::size_t i = 0; i < list.size(); ++i) {
        // The strict comparison lets the earlier monitor win a tie.
        if (overlap(list[i].screen, rect) > best) {
            best = overlap(list[i].screen, rect);
            at   = i;
        }
    }
    if (best > 0) {
        return handleOf(at);
    }
    if (flags == MONITOR_DEFAULTTOPRIMARY) {
        return handleOf(0);
    }
    if (flags == MONITOR_DEFAULTTONEAREST) {
        // For the 1 x 1 rectangle of a point the halves round to 0, so the centre is the point
        // itself. Nothing overlapped on this path, so `at` is still 0.
        const POINT centre{rect.left + (rect.right - rect.left) / 2,
                           rect.top + (rect.bottom - rect.top) / 2};
        long long nearest = LLONG_MAX;
        for (std::size_t i = 0; i < list.size(); ++i) {
            if (distance(list[i].screen, centre) < nearest) {
                nearest = distance(list[i].screen, centre);
                at      = i;
            }
        }
        return handleOf(at);
    }
    // Reached for `MONITOR_DEFAULTTONULL` and for any flag value not handled above.
    return nullptr;
}

}  // close unnamed namespace

BOOL EnumDisplayMonitors(HDC hdc, LPCRECT lprcClip, MONITORENUMPROC lpfnEnum, LPARAM dwData)
{
    if (hdc || !lpfnEnum) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // The callbacks run on a copy with the lock released, so they may call `GetMonitorInfoW` and
    // the like without deadlock, and a desktop changed meanwhile does not disturb the loop.
    std::vector<Monitor> list;
    {
        std::lock_guard<std::mutex> guard(winbase::ObjectLock::mutex());
        if (s_failEnumeration) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return FALSE;
        }
        list = monitors();
    }
    for (std::size_t i = 0; i < list.size(); ++i) {
        // The callback gets the whole screen rectangle, not the clipped part, and writing to it
        // changes only this local copy.
        RECT r = list[i].screen;
        if (lprcClip && overlap(r, *lprcClip) == 0) {
            continue;
        }
        if (!lpfnEnum(handleOf(i), nullptr, &r, dwData)) {
            break;
        }
    }
    return TRUE;
}

BOOL GetMonitorInfoW(HMONITOR hMonitor, MONITORINFO *lpmi)
{
    std::lock_guard<std::mutex> guard(winbase::ObjectLock::mutex());
    const long                  at = indexOf(hMonitor);
    // `lpmi` has to be tested before `cbSize` is read through it.
    if (at < 0 || !lpmi || hMonitor == s_failingInfo ||
        (lpmi->cbSize != sizeof(MONITORINFO) && lpmi->cbSize != sizeof(MONITORINFOEXW))) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const Monitor& m = monitors()[static_cast<std::size_t>(at)];
    lpmi->rcMonitor  = m.screen;
    lpmi->rcWork     = m.work;
    lpmi->dwFlags    = at == 0 ? MONITORINFOF_PRIMARY : 0;
    // `MONITORINFOEXW` starts with the same four members as `MONITORINFO`, so the writes above fit
    // both. Only the larger `cbSize` promises room for the name.
    if (lpmi->cbSize == sizeof(MONITORINFOEXW)) {
        const std::u16string name = u"\\\\.\\DISPLAY" + std::u16string(1, u'1' + at % 9);
        auto *ex = reinterpret_cast<MONITORINFOEXW *>(lpmi);
        // Zeroing the whole array first also terminates the name, which takes 12 of the 32 units.
        std::fill(std::begin(ex->szDevice), std::end(ex->szDevice), u'\0');
        std::copy(name.begin(), name.end(), ex->szDevice);
    }
    return TRUE;
}

// Treats the point as a 1 x 1 rectangle, so the overlap search doubles as a containment test.
HMONITOR MonitorFromPoint(POINT pt, DWORD dwFlags)
{
    std::lock_guard<std::mutex> guard(winbase::ObjectLock::mutex());
    return fromRect(RECT{pt.x, pt.y, pt.x + 1, pt.y + 1}, dwFlags);
}

HMONITOR MonitorFromRect(LPCRECT lprc, DWORD dwFlags)
{
    if (!lprc) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    std::lock_guard<std::mutex> guard(winbase::ObjectLock::mutex());
    RECT r = *lprc;
    if (r.right <= r.left || r.bottom <= r.top) {  // an empty one counts by its corner
        r.right  = r.left + 1;
        r.bottom = r.top + 1;
    }
    return fromRect(r, dwFlags);
}

HMONITOR MonitorFromWindow(HWND hwnd, DWORD dwFlags)
{
    RECT r{};
    if (!GetWindowRect(hwnd, &r)) {
        // Without a window rectangle, even `MONITOR_DEFAULTTONEAREST` gets the monitor covering
        // (0, 0), or the primary if none does.
        return dwFlags == MONITOR_DEFAULTTONULL ? nullptr : MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY);
    }
    return MonitorFromRect(&r, dwFlags);
}

// The name is used as a number and never dereferenced; the accepted ids are exactly those of the
// `IDC_` constants.
HCURSOR LoadCursorW(HINSTANCE hInstance, LPCWSTR lpCursorName)
{
    const std::uintptr_t id = reinterpret_cast<std::uintptr_t>(lpCursorName);
    const bool known = (id >= 32512 && id <= 32515) || (id >= 32642 && id <= 32646) || id == 32649;
    if (hInstance || !known) {
        SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
        return nullptr;
    }
    return reinterpret_cast<HCURSOR>(id);  // fixed: the same shape, the same handle
}

HCURSOR SetCursor(HCURSOR hCursor)
{
    std::lock_guard<std::mutex> guard(winbase::ObjectLock::mutex());
    // Reading and replacing happen under one lock, so of two threads setting a cursor each gets
    // the one it replaced.
    return std::exchange(s_cursor, hCursor);
}

HCURSOR GetCursor()
{
    std::lock_guard<std::mutex> guard(winbase::ObjectLock::mutex());
    return s_cursor;
}

namespace winuser {

// The cursor is left as it is. Replacing an empty list by the default keeps the list from ever
// being empty, which `primaryMonitor` relies on.
void DesktopTestHook::setMonitors(const std::vector<Monitor>& list)
{
    std::lock_guard<std::mutex> guard(winbase::ObjectLock::mutex());
    monitors() = list.empty() ? std::vector<Monitor>{Monitor{RECT{0, 0, 1920, 1080},
                                                             RECT{0, 0, 1920, 1040}}}
                              : list;
    s_failEnumeration = false;
    s_failingInfo     = nullptr;
}

void DesktopTestHook::failEnumeration(bool fail)
{
    std::lock_guard<std::mutex> guard(winbase::ObjectLock::mutex());
    s_failEnumeration = fail;
}

// The failure is tied to the handle value, so it follows the list position until it is reset here
// or by `setMonitors`.
void DesktopTestHook::failInfo(HMONITOR monitor)
{
    std::lock_guard<std::mutex> guard(winbase::ObjectLock::mutex());
    s_failingInfo = monitor;
}

int monitorCount()
{
    std::lock_guard<std::mutex> guard(winbase::ObjectLock::mutex());
    return static_cast<int>(monitors().size());
}

Monitor primaryMonitor()
{
    std::lock_guard<std::mutex> guard(winbase::ObjectLock::mutex());
    return monitors().front();
}

}  // close namespace winuser
