/*
 * Checks the performance-data query against the running system and against its error codes. The
 * first test takes one block and compares its up time with /proc/uptime and its date with
 * gmtime_r; the second passes short, null and wrong arguments. Neither needs any set-up, since the
 * query keeps no state.
 */
#include <winreg_performancedata.h>

#include <winbase_lasterror.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>

namespace {

TEST(PerformanceDataTest, UpTimeIsPerfTimeOverPerfFreq)
{
    BYTE  data[8192];
    DWORD size = sizeof data;
    DWORD type = 0;
    ASSERT_EQ(ERROR_SUCCESS, RegQueryValueExA(HKEY_PERFORMANCE_DATA, "238",
                                              nullptr, &type, data, &size));
    EXPECT_EQ(3u, type);
    ASSERT_EQ(sizeof(PERF_DATA_BLOCK), size);
    PERF_DATA_BLOCK block;
    // Copying into a real block avoids reading the byte array through a type it may not be aligned
    // for.
    std::memcpy(&block, data, sizeof block);
    EXPECT_EQ(0, std::memcmp(block.Signature, u"PERF", 8));
    EXPECT_EQ(size, block.TotalByteLength);
    EXPECT_EQ(0u, block.NumObjectTypes);
    ASSERT_GT(block.PerfFreq.QuadPart, 0);

    double uptime = 0;
    std::ifstream("/proc/uptime") >> uptime;
    const long long seconds = block.PerfTime.QuadPart / block.PerfFreq.QuadPart;
    // Time passes between the two reads and the division drops the fraction, hence the two seconds
    // of leeway.
    EXPECT_LE(std::llabs(seconds - static_cast<long long>(uptime)), 2);
    // The calendar fields agree with the C library's.
    const std::time_t now = std::time(nullptr);
    struct tm         utc;
    ASSERT_NE(nullptr, ::gmtime_r(&now, &utc));
    EXPECT_EQ(utc.tm_year + 1900, block.SystemTime.wYear);
    EXPECT_EQ(utc.tm_mon + 1, block.SystemTime.wMonth);
    EXPECT_EQ(utc.tm_wday, block.SystemTime.wDayOfWeek);
    // The day is not compared during 00:00 UTC, when the block may have been taken on the day
    // before `now`.
    if (utc.tm_hour != 0 || utc.tm_min != 0) {  // not across midnight
        EXPECT_EQ(utc.tm_mday, block.SystemTime.wDay);
    }
    EXPECT_EQ(ERROR_SUCCESS, RegCloseKey(HKEY_PERFORMANCE_DATA));
}

TEST(PerformanceDataTest, SizesAndRefusals)
{
    BYTE  data[16];
    DWORD size = sizeof data;
    EXPECT_EQ(ERROR_MORE_DATA, RegQueryValueExA(HKEY_PERFORMANCE_DATA, "238",
                                                nullptr, nullptr, data,
                                                &size));
    EXPECT_EQ(sizeof(PERF_DATA_BLOCK), size);
    // A capacity of zero is no error here, because the null buffer is tested before the size.
    size = 0;
    EXPECT_EQ(ERROR_SUCCESS, RegQueryValueExA(HKEY_PERFORMANCE_DATA, "238",
                                              nullptr, nullptr, nullptr,
                                              &size));
    EXPECT_EQ(sizeof(PERF_DATA_BLOCK), size);
    size = sizeof data;
    EXPECT_EQ(ERROR_FILE_NOT_FOUND,
              RegQueryValueExA(HKEY_PERFORMANCE_DATA, "Global", nullptr,
                               nullptr, data, &size));
    // This handle has the value of HKEY_CURRENT_USER, whose values are read through RegGetValueA()
    // instead.
    EXPECT_EQ(ERROR_INVALID_HANDLE,
              RegQueryValueExA(reinterpret_cast<HKEY>(ULONG_PTR(0x80000001)),
                               "238", nullptr, nullptr, data, &size));
    EXPECT_EQ(ERROR_INVALID_HANDLE,
              RegCloseKey(reinterpret_cast<HKEY>(ULONG_PTR(0x80000003))));
}

}  // namespace
