#ifndef INCLUDED_HLZT_RESOLVEROPTIONS
#define INCLUDED_HLZT_RESOLVEROPTIONS

// The options of one resolve call, built by the script application core and
// read by the resolver: extra dependencies declared for content versions
// (augmentations), the resolution and cache keys to send when not empty,
// the transport's options (handed over unchanged), the content flags and
// the user's overrides.
//
// Allocator-aware: every member uses the allocator given at construction.
// Thread safety: a value; one thread at a time.
//
//   hlzt::ResolverOptions options(allocator);
//   options.getDevContent = true;
//   options.augmentations["app"].version = "2.1";

#include <kemd_manageddatum.h>

#include <map>
#include <memory_resource>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kyrma {
class Allocator;
}

namespace hlzt {

struct ResolverOptions {
    typedef std::pmr::polymorphic_allocator<char> allocator_type;

    // The extra dependencies of one content version: (name, minimum
    // version) pairs, in order.
    struct Augmentation {
        typedef std::pmr::polymorphic_allocator<char> allocator_type;

        explicit Augmentation(const allocator_type &allocator = {})
        : version(allocator)
        , dependencies(allocator)
        {}
        Augmentation(const Augmentation &original,
                     const allocator_type &allocator)
        : version(original.version, allocator)
        , dependencies(original.dependencies, allocator)
        {}
        Augmentation(Augmentation &&original, const allocator_type &allocator)
        : version(std::move(original.version), allocator)
        , dependencies(std::move(original.dependencies), allocator)
        {}
        Augmentation(const Augmentation &) = default;
        Augmentation(Augmentation &&) = default;
        Augmentation &operator=(const Augmentation &) = default;
        Augmentation &operator=(Augmentation &&) = default;

        std::pmr::string version;
        std::pmr::vector<std::pair<std::pmr::string, std::pmr::string> >
            dependencies;
    };

    // One user override: its class and id.
    struct Override {
        int classValue = 0;
        int id         = 0;
    };

    explicit ResolverOptions(kyrma::Allocator *basicAllocator = nullptr);

    ResolverOptions(const ResolverOptions &original,
                    kyrma::Allocator      *basicAllocator = nullptr);

    ResolverOptions &operator=(const ResolverOptions &) = default;

    std::pmr::map<std::pmr::string, Augmentation> augmentations;
    std::pmr::string                              resolutionKey;
    std::pmr::string                              configurationResolutionKey;
    std::pmr::string                              cacheVerifyKey;
    kemd::ManagedDatum                            transportOptions;
    bool                                          getDebugContent   = false;
    bool                                          getDevContent     = false;
    bool                                          traceResolution   = false;
    bool                                          getConfigurations = false;
    bool                                          getServerContent  = false;
    std::optional<std::pmr::vector<Override> >    tolmOverrides;
};

}  // namespace hlzt

#endif
