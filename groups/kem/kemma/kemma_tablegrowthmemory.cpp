/*
 * Keeps at most one spare block, which reserveArray takes from the upstream resource and
 * do_allocate hands out to a request of exactly the same size and alignment. Other requests go
 * straight upstream. A block handed out belongs to the caller and comes back through
 * do_deallocate, so release frees only one that was not used.
 */
#include <kemma_tablegrowthmemory.h>

namespace kemma {

TableGrowthMemory::TableGrowthMemory(std::pmr::memory_resource *upstream)
: d_upstream_p(upstream ? upstream : std::pmr::get_default_resource())
{
}

TableGrowthMemory::~TableGrowthMemory()
{
    release();
}

void TableGrowthMemory::release()
{
    if (d_spare_p) {
        d_upstream_p->deallocate(d_spare_p, d_spareSize, d_spareAlign);
        d_spare_p = nullptr;
    }
}

void TableGrowthMemory::reserveArray(std::size_t capacity,
                                     std::size_t slotSize,
                                     std::size_t slotAlign)
{
    // The masks need a power-of-two alignment. Capacity 3 with 4-byte slots aligned to 4 gives (3
    // + 1 + 15 + 3) & ~3 = 20 for the controls and (20 + 12 + 3) & ~3 = 32 in all.
    const std::size_t controls = (capacity + 1 + (k_GROUP - 1) + slotAlign - 1) & ~(slotAlign - 1);
    // Requested in whole units of the slots' alignment.
    const std::size_t size = (controls + capacity * slotSize + slotAlign - 1) & ~(slotAlign - 1);
    if (d_spare_p && d_spareSize == size && d_spareAlign == slotAlign) {
        return;
    }
    release();
    // Since release has nulled d_spare_p, a throw here leaves no block held.
    d_spare_p    = d_upstream_p->allocate(size, slotAlign);
    d_spareSize  = size;
    d_spareAlign = slotAlign;
}

void *TableGrowthMemory::do_allocate(std::size_t size, std::size_t alignment)
{
    if (d_spare_p && size == d_spareSize && alignment == d_spareAlign) {
        void *const block = d_spare_p;
        d_spare_p         = nullptr;
        return block;
    }
    return d_upstream_p->allocate(size, alignment);
}

void TableGrowthMemory::do_deallocate(void *address, std::size_t size, std::size_t alignment)
{
    d_upstream_p->deallocate(address, size, alignment);
}

bool TableGrowthMemory::do_is_equal(const std::pmr::memory_resource &other) const noexcept
{
    return this == &other;
}

}  // namespace kemma
