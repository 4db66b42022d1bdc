#ifndef INCLUDED_CORVANE_RESOLUTION
#define INCLUDED_CORVANE_RESOLUTION

// Message type `Resolution` of the resolution service.  The resolved versions
// that answer one requested content, its dependencies included.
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
//   corvane::Resolution value(allocator);
//   value.versions();  value.print(stream, 0, -1);

#include <corvane_resolvedcontentversion.h>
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

class Resolution {
  public:
    typedef std::pmr::polymorphic_allocator<char> allocator_type;

    static constexpr int k_CODEC_CATEGORY = kofber::CodecCategory::e_SEQUENCE;

    enum {
        e_ATTRIBUTE_ID_VERSIONS = 0
    };

    static constexpr int k_NUM_ATTRIBUTES = 1;

    static const char               k_CLASS_NAME[];
    static const kofber::MemberInfo k_ATTRIBUTE_INFO[k_NUM_ATTRIBUTES];

    // The information of the attribute with `id`, or with the element
    // name `name` of `nameLength` bytes; null when there is none.
    static const kofber::MemberInfo *lookupAttributeInfo(int id);
    static const kofber::MemberInfo *lookupAttributeInfo(const char *name,
                                                         int nameLength);

    // Every field at its default.
    explicit Resolution(kyrma::Allocator *basicAllocator = nullptr);
    explicit Resolution(const allocator_type &allocator);
    Resolution(const Resolution &original,
               kyrma::Allocator *basicAllocator = nullptr);
    Resolution(const Resolution &original, const allocator_type &allocator);
    Resolution(Resolution &&original) noexcept = default;
    Resolution(Resolution &&original, const allocator_type &allocator);
    ~Resolution();

    // Assigns the fields; this value keeps its allocator.
    Resolution &operator=(const Resolution &rhs);
    Resolution &operator=(Resolution &&rhs);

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
    std::pmr::vector<ResolvedContentVersion> &versions() { return d_versions; }

    const std::pmr::vector<ResolvedContentVersion> &versions() const { return d_versions; }

    // The bracketed form, each field under its name.
    std::ostream &print(std::ostream &stream, int level = 0,
                        int spacesPerLevel = 4) const;

    allocator_type get_allocator() const { return d_allocator; }

  private:
    allocator_type d_allocator;
    std::pmr::vector<ResolvedContentVersion> d_versions;
};

// Whether the two values are the same.
bool operator==(const Resolution &lhs, const Resolution &rhs);
inline bool operator!=(const Resolution &lhs, const Resolution &rhs)
{
    return !(lhs == rhs);
}

// `value.print(stream, 0, -1)`.
std::ostream &operator<<(std::ostream &stream, const Resolution &value);

// ==========================================================================
//                         inline definitions
// ==========================================================================

template <class VISITOR>
int Resolution::manipulateAttributes(VISITOR &&visitor)
{
    int rc = 0;
    if ((rc = visitor(d_versions, k_ATTRIBUTE_INFO[0])) != 0) {
        return rc;
    }
    return rc;
}

template <class VISITOR>
int Resolution::accessAttributes(VISITOR &&visitor) const
{
    int rc = 0;
    if ((rc = visitor(d_versions, k_ATTRIBUTE_INFO[0])) != 0) {
        return rc;
    }
    return rc;
}

template <class VISITOR>
int Resolution::manipulateAttribute(VISITOR &&visitor, int id)
{
    switch (id) {
      case e_ATTRIBUTE_ID_VERSIONS:
        return visitor(d_versions, k_ATTRIBUTE_INFO[0]);
      default:
        return -1;
    }
}

template <class VISITOR>
int Resolution::manipulateAttribute(VISITOR   &&visitor,
                                      const char *name,
                                      int         nameLength)
{
    const kofber::MemberInfo *info = lookupAttributeInfo(name, nameLength);
    return info ? manipulateAttribute(visitor, info->id) : -1;
}

template <class VISITOR>
int Resolution::accessAttribute(VISITOR &&visitor, int id) const
{
    switch (id) {
      case e_ATTRIBUTE_ID_VERSIONS:
        return visitor(d_versions, k_ATTRIBUTE_INFO[0]);
      default:
        return -1;
    }
}

template <class VISITOR>
int Resolution::accessAttribute(VISITOR   &&visitor,
                                  const char *name,
                                  int         nameLength) const
{
    const kofber::MemberInfo *info = lookupAttributeInfo(name, nameLength);
    return info ? accessAttribute(visitor, info->id) : -1;
}

}  // namespace corvane

#endif
