/*
 * Follows memory from the in-object buffer to the fallback blocks and back, using a counting
 * allocator to show when the buffer no longer suffices. `rewind`, `release` and `reset` all start
 * the buffer over; they differ in what becomes of the fallback blocks and of the pool behind them.
 * A last test checks that the plain sequential allocator returns its blocks too.
 */
#include <kemma_localsequentialallocator.h>

#include <kemma_sequentialallocator.h>
#include <kyrma_defaultallocator.h>
#include <kyrma_testallocator.h>

#include <gtest/gtest.h>

#include <memory_resource>
#include <string>

namespace {

TEST(LocalSequentialAllocatorTest, ServesFromItsOwnBufferThenFallsBack)
{
    kyrma::TestAllocator ta;
    {
        kemma::LocalSequentialAllocator<512> local(&ta);
        // Eight blocks of 64 bytes fill the 512-byte buffer exactly, so the single byte after them
        // is the first to need a fallback block.
        for (int i = 0; i < 8; ++i) {
            ASSERT_NE(nullptr, local.allocate(64));
        }
        EXPECT_EQ(0, ta.numAllocations());

        local.allocate(1);
        ASSERT_EQ(1, ta.numAllocations());
        EXPECT_GE(ta.lastAllocatedSize(), 512u);

        local.release();
        EXPECT_EQ(0, ta.numBlocksInUse());
        local.allocate(64);   // the in-object buffer again
        EXPECT_EQ(1, ta.numAllocations());
    }
    EXPECT_EQ(0, ta.numBlocksInUse());
}

TEST(LocalSequentialAllocatorTest, RewindKeepsTheFallbackBlocks)
{
    kyrma::TestAllocator ta;
    kemma::LocalSequentialAllocator<64> local(&ta);
    local.allocate(64);
    local.allocate(100);
    EXPECT_EQ(1, ta.numAllocations());
    local.rewind();
    local.allocate(64);
    // Served from the block kept by `rewind`, so the count of allocations stays at 1.
    local.allocate(100);
    EXPECT_EQ(1, ta.numAllocations());
}

TEST(LocalSequentialAllocatorTest, ReleaseAndRewindWorkBeforeAnyFallback)
{
    kyrma::TestAllocator ta;
    {
        kemma::LocalSequentialAllocator<64> local(&ta);
        char *first = static_cast<char *>(local.allocate(64));
        local.rewind();
        EXPECT_EQ(first, local.allocate(64));
        local.release();
        // The same address shows that `release` starts the buffer over even when there is no
        // fallback block to free.
        EXPECT_EQ(first, local.allocate(64));
        EXPECT_EQ(0, ta.numAllocations());
        local.allocate(8);   // only now the backing allocator is asked
        EXPECT_EQ(1, ta.numAllocations());
    }
    EXPECT_EQ(0, ta.numBlocksInUse());
}

TEST(LocalSequentialAllocatorTest, ResetGivesThePoolBackAndMakesTheNextAnew)
{
    // Without a basic allocator the pool comes from the default of the
    // moment it is made: after `reset`, that is the default then current.
    kyrma::TestAllocator first, second;
    // Built before the default is exchanged, yet its fallback comes from `first`: the default is
    // looked up when the pool is made, not at construction.
    kemma::LocalSequentialAllocator<64> local;
    kyrma::Allocator *previous =
        kyrma::DefaultAllocator::exchangeDefaultAllocatorRaw(&first);
    char *inBuffer = static_cast<char *>(local.allocate(64));
    local.allocate(100);
    EXPECT_EQ(1, first.numBlocksInUse());

    kyrma::DefaultAllocator::exchangeDefaultAllocatorRaw(&second);
    local.reset();
    EXPECT_EQ(0, first.numBlocksInUse());
    EXPECT_EQ(inBuffer, local.allocate(64)) << "the buffer starts over";
    EXPECT_EQ(0, second.numAllocations());
    local.allocate(100);
    EXPECT_EQ(1, second.numBlocksInUse());
    // Still 1: after `reset` nothing more was asked of the earlier default.
    EXPECT_EQ(1, first.numAllocations());

    local.reset();
    local.reset();   // with no pool: only the buffer starts over
    EXPECT_EQ(0, second.numBlocksInUse());
    EXPECT_EQ(inBuffer, local.allocate(8));
    // Must come before the test ends, or the default would go on pointing at a destroyed local.
    kyrma::DefaultAllocator::exchangeDefaultAllocatorRaw(previous);
}

TEST(LocalSequentialAllocatorTest, HoldsPmrTemporaries)
{
    kyrma::TestAllocator ta;
    kemma::LocalSequentialAllocator<1024> local(&ta);
    std::pmr::string text("this temporary text is longer than the SSO",
                          &local);
    // The 42 characters become 84; the old and the new array fit in the 1024 bytes together.
    text += text;
    EXPECT_EQ(0, ta.numAllocations());
}

TEST(SequentialAllocatorTest, ReleaseAndDestructionReturnEverything)
{
    kyrma::TestAllocator ta;
    {
        kemma::SequentialAllocator a(&ta);
        a.allocate(10);
        a.allocate(1000);
        a.deallocate(nullptr);
        // Two requests, two blocks: the null `deallocate` changed nothing.
        EXPECT_EQ(2, ta.numBlocksInUse());
        a.release();
        EXPECT_EQ(0, ta.numBlocksInUse());
        // Allocated after `release` and never freed here, so the destructor has to return it.
        a.allocate(10);
    }
    EXPECT_EQ(0, ta.numBlocksInUse());
}

}  // close unnamed namespace
