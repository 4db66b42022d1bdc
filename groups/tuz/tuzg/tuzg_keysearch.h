#ifndef INCLUDED_TUZG_KEYSEARCH
#define INCLUDED_TUZG_KEYSEARCH

// The search of a bucket's index of integer child keys: the place of a
// key among ascending 64-bit numbers, as `std::lower_bound` finds it.
// Each step picks the half to go on with by a select, not a branch: the
// rows of a build come in no order of their keys, so a branch on each
// step would be guessed wrong half of the time, and that was what a
// group's lookup spent most of its time on.
//
// Requires: `keys` holds `size` numbers in ascending order (equal ones
// allowed).
// Guarantees: the index of the first key not below `wanted` (`size` when
// every key is below it), in ceil(log2(size)) + 1 reads.
//
// Thread safety: a pure function.
//
//   const std::int64_t keys[] = {2, 5, 5, 9};
//   tuzg::KeySearch::lowerBound(keys, 4, 5);   // 1

#include <cstddef>
#include <cstdint>

namespace tuzg {

struct KeySearch {
    static std::size_t lowerBound(const std::int64_t *keys,
                                  std::size_t         size,
                                  std::int64_t        wanted)
    {
        if (size == 0) {
            return 0;
        }
        const std::int64_t *base = keys;
        while (size > 1) {
            const std::size_t half = size / 2;
            // The answer lies in [base, base + size]; a key below `wanted`
            // at base + half - 1 moves it to the upper part.  A product,
            // not a condition, so that the compiler keeps it a select.
            base += half * std::size_t(base[half - 1] < wanted);
            size -= half;
        }
        return std::size_t(base - keys) + std::size_t(*base < wanted);
    }
};

}  // namespace tuzg

#endif
