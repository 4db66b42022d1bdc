#include <tukxi_blockedlist.h>

#include <kyrma_allocator.h>
#include <kyrma_defaultallocator.h>

#include <algorithm>
#include <cstring>

namespace tukxi {
namespace {

// The length of the runs `countBelow` probes a block in.
const int k_COUNTED_RUN = 16;

// The number of the `count` ascending values at `first` below `value`:
// the first value of each run of `k_COUNTED_RUN` is counted, then the run
// the count ends in.  No load waits for another, so a block's cache lines
// arrive together instead of one probe after the other, and a long block
// costs a compare per run, not per value.
int countBelow(const int *first, int count, int value)
{
    int runs = 0;  // the runs whose first value is below `value`
    for (int i = 0; i < count; i += k_COUNTED_RUN) {
        runs += first[i] < value;
    }
    if (runs == 0) {
        return 0;
    }
    // Every value up to the first of run `runs - 1` is below `value`, and
    // none from the first of the next run on.
    const int start = (runs - 1) * k_COUNTED_RUN;
    const int end   = std::min(start + k_COUNTED_RUN, count);
    int       below = start;
    for (int i = start; i < end; ++i) {
        below += first[i] < value;
    }
    return below;
}

}  // namespace

BlockedList::BlockedList(kyrma::Allocator *basicAllocator, int blockCapacity)
: d_resource(kyrma::DefaultAllocator::orDefault(basicAllocator))
, d_pool(d_resource)
, d_freeSlots(d_resource)
, d_blocks(d_resource)
, d_lasts(d_resource)
, d_starts(d_resource)
, d_capacity(std::max(blockCapacity, 4))
{
}

int BlockedList::blockOf(int index) const
{
    // The last block starting at or before `index`.
    return int(std::upper_bound(d_starts.begin(), d_starts.end(), index)
               - d_starts.begin())
           - 1;
}

int BlockedList::blockOfValue(int value) const
{
    return int(std::lower_bound(d_lasts.begin(), d_lasts.end(), value)
               - d_lasts.begin());
}

int BlockedList::lowerBound(int value) const
{
    // The first block whose last element is not below `value` holds it.
    const int block = blockOfValue(value);
    if (block == numBlocks()) {
        return d_size;
    }
    const Block &b = d_blocks[block];
    return d_starts[block] + countBelow(data(b), b.used, value);
}

void BlockedList::shiftStarts(int block, int delta)
{
    for (std::size_t b = std::size_t(block) + 1; b < d_starts.size(); ++b) {
        d_starts[b] += delta;
    }
}

int BlockedList::newSlot()
{
    if (!d_freeSlots.empty()) {
        const int slot = d_freeSlots.back();
        d_freeSlots.pop_back();
        return slot;
    }
    const int slot = int(d_pool.size() / std::size_t(d_capacity));
    d_pool.resize(d_pool.size() + std::size_t(d_capacity));
    return slot;
}

void BlockedList::freeBlock(int block)
{
    d_freeSlots.push_back(d_blocks[block].slot);
    d_blocks.erase(d_blocks.begin() + block);
    d_lasts.erase(d_lasts.begin() + block);
    d_starts.erase(d_starts.begin() + block);
}

void BlockedList::insertRecord(int block, Block record, int last, int start)
{
    d_blocks.insert(d_blocks.begin() + block, record);
    d_lasts.insert(d_lasts.begin() + block, last);
    d_starts.insert(d_starts.begin() + block, start);
}

int BlockedList::blockForInsert(int *index)
{
    if (d_blocks.empty()) {
        insertRecord(0, Block{0, newSlot()}, 0, 0);
        return 0;
    }
    int block = *index == d_size ? int(d_blocks.size()) - 1 : blockOf(*index);
    if (d_blocks[block].used == d_capacity) {
        // Full: halved first, the insert goes to the half it falls in.
        splitBlock(block);
        if (*index - d_starts[block] > d_blocks[block].used) {
            ++block;
        }
    }
    return block;
}

void BlockedList::insertInBlock(int block, int offset, int value)
{
    Block &b     = d_blocks[block];
    int   *first = data(b);
    std::memmove(first + offset + 1, first + offset,
                 sizeof(int) * std::size_t(b.used - offset));
    first[offset] = value;
    ++b.used;
    d_lasts[block] = first[b.used - 1];
    ++d_size;
    shiftStarts(block, 1);
}

void BlockedList::insert(int index, int value)
{
    const int block = blockForInsert(&index);
    insertInBlock(block, index - d_starts[block], value);
}

int BlockedList::insertSorted(int value)
{
    if (d_blocks.empty()) {
        insertRecord(0, Block{0, newSlot()}, 0, 0);
    }
    // The block holding the lower bound, or the last one past the end.
    int block  = std::min(blockOfValue(value), numBlocks() - 1);
    int offset = countBelow(data(d_blocks[block]), d_blocks[block].used, value);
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
    return d_starts[block] + offset;
}

void BlockedList::erase(int index)
{
    const int block  = blockOf(index);
    Block    &b      = d_blocks[block];
    int      *first  = data(b);
    const int offset = index - d_starts[block];
    std::memmove(first + offset, first + offset + 1,
                 sizeof(int) * std::size_t(b.used - offset - 1));
    --b.used;
    if (b.used > 0) {
        d_lasts[block] = first[b.used - 1];
    }
    --d_size;
    shiftStarts(block, -1);
    joinIfShort(block);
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
    const int last = d_lasts[block];
    d_lasts[block] = data(lower)[half - 1];
    insertRecord(block + 1, Block{moved, slot}, last, d_starts[block] + half);
}

void BlockedList::joinIfShort(int block)
{
    if (d_blocks[block].used == 0) {
        freeBlock(block);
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
    into.used += from.used;
    d_lasts[first] = d_lasts[first + 1];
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
            d_lasts.back() = data(last)[last.used - 1];
        }
    }
    while (d_size < size) {
        if (d_blocks.empty() || d_blocks.back().used >= d_capacity) {
            insertRecord(numBlocks(), Block{0, newSlot()}, fill, d_size);
        }
        Block    &last = d_blocks.back();
        const int add  = std::min(d_capacity - last.used, size - d_size);
        std::fill_n(data(last) + last.used, add, fill);
        last.used += add;
        d_lasts.back() = fill;
        d_size += add;
    }
}

void BlockedList::clear()
{
    d_pool.clear();
    d_freeSlots.clear();
    d_blocks.clear();
    d_lasts.clear();
    d_starts.clear();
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
        insertRecord(numBlocks(), Block{count, slot}, first[count - 1], d_size);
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
