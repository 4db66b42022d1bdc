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
};

template <class VECTOR, class BEFORE>
void MergeSort::sort(VECTOR *values, BEFORE before)
{
    const std::size_t size = values->size();
    if (size < 2) {
        return;
    }
    VECTOR  scratch(*values, values->get_allocator());  // same allocator
    VECTOR *from = values, *to = &scratch;
    for (std::size_t width = 1; width < size; width *= 2) {
        for (std::size_t low = 0; low < size; low += 2 * width) {
            const std::size_t middle = low + width < size ? low + width : size;
            const std::size_t high =
                low + 2 * width < size ? low + 2 * width : size;
            std::size_t left = low, right = middle, out = low;
            while (left < middle && right < high) {
                // The right element goes first only when it is strictly
                // before the left one: that keeps equal elements in order.
                if (before((*from)[right], (*from)[left])) {
                    (*to)[out++] = std::move((*from)[right++]);
                }
                else {
                    (*to)[out++] = std::move((*from)[left++]);
                }
            }
            while (left < middle) {
                (*to)[out++] = std::move((*from)[left++]);
            }
            while (right < high) {
                (*to)[out++] = std::move((*from)[right++]);
            }
        }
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
