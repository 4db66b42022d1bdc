#ifndef INCLUDED_NYQT_ARCHIVEITEM
#define INCLUDED_NYQT_ARCHIVEITEM

// One item of a trace archive, the unit that every archive encoding writes
// and reads: the archive header, a function or argument registration, the
// start of a call, the data of the innermost open call, or its return.  An
// archive is a flat sequence of these, the header first.
//
// A choice of the archive schema (corvane_choice.h): at most one selection
// (a new item has none, id -1); `k_SELECTION_INFO` gives each selection's
// id, name, name length, annotation and formatting mode.  Making a
// selection destroys the previous one and default-constructs the new one
// (making the current one again resets it); `makeSelection(-1)` clears the
// item and returns 0; an unknown id returns -1 and changes nothing.
// Allocator-aware: the selection uses the item's allocator.
// Thread safety: a value; one thread at a time per object.
//
//   nyqt::ArchiveItem item(allocator);
//   item.makeFunctionReturn().finishTimestamp() = 1200;

#include <nyqt_archiveheader.h>
#include <nyqt_argumentregistration.h>
#include <nyqt_functioncall.h>
#include <nyqt_functiondata.h>
#include <nyqt_functionregistration.h>
#include <nyqt_functionreturn.h>

#include <corvane_choice.h>

#include <kofber_memberinfo.h>

#include <iosfwd>

namespace nyqt {

class ArchiveItem
: public corvane::Choice<ArchiveItem, ArchiveHeader, FunctionRegistration,
                         ArgumentRegistration, FunctionCall, FunctionData,
                         FunctionReturn> {
    typedef corvane::Choice<ArchiveItem, ArchiveHeader, FunctionRegistration,
                            ArgumentRegistration, FunctionCall, FunctionData,
                            FunctionReturn>
        Base;

  public:
    enum {
        e_SELECTION_ID_UNDEFINED = -1,
        e_SELECTION_ID_ARCHIVE_HEADER = 0,
        e_SELECTION_ID_FUNCTION_REGISTRATION = 1,
        e_SELECTION_ID_ARGUMENT_REGISTRATION = 2,
        e_SELECTION_ID_FUNCTION_CALL = 3,
        e_SELECTION_ID_FUNCTION_DATA = 4,
        e_SELECTION_ID_FUNCTION_RETURN = 5
    };

    static const char               k_CLASS_NAME[];
    static const kofber::MemberInfo k_SELECTION_INFO[k_NUM_SELECTIONS];

    // No selection, or a copy of `original`, in the allocator given (the
    // default one when none is).
    using Base::Base;

    // Makes the selection `id` at its default and returns 0; -1 clears the
    // item and returns 0; any other id returns -1 and changes nothing.
    int makeSelection(int id)
    {
        if (id == e_SELECTION_ID_UNDEFINED) {
            reset();
            return 0;
        }
        return Base::makeSelection(id);
    }
    using Base::makeSelection;

    // Destroys the current selection (or resets it, when it is the named
    // one) and makes the named one, at its default or a copy of `value`;
    // returns it.
    ArchiveHeader &makeArchiveHeader() { return make<0>(); }
    ArchiveHeader &makeArchiveHeader(const ArchiveHeader &value)
    {
        return make<0>(value);
    }
    FunctionRegistration &makeFunctionRegistration() { return make<1>(); }
    FunctionRegistration &makeFunctionRegistration(const FunctionRegistration &value)
    {
        return make<1>(value);
    }
    ArgumentRegistration &makeArgumentRegistration() { return make<2>(); }
    ArgumentRegistration &makeArgumentRegistration(const ArgumentRegistration &value)
    {
        return make<2>(value);
    }
    FunctionCall &makeFunctionCall() { return make<3>(); }
    FunctionCall &makeFunctionCall(const FunctionCall &value)
    {
        return make<3>(value);
    }
    FunctionData &makeFunctionData() { return make<4>(); }
    FunctionData &makeFunctionData(const FunctionData &value)
    {
        return make<4>(value);
    }
    FunctionReturn &makeFunctionReturn() { return make<5>(); }
    FunctionReturn &makeFunctionReturn(const FunctionReturn &value)
    {
        return make<5>(value);
    }

    // The current selection.  Requires: it is the named one.
    ArchiveHeader &archiveHeader() { return selection<0>(); }
    const ArchiveHeader &archiveHeader() const { return selection<0>(); }
    FunctionRegistration &functionRegistration() { return selection<1>(); }
    const FunctionRegistration &functionRegistration() const { return selection<1>(); }
    ArgumentRegistration &argumentRegistration() { return selection<2>(); }
    const ArgumentRegistration &argumentRegistration() const { return selection<2>(); }
    FunctionCall &functionCall() { return selection<3>(); }
    const FunctionCall &functionCall() const { return selection<3>(); }
    FunctionData &functionData() { return selection<4>(); }
    const FunctionData &functionData() const { return selection<4>(); }
    FunctionReturn &functionReturn() { return selection<5>(); }
    const FunctionReturn &functionReturn() const { return selection<5>(); }

    // The bracketed form: the selection under its name, or "SELECTION
    // UNDEFINED" and a newline.
    std::ostream &print(std::ostream &stream, int level = 0,
                        int spacesPerLevel = 4) const;
};

}  // namespace nyqt

#endif
