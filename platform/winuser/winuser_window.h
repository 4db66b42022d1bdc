#ifndef INCLUDED_WINUSER_WINDOW
#define INCLUDED_WINUSER_WINDOW

// Window classes and windows as headless objects of their creating thread:
// class, styles, rectangle, parent, owner, text, user data and procedure.
// Message-only windows (parent `HWND_MESSAGE`) are never visible or found
// but are served messages and timers.
//
// Thread safety: classes register from any thread.  A window's procedure
// runs only on its thread; `DestroyWindow` from another thread fails with
// `ERROR_ACCESS_DENIED`.  A thread that ends destroys its windows without
// calling their procedures.
//
//   WNDCLASSW wc = {}; wc.lpfnWndProc = &proc; wc.lpszClassName = u"Sink";
//   RegisterClassW(&wc);
//   HWND h = CreateWindowExW(0, u"Sink", u"", 0, 0, 0, 0, 0, HWND_MESSAGE, NULL, NULL, NULL);

#include <winuser_types.h>

#include <string_view>

inline constexpr UINT CS_VREDRAW = 0x0001;
inline constexpr UINT CS_HREDRAW = 0x0002;
inline constexpr UINT CS_DBLCLKS = 0x0008;

inline constexpr DWORD WS_POPUP   = 0x80000000;
inline constexpr DWORD WS_CHILD   = 0x40000000;
inline constexpr DWORD WS_VISIBLE = 0x10000000;

inline constexpr DWORD WS_DISABLED = 0x08000000;

// Kept and reported; children are never painted over here anyway.
inline constexpr DWORD WS_CLIPCHILDREN = 0x02000000;

// An extended style the layer keeps (and reports) without acting on it.
inline constexpr DWORD WS_EX_TOOLWINDOW = 0x00000080;
inline constexpr DWORD WS_EX_NOACTIVATE = 0x08000000;

inline constexpr int GWL_WNDPROC    = -4;
inline constexpr int GWL_HWNDPARENT = -8;
inline constexpr int GWL_ID         = -12;
inline constexpr int GWL_STYLE      = -16;
inline constexpr int GWL_EXSTYLE    = -20;
inline constexpr int GWL_USERDATA   = -21;

inline constexpr UINT GA_PARENT    = 1;
inline constexpr UINT GA_ROOT      = 2;
inline constexpr UINT GA_ROOTOWNER = 3;

inline constexpr int CW_USEDEFAULT = static_cast<int>(0x80000000);

struct WNDCLASSW {
    UINT      style;
    WNDPROC   lpfnWndProc;
    int       cbClsExtra;
    int       cbWndExtra;
    HINSTANCE hInstance;
    HICON     hIcon;
    HCURSOR   hCursor;
    HBRUSH    hbrBackground;
    LPCWSTR   lpszMenuName;
    LPCWSTR   lpszClassName;
};

struct WNDCLASSA {
    UINT      style;
    WNDPROC   lpfnWndProc;
    int       cbClsExtra;
    int       cbWndExtra;
    HINSTANCE hInstance;
    HICON     hIcon;
    HCURSOR   hCursor;
    HBRUSH    hbrBackground;
    LPCSTR    lpszMenuName;
    LPCSTR    lpszClassName;
};

struct WNDCLASSEXW {
    UINT      cbSize;
    UINT      style;
    WNDPROC   lpfnWndProc;
    int       cbClsExtra;
    int       cbWndExtra;
    HINSTANCE hInstance;
    HICON     hIcon;
    HCURSOR   hCursor;
    HBRUSH    hbrBackground;
    LPCWSTR   lpszMenuName;
    LPCWSTR   lpszClassName;
    HICON     hIconSm;
};

struct WNDCLASSEXA {
    UINT      cbSize;
    UINT      style;
    WNDPROC   lpfnWndProc;
    int       cbClsExtra;
    int       cbWndExtra;
    HINSTANCE hInstance;
    HICON     hIcon;
    HCURSOR   hCursor;
    HBRUSH    hbrBackground;
    LPCSTR    lpszMenuName;
    LPCSTR    lpszClassName;
    HICON     hIconSm;
};

