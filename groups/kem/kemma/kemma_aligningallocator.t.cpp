/*
 * Checks the rounding through the size that the backing test allocator last saw.
 */
#include <kemma_aligningallocator.h>

#include <kyrma_testallocator.h>

#include <gtest/gtest.h>

namespace {

TEST(AligningAllocatorTest, RoundsRequestsUpToTheAlignment)
{
    kyrma::TestAllocator     ta;
    kemma::AligningAllocator aligning(4, &ta);
    const std::size_t cases[][2] = {{1, 4}, {4, 4}, {5, 8}, {13, 16}};
    for (const auto &c : cases) {
        void *p = aligning.allocate(c[0]);
        EXPECT_EQ(c[1], ta.lastAllocatedSize()) << c[0];
        aligning.deallocate(p);
    }
    // Zero rounds to zero, so the backing allocator's null comes through and no block is left in
    // use.
    EXPECT_EQ(nullptr, aligning.allocate(0));
    EXPECT_EQ(0, ta.numBlocksInUse());
}

}  // close unnamed namespace
