#include <tukxi_blockedlist.h>

#include <tukxi_countutil.h>

#include <kyrma_allocator.h>
#include <kyrma_defaultallocator.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>

namespace tukxi {
namespace {

// The length of the runs `countBelow` counts a block in.
const int k_COUNTED_RUN = 16;

// The runs of a block of the default capacity.
const int k_DEFAULT_HEADS =
    (BlockedList::k_DEFAULT_CAPACITY + k_COUNTED_RUN - 1) / k_COUNTED_RUN;

// The number of the `count` ascending values at `first` below `value`,
// `room` values (at least `count`) being readable there, given `heads`
// (null: none), the first value of each run of `k_COUNTED_RUN`
// (`numHeads` of them, INT_MAX past the values): the heads are counted,
// then the run the count ends in.  The heads are one cache line, and the
// run one or two: a long block costs a compare per run, not per value, and
// its other lines are not read.  Without heads the first of each run is
// read in place: no load waits for another, so the block's lines arrive
// together.  In line in its callers, which are the searches of a block.
[[gnu::always_inline]] inline int countBelow(const int *first,
                                             const int *heads,
                                             int        numHeads,
                                             int        count,
                                             int        room,
                                             int        value)
{
    // The runs whose first value is below `value`: the heads of a block of
    // the default capacity in a count of fixed length; without heads, the
    // first value of each run read in the block.
    int runs = 0;
    if (!heads) {
        for (int i = 0; i < count; i += k_COUNTED_RUN) {
            runs += first[i] < value;
        }
    }
    else {
        runs = numHeads == k_DEFAULT_HEADS
                   ? tukxi::CountUtil::countBelow(heads, k_DEFAULT_HEADS, value)
                   : tukxi::CountUtil::countBelow(heads, numHeads, value);
    }
    if (runs == 0) {
        return 0;
    }
    // Every value up to the first of run `runs - 1` is below `value`, and
    // none from the first of the next run on.
    const int start = (runs - 1) * k_COUNTED_RUN;
    int       below = start;
    if (start + k_COUNTED_RUN <= room) {
        // A whole run readable (most are): a fixed count of compares,
        // unrolled, those past the last value masked.  A short block (a
        // short list's only one) then ends its count without a loop whose
        // length changes with every edit, which mispredicts its exit.
        const int *run  = first + start;
        const int  left = count - start;
        for (int i = 0; i < k_COUNTED_RUN; ++i) {
            below += (run[i] < value) & (i < left);
        }
        return below;
    }
    for (int i = start; i < count; ++i) {
        below += first[i] < value;
    }
    return below;
}

// The number of blocks up to which a list's searches walk its blocks.
const int k_FEW_BLOCKS = 4;

// The length up to which a summary is counted whole.
const int k_COUNTED_SUMMARY = 256;

// The number of the `count` ascending values at `first` below `value`
// (`orEqual`: not above it), by halving without a branch on the data: the
// summaries a search starts with are searched at every edit, at places a
// branch would mispredict.
int countBelowByHalving(const int *first, int count, int value, bool orEqual)
{
    if (count <= k_COUNTED_SUMMARY) {
        // Counted whole: the loads go together, where halving waits for
        // each.
        return orEqual ? CountUtil::countAtMost(first, count, value)
                       : CountUtil::countBelow(first, count, value);
    }
    const int *base = first;
    while (count > 1) {
        const int half = count / 2;
        base = (orEqual ? base[half] <= value : base[half] < value) ? base + half
                                                                    : base;
        count -= half;
    }
    return int(base - first) + (orEqual ? *base <= value : *base < value);
}

// The entries of a span of starts `addAfter` adds to.
const int k_SPAN = 16;

// Adds `delta` to the entries of the `k_SPAN` at `starts` after the one at
// `after` (negative: all) and before the one at `end`, in one pass of
// fixed length without branches, which the compiler turns into vector
// operations.
void addAfter(int *starts, int after, int end, int delta)
{
    for (int i = 0; i < k_SPAN; ++i) {
        starts[i] += (i > after && i < end) ? delta : 0;
    }
}

// The ints of a cache line, the unit of a slot's header.
const int k_LINE_INTS = int(BlockedList_LineAllocator<int>::k_LINE / sizeof(int));

}  // namespace

BlockedList::BlockedList(kyrma::Allocator *basicAllocator, int blockCapacity)
: d_resource(kyrma::DefaultAllocator::orDefault(basicAllocator))
, d_pool(BlockedList_LineAllocator<int>(d_resource))
, d_freeSlots(d_resource)
, d_blocks(d_resource)
, d_headers(BlockedList_LineAllocator<int>(d_resource))
, d_lasts(d_resource)
, d_groupLasts(d_resource)
, d_starts(d_resource)
, d_groupStarts(d_resource)
, d_bandStarts(d_resource)
, d_capacity(std::max(blockCapacity, 4))
, d_runs((d_capacity + k_RUN - 1) / k_RUN)
, d_headerLength((k_HEADS + d_runs + k_LINE_INTS - 1) / k_LINE_INTS * k_LINE_INTS)
{
    static_assert(k_RUN == k_COUNTED_RUN, "the heads are those the count reads");
    static_assert(k_GROUP == k_SPAN && k_BAND == k_SPAN, "each level adds in spans");
}

void BlockedList::rewriteHeads(const Block &block, int fromRun)
{
    static const int s_pastTheEnd = INT_MAX;
    int             *header       = headerOf(block.slot);
    const int       *first        = data(block);
    const int        used         = block.used;
    const int        last         = first[used > 0 ? used - 1 : 0];
    header[k_USED]                = used;
    header[k_LAST]                = used > 0 ? last : INT_MIN;
    // Every run, each head read from where it now comes: the header
    // itself before `fromRun`, the block up to its length, a constant past
    // it.  One pass of the same length at every edit, its choices made in
    // masks, not branches: a loop from `fromRun` mispredicts its exit at
    // most edits, and so would a branch around the heads kept.  Only
    // lines the edit touched, and the header, are read.
    int *heads = header + k_HEADS;
    for (int run = 0; run < d_runs; ++run) {
        const int           at   = run * k_RUN;
        const std::uintptr_t kept = std::uintptr_t(heads + run);
        const std::uintptr_t read =
            std::uintptr_t(at < used ? first + at : &s_pastTheEnd);
        const std::uintptr_t keep = std::uintptr_t(0) - std::uintptr_t(run < fromRun);
        heads[run] = *reinterpret_cast<const int *>((kept & keep) | (read & ~keep));
    }
}

void BlockedList::clearHeader(int slot)
{
    int *header = headerOf(slot);
    std::fill_n(header, d_headerLength, INT_MAX);
    header[k_USED] = 0;
}

// In line in its callers: a short list's search is mostly this count.
[[gnu::always_inline]] inline int
BlockedList::countInBlock(int slot, int used, int value) const
{
    // The block's slot is readable to its end.
    return countBelow(d_pool.data() + std::size_t(slot) * std::size_t(d_capacity),
                      d_keepsHeads ? headsOf(slot) : nullptr, d_runs, used,
                      d_capacity, value);
}

void BlockedList::updateKeepingHeads()
{
    const int blocks = blockCount();
    if (d_keepsHeads) {
        d_keepsHeads = blocks > k_GROUP / 2;
        return;
    }
    if (blocks <= k_GROUP) {
        return;
    }
    // The header of every block made anew, those of free slots cleared.
    d_keepsHeads = true;
    for (int slot = 0; slot < numSlots(); ++slot) {
        clearHeader(slot);
    }
    for (int b = 0; b < blocks; ++b) {
        rewriteHeads(d_blocks[std::size_t(b)], 0);
        headerOf(d_blocks[std::size_t(b)].slot)[k_BLOCK] = b;
    }
}

int BlockedList::blockOf(int index) const
{
    // The last block starting at or before `index`: in the last band
    // starting at or before it, the last of its groups starting there,
    // then the last of that group's blocks.  A list of a few blocks (most
    // are) is walked: the first group's starts are list indexes.
    if (blockCount() <= k_FEW_BLOCKS) {
        int block = blockCount() - 1;
        while (block > 0 && d_starts[std::size_t(block)] > index) {
            --block;
        }
        return block;
    }
    const int band = countBelowByHalving(d_bandStarts.data(),
                                         int(d_bandStarts.size()), index, true)
                     - 1;
    const int inBand = index - d_bandStarts[std::size_t(band)];
    // Whole groups and bands, padded: a fixed count of compares each.
    const int group = band * k_BAND
                      + CountUtil::countAtMost(d_groupStarts.data() + band * k_BAND,
                                               k_BAND, inBand)
                      - 1;
    const int first = group * k_GROUP;
    const int inGroup = inBand - d_groupStarts[std::size_t(group)];
    return first + CountUtil::countAtMost(d_starts.data() + first, k_GROUP, inGroup) - 1;
}

int BlockedList::blockOfValue(int value) const
{
    // The first group whose last element is not below `value` holds the
    // block: its blocks' lasts below `value` are counted.  A list of one
    // group has only that count: a fixed one over the padded group, where
    // a walk would mispredict at every block.
    if (blockCount() <= k_GROUP) {
        return CountUtil::countBelow(d_lasts.data(), k_GROUP, value);
    }
    const int group = countBelowByHalving(d_groupLasts.data(),
                                          int(d_groupLasts.size()), value, false);
    if (group == int(d_groupLasts.size())) {
        return blockCount();
    }
    const int first = group * k_GROUP;
    askForGroup(group);
    return first + CountUtil::countBelow(d_lasts.data() + first, k_GROUP, value);
}

void BlockedList::askForGroup(int group) const
{
    // The block's record and start are read once its last is counted: asked
    // for with the lasts, the three misses overlap instead of following
    // one another.
    const int first = group * k_GROUP;
    const int last  = std::min(first + k_GROUP, blockCount()) - 1;
    __builtin_prefetch(&d_blocks[std::size_t(first)]);
    __builtin_prefetch(&d_blocks[std::size_t(last)]);
    __builtin_prefetch(d_starts.data() + first);
    __builtin_prefetch(d_groupStarts.data() + group);
    __builtin_prefetch(d_bandStarts.data() + group / k_BAND);
}

// In line in its callers, as `countInBlock`: most edits of a short list
// are this search and the block's edit.
[[gnu::always_inline]] inline int
BlockedList::placeOf(int value, int *offset) const
{
    // The first block whose last element is not below `value` holds it; a
    // list of one block has nothing to search but its elements.
    const int    block = d_blocks.size() == 1
                             ? 0
                             : std::min(blockOfValue(value), blockCount() - 1);
    const Block &b = d_blocks[std::size_t(block)];
    *offset        = countInBlock(b.slot, b.used, value);
    return block;
}

int BlockedList::lowerBound(int value) const
{
    if (d_blocks.empty()) {
        return 0;
    }
    // Past the last element: the last block's count is all of it.
    int       offset;
    const int block = placeOf(value, &offset);
    return startOf(block) + offset;
}

int BlockedList::checkedHint(int slot, int value, int *used) const
{
    // A list of a group of blocks is searched in a count of its lasts
    // (`placeOf`), which costs no more than the hint's checks: it has no
    // hint taken (`hintedBlock`), and keeps heads.  The header tells the
    // block and its ends: the block before it ends below `value` when its
    // first element does; only a `value` at or below that first element
    // reads the last of the block before.
    if (std::size_t(unsigned(slot)) * std::size_t(d_capacity) >= d_pool.size()) {
        return -1;
    }
    const int *header = headerOf(slot);
    const int  length = header[k_USED];
    const int  block  = header[k_BLOCK];
    if (length == 0
        || (header[k_LAST] < value && block + 1 != blockCount())
        || (header[k_HEADS] >= value && block > 0
            && d_lasts[std::size_t(block) - 1] >= value)) {
        return -1;
    }
    *used = length;
    return block;
}

int BlockedList::lowerBound(int value, int *slot) const
{
    if (d_size == 0) {
        *slot = -1;
        return 0;
    }
    int used;
    int block = hintedBlock(*slot, value, &used);
    int offset;
    if (block < 0) {
        block = placeOf(value, &offset);
        *slot = d_blocks[std::size_t(block)].slot;
    }
    else {
        // The slot is the block's: its header tells all, and the block's
        // record is not read.
        offset = countInBlock(*slot, used, value);
    }
    return startOf(block) + offset;
}

void BlockedList::shiftLaterStarts(int block, int delta)
{
    // Each level a fixed span of 16, its entries after the edited one and
    // before the end added to: no loop whose length changes with the
    // place of the edit, whose exit would mispredict at every level.
    const int group  = block / k_GROUP;
    const int groups = (blockCount() + k_GROUP - 1) / k_GROUP;
    const int band   = group / k_BAND;
    const int bands  = (groups + k_BAND - 1) / k_BAND;
    addAfter(d_starts.data() + group * k_GROUP, block - group * k_GROUP,
             blockCount() - group * k_GROUP, delta);
    addAfter(d_groupStarts.data() + band * k_BAND, group - band * k_BAND,
             groups - band * k_BAND, delta);
    // A list of more than a span of bands (over 4,096 blocks) adds to
    // the later spans whole.
    const int span = band / k_SPAN * k_SPAN;
    addAfter(d_bandStarts.data() + span, band - span, bands - span, delta);
    for (int first = span + k_SPAN; first < bands; first += k_SPAN) {
        addAfter(d_bandStarts.data() + first, -1, bands - first, delta);
    }
}

void BlockedList::regroup(int block)
{
    const int blocks = blockCount();
    const int groups = (blocks + k_GROUP - 1) / k_GROUP;
    const int bands  = (groups + k_BAND - 1) / k_BAND;
    // Whole spans of band starts, padded as the levels below.
    d_bandStarts.resize(std::size_t((bands + k_SPAN - 1) / k_SPAN * k_SPAN));
    std::fill(d_bandStarts.begin() + bands, d_bandStarts.end(), INT_MAX);
    d_groupLasts.resize(std::size_t(groups));
    // Whole groups and bands, the slots past the last block or group above
    // every value and index: the searches of a group or band count all of
    // its slots.
    d_lasts.resize(std::size_t(groups * k_GROUP), INT_MAX);
    d_starts.resize(std::size_t(groups * k_GROUP), INT_MAX);
    d_groupStarts.resize(std::size_t(bands * k_BAND));
    std::fill(d_groupStarts.begin() + groups, d_groupStarts.end(), INT_MAX);
    // The groups before that of `block` keep their blocks.
    updateKeepingHeads();
    const int from  = block / k_GROUP;
    const int first = from * k_GROUP;
    if (first >= blocks) {
        return;
    }
    int start = first == 0 ? 0
                           : startOf(first - 1)
                                 + d_blocks[std::size_t(first - 1)].used;
    for (int b = first; b < blocks; ++b) {
        const int slot = d_blocks[std::size_t(b)].slot;
        if (d_keepsHeads) {
            headerOf(slot)[k_BLOCK] = b;
        }
        const int group = b / k_GROUP;
        const int band  = group / k_BAND;
        if (b % (k_GROUP * k_BAND) == 0) {
            d_bandStarts[std::size_t(band)] = start;
        }
        if (b % k_GROUP == 0) {
            d_groupStarts[std::size_t(group)] = start - d_bandStarts[std::size_t(band)];
        }
        d_starts[std::size_t(b)] = start - d_bandStarts[std::size_t(band)]
                                   - d_groupStarts[std::size_t(group)];
        start += d_blocks[std::size_t(b)].used;
    }
    for (int g = from; g < groups; ++g) {
        d_groupLasts[std::size_t(g)] =
            d_lasts[std::size_t(std::min((g + 1) * k_GROUP, blocks) - 1)];
    }
}

int BlockedList::newSlot()
{
    if (!d_freeSlots.empty()) {
        const int slot = d_freeSlots.back();
        d_freeSlots.pop_back();
        return slot;
    }
    const int slot = numSlots();
    d_pool.resize(d_pool.size() + std::size_t(d_capacity));
    d_headers.resize(d_headers.size() + std::size_t(d_headerLength));
    clearHeader(slot);
    return slot;
}

void BlockedList::freeBlock(int block)
{
    const int slot = d_blocks[block].slot;
    d_freeSlots.push_back(slot);
    if (d_keepsHeads) {
        // A free slot has no runs, and takes no hint: a block made in it
        // starts empty.
        clearHeader(slot);
    }
    d_blocks.erase(d_blocks.begin() + block);
    d_lasts.erase(d_lasts.begin() + block);
    d_starts.erase(d_starts.begin() + block);
    regroup(block);
}

void BlockedList::insertRecord(int block, Block record, int last)
{
    d_blocks.insert(d_blocks.begin() + block, record);
    d_lasts.insert(d_lasts.begin() + block, last);
    d_starts.insert(d_starts.begin() + block, 0);
    regroup(block);
}

int BlockedList::blockForInsert(int *index)
{
    if (d_blocks.empty()) {
        insertRecord(0, Block{0, newSlot()}, 0);
        return 0;
    }
    int block = *index == d_size ? int(d_blocks.size()) - 1 : blockOf(*index);
    if (d_blocks[block].used == d_capacity) {
        // Full: halved first, the insert goes to the half it falls in.
        splitBlock(block);
        if (*index - startOf(block) > d_blocks[block].used) {
            ++block;
        }
    }
    return block;
}

// In line in its callers: see `placeOf`.
[[gnu::always_inline]] inline void
BlockedList::insertInBlock(int block, int offset, int value)
{
    Block &b     = d_blocks[block];
    int   *first = data(b);
    std::memmove(first + offset + 1, first + offset,
                 sizeof(int) * std::size_t(b.used - offset));
    first[offset] = value;
    ++b.used;
    refreshHeads(b, offset / k_RUN);
    setLast(block, first[b.used - 1]);
    ++d_size;
    shiftStarts(block, 1);
}

void BlockedList::insert(int index, int value)
{
    const int block = blockForInsert(&index);
    insertInBlock(block, index - startOf(block), value);
}

int BlockedList::insertSorted(int value)
{
    int slot = -1;
    return insertSorted(value, &slot);
}

void BlockedList::prefetchSlot(int slot) const
{
    const std::size_t capacity = std::size_t(d_capacity);
    // A short list (one keeping no heads) has its blocks in cache.
    if (!d_keepsHeads || slot < 0 || std::size_t(slot) * capacity >= d_pool.size()) {
        return;
    }
    __builtin_prefetch(headerOf(slot));
    // The whole slot: its block's used length is the record's, not read.
    const char *first =
        reinterpret_cast<const char *>(d_pool.data() + std::size_t(slot) * capacity);
    const std::size_t bytes = std::min<std::size_t>(sizeof(int) * capacity, 1024);
    for (std::size_t at = 0; at < bytes; at += 64) {
        __builtin_prefetch(first + at);
    }
}

int BlockedList::prefetchPlace(int value) const
{
    if (blockCount() <= k_GROUP) {
        return -1;
    }
    const int block = std::min(blockOfValue(value), blockCount() - 1);
    const int slot  = d_blocks[std::size_t(block)].slot;
    prefetchSlot(slot);
    return slot;
}

int BlockedList::insertSorted(int value, int *slot)
{
    if (d_blocks.empty()) {
        insertRecord(0, Block{0, newSlot()}, 0);
    }
    int offset;
    int used;
    int block = hintedBlock(*slot, value, &used);
    if (block < 0) {
        block = placeOf(value, &offset);
    }
    else {
        offset = countInBlock(*slot, used, value);
    }
    if (d_blocks[block].used == d_capacity) {
        // Full: halved first, the insert goes to the half it falls in.
        splitBlock(block);
        const int lower = d_blocks[block].used;
        if (offset > lower) {
            ++block;
            offset -= lower;
        }
    }
    insertInBlock(block, offset, value);
    *slot = d_blocks[std::size_t(block)].slot;
    return startOf(block) + offset;
}

// In line in its callers: see `placeOf`.
[[gnu::always_inline]] inline void
BlockedList::eraseInBlock(int block, int offset)
{
    Block &b     = d_blocks[block];
    int   *first = data(b);
    std::memmove(first + offset, first + offset + 1,
                 sizeof(int) * std::size_t(b.used - offset - 1));
    --b.used;
    refreshHeads(b, offset / k_RUN);
    if (b.used > 0) {
        setLast(block, first[b.used - 1]);
    }
    --d_size;
    shiftStarts(block, -1);
    // The only block has no neighbour to join and stays when emptied.
    if (blockCount() > 1) {
        joinIfShort(block);
    }
}

void BlockedList::erase(int index)
{
    const int block = blockOf(index);
    eraseInBlock(block, index - startOf(block));
}

int BlockedList::eraseSorted(int value)
{
    int       offset;
    const int block    = placeOf(value, &offset);
    const int position = startOf(block) + offset;
    eraseInBlock(block, offset);
    return position;
}

int BlockedList::eraseSorted(int value, int slot)
{
    int       used;
    const int block = hintedBlock(slot, value, &used);
    if (block < 0) {
        return eraseSorted(value);
    }
    const int offset   = countInBlock(slot, used, value);
    const int position = startOf(block) + offset;
    eraseInBlock(block, offset);
    return position;
}

void BlockedList::splitBlock(int block)
{
    const int slot  = newSlot();  // may move the pool
    Block    &lower = d_blocks[block];
    const int half  = lower.used / 2;
    const int moved = lower.used - half;
    int      *from  = data(lower) + half;
    std::memcpy(&d_pool[std::size_t(slot) * std::size_t(d_capacity)], from,
                sizeof(int) * std::size_t(moved));
    lower.used     = half;
    refreshHeads(lower, half / k_RUN);
    const int last = d_lasts[block];
    setLast(block, data(lower)[half - 1]);
    const Block upper{moved, slot};
    refreshHeads(upper, 0);
    insertRecord(block + 1, upper, last);
}

void BlockedList::joinIfShort(int block)
{
    if (d_blocks[block].used == 0) {
        // The only block of an emptied list stays, slot and all: a list that
        // empties and fills again (a child whose one row leaves and comes
        // back) then makes no block, and regroups nothing, for it.
        if (blockCount() > 1) {
            freeBlock(block);
        }
        return;
    }
    if (d_blocks[block].used > d_capacity / 4) {
        return;
    }
    // With the smaller neighbour, when the two fit in one block.
    int other = -1;
    if (block + 1 < int(d_blocks.size())) {
        other = block + 1;
    }
    if (block > 0
        && (other < 0 || d_blocks[block - 1].used < d_blocks[other].used)) {
        other = block - 1;
    }
    if (other < 0 || d_blocks[block].used + d_blocks[other].used > d_capacity) {
        return;
    }
    const int    first = std::min(block, other);
    Block       &into  = d_blocks[first];
    const Block &from  = d_blocks[first + 1];
    std::memcpy(data(into) + into.used, data(from),
                sizeof(int) * std::size_t(from.used));
    const int joinedAt = into.used;
    into.used += from.used;
    refreshHeads(into, joinedAt / k_RUN);
    setLast(first, d_lasts[first + 1]);
    freeBlock(first + 1);
}

void BlockedList::resize(int size, int fill)
{
    size = std::max(size, 0);
    while (d_size > size) {
        Block    &last = d_blocks.back();
        const int drop = std::min(last.used, d_size - size);
        last.used -= drop;
        d_size -= drop;
        if (last.used == 0) {
            freeBlock(int(d_blocks.size()) - 1);
        }
        else {
            refreshHeads(last, last.used / k_RUN);
            setLast(blockCount() - 1, data(last)[last.used - 1]);
        }
    }
    while (d_size < size) {
        if (d_blocks.empty() || d_blocks.back().used >= d_capacity) {
            insertRecord(blockCount(), Block{0, newSlot()}, fill);
        }
        Block    &last = d_blocks.back();
        const int add  = std::min(d_capacity - last.used, size - d_size);
        std::fill_n(data(last) + last.used, add, fill);
        const int filledAt = last.used;
        last.used += add;
        refreshHeads(last, filledAt / k_RUN);
        setLast(blockCount() - 1, fill);
        d_size += add;
    }
}

void BlockedList::clear()
{
    d_pool.clear();
    d_freeSlots.clear();
    d_blocks.clear();
    d_headers.clear();
    d_keepsHeads = false;
    d_lasts.clear();
    d_groupLasts.clear();
    d_starts.clear();
    d_groupStarts.clear();
    d_bandStarts.clear();
    d_size = 0;
}

void BlockedList::assign(const int *first, const int *last)
{
    clear();
    // Blocks filled to three quarters leave room for inserts.
    const int fill = std::max(d_capacity * 3 / 4, 1);
    while (first != last) {
        const int count = int(std::min<std::ptrdiff_t>(last - first, fill));
        const int slot  = newSlot();
        std::memcpy(&d_pool[std::size_t(slot) * std::size_t(d_capacity)], first,
                    sizeof(int) * std::size_t(count));
        const Block block{count, slot};
        refreshHeads(block, 0);
        insertRecord(blockCount(), block, first[count - 1]);
        d_size += count;
        first += count;
    }
}

void BlockedList::appendTo(std::pmr::vector<int> *out) const
{
    out->reserve(out->size() + std::size_t(d_size));
    for (const Block &block : d_blocks) {
        out->insert(out->end(), data(block), data(block) + block.used);
    }
}

}  // namespace tukxi
