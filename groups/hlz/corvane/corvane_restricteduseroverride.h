#ifndef INCLUDED_CORVANE_RESTRICTEDUSEROVERRIDE
#define INCLUDED_CORVANE_RESTRICTEDUSEROVERRIDE

// Message type `RestrictedUserOverride` of the resolution service.  The
// user's overrides sent with a resolution.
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
//   corvane::RestrictedUserOverride value(allocator);
//   value.tolmOverrides();  value.print(stream, 0, -1);

#include <corvane_tolmvalue.h>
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

class RestrictedUserOverride : public Record<RestrictedUserOverride> {
  public:
    enum {
        e_ATTRIBUTE_ID_TOLM_OVERRIDES = 0
    };

    static constexpr int k_NUM_ATTRIBUTES = 1;

    static const char               k_CLASS_NAME[];
    static const kofber::MemberInfo k_ATTRIBUTE_INFO[k_NUM_ATTRIBUTES];

    // Every field at its default, or a copy of `original` (moved: its
    // fields), in the allocator given, the default one when none is.
    explicit RestrictedUserOverride(kyrma::Allocator *basicAllocator = nullptr);
    explicit RestrictedUserOverride(const allocator_type &allocator);
    RestrictedUserOverride(const RestrictedUserOverride &original,
                           kyrma::Allocator *basicAllocator = nullptr);
    RestrictedUserOverride(const RestrictedUserOverride &original, const allocator_type &allocator);
    RestrictedUserOverride(RestrictedUserOverride &&original) noexcept = default;
    RestrictedUserOverride(RestrictedUserOverride &&original, const allocator_type &allocator);

    // Assigns the fields; this value keeps its allocator.
    RestrictedUserOverride &operator=(const RestrictedUserOverride &rhs);
    RestrictedUserOverride &operator=(RestrictedUserOverride &&rhs);

    // The fields.
    std::pmr::vector<TolmValue> &tolmOverrides() { return d_tolmOverrides; }

    const std::pmr::vector<TolmValue> &tolmOverrides() const { return d_tolmOverrides; }

    // The fields in order, for the walk, assignment and equality.
    auto fields() { return std::tie(d_tolmOverrides); }
    auto fields() const { return std::tie(d_tolmOverrides); }

    // The bracketed form, each field under its name.
    std::ostream &print(std::ostream &stream, int level = 0,
                        int spacesPerLevel = 4) const;

  private:
    std::pmr::vector<TolmValue> d_tolmOverrides;
};

}  // namespace corvane

#endif
