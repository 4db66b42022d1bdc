#ifndef INCLUDED_CORVANE_RESOLUTIONTRACE
#define INCLUDED_CORVANE_RESOLUTIONTRACE

// Message type `ResolutionTrace` of the resolution service.  The service's
// account of a resolution step: a description, its steps and the traces of
// the dependencies, nested to any depth (order kept).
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
//   corvane::ResolutionTrace value(allocator);
//   value.description();  value.print(stream, 0, -1);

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

class ResolutionTrace : public Record<ResolutionTrace> {
  public:
    enum {
        e_ATTRIBUTE_ID_DESCRIPTION = 0,
        e_ATTRIBUTE_ID_STEPS = 1,
        e_ATTRIBUTE_ID_DEPENDENCY_TRACE = 2
    };

    static constexpr int k_NUM_ATTRIBUTES = 3;

    static const char               k_CLASS_NAME[];
    static const kofber::MemberInfo k_ATTRIBUTE_INFO[k_NUM_ATTRIBUTES];

    // Every field at its default, or a copy of `original` (moved: its
    // fields), in the allocator given, the default one when none is.
    explicit ResolutionTrace(kyrma::Allocator *basicAllocator = nullptr);
    explicit ResolutionTrace(const allocator_type &allocator);
    ResolutionTrace(const ResolutionTrace &original,
                    kyrma::Allocator *basicAllocator = nullptr);
    ResolutionTrace(const ResolutionTrace &original, const allocator_type &allocator);
    ResolutionTrace(ResolutionTrace &&original) noexcept = default;
    ResolutionTrace(ResolutionTrace &&original, const allocator_type &allocator);

    // Assigns the fields; this value keeps its allocator.
    ResolutionTrace &operator=(const ResolutionTrace &rhs);
    ResolutionTrace &operator=(ResolutionTrace &&rhs);

    // The fields.
    std::pmr::string &description() { return d_description; }
    std::pmr::vector<std::pmr::string> &steps() { return d_steps; }
    std::pmr::vector<ResolutionTrace> &dependencyTrace() { return d_dependencyTrace; }

    const std::pmr::string &description() const { return d_description; }
    const std::pmr::vector<std::pmr::string> &steps() const { return d_steps; }
    const std::pmr::vector<ResolutionTrace> &dependencyTrace() const { return d_dependencyTrace; }

    // The fields in order, for the walk, assignment and equality.
    auto fields() { return std::tie(d_description, d_steps, d_dependencyTrace); }
    auto fields() const { return std::tie(d_description, d_steps, d_dependencyTrace); }

    // The bracketed form, each field under its name.
    std::ostream &print(std::ostream &stream, int level = 0,
                        int spacesPerLevel = 4) const;

  private:
    std::pmr::string d_description;
    std::pmr::vector<std::pmr::string> d_steps;
    std::pmr::vector<ResolutionTrace> d_dependencyTrace;
};

}  // namespace corvane

#endif
