/*
 * Tells pooled from direct allocation by the counts of a test allocator. `withPoolSetting` sets
 * the environment around each body, and the runtime is constructed inside the body so that it
 * comes up under that setting.
 */
#include <ryhzee_runtimepool.h>

#include <ryhzx_runtime.h>

#include <kyrma_testallocator.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

namespace {

// Runs `body` with "RYH_MEMORY_POOLS" set to `setting` (null: unset).
template <class BODY>
void withPoolSetting(const char *setting, BODY body)
{
    const char *old  = std::getenv("RYH_MEMORY_POOLS");
    // Copied because changing the environment may invalidate the pointer from `getenv`.
    std::string kept = old ? old : "";
    if (setting) {
        ::setenv("RYH_MEMORY_POOLS", setting, 1);
    }
    else {
        ::unsetenv("RYH_MEMORY_POOLS");
    }
    body();
    // Tests the pointer and not the copy, so a variable that was set but empty is restored as
    // empty rather than removed.
    if (old) {
        ::setenv("RYH_MEMORY_POOLS", kept.c_str(), 1);
    }
    else {
        ::unsetenv("RYH_MEMORY_POOLS");
    }
}

TEST(RuntimePool, PoolingReusesFreedBlocksAndReturnsChunksAtTheEnd)
{
    withPoolSetting(nullptr, [] {
        kyrma::TestAllocator ta;
        ryhzx::Runtime      runtime;
        {
            // The inner scope ends the pool's life before the blocks in use are counted.
            kyrma::ManagedPtr<ryhzee::RuntimePool> pool =
                ryhzee::makeRuntimePool(40, &runtime, &ta);
            EXPECT_EQ(pool->blockSize(), 40u);
            std::vector<void *> blocks;
            for (int i = 0; i < 8; ++i) {
                blocks.push_back(pool->allocate());
            }
            // Includes the allocation of the pool object itself, hence the 1 in the bound below.
            const std::int64_t grown = ta.numAllocations();
            for (void *block : blocks) {
                pool->deallocate(block);
            }
            // These blocks are deliberately not handed back; the pool's destruction must still
            // leave nothing in use.
            for (int i = 0; i < 8; ++i) {
                pool->allocate();   // from the free list: no new chunk
            }
            EXPECT_EQ(ta.numAllocations(), grown);
            EXPECT_LT(grown, 8 + 1);   // chunks, not one call per block
        }
        EXPECT_EQ(ta.numBlocksInUse(), 0);
    });
}

TEST(RuntimePool, DisabledPoolsAllocateEachBlockFromTheAllocator)
{
    withPoolSetting("disable", [] {
        kyrma::TestAllocator ta;
        ryhzx::Runtime      runtime;
        kyrma::ManagedPtr<ryhzee::RuntimePool> pool =
            ryhzee::makeRuntimePool(24, &runtime, &ta);
        // Taken after the pool is made, so the difference counts blocks only.
        const std::int64_t before = ta.numAllocations();
        void *a = pool->allocate();
        void *b = pool->allocate();
        EXPECT_EQ(ta.numAllocations(), before + 2);
        // The size asked for is exactly the block size, with nothing added for bookkeeping.
        EXPECT_EQ(ta.lastAllocatedSize(), 24u);
        pool->deallocate(a);
        pool->deallocate(b);
        EXPECT_EQ(ta.numBlocksInUse(), 1);   // the pool object itself
    });
}

}  // namespace
