#ifndef INCLUDED_MEFP_ALLOCATIONINSTRUMENTER
#define INCLUDED_MEFP_ALLOCATIONINSTRUMENTER

// The protocol of an allocator that counts what is allocated through it, so
// that data-layer objects can report their memory use.  What each counter
// means precisely is the implementation's.
//
// Thread safety: the implementation's.
//
//   mefp::AllocationInstrumenter_Statistics s = instrumenter->statistics();
//   report("numBytes", s.numBytes);

#include <cstdint>

namespace mefp {

// Six counters of an instrumented allocator.
struct AllocationInstrumenter_Statistics {
    std::uint32_t largestBlock     = 0;  // the largest block ever
    std::uint32_t maxBytes         = 0;  // "maxBytes"
    std::uint32_t numAllocations   = 0;  // "numAllocations"
    std::uint32_t numBytes         = 0;  // "numBytes"
    std::uint32_t totalAllocations = 0;  // "totalAllocations"
    std::uint32_t totalBytes       = 0;  // "totalBytes"
};

class AllocationInstrumenter {
  public:
    typedef AllocationInstrumenter_Statistics Statistics;

    virtual ~AllocationInstrumenter();

    // The current counters.
    virtual Statistics statistics() const = 0;
};

}  // namespace mefp

#endif
