#ifndef INCLUDED_WINBASE_SYSTEM
#define INCLUDED_WINBASE_SYSTEM

// System facts: the version the program is told it runs on, the error
// mode, and the processor and memory facts of `GetSystemInfo`.
//
// The version is 6.1 build 7601 of the NT platform (2); a test hook can
// report another (for example 5.1, to take a caller's pre-6 path).  The
// error mode is only kept: it changes nothing here.
//
// Thread safety: every function may be called from any thread.
//
//   OSVERSIONINFOW info = {};  info.dwOSVersionInfoSize = sizeof info;
//   GetVersionExW(&info);      // 6, 1, 7601, VER_PLATFORM_WIN32_NT
//   UINT previous = SetErrorMode(SEM_FAILCRITICALERRORS);

#include <winbase_types.h>

inline constexpr DWORD VER_PLATFORM_WIN32_NT           = 2;
inline constexpr UINT  SEM_FAILCRITICALERRORS          = 0x0001;
inline constexpr UINT  SEM_NOGPFAULTERRORBOX           = 0x0002;
inline constexpr UINT  SEM_NOALIGNMENTFAULTEXCEPT      = 0x0004;
inline constexpr UINT  SEM_NOOPENFILEERRORBOX          = 0x8000;
inline constexpr WORD  PROCESSOR_ARCHITECTURE_AMD64    = 9;
inline constexpr DWORD PROCESSOR_AMD_X8664             = 8664;

struct OSVERSIONINFOW {
    DWORD dwOSVersionInfoSize;
    DWORD dwMajorVersion;
    DWORD dwMinorVersion;
    DWORD dwBuildNumber;
    DWORD dwPlatformId;
    WCHAR szCSDVersion[128];
};
typedef OSVERSIONINFOW *LPOSVERSIONINFOW;

struct SYSTEM_INFO {
    union {
        DWORD dwOemId;
        struct {
            WORD wProcessorArchitecture;
            WORD wReserved;
        };
    };
    DWORD     dwPageSize;
    LPVOID    lpMinimumApplicationAddress;
    LPVOID    lpMaximumApplicationAddress;
    DWORD_PTR dwActiveProcessorMask;
    DWORD     dwNumberOfProcessors;
    DWORD     dwProcessorType;
    DWORD     dwAllocationGranularity;
    WORD      wProcessorLevel;
    WORD      wProcessorRevision;
};
typedef SYSTEM_INFO *LPSYSTEM_INFO;

// Fills the version.  FALSE with `ERROR_INSUFFICIENT_BUFFER` unless
// `dwOSVersionInfoSize` is the structure's 276 bytes.
BOOL GetVersionExW(LPOSVERSIONINFOW lpVersionInformation);

// Sets the process's error mode; returns the previous one.
UINT SetErrorMode(UINT uMode);

// The process's error mode.
UINT GetErrorMode();

// Page size, allocation granularity 65536, the online processors, AMD64.
void GetSystemInfo(LPSYSTEM_INFO lpSystemInfo);

namespace winbase {

struct SystemTestUtil {
    // Makes `GetVersionExW` report `major`.`minor` build `build`.
    static void setReportedVersion(DWORD major, DWORD minor, DWORD build);

    // Back to 6.1 build 7601.
    static void resetReportedVersion();
};

}  // namespace winbase

#endif