struct CREATESTRUCTW {
    LPVOID    lpCreateParams;
    HINSTANCE hInstance;
    HMENU     hMenu;
    HWND      hwndParent;
    int       cy;
    int       cx;
    int       y;
    int       x;
    LONG      style;
    LPCWSTR   lpszName;
    LPCWSTR   lpszClass;
    DWORD     dwExStyle;
};

// Registers a class under a caseless process-wide name and returns its atom
// (non-zero).  A name taken: 0, `ERROR_CLASS_ALREADY_EXISTS`.  The
// registration's character set becomes that of the class's windows.
ATOM RegisterClassW(const WNDCLASSW *lpWndClass);
ATOM RegisterClassA(const WNDCLASSA *lpWndClass);
ATOM RegisterClassExW(const WNDCLASSEXW *lpWndClass);
ATOM RegisterClassExA(const WNDCLASSEXA *lpWndClass);

// Removes a class.  Unknown: FALSE, `ERROR_CLASS_DOES_NOT_EXIST`; with live
// windows: FALSE, `ERROR_CLASS_HAS_WINDOWS`.
BOOL UnregisterClassW(LPCWSTR lpClassName, HINSTANCE hInstance);
BOOL UnregisterClassA(LPCSTR lpClassName, HINSTANCE hInstance);

// Creates a window of the calling thread.  Sends `WM_NCCREATE` (FALSE
// fails), `WM_NCCALCSIZE`, `WM_CREATE` (-1 destroys it and fails; both see
// `lpParam` as `CREATESTRUCTW::lpCreateParams`), `WM_SIZE` and `WM_MOVE`.
// `CW_USEDEFAULT` gives position (100, 100) and size 800 x 600.  An unknown
// class: NULL, `ERROR_CANNOT_FIND_WND_CLASS`; an unknown parent or owner:
// NULL, `ERROR_INVALID_WINDOW_HANDLE`.
HWND CreateWindowExW(DWORD dwExStyle, LPCWSTR lpClassName, LPCWSTR lpWindowName, DWORD dwStyle,
                     int X, int Y, int nWidth, int nHeight, HWND hWndParent, HMENU hMenu,
                     HINSTANCE hInstance, LPVOID lpParam);
HWND CreateWindowExA(DWORD dwExStyle, LPCSTR lpClassName, LPCSTR lpWindowName, DWORD dwStyle,
                     int X, int Y, int nWidth, int nHeight, HWND hWndParent, HMENU hMenu,
                     HINSTANCE hInstance, LPVOID lpParam);

// Destroys the window: first the windows it owns, then `WM_DESTROY` to it
// and its children (parents first) and `WM_NCDESTROY` (children first).
// Its timers, posted messages and pending sends (ended with 0) go with it.
// Unknown: FALSE, `ERROR_INVALID_WINDOW_HANDLE`; another thread's window:
// FALSE, `ERROR_ACCESS_DENIED`.
BOOL DestroyWindow(HWND hWnd);

// The default handling: `WM_NCCREATE` TRUE; `WM_CLOSE` destroys the window;
// every other message 0.
LRESULT DefWindowProcW(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam);
LRESULT DefWindowProcA(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam);

// Calls `lpPrevWndFunc` with the message.
LRESULT CallWindowProcW(WNDPROC lpPrevWndFunc, HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam);
LRESULT CallWindowProcA(WNDPROC lpPrevWndFunc, HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam);

// TRUE while `hWnd` names a live window (its procedure sees TRUE until
// `WM_NCDESTROY` has returned).
BOOL IsWindow(HWND hWnd);

// The thread that created `hWnd` (0 if none); `*lpdwProcessId`, if given,
// receives this process's id.
DWORD GetWindowThreadProcessId(HWND hWnd, LPDWORD lpdwProcessId);

