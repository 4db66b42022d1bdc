/*
 * Checks placement and block selection in the sequential pool. Most tests run a fixed series of
 * requests and compare the backing allocator's recorded sizes or counts with the expected blocks,
 * since a reused block shows up as a missing backing request. Power-of-two blocks are recorded at
 * their plain size, while constant and oversized ones include an 8-byte header.
 */
#include <kemma_sequentialpool.h>

#include <kyrma_testallocator.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

typedef std::vector<std::size_t> Sizes;

TEST(SequentialPoolTest, PlacesRequestsAtTheirNaturalAlignment)
{
    kyrma::TestAllocator  ta;
    kemma::SequentialPool pool(&ta);
    char *base = static_cast<char *>(pool.allocate(1));
    ASSERT_EQ(0u, reinterpret_cast<std::uintptr_t>(base) % 8);
    EXPECT_EQ(base + 2, pool.allocate(2));   // alignment 2
    // A size of 3 is odd and needs no alignment, so it follows the 2-byte block directly and ends
    // at 7; the 8-byte request then skips one byte.
    EXPECT_EQ(base + 4, pool.allocate(3));   // alignment 1
    EXPECT_EQ(base + 8, pool.allocate(8));   // alignment 8
    EXPECT_EQ(nullptr, pool.allocate(0));
}

TEST(SequentialPoolTest, BlocksGrowGeometricallyFromTheInitialSize)
{
    kyrma::TestAllocator  ta;
    kemma::SequentialPool pool(&ta);
    pool.allocate(200);    // 256
    pool.allocate(200);    // 512
    pool.allocate(600);    // 1024
    pool.allocate(100);    // fits in the 1024 block
    pool.allocate(5000);   // 8192: the first free size that fits
    // The 8192 block has fewer than 3200 bytes left after the 5000, so a new block is needed, and
    // 4096 is the smallest unused size that fits.
    pool.allocate(3500);   // 4096: a size skipped earlier stays usable
    EXPECT_EQ((Sizes{256, 512, 1024, 8192, 4096}), ta.allocationSizes());
}

TEST(SequentialPoolTest, RewindReusesBlocksAndReleaseReturnsThem)
{
    kyrma::TestAllocator ta;
    {
        kemma::SequentialPool pool(&ta);
        auto sequence = [&pool] {
            // 100, 300 and 700 open blocks of 256, 512 and 1024 bytes, and 40 fits behind the 700,
            // hence three blocks for four requests.
            for (std::size_t size : {100, 300, 700, 40}) {
                pool.allocate(size);
            }
        };
        sequence();
        const std::int64_t blocks = ta.numAllocations();
        EXPECT_EQ(3, blocks);

        pool.rewind();
        sequence();
        EXPECT_EQ(blocks, ta.numAllocations());
        EXPECT_EQ(3, ta.numBlocksInUse());

        pool.release();
        EXPECT_EQ(0, ta.numBlocksInUse());
        sequence();
        EXPECT_EQ(2 * blocks, ta.numAllocations());
    }
    EXPECT_EQ(0, ta.numBlocksInUse());
}

TEST(SequentialPoolTest, OversizedRequestGetsAnExactBlockUntilRewind)
{
    kyrma::TestAllocator  ta;
    kemma::SequentialPool pool(256, 1000, false, &ta);
    pool.allocate(300);   // 512, the largest size allowed under 1000
    // The 512 block has 212 bytes left and 256 is too small, so the request leaves the
    // power-of-two sizes and takes 312 bytes with its header.
    pool.allocate(300);   // no free size left: a block of exactly 300
    EXPECT_EQ((Sizes{512, (300 + 15) & ~7u}), ta.allocationSizes());
    EXPECT_EQ(2, ta.numBlocksInUse());
    pool.rewind();
    EXPECT_EQ(1, ta.numBlocksInUse());   // the 512 block is kept

    kemma::SequentialPool unbounded(&ta);
    const std::size_t huge = std::size_t(1) << 57;   // above 2^55
    // Index 57 lies beyond the slots, so the request goes to an oversized block, and the exception
    // of the backing allocator passes through the pool.
    EXPECT_THROW(unbounded.allocate(huge), std::bad_alloc);
}

TEST(SequentialPoolTest, ConstantBlocksServeSmallRequests)
{
    kyrma::TestAllocator  ta;
    kemma::SequentialPool pool(kemma::SequentialPool::e_CONSTANT, &ta);
    pool.allocate(200);
    pool.allocate(200);   // a second constant block
    pool.allocate(300);   // above the constant size: geometric
    EXPECT_EQ((Sizes{264, 264, 512}), ta.allocationSizes());
    pool.rewind();
    // Both requests walk the list kept by `rewind` from its head, so the count stays at 3.
    pool.allocate(200);
    pool.allocate(200);
    EXPECT_EQ(3, ta.numAllocations());
}

TEST(SequentialPoolTest, InitialSizeIsReservedAtOnce)
{
    kyrma::TestAllocator  ta;
    kemma::SequentialPool pool(std::size_t(1000), &ta);
    EXPECT_EQ((Sizes{1024}), ta.allocationSizes());
    pool.allocate(1000);
    EXPECT_EQ(1, ta.numAllocations());
}

TEST(SequentialPoolTest, ReserveCapacityAvoidsANewBlockLater)
{
    kyrma::TestAllocator  ta;
    kemma::SequentialPool pool(&ta);
    pool.allocate(100);                // 256
    // 156 bytes of the 256 are left, so the current buffer suffices.
    pool.reserveCapacity(100);         // fits already
    EXPECT_EQ(1, ta.numAllocations());
    pool.reserveCapacity(400);         // 512, not current yet
    EXPECT_EQ(2, ta.numAllocations());
    // Only 156 bytes are left in the current block, so the pool moves on to the reserved 512 block
    // without a new backing request.
    pool.allocate(400);
    EXPECT_EQ(2, ta.numAllocations());
}

TEST(SequentialPoolTest, AllocateAndExpandTakesTheRestOfTheBuffer)
{
    kyrma::TestAllocator  ta;
    kemma::SequentialPool pool(&ta);
    pool.allocate(56);
    std::size_t size = 8;
    char *p = static_cast<char *>(pool.allocateAndExpand(&size));
    ASSERT_NE(nullptr, p);
    // The block starts at offset 56 and reaches the end of the 256 bytes, so the size grows from 8
    // to 200.
    EXPECT_EQ(256u - 56, size);
    // The buffer is used up: the next request takes a new block.
    pool.allocate(1);
    EXPECT_EQ(2, ta.numAllocations());
}

}  // close unnamed namespace
