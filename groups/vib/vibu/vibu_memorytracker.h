#ifndef INCLUDED_VIBU_MEMORYTRACKER
#define INCLUDED_VIBU_MEMORYTRACKER

// The memory tracker: a diagnostic mode in which every block the heap shim
// allocates is recorded with the call stack that allocated it, and the
// live bytes are kept per distinct call stack.  It writes the "memtrack"
// part of the native memory report and gives the memory-tree window its
// call stacks.  Function names come from the debugging-help library
// ("dbghelp.dll"), looked up at once for reports and on a background
// symbol thread for the window.
//
// Off by default: then the heap events only count, and nothing else costs.
// The program entry turns it on with `enable` when HALVORN_TRACEBACKTRACK
// is at least 1 and installs `onHeapEvent` as the shim's hook.
//
// Thread safety: `onHeapEvent` and the record functions from any thread.
// The tracker lock guards the records, call stacks, totals and tracked
// bytes; the symbol lock the name cache and queue; the tracker lock is
// always taken first.  A per-thread flag keeps the tracker's own
// allocations out of its records.  The symbol thread calls dbghelp holding
// neither lock.
//
//   if (vibu::MemoryTracker::enable() == false) {
//       vibu::HeapShim::setAllocationHook(&vibu::MemoryTracker::onHeapEvent);
//   }
//   std::size_t length = vibu::MemoryTracker::reportNativeMemory(buffer);

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace vibu {

class InstrumentingAllocator;

struct MemoryTracker {
    // The room of `reportNativeMemory`'s buffer.
    static constexpr std::size_t k_REPORT_CAPACITY = 1048576;

    // Call stacks are reported above this many live bytes.
    static constexpr std::uint64_t k_SECTION_THRESHOLD = 0xFFFF;

    // At most this many return addresses per call stack.
    static constexpr int k_MAX_FRAMES = 25;

    // Turns tracking on; returns whether it was on.  The first call also
    // loads the performance tools and dbghelp, records the calling thread
    // as the main thread, and reads HALVORN_TRACEBACKTRACK (above 1: the
    // call tree in reports) and HALVORN_TRACEBACKWINDOW (above 0: the
    // window).  Every call opens a requested window (the memory-tree
    // window, on the calling thread).
    static bool enable();

    // The heap shim's hook: (1 allocation / 0 release, block, size, the
    // shim's counter, unused).
    static void onHeapEvent(int isAllocation, void *block, std::size_t size,
                            std::uint32_t counter);

    // Counts an allocation of `record` and, while tracking is on and the
    // thread is not inside the tracker, records a non-null block.
    static void recordAllocation(InstrumentingAllocator *record, void *address,
                                 std::size_t size);

    // Forgets the block at `address` (lowering its call stack's total, not
    // below 0) unless the thread is inside the tracker.
    static void forgetAllocation(InstrumentingAllocator *record, void *address);

    // The hash of the calling thread's stack (stored on first sight).
    static std::uint32_t captureCallStack();

    // The name of `address`: 0 with the name, or -1 when the cached name
    // is empty (pending) or the lookup was queued.  With `wait`, dbghelp
    // is asked now (the name is not cached).
    static int lookupSymbol(std::uintptr_t address, std::string *name, bool wait);

    // Writes the sections of the call stacks above the threshold (and the
    // call tree when it is on) into `buffer` of `capacity` characters, zero
    // terminated; percentages are of `trackedBytes`.  Returns the length.
    static std::size_t appendDetail(char *buffer, std::size_t capacity,
                                    std::uint64_t trackedBytes);

    // Writes the shim record's detailed report into `buffer` of
    // `k_REPORT_CAPACITY` characters; returns its length.
    static std::size_t reportNativeMemory(char *buffer);

    // Tracking off, the symbol queue emptied (a running symbol thread is
    // waited for) and dbghelp released.
    static void shutdown();

    // The record of the heap shim.
    static InstrumentingAllocator &shimRecord();

    static bool          isTracking();
    static std::uint64_t allocationCount();
    static std::uint64_t trackedAllocationCount();

    // The bytes of the tracker's own tables.
    static std::int64_t bookkeepingBytes();

    // Number of distinct call stacks seen.
    static std::size_t uniqueCallStackCount();

    // Runs `visit(addresses, count, liveBytes)` for every call stack, in
    // order of its key, under the tracker lock with the thread inside the
    // tracker (the memory-tree window builds its tree so).
    static void forEachCallStack(
        const std::function<void(const std::uintptr_t *, int, std::uint64_t)> &visit);

    // Test seams: the call tree in reports, the stack hash (to force
    // collisions), and a reset of every record and counter.
    static void setTreeReport(bool on);
    typedef std::uint32_t (*StackHashFunction)(const std::uintptr_t *addresses, int count);
    static void setStackHash(StackHashFunction hash);
    static void resetForTesting();
};

}  // namespace vibu

#endif
