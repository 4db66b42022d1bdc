#ifndef INCLUDED_CORVANE_RESOLUTIONTRACE
#define INCLUDED_CORVANE_RESOLUTIONTRACE

// Message type `ResolutionTrace` of the resolution service.  The service's
// account of a resolution step: a description, its steps and the traces of
// the dependencies, nested to any depth (order kept).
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
//   corvane::ResolutionTrace value(allocator);
//   value.description();  value.print(stream, 0, -1);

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

class ResolutionTrace {
  public:
    typedef std::pmr::polymorphic_allocator<char> allocator_type;

    static constexpr int k_CODEC_CATEGORY = kofber::CodecCategory::e_SEQUENCE;

    enum {
        e_ATTRIBUTE_ID_DESCRIPTION = 0,
        e_ATTRIBUTE_ID_STEPS = 1,
        e_ATTRIBUTE_ID_DEPENDENCY_TRACE = 2
    };

    static constexpr int k_NUM_ATTRIBUTES = 3;

    static const char               k_CLASS_NAME[];
    static const kofber::MemberInfo k_ATTRIBUTE_INFO[k_NUM_ATTRIBUTES];

    // The information of the attribute with `id`, or with the element
    // name `name` of `nameLength` bytes; null when there is none.
    static const kofber::MemberInfo *lookupAttributeInfo(int id);
    static const kofber::MemberInfo *lookupAttributeInfo(const char *name,
                                                         int nameLength);

    // Every field at its default.
    explicit ResolutionTrace(kyrma::Allocator *basicAllocator = nullptr);
    explicit ResolutionTrace(const allocator_type &allocator);
    ResolutionTrace(const ResolutionTrace &original,
                    kyrma::Allocator *basicAllocator = nullptr);
    ResolutionTrace(const ResolutionTrace &original, const allocator_type &allocator);
    ResolutionTrace(ResolutionTrace &&original) noexcept = default;
    ResolutionTrace(ResolutionTrace &&original, const allocator_type &allocator);
    ~ResolutionTrace();

    // Assigns the fields; this value keeps its allocator.
    ResolutionTrace &operator=(const ResolutionTrace &rhs);
    ResolutionTrace &operator=(ResolutionTrace &&rhs);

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
    std::pmr::string &description() { return d_description; }
    std::pmr::vector<std::pmr::string> &steps() { return d_steps; }
    std::pmr::vector<ResolutionTrace> &dependencyTrace() { return d_dependencyTrace; }

    const std::pmr::string &description() const { return d_description; }
    const std::pmr::vector<std::pmr::string> &steps() const { return d_steps; }
    const std::pmr::vector<ResolutionTrace> &dependencyTrace() const { return d_dependencyTrace; }

    // The bracketed form, each field under its name.
    std::ostream &print(std::ostream &stream, int level = 0,
                        int spacesPerLevel = 4) const;

    allocator_type get_allocator() const { return d_allocator; }

  private:
    allocator_type d_allocator;
    std::pmr::string d_description;
    std::pmr::vector<std::pmr::string> d_steps;
    std::pmr::vector<ResolutionTrace> d_dependencyTrace;
};

// Whether the two values are the same.
bool operator==(const ResolutionTrace &lhs, const ResolutionTrace &rhs);
inline bool operator!=(const ResolutionTrace &lhs, const ResolutionTrace &rhs)
{
    return !(lhs == rhs);
}

// `value.print(stream, 0, -1)`.
std::ostream &operator<<(std::ostream &stream, const ResolutionTrace &value);

// ==========================================================================
//                         inline definitions
// ==========================================================================

template <class VISITOR>
int ResolutionTrace::manipulateAttributes(VISITOR &&visitor)
{
    int rc = 0;
    if ((rc = visitor(d_description, k_ATTRIBUTE_INFO[0])) != 0) {
        return rc;
    }
    if ((rc = visitor(d_steps, k_ATTRIBUTE_INFO[1])) != 0) {
        return rc;
    }
    if ((rc = visitor(d_dependencyTrace, k_ATTRIBUTE_INFO[2])) != 0) {
        return rc;
    }
    return rc;
}

template <class VISITOR>
int ResolutionTrace::accessAttributes(VISITOR &&visitor) const
{
    int rc = 0;
    if ((rc = visitor(d_description, k_ATTRIBUTE_INFO[0])) != 0) {
        return rc;
    }
    if ((rc = visitor(d_steps, k_ATTRIBUTE_INFO[1])) != 0) {
        return rc;
    }
    if ((rc = visitor(d_dependencyTrace, k_ATTRIBUTE_INFO[2])) != 0) {
        return rc;
    }
    return rc;
}

template <class VISITOR>
int ResolutionTrace::manipulateAttribute(VISITOR &&visitor, int id)
{
    switch (id) {
      case e_ATTRIBUTE_ID_DESCRIPTION:
        return visitor(d_description, k_ATTRIBUTE_INFO[0]);
      case e_ATTRIBUTE_ID_STEPS:
        return visitor(d_steps, k_ATTRIBUTE_INFO[1]);
      case e_ATTRIBUTE_ID_DEPENDENCY_TRACE:
        return visitor(d_dependencyTrace, k_ATTRIBUTE_INFO[2]);
      default:
        return -1;
    }
}

template <class VISITOR>
int ResolutionTrace::manipulateAttribute(VISITOR   &&visitor,
                                           const char *name,
                                           int         nameLength)
{
    const kofber::MemberInfo *info = lookupAttributeInfo(name, nameLength);
    return info ? manipulateAttribute(visitor, info->id) : -1;
}

template <class VISITOR>
int ResolutionTrace::accessAttribute(VISITOR &&visitor, int id) const
{
    switch (id) {
      case e_ATTRIBUTE_ID_DESCRIPTION:
        return visitor(d_description, k_ATTRIBUTE_INFO[0]);
      case e_ATTRIBUTE_ID_STEPS:
        return visitor(d_steps, k_ATTRIBUTE_INFO[1]);
      case e_ATTRIBUTE_ID_DEPENDENCY_TRACE:
        return visitor(d_dependencyTrace, k_ATTRIBUTE_INFO[2]);
      default:
        return -1;
    }
}

template <class VISITOR>
int ResolutionTrace::accessAttribute(VISITOR   &&visitor,
                                       const char *name,
                                       int         nameLength) const
{
    const kofber::MemberInfo *info = lookupAttributeInfo(name, nameLength);
    return info ? accessAttribute(visitor, info->id) : -1;
}

}  // namespace corvane

#endif
