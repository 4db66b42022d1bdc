/*
 * Checks the byte array against expected contents, first in a fixed walk across a four-byte inline
 * limit, then in random steps mirrored on a plain vector. Each random step changes both sides
 * alike, and size, emptiness and contents are compared before the next. The generators have fixed
 * seeds, so a failing round and step come up again on a rerun.
 */
#include <tujg_smallbytes.h>

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace {

template <std::size_t N>
std::vector<unsigned char> contents(const tujg::SmallBytes<N> &bytes)
{
    return std::vector<unsigned char>(bytes.begin(), bytes.end());
}

TEST(SmallBytes, KeepsItsBytesAcrossTheInlineLimit)
{
    tujg::SmallBytes<4> bytes;
    EXPECT_TRUE(bytes.empty());
    bytes.assign(3, 7);
    EXPECT_EQ((std::vector<unsigned char>{7, 7, 7}), contents(bytes));
    bytes[1] = 2;
    bytes.resize(6, 9);   // to the heap
    EXPECT_EQ((std::vector<unsigned char>{7, 2, 7, 9, 9, 9}), contents(bytes));
    bytes[0] = 4;
    bytes[5] = 1;
    bytes.resize(2, 0);   // back inline, with what the heap held
    EXPECT_EQ((std::vector<unsigned char>{4, 2}), contents(bytes));
    // The third inline byte still holds the 7 from the first `assign`, so growing has to write
    // over it.
    bytes.resize(4, 5);
    EXPECT_EQ((std::vector<unsigned char>{4, 2, 5, 5}), contents(bytes));
    bytes.assign(5, 3);
    // Five bytes are past the limit of four, so this copies heap bytes; clearing the source must
    // not touch them.
    const tujg::SmallBytes<4> copy = bytes;
    bytes.clear();
    EXPECT_TRUE(bytes.empty());
    EXPECT_EQ(0u, bytes.size());
    EXPECT_EQ((std::vector<unsigned char>{3, 3, 3, 3, 3}), contents(copy));
}

// Random resizes, assigns, writes, clears and copies against a plain
// vector, for an inline size the fixed-store path covers and one it does
// not.
template <std::size_t N>
void checkAgainstVector(unsigned seed)
{
    std::mt19937 random(seed);
    for (int round = 0; round < 100; ++round) {
        tujg::SmallBytes<N>        bytes;
        std::vector<unsigned char> plain;
        for (int step = 0; step < 40; ++step) {
            const unsigned      pick  = random() % 6;
            // From 0 to 3N + 1, so both sides of the limit come up: 0 to 13 for N = 4.
            const std::size_t   size  = random() % (3 * N + 2);
            const unsigned char value = static_cast<unsigned char>(random());
            if (pick == 0) {
                bytes.resize(size, value);
                plain.resize(size, value);
            }
            else if (pick == 1) {
                bytes.assign(size, value);
                plain.assign(size, value);
            }
            else if (pick == 2 && !plain.empty()) {
                const std::size_t at = random() % plain.size();
                bytes[at]            = value;
                plain[at]            = value;
            }
            else if (pick == 3) {
                bytes.clear();
                plain.clear();
            }
            else if (pick == 4) {
                // Goes through a copy and an assignment from a temporary; the contents stay, so
                // `plain` needs no step.
                bytes = tujg::SmallBytes<N>(bytes);
            }
            ASSERT_EQ(plain.size(), bytes.size()) << "round " << round << " step " << step;
            ASSERT_EQ(plain.empty(), bytes.empty());
            ASSERT_EQ(plain, contents(bytes)) << "round " << round << " step " << step;
        }
    }
}

TEST(SmallBytes, AgreesWithAPlainVector)
{
    checkAgainstVector<4>(3);
    checkAgainstVector<32>(5);
}

}  // namespace
