#ifndef INCLUDED_CORVANE_RESOLVECONFIGURATIONREQUEST
#define INCLUDED_CORVANE_RESOLVECONFIGURATIONREQUEST

// Message type `ResolveConfigurationRequest` of the resolution service.  Asks
// for the configurations of release groups.
//
// A record (corvane_record.h) of the codec type protocol: its fields in
// order with their ids (the tags on the wire), names and formatting modes
// in `k_ATTRIBUTE_INFO`; optional fields are absent by default, left out
// of an encoding when absent and printed "NULL".
//
// Allocator-aware: members use the allocator given at construction
// (optional values made by a decoder use the default allocator).
// Thread safety: a value; one thread at a time per object.
//
//   corvane::ResolveConfigurationRequest value(allocator);
//   value.releaseGroups();  value.print(stream, 0, -1);

#include <corvane_resolutionreleasegroup.h>
#include <corvane_resolveoptions.h>
#include <corvane_record.h>

#include <kofber_memberinfo.h>

#include <cstdint>
#include <iosfwd>
#include <memory_resource>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace kyrma {
class Allocator;
}

namespace corvane {

class ResolveConfigurationRequest : public Record<ResolveConfigurationRequest> {
  public:
    enum {
        e_ATTRIBUTE_ID_RELEASE_GROUPS = 0,
        e_ATTRIBUTE_ID_OPTIONS = 1,
        e_ATTRIBUTE_ID_CONFIGURATION_RESOLUTION_KEY = 2,
        e_ATTRIBUTE_ID_CACHE_VERIFY_KEY = 3
    };

    static constexpr int k_NUM_ATTRIBUTES = 4;

    static const char               k_CLASS_NAME[];
    static const kofber::MemberInfo k_ATTRIBUTE_INFO[k_NUM_ATTRIBUTES];

    // Every field at its default, or a copy of `original` (moved: its
    // fields), in the allocator given, the default one when none is.
    explicit ResolveConfigurationRequest(kyrma::Allocator *basicAllocator = nullptr);
    explicit ResolveConfigurationRequest(const allocator_type &allocator);
    ResolveConfigurationRequest(const ResolveConfigurationRequest &original,
                                kyrma::Allocator *basicAllocator = nullptr);
    ResolveConfigurationRequest(const ResolveConfigurationRequest &original, const allocator_type &allocator);
    ResolveConfigurationRequest(ResolveConfigurationRequest &&original) noexcept = default;
    ResolveConfigurationRequest(ResolveConfigurationRequest &&original, const allocator_type &allocator);

    // Assigns the fields; this value keeps its allocator.
    ResolveConfigurationRequest &operator=(const ResolveConfigurationRequest &rhs);
    ResolveConfigurationRequest &operator=(ResolveConfigurationRequest &&rhs);

    // The fields.
    std::pmr::vector<ResolutionReleaseGroup> &releaseGroups() { return d_releaseGroups; }
    ResolveOptions &options() { return d_options; }
    std::optional<std::pmr::string> &configurationResolutionKey() { return d_configurationResolutionKey; }
    std::optional<std::pmr::string> &cacheVerifyKey() { return d_cacheVerifyKey; }

    const std::pmr::vector<ResolutionReleaseGroup> &releaseGroups() const { return d_releaseGroups; }
    const ResolveOptions &options() const { return d_options; }
    const std::optional<std::pmr::string> &configurationResolutionKey() const { return d_configurationResolutionKey; }
    const std::optional<std::pmr::string> &cacheVerifyKey() const { return d_cacheVerifyKey; }

    // The fields in order, for the walk, assignment and equality.
    auto fields() { return std::tie(d_releaseGroups, d_options, d_configurationResolutionKey, d_cacheVerifyKey); }
    auto fields() const { return std::tie(d_releaseGroups, d_options, d_configurationResolutionKey, d_cacheVerifyKey); }

    // The bracketed form, each field under its name.
    std::ostream &print(std::ostream &stream, int level = 0,
                        int spacesPerLevel = 4) const;

  private:
    std::pmr::vector<ResolutionReleaseGroup> d_releaseGroups;
    ResolveOptions d_options;
    std::optional<std::pmr::string> d_configurationResolutionKey;
    std::optional<std::pmr::string> d_cacheVerifyKey;
};

}  // namespace corvane

#endif
