/*
 * Rounds request sizes up with a mask fixed at construction and forwards them; blocks go back
 * under the address they came with.
 */
#include <kemma_aligningallocator.h>

#include <kyrma_defaultallocator.h>
#include <kyrs_assert.h>

namespace kemma {

AligningAllocator::AligningAllocator(size_type         alignment,
                                     kyrma::Allocator *basicAllocator)
: d_mask(alignment - 1)
, d_allocator_p(kyrma::DefaultAllocator::orDefault(basicAllocator))
{
    KYRS_ASSERT(alignment && (alignment & (alignment - 1)) == 0);
}

AligningAllocator::~AligningAllocator() = default;

void *AligningAllocator::allocate(size_type size)
{
    // With alignment 8 the mask is 7: 13 + 7 = 20, and clearing the low three bits leaves 16.
    return d_allocator_p->allocate((size + d_mask) & ~d_mask);
}

void AligningAllocator::deallocate(void *address)
{
    d_allocator_p->deallocate(address);
}

}  // namespace kemma
