#ifndef INCLUDED_CORVANE_RESOLVEOPTIONS
#define INCLUDED_CORVANE_RESOLVEOPTIONS

// Message type `ResolveOptions` of the resolution service.  The options of a
// resolution; `cacheResult` is the only flag whose default is true.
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
//   corvane::ResolveOptions value(allocator);
//   value.traceResolution();  value.print(stream, 0, -1);

#include <corvane_resolutionaugmentation.h>
#include <corvane_restricteduseroverride.h>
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

class ResolveOptions {
  public:
    typedef std::pmr::polymorphic_allocator<char> allocator_type;

    static constexpr int k_CODEC_CATEGORY = kofber::CodecCategory::e_SEQUENCE;

    enum {
        e_ATTRIBUTE_ID_TRACE_RESOLUTION = 0,
        e_ATTRIBUTE_ID_GET_DEV_CONTENT = 1,
        e_ATTRIBUTE_ID_GET_DEBUG_CONTENT = 2,
        e_ATTRIBUTE_ID_GET_SERVER_CONTENT = 3,
        e_ATTRIBUTE_ID_AUGMENTATION = 4,
        e_ATTRIBUTE_ID_CACHE_RESULT = 5,
        e_ATTRIBUTE_ID_PERFORM_TEST_RESOLVE = 6,
        e_ATTRIBUTE_ID_ALLOW_FAILED_DEPENDENCIES = 7,
        e_ATTRIBUTE_ID_USER_OVERRIDE = 8
    };

    static constexpr int k_NUM_ATTRIBUTES = 9;

    static const char               k_CLASS_NAME[];
    static const kofber::MemberInfo k_ATTRIBUTE_INFO[k_NUM_ATTRIBUTES];

    // The information of the attribute with `id`, or with the element
    // name `name` of `nameLength` bytes; null when there is none.
    static const kofber::MemberInfo *lookupAttributeInfo(int id);
    static const kofber::MemberInfo *lookupAttributeInfo(const char *name,
                                                         int nameLength);

    // Every field at its default.
    explicit ResolveOptions(kyrma::Allocator *basicAllocator = nullptr);
    explicit ResolveOptions(const allocator_type &allocator);
    ResolveOptions(const ResolveOptions &original,
                   kyrma::Allocator *basicAllocator = nullptr);
    ResolveOptions(const ResolveOptions &original, const allocator_type &allocator);
    ResolveOptions(ResolveOptions &&original) noexcept = default;
    ResolveOptions(ResolveOptions &&original, const allocator_type &allocator);
    ~ResolveOptions();

    // Assigns the fields; this value keeps its allocator.
    ResolveOptions &operator=(const ResolveOptions &rhs);
    ResolveOptions &operator=(ResolveOptions &&rhs);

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
    bool &traceResolution() { return d_traceResolution; }
    bool &getDevContent() { return d_getDevContent; }
    bool &getDebugContent() { return d_getDebugContent; }
    bool &getServerContent() { return d_getServerContent; }
    std::pmr::vector<ResolutionAugmentation> &augmentation() { return d_augmentation; }
    bool &cacheResult() { return d_cacheResult; }
    bool &performTestResolve() { return d_performTestResolve; }
    bool &allowFailedDependencies() { return d_allowFailedDependencies; }
    std::optional<RestrictedUserOverride> &userOverride() { return d_userOverride; }

    const bool &traceResolution() const { return d_traceResolution; }
    const bool &getDevContent() const { return d_getDevContent; }
    const bool &getDebugContent() const { return d_getDebugContent; }
    const bool &getServerContent() const { return d_getServerContent; }
    const std::pmr::vector<ResolutionAugmentation> &augmentation() const { return d_augmentation; }
    const bool &cacheResult() const { return d_cacheResult; }
    const bool &performTestResolve() const { return d_performTestResolve; }
    const bool &allowFailedDependencies() const { return d_allowFailedDependencies; }
    const std::optional<RestrictedUserOverride> &userOverride() const { return d_userOverride; }

