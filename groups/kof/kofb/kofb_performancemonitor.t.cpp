/*
 * Exercises the monitor against real processes: the test process itself, its parent and a spawned
 * cat. Exact values are checked where the monitor fixes them, such as the reset state and the
 * withheld first utilisation. Measured values are checked against bounds, with clocks read just
 * before and after each collection so that a loaded machine does not upset the result.
 */
#include <kofb_performancemonitor.h>

#include <kyrma_testallocator.h>

#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <thread>
#include <vector>
#include <algorithm>

namespace {

using Monitor = kofb::PerformanceMonitor;

TEST(PerformanceMonitorTest, Descriptors)
{
    struct Case {
        int         measure;
        const char *tag;
        const char *name;
        const char *units;
        bool        statistics;
    };
    // A sample of the rows, with measures both with and without statistics; the measure number
    // doubles as the index passed to descriptor().
    const Case cases[] = {
        {0, "CPU_TIME", "CPU Time", "s ", false},
        {3, "CPU_UTIL", "CPU", "% ", true},
        {6, "RESIDENT_SIZE", "Resident Size", "Mb", true},
        {7, "NUM_THREADS", "Thread Count", "  ", true},
        {8, "NUM_PAGEFAULTS", "Page Faults", "  ", false},
        {9, "VIRTUAL_SIZE", "Virtual Size", "Mb", true},
    };
    for (const Case &c : cases) {
        const Monitor::MeasureDescriptor &d = Monitor::descriptor(c.measure);
        EXPECT_EQ(c.measure, d.measure);
        EXPECT_STREQ(c.tag, d.tag);
        EXPECT_STREQ(c.name, d.name);
        EXPECT_STREQ(c.units, d.units);
        EXPECT_EQ(c.statistics, d.hasStatistics) << c.tag;
    }
}

TEST(PerformanceMonitorTest, RegistrationAndResetState)
{
    // Declared outside the block so that it outlives the monitor and the statistics pointer, and
    // can be asked for leftover blocks once both are gone.
    kyrma::TestAllocator ta;
    {
        Monitor monitor(&ta);
        ASSERT_EQ(0, monitor.registerPid(0, "self"));
        // The same process under its real id: this succeeds without adding an entry, and the
        // description checked below is still the first one.
        ASSERT_EQ(0, monitor.registerPid(getpid(), "again"));
        EXPECT_EQ(1, monitor.numRegisteredPids());
        auto stats = monitor.findStatistics(getpid());
        ASSERT_NE(nullptr, stats);
        EXPECT_EQ(stats, monitor.findStatistics(0));
        EXPECT_EQ(getpid(), stats->pid());
        EXPECT_EQ("self", stats->description());
        EXPECT_EQ(0, stats->numSamples());
        EXPECT_EQ(0.0, stats->elapsedTime());
        for (int m = 0; m < Monitor::k_NUM_MEASURES; ++m) {
            EXPECT_EQ(0.0, stats->latestValue(m));
            EXPECT_EQ(1.7976931348623157e+308, stats->minValue(m));
            EXPECT_EQ(2.2250738585072014e-308, stats->maxValue(m));
            EXPECT_TRUE(std::isnan(stats->avgValue(m)));
        }
        // The start lies in the past, not long ago.
        const std::int64_t started = stats->startTimeSinceEpoch().seconds();
        EXPECT_LE(started, time(nullptr));
        EXPECT_GT(started, time(nullptr) - 3600);

        EXPECT_EQ(-1, monitor.unregisterPid(1234567));
        // 0x7ffffff0 is 2147483632, far above the largest process id Linux hands out, so the
        // process cannot be read and nothing is added.
        EXPECT_EQ(-1, monitor.registerPid(0x7ffffff0, "no such process"));
        EXPECT_EQ(1, monitor.numRegisteredPids());
        EXPECT_EQ(0, monitor.unregisterPid(0));
        EXPECT_EQ(0, monitor.numRegisteredPids());
        EXPECT_EQ(nullptr, monitor.findStatistics(0));
        // Left registered so that the destructor has an entry to release; the block count after
        // the scope shows whether it did.
        ASSERT_EQ(0, monitor.registerPid(0, "kept at destruction"));
        EXPECT_LT(0, ta.numBlocksInUse());
    }
    EXPECT_EQ(0, ta.numBlocksInUse());
}

// Volatile, so the additions that burn processor time cannot be optimised away.
volatile double g_spin = 0;

// Spins until this thread has used the given processor time, however long that takes on the wall
// clock. The amount must stay below one second, because only the nanosecond part of the limit is
// filled and compared: 0.05 becomes 50000000 ns. The clock is read once per 10000 additions, so
// slightly more may be burnt.
void burnCpu(double seconds)
{
    const timespec limit = {0, static_cast<long>(seconds * 1e9)};
    timespec       start, now;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &start);
    do {
        for (int i = 0; i < 10000; ++i) {
            g_spin = g_spin + 1.0;
        }
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    } while ((now.tv_sec - start.tv_sec) * 1000000000L + (now.tv_nsec - start.tv_nsec) <
             limit.tv_nsec);
}

