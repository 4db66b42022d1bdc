#ifndef INCLUDED_KOFGEN_CHOICE
#define INCLUDED_KOFGEN_CHOICE

// The base of every generated choice type of the message-bus protocol and
// of the protocols printed the same way (the data-model session's control
// messages): `Choice<DERIVED, SELECTION...>`, a choice
// (kofgen_choicebase.h) at most one of whose alternatives is selected (ids
// 0, 1, ... in the order of SELECTION..., `k_SELECTION_INFO` in DERIVED),
// where the id -1 resets it and making the alternative that is already
// selected resets it in place; `print` is defined in kofgen_printform.h.
//
// Thread safety: values belong to one thread at a time.
//
//   class Pick : public kofgen::Choice<Pick, Point, Line> {
//     public:
//       using Choice::Choice;
//       Point &makePoint() { return make<0>(); }
//       ...
//   };

#include <kofgen_choicebase.h>

#include <iosfwd>

namespace kofgen {

template <class DERIVED, class... SELECTIONS>
class Choice : public ChoiceBase<DERIVED, SELECTIONS...> {
  public:
    // The rules of this family (kofgen_choicebase.h).
    static constexpr bool k_RESETS_ON_NO_SELECTION = true;
    static constexpr bool k_RESELECTS_IN_PLACE     = true;

    using ChoiceBase<DERIVED, SELECTIONS...>::ChoiceBase;

    // The bracketed form (kofgen_printform.h): the selection under its
    // name, or "SELECTION UNDEFINED".
    std::ostream &print(std::ostream &stream, int level = 0,
                        int spacesPerLevel = 4) const;
};

}  // namespace kofgen

#endif
