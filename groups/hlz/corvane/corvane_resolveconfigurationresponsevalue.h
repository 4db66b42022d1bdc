#ifndef INCLUDED_CORVANE_RESOLVECONFIGURATIONRESPONSEVALUE
#define INCLUDED_CORVANE_RESOLVECONFIGURATIONRESPONSEVALUE

// Message type `ResolveConfigurationResponseValue` of the resolution service.
// The answer to a configuration resolution.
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
//   corvane::ResolveConfigurationResponseValue value(allocator);
//   value.configurationResolutionKey();  value.print(stream, 0, -1);

#include <corvane_configurationresolution.h>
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

class ResolveConfigurationResponseValue : public Record<ResolveConfigurationResponseValue> {
  public:
    enum {
        e_ATTRIBUTE_ID_CONFIGURATION_RESOLUTION_KEY = 0,
        e_ATTRIBUTE_ID_EXPIRY_TIME = 1,
        e_ATTRIBUTE_ID_CACHE_VALID = 2,
        e_ATTRIBUTE_ID_TRACE = 3,
        e_ATTRIBUTE_ID_CONFIGURATION_RESOLUTIONS = 4
    };

    static constexpr int k_NUM_ATTRIBUTES = 5;

    static const char               k_CLASS_NAME[];
    static const kofber::MemberInfo k_ATTRIBUTE_INFO[k_NUM_ATTRIBUTES];

    // Every field at its default, or a copy of `original` (moved: its
    // fields), in the allocator given, the default one when none is.
    explicit ResolveConfigurationResponseValue(kyrma::Allocator *basicAllocator = nullptr);
    explicit ResolveConfigurationResponseValue(const allocator_type &allocator);
    ResolveConfigurationResponseValue(const ResolveConfigurationResponseValue &original,
                                      kyrma::Allocator *basicAllocator = nullptr);
    ResolveConfigurationResponseValue(const ResolveConfigurationResponseValue &original, const allocator_type &allocator);
    ResolveConfigurationResponseValue(ResolveConfigurationResponseValue &&original) noexcept = default;
    ResolveConfigurationResponseValue(ResolveConfigurationResponseValue &&original, const allocator_type &allocator);

    // Assigns the fields; this value keeps its allocator.
    ResolveConfigurationResponseValue &operator=(const ResolveConfigurationResponseValue &rhs);
    ResolveConfigurationResponseValue &operator=(ResolveConfigurationResponseValue &&rhs);

    // The fields.
    std::pmr::string &configurationResolutionKey() { return d_configurationResolutionKey; }
    kemt::DatetimeTz &expiryTime() { return d_expiryTime; }
    std::optional<bool> &cacheValid() { return d_cacheValid; }
    std::optional<ResolutionTrace> &trace() { return d_trace; }
    std::optional<ConfigurationResolution> &configurationResolutions() { return d_configurationResolutions; }

    const std::pmr::string &configurationResolutionKey() const { return d_configurationResolutionKey; }
    const kemt::DatetimeTz &expiryTime() const { return d_expiryTime; }
    const std::optional<bool> &cacheValid() const { return d_cacheValid; }
    const std::optional<ResolutionTrace> &trace() const { return d_trace; }
    const std::optional<ConfigurationResolution> &configurationResolutions() const { return d_configurationResolutions; }

    // The fields in order, for the walk, assignment and equality.
    auto fields() { return std::tie(d_configurationResolutionKey, d_expiryTime, d_cacheValid, d_trace, d_configurationResolutions); }
    auto fields() const { return std::tie(d_configurationResolutionKey, d_expiryTime, d_cacheValid, d_trace, d_configurationResolutions); }

    // The bracketed form, each field under its name.
    std::ostream &print(std::ostream &stream, int level = 0,
                        int spacesPerLevel = 4) const;

  private:
    std::pmr::string d_configurationResolutionKey;
    kemt::DatetimeTz d_expiryTime;
    std::optional<bool> d_cacheValid;
    std::optional<ResolutionTrace> d_trace;
    std::optional<ConfigurationResolution> d_configurationResolutions;
};

}  // namespace corvane

#endif
