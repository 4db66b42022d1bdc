#ifndef INCLUDED_VIBU_PROCMEMORYUTIL
#define INCLUDED_VIBU_PROCMEMORYUTIL

// The memory figures of the system and of this process, read from /proc
// (meminfo, self/status, self/stat) and sysconf, in the shape the memory
// reports print: system figures in pages with the page size beside them,
// process figures in bytes.  A figure with no source on this system stays
// 0: the paged and non-paged pool usages and their peaks.
//
// Which line feeds which figure:
//   commit total / limit        Committed_AS / CommitLimit
//   commit peak                 the largest Committed_AS this process read
//   physical total / available  MemTotal / MemAvailable
//   system cache                Cached
//   kernel total                Slab + KernelStack + PageTables
//   kernel paged / non-paged    SReclaimable / SUnreclaim
//   working set / peak          VmRSS / VmHWM
//   pagefile usage / peak       VmSize / VmPeak
//   page faults                 minflt + majflt of self/stat
//
// Thread safety: any thread; the commit peak is one atomic value.
//
//   vibu::ProcMemoryUtil::ProcessMemoryCounters counters;
//   vibu::ProcMemoryUtil::readProcessMemoryCounters(&counters);

#include <cstdint>
#include <string_view>

namespace vibu {

struct ProcMemoryUtil {
    // System-wide memory figures in pages, as the report prints them.
    struct PerformanceInformation {
        std::uint64_t commitTotal = 0;
        std::uint64_t commitLimit = 0;
        std::uint64_t commitPeak = 0;
        std::uint64_t physicalTotal = 0;
        std::uint64_t physicalAvailable = 0;
        std::uint64_t systemCache = 0;
        std::uint64_t kernelTotal = 0;
        std::uint64_t kernelPaged = 0;
        std::uint64_t kernelNonpaged = 0;
        std::uint64_t pageSize = 0;  // bytes
    };

    // The current process's memory figures in bytes (page faults a count).
    struct ProcessMemoryCounters {
        std::uint64_t pageFaultCount = 0;
        std::uint64_t peakWorkingSetSize = 0;
        std::uint64_t workingSetSize = 0;
        std::uint64_t quotaPeakPagedPoolUsage = 0;
        std::uint64_t quotaPagedPoolUsage = 0;
        std::uint64_t quotaPeakNonPagedPoolUsage = 0;
        std::uint64_t quotaNonPagedPoolUsage = 0;
        std::uint64_t pagefileUsage = 0;
        std::uint64_t peakPagefileUsage = 0;
    };

    // Zeroes `*result`, then fills it; figures with no source stay 0.
    static void readPerformanceInformation(PerformanceInformation *result);

    // The same from `<root>/proc/meminfo` (`root` "" is the system's own
    // files; a fixture directory in tests).  The commit peak is the largest
    // commit total any read of this process has seen, this one included.
    static void readPerformanceInformation(PerformanceInformation *result,
                                           std::string_view        root);
    static void readProcessMemoryCounters(ProcessMemoryCounters *result);

    // The parts of the readers above that read text: /proc/meminfo (with
    // the page size in bytes), /proc/self/status and /proc/self/stat.
    // Unknown or malformed lines are skipped; the commit peak stays 0.
    static void parseMeminfo(PerformanceInformation *result,
                             std::string_view        text,
                             std::uint64_t           pageSize);
    static void parseProcessStatus(ProcessMemoryCounters *result, std::string_view text);
    static void parseProcessStat(ProcessMemoryCounters *result, std::string_view text);
};

}  // namespace vibu

#endif
