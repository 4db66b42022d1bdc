#ifndef INCLUDED_TUKXI_BLOCKEDLIST
#define INCLUDED_TUKXI_BLOCKEDLIST

// A list of integers kept in blocks of a bounded length, for long lists
// edited one element at a time at scattered places (the ascending base
// rows of a view that shows a subset of its base): an insert or an erase
// moves the elements of one block and a few starts of blocks, not every
// element after it, and a search of an ascending list goes through a
// dense array of the blocks' last elements, then counts one block's
// elements below the value.  Reading element i finds its block by a
// search of the blocks' starts.
//
// The starts are kept in three levels: a block's from its group's (16
// blocks), a group's from its band's (16 groups), and a band's in the
// list.  An edit adds to the later starts of its group, of its band and
// the later bands' starts: at most about 30 adds in three cache lines,
// where one level of groups made the adds grow with the list.
//
// The blocks' elements sit in slots of one pool.  A full block splits
// before an insert, and a block that shrinks to a quarter of its capacity
// joins a neighbour, so a list of n elements has about n / c to 4n / c
// blocks of capacity c.  Positions are the caller's: inside the
// list (an insert may be at its end).  A list of more than a group of 16
// blocks keeps, for each slot, a header of a cache line: the block's
// length, its place in the list, its last element and the first element
// of each run of 16 of its elements.  A search within a block counts
// those few, then one run, and so reads two cache lines of a long list,
// whose blocks are seldom in cache, not every line of the block; and a
// caller's hint of a slot is checked in that header alone, so that a
// search given a good hint waits for the header, then for the run and the
// starts together.  A short list, whose blocks stay in cache, reads the
// block's own elements and takes no hint.
// Thread safety: none; one thread at a time.
//
//   tukxi::BlockedList rows(allocator);
//   rows.assign(ascending.begin(), ascending.end());
//   const int position = rows.lowerBound(baseRow);
//   rows.insert(position, baseRow);
//   rows.erase(0);
//   const int at = rows.insertSorted(otherRow);  // one search

#include <cstddef>
#include <memory_resource>
#include <vector>

namespace kyrma {
class Allocator;
}

namespace tukxi {

// The allocator of a list's pool and heads: ints from a cache line's
// boundary on, so that a block's run of 16 (its slot's size a multiple of
// a line) and a slot's heads each lie in one line.
template <class TYPE>
struct BlockedList_LineAllocator {
    typedef TYPE value_type;

    static const std::size_t k_LINE = 64;

    std::pmr::memory_resource *d_resource;

    explicit BlockedList_LineAllocator(std::pmr::memory_resource *resource)
    : d_resource(resource)
    {}
    template <class OTHER>
    BlockedList_LineAllocator(const BlockedList_LineAllocator<OTHER> &other)
    : d_resource(other.d_resource)
    {}

    TYPE *allocate(std::size_t n)
    {
        return static_cast<TYPE *>(d_resource->allocate(n * sizeof(TYPE), k_LINE));
    }
    void deallocate(TYPE *p, std::size_t n)
    {
        d_resource->deallocate(p, n * sizeof(TYPE), k_LINE);
    }

    friend bool operator==(const BlockedList_LineAllocator &a,
                           const BlockedList_LineAllocator &b)
    {
        return a.d_resource == b.d_resource;
    }
};

class BlockedList {
  public:
    static const int k_DEFAULT_CAPACITY = 128;

    // Empty, with blocks of at most `blockCapacity` elements (below 4:
    // 4), on `basicAllocator` (null: the default allocator).
    explicit BlockedList(kyrma::Allocator *basicAllocator = nullptr,
                         int               blockCapacity  = k_DEFAULT_CAPACITY);

    BlockedList(const BlockedList &)            = delete;
    BlockedList &operator=(const BlockedList &) = delete;

    int  size() const { return d_size; }
    bool empty() const { return d_size == 0; }

    // Element `index` (inside the list).
    int operator[](int index) const
    {
        const int block = blockOf(index);
        return data(d_blocks[block])[index - startOf(block)];
    }

    // Writes `value` at `index` (inside the list).
    void set(int index, int value)
    {
        const int b      = blockOf(index);
        Block    &block  = d_blocks[b];
        const int offset = index - startOf(b);
        data(block)[offset] = value;
        if (d_keepsHeads) {
            int *header = headerOf(block.slot);
            if (offset % k_RUN == 0) {
                header[k_HEADS + offset / k_RUN] = value;
            }
            if (offset + 1 == block.used) {
                header[k_LAST] = value;
            }
        }
        if (offset + 1 == block.used) {
            setLast(b, value);
        }
    }

    // The first position whose element is not below `value`, the list
    // being ascending (`size()` when there is none).
    int lowerBound(int value) const;

    // Inserts `value` before position `index` (`size()`: at the end).
    void insert(int index, int value);

    // Inserts `value` at `lowerBound(value)`, the list being ascending, and
    // returns that position: one search, where a search and an `insert`
    // make two.
    int insertSorted(int value);

