/*
 * Checks block sizes and pointer positions of the sequential allocator, with a TestAllocator as
 * backing so that the blocks it requests show up in the recorded sizes and counts.
 */
#include <kyrma_sequentialallocator.h>

#include <kyrma_testallocator.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

TEST(OldSequentialAllocatorTest, FirstSmallRequestTakesA512ByteBlock)
{
    kyrma::TestAllocator ta;
    {
        kyrma::SequentialAllocator a(&ta);
        char *p = static_cast<char *>(a.allocate(10));
        ASSERT_NE(nullptr, p);
        EXPECT_EQ((std::vector<std::size_t>{520}), ta.allocationSizes());

        // The rest of the 512 bytes serve later requests.
        char *q = static_cast<char *>(a.allocate(500));
        // A size of 500 aligns to 4, so it starts at offset 12 and ends at exactly 512, which
        // leaves no room for the 8 bytes requested below.
        EXPECT_EQ(1, ta.numAllocations());
        EXPECT_GE(q, p + 10);

        // The next block doubles.
        a.allocate(8);
        EXPECT_EQ(1024u + 8, ta.lastAllocatedSize());
    }
    EXPECT_EQ(0, ta.numBlocksInUse());
}

TEST(OldSequentialAllocatorTest, AlignsNaturallyOrToEight)
{
    kyrma::TestAllocator       ta;
    kyrma::SequentialAllocator natural(&ta);
    char *base = static_cast<char *>(natural.allocate(1));
    // After 1 byte the cursor is 1, so 2 bytes go to offset 2, then 4 to offset 4 and 8 to offset
    // 8.
    EXPECT_EQ(base + 2, natural.allocate(2));
    EXPECT_EQ(base + 4, natural.allocate(4));
    EXPECT_EQ(base + 8, natural.allocate(8));

    kyrma::SequentialAllocator maximum(kyrma::SequentialAllocator::e_MAXIMUM,
                                       0x7fffffff, true, &ta);
    char *first = static_cast<char *>(maximum.allocate(1));
    EXPECT_EQ(first + 8, maximum.allocate(1));
}

TEST(OldSequentialAllocatorTest, RequestAboveTheMaximumGetsItsOwnBlock)
{
    kyrma::TestAllocator       ta;
    kyrma::SequentialAllocator a(kyrma::SequentialAllocator::e_NATURAL, 1024,
                                 true, &ta);
    char *small = static_cast<char *>(a.allocate(16));
    a.allocate(5000);
    // Doubling is capped at 1024, below 5000, so the request gets a standalone block of 5015 & ~7
    // = 5008 bytes.
    EXPECT_EQ((5000u + 15) & ~7u, ta.lastAllocatedSize());
    // The current buffer stays: the next small request needs no block.
    EXPECT_EQ(small + 16, a.allocate(16));
    EXPECT_EQ(2, ta.numAllocations());
    a.release();
    EXPECT_EQ(0, ta.numBlocksInUse());
}

TEST(OldSequentialAllocatorTest, ReserveCapacityMakesTheNextRequestFit)
{
    kyrma::TestAllocator       ta;
    kyrma::SequentialAllocator a(&ta);
    a.reserveCapacity(300);
    EXPECT_EQ(1, ta.numAllocations());
    a.allocate(300);
    EXPECT_EQ(1, ta.numAllocations());
    // The cursor is at 300 of 512, so 10 more bytes fit and the probe requests nothing.
    a.reserveCapacity(10);  // fits already
    EXPECT_EQ(1, ta.numAllocations());
}

}  // close unnamed namespace
