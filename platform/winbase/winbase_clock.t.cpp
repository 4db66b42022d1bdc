/*
 * Checks the tick count against CLOCK_MONOTONIC read directly, then steps a manual clock and
 * returns to the system one.
 */
#include <winbase_clock.h>

#include <gtest/gtest.h>

#include <time.h>

namespace {

TEST(WinbaseClock, MonotonicMillisecondsAndManualClock)
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    const ULONGLONG before = static_cast<ULONGLONG>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
    const ULONGLONG ticks  = GetTickCount64();
    EXPECT_GE(ticks, before);
    EXPECT_LT(ticks - before, 1000u);
    EXPECT_EQ(static_cast<DWORD>(GetTickCount64()) - GetTickCount(), 0u) << "low 32 bits";

    // This is 2^32 + 5: only the 64-bit count can hold it, and the low 32 bits read 5.
    winbase::TickClock::setManual(0x100000005ull);
    EXPECT_TRUE(winbase::TickClock::isManual());
    EXPECT_EQ(0x100000005ull, GetTickCount64());
    EXPECT_EQ(5u, GetTickCount()) << "wraps at 2^32";
    winbase::TickClock::advance(10);
    EXPECT_EQ(0x10000000Full, GetTickCount64());
    winbase::TickClock::useSystem();
    EXPECT_FALSE(winbase::TickClock::isManual());
    // Holds because the real clock kept running meanwhile.
    EXPECT_GE(GetTickCount64(), ticks);
}

}  // close unnamed namespace
