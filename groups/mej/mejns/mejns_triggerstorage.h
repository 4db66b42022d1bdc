#ifndef INCLUDED_MEJNS_TRIGGERSTORAGE
#define INCLUDED_MEJNS_TRIGGERSTORAGE

// Storage for objects of one size on lines of their own (the expression
// triggers a program makes with `new`), laid out one after another in
// regions kept for them alone.  A pass over many triggers reads one line of
// each at a fixed stride; taken from the heap one by one, each would come
// with an aligned allocation's leading and trailing pieces, which other
// blocks fill or leave open, so the distance between triggers made in turn
// would vary and the reads would lose the hardware's run-ahead.
//
// A region is `k_REGION_SIZE` bytes mapped on a boundary of that size, so a
// slot's region is found from its address; a header line comes first, then
// the slots.  Slots are handed out in address order from the region being
// filled, freed ones first; a region whose slots are all free goes back to
// the system, except one kept empty (the lowest) so that making and
// dropping a few triggers in turn maps nothing again.
//
// Regions are mapped in a range of address space reserved at the first
// (`spanRegions` of them), the lowest free place first, so that the
// regions of triggers made in turn follow one another upwards and the
// triggers keep one stride across them: mapped one by one, each region
// would land below the one before at a distance of its own, and the
// reads, which the hardware follows along a steady upward stride, would
// lose it at every region (a pass over 10^5 triggers read either about
// 5.7 or about 7.5 ns a trigger, by process).  A region given back leaves
// its place reserved, without memory; beyond the range, regions are
// mapped one by one.  Regions after the first are
// advised for huge pages (`kemma::HugePageUtil`): a program holding that
// many triggers reads them at random, and a small one keeps small pages.
//
// Under the address checker a free slot is poisoned, and a region is a
// root of the leak checker (a trigger is the only holder of its blocks).
//
// Thread safety: any thread; a mutex guards each call.
//
//   mejns::TriggerStorage storage(sizeof(Trigger));
//   void *slot = storage.allocate();   // 64-aligned
//   storage.deallocate(slot);

#include <cstddef>
#include <cstdint>
#include <mutex>

namespace mejns {

class TriggerStorage {
  public:
    typedef std::size_t size_type;

    static constexpr size_type k_REGION_SIZE  = size_type(1) << 21;
    static constexpr size_type k_LINE         = 64;
    // The most regions the reserved range holds (1 GiB of address space,
    // about 3.3 million triggers).
    static constexpr size_type k_SPAN_REGIONS = 512;

    // Storage of slots of `slotSize` bytes rounded up to whole lines (at
    // most half a region less its header), whose first `spanRegions`
    // regions (at most `k_SPAN_REGIONS`; 0: none) lie in one reserved
    // range.
    explicit TriggerStorage(size_type slotSize,
                            size_type spanRegions = k_SPAN_REGIONS);
    TriggerStorage(const TriggerStorage &)            = delete;
    TriggerStorage &operator=(const TriggerStorage &) = delete;

    // Gives every region back; slots still in use become invalid.
    ~TriggerStorage();

    // A 64-aligned slot of `slotSize()` bytes.  Throws `std::bad_alloc`,
    // with a log record, when the system refuses a region.
    void *allocate();

    // Gives back `slot`, which came from this storage's `allocate`.
    void deallocate(void *slot);

    size_type slotSize() const { return d_slotSize; }
    size_type slotsPerRegion() const { return d_slotsPerRegion; }
    size_type spanRegions() const { return d_spanRegions; }

    // The regions mapped now, and the slots handed out and not given back.
    size_type numRegions() const;
    size_type numSlotsInUse() const;

    // Whether `address` lies in a slot of a region of this storage.
    bool owns(const void *address) const;

  private:
    struct Slot {
        Slot *d_next_p;
    };

    // The header line of a region.
    struct Region {
        Region *d_next_p;       // all regions
        Region *d_prev_p;
        Region *d_nextOpen_p;   // partly used, not current
        Region *d_prevOpen_p;
        Slot   *d_free_p;       // slots given back, last first
        char   *d_cursor_p;     // the first slot never handed out
        size_type d_used;
    };

    static Region *regionOf(const void *slot);
    char          *firstSlot(Region *region) const;
    char          *endOfSlots(Region *region) const;
    bool           isFull(const Region *region) const;

    Region *mapRegion();
    void   *mapInSpan();
    bool    isInSpan(const Region *region) const;
    void    unmapRegion(Region *region);
    void    resetRegion(Region *region);
    void    linkOpen(Region *region);
    static void unlink(Region          *region,
                       Region         **head,
                       Region *Region::*prev,
                       Region *Region::*next);
    void    unlinkOpen(Region *region);
    Region *nextRegion();
    void   *take(Region *region);
    void    dropEmpty(Region *region);
    void    forget(Region *region);

    mutable std::mutex d_mutex;
    size_type          d_slotSize;
    size_type          d_slotsPerRegion;
    Region            *d_regions_p;   // every region
    Region            *d_open_p;      // regions with free slots
    Region            *d_current_p;   // the one being filled
    Region            *d_spare_p;     // empty, kept, in no list
    size_type          d_numRegions;
    size_type          d_inUse;
    char              *d_span_p;      // the reserved range, or null
    size_type          d_spanRegions;
    bool               d_spanTried;   // reserved, or refused, once
    // Which places of the range hold a mapped region, one bit each.
    std::uint64_t      d_spanMapped[k_SPAN_REGIONS / 64];
};

}  // namespace mejns

#endif
