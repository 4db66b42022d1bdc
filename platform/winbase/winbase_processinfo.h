#ifndef INCLUDED_WINBASE_PROCESSINFO
#define INCLUDED_WINBASE_PROCESSINFO

// Memory counters, times and the priority class of a process, read from
// /proc/<pid> of the process behind a handle (`OpenProcess`, a started
// child's handle, or the current process's pseudo handle).
//
// Memory: the working set is VmRSS, its peak VmHWM, the private usage
// (also the page-file usage) RssAnon + VmSwap, its peak VmPeak - VmRSS +
// VmHWM kept at least the usage; page faults are majflt + minflt; the pool
// figures are 0.  Times: creation from the process's start tick and the
// system's boot time, exit 0 while it runs, kernel and user times from
// stime and utime, all in 100-nanosecond units.
//
// Thread safety: every function may be called from any thread.
//
//   PROCESS_MEMORY_COUNTERS_EX counters{};
//   counters.cb = sizeof counters;
//   GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters);

#include <winbase_filetime.h>
#include <winbase_lasterror.h>
#include <winbase_types.h>

inline constexpr DWORD IDLE_PRIORITY_CLASS         = 0x00000040;
inline constexpr DWORD BELOW_NORMAL_PRIORITY_CLASS = 0x00004000;
inline constexpr DWORD NORMAL_PRIORITY_CLASS       = 0x00000020;
inline constexpr DWORD ABOVE_NORMAL_PRIORITY_CLASS = 0x00008000;
inline constexpr DWORD HIGH_PRIORITY_CLASS         = 0x00000080;
inline constexpr DWORD REALTIME_PRIORITY_CLASS     = 0x00000100;

// The 64-bit layout (88 bytes); callers pass its size.
struct PROCESS_MEMORY_COUNTERS_EX {
    DWORD  cb;
    DWORD  PageFaultCount;
    SIZE_T PeakWorkingSetSize;
    SIZE_T WorkingSetSize;
    SIZE_T QuotaPeakPagedPoolUsage;
    SIZE_T QuotaPagedPoolUsage;
    SIZE_T QuotaPeakNonPagedPoolUsage;
    SIZE_T QuotaNonPagedPoolUsage;
    SIZE_T PagefileUsage;
    SIZE_T PeakPagefileUsage;
    SIZE_T PrivateUsage;
};

// Fills `ppsmemCounters`; FALSE with `ERROR_INVALID_PARAMETER` for a null
// record, `ERROR_INSUFFICIENT_BUFFER` for a size below the structure's, `ERROR_INVALID_HANDLE` for a handle that is
// no process, `ERROR_ACCESS_DENIED` when /proc cannot be read (the
// process has ended).
BOOL GetProcessMemoryInfo(HANDLE hProcess, PROCESS_MEMORY_COUNTERS_EX *ppsmemCounters, DWORD cb);

// The four times; failures as `GetProcessMemoryInfo`.
BOOL GetProcessTimes(HANDLE     hProcess,
                     LPFILETIME lpCreationTime,
                     LPFILETIME lpExitTime,
                     LPFILETIME lpKernelTime,
                     LPFILETIME lpUserTime);

// Sets the process's scheduling priority from the class (idle 19, below
// normal 10, normal 0, above normal -5, high -10, realtime -20).  An
// unknown class: FALSE and `ERROR_INVALID_PARAMETER`; a priority the
// system refuses: FALSE and `ERROR_ACCESS_DENIED`.
BOOL SetPriorityClass(HANDLE hProcess, DWORD dwPriorityClass);

// Records the shutdown level (0x100 to 0x4FF) and flags; another level:
// FALSE and `ERROR_INVALID_PARAMETER`.
BOOL SetProcessShutdownParameters(DWORD dwLevel, DWORD dwFlags);

#endif
