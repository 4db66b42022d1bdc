#ifndef INCLUDED_CORVANE_RESOLUTIONRELEASEGROUP
#define INCLUDED_CORVANE_RESOLUTIONRELEASEGROUP

// Message type `ResolutionReleaseGroup` of the resolution service.  A release
// group, by name or by id.
//
// A choice of the codec type protocol (kofber_codectype.h): at most one
// selection, by id (-1: none); `k_SELECTION_INFO` gives each selection's
// id (its tag on the wire), name and formatting mode.  Making a selection
// destroys the previous one and default-constructs the new one; a choice
// without selection prints "SELECTION UNDEFINED" and a newline.
//
// Allocator-aware: members use the allocator given at construction
// (optional values made by a decoder use the default allocator).
// Thread safety: a value; one thread at a time per object.
//
//   corvane::ResolutionReleaseGroup value(allocator);
//   value.makeName();  value.print(stream, 0, -1);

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
#include <variant>

namespace kyrma {
class Allocator;
}

namespace corvane {

class ResolutionReleaseGroup {
  public:
    typedef std::pmr::polymorphic_allocator<char> allocator_type;

    static constexpr int k_CODEC_CATEGORY = kofber::CodecCategory::e_CHOICE;

    enum {
        e_SELECTION_ID_UNDEFINED = -1,
        e_SELECTION_ID_NAME = 0,
        e_SELECTION_ID_ID = 1
    };

    static constexpr int k_NUM_SELECTIONS = 2;

    static const char               k_CLASS_NAME[];
    static const kofber::MemberInfo k_SELECTION_INFO[k_NUM_SELECTIONS];

    // The information of the selection with `id`, or with the element
    // name `name` of `nameLength` bytes; null when there is none.
    static const kofber::MemberInfo *lookupSelectionInfo(int id);
    static const kofber::MemberInfo *lookupSelectionInfo(const char *name,
                                                         int nameLength);

    // No selection.
    explicit ResolutionReleaseGroup(kyrma::Allocator *basicAllocator = nullptr);
    explicit ResolutionReleaseGroup(const allocator_type &allocator);
    ResolutionReleaseGroup(const ResolutionReleaseGroup &original,
                           kyrma::Allocator *basicAllocator = nullptr);
    ResolutionReleaseGroup(const ResolutionReleaseGroup &original, const allocator_type &allocator);
    ResolutionReleaseGroup(ResolutionReleaseGroup &&original) noexcept = default;
    ResolutionReleaseGroup(ResolutionReleaseGroup &&original, const allocator_type &allocator);
    ~ResolutionReleaseGroup();

    // Copies the selection of `rhs` into this choice's allocator.
    ResolutionReleaseGroup &operator=(const ResolutionReleaseGroup &rhs);
    ResolutionReleaseGroup &operator=(ResolutionReleaseGroup &&rhs);

    // Back to no selection.
    void reset();

    // The id of the current selection, e_SELECTION_ID_UNDEFINED for none.
    int selectionId() const { return int(d_selection.index()) - 1; }

    // Makes the selection `id` (or named `name`), at its default: 0, or
    // -1 (nothing changed) when there is no such selection.
    int makeSelection(int id);
    int makeSelection(const char *name, int nameLength);

    // Destroys the current selection and makes the named one, at its
    // default or a copy of `value`; returns it.
    std::pmr::string &makeName();
    std::pmr::string &makeName(const std::pmr::string &value);
    std::int64_t &makeId();
    std::int64_t &makeId(const std::int64_t &value);

    // The codec walk: `visitor(selection, info)` on the current selection;
    // -1 without selection.
    template <class VISITOR>
    int manipulateSelection(VISITOR &&visitor);
    template <class VISITOR>
    int accessSelection(VISITOR &&visitor) const;

    // The current selection.  Requires: it is the named one.
    std::pmr::string &name() { return std::get<1>(d_selection); }
    std::int64_t &id() { return std::get<2>(d_selection); }
    const std::pmr::string &name() const { return std::get<1>(d_selection); }
    const std::int64_t &id() const { return std::get<2>(d_selection); }

    // Whether the named selection, or none, is current.
    bool isNameValue() const { return selectionId() == e_SELECTION_ID_NAME; }
    bool isIdValue() const { return selectionId() == e_SELECTION_ID_ID; }
    bool isUndefinedValue() const { return selectionId() == e_SELECTION_ID_UNDEFINED; }

    // The name of the current selection, null for none.
    const char *selectionName() const;

    // The bracketed form: the selection under its name, or "SELECTION
    // UNDEFINED" and a newline.
    std::ostream &print(std::ostream &stream, int level = 0,
                        int spacesPerLevel = 4) const;

    allocator_type get_allocator() const { return d_allocator; }

  private:
    // Copies (or moves) the selection of `other` in.
    void assign(const ResolutionReleaseGroup &other);
    void assign(ResolutionReleaseGroup &&other);

    allocator_type d_allocator;
    std::variant<std::monostate, std::pmr::string, std::int64_t> d_selection;
};

// Whether the two values are the same.
bool operator==(const ResolutionReleaseGroup &lhs, const ResolutionReleaseGroup &rhs);
inline bool operator!=(const ResolutionReleaseGroup &lhs, const ResolutionReleaseGroup &rhs)
{
    return !(lhs == rhs);
}

// `value.print(stream, 0, -1)`.
std::ostream &operator<<(std::ostream &stream, const ResolutionReleaseGroup &value);

// ==========================================================================
//                         inline definitions
// ==========================================================================

template <class VISITOR>
int ResolutionReleaseGroup::manipulateSelection(VISITOR &&visitor)
{
    switch (selectionId()) {
      case e_SELECTION_ID_NAME:
        return visitor(std::get<1>(d_selection), k_SELECTION_INFO[0]);
      case e_SELECTION_ID_ID:
        return visitor(std::get<2>(d_selection), k_SELECTION_INFO[1]);
      default:
        return -1;
    }
}

template <class VISITOR>
int ResolutionReleaseGroup::accessSelection(VISITOR &&visitor) const
{
    switch (selectionId()) {
      case e_SELECTION_ID_NAME:
        return visitor(std::get<1>(d_selection), k_SELECTION_INFO[0]);
      case e_SELECTION_ID_ID:
        return visitor(std::get<2>(d_selection), k_SELECTION_INFO[1]);
      default:
        return -1;
    }
}

}  // namespace corvane

#endif
