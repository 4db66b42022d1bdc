/*
 * Follows one arena through filling, rewinding and releasing, and reads the upstream allocator's
 * counters after the steps to see where the memory came from.
 */
#include <jatx_arena.h>

#include <kyrma_testallocator.h>

#include <gtest/gtest.h>

#include <cstdint>

namespace {
namespace arenatest {

TEST(ArenaTest, TheBufferFirstThenUpstreamBlocks)
{
    kyrma::TestAllocator upstream;
    {
        jatx::Arena arena(&upstream);
        EXPECT_EQ(nullptr, arena.allocate(0));
        void *small = arena.allocate(200);
        ASSERT_NE(nullptr, small);
        EXPECT_EQ(0U, std::uintptr_t(small) % 8);
        EXPECT_EQ(0, upstream.numAllocations());  // inside the arena
        // 200 + 100 bytes exceed the 256-byte buffer, so this request is the first to go upstream.
        void *more = arena.allocate(100);
        ASSERT_NE(nullptr, more);
        EXPECT_EQ(1, upstream.numAllocations());
        arena.deallocate(more);  // nothing
        EXPECT_EQ(1, upstream.numBlocksInUse());

        // Rewinding keeps the block: the same use needs nothing new.
        arena.rewind();
        arena.allocate(200);
        arena.allocate(100);
        EXPECT_EQ(1, upstream.numAllocations());

        // Releasing returns it.
        arena.release();
        EXPECT_EQ(0, upstream.numBlocksInUse());
        // After the release the buffer is free again, so 16 bytes fit there, while the 1000 below
        // cannot.
        arena.allocate(16);
        EXPECT_EQ(0, upstream.numBlocksInUse());
        arena.allocate(1000);
        EXPECT_EQ(1, upstream.numBlocksInUse());
    }
    // The arena's destructor must have returned the last block.
    EXPECT_EQ(0, upstream.numBlocksInUse());
}

}  // namespace arenatest
}  // close unnamed namespace
