#ifndef INCLUDED_WINUSER_TIMER
#define INCLUDED_WINUSER_TIMER

// Timers of windows and threads, read by `GetMessage` on the layer's clock
// (winbase's `GetTickCount64`; tests install its manual clock, and moving
// that clock wakes a waiting `GetMessage`).
//
// A due timer yields one `WM_TIMER` (wParam the id, lParam the procedure or
// 0) when no posted message or quit waits; however long the thread was busy
// there is never more than one pending, and the next period starts when the
// message is taken.
//
// Thread safety: `SetTimer` on a window only from the window's thread;
// `KillTimer` from any thread.
//
//   SetTimer(hwnd, 1, 3000, NULL);      // WM_TIMER wParam 1 every 3 s
//   UINT_PTR id = SetTimer(NULL, 0, 100, &onTick);
//   KillTimer(hwnd, 1);

#include <winuser_types.h>

inline constexpr UINT USER_TIMER_MINIMUM = 0x0000000A;
inline constexpr UINT USER_TIMER_MAXIMUM = 0x7FFFFFFF;

// Starts (or, for the same window and id, restarts) a timer of `uElapse`
// milliseconds, clamped to [10, 0x7FFFFFFF], and returns its id.  A NULL
// window makes a timer of the calling thread: `nIDEvent` restarts that
// thread timer if it exists, else a fresh id is chosen and returned.  An
// unknown window: 0, `ERROR_INVALID_WINDOW_HANDLE`; another thread's
// window: 0, `ERROR_ACCESS_DENIED`.
UINT_PTR SetTimer(HWND hWnd, UINT_PTR nIDEvent, UINT uElapse, TIMERPROC lpTimerFunc);

// Stops the timer; FALSE if there is none of that window (or of the calling
// thread, for NULL) and id.
BOOL KillTimer(HWND hWnd, UINT_PTR uIDEvent);

#endif
