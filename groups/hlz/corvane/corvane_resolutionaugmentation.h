#ifndef INCLUDED_CORVANE_RESOLUTIONAUGMENTATION
#define INCLUDED_CORVANE_RESOLUTIONAUGMENTATION

// Message type `ResolutionAugmentation` of the resolution service.  Declares
// extra dependencies of one content version.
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
//   corvane::ResolutionAugmentation value(allocator);
//   value.contentName();  value.print(stream, 0, -1);

#include <corvane_augmentationdependencytarget.h>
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

class ResolutionAugmentation : public Record<ResolutionAugmentation> {
  public:
    enum {
        e_ATTRIBUTE_ID_CONTENT_NAME = 0,
        e_ATTRIBUTE_ID_CONTENT_TYPE = 1,
        e_ATTRIBUTE_ID_VERSION = 2,
        e_ATTRIBUTE_ID_DEPENDENCIES = 3
    };

    static constexpr int k_NUM_ATTRIBUTES = 4;

    static const char               k_CLASS_NAME[];
    static const kofber::MemberInfo k_ATTRIBUTE_INFO[k_NUM_ATTRIBUTES];

    // Every field at its default, or a copy of `original` (moved: its
    // fields), in the allocator given, the default one when none is.
    explicit ResolutionAugmentation(kyrma::Allocator *basicAllocator = nullptr);
    explicit ResolutionAugmentation(const allocator_type &allocator);
    ResolutionAugmentation(const ResolutionAugmentation &original,
                           kyrma::Allocator *basicAllocator = nullptr);
    ResolutionAugmentation(const ResolutionAugmentation &original, const allocator_type &allocator);
    ResolutionAugmentation(ResolutionAugmentation &&original) noexcept = default;
    ResolutionAugmentation(ResolutionAugmentation &&original, const allocator_type &allocator);

    // Assigns the fields; this value keeps its allocator.
    ResolutionAugmentation &operator=(const ResolutionAugmentation &rhs);
    ResolutionAugmentation &operator=(ResolutionAugmentation &&rhs);

    // The fields.
    std::pmr::string &contentName() { return d_contentName; }
    ContentType::Value &contentType() { return d_contentType; }
    std::pmr::string &version() { return d_version; }
    std::pmr::vector<AugmentationDependencyTarget> &dependencies() { return d_dependencies; }

    const std::pmr::string &contentName() const { return d_contentName; }
    const ContentType::Value &contentType() const { return d_contentType; }
    const std::pmr::string &version() const { return d_version; }
    const std::pmr::vector<AugmentationDependencyTarget> &dependencies() const { return d_dependencies; }

    // The fields in order, for the walk, assignment and equality.
    auto fields() { return std::tie(d_contentName, d_contentType, d_version, d_dependencies); }
    auto fields() const { return std::tie(d_contentName, d_contentType, d_version, d_dependencies); }

    // The bracketed form, each field under its name.
    std::ostream &print(std::ostream &stream, int level = 0,
                        int spacesPerLevel = 4) const;

  private:
    std::pmr::string d_contentName;
    ContentType::Value d_contentType;
    std::pmr::string d_version;
    std::pmr::vector<AugmentationDependencyTarget> d_dependencies;
};

}  // namespace corvane

#endif
