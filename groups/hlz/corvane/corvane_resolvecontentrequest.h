#ifndef INCLUDED_CORVANE_RESOLVECONTENTREQUEST
#define INCLUDED_CORVANE_RESOLVECONTENTREQUEST

// Message type `ResolveContentRequest` of the resolution service.  Asks which
// versions the listed contents and their dependencies resolve to.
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
//   corvane::ResolveContentRequest value(allocator);
//   value.content();  value.print(stream, 0, -1);

#include <corvane_resolutioncontent.h>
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

class ResolveContentRequest {
  public:
    typedef std::pmr::polymorphic_allocator<char> allocator_type;

    static constexpr int k_CODEC_CATEGORY = kofber::CodecCategory::e_SEQUENCE;

    enum {
        e_ATTRIBUTE_ID_CONTENT = 0,
        e_ATTRIBUTE_ID_OPTIONS = 1,
        e_ATTRIBUTE_ID_RESOLUTION_KEY = 2,
        e_ATTRIBUTE_ID_CACHE_VERIFY_KEY = 3,
        e_ATTRIBUTE_ID_GET_CONFIGURATIONS = 4,
        e_ATTRIBUTE_ID_CONFIGURATION_RESOLUTION_KEY = 5
    };

    static constexpr int k_NUM_ATTRIBUTES = 6;

    static const char               k_CLASS_NAME[];
    static const kofber::MemberInfo k_ATTRIBUTE_INFO[k_NUM_ATTRIBUTES];

    // The information of the attribute with `id`, or with the element
    // name `name` of `nameLength` bytes; null when there is none.
    static const kofber::MemberInfo *lookupAttributeInfo(int id);
    static const kofber::MemberInfo *lookupAttributeInfo(const char *name,
                                                         int nameLength);

    // Every field at its default.
    explicit ResolveContentRequest(kyrma::Allocator *basicAllocator = nullptr);
    explicit ResolveContentRequest(const allocator_type &allocator);
    ResolveContentRequest(const ResolveContentRequest &original,
                          kyrma::Allocator *basicAllocator = nullptr);
    ResolveContentRequest(const ResolveContentRequest &original, const allocator_type &allocator);
    ResolveContentRequest(ResolveContentRequest &&original) noexcept = default;
    ResolveContentRequest(ResolveContentRequest &&original, const allocator_type &allocator);
    ~ResolveContentRequest();

    // Assigns the fields; this value keeps its allocator.
    ResolveContentRequest &operator=(const ResolveContentRequest &rhs);
    ResolveContentRequest &operator=(ResolveContentRequest &&rhs);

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
    std::pmr::vector<ResolutionContent> &content() { return d_content; }
    ResolveOptions &options() { return d_options; }
    std::optional<std::pmr::string> &resolutionKey() { return d_resolutionKey; }
    std::optional<std::pmr::string> &cacheVerifyKey() { return d_cacheVerifyKey; }
    std::optional<bool> &getConfigurations() { return d_getConfigurations; }
    std::optional<std::pmr::string> &configurationResolutionKey() { return d_configurationResolutionKey; }

    const std::pmr::vector<ResolutionContent> &content() const { return d_content; }
    const ResolveOptions &options() const { return d_options; }
    const std::optional<std::pmr::string> &resolutionKey() const { return d_resolutionKey; }
    const std::optional<std::pmr::string> &cacheVerifyKey() const { return d_cacheVerifyKey; }
    const std::optional<bool> &getConfigurations() const { return d_getConfigurations; }
    const std::optional<std::pmr::string> &configurationResolutionKey() const { return d_configurationResolutionKey; }

    // The bracketed form, each field under its name.
    std::ostream &print(std::ostream &stream, int level = 0,
                        int spacesPerLevel = 4) const;

    allocator_type get_allocator() const { return d_allocator; }

  private:
    allocator_type d_allocator;
    std::pmr::vector<ResolutionContent> d_content;
    ResolveOptions d_options;
    std::optional<std::pmr::string> d_resolutionKey;
    std::optional<std::pmr::string> d_cacheVerifyKey;
    std::optional<bool> d_getConfigurations;
    std::optional<std::pmr::string> d_configurationResolutionKey;
};

// Whether the two values are the same.
bool operator==(const ResolveContentRequest &lhs, const ResolveContentRequest &rhs);
inline bool operator!=(const ResolveContentRequest &lhs, const ResolveContentRequest &rhs)
{
    return !(lhs == rhs);
}

// `value.print(stream, 0, -1)`.
std::ostream &operator<<(std::ostream &stream, const ResolveContentRequest &value);

// ==========================================================================
//                         inline definitions
// ==========================================================================

