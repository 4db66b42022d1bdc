/*
 * Checks the multipool directly and through its allocator wrapper: which pool serves a size, how
 * large the chunks are, what release gives back, and whether threads ever receive the same block.
 * Routing is observed through the word below each address, and memory use through a counting test
 * allocator passed as the backing allocator. Tests that count blocks put the pools in an inner
 * scope, so that the final checks run after their destruction.
 */
#include <kemma_concurrentmultipool.h>
#include <kemma_concurrentmultipoolallocator.h>

#include <kyrma_testallocator.h>

#include <gtest/gtest.h>

#include <barrier>
#include <cstdint>
#include <cstring>
#include <memory_resource>
#include <thread>
#include <vector>

namespace {

// Reads the word 8 bytes below the address, where the pool index or the oversized marker is kept;
// memcpy avoids any aliasing or alignment assumption.
int concurrentHeaderWord(void *address)
{
    int word;
    std::memcpy(&word, static_cast<char *>(address) - 8, sizeof word);
    return word;
}

TEST(ConcurrentMultipoolTest, ServesEachSizeFromItsPowerOfTwoClass)
{
    // The sizes sit on both sides of class limits: 8 still fits pool 0 while 9 moves to pool 1,
    // and 4097 is one byte past the largest class, so it carries the oversized marker.
    const struct {
        std::size_t size;
        int         pool;
    } cases[] = {
        {1, 0}, {8, 0}, {9, 1}, {16, 1}, {17, 2}, {4096, 9}, {4097, -1},
    };
    kemma::ConcurrentMultipool pool;   // 10 pools: classes 8 .. 4096
    EXPECT_EQ(4096u, pool.maxPooledBlockSize());
    for (const auto &c : cases) {
        void *p = pool.allocate(c.size);
        EXPECT_EQ(c.pool, concurrentHeaderWord(p)) << "size " << c.size;
        EXPECT_EQ(0u, reinterpret_cast<std::uintptr_t>(p) % 8);
        std::memset(p, 0xcd, c.size);
        pool.deallocate(p);
    }
    EXPECT_EQ(nullptr, pool.allocate(0));
    pool.deallocate(nullptr);
}

TEST(ConcurrentMultipoolTest, PoolBlocksHoldBothHeadersAndTheClassSize)
{
    kyrma::TestAllocator ta;
    kemma::ConcurrentMultipool pool(4, &ta);
    // The 16 bytes are the multipool's index word and the pool's own block header; the further 8
    // in the expected size are the chunk header, which gives 32 in total.
    pool.allocate(3);   // class 8: 8 + 16 bytes a block, first chunk of 1
    EXPECT_EQ(std::size_t(24 + 8), ta.lastAllocatedSize());
    // Here 64 + 16 makes 80 bytes a block, and the chunk header brings the request to 88.
    pool.allocate(60);  // class 64: 80 bytes a block
    EXPECT_EQ(std::size_t(80 + 8), ta.lastAllocatedSize());
}

TEST(ConcurrentMultipoolTest, OversizedBlocksAreFreedAndReleased)
{
    kyrma::TestAllocator ta;
    {
        kemma::ConcurrentMultipoolAllocator pools(2, &ta);   // up to 16
        // Taken as the baseline because the pool array is itself a block from the test allocator;
        // chunks are not requested until the first pooled allocation.
        const std::int64_t arrays = ta.numBlocksInUse();
        void *a = pools.allocate(17);
        void *b = pools.allocate(1000);
        void *c = pools.allocate(5000);
        EXPECT_EQ(-1, concurrentHeaderWord(b));
        EXPECT_EQ(arrays + 3, ta.numBlocksInUse());
        pools.deallocate(b);
        EXPECT_EQ(arrays + 2, ta.numBlocksInUse());
        pools.deallocate(a);
        pools.allocate(12);
        // At this point one oversized block (c) and one chunk, taken for the 12-byte request, are
        // outstanding, and release must return both while keeping the pool array.
        pools.release();
        EXPECT_EQ(arrays, ta.numBlocksInUse());
        (void)c;
        std::memset(pools.allocate(16), 1, 16);
        // With two pools the limit is 16 bytes, so this request is oversized while the one before
        // it needs a new chunk: two blocks above the baseline.
        std::memset(pools.allocate(40), 1, 40);
        EXPECT_EQ(arrays + 2, ta.numBlocksInUse());
    }
    EXPECT_EQ(0, ta.numBlocksInUse());
    EXPECT_EQ(0, ta.numMismatches());
}

// Threads allocate pooled and oversized blocks of many sizes at once, fill
// them with their own byte and check it before freeing, so blocks handed to
// two threads, or freed into the wrong pool, show up as foreign bytes.
TEST(ConcurrentMultipoolTest, ThreadsNeverShareABlock)
{
    const int k_THREADS = 8, k_ROUNDS = 5000;
    kyrma::TestAllocator ta;
    {
        kemma::ConcurrentMultipoolAllocator pools(6, &ta);   // up to 256
        std::atomic<int> corrupted(0);
        std::barrier     start(k_THREADS);
        std::vector<std::thread> threads;
        for (int t = 0; t < k_THREADS; ++t) {
            threads.emplace_back([&, t] {
                const char mark = static_cast<char>('a' + t);
                struct Held {
                    char *d_p;
                    std::size_t d_size;
                };
                std::vector<Held> held;
                start.arrive_and_wait();
                for (int i = 0; i < k_ROUNDS; ++i) {
                    // Sizes run from 1 to 400 while the six pools stop at 256, so both the pools
                    // and the locked oversized path are under contention.
                    const std::size_t size = 1 + (i * 37 + t * 11) % 400;
                    char *p = static_cast<char *>(pools.allocate(size));
                    std::memset(p, mark, size);
                    held.push_back({p, size});
                    if (held.size() > 8 || i % 3 == 0) {
                        Held h = held[i % held.size()];
                        held.erase(held.begin() + i % held.size());
                        // Checking the first and last byte is enough to notice another thread's
                        // fill of an overlapping block at either end.
                        if (h.d_p[0] != mark || h.d_p[h.d_size - 1] != mark) {
                            ++corrupted;
                        }
                        pools.deallocate(h.d_p);
                    }
                }
                for (const Held &h : held) {
                    pools.deallocate(h.d_p);
                }
            });
        }
        for (std::thread &thread : threads) {
            thread.join();
        }
        EXPECT_EQ(0, corrupted.load());
    }
    EXPECT_EQ(0, ta.numBlocksInUse());
    EXPECT_EQ(0, ta.numMismatches());
}

TEST(ConcurrentMultipoolTest, AllocatorServesStandardContainers)
{
    kemma::ConcurrentMultipoolAllocator pools;
    std::pmr::vector<std::pmr::string> names(&pools);
    // Lengths go from 30 to 4980 characters, so the longest strings need more than the 4096-byte
    // class and use the oversized list. The strings inherit the vector's allocator, as std::pmr
    // containers pass it to their elements.
    for (int i = 0; i < 100; ++i) {
        names.emplace_back(std::string(30 + 50 * i, 'x'));
    }
    EXPECT_EQ(std::size_t(30 + 50 * 99), names.back().size());
    names.clear();
    names.shrink_to_fit();
}

}  // close unnamed namespace
