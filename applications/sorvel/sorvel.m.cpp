// Sorvel's program: `main` and the heap report for debugger extensions.
// Everything else of the entry is in sorvelm_entry, where it is tested.

#include <sorvelm_entry.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#if SORVEL_HEAPSHIM
#include <vibu_heapshim.h>
#include <vibu_memorytracker.h>
#endif

// The one-line heap report, exported by name so that a debugger extension
// (or anything in the process, through dlsym) can find it.  Reads only the
// shim's atomic counter: no lock, any thread.  The heap shim keeps no heap
// object here, so the heap handle is always 0; builds without the shim
// (sanitizers keep their own allocator) report 0 bytes.
extern "C" __attribute__((visibility("default"))) int
KVOMemStatsExt(char *buffer, std::size_t size, void * /* reserved */)
{
#if SORVEL_HEAPSHIM
    const std::int64_t allocated = vibu::HeapShim::allocatedBytes();
#else
    const std::int64_t allocated = 0;
#endif
    return sorvelm::Entry::formatHeapReport(buffer, size, 0, allocated,
                                            sorvelm::Entry::tracebackTracking());
}

int main(int argc, char **argv)
{
#if SORVEL_HEAPSHIM
    sorvelm::Entry::trackingStarter = [] {
        vibu::MemoryTracker::enable();
        vibu::HeapShim::setAllocationHook(&vibu::MemoryTracker::onHeapEvent);
    };
#endif
    // The normal end leaves the entry's objects to the process's end, as
    // the running watchdog and the link threads may still use them.
    std::exit(sorvelm::Entry::run(argc, argv));
}
