/*
 * Drives a region through its pmr interface over an allocator that counts blocks, so each test can
 * tell a block in the region from one passed through. The fixed cases cover the rounding of the
 * capacity, the limits of size and alignment, and the joining of freed ranges. A seeded random run
 * then mixes all of it and compares the region's count with a tally of its own. Asking for the
 * entire region at the end is the proof that the free list is one range again.
 */
#include <kemma_hugepageregion.h>

#include <kemma_hugepageutil.h>

#include <kemma_mappingtestallocator.t.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory_resource>
#include <new>
#include <random>
#include <vector>


namespace kemma_hugepageregion_test {

using kemma::HugePageRegion;

const std::size_t k_HUGE = kemma::HugePageUtil::k_HUGE_PAGE;
const std::size_t k_KIB  = 1024;

using kemma::MappingTestAllocator;

TEST(HugePageRegionTest, TheRegionIsWholeAdvisedHugePages)
{
    MappingTestAllocator underlying;
    {
        // One byte over three huge pages, so the capacity becomes four.
        HugePageRegion region(3 * k_HUGE + 1, 4 * k_KIB, &underlying);
        EXPECT_EQ(4 * k_HUGE, region.capacity());
        // A lower bound only, because the free list takes memory from the same allocator.
        EXPECT_LE(1, underlying.inUse());
        std::pmr::memory_resource *resource = &region;
        char *block = static_cast<char *>(resource->allocate(64 * k_KIB, 64));
        ASSERT_TRUE(region.contains(block));
        EXPECT_EQ(0u, reinterpret_cast<std::uintptr_t>(block) % k_HUGE);
        EXPECT_TRUE(kemma::HugePageUtil::isAdvised(block));
        EXPECT_EQ(64 * k_KIB, region.bytesInUse());
        resource->deallocate(block, 64 * k_KIB, 64);
        EXPECT_EQ(0u, region.bytesInUse());
    }
    EXPECT_EQ(0, underlying.inUse());
}

TEST(HugePageRegionTest, SmallAndOverflowingRequestsPassThrough)
{
    MappingTestAllocator       underlying;
    HugePageRegion             region(k_HUGE, 4 * k_KIB, &underlying);
    std::pmr::memory_resource *resource = &region;
    // What the region holds for itself; the counts below are measured against it.
    const int                  held     = underlying.inUse();
    const struct {
        std::size_t bytes;
        std::size_t alignment;
        // Each limit is met from both sides. 4 KiB at alignment 128 is large enough but stricter
        // than the 64-byte granule, and k_HUGE + 1 rounds up to k_HUGE + 64, more than the region
        // has.
        bool        inRegion;
    } cases[] = {{8, 8, false},          {4 * k_KIB - 1, 8, false}, {4 * k_KIB, 8, true},
                 {4 * k_KIB, 64, true},  {4 * k_KIB, 128, false},   {k_HUGE, 8, true},
                 {k_HUGE + 1, 8, false}, {100, 64, false}};
    for (const auto &c : cases) {
        void *block = resource->allocate(c.bytes, c.alignment);
        EXPECT_EQ(c.inRegion, region.contains(block)) << c.bytes << " " << c.alignment;
        EXPECT_EQ(0u, reinterpret_cast<std::uintptr_t>(block) % c.alignment) << c.bytes;
        // A block in the region adds nothing to the underlying count. Even the request for the
        // full huge page, which empties the free list, leaves that list's array in place for the
        // range to return to.
        EXPECT_EQ(held + (c.inRegion ? 0 : 1), underlying.inUse()) << c.bytes;
        resource->deallocate(block, c.bytes, c.alignment);
        EXPECT_EQ(held, underlying.inUse()) << c.bytes;
        EXPECT_EQ(0u, region.bytesInUse()) << c.bytes;
    }
    // No region at all: everything passes through.
    HugePageRegion none(0, 1, &underlying);
    void          *block = static_cast<std::pmr::memory_resource &>(none).allocate(k_KIB, 8);
    EXPECT_FALSE(none.contains(block));
    static_cast<std::pmr::memory_resource &>(none).deallocate(block, k_KIB, 8);
    EXPECT_EQ(held, underlying.inUse());
}

TEST(HugePageRegionTest, FreedSpaceIsJoinedAndTakenAgain)
{
    MappingTestAllocator       underlying;
    // With a threshold of 1 even the 64-byte request below tries the region first, so only lack of
    // space can send it elsewhere.
    HugePageRegion             region(k_HUGE, 1, &underlying);
    std::pmr::memory_resource *resource = &region;
    const std::size_t          quarter  = k_HUGE / 4;
    void *blocks[4];
    for (void *&block : blocks) {
        block = resource->allocate(quarter, 64);
        ASSERT_TRUE(region.contains(block));
    }
    // The region is full: the next request passes through.
    void *outside = resource->allocate(64, 64);
    EXPECT_FALSE(region.contains(outside));
    resource->deallocate(outside, 64, 64);
    // Freed in an order that joins on both sides: the middle two, then
    // the first, leave one range of three quarters.
    resource->deallocate(blocks[1], quarter, 64);
    resource->deallocate(blocks[2], quarter, 64);
    resource->deallocate(blocks[0], quarter, 64);
    // Exactly the size of the joined range: had the three quarters stayed separate, this would
    // have passed through.
    void *large = resource->allocate(3 * quarter, 64);
    EXPECT_EQ(blocks[0], large);
    resource->deallocate(large, 3 * quarter, 64);
    // By now `large` has returned its range, so the last quarter joins it and completes the
    // region.
    resource->deallocate(blocks[3], quarter, 64);
    EXPECT_EQ(0u, region.bytesInUse());
    void *whole = resource->allocate(k_HUGE, 64);
    EXPECT_EQ(blocks[0], whole);
    resource->deallocate(whole, k_HUGE, 64);
}

TEST(HugePageRegionTest, RandomBlocksKeepTheirBytesAndNeverOverlap)
{
    // Random sizes allocated and freed in random order, each block filled
    // with its own pattern: every block keeps it, the region's count is
    // the sum of its blocks, and once all are freed the whole region is
    // one range again.
    MappingTestAllocator       underlying;
    // Sizes below 256 bytes pass through, so the random run mixes both kinds of block.
    HugePageRegion             region(k_HUGE, 256, &underlying);
    std::pmr::memory_resource *resource = &region;
    // Taken before any block is handed out, so it covers the region and its free list. The list
    // may grow during the run, but a vector replaces its array when it grows, so the count returns
    // to this value.
    const int                  regionBlocks = underlying.inUse();
    struct Held {
        unsigned char *block;
        std::size_t    bytes;
        unsigned char  pattern;
    };
    for (unsigned seed = 1; seed <= 20; ++seed) {
        std::mt19937      rng(seed);
        std::vector<Held> held;
        for (int step = 0; step < 400; ++step) {
            // About two steps in three allocate. Blocks of some 100 KiB on average soon outgrow
            // the 2 MiB region, so large requests pass through as well.
            if (held.empty() || rng() % 3 != 0) {
                const std::size_t bytes   = 1 + rng() % (200 * k_KIB);
                const auto        pattern = static_cast<unsigned char>(rng());
                auto *block = static_cast<unsigned char *>(resource->allocate(bytes, 64));
                ASSERT_EQ(0u, reinterpret_cast<std::uintptr_t>(block) % 64);
                std::fill(block, block + bytes, pattern);
                held.push_back(Held{block, bytes, pattern});
            }
            else {
                const std::size_t at = rng() % held.size();
                const Held        h  = held[at];
                // Sampling every 97th byte keeps the run short; the last byte is checked
                // separately because the stride can miss it.
                for (std::size_t i = 0; i < h.bytes; i += 97) {
                    ASSERT_EQ(h.pattern, h.block[i]) << seed << " " << step;
                }
                ASSERT_EQ(h.pattern, h.block[h.bytes - 1]);
                resource->deallocate(h.block, h.bytes, 64);
                held.erase(held.begin() + std::ptrdiff_t(at));
            }
            std::size_t inRegion = 0;
            for (const Held &h : held) {
                if (region.contains(h.block)) {
                    // Rounds as the region does: a block of 300 bytes counts as 320.
                    inRegion += (h.bytes + 63) / 64 * 64;
                }
            }
            ASSERT_EQ(inRegion, region.bytesInUse()) << seed << " " << step;
        }
        for (const Held &h : held) {
            for (std::size_t i = 0; i < h.bytes; i += 97) {
                ASSERT_EQ(h.pattern, h.block[i]) << seed;
            }
            resource->deallocate(h.block, h.bytes, 64);
        }
        EXPECT_EQ(0u, region.bytesInUse());
        EXPECT_EQ(regionBlocks, underlying.inUse());
        // Fits only if every freed block was joined again; one leftover split would send it to the
        // underlying allocator.
        void *whole = resource->allocate(k_HUGE, 64);
        EXPECT_TRUE(region.contains(whole)) << seed;
        resource->deallocate(whole, k_HUGE, 64);
    }
}

}  // namespace kemma_hugepageregion_test
