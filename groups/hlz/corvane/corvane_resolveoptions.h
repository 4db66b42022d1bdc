#ifndef INCLUDED_CORVANE_RESOLVEOPTIONS
#define INCLUDED_CORVANE_RESOLVEOPTIONS

// Message type `ResolveOptions` of the resolution service.  The options of a
// resolution; `cacheResult` is the only flag whose default is true.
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
//   corvane::ResolveOptions value(allocator);
//   value.traceResolution();  value.print(stream, 0, -1);

#include <corvane_resolutionaugmentation.h>
#include <corvane_restricteduseroverride.h>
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

class ResolveOptions : public Record<ResolveOptions> {
  public:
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

    // Every field at its default, or a copy of `original` (moved: its
    // fields), in the allocator given, the default one when none is.
    explicit ResolveOptions(kyrma::Allocator *basicAllocator = nullptr);
    explicit ResolveOptions(const allocator_type &allocator);
    ResolveOptions(const ResolveOptions &original,
                   kyrma::Allocator *basicAllocator = nullptr);
    ResolveOptions(const ResolveOptions &original, const allocator_type &allocator);
    ResolveOptions(ResolveOptions &&original) noexcept = default;
    ResolveOptions(ResolveOptions &&original, const allocator_type &allocator);

    // Assigns the fields; this value keeps its allocator.
    ResolveOptions &operator=(const ResolveOptions &rhs);
    ResolveOptions &operator=(ResolveOptions &&rhs);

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

    // The fields in order, for the walk, assignment and equality.
    auto fields() { return std::tie(d_traceResolution, d_getDevContent, d_getDebugContent, d_getServerContent, d_augmentation, d_cacheResult, d_performTestResolve, d_allowFailedDependencies, d_userOverride); }
    auto fields() const { return std::tie(d_traceResolution, d_getDevContent, d_getDebugContent, d_getServerContent, d_augmentation, d_cacheResult, d_performTestResolve, d_allowFailedDependencies, d_userOverride); }

    // The bracketed form, each field under its name.
    std::ostream &print(std::ostream &stream, int level = 0,
                        int spacesPerLevel = 4) const;

  private:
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

}  // namespace corvane

#endif
