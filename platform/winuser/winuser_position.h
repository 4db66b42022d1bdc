#ifndef INCLUDED_WINUSER_POSITION
#define INCLUDED_WINUSER_POSITION

// Where windows are and in what order: rectangles, moves and sizes through
// `SetWindowPos`, showing and hiding, the z-order of siblings with a
// topmost band, and the window under a point.
//
// Every change goes through one protocol: `WM_WINDOWPOSCHANGING` with a
// `WINDOWPOS` the procedure may change (what it leaves there applies),
// `WM_NCCALCSIZE` (wParam TRUE) when the size changes or with
// `SWP_FRAMECHANGED` (what the procedure leaves in `rgrc[0]` is the client
// area), then `WM_WINDOWPOSCHANGED`, whose default sends `WM_MOVE` and
// `WM_SIZE`.  `ShowWindow` sends `WM_SHOWWINDOW` first when the visibility
// changes.  Showing activates a top-level window unless asked not to
// (`SW_SHOWNA`, `SW_SHOWNOACTIVATE`, `SW_SHOWMINNOACTIVE`, `SWP_NOACTIVATE`);
// showing or growing invalidates the whole client area.
//
// Rectangles are kept in screen coordinates; a child's position arguments
// and its `WINDOWPOS` are in its parent's client coordinates.  Moving a
// window moves its children with it.  Newly made windows go to the front of
// their siblings.  Owned windows are not kept above their owners.
//
// Thread safety: the queries work from any thread; changes only from the
// window's thread (else FALSE, `ERROR_ACCESS_DENIED`).
//
//   SetWindowPos(hwnd, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
//   ShowWindow(hwnd, SW_SHOWNA);

#include <winuser_types.h>

inline constexpr UINT WM_ACTIVATE          = 0x0006;
inline constexpr UINT WM_SETFOCUS          = 0x0007;
inline constexpr UINT WM_KILLFOCUS         = 0x0008;
inline constexpr UINT WM_SHOWWINDOW        = 0x0018;
inline constexpr UINT WM_GETMINMAXINFO     = 0x0024;
inline constexpr UINT WM_WINDOWPOSCHANGING = 0x0046;
inline constexpr UINT WM_WINDOWPOSCHANGED  = 0x0047;
inline constexpr UINT WM_NCACTIVATE        = 0x0086;

inline constexpr DWORD WS_EX_TOPMOST = 0x00000008;

inline constexpr UINT SWP_NOSIZE         = 0x0001;
inline constexpr UINT SWP_NOMOVE         = 0x0002;
inline constexpr UINT SWP_NOZORDER       = 0x0004;
inline constexpr UINT SWP_NOREDRAW       = 0x0008;
inline constexpr UINT SWP_NOACTIVATE     = 0x0010;
inline constexpr UINT SWP_FRAMECHANGED   = 0x0020;
inline constexpr UINT SWP_SHOWWINDOW     = 0x0040;
inline constexpr UINT SWP_HIDEWINDOW     = 0x0080;
inline constexpr UINT SWP_NOOWNERZORDER  = 0x0200;
inline constexpr UINT SWP_NOSENDCHANGING = 0x0400;

const HWND HWND_TOP       = nullptr;
const HWND HWND_BOTTOM    = reinterpret_cast<HWND>(static_cast<LONG_PTR>(1));
const HWND HWND_TOPMOST   = reinterpret_cast<HWND>(static_cast<LONG_PTR>(-1));
const HWND HWND_NOTOPMOST = reinterpret_cast<HWND>(static_cast<LONG_PTR>(-2));

inline constexpr int SW_HIDE            = 0;
inline constexpr int SW_SHOWNORMAL      = 1;
inline constexpr int SW_SHOWMINIMIZED   = 2;
inline constexpr int SW_SHOWMAXIMIZED   = 3;
inline constexpr int SW_MAXIMIZE        = 3;
inline constexpr int SW_SHOWNOACTIVATE  = 4;
inline constexpr int SW_SHOW            = 5;
inline constexpr int SW_MINIMIZE        = 6;
inline constexpr int SW_SHOWMINNOACTIVE = 7;
inline constexpr int SW_SHOWNA          = 8;
inline constexpr int SW_RESTORE         = 9;
inline constexpr int SW_SHOWDEFAULT     = 10;

inline constexpr WPARAM SIZE_RESTORED  = 0;
inline constexpr WPARAM SIZE_MINIMIZED = 1;
inline constexpr WPARAM SIZE_MAXIMIZED = 2;

inline constexpr UINT GW_HWNDFIRST = 0;
inline constexpr UINT GW_HWNDLAST  = 1;
inline constexpr UINT GW_HWNDNEXT  = 2;
inline constexpr UINT GW_HWNDPREV  = 3;
inline constexpr UINT GW_OWNER     = 4;
inline constexpr UINT GW_CHILD     = 5;

struct WINDOWPOS {
    HWND hwnd;
    HWND hwndInsertAfter;
    int  x;
    int  y;
    int  cx;
    int  cy;
    UINT flags;
};

struct NCCALCSIZE_PARAMS {
    RECT       rgrc[3];
    WINDOWPOS *lppos;
};

struct MINMAXINFO {
    POINT ptReserved;
    POINT ptMaxSize;
    POINT ptMaxPosition;
    POINT ptMinTrackSize;
    POINT ptMaxTrackSize;
};

struct WINDOWPLACEMENT {
    UINT  length;
    UINT  flags;
    UINT  showCmd;
    POINT ptMinPosition;
    POINT ptMaxPosition;
    RECT  rcNormalPosition;
};

