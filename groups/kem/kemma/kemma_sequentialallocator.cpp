/*
 * Passes `release` and `rewind` on to `d_pool`, whose destructor frees what is left.
 */
#include <kemma_sequentialallocator.h>

namespace kemma {

SequentialAllocator::~SequentialAllocator() = default;

void SequentialAllocator::deallocate(void *)
{
}

void SequentialAllocator::release()
{
    d_pool.release();
}

void SequentialAllocator::rewind()
{
    d_pool.rewind();
}

}  // namespace kemma
