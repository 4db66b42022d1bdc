/*
 * Keeps the mapping from list positions to base indexes while positions are inserted and removed,
 * in one of two forms that `d_isFlat` selects. `assignIdentity` starts in blocks; the inline edits
 * of the header call `toFlat` once the blocks are short and broken up, and from then on edits go
 * through `insertFlat` and `removeFlat` until an insert passes `d_activeLimit` and `toBlocks` ends
 * the flat stretch. Reading walks whichever form is current. `d_baseSize` is kept apart from both,
 * since the flat indexes alone don't show that the end of the base list was deleted.
 */
#include <tukxi_insertdeletemap.h>

#include <tukxi_indexmap.h>

#include <kyrma_defaultallocator.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace tukxi {
namespace {

// Reads a mapping run by run, base indexes in order, into the ranges of
// its deletes and inserts, both ascending until `finish`.
class ChangeCollector {
  public:
    ChangeCollector(std::pmr::vector<tukt::IndexRange> *deletes,
                    std::pmr::vector<tukt::IndexRange> *inserts)
    : d_deletes(deletes)
    , d_inserts(inserts)
    , d_firstDelete(deletes->size())
    , d_firstInsert(inserts->size())
    {
    }

    // Runs must come with ascending bases: a gap between `d_next` and `base` is then what was
    // deleted before this run, and the survivor that closes it separates it from the next gap, so
    // deletes need no joining. For 0 -1 3 4, the 0 makes both counters 1, the -1 gives the insert
    // (1, 1), the 3 gives the delete (1, 2) and the 4 adds nothing.
    void take(int count, int base)
    {
        if (base == -1) {
            // The size check keeps a range the caller's list already held from being extended when
            // it has the same position by chance.
            if (d_inserts->size() > d_firstInsert
                && d_inserts->back().position == d_kept) {
                d_inserts->back().count += count;
            }
            else {
                d_inserts->push_back(tukt::IndexRange{d_kept, count});
            }
            return;
        }
        if (base != d_next) {
            d_deletes->push_back(tukt::IndexRange{d_next, base - d_next});
        }
        d_next = base + count;
        d_kept += count;
    }

    // The base indexes after the last survivor went too; both lists turn
    // descending.
    void finish(int baseSize)
    {
        if (d_next < baseSize) {
            d_deletes->push_back(tukt::IndexRange{d_next, baseSize - d_next});
        }
        // Entries the caller's lists held before keep their order.
        std::reverse(d_deletes->begin() + d_firstDelete, d_deletes->end());
        std::reverse(d_inserts->begin() + d_firstInsert, d_inserts->end());
    }

  private:
    std::pmr::vector<tukt::IndexRange> *d_deletes;
    std::pmr::vector<tukt::IndexRange> *d_inserts;
    std::size_t                         d_firstDelete;
    std::size_t                         d_firstInsert;
    int                                 d_next = 0;  // the next base index kept
    int                                 d_kept = 0;  // survivors so far
};

// Fills `count` new positions from `at` on: one store for the usual one.
void fillNew(std::int16_t *at, int count)
{
    if (count == 1) {
        *at = -1;
        return;
    }
    std::fill_n(at, count, std::int16_t(-1));
}

}  // namespace

InsertDeleteMap::InsertDeleteMap(kyrma::Allocator *basicAllocator)
: InsertDeleteMap(k_FLAT_LIMIT, basicAllocator)
{
}

// A limit of 0 has to become -1: with 0, an empty list would pass `worthFlat`, as 2 * 0 <= 0
// holds.
InsertDeleteMap::InsertDeleteMap(int flatLimit, kyrma::Allocator *basicAllocator)
: d_flat(kyrma::DefaultAllocator::orDefault(basicAllocator))
, d_blocks(basicAllocator)
, d_flatLimit(flatLimit > 0 ? flatLimit : -1)  // -1: no size is flat
{
}

void InsertDeleteMap::assignIdentity(int size)
{
    d_blocks.assignIdentity(size);
    d_baseSize    = std::max(size, 0);
    d_isFlat      = false;
    // Indexes 0 to 32767 fit an `Index`, so 32768 entries is the longest base that can go flat; -1
    // makes `worthFlat` false at every size.
    d_activeLimit = d_baseSize <= k_MAX_FLAT_BASE ? d_flatLimit : -1;
}

