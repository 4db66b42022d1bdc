#ifndef INCLUDED_WINUSER_MESSAGE
#define INCLUDED_WINUSER_MESSAGE

// Per-thread message queues: posting from any thread, the blocking
// `GetMessage` loop, sends across threads, dispatch to window procedures,
// and the quit message.
//
// A thread's queue is made on first use and ends with the thread.  Posted
// messages come out first in, first out; then `WM_QUIT` once after
// `PostQuitMessage`; then `WM_TIMER` of a due timer (winuser_timer.h).
// While it waits, `GetMessage` handles what other threads send to this
// thread's windows.  A queue holds at most 10,000 waiting messages.
//
// Thread safety: posting and sending work from any thread; `GetMessage`,
// `DispatchMessage` and `GetQueueStatus` serve the calling thread's queue.
// No lock is held while a procedure runs, and an exception from a procedure
// passes out of `DispatchMessage`/`SendMessage`/`GetMessage` unchanged.
//
//   MSG msg;
//   while (GetMessageW(&msg, NULL, 0, 0) > 0) DispatchMessageW(&msg);
//   PostQuitMessage(0);   // from a procedure: ends the loop above

#include <winuser_types.h>

inline constexpr UINT QS_KEY            = 0x0001;
inline constexpr UINT QS_MOUSEMOVE      = 0x0002;
inline constexpr UINT QS_MOUSEBUTTON    = 0x0004;
inline constexpr UINT QS_POSTMESSAGE    = 0x0008;
inline constexpr UINT QS_TIMER          = 0x0010;
inline constexpr UINT QS_PAINT          = 0x0020;
inline constexpr UINT QS_SENDMESSAGE    = 0x0040;
inline constexpr UINT QS_HOTKEY         = 0x0080;
inline constexpr UINT QS_ALLPOSTMESSAGE = 0x0100;
inline constexpr UINT QS_RAWINPUT       = 0x0400;

// Posts a message to the queue of `hWnd`'s thread; a NULL window posts a
// thread message to the caller's own queue (never dispatched to a window).
// Returns FALSE with `ERROR_INVALID_WINDOW_HANDLE` for an unknown window and
// with `ERROR_NOT_ENOUGH_QUOTA` when the queue already holds 10,000.
BOOL PostMessageW(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam);
BOOL PostMessageA(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam);

// Makes the caller's next `GetMessage` return `WM_QUIT` (once) with
// `nExitCode` as its wParam, after the posted messages already waiting.
void PostQuitMessage(int nExitCode);

// Takes the next message of the calling thread's queue into `*lpMsg`,
// blocking until there is one and serving sends meanwhile.  The filters
// must be NULL, 0, 0 (no caller filters).  Returns 0 for `WM_QUIT`, -1 on
// failure (the test hook below), else non-zero.
BOOL GetMessageW(LPMSG lpMsg, HWND hWnd, UINT wMsgFilterMin, UINT wMsgFilterMax);
BOOL GetMessageA(LPMSG lpMsg, HWND hWnd, UINT wMsgFilterMin, UINT wMsgFilterMax);

// The high word: the `QS_` kinds of message queued now; the low word: the
// kinds that arrived since the last `GetQueueStatus` or `GetMessage` and are
// still there; both masked with `flags`.
DWORD GetQueueStatus(UINT flags);

inline constexpr UINT PM_NOREMOVE = 0x0000;
inline constexpr UINT PM_REMOVE   = 0x0001;
inline constexpr UINT PM_NOYIELD  = 0x0002;

// Looks at the calling thread's queue without blocking, after serving the
// sends waiting for it: the first posted message, then the first input
// message, whose window is `hWnd` (NULL: any, including thread messages)
// and whose number lies in [wMsgFilterMin, wMsgFilterMax] (0, 0: any).
// Copies it into `*lpMsg` and, with `PM_REMOVE`, takes it out.  FALSE when
// there is none (`*lpMsg` untouched).  Paint, timer and quit messages are
// only ever returned by `GetMessage`.
BOOL PeekMessageW(LPMSG lpMsg, HWND hWnd, UINT wMsgFilterMin, UINT wMsgFilterMax, UINT wRemoveMsg);

// Whether mouse-button or keyboard messages wait in the calling thread's
// queue.
BOOL GetInputState();

// The extra information of the last input message taken from the queue;
// input here carries none: 0.
LPARAM GetMessageExtraInfo();

// Waits until `hProcess` waits for input.  Processes here have no input
// queue to watch: a process handle that can be read answers 0 at once;
// any other handle `WAIT_FAILED` (0xFFFFFFFF) with the last error set.
DWORD WaitForInputIdle(HANDLE hProcess, DWORD dwMilliseconds);

// Returns TRUE for a key message (`WM_KEYDOWN`, `WM_KEYUP`, `WM_SYSKEYDOWN`,
// `WM_SYSKEYUP`) and FALSE for any other.  A key press that makes a
// character on a US keyboard layout also posts `WM_CHAR` (`WM_SYSCHAR` for
// `WM_SYSKEYDOWN`) to the message's window, with the character and the key
// message's lParam.  The character follows the thread's key state
// (`GetKeyState`): shift and caps lock for letters, shift for digits and
// punctuation, control with a letter its control code (1 to 26); control
// with alt makes none.  Keys: letters, digits, space, return, tab,
// backspace, escape, the number pad's digits and operators and the
// punctuation keys of the layout.
BOOL TranslateMessage(const MSG *lpMsg);

// Calls the procedure of `hWnd` with the message and returns its result.
// On the caller's own window the call is direct; for another thread's
// window the caller blocks until that thread handles it, serving sends to
// its own windows meanwhile.  A window gone first: 0 (an unknown window also
// sets `ERROR_INVALID_WINDOW_HANDLE`).
LRESULT SendMessageW(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam);
LRESULT SendMessageA(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam);

// Calls the procedure of `lpMsg->hwnd` and returns its result.  A
// `WM_TIMER` whose lParam is a procedure this thread gave `SetTimer` calls
// that procedure instead.  A message of no window, or of a window gone,
// gives 0; a window of another thread gives 0 and `ERROR_ACCESS_DENIED`.
LRESULT DispatchMessageW(const MSG *lpMsg);
LRESULT DispatchMessageA(const MSG *lpMsg);

namespace winuser {

// Test hook: the calling thread's next `GetMessage` fails (returns -1) with
// last error `error`.
void failNextGetMessage(DWORD error);

}  // namespace winuser

#endif
