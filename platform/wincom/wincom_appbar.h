#ifndef INCLUDED_WINCOM_APPBAR
#define INCLUDED_WINCOM_APPBAR

// The shell's application bars (desktop toolbars) on winuser's virtual
// desktop: windows register, ask where they may dock on an edge of a
// monitor and reserve that place, so that the positioning arithmetic of
// their owners runs as it would against the real shell.
//
// The place a bar may take on a monitor is the monitor's work area less
// the places other bars have reserved there.  `ABM_QUERYPOS` moves the
// docked edge of the proposed rectangle inside that place (the left edge
// of a bar on `ABE_LEFT`, and so on) and leaves the other edges;
// `ABM_SETPOS` does the same and reserves the result.  Reservations do not
// change winuser's work areas.  `ABM_GETSTATE` answers `ABS_ALWAYSONTOP`
// unless a test sets another state; the shell never sends the bars'
// callback messages (tests send them).  Every call is recorded.
//
// Thread safety: any thread.
//
//   APPBARDATA bar = {sizeof bar, hwnd, WM_USER + 1};
//   SHAppBarMessage(ABM_NEW, &bar);
//   bar.uEdge = ABE_TOP; bar.rc = {0, 0, 1920, 60};
//   SHAppBarMessage(ABM_QUERYPOS, &bar);

#include <winuser_types.h>

#include <vector>

struct APPBARDATA {
    DWORD  cbSize;
    HWND   hWnd;
    UINT   uCallbackMessage;
    UINT   uEdge;
    RECT   rc;
    LPARAM lParam;
};
typedef APPBARDATA *PAPPBARDATA;

inline constexpr DWORD ABM_NEW              = 0x0;
inline constexpr DWORD ABM_REMOVE           = 0x1;
inline constexpr DWORD ABM_QUERYPOS         = 0x2;
inline constexpr DWORD ABM_SETPOS           = 0x3;
inline constexpr DWORD ABM_GETSTATE         = 0x4;
inline constexpr DWORD ABM_ACTIVATE         = 0x6;
inline constexpr DWORD ABM_WINDOWPOSCHANGED = 0x9;

inline constexpr WPARAM ABN_STATECHANGE   = 0x0;
inline constexpr WPARAM ABN_POSCHANGED    = 0x1;
inline constexpr WPARAM ABN_FULLSCREENAPP = 0x2;

inline constexpr UINT_PTR ABS_AUTOHIDE    = 0x1;
inline constexpr UINT_PTR ABS_ALWAYSONTOP = 0x2;

inline constexpr UINT ABE_LEFT   = 0;
inline constexpr UINT ABE_TOP    = 1;
inline constexpr UINT ABE_RIGHT  = 2;
inline constexpr UINT ABE_BOTTOM = 3;

// `ABM_NEW`: registers `hWnd` with its callback message (FALSE when it is
// registered already or is no window).  `ABM_REMOVE`: forgets it and its
// place.  `ABM_QUERYPOS`/`ABM_SETPOS`: see above (FALSE for a window not
// registered or an edge out of range).  `ABM_GETSTATE`: the state.
// `ABM_ACTIVATE`, `ABM_WINDOWPOSCHANGED`: TRUE.  Others: 0.
UINT_PTR SHAppBarMessage(DWORD dwMessage, PAPPBARDATA pData);

namespace wincom {

struct AppBarTestHook {
    struct Call {
        DWORD message;
        HWND  window;
        UINT  edge;
        RECT  rect;  // as given
    };

    // The calls since the last `takeCalls` or `reset`, oldest first.
    static std::vector<Call> takeCalls();

    // What `ABM_GETSTATE` answers.
    static void setState(UINT_PTR state);

    // Forgets every bar, call and state.
    static void reset();

    // Whether `window` is registered.
    static bool isRegistered(HWND window);
};

}  // namespace wincom

#endif
