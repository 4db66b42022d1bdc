#ifndef INCLUDED_WINUSER_TYPES
#define INCLUDED_WINUSER_TYPES

// The handle, message and procedure types of the window layer, with the
// message numbers and error codes its callers name.  Built on the shared
// scalar types of winbase.
//
// Window handles are small non-zero numbers below 2^31 (callers carry them
// as 32-bit integers); a destroyed window's handle is not handed out again
// soon, so a stale handle fails with `ERROR_INVALID_WINDOW_HANDLE`.
//
//   MSG msg;
//   while (GetMessageW(&msg, NULL, 0, 0) > 0) DispatchMessageW(&msg);
//   PostMessageW(hwnd, WM_USER + 1, 0, 0);

#include <winbase_lasterror.h>
#include <winbase_types.h>

struct HICON__;
typedef HICON__ *HICON;
typedef HICON    HCURSOR;
struct HBRUSH__;
typedef HBRUSH__ *HBRUSH;
struct HMENU__;
typedef HMENU__ *HMENU;
typedef WORD     ATOM;

typedef LRESULT (*WNDPROC)(HWND, UINT, WPARAM, LPARAM);
typedef void (*TIMERPROC)(HWND, UINT, UINT_PTR, DWORD);

struct MSG {
    HWND   hwnd;
    UINT   message;
    WPARAM wParam;
    LPARAM lParam;
    DWORD  time;
    POINT  pt;
};
typedef MSG *LPMSG;

// The parent that makes a window message-only: never visible or found, yet
// served messages and timers.
const HWND HWND_MESSAGE = reinterpret_cast<HWND>(static_cast<LONG_PTR>(-3));

inline constexpr UINT WM_NULL        = 0x0000;
inline constexpr UINT WM_CREATE      = 0x0001;
inline constexpr UINT WM_DESTROY     = 0x0002;
inline constexpr UINT WM_MOVE        = 0x0003;
inline constexpr UINT WM_SIZE        = 0x0005;
inline constexpr UINT WM_ENABLE      = 0x000A;
inline constexpr UINT WM_SETTEXT     = 0x000C;
inline constexpr UINT WM_GETTEXT     = 0x000D;
inline constexpr UINT WM_PAINT       = 0x000F;
inline constexpr UINT WM_CLOSE       = 0x0010;
inline constexpr UINT WM_QUIT        = 0x0012;
inline constexpr UINT WM_NCCREATE    = 0x0081;
inline constexpr UINT WM_NCDESTROY   = 0x0082;
inline constexpr UINT WM_NCCALCSIZE  = 0x0083;
inline constexpr UINT WM_NCLBUTTONDOWN = 0x00A1;
inline constexpr UINT WM_KEYDOWN     = 0x0100;
inline constexpr UINT WM_KEYUP       = 0x0101;
inline constexpr UINT WM_CHAR        = 0x0102;
inline constexpr UINT WM_SYSKEYDOWN  = 0x0104;
inline constexpr UINT WM_SYSKEYUP    = 0x0105;
inline constexpr UINT WM_SYSCHAR     = 0x0106;
inline constexpr UINT WM_TIMER       = 0x0113;
inline constexpr UINT WM_USER        = 0x0400;

// Messages that window procedures route on (nothing in the layer makes
// them but a caller's SendMessage or PostMessage).
inline constexpr UINT WM_QUERYENDSESSION      = 0x0011;
inline constexpr UINT WM_ERASEBKGND           = 0x0014;
inline constexpr UINT WM_ENDSESSION           = 0x0016;
inline constexpr UINT WM_INPUTLANGCHANGE      = 0x0051;
inline constexpr UINT WM_DEADCHAR             = 0x0103;
inline constexpr UINT WM_SYSDEADCHAR          = 0x0107;
inline constexpr UINT WM_UNICHAR              = 0x0109;
inline constexpr UINT WM_IME_STARTCOMPOSITION = 0x010D;
inline constexpr UINT WM_IME_ENDCOMPOSITION   = 0x010E;
inline constexpr UINT WM_IME_COMPOSITION      = 0x010F;
inline constexpr UINT WM_IME_SETCONTEXT       = 0x0281;
inline constexpr UINT WM_PRINTCLIENT          = 0x0318;

inline constexpr WPARAM VK_ESCAPE = 0x1B;

inline constexpr DWORD ERROR_INVALID_WINDOW_HANDLE = 1400;
inline constexpr DWORD ERROR_CANNOT_FIND_WND_CLASS = 1407;
inline constexpr DWORD ERROR_CLASS_ALREADY_EXISTS  = 1410;
inline constexpr DWORD ERROR_CLASS_DOES_NOT_EXIST  = 1411;
inline constexpr DWORD ERROR_CLASS_HAS_WINDOWS     = 1412;
inline constexpr DWORD ERROR_INVALID_INDEX         = 1413;
inline constexpr DWORD ERROR_NOT_ENOUGH_QUOTA      = 1816;

#endif
