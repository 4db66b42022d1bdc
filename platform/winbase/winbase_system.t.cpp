#include <winbase_system.h>

#include <winbase_lasterror.h>

#include <gtest/gtest.h>

#include <unistd.h>

namespace {

TEST(WinbaseSystem, Version)
{
    OSVERSIONINFOW info      = {};
    info.dwOSVersionInfoSize = sizeof info;
    EXPECT_EQ(276u, sizeof info);
    ASSERT_TRUE(GetVersionExW(&info));
    EXPECT_EQ(6u, info.dwMajorVersion);
    EXPECT_EQ(1u, info.dwMinorVersion);
    EXPECT_EQ(7601u, info.dwBuildNumber);
    EXPECT_EQ(VER_PLATFORM_WIN32_NT, info.dwPlatformId);

    winbase::SystemTestUtil::setReportedVersion(5, 1, 2600);
    ASSERT_TRUE(GetVersionExW(&info));
    EXPECT_EQ(5u, info.dwMajorVersion);
    EXPECT_EQ(1u, info.dwMinorVersion);
    winbase::SystemTestUtil::resetReportedVersion();

    info.dwOSVersionInfoSize = 284;
    SetLastError(0);
    EXPECT_FALSE(GetVersionExW(&info)) << "the size field is checked";
    EXPECT_EQ(ERROR_INSUFFICIENT_BUFFER, GetLastError());
}

TEST(WinbaseSystem, ErrorModeIsKept)
{
    const UINT original = GetErrorMode();
    EXPECT_EQ(original, SetErrorMode(SEM_NOGPFAULTERRORBOX));
    EXPECT_EQ(SEM_NOGPFAULTERRORBOX,
              SetErrorMode(SEM_NOGPFAULTERRORBOX | SEM_FAILCRITICALERRORS));
    EXPECT_EQ(SEM_NOGPFAULTERRORBOX | SEM_FAILCRITICALERRORS, GetErrorMode());
    SetErrorMode(original);
}

TEST(WinbaseSystem, SystemInfo)
{
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    EXPECT_EQ(static_cast<DWORD>(sysconf(_SC_PAGESIZE)), info.dwPageSize);
    EXPECT_EQ(65536u, info.dwAllocationGranularity);
    EXPECT_EQ(static_cast<DWORD>(sysconf(_SC_NPROCESSORS_ONLN)), info.dwNumberOfProcessors);
    EXPECT_EQ(PROCESSOR_ARCHITECTURE_AMD64, info.wProcessorArchitecture);
    EXPECT_EQ(9, info.wProcessorArchitecture);
}

}  // close unnamed namespace
