#ifndef INCLUDED_CORVANE_RESOLUTIONAUGMENTATION
#define INCLUDED_CORVANE_RESOLUTIONAUGMENTATION

// Message type `ResolutionAugmentation` of the resolution service.  Declares
// extra dependencies of one content version.
//
// A record of the codec type protocol (kofber_codectype.h): its fields in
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
#include <corvane_messageutil.h>

#include <kofber_codectype.h>
#include <kofber_memberinfo.h>

#include <cstdint>
#include <iosfwd>
#include <memory_resource>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kyrma {
class Allocator;
}

namespace corvane {

class ResolutionAugmentation {
  public:
    typedef std::pmr::polymorphic_allocator<char> allocator_type;

    static constexpr int k_CODEC_CATEGORY = kofber::CodecCategory::e_SEQUENCE;

    enum {
        e_ATTRIBUTE_ID_CONTENT_NAME = 0,
        e_ATTRIBUTE_ID_CONTENT_TYPE = 1,
        e_ATTRIBUTE_ID_VERSION = 2,
        e_ATTRIBUTE_ID_DEPENDENCIES = 3
    };

    static constexpr int k_NUM_ATTRIBUTES = 4;

    static const char               k_CLASS_NAME[];
    static const kofber::MemberInfo k_ATTRIBUTE_INFO[k_NUM_ATTRIBUTES];

    // The information of the attribute with `id`, or with the element
    // name `name` of `nameLength` bytes; null when there is none.
    static const kofber::MemberInfo *lookupAttributeInfo(int id);
    static const kofber::MemberInfo *lookupAttributeInfo(const char *name,
                                                         int nameLength);

    // Every field at its default.
    explicit ResolutionAugmentation(kyrma::Allocator *basicAllocator = nullptr);
    explicit ResolutionAugmentation(const allocator_type &allocator);
    ResolutionAugmentation(const ResolutionAugmentation &original,
                           kyrma::Allocator *basicAllocator = nullptr);
    ResolutionAugmentation(const ResolutionAugmentation &original, const allocator_type &allocator);
    ResolutionAugmentation(ResolutionAugmentation &&original) noexcept = default;
    ResolutionAugmentation(ResolutionAugmentation &&original, const allocator_type &allocator);
    ~ResolutionAugmentation();

    // Assigns the fields; this value keeps its allocator.
    ResolutionAugmentation &operator=(const ResolutionAugmentation &rhs);
    ResolutionAugmentation &operator=(ResolutionAugmentation &&rhs);

    // Back to the defaults.
    void reset();

    // The codec walk: `visitor(field, info)` per field in order, stopping
    // at the first non-zero result (returned); by id or name -1 when
    // there is no such field.
    template <class VISITOR>
    int manipulateAttributes(VISITOR &&visitor);
    template <class VISITOR>
    int manipulateAttribute(VISITOR &&visitor, int id);
    template <class VISITOR>
    int manipulateAttribute(VISITOR &&visitor, const char *name, int nameLength);
    template <class VISITOR>
    int accessAttributes(VISITOR &&visitor) const;
    template <class VISITOR>
    int accessAttribute(VISITOR &&visitor, int id) const;
    template <class VISITOR>
    int accessAttribute(VISITOR &&visitor, const char *name, int nameLength) const;

    // The fields.
    std::pmr::string &contentName() { return d_contentName; }
    ContentType::Value &contentType() { return d_contentType; }
    std::pmr::string &version() { return d_version; }
    std::pmr::vector<AugmentationDependencyTarget> &dependencies() { return d_dependencies; }

    const std::pmr::string &contentName() const { return d_contentName; }
    const ContentType::Value &contentType() const { return d_contentType; }
    const std::pmr::string &version() const { return d_version; }
    const std::pmr::vector<AugmentationDependencyTarget> &dependencies() const { return d_dependencies; }

    // The bracketed form, each field under its name.
    std::ostream &print(std::ostream &stream, int level = 0,
                        int spacesPerLevel = 4) const;

    allocator_type get_allocator() const { return d_allocator; }

