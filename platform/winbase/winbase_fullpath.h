#ifndef INCLUDED_WINBASE_FULLPATH
#define INCLUDED_WINBASE_FULLPATH

// The absolute form of a path: a relative path is taken from the current
// directory; "." and ".." are resolved by their text alone and repeated
// separators fold into one.  Links are not resolved and the file need not
// exist.  Paths are POSIX paths in UTF-16.
//
// Thread safety: any thread (the current directory is the process's).
//
//   WCHAR full[MAX_PATH];
//   GetFullPathNameW(u"logs/../app.log", MAX_PATH, full, nullptr);  // "<cwd>/app.log"

#include <winbase_types.h>

// Writes the absolute form of `lpFileName` with its terminator into
// `lpBuffer` and returns its length (without the terminator), setting
// `*lpFilePart` (when given) to its last name, or NULL when it ends with a
// separator.  A buffer of fewer than length + 1 units: nothing written,
// the units needed (with the terminator) returned.  A null or empty name:
// 0, `ERROR_INVALID_NAME`; no current directory: 0 with its error.
DWORD GetFullPathNameW(LPCWSTR lpFileName, DWORD nBufferLength, LPWSTR lpBuffer,
                       LPWSTR *lpFilePart);

inline constexpr DWORD ERROR_INVALID_NAME = 123;

#endif
