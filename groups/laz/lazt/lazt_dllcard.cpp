/*
 * Both constructors pass the given allocator through `DefaultAllocator::orDefault`, so a copied
 * card allocates from the caller's choice or the default and does not inherit the source's
 * allocator.
 */
#include <lazt_dllcard.h>

#include <kyrma_allocator.h>
#include <kyrma_defaultallocator.h>

namespace lazt {

DllCard::DllCard(kyrma::Allocator *basicAllocator)
: dllidentity(kyrma::DefaultAllocator::orDefault(basicAllocator))
{
}

DllCard::DllCard(const DllCard &other, kyrma::Allocator *basicAllocator)
: dllidentity(other.dllidentity,
              kyrma::DefaultAllocator::orDefault(basicAllocator))
, version(other.version)
{
}

DllCard::~DllCard() = default;

}  // namespace lazt
