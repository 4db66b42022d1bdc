#ifndef INCLUDED_CORVANE_RESOLVECONTENTRESPONSEVALUE
#define INCLUDED_CORVANE_RESOLVECONTENTRESPONSEVALUE

// Message type `ResolveContentResponseValue` of the resolution service.  The
// answer to a content resolution; `configurationResolutions` holds one
// (optional) list of configurations, and absent differs from present and
// empty.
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
//   corvane::ResolveContentResponseValue value(allocator);
//   value.resolutions();  value.print(stream, 0, -1);

#include <corvane_configurationresolution.h>
#include <corvane_resolution.h>
#include <corvane_resolutiontrace.h>
#include <corvane_record.h>

#include <kemt_datetimetz.h>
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

class ResolveContentResponseValue : public Record<ResolveContentResponseValue> {
  public:
    enum {
        e_ATTRIBUTE_ID_RESOLUTIONS = 0,
        e_ATTRIBUTE_ID_RESOLUTION_KEY = 1,
        e_ATTRIBUTE_ID_EXPIRY_TIME = 2,
        e_ATTRIBUTE_ID_CACHE_VALID = 3,
        e_ATTRIBUTE_ID_TRACE = 4,
        e_ATTRIBUTE_ID_HAS_FAILED_DEPENDENCY = 5,
        e_ATTRIBUTE_ID_CONFIGURATION_RESOLUTIONS = 6,
        e_ATTRIBUTE_ID_CONFIGURATION_RESOLUTION_KEY = 7
    };

    static constexpr int k_NUM_ATTRIBUTES = 8;

    static const char               k_CLASS_NAME[];
    static const kofber::MemberInfo k_ATTRIBUTE_INFO[k_NUM_ATTRIBUTES];

    // Every field at its default, or a copy of `original` (moved: its
    // fields), in the allocator given, the default one when none is.
    explicit ResolveContentResponseValue(kyrma::Allocator *basicAllocator = nullptr);
    explicit ResolveContentResponseValue(const allocator_type &allocator);
    ResolveContentResponseValue(const ResolveContentResponseValue &original,
                                kyrma::Allocator *basicAllocator = nullptr);
    ResolveContentResponseValue(const ResolveContentResponseValue &original, const allocator_type &allocator);
    ResolveContentResponseValue(ResolveContentResponseValue &&original) noexcept = default;
    ResolveContentResponseValue(ResolveContentResponseValue &&original, const allocator_type &allocator);

    // Assigns the fields; this value keeps its allocator.
    ResolveContentResponseValue &operator=(const ResolveContentResponseValue &rhs);
    ResolveContentResponseValue &operator=(ResolveContentResponseValue &&rhs);

    // The fields.
    std::pmr::vector<Resolution> &resolutions() { return d_resolutions; }
    std::pmr::string &resolutionKey() { return d_resolutionKey; }
    kemt::DatetimeTz &expiryTime() { return d_expiryTime; }
    std::optional<bool> &cacheValid() { return d_cacheValid; }
    std::optional<ResolutionTrace> &trace() { return d_trace; }
    std::optional<bool> &hasFailedDependency() { return d_hasFailedDependency; }
    std::optional<ConfigurationResolution> &configurationResolutions() { return d_configurationResolutions; }
    std::optional<std::pmr::string> &configurationResolutionKey() { return d_configurationResolutionKey; }

    const std::pmr::vector<Resolution> &resolutions() const { return d_resolutions; }
    const std::pmr::string &resolutionKey() const { return d_resolutionKey; }
    const kemt::DatetimeTz &expiryTime() const { return d_expiryTime; }
    const std::optional<bool> &cacheValid() const { return d_cacheValid; }
    const std::optional<ResolutionTrace> &trace() const { return d_trace; }
    const std::optional<bool> &hasFailedDependency() const { return d_hasFailedDependency; }
    const std::optional<ConfigurationResolution> &configurationResolutions() const { return d_configurationResolutions; }
    const std::optional<std::pmr::string> &configurationResolutionKey() const { return d_configurationResolutionKey; }

    // The fields in order, for the walk, assignment and equality.
    auto fields() { return std::tie(d_resolutions, d_resolutionKey, d_expiryTime, d_cacheValid, d_trace, d_hasFailedDependency, d_configurationResolutions, d_configurationResolutionKey); }
    auto fields() const { return std::tie(d_resolutions, d_resolutionKey, d_expiryTime, d_cacheValid, d_trace, d_hasFailedDependency, d_configurationResolutions, d_configurationResolutionKey); }

    // The bracketed form, each field under its name.
    std::ostream &print(std::ostream &stream, int level = 0,
                        int spacesPerLevel = 4) const;

  private:
    std::pmr::vector<Resolution> d_resolutions;
    std::pmr::string d_resolutionKey;
    kemt::DatetimeTz d_expiryTime;
    std::optional<bool> d_cacheValid;
    std::optional<ResolutionTrace> d_trace;
    std::optional<bool> d_hasFailedDependency;
    std::optional<ConfigurationResolution> d_configurationResolutions;
    std::optional<std::pmr::string> d_configurationResolutionKey;
};

}  // namespace corvane

#endif
