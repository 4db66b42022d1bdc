#ifndef INCLUDED_WINBASE_THREAD
#define INCLUDED_WINBASE_THREAD

// Thread objects: `OpenThread` on a thread of this process.  They name the
// thread for the debugging-help stand-in (suspend, resume, context), which
// reads the thread id and the rights through `winbase::ThreadObjectUtil`;
// they cannot be waited on (a wait gives `ERROR_INVALID_HANDLE`).
//
// Thread safety: every function may be called from any thread.
//
//   HANDLE thread = OpenThread(THREAD_GET_CONTEXT, FALSE, tid);
//   DWORD id, access;
//   winbase::ThreadObjectUtil::lookup(thread, &id, &access);

#include <winbase_types.h>

inline constexpr DWORD THREAD_TERMINATE         = 0x0001;
inline constexpr DWORD THREAD_SUSPEND_RESUME    = 0x0002;
inline constexpr DWORD THREAD_GET_CONTEXT       = 0x0008;
inline constexpr DWORD THREAD_SET_CONTEXT       = 0x0010;
inline constexpr DWORD THREAD_QUERY_INFORMATION = 0x0040;
inline constexpr DWORD THREAD_ALL_ACCESS        = 0x001FFFFF;

// A handle with `dwDesiredAccess` to the thread `dwThreadId` of this
// process; NULL with `ERROR_INVALID_PARAMETER` when this process has no
// such thread.  `bInheritHandle` is ignored.
HANDLE OpenThread(DWORD dwDesiredAccess, BOOL bInheritHandle, DWORD dwThreadId);

// The id of the thread of `Thread` (a thread handle or `GetCurrentThread()`),
// or 0 with `ERROR_INVALID_HANDLE`.
DWORD GetThreadId(HANDLE Thread);

namespace winbase {

struct ThreadObjectUtil {
    // Stores the thread id and the handle's rights of the thread handle
    // `thread` (the pseudo handle gives the calling thread, all rights);
    // false with `ERROR_INVALID_HANDLE` when it is not one.
    static bool lookup(HANDLE thread, DWORD *threadId, DWORD *access);
};

}  // namespace winbase

#endif
