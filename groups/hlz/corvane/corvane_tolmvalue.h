#ifndef INCLUDED_CORVANE_TOLMVALUE
#define INCLUDED_CORVANE_TOLMVALUE

// Message type `TolmValue` of the resolution service.  One user override: its
// class (the member `classValue`, element "class") and its id.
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
//   corvane::TolmValue value(allocator);
//   value.classValue();  value.print(stream, 0, -1);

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

class TolmValue {
  public:
    typedef std::pmr::polymorphic_allocator<char> allocator_type;

    static constexpr int k_CODEC_CATEGORY = kofber::CodecCategory::e_SEQUENCE;

    enum {
        e_ATTRIBUTE_ID_CLASS_VALUE = 0,
        e_ATTRIBUTE_ID_ID = 1
    };

    static constexpr int k_NUM_ATTRIBUTES = 2;

    static const char               k_CLASS_NAME[];
    static const kofber::MemberInfo k_ATTRIBUTE_INFO[k_NUM_ATTRIBUTES];

    // The information of the attribute with `id`, or with the element
    // name `name` of `nameLength` bytes; null when there is none.
    static const kofber::MemberInfo *lookupAttributeInfo(int id);
    static const kofber::MemberInfo *lookupAttributeInfo(const char *name,
                                                         int nameLength);

    // Every field at its default.
    explicit TolmValue(kyrma::Allocator *basicAllocator = nullptr);
    explicit TolmValue(const allocator_type &allocator);
    TolmValue(const TolmValue &original,
              kyrma::Allocator *basicAllocator = nullptr);
    TolmValue(const TolmValue &original, const allocator_type &allocator);
    TolmValue(TolmValue &&original) noexcept = default;
    TolmValue(TolmValue &&original, const allocator_type &allocator);
    ~TolmValue();

    // Assigns the fields; this value keeps its allocator.
    TolmValue &operator=(const TolmValue &rhs);
    TolmValue &operator=(TolmValue &&rhs);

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
    int &classValue() { return d_classValue; }
    int &id() { return d_id; }

    const int &classValue() const { return d_classValue; }
    const int &id() const { return d_id; }

    // The bracketed form, each field under its name.
    std::ostream &print(std::ostream &stream, int level = 0,
                        int spacesPerLevel = 4) const;

    allocator_type get_allocator() const { return d_allocator; }

  private:
    allocator_type d_allocator;
    int d_classValue;
    int d_id;
};

// Whether the two values are the same.
bool operator==(const TolmValue &lhs, const TolmValue &rhs);
inline bool operator!=(const TolmValue &lhs, const TolmValue &rhs)
{
    return !(lhs == rhs);
}

// `value.print(stream, 0, -1)`.
std::ostream &operator<<(std::ostream &stream, const TolmValue &value);

// ==========================================================================
//                         inline definitions
// ==========================================================================

template <class VISITOR>
int TolmValue::manipulateAttributes(VISITOR &&visitor)
{
    int rc = 0;
    if ((rc = visitor(d_classValue, k_ATTRIBUTE_INFO[0])) != 0) {
        return rc;
    }
    if ((rc = visitor(d_id, k_ATTRIBUTE_INFO[1])) != 0) {
        return rc;
    }
    return rc;
}

template <class VISITOR>
int TolmValue::accessAttributes(VISITOR &&visitor) const
{
    int rc = 0;
    if ((rc = visitor(d_classValue, k_ATTRIBUTE_INFO[0])) != 0) {
        return rc;
    }
    if ((rc = visitor(d_id, k_ATTRIBUTE_INFO[1])) != 0) {
        return rc;
    }
    return rc;
}

template <class VISITOR>
int TolmValue::manipulateAttribute(VISITOR &&visitor, int id)
{
    switch (id) {
      case e_ATTRIBUTE_ID_CLASS_VALUE:
        return visitor(d_classValue, k_ATTRIBUTE_INFO[0]);
      case e_ATTRIBUTE_ID_ID:
        return visitor(d_id, k_ATTRIBUTE_INFO[1]);
      default:
        return -1;
    }
}

template <class VISITOR>
int TolmValue::manipulateAttribute(VISITOR   &&visitor,
                                     const char *name,
                                     int         nameLength)
{
    const kofber::MemberInfo *info = lookupAttributeInfo(name, nameLength);
    return info ? manipulateAttribute(visitor, info->id) : -1;
}

template <class VISITOR>
int TolmValue::accessAttribute(VISITOR &&visitor, int id) const
{
    switch (id) {
      case e_ATTRIBUTE_ID_CLASS_VALUE:
        return visitor(d_classValue, k_ATTRIBUTE_INFO[0]);
      case e_ATTRIBUTE_ID_ID:
        return visitor(d_id, k_ATTRIBUTE_INFO[1]);
      default:
        return -1;
    }
}

template <class VISITOR>
int TolmValue::accessAttribute(VISITOR   &&visitor,
                                 const char *name,
                                 int         nameLength) const
{
    const kofber::MemberInfo *info = lookupAttributeInfo(name, nameLength);
    return info ? accessAttribute(visitor, info->id) : -1;
}

}  // namespace corvane

#endif
