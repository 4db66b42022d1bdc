#ifndef INCLUDED_CORVANE_RESOLVECONTENTREQUEST
#define INCLUDED_CORVANE_RESOLVECONTENTREQUEST

// Message type `ResolveContentRequest` of the resolution service.  Asks which
// versions the listed contents and their dependencies resolve to.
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
//   corvane::ResolveContentRequest value(allocator);
//   value.content();  value.print(stream, 0, -1);

#include <corvane_resolutioncontent.h>
#include <corvane_resolveoptions.h>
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

class ResolveContentRequest : public Record<ResolveContentRequest> {
  public:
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

    // Every field at its default, or a copy of `original` (moved: its
    // fields), in the allocator given, the default one when none is.
    explicit ResolveContentRequest(kyrma::Allocator *basicAllocator = nullptr);
    explicit ResolveContentRequest(const allocator_type &allocator);
    ResolveContentRequest(const ResolveContentRequest &original,
                          kyrma::Allocator *basicAllocator = nullptr);
    ResolveContentRequest(const ResolveContentRequest &original, const allocator_type &allocator);
    ResolveContentRequest(ResolveContentRequest &&original) noexcept = default;
    ResolveContentRequest(ResolveContentRequest &&original, const allocator_type &allocator);

    // Assigns the fields; this value keeps its allocator.
    ResolveContentRequest &operator=(const ResolveContentRequest &rhs);
    ResolveContentRequest &operator=(ResolveContentRequest &&rhs);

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

    // The fields in order, for the walk, assignment and equality.
    auto fields() { return std::tie(d_content, d_options, d_resolutionKey, d_cacheVerifyKey, d_getConfigurations, d_configurationResolutionKey); }
    auto fields() const { return std::tie(d_content, d_options, d_resolutionKey, d_cacheVerifyKey, d_getConfigurations, d_configurationResolutionKey); }

    // The bracketed form, each field under its name.
    std::ostream &print(std::ostream &stream, int level = 0,
                        int spacesPerLevel = 4) const;

  private:
    std::pmr::vector<ResolutionContent> d_content;
    ResolveOptions d_options;
    std::optional<std::pmr::string> d_resolutionKey;
    std::optional<std::pmr::string> d_cacheVerifyKey;
    std::optional<bool> d_getConfigurations;
    std::optional<std::pmr::string> d_configurationResolutionKey;
};

}  // namespace corvane

#endif
