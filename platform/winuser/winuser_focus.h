#ifndef INCLUDED_WINUSER_FOCUS
#define INCLUDED_WINUSER_FOCUS

// Activation, keyboard focus and mouse capture.
//
// Each thread has an active top-level window, a focus window and a capture
// window; the process has one foreground window.  Activating sends the
// window losing activation `WM_NCACTIVATE` (FALSE) and `WM_ACTIVATE`
// (`WA_INACTIVE`), then the new one `WM_NCACTIVATE` (TRUE) and
// `WM_ACTIVATE` (`WA_ACTIVE`), each with the other window as lParam; the
// default procedure answers `WM_ACTIVATE` by focusing the window.  Moving
// the focus sends `WM_KILLFOCUS` to the old window, then `WM_SETFOCUS` to
// the new one, each with the other as wParam.  Focusing a window activates
// its top-level window first.  A destroyed window gives up activation,
// focus and capture without messages.
//
// A test hook puts "another program" in front: while it is there the
// foreground, active and focus getters give NULL and `SetForegroundWindow`
// fails; clearing it gives the windows back.
//
// Thread safety: the setters act for the calling thread's windows only
// (another thread's window: NULL or FALSE, `ERROR_ACCESS_DENIED`); the
// getters answer for the calling thread.
//
//   SetFocus(edit);            // activates the edit's top-level window first
//   SetCapture(hwnd); ... ReleaseCapture();

#include <winuser_types.h>

inline constexpr WPARAM WA_INACTIVE    = 0;
inline constexpr WPARAM WA_ACTIVE      = 1;
inline constexpr WPARAM WA_CLICKACTIVE = 2;

inline constexpr UINT WM_CAPTURECHANGED = 0x0215;

struct GUITHREADINFO {
    DWORD cbSize;
    DWORD flags;
    HWND  hwndActive;
    HWND  hwndFocus;
    HWND  hwndCapture;
    HWND  hwndMenuOwner;
    HWND  hwndMoveSize;
    HWND  hwndCaret;
    RECT  rcCaret;
};

// Makes a top-level window of the calling thread active (and foreground);
// NULL deactivates.  Returns the previously active window.
HWND SetActiveWindow(HWND hWnd);
HWND GetActiveWindow();

// Gives the keyboard focus to a window of the calling thread (NULL: to
// none) and returns the previous focus window.  A disabled window: NULL,
// `ERROR_ACCESS_DENIED`, nothing changes.
HWND SetFocus(HWND hWnd);
HWND GetFocus();

// The foreground window; setting it activates it on the calling thread.
BOOL SetForegroundWindow(HWND hWnd);
HWND GetForegroundWindow();

// Captures the mouse for a window of the calling thread; the window losing
// the capture gets `WM_CAPTURECHANGED` (lParam the new one).  Returns the
// previous capture window.
HWND SetCapture(HWND hWnd);
BOOL ReleaseCapture();
HWND GetCapture();

// The active, focus and capture windows of thread `idThread` (0: the
// foreground window's thread).  `cbSize` must be set.
BOOL GetGUIThreadInfo(DWORD idThread, GUITHREADINFO *pgui);

// Input of two threads is not joined: TRUE, no effect (the calls are
// counted for tests: `winuser::attachThreadInputCalls`).
BOOL AttachThreadInput(DWORD idAttach, DWORD idAttachTo, BOOL fAttach);

inline constexpr DWORD ASFW_ANY = 0xFFFFFFFF;

// Lets process `dwProcessId` (`ASFW_ANY`: every process) set the
// foreground window.  There is no foreground lock between programs here:
// TRUE, no effect (the calls are counted: `winuser::allowSetForegroundCalls`).
BOOL AllowSetForegroundWindow(DWORD dwProcessId);

inline constexpr DWORD FLASHW_STOP      = 0;
inline constexpr DWORD FLASHW_CAPTION   = 0x00000001;
inline constexpr DWORD FLASHW_TRAY      = 0x00000002;
inline constexpr DWORD FLASHW_ALL       = 0x00000003;
inline constexpr DWORD FLASHW_TIMER     = 0x00000004;
inline constexpr DWORD FLASHW_TIMERNOFG = 0x0000000C;

struct FLASHWINFO {
    UINT  cbSize;
    HWND  hwnd;
    DWORD dwFlags;
    UINT  uCount;
    DWORD dwTimeout;
};

// Flashes a window's caption or task-bar button.  Nothing is drawn here:
// the last request is kept for tests (`winuser::lastFlash`).  Returns
// whether the window was drawn active before the call; an unknown window
// or a `cbSize` other than `sizeof(FLASHWINFO)`: FALSE with
// `ERROR_INVALID_PARAMETER` or `ERROR_INVALID_WINDOW_HANDLE`.
BOOL FlashWindowEx(const FLASHWINFO *pfwi);

namespace winuser {

// Test hooks: the calls of `AllowSetForegroundWindow` so far, and the
// last request `FlashWindowEx` accepted.
int        allowSetForegroundCalls();
FLASHWINFO lastFlash();

// For the input layer: activates the top-level window of `hwnd` (a window
// of the calling thread) with `how` (`WA_CLICKACTIVE` for a click).
HWND activateWindow(HWND hwnd, WPARAM how);

// Test hook: the number of `AttachThreadInput` calls so far.
int attachThreadInputCalls();

// Test hook: another program takes (true) or gives back (false) the
// foreground.
void setOtherProgramInFront(bool inFront);

}  // close namespace winuser

#endif
