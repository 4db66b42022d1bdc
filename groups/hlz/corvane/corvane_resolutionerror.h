#ifndef INCLUDED_CORVANE_RESOLUTIONERROR
#define INCLUDED_CORVANE_RESOLUTIONERROR

// Message type `ResolutionError` of the resolution service.  The service's
// structured error: a description and, optionally, a trace.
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
//   corvane::ResolutionError value(allocator);
//   value.description();  value.print(stream, 0, -1);

#include <corvane_resolutiontrace.h>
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

class ResolutionError : public Record<ResolutionError> {
  public:
    enum {
        e_ATTRIBUTE_ID_DESCRIPTION = 0,
        e_ATTRIBUTE_ID_TRACE = 1
    };

    static constexpr int k_NUM_ATTRIBUTES = 2;

    static const char               k_CLASS_NAME[];
    static const kofber::MemberInfo k_ATTRIBUTE_INFO[k_NUM_ATTRIBUTES];

    // Every field at its default, or a copy of `original` (moved: its
    // fields), in the allocator given, the default one when none is.
    explicit ResolutionError(kyrma::Allocator *basicAllocator = nullptr);
    explicit ResolutionError(const allocator_type &allocator);
    ResolutionError(const ResolutionError &original,
                    kyrma::Allocator *basicAllocator = nullptr);
    ResolutionError(const ResolutionError &original, const allocator_type &allocator);
    ResolutionError(ResolutionError &&original) noexcept = default;
    ResolutionError(ResolutionError &&original, const allocator_type &allocator);

    // Assigns the fields; this value keeps its allocator.
    ResolutionError &operator=(const ResolutionError &rhs);
    ResolutionError &operator=(ResolutionError &&rhs);

    // The fields.
    std::pmr::string &description() { return d_description; }
    std::optional<ResolutionTrace> &trace() { return d_trace; }

    const std::pmr::string &description() const { return d_description; }
    const std::optional<ResolutionTrace> &trace() const { return d_trace; }

    // The fields in order, for the walk, assignment and equality.
    auto fields() { return std::tie(d_description, d_trace); }
    auto fields() const { return std::tie(d_description, d_trace); }

    // The bracketed form, each field under its name.
    std::ostream &print(std::ostream &stream, int level = 0,
                        int spacesPerLevel = 4) const;

  private:
    std::pmr::string d_description;
    std::optional<ResolutionTrace> d_trace;
};

}  // namespace corvane

#endif
