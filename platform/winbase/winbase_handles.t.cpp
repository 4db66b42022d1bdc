#include <winbase_handles.h>

#include <winbase_lasterror.h>
#include <winbase_process.h>
#include <winbase_sync.h>

#include <gtest/gtest.h>

#include <set>
#include <vector>

namespace {

std::uintptr_t value(HANDLE handle)
{
    return reinterpret_cast<std::uintptr_t>(handle);
}

TEST(WinbaseHandles, NumbersAreSmallMultiplesOfFourNotReusedSoon)
{
    std::set<std::uintptr_t> seen;
    std::vector<HANDLE>      handles;
    for (int i = 0; i < 5000; ++i) {  // grows the table several times
        HANDLE h = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        ASSERT_NE(nullptr, h);
        EXPECT_EQ(0u, value(h) % 4) << value(h);
        EXPECT_LT(value(h), 0x80000000u);
        EXPECT_NE(INVALID_HANDLE_VALUE, h);
        EXPECT_NE(reinterpret_cast<HANDLE>(-2), h);
        EXPECT_TRUE(seen.insert(value(h)).second) << "handed out twice: " << value(h);
        handles.push_back(h);
    }
    for (HANDLE h : handles) {
        ASSERT_TRUE(SetEvent(h)) << "lookup after growth: " << value(h);
        ASSERT_TRUE(CloseHandle(h));
    }
    for (int i = 0; i < 100; ++i) {
        HANDLE h = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        EXPECT_EQ(0u, seen.count(value(h))) << "a closed number came back at once";
        CloseHandle(h);
    }
}

TEST(WinbaseHandles, StaleAndBadHandlesFail)
{
    HANDLE h = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    ASSERT_TRUE(CloseHandle(h));
    const HANDLE bad[] = {h, nullptr, reinterpret_cast<HANDLE>(5),
                          reinterpret_cast<HANDLE>(0x80000000u), reinterpret_cast<HANDLE>(4096 * 4096 * 4)};
    for (HANDLE b : bad) {
        SetLastError(0);
        EXPECT_FALSE(CloseHandle(b)) << value(b);
        EXPECT_EQ(ERROR_INVALID_HANDLE, GetLastError()) << value(b);
        SetLastError(0);
        EXPECT_FALSE(SetEvent(b)) << value(b);
        EXPECT_EQ(ERROR_INVALID_HANDLE, GetLastError()) << value(b);
    }
    EXPECT_TRUE(CloseHandle(GetCurrentProcess())) << "pseudo handles close as TRUE";
    EXPECT_TRUE(CloseHandle(GetCurrentThread()));
}

TEST(WinbaseHandles, KindIsChecked)
{
    HANDLE mutex = CreateMutexW(nullptr, FALSE, nullptr);
    SetLastError(0);
    EXPECT_FALSE(SetEvent(mutex));
    EXPECT_EQ(ERROR_INVALID_HANDLE, GetLastError());
    HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    SetLastError(0);
    EXPECT_FALSE(ReleaseMutex(event));
    EXPECT_EQ(ERROR_INVALID_HANDLE, GetLastError());
    CloseHandle(mutex);
    CloseHandle(event);
}

TEST(WinbaseHandles, TableCountsOpenHandles)
{
    const std::size_t before = winbase::HandleTable::size();
    HANDLE            a      = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    HANDLE            b      = CreateMutexW(nullptr, FALSE, nullptr);
    EXPECT_EQ(before + 2, winbase::HandleTable::size());
    CloseHandle(a);
    CloseHandle(b);
    EXPECT_EQ(before, winbase::HandleTable::size());
}

}  // close unnamed namespace
