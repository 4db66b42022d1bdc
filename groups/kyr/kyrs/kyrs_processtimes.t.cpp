#include <kyrs_processtimes.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <time.h>

namespace {

using kyrs::ProcessTimes;

std::int64_t processCpuNanoseconds()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return std::int64_t(now.tv_sec) * 1000000000 + now.tv_nsec;
}

TEST(ProcessTimesTest, SystemPlusUserIsTheProcessCpuTimeInNanoseconds)
{
    // Use some CPU so that the totals are well above their granularity.
    const std::int64_t start = processCpuNanoseconds();
    volatile std::uint64_t sink = 0;
    while (processCpuNanoseconds() - start < 20000000) {
        for (int i = 0; i < 10000; ++i) {
            sink = sink + i;
        }
    }

    const std::int64_t before = processCpuNanoseconds();
    std::int64_t       system = -1, user = -1;
    ProcessTimes::systemAndUser(&system, &user);
    const std::int64_t after = processCpuNanoseconds();

    EXPECT_GE(system, 0);
    EXPECT_GE(user, 20000000 / 2);  // most of the spinning was user time
    EXPECT_EQ(0, system % 1000);    // microseconds from the system
    EXPECT_EQ(0, user % 1000);
    // The sum is the process's CPU time up to the system's microseconds.
    EXPECT_LE(before - 2000000, system + user);
    EXPECT_LE(system + user, after);
}

TEST(ProcessTimesTest, SingleQueriesAgreeWithTheCombinedOne)
{
    std::int64_t system0, user0, system1, user1;
    ProcessTimes::systemAndUser(&system0, &user0);
    const std::int64_t system = ProcessTimes::system();
    const std::int64_t user   = ProcessTimes::user();
    ProcessTimes::systemAndUser(&system1, &user1);

    EXPECT_LE(system0, system);
    EXPECT_LE(system, system1);
    EXPECT_LE(user0, user);
    EXPECT_LE(user, user1);
}

}  // close unnamed namespace
