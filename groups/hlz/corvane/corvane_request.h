#ifndef INCLUDED_CORVANE_REQUEST
#define INCLUDED_CORVANE_REQUEST

// Message type `Request` of the resolution service.  What the host sends to
// the resolution service.
//
// A choice (corvane_choiceshapes.h, `OperationChoice`): at most one selection, by id
// (-1: none); `k_SELECTION_INFO` gives each selection's id (its tag on the
// wire), name and formatting mode.  Making a selection destroys the previous one and
// default-constructs the new one; a choice without selection prints
// "SELECTION UNDEFINED" and a newline.
//
// Allocator-aware: members use the allocator given at construction
// (optional values made by a decoder use the default allocator).
// Thread safety: a value; one thread at a time per object.
//
//   corvane::Request value(allocator);
//   value.makeResolveContent();  value.print(stream, 0, -1);

#include <corvane_resolveconfigurationrequest.h>
#include <corvane_resolvecontentrequest.h>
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

class Request : public OperationChoice<Request, ResolveContentRequest, ResolveConfigurationRequest> {
  public:
    static const char               k_CLASS_NAME[];
    static const kofber::MemberInfo k_SELECTION_INFO[k_NUM_SELECTIONS];

    // No selection, or a copy of `original` (moved: its selection), in
    // the allocator given, the default one when none is.
    using OperationChoice::OperationChoice;

    // The bracketed form: the selection under its name, or "SELECTION
    // UNDEFINED" and a newline.
    std::ostream &print(std::ostream &stream, int level = 0,
                        int spacesPerLevel = 4) const;
};

}  // namespace corvane

#endif