  private:
    allocator_type d_allocator;
    std::pmr::string d_contentName;
    ContentType::Value d_contentType;
    std::pmr::string d_version;
    std::pmr::vector<AugmentationDependencyTarget> d_dependencies;
};

// Whether the two values are the same.
bool operator==(const ResolutionAugmentation &lhs, const ResolutionAugmentation &rhs);
inline bool operator!=(const ResolutionAugmentation &lhs, const ResolutionAugmentation &rhs)
{
    return !(lhs == rhs);
}

// `value.print(stream, 0, -1)`.
std::ostream &operator<<(std::ostream &stream, const ResolutionAugmentation &value);

// ==========================================================================
//                         inline definitions
// ==========================================================================

template <class VISITOR>
int ResolutionAugmentation::manipulateAttributes(VISITOR &&visitor)
{
    int rc = 0;
    if ((rc = visitor(d_contentName, k_ATTRIBUTE_INFO[0])) != 0) {
        return rc;
    }
    if ((rc = visitor(d_contentType, k_ATTRIBUTE_INFO[1])) != 0) {
        return rc;
    }
    if ((rc = visitor(d_version, k_ATTRIBUTE_INFO[2])) != 0) {
        return rc;
    }
    if ((rc = visitor(d_dependencies, k_ATTRIBUTE_INFO[3])) != 0) {
        return rc;
    }
    return rc;
}

template <class VISITOR>
int ResolutionAugmentation::accessAttributes(VISITOR &&visitor) const
{
    int rc = 0;
    if ((rc = visitor(d_contentName, k_ATTRIBUTE_INFO[0])) != 0) {
        return rc;
    }
    if ((rc = visitor(d_contentType, k_ATTRIBUTE_INFO[1])) != 0) {
        return rc;
    }
    if ((rc = visitor(d_version, k_ATTRIBUTE_INFO[2])) != 0) {
        return rc;
    }
    if ((rc = visitor(d_dependencies, k_ATTRIBUTE_INFO[3])) != 0) {
        return rc;
    }
    return rc;
}

template <class VISITOR>
int ResolutionAugmentation::manipulateAttribute(VISITOR &&visitor, int id)
{
    switch (id) {
      case e_ATTRIBUTE_ID_CONTENT_NAME:
        return visitor(d_contentName, k_ATTRIBUTE_INFO[0]);
      case e_ATTRIBUTE_ID_CONTENT_TYPE:
        return visitor(d_contentType, k_ATTRIBUTE_INFO[1]);
      case e_ATTRIBUTE_ID_VERSION:
        return visitor(d_version, k_ATTRIBUTE_INFO[2]);
      case e_ATTRIBUTE_ID_DEPENDENCIES:
        return visitor(d_dependencies, k_ATTRIBUTE_INFO[3]);
      default:
        return -1;
    }
}

template <class VISITOR>
int ResolutionAugmentation::manipulateAttribute(VISITOR   &&visitor,
                                                  const char *name,
                                                  int         nameLength)
{
    const kofber::MemberInfo *info = lookupAttributeInfo(name, nameLength);
    return info ? manipulateAttribute(visitor, info->id) : -1;
}

template <class VISITOR>
int ResolutionAugmentation::accessAttribute(VISITOR &&visitor, int id) const
{
    switch (id) {
      case e_ATTRIBUTE_ID_CONTENT_NAME:
        return visitor(d_contentName, k_ATTRIBUTE_INFO[0]);
      case e_ATTRIBUTE_ID_CONTENT_TYPE:
        return visitor(d_contentType, k_ATTRIBUTE_INFO[1]);
      case e_ATTRIBUTE_ID_VERSION:
        return visitor(d_version, k_ATTRIBUTE_INFO[2]);
      case e_ATTRIBUTE_ID_DEPENDENCIES:
        return visitor(d_dependencies, k_ATTRIBUTE_INFO[3]);
      default:
        return -1;
    }
}

template <class VISITOR>
int ResolutionAugmentation::accessAttribute(VISITOR   &&visitor,
                                              const char *name,
                                              int         nameLength) const
{
    const kofber::MemberInfo *info = lookupAttributeInfo(name, nameLength);
    return info ? accessAttribute(visitor, info->id) : -1;
}

}  // namespace corvane

#endif
