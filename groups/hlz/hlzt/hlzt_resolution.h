#ifndef INCLUDED_HLZT_RESOLUTION
#define INCLUDED_HLZT_RESOLUTION

// The result of a version resolution: the bundles to download (versions),
// the resolution keys, the resolved configurations and whether the
// service's cache was valid.  The script application core hands `versions`
// to the downloading loader as its versions manifest.  A default
// resolution (empty lists and strings, no cacheValid) accompanies a
// resolver failure.
//
// The attributes carry the ids of the generated record this mirrors
// (`e_ATTRIBUTE_ID_*`), in member order.
//
// Allocator-aware: every member uses the allocator given at construction.
// Thread safety: a value; one thread at a time.
//
//   for (const hlzt::ResolvedBundle &b : resolution.versions) { ... }

#include <hlzt_resolvedbundle.h>

#include <memory_resource>
#include <optional>
#include <string>
#include <vector>

namespace kyrma {
class Allocator;
}

namespace hlzt {

struct Resolution {
    typedef std::pmr::polymorphic_allocator<char> allocator_type;

    enum {
        e_ATTRIBUTE_ID_VERSIONS                     = 0,
        e_ATTRIBUTE_ID_VERSION_RESOLUTION_KEY       = 1,
        e_ATTRIBUTE_ID_CONFIGURATIONS               = 2,
        e_ATTRIBUTE_ID_CONFIGURATION_RESOLUTION_KEY = 3,
        e_ATTRIBUTE_ID_CACHE_VALID                  = 4
    };

    static constexpr int k_NUM_ATTRIBUTES = 5;

    // The attribute name of `id` ("versions", ...), or null for another id.
    static const char *attributeName(int id);

    explicit Resolution(kyrma::Allocator *basicAllocator = nullptr);
    explicit Resolution(const allocator_type &allocator);

    Resolution(const Resolution &original,
               kyrma::Allocator *basicAllocator = nullptr);
    Resolution(const Resolution &original, const allocator_type &allocator);
    Resolution(Resolution &&original) noexcept = default;

    Resolution &operator=(const Resolution &) = default;
    Resolution &operator=(Resolution &&) = default;

    allocator_type get_allocator() const
    {
        return versionResolutionKey.get_allocator();
    }

    std::pmr::vector<ResolvedBundle>              versions;
    std::pmr::string                              versionResolutionKey;
    std::pmr::vector<std::pmr::vector<char> >     configurations;
    std::pmr::string                              configurationResolutionKey;
    std::optional<bool>                           cacheValid;
};

bool operator==(const Resolution &lhs, const Resolution &rhs);

}  // namespace hlzt

#endif
