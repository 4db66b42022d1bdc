/*
 * Compares the bit counting functions with plain loops over the bits and checks rounding up to a
 * power of two against a table and every 64-bit power. The loops also define the answer for 0,
 * where both zero counts come to 64. A fixed starting value makes the sample sequence the same on
 * each run.
 */
#include <kemb_bitutil.h>

#include <gtest/gtest.h>

#include <cstdint>

namespace {

// Counting bit by bit: the obvious definitions the fast forms must match.
int slowLeading64(std::uint64_t x)
{
    int n = 0;
    for (int i = 63; i >= 0 && !(x >> i & 1); --i) {
        ++n;
    }
    return n;
}

int slowTrailing64(std::uint64_t x)
{
    int n = 0;
    for (int i = 0; i < 64 && !(x >> i & 1); ++i) {
        ++n;
    }
    return n;
}

int slowPopulation(std::uint64_t x)
{
    int n = 0;
    for (; x; x >>= 1) {
        n += int(x & 1);
    }
    return n;
}

TEST(BitUtilTest, CountsMatchBitByBitCountingOnSamples)
{
    std::uint64_t x = 0x9E3779B97F4A7C15ULL;
    for (int i = 0; i < 2000; ++i) {
        // Vary both the pattern and the number of significant bits.
        const std::uint64_t v = x >> (i % 64);
        SCOPED_TRACE(v);
        EXPECT_EQ(slowPopulation(v), kemb::BitUtil::numBitsSet64(v));
        EXPECT_EQ(slowLeading64(v), kemb::BitUtil::numLeadingUnsetBits64(v));
        // Shifting back up puts at least i % 64 zeros at the bottom, so long trailing runs are
        // covered too.
        EXPECT_EQ(slowTrailing64(v << (i % 64)),
                  kemb::BitUtil::numTrailingUnsetBits64(v << (i % 64)));
        // The low half held in 64 bits has 32 extra leading zeros, which are subtracted; a low
        // half of 0 gives 64 - 32 = 32.
        EXPECT_EQ(slowLeading64(v & 0xFFFFFFFFu) - 32,
                  kemb::BitUtil::numLeadingUnsetBits(std::uint32_t(v)));
        // The unsigned product wraps modulo 2^64, which is well defined.
        x = x * 6364136223846793005ULL + 1442695040888963407ULL;
    }
}

TEST(BitUtilTest, ZeroAndExtremes)
{
    EXPECT_EQ(0, kemb::BitUtil::numBitsSet64(0));
    EXPECT_EQ(64, kemb::BitUtil::numBitsSet64(~std::uint64_t(0)));
    EXPECT_EQ(32, kemb::BitUtil::numLeadingUnsetBits(0));
    EXPECT_EQ(0, kemb::BitUtil::numLeadingUnsetBits(0x80000000u));
    EXPECT_EQ(31, kemb::BitUtil::numLeadingUnsetBits(1));
    EXPECT_EQ(64, kemb::BitUtil::numLeadingUnsetBits64(0));
    EXPECT_EQ(64, kemb::BitUtil::numTrailingUnsetBits64(0));
    EXPECT_EQ(0, kemb::BitUtil::numTrailingUnsetBits64(1));
    EXPECT_EQ(40, kemb::BitUtil::numTrailingUnsetBits64(std::uint64_t(1) << 40));
}

TEST(BitUtilTest, RoundUpToPowerOfTwo)
{
    const std::uint64_t two63 = std::uint64_t(1) << 63;
    struct { std::uint64_t in, out; } cases[] = {
        {0, 0},         {1, 1},         {2, 2},        {3, 4},
        {5, 8},         {100, 128},     {4096, 4096},  {4097, 8192},
        {two63 - 1, two63}, {two63, two63}, {two63 + 1, 0},
        {~std::uint64_t(0), 0},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c.out, kemb::BitUtil::roundUpToPowerOfTwo(c.in)) << c.in;
    }
    for (int i = 0; i < 64; ++i) {
        const std::uint64_t p = std::uint64_t(1) << i;
        EXPECT_EQ(p, kemb::BitUtil::roundUpToPowerOfTwo(p)) << i;
        // From i = 2 on, p / 2 + 1 is the smallest value above the previous power, such as 3 for p
        // = 4, and must round up to p.
        if (i > 1) {
            EXPECT_EQ(p, kemb::BitUtil::roundUpToPowerOfTwo(p / 2 + 1)) << i;
        }
    }
}

}  // close unnamed namespace
