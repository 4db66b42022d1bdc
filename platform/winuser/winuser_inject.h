#ifndef INCLUDED_WINUSER_INJECT
#define INCLUDED_WINUSER_INJECT

// Input messages made by tests: key presses and mouse events routed to the
// window that would get them, through its thread's input queue (taken by
// `GetMessage` after posted messages, shown by `GetQueueStatus` as
// `QS_KEY`, `QS_MOUSEMOVE` and `QS_MOUSEBUTTON`).
//
// Keys go to the foreground thread's focus window (else its active
// window).  Mouse events move the cursor, then go to the calling thread's
// capture window, else to the frontmost shown, enabled window under the
// point, asked with `WM_NCHITTEST` (a window answering `HTTRANSPARENT`
// passes the event to the windows below it).  The target first gets
// `WM_SETCURSOR`; a button press on a window whose top-level window is not
// active sends `WM_MOUSEACTIVATE` and, unless the answer is
// `MA_NOACTIVATE` or `MA_NOACTIVATEANDEAT`, activates it with
// `WA_CLICKACTIVE` (the `...ANDEAT` answers drop the press).  A click also
// takes the foreground back from "another program".  Client events carry
// client coordinates and the given `MK_` flags; events over the frame
// become their non-client forms with the hit-test code and screen
// coordinates.  The wheel goes to the focus window with screen
// coordinates.
//
// An injected key moves the process-wide key state at once
// (`GetAsyncKeyState`, `GetKeyboardState`) and the target thread's
// (`GetKeyState`) when that thread takes the message.
//
// Thread safety: call from the thread that owns the windows concerned
// (activation by a click happens only on the caller's thread).
//
//   winuser::InjectTestHook::mouse(WM_LBUTTONDOWN, POINT{120, 80}, MK_LBUTTON);
//   MSG msg; GetMessageW(&msg, NULL, 0, 0);   // the press, in client coordinates

#include <winuser_types.h>

inline constexpr UINT WM_SETCURSOR      = 0x0020;
inline constexpr UINT WM_NCMOUSEMOVE    = 0x00A0;
inline constexpr UINT WM_MOUSEMOVE      = 0x0200;
inline constexpr UINT WM_LBUTTONDOWN    = 0x0201;
inline constexpr UINT WM_LBUTTONUP      = 0x0202;
inline constexpr UINT WM_LBUTTONDBLCLK  = 0x0203;
inline constexpr UINT WM_RBUTTONDOWN    = 0x0204;
inline constexpr UINT WM_RBUTTONDBLCLK  = 0x0206;
inline constexpr UINT WM_MBUTTONDOWN    = 0x0207;
inline constexpr UINT WM_MBUTTONUP      = 0x0208;
inline constexpr UINT WM_MBUTTONDBLCLK  = 0x0209;
inline constexpr UINT WM_MOUSEWHEEL     = 0x020A;
inline constexpr UINT WM_MOUSEHWHEEL    = 0x020E;

inline constexpr WPARAM MK_LBUTTON = 0x0001;
inline constexpr WPARAM MK_RBUTTON = 0x0002;
inline constexpr WPARAM MK_SHIFT   = 0x0004;
inline constexpr WPARAM MK_CONTROL = 0x0008;
inline constexpr WPARAM MK_MBUTTON = 0x0010;

inline constexpr LRESULT MA_ACTIVATEANDEAT   = 2;
inline constexpr LRESULT MA_NOACTIVATEANDEAT = 4;

inline constexpr UINT WM_NCMOUSELEAVE = 0x02A2;
inline constexpr UINT WM_MOUSELEAVE   = 0x02A3;

inline constexpr DWORD TME_LEAVE     = 0x00000002;
inline constexpr DWORD TME_NONCLIENT = 0x00000010;
inline constexpr DWORD TME_CANCEL    = 0x80000000;

struct TRACKMOUSEEVENT {
    DWORD cbSize;
    DWORD dwFlags;
    HWND  hwndTrack;
    DWORD dwHoverTime;
};
typedef TRACKMOUSEEVENT *LPTRACKMOUSEEVENT;

// `TME_LEAVE` asks for one `WM_MOUSELEAVE` (with `TME_NONCLIENT`: one
// `WM_NCMOUSELEAVE`) when an injected mouse event next goes elsewhere than
// the window's client area (its frame); posted at once when the cursor is
// not there now.  `TME_CANCEL` with `TME_LEAVE` stops it.  `TME_NONCLIENT`
// alone, or no `TME_LEAVE`, tracks nothing.  A wrong `cbSize` or unknown
// window: FALSE, `ERROR_INVALID_PARAMETER` / `ERROR_INVALID_WINDOW_HANDLE`.
BOOL TrackMouseEvent(LPTRACKMOUSEEVENT lpEventTrack);

// The cursor position the last mouse event left (initially the screen's
// centre, 960, 540).
BOOL GetCursorPos(POINT *lpPoint);

// Moves the cursor to (`X`, `Y`) without a mouse event.
BOOL SetCursorPos(int X, int Y);

namespace winuser {

struct InjectTestHook {
    // A key press (`down`) or release of virtual key `vk`; `system` makes it
    // `WM_SYSKEYDOWN`/`WM_SYSKEYUP`.  Returns the window it went to, NULL
    // when no window of this process has the focus.
    static HWND key(WPARAM vk, bool down, bool system = false);

    // A mouse event `message` (`WM_MOUSEMOVE`, a button message, or
    // `WM_MOUSEWHEEL` with `wheelDelta`) at screen point `screen` with the
    // `MK_` flags `keys`.  Returns the window it went to, NULL when none
    // (nothing there, or the press was eaten).
    static HWND mouse(UINT message, POINT screen, WPARAM keys = 0, short wheelDelta = 0);
};

}  // close namespace winuser

#endif
