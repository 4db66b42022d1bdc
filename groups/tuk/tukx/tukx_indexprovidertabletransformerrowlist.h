#ifndef INCLUDED_TUKX_INDEXPROVIDERTABLETRANSFORMERROWLIST
#define INCLUDED_TUKX_INDEXPROVIDERTABLETRANSFORMERROWLIST

// The ascending base rows of an index provider's child
// (`tukx::IndexProviderTableTransformerChildImp`): the interface of a
// `tukxi::BlockedList`, kept in a plain array inside the object while the
// list is short, in the block list once it grows past the array.  Most
// children hold a handful of rows, and every base write searches,
// inserts or erases one of them: in the array that is a count of the
// elements below the value over a fixed span, without branches, and a
// shift of the few after it, where the block list searches its summaries
// and keeps its heads.  A list moves to the block list when it outgrows
// the array and back when it shrinks to a quarter of it, so that a list
// near the border does not move at every write.
//
// Slots (hints of the block that holds an element) are the block list's;
// in the array every slot is -1, which the block list takes as a stale
// hint.  Thread safety: none; one thread at a time.
//
//   tukx::IndexProviderTableTransformerRowList rows(allocator);
//   rows.assign(ascending.data(), ascending.data() + ascending.size());
//   const int at = rows.insertSorted(baseRow);
//   rows.eraseSorted(baseRow, -1);

#include <tukxi_blockedlist.h>

#include <climits>
#include <memory_resource>
#include <vector>

namespace kyrma {
class Allocator;
}

namespace tukx {

class IndexProviderTableTransformerRowList {
  public:
    // The elements the array holds; past it the list is a block list.
    static constexpr int k_INLINE = 32;
    // The size at which a block list moves back into the array.
    static constexpr int k_BACK_INLINE = k_INLINE / 4;

    // Empty, its block list (when it grows to one) on `basicAllocator`
    // (null: the default allocator).
    explicit IndexProviderTableTransformerRowList(
        kyrma::Allocator *basicAllocator = nullptr);

    IndexProviderTableTransformerRowList(const IndexProviderTableTransformerRowList &) =
        delete;
    IndexProviderTableTransformerRowList &
    operator=(const IndexProviderTableTransformerRowList &) = delete;

    int  size() const { return d_inline ? d_count : d_blocks.size(); }
    bool empty() const { return size() == 0; }

    // Whether the elements are in the array (for tests and measures).
    bool isInline() const { return d_inline; }

    // Element `index` (inside the list).
    int operator[](int index) const
    {
        return d_inline ? d_items[index] : d_blocks[index];
    }

    // Writes `value` at `index` (inside the list).
    void set(int index, int value)
    {
        if (d_inline) {
            d_items[index] = value;
            return;
        }
        d_blocks.set(index, value);
    }

    // The first position whose element is not below `value`, the list
    // being ascending (`size()` when there is none).
    int lowerBound(int value) const
    {
        return d_inline ? countBelow(value) : d_blocks.lowerBound(value);
    }

    // `lowerBound(value)` with `*slot` a hint of the block holding the
    // place, set to that block's slot (-1 in the array); see
    // `tukxi::BlockedList::lowerBound`.
    int lowerBound(int value, int *slot) const
    {
        if (d_inline) {
            *slot = -1;
            return countBelow(value);
        }
        return d_blocks.lowerBound(value, slot);
    }

    // Inserts `value` at `lowerBound(value)`, the list being ascending,
    // and returns that position; `*slot`, when given, a hint as for
    // `lowerBound`, set to the slot of the block it went to.
    int insertSorted(int value)
    {
        int slot = -1;
        return insertSorted(value, &slot);
    }
    int insertSorted(int value, int *slot)
    {
        if (!d_inline) {
            return d_blocks.insertSorted(value, slot);
        }
        if (d_count < k_INLINE) {
            *slot = -1;
            return insertInline(value);
        }
        return insertIntoBlocks(value, slot);
    }

