/*
 * Holds the paths beyond the inline buffer: making the pool on first overflow, and starting buffer
 * and pool over together.
 */
#include <kemma_bufferedsequentialallocator.h>

namespace kemma {

BufferedSequentialAllocator::~BufferedSequentialAllocator() = default;

void BufferedSequentialAllocator::deallocate(void *)
{
}

void *BufferedSequentialAllocator::allocateFromPool(size_type size)
{
    if (!d_pool) {
        // Blocks start at the buffer's size and grow from there.
        d_pool.emplace(d_bufferManager.bufferSize(), 0, false,
                       d_basicAllocator_p);
    }
    return d_pool->allocate(size);
}

void BufferedSequentialAllocator::release()
{
    d_bufferManager.rewind();
    // The pool object stays in place and serves the next overflow, unlike after `reset`, which
    // destroys it.
    if (d_pool) {
        d_pool->release();
    }
}

void BufferedSequentialAllocator::rewind()
{
    d_bufferManager.rewind();
    if (d_pool) {
        d_pool->rewind();
    }
}

}  // namespace kemma
