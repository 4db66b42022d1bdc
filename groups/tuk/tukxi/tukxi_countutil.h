#ifndef INCLUDED_TUKXI_COUNTUTIL
#define INCLUDED_TUKXI_COUNTUTIL

// Counting of kept starts, for the structures that find a position's block
// among blocks whose ascending starts they keep: the number of starts at or
// below a position is the index of its block plus one, found without the
// coin-toss branches of a search; and the set bits of a word.
//
// Thread safety: functions of their arguments.
//
//   const int starts[4] = {0, 5, 5, 9};
//   tukxi::CountUtil::countAtMost(starts, 4, 5);   // 3

#include <cstdint>

namespace tukxi {

struct CountUtil {
    // How many of the `count` values at `values` are at most `limit`: in
    // one pass without branches, which the compiler turns into vector
    // compares.
    template <class VALUE>
    static int countAtMost(const VALUE *values, int count, int limit)
    {
        int at = 0;
        for (int i = 0; i < count; ++i) {
            at += int(values[i]) <= limit;
        }
        return at;
    }

    // How many of the `count` values at `values` are below `limit`, the
    // same way.
    template <class VALUE>
    static int countBelow(const VALUE *values, int count, int limit)
    {
        int below = 0;
        for (int i = 0; i < count; ++i) {
            below += int(values[i]) < limit;
        }
        return below;
    }

    // The set bits of each byte of `word` (0 .. 8 a byte), in a few word
    // operations (the build targets no instruction of its own for a
    // count, and the library call costs more).
    static std::uint64_t byteCounts(std::uint64_t word)
    {
        word = word - ((word >> 1) & 0x5555555555555555ULL);
        word = (word & 0x3333333333333333ULL) + ((word >> 2) & 0x3333333333333333ULL);
        return (word + (word >> 4)) & 0x0F0F0F0F0F0F0F0FULL;
    }

    // The set bits of `word`.
    static int countBits(std::uint64_t word)
    {
        return int((byteCounts(word) * 0x0101010101010101ULL) >> 56);
    }
};

}  // namespace tukxi

#endif
