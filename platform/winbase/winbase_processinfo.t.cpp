/*
 * Checks the process queries on the test program itself and on a child started with
 * CreateProcessW, then the requests that must be refused. Memory figures and times cannot be
 * predicted exactly, so they are checked by bounds and by how the fields relate to each other.
 */
#include <winbase_processinfo.h>

#include <winbase_createprocess.h>
#include <winbase_handles.h>
#include <winbase_lasterror.h>
#include <winbase_process.h>
#include <winbase_wait.h>

#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <vector>

namespace winbase_processinfo_test {
namespace {

// The cast comes before the shift, since shifting a 32-bit value by 32 is undefined.
ULONGLONG value(const FILETIME &t)
{
    return (ULONGLONG(t.dwHighDateTime) << 32) | t.dwLowDateTime;
}

TEST(WinbaseProcessInfo, TheCurrentProcessAndAChild)
{
    // 8 << 20 is 8388608 bytes. Filling them with 1 writes to every page, so the working set must
    // be at least that large.
    std::vector<char> touched(8 << 20, 1);  // resident memory of our own
    PROCESS_MEMORY_COUNTERS_EX counters{};
    ASSERT_EQ(TRUE, GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters));
    EXPECT_GE(counters.WorkingSetSize, touched.size());
    EXPECT_GE(counters.PeakWorkingSetSize, counters.WorkingSetSize);
    EXPECT_GT(counters.PrivateUsage, 0u);
    EXPECT_GT(counters.PageFaultCount, 0u);
    EXPECT_EQ(counters.PagefileUsage, counters.PrivateUsage);

    FILETIME created, exited, kernel, user;
    ASSERT_EQ(TRUE, GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user));
    EXPECT_EQ(0u, value(exited));
    const ULONGLONG now = 116444736000000000ULL + ULONGLONG(std::time(nullptr)) * 10000000ULL;
    // 20000000 units are two seconds of slack, as the boot time and the clock read here are whole
    // seconds.
    EXPECT_LE(value(created), now + 20000000ULL);
    EXPECT_GT(value(created), now - 10ULL * 24 * 3600 * 10000000ULL) << "started recently";

    std::u16string      line = u"sleep 30";
    PROCESS_INFORMATION pi{};
    ASSERT_EQ(TRUE, CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                                   nullptr, nullptr, &pi));
    ASSERT_EQ(TRUE, GetProcessTimes(pi.hProcess, &created, &exited, &kernel, &user));
    // The clock was read before the child started, so its creation can fall below that value by
    // rounding alone; the slack is now on the other side.
    EXPECT_GE(value(created) + 20000000ULL, now);
    // Below normal is niceness 10, a step down that an ordinary process may make without a
    // privilege.
    EXPECT_EQ(TRUE, SetPriorityClass(pi.hProcess, BELOW_NORMAL_PRIORITY_CLASS));
    EXPECT_EQ(FALSE, SetPriorityClass(pi.hProcess, 12345));
    EXPECT_EQ(ERROR_INVALID_PARAMETER, GetLastError());
    EXPECT_EQ(TRUE, TerminateProcess(pi.hProcess, 3));
    WaitForSingleObject(pi.hProcess, 30000);
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
}

TEST(WinbaseProcessInfo, BadRequests)
{
    PROCESS_MEMORY_COUNTERS_EX counters{};
    // 44 is below the 88 bytes of the structure, so the call fails before it looks at the handle.
    EXPECT_EQ(FALSE, GetProcessMemoryInfo(GetCurrentProcess(), &counters, 44));
    EXPECT_EQ(ERROR_INSUFFICIENT_BUFFER, GetLastError()) << "the 32-bit size is too small here";
    // The size is right this time, so the check reaches the handle.
    EXPECT_EQ(FALSE, GetProcessMemoryInfo(reinterpret_cast<HANDLE>(0x12345), &counters,
                                          sizeof counters));
    EXPECT_EQ(ERROR_INVALID_HANDLE, GetLastError());
    FILETIME t[4];
    EXPECT_EQ(FALSE, GetProcessTimes(reinterpret_cast<HANDLE>(0x12345), &t[0], &t[1], &t[2], &t[3]));
    EXPECT_EQ(ERROR_INVALID_HANDLE, GetLastError());
    EXPECT_EQ(TRUE, SetProcessShutdownParameters(0x280, 0));
    EXPECT_EQ(FALSE, SetProcessShutdownParameters(0x50, 0));
}

}  // namespace
}  // namespace winbase_processinfo_test
