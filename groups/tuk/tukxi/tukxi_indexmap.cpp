/*
 * Edits a mapping from list positions to base indexes by cutting, joining and reordering a vector
 * of pointers to runs. The single edits share one pattern: `splitAt` puts run boundaries at the
 * positions concerned, the pointers between them are inserted, erased or rotated, `mergeWithNext`
 * closes the seams and `renumberFrom` repairs the starts, in that order. The range-list edits
 * instead build new runs in `d_spare` from the old ones, and `endRebuild` swaps them in.
 * `applyMoves` goes through a plain vector of base indexes and back. Run objects come from
 * `d_pool`, except `d_embedded`, which is part of the map.
 */
#include <tukxi_indexmap.h>

#include <tukxi_permutationutil.h>

#include <tukt_tableeventutil.h>

#include <kemma_blockgrowth.h>
#include <kyrma_allocator.h>
#include <kyrma_defaultallocator.h>

#include <algorithm>
#include <numeric>

namespace tukxi {
namespace {

const int k_RUNS_PER_CHUNK = 341;

}  // namespace

IndexMap::IndexMap(kyrma::Allocator *basicAllocator)
: d_allocator_p(kyrma::DefaultAllocator::orDefault(basicAllocator))
, d_runs(d_allocator_p)
, d_spare(d_allocator_p)
, d_pool(sizeof(Run), kemma::BlockGrowth::e_CONSTANT, k_RUNS_PER_CHUNK,
         d_allocator_p)
, d_baseSize(0)
{
}

IndexMap::IndexMap(int size, kyrma::Allocator *basicAllocator)
: IndexMap(basicAllocator)
{
    assignIdentity(size);
}

IndexMap::IndexMap(const IndexMap &original, kyrma::Allocator *basicAllocator)
: IndexMap(basicAllocator)
{
    d_runs.reserve(original.d_runs.size());
    for (const Run *run : original.d_runs) {
        // Copies values, not pointers, so the original's embedded run becomes a pool run here and
        // `d_embedded` of the copy stays unused until `assignIdentity`.
        d_runs.push_back(newRun(*run));
    }
    d_baseSize = original.d_baseSize;
}

IndexMap::~IndexMap() = default;

IndexMap::Run *IndexMap::newRun(const Run &run)
{
    return new (d_pool.allocate()) Run(run);
}

void IndexMap::freeRun(Run *run)
{
    // The embedded run was never allocated from the pool, so handing it back would corrupt the
    // pool.
    if (run != &d_embedded) {
        d_pool.deallocate(run);
    }
}

int IndexMap::baseAt(const Run &run, int position)
{
    // New positions all share -1, so the offset is added for base runs alone: in {3, 4, 10},
    // position 5 has base index 10 + (5 - 3) = 12.
    return run.base == -1 ? -1 : run.base + (position - run.start);
}

void IndexMap::emitPart(const Run &run, int from, int to, int start,
                        Run **reuse)
{
    appendOrExtendTo(&d_spare, Run{start, to - from, baseAt(run, from)},
                     reuse);
}

void IndexMap::beginRebuild(std::size_t extra)
{
    d_spare.clear();
    d_spare.reserve(d_runs.size() + extra);
}

void IndexMap::endRebuild()
{
    // After the swap `d_spare` holds the old pointers, whose objects are by now freed or reused.
    // They are dropped without `freeRun`, and the vector keeps its capacity for the next rebuild.
    d_runs.swap(d_spare);
    d_spare.clear();
}

bool IndexMap::continues(const Run &run, const Run &next)
{
    // New runs need their own test: for {0, 3, -1} the sum would be 2 and would wrongly accept a
    // following run of base 2.
    return run.base == -1 ? next.base == -1
                          : run.base + run.count == next.base;
}

void IndexMap::assignIdentity(int size)
{
    d_baseSize = size;
    if (size > 0) {
        // Overwrites the one embedded object, so no run in `d_runs` may still point to it; hence
        // the need for an empty map.
        d_embedded = Run{0, size, 0};
        d_runs.push_back(&d_embedded);
    }
}

void IndexMap::resetToIdentity(int size)
{
    // Both the pointer and the value are tested: a pool run can hold the same three numbers, and
    // edits may have cut or shifted the embedded run in place.
    const bool identity = size > 0 ? d_runs.size() == 1 && d_runs[0] == &d_embedded
                                         && d_embedded == Run{0, size, 0}
                                   : d_runs.empty();
    if (identity && d_baseSize == size) {
        return;
    }
    releaseRuns();
    assignIdentity(size);
}

void IndexMap::releaseRuns()
{
    for (Run *run : d_runs) {
        freeRun(run);
    }
    d_runs.clear();
}

void IndexMap::clear()
{
    d_runs.clear();
    d_runs.shrink_to_fit();
    d_spare.clear();
    d_spare.shrink_to_fit();
    // Drops the storage of all pool runs at once, so no run is freed singly; the vectors of
    // pointers are emptied first.
    d_pool.release();
    d_baseSize = 0;
}

int IndexMap::find(int position) const
{
    // The first run whose end exceeds the position.
    const auto it = std::upper_bound(
        d_runs.begin(), d_runs.end(), position,
        [](int p, const Run *run) { return p < run->start + run->count; });
    return int(it - d_runs.begin());
}

int IndexMap::baseIndex(int position) const
{
    return baseAt(*d_runs[find(position)], position);
}

int IndexMap::splitAt(int position)
{
    const int index = find(position);
    if (index == numRuns()) {
        return index;
    }
    Run &run = *d_runs[index];
    if (run.start == position) {
        return index;
    }
    const int head = position - run.start;
    // The tail is built while `run.count` is still the full count. Cutting {0, 5, 0} at 1 gives
    // the tail {1, 4, 1} and leaves {0, 1, 0}. No position changes its number, so nothing needs
    // renumbering.
    Run      *tail = newRun(Run{position, run.count - head,
                                baseAt(run, position)});
    run.count = head;
    d_runs.insert(d_runs.begin() + index + 1, tail);
    return index + 1;
}

int IndexMap::mergeWithNext(int index)
{
    // Lets an edit at the front pass its index minus 1 unchecked; the 0 returned is then the first
    // run, as `index + 1` would be.
    if (index < 0) {
        return 0;
    }
    if (index + 1 >= numRuns()) {
        return index + 1;
    }
    Run &run = *d_runs[index];
    Run *next = d_runs[index + 1];
    // Compares bases and counts but not starts, so the edits can merge before they call
    // `renumberFrom`.
    if (!continues(run, *next)) {
        return index + 1;
    }
    run.count += next->count;
    freeRun(next);
    d_runs.erase(d_runs.begin() + index + 1);
    return index;
}

void IndexMap::renumberFrom(int index)
{
    // Trusts the run before `index` to have the right start and count. `index` may equal
    // `numRuns()`, after a merge at the end for example, and then the loop does nothing.
    index      = std::max(index, 0);
    int start  = index == 0 ? 0 : d_runs[index - 1]->start
                                      + d_runs[index - 1]->count;
    for (auto it = d_runs.begin() + index; it != d_runs.end(); ++it) {
        (*it)->start = start;
        start += (*it)->count;
    }
}

void IndexMap::insert(const Run &run)
{
    const int index = splitAt(run.start);
    d_runs.insert(d_runs.begin() + index, newRun(run));
    // The inner call tries the run before the new one and returns the index of the run that now
    // holds it; the outer call tries that run against its successor. Inserting {1, 1, -1} into {0,
    // 2, -1}, {2, 3, 0} cuts the first run at 1, and both merges succeed, leaving {0, 3, -1}.
    mergeWithNext(mergeWithNext(index - 1));
    renumberFrom(index);
}

void IndexMap::insertNew(int position, int count)
{
    if (count > 0) {
        insert(Run{position, count, -1});
    }
}

void IndexMap::remove(const tukt::IndexRange &range)
{
    if (range.count <= 0) {
        return;
    }
    // The lower cut comes first, since a cut at a higher position leaves `first` valid. Removing
    // {1, 2} from {0, 5, 0} gives the runs {0, 1, 0}, {1, 2, 1}, {3, 2, 3} with `first` 1 and
    // `last` 2; the last run then becomes {1, 2, 3}.
    const int first = splitAt(range.position);
    const int last  = splitAt(range.position + range.count);
    for (int i = first; i < last; ++i) {
        freeRun(d_runs[i]);
    }
    d_runs.erase(d_runs.begin() + first, d_runs.begin() + last);
    mergeWithNext(first - 1);
    renumberFrom(first);
}

void IndexMap::move(const tukt::IndexMove &given)
{
    tukt::IndexMove move = given;
    tukt::IndexMove::normalize(&move);
    if (move.count <= 0 || move.destination == move.position) {
        return;
    }
    // The cuts go from the lowest position up, so that a later cut does not shift an index already
    // taken. This and the rotate rely on the normalised destination lying at or before the
    // position.
    const int a = splitAt(move.destination);
    const int b = splitAt(move.position);
    const int c = splitAt(move.position + move.count);
    if (a == b || b == c) {
        return;
    }
    std::rotate(d_runs.begin() + a, d_runs.begin() + b, d_runs.begin() + c);
    // The three seams, from the highest: after the old front part, between
    // the block and the old front part, before the block.
    mergeWithNext(c - 1);
    // After the rotate the block fills the indexes from a to a + (c - b) - 1 and the old front
    // part follows up to c - 1. A merge shifts the indexes above it alone, so the lower seams stay
    // where they were computed.
    mergeWithNext(c + a - b - 1);
    mergeWithNext(a - 1);
    renumberFrom(a);
}

void IndexMap::append(const Run &run)
{
    if (run.count == 0) {
        return;
    }
    Run *added   = newRun(run);
    // Must be read before the push, because `totalSize` is taken from the last run.
    added->start = totalSize();
    d_runs.push_back(added);
    if (run.base != -1) {
        d_baseSize = std::max(d_baseSize, run.base + run.count);
    }
}

void IndexMap::appendOrExtendTo(Runs *runs, const Run &run, Run **reuse)
{
    // When the run is absorbed here, `*reuse` stays set, which tells `walkRuns` that the old
    // object is still free.
    if (!runs->empty() && continues(*runs->back(), run)) {
        runs->back()->count += run.count;
        return;
    }
    Run *added;
    if (reuse && *reuse) {
        added  = *reuse;
        *added = run;
        *reuse = nullptr;
    }
    else {
        added = newRun(run);
    }
    runs->push_back(added);
}

void IndexMap::appendOrExtend(const Run &run, int *lastIndex)
{
    // Unlike `append`, this stores the start as given and leaves the base size alone.
    if (*lastIndex >= 0 && continues(*d_runs[*lastIndex], run)) {
        d_runs[*lastIndex]->count += run.count;
        return;
    }
    d_runs.push_back(newRun(run));
    *lastIndex = numRuns() - 1;
}

// Each old run object can serve one emitted part: the first part stored as a run of its own takes
// it and nulls `reuse`, and later parts draw on the pool. `step` must return more than `cursor`,
// or the inner loop would not end.
template <class STEP>
void IndexMap::walkRuns(STEP step)
{
    for (Run *old : d_runs) {
        const Run run   = *old;  // the object may be reused for a part
        Run      *reuse = old;
        const int end   = run.start + run.count;
        for (int cursor = run.start; cursor < end;) {
            cursor = step(run, cursor, end, &reuse);
        }
        if (reuse) {
            freeRun(reuse);
        }
    }
}

void IndexMap::removeRanges(tukt::Span<tukt::IndexRange> ranges)
{
    if (ranges.empty()) {
        return;
    }
    // A delete inside a run leaves two parts of it, so each range can add one run.
    beginRebuild(ranges.size());
    // The deletes from the smallest position up, beside the runs.
    int next    = int(ranges.size()) - 1;
    int removed = 0;
    // Traced on 0 1 2 3 4 with the deletes {3, 1}, {1, 1}: position 0 is emitted at 0, 1 is
    // skipped, 2 is emitted at 2 - 1 = 1, 3 is skipped and 4 is emitted at 4 - 2 = 2, which leaves
    // 0 2 4.
    walkRuns([&](const Run &run, int cursor, int end, Run **reuse) {
        while (next >= 0
               && ranges[next].position + ranges[next].count <= cursor) {
            --next;  // empty, or behind the cursor
        }
        if (next >= 0 && ranges[next].position <= cursor) {
            const int stop =
                std::min(ranges[next].position + ranges[next].count, end);
            removed += stop - cursor;
            return stop;
        }
        const int stop =
            next >= 0 ? std::min(ranges[next].position, end) : end;
        emitPart(run, cursor, stop, cursor - removed, reuse);
        return stop;
    });
    endRebuild();
}

void IndexMap::insertRanges(tukt::Span<tukt::IndexRange> ranges)
{
    if (ranges.empty()) {
        return;
    }
    // An insert inside a run adds the new run and a second part of the old one.
    beginRebuild(2 * ranges.size());
    const int oldSize  = totalSize();  // the runs are reused as they go
    int       next     = int(ranges.size()) - 1;
    int       inserted = 0;
    // The inserts at `position` and before, from the next one up.
    auto insertUpTo = [&](int position) {
        while (next >= 0 && ranges[next].position <= position) {
            // An empty insert is passed over, since a stored run has at least one position.
            if (ranges[next].count > 0) {
                appendOrExtendTo(&d_spare,
                                 Run{ranges[next].position + inserted,
                                     ranges[next].count, -1},
                                 nullptr);
                inserted += ranges[next].count;
            }
            --next;
        }
    };
    // Traced on 0 1 2 with the inserts {3, 1}, {1, 2}: position 0 stays at 0, two new positions
    // start at 1, the part from 1 moves to 1 + 2 = 3. After `insertUpTo(cursor)` the next insert
    // lies beyond the cursor, so `stop` does too.
    walkRuns([&](const Run &run, int cursor, int end, Run **reuse) {
        insertUpTo(cursor);
        const int stop =
            next >= 0 ? std::min(ranges[next].position, end) : end;
        emitPart(run, cursor, stop, cursor + inserted, reuse);
        return stop;
    });
    // The walk stops short of the old end, so inserts there are still pending; for an empty map
    // that is all of them.
    insertUpTo(oldSize);
    endRebuild();
}

void IndexMap::toIndexes(std::pmr::vector<int> *out) const
{
    toVector(out);
}

void IndexMap::toVector(std::pmr::vector<int> *out) const
{
    std::size_t at = out->size();
    out->resize(at + std::size_t(totalSize()));
    int *values = out->data() + at;
    for (const Run *run : d_runs) {
        if (run->base == -1) {
            std::fill_n(values, run->count, -1);
        }
        else {
            std::iota(values, values + run->count, run->base);
        }
        values += run->count;
    }
}

void IndexMap::assignFromVector(tukt::Span<int> values)
{
    std::uint32_t i = 0;
    while (i < values.size()) {
        const int     first = values[i];
        std::uint32_t end   = i + 1;
        if (first == -1) {
            while (end < values.size() && values[end] == -1) {
                ++end;
            }
        }
        else {
            // Apart from the -1 case because -1, 0 would otherwise count as consecutive. The
            // values 3 4 -1 -1 0 give {0, 2, 3}, {2, 2, -1}, {4, 1, 0}.
            while (end < values.size()
                   && values[end] == first + int(end - i)) {
                ++end;
            }
        }
        d_runs.push_back(newRun(Run{int(i), int(end - i), first}));
        i = end;
    }
}

void IndexMap::applyRangeOrder(tukt::Span<tukt::IndexRange> order)
{
    if (order.empty()) {
        return;
    }
    // The new map is the old one cut to each range in turn.
    beginRebuild(2 * order.size());
    int start = 0;
    for (const tukt::IndexRange &range : order) {
        // One binary search for each range; from there the runs are followed by index.
        int       index    = find(range.position);
        int       position = range.position;
        const int end      = range.position + range.count;
        while (position < end) {
            const Run &run  = *d_runs[index];
            const int  stop = std::min(end, run.start + run.count);
            // No old object is reused, since a later range may still read any of the old runs.
            emitPart(run, position, stop, start, nullptr);
            start += stop - position;
            position = stop;
            ++index;
        }
    }
    // Must come before the swap: it frees what `d_runs` holds, which would be the new runs
    // afterwards.
    releaseRuns();
    endRebuild();
}

void IndexMap::applyMoves(tukt::Span<tukt::IndexMove> moves)
{
    if (moves.empty()) {
        return;
    }
    std::pmr::vector<tukt::IndexMove> storage(d_allocator_p);
    const tukt::Span<tukt::IndexMove> backward =
        PermutationUtil::backwardMoves(moves, &storage);
    std::pmr::vector<int> values(d_allocator_p);
    toVector(&values);
    if (tukt::TableEventUtil::exceedsMoveBudget(totalSize(), backward)) {
        PermutationUtil::applyMovesInOnePass(&values, backward, d_allocator_p);
    }
    else {
        PermutationUtil::applyMoves(&values, backward);
    }
    // The old runs are expanded into `values` by now. The base size is left as it was by both
    // calls.
    releaseRuns();
    assignFromVector(values);
}

}  // namespace tukxi
