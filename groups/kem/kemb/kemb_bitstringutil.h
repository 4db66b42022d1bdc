#ifndef INCLUDED_KEMB_BITSTRINGUTIL
#define INCLUDED_KEMB_BITSTRINGUTIL

// Operations on bit strings held in arrays of 32-bit words: the null bits of
// rows, tables and choice arrays and the bit sets of the table and worksheet
// code.  Bit i of an array is bit (i mod 32) of word (i / 32); bit 0 of a
// word is its least significant bit.
//
// Requires: every index and count is non-negative, and every bit that an
// operation reads or writes lies inside the caller's array.  The array
// itself carries no length; functions that search take one.
//
// Guarantees: everything works a word at a time; no function allocates;
// all are re-entrant (callers serialise access to one array).
//
//   std::uint32_t nulls[2] = {0, 0};
//   kemb::BitstringUtil::assign(nulls, 30, true, 4);   // bits 30..33 set
//   int first = kemb::BitstringUtil::find1AtMinIndex(nulls, 64);  // 30

#include <bit>
#include <cstdint>

namespace kemb {

struct BitstringUtil {
    static constexpr int k_BITS_PER_WORD = 32;

    // Bit strings

    // Sets the `count` bits from `index` on to `value`.
    static void assign(std::uint32_t *array, int index, bool value, int count);

    // Returns bit `index`.
    static bool get(const std::uint32_t *array, int index)
    {
        return array[index >> 5] >> (index & 31) & 1;
    }

    // Whether bits 0..count-1 of both arrays are equal (true for count 0).
    static bool areEqual(const std::uint32_t *lhs,
                         const std::uint32_t *rhs,
                         int                  count);

    // Whether any of bits 0..count-1 is 0 (false for count 0).
    static bool isAny0(const std::uint32_t *array, int count);

    // Copies `count` bits from `src` at `srcIndex` to `dst` at `dstIndex`,
    // smallest index first: the ranges may overlap when the destination
    // lies below the source (moving bits down).
    static void copy(std::uint32_t       *dst,
                     int                  dstIndex,
                     const std::uint32_t *src,
                     int                  srcIndex,
                     int                  count);

    // Same, largest index first: the ranges may overlap when the
    // destination lies above the source (moving bits up).
    static void copyBackward(std::uint32_t       *dst,
                             int                  dstIndex,
                             const std::uint32_t *src,
                             int                  srcIndex,
                             int                  count);

    // The highest index <= `index` whose bit is 0, or -1 (also for a
    // negative `index`).
    static int find0AtMaxIndexAtOrBelow(const std::uint32_t *array, int index);

    // The highest index < `index` whose bit is 0, or -1.
    static int find0AtMaxIndexBelow(const std::uint32_t *array, int index);

    // The smallest index in [begin, length) whose bit is 0, or -1.
    static int find0AtMinIndex(const std::uint32_t *array,
                               int                  length,
                               int                  begin);

    // The smallest index in [begin + 1, length) whose bit is 0, or -1.
    static int find0AtMinIndexAfter(const std::uint32_t *array,
                                    int                  length,
                                    int                  begin);

    // The smallest index in [0, length) whose bit is 1, or -1.
    static int find1AtMinIndex(const std::uint32_t *array, int length);

    // The smallest index in [begin, length) whose bit is 1, or -1.
    static int find1AtMinIndexFrom(const std::uint32_t *array,
                                   int                  length,
                                   int                  begin);

    // The smallest index in [begin + 1, length) whose bit is 1, or -1.
    static int find1AtMinIndexAfter(const std::uint32_t *array,
                                    int                  length,
                                    int                  begin);

    // Word operations

    // Stores the low `numBits` bits of `value` at bit `offset` of `*word`;
    // requires offset + numBits <= 32.  Other bits are unchanged.
    static void setBits(std::uint32_t *word,
                        int            offset,
                        std::uint32_t  value,
                        int            numBits);

    // Stores the low `numBits` (0 to 32) bits of `value` at bit `index` of
    // `array`; the field may span two adjacent words.
    static void setBitsSpanning(std::uint32_t *array,
                                int            index,
                                std::uint32_t  value,
                                int            numBits);

    // Returns the `numBits` (0 to 32) bits at bit `index` of `array` in the
    // low bits of the result; the field may span two adjacent words.
    static std::uint32_t getBitsSpanning(const std::uint32_t *array,
                                         int                  index,
                                         int                  numBits);

    // Clears `numBits` bits at bit `offset` of `*word`; requires
    // offset + numBits <= 32.
    static void clearBits(std::uint32_t *word, int offset, int numBits);

    // Whether the `numBits` bits at bit `offset` are equal in both words;
    // requires offset + numBits <= 32.
    static bool areBitsEqual(std::uint32_t lhs,
                             std::uint32_t rhs,
                             int           offset,
                             int           numBits);

    // Bit functions on plain integers (branch-free)

    // The number of set bits of `x`.
    static int numBitsSet64(std::uint64_t x) { return std::popcount(x); }

    // The index of the highest set bit of `x`; -1 for 0.
    static int highestSetBit(std::uint32_t x)
    {
        return 31 - std::countl_zero(x);
    }

    // The index of the highest set bit of `x`; -1 for 0.
    static int highestSetBit64(std::uint64_t x)
    {
        return 63 - std::countl_zero(x);
    }

    // The index of the lowest set bit of `x`; 32 for 0.
    static int lowestSetBit(std::uint32_t x) { return std::countr_zero(x); }

    // A word with the low `numBits` (0 to 32) bits set.
    static std::uint32_t lowMask(int numBits)
    {
        return std::uint32_t((std::uint64_t(1) << numBits) - 1);
    }
};

}  // namespace kemb

#endif
