#ifndef INCLUDED_CORVANE_RESOLVEDCONTENTVERSION
#define INCLUDED_CORVANE_RESOLVEDCONTENTVERSION

// Message type `ResolvedContentVersion` of the resolution service.  One
// resolved version; for a BUNDLE, `typeData` is the content hash of its
// archive.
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
//   corvane::ResolvedContentVersion value(allocator);
//   value.contentId();  value.print(stream, 0, -1);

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

class ResolvedContentVersion : public Record<ResolvedContentVersion> {
  public:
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

    // Every field at its default, or a copy of `original` (moved: its
    // fields), in the allocator given, the default one when none is.
    explicit ResolvedContentVersion(kyrma::Allocator *basicAllocator = nullptr);
    explicit ResolvedContentVersion(const allocator_type &allocator);
    ResolvedContentVersion(const ResolvedContentVersion &original,
                           kyrma::Allocator *basicAllocator = nullptr);
    ResolvedContentVersion(const ResolvedContentVersion &original, const allocator_type &allocator);
    ResolvedContentVersion(ResolvedContentVersion &&original) noexcept = default;
    ResolvedContentVersion(ResolvedContentVersion &&original, const allocator_type &allocator);

    // Assigns the fields; this value keeps its allocator.
    ResolvedContentVersion &operator=(const ResolvedContentVersion &rhs);
    ResolvedContentVersion &operator=(ResolvedContentVersion &&rhs);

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

    // The fields in order, for the walk, assignment and equality.
    auto fields() { return std::tie(d_contentId, d_versionId, d_contentName, d_contentType, d_version, d_isDeprecated, d_typeData); }
    auto fields() const { return std::tie(d_contentId, d_versionId, d_contentName, d_contentType, d_version, d_isDeprecated, d_typeData); }

    // The bracketed form, each field under its name.
    std::ostream &print(std::ostream &stream, int level = 0,
                        int spacesPerLevel = 4) const;

  private:
    std::int64_t d_contentId;
    std::int64_t d_versionId;
    std::pmr::string d_contentName;
    ContentType::Value d_contentType;
    std::pmr::string d_version;
    bool d_isDeprecated;
    std::pmr::string d_typeData;
};

}  // namespace corvane

#endif
