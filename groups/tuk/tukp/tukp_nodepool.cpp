/*
 * Sends each request to a lazily made block pool or to the backing allocator. Allocation and
 * release apply the same size and alignment test, so a block goes back to where it came from.
 */
#include <tukp_nodepool.h>

#include <kemma_blockgrowth.h>
#include <kyrma_allocator.h>
#include <kyrma_defaultallocator.h>

namespace tukp {

NodePool::NodePool(kyrma::Allocator *basicAllocator)
: d_allocator_p(kyrma::DefaultAllocator::orDefault(basicAllocator))
{
}

NodePool::~NodePool() = default;

void *NodePool::do_allocate(std::size_t bytes, std::size_t alignment)
{
    // The first request aligned to 8 or less fixes the block size: after a 40-byte node, a 24-byte
    // request bypasses the pool.
    if (!d_pool && alignment <= 8) {
        d_pool.emplace(bytes, kemma::BlockGrowth::e_GEOMETRIC,
                       kemma::Pool::k_DEFAULT_MAX_BLOCKS_PER_CHUNK,
                       d_allocator_p);
    }
    if (d_pool && bytes == d_pool->blockSize() && alignment <= 8) {
        return d_pool->allocate();
    }
    return static_cast<std::pmr::memory_resource *>(d_allocator_p)
        ->allocate(bytes, alignment);
}

void NodePool::do_deallocate(void       *address,
                             std::size_t bytes,
                             std::size_t alignment)
{
    if (d_pool && bytes == d_pool->blockSize() && alignment <= 8) {
        d_pool->deallocate(address);
        return;
    }
    static_cast<std::pmr::memory_resource *>(d_allocator_p)
        ->deallocate(address, bytes, alignment);
}

bool NodePool::do_is_equal(const std::pmr::memory_resource &other) const
    noexcept
{
    // Only the same object can take back its blocks, so equality is identity.
    return this == &other;
}

}  // namespace tukp
