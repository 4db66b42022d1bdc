#ifndef INCLUDED_KEMB_BITUTIL
#define INCLUDED_KEMB_BITUTIL

// Bit counts on 32- and 64-bit unsigned integers and rounding up to a power
// of two: the arithmetic behind block sizes, power-of-two rate limiting of
// repeated log messages, the codecs and the statistics code.
//
// Requires nothing; every function is pure, branch-free on this target, and
// may be called from any thread.
//
//   std::uint64_t size = kemb::BitUtil::roundUpToPowerOfTwo(100);  // 128
//   int zeros = kemb::BitUtil::numTrailingUnsetBits64(size);        // 7
//   bool isPow2 = kemb::BitUtil::roundUpToPowerOfTwo(n) == n;

#include <bit>
#include <cstdint>

namespace kemb {

struct BitUtil {
    // The number of set bits of `x` (0 to 64).
    static int numBitsSet64(std::uint64_t x) { return std::popcount(x); }

    // The number of zero bits above the highest set bit of `x`; 32 for 0.
    static int numLeadingUnsetBits(std::uint32_t x)
    {
        return std::countl_zero(x);
    }

    // The number of zero bits above the highest set bit of `x`; 64 for 0.
    static int numLeadingUnsetBits64(std::uint64_t x)
    {
        return std::countl_zero(x);
    }

    // The number of zero bits below the lowest set bit of `x`; 64 for 0.
    static int numTrailingUnsetBits64(std::uint64_t x)
    {
        return std::countr_zero(x);
    }

    // The smallest power of two not below `x`; 0 when there is none that
    // fits (x above 2^63) and for x = 0.  So x is a power of two exactly
    // when it equals its round-up.
    static std::uint64_t roundUpToPowerOfTwo(std::uint64_t x)
    {
        const int n = numLeadingUnsetBits64(x - 1);
        // n == 64 only for x == 1: the shift by 0 gives 1.  n == 0 gives 0.
        return n ? std::uint64_t(1) << ((64 - n) & 63) : 0;
    }
};

}  // namespace kemb

#endif
