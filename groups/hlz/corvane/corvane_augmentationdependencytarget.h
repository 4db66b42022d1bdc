#ifndef INCLUDED_CORVANE_AUGMENTATIONDEPENDENCYTARGET
#define INCLUDED_CORVANE_AUGMENTATIONDEPENDENCYTARGET

// Message type `AugmentationDependencyTarget` of the resolution service.  One
// extra dependency of an augmented content version.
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
//   corvane::AugmentationDependencyTarget value(allocator);
//   value.name();  value.print(stream, 0, -1);

#include <corvane_contenttype.h>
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

class AugmentationDependencyTarget : public Record<AugmentationDependencyTarget> {
  public:
    enum {
        e_ATTRIBUTE_ID_NAME = 0,
        e_ATTRIBUTE_ID_TYPE = 1,
        e_ATTRIBUTE_ID_MIN_VERSION = 2,
        e_ATTRIBUTE_ID_FOLLOW = 3
    };

    static constexpr int k_NUM_ATTRIBUTES = 4;

    static const char               k_CLASS_NAME[];
    static const kofber::MemberInfo k_ATTRIBUTE_INFO[k_NUM_ATTRIBUTES];

    // Every field at its default, or a copy of `original` (moved: its
    // fields), in the allocator given, the default one when none is.
    explicit AugmentationDependencyTarget(kyrma::Allocator *basicAllocator = nullptr);
    explicit AugmentationDependencyTarget(const allocator_type &allocator);
    AugmentationDependencyTarget(const AugmentationDependencyTarget &original,
                                 kyrma::Allocator *basicAllocator = nullptr);
    AugmentationDependencyTarget(const AugmentationDependencyTarget &original, const allocator_type &allocator);
    AugmentationDependencyTarget(AugmentationDependencyTarget &&original) noexcept = default;
    AugmentationDependencyTarget(AugmentationDependencyTarget &&original, const allocator_type &allocator);

    // Assigns the fields; this value keeps its allocator.
    AugmentationDependencyTarget &operator=(const AugmentationDependencyTarget &rhs);
    AugmentationDependencyTarget &operator=(AugmentationDependencyTarget &&rhs);

    // The fields.
    std::pmr::string &name() { return d_name; }
    ContentType::Value &type() { return d_type; }
    std::pmr::string &minVersion() { return d_minVersion; }
    std::optional<bool> &follow() { return d_follow; }

    const std::pmr::string &name() const { return d_name; }
    const ContentType::Value &type() const { return d_type; }
    const std::pmr::string &minVersion() const { return d_minVersion; }
    const std::optional<bool> &follow() const { return d_follow; }

    // The fields in order, for the walk, assignment and equality.
    auto fields() { return std::tie(d_name, d_type, d_minVersion, d_follow); }
    auto fields() const { return std::tie(d_name, d_type, d_minVersion, d_follow); }

    // The bracketed form, each field under its name.
    std::ostream &print(std::ostream &stream, int level = 0,
                        int spacesPerLevel = 4) const;

  private:
    std::pmr::string d_name;
    ContentType::Value d_type;
    std::pmr::string d_minVersion;
    std::optional<bool> d_follow;
};

}  // namespace corvane

#endif