    // `insertSorted(value)`, with `*slot` the slot of the block a caller
    // expects `value` to go to (any int: a hint, checked as in
    // `lowerBound`), and on return the slot of the block `value` went to:
    // a hint for `prefetchSlot`, good until that block is split or joined.
    int insertSorted(int value, int *slot);

    // Asks for the cache lines of the block in slot `slot` (from
    // `insertSorted`; nothing for a slot the list does not have, nor in a
    // list of a group of blocks or fewer, whose blocks stay in cache): a
    // caller that kept the slot of an element's block asks for it before a
    // search finds it.  A stale slot costs the lines asked for, nothing
    // else.
    void prefetchSlot(int slot) const;

    // Asks for the lines of the block an `insertSorted(value)` would go
    // to, found in the summaries alone, in a list of more than a group of
    // blocks (a shorter one is left alone), and returns that block's slot
    // (-1 for a list left alone): a caller with other work before the
    // insert lets them come meanwhile, and gives the slot to the insert,
    // which then does not search the summaries again.
    int prefetchPlace(int value) const;

    // `lowerBound(value)`, with `*slot` the slot of the block a caller
    // last found `value` in (any int: a hint, checked): when that block
    // still holds the place, the summaries are not searched.  `*slot` is
    // set to the slot of the block holding the place (-1 for an empty
    // list), the hint for the next call.
    int lowerBound(int value, int *slot) const;

    // Removes the element at `index`.
    void erase(int index);

    // Removes the element at `lowerBound(value)`, the list being ascending
    // and holding `value`, and returns that position: one search, where a
    // search and an `erase` make two.
    int eraseSorted(int value);

    // `eraseSorted(value)`, with `slot` a hint as for `lowerBound`.
    int eraseSorted(int value, int slot);

    // Grows with copies of `fill` at the end, or drops the last elements,
    // to `size` elements.
    void resize(int size, int fill = 0);

    void clear();

    // Replaces the contents with the elements of [first, last).
    void assign(const int *first, const int *last);

    // Appends every element, in order, to `*out`.
    void appendTo(std::pmr::vector<int> *out) const;

    // Calls `function(element)` for every element in order.
    template <class FUNCTION>
    void forEach(FUNCTION function) const
    {
        for (const Block &block : d_blocks) {
            const int *first = data(block);
            for (int i = 0; i < block.used; ++i) {
                function(first[i]);
            }
        }
    }

    // Calls `function(element, slot)` for every element in order, with
    // the slot of its block (a hint for `lowerBound` and `eraseSorted`).
    template <class FUNCTION>
    void forEachWithSlot(FUNCTION function) const
    {
        for (const Block &block : d_blocks) {
            const int *first = data(block);
            for (int i = 0; i < block.used; ++i) {
                function(first[i], block.slot);
            }
        }
    }

    // Calls `function(first, count)` for each block's elements, in order:
    // the list as contiguous spans.
    template <class FUNCTION>
    void forEachSpan(FUNCTION function) const
    {
        for (const Block &block : d_blocks) {
            if (block.used > 0) {
                function(data(block), block.used);
            }
        }
    }

    // The number of blocks holding elements (0 for an empty list, which
    // may keep its last block's slot for the next insert).
    int numBlocks() const { return d_size == 0 ? 0 : blockCount(); }

    // The slot of the block holding element `index` (inside the list), as
    // `insertSorted` reports it.
    int slotOf(int index) const { return d_blocks[std::size_t(blockOf(index))].slot; }

  private:
    // The blocks of a group of the summaries.
    static const int k_GROUP = 16;

    // The groups of a band, whose starts are kept from the band's.
    static const int k_BAND = 16;

    // The elements of a run of a block, whose first is kept in the header.
    static const int k_RUN = 16;

    // The fields of a slot's header: the block's length (0 for a free
    // slot), its index in the list, its last element, then the first
    // element of each of its runs (INT_MAX past its used elements).
    static const int k_USED  = 0;
    static const int k_BLOCK = 1;
    static const int k_LAST  = 2;
    static const int k_HEADS = 4;

    // A block's record: its elements sit in slot `slot` of the pool.
    struct Block {
        int used;
        int slot;
    };

    // The number of block records, an emptied list's kept one included.
    int blockCount() const { return int(d_blocks.size()); }

    // The list index of the first element of `block`.
    int startOf(int block) const
    {
        return d_bandStarts[std::size_t(block / (k_GROUP * k_BAND))]
               + d_groupStarts[std::size_t(block / k_GROUP)]
               + d_starts[std::size_t(block)];
    }

    // Records `value` as the last element of `block`.
    void setLast(int block, int value)
    {
        d_lasts[std::size_t(block)] = value;
        if ((block + 1) % k_GROUP == 0 || block + 1 == blockCount()) {
            d_groupLasts[std::size_t(block / k_GROUP)] = value;
        }
    }

    // Recomputes the starts and both summaries from the group before the
    // one of `block` on, after a record was put or dropped at `block`.
    void regroup(int block);

    // Removes the element at `offset` of `block`.
    void eraseInBlock(int block, int offset);

