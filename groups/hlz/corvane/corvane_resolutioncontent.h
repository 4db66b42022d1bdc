#ifndef INCLUDED_CORVANE_RESOLUTIONCONTENT
#define INCLUDED_CORVANE_RESOLUTIONCONTENT

// Message type `ResolutionContent` of the resolution service.  One content to
// resolve: its name, its type and the least version wanted.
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
//   corvane::ResolutionContent value(allocator);
//   value.contentName();  value.print(stream, 0, -1);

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

class ResolutionContent : public Record<ResolutionContent> {
  public:
    enum {
        e_ATTRIBUTE_ID_CONTENT_NAME = 0,
        e_ATTRIBUTE_ID_CONTENT_TYPE = 1,
        e_ATTRIBUTE_ID_MIN_VERSION = 2
    };

    static constexpr int k_NUM_ATTRIBUTES = 3;

    static const char               k_CLASS_NAME[];
    static const kofber::MemberInfo k_ATTRIBUTE_INFO[k_NUM_ATTRIBUTES];

    // Every field at its default, or a copy of `original` (moved: its
    // fields), in the allocator given, the default one when none is.
    explicit ResolutionContent(kyrma::Allocator *basicAllocator = nullptr);
    explicit ResolutionContent(const allocator_type &allocator);
    ResolutionContent(const ResolutionContent &original,
                      kyrma::Allocator *basicAllocator = nullptr);
    ResolutionContent(const ResolutionContent &original, const allocator_type &allocator);
    ResolutionContent(ResolutionContent &&original) noexcept = default;
    ResolutionContent(ResolutionContent &&original, const allocator_type &allocator);

    // Assigns the fields; this value keeps its allocator.
    ResolutionContent &operator=(const ResolutionContent &rhs);
    ResolutionContent &operator=(ResolutionContent &&rhs);

    // The fields.
    std::pmr::string &contentName() { return d_contentName; }
    ContentType::Value &contentType() { return d_contentType; }
    std::pmr::string &minVersion() { return d_minVersion; }

    const std::pmr::string &contentName() const { return d_contentName; }
    const ContentType::Value &contentType() const { return d_contentType; }
    const std::pmr::string &minVersion() const { return d_minVersion; }

    // The fields in order, for the walk, assignment and equality.
    auto fields() { return std::tie(d_contentName, d_contentType, d_minVersion); }
    auto fields() const { return std::tie(d_contentName, d_contentType, d_minVersion); }

    // The bracketed form, each field under its name.
    std::ostream &print(std::ostream &stream, int level = 0,
                        int spacesPerLevel = 4) const;

  private:
    std::pmr::string d_contentName;
    ContentType::Value d_contentType;
    std::pmr::string d_minVersion;
};

}  // namespace corvane

#endif
