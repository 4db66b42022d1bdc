/*
 * Keeps resolvers in a list and answers a name with the first factory that one of them returns;
 * later resolvers are then not asked.
 */
#include <tuzxa_sequentialalgorithmresolver.h>

#include <tuzxa_algorithmfactory.h>

#include <kyrma_allocator.h>
#include <kyrma_defaultallocator.h>
#include <kyrma_sharedptrutil.h>

namespace tuzxa {

SequentialAlgorithmResolver::SequentialAlgorithmResolver(kyrma::Allocator *basicAllocator)
: d_allocator_p(kyrma::DefaultAllocator::orDefault(basicAllocator))
, d_resolvers(d_allocator_p)
{}

SequentialAlgorithmResolver::~SequentialAlgorithmResolver() = default;

void SequentialAlgorithmResolver::add(kyrma::ManagedPtr<AlgorithmResolver> resolver)
{
    // toShared yields a shared_ptr, so this call reaches the other overload, where the null check
    // is.
    add(kyrma::SharedPtrUtil::toShared(std::move(resolver), d_allocator_p));
}

void SequentialAlgorithmResolver::add(std::shared_ptr<AlgorithmResolver> resolver)
{
    // Keeping null out lets resolve call each entry unchecked.
    if (resolver) {
        d_resolvers.push_back(std::move(resolver));
    }
}

std::shared_ptr<AlgorithmFactory> SequentialAlgorithmResolver::resolve(std::string_view name)
{
    for (const std::shared_ptr<AlgorithmResolver> &resolver : d_resolvers) {
        if (std::shared_ptr<AlgorithmFactory> factory = resolver->resolve(name)) {
            return factory;
        }
    }
    return nullptr;
}

}  // namespace tuzxa
