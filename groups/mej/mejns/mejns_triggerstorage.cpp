/*
 * Hands out fixed-size slots for triggers from large aligned regions and takes them back, under
 * one mutex. allocate() serves from the current region and, once that is full, moves to an open
 * region, then to the empty spare, then to a newly mapped one. deallocate() finds the region by
 * masking the slot's address, puts the slot on that region's free list, and lets dropEmpty() keep
 * or unmap a region left with no slot in use. The private helpers rely on the caller holding the
 * mutex, which is not recursive, so they must not call the public methods.
 */
#include <mejns_triggerstorage.h>

#include <kemma_hugepageutil.h>

#include <kivl_logstream.h>

#include <cassert>
#include <cstdint>
#include <new>

#include <sys/mman.h>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
// The tests are nested because a preprocessor without __has_feature cannot parse the call, even
// behind a defined() in the same condition.
#define MEJNS_TRIGGERSTORAGE_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) && !defined(MEJNS_TRIGGERSTORAGE_ASAN)
#define MEJNS_TRIGGERSTORAGE_ASAN 1
#endif

#if defined(MEJNS_TRIGGERSTORAGE_ASAN)
#include <sanitizer/asan_interface.h>
#include <sanitizer/lsan_interface.h>
#endif

KIVL_LOG_SET_CATEGORY("MEJNS.TRIGGERSTORAGE");

