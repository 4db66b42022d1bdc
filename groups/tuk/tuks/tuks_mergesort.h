#ifndef INCLUDED_TUKS_MERGESORT
#define INCLUDED_TUKS_MERGESORT

// The sort that sort criteria and their callers use.  The comparators and
// criteria of the data layer are not strict weak orders (a NaN ties every
// double yet follows every integer; a DATE ties every number; an INTEGER64
// beyond 2^53 ties a double that ties a different integer), and
// `std::sort` over such answers may read out of bounds or never end.
// This bottom-up merge sort asks each question once and moves one element
// per answer, so it stays in bounds and ends after O(n log n) comparisons
// whatever the answers are; over a consistent order it is a stable sort.
//
// Thread safety: none beyond the elements' own.
//
//   tuks::MergeSort::sort(&rows, [&](int a, int b) {
//       return criterion.compare(a, b) < 0;   // a strictly before b
//   });

#include <cstddef>
#include <utility>
#include <vector>

namespace tuks {

struct MergeSort {
    // Sorts the elements of `*values` so that an element moves ahead of an
    // earlier one only where `before(later, earlier)` says so; equal
    // elements keep their order.  The scratch vector uses the container's
    // allocator.
    template <class VECTOR, class BEFORE>
    static void sort(VECTOR *values, BEFORE before);

    // The same sort, asking the same questions of the same pairs (so giving
    // the same order whatever the answers, as long as an answer depends on
    // the pair alone): the merges of runs shorter than `block` (a power of
    // two) are done one block of elements at a time, while the block is
    // still in cache, before the longer merges.  `sort` picks a block that
    // fits the core's own cache; a block at least as long as the vector is
    // the plain pass-by-pass order.
    template <class VECTOR, class BEFORE>
    static void sortInBlocks(VECTOR *values, BEFORE before, std::size_t block);

    // The block `sort` uses for elements of `elementSize` bytes: the
    // longest power of two whose two copies (elements and scratch) stay
    // inside half of a core's second-level cache.
    static std::size_t blockFor(std::size_t elementSize);

  private:
    // One merge of the runs [low, middle) and [middle, high) of `from` into
    // the same places of `to`.
    template <class VECTOR, class BEFORE>
    static void merge(const VECTOR &from, VECTOR *to, std::size_t low,
                      std::size_t middle, std::size_t high, BEFORE &before);

    // Every merge of runs of `width` whose left run starts in [begin, end).
    template <class VECTOR, class BEFORE>
    static void pass(const VECTOR &from, VECTOR *to, std::size_t width,
                     std::size_t begin, std::size_t end, BEFORE &before);
};

inline std::size_t MergeSort::blockFor(std::size_t elementSize)
{
    const std::size_t k_BYTES = 256 * 1024;
    std::size_t       block   = 2;
    while (block * 2 * elementSize <= k_BYTES) {
        block *= 2;
    }
    return block;
}

template <class VECTOR, class BEFORE>
void MergeSort::merge(const VECTOR &from, VECTOR *to, std::size_t low,
                      std::size_t middle, std::size_t high, BEFORE &before)
{
    std::size_t left = low, right = middle, out = low;
    while (left < middle && right < high) {
        // The right element goes first only when it is strictly before the
        // left one: that keeps equal elements in order.
        if (before(from[right], from[left])) {
            (*to)[out++] = std::move(from[right++]);
        }
        else {
            (*to)[out++] = std::move(from[left++]);
        }
    }
    while (left < middle) {
        (*to)[out++] = std::move(from[left++]);
    }
    while (right < high) {
        (*to)[out++] = std::move(from[right++]);
    }
}

template <class VECTOR, class BEFORE>
void MergeSort::pass(const VECTOR &from, VECTOR *to, std::size_t width,
                     std::size_t begin, std::size_t end, BEFORE &before)
{
    const std::size_t size = from.size();
    for (std::size_t low = begin; low < end; low += 2 * width) {
        const std::size_t middle = low + width < size ? low + width : size;
        const std::size_t high = low + 2 * width < size ? low + 2 * width : size;
        merge(from, to, low, middle, high, before);
    }
}

template <class VECTOR, class BEFORE>
void MergeSort::sort(VECTOR *values, BEFORE before)
{
    sortInBlocks(values, before,
                 blockFor(sizeof(typename VECTOR::value_type)));
}

template <class VECTOR, class BEFORE>
void MergeSort::sortInBlocks(VECTOR *values, BEFORE before, std::size_t block)
{
    const std::size_t size = values->size();
    if (size < 2) {
        return;
    }
    VECTOR  scratch(*values, values->get_allocator());  // same allocator
    VECTOR *from = values, *to = &scratch;
    std::size_t width = 1;
    if (block < size) {
        // Every block runs the passes of widths below `block`, so after
        // them all the blocks lie in the same one of the two vectors.
        for (std::size_t begin = 0; begin < size; begin += block) {
            const std::size_t end = begin + block < size ? begin + block : size;
            VECTOR *blockFrom = values, *blockTo = &scratch;
            for (std::size_t w = 1; w < block; w *= 2) {
                pass(*blockFrom, blockTo, w, begin, end, before);
                std::swap(blockFrom, blockTo);
            }
            from = blockFrom;
            to   = blockTo;
        }
        width = block;
    }
    for (; width < size; width *= 2) {
        pass(*from, to, width, 0, size, before);
        std::swap(from, to);
    }
    if (from != values) {
        for (std::size_t i = 0; i < size; ++i) {
            (*values)[i] = std::move((*from)[i]);
        }
    }
}

}  // namespace tuks

#endif
