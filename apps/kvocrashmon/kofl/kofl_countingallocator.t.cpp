/*
 * Checks the byte count against hand-computed block sizes, and through a test allocator that all
 * blocks go back.
 */
#include <kvocrashmon/kofl/kofl_countingallocator.h>

#include <kyrma_testallocator.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <memory_resource>
#include <string>

namespace test_countingallocator {

using kvocrashmon::kofl::CountingAllocator;

TEST(CountingAllocatorTest, CountsRoundedBlocksWithTheirHeaders)
{
    kyrma::TestAllocator ta;
    CountingAllocator    counting(&ta);
    EXPECT_EQ(nullptr, counting.allocate(0));
    void *one = counting.allocate(1);
    EXPECT_EQ(16, counting.numBytesInUse());
    EXPECT_EQ(16u, ta.lastAllocatedSize());
    // 9 rounds up to 16, plus the 8-byte header makes 24.
    void *nine = counting.allocate(9);
    EXPECT_EQ(16 + 24, counting.numBytesInUse());
    void *eight = counting.allocate(8);
    EXPECT_EQ(16 + 24 + 16, counting.numBytesInUse());
    // An 8-byte header keeps the alignment of the underlying block.
    EXPECT_EQ(0u, reinterpret_cast<std::uintptr_t>(nine) % 8);
    counting.deallocate(nine);
    EXPECT_EQ(32, counting.numBytesInUse());
    counting.deallocate(nullptr);
    counting.deallocate(one);
    counting.deallocate(eight);
    EXPECT_EQ(0, counting.numBytesInUse());
    EXPECT_EQ(0, ta.numBlocksInUse());

    // Standard containers over it count their storage too.
    {
        // 100 characters and a terminator outgrow the string's inline buffer; capacity and
        // rounding may add more, so the bound is a lower one.
        std::pmr::string text(100, 'x', &counting);
        EXPECT_LE(101 + 8, counting.numBytesInUse());
    }
    EXPECT_EQ(0, counting.numBytesInUse());
}

}  // namespace test_countingallocator
