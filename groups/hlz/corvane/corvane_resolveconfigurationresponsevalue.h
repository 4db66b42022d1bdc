#ifndef INCLUDED_CORVANE_RESOLVECONFIGURATIONRESPONSEVALUE
#define INCLUDED_CORVANE_RESOLVECONFIGURATIONRESPONSEVALUE

// Message type `ResolveConfigurationResponseValue` of the resolution service.
// The answer to a configuration resolution.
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
//   corvane::ResolveConfigurationResponseValue value(allocator);
//   value.configurationResolutionKey();  value.print(stream, 0, -1);

#include <corvane_configurationresolution.h>
#include <corvane_resolutiontrace.h>
#include <corvane_messageutil.h>

#include <kemt_datetimetz.h>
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

class ResolveConfigurationResponseValue {
  public:
    typedef std::pmr::polymorphic_allocator<char> allocator_type;

    static constexpr int k_CODEC_CATEGORY = kofber::CodecCategory::e_SEQUENCE;

    enum {
        e_ATTRIBUTE_ID_CONFIGURATION_RESOLUTION_KEY = 0,
        e_ATTRIBUTE_ID_EXPIRY_TIME = 1,
        e_ATTRIBUTE_ID_CACHE_VALID = 2,
        e_ATTRIBUTE_ID_TRACE = 3,
        e_ATTRIBUTE_ID_CONFIGURATION_RESOLUTIONS = 4
    };

    static constexpr int k_NUM_ATTRIBUTES = 5;

    static const char               k_CLASS_NAME[];
    static const kofber::MemberInfo k_ATTRIBUTE_INFO[k_NUM_ATTRIBUTES];

    // The information of the attribute with `id`, or with the element
    // name `name` of `nameLength` bytes; null when there is none.
    static const kofber::MemberInfo *lookupAttributeInfo(int id);
    static const kofber::MemberInfo *lookupAttributeInfo(const char *name,
                                                         int nameLength);

    // Every field at its default.
    explicit ResolveConfigurationResponseValue(kyrma::Allocator *basicAllocator = nullptr);
    explicit ResolveConfigurationResponseValue(const allocator_type &allocator);
    ResolveConfigurationResponseValue(const ResolveConfigurationResponseValue &original,
                                      kyrma::Allocator *basicAllocator = nullptr);
    ResolveConfigurationResponseValue(const ResolveConfigurationResponseValue &original, const allocator_type &allocator);
    ResolveConfigurationResponseValue(ResolveConfigurationResponseValue &&original) noexcept = default;
    ResolveConfigurationResponseValue(ResolveConfigurationResponseValue &&original, const allocator_type &allocator);
    ~ResolveConfigurationResponseValue();

    // Assigns the fields; this value keeps its allocator.
    ResolveConfigurationResponseValue &operator=(const ResolveConfigurationResponseValue &rhs);
    ResolveConfigurationResponseValue &operator=(ResolveConfigurationResponseValue &&rhs);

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
    std::pmr::string &configurationResolutionKey() { return d_configurationResolutionKey; }
    kemt::DatetimeTz &expiryTime() { return d_expiryTime; }
    std::optional<bool> &cacheValid() { return d_cacheValid; }
    std::optional<ResolutionTrace> &trace() { return d_trace; }
    std::optional<ConfigurationResolution> &configurationResolutions() { return d_configurationResolutions; }

    const std::pmr::string &configurationResolutionKey() const { return d_configurationResolutionKey; }
    const kemt::DatetimeTz &expiryTime() const { return d_expiryTime; }
    const std::optional<bool> &cacheValid() const { return d_cacheValid; }
    const std::optional<ResolutionTrace> &trace() const { return d_trace; }
    const std::optional<ConfigurationResolution> &configurationResolutions() const { return d_configurationResolutions; }

    // The bracketed form, each field under its name.
    std::ostream &print(std::ostream &stream, int level = 0,
                        int spacesPerLevel = 4) const;

    allocator_type get_allocator() const { return d_allocator; }

  private:
    allocator_type d_allocator;
    std::pmr::string d_configurationResolutionKey;
    kemt::DatetimeTz d_expiryTime;
    std::optional<bool> d_cacheValid;
    std::optional<ResolutionTrace> d_trace;
    std::optional<ConfigurationResolution> d_configurationResolutions;
};

// Whether the two values are the same.
bool operator==(const ResolveConfigurationResponseValue &lhs, const ResolveConfigurationResponseValue &rhs);
inline bool operator!=(const ResolveConfigurationResponseValue &lhs, const ResolveConfigurationResponseValue &rhs)
{
    return !(lhs == rhs);
}

