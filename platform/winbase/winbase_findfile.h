#ifndef INCLUDED_WINBASE_FINDFILE
#define INCLUDED_WINBASE_FINDFILE

// Directory searches, file attributes and the drive list over POSIX
// directories: `FindFirstFileW` reads the directory of its pattern with
// readdir, matches each name with fnmatch and describes it with lstat.
//
// - A pattern is a directory path and a last component that may hold `*`
//   and `?`; "*.*" matches every name (dots are not special: "." and ".."
//   come back like any other name).  A last component without wildcards
//   names one entry.  Names match as the file system stores them (with
//   case).  A missing directory: `ERROR_PATH_NOT_FOUND`; no match:
//   `ERROR_FILE_NOT_FOUND`; the end of a search: `ERROR_NO_MORE_FILES`.
// - Names are UTF-8 on disk; a name that is not valid UTF-8 comes back with
//   U+FFFD for each byte that does not start a valid sequence.
// - `FILETIME`s are (seconds + 11644473600) x 10^7 + nanoseconds / 100 of
//   the change (creation: the status change time, the nearest there is),
//   access and modification times; the size is the link's own for a
//   symbolic link, which is also `FILE_ATTRIBUTE_REPARSE_POINT` with the
//   tag `IO_REPARSE_TAG_SYMLINK` in `dwReserved0`.
// - Attributes: `FILE_ATTRIBUTE_DIRECTORY`, `FILE_ATTRIBUTE_READONLY` (no
//   write bit for anyone), `FILE_ATTRIBUTE_HIDDEN` (a name starting with a
//   dot other than "." and ".."), `FILE_ATTRIBUTE_REPARSE_POINT`, else
//   `FILE_ATTRIBUTE_NORMAL`.  There are no 8.3 names.
// - Search handles are handles of the table (winbase_handles.h) that only
//   `FindNextFileW` and `FindClose` take.
// - `GetLogicalDrives`: there are no drive letters; the one file system
//   tree is reported as drive C (bit 2).
//
// Thread safety: any thread; one search handle is not for two threads at
// once.
//
//   WIN32_FIND_DATAW data{};
//   HANDLE find = FindFirstFileW(u"/tmp/*", &data);
//   if (find != INVALID_HANDLE_VALUE) {
//       do { ... } while (FindNextFileW(find, &data));
//       FindClose(find);
//   }

#include <winbase_filetime.h>
#include <winbase_types.h>

#include <cstddef>

inline constexpr DWORD FILE_ATTRIBUTE_READONLY      = 0x00000001;
inline constexpr DWORD FILE_ATTRIBUTE_HIDDEN        = 0x00000002;
inline constexpr DWORD FILE_ATTRIBUTE_DIRECTORY     = 0x00000010;
inline constexpr DWORD FILE_ATTRIBUTE_NORMAL        = 0x00000080;
inline constexpr DWORD FILE_ATTRIBUTE_REPARSE_POINT = 0x00000400;
inline constexpr DWORD INVALID_FILE_ATTRIBUTES      = 0xFFFFFFFF;
inline constexpr DWORD IO_REPARSE_TAG_SYMLINK       = 0xA000000C;

struct WIN32_FIND_DATAW {
    DWORD    dwFileAttributes;
    FILETIME ftCreationTime;
    FILETIME ftLastAccessTime;
    FILETIME ftLastWriteTime;
    DWORD    nFileSizeHigh;
    DWORD    nFileSizeLow;
    DWORD    dwReserved0;
    DWORD    dwReserved1;
    WCHAR    cFileName[MAX_PATH];
    WCHAR    cAlternateFileName[14];
};
typedef WIN32_FIND_DATAW *LPWIN32_FIND_DATAW;

// Starts a search for `lpFileName` and describes its first match in
// `*lpFindFileData`: the search handle, or `INVALID_HANDLE_VALUE` with the
// last error set (see above; a null argument `ERROR_INVALID_PARAMETER`).
HANDLE FindFirstFileW(LPCWSTR lpFileName, LPWIN32_FIND_DATAW lpFindFileData);

// The next match: TRUE, or FALSE with `ERROR_NO_MORE_FILES` at the end,
// `ERROR_INVALID_HANDLE` for a handle that is no open search.
BOOL FindNextFileW(HANDLE hFindFile, LPWIN32_FIND_DATAW lpFindFileData);

// Ends a search: TRUE, or FALSE with `ERROR_INVALID_HANDLE` (a second
// close of one handle).
BOOL FindClose(HANDLE hFindFile);

// The attributes of `lpFileName` (lstat), or `INVALID_FILE_ATTRIBUTES`
// with the last error set.
DWORD GetFileAttributesW(LPCWSTR lpFileName);

// The drives as bits (see above).
DWORD GetLogicalDrives();

namespace winbase {

struct FindFileUtil {
    // The `FILETIME` of `seconds` and `nanoseconds` since 1970 (UTC).
    static FILETIME fileTimeOf(long long seconds, long nanoseconds);

    // Converts the bytes `name` of `length` to UTF-16 in `buffer` of
    // `capacity` units (NUL-terminated, cut to fit); a byte that does not
    // start a valid sequence gives one U+FFFD.
    static void nameToWide(WCHAR *buffer, std::size_t capacity, const char *name, std::size_t length);
};

}  // namespace winbase

#endif
