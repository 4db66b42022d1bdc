#ifndef INCLUDED_ZU3U_HEAPUTIL
#define INCLUDED_ZU3U_HEAPUTIL

// The engine's heap statistics as a value: a MAP of five DOUBLE byte
// counts, in this order: "totalHeapSize", "totalHeapSizeExecutable",
// "totalPhysicalSize", "usedHeapSize", "heapSizeLimit".
//
// Requires: the script thread of the current isolate.
//
//   kemd::ManagedDatum statistics(allocator);
//   zu3u::HeapUtil::getV8HeapStatistics(&statistics);

namespace kemd {
class ManagedDatum;
}

namespace zu3u {

struct HeapUtil {
    // Clears `result`, stores the statistics of the current isolate in it
    // (built with its allocator) and returns it.  Without a current
    // isolate the result stays nil.
    static kemd::ManagedDatum *getV8HeapStatistics(kemd::ManagedDatum *result);
};

}  // namespace zu3u

#endif
