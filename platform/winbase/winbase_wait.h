#ifndef INCLUDED_WINBASE_WAIT
#define INCLUDED_WINBASE_WAIT

// Waits on kernel objects: events, mutexes and process objects.
//
// A wait returns `WAIT_OBJECT_0` + i for the signalled object of lowest
// index i (and acquires only that one), `WAIT_ABANDONED_0` + i when that
// object is a mutex whose owner ended, `WAIT_TIMEOUT` when the time-out
// passed first, or `WAIT_FAILED` with the last error set:
// - 0 handles, more than `MAXIMUM_WAIT_OBJECTS` (64), a null array or the
//   same object twice: `ERROR_INVALID_PARAMETER`, at once;
// - waiting for all objects: `ERROR_NOT_SUPPORTED`;
// - a handle that is not open or not waitable (threads, snapshots, wait
//   registrations, the pseudo handles): `ERROR_INVALID_HANDLE`;
// - a process handle opened without `SYNCHRONIZE`: `ERROR_ACCESS_DENIED`.
// A time-out of 0 never blocks; `INFINITE` never times out; other time-outs
// are measured on the layer's clock (winbase_clock.h).  Alertable waits are
// accepted; `WAIT_IO_COMPLETION` never comes.  The wait holds its own
// reference to each object, so closing a handle meanwhile is harmless.
//
// Thread safety: any thread may wait.
//
//   HANDLE handles[] = {control, child};
//   DWORD  rc = WaitForMultipleObjectsEx(2, handles, FALSE, INFINITE, TRUE);
//   if (rc == WAIT_OBJECT_0 + 1) { /* child ended */ }

#include <winbase_types.h>

inline constexpr DWORD WAIT_OBJECT_0        = 0x00000000;
inline constexpr DWORD WAIT_ABANDONED       = 0x00000080;
inline constexpr DWORD WAIT_ABANDONED_0     = 0x00000080;
inline constexpr DWORD WAIT_IO_COMPLETION   = 0x000000C0;
inline constexpr DWORD WAIT_TIMEOUT         = 258;
inline constexpr DWORD WAIT_FAILED          = 0xFFFFFFFF;
inline constexpr DWORD MAXIMUM_WAIT_OBJECTS = 64;

DWORD WaitForSingleObject(HANDLE hHandle, DWORD dwMilliseconds);

DWORD WaitForSingleObjectEx(HANDLE hHandle, DWORD dwMilliseconds, BOOL bAlertable);

DWORD WaitForMultipleObjects(DWORD         nCount,
                             const HANDLE *lpHandles,
                             BOOL          bWaitAll,
                             DWORD         dwMilliseconds);

DWORD WaitForMultipleObjectsEx(DWORD         nCount,
                               const HANDLE *lpHandles,
                               BOOL          bWaitAll,
                               DWORD         dwMilliseconds,
                               BOOL          bAlertable);

#endif
