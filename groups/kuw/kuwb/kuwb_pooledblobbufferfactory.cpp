#include <kuwb_pooledblobbufferfactory.h>

#include <kuwb_blobbuffer.h>

#include <kyrs_assert.h>

#include <memory>
#include <memory_resource>

namespace kuwb {

PooledBlobBufferFactory::PooledBlobBufferFactory(
                                           int               bufferSize,
                                           kyrma::Allocator *basicAllocator)
: d_bufferSize(bufferSize)
, d_pool(kemma::BlockGrowth::e_GEOMETRIC,
         kemma::ConcurrentPool::k_DEFAULT_MAX_BLOCKS_PER_CHUNK,
         basicAllocator)
{
    KYRS_ASSERT(0 < bufferSize);
}

PooledBlobBufferFactory::~PooledBlobBufferFactory() = default;

void PooledBlobBufferFactory::allocate(BlobBuffer *buffer)
{
    // One pool block: the ownership record, then the bytes.
    std::shared_ptr<char[]> bytes = std::allocate_shared_for_overwrite<char[]>(
                    std::pmr::polymorphic_allocator<char>(&d_pool), d_bufferSize);
    char *first = bytes.get();
    buffer->reset(std::shared_ptr<char>(std::move(bytes), first),
                  d_bufferSize);
}

}  // namespace kuwb
