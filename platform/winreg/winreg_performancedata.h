#ifndef INCLUDED_WINREG_PERFORMANCEDATA
#define INCLUDED_WINREG_PERFORMANCEDATA

// The registry's performance-data key, as far as callers read it: the
// value "238" of `HKEY_PERFORMANCE_DATA` is a `PERF_DATA_BLOCK` header with
// no object types, whose `PerfTime` / `PerfFreq` is the machine's up time
// in seconds (the boot-time clock that /proc/uptime reads, in nanoseconds
// over 1e9).  Other keys give `ERROR_INVALID_HANDLE`, other values
// `ERROR_FILE_NOT_FOUND`.  A buffer too small for the block gives
// `ERROR_MORE_DATA` with the size needed; a null buffer gives the size.
// No heap memory is used (crash reports read the up time).
//
// Thread safety: any thread.
//
//   BYTE  data[8192];
//   DWORD size = sizeof data;
//   if (RegQueryValueExA(HKEY_PERFORMANCE_DATA, "238", 0, 0, data, &size) == ERROR_SUCCESS) {
//       auto *block = reinterpret_cast<PERF_DATA_BLOCK *>(data);
//   }

#include <winbase_filetime.h>   // SYSTEMTIME
#include <winbase_namedpipe.h>  // ERROR_MORE_DATA
#include <winbase_types.h>

typedef struct winreg_Key *HKEY;
typedef LONG               LSTATUS;

inline const HKEY HKEY_PERFORMANCE_DATA =
                                   reinterpret_cast<HKEY>(ULONG_PTR(0x80000004));

struct PERF_DATA_BLOCK {
    WCHAR         Signature[4];
    DWORD         LittleEndian;
    DWORD         Version;
    DWORD         Revision;
    DWORD         TotalByteLength;
    DWORD         HeaderLength;
    DWORD         NumObjectTypes;
    LONG          DefaultObject;
    SYSTEMTIME    SystemTime;
    LARGE_INTEGER PerfTime;
    LARGE_INTEGER PerfFreq;
    LARGE_INTEGER PerfTime100nSec;
    DWORD         SystemNameLength;
    DWORD         SystemNameOffset;
};

// Reads `lpValueName` of `hKey` into `lpData` (`*lpcbData` bytes), as
// above; `*lpType` (when given) becomes `REG_BINARY` (3).
LSTATUS RegQueryValueExA(HKEY    hKey,
                         LPCSTR  lpValueName,
                         LPDWORD lpReserved,
                         LPDWORD lpType,
                         BYTE   *lpData,
                         LPDWORD lpcbData);

// Closes a key: ERROR_SUCCESS for `HKEY_PERFORMANCE_DATA` and the other
// predefined keys of the store, and for an open key of winreg_keys.h (made
// there, with the keys); else `ERROR_INVALID_HANDLE`.
LSTATUS RegCloseKey(HKEY hKey);

#endif
