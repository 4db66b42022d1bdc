#ifndef INCLUDED_CORVANE_AUGMENTATIONDEPENDENCYTARGET
#define INCLUDED_CORVANE_AUGMENTATIONDEPENDENCYTARGET

// Message type `AugmentationDependencyTarget` of the resolution service.  One
// extra dependency of an augmented content version.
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
//   corvane::AugmentationDependencyTarget value(allocator);
//   value.name();  value.print(stream, 0, -1);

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

class AugmentationDependencyTarget {
  public:
    typedef std::pmr::polymorphic_allocator<char> allocator_type;

    static constexpr int k_CODEC_CATEGORY = kofber::CodecCategory::e_SEQUENCE;

    enum {
        e_ATTRIBUTE_ID_NAME = 0,
        e_ATTRIBUTE_ID_TYPE = 1,
        e_ATTRIBUTE_ID_MIN_VERSION = 2,
        e_ATTRIBUTE_ID_FOLLOW = 3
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
    explicit AugmentationDependencyTarget(kyrma::Allocator *basicAllocator = nullptr);
    explicit AugmentationDependencyTarget(const allocator_type &allocator);
    AugmentationDependencyTarget(const AugmentationDependencyTarget &original,
                                 kyrma::Allocator *basicAllocator = nullptr);
    AugmentationDependencyTarget(const AugmentationDependencyTarget &original, const allocator_type &allocator);
    AugmentationDependencyTarget(AugmentationDependencyTarget &&original) noexcept = default;
    AugmentationDependencyTarget(AugmentationDependencyTarget &&original, const allocator_type &allocator);
    ~AugmentationDependencyTarget();

    // Assigns the fields; this value keeps its allocator.
    AugmentationDependencyTarget &operator=(const AugmentationDependencyTarget &rhs);
    AugmentationDependencyTarget &operator=(AugmentationDependencyTarget &&rhs);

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
    std::pmr::string &name() { return d_name; }
    ContentType::Value &type() { return d_type; }
    std::pmr::string &minVersion() { return d_minVersion; }
    std::optional<bool> &follow() { return d_follow; }

    const std::pmr::string &name() const { return d_name; }
    const ContentType::Value &type() const { return d_type; }
    const std::pmr::string &minVersion() const { return d_minVersion; }
    const std::optional<bool> &follow() const { return d_follow; }

    // The bracketed form, each field under its name.
    std::ostream &print(std::ostream &stream, int level = 0,
                        int spacesPerLevel = 4) const;

    allocator_type get_allocator() const { return d_allocator; }

  private:
    allocator_type d_allocator;
    std::pmr::string d_name;
    ContentType::Value d_type;
    std::pmr::string d_minVersion;
    std::optional<bool> d_follow;
};

// Whether the two values are the same.
bool operator==(const AugmentationDependencyTarget &lhs, const AugmentationDependencyTarget &rhs);
inline bool operator!=(const AugmentationDependencyTarget &lhs, const AugmentationDependencyTarget &rhs)
{
    return !(lhs == rhs);
}

// `value.print(stream, 0, -1)`.
std::ostream &operator<<(std::ostream &stream, const AugmentationDependencyTarget &value);

// ==========================================================================
//                         inline definitions
// ==========================================================================

template <class VISITOR>
int AugmentationDependencyTarget::manipulateAttributes(VISITOR &&visitor)
{
    int rc = 0;
    if ((rc = visitor(d_name, k_ATTRIBUTE_INFO[0])) != 0) {
        return rc;
    }
    if ((rc = visitor(d_type, k_ATTRIBUTE_INFO[1])) != 0) {
        return rc;
    }
    if ((rc = visitor(d_minVersion, k_ATTRIBUTE_INFO[2])) != 0) {
        return rc;
    }
    if ((rc = visitor(d_follow, k_ATTRIBUTE_INFO[3])) != 0) {
        return rc;
    }
    return rc;
}

template <class VISITOR>
int AugmentationDependencyTarget::accessAttributes(VISITOR &&visitor) const
{
    int rc = 0;
    if ((rc = visitor(d_name, k_ATTRIBUTE_INFO[0])) != 0) {
        return rc;
    }
    if ((rc = visitor(d_type, k_ATTRIBUTE_INFO[1])) != 0) {
        return rc;
    }
    if ((rc = visitor(d_minVersion, k_ATTRIBUTE_INFO[2])) != 0) {
        return rc;
    }
    if ((rc = visitor(d_follow, k_ATTRIBUTE_INFO[3])) != 0) {
        return rc;
    }
    return rc;
}

template <class VISITOR>
int AugmentationDependencyTarget::manipulateAttribute(VISITOR &&visitor, int id)
{
    switch (id) {
      case e_ATTRIBUTE_ID_NAME:
        return visitor(d_name, k_ATTRIBUTE_INFO[0]);
      case e_ATTRIBUTE_ID_TYPE:
        return visitor(d_type, k_ATTRIBUTE_INFO[1]);
      case e_ATTRIBUTE_ID_MIN_VERSION:
        return visitor(d_minVersion, k_ATTRIBUTE_INFO[2]);
      case e_ATTRIBUTE_ID_FOLLOW:
        return visitor(d_follow, k_ATTRIBUTE_INFO[3]);
      default:
        return -1;
    }
}

template <class VISITOR>
int AugmentationDependencyTarget::manipulateAttribute(VISITOR   &&visitor,
                                                        const char *name,
                                                        int         nameLength)
{
    const kofber::MemberInfo *info = lookupAttributeInfo(name, nameLength);
    return info ? manipulateAttribute(visitor, info->id) : -1;
}

template <class VISITOR>
int AugmentationDependencyTarget::accessAttribute(VISITOR &&visitor, int id) const
{
    switch (id) {
      case e_ATTRIBUTE_ID_NAME:
        return visitor(d_name, k_ATTRIBUTE_INFO[0]);
      case e_ATTRIBUTE_ID_TYPE:
        return visitor(d_type, k_ATTRIBUTE_INFO[1]);
      case e_ATTRIBUTE_ID_MIN_VERSION:
        return visitor(d_minVersion, k_ATTRIBUTE_INFO[2]);
      case e_ATTRIBUTE_ID_FOLLOW:
        return visitor(d_follow, k_ATTRIBUTE_INFO[3]);
      default:
        return -1;
    }
}

template <class VISITOR>
int AugmentationDependencyTarget::accessAttribute(VISITOR   &&visitor,
                                                    const char *name,
                                                    int         nameLength) const
{
    const kofber::MemberInfo *info = lookupAttributeInfo(name, nameLength);
    return info ? accessAttribute(visitor, info->id) : -1;
}

}  // namespace corvane

#endif
