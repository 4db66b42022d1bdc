#ifndef INCLUDED_VUSAPP_MEMORYSTATISTICS
#define INCLUDED_VUSAPP_MEMORYSTATISTICS

// The memory state of the machine, of a process and of the instrumented
// allocators, as datum maps for scripts and as the text of the memory
// profile that the out-of-memory report prints.  Every number in a map is
// a DOUBLE; maps are built with the result's allocator.
//
// System map (11 entries, in order; pages but for "pageSize" in bytes):
// "commitTotal", "commitLimit", "commitPeak", "physicalTotal",
// "physicalAvailable", "systemCache", "kernelTotal", "kernelPaged",
// "kernelNonpaged", "pageSize", "physicalAvalable" (a second key, spelt
// so, with the value of "physicalAvailable"), read from /proc/meminfo by
// `vibu::ProcMemoryUtil` (its header gives the mapping).
//
// Process map (9 entries, bytes): "pageFaultCount", "peakWorkingSetSize",
// "workingSetSize", "quotaPeakPagedPoolUsage", "quotaPagedPoolUsage",
// "quotaPeakNonPagedPoolUsage", "quotaNonPagedPoolUsage", "pagefileUsage",
// "peakPagefileUsage".  This system has no pool quotas: those stay 0.
//
// Address-space map (7 entries, bytes): "commitBytes", "reserveBytes",
// "freeBytes", "usedBytes" (commit + reserve), "totalBytes" (commit +
// reserve + free), "largestFreeBlockBytes", "totalFreeBlockCount".  The
// sums are formed in 64 bits: 32 bits wrap on this address space.
//
// Errors (code 1, nothing logged): "Invalid process id <id>" for a
// negative id; "Could not query process memory counters, last error:
// <code>"; "Could not scan process virtual memory, last error: <code>"
// without an id, "Could not scan process <id> virtual memory, last error:
// <code>" with one.  An absent id and 0 mean this process.
//
// Profile node: {"name", "value", "children"}: the statistics context's
// name, its first direct value as a history map
// (`moxst::StatSnapshotUtil::historyToDatum`: "levels"[0].
// "snapshots"[0]."value" is the bytes in use), and its children, present
// only when there are any (the named subcontexts, then those deleted and
// not yet cleaned up).
//
// Text form, per node at depth d: printed when the maximum depth is 0 or
// d is at most it; 2 x d blanks, the name left-aligned in 2 x (30 - d)
// characters, ": ", the value; a node with children then prints its
// children at d + 1 and a second line ending " (total)" with the sum of
// its subtree.  Deeper nodes are not printed but still counted.  A node
// that cannot be read prints "Exception: <text>" and is skipped.
//
// Thread safety: the statistics functions from any thread; the profile
// functions on the thread that snapshots the statistics contexts.
//
//   kemd::ManagedDatum system(allocator);
//   vusapp::MemoryStatistics::systemMemoryStatistics(&system);
//   std::int64_t total = 0;
//   vusapp::MemoryStatistics::printMemoryProfile(1, 0, std::cout, &total, profile);

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string_view>

namespace kemd {
class Datum;
class ManagedDatum;
}
namespace kyrma {
class Allocator;
}
namespace moxst {
class StatContext;
}
namespace vibu {
struct ProcMemoryUtil;
}

namespace vusapp {

struct MemoryStatistics {
    // The nine counters of a process, in bytes (page faults a count).
    struct ProcessCounters {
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

    // The totals of a scan of a process's address space, in bytes.
    struct AddressSpaceTotals {
        std::uint64_t committed = 0;
        std::uint64_t reserved = 0;
        std::uint64_t free = 0;
        std::uint64_t largestFreeBlock = 0;
        std::uint64_t freeBlockCount = 0;
    };

    // (counters, process id; 0 this process) -> 0 or the system error code.
    typedef std::function<int(ProcessCounters *, int)>    CountersSource;
    typedef std::function<int(AddressSpaceTotals *, int)> AddressSpaceSource;

    // The system map of `<root>/proc/meminfo` ("" the system's own).
    static void systemMemoryStatistics(kemd::ManagedDatum *result,
                                       std::string_view    root = "");

    // The process map of `processId` from `source`, or the error.
    static void processMemoryStatistics(kemd::ManagedDatum   *result,
                                        std::optional<int>    processId,
                                        const CountersSource &source);

    // The address-space map of `processId` from `source`, or the error.
    static void virtualMemoryStatistics(kemd::ManagedDatum       *result,
                                        std::optional<int>        processId,
                                        const AddressSpaceSource &source);

    // The profile node of `context` and its subtree.
    static void statContextToDatum(kemd::ManagedDatum       *result,
                                   const moxst::StatContext &context);

    // Writes `node` and its subtree (see above) and adds their values to
    // `*runningTotal`.
    static void printMemoryProfile(int                depth,
                                   int                maxDepth,
                                   std::ostream      &stream,
                                   std::int64_t      *runningTotal,
                                   const kemd::Datum &node);

    // The root statistics context of `store` when it is a statistics
    // tagged-allocator store; else null.
    static moxst::StatContext *profileContext(kyrma::Allocator *store);

    // "snapshotMemoryProfile": snapshots `context` (when not null) now.
    static void snapshotMemoryProfile(moxst::StatContext *context);

    // "serializeMemoryProfile": the profile node of `store`'s root context
    // in `*result`, or null without a profile store.
    static void serializeMemoryProfile(kemd::ManagedDatum *result, kyrma::Allocator *store);

    // "getMemoryProfile": a snapshot of `context`, then the profile node.
    static void getMemoryProfile(kemd::ManagedDatum *result,
                                 moxst::StatContext *context,
                                 kyrma::Allocator   *store);
};

}  // namespace vusapp

#endif
