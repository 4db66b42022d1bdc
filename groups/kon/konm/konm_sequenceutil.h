#ifndef INCLUDED_KONM_SEQUENCEUTIL
#define INCLUDED_KONM_SEQUENCEUTIL

// The null-bit bookkeeping of the sequences of the element model (table
// rows, choice-array items, row elements): item i is null when bit i mod 32
// of word i / 32 is set.  When items are inserted or removed, the bits of
// the items behind them move with them; these functions do that (with the
// items themselves), and size the word vectors that hold the bits.  Also the exchange of the pmr
// vectors of two containers whose allocators may differ.
//
// Requires: indexes and counts valid for the sequence (callers check), and
// arrays that hold every bit an operation touches.
//
// Thread safety: all functions are re-entrant.
//
//   konm_SequenceUtil::growNullBits(&d_nullBits, n + count);
//   ...insert `count` items at `index`...
//   konm_SequenceUtil::insertBits(d_nullBits.data(), n, index, count, true);

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory_resource>
#include <new>
#include <utility>
#include <vector>

struct konm_SequenceUtil {
    // The number of words for the bits of `count` items: at least one.
    static int wordsFor(int count)
    {
        const int words = (count + 31) / 32;
        return words > 0 ? words : 1;
    }

    // Makes `*nullBits` hold `wordsFor(length)` words when it holds fewer
    // (the new words 0); never shrinks it.
    static void growNullBits(std::pmr::vector<std::uint32_t> *nullBits,
                             int                              length);

    // For `count` items inserted at `index` into a sequence of `length`
    // items: moves the bits of the items [index, length) up by `count` and
    // sets the bits of the new items to `value`.  Requires room for
    // `length + count` bits.
    static void insertBits(std::uint32_t *bits,
                           int            length,
                           int            index,
                           int            count,
                           bool           value);

    // For `count` items removed at `index` from a sequence of `length`
    // items: moves the bits of the items behind them down by `count` and
    // clears the `count` bits freed at the end.
    static void removeBits(std::uint32_t *bits,
                           int            length,
                           int            index,
                           int            count);

    // Makes room in `*items` for `length` items; when the capacity must
    // grow it at least doubles, so that a sequence grown one item at a
    // time (a decoder appending rows) is not copied whole at every step.
    template <class ITEMS>
    static void reserveForLength(ITEMS *items, std::size_t length)
    {
        if (items->capacity() < length) {
            items->reserve(std::max(length, 2 * items->capacity()));
        }
    }

    // The two ends of inserting and removing null items in a sequence of
    // items with its null bits (the table's rows, the choice array's
    // items): `placeNullItems` moves the `count` items appended after the
    // first `length` of `*items` to `index` and marks them null (requires
    // the bits grown for them); `eraseItems` removes `count` items at
    // `index` and their bits.  Neither allocates.
    template <class ITEMS>
    static void placeNullItems(ITEMS         *items,
                               std::uint32_t *bits,
                               int            length,
                               int            index,
                               int            count)
    {
        std::rotate(items->begin() + index, items->begin() + length,
                    items->end());
        insertBits(bits, length, index, count, true);
    }
    template <class ITEMS>
    static void eraseItems(ITEMS         *items,
                           std::uint32_t *bits,
                           int            index,
                           int            count)
    {
        const int length = int(items->size());
        items->erase(items->begin() + index, items->begin() + index + count);
        removeBits(bits, length, index, count);
    }

    // Exchanges two pmr vectors together with their allocators (the member
    // swap requires equal allocators).  Never throws.
    template <class VECTOR>
    static void swapWithAllocators(VECTOR *a, VECTOR *b) noexcept
    {
        VECTOR temporary(std::move(*a));
        a->~VECTOR();
        new (a) VECTOR(std::move(*b));
        b->~VECTOR();
        new (b) VECTOR(std::move(temporary));
    }
};

#endif
