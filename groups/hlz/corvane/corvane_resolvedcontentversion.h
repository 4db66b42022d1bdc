#ifndef INCLUDED_CORVANE_RESOLVEDCONTENTVERSION
#define INCLUDED_CORVANE_RESOLVEDCONTENTVERSION

// Message type `ResolvedContentVersion` of the resolution service.  One
// resolved version; for a BUNDLE, `typeData` is the content hash of its
// archive.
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
//   corvane::ResolvedContentVersion value(allocator);
//   value.contentId();  value.print(stream, 0, -1);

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

class ResolvedContentVersion {
  public:
    typedef std::pmr::polymorphic_allocator<char> allocator_type;

    static constexpr int k_CODEC_CATEGORY = kofber::CodecCategory::e_SEQUENCE;

    enum {
        e_ATTRIBUTE_ID_CONTENT_ID = 0,
        e_ATTRIBUTE_ID_VERSION_ID = 1,
        e_ATTRIBUTE_ID_CONTENT_NAME = 2,
        e_ATTRIBUTE_ID_CONTENT_TYPE = 3,
        e_ATTRIBUTE_ID_VERSION = 4,
        e_ATTRIBUTE_ID_IS_DEPRECATED = 5,
        e_ATTRIBUTE_ID_TYPE_DATA = 6
    };

    static constexpr int k_NUM_ATTRIBUTES = 7;

    static const char               k_CLASS_NAME[];
    static const kofber::MemberInfo k_ATTRIBUTE_INFO[k_NUM_ATTRIBUTES];

    // The information of the attribute with `id`, or with the element
    // name `name` of `nameLength` bytes; null when there is none.
    static const kofber::MemberInfo *lookupAttributeInfo(int id);
    static const kofber::MemberInfo *lookupAttributeInfo(const char *name,
                                                         int nameLength);

    // Every field at its default.
    explicit ResolvedContentVersion(kyrma::Allocator *basicAllocator = nullptr);
    explicit ResolvedContentVersion(const allocator_type &allocator);
    ResolvedContentVersion(const ResolvedContentVersion &original,
                           kyrma::Allocator *basicAllocator = nullptr);
    ResolvedContentVersion(const ResolvedContentVersion &original, const allocator_type &allocator);
    ResolvedContentVersion(ResolvedContentVersion &&original) noexcept = default;
    ResolvedContentVersion(ResolvedContentVersion &&original, const allocator_type &allocator);
    ~ResolvedContentVersion();

    // Assigns the fields; this value keeps its allocator.
    ResolvedContentVersion &operator=(const ResolvedContentVersion &rhs);
    ResolvedContentVersion &operator=(ResolvedContentVersion &&rhs);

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
    std::int64_t &contentId() { return d_contentId; }
    std::int64_t &versionId() { return d_versionId; }
    std::pmr::string &contentName() { return d_contentName; }
    ContentType::Value &contentType() { return d_contentType; }
    std::pmr::string &version() { return d_version; }
    bool &isDeprecated() { return d_isDeprecated; }
    std::pmr::string &typeData() { return d_typeData; }

    const std::int64_t &contentId() const { return d_contentId; }
    const std::int64_t &versionId() const { return d_versionId; }
    const std::pmr::string &contentName() const { return d_contentName; }
    const ContentType::Value &contentType() const { return d_contentType; }
    const std::pmr::string &version() const { return d_version; }
    const bool &isDeprecated() const { return d_isDeprecated; }
    const std::pmr::string &typeData() const { return d_typeData; }

    // The bracketed form, each field under its name.
    std::ostream &print(std::ostream &stream, int level = 0,
                        int spacesPerLevel = 4) const;

    allocator_type get_allocator() const { return d_allocator; }

  private:
    allocator_type d_allocator;
    std::int64_t d_contentId;
    std::int64_t d_versionId;
    std::pmr::string d_contentName;
    ContentType::Value d_contentType;
    std::pmr::string d_version;
    bool d_isDeprecated;
    std::pmr::string d_typeData;
};

// Whether the two values are the same.
bool operator==(const ResolvedContentVersion &lhs, const ResolvedContentVersion &rhs);
inline bool operator!=(const ResolvedContentVersion &lhs, const ResolvedContentVersion &rhs)
{
    return !(lhs == rhs);
}

// `value.print(stream, 0, -1)`.
std::ostream &operator<<(std::ostream &stream, const ResolvedContentVersion &value);

// ==========================================================================
//                         inline definitions
// ==========================================================================

