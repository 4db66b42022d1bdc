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
    // Spin until the system counts 10 ms more user time.  It splits the
    // CPU time between user and system by the ticks that found the process
    // in either, so a spin of a few ticks may come out as mostly system
    // time on a busy machine; a spin the split never counts as user time
    // ends after 5 s of CPU time and fails below.
    std::int64_t system0 = -1, user0 = -1;
    ProcessTimes::systemAndUser(&system0, &user0);
    const std::int64_t     start = processCpuNanoseconds();
    volatile std::uint64_t sink  = 0;
    std::int64_t           system = -1, user = -1;
    do {
        for (int i = 0; i < 100000; ++i) {
            sink = sink + i;
        }
        ProcessTimes::systemAndUser(&system, &user);
    } while (user - user0 < 10000000 && processCpuNanoseconds() - start < 5000000000);
    EXPECT_GE(user - user0, 10000000) << "spinning is user time";

    const std::int64_t before = processCpuNanoseconds();
    ProcessTimes::systemAndUser(&system, &user);
    const std::int64_t after = processCpuNanoseconds();

    EXPECT_GE(system, 0);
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
