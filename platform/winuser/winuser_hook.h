#ifndef INCLUDED_WINUSER_HOOK
#define INCLUDED_WINUSER_HOOK

// The low-level mouse hook of the window layer.  A hook procedure set with
// `SetWindowsHookExW(WH_MOUSE_LL, ...)` is called for the mouse events that
// this process injects with `winuser::InjectTestHook::mouse`, before the
// event is routed to a window, and only when the injecting thread is the
// thread that installed the hook (a low-level hook runs on its installing
// thread; there is no desktop-wide input here, so events of other programs
// never reach it).  Procedures of several hooks run newest first, each
// expected to pass the event on with `CallNextHookEx`; the event is routed
// whatever they answer.
//
// Thread safety: the hook table is guarded; procedures run without the
// lock held, so they may install or remove hooks.
//
//   HHOOK hook = SetWindowsHookExW(WH_MOUSE_LL, &proc, nullptr, 0);
//   winuser::InjectTestHook::mouse(WM_MOUSEMOVE, POINT{5, 6});  // proc(HC_ACTION, WM_MOUSEMOVE, &data)
//   UnhookWindowsHookEx(hook);

#include <winuser_messagenumbers.h>
#include <winuser_types.h>

struct HHOOK__;
typedef HHOOK__ *HHOOK;

typedef LRESULT (*HOOKPROC)(int nCode, WPARAM wParam, LPARAM lParam);

inline constexpr int WH_MOUSE_LL = 14;
inline constexpr int HC_ACTION   = 0;

inline constexpr DWORD ERROR_INVALID_HOOK_HANDLE = 1404;
inline constexpr DWORD ERROR_INVALID_HOOK_FILTER = 1426;

// Installs `lpfn` for `idHook`; only `WH_MOUSE_LL` exists (another kind:
// NULL and `ERROR_INVALID_HOOK_FILTER`; a null procedure: NULL and
// `ERROR_INVALID_PARAMETER`).  `hmod` and `dwThreadId` are accepted and
// not used.
HHOOK SetWindowsHookExW(int idHook, HOOKPROC lpfn, HINSTANCE hmod, DWORD dwThreadId);

// Removes `hhk` (unknown: FALSE and `ERROR_INVALID_HOOK_HANDLE`).
BOOL UnhookWindowsHookEx(HHOOK hhk);

// Passes the event on: 0, as at the end of the chain.
LRESULT CallNextHookEx(HHOOK hhk, int nCode, WPARAM wParam, LPARAM lParam);

namespace winuser {

struct MouseHooks {
    // Calls the procedures of the calling thread's hooks with `message`
    // and `data`, newest first.
    static void run(UINT message, const MSLLHOOKSTRUCT &data);

    // The number of hooks installed (for tests).
    static int count();
};

}  // close namespace winuser

#endif
