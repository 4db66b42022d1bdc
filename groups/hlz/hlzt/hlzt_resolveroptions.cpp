/*
 * Constructs and copies the options of a resolve call so that every allocating member draws from
 * one allocator. The flags come from their default initializers or are copied by value, and the
 * optional override list is handled apart from the rest.
 */
#include <hlzt_resolveroptions.h>

#include <kyrma_defaultallocator.h>

namespace hlzt {

// The override list stays disengaged here. Code that engages it later has to pass the allocator
// itself, as a plain emplace() would use the default memory resource.
ResolverOptions::ResolverOptions(kyrma::Allocator *basicAllocator)
: augmentations(kyrma::DefaultAllocator::orDefault(basicAllocator))
, resolutionKey(kyrma::DefaultAllocator::orDefault(basicAllocator))
, configurationResolutionKey(
      kyrma::DefaultAllocator::orDefault(basicAllocator))
, cacheVerifyKey(kyrma::DefaultAllocator::orDefault(basicAllocator))
, transportOptions(kyrma::DefaultAllocator::orDefault(basicAllocator))
{
}

// A member added to the class must be listed here too, or a copy silently gets its default, such
// as false for a flag.
ResolverOptions::ResolverOptions(const ResolverOptions &original,
                                 kyrma::Allocator      *basicAllocator)
: augmentations(original.augmentations,
                kyrma::DefaultAllocator::orDefault(basicAllocator))
, resolutionKey(original.resolutionKey,
                kyrma::DefaultAllocator::orDefault(basicAllocator))
, configurationResolutionKey(
      original.configurationResolutionKey,
      kyrma::DefaultAllocator::orDefault(basicAllocator))
, cacheVerifyKey(original.cacheVerifyKey,
                 kyrma::DefaultAllocator::orDefault(basicAllocator))
, transportOptions(original.transportOptions,
                   kyrma::DefaultAllocator::orDefault(basicAllocator))
, getDebugContent(original.getDebugContent)
, getDevContent(original.getDevContent)
, traceResolution(original.traceResolution)
, getConfigurations(original.getConfigurations)
, getServerContent(original.getServerContent)
{
    // Copying the optional as a whole would build the vector on the default memory resource. An
    // engaged but empty list stays engaged in the copy, distinct from no list.
    if (original.tolmOverrides) {
        tolmOverrides.emplace(*original.tolmOverrides,
                              kyrma::DefaultAllocator::orDefault(
                                  basicAllocator));
    }
}

}  // namespace hlzt
