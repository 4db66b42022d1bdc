#include <winbase_system.h>

#include <winbase_lasterror.h>

#include <atomic>
#include <cstring>

#include <unistd.h>

namespace winbase {
namespace {

constexpr DWORD k_MAJOR = 6;
constexpr DWORD k_MINOR = 1;
constexpr DWORD k_BUILD = 7601;

std::atomic<DWORD> s_major{k_MAJOR};
std::atomic<DWORD> s_minor{k_MINOR};
std::atomic<DWORD> s_build{k_BUILD};
std::atomic<UINT>  s_errorMode{0};

}  // close unnamed namespace

void SystemTestUtil::setReportedVersion(DWORD major, DWORD minor, DWORD build)
{
    s_major.store(major);
    s_minor.store(minor);
    s_build.store(build);
}

void SystemTestUtil::resetReportedVersion()
{
    setReportedVersion(k_MAJOR, k_MINOR, k_BUILD);
}

}  // namespace winbase

static_assert(sizeof(OSVERSIONINFOW) == 276, "OSVERSIONINFOW is 276 bytes");

BOOL GetVersionExW(LPOSVERSIONINFOW lpVersionInformation)
{
    if (!lpVersionInformation ||
        lpVersionInformation->dwOSVersionInfoSize != sizeof(OSVERSIONINFOW)) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    OSVERSIONINFOW& info = *lpVersionInformation;
    info.dwMajorVersion  = winbase::s_major.load();
    info.dwMinorVersion  = winbase::s_minor.load();
    info.dwBuildNumber   = winbase::s_build.load();
    info.dwPlatformId    = VER_PLATFORM_WIN32_NT;
    std::memset(info.szCSDVersion, 0, sizeof info.szCSDVersion);
    return TRUE;
}

UINT SetErrorMode(UINT uMode)
{
    return winbase::s_errorMode.exchange(uMode);
}

UINT GetErrorMode()
{
    return winbase::s_errorMode.load();
}

void GetSystemInfo(LPSYSTEM_INFO lpSystemInfo)
{
    SYSTEM_INFO info                 = {};
    info.wProcessorArchitecture      = PROCESSOR_ARCHITECTURE_AMD64;
    info.dwPageSize                  = static_cast<DWORD>(sysconf(_SC_PAGESIZE));
    info.lpMinimumApplicationAddress = reinterpret_cast<LPVOID>(0x10000);
    info.lpMaximumApplicationAddress = reinterpret_cast<LPVOID>(0x7FFFFFFEFFFFull);
    const long online                = sysconf(_SC_NPROCESSORS_ONLN);
    info.dwNumberOfProcessors        = online > 0 ? static_cast<DWORD>(online) : 1;
    info.dwActiveProcessorMask       = info.dwNumberOfProcessors >= 64
                                     ? ~DWORD_PTR(0)
                                     : (DWORD_PTR(1) << info.dwNumberOfProcessors) - 1;
    info.dwProcessorType             = PROCESSOR_AMD_X8664;
    info.dwAllocationGranularity     = 65536;
    info.wProcessorLevel             = 6;
    *lpSystemInfo                    = info;
}