    const int *data(const Block &block) const
    {
        return d_pool.data() + std::size_t(block.slot) * std::size_t(d_capacity);
    }
    int *data(const Block &block)
    {
        return d_pool.data() + std::size_t(block.slot) * std::size_t(d_capacity);
    }

    // The number of slots of the pool.
    int numSlots() const { return int(d_pool.size() / std::size_t(d_capacity)); }

    // The header of the slot `slot`, kept while the list keeps heads.
    const int *headerOf(int slot) const
    {
        return d_headers.data() + std::size_t(slot) * std::size_t(d_headerLength);
    }
    int *headerOf(int slot)
    {
        return d_headers.data() + std::size_t(slot) * std::size_t(d_headerLength);
    }

    // The first elements of the runs of the block in `slot`.
    const int *headsOf(int slot) const { return headerOf(slot) + k_HEADS; }

    // Rewrites the header of `block`: its length, its last element and
    // the heads from run `fromRun` on, after its elements from there
    // changed; nothing while the list keeps no heads.  Its index in the
    // list is written where blocks are renumbered (`regroup`).
    void refreshHeads(const Block &block, int fromRun)
    {
        if (d_keepsHeads) {
            rewriteHeads(block, fromRun);
        }
    }
    void rewriteHeads(const Block &block, int fromRun);

    // Makes the header of `slot` that of a free slot.
    void clearHeader(int slot);

    // Starts or stops keeping the heads as the number of blocks crossed a
    // bound (a long list starts above a group of blocks and stops at half
    // a group, so that a list near the bound does not flap).
    void updateKeepingHeads();

    // The number of the `used` elements of the block in `slot` below
    // `value`: its heads counted, then the run the count ends in.
    int countInBlock(int slot, int used, int value) const;

    // The block holding `index` (inside the list).
    int blockOf(int index) const;

    // The block an insert before `*index` goes to (the last one at the
    // end), made when there is none, halved first when it is full.
    int blockForInsert(int *index);

    // The first block whose last element is not below `value`
    // (`blockCount()` when there is none); the list has a block.
    int blockOfValue(int value) const;

    // Asks for the records and starts of the blocks of `group`, which a
    // search reads once it knows the block.
    void askForGroup(int group) const;

    // The block holding `lowerBound(value)` (the last one when that is
    // the end), with the number of its elements below `value` in
    // `*offset`; the list has a block.
    int placeOf(int value, int *offset) const;

    // The block of slot `slot` when it holds `lowerBound(value)`, else -1,
    // with its length in `*used`: every block before it ends below
    // `value`, and it does not, or it is the last; -1 also for a list of a
    // group of blocks or fewer, told in line (most lists are such),
    // without the call of the check.
    int hintedBlock(int slot, int value, int *used) const
    {
        return blockCount() <= k_GROUP ? -1 : checkedHint(slot, value, used);
    }
    int checkedHint(int slot, int value, int *used) const;

    // Makes room at `offset` of the non-full `block` for `value`.
    void insertInBlock(int block, int offset, int value);

    // Puts the record and last element of a block at `block`.
    void insertRecord(int block, Block record, int last);

    // A free slot of the pool (the pool may move).
    int newSlot();

    // Gives the slot of `block` back and drops its record.
    void freeBlock(int block);

    // Adds `delta` to the starts of the blocks after `block`: those of its
    // group, those of the groups after it in its band, and those of the
    // later bands.  Nothing, and no call, for the last block (a short
    // list's only one).
    void shiftStarts(int block, int delta)
    {
        if (block + 1 < blockCount()) {
            shiftLaterStarts(block, delta);
        }
    }
    void shiftLaterStarts(int block, int delta);

    // Halves the full `block`: its upper half goes to a new block after
    // it.
    void splitBlock(int block);

    // Joins a short `block` with a neighbour when both fit in one block;
    // drops it when empty, unless it is the only one.
    void joinIfShort(int block);

    std::pmr::memory_resource *d_resource;
    typedef std::vector<int, BlockedList_LineAllocator<int>> Lines;

    Lines                      d_pool;  // slots of `d_capacity` elements
    std::pmr::vector<int>      d_freeSlots;
    std::pmr::vector<Block>    d_blocks;  // in list order
    // `d_headerLength` a slot, whole cache lines: see `k_USED`.
    Lines                      d_headers;
    bool                       d_keepsHeads = false;
    // `d_lasts` and `d_starts` run to whole groups, `d_groupStarts` to
    // whole bands: INT_MAX past the last block (or group), which a count
    // of a group (or band) never counts.
    std::pmr::vector<int>      d_lasts;   // each block's last element, dense:
                                          // what a search reads
    std::pmr::vector<int>      d_groupLasts;   // each group's last of them
    std::pmr::vector<int>      d_starts;  // index of each block's first
                                          // element from its group's
    std::pmr::vector<int>      d_groupStarts;  // index of each group's
                                               // first element from its
                                               // band's
    std::pmr::vector<int>      d_bandStarts;  // list index of each band's
                                              // first element
    int                        d_capacity;
    int                        d_runs;  // runs of a slot, the last maybe short
    int                        d_headerLength;
    int                        d_size = 0;
};

}  // namespace tukxi

#endif
