#ifndef INCLUDED_CORVANE_RESOLVEDCONFIGURATION
#define INCLUDED_CORVANE_RESOLVEDCONFIGURATION

// Message type `ResolvedConfiguration` of the resolution service.  One
// resolved configuration: its id and its bytes (printed in hexadecimal).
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
//   corvane::ResolvedConfiguration value(allocator);
//   value.configurationId();  value.print(stream, 0, -1);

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

class ResolvedConfiguration : public Record<ResolvedConfiguration> {
  public:
    enum {
        e_ATTRIBUTE_ID_CONFIGURATION_ID = 0,
        e_ATTRIBUTE_ID_DATA = 1
    };

    static constexpr int k_NUM_ATTRIBUTES = 2;

    static const char               k_CLASS_NAME[];
    static const kofber::MemberInfo k_ATTRIBUTE_INFO[k_NUM_ATTRIBUTES];

    // Every field at its default, or a copy of `original` (moved: its
    // fields), in the allocator given, the default one when none is.
    explicit ResolvedConfiguration(kyrma::Allocator *basicAllocator = nullptr);
    explicit ResolvedConfiguration(const allocator_type &allocator);
    ResolvedConfiguration(const ResolvedConfiguration &original,
                          kyrma::Allocator *basicAllocator = nullptr);
    ResolvedConfiguration(const ResolvedConfiguration &original, const allocator_type &allocator);
    ResolvedConfiguration(ResolvedConfiguration &&original) noexcept = default;
    ResolvedConfiguration(ResolvedConfiguration &&original, const allocator_type &allocator);

    // Assigns the fields; this value keeps its allocator.
    ResolvedConfiguration &operator=(const ResolvedConfiguration &rhs);
    ResolvedConfiguration &operator=(ResolvedConfiguration &&rhs);

    // The fields.
    std::int64_t &configurationId() { return d_configurationId; }
    std::pmr::vector<char> &data() { return d_data; }

    const std::int64_t &configurationId() const { return d_configurationId; }
    const std::pmr::vector<char> &data() const { return d_data; }

    // The fields in order, for the walk, assignment and equality.
    auto fields() { return std::tie(d_configurationId, d_data); }
    auto fields() const { return std::tie(d_configurationId, d_data); }

    // The bracketed form, each field under its name.
    std::ostream &print(std::ostream &stream, int level = 0,
                        int spacesPerLevel = 4) const;

  private:
    std::int64_t d_configurationId;
    std::pmr::vector<char> d_data;
};

}  // namespace corvane

#endif
