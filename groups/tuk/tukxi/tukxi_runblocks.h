#ifndef INCLUDED_TUKXI_RUNBLOCKS
#define INCLUDED_TUKXI_RUNBLOCKS

// One dimension of a derived list, like `tukxi::IndexMap`, kept for edits
// at scattered places: the runs (a count and a base index, -1 for new
// positions) sit in blocks of at most 128 (fewer while the runs are few:
// about twice the square root of their number), and a position is found by
// summing the blocks' sizes, then the runs of one block.  An insert or a
// delete then moves a block's worth of runs, not every run after it, so a
// long sequence of single-row edits at random places costs in proportion
// to the number of blocks, not of runs.  `appendTo` writes the same mapping
// into an index map for everything else an index map does.
//
// Positions and counts are the caller's: they lie inside the list (an
// insert may be at its end).  Thread safety: none; one thread at a time.
//
//   tukxi::RunBlocks rows(allocator);
//   rows.assignIdentity(5);        // 0 1 2 3 4
//   rows.remove(1, 2);             // 0 3 4
//   rows.insertNew(1, 1);          // 0 -1 3 4

#include <algorithm>
#include <memory_resource>
#include <vector>

namespace kyrma {
class Allocator;
}

namespace tukxi {

class IndexMap;

class RunBlocks {
  public:
    // Empty, on `basicAllocator` (null: the default allocator).
    explicit RunBlocks(kyrma::Allocator *basicAllocator = nullptr);

    RunBlocks(const RunBlocks &)            = delete;
    RunBlocks &operator=(const RunBlocks &) = delete;

    ~RunBlocks();

    // Replaces the contents with the identity of `size` positions (none
    // when `size` is not above 0).  Blocks of before are kept for reuse.
    void assignIdentity(int size);

    int totalSize() const { return d_total; }

    int numRuns() const { return d_numRuns; }

    // Replaces the contents with the mapping of the `size` indexes from
    // `indexes` on (a base index per position, -1 for new ones),
    // consecutive values in one run.  Any integer type.
    template <class INDEX>
    void assignFromIndexes(const INDEX *indexes, int size);

    // Writes the base index of every position, in order, to `out`, which
    // has room for `totalSize()` of them.  Any integer type that holds
    // them.
    template <class INDEX>
    void copyIndexesTo(INDEX *out) const;

    // Calls `visit(count, base)` for every run, in order (neighbours may
    // continue each other).
    template <class VISITOR>
    void forEachRun(VISITOR &&visit) const
    {
        for (const Block *block : d_blocks) {
            for (int i = 0; i < block->used; ++i) {
                visit(block->runs[i].count, block->runs[i].base);
            }
        }
    }

    // Inserts `count` new positions at `position`; nothing when `count` is
    // not above 0.
    void insertNew(int position, int count);

    // Removes `count` positions from `position` on; nothing when `count`
    // is not above 0.
    void remove(int position, int count);

    // Appends the runs to `*map`, which holds no runs, neighbours that
    // continue each other joined; its base size stays.
    void appendTo(IndexMap *map) const;

  private:
    struct Run {
        int count;
        int base;  // -1: new positions
    };

    static const int k_CAPACITY = 128;

    struct Block {
        int used;
        Run runs[k_CAPACITY];
    };

    // The block holding `*position` (on return, the offset in it); an
    // insert at the end gives the last block and its size.
    int locate(int *position) const;

    // The run of block `block` holding `*offset` (on return, the offset in
    // the run); `used` when the offset is the block's end.
    int locateRun(int block, int *offset) const;

    Block *newBlock();
    // Room in `d_blocks` and `d_sizes` for one block more (doubling).
    [[gnu::cold, gnu::noinline]] void makeListRoom();

    // Whether base index `next` continues `index` (both new, or the next
    // index).
    static bool continues(int index, int next)
    {
        return index == -1 ? next == -1 : next == index + 1;
    }

    // Empties the blocks (kept for reuse) for `size` positions in `runs`
    // runs to be written.
    void startAssign(int size, int runs);

    // Appends an empty block.
    void appendBlock();

    // The number of runs a block may reach before it splits: the search
    // through the blocks and the one through a block then cost alike.
    int splitLimit() const;

    // Opens room for `count` runs before run `index` of block `block`,
    // splitting the block first when it is full.  May change `*block` and
    // `*index` to where the room is.
    void openRuns(int *block, int *index, int count);

    void eraseBlock(int block);

    kyrma::Allocator             *d_allocator_p;
    std::pmr::vector<Block *>     d_blocks;
    std::pmr::vector<int>         d_sizes;  // positions per block
    std::pmr::vector<Block *>     d_free;
    int                           d_total   = 0;
    int                           d_numRuns = 0;
};

// ============================================================================
//                          TEMPLATE IMPLEMENTATIONS
// ============================================================================

template <class INDEX>
void RunBlocks::assignFromIndexes(const INDEX *indexes, int size)
{
    int runs = 0;
    for (int i = 0; i < size; ++i) {
        runs += i == 0 || !continues(indexes[i - 1], indexes[i]);
    }
    startAssign(size > 0 ? size : 0, runs);
    // Blocks half full: the edits that follow split none at once.
    const int fill = splitLimit() / 2;
    for (int i = 0; i < size; ++i) {
        if (i > 0 && continues(indexes[i - 1], indexes[i])) {
            ++d_blocks.back()->runs[d_blocks.back()->used - 1].count;
            ++d_sizes.back();
            continue;
        }
        if (d_blocks.empty() || d_blocks.back()->used == fill) {
            appendBlock();
        }
        Block *block = d_blocks.back();
        block->runs[block->used++] = Run{1, int(indexes[i])};
        ++d_sizes.back();
    }
}

template <class INDEX>
void RunBlocks::copyIndexesTo(INDEX *out) const
{
    forEachRun([&out](int count, int base) {
        if (base == -1) {
            out = std::fill_n(out, count, INDEX(-1));
            return;
        }
        for (int i = 0; i < count; ++i) {
            *out++ = INDEX(base + i);
        }
    });
}

}  // namespace tukxi

#endif
