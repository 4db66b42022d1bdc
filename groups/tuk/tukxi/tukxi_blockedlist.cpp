#include <tukxi_blockedlist.h>

#include <kyrma_allocator.h>
#include <kyrma_defaultallocator.h>

#include <algorithm>

namespace tukxi {
namespace {

// The first of the `count` ascending values at `first` not below `value`
// (`count` when none is): a search whose steps are selects, not branches,
// since each step's way is as likely as the other.
int lowerBoundIn(const int *first, int count, int value)
{
    const int *base = first;
    while (count > 1) {
        const int half = count / 2;
        base           = base[half - 1] < value ? base + half : base;
        count -= half;
    }
    return int(base - first) + (count == 1 && *base < value);
}

// The same for a block: a count of the values below, whose loads do
// not wait for each other, so the block's cache lines arrive together
// instead of one probe after the other.
int countBelow(const int *first, int count, int value)
{
    int below = 0;
    for (int i = 0; i < count; ++i) {
        below += first[i] < value;
    }
    return below;
}

}  // namespace

BlockedList::BlockedList(kyrma::Allocator *basicAllocator, int blockCapacity)
: d_resource(kyrma::DefaultAllocator::orDefault(basicAllocator))
, d_blocks(d_resource)
, d_starts(d_resource)
, d_lasts(d_resource)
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

int BlockedList::lowerBound(int value) const
{
    // The first block whose last element is not below `value` holds it.
    const int b = lowerBoundIn(d_lasts.data(), int(d_lasts.size()), value);
    if (b == int(d_blocks.size())) {
        return d_size;
    }
    const Block &block = d_blocks[b];
    return d_starts[b] + countBelow(block.data(), int(block.size()), value);
}

void BlockedList::shiftStarts(int block, int delta)
{
    for (std::size_t b = std::size_t(block) + 1; b < d_starts.size(); ++b) {
        d_starts[b] += delta;
    }
}

int BlockedList::blockForInsert(int index)
{
    if (d_blocks.empty()) {
        d_blocks.emplace_back();  // on the list's resource
        d_blocks.back().reserve(std::size_t(d_capacity));
        d_starts.push_back(0);
        d_lasts.push_back(0);
        return 0;
    }
    return index == d_size ? int(d_blocks.size()) - 1 : blockOf(index);
}

void BlockedList::insert(int index, int value)
{
    const int block = blockForInsert(index);
    Block    &b     = d_blocks[block];
    b.insert(b.begin() + (index - d_starts[block]), value);
    d_lasts[block] = b.back();
    ++d_size;
    shiftStarts(block, 1);
    if (int(b.size()) > d_capacity) {
        splitBlock(block);
    }
}

void BlockedList::erase(int index)
{
    const int block = blockOf(index);
    Block    &b     = d_blocks[block];
    b.erase(b.begin() + (index - d_starts[block]));
    if (!b.empty()) {
        d_lasts[block] = b.back();
    }
    --d_size;
    shiftStarts(block, -1);
    joinIfShort(block);
}

void BlockedList::splitBlock(int block)
{
    const std::size_t half = d_blocks[block].size() / 2;
    Block             upper(d_resource);
    upper.reserve(std::size_t(d_capacity));
    upper.assign(d_blocks[block].begin() + half, d_blocks[block].end());
    d_blocks[block].resize(half);
    d_lasts.insert(d_lasts.begin() + block + 1, upper.back());
    d_lasts[block] = d_blocks[block].back();
    d_blocks.insert(d_blocks.begin() + block + 1, std::move(upper));
    d_starts.insert(d_starts.begin() + block + 1, d_starts[block] + int(half));
}

void BlockedList::joinIfShort(int block)
{
    Block &b = d_blocks[block];
    if (b.empty()) {
        d_blocks.erase(d_blocks.begin() + block);
        d_starts.erase(d_starts.begin() + block);
        d_lasts.erase(d_lasts.begin() + block);
        return;
    }
    if (int(b.size()) > d_capacity / 4) {
        return;
    }
    // With the smaller neighbour, when the two fit in one block.
    int other = -1;
    if (block + 1 < int(d_blocks.size())) {
        other = block + 1;
    }
    if (block > 0
        && (other < 0 || d_blocks[block - 1].size() < d_blocks[other].size())) {
        other = block - 1;
    }
    if (other < 0
        || int(b.size() + d_blocks[other].size()) > d_capacity) {
        return;
    }
    const int first = std::min(block, other);
    Block    &into  = d_blocks[first];
    Block    &from  = d_blocks[first + 1];
    into.insert(into.end(), from.begin(), from.end());
    d_lasts[first] = into.back();
    d_blocks.erase(d_blocks.begin() + first + 1);
    d_starts.erase(d_starts.begin() + first + 1);
    d_lasts.erase(d_lasts.begin() + first + 1);
}

void BlockedList::resize(int size, int fill)
{
    size = std::max(size, 0);
    while (d_size > size) {
        Block    &last = d_blocks.back();
        const int drop = std::min(int(last.size()), d_size - size);
        last.resize(last.size() - std::size_t(drop));
        d_size -= drop;
        if (last.empty()) {
            d_blocks.pop_back();
            d_starts.pop_back();
            d_lasts.pop_back();
        }
        else {
            d_lasts.back() = last.back();
        }
    }
    while (d_size < size) {
        if (d_blocks.empty() || int(d_blocks.back().size()) >= d_capacity) {
            d_blocks.emplace_back();  // on the list's resource
            d_blocks.back().reserve(std::size_t(d_capacity));
            d_starts.push_back(d_size);
            d_lasts.push_back(fill);
        }
        Block    &last = d_blocks.back();
        const int add  = std::min(d_capacity - int(last.size()), size - d_size);
        last.insert(last.end(), std::size_t(add), fill);
        d_lasts.back() = fill;
        d_size += add;
    }
}

void BlockedList::clear()
{
    d_blocks.clear();
    d_starts.clear();
    d_lasts.clear();
    d_size = 0;
}

void BlockedList::assign(const int *first, const int *last)
{
    clear();
    // Blocks filled to three quarters leave room for inserts.
    const int fill = std::max(d_capacity * 3 / 4, 1);
    while (first != last) {
        const int count = int(std::min<std::ptrdiff_t>(last - first, fill));
        d_blocks.emplace_back();  // on the list's resource
        d_blocks.back().reserve(std::size_t(d_capacity));
        d_blocks.back().assign(first, first + count);
        d_starts.push_back(d_size);
        d_lasts.push_back(d_blocks.back().back());
        d_size += count;
        first += count;
    }
}

void BlockedList::appendTo(std::pmr::vector<int> *out) const
{
    out->reserve(out->size() + std::size_t(d_size));
    for (const Block &block : d_blocks) {
        out->insert(out->end(), block.begin(), block.end());
    }
}

}  // namespace tukxi
