/*
 * Tests the bit array with a fixed insertion across a word boundary, a long run of random edits
 * mirrored on a std::vector<bool>, and copies and moves between two allocators. After each random
 * edit a helper compares array and model, and checks the storage behind the bits as well. Where a
 * test expects no blocks left in use, the arrays live in an inner scope, so that they have
 * released their words before the counts are read.
 */
#include <kemb_bitarray.h>

#include <kyrma_testallocator.h>

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace {

::testing::AssertionResult matches(const kemb::BitArray    &array,
                                   const std::vector<bool> &model)
{
    if (array.length() != int(model.size())) {
        return ::testing::AssertionFailure()
               << "length " << array.length() << " != " << model.size();
    }
    // Comparing bits alone would not notice a surplus word.
    if (array.numWords() != (array.length() + 31) / 32) {
        return ::testing::AssertionFailure() << "words " << array.numWords();
    }
    for (int i = 0; i < array.length(); ++i) {
        if (array.get(i) != model[i]) {
            return ::testing::AssertionFailure() << "bit " << i;
        }
    }
    // Bits at or above the length stay 0.
    for (int i = array.length(); i < array.numWords() * 32; ++i) {
        // Reads the words directly because get requires an index below the length. For length 33
        // this covers bits 33 to 63.
        if (array.data()[i / 32] >> (i % 32) & 1) {
            return ::testing::AssertionFailure() << "stray bit " << i;
        }
    }
    return ::testing::AssertionSuccess();
}

TEST(BitArrayTest, InsertAtTheFrontShiftsAndClears)
{
    kyrma::TestAllocator ta;
    kemb::BitArray       bits(&ta);
    EXPECT_EQ(0, bits.length());
    // 30 bits leave two free in the first word, so opening 3 more at the front pushes the last set
    // bit to index 32, in a second word.
    bits.insert(0, 30);
    bits.assign(0, true, 30);
    EXPECT_EQ(1, bits.numWords());

    bits.insert(0, 3);
    EXPECT_EQ(33, bits.length());
    EXPECT_EQ(2, bits.numWords());
    for (int i = 0; i < 3; ++i) {
        EXPECT_FALSE(bits.get(i)) << i;
    }
    for (int i = 3; i < 33; ++i) {
        EXPECT_TRUE(bits.get(i)) << i;
    }
    EXPECT_EQ(&ta, bits.allocator());
    EXPECT_LT(0, ta.numBlocksInUse());
}

TEST(BitArrayTest, RandomEditsMatchAModel)
{
    kyrma::TestAllocator ta;
    {
        // The fixed seed repeats the same edits on each run, so a reported round can be
        // reproduced.
        std::mt19937      rng(17);
        kemb::BitArray    bits(&ta);
        std::vector<bool> model;
        for (int round = 0; round < 2000; ++round) {
            const int len = bits.length();
            switch (rng() % 3) {
              case 0: {
                // The modulus len + 1 lets index equal len, which is an insertion at the end, and
                // makes this work on an empty array. Counts run from 0 to 69, so some shifts
                // exceed two whole words.
                const int index = int(rng() % (len + 1));
                const int count = int(rng() % 70);
                bits.insert(index, count);
                model.insert(model.begin() + index, count, false);
              } break;
              case 1: {
                const int index = int(rng() % (len + 1));
                // The count can reach len - index, so a removal may run to the end or empty the
                // array; at index == len it is 0.
                const int count = int(rng() % (len - index + 1));
                bits.remove(index, count);
                model.erase(model.begin() + index,
                            model.begin() + index + count);
              } break;
              default: {
                // An empty array has no bit to pick, and rng() % 0 would be undefined.
                if (len == 0) {
                    break;
                }
                const int  index = int(rng() % len);
                const int  count = int(rng() % (len - index + 1));
                const bool value = rng() & 1;
                bits.assign(index, value, count);
                for (int i = index; i < index + count; ++i) {
                    model[i] = value;
                }
              }
            }
            ASSERT_TRUE(matches(bits, model)) << "round " << round;
        }
        kemb::BitArray copy(bits);
        EXPECT_TRUE(copy == bits);
        if (copy.length()) {
            // Flipping one bit keeps the lengths equal, so the difference has to be found in the
            // words. It also shows that the copy does not share them with the original.
            copy.assign(0, !copy.get(0));
            EXPECT_FALSE(copy == bits);
        }
    }
    EXPECT_EQ(0, ta.numBlocksInUse());
    EXPECT_EQ(0, ta.numMismatches());
}

TEST(BitArrayTest, CopiesAndMovesKeepTheirAllocators)
{
    kyrma::TestAllocator a, b;
    {
        kemb::BitArray x(&a);
        x.insert(0, 100);
        x.assign(50, true, 10);

        kemb::BitArray y(x, &b);
        EXPECT_EQ(&b, y.allocator());
        EXPECT_TRUE(x == y);
        EXPECT_LT(0, b.numBlocksInUse());

        kemb::BitArray z(std::move(x));
        EXPECT_EQ(&a, z.allocator());
        EXPECT_EQ(0, x.length());
        EXPECT_TRUE(z == y);

        y = std::move(z);   // different allocators: copied into b
        EXPECT_EQ(&b, y.allocator());
        // Bits 50 to 59 were set, so 55 lies inside the run and 49 just below it.
        EXPECT_TRUE(y.get(55));
        EXPECT_FALSE(y.get(49));
    }
    EXPECT_EQ(0, a.numBlocksInUse());
    EXPECT_EQ(0, b.numBlocksInUse());
    EXPECT_EQ(0, a.numMismatches());
    EXPECT_EQ(0, b.numMismatches());
}

}  // close unnamed namespace
