#ifndef INCLUDED_KONM_SEQUENCEUTIL
#define INCLUDED_KONM_SEQUENCEUTIL

// The null-bit bookkeeping of the sequences of the element model (table
// rows, choice-array items, row elements): item i is null when bit i mod 32
// of word i / 32 is set.  When items are inserted or removed, the bits of
// the items behind them move with them; these functions do that, and size
// the word vectors that hold the bits.  Also the exchange of the pmr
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