template <class VISITOR>
int ResolvedContentVersion::manipulateAttributes(VISITOR &&visitor)
{
    int rc = 0;
    if ((rc = visitor(d_contentId, k_ATTRIBUTE_INFO[0])) != 0) {
        return rc;
    }
    if ((rc = visitor(d_versionId, k_ATTRIBUTE_INFO[1])) != 0) {
        return rc;
    }
    if ((rc = visitor(d_contentName, k_ATTRIBUTE_INFO[2])) != 0) {
        return rc;
    }
    if ((rc = visitor(d_contentType, k_ATTRIBUTE_INFO[3])) != 0) {
        return rc;
    }
    if ((rc = visitor(d_version, k_ATTRIBUTE_INFO[4])) != 0) {
        return rc;
    }
    if ((rc = visitor(d_isDeprecated, k_ATTRIBUTE_INFO[5])) != 0) {
        return rc;
    }
    if ((rc = visitor(d_typeData, k_ATTRIBUTE_INFO[6])) != 0) {
        return rc;
    }
    return rc;
}

template <class VISITOR>
int ResolvedContentVersion::accessAttributes(VISITOR &&visitor) const
{
    int rc = 0;
    if ((rc = visitor(d_contentId, k_ATTRIBUTE_INFO[0])) != 0) {
        return rc;
    }
    if ((rc = visitor(d_versionId, k_ATTRIBUTE_INFO[1])) != 0) {
        return rc;
    }
    if ((rc = visitor(d_contentName, k_ATTRIBUTE_INFO[2])) != 0) {
        return rc;
    }
    if ((rc = visitor(d_contentType, k_ATTRIBUTE_INFO[3])) != 0) {
        return rc;
    }
    if ((rc = visitor(d_version, k_ATTRIBUTE_INFO[4])) != 0) {
        return rc;
    }
    if ((rc = visitor(d_isDeprecated, k_ATTRIBUTE_INFO[5])) != 0) {
        return rc;
    }
    if ((rc = visitor(d_typeData, k_ATTRIBUTE_INFO[6])) != 0) {
        return rc;
    }
    return rc;
}

template <class VISITOR>
int ResolvedContentVersion::manipulateAttribute(VISITOR &&visitor, int id)
{
    switch (id) {
      case e_ATTRIBUTE_ID_CONTENT_ID:
        return visitor(d_contentId, k_ATTRIBUTE_INFO[0]);
      case e_ATTRIBUTE_ID_VERSION_ID:
        return visitor(d_versionId, k_ATTRIBUTE_INFO[1]);
      case e_ATTRIBUTE_ID_CONTENT_NAME:
        return visitor(d_contentName, k_ATTRIBUTE_INFO[2]);
      case e_ATTRIBUTE_ID_CONTENT_TYPE:
        return visitor(d_contentType, k_ATTRIBUTE_INFO[3]);
      case e_ATTRIBUTE_ID_VERSION:
        return visitor(d_version, k_ATTRIBUTE_INFO[4]);
      case e_ATTRIBUTE_ID_IS_DEPRECATED:
        return visitor(d_isDeprecated, k_ATTRIBUTE_INFO[5]);
      case e_ATTRIBUTE_ID_TYPE_DATA:
        return visitor(d_typeData, k_ATTRIBUTE_INFO[6]);
      default:
        return -1;
    }
}

template <class VISITOR>
int ResolvedContentVersion::manipulateAttribute(VISITOR   &&visitor,
                                                  const char *name,
                                                  int         nameLength)
{
    const kofber::MemberInfo *info = lookupAttributeInfo(name, nameLength);
    return info ? manipulateAttribute(visitor, info->id) : -1;
}

template <class VISITOR>
int ResolvedContentVersion::accessAttribute(VISITOR &&visitor, int id) const
{
    switch (id) {
      case e_ATTRIBUTE_ID_CONTENT_ID:
        return visitor(d_contentId, k_ATTRIBUTE_INFO[0]);
      case e_ATTRIBUTE_ID_VERSION_ID:
        return visitor(d_versionId, k_ATTRIBUTE_INFO[1]);
      case e_ATTRIBUTE_ID_CONTENT_NAME:
        return visitor(d_contentName, k_ATTRIBUTE_INFO[2]);
      case e_ATTRIBUTE_ID_CONTENT_TYPE:
        return visitor(d_contentType, k_ATTRIBUTE_INFO[3]);
      case e_ATTRIBUTE_ID_VERSION:
        return visitor(d_version, k_ATTRIBUTE_INFO[4]);
      case e_ATTRIBUTE_ID_IS_DEPRECATED:
        return visitor(d_isDeprecated, k_ATTRIBUTE_INFO[5]);
      case e_ATTRIBUTE_ID_TYPE_DATA:
        return visitor(d_typeData, k_ATTRIBUTE_INFO[6]);
      default:
        return -1;
    }
}

template <class VISITOR>
int ResolvedContentVersion::accessAttribute(VISITOR   &&visitor,
                                              const char *name,
                                              int         nameLength) const
{
    const kofber::MemberInfo *info = lookupAttributeInfo(name, nameLength);
    return info ? accessAttribute(visitor, info->id) : -1;
}

}  // namespace corvane

#endif
