#ifndef INCLUDED_WINUSER_PAINT
#define INCLUDED_WINUSER_PAINT

// The update rectangle of each window and the `WM_PAINT` it brings.
//
// A window that is shown (with all its parents) keeps one update rectangle
// in client coordinates.  While it is not empty the window's thread finds a
// `WM_PAINT` for it in `GetMessage` (after posted messages, input and
// `WM_QUIT`, before timers) and `GetQueueStatus` shows `QS_PAINT`; the
// message comes again until the window validates the rectangle (the default
// procedure does so for `WM_PAINT`).  Device contexts and `BeginPaint` are
// the drawing layer's, not this one's.
//
// The update area is a rectangle, not a region: invalidating two separate
// places gives their bounding rectangle, and validating a part that would
// leave a hole keeps the whole rectangle (more painting, never less).
//
// Thread safety: any thread may invalidate or validate; `UpdateWindow` and
// `RDW_UPDATENOW` paint only windows of the calling thread.
//
//   InvalidateRect(hwnd, NULL, TRUE);
//   UpdateWindow(hwnd);               // WM_PAINT now, not from the queue

#include <winuser_types.h>

struct HRGN__;
typedef HRGN__ *HRGN;

inline constexpr UINT RDW_INVALIDATE    = 0x0001;
inline constexpr UINT RDW_INTERNALPAINT = 0x0002;
inline constexpr UINT RDW_ERASE         = 0x0004;
inline constexpr UINT RDW_VALIDATE      = 0x0008;
inline constexpr UINT RDW_NOERASE       = 0x0020;
inline constexpr UINT RDW_NOCHILDREN    = 0x0040;
inline constexpr UINT RDW_ALLCHILDREN   = 0x0080;
inline constexpr UINT RDW_UPDATENOW     = 0x0100;
inline constexpr UINT RDW_ERASENOW      = 0x0200;
inline constexpr UINT RDW_FRAME         = 0x0400;
inline constexpr UINT RDW_NOFRAME       = 0x0800;

// Adds `lpRect` (client coordinates, clipped to the client area; NULL: the
// whole client area) to the update rectangle.  A window not shown keeps no
// update rectangle: TRUE and nothing changes.  Unknown window (NULL too):
// FALSE, `ERROR_INVALID_WINDOW_HANDLE`.
BOOL InvalidateRect(HWND hWnd, const RECT *lpRect, BOOL bErase);

// Takes `lpRect` (NULL: everything) out of the update rectangle.
BOOL ValidateRect(HWND hWnd, const RECT *lpRect);

// Copies the update rectangle (client coordinates; all zero when none) and
// returns TRUE when it is not empty.  `lpRect` may be NULL.
BOOL GetUpdateRect(HWND hWnd, LPRECT lpRect, BOOL bErase);

// Sends `WM_PAINT` to the window at once when its update rectangle is not
// empty.  Another thread's window: FALSE, `ERROR_ACCESS_DENIED`.
BOOL UpdateWindow(HWND hWnd);

// `RDW_INVALIDATE` or `RDW_VALIDATE` the rectangle (NULL: the client area),
// with `RDW_ALLCHILDREN` also the children's whole client areas, then with
// `RDW_UPDATENOW` paints at once like `UpdateWindow` (the window, then the
// children when `RDW_ALLCHILDREN`).  Other flags are accepted and change
// nothing.  Regions belong to the drawing layer: a non-NULL `hrgnUpdate`
// gives FALSE and `ERROR_INVALID_PARAMETER`.
BOOL RedrawWindow(HWND hWnd, const RECT *lprcUpdate, HRGN hrgnUpdate, UINT flags);

#endif
