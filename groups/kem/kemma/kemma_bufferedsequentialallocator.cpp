#include <kemma_bufferedsequentialallocator.h>

namespace kemma {

BufferedSequentialAllocator::BufferedSequentialAllocator(
                                            char             *buffer,
                                            size_type         size,
                                            kyrma::Allocator *basicAllocator)
: d_bufferManager(buffer, size)
, d_pool(size, 0, false, basicAllocator)
{
}

BufferedSequentialAllocator::~BufferedSequentialAllocator() = default;

void BufferedSequentialAllocator::deallocate(void *)
{
}

void BufferedSequentialAllocator::release()
{
    d_bufferManager.rewind();
    d_pool.release();
}

void BufferedSequentialAllocator::rewind()
{
    d_bufferManager.rewind();
    d_pool.rewind();
}

}  // namespace kemma
