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

    // 255 bytes are pooled, 256 are not; neither is an over-aligned block.
    void *pooled = resource.allocate(255, 1);
    EXPECT_EQ(0, large.numBlocksInUse());
    void *big = resource.allocate(256, 8);
    EXPECT_EQ(1, large.numBlocksInUse());
    void *aligned = resource.allocate(32, 16);
    EXPECT_EQ(0u, reinterpret_cast<std::uintptr_t>(aligned) % 16);
    EXPECT_EQ(2, large.numBlocksInUse());
    resource.deallocate(aligned, 32, 16);
    resource.deallocate(big, 256, 8);
    resource.deallocate(pooled, 255, 1);
    EXPECT_EQ(0, large.numBlocksInUse());

    std::pmr::vector<int> numbers({1, 2, 3}, &resource);
    EXPECT_EQ(3, numbers.back());
}

}  // close unnamed namespace
}  // namespace ryhzx_sizeclassresource_t
