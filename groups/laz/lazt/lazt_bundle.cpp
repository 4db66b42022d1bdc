#include <lazt_bundle.h>

#include <kyrma_allocator.h>
#include <kyrma_defaultallocator.h>

namespace lazt {

Bundle::Bundle(kyrma::Allocator *basicAllocator)
: name(kyrma::DefaultAllocator::orDefault(basicAllocator))
, sha(kyrma::DefaultAllocator::orDefault(basicAllocator))
{
}

Bundle::Bundle(const Bundle &other, kyrma::Allocator *basicAllocator)
: name(other.name, kyrma::DefaultAllocator::orDefault(basicAllocator))
, version(other.version)
, sha(other.sha, kyrma::DefaultAllocator::orDefault(basicAllocator))
{
}

Bundle::~Bundle() = default;

}  // namespace lazt
