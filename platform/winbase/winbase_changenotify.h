#ifndef INCLUDED_WINBASE_CHANGENOTIFY
#define INCLUDED_WINBASE_CHANGENOTIFY

// Directory change notifications over inotify: a waitable handle that is
// signalled while its inotify descriptor holds events the program has not
// taken, and stays signalled until `FindNextChangeNotification` takes them
// (a wait does not reset it).  Changes after that signal it again.
//
// The filter's bits become inotify masks: `FILE_NOTIFY_CHANGE_FILE_NAME`
// and `FILE_NOTIFY_CHANGE_DIR_NAME` creations, deletions and renames;
// `FILE_NOTIFY_CHANGE_ATTRIBUTES` and `FILE_NOTIFY_CHANGE_SECURITY`
// attribute changes; `FILE_NOTIFY_CHANGE_SIZE` and
// `FILE_NOTIFY_CHANGE_LAST_WRITE` writes (the latter also a close after
// writing); `FILE_NOTIFY_CHANGE_LAST_ACCESS` reads; `FILE_NOTIFY_CHANGE_CREATION`
// creations.  inotify does not tell files from folders for the filter:
// either name bit reports both.  `bWatchSubtree` adds a watch for each
// folder below the path present at the call (folders made later are not
// watched).  Each handle has a thread of its own that wakes the waiters
// when events arrive.
//
// Failures: `INVALID_HANDLE_VALUE` with `ERROR_INVALID_PARAMETER` (a null
// path, a filter of no known bit), `ERROR_PATH_NOT_FOUND` (no such folder)
// or the mapped errno (inotify refused: too many watches, no access).
//
// Thread safety: any thread.
//
//   HANDLE change = FindFirstChangeNotificationW(u"/tmp/in", FALSE,
//                                                FILE_NOTIFY_CHANGE_FILE_NAME);
//   if (WaitForSingleObject(change, 0) == WAIT_OBJECT_0) {
//       FindNextChangeNotification(change);   // re-arm
//   }
//   FindCloseChangeNotification(change);

#include <winbase_types.h>

inline constexpr DWORD FILE_NOTIFY_CHANGE_FILE_NAME   = 0x00000001;
inline constexpr DWORD FILE_NOTIFY_CHANGE_DIR_NAME    = 0x00000002;
inline constexpr DWORD FILE_NOTIFY_CHANGE_ATTRIBUTES  = 0x00000004;
inline constexpr DWORD FILE_NOTIFY_CHANGE_SIZE        = 0x00000008;
inline constexpr DWORD FILE_NOTIFY_CHANGE_LAST_WRITE  = 0x00000010;
inline constexpr DWORD FILE_NOTIFY_CHANGE_LAST_ACCESS = 0x00000020;
inline constexpr DWORD FILE_NOTIFY_CHANGE_CREATION    = 0x00000040;
inline constexpr DWORD FILE_NOTIFY_CHANGE_SECURITY    = 0x00000100;

HANDLE FindFirstChangeNotificationW(LPCWSTR lpPathName, BOOL bWatchSubtree, DWORD dwNotifyFilter);

// Takes the events present and re-arms the handle: TRUE, or FALSE with
// `ERROR_INVALID_HANDLE` for a handle that is no change notification.
BOOL FindNextChangeNotification(HANDLE hChangeHandle);

// Closes the handle: TRUE, or FALSE with `ERROR_INVALID_HANDLE`.
BOOL FindCloseChangeNotification(HANDLE hChangeHandle);

namespace winbase {

struct ChangeNotifyUtil {
    // The inotify mask of `filter` (0 when it has no known bit).
    static unsigned int maskOf(DWORD filter);
};

}  // namespace winbase

#endif