    // Removes the element at `lowerBound(value)`, the list being
    // ascending and holding `value`, and returns that position; `slot` a
    // hint as for `lowerBound`.
    int eraseSorted(int value, int slot = -1)
    {
        if (d_inline) {
            return eraseInline(countBelow(value));
        }
        const int at = d_blocks.eraseSorted(value, slot);
        if (d_blocks.size() <= k_BACK_INLINE) {
            moveBack();
        }
        return at;
    }

    // Removes the element at `index`.
    void erase(int index);

    // Inserts `value` before position `index` (`size()`: at the end).
    void insert(int index, int value);

    // Asks for the lines of the block in slot `slot`, and for those of the
    // block `value` would go to, returning its slot (-1 when nothing was
    // asked for): see `tukxi::BlockedList`.  The array asks for nothing:
    // it lies in the child, beside what the write reads anyway.
    void prefetchSlot(int slot) const
    {
        if (!d_inline) {
            d_blocks.prefetchSlot(slot);
        }
    }
    int prefetchPlace(int value) const
    {
        return d_inline ? -1 : d_blocks.prefetchPlace(value);
    }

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
        forEachSpan([&function](const int *first, int count) {
            for (int i = 0; i < count; ++i) {
                function(first[i]);
            }
        });
    }

    // Calls `function(element, slot)` for every element in order, with
    // the slot of its block (-1 in the array).
    template <class FUNCTION>
    void forEachWithSlot(FUNCTION function) const
    {
        if (d_inline) {
            for (int i = 0; i < d_count; ++i) {
                function(d_items[i], -1);
            }
            return;
        }
        d_blocks.forEachWithSlot(function);
    }

    // Calls `function(first, count)` for each contiguous run of elements,
    // in order (none for an empty list).
    template <class FUNCTION>
    void forEachSpan(FUNCTION function) const
    {
        if (d_inline) {
            if (d_count > 0) {
                function(static_cast<const int *>(d_items), d_count);
            }
            return;
        }
        d_blocks.forEachSpan(function);
    }

  private:
    // The number of elements below `value`: of the array, whose unused
    // end holds INT_MAX, by halves, the second only when the first is
    // all below.
    int countBelow(int value) const
    {
        int count = countBelowInHalf(d_items, value);
        if (d_items[k_INLINE / 2 - 1] < value) {
            count += countBelowInHalf(d_items + k_INLINE / 2, value);
        }
        return count;
    }
    static int countBelowInHalf(const int *half, int value)
    {
        typedef int Lanes __attribute__((vector_size(16)));
        const Lanes values = {value, value, value, value};
        Lanes       sum    = {0, 0, 0, 0};
        for (int i = 0; i < k_INLINE / 2; i += 4) {
            Lanes lanes;
            __builtin_memcpy(&lanes, half + i, sizeof lanes);
            sum -= lanes < values;  // -1 in each lane below
        }
        return sum[0] + sum[1] + sum[2] + sum[3];
    }

    int insertInline(int value)
    {
        const int at = countBelow(value);
        for (int i = d_count; i > at; --i) {
            d_items[i] = d_items[i - 1];
        }
        d_items[at] = value;
        ++d_count;
        return at;
    }
    int eraseInline(int at)
    {
        for (int i = at; i + 1 < d_count; ++i) {
            d_items[i] = d_items[i + 1];
        }
        d_items[--d_count] = INT_MAX;
        return at;
    }

    // `insertSorted` into a full array: its elements and `value` moved
    // into the block list.  Apart, as `moveBack`: the usual paths stay
    // small.
    [[gnu::noinline]] int insertIntoBlocks(int value, int *slot);

    // The elements moved into the block list, or back into the array
    // (`moveBackWhenShort`: when the block list is down to a quarter of it).
    void                   moveToBlocks();
    [[gnu::noinline]] void moveBack();
    void                   moveBackWhenShort();
    // Sets the unused end of the array to INT_MAX.
    void padFrom(int count);

    int                d_items[k_INLINE];
    int                d_count = 0;
    bool               d_inline = true;
    tukxi::BlockedList d_blocks;
};

}  // namespace tukx

#endif
