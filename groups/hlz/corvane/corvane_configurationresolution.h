#ifndef INCLUDED_CORVANE_CONFIGURATIONRESOLUTION
#define INCLUDED_CORVANE_CONFIGURATIONRESOLUTION

// Message type `ConfigurationResolution` of the resolution service.  The
// resolved configurations (one list).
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
//   corvane::ConfigurationResolution value(allocator);
//   value.configurations();  value.print(stream, 0, -1);

#include <corvane_resolvedconfiguration.h>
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

class ConfigurationResolution : public Record<ConfigurationResolution> {
  public:
    enum {
        e_ATTRIBUTE_ID_CONFIGURATIONS = 0
    };

    static constexpr int k_NUM_ATTRIBUTES = 1;

    static const char               k_CLASS_NAME[];
    static const kofber::MemberInfo k_ATTRIBUTE_INFO[k_NUM_ATTRIBUTES];

    // Every field at its default, or a copy of `original` (moved: its
    // fields), in the allocator given, the default one when none is.
    explicit ConfigurationResolution(kyrma::Allocator *basicAllocator = nullptr);
    explicit ConfigurationResolution(const allocator_type &allocator);
    ConfigurationResolution(const ConfigurationResolution &original,
                            kyrma::Allocator *basicAllocator = nullptr);
    ConfigurationResolution(const ConfigurationResolution &original, const allocator_type &allocator);
    ConfigurationResolution(ConfigurationResolution &&original) noexcept = default;
    ConfigurationResolution(ConfigurationResolution &&original, const allocator_type &allocator);

    // Assigns the fields; this value keeps its allocator.
    ConfigurationResolution &operator=(const ConfigurationResolution &rhs);
    ConfigurationResolution &operator=(ConfigurationResolution &&rhs);

    // The fields.
    std::pmr::vector<ResolvedConfiguration> &configurations() { return d_configurations; }

    const std::pmr::vector<ResolvedConfiguration> &configurations() const { return d_configurations; }

    // The fields in order, for the walk, assignment and equality.
    auto fields() { return std::tie(d_configurations); }
    auto fields() const { return std::tie(d_configurations); }

    // The bracketed form, each field under its name.
    std::ostream &print(std::ostream &stream, int level = 0,
                        int spacesPerLevel = 4) const;

  private:
    std::pmr::vector<ResolvedConfiguration> d_configurations;
};

}  // namespace corvane

#endif