namespace mejns {
namespace {

// A free slot must not be touched: the address checker reports a late
// access to a trigger already destroyed.
void poison(void *address, std::size_t size)
{
#if defined(MEJNS_TRIGGERSTORAGE_ASAN)
    ASAN_POISON_MEMORY_REGION(address, size);
#else
    (void)address;
    (void)size;
#endif
}

void unpoison(void *address, std::size_t size)
{
#if defined(MEJNS_TRIGGERSTORAGE_ASAN)
    ASAN_UNPOISON_MEMORY_REGION(address, size);
#else
    (void)address;
    (void)size;
#endif
}

// A trigger in a region may hold the only pointers to heap blocks (its
// formula, its value), so the leak checker looks into the regions.
void watch(void *region, std::size_t size, bool on)
{
#if defined(MEJNS_TRIGGERSTORAGE_ASAN)
    // A root region has to be unregistered with the address and size it was registered with;
    // mapRegion() and unmapRegion() both pass the whole region.
    if (on) {
        __lsan_register_root_region(region, size);
    }
    else {
        __lsan_unregister_root_region(region, size);
    }
#else
    (void)region;
    (void)size;
    (void)on;
#endif
}

std::size_t roundUpToLine(std::size_t size)
{
    // The mask works because k_LINE is a power of two: with a line of 64 bytes, 65 would become
    // 128 and 64 would stay 64.
    return (size + TriggerStorage::k_LINE - 1) & ~(TriggerStorage::k_LINE - 1);
}

// `size` bytes (a multiple of `k_REGION_SIZE`) on a boundary of
// `k_REGION_SIZE`, or null: a region more is mapped and what lies outside
// the boundary given back.
void *mapAligned(std::size_t size, int protection, int flags)
{
    const std::size_t region = TriggerStorage::k_REGION_SIZE;
    void *mapped = ::mmap(nullptr, size + region, protection,
                          MAP_PRIVATE | MAP_ANONYMOUS | flags, -1, 0);
    if (mapped == MAP_FAILED) {
        return nullptr;
    }
    char *const          low   = static_cast<char *>(mapped);
    const std::uintptr_t at    = reinterpret_cast<std::uintptr_t>(low);
    // The outer modulo turns the distance into 0 when the mapping already lies on a boundary. If
    // `low` is 4096 past one, `begin` is region - 4096 further on, and the 4096 bytes left over
    // after `end` are given back below.
    char *const          begin = low + ((region - at % region) % region);
    if (begin != low) {
        ::munmap(low, std::size_t(begin - low));
    }
    char *const end = begin + size;
    if (end != low + size + region) {
        ::munmap(end, std::size_t(low + size + region - end));
    }
    return begin;
}

}  // close unnamed namespace

// Nothing is mapped here. A slot size of 0 counts as 1, so a slot takes at least one whole line,
// which leaves room for the free-list link written into it later. The span is capped at
// k_SPAN_REGIONS, and 0 turns it off.
TriggerStorage::TriggerStorage(size_type slotSize, size_type spanRegions)
: d_slotSize(roundUpToLine(slotSize ? slotSize : 1))
, d_slotsPerRegion((k_REGION_SIZE - k_LINE) / d_slotSize)
, d_regions_p(nullptr)
, d_open_p(nullptr)
, d_current_p(nullptr)
, d_spare_p(nullptr)
, d_numRegions(0)
, d_inUse(0)
, d_span_p(nullptr)
, d_spanRegions(spanRegions < k_SPAN_REGIONS ? spanRegions : k_SPAN_REGIONS)
, d_spanTried(false)
, d_spanMapped()
{
    static_assert(sizeof(Region) <= k_LINE, "the header is one line");
    assert(d_slotsPerRegion >= 2);
}

TriggerStorage::~TriggerStorage()
{
    while (d_regions_p) {
        // The link lies in the region's own header, so it is read before the region is unmapped.
        // Slots still in use lose their memory without any destructor being run on them.
        Region *const next = d_regions_p->d_next_p;
        unmapRegion(d_regions_p);
        d_regions_p = next;
    }
    if (d_span_p) {
        ::munmap(d_span_p, d_spanRegions * k_REGION_SIZE);
    }
}

TriggerStorage::Region *TriggerStorage::regionOf(const void *slot)
{
    // Works only because every region starts on a multiple of k_REGION_SIZE: if that were
    // 0x200000, a slot at 0x40012340 would belong to the region at 0x40000000.
    return reinterpret_cast<Region *>(reinterpret_cast<std::uintptr_t>(slot)
                                      & ~(k_REGION_SIZE - 1));
}

char *TriggerStorage::firstSlot(Region *region) const
{
    // The header takes the first line. As the region is aligned and the slot size is a multiple of
    // k_LINE, each slot starts on a line of its own.
    return reinterpret_cast<char *>(region) + k_LINE;
}

char *TriggerStorage::endOfSlots(Region *region) const
{
    return firstSlot(region) + d_slotsPerRegion * d_slotSize;
}

bool TriggerStorage::isFull(const Region *region) const
{
    return region->d_used == d_slotsPerRegion;
}

void *TriggerStorage::mapInSpan()
{
    // Reserved at the first region: a storage that never takes a slot
    // holds no address space.  Refused, the regions are mapped one by one.
    if (!d_spanTried) {
        // Set before the attempt, so a refused reservation is not tried again for each later
        // region.
        d_spanTried = true;
        if (d_spanRegions > 0) {
            d_span_p = static_cast<char *>(mapAligned(
                d_spanRegions * k_REGION_SIZE, PROT_NONE, MAP_NORESERVE));
        }
    }
    if (!d_span_p) {
        return nullptr;
    }
    for (size_type word = 0; word * 64 < d_spanRegions; ++word) {
        std::uint64_t open = ~d_spanMapped[word];
        // Masks off the bits past the end of the span in the last word. With 70 regions, word 1
        // has 6 valid places and the mask is 63. A full word skips this, as shifting by 64 is
        // undefined.
        if (d_spanRegions - word * 64 < 64) {
            open &= (std::uint64_t(1) << (d_spanRegions - word * 64)) - 1;
        }
        if (!open) {
            continue;
        }
        // The lowest free place wins, which keeps regions packed at the bottom of the span.
        // __builtin_ctzll is undefined for 0, hence the test above.
        const size_type place = word * 64 + size_type(__builtin_ctzll(open));
        void *const     at    = d_span_p + place * k_REGION_SIZE;
        // MAP_FIXED replaces the inaccessible reservation at this place with usable memory. The
        // bit is set only after success, so a refused place still counts as free and mapRegion()
        // falls back to a mapping outside the span.
        void *const     mapped =
            ::mmap(at, k_REGION_SIZE, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
        if (mapped == MAP_FAILED) {
            return nullptr;
        }
        d_spanMapped[word] |= std::uint64_t(1) << (place % 64);
        return mapped;
    }
    return nullptr;
}

bool TriggerStorage::isInSpan(const Region *region) const
{
    const char *const at = reinterpret_cast<const char *>(region);
    return d_span_p && at >= d_span_p
           && at < d_span_p + d_spanRegions * k_REGION_SIZE;
}

TriggerStorage::Region *TriggerStorage::mapRegion()
{
    void *mapped = mapInSpan();
    if (!mapped) {
        mapped = mapAligned(k_REGION_SIZE, PROT_READ | PROT_WRITE, 0);
    }
    if (!mapped) {
        KIVL_LOG_ERROR << "no region for " << d_slotSize
                       << "-byte trigger slots: the system refused "
                       << k_REGION_SIZE << " bytes (" << d_numRegions
                       << " regions mapped)";
        throw std::bad_alloc();
    }
    // d_numRegions does not yet count the new region, so the first region goes without the advice
    // and later ones get it.
    if (d_numRegions > 0) {
        kemma::HugePageUtil::advise(mapped, k_REGION_SIZE);
    }
    watch(mapped, k_REGION_SIZE, true);
    Region *const region = static_cast<Region *>(mapped);
    region->d_next_p     = d_regions_p;
    region->d_prev_p     = nullptr;
    if (d_regions_p) {
        d_regions_p->d_prev_p = region;
    }
    d_regions_p = region;
    ++d_numRegions;
    resetRegion(region);
    // Only the slots are poisoned; the header stays readable for the lists and counts.
    poison(firstSlot(region), d_slotsPerRegion * d_slotSize);
    return region;
}

void TriggerStorage::unmapRegion(Region *region)
{
    // The poison marks belong to the addresses, so they are cleared before the addresses are given
    // up or mapped anew.
    unpoison(region, k_REGION_SIZE);
    watch(region, k_REGION_SIZE, false);
    if (!isInSpan(region)) {
        ::munmap(region, k_REGION_SIZE);
        return;
    }
    // Its place stays reserved, its memory goes back.
    const size_type place =
        size_type(reinterpret_cast<char *>(region) - d_span_p) / k_REGION_SIZE;
    // Place 70, for example, is bit 6 of word 1. With the bit cleared, mapInSpan() can hand the
    // place out again.
    d_spanMapped[place / 64] &= ~(std::uint64_t(1) << (place % 64));
    // Mapping over the region drops its pages and makes late accesses fault. If the system
    // refuses, the pages are still dropped but the addresses stay accessible.
    if (::mmap(region, k_REGION_SIZE, PROT_NONE,
               MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED | MAP_NORESERVE, -1, 0)
        == MAP_FAILED) {
        ::madvise(region, k_REGION_SIZE, MADV_DONTNEED);
    }
}

void TriggerStorage::resetRegion(Region *region)
{
    // Only for a region with no slot in use and already off the open list, since both the free
    // list and the open links are wiped. Moving the cursor back makes the slots go out from the
    // bottom again.
    region->d_nextOpen_p = nullptr;
    region->d_prevOpen_p = nullptr;
    region->d_free_p     = nullptr;
    region->d_cursor_p   = firstSlot(region);
    region->d_used       = 0;
}

void TriggerStorage::linkOpen(Region *region)
{
    region->d_prevOpen_p = nullptr;
    region->d_nextOpen_p = d_open_p;
    if (d_open_p) {
        d_open_p->d_prevOpen_p = region;
    }
    d_open_p = region;
}

// Takes `region` out of the list at `*head` whose links are `prev` and
// `next` (a region is on two lists: all regions, and the open ones).
void TriggerStorage::unlink(Region          *region,
                            Region         **head,
                            Region *Region::*prev,
                            Region *Region::*next)
{
    // No predecessor means the region is the head, so `*head` moves on instead. The region must
    // really be on the list, or the head would be overwritten with an unrelated link.
    if (region->*prev) {
        (region->*prev)->*next = region->*next;
    }
    else {
        *head = region->*next;
    }
    if (region->*next) {
        (region->*next)->*prev = region->*prev;
    }
}

void TriggerStorage::unlinkOpen(Region *region)
{
    unlink(region, &d_open_p, &Region::d_prevOpen_p, &Region::d_nextOpen_p);
    region->d_nextOpen_p = nullptr;
    region->d_prevOpen_p = nullptr;
}

TriggerStorage::Region *TriggerStorage::nextRegion()
{
    // A region with free slots first (it holds memory already), then the
    // one kept empty, then a new one.
    if (d_open_p) {
        Region *const region = d_open_p;
        unlinkOpen(region);
        return region;
    }
    if (d_spare_p) {
        Region *const region = d_spare_p;
        d_spare_p            = nullptr;
        return region;
    }
    return mapRegion();
}

void *TriggerStorage::take(Region *region)
{
    char *slot;
    // Needs a region that is not full. Each slot below the cursor is in use or on the free list,
    // so when that list is empty the cursor still has room. Slots given back are reused first, the
    // latest one first.
    if (region->d_free_p) {
        Slot *const free = region->d_free_p;
        // The link is stored inside the free slot, so the slot is unpoisoned before it is read.
        unpoison(free, d_slotSize);
        region->d_free_p = free->d_next_p;
        slot             = reinterpret_cast<char *>(free);
    }
    else {
        slot = region->d_cursor_p;
        region->d_cursor_p += d_slotSize;
        unpoison(slot, d_slotSize);
    }
    ++region->d_used;
    ++d_inUse;
    return slot;
}

void *TriggerStorage::allocate()
{
    std::lock_guard<std::mutex> lock(d_mutex);
    if (!d_current_p || isFull(d_current_p)) {
        d_current_p = nextRegion();
    }
    return take(d_current_p);
}

void TriggerStorage::forget(Region *region)
{
    unlink(region, &d_regions_p, &Region::d_prev_p, &Region::d_next_p);
    --d_numRegions;
    unmapRegion(region);
}

void TriggerStorage::dropEmpty(Region *region)
{
    // One empty region stays for the next triggers (the current one when
    // it is empty): dropping a few and making a few maps nothing again.
    // Of two empty ones the lower stays (one in the range before one
    // outside it), so that triggers made after a whole set was dropped
    // start again at the bottom of the range and go up from there.
    const auto below = [this](const Region *a, const Region *b) {
        // A region in the span sorts before one outside it whatever their addresses; only two of
        // the same kind are compared by address.
        if (isInSpan(a) != isInSpan(b)) {
            return isInSpan(a);
        }
        return reinterpret_cast<std::uintptr_t>(a)
               < reinterpret_cast<std::uintptr_t>(b);
    };
    if (region == d_current_p) {
        resetRegion(region);
        if (d_spare_p) {
            Region *const spare = d_spare_p;
            d_spare_p           = nullptr;
            if (below(spare, region)) {
                d_current_p = spare;
                forget(region);
            }
            else {
                forget(spare);
            }
        }
        return;
    }
    // Must precede the reset, which clears the links that unlinking follows.
    unlinkOpen(region);
    resetRegion(region);
    // An empty current region implies there is no spare, so only these two compete and the lower
    // one becomes current.
    if (d_current_p->d_used == 0) {
        if (below(region, d_current_p)) {
            Region *const current = d_current_p;
            d_current_p           = region;
            forget(current);
        }
        else {
            forget(region);
        }
        return;
    }
    if (d_spare_p) {
        Region *const spare = d_spare_p;
        // If the spare is at place 5 and place 2 empties while the current region is in use, place
        // 2 becomes the spare and place 5 is unmapped.
        if (below(region, spare)) {
            d_spare_p = region;
            forget(spare);
        }
        else {
            forget(region);
        }
        return;
    }
    d_spare_p = region;
}

void TriggerStorage::deallocate(void *slot)
{
    std::lock_guard<std::mutex> lock(d_mutex);
    // The header is read at the masked address, so `slot` must come from allocate() of this
    // storage and not have been given back since.
    Region *const region  = regionOf(slot);
    const bool    wasFull = isFull(region);
    Slot *const   link    = static_cast<Slot *>(slot);
    // The link overwrites the first bytes of the slot, so the trigger must be destroyed by now; it
    // is written before the slot is poisoned.
    link->d_next_p        = region->d_free_p;
    region->d_free_p      = link;
    poison(slot, d_slotSize);
    --region->d_used;
    --d_inUse;
    // A full region is on no open list, so its first freed slot puts it there. The current region
    // is left out, as allocate() reaches it directly. This comes before dropEmpty(), which expects
    // any other region to be linked.
    if (wasFull && region != d_current_p) {
        linkOpen(region);
    }
    if (region->d_used == 0) {
        dropEmpty(region);
    }
}

TriggerStorage::size_type TriggerStorage::numRegions() const
{
    std::lock_guard<std::mutex> lock(d_mutex);
    // Counts the empty region kept back too, so after the last slot is returned this is 1, not 0.
    return d_numRegions;
}

TriggerStorage::size_type TriggerStorage::numSlotsInUse() const
{
    std::lock_guard<std::mutex> lock(d_mutex);
    return d_inUse;
}

bool TriggerStorage::owns(const void *address) const
{
    std::lock_guard<std::mutex> lock(d_mutex);
    // Walks all regions, so the cost grows with their number. Free slots and addresses in the
    // middle of a slot count as owned; the header and the unused tail of a region do not.
    for (Region *region = d_regions_p; region; region = region->d_next_p) {
        const char *const begin = reinterpret_cast<const char *>(region) + k_LINE;
        const char *const at    = static_cast<const char *>(address);
        if (at >= begin && at < begin + d_slotsPerRegion * d_slotSize) {
            return true;
        }
    }
    return false;
}

}  // namespace mejns

#undef MEJNS_TRIGGERSTORAGE_ASAN
