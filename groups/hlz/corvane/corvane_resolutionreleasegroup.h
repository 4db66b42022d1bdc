#ifndef INCLUDED_CORVANE_RESOLUTIONRELEASEGROUP
#define INCLUDED_CORVANE_RESOLUTIONRELEASEGROUP

// Message type `ResolutionReleaseGroup` of the resolution service.  A release
// group, by name or by id.
//
// A choice (corvane_choice.h): at most one selection, by id (-1: none);
// `k_SELECTION_INFO` gives each selection's id (its tag on the wire), name
// and formatting mode.  Making a selection destroys the previous one and
// default-constructs the new one; a choice without selection prints
// "SELECTION UNDEFINED" and a newline.
//
// Allocator-aware: members use the allocator given at construction
// (optional values made by a decoder use the default allocator).
// Thread safety: a value; one thread at a time per object.
//
//   corvane::ResolutionReleaseGroup value(allocator);
//   value.makeName();  value.print(stream, 0, -1);

#include <corvane_choice.h>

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

namespace corvane {

class ResolutionReleaseGroup : public Choice<ResolutionReleaseGroup, std::pmr::string, std::int64_t> {
  public:
    enum {
        e_SELECTION_ID_UNDEFINED = -1,
        e_SELECTION_ID_NAME = 0,
        e_SELECTION_ID_ID = 1
    };

    static const char               k_CLASS_NAME[];
    static const kofber::MemberInfo k_SELECTION_INFO[k_NUM_SELECTIONS];

    // No selection, or a copy of `original` (moved: its selection), in
    // the allocator given, the default one when none is.
    using Choice::Choice;

    // Destroys the current selection and makes the named one, at its
    // default or a copy of `value`; returns it.
    std::pmr::string &makeName() { return make<e_SELECTION_ID_NAME>(); }
    std::pmr::string &makeName(const std::pmr::string &value) { return make<e_SELECTION_ID_NAME>(value); }
    std::int64_t &makeId() { return make<e_SELECTION_ID_ID>(); }
    std::int64_t &makeId(const std::int64_t &value) { return make<e_SELECTION_ID_ID>(value); }

    // The current selection.  Requires: it is the named one.
    std::pmr::string &name() { return selection<e_SELECTION_ID_NAME>(); }
    std::int64_t &id() { return selection<e_SELECTION_ID_ID>(); }
    const std::pmr::string &name() const { return selection<e_SELECTION_ID_NAME>(); }
    const std::int64_t &id() const { return selection<e_SELECTION_ID_ID>(); }

    // Whether the named selection, or none, is current.
    bool isNameValue() const { return selectionId() == e_SELECTION_ID_NAME; }
    bool isIdValue() const { return selectionId() == e_SELECTION_ID_ID; }
    bool isUndefinedValue() const { return selectionId() == e_SELECTION_ID_UNDEFINED; }

    // The bracketed form: the selection under its name, or "SELECTION
    // UNDEFINED" and a newline.
    std::ostream &print(std::ostream &stream, int level = 0,
                        int spacesPerLevel = 4) const;
};

}  // namespace corvane

#endif
