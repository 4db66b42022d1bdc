/*
 * Tests the allocator through what a caller and its backing test allocator can observe: the marker
 * word below each address, the sizes and number of backing allocations, and the blocks still in
 * use. Single-threaded cases cover how the first request fixes the block size, which requests
 * bypass the pool, and how chunks grow. The last case races several threads into the first
 * request. Where a test closes an inner scope, the pool is destroyed there, so the count of zero
 * checked afterwards covers its chunks too.
 */
#include <kemma_concurrentpoolallocator.h>

#include <kyrma_testallocator.h>

#include <gtest/gtest.h>

#include <barrier>
#include <cstring>
#include <set>
#include <thread>
#include <vector>

namespace {

// Reads the first four bytes of the 8-byte word just below `address`, so it works only on a
// non-null address from the allocator. The copy through memcpy avoids reading the raw bytes
// through an int pointer.
int markerWord(void *address)
{
    int word;
    std::memcpy(&word, static_cast<char *>(address) - 8, sizeof word);
    return word;
}

TEST(ConcurrentPoolAllocatorTest, FirstRequestFixesTheBlockSize)
{
    kyrma::TestAllocator ta;
    {
        kemma::ConcurrentPoolAllocator pool(&ta);
        EXPECT_EQ(0u, pool.blockSize());
        EXPECT_EQ(0u, pool.fixedSize());
        EXPECT_EQ(nullptr, pool.allocate(0));
        EXPECT_EQ(0u, pool.blockSize()) << "0 fixes nothing";

        void *first = pool.allocate(100);
        // 100 + 15 = 115, rounded down to a multiple of 8, gives 112: the marker word and up to
        // 104 user bytes.
        EXPECT_EQ(112u, pool.blockSize());
        EXPECT_EQ(100u, pool.fixedSize());
        EXPECT_EQ(kemma::ConcurrentPoolAllocator::k_POOL_BLOCK_MARKER,
                  markerWord(first));
        EXPECT_EQ(0x111902, markerWord(first));
        std::memset(first, 1, 100);

        // Up to 104 bytes (plus the 8-byte marker) fit a pool block.
        void *fits = pool.allocate(104);
        EXPECT_EQ(0x111902, markerWord(fits));
        pool.deallocate(fits);
        pool.deallocate(first);
    }
    EXPECT_EQ(0, ta.numBlocksInUse());
}

TEST(ConcurrentPoolAllocatorTest, LargerRequestGoesDirectlyToTheBackingAllocator)
{
    kyrma::TestAllocator ta;
    kemma::ConcurrentPoolAllocator pool(&ta);
    // Builds the pool and its first chunk before the baseline is taken. The chunk stays with the
    // pool after the block goes back, so later changes in the count come from direct blocks alone.
    pool.deallocate(pool.allocate(100));
    const std::int64_t inUse = ta.numBlocksInUse();

    void *big = pool.allocate(200);
    EXPECT_EQ(208u, ta.lastAllocatedSize());
    EXPECT_EQ(kemma::ConcurrentPoolAllocator::k_DIRECT_BLOCK_MARKER,
              markerWord(big));
    EXPECT_EQ(inUse + 1, ta.numBlocksInUse());
    std::memset(big, 2, 200);
    pool.deallocate(big);
    EXPECT_EQ(inUse, ta.numBlocksInUse());

    // One byte beyond the 104 that fit is enough to bypass the pool.
    void *justOver = pool.allocate(105);
    EXPECT_EQ(0, markerWord(justOver));
    pool.deallocate(justOver);
    EXPECT_EQ(inUse, ta.numBlocksInUse());
    EXPECT_EQ(112u, pool.blockSize()) << "the first size stays";
    pool.deallocate(nullptr);
}

TEST(ConcurrentPoolAllocatorTest, ConstantGrowthTakesChunksOfTheMaximum)
{
    kyrma::TestAllocator ta;
    kemma::ConcurrentPoolAllocator pool(kemma::BlockGrowth::e_CONSTANT, 8,
                                        &ta);
    pool.allocate(24);   // block 32, internal 40
    // Constant growth takes all 8 blocks in the first chunk: 8 * 40 bytes plus 8 more for the
    // chunk makes 328.
    EXPECT_EQ(std::size_t(8 * 40 + 8), ta.lastAllocatedSize());
}

TEST(ConcurrentPoolAllocatorTest, ServesStandardSharedPointers)
{
    kyrma::TestAllocator ta;
    {
        kemma::ConcurrentPoolAllocator pool(&ta);
        std::pmr::polymorphic_allocator<int> alloc(&pool);
        std::vector<std::shared_ptr<int>> values;
        for (int i = 0; i < 100; ++i) {
            values.push_back(std::allocate_shared<int>(alloc, i));
        }
        for (int i = 0; i < 100; ++i) {
            EXPECT_EQ(i, *values[i]);
        }
        // Each shared value is one pool block: 100 of them take chunks of
        // 1, 2, 4, 8, 16, 32, 32 and 32 blocks.
        EXPECT_EQ(8, ta.numAllocations());
    }
    EXPECT_EQ(0, ta.numBlocksInUse());
}

// All threads make their first request at the same moment: exactly one
// fixes the size, the others wait for the pool and then use it.
TEST(ConcurrentPoolAllocatorTest, ConcurrentFirstRequestsBuildOnePool)
{
    const int k_THREADS = 8;
    kyrma::TestAllocator ta;
    {
        kemma::ConcurrentPoolAllocator pool(&ta);
        std::barrier start(k_THREADS);
        std::vector<std::vector<char *>> blocks(k_THREADS);
        std::vector<std::thread> threads;
        for (int t = 0; t < k_THREADS; ++t) {
            threads.emplace_back([&, t] {
                // Holds each thread until all have arrived, so that their first requests overlap.
                start.arrive_and_wait();
                for (int i = 0; i < 200; ++i) {
                    char *p = static_cast<char *>(pool.allocate(64));
                    std::memset(p, t, 64);
                    blocks[t].push_back(p);
                }
            });
        }
        for (std::thread &thread : threads) {
            thread.join();
        }
        EXPECT_EQ(64u, pool.fixedSize());
        EXPECT_EQ(72u, pool.blockSize());
        std::set<char *> all;
        for (int t = 0; t < k_THREADS; ++t) {
            for (char *p : blocks[t]) {
                // Each thread filled its blocks with its own number, so a block shared or
                // overlapping with another thread's would show a foreign value at one end. This is
                // read before the block goes back to the pool.
                EXPECT_EQ(t, p[0]);
                EXPECT_EQ(t, p[63]);
                EXPECT_EQ(0x111902, markerWord(p));
                // No block was given back while the threads ran, so an address seen twice would
                // mean it was handed out twice.
                EXPECT_TRUE(all.insert(p).second);
                pool.deallocate(p);
            }
        }
    }
    EXPECT_EQ(0, ta.numBlocksInUse());
}

}  // close unnamed namespace
