/*
 * Collects datums in one growing array block and hands that block over as an ARRAY datum. append
 * reserves room, copies the datums in bitwise and then raises the length kept in the block's
 * header, so the block itself records how many elements are owned. commit and the destructor both
 * turn the block into a datum: one gives it away, the other destroys it.
 */
#include <kemd_datumarraybuilder.h>

#include <kemd_datumblockutil.h>

#include <kyrma_allocator.h>
#include <kyrma_defaultallocator.h>
#include <kyrs_assert.h>

#include <cstring>

namespace kemd {

DatumArrayBuilder::DatumArrayBuilder(int               initialCapacity,
                                     kyrma::Allocator *basicAllocator)
: d_elements_p(nullptr)
, d_block_p(nullptr)
, d_capacity(0)
, d_allocator_p(kyrma::DefaultAllocator::orDefault(basicAllocator))
{
    if (initialCapacity > 0) {
        d_block_p    = DatumBlockUtil::allocateArrayBlock(initialCapacity,
                                                          d_allocator_p);
        d_elements_p = DatumBlockUtil::arrayElements(d_block_p);
        d_capacity   = initialCapacity;
    }
}

DatumArrayBuilder::~DatumArrayBuilder()
{
    if (d_block_p) {
        Datum::destroy(DatumBlockUtil::arrayDatum(d_block_p), d_allocator_p);
    }
}

int DatumArrayBuilder::length() const
{
    return d_block_p ? DatumBlockUtil::arrayLength(d_block_p) : 0;
}

void DatumArrayBuilder::reserve(std::int64_t required)
{
    // The result can equal d_capacity even when that is 0 only in appearance: 0 grows to at least
    // 1, so a first request for 0 slots still allocates a one-slot block.
    const int newCapacity =
        DatumBlockUtil::grownCapacity(d_capacity, required);
    if (d_capacity != 0 && newCapacity == d_capacity) {
        return;
    }
    // The new block is complete before the old one goes, so a failure
    // leaves the builder as it was.
    void     *block  = DatumBlockUtil::allocateArrayBlock(newCapacity,
                                                          d_allocator_p);
    // Read from the old block, or 0 without one, before d_block_p is replaced.
    const int length = this->length();
    if (d_block_p) {
        std::memcpy(DatumBlockUtil::arrayElements(block), d_elements_p,
                    std::size_t(length) * sizeof(Datum));
        // Only the raw block is freed. The elements' own blocks now belong to the copies in the
        // new block, so Datum::destroy here would leave those dangling.
        d_allocator_p->deallocate(d_block_p);
    }
    DatumBlockUtil::setArrayLength(block, length);
    d_block_p    = block;
    d_elements_p = DatumBlockUtil::arrayElements(block);
    d_capacity   = newCapacity;
}

void DatumArrayBuilder::append(const Datum *values, int count)
{
    KYRS_ASSERT(0 <= count);
    if (count < 0) {
        return;
    }
    const int length = this->length();
    // The sum is taken in 64 bits, so a total past the int range reaches grownCapacity intact and
    // throws there instead of wrapping.
    reserve(d_capacity == 0 ? count : std::int64_t(length) + count);
    if (count > 0) {
        std::memcpy(d_elements_p + length, values,
                    std::size_t(count) * sizeof(Datum));
    }
    // Set last, once the slots are filled, because the destructor relies on this length. After
    // reserve the block exists even for a count of 0.
    DatumBlockUtil::setArrayLength(d_block_p, length + count);
}

Datum DatumArrayBuilder::commit()
{
    const Datum result = DatumBlockUtil::arrayDatum(d_block_p);
    // Dropping the pointers ends ownership, so the destructor cannot destroy the committed block a
    // second time.
    d_elements_p       = nullptr;
    d_block_p          = nullptr;
    d_capacity         = 0;
    return result;
}

}  // namespace kemd
