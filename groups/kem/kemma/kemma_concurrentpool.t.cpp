/*
 * Exercises the pool's block layout, chunk growth, reuse, release and failure handling on one
 * thread, then its behaviour with several. A test allocator records the chunk requests, so most
 * checks compare its counts or sizes with those worked out from the layout. The concurrent tests
 * look for blocks given to two threads at once and for blocks stranded in the cache of a thread
 * that has ended.
 */
#include <kemma_concurrentpool.h>

#include <kyrma_testallocator.h>

#include <gtest/gtest.h>

#include <barrier>
#include <cstdint>
#include <cstring>
#include <set>
#include <thread>
#include <vector>

namespace kemma_concurrentpool_test {
namespace {

typedef std::vector<std::size_t> Sizes;

// Mirrors the pool's own chunk calculation, an 8-byte chunk header plus the blocks: one 32-byte
// block gives (32 + 15) & ~7 = 40.
std::size_t chunkBytes(std::size_t blocks, std::size_t internalSize)
{
    return (blocks * internalSize + 15) & ~std::size_t(7);
}

TEST(ConcurrentPoolTest, BlocksCarryAnEightByteHeader)
{
    // Sizes 1 and 8 both land on the 16-byte minimum, whereas 9 + 8 = 17 is rounded up to 24.
    const struct {
        std::size_t requested, internal;
    } cases[] = {{1, 16}, {8, 16}, {9, 24}, {16, 24}, {112, 120}};
    for (const auto &c : cases) {
        kemma::ConcurrentPool pool(c.requested);
        EXPECT_EQ(c.requested, pool.blockSize());
        EXPECT_EQ(c.internal, pool.internalBlockSize()) << c.requested;
    }
}

TEST(ConcurrentPoolTest, ChunksGrowGeometricallyUpToTheMaximum)
{
    kyrma::TestAllocator ta;
    {
        kemma::ConcurrentPool pool(24, kemma::BlockGrowth::e_GEOMETRIC, 32,
                                   &ta);
        std::set<void *> blocks;
        // The first six chunks hold 63 blocks, so the 64th allocation forces a seventh chunk,
        // which shows that growth stops at 32. No block is freed, so each address must be new.
        for (int i = 0; i < 1 + 2 + 4 + 8 + 16 + 32 + 1; ++i) {
            char *block = static_cast<char *>(pool.allocate());
            EXPECT_EQ(0u, reinterpret_cast<std::uintptr_t>(block) % 8);
            // Fills the whole requested size; writing past a block would damage the state word of
            // its neighbour.
            std::memset(block, 0x5a, 24);
            EXPECT_TRUE(blocks.insert(block).second);
        }
        EXPECT_EQ((Sizes{chunkBytes(1, 32), chunkBytes(2, 32),
                         chunkBytes(4, 32), chunkBytes(8, 32),
                         chunkBytes(16, 32), chunkBytes(32, 32),
                         chunkBytes(32, 32)}),
                  ta.allocationSizes());
    }
    EXPECT_EQ(0, ta.numBlocksInUse());
}

TEST(ConcurrentPoolTest, ConstantGrowthStartsAtTheMaximum)
{
    kyrma::TestAllocator ta;
    kemma::ConcurrentPool pool(8, kemma::BlockGrowth::e_CONSTANT, 4, &ta);
    // The fifth block exceeds the first chunk of four, and the second chunk has the same size
    // because growth is constant.
    for (int i = 0; i < 5; ++i) {
        pool.allocate();
    }
    EXPECT_EQ((Sizes{chunkBytes(4, 16), chunkBytes(4, 16)}),
              ta.allocationSizes());
}

TEST(ConcurrentPoolTest, FreedBlocksAreReusedBeforeANewChunk)
{
    kyrma::TestAllocator ta;
    kemma::ConcurrentPool pool(40, kemma::BlockGrowth::e_CONSTANT, 2, &ta);
    void *a = pool.allocate();
    void *b = pool.allocate();
    pool.deallocate(a);
    pool.deallocate(b);
    // Blocks freed and retaken on one thread come back last in, first out, so b precedes a. Both
    // fit the single chunk of two.
    EXPECT_EQ(b, pool.allocate());
    EXPECT_EQ(a, pool.allocate());
    EXPECT_EQ(1, ta.numAllocations());
    pool.deallocate(nullptr);
}

TEST(ConcurrentPoolTest, ReleaseReturnsTheChunksAndThePoolWorksAgain)
{
    kyrma::TestAllocator ta;
    kemma::ConcurrentPool pool(16, kemma::BlockGrowth::e_GEOMETRIC, 32, &ta);
    // Seven blocks fill chunks of 1, 2 and 4 exactly, hence three blocks in use at the test
    // allocator.
    for (int i = 0; i < 7; ++i) {
        pool.allocate();
    }
    EXPECT_EQ(3, ta.numBlocksInUse());
    pool.release();
    EXPECT_EQ(0, ta.numBlocksInUse());
    std::memset(pool.allocate(), 1, 16);
    EXPECT_EQ(1, ta.numBlocksInUse());
}

TEST(ConcurrentPoolTest, BackingFailurePropagates)
{
    kyrma::TestAllocator ta;
    kemma::ConcurrentPool pool(16, kemma::BlockGrowth::e_GEOMETRIC, 32, &ta);
    ta.setAllocationLimit(0);
    EXPECT_THROW(pool.allocate(), std::bad_alloc);
    ta.setAllocationLimit(-1);
    // Succeeding here also shows that the exception released the pool's mutex; had it stayed
    // locked, this call could not take it to grow the pool.
    EXPECT_NE(nullptr, pool.allocate());
}

// Threads take and give back blocks at once, starting together and growing
// the pool while others take blocks.  Each fills its blocks with its own
// byte and checks it before giving them back, so a block handed to two
// threads at once shows up as foreign bytes.
TEST(ConcurrentPoolTest, ThreadsNeverShareABlock)
{
    const int k_THREADS = 8, k_ROUNDS = 20000, k_SIZE = 48;
    kyrma::TestAllocator ta;
    {
        kemma::ConcurrentPool pool(k_SIZE, kemma::BlockGrowth::e_GEOMETRIC,
                                   32, &ta);
        std::atomic<int> corrupted(0);
        std::barrier     start(k_THREADS);
        std::vector<std::thread> threads;
        for (int t = 0; t < k_THREADS; ++t) {
            threads.emplace_back([&, t] {
                const char mark = static_cast<char>('A' + t);
                std::vector<char *> held;
                start.arrive_and_wait();
                for (int i = 0; i < k_ROUNDS; ++i) {
                    // A thread holds at most six blocks, and one round in five skips allocation
                    // even below that limit, so taking and giving back stay interleaved.
                    if (held.size() < 6 && (i * 7 + t) % 5 != 0) {
                        char *block = static_cast<char *>(pool.allocate());
                        std::memset(block, mark, k_SIZE);
                        held.push_back(block);
                        continue;
                    }
                    if (held.empty()) {
                        continue;
                    }
                    char *block = held[i % held.size()];
                    held.erase(held.begin() + i % held.size());
                    // Every byte is compared, and the break counts a damaged block once rather
                    // than once per byte.
                    for (int k = 0; k < k_SIZE; ++k) {
                        if (block[k] != mark) {
                            ++corrupted;
                            break;
                        }
                    }
                    pool.deallocate(block);
                }
                for (char *block : held) {
                    pool.deallocate(block);
                }
            });
        }
        for (std::thread &thread : threads) {
            thread.join();
        }
        // The joins come first, so no thread is still adding to the counter or using the pool when
        // it is read.
        EXPECT_EQ(0, corrupted.load());
        // At most 6 blocks per thread were ever held: 48 blocks need chunks
        // of 1 + 2 + 4 + 8 + 16 + 32 at most.
        EXPECT_LE(ta.numAllocations(), 6);
    }
    EXPECT_EQ(0, ta.numBlocksInUse());
}

TEST(ConcurrentPoolTest, BlocksCachedByAThreadThatEndedAreReusedBeforeANewChunk)
{
    kyrma::TestAllocator ta;
    kemma::ConcurrentPool pool(24, kemma::BlockGrowth::e_CONSTANT, 8, &ta);
    std::set<void *> given;
    // The thread takes all eight blocks of the only chunk, frees them and ends, which may leave
    // them in a cache that no running thread owns. The join makes its writes to the set visible
    // here.
    std::thread([&] {
        std::vector<void *> blocks;
        for (int i = 0; i < 8; ++i) {
            blocks.push_back(pool.allocate());
        }
        for (void *block : blocks) {
            given.insert(block);
            pool.deallocate(block);
        }
    }).join();
    std::set<void *> again;
    for (int i = 0; i < 8; ++i) {
        again.insert(pool.allocate());
    }
    // Equal sets mean that all eight blocks were recovered, none twice, since a duplicate would
    // leave the second set smaller.
    EXPECT_EQ(given, again);
    EXPECT_EQ(1, ta.numAllocations()) << "no second chunk";
}

}  // close unnamed namespace
}  // close namespace kemma_concurrentpool_test
