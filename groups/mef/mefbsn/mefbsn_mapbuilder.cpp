/*
 * Keeps the elements of nested documents on three shared stacks and moves the innermost document's
 * share into one datum block. A builder is little more than three remembered stack heights:
 * whatever lies above them is its frame. Values move as plain copies of the `Datum`, so ownership
 * passes without any call, and `truncate` then forgets the stack's copies. After that `d_closed`
 * keeps the destructor away from values that now belong to someone else.
 */
#include <mefbsn_mapbuilder.h>

#include <kemd_datumblockutil.h>

#include <kyrma_allocator.h>
#include <kyrma_defaultallocator.h>

#include <cstring>

namespace mefbsn {

MapBuilderScratch::MapBuilderScratch(kyrma::Allocator *valueAllocator,
                                     kyrma::Allocator *scratchAllocator)
: d_values(kyrma::DefaultAllocator::orDefault(scratchAllocator))
, d_keyEnds(kyrma::DefaultAllocator::orDefault(scratchAllocator))
, d_keys(kyrma::DefaultAllocator::orDefault(scratchAllocator))
, d_valueAllocator_p(kyrma::DefaultAllocator::orDefault(valueAllocator))
{
}

// Heights are stored, not pointers, because the vectors may reallocate as they grow.
MapBuilder::MapBuilder(MapBuilderScratch *scratch)
: d_scratch_p(scratch)
, d_valueBase(scratch->d_values.size())
, d_keyEndBase(scratch->d_keyEnds.size())
, d_keyBase(scratch->d_keys.size())
, d_closed(false)
{
}

MapBuilder::~MapBuilder()
{
    // A spent builder may still be in scope while the outer one pushes on; truncating again would
    // cut off the outer builder's new elements.
    if (d_closed) {
        return;
    }
    std::pmr::vector<kemd::Datum> &values = d_scratch_p->d_values;
    for (std::size_t i = d_valueBase; i < values.size(); ++i) {
        kemd::Datum::destroy(values[i], d_scratch_p->d_valueAllocator_p);
    }
    truncate();
}

void MapBuilder::truncate()
{
    d_closed = true;
    d_scratch_p->d_values.resize(d_valueBase);
    d_scratch_p->d_keyEnds.resize(d_keyEndBase);
    d_scratch_p->d_keys.resize(d_keyBase);
}

std::string_view MapBuilder::pendingKey() const
{
    const std::pmr::vector<std::uint32_t> &ends = d_scratch_p->d_keyEnds;
    // Before the frame's first value the last key end belongs to an outer frame. If that frame has
    // "in" waiting as its next key, starting from its end would wrongly include "in".
    const std::size_t begin = ends.size() > d_keyEndBase ? ends.back()
                                                         : d_keyBase;
    return std::string_view(d_scratch_p->d_keys.data() + begin,
                            d_scratch_p->d_keys.size() - begin);
}

void MapBuilder::pushValue(const kemd::Datum &value)
{
    // The key end goes first: if the value's slot cannot be had, the value
    // is still the caller's and the stray key end is dropped with the frame.
    d_scratch_p->d_keyEnds.push_back(
                                 std::uint32_t(d_scratch_p->d_keys.size()));
    d_scratch_p->d_values.push_back(value);
}

bool MapBuilder::isSingleEmptyKey() const
{
    // The size test runs first: it ensures that the last key end is this frame's own.
    return size() == 1 && d_scratch_p->d_keyEnds.back() == d_keyBase;
}

kemd::Datum MapBuilder::releaseFirstValue()
{
    // Copied out before the stack shrinks. Any further values are destroyed, since nobody would
    // own them afterwards.
    const kemd::Datum first = d_scratch_p->d_values[d_valueBase];
    for (std::size_t i = d_valueBase + 1; i < d_scratch_p->d_values.size();
         ++i) {
        kemd::Datum::destroy(d_scratch_p->d_values[i],
                             d_scratch_p->d_valueAllocator_p);
    }
    truncate();
    return first;
}

kemd::Datum MapBuilder::commitMap()
{
    const int n = size();
    if (n == 0) {
        truncate();
        return kemd::DatumBlockUtil::mapDatum(nullptr, true);
    }
    const char *keys      = d_scratch_p->d_keys.data();
    const int   keyLength = int(d_scratch_p->d_keys.size() - d_keyBase);
    // Allocated before anything changes, so that if this throws the frame still owns its values
    // and the destructor frees them.
    void       *block     = kemd::DatumBlockUtil::allocateMapBlock(
        kemd::DatumBlockUtil::owningKeysMapBlockSize(n, keyLength), true,
        d_scratch_p->d_valueAllocator_p);
    kemd::DatumMapEntry *entries = kemd::DatumBlockUtil::mapEntries(block);
    char *keyArea = kemd::DatumBlockUtil::keyArea(block, n);
    if (keyLength > 0) {
        std::memcpy(keyArea, keys + d_keyBase, std::size_t(keyLength));
    }
    const kemd::Datum *values = d_scratch_p->d_values.data() + d_valueBase;
    const std::uint32_t *ends = d_scratch_p->d_keyEnds.data() + d_keyEndBase;
    std::size_t begin = d_keyBase;
    for (int i = 0; i < n; ++i) {
        // Key ends are positions in the shared stack, so the frame's base is subtracted: with base
        // 4 and ends 7 and 9 the keys lie at 0 (length 3) and 3 (length 2) of the block's own key
        // area.
        entries[i] = kemd::DatumMapEntry(
            std::string_view(keyArea + (begin - d_keyBase), ends[i] - begin),
            values[i]);
        begin = ends[i];
    }
    kemd::DatumBlockUtil::setMapSize(block, n);
    truncate();
    return kemd::DatumBlockUtil::mapDatum(block, true);
}

kemd::Datum MapBuilder::commitArray()
{
    const int n = size();
    if (n == 0) {
        truncate();
        return kemd::DatumBlockUtil::arrayDatum(nullptr);
    }
    void *block = kemd::DatumBlockUtil::allocateArrayBlock(
                                        n, d_scratch_p->d_valueAllocator_p);
    std::memcpy(static_cast<void *>(kemd::DatumBlockUtil::arrayElements(block)),
                d_scratch_p->d_values.data() + d_valueBase,
                std::size_t(n) * sizeof(kemd::Datum));
    kemd::DatumBlockUtil::setArrayLength(block, n);
    truncate();
    return kemd::DatumBlockUtil::arrayDatum(block);
}

}  // namespace mefbsn