    // The bracketed form, each field under its name.
    std::ostream &print(std::ostream &stream, int level = 0,
                        int spacesPerLevel = 4) const;

    allocator_type get_allocator() const { return d_allocator; }

  private:
    allocator_type d_allocator;
    bool d_traceResolution;
    bool d_getDevContent;
    bool d_getDebugContent;
    bool d_getServerContent;
    std::pmr::vector<ResolutionAugmentation> d_augmentation;
    bool d_cacheResult;
    bool d_performTestResolve;
    bool d_allowFailedDependencies;
    std::optional<RestrictedUserOverride> d_userOverride;
};

// Whether the two values are the same.
bool operator==(const ResolveOptions &lhs, const ResolveOptions &rhs);
inline bool operator!=(const ResolveOptions &lhs, const ResolveOptions &rhs)
{
    return !(lhs == rhs);
}

// `value.print(stream, 0, -1)`.
std::ostream &operator<<(std::ostream &stream, const ResolveOptions &value);

// ==========================================================================
//                         inline definitions
// ==========================================================================

template <class VISITOR>
int ResolveOptions::manipulateAttributes(VISITOR &&visitor)
{
    int rc = 0;
    if ((rc = visitor(d_traceResolution, k_ATTRIBUTE_INFO[0])) != 0) {
        return rc;
    }
    if ((rc = visitor(d_getDevContent, k_ATTRIBUTE_INFO[1])) != 0) {
        return rc;
    }
    if ((rc = visitor(d_getDebugContent, k_ATTRIBUTE_INFO[2])) != 0) {
        return rc;
    }
    if ((rc = visitor(d_getServerContent, k_ATTRIBUTE_INFO[3])) != 0) {
        return rc;
    }
    if ((rc = visitor(d_augmentation, k_ATTRIBUTE_INFO[4])) != 0) {
        return rc;
    }
    if ((rc = visitor(d_cacheResult, k_ATTRIBUTE_INFO[5])) != 0) {
        return rc;
    }
    if ((rc = visitor(d_performTestResolve, k_ATTRIBUTE_INFO[6])) != 0) {
        return rc;
    }
    if ((rc = visitor(d_allowFailedDependencies, k_ATTRIBUTE_INFO[7])) != 0) {
        return rc;
    }
    if ((rc = visitor(d_userOverride, k_ATTRIBUTE_INFO[8])) != 0) {
        return rc;
    }
    return rc;
}

template <class VISITOR>
int ResolveOptions::accessAttributes(VISITOR &&visitor) const
{
    int rc = 0;
    if ((rc = visitor(d_traceResolution, k_ATTRIBUTE_INFO[0])) != 0) {
        return rc;
    }
    if ((rc = visitor(d_getDevContent, k_ATTRIBUTE_INFO[1])) != 0) {
        return rc;
    }
    if ((rc = visitor(d_getDebugContent, k_ATTRIBUTE_INFO[2])) != 0) {
        return rc;
    }
    if ((rc = visitor(d_getServerContent, k_ATTRIBUTE_INFO[3])) != 0) {
        return rc;
    }
    if ((rc = visitor(d_augmentation, k_ATTRIBUTE_INFO[4])) != 0) {
        return rc;
    }
    if ((rc = visitor(d_cacheResult, k_ATTRIBUTE_INFO[5])) != 0) {
        return rc;
    }
    if ((rc = visitor(d_performTestResolve, k_ATTRIBUTE_INFO[6])) != 0) {
        return rc;
    }
    if ((rc = visitor(d_allowFailedDependencies, k_ATTRIBUTE_INFO[7])) != 0) {
        return rc;
    }
    if ((rc = visitor(d_userOverride, k_ATTRIBUTE_INFO[8])) != 0) {
        return rc;
    }
    return rc;
}

