#ifndef INCLUDED_WINBASE_VOLUME
#define INCLUDED_WINBASE_VOLUME

// Volumes, network names and temporary files.  There are no volume GUIDs,
// drive letters or mapped network drives here:
// - a volume is a mounted file system; `GetVolumePathNameW` gives the
//   mount point holding a path (the nearest existing folder above it whose
//   parent is on another device, "/" at the top), with a trailing "/";
// - `GetVolumeNameForVolumeMountPointW` takes a mount point ending in "/"
//   (or "\") and names its file system after statvfs's id in the volume
//   GUID form "\\?\Volume{xxxxxxxx-0000-0000-0000-xxxxxxxxxxxx}\"; a
//   folder that is no mount point gives `ERROR_NOT_A_REPARSE_POINT`, a
//   name without the trailing separator `ERROR_INVALID_NAME`;
// - `WNetGetUniversalNameW` always fails with `ERROR_NOT_CONNECTED`: no
//   path lies on a mapped drive;
// - `GetTempPathW` is $TMPDIR (an absolute path) or "/tmp", with a
//   trailing "/";
// - `GetTempFileNameW` with unique number 0 creates the file
//   "<prefix up to 3 characters><hexadecimal number>.tmp" in the folder
//   exclusively (O_EXCL, mode 0600), trying numbers from a random start
//   until one is free; with another number it only makes the name.
// Buffers too small for a result give `ERROR_INSUFFICIENT_BUFFER` (the
// volume calls `ERROR_FILENAME_EXCED_RANGE`).
//
// Thread safety: any thread.
//
//   WCHAR folder[MAX_PATH], name[MAX_PATH];
//   GetTempPathW(MAX_PATH, folder);
//   GetTempFileNameW(folder, u"img", 0, name);   // "/tmp/img1A2B.tmp", created

#include <winbase_fullpath.h>   // ERROR_INVALID_NAME
#include <winbase_namedpipe.h>  // ERROR_FILENAME_EXCED_RANGE
#include <winbase_types.h>

inline constexpr DWORD ERROR_FILE_EXISTS          = 80;
inline constexpr DWORD ERROR_NOT_CONNECTED        = 2250;
inline constexpr DWORD ERROR_NOT_A_REPARSE_POINT  = 4390;

inline constexpr DWORD UNIVERSAL_NAME_INFO_LEVEL = 1;

struct UNIVERSAL_NAME_INFOW {
    LPWSTR lpUniversalName;
};

BOOL GetVolumeNameForVolumeMountPointW(LPCWSTR lpszVolumeMountPoint,
                                       LPWSTR  lpszVolumeName,
                                       DWORD   cchBufferLength);

BOOL GetVolumePathNameW(LPCWSTR lpszFileName, LPWSTR lpszVolumePathName, DWORD cchBufferLength);

// Fails as said above; the result is a Win32 error code.
DWORD WNetGetUniversalNameW(LPCWSTR lpLocalPath, DWORD dwInfoLevel, LPVOID lpBuffer,
                            LPDWORD lpBufferSize);

// The temporary folder's length in units (without the NUL), or the length
// needed with its NUL when `nBufferLength` is too small; 0 on failure.
DWORD GetTempPathW(DWORD nBufferLength, LPWSTR lpBuffer);

// The unique number used, or 0 with the last error set (`lpTempFileName`
// must hold `MAX_PATH` units).
UINT GetTempFileNameW(LPCWSTR lpPathName, LPCWSTR lpPrefixString, UINT uUnique,
                      LPWSTR lpTempFileName);

#endif
