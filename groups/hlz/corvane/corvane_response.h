#ifndef INCLUDED_CORVANE_RESPONSE
#define INCLUDED_CORVANE_RESPONSE

// Message type `Response` of the resolution service.  What the resolution
// service answers.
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
//   corvane::Response value(allocator);
//   value.makeResolveContent();  value.print(stream, 0, -1);

#include <corvane_resolveconfigurationresponse.h>
#include <corvane_resolvecontentresponse.h>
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

class Response : public Choice<Response, ResolveContentResponse, ResolveConfigurationResponse> {
  public:
    enum {
        e_SELECTION_ID_UNDEFINED = -1,
        e_SELECTION_ID_RESOLVE_CONTENT = 0,
        e_SELECTION_ID_RESOLVE_CONFIGURATION = 1
    };

    static const char               k_CLASS_NAME[];
    static const kofber::MemberInfo k_SELECTION_INFO[k_NUM_SELECTIONS];

    // No selection, or a copy of `original` (moved: its selection), in
    // the allocator given, the default one when none is.
    using Choice::Choice;

    // Destroys the current selection and makes the named one, at its
    // default or a copy of `value`; returns it.
    ResolveContentResponse &makeResolveContent() { return make<e_SELECTION_ID_RESOLVE_CONTENT>(); }
    ResolveContentResponse &makeResolveContent(const ResolveContentResponse &value) { return make<e_SELECTION_ID_RESOLVE_CONTENT>(value); }
    ResolveConfigurationResponse &makeResolveConfiguration() { return make<e_SELECTION_ID_RESOLVE_CONFIGURATION>(); }
    ResolveConfigurationResponse &makeResolveConfiguration(const ResolveConfigurationResponse &value) { return make<e_SELECTION_ID_RESOLVE_CONFIGURATION>(value); }

    // The current selection.  Requires: it is the named one.
    ResolveContentResponse &resolveContent() { return selection<e_SELECTION_ID_RESOLVE_CONTENT>(); }
    ResolveConfigurationResponse &resolveConfiguration() { return selection<e_SELECTION_ID_RESOLVE_CONFIGURATION>(); }
    const ResolveContentResponse &resolveContent() const { return selection<e_SELECTION_ID_RESOLVE_CONTENT>(); }
    const ResolveConfigurationResponse &resolveConfiguration() const { return selection<e_SELECTION_ID_RESOLVE_CONFIGURATION>(); }

    // Whether the named selection, or none, is current.
    bool isResolveContentValue() const { return selectionId() == e_SELECTION_ID_RESOLVE_CONTENT; }
    bool isResolveConfigurationValue() const { return selectionId() == e_SELECTION_ID_RESOLVE_CONFIGURATION; }
    bool isUndefinedValue() const { return selectionId() == e_SELECTION_ID_UNDEFINED; }

    // The bracketed form: the selection under its name, or "SELECTION
    // UNDEFINED" and a newline.
    std::ostream &print(std::ostream &stream, int level = 0,
                        int spacesPerLevel = 4) const;
};

}  // namespace corvane

#endif