template <class VISITOR>
int ResolveOptions::manipulateAttribute(VISITOR &&visitor, int id)
{
    switch (id) {
      case e_ATTRIBUTE_ID_TRACE_RESOLUTION:
        return visitor(d_traceResolution, k_ATTRIBUTE_INFO[0]);
      case e_ATTRIBUTE_ID_GET_DEV_CONTENT:
        return visitor(d_getDevContent, k_ATTRIBUTE_INFO[1]);
      case e_ATTRIBUTE_ID_GET_DEBUG_CONTENT:
        return visitor(d_getDebugContent, k_ATTRIBUTE_INFO[2]);
      case e_ATTRIBUTE_ID_GET_SERVER_CONTENT:
        return visitor(d_getServerContent, k_ATTRIBUTE_INFO[3]);
      case e_ATTRIBUTE_ID_AUGMENTATION:
        return visitor(d_augmentation, k_ATTRIBUTE_INFO[4]);
      case e_ATTRIBUTE_ID_CACHE_RESULT:
        return visitor(d_cacheResult, k_ATTRIBUTE_INFO[5]);
      case e_ATTRIBUTE_ID_PERFORM_TEST_RESOLVE:
        return visitor(d_performTestResolve, k_ATTRIBUTE_INFO[6]);
      case e_ATTRIBUTE_ID_ALLOW_FAILED_DEPENDENCIES:
        return visitor(d_allowFailedDependencies, k_ATTRIBUTE_INFO[7]);
      case e_ATTRIBUTE_ID_USER_OVERRIDE:
        return visitor(d_userOverride, k_ATTRIBUTE_INFO[8]);
      default:
        return -1;
    }
}

template <class VISITOR>
int ResolveOptions::manipulateAttribute(VISITOR   &&visitor,
                                          const char *name,
                                          int         nameLength)
{
    const kofber::MemberInfo *info = lookupAttributeInfo(name, nameLength);
    return info ? manipulateAttribute(visitor, info->id) : -1;
}

template <class VISITOR>
int ResolveOptions::accessAttribute(VISITOR &&visitor, int id) const
{
    switch (id) {
      case e_ATTRIBUTE_ID_TRACE_RESOLUTION:
        return visitor(d_traceResolution, k_ATTRIBUTE_INFO[0]);
      case e_ATTRIBUTE_ID_GET_DEV_CONTENT:
        return visitor(d_getDevContent, k_ATTRIBUTE_INFO[1]);
      case e_ATTRIBUTE_ID_GET_DEBUG_CONTENT:
        return visitor(d_getDebugContent, k_ATTRIBUTE_INFO[2]);
      case e_ATTRIBUTE_ID_GET_SERVER_CONTENT:
        return visitor(d_getServerContent, k_ATTRIBUTE_INFO[3]);
      case e_ATTRIBUTE_ID_AUGMENTATION:
        return visitor(d_augmentation, k_ATTRIBUTE_INFO[4]);
      case e_ATTRIBUTE_ID_CACHE_RESULT:
        return visitor(d_cacheResult, k_ATTRIBUTE_INFO[5]);
      case e_ATTRIBUTE_ID_PERFORM_TEST_RESOLVE:
        return visitor(d_performTestResolve, k_ATTRIBUTE_INFO[6]);
      case e_ATTRIBUTE_ID_ALLOW_FAILED_DEPENDENCIES:
        return visitor(d_allowFailedDependencies, k_ATTRIBUTE_INFO[7]);
      case e_ATTRIBUTE_ID_USER_OVERRIDE:
        return visitor(d_userOverride, k_ATTRIBUTE_INFO[8]);
      default:
        return -1;
    }
}

template <class VISITOR>
int ResolveOptions::accessAttribute(VISITOR   &&visitor,
                                      const char *name,
                                      int         nameLength) const
{
    const kofber::MemberInfo *info = lookupAttributeInfo(name, nameLength);
    return info ? accessAttribute(visitor, info->id) : -1;
}

}  // namespace corvane

#endif