// The pointer-sized slots: `GWL_USERDATA`, `GWL_WNDPROC`, `GWL_HWNDPARENT`
// (the parent of a child, else the owner), and the 32-bit `GWL_STYLE`,
// `GWL_EXSTYLE`, `GWL_ID`.  Set returns the previous value; a
// `GWL_HWNDPARENT` that names no window or would make a cycle: 0,
// `ERROR_INVALID_PARAMETER`.  Another
// index: 0, `ERROR_INVALID_INDEX`; an unknown window: 0,
// `ERROR_INVALID_WINDOW_HANDLE`.  A new `GWL_WNDPROC` runs after the
// window's subclass chain and reaches the old one through
// `CallWindowProcW`.
LONG_PTR GetWindowLongPtrW(HWND hWnd, int nIndex);
LONG_PTR SetWindowLongPtrW(HWND hWnd, int nIndex, LONG_PTR dwNewLong);

// The 32-bit slots only (`GWL_STYLE`, `GWL_EXSTYLE`, `GWL_ID`); a pointer
// slot: 0, `ERROR_INVALID_INDEX`.
LONG GetWindowLongW(HWND hWnd, int nIndex);
LONG SetWindowLongW(HWND hWnd, int nIndex, LONG dwNewLong);

// The parent of a child window, else its owner; NULL for none (and for a
// message-only window).
HWND GetParent(HWND hWnd);

// Sets or clears `WS_DISABLED` and, on a change, sends `WM_ENABLE` (wParam
// the new state).  Returns non-zero when the window was disabled before.
BOOL EnableWindow(HWND hWnd, BOOL bEnable);

// TRUE while the window is not disabled.
BOOL IsWindowEnabled(HWND hWnd);

// `GA_PARENT`: the parent in the window tree (NULL for a top-level window:
// the layer has no desktop window); `GA_ROOT`: the top-level window above
// it (itself when top-level); `GA_ROOTOWNER`: that root, then its owners
// to the last.  An unknown window or flag: NULL.
HWND GetAncestor(HWND hwnd, UINT gaFlags);

// Moves the window under `hWndNewParent` in the window tree (NULL: makes
// it top-level; `HWND_MESSAGE`: message-only) and returns the previous
// parent (NULL when it was top-level).  A new parent that is the window or
// below it: NULL, `ERROR_INVALID_PARAMETER`; another thread's window: NULL,
// `ERROR_ACCESS_DENIED`.
HWND SetParent(HWND hWndChild, HWND hWndNewParent);

// The desktop window.  The layer has none (see `GetAncestor`): NULL, so a
// window created with it as owner or parent is a top-level window without
// an owner.
HWND GetDesktopWindow();

// TRUE when the window and all its parents are shown (never for a
// message-only window).
BOOL IsWindowVisible(HWND hWnd);

// Copies the window's class name (truncated, NUL-terminated) into
// `lpClassName` and returns its length in units; 0 with the last error on
// failure.
int GetClassNameW(HWND hWnd, LPWSTR lpClassName, int nMaxCount);
int GetClassNameA(HWND hWnd, LPSTR lpClassName, int nMaxCount);

// The window's text, through its procedure: Set sends `WM_SETTEXT` (the
// default procedure stores the text; TRUE when the answer is non-zero); Get
// sends `WM_GETTEXT` (the default copies the stored text, truncated to
// `nMaxCount - 1` units and NUL-terminated) and returns the length copied.
// Text passes in the window's character set, converted from and to the
// caller's form.  An unknown window: FALSE or 0, `ERROR_INVALID_WINDOW_HANDLE`.
BOOL SetWindowTextW(HWND hWnd, LPCWSTR lpString);
BOOL SetWindowTextA(HWND hWnd, LPCSTR lpString);
int  GetWindowTextW(HWND hWnd, LPWSTR lpString, int nMaxCount);
int  GetWindowTextA(HWND hWnd, LPSTR lpString, int nMaxCount);

namespace winuser {

// The layer's own: the stored text itself, without messages (what the
// default procedure's `WM_SETTEXT` and `WM_GETTEXT` do).
struct WindowText {
    static BOOL set(HWND hwnd, std::u16string_view text);
    static int  getW(HWND hwnd, LPWSTR buffer, int capacity);
    static int  getA(HWND hwnd, LPSTR buffer, int capacity);
};

// Test hooks: the calling thread's next `RegisterClass` (any form), or its
// next `CreateWindowEx` (either form), fails with last error `error` and
// changes nothing.  Each hook acts once.
void failNextRegisterClass(DWORD error);
void failNextCreateWindow(DWORD error);

}  // namespace winuser

#endif
