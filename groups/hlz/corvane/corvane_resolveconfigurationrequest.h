#ifndef INCLUDED_CORVANE_RESOLVECONFIGURATIONREQUEST
#define INCLUDED_CORVANE_RESOLVECONFIGURATIONREQUEST

// Message type `ResolveConfigurationRequest` of the resolution service.  Asks
// for the configurations of release groups.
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
//   corvane::ResolveConfigurationRequest value(allocator);
//   value.releaseGroups();  value.print(stream, 0, -1);

#include <corvane_resolutionreleasegroup.h>
#include <corvane_resolveoptions.h>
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

class ResolveConfigurationRequest {
  public:
    typedef std::pmr::polymorphic_allocator<char> allocator_type;

    static constexpr int k_CODEC_CATEGORY = kofber::CodecCategory::e_SEQUENCE;

    enum {
        e_ATTRIBUTE_ID_RELEASE_GROUPS = 0,
        e_ATTRIBUTE_ID_OPTIONS = 1,
        e_ATTRIBUTE_ID_CONFIGURATION_RESOLUTION_KEY = 2,
        e_ATTRIBUTE_ID_CACHE_VERIFY_KEY = 3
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
    explicit ResolveConfigurationRequest(kyrma::Allocator *basicAllocator = nullptr);
    explicit ResolveConfigurationRequest(const allocator_type &allocator);
    ResolveConfigurationRequest(const ResolveConfigurationRequest &original,
                                kyrma::Allocator *basicAllocator = nullptr);
    ResolveConfigurationRequest(const ResolveConfigurationRequest &original, const allocator_type &allocator);
    ResolveConfigurationRequest(ResolveConfigurationRequest &&original) noexcept = default;
    ResolveConfigurationRequest(ResolveConfigurationRequest &&original, const allocator_type &allocator);
    ~ResolveConfigurationRequest();

    // Assigns the fields; this value keeps its allocator.
    ResolveConfigurationRequest &operator=(const ResolveConfigurationRequest &rhs);
    ResolveConfigurationRequest &operator=(ResolveConfigurationRequest &&rhs);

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
    std::pmr::vector<ResolutionReleaseGroup> &releaseGroups() { return d_releaseGroups; }
    ResolveOptions &options() { return d_options; }
    std::optional<std::pmr::string> &configurationResolutionKey() { return d_configurationResolutionKey; }
    std::optional<std::pmr::string> &cacheVerifyKey() { return d_cacheVerifyKey; }

    const std::pmr::vector<ResolutionReleaseGroup> &releaseGroups() const { return d_releaseGroups; }
    const ResolveOptions &options() const { return d_options; }
    const std::optional<std::pmr::string> &configurationResolutionKey() const { return d_configurationResolutionKey; }
    const std::optional<std::pmr::string> &cacheVerifyKey() const { return d_cacheVerifyKey; }

    // The bracketed form, each field under its name.
    std::ostream &print(std::ostream &stream, int level = 0,
                        int spacesPerLevel = 4) const;

    allocator_type get_allocator() const { return d_allocator; }

  private:
    allocator_type d_allocator;
    std::pmr::vector<ResolutionReleaseGroup> d_releaseGroups;
    ResolveOptions d_options;
    std::optional<std::pmr::string> d_configurationResolutionKey;
    std::optional<std::pmr::string> d_cacheVerifyKey;
};

// Whether the two values are the same.
bool operator==(const ResolveConfigurationRequest &lhs, const ResolveConfigurationRequest &rhs);
inline bool operator!=(const ResolveConfigurationRequest &lhs, const ResolveConfigurationRequest &rhs)
{
    return !(lhs == rhs);
}

// `value.print(stream, 0, -1)`.
std::ostream &operator<<(std::ostream &stream, const ResolveConfigurationRequest &value);

// ==========================================================================
//                         inline definitions
// ==========================================================================

template <class VISITOR>
int ResolveConfigurationRequest::manipulateAttributes(VISITOR &&visitor)
{
    int rc = 0;
    if ((rc = visitor(d_releaseGroups, k_ATTRIBUTE_INFO[0])) != 0) {
        return rc;
    }
    if ((rc = visitor(d_options, k_ATTRIBUTE_INFO[1])) != 0) {
        return rc;
    }
    if ((rc = visitor(d_configurationResolutionKey, k_ATTRIBUTE_INFO[2])) != 0) {
        return rc;
    }
    if ((rc = visitor(d_cacheVerifyKey, k_ATTRIBUTE_INFO[3])) != 0) {
        return rc;
    }
    return rc;
}

template <class VISITOR>
int ResolveConfigurationRequest::accessAttributes(VISITOR &&visitor) const
{
    int rc = 0;
    if ((rc = visitor(d_releaseGroups, k_ATTRIBUTE_INFO[0])) != 0) {
        return rc;
    }
    if ((rc = visitor(d_options, k_ATTRIBUTE_INFO[1])) != 0) {
        return rc;
    }
    if ((rc = visitor(d_configurationResolutionKey, k_ATTRIBUTE_INFO[2])) != 0) {
        return rc;
    }
    if ((rc = visitor(d_cacheVerifyKey, k_ATTRIBUTE_INFO[3])) != 0) {
        return rc;
    }
    return rc;
}

template <class VISITOR>
int ResolveConfigurationRequest::manipulateAttribute(VISITOR &&visitor, int id)
{
    switch (id) {
      case e_ATTRIBUTE_ID_RELEASE_GROUPS:
        return visitor(d_releaseGroups, k_ATTRIBUTE_INFO[0]);
      case e_ATTRIBUTE_ID_OPTIONS:
        return visitor(d_options, k_ATTRIBUTE_INFO[1]);
      case e_ATTRIBUTE_ID_CONFIGURATION_RESOLUTION_KEY:
        return visitor(d_configurationResolutionKey, k_ATTRIBUTE_INFO[2]);
      case e_ATTRIBUTE_ID_CACHE_VERIFY_KEY:
        return visitor(d_cacheVerifyKey, k_ATTRIBUTE_INFO[3]);
      default:
        return -1;
    }
}

template <class VISITOR>
int ResolveConfigurationRequest::manipulateAttribute(VISITOR   &&visitor,
                                                       const char *name,
                                                       int         nameLength)
{
    const kofber::MemberInfo *info = lookupAttributeInfo(name, nameLength);
    return info ? manipulateAttribute(visitor, info->id) : -1;
}

template <class VISITOR>
int ResolveConfigurationRequest::accessAttribute(VISITOR &&visitor, int id) const
{
    switch (id) {
      case e_ATTRIBUTE_ID_RELEASE_GROUPS:
        return visitor(d_releaseGroups, k_ATTRIBUTE_INFO[0]);
      case e_ATTRIBUTE_ID_OPTIONS:
        return visitor(d_options, k_ATTRIBUTE_INFO[1]);
      case e_ATTRIBUTE_ID_CONFIGURATION_RESOLUTION_KEY:
        return visitor(d_configurationResolutionKey, k_ATTRIBUTE_INFO[2]);
      case e_ATTRIBUTE_ID_CACHE_VERIFY_KEY:
        return visitor(d_cacheVerifyKey, k_ATTRIBUTE_INFO[3]);
      default:
        return -1;
    }
}

template <class VISITOR>
int ResolveConfigurationRequest::accessAttribute(VISITOR   &&visitor,
                                                   const char *name,
                                                   int         nameLength) const
{
    const kofber::MemberInfo *info = lookupAttributeInfo(name, nameLength);
    return info ? accessAttribute(visitor, info->id) : -1;
}

}  // namespace corvane

#endif
