/*
 * Takes one set of column bits through making, sealing and making again, and checks at each stage
 * which columns it answers for.
 */
#include <tukxi_lowcolumnbits.h>

#include <gtest/gtest.h>

namespace {

TEST(LowColumnBitsTest, AnswerOnlyOnceSealedAndBelow64)
{
    tukxi::LowColumnBits bits;
    EXPECT_FALSE(bits.covers(0)) << "never made";
    bits.reset();
    bits.add(0);
    bits.add(5);
    bits.add(63);
    bits.add(64);   // beyond the bits: left to the caller's lists
    bits.add(-1);
    EXPECT_FALSE(bits.covers(5)) << "not sealed yet";
    bits.seal();
    // Once sealed, a column that was never added is still covered; it is just not contained.
    for (int c = 0; c < 64; ++c) {
        ASSERT_TRUE(bits.covers(c));
        EXPECT_EQ(c == 0 || c == 5 || c == 63, bits.contains(c)) << c;
    }
    EXPECT_FALSE(bits.covers(64));
    EXPECT_FALSE(bits.covers(-1));
    bits.reset();
    EXPECT_FALSE(bits.covers(5)) << "out of force while made again";
    bits.seal();
    EXPECT_FALSE(bits.contains(5)) << "reset empties";
}

}  // namespace
