#include <kemma_multipool.h>
#include <kemma_multipoolallocator.h>

#include <kemma_hugepageutil.h>
#include <kemma_pool.h>
#include <kemma_sequentialallocator.h>

#include <kyrma_testallocator.h>

#include <kemma_mappingtestallocator.t.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <new>
#include <memory_resource>
#include <random>
#include <set>
#include <vector>


namespace {

int headerWord(void *address)
{
    int word;
    std::memcpy(&word, static_cast<char *>(address) - 8, sizeof word);
    return word;
}

const struct {
    std::size_t size;
    int         pool;
} k_SIZE_CLASSES[] = {
    {1, 0},  {8, 0},  {9, 1},  {16, 1},  {17, 2}, {64, 3}, {65, 4},
    {4096, 9}, {4097, 10}, {16384, 11}, {16385, -1}, {100000, -1},
};

TEST(MultipoolTest, ServesEachSizeFromItsPowerOfTwoClass)
{
    kemma::Multipool pool(12);
    EXPECT_EQ(16384u, pool.maxPooledBlockSize());
    for (const auto &c : k_SIZE_CLASSES) {
        void *p = pool.allocate(c.size);
        EXPECT_EQ(c.pool, headerWord(p)) << "size " << c.size;
        EXPECT_EQ(0u, reinterpret_cast<std::uintptr_t>(p) % 8);
        std::memset(p, 0xab, c.size);
        if (c.pool >= 0) {
            EXPECT_EQ(c.pool, kemma::Multipool::poolIndex(c.size));
        }
        pool.deallocate(p);
    }
    EXPECT_EQ(nullptr, pool.allocate(0));
    pool.deallocate(nullptr);
}

TEST(MultipoolTest, PoolBlocksHoldTheClassSizePlusTheHeaderWord)
{
    kyrma::TestAllocator ta;
    kemma::Multipool pool(12, &ta);
    const std::int64_t arrays = ta.numAllocations();
    pool.allocate(9);   // class 16: blocks of 24, a first chunk of 1
    EXPECT_EQ(std::size_t(24 + 8), ta.lastAllocatedSize());
    pool.allocate(16);
    pool.allocate(12);  // the second chunk of the same pool holds 2
    EXPECT_EQ(arrays + 2, ta.numAllocations());
}

TEST(MultipoolTest, OversizedBlockComesFromAndGoesBackToTheAllocator)
{
    kyrma::TestAllocator ta;
    kemma::Multipool pool(12, &ta);
    const std::int64_t before = ta.numBlocksInUse();
    void *a = pool.allocate(16385);
    void *b = pool.allocate(20000);
    void *c = pool.allocate(30000);
    const std::size_t bytes = ta.allocationSizes()[ta.allocationSizes().size()
                                                   - 3];
    EXPECT_LE(16385u + 8, bytes);   // the block and its header
    EXPECT_EQ(0u, bytes % 8);
    EXPECT_EQ(before + 3, ta.numBlocksInUse());
    pool.deallocate(b);   // from the middle of the oversized list
    EXPECT_EQ(before + 2, ta.numBlocksInUse());
    pool.deallocate(a);
    pool.deallocate(c);
    EXPECT_EQ(before, ta.numBlocksInUse());
    EXPECT_EQ(0, ta.numMismatches());
}

TEST(MultipoolTest, FreedBlocksAreReusedBySameClassRequests)
{
    kemma::Multipool pool;
    void *a = pool.allocate(30);
    pool.allocate(30);          // the class's chunks hold 1, then 2 blocks:
    void *b = pool.allocate(32);  // the carve area is now used up
    pool.deallocate(a);
    pool.deallocate(b);
    std::set<void *> again{pool.allocate(25), pool.allocate(32)};
    EXPECT_EQ((std::set<void *>{a, b}), again);
}

TEST(MultipoolTest, ReleaseReturnsEverythingAndAllocationsWorkAfterwards)
{
    kyrma::TestAllocator ta;
    {
        kemma::MultipoolAllocator pools(12, &ta);
        const std::int64_t arrays = ta.numBlocksInUse();
        std::vector<void *> blocks;
        for (std::size_t size : {1, 100, 1000, 10000, 20000, 50000}) {
            blocks.push_back(pools.allocate(size));
        }
        pools.deallocate(blocks[4]);
        pools.release();
        EXPECT_EQ(arrays, ta.numBlocksInUse());
        char *p = static_cast<char *>(pools.allocate(700));
        std::memset(p, 1, 700);
        EXPECT_EQ(7, headerWord(p));   // the 1024-byte class
        char *q = static_cast<char *>(pools.allocate(17000));
        std::memset(q, 2, 17000);
        EXPECT_EQ(arrays + 2, ta.numBlocksInUse());
    }
    EXPECT_EQ(0, ta.numBlocksInUse());
    EXPECT_EQ(0, ta.numMismatches());
}

TEST(MultipoolTest, AllocatorServesStandardContainers)
{
    kyrma::TestAllocator ta;
    {
        kemma::MultipoolAllocator pools(&ta);
        std::pmr::vector<std::pmr::string> names(&pools);
        for (int i = 0; i < 200; ++i) {
            names.emplace_back(std::string(40 + i, 'a' + i % 26));
        }
        for (int i = 0; i < 200; ++i) {
            ASSERT_EQ(std::size_t(40 + i), names[i].size());
            EXPECT_EQ(char('a' + i % 26), names[i].back());
        }
    }
    EXPECT_EQ(0, ta.numBlocksInUse());
}

TEST(MultipoolTest, APoolTakesChunksOfTheMaximumSizeOnceItHoldsAsMuch)
{
    // Each class's chunks double up to 32 blocks; once the class holds
    // `maxChunkSize` bytes of blocks, a chunk holds that many bytes (no
    // change where that is 32 blocks or fewer, or without a maximum).
    const struct {
        std::size_t maxChunkSize;
        std::size_t request;
        std::size_t large;  // blocks of a chunk once the class is large
    } cases[] = {
        {0, 100, 32},                // the class of 128 (136 with the word)
        {136 * 256, 100, 256},
        {136 * 256 + 135, 100, 256},
        {136 * 16, 100, 32},         // below the floor
        {1 << 14, 8, (1 << 14) / 16},  // the class of 8 (16)
    };
    for (const auto &c : cases) {
        kyrma::TestAllocator ta;
        {
            kemma::Multipool  pool(10, c.maxChunkSize, &ta);
            const std::size_t internal = c.request <= 8 ? 16 : 136;
            std::set<void *>  given;
            std::vector<std::size_t> expected;  // chunk sizes, in order
            std::size_t       carved = 0;
            for (std::size_t blocks = 1; expected.size() < 40;) {
                expected.push_back((blocks * internal + 15) & ~std::size_t(7));
                carved += blocks;
                blocks = carved >= c.large && c.large > 32 ? c.large
                         : blocks < 32                      ? blocks * 2
                                                            : 32;
            }
            std::size_t total = 0;
            for (std::size_t i = 0; i + 1 < expected.size(); ++i) {
                total += ((expected[i] - 8) / internal);
            }
            for (std::size_t i = 0; i < total; ++i) {
                void *block = pool.allocate(c.request);
                std::memset(block, 1, c.request);
                EXPECT_TRUE(given.insert(block).second);
            }
            std::vector<std::size_t> sizes = ta.allocationSizes();
            sizes.erase(sizes.begin());  // the pool array
            expected.pop_back();
            EXPECT_EQ(expected, sizes) << c.maxChunkSize;
        }
        EXPECT_EQ(0, ta.numBlocksInUse());
    }
}

using kemma::MappingTestAllocator;

TEST(MultipoolTest, ALargeArrayOfAMultipoolOfLargeChunksAsksForHugePages)
{
    // Oversized blocks of at least a huge chunk's size, with a maximum
    // chunk size given; not without one, nor below that size.
    const std::size_t k_LARGE = kemma::Pool::k_HUGE_CHUNK_SIZE;
    const struct {
        std::size_t maxChunkSize;
        std::size_t size;
        bool        advised;
    } cases[] = {{8 << 20, 4 * k_LARGE, true},
                 {8 << 20, k_LARGE, true},
                 {8 << 20, k_LARGE - 8, false},
                 {0, 4 * k_LARGE, false}};
    for (const auto &c : cases) {
        MappingTestAllocator backing;
        {
            kemma::Multipool pool(10, c.maxChunkSize, &backing);
            const int        before = backing.inUse();
            char *block = static_cast<char *>(pool.allocate(c.size));
            // The middle of the block lies on a whole huge page inside it.
            char *middle = kemma::HugePageUtil::alignUp(block + c.size / 2 - (1 << 21));
            EXPECT_EQ(c.advised, kemma::HugePageUtil::isAdvised(middle))
                << c.maxChunkSize << " " << c.size;
            std::memset(block, 3, c.size);
            pool.deallocate(block);
            EXPECT_EQ(before, backing.inUse());
        }
        EXPECT_EQ(0, backing.inUse());
    }
}

// A multipool whose chunks come from a sequential allocator (given back
// only as it goes) against one over the heap, driven alike by random
// requests of every size (pooled and oversized) and releases: each live
// block keeps the bytes written into it until it is given back (no two
// blocks overlap), oversized blocks leave the backing allocator when given
// back, the chunks take a few blocks, and nothing is left once both are
// gone.
TEST(MultipoolTest, ChunksFromASequentialAllocatorKeepEveryBlockAsOnesOverTheHeap)
{
    for (unsigned seed = 1; seed <= 8; ++seed) {
        std::mt19937         random(seed);
        kyrma::TestAllocator backing;
        {
            kemma::SequentialAllocator chunks(8192, std::size_t(1) << 20, &backing);
            kemma::MultipoolAllocator  pooled(kemma::Multipool::k_DEFAULT_NUM_POOLS, 0,
                                              &chunks, &backing);
            kemma::MultipoolAllocator  plain;
            struct Live {
                unsigned char *mine;
                unsigned char *theirs;
                std::size_t    size;
                unsigned char  fill;
            };
            std::vector<Live> live;
            std::int64_t      liveOversized = 0;
            const auto check = [&](const Live &block) {
                for (std::size_t i = 0; i < block.size; ++i) {
                    ASSERT_EQ(block.fill, block.mine[i]) << seed;
                    ASSERT_EQ(block.fill, block.theirs[i]) << seed;
                }
            };
            for (int step = 0; step < 3000; ++step) {
                if (!live.empty() && random() % 5 < 2) {
                    const std::size_t at = random() % live.size();
                    check(live[at]);
                    const std::int64_t before = backing.numBlocksInUse();
                    const bool         large  = live[at].size > 4096;  // oversized
                    pooled.deallocate(live[at].mine);
                    plain.deallocate(live[at].theirs);
                    if (large) {
                        EXPECT_EQ(before - 1, backing.numBlocksInUse()) << seed;
                        --liveOversized;
                    }
                    live[at] = live.back();
                    live.pop_back();
                    continue;
                }
                const std::size_t size = random() % 8 == 0 ? 4000 + random() % 60000
                                                           : 1 + random() % 600;
                Live block{static_cast<unsigned char *>(pooled.allocate(size)),
                           static_cast<unsigned char *>(plain.allocate(size)), size,
                           static_cast<unsigned char>(step)};
                ASSERT_NE(nullptr, block.mine);
                std::memset(block.mine, block.fill, size);
                std::memset(block.theirs, block.fill, size);
                liveOversized += size > 4096;
                live.push_back(block);
            }
            for (const Live &block : live) {
                check(block);
            }
            // The pools' chunks (and the pool array) took a few blocks, not
            // one request each.
            EXPECT_LT(backing.numBlocksInUse() - liveOversized, 12) << seed;
        }
        EXPECT_EQ(0, backing.numBlocksInUse()) << seed;
        EXPECT_EQ(0, backing.numMismatches()) << seed;
    }
}

}  // close unnamed namespace
