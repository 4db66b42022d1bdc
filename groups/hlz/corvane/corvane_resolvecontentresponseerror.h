#ifndef INCLUDED_CORVANE_RESOLVECONTENTRESPONSEERROR
#define INCLUDED_CORVANE_RESOLVECONTENTRESPONSEERROR

// Message type `ResolveContentResponseError` of the resolution service.  The
// service's error answer to a content resolution: a text or a structured
// error.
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
//   corvane::ResolveContentResponseError value(allocator);
//   value.makeGeneric();  value.print(stream, 0, -1);

#include <corvane_resolutionerror.h>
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

class ResolveContentResponseError : public Choice<ResolveContentResponseError, std::pmr::string, ResolutionError> {
  public:
    enum {
        e_SELECTION_ID_UNDEFINED = -1,
        e_SELECTION_ID_GENERIC = 0,
        e_SELECTION_ID_RESOLUTION = 1
    };

    static const char               k_CLASS_NAME[];
    static const kofber::MemberInfo k_SELECTION_INFO[k_NUM_SELECTIONS];

    // No selection, or a copy of `original` (moved: its selection), in
    // the allocator given, the default one when none is.
    using Choice::Choice;

    // Destroys the current selection and makes the named one, at its
    // default or a copy of `value`; returns it.
    std::pmr::string &makeGeneric() { return make<e_SELECTION_ID_GENERIC>(); }
    std::pmr::string &makeGeneric(const std::pmr::string &value) { return make<e_SELECTION_ID_GENERIC>(value); }
    ResolutionError &makeResolution() { return make<e_SELECTION_ID_RESOLUTION>(); }
    ResolutionError &makeResolution(const ResolutionError &value) { return make<e_SELECTION_ID_RESOLUTION>(value); }

    // The current selection.  Requires: it is the named one.
    std::pmr::string &generic() { return selection<e_SELECTION_ID_GENERIC>(); }
    ResolutionError &resolution() { return selection<e_SELECTION_ID_RESOLUTION>(); }
    const std::pmr::string &generic() const { return selection<e_SELECTION_ID_GENERIC>(); }
    const ResolutionError &resolution() const { return selection<e_SELECTION_ID_RESOLUTION>(); }

    // Whether the named selection, or none, is current.
    bool isGenericValue() const { return selectionId() == e_SELECTION_ID_GENERIC; }
    bool isResolutionValue() const { return selectionId() == e_SELECTION_ID_RESOLUTION; }
    bool isUndefinedValue() const { return selectionId() == e_SELECTION_ID_UNDEFINED; }

    // The bracketed form: the selection under its name, or "SELECTION
    // UNDEFINED" and a newline.
    std::ostream &print(std::ostream &stream, int level = 0,
                        int spacesPerLevel = 4) const;
};

}  // namespace corvane

#endif