// The window's rectangle, and its client area from (0, 0), and the two
// conversions between client and screen coordinates.
BOOL GetWindowRect(HWND hWnd, LPRECT lpRect);
BOOL GetClientRect(HWND hWnd, LPRECT lpRect);
BOOL ClientToScreen(HWND hWnd, POINT *lpPoint);
BOOL ScreenToClient(HWND hWnd, POINT *lpPoint);

// Moves, sizes, orders, shows or hides the window through the protocol
// above.  `hWndInsertAfter` is `HWND_TOP`, `HWND_BOTTOM`, `HWND_TOPMOST`,
// `HWND_NOTOPMOST` or a sibling to go behind.
BOOL SetWindowPos(HWND hWnd, HWND hWndInsertAfter, int X, int Y, int cx, int cy, UINT uFlags);
BOOL MoveWindow(HWND hWnd, int X, int Y, int nWidth, int nHeight, BOOL bRepaint);

// Shows, hides, minimizes, maximizes (asking `WM_GETMINMAXINFO`, filling
// the work area) or restores the window; returns whether it was visible.
BOOL ShowWindow(HWND hWnd, int nCmdShow);

// The show state and restored rectangle.  `length` must be set.
BOOL GetWindowPlacement(HWND hWnd, WINDOWPLACEMENT *lpwndpl);

BOOL IsIconic(HWND hWnd);
BOOL IsZoomed(HWND hWnd);

// `GW_CHILD`: the frontmost child; `GW_HWNDNEXT`/`PREV`/`FIRST`/`LAST`: in
// the sibling z-order; `GW_OWNER`: the owner.  None: NULL.
HWND GetWindow(HWND hWnd, UINT uCmd);

// The frontmost shown, enabled window whose rectangle holds the point,
// descending into its children; NULL where there is none.
HWND WindowFromPoint(POINT Point);

// Brings the window to the front of its siblings (as `SetWindowPos` with
// `HWND_TOP`, no move, size or activation).
BOOL BringWindowToTop(HWND hWnd);

// `ShowWindow` for a window of the calling thread.  A window of another
// thread gets the request as a posted message in real systems; here the
// call fails with `ERROR_ACCESS_DENIED` (no window of another thread is
// driven from outside).
BOOL ShowWindowAsync(HWND hWnd, int nCmdShow);

// Restores the show state and the restored rectangle.  `length` must be
// `sizeof(WINDOWPLACEMENT)` (44), else FALSE and `ERROR_INVALID_PARAMETER`.
BOOL SetWindowPlacement(HWND hWnd, const WINDOWPLACEMENT *lpwndpl);

inline constexpr UINT CWP_ALL             = 0x0000;
inline constexpr UINT CWP_SKIPINVISIBLE   = 0x0001;
inline constexpr UINT CWP_SKIPDISABLED    = 0x0002;
inline constexpr UINT CWP_SKIPTRANSPARENT = 0x0004;

// The frontmost direct child of `hwndParent` that holds `pt` (client
// coordinates of the parent), skipping the kinds `flags` names; the parent
// itself when no child holds it but the parent's client area does; NULL
// when the point lies outside it or the parent is no window.
HWND ChildWindowFromPointEx(HWND hwndParent, POINT pt, UINT flags);

// The same, skipping hidden and transparent children (as the system does
// for "real" children; the point is in the parent's client coordinates).
HWND RealChildWindowFromPoint(HWND hwndParent, POINT ptParentClientCoords);

// The enumerations of this process's windows: `EnumWindows` the top-level
// windows (message-only ones left out), `EnumChildWindows` every
// descendant of `hWndParent` depth first (NULL: as `EnumWindows`), each in
// z-order, frontmost first.  The list is taken before the first call, so
// the procedure may create or destroy windows.  A procedure returning
// FALSE stops the walk; the result is TRUE then too (the last error tells
// nothing).  A test hook can make them fail (see winuser::EnumerationTestHook).
typedef BOOL (*WNDENUMPROC)(HWND, LPARAM);
BOOL EnumWindows(WNDENUMPROC lpEnumFunc, LPARAM lParam);
BOOL EnumChildWindows(HWND hWndParent, WNDENUMPROC lpEnumFunc, LPARAM lParam);

// The first top-level window (z-order) whose class name and title match
// the non-null arguments (class names caselessly, titles exactly); NULL
// with the last error 0 when none matches... as the system leaves it: the
// last error is not touched.  `FindWindowExW` looks among the children of
// `hWndParent` (NULL: the top-level windows) after `hWndChildAfter` (NULL:
// from the first).
HWND FindWindowW(LPCWSTR lpClassName, LPCWSTR lpWindowName);
HWND FindWindowExW(HWND hWndParent, HWND hWndChildAfter, LPCWSTR lpszClass, LPCWSTR lpszWindow);

inline constexpr UINT WM_GETTITLEBARINFOEX = 0x033F;
inline constexpr int  CCHILDREN_TITLEBAR   = 5;

// The title bar of a window as `WM_GETTITLEBARINFOEX` reports it:
// `cbSize` must be 140 (this layout's size).
struct TITLEBARINFOEX {
    DWORD cbSize;
    RECT  rcTitleBar;
    DWORD rgstate[CCHILDREN_TITLEBAR + 1];
    RECT  rgrect[CCHILDREN_TITLEBAR + 1];
};

namespace winuser {

// Makes `EnumWindows` and `EnumChildWindows` fail (FALSE with
// `ERROR_INVALID_PARAMETER`, no call) while set.
struct EnumerationTestHook {
    static void failEnumeration(bool fail);
};

}  // close namespace winuser

namespace winuser {

// The work area that maximizing fills: the primary monitor's (by default
// the screen less a 40-pixel bar at the bottom: 0, 0, 1920, 1040).
RECT workArea();

}  // close namespace winuser

#endif
