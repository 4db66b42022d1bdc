/*
 * Supplies the blocks that `carve` cuts into slices: a factory buffer where one is long enough,
 * else memory of the allocator. `carve` starts at byte 0 after a refill without checking again, so
 * `d_size` must come out at least `length`.
 */
#include <moqmsg_buffersource.h>

#include <kuwb_blobbuffer.h>
#include <kuwb_blobbufferfactory.h>
#include <kyrma_allocator.h>
#include <kyrma_defaultallocator.h>

#include <algorithm>
#include <memory_resource>
#include <utility>

namespace moqmsg {
BufferSource::BufferSource(kuwb::BlobBufferFactory *factory,
                           kyrma::Allocator        *basicAllocator)
: d_factory_p(factory)
, d_allocator_p(kyrma::DefaultAllocator::orDefault(basicAllocator))
, d_chunkSize(0)
, d_size(0)
, d_used(0)
{
}

BufferSource::BufferSource(int chunkSize, kyrma::Allocator *basicAllocator)
: d_factory_p(nullptr)
, d_allocator_p(kyrma::DefaultAllocator::orDefault(basicAllocator))
, d_chunkSize(chunkSize)
, d_size(0)
, d_used(0)
{
}

BufferSource::~BufferSource() = default;

void BufferSource::refill(int length)
{
    if (d_factory_p) {
        kuwb::BlobBuffer fresh;
        d_factory_p->allocate(&fresh);
        // A factory buffer that is too short is dropped here, and the allocator serves the
        // request.
        if (fresh.size() >= length) {
            d_current = std::move(fresh.buffer());   // no count taken and given back
            d_size    = fresh.size();
            d_used    = 0;
            return;
        }
    }
    // Longer than any factory buffer, or chunks of the allocator.
    const int                             size = std::max(length, d_chunkSize);
    std::pmr::polymorphic_allocator<char> allocator(d_allocator_p);
    const std::shared_ptr<char[]>         block =
        std::allocate_shared<char[]>(allocator, std::size_t(size));
    // Shares the array's count under the plain `char` type; slices already cut from the former
    // block keep it alive themselves.
    d_current = std::shared_ptr<char>(block, block.get());
    d_size    = size;
    d_used    = 0;
}

}  // namespace moqmsg
