#include <lazca_cacheitemmetadata.h>

#include <kyrma_allocator.h>
#include <kyrma_defaultallocator.h>

namespace lazca {

CacheItemMetadata::CacheItemMetadata(kyrma::Allocator *basicAllocator)
: key(kyrma::DefaultAllocator::orDefault(basicAllocator))
{
}

CacheItemMetadata::CacheItemMetadata(const CacheItemMetadata &other,
                                     kyrma::Allocator        *basicAllocator)
: key(other.key, kyrma::DefaultAllocator::orDefault(basicAllocator))
, fileSize(other.fileSize)
, expiration(other.expiration)
{
}

}  // namespace lazca
