#ifndef INCLUDED_CORVANE_CHOICE
#define INCLUDED_CORVANE_CHOICE

// What every choice message type of the resolution service is made of: the
// storage of at most one selection, the allocator-keeping copy and move,
// `reset`, the generic selection calls of the codec type protocol
// (kofber_codectype.h) and equality, which every generated choice shares
// (kofgen_choicebase.h), and the service's bracketed print form.  A choice
// type derives from `Choice<ITSELF, SELECTION...>`, declares its selection
// ids (0, 1, ..., in the order of `SELECTION...`), `k_CLASS_NAME`,
// `k_SELECTION_INFO` (each selection's id, i.e. its tag on the wire, name
// and formatting mode) and `print` (`printWith<kemb::Printer>`), and names
// its selections with one-line calls of `make<ID>` and `selection<ID>`.
//
// Semantics every choice shares: the selection id is -1 when there is none;
// making a selection destroys the previous one and default-constructs the
// new one; allocator-aware selections use the allocator given at
// construction; a copy made without an allocator uses the default one.
// Thread safety: a value; one thread at a time per object.
//
//   class Pick : public corvane::Choice<Pick, std::pmr::string, int> { ... };
//   pick.makeSelection(1);  pick.selectionId();  // 1

#include <corvane_messageutil.h>

#include <kofgen_choicebase.h>

#include <kofber_memberinfo.h>

#include <iosfwd>
#include <memory_resource>

namespace kyrma {
class Allocator;
}

namespace corvane {

struct ChoiceUtil {
    typedef std::pmr::polymorphic_allocator<char> allocator_type;

    // The allocator `basicAllocator` names, the default one for null.
    static allocator_type allocator(kyrma::Allocator *basicAllocator);
};

template <class DERIVED, class... SELECTIONS>
class Choice : public kofgen::ChoiceBase<DERIVED, SELECTIONS...> {
  public:
    // The rules of this family (kofgen_choicebase.h): -1 is no selection
    // id, and making a selection always makes it anew.
    static constexpr bool k_RESETS_ON_NO_SELECTION = false;
    static constexpr bool k_RESELECTS_IN_PLACE     = false;

    using kofgen::ChoiceBase<DERIVED, SELECTIONS...>::ChoiceBase;

  protected:
    // The bracketed form: the current selection under its name, or the
    // text of a choice without selection.  PRINTER is kemb::Printer, a
    // template argument so that this header need not include it.
    template <class PRINTER>
    std::ostream &printWith(std::ostream &stream,
                            int           level,
                            int           spacesPerLevel) const
    {
        return MessageUtil::printBracketed<PRINTER>(
            stream, level, spacesPerLevel, [&](const PRINTER &printer) {
                const int rc = this->accessSelection(
                    [&](const auto &value, const kofber::MemberInfo &info) {
                        printer.printAttribute(info.name, value);
                        return 0;
                    });
                if (rc != 0) {
                    MessageUtil::printUndefined(printer);
                }
            });
    }
};

}  // namespace corvane

#endif
