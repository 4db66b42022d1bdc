#ifndef INCLUDED_CORVANE_RESOLUTION
#define INCLUDED_CORVANE_RESOLUTION

// Message type `Resolution` of the resolution service.  The resolved versions
// that answer one requested content, its dependencies included.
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
//   corvane::Resolution value(allocator);
//   value.versions();  value.print(stream, 0, -1);

#include <corvane_resolvedcontentversion.h>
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

class Resolution : public Record<Resolution> {
  public:
    enum {
        e_ATTRIBUTE_ID_VERSIONS = 0
    };

    static constexpr int k_NUM_ATTRIBUTES = 1;

    static const char               k_CLASS_NAME[];
    static const kofber::MemberInfo k_ATTRIBUTE_INFO[k_NUM_ATTRIBUTES];

    // Every field at its default, or a copy of `original` (moved: its
    // fields), in the allocator given, the default one when none is.
    explicit Resolution(kyrma::Allocator *basicAllocator = nullptr);
    explicit Resolution(const allocator_type &allocator);
    Resolution(const Resolution &original,
               kyrma::Allocator *basicAllocator = nullptr);
    Resolution(const Resolution &original, const allocator_type &allocator);
    Resolution(Resolution &&original) noexcept = default;
    Resolution(Resolution &&original, const allocator_type &allocator);

    // Assigns the fields; this value keeps its allocator.
    Resolution &operator=(const Resolution &rhs);
    Resolution &operator=(Resolution &&rhs);

    // The fields.
    std::pmr::vector<ResolvedContentVersion> &versions() { return d_versions; }

    const std::pmr::vector<ResolvedContentVersion> &versions() const { return d_versions; }

    // The fields in order, for the walk, assignment and equality.
    auto fields() { return std::tie(d_versions); }
    auto fields() const { return std::tie(d_versions); }

    // The bracketed form, each field under its name.
    std::ostream &print(std::ostream &stream, int level = 0,
                        int spacesPerLevel = 4) const;

  private:
    std::pmr::vector<ResolvedContentVersion> d_versions;
};

}  // namespace corvane

#endif
