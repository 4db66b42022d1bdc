/*
 * Keeps a list of positions as runs, a count with a base index or -1, spread over blocks, with the
 * positions of each block counted in a second list parallel to the block list. An edit finds the
 * block from those sizes, then the run inside it, and changes runs in place or opens room, which
 * may split the block and move the place being edited. Blocks no longer needed go to a free list,
 * which new blocks are taken from first. The sizes must match the runs, since both searches
 * subtract their way to a position.
 */
#include <tukxi_runblocks.h>

#include <tukxi_indexmap.h>

#include <kyrma_allocator.h>
#include <kyrma_defaultallocator.h>

#include <algorithm>
#include <cstring>
#include <new>

namespace tukxi {

RunBlocks::RunBlocks(kyrma::Allocator *basicAllocator)
: d_allocator_p(kyrma::DefaultAllocator::orDefault(basicAllocator))
, d_blocks(d_allocator_p)
, d_sizes(d_allocator_p)
, d_free(d_allocator_p)
{
}

// A block sits in just one of the two lists, so each is freed once. `Block` holds plain integers,
// so giving back the memory is enough.
RunBlocks::~RunBlocks()
{
    for (Block *block : d_blocks) {
        d_allocator_p->deallocate(block);
    }
    for (Block *block : d_free) {
        d_allocator_p->deallocate(block);
    }
}

void RunBlocks::makeListRoom()
{
    // The added 1 gives an empty list room too: 0 entries reserve 1, 3 reserve 7.
    d_blocks.reserve(2 * d_blocks.size() + 1);
    d_sizes.reserve(2 * d_sizes.size() + 1);
}

RunBlocks::Block *RunBlocks::newBlock()
{
    // The lists' room for the block first: a block taken and then not
    // placed for want of it would be in neither list, and lost.
    if (d_blocks.size() == d_blocks.capacity() || d_sizes.size() == d_sizes.capacity()) {
        makeListRoom();
    }
    Block *block;
    if (!d_free.empty()) {
        block = d_free.back();
        d_free.pop_back();
    }
    else {
        void *memory = d_allocator_p->allocate(sizeof(Block));
        if (!memory) {
            throw std::bad_alloc();
        }
        block = ::new (memory) Block;
    }
    // Fresh memory has unset runs and a reused block its old ones; only entries below `used`
    // count.
    block->used = 0;
    return block;
}

void RunBlocks::eraseBlock(int block)
{
    // Onto the free list first: if that request fails, the block is still in `d_blocks`, where the
    // destructor finds it.
    d_free.push_back(d_blocks[block]);
    d_blocks.erase(d_blocks.begin() + block);
    d_sizes.erase(d_sizes.begin() + block);
}

void RunBlocks::assignIdentity(int size)
{
    // Copied before the lists are cleared, so that a failed request leaves the blocks in
    // `d_blocks`.
    d_free.insert(d_free.end(), d_blocks.begin(), d_blocks.end());
    d_blocks.clear();
    d_sizes.clear();
    d_total   = std::max(size, 0);
    d_numRuns = size > 0 ? 1 : 0;
    if (size > 0) {
        Block *block   = newBlock();
        block->runs[0] = Run{size, 0};
        block->used    = 1;
        d_blocks.push_back(block);
        d_sizes.push_back(size);
    }
}

void RunBlocks::startAssign(int size, int runs)
{
    d_free.insert(d_free.end(), d_blocks.begin(), d_blocks.end());
    d_blocks.clear();
    d_sizes.clear();
    d_total   = size;
    // Set before the runs are written, because `assignFromIndexes` next takes its fill from
    // `splitLimit`, which reads it.
    d_numRuns = runs;
}

void RunBlocks::appendBlock()
{
    // `newBlock` has made room in both lists, so neither push allocates and the two stay of equal
    // length.
    d_blocks.push_back(newBlock());
    d_sizes.push_back(0);
}

// The searches below step four entries at a time while the place lies
// beyond them: one comparison and one subtraction per four, so the walk
// does not wait on a subtraction per entry.

int RunBlocks::locate(int *position) const
{
    int        p     = *position;
    const int  n     = int(d_sizes.size());
    const int *sizes = d_sizes.data();
    int        b     = 0;
    // With sizes 10, 20, 30, 40, 50 and position 105, the first four take off 100 and block 4 is
    // returned with offset 5. Position 150, the end, gives block 4 and offset 50.
    for (; b + 4 <= n; b += 4) {
        const int four = sizes[b] + sizes[b + 1] + sizes[b + 2] + sizes[b + 3];
        if (p < four) {
            break;
        }
        p -= four;
    }
    for (; b < n; ++b) {
        if (p < sizes[b]) {
            *position = p;
            return b;
        }
        p -= sizes[b];
    }
    *position = n > 0 ? sizes[n - 1] : 0;
    return n - 1;
}

int RunBlocks::locateRun(int block, int *offset) const
{
    const Block &b    = *d_blocks[block];
    const Run   *runs = b.runs;
    int          o    = *offset;
    int          i    = 0;
    for (; i + 4 <= b.used; i += 4) {
        const int four = runs[i].count + runs[i + 1].count + runs[i + 2].count
                       + runs[i + 3].count;
        if (o < four) {
            break;
        }
        o -= four;
    }
    // An offset on the border of two runs picks the later one: with counts 3 and 2, offset 3 gives
    // run 1 at offset 0.
    for (; i < b.used; ++i) {
        if (o < runs[i].count) {
            *offset = o;
            return i;
        }
        o -= runs[i].count;
    }
    *offset = 0;
    return b.used;
}

void RunBlocks::openRuns(int *block, int *index, int count)
{
    Block *b = d_blocks[*block];
    if (b->used + count > splitLimit()) {
        // Full: the upper half goes to a block of its own after it.
        const int half  = b->used / 2;
        // With 16 runs and a limit of 16, one more run leaves 8 here and moves 8 to the new block.
        Block    *upper = newBlock();
        upper->used     = b->used - half;
        std::memcpy(upper->runs, b->runs + half, sizeof(Run) * upper->used);
        int moved = 0;
        for (int i = 0; i < upper->used; ++i) {
            moved += upper->runs[i].count;
        }
        b->used = half;
        d_blocks.insert(d_blocks.begin() + *block + 1, upper);
        d_sizes.insert(d_sizes.begin() + *block + 1, moved);
        d_sizes[*block] -= moved;
        // An index equal to `half` stays at the end of the lower block, so the run before the
        // opened room is in the same block; callers that part a run write to it at `at - 1`.
        if (*index > half) {
            ++*block;
            *index -= half;
            b = upper;
        }
    }
    std::memmove(b->runs + *index + count, b->runs + *index,
                 sizeof(Run) * (b->used - *index));
    b->used += count;
    d_numRuns += count;
}

int RunBlocks::splitLimit() const
{
    int limit = 16;
    // 100 runs give 24: 16 * 16 is below 400, 24 * 24 is not. Steps of 8 from 16 land on
    // `k_CAPACITY` exactly, so the limit never passes it.
    while (limit < k_CAPACITY && limit * limit < 4 * d_numRuns) {
        limit += 8;
    }
    return limit;
}

void RunBlocks::insertNew(int position, int count)
{
    if (count <= 0) {
        return;
    }
    d_total += count;
    // `locate` gives block -1 for an empty list, so the first block is made here.
    if (d_blocks.empty()) {
        Block *block   = newBlock();
        block->runs[0] = Run{count, -1};
        block->used    = 1;
        d_blocks.push_back(block);
        d_sizes.push_back(count);
        d_numRuns = 1;
        return;
    }
    int offset = position;
    int b      = locate(&offset);
    int i      = locateRun(b, &offset);
    Block *block = d_blocks[b];
    d_sizes[b] += count;
    if (i < block->used && block->runs[i].base == -1) {
        block->runs[i].count += count;  // into a run of new positions
        return;
    }
    // Only this block is looked at: a new run opened at the start of a block may stay apart from
    // one that ends the block before.
    if (offset == 0 && i > 0 && block->runs[i - 1].base == -1) {
        block->runs[i - 1].count += count;
        return;
    }
    d_sizes[b] -= count;  // the split below may move the place
    if (offset == 0) {
        openRuns(&b, &i, 1);
        d_blocks[b]->runs[i] = Run{count, -1};
        d_sizes[b] += count;
        return;
    }
    // Inside a run of base positions: its head, the new run, its tail.
    int at = i + 1;
    openRuns(&b, &at, 2);
    Run      *runs = d_blocks[b]->runs;
    // Copied because the head overwrites its count, which the tail needs. One position inserted at
    // 2 into {5, 0} gives {2, 0}, {1, -1}, {3, 2}.
    const Run old  = runs[at - 1];
    runs[at - 1].count = offset;
    runs[at]           = Run{count, -1};
    runs[at + 1]       = Run{old.count - offset, old.base + offset};
    d_sizes[b] += count;
}

void RunBlocks::remove(int position, int count)
{
    if (count <= 0) {
        return;
    }
    d_total -= count;
    int offset = position;
    int b      = locate(&offset);
    while (count > 0) {
        int    q     = offset;
        int    i     = locateRun(b, &q);
        Block *block = d_blocks[b];
        while (count > 0 && i < block->used) {
            Run      &run  = block->runs[i];
            const int take = std::min(count, run.count - q);
            // `q` is above 0 only for the first run touched, so nothing was taken before and
            // `take` is the whole count. Removing 2 from position 1 of {5, 0} gives {1, 0}, {2,
            // 3}.
            if (q > 0 && q + take < run.count) {
                // Out of the middle of one run: it parts in two.
                int at = i + 1;
                openRuns(&b, &at, 1);
                Run      *runs = d_blocks[b]->runs;
                const Run old  = runs[at - 1];
                runs[at - 1].count = q;
                runs[at] = Run{old.count - q - take,
                               old.base == -1 ? -1 : old.base + q + take};
                // Only after the split, which sums the old counts of the runs it moves; `b` now
                // names the block with both parts.
                d_sizes[b] -= take;
                return;
            }
            d_sizes[b] -= take;
            count -= take;
            if (take == run.count) {
                // The next run slides into `i`, so `i` does not advance here.
                std::memmove(block->runs + i, block->runs + i + 1,
                             sizeof(Run) * (block->used - i - 1));
                --block->used;
                --d_numRuns;
                // Once the removal is done, the runs it brought together
                // may continue each other.
                if (count == 0 && i > 0 && i < block->used) {
                    Run &before = block->runs[i - 1];
                    Run &after  = block->runs[i];
                    if (before.base == -1 ? after.base == -1
                                          : before.base + before.count == after.base) {
                        before.count += after.count;
                        std::memmove(block->runs + i, block->runs + i + 1,
                                     sizeof(Run) * (block->used - i - 1));
                        --block->used;
                        --d_numRuns;
                    }
                }
            }
            else if (q == 0) {
                // The head of the run went, so the base moves up with it: {5, 3} less 2 is {3, 5}.
                run.count -= take;
                run.base = run.base == -1 ? -1 : run.base + take;
            }
            else {
                run.count = q;  // the tail of the run went
                ++i;
            }
            q = 0;
        }
        // Erasing brings the next block to index `b`, so `b` advances only past a block that
        // stays.
        if (block->used == 0) {
            eraseBlock(b);
        }
        else {
            ++b;
        }
        offset = 0;
    }
}

void RunBlocks::appendTo(IndexMap *map) const
{
    // Runs hold no start of their own; it is the sum of the counts before them, carried across
    // blocks.
    int last  = -1;
    int start = 0;
    for (const Block *block : d_blocks) {
        for (int i = 0; i < block->used; ++i) {
            const Run &run = block->runs[i];
            map->appendOrExtend(IndexMap::Run{start, run.count, run.base}, &last);
            start += run.count;
        }
    }
}

}  // namespace tukxi
