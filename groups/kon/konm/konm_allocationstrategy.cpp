/*
 * Creates and destroys the private contents allocator that some strategies give a container.
 * Callers pass the same strategy and allocator to both functions, so that the block is returned to
 * where it came from.
 */
#include <konm_allocationstrategy.h>

#include <kemma_multipoolallocator.h>
#include <kemma_sequentialallocator.h>

#include <kyrma_defaultallocator.h>

#include <new>

namespace {

const int k_NUM_POOLS = 12;   // size classes 8 .. 16384 bytes

// Builds an ALLOCATOR in a block of `allocator`, which is also its last constructor argument; if
// the constructor throws, the block goes back first.
template <class ALLOCATOR, class... ARGS>
kyrma::Allocator *newAllocator(kyrma::Allocator *allocator, ARGS... args)
{
    void *memory = allocator->allocate(sizeof(ALLOCATOR));
    try {
        return new (memory) ALLOCATOR(args..., allocator);
    }
    catch (...) {
        allocator->deallocate(memory);
        throw;
    }
}

}  // namespace

kyrma::Allocator *konm_AllocationStrategy::allocatorFor(
                                                int               strategy,
                                                kyrma::Allocator *allocator)
{
    allocator = kyrma::DefaultAllocator::orDefault(allocator);
    switch (strategy) {
      case POOLED:
        return newAllocator<kemma::MultipoolAllocator>(allocator, k_NUM_POOLS);
      case SEQUENTIAL: {
        kyrma::Allocator *result =
                             newAllocator<kemma::SequentialAllocator>(allocator);
        try {
            static_cast<kemma::SequentialAllocator *>(result)
                                                        ->reserveCapacity(4);
        }
        catch (...) {
            // The object is complete by now, so it needs its destructor run as well as its block
            // released.
            deleteAllocator(strategy, result, allocator);
            throw;
        }
        return result;
      }
      default:
        return allocator;
    }
}

void konm_AllocationStrategy::deleteAllocator(
                                        int               strategy,
                                        kyrma::Allocator *contentsAllocator,
                                        kyrma::Allocator *allocator)
{
    if (!ownsAllocator(strategy) || !contentsAllocator) {
        return;
    }
    allocator = kyrma::DefaultAllocator::orDefault(allocator);
    // The object goes before the block it lives in. The block is released through the base
    // pointer, so the Allocator base must sit at the start of the created object.
    contentsAllocator->~Allocator();
    allocator->deallocate(contentsAllocator);
}
