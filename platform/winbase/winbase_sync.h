#ifndef INCLUDED_WINBASE_SYNC
#define INCLUDED_WINBASE_SYNC

// Events and mutexes: unnamed, process-local kernel objects behind handles.
//
// Events are manual-reset (stay signalled until `ResetEvent`; `SetEvent`
// releases every waiter) or auto-reset (`SetEvent` releases one waiter, the
// wait that takes it resets it).  Mutexes are recursive and owned by a
// thread; only the owner releases them.  A thread that ends while it owns a
// mutex, however it was made, abandons it: the next thread that acquires it
// owns it and is told so once, by `WAIT_ABANDONED_0` + index.
//
// Named objects are not provided: a name gives NULL and
// `ERROR_NOT_SUPPORTED`, never a silently local object.  Security
// attributes and their inheritance flag are ignored.
//
// Thread safety: every function may be called from any thread.
//
//   HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);  // auto
//   SetEvent(event);
//   WaitForSingleObject(event, INFINITE);                         // resets it

#include <winbase_types.h>

inline constexpr DWORD SYNCHRONIZE        = 0x00100000;
inline constexpr DWORD EVENT_MODIFY_STATE = 0x0002;
inline constexpr DWORD EVENT_ALL_ACCESS   = 0x001F0003;
inline constexpr DWORD MUTEX_ALL_ACCESS   = 0x001F0001;

// A new event: manual-reset when `bManualReset`, signalled when
// `bInitialState`.  NULL with `ERROR_NOT_SUPPORTED` when `lpName` is given.
HANDLE CreateEventW(LPSECURITY_ATTRIBUTES lpEventAttributes,
                    BOOL                  bManualReset,
                    BOOL                  bInitialState,
                    LPCWSTR               lpName);

// Signals the event.  FALSE with `ERROR_INVALID_HANDLE` when `hEvent` is not
// an open event.
BOOL SetEvent(HANDLE hEvent);

// Makes the event non-signalled.  Errors as `SetEvent`.
BOOL ResetEvent(HANDLE hEvent);

// A new mutex, owned by the calling thread when `bInitialOwner`.  NULL with
// `ERROR_NOT_SUPPORTED` when `lpName` is given.
HANDLE CreateMutexW(LPSECURITY_ATTRIBUTES lpMutexAttributes,
                    BOOL                  bInitialOwner,
                    LPCWSTR               lpName);

// Releases one level of the calling thread's ownership.  FALSE with
// `ERROR_NOT_OWNER` when the caller does not own it, `ERROR_INVALID_HANDLE`
// when `hMutex` is not an open mutex.
BOOL ReleaseMutex(HANDLE hMutex);

#endif
