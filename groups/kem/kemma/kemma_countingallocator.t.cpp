/*
 * Checks the counters against known requests, and the sizes that reach the backing allocator,
 * first by direct calls and then through a standard string.
 */
#include <kemma_countingallocator.h>

#include <kyrma_testallocator.h>

#include <gtest/gtest.h>

#include <memory_resource>
#include <string>

namespace {

TEST(CountingAllocatorTest, CountsRequestedBytesWithAnEightByteHeader)
{
    kyrma::TestAllocator     ta;
    kemma::CountingAllocator counting(&ta);
    EXPECT_EQ(nullptr, counting.allocate(0));

    void *p = counting.allocate(1);
    // 1 rounds up to 8, plus 8 for the header; the counters still see 1.
    EXPECT_EQ(16u, ta.lastAllocatedSize());
    EXPECT_EQ(1, counting.numBytesInUse());
    EXPECT_EQ(1, counting.numBytesTotal());

    void *q = counting.allocate(9);
    // 9 rounds up to 16, plus 8.
    EXPECT_EQ(24u, ta.lastAllocatedSize());
    EXPECT_EQ(10, counting.numBytesInUse());

    counting.deallocate(p);
    EXPECT_EQ(9, counting.numBytesInUse());
    EXPECT_EQ(10, counting.numBytesTotal());
    counting.deallocate(q);
    counting.deallocate(nullptr);
    EXPECT_EQ(0, counting.numBytesInUse());
    EXPECT_EQ(10, counting.numBytesTotal());
    EXPECT_EQ(0, ta.numBlocksInUse());
}

TEST(CountingAllocatorTest, PmrStringThroughTheCounter)
{
    kemma::CountingAllocator counting;
    {
        std::pmr::string text(&counting);
        text.assign(100, 'x');
        // 100 characters and the terminating null; the string may reserve more, hence no exact
        // count.
        EXPECT_GE(counting.numBytesInUse(), 101);
    }
    // The string's destructor has returned its buffer, while the total keeps it.
    EXPECT_EQ(0, counting.numBytesInUse());
    EXPECT_GE(counting.numBytesTotal(), 101);
}

}  // close unnamed namespace
