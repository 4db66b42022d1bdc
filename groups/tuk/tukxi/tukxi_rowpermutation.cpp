/*
 * Derives the deletes, moves and inserts of a table event from a mapping of new entries to old
 * indexes. Both setters reduce the mapping to joined runs, from which `setFlags` works out in one
 * pass which parts are needed, so that the add methods can return early. `addDeletes` also leaves
 * behind the ascending deletes and their running totals; `rankRuns` reads these to renumber the
 * survivors for either move form, which is why deletes must come before moves.
 */
#include <tukxi_rowpermutation.h>

#include <tukxi_indexmap.h>
#include <tukxi_moveformutil.h>

#include <tukt_tableeventbuilder.h>

#include <kemma_localsequentialallocator.h>
#include <kyrma_allocator.h>
#include <kyrma_defaultallocator.h>

#include <algorithm>

namespace tukxi {

RowPermutation::RowPermutation(kyrma::Allocator *basicAllocator)
: d_allocator_p(kyrma::DefaultAllocator::orDefault(basicAllocator))
, d_mapping(d_allocator_p)
, d_deletes(d_allocator_p)
, d_deletedBelow(d_allocator_p)
, d_oldSize(0)
, d_hasDeletes(false)
, d_needsMoves(false)
, d_hasInserts(false)
{
}

void RowPermutation::appendSegment(int base, int count)
{
    if (!d_mapping.empty()) {
        Segment &last = d_mapping.back();
        // New entries join only new entries. Without the separate test, a run of one new entry
        // would seem to be continued by old index 0, since -1 + 1 = 0.
        if (last.base == -1 ? base == -1 : last.base + last.count == base) {
            last.count += count;
            return;
        }
    }
    d_mapping.push_back(Segment{base, count});
}

void RowPermutation::setMapping(int oldSize, tukt::Span<int> mapping)
{
    d_mapping.clear();
    d_oldSize = oldSize;
    for (int value : mapping) {
        appendSegment(value, 1);
    }
    setFlags();
}

void RowPermutation::setMappingFromRanges(const IndexMap &map)
{
    d_mapping.clear();
    d_oldSize = map.baseSize();
    for (int i = 0; i < map.numRuns(); ++i) {
        appendSegment(map.run(i).base, map.run(i).count);
    }
    setFlags();
}

// Clears what an earlier mapping left, including the deletes that `addDeletes` accumulates, so
// that method is to be called once for each mapping.
void RowPermutation::setFlags()
{
    d_deletes.clear();
    d_deletedBelow.clear();
    d_hasDeletes = d_needsMoves = d_hasInserts = false;
    std::int64_t sum      = 0;
    int          previous = -1;  // the last old index seen
    for (const Segment &segment : d_mapping) {
        if (segment.base == -1) {
            d_hasInserts = true;
            continue;
        }
        // Within a run the indexes ascend, so comparing its start with the last survivor seen is
        // enough: {5, 3} needs moves, while {0, -1, 1} does not, as new entries leave `previous`
        // alone.
        if (segment.base < previous) {
            d_needsMoves = true;
        }
        previous = segment.base + segment.count - 1;
        // The sum of (index + 1) over the segment's indexes.
        sum += std::int64_t(segment.count) * (segment.base + 1)
               + std::int64_t(segment.count) * (segment.count - 1) / 2;
    }
    // Survivors are distinct, so the sums agree only if no old index is missing. Adding 1 to each
    // index makes a missing 0 count too. For {5, 3} of 6 entries the sum is 6 + 4 = 10 against 21.
    // The arithmetic is 64-bit because 100000 entries already sum to about 5 billion.
    d_hasDeletes =
        sum != std::int64_t(d_oldSize) * (std::int64_t(d_oldSize) + 1) / 2;
}

void RowPermutation::addDeletes(std::pmr::vector<tukt::IndexRange> *out)
{
    if (!d_hasDeletes) {
        return;
    }
    kemma::LocalSequentialAllocator<1024> scratch(d_allocator_p);
    std::pmr::vector<tukt::IndexRange> kept(&scratch);
    for (const Segment &segment : d_mapping) {
        if (segment.base != -1) {
            kept.push_back(tukt::IndexRange{segment.base, segment.count});
        }
    }
    const auto byPosition = [](const tukt::IndexRange &a,
                               const tukt::IndexRange &b) {
        return a.position < b.position;
    };
    // Without moves the survivors are in order already: no sort to pay.
    if (!std::is_sorted(kept.begin(), kept.end(), byPosition)) {
        std::sort(kept.begin(), kept.end(), byPosition);
    }
    // The gaps between sorted survivors are the deletes. For 3 and 5 kept out of 6, the sweep
    // finds (0, 3) with 0 deleted below it, then (4, 1) with 3 below it.
    int next = 0;  // the first index not known to survive
    int below = 0;
    for (const tukt::IndexRange &range : kept) {
        if (range.position > next) {
            d_deletes.push_back(tukt::IndexRange{next, range.position - next});
            d_deletedBelow.push_back(below);
            below += range.position - next;
        }
        next = range.position + range.count;
    }
    // The old entries after the last survivor, or the whole list when none survived.
    if (next < d_oldSize) {
        d_deletes.push_back(tukt::IndexRange{next, d_oldSize - next});
        d_deletedBelow.push_back(below);
    }
    // Descending, so that applying one delete does not shift the positions of those still to come;
    // `d_deletes` itself stays ascending for the search in `rankRuns`.
    out->insert(out->end(), d_deletes.rbegin(), d_deletes.rend());
}

void RowPermutation::rankRuns(std::pmr::vector<tukt::IndexRange> *out)
{
    const std::size_t first = out->size();
    for (const Segment &segment : d_mapping) {
        if (segment.base == -1) {
            continue;
        }
        // The deletes below the segment: those that start before it.
        const std::size_t below =
            std::upper_bound(d_deletes.begin(), d_deletes.end(), segment.base,
                             [](int base, const tukt::IndexRange &d) {
                                 return base < d.position;
                             })
            - d_deletes.begin();
        // A survivor lies in no delete, so each delete that starts before it also ends before it.
        // With deletes (0, 3) and (4, 1), old index 5 gets rank 5 - 3 - 1 = 1 and old index 3 gets
        // 3 - 0 - 3 = 0.
        const int rank =
            below == 0 ? segment.base
                       : segment.base - d_deletedBelow[below - 1]
                             - d_deletes[below - 1].count;
        // Runs apart in the old list can meet once the deletes between them are gone: {0, 1, 3, 4}
        // gives ranks (0, 2) and (2, 2), joined to (0, 4). `first` keeps ranges that were in `out`
        // before the call from being extended.
        if (out->size() > first
            && out->back().position + out->back().count == rank) {
            out->back().count += segment.count;
        }
        else {
            out->push_back(tukt::IndexRange{rank, segment.count});
        }
    }
}

void RowPermutation::addMoves(std::pmr::vector<tukt::IndexMove> *out)
{
    if (!d_needsMoves) {
        return;
    }
    kemma::LocalSequentialAllocator<2048> scratch(d_allocator_p);
    std::pmr::vector<tukt::IndexRange>    runs(&scratch);
    rankRuns(&runs);
    MoveFormUtil::appendMovesOfOrder(out, runs, &scratch);
}

void RowPermutation::addMoveRanges(std::pmr::vector<tukt::IndexRange> *out)
{
    if (!d_needsMoves) {
        return;
    }
    rankRuns(out);
    if (out->size() == 1) {
        out->clear();  // an unchanged order is sent as no moves
    }
}

void RowPermutation::addInserts(std::pmr::vector<tukt::IndexRange> *out)
{
    if (!d_hasInserts) {
        return;
    }
    const std::size_t first = out->size();
    int               kept  = 0;
    for (const Segment &segment : d_mapping) {
        if (segment.base != -1) {
            kept += segment.count;
        }
        else if (out->size() > first && out->back().position == kept) {
            out->back().count += segment.count;
        }
        else {
            out->push_back(tukt::IndexRange{kept, segment.count});
        }
    }
    // Blocks were found in ascending order. Reversed, a later insert lands at or below the earlier
    // ones, so each position can count survivors alone. Just the part appended here is turned
    // round.
    std::reverse(out->begin() + first, out->end());
}

void RowPermutation::addRowChanges(tukt::TableEventBuilder *builder)
{
    // First, because both move forms take their ranks from the deletes recorded here.
    addDeletes(&builder->rowDeletes);
    if (builder->version == 1) {
        addMoveRanges(&builder->rowMoveRanges);
    }
    else {
        addMoves(&builder->rowMoves);
    }
    addInserts(&builder->rowInserts);
}

}  // namespace tukxi
