/*
 * Exercises the fixed-size block pool from outside, through the requests its backing allocator
 * sees. A test typically gives the pool a recording allocator, allocates and frees blocks, then
 * compares the recorded chunk sizes or counts with the growth rule. The pool is declared after its
 * allocator, so it is destroyed first and can still give its chunks back. Checks on distinct
 * addresses catch a block being handed out twice, and the last test needs real addresses, so it
 * brings its own allocator.
 */
#include <kemma_pool.h>

#include <kemma_hugepageutil.h>

#include <kyrma_testallocator.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <new>
#include <set>
#include <vector>

namespace {

typedef std::vector<std::size_t> Sizes;

// Size of the backing request expected for an ordinary chunk: the blocks plus the 8-byte chunk
// header, rounded up to a multiple of 8. For 3 blocks of 16 bytes this is (48 + 15) & ~7 = 56,
// that is 48 + 8.
std::size_t chunkBytes(std::size_t blocks, std::size_t internalSize)
{
    return (blocks * internalSize + 15) & ~std::size_t(7);
}

TEST(PoolTest, RoundsBlockSizesUpToMultiplesOf8)
{
    const struct {
        std::size_t requested, internal;
    } cases[] = {{1, 8}, {8, 8}, {9, 16}, {13, 16}, {24, 24}, {100, 104}};
    for (const auto &c : cases) {
        kemma::Pool pool(c.requested);
        EXPECT_EQ(c.requested, pool.blockSize()) << c.requested;
        EXPECT_EQ(c.internal, pool.internalBlockSize()) << c.requested;
    }
}

TEST(PoolTest, ChunksGrowGeometricallyUpTo32Blocks)
{
    kyrma::TestAllocator ta;
    {
        kemma::Pool pool(20, &ta);   // internal size 24
        std::set<void *> blocks;
        // These are 96 allocations. The first 95 fill seven chunks exactly, and the last one
        // forces an eighth, which shows that growth stays at 32 instead of going on to 64.
        for (int i = 0; i < 1 + 2 + 4 + 8 + 16 + 32 + 32 + 1; ++i) {
            void *block = pool.allocate();
            EXPECT_EQ(0u, reinterpret_cast<std::uintptr_t>(block) % 8);
            EXPECT_TRUE(blocks.insert(block).second) << "handed out twice";
        }
        EXPECT_EQ((Sizes{chunkBytes(1, 24), chunkBytes(2, 24),
                         chunkBytes(4, 24), chunkBytes(8, 24),
                         chunkBytes(16, 24), chunkBytes(32, 24),
                         chunkBytes(32, 24), chunkBytes(32, 24)}),
                  ta.allocationSizes());
        EXPECT_EQ(32, pool.blocksPerChunk());
    }
    EXPECT_EQ(0, ta.numBlocksInUse());
}

TEST(PoolTest, ConstantGrowthTakesFullChunksFromTheStart)
{
    kyrma::TestAllocator ta;
    kemma::Pool pool(16, kemma::BlockGrowth::e_CONSTANT, 5, &ta);
    // The sixth block does not fit in the first chunk of 5, so a second chunk is taken. It has 5
    // blocks again, where geometric growth would have changed the count.
    for (int i = 0; i < 6; ++i) {
        pool.allocate();
    }
    EXPECT_EQ((Sizes{chunkBytes(5, 16), chunkBytes(5, 16)}),
              ta.allocationSizes());
}

TEST(PoolTest, FreedBlockIsReusedOnlyAfterTheCarveAreaIsUsedUp)
{
    kyrma::TestAllocator ta;
    kemma::Pool pool(8, &ta);
    void *a = pool.allocate();   // chunk of 1
    void *b = pool.allocate();   // chunk of 2: b, then c
    // From here the free list holds `a` while one block of the second chunk is still uncarved, so
    // the next allocation shows which of the two sources comes first.
    pool.deallocate(a);
    void *c = pool.allocate();
    EXPECT_NE(a, c);
    EXPECT_EQ(static_cast<char *>(b) + 8, c);
    EXPECT_EQ(a, pool.allocate());   // now from the free list
    EXPECT_EQ(2, ta.numAllocations());
}

TEST(PoolTest, ReserveCapacityTakesOneChunkForExactlyTheMissingBlocks)
{
    kyrma::TestAllocator ta;
    kemma::Pool pool(16, &ta);
    void *first = pool.allocate();   // chunk of 1, carve area now empty
    pool.deallocate(first);          // 1 free block
    pool.reserveCapacity(4);         // 3 missing: one chunk of 3
    EXPECT_EQ((Sizes{chunkBytes(1, 16), chunkBytes(3, 16)}),
              ta.allocationSizes());
    std::set<void *> blocks;
    // Three blocks come from the reserved chunk and one is the block freed earlier. Four distinct
    // addresses without a third backing request prove that the free block was counted towards the
    // reserve.
    for (int i = 0; i < 4; ++i) {
        blocks.insert(pool.allocate());
    }
    EXPECT_EQ(4u, blocks.size());
    EXPECT_EQ(2, ta.numAllocations()) << "the reserve covered 4 blocks";

    pool.reserveCapacity(0);
    EXPECT_EQ(2, ta.numAllocations());
}

TEST(PoolTest, ReservedChunkGoesOnTheFreeListWhenTheCarveAreaIsInUse)
{
    kyrma::TestAllocator ta;
    kemma::Pool pool(8, &ta);
    pool.allocate();                 // chunk of 1
    pool.allocate();                 // chunk of 2, one block left to carve
    pool.reserveCapacity(3);         // 1 carvable: a chunk of 2 more
    EXPECT_EQ(3, ta.numAllocations());
    // The block left in the chunk of 2 must survive the arrival of the reserved chunk: one old and
    // two new blocks make up the three promised. Losing it would force a fourth backing request.
    std::set<void *> blocks;
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(blocks.insert(pool.allocate()).second);
    }
    EXPECT_EQ(3, ta.numAllocations());
}

