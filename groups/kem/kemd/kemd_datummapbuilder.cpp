/*
 * Collects map entries in one allocated block and hands that block over as a MAP datum. The entry
 * count is kept in the block and the capacity in the builder, so an append updates both when it
 * grows. Committing clears the block pointer, which leaves the destructor nothing to release and
 * lets the builder start over.
 */
#include <kemd_datummapbuilder.h>

#include <kemd_datumblockutil.h>

#include <kyrma_allocator.h>
#include <kyrma_defaultallocator.h>

#include <cstring>

namespace kemd {

DatumMapBuilder::DatumMapBuilder(int               initialCapacity,
                                 kyrma::Allocator *basicAllocator)
: d_entries_p(nullptr)
, d_block_p(nullptr)
, d_capacity(0)
, d_allocator_p(kyrma::DefaultAllocator::orDefault(basicAllocator))
{
    if (initialCapacity > 0) {
        d_block_p = DatumBlockUtil::allocateMapBlock(
            DatumBlockUtil::mapBlockSize(initialCapacity), false,
            d_allocator_p);
        d_entries_p = DatumBlockUtil::mapEntries(d_block_p);
        d_capacity  = initialCapacity;
    }
}

DatumMapBuilder::~DatumMapBuilder()
{
    if (d_block_p) {
        Datum::destroy(DatumBlockUtil::mapDatum(d_block_p, false),
                       d_allocator_p);
    }
}

int DatumMapBuilder::size() const
{
    return d_block_p ? DatumBlockUtil::mapSize(d_block_p) : 0;
}

void DatumMapBuilder::append(const DatumMapEntry &entry)
{
    const int size        = this->size();
    const int newCapacity =
        DatumBlockUtil::grownCapacity(d_capacity, std::int64_t(size) + 1);
    // Three appends to an empty builder take the capacity through 1, 2 and 4: the third needs room
    // for 3, which does not fit in 2.
    if (d_capacity == 0 || newCapacity != d_capacity) {
        // The new block is complete before the old one goes, so a failure
        // leaves the builder as it was.
        void *block = DatumBlockUtil::allocateMapBlock(
            DatumBlockUtil::mapBlockSize(newCapacity), false, d_allocator_p);
        if (d_block_p) {
            // Raw copying carries ownership of the values to the new block, so the old one is
            // deallocated without destroying them.
            std::memcpy(DatumBlockUtil::mapEntries(block), d_entries_p,
                        std::size_t(size) * sizeof(DatumMapEntry));
            d_allocator_p->deallocate(d_block_p);
        }
        DatumBlockUtil::setMapSize(block, size);
        d_block_p   = block;
        d_entries_p = DatumBlockUtil::mapEntries(block);
        d_capacity  = newCapacity;
    }
    d_entries_p[size] = entry;
    // The count rises only once the entry is in place, so it never covers an unwritten slot.
    DatumBlockUtil::setMapSize(d_block_p, size + 1);
}

Datum DatumMapBuilder::commit()
{
    const Datum result = DatumBlockUtil::mapDatum(d_block_p, false);
    d_entries_p        = nullptr;
    d_block_p          = nullptr;
    d_capacity         = 0;
    return result;
}

Datum DatumMapBuilder::sortAndCommit()
{
    DatumBlockUtil::sortMap(d_block_p);
    return commit();
}

}  // namespace kemd