// `value.print(stream, 0, -1)`.
std::ostream &operator<<(std::ostream &stream, const ResolveConfigurationResponseValue &value);

// ==========================================================================
//                         inline definitions
// ==========================================================================

template <class VISITOR>
int ResolveConfigurationResponseValue::manipulateAttributes(VISITOR &&visitor)
{
    int rc = 0;
    if ((rc = visitor(d_configurationResolutionKey, k_ATTRIBUTE_INFO[0])) != 0) {
        return rc;
    }
    if ((rc = visitor(d_expiryTime, k_ATTRIBUTE_INFO[1])) != 0) {
        return rc;
    }
    if ((rc = visitor(d_cacheValid, k_ATTRIBUTE_INFO[2])) != 0) {
        return rc;
    }
    if ((rc = visitor(d_trace, k_ATTRIBUTE_INFO[3])) != 0) {
        return rc;
    }
    if ((rc = visitor(d_configurationResolutions, k_ATTRIBUTE_INFO[4])) != 0) {
        return rc;
    }
    return rc;
}

template <class VISITOR>
int ResolveConfigurationResponseValue::accessAttributes(VISITOR &&visitor) const
{
    int rc = 0;
    if ((rc = visitor(d_configurationResolutionKey, k_ATTRIBUTE_INFO[0])) != 0) {
        return rc;
    }
    if ((rc = visitor(d_expiryTime, k_ATTRIBUTE_INFO[1])) != 0) {
        return rc;
    }
    if ((rc = visitor(d_cacheValid, k_ATTRIBUTE_INFO[2])) != 0) {
        return rc;
    }
    if ((rc = visitor(d_trace, k_ATTRIBUTE_INFO[3])) != 0) {
        return rc;
    }
    if ((rc = visitor(d_configurationResolutions, k_ATTRIBUTE_INFO[4])) != 0) {
        return rc;
    }
    return rc;
}

template <class VISITOR>
int ResolveConfigurationResponseValue::manipulateAttribute(VISITOR &&visitor, int id)
{
    switch (id) {
      case e_ATTRIBUTE_ID_CONFIGURATION_RESOLUTION_KEY:
        return visitor(d_configurationResolutionKey, k_ATTRIBUTE_INFO[0]);
      case e_ATTRIBUTE_ID_EXPIRY_TIME:
        return visitor(d_expiryTime, k_ATTRIBUTE_INFO[1]);
      case e_ATTRIBUTE_ID_CACHE_VALID:
        return visitor(d_cacheValid, k_ATTRIBUTE_INFO[2]);
      case e_ATTRIBUTE_ID_TRACE:
        return visitor(d_trace, k_ATTRIBUTE_INFO[3]);
      case e_ATTRIBUTE_ID_CONFIGURATION_RESOLUTIONS:
        return visitor(d_configurationResolutions, k_ATTRIBUTE_INFO[4]);
      default:
        return -1;
    }
}

template <class VISITOR>
int ResolveConfigurationResponseValue::manipulateAttribute(VISITOR   &&visitor,
                                                             const char *name,
                                                             int         nameLength)
{
    const kofber::MemberInfo *info = lookupAttributeInfo(name, nameLength);
    return info ? manipulateAttribute(visitor, info->id) : -1;
}

template <class VISITOR>
int ResolveConfigurationResponseValue::accessAttribute(VISITOR &&visitor, int id) const
{
    switch (id) {
      case e_ATTRIBUTE_ID_CONFIGURATION_RESOLUTION_KEY:
        return visitor(d_configurationResolutionKey, k_ATTRIBUTE_INFO[0]);
      case e_ATTRIBUTE_ID_EXPIRY_TIME:
        return visitor(d_expiryTime, k_ATTRIBUTE_INFO[1]);
      case e_ATTRIBUTE_ID_CACHE_VALID:
        return visitor(d_cacheValid, k_ATTRIBUTE_INFO[2]);
      case e_ATTRIBUTE_ID_TRACE:
        return visitor(d_trace, k_ATTRIBUTE_INFO[3]);
      case e_ATTRIBUTE_ID_CONFIGURATION_RESOLUTIONS:
        return visitor(d_configurationResolutions, k_ATTRIBUTE_INFO[4]);
      default:
        return -1;
    }
}

template <class VISITOR>
int ResolveConfigurationResponseValue::accessAttribute(VISITOR   &&visitor,
                                                         const char *name,
                                                         int         nameLength) const
{
    const kofber::MemberInfo *info = lookupAttributeInfo(name, nameLength);
    return info ? accessAttribute(visitor, info->id) : -1;
}

}  // namespace corvane

#endif
