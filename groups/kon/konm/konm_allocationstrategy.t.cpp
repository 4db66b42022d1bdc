/*
 * Pins down what the two strategy bits mean and how long a private allocator lives: which
 * strategies create one, that its memory comes from the given allocator and all returns there, and
 * that a failed creation leaves no block behind. The loops use plain strategy values: 0 and 2 have
 * bit 0 clear, 1 and 3 have it set.
 */
#include <konm_allocationstrategy.h>

#include <kyrma_testallocator.h>

#include <gtest/gtest.h>

namespace {

TEST(AllocationStrategyTest, BitsTellOwnershipAndDestruction)
{
    typedef konm_AllocationStrategy S;
    EXPECT_FALSE(S::ownsAllocator(S::DIRECT));
    EXPECT_TRUE(S::ownsAllocator(S::POOLED));
    EXPECT_FALSE(S::ownsAllocator(S::DIRECT_NO_DESTROY));
    EXPECT_TRUE(S::ownsAllocator(S::SEQUENTIAL));
    EXPECT_TRUE(S::runsDestructors(S::DIRECT));
    EXPECT_TRUE(S::runsDestructors(S::POOLED));
    EXPECT_FALSE(S::runsDestructors(S::DIRECT_NO_DESTROY));
    EXPECT_FALSE(S::runsDestructors(S::SEQUENTIAL));
    // 1 & ~1 is 0 and 3 & ~1 is 2, so bit 1 survives nesting and nested values skip destructors
    // too.
    EXPECT_EQ(S::DIRECT, S::nestedStrategy(S::POOLED));
    EXPECT_EQ(S::DIRECT_NO_DESTROY, S::nestedStrategy(S::SEQUENTIAL));
}

TEST(AllocationStrategyTest, DirectStrategiesUseTheGivenAllocator)
{
    kyrma::TestAllocator ta;
    for (int strategy : {0, 2}) {
        EXPECT_EQ(&ta, konm_AllocationStrategy::allocatorFor(strategy, &ta));
        // With bit 0 clear this returns early; otherwise it would destroy `ta` itself, which is on
        // the stack.
        konm_AllocationStrategy::deleteAllocator(strategy, &ta, &ta);
    }
    EXPECT_EQ(0, ta.numAllocations());
}

TEST(AllocationStrategyTest, PrivateAllocatorsLiveOnTheGivenOne)
{
    for (int strategy : {1, 3}) {
        SCOPED_TRACE(strategy);
        kyrma::TestAllocator ta;
        kyrma::Allocator *contents =
                       konm_AllocationStrategy::allocatorFor(strategy, &ta);
        ASSERT_NE(&ta, contents);
        // The private allocator object itself occupies a block of `ta`, before any contents are
        // allocated.
        EXPECT_LT(0, ta.numBlocksInUse());
        void *block = contents->allocate(100);
        ASSERT_NE(nullptr, block);
        contents->deallocate(block);
        konm_AllocationStrategy::deleteAllocator(strategy, contents, &ta);
        EXPECT_EQ(0, ta.numBlocksInUse());
        EXPECT_EQ(0, ta.numMismatches());
    }
}

TEST(AllocationStrategyTest, FailedCreationLeavesNothing)
{
    for (int strategy : {1, 3}) {
        for (int limit = 0; limit < 3; ++limit) {
            kyrma::TestAllocator ta;
            // Growing limits move the failure to later allocations. When creation succeeds, the
            // allocator is deleted normally, so the final check holds on both paths.
            ta.setAllocationLimit(limit);
            try {
                kyrma::Allocator *contents =
                       konm_AllocationStrategy::allocatorFor(strategy, &ta);
                ta.setAllocationLimit(-1);
                konm_AllocationStrategy::deleteAllocator(strategy, contents,
                                                         &ta);
            }
            catch (const std::bad_alloc &) {
            }
            EXPECT_EQ(0, ta.numBlocksInUse()) << strategy << " " << limit;
        }
    }
}

}  // namespace
