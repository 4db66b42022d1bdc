#ifndef INCLUDED_CORVANE_RESOLVECONTENTRESPONSEERROR
#define INCLUDED_CORVANE_RESOLVECONTENTRESPONSEERROR

// Message type `ResolveContentResponseError` of the resolution service.  The
// service's error answer to a content resolution: a text or a structured
// error.
//
// A choice (corvane_choiceshapes.h, `ErrorChoice`): at most one selection, by id
// (-1: none); `k_SELECTION_INFO` gives each selection's id (its tag on the
// wire), name and formatting mode.  Making a selection destroys the previous one and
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
#include <corvane_choiceshapes.h>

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

class ResolveContentResponseError : public ErrorChoice<ResolveContentResponseError> {
  public:
    static const char               k_CLASS_NAME[];
    static const kofber::MemberInfo k_SELECTION_INFO[k_NUM_SELECTIONS];

    // No selection, or a copy of `original` (moved: its selection), in
    // the allocator given, the default one when none is.
    using ErrorChoice::ErrorChoice;

    // The bracketed form: the selection under its name, or "SELECTION
    // UNDEFINED" and a newline.
    std::ostream &print(std::ostream &stream, int level = 0,
                        int spacesPerLevel = 4) const;
};

}  // namespace corvane

#endif