template <class VISITOR>
int ResolveContentRequest::manipulateAttributes(VISITOR &&visitor)
{
    int rc = 0;
    if ((rc = visitor(d_content, k_ATTRIBUTE_INFO[0])) != 0) {
        return rc;
    }
    if ((rc = visitor(d_options, k_ATTRIBUTE_INFO[1])) != 0) {
        return rc;
    }
    if ((rc = visitor(d_resolutionKey, k_ATTRIBUTE_INFO[2])) != 0) {
        return rc;
    }
    if ((rc = visitor(d_cacheVerifyKey, k_ATTRIBUTE_INFO[3])) != 0) {
        return rc;
    }
    if ((rc = visitor(d_getConfigurations, k_ATTRIBUTE_INFO[4])) != 0) {
        return rc;
    }
    if ((rc = visitor(d_configurationResolutionKey, k_ATTRIBUTE_INFO[5])) != 0) {
        return rc;
    }
    return rc;
}

template <class VISITOR>
int ResolveContentRequest::accessAttributes(VISITOR &&visitor) const
{
    int rc = 0;
    if ((rc = visitor(d_content, k_ATTRIBUTE_INFO[0])) != 0) {
        return rc;
    }
    if ((rc = visitor(d_options, k_ATTRIBUTE_INFO[1])) != 0) {
        return rc;
    }
    if ((rc = visitor(d_resolutionKey, k_ATTRIBUTE_INFO[2])) != 0) {
        return rc;
    }
    if ((rc = visitor(d_cacheVerifyKey, k_ATTRIBUTE_INFO[3])) != 0) {
        return rc;
    }
    if ((rc = visitor(d_getConfigurations, k_ATTRIBUTE_INFO[4])) != 0) {
        return rc;
    }
    if ((rc = visitor(d_configurationResolutionKey, k_ATTRIBUTE_INFO[5])) != 0) {
        return rc;
    }
    return rc;
}

template <class VISITOR>
int ResolveContentRequest::manipulateAttribute(VISITOR &&visitor, int id)
{
    switch (id) {
      case e_ATTRIBUTE_ID_CONTENT:
        return visitor(d_content, k_ATTRIBUTE_INFO[0]);
      case e_ATTRIBUTE_ID_OPTIONS:
        return visitor(d_options, k_ATTRIBUTE_INFO[1]);
      case e_ATTRIBUTE_ID_RESOLUTION_KEY:
        return visitor(d_resolutionKey, k_ATTRIBUTE_INFO[2]);
      case e_ATTRIBUTE_ID_CACHE_VERIFY_KEY:
        return visitor(d_cacheVerifyKey, k_ATTRIBUTE_INFO[3]);
      case e_ATTRIBUTE_ID_GET_CONFIGURATIONS:
        return visitor(d_getConfigurations, k_ATTRIBUTE_INFO[4]);
      case e_ATTRIBUTE_ID_CONFIGURATION_RESOLUTION_KEY:
        return visitor(d_configurationResolutionKey, k_ATTRIBUTE_INFO[5]);
      default:
        return -1;
    }
}

template <class VISITOR>
int ResolveContentRequest::manipulateAttribute(VISITOR   &&visitor,
                                                 const char *name,
                                                 int         nameLength)
{
    const kofber::MemberInfo *info = lookupAttributeInfo(name, nameLength);
    return info ? manipulateAttribute(visitor, info->id) : -1;
}

template <class VISITOR>
int ResolveContentRequest::accessAttribute(VISITOR &&visitor, int id) const
{
    switch (id) {
      case e_ATTRIBUTE_ID_CONTENT:
        return visitor(d_content, k_ATTRIBUTE_INFO[0]);
      case e_ATTRIBUTE_ID_OPTIONS:
        return visitor(d_options, k_ATTRIBUTE_INFO[1]);
      case e_ATTRIBUTE_ID_RESOLUTION_KEY:
        return visitor(d_resolutionKey, k_ATTRIBUTE_INFO[2]);
      case e_ATTRIBUTE_ID_CACHE_VERIFY_KEY:
        return visitor(d_cacheVerifyKey, k_ATTRIBUTE_INFO[3]);
      case e_ATTRIBUTE_ID_GET_CONFIGURATIONS:
        return visitor(d_getConfigurations, k_ATTRIBUTE_INFO[4]);
      case e_ATTRIBUTE_ID_CONFIGURATION_RESOLUTION_KEY:
        return visitor(d_configurationResolutionKey, k_ATTRIBUTE_INFO[5]);
      default:
        return -1;
    }
}

template <class VISITOR>
int ResolveContentRequest::accessAttribute(VISITOR   &&visitor,
                                             const char *name,
                                             int         nameLength) const
{
    const kofber::MemberInfo *info = lookupAttributeInfo(name, nameLength);
    return info ? accessAttribute(visitor, info->id) : -1;
}

}  // namespace corvane

#endif
