#ifndef INCLUDED_WINBASE_FILETIME
#define INCLUDED_WINBASE_FILETIME

// File times and calendar times: a `FILETIME` counts 100-nanosecond
// intervals since 1601-01-01 00:00 UTC in two 32-bit halves; a `SYSTEMTIME`
// is the same instant as calendar fields.  No time zone is applied.
//
// Thread safety: stateless.
//
//   FILETIME   ft = {0xD53E8000, 0x019DB1DE};   // 2000-01-01 00:00 UTC
//   SYSTEMTIME st;
//   FileTimeToSystemTime(&ft, &st);             // st.wYear == 2000

#include <winbase_types.h>

struct FILETIME {
    DWORD dwLowDateTime;
    DWORD dwHighDateTime;
};
typedef FILETIME *LPFILETIME;

struct SYSTEMTIME {
    WORD wYear;
    WORD wMonth;
    WORD wDayOfWeek;  // 0 Sunday .. 6 Saturday
    WORD wDay;
    WORD wHour;
    WORD wMinute;
    WORD wSecond;
    WORD wMilliseconds;
};
typedef SYSTEMTIME *LPSYSTEMTIME;

// Converts `*lpFileTime` into `*lpSystemTime` (sub-millisecond intervals
// are dropped).  A value at or above 2^63 is refused: FALSE with
// `ERROR_INVALID_PARAMETER`, `*lpSystemTime` untouched; so is a null
// pointer.
BOOL FileTimeToSystemTime(const FILETIME *lpFileTime, LPSYSTEMTIME lpSystemTime);

#endif
