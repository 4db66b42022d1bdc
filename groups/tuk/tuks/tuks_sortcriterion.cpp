/*
 * Supplies the protocol's shared defaults: destruction of a cache through its base class, and a
 * key prefix of no words, which leaves rows to `compare`.
 */
#include <tuks_sortcriterion.h>

#include <kyrma_allocator.h>
#include <kyrma_defaultallocator.h>

namespace tuks {

SortCriterionCache::~SortCriterionCache() = default;

void SortCriterionCache::destroy(SortCriterionCache *cache,
                                 kyrma::Allocator   *allocator)
{
    if (cache) {
        // The virtual destructor frees what the derived cache owns before its block is returned.
        cache->~SortCriterionCache();
        kyrma::DefaultAllocator::orDefault(allocator)->deallocate(cache);
    }
}

SortCriterion::~SortCriterion() = default;

int SortCriterion::keyPrefix(const SortCriterionCache *,
                             std::uint64_t *,
                             int,
                             bool *complete) const
{
    *complete = false;
    return 0;
}

}  // namespace tuks
