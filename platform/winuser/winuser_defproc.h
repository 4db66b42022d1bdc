#ifndef INCLUDED_WINUSER_DEFPROC
#define INCLUDED_WINUSER_DEFPROC

// What `DefWindowProcW`/`DefWindowProcA` do beyond creation and closing:
// the non-client frame, the position protocol's defaults, activation,
// system commands, and window texts in the caller's character set.
//
// Non-client metrics (written down, no themes): a window with
// `WS_THICKFRAME` has an 8-pixel sizing frame, else one with `WS_BORDER` a
// 1-pixel border; `WS_CAPTION` adds a 23-pixel caption under the top edge.
// The default `WM_NCCALCSIZE` takes these out of the window rectangle, and
// the default `WM_NCHITTEST` names the part under a screen point.
//
// The other defaults: `WM_WINDOWPOSCHANGED` sends `WM_MOVE` and `WM_SIZE`
// (kind by show state) unless `SWP_NOMOVE`/`SWP_NOSIZE`; `WM_ACTIVATE`
// (not `WA_INACTIVE`) focuses the window; `WM_NCACTIVATE` TRUE;
// `WM_RBUTTONUP` sends `WM_CONTEXTMENU` (the window, the screen point);
// `WM_MOUSEACTIVATE` asks the parent, else `MA_ACTIVATE`; `WM_SYSCOMMAND`
// closes, maximizes, minimizes and restores; a double click on the caption
// maximizes or restores; `WM_SETTEXT`, `WM_GETTEXT` and
// `WM_GETTEXTLENGTH` work on the window's text, in UTF-16 through the W
// form and UTF-8 through the A form (lengths in those units).

#include <winuser_types.h>

inline constexpr UINT WM_GETTEXTLENGTH   = 0x000E;
inline constexpr UINT WM_MOUSEACTIVATE   = 0x0021;
inline constexpr UINT WM_CONTEXTMENU     = 0x007B;
inline constexpr UINT WM_NCHITTEST       = 0x0084;
inline constexpr UINT WM_NCLBUTTONDBLCLK = 0x00A3;
inline constexpr UINT WM_SYSCOMMAND      = 0x0112;
inline constexpr UINT WM_RBUTTONUP       = 0x0205;

inline constexpr DWORD WS_BORDER     = 0x00800000;
inline constexpr DWORD WS_CAPTION    = 0x00C00000;
inline constexpr DWORD WS_THICKFRAME = 0x00040000;

// Kept and reported; the layer draws no menu or boxes.
inline constexpr DWORD WS_SYSMENU     = 0x00080000;
inline constexpr DWORD WS_MINIMIZEBOX = 0x00020000;
inline constexpr DWORD WS_MAXIMIZEBOX = 0x00010000;
inline constexpr DWORD WS_OVERLAPPEDWINDOW =
    WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | WS_MINIMIZEBOX | WS_MAXIMIZEBOX;

inline constexpr LRESULT HTNOWHERE      = 0;
inline constexpr LRESULT HTCLIENT       = 1;
inline constexpr LRESULT HTCAPTION      = 2;
inline constexpr LRESULT HTLEFT         = 10;
inline constexpr LRESULT HTRIGHT        = 11;
inline constexpr LRESULT HTTOP          = 12;
inline constexpr LRESULT HTTOPLEFT      = 13;
inline constexpr LRESULT HTTOPRIGHT     = 14;
inline constexpr LRESULT HTBOTTOM       = 15;
inline constexpr LRESULT HTBOTTOMLEFT   = 16;
inline constexpr LRESULT HTBOTTOMRIGHT  = 17;
inline constexpr LRESULT HTBORDER       = 18;
inline constexpr LRESULT HTTRANSPARENT  = -1;

inline constexpr LRESULT MA_ACTIVATE   = 1;
inline constexpr LRESULT MA_NOACTIVATE = 3;

inline constexpr WPARAM SC_MINIMIZE = 0xF020;
inline constexpr WPARAM SC_MAXIMIZE = 0xF030;
inline constexpr WPARAM SC_CLOSE    = 0xF060;
inline constexpr WPARAM SC_RESTORE  = 0xF120;

inline constexpr int SM_CXSCREEN      = 0;
inline constexpr int SM_CYSCREEN      = 1;
inline constexpr int SM_CYCAPTION     = 4;
inline constexpr int SM_CXBORDER      = 5;
inline constexpr int SM_CYBORDER      = 6;
inline constexpr int SM_CXSIZEFRAME   = 32;
inline constexpr int SM_CYSIZEFRAME   = 33;
inline constexpr int SM_CMONITORS     = 80;

// The written-down metrics above and the primary monitor's size; 0 for others.
int GetSystemMetrics(int nIndex);

namespace winuser {

// The defaults above; `unicode` says which form was called.
LRESULT defaultHandling(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, bool unicode);

}  // close namespace winuser

#endif
