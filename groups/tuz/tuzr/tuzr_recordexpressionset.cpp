/*
 * Creates the outer object by placing its implementation in memory from an allocator tagged for
 * it, and leaves its release to the owning pointer.
 */
#include <tuzr_recordexpressionset.h>

#include <tuzz_lumoenvironment.h>

#include <kyrma_defaultallocator.h>
#include <mefma_taggedallocatorutil.h>

namespace tuzr {

RecordExpressionSet::RecordExpressionSet(
                          const int                                &namespaceId,
                          kyrma::ManagedPtr<tuzz::LumoEnvironment>  environment,
                          RecordExpressionSetResolver              *resolver,
                          kyrma::Allocator                         *basicAllocator)
{
    kyrma::Allocator *allocator = kyrma::DefaultAllocator::orDefault(
        mefma::TaggedAllocatorUtil::allocatorFor(basicAllocator, "d_impl"));
    void *memory = allocator->allocate(sizeof(RecordExpressionSetJatImpl));
    // The pointer gets the allocator that supplied the memory, so the block returns there; the
    // implementation itself is handed `basicAllocator`, not the tagged one.
    d_impl = kyrma::ManagedPtr<RecordExpressionSetJatImpl>(
        new (memory) RecordExpressionSetJatImpl(namespaceId, std::move(environment),
                                                resolver, basicAllocator),
        allocator);
}

RecordExpressionSet::~RecordExpressionSet() = default;

}  // namespace tuzr