void InsertDeleteMap::recentre(int extra)
{
    const std::size_t size = std::size_t(d_flatSize);
    // With 100 indexes and `extra` 1, `need` is 104: a buffer of fewer than 156 places is replaced
    // by one of 272 with the indexes starting at 86, a larger one is reused.
    const std::size_t need = size + 2 * std::size_t(extra) + 2;
    if (d_flat.size() < need + need / 2) {
        // A quarter of the list's length on either side at least: at random
        // places the next move within is far off.
        std::pmr::vector<Index> next(2 * need + 64, 0, d_flat.get_allocator());
        const std::size_t     front = (next.size() - size) / 2;
        std::memcpy(next.data() + front, flatBegin(), sizeof(Index) * size);
        d_flat.swap(next);
        d_flatFront = int(front);
        return;
    }
    const std::size_t front = (d_flat.size() - size) / 2;
    // Old and new place may overlap within the one buffer, so this can't be a memcpy as above.
    std::memmove(d_flat.data() + front, flatBegin(), sizeof(Index) * size);
    d_flatFront = int(front);
}

void InsertDeleteMap::insertFlat(int position, int count)
{
    if (position < d_flatSize - position) {
        if (d_flatFront < count) {
            recentre(count);
        }
        // Read only after `recentre`, which may change both the buffer and the front.
        Index *begin = d_flat.data() + d_flatFront;
        std::memmove(begin - count, begin, sizeof(Index) * std::size_t(position));
        d_flatFront -= count;
        // `begin` is still the old start, so the gap opens `count` places before `begin +
        // position`.
        fillNew(begin - count + position, count);
    }
    else {
        if (int(d_flat.size()) - d_flatFront - d_flatSize < count) {
            recentre(count);
        }
        Index *begin = d_flat.data() + d_flatFront;
        std::memmove(begin + position + count, begin + position,
                     sizeof(Index) * std::size_t(d_flatSize - position));
        fillNew(begin + position, count);
    }
    d_flatSize += count;
    if (d_flatSize > d_activeLimit) {
        toBlocks();
    }
}

void InsertDeleteMap::removeFlat(int position, int count)
{
    Index *begin = d_flat.data() + d_flatFront;
    if (position < d_flatSize - position - count) {
        std::memmove(begin + count, begin, sizeof(Index) * std::size_t(position));
        // The places given up become room in front for later inserts.
        d_flatFront += count;
    }
    else {
        std::memmove(begin + position, begin + position + count,
                     sizeof(Index) * std::size_t(d_flatSize - position - count));
    }
    d_flatSize -= count;
}

void InsertDeleteMap::toBlocks()
{
    d_blocks.assignFromIndexes(flatBegin(), d_flatSize);
    d_isFlat = false;
}

void InsertDeleteMap::toFlat()
{
    const std::size_t size = std::size_t(d_blocks.totalSize());
    if (d_flat.size() < 2 * size + 64) {
        // The old contents are not needed, so `assign` will do where `recentre` has to carry the
        // indexes over.
        d_flat.assign(2 * size + 64, 0);
    }
    d_flatFront = int((d_flat.size() - size) / 2);
    d_flatSize  = int(size);
    d_blocks.copyIndexesTo(d_flat.data() + d_flatFront);
    // Has to follow the copy, as it empties the blocks; `d_baseSize` still holds the real base
    // length.
    d_blocks.assignIdentity(0);
    d_isFlat = true;
}

void InsertDeleteMap::appendTo(IndexMap *map) const
{
    if (!d_isFlat) {
        d_blocks.appendTo(map);
        return;
    }
    int          last    = -1;
    const Index *indexes = flatBegin();
    for (int i = 0; i < d_flatSize; ++i) {
        map->appendOrExtend(IndexMap::Run{i, 1, indexes[i]}, &last);
    }
}

void InsertDeleteMap::addChanges(std::pmr::vector<tukt::IndexRange> *deletes,
                                 std::pmr::vector<tukt::IndexRange> *inserts) const
{
    ChangeCollector collector(deletes, inserts);
    if (d_isFlat) {
        const Index *indexes = flatBegin();
        for (int i = 0; i < d_flatSize; ++i) {
            collector.take(1, indexes[i]);
        }
    }
    else {
        // Whole runs and single positions give the same ranges, because `take` joins neighbouring
        // inserts and records a delete only at a gap.
        d_blocks.forEachRun([&collector](int count, int base) { collector.take(count, base); });
    }
    collector.finish(d_baseSize);
}

}  // namespace tukxi
