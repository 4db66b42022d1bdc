#ifndef INCLUDED_TUKXI_BLOCKEDLIST
#define INCLUDED_TUKXI_BLOCKEDLIST

// A list of integers kept in blocks of a bounded length, for long lists
// edited one element at a time at scattered places (the ascending base
// rows of a view that shows a subset of its base): an insert or an erase
// moves the elements of one block and the starts of the blocks after it,
// not every element after it, and a search of an ascending list goes
// through the blocks' last elements, then counts one block's elements
// below the value.  Reading element i finds its block by a search of the
// blocks' starts.
//
// Blocks split when they outgrow their capacity and join a neighbour when
// they shrink to a quarter of it, so a list of n elements has about n / c
// to 4n / c blocks of capacity c.  Positions are the caller's: inside the
// list (an insert may be at its end).  Thread safety: none; one thread at a
// time.
//
//   tukxi::BlockedList rows(allocator);
//   rows.assign(ascending.begin(), ascending.end());
//   const int position = rows.lowerBound(baseRow);
//   rows.insert(position, baseRow);
//   rows.erase(0);

#include <cstddef>
#include <memory_resource>
#include <vector>

namespace kyrma {
class Allocator;
}

namespace tukxi {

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
        return d_blocks[block][index - d_starts[block]];
    }

    // Writes `value` at `index` (inside the list).
    void set(int index, int value)
    {
        const int   block  = blockOf(index);
        const int   offset = index - d_starts[block];
        Block      &b      = d_blocks[block];
        b[offset]          = value;
        if (offset + 1 == int(b.size())) {
            d_lasts[block] = value;
        }
    }

    // The first position whose element is not below `value`, the list
    // being ascending (`size()` when there is none).
    int lowerBound(int value) const;

    // Inserts `value` before position `index` (`size()`: at the end).
    void insert(int index, int value);

    // Removes the element at `index`.
    void erase(int index);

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
            for (int value : block) {
                function(value);
            }
        }
    }

    // Calls `function(first, count)` for each block's elements, in order:
    // the list as contiguous spans.
    template <class FUNCTION>
    void forEachSpan(FUNCTION function) const
    {
        for (const Block &block : d_blocks) {
            function(block.data(), int(block.size()));
        }
    }

    int numBlocks() const { return int(d_blocks.size()); }

  private:
    typedef std::pmr::vector<int> Block;

    // The block holding `index` (inside the list).
    int blockOf(int index) const;

    // The block an insert before `index` goes to (the last one at the
    // end), made when there is none.
    int blockForInsert(int index);

    // Adds `delta` to the starts of the blocks after `block`.
    void shiftStarts(int block, int delta);

    void splitBlock(int block);

    // Joins a short `block` with a neighbour when both fit in one block;
    // drops it when empty.
    void joinIfShort(int block);

    std::pmr::memory_resource *d_resource;
    std::pmr::vector<Block>    d_blocks;
    std::pmr::vector<int>      d_starts;  // first index of each block
    // The last element of each block, beside the starts: a search reads
    // one array, not one block per step.
    std::pmr::vector<int>      d_lasts;
    int                        d_capacity;
    int                        d_size = 0;
};

}  // namespace tukxi

#endif
