#include <vibu_procmemoryutil.h>

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>

namespace {

typedef vibu::ProcMemoryUtil MemoryUtil;

TEST(VibuProcMemoryUtil, ProcFilesGiveTheReportFigures)
{
    MemoryUtil::PerformanceInformation info;
    MemoryUtil::parseMeminfo(&info,
                       "MemTotal:       16384 kB\n"
                       "MemFree:         1024 kB\n"
                       "MemAvailable:    8192 kB\n"
                       "Cached:          4096 kB\n"
                       "SwapCached:      9999 kB\n"
                       "Slab:             512 kB\n"
                       "SReclaimable:     384 kB\n"
                       "SUnreclaim:       128 kB\n"
                       "CommitLimit:    20480 kB\n"
                       "Committed_AS:   12288 kB\n"
                       "garbage line\n"
                       "Cached: notanumber kB",
                       4096);
    EXPECT_EQ(4096u, info.pageSize);
    EXPECT_EQ(4096u, info.physicalTotal);
    EXPECT_EQ(2048u, info.physicalAvailable);
    EXPECT_EQ(1024u, info.systemCache) << "SwapCached is not Cached";
    EXPECT_EQ(128u, info.kernelTotal);
    EXPECT_EQ(96u, info.kernelPaged);
    EXPECT_EQ(32u, info.kernelNonpaged);
    EXPECT_EQ(5120u, info.commitLimit);
    EXPECT_EQ(3072u, info.commitTotal);
    EXPECT_EQ(0u, info.commitPeak);

    MemoryUtil::PerformanceInformation kernel;
    MemoryUtil::parseMeminfo(&kernel, "Slab: 400 kB\nKernelStack: 40 kB\nPageTables: 72 kB\n", 4096);
    EXPECT_EQ(128u, kernel.kernelTotal) << "slab, stacks and page tables";

    MemoryUtil::PerformanceInformation overcommitted;
    MemoryUtil::parseMeminfo(&overcommitted, "CommitLimit: 100 kB\nCommitted_AS: 200 kB\n", 1024);
    EXPECT_EQ(overcommitted.commitTotal, overcommitted.commitLimit) << "free commit never wraps";

    MemoryUtil::ProcessMemoryCounters counters;
    MemoryUtil::parseProcessStatus(&counters, "Name:\tx\nVmPeak:\t  300 kB\nVmSize:\t  200 kB\n"
                                        "VmHWM:\t   50 kB\nVmRSS:\t   40 kB\nVmRSSX\n");
    EXPECT_EQ(300u * 1024, counters.peakPagefileUsage);
    EXPECT_EQ(200u * 1024, counters.pagefileUsage);
    EXPECT_EQ(50u * 1024, counters.peakWorkingSetSize);
    EXPECT_EQ(40u * 1024, counters.workingSetSize);

    const struct {
        const char   *stat;
        std::uint64_t faults;
    } stats[] = {
        {"42 (sorvel) S 1 42 42 0 -1 4194560 700 0 11 0 5 3", 711},
        {"42 (a) b (c)) R 1 42 42 0 -1 4194560 5 9 6 0", 11},  // blanks, parentheses
        {"42 (x) S 1 2", 0},                                    // cut short
        {"42 (x) S 1 42 42 0 -1 4194560 7z 0 1 0", 0},          // malformed
        {"no parenthesis", 0},
    };
    for (const auto &s : stats) {
        MemoryUtil::ProcessMemoryCounters c;
        MemoryUtil::parseProcessStat(&c, s.stat);
        EXPECT_EQ(s.faults, c.pageFaultCount) << s.stat;
    }

    MemoryUtil::ProcessMemoryCounters live;
    MemoryUtil::readProcessMemoryCounters(&live);
    EXPECT_GT(live.workingSetSize, 0u);
    EXPECT_GT(live.pageFaultCount, 0u);
    MemoryUtil::PerformanceInformation system;
    MemoryUtil::readPerformanceInformation(&system);
    EXPECT_GT(system.physicalTotal, 0u);
    EXPECT_EQ(static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE)), system.pageSize);
}

}  // namespace
