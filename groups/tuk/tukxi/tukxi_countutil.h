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

    // The set bits of `word`, in word operations: for passes over many
    // words, which the compiler turns into vector operations.
    static int countBits(std::uint64_t word)
    {
        return int((byteCounts(word) * 0x0101010101010101ULL) >> 56);
    }

    // The set bits of the one word `word`, counted on its own (a rank): one
    // instruction where the processor has it (a test of a flag read once at
    // start-up, which the branch predictor settles), else `countBits`.
    // Before the flag is set, during the start-up of other statics,
    // `countBits` answers, with the same result.
    static int countBitsOfOne(std::uint64_t word)
    {
#if defined(__POPCNT__)
        return __builtin_popcountll(word);
#elif defined(__x86_64__) && defined(__GNUC__)
        if (s_hasCountInstruction) {
            std::uint64_t count;
            // The build targets plain x86-64: the instruction is named in
            // assembly, which the compiler neither checks nor schedules
            // around.
            __asm__("popcnt %1, %0" : "=r"(count) : "rm"(word) : "cc");
            return int(count);
        }
        return countBits(word);
#else
        return countBits(word);
#endif
    }

    // Whether `countBitsOfOne` counts with the processor's instruction.
    static bool countsWithInstruction();

  private:
    // The processor's count instruction is there: read once at start-up.
    static const bool s_hasCountInstruction;
};

}  // namespace tukxi

#endif
