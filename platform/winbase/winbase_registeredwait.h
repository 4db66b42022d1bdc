#ifndef INCLUDED_WINBASE_REGISTEREDWAIT
#define INCLUDED_WINBASE_REGISTEREDWAIT

// Registered waits: a callback run when an object becomes signalled, once
// (`WT_EXECUTEONLYONCE`) or, without that flag, again each time the wait
// thread finds the object signalled after the callback returned (so a
// manual-reset event left set calls back over and over until it is reset).
//
// Registrations are watched by one wait thread of the layer, which acquires
// the object (as a wait would) and then runs the callback on itself,
// outside the layer's locks, with `TimerOrWaitFired` FALSE.  Callbacks
// therefore run one at a time; a callback that blocks delays the others.
// Any number of registrations may be active.  The registration keeps its
// object alive, so closing the object's handle meanwhile is harmless.
//
// Only what the callers need is provided: `INFINITE` with any of
// `WT_EXECUTEONLYONCE`, `WT_EXECUTEINWAITTHREAD` and
// `WT_EXECUTELONGFUNCTION` (all run on the wait thread; the last is only a
// hint); other flags or a finite time-out give `ERROR_INVALID_PARAMETER`.
//
// Thread safety: any thread may register and unregister; see
// `UnregisterWaitEx` for calls from inside a callback.
//
//   HANDLE wait;
//   RegisterWaitForSingleObject(&wait, process, &onExit, this, INFINITE,
//                               WT_EXECUTEONLYONCE | WT_EXECUTEINWAITTHREAD);
//   UnregisterWaitEx(wait, INVALID_HANDLE_VALUE);   // no callback after this

#include <winbase_types.h>

inline constexpr ULONG WT_EXECUTEDEFAULT      = 0x00000000;
inline constexpr ULONG WT_EXECUTEINWAITTHREAD = 0x00000004;
inline constexpr ULONG WT_EXECUTEONLYONCE     = 0x00000008;
inline constexpr ULONG WT_EXECUTELONGFUNCTION = 0x00000010;

typedef void (*WAITORTIMERCALLBACK)(PVOID lpParameter, BOOLEAN TimerOrWaitFired);

// Registers `Callback(Context, FALSE)` to run when `hObject` is signalled
// (once, or repeatedly: see above); stores the registration's handle in
// `*phNewWaitObject`.  FALSE with `ERROR_INVALID_PARAMETER` for a null
// argument, a finite time-out or other flags; `ERROR_INVALID_HANDLE` for an object that cannot be waited
// on; `ERROR_ACCESS_DENIED` for a handle without `SYNCHRONIZE`.
BOOL RegisterWaitForSingleObject(PHANDLE             phNewWaitObject,
                                 HANDLE              hObject,
                                 WAITORTIMERCALLBACK Callback,
                                 PVOID               Context,
                                 ULONG               dwMilliseconds,
                                 ULONG               dwFlags);

// Ends the registration: no callback starts after this call begins, and its
// handle is closed.  With `CompletionEvent` `INVALID_HANDLE_VALUE`, returns
// only when no callback of it runs any more (TRUE); with NULL, returns at
// once (FALSE with `ERROR_IO_PENDING` when the callback is running).  From
// inside the registration's own callback it never waits: FALSE with
// `ERROR_IO_PENDING`.  Other completion events give
// `ERROR_INVALID_PARAMETER`; an unknown handle `ERROR_INVALID_HANDLE`.
BOOL UnregisterWaitEx(HANDLE WaitHandle, HANDLE CompletionEvent);

#endif
