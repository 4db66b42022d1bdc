/*
 * Checks how the allocator sorts requests by size and what it asks of the allocator beneath. One
 * table covers the rounding alone, and the next drives small blocks through the pmr interface and
 * a large one through plain `allocate`. After that, large pmr blocks are held to huge-page
 * alignment and to advice at both ends, and a vector grows through both kinds of block. Most tests
 * end by counting what the underlying allocator still holds, so a block given back the wrong way
 * shows up there.
 */
#include <kemma_hugepageallocator.h>

#include <kemma_hugepageutil.h>

#include <kyrma_testallocator.h>

#include <kemma_mappingtestallocator.t.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <memory_resource>
#include <new>
#include <vector>


namespace kemma_hugepageallocator_test {

using kemma::HugePageAllocator;

const std::size_t k_HUGE = kemma::HugePageUtil::k_HUGE_PAGE;
const std::size_t k_MIB  = std::size_t(1) << 20;

using kemma::MappingTestAllocator;

TEST(HugePageAllocatorTest, LargeSizeRoundsUpToWholeHugePages)
{
    // The rows sit on both sides of a boundary: one byte past a page costs another whole page,
    // while an exact multiple gains nothing. With pages of 2 MiB, 3 pages and 8 bytes become 4
    // pages, 8 MiB.
    const struct {
        std::size_t bytes;
        std::size_t expected;
    } cases[] = {{1, k_HUGE},          {k_MIB, k_HUGE},         {k_HUGE - 1, k_HUGE},
                 {k_HUGE, k_HUGE},     {k_HUGE + 1, 2 * k_HUGE}, {3 * k_HUGE + 8, 4 * k_HUGE},
                 {5 * k_HUGE, 5 * k_HUGE}};
    for (const auto &c : cases) {
        EXPECT_EQ(c.expected, HugePageAllocator::largeSize(c.bytes)) << c.bytes;
    }
}

TEST(HugePageAllocatorTest, SmallRequestsReachTheUnderlyingAllocatorUnchanged)
{
    kyrma::TestAllocator       underlying;
    HugePageAllocator          huge(k_MIB, &underlying);
    std::pmr::memory_resource *resource = &huge;
    const struct {
        std::size_t bytes;
        std::size_t alignment;
        // An alignment of 64 costs the size, the alignment and one pointer: 136 bytes where
        // pointers take 8.
        std::size_t asked;   // of the underlying allocator
    } cases[] = {{8, 8, 8}, {100, 8, 100}, {k_MIB - 1, 8, k_MIB - 1},
                 {64, 64, 64 + 64 + sizeof(void *)}};
    for (const auto &c : cases) {
        void *block = resource->allocate(c.bytes, c.alignment);
        EXPECT_EQ(c.asked, underlying.lastAllocatedSize()) << c.bytes;
        EXPECT_EQ(0u, reinterpret_cast<std::uintptr_t>(block) % c.alignment) << c.bytes;
        EXPECT_EQ(1, underlying.numBlocksInUse()) << c.bytes;
        resource->deallocate(block, c.bytes, c.alignment);
        EXPECT_EQ(0, underlying.numBlocksInUse()) << c.bytes;
    }
    // The plain protocol as well.
    void *block = huge.allocate(3 * k_MIB);
    EXPECT_EQ(3 * k_MIB, underlying.lastAllocatedSize());
    huge.deallocate(block);
    EXPECT_EQ(0, underlying.numBlocksInUse());
    EXPECT_EQ(0, underlying.numMismatches());
}

TEST(HugePageAllocatorTest, ALargeRequestLiesOnWholeAdvisedHugePages)
{
    const std::size_t sizes[] = {k_MIB, k_HUGE, 3 * k_MIB + 40};
    for (const std::size_t bytes : sizes) {
        MappingTestAllocator       underlying;
        HugePageAllocator          huge(k_MIB, &underlying);
        std::pmr::memory_resource *resource = &huge;
        char *block = static_cast<char *>(resource->allocate(bytes, 8));
        ASSERT_NE(nullptr, block);
        EXPECT_EQ(0u, reinterpret_cast<std::uintptr_t>(block) % k_HUGE) << bytes;
        // The whole of each huge page it touches is its own.
        const std::size_t size = HugePageAllocator::largeSize(bytes);
        // The underlying block is at least one huge page longer than the rounded size, so a
        // boundary can be found wherever it starts. For 3 MiB + 40 the rounded size is 4 MiB and
        // the request at least 6 MiB.
        EXPECT_LE(size + k_HUGE, underlying.lastSize()) << bytes;
        EXPECT_TRUE(kemma::HugePageUtil::isAdvised(block)) << bytes;
        EXPECT_TRUE(kemma::HugePageUtil::isAdvised(block + size - 1)) << bytes;
        block[0] = block[bytes - 1] = 'x';
        EXPECT_EQ(1, underlying.inUse()) << bytes;
        resource->deallocate(block, bytes, 8);
        EXPECT_EQ(0, underlying.inUse()) << bytes;
    }
}

TEST(HugePageAllocatorTest, AContainerGrowingPastTheThresholdKeepsItsElements)
{
    MappingTestAllocator underlying;
    {
        HugePageAllocator          huge(k_MIB, &underlying);
        std::pmr::vector<std::uint64_t> values(&huge);
        // 393216 elements of 8 bytes: the array starts far below the 1 MiB threshold and ends
        // above it, so the growth has to copy from a small block into a large one.
        const std::size_t               count = 3 * k_MIB / sizeof(std::uint64_t);
        for (std::size_t i = 0; i < count; ++i) {
            values.push_back(i * 7);
        }
        EXPECT_TRUE(kemma::HugePageUtil::isAdvised(values.data() + count / 2));
        for (std::size_t i = 0; i < count; i += 4099) {
            ASSERT_EQ(i * 7, values[i]) << i;
        }
        // Ten elements take 80 bytes, so shrinking moves them back below the threshold; the last
        // one is 9 * 7 = 63.
        values.resize(10);
        values.shrink_to_fit();
        EXPECT_EQ(63u, values[9]);
    }
    EXPECT_EQ(0, underlying.inUse());
}

}  // namespace kemma_hugepageallocator_test