TEST(PoolTest, ReleaseReturnsEveryChunkAndThePoolWorksAgain)
{
    kyrma::TestAllocator ta;
    kemma::Pool pool(40, &ta);
    // Seven blocks fill the chunks of 1, 2 and 4; the other three come from the chunk of 8, which
    // is released while partly uncarved.
    for (int i = 0; i < 10; ++i) {
        pool.allocate();
    }
    EXPECT_EQ(4, ta.numBlocksInUse());   // 1 + 2 + 4 + 8 blocks
    pool.release();
    EXPECT_EQ(0, ta.numBlocksInUse());
    char *block = static_cast<char *>(pool.allocate());
    // Writes the last byte of the 40, so a block that is too short after the release can show up
    // under a memory checker.
    block[39] = 'x';
    EXPECT_EQ(1, ta.numBlocksInUse());
}

TEST(PoolTest, BackingFailurePropagatesAndLeavesThePoolUsable)
{
    kyrma::TestAllocator ta;
    kemma::Pool pool(8, &ta);
    ta.setAllocationLimit(0);
    EXPECT_THROW(pool.allocate(), std::bad_alloc);
    ta.setAllocationLimit(-1);
    EXPECT_NE(nullptr, pool.allocate());
    // The failed attempt must not have advanced the growth: the first chunk that is really taken
    // still holds 1 block, not 2.
    EXPECT_EQ((Sizes{chunkBytes(1, 8)}), ta.allocationSizes());
}

// A backing allocator that remembers where each block it gave lies.
class RecordingAllocator : public kyrma::Allocator {
  public:
    void *allocate(size_type size) override
    {
        void *block = std::malloc(size);
        d_blocks.push_back({static_cast<char *>(block), size});
        return block;
    }
    // The entry in `d_blocks` stays after the memory is freed, so an index into the vector keeps
    // meaning the order in which blocks were requested.
    void deallocate(void *address) override { std::free(address); }

    struct Block {
        char     *d_address;
        size_type d_size;
    };
    std::vector<Block> d_blocks;
};

TEST(PoolTest, AChunkOfHugePageSizeLaysItsBlocksOnWholeHugePages)
{
    const std::size_t k_HUGE = kemma::HugePageUtil::k_HUGE_PAGE;
    // The smallest count whose blocks reach the threshold: 4194304 / 40 + 1 = 104858 blocks make
    // 4194320 bytes. One block fewer makes 4194280 bytes and stays below it, so the two cases
    // below sit on either side of the limit.
    const std::size_t blocks = kemma::Pool::k_HUGE_CHUNK_SIZE / 40 + 1;  // internal size 40
    const struct {
        int  maxBlocks;
        bool huge;
    } cases[] = {{int(blocks), true}, {int(kemma::Pool::k_HUGE_CHUNK_SIZE / 40), false}};
    for (const auto &c : cases) {
        RecordingAllocator backing;
        kemma::Pool        pool(36, kemma::BlockGrowth::e_CONSTANT, c.maxBlocks, &backing);
        std::set<char *>   given;
        char              *first = nullptr;  // carved first
        // One allocation more than a chunk holds, so that the first chunk is carved to its end and
        // a second one is taken.
        for (int i = 0; i < c.maxBlocks + 1; ++i) {
            char *block = static_cast<char *>(pool.allocate());
            // Touches both ends of the 36 bytes asked for; the remaining 4 of the 40 are padding.
            block[0] = block[35] = char(i);
            EXPECT_TRUE(given.insert(block).second) << "handed out twice";
            first = first ? first : block;
        }
        ASSERT_EQ(2u, backing.d_blocks.size()) << c.huge;
        const RecordingAllocator::Block chunk = backing.d_blocks[0];
        if (c.huge) {
            const std::size_t bytes = blocks * 40;
            // The request has room for the header, the blocks rounded up to whole huge pages, and
            // one further huge page, which lets the first block move up to a huge page boundary
            // wherever the backing block starts.
            EXPECT_EQ(kemma::Pool::k_CHUNK_HEADER_SIZE + k_HUGE + (bytes + k_HUGE - 1) / k_HUGE * k_HUGE,
                      chunk.d_size);
            EXPECT_EQ(0u, reinterpret_cast<std::uintptr_t>(first) % k_HUGE);
            EXPECT_TRUE(kemma::HugePageUtil::isAdvised(first));
            EXPECT_TRUE(kemma::HugePageUtil::isAdvised(first + bytes - 1));
        }
        else {
            EXPECT_EQ(chunkBytes(std::size_t(c.maxBlocks), 40), chunk.d_size);
            EXPECT_EQ(chunk.d_address + kemma::Pool::k_CHUNK_HEADER_SIZE, first);
            // Looks at a block in the middle of the chunk, away from the edges it may share with
            // other memory.
            EXPECT_FALSE(kemma::HugePageUtil::isAdvised(first + c.maxBlocks / 2 * 40));
        }
        // Every block of the first chunk inside it, one after another.
        int inside = 0;
        // The set also holds the one block of the second chunk, so blocks are sorted by address
        // range first. The distance from `first` must be a multiple of 40, which with distinct
        // addresses rules out overlap.
        for (char *block : given) {
            if (block >= chunk.d_address && block < chunk.d_address + chunk.d_size) {
                EXPECT_LE(block + 40, chunk.d_address + chunk.d_size);
                EXPECT_EQ(0, (block - first) % 40);
                ++inside;
            }
        }
        EXPECT_EQ(c.maxBlocks, inside) << c.huge;
    }
}

}  // close unnamed namespace
