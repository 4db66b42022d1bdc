#ifndef INCLUDED_CORVANE_TOLMVALUE
#define INCLUDED_CORVANE_TOLMVALUE

// Message type `TolmValue` of the resolution service.  One user override: its
// class (the member `classValue`, element "class") and its id.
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
//   corvane::TolmValue value(allocator);
//   value.classValue();  value.print(stream, 0, -1);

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

class TolmValue : public Record<TolmValue> {
  public:
    enum {
        e_ATTRIBUTE_ID_CLASS_VALUE = 0,
        e_ATTRIBUTE_ID_ID = 1
    };

    static constexpr int k_NUM_ATTRIBUTES = 2;

    static const char               k_CLASS_NAME[];
    static const kofber::MemberInfo k_ATTRIBUTE_INFO[k_NUM_ATTRIBUTES];

    // Every field at its default, or a copy of `original` (moved: its
    // fields), in the allocator given, the default one when none is.
    explicit TolmValue(kyrma::Allocator *basicAllocator = nullptr);
    explicit TolmValue(const allocator_type &allocator);
    TolmValue(const TolmValue &original,
              kyrma::Allocator *basicAllocator = nullptr);
    TolmValue(const TolmValue &original, const allocator_type &allocator);
    TolmValue(TolmValue &&original) noexcept = default;
    TolmValue(TolmValue &&original, const allocator_type &allocator);

    // Assigns the fields; this value keeps its allocator.
    TolmValue &operator=(const TolmValue &rhs);
    TolmValue &operator=(TolmValue &&rhs);

    // The fields.
    int &classValue() { return d_classValue; }
    int &id() { return d_id; }

    const int &classValue() const { return d_classValue; }
    const int &id() const { return d_id; }

    // The fields in order, for the walk, assignment and equality.
    auto fields() { return std::tie(d_classValue, d_id); }
    auto fields() const { return std::tie(d_classValue, d_id); }

    // The bracketed form, each field under its name.
    std::ostream &print(std::ostream &stream, int level = 0,
                        int spacesPerLevel = 4) const;

  private:
    int d_classValue;
    int d_id;
};

}  // namespace corvane

#endif
