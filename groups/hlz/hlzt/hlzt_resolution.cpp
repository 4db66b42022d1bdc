/*
 * Constructs, copies and compares a resolution, and maps attribute ids to names. The constructors
 * taking a `kyrma::Allocator` turn null into the default allocator and delegate to those taking an
 * `allocator_type`, which do the work.
 */
#include <hlzt_resolution.h>

#include <kyrma_defaultallocator.h>

namespace hlzt {

const char *Resolution::attributeName(int id)
{
    // The position in the table is the id: 0 gives "versions" and 1 gives "versionResolutionKey".
    // An id that is negative or past the end gives null.
    static const char *const names[k_NUM_ATTRIBUTES] = {
        "versions", "versionResolutionKey", "configurations",
        "configurationResolutionKey", "cacheValid"};
    return id >= 0 && id < k_NUM_ATTRIBUTES ? names[id] : nullptr;
}

Resolution::Resolution(kyrma::Allocator *basicAllocator)
: Resolution(
      allocator_type(kyrma::DefaultAllocator::orDefault(basicAllocator)))
{
}

// `cacheValid` uses no allocator and is left to its declaration.
Resolution::Resolution(const allocator_type &allocator)
: versions(allocator)
, versionResolutionKey(allocator)
, configurations(allocator)
, configurationResolutionKey(allocator)
{
}

Resolution::Resolution(const Resolution &original,
                       kyrma::Allocator *basicAllocator)
: Resolution(original, allocator_type(kyrma::DefaultAllocator::orDefault(
                           basicAllocator)))
{
}

// Each member is copied with `allocator`, not the one used by `original`. A new member must be
// listed here, or copies would silently lose its value.
Resolution::Resolution(const Resolution     &original,
                       const allocator_type &allocator)
: versions(original.versions, allocator)
, versionResolutionKey(original.versionResolutionKey, allocator)
, configurations(original.configurations, allocator)
, configurationResolutionKey(original.configurationResolutionKey, allocator)
, cacheValid(original.cacheValid)
{
}

bool operator==(const Resolution &lhs, const Resolution &rhs)
{
    return lhs.versions == rhs.versions
           && lhs.versionResolutionKey == rhs.versionResolutionKey
           && lhs.configurations == rhs.configurations
           && lhs.configurationResolutionKey
                  == rhs.configurationResolutionKey
           && lhs.cacheValid == rhs.cacheValid;
}

}  // namespace hlzt
