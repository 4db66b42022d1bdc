#ifndef INCLUDED_WINUSER_SESSION
#define INCLUDED_WINUSER_SESSION

// Terminal-services session notifications: the pseudo-module
// "wtsapi32.dll" (loadable through winbase's loader, unloaded by the last
// `FreeLibrary`) exports `WTSRegisterSessionNotification` and
// `WTSUnRegisterSessionNotification`, which callers look up by name.
// There are no sessions here: a test announces a change with
// `winuser::SessionTestHook::notify`, which sends `WM_WTSSESSION_CHANGE`
// to every registered window that still exists.
//
// The exports: register (window, `NOTIFY_FOR_THIS_SESSION` or
// `NOTIFY_FOR_ALL_SESSIONS`) gives TRUE, or FALSE with
// `ERROR_INVALID_WINDOW_HANDLE` for a window that does not exist or
// `ERROR_INVALID_PARAMETER` for another flag; unregister gives TRUE for a
// registered window, else FALSE with `ERROR_INVALID_PARAMETER`.  A window
// registered twice is notified once.
//
// Thread safety: any thread; `notify` sends, so each window's procedure
// runs on its own thread.
//
//   typedef BOOL (*RegisterFn)(HWND, DWORD);
//   auto reg = reinterpret_cast<RegisterFn>(GetProcAddress(LoadLibraryA("wtsapi32.dll"),
//                                                          "WTSRegisterSessionNotification"));
//   reg(hwnd, NOTIFY_FOR_THIS_SESSION);

#include <winuser_types.h>

inline constexpr UINT WM_WTSSESSION_CHANGE = 0x02B1;

inline constexpr DWORD NOTIFY_FOR_THIS_SESSION = 0;
inline constexpr DWORD NOTIFY_FOR_ALL_SESSIONS = 1;

inline constexpr WPARAM WTS_CONSOLE_CONNECT    = 0x1;
inline constexpr WPARAM WTS_CONSOLE_DISCONNECT = 0x2;
inline constexpr WPARAM WTS_SESSION_LOCK       = 0x7;
inline constexpr WPARAM WTS_SESSION_UNLOCK     = 0x8;

namespace winuser {

struct SessionTestHook {
    // Sends `WM_WTSSESSION_CHANGE` (`event`, `sessionId`) to each
    // registered window that exists and returns how many got it.
    static int notify(WPARAM event, LPARAM sessionId = 1);

    // Whether `window` is registered now.
    static bool isRegistered(HWND window);

    // The next register (`registration`) or unregister call fails once
    // with last error `error`, changing nothing.
    static void failNext(bool registration, DWORD error);
};

}  // close namespace winuser

#endif
