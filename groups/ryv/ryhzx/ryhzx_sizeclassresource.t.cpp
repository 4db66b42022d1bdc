#include <ryhzx_sizeclassresource.h>

#include <ryhzx_allocatorstore.h>

#include <kyrma_testallocator.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory_resource>
#include <vector>

namespace ryhzx_sizeclassresource_t {
namespace {

TEST(SizeClassResourceTest, SmallBlocksReuseThePoolOfTheirSize)
{
    unsetenv("RYH_MEMORY_POOLS");
    kyrma::TestAllocator   pools;
    kyrma::TestAllocator   large;
    ryhzx::AllocatorStore store(&pools);
    ryhzx::SizeClassResource resource(&store, &large);

    void *first = resource.allocate(40, 8);
    resource.deallocate(first, 40, 8);
    void *again = resource.allocate(40, 8);
    EXPECT_EQ(first, again);   // from the free list of the 40-byte pool
    resource.deallocate(again, 40, 8);

    // Up to 255 bytes each size has its pool; above, sizes share the pool
    // of their size rounded up to 64 bytes, up to 2048; larger blocks and
    // over-aligned ones come from the large allocator.
    void *pooled = resource.allocate(255, 1);
    void *ranges = resource.allocate(1200, 8);
    EXPECT_EQ(0, large.numBlocksInUse());
    resource.deallocate(ranges, 1200, 8);
    void *sameClass = resource.allocate(1153, 8);   // 1153..1216 share a pool
    EXPECT_EQ(ranges, sameClass);
    void *classed = resource.allocate(2048, 8);
    EXPECT_EQ(0, large.numBlocksInUse());
    void *big = resource.allocate(2049, 8);
    EXPECT_EQ(1, large.numBlocksInUse());
    void *aligned = resource.allocate(32, 16);
    EXPECT_EQ(0u, reinterpret_cast<std::uintptr_t>(aligned) % 16);
    EXPECT_EQ(2, large.numBlocksInUse());
    resource.deallocate(aligned, 32, 16);
    resource.deallocate(big, 2049, 8);
    resource.deallocate(classed, 2048, 8);
    resource.deallocate(sameClass, 1153, 8);
    resource.deallocate(pooled, 255, 1);
    EXPECT_EQ(0, large.numBlocksInUse());

    std::pmr::vector<int> numbers({1, 2, 3}, &resource);
    EXPECT_EQ(3, numbers.back());
}

}  // close unnamed namespace
}  // namespace ryhzx_sizeclassresource_t
