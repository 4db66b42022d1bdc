#ifndef INCLUDED_WINUSER_DESKTOP
#define INCLUDED_WINUSER_DESKTOP

// The virtual desktop (its monitors and their work areas) and the cursor
// shapes.
//
// By default the desktop is one primary 1920 x 1080 monitor at (0, 0)
// whose work area leaves out a 40-pixel bar at the bottom; a test hook sets
// other monitors.  Monitor handles are small fixed numbers, one per
// monitor.  The system cursors (`IDC_ARROW`, `IDC_IBEAM`, `IDC_WAIT`,
// `IDC_CROSS`, `IDC_HAND`, the `IDC_SIZE...` ones) are fixed handles; the
// layer draws nothing, so `SetCursor` only remembers the shape.
//
// Thread safety: everything works from any thread.
//
//   MONITORINFO mi{sizeof mi};
//   GetMonitorInfoW(MonitorFromWindow(hwnd, MONITOR_DEFAULTTONEAREST), &mi);

#include <winuser_types.h>

#include <vector>

struct HMONITOR__;
typedef HMONITOR__ *HMONITOR;
struct HDC__;
typedef HDC__ *HDC;

typedef BOOL (*MONITORENUMPROC)(HMONITOR, HDC, LPRECT, LPARAM);

inline constexpr DWORD MONITOR_DEFAULTTONULL    = 0;
inline constexpr DWORD MONITOR_DEFAULTTOPRIMARY = 1;
inline constexpr DWORD MONITOR_DEFAULTTONEAREST = 2;
inline constexpr DWORD MONITORINFOF_PRIMARY     = 1;


struct MONITORINFO {
    DWORD cbSize;
    RECT  rcMonitor;
    RECT  rcWork;
    DWORD dwFlags;
};

struct MONITORINFOEXW {
    DWORD    cbSize;
    RECT     rcMonitor;
    RECT     rcWork;
    DWORD    dwFlags;
    char16_t szDevice[32];
};

inline LPCWSTR MAKEINTRESOURCEW(WORD id)
{
    return reinterpret_cast<LPCWSTR>(static_cast<ULONG_PTR>(id));
}

inline const LPCWSTR IDC_ARROW    = MAKEINTRESOURCEW(32512);
inline const LPCWSTR IDC_IBEAM    = MAKEINTRESOURCEW(32513);
inline const LPCWSTR IDC_WAIT     = MAKEINTRESOURCEW(32514);
inline const LPCWSTR IDC_CROSS    = MAKEINTRESOURCEW(32515);
inline const LPCWSTR IDC_SIZENWSE = MAKEINTRESOURCEW(32642);
inline const LPCWSTR IDC_SIZENESW = MAKEINTRESOURCEW(32643);
inline const LPCWSTR IDC_SIZEWE   = MAKEINTRESOURCEW(32644);
inline const LPCWSTR IDC_SIZENS   = MAKEINTRESOURCEW(32645);
inline const LPCWSTR IDC_SIZEALL  = MAKEINTRESOURCEW(32646);
inline const LPCWSTR IDC_HAND     = MAKEINTRESOURCEW(32649);

// Calls `lpfnEnum` for each monitor meeting `lprcClip` (NULL: all), in
// order, with its rectangle; stops when it returns FALSE.  `hdc` must be
// NULL (device contexts are the drawing layer's).
BOOL EnumDisplayMonitors(HDC hdc, LPCRECT lprcClip, MONITORENUMPROC lpfnEnum, LPARAM dwData);

// Fills `MONITORINFO` or `MONITORINFOEXW` (by `cbSize`; the device name is
// "\\.\DISPLAY1" and on).  Unknown monitor or size: FALSE,
// `ERROR_INVALID_PARAMETER`.
BOOL GetMonitorInfoW(HMONITOR hMonitor, MONITORINFO *lpmi);

// The monitor holding the point, meeting the rectangle most, or holding
// most of the window; else by `dwFlags` NULL, the primary or the nearest.
HMONITOR MonitorFromPoint(POINT pt, DWORD dwFlags);
HMONITOR MonitorFromRect(LPCRECT lprc, DWORD dwFlags);
HMONITOR MonitorFromWindow(HWND hwnd, DWORD dwFlags);

// A system cursor (`hInstance` NULL and one of the `IDC_` names); else
// NULL, `ERROR_RESOURCE_NAME_NOT_FOUND`.
HCURSOR LoadCursorW(HINSTANCE hInstance, LPCWSTR lpCursorName);

// Remembers the shape and returns the previous one.
HCURSOR SetCursor(HCURSOR hCursor);
HCURSOR GetCursor();

namespace winuser {

// One monitor of the virtual desktop.
struct Monitor {
    RECT screen;
    RECT work;
};

struct DesktopTestHook {
    // Replaces the desktop (the first monitor is the primary one) and clears
    // the failures below; an empty list restores the default.
    static void setMonitors(const std::vector<Monitor>& monitors);

    // Makes `EnumDisplayMonitors` fail (FALSE, no call) while `fail`.
    static void failEnumeration(bool fail);

    // Makes `GetMonitorInfoW` of `monitor` fail (NULL: none).
    static void failInfo(HMONITOR monitor);
};

// The primary monitor (what `SM_CXSCREEN`, `SM_CYSCREEN` and the default
// maximized size use).
Monitor primaryMonitor();

// The number of monitors of the desktop (`SM_CMONITORS`).
int monitorCount();

}  // close namespace winuser

#endif