// The process's processor time and the clock the monitor measures its
// intervals on, in seconds, read together.
struct ProcessClocks {
    double cpu;
    double wall;
};

ProcessClocks readProcessClocks()
{
    timespec cpu, wall;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &cpu);
    clock_gettime(CLOCK_BOOTTIME, &wall);
    return {double(cpu.tv_sec) + double(cpu.tv_nsec) / 1e9,
            double(wall.tv_sec) + double(wall.tv_nsec) / 1e9};
}

TEST(PerformanceMonitorTest, CollectionsAndUtilisation)
{
    Monitor monitor;
    ASSERT_EQ(0, monitor.registerPid(0, "self"));
    // Fetched once and kept: the pointer refers to the live object, so later collections and the
    // reset show through it.
    auto stats = monitor.findStatistics(0);

    burnCpu(0.05);
    // The collector's reading falls somewhere between this pair of clock readings; the bounds
    // further down rest on that.
    const ProcessClocks beforeFirst = readProcessClocks();
    monitor.collect();
    const ProcessClocks afterFirst = readProcessClocks();
    ASSERT_EQ(1, stats->numSamples());
    // Utilisation is held at 0 for the first collection; its minimum is 0.
    EXPECT_EQ(0.0, stats->latestValue(Monitor::e_CPU_UTIL));
    EXPECT_EQ(0.0, stats->minValue(Monitor::e_CPU_UTIL));
    EXPECT_EQ(0.0, stats->latestValue(Monitor::e_CPU_UTIL_SYSTEM));
    EXPECT_GE(stats->latestValue(Monitor::e_NUM_THREADS), 1.0);
    EXPECT_GT(stats->latestValue(Monitor::e_RESIDENT_SIZE), 0.0);
    EXPECT_GT(stats->latestValue(Monitor::e_VIRTUAL_SIZE),
              stats->latestValue(Monitor::e_RESIDENT_SIZE));
    EXPECT_GT(stats->latestValue(Monitor::e_CPU_TIME), 0.0);
    EXPECT_DOUBLE_EQ(stats->latestValue(Monitor::e_CPU_TIME),
                     stats->latestValue(Monitor::e_CPU_TIME_USER) +
                         stats->latestValue(Monitor::e_CPU_TIME_SYSTEM));
    EXPECT_GT(stats->elapsedTime(), 0.0);
    // Measures without statistics never enter minimum, maximum or total.
    EXPECT_EQ(1.7976931348623157e+308, stats->minValue(Monitor::e_CPU_TIME));
    EXPECT_EQ(2.2250738585072014e-308, stats->maxValue(Monitor::e_NUM_PAGEFAULTS));
    const double faultsBefore = stats->latestValue(Monitor::e_NUM_PAGEFAULTS);
    EXPECT_GT(faultsBefore, 0.0);

    // A busy second interval with a second thread and fresh pages.
    std::atomic<bool> stop(false);
    // Keeps a second thread alive until after the next collection, so that the thread count must
    // be at least 2. It is stopped only once the sample has been taken.
    std::thread       extra([&] {
        while (!stop) {
            std::this_thread::yield();
        }
    });
    const long  page   = sysconf(_SC_PAGESIZE);
    const int   pages  = 2000;
    char       *memory = static_cast<char *>(mmap(nullptr, pages * page, PROT_READ | PROT_WRITE,
                                                 MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(MAP_FAILED, memory);
    for (int i = 0; i < pages; ++i) {
        // Fresh anonymous memory gets its pages on first use, so one byte written in each is
        // enough to cause the faults counted below.
        memory[i * page] = 1;
    }
    burnCpu(0.1);
    const ProcessClocks beforeSecond = readProcessClocks();
    monitor.collect();
    const ProcessClocks afterSecond = readProcessClocks();
    stop = true;
    extra.join();
    munmap(memory, pages * page);

    EXPECT_EQ(2, stats->numSamples());
    // The share of a processor the process had between the two readings,
    // however busy the machine: the readings lie within the brackets taken
    // around them, and the system counts processor time in whole ticks (two
    // counts, user and system, per reading).
    const double tick    = 1.0 / double(sysconf(_SC_CLK_TCK));
    // The least processor time possible between the two readings: from the end of the first
    // bracket to the start of the second. The four ticks are two counts for each of two readings;
    // at 100 ticks per second that is 0.04 s, which leaves about 0.06 of the 0.1 s burnt.
    const double cpuLow  = beforeSecond.cpu - afterFirst.cpu - 4 * tick;
    // The most possible: from the start of the first bracket to the end of the second, with the
    // ticks added.
    const double cpuHigh = afterSecond.cpu - beforeFirst.cpu + 4 * tick;
    ASSERT_GT(cpuLow, 0.0) << "the busy interval burnt 0.1 s";
    // The smallest share pairs the least processor time with the longest wall time; the upper
    // bound below does the opposite.
    EXPECT_GE(stats->latestValue(Monitor::e_CPU_UTIL),
              100 * cpuLow / (afterSecond.wall - beforeFirst.wall));
    EXPECT_LE(stats->latestValue(Monitor::e_CPU_UTIL),
              100 * cpuHigh / (beforeSecond.wall - afterFirst.wall));
    EXPECT_LT(stats->latestValue(Monitor::e_CPU_UTIL), 100.0 * 64);
    EXPECT_NEAR(stats->latestValue(Monitor::e_CPU_UTIL_SYSTEM),
                stats->latestValue(Monitor::e_CPU_UTIL) -
                    stats->latestValue(Monitor::e_CPU_UTIL_USER),
                1e-9);
    // The minimum is the withheld 0 of the first sample, and the maximum is the second sample, the
    // only one above 0.
    EXPECT_EQ(0.0, stats->minValue(Monitor::e_CPU_UTIL));
    EXPECT_EQ(stats->latestValue(Monitor::e_CPU_UTIL), stats->maxValue(Monitor::e_CPU_UTIL));
    EXPECT_GE(stats->latestValue(Monitor::e_NUM_THREADS), 2.0);
    // Allows one percent less than one fault per page: at least 1980 for 2000 pages. The
    // difference is taken because the measure also holds all faults since the process started.
    EXPECT_GE(stats->latestValue(Monitor::e_NUM_PAGEFAULTS) - faultsBefore, pages * 0.99);
    // The total is 0 plus the second value, over two samples.
    EXPECT_DOUBLE_EQ(stats->avgValue(Monitor::e_CPU_UTIL),
                     stats->latestValue(Monitor::e_CPU_UTIL) / 2);

    // A reset takes one sample at once, with utilisation held at 0.
    monitor.resetStatistics();
    EXPECT_EQ(1, stats->numSamples());
    EXPECT_EQ(0.0, stats->latestValue(Monitor::e_CPU_UTIL));
    // A held 0 never passes the initial maximum, the smallest positive
    // normal double.
    EXPECT_EQ(2.2250738585072014e-308, stats->maxValue(Monitor::e_CPU_UTIL));
}

TEST(PerformanceMonitorTest, AnotherProcessUntilItEnds)
{
    // A single-threaded program of its own (a forked copy of this process
    // may carry a sanitizer's helper thread): cat waits on the pipe until
    // the parent closes it.
    int toChild[2];
    ASSERT_EQ(0, pipe(toChild));
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child reads its standard input from the pipe.
    posix_spawn_file_actions_adddup2(&actions, toChild[0], 0);
    // Without this the child would hold a write end of its own pipe and never see end of file, so
    // the wait below would not return.
    posix_spawn_file_actions_addclose(&actions, toChild[1]);
    char  program[] = "cat";
    char *arguments[] = {program, nullptr};
    pid_t child       = -1;
    ASSERT_EQ(0, posix_spawnp(&child, "cat", &actions, nullptr, arguments, environ));
    posix_spawn_file_actions_destroy(&actions);
    close(toChild[0]);
    Monitor monitor;
    ASSERT_EQ(0, monitor.registerPid(child, "child"));
    ASSERT_EQ(0, monitor.registerPid(0, "self"));
    monitor.collect();
    auto stats = monitor.findStatistics(child);
    EXPECT_EQ(1, stats->numSamples());
    EXPECT_EQ(1.0, stats->latestValue(Monitor::e_NUM_THREADS));

    close(toChild[1]);  // the child ends
    int status;
    // An ended child keeps its process entry until its parent waits for it, so this must come
    // before the collection that is expected to fail.
    ASSERT_EQ(child, waitpid(child, &status, 0));
    monitor.collect();
    EXPECT_EQ(1, stats->numSamples());              // failed: unchanged
    EXPECT_EQ(2, monitor.findStatistics(0)->numSamples());  // the others go on
    // Unregistering looks only at the map, so it works although the process is gone.
    EXPECT_EQ(0, monitor.unregisterPid(child));
}

TEST(PerformanceMonitorTest, WalkInAscendingProcessId)
{
    Monitor monitor;
    EXPECT_EQ(nullptr, monitor.firstStatistics());
    const int self   = getpid();
    const int parent = getppid();
    ASSERT_EQ(0, monitor.registerPid(self, "self"));
    ASSERT_EQ(0, monitor.registerPid(parent, "parent"));
    std::vector<int> pids;
    // Each step passes on the id of the statistics just met, so the walk holds no lock or iterator
    // between steps.
    for (auto s = monitor.firstStatistics(); s; s = monitor.nextStatistics(s->pid())) {
        pids.push_back(s->pid());
    }
    // Sorted with min and max, since the parent's id is not necessarily the smaller one; the
    // registration order, self first, must not matter.
    EXPECT_EQ((std::vector<int>{std::min(self, parent), std::max(self, parent)}), pids);
    EXPECT_EQ(nullptr, monitor.nextStatistics(std::max(self, parent)));
}

}  // namespace
