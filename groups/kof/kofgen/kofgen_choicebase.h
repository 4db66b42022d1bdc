#ifndef INCLUDED_KOFGEN_CHOICEBASE
#define INCLUDED_KOFGEN_CHOICEBASE

// What every generated choice message type is made of, whichever protocol
// it belongs to: the storage of at most one selection, the allocator-keeping
// copy and move, `reset`, the generic selection calls of the codec type
// protocol (kofber_codectype.h), equality and the stream operator.  A
// family of types (the message-bus choices, kofgen_choice.h; the
// resolution service's, corvane_choice.h) derives its base from
// `ChoiceBase<DERIVED, SELECTION...>` and adds its print form.
//
// DERIVED keeps `k_SELECTION_INFO` (one row per selection, ids 0, 1, ...
// in the order of SELECTION...) and the two rules in which the families
// differ:
//
// | rule                       | message bus | resolution service |
// | -------------------------- | ----------- | ------------------ |
// | `k_RESETS_ON_NO_SELECTION` | true        | false              |
// | `k_RESELECTS_IN_PLACE`     | true        | false              |
//
// `k_RESETS_ON_NO_SELECTION`: `makeSelection(-1)` resets the choice and
// returns 0 (true), or is an unknown id: -1, nothing changed (false).
// `k_RESELECTS_IN_PLACE`: making the selection that is current, at its
// default, resets it in place (true), or destroys it and makes it anew
// (false).
//
// Semantics every choice shares: the selection id is -1 when there is
// none; allocator-aware selections use the allocator given at
// construction; a copy made without an allocator uses the default one;
// moving keeps the source's allocator, as the standard containers do.
// Thread safety: a value; one thread at a time per object.

#include <kofgen_messageutil.h>

#include <kofber_codectype.h>
#include <kofber_memberinfo.h>

#include <cstddef>
#include <iosfwd>
#include <memory_resource>
#include <type_traits>
#include <utility>
#include <variant>

namespace kyrma {
class Allocator;
}

namespace kofgen {

template <class DERIVED, class... SELECTIONS>
class ChoiceBase {
  public:
    typedef MessageUtil::allocator_type allocator_type;

    static constexpr int k_CODEC_CATEGORY = kofber::CodecCategory::e_CHOICE;
    static constexpr int k_NUM_SELECTIONS = int(sizeof...(SELECTIONS));

    // The row of the selection with `id`, or with the element name `name`
    // of `nameLength` bytes; null when there is none.
    static const kofber::MemberInfo *lookupSelectionInfo(int id)
    {
        return MessageUtil::lookup(DERIVED::k_SELECTION_INFO, k_NUM_SELECTIONS,
                                   id);
    }
    static const kofber::MemberInfo *lookupSelectionInfo(const char *name,
                                                         int nameLength)
    {
        return MessageUtil::lookup(DERIVED::k_SELECTION_INFO, k_NUM_SELECTIONS,
                                   name, nameLength);
    }

    // No selection.
    explicit ChoiceBase(kyrma::Allocator *basicAllocator = nullptr)
    : d_allocator(MessageUtil::allocator(basicAllocator))
    {
    }
    explicit ChoiceBase(const allocator_type &allocator)
    : d_allocator(allocator)
    {
    }
    ChoiceBase(const ChoiceBase &original,
               kyrma::Allocator *basicAllocator = nullptr)
    : ChoiceBase(original, MessageUtil::allocator(basicAllocator))
    {
    }
    ChoiceBase(const ChoiceBase &original, const allocator_type &allocator)
    : d_allocator(allocator)
    {
        assign(original);
    }
    ChoiceBase(ChoiceBase &&original) noexcept = default;
    ChoiceBase(ChoiceBase &&original, const allocator_type &allocator)
    : d_allocator(allocator)
    {
        assign(std::move(original));
    }
    ~ChoiceBase() = default;

    // The selection of `rhs`, made with this choice's allocator.
    ChoiceBase &operator=(const ChoiceBase &rhs)
    {
        if (this != &rhs) {
            assign(rhs);
        }
        return *this;
    }
    ChoiceBase &operator=(ChoiceBase &&rhs)
    {
        if (this != &rhs) {
            assign(std::move(rhs));
        }
        return *this;
    }

    // Destroys the selection: selection id -1.
    void reset() { d_selection.template emplace<0>(); }

    // -1 or the id of the current selection.
    int selectionId() const { return int(d_selection.index()) - 1; }

    // Makes the selection `id` (or named `name`) at its default (see the
    // rules above for the current one and for -1); 0, or -1 with nothing
    // changed for an unknown id.
    int makeSelection(int id)
    {
        if (DERIVED::k_RESETS_ON_NO_SELECTION && id == -1) {
            reset();
            return 0;
        }
        return dispatch(id, [&](auto ID) {
            make<decltype(ID)::value>();
            return 0;
        });
    }
    int makeSelection(const char *name, int nameLength)
    {
        const kofber::MemberInfo *info = lookupSelectionInfo(name, nameLength);
        return info ? makeSelection(info->id) : -1;
    }

    // The codec walk: `visitor(selection, info)` on the current selection;
    // -1 without selection.
    template <class VISITOR>
    int manipulateSelection(VISITOR &&visitor)
    {
        return dispatch(selectionId(), [&](auto ID) {
            return visitor(selection<decltype(ID)::value>(),
                           DERIVED::k_SELECTION_INFO[decltype(ID)::value]);
        });
    }
    template <class VISITOR>
    int accessSelection(VISITOR &&visitor) const
    {
        return dispatch(selectionId(), [&](auto ID) {
            return visitor(selection<decltype(ID)::value>(),
                           DERIVED::k_SELECTION_INFO[decltype(ID)::value]);
        });
    }

    // The name of the current selection, null for none.
    const char *selectionName() const
    {
        const kofber::MemberInfo *info = lookupSelectionInfo(selectionId());
        return info ? info->name : nullptr;
    }

    allocator_type get_allocator() const { return d_allocator; }

    // Whether both have the same selection with equal values.
    friend bool operator==(const DERIVED &lhs, const DERIVED &rhs)
    {
        return static_cast<const ChoiceBase &>(lhs).d_selection
            == static_cast<const ChoiceBase &>(rhs).d_selection;
    }
    friend bool operator!=(const DERIVED &lhs, const DERIVED &rhs)
    {
        return !(lhs == rhs);
    }

    // `value.print(stream, 0, -1)`.
    friend std::ostream &operator<<(std::ostream &stream, const DERIVED &value)
    {
        return value.print(stream, 0, -1);
    }

  protected:
    typedef std::variant<std::monostate, SELECTIONS...> Storage;

    template <int ID>
    using Selection = std::variant_alternative_t<ID + 1, Storage>;

    // Makes `ID` from `args` (none: its default; see the rules above for
    // the current one) and, when it takes one, this choice's allocator.
    template <int ID, class... ARGS>
    Selection<ID> &make(ARGS &&...args)
    {
        if constexpr (sizeof...(ARGS) == 0 && DERIVED::k_RESELECTS_IN_PLACE) {
            if (selectionId() == ID) {
                Selection<ID> &value = selection<ID>();
                kofber::CodecTypeUtil::reset(&value);
                return value;
            }
        }
        if constexpr (std::uses_allocator_v<Selection<ID>, allocator_type>) {
            return d_selection.template emplace<ID + 1>(
                std::forward<ARGS>(args)..., d_allocator);
        }
        else {
            return d_selection.template emplace<ID + 1>(
                std::forward<ARGS>(args)...);
        }
    }

    // The current selection.  Requires: it is `ID`.
    template <int ID>
    Selection<ID> &selection()
    {
        return std::get<ID + 1>(d_selection);
    }
    template <int ID>
    const Selection<ID> &selection() const
    {
        return std::get<ID + 1>(d_selection);
    }

  private:
    // `function(std::integral_constant<int, id>())` when `id` names a
    // selection, else -1.
    template <class FUNCTION>
    static int dispatch(int id, FUNCTION &&function)
    {
        return dispatch(id, function,
                        std::make_index_sequence<sizeof...(SELECTIONS)>());
    }
    template <class FUNCTION, std::size_t... IDS>
    static int dispatch(int id, FUNCTION &function,
                        std::index_sequence<IDS...>)
    {
        int rc = -1;
        (void)((id == int(IDS)
                && ((rc = function(std::integral_constant<int, int(IDS)>())),
                    true))
               || ...);
        return rc;
    }

    // The selection of `other`, made with this choice's allocator.
    template <class OTHER>
    void assign(OTHER &&other)
    {
        const int rc = dispatch(other.selectionId(), [&](auto ID) {
            constexpr int k_ID = decltype(ID)::value;
            auto &&value =
                std::get<k_ID + 1>(std::forward<OTHER>(other).d_selection);
            if constexpr (std::uses_allocator_v<Selection<k_ID>,
                                                allocator_type>) {
                d_selection.template emplace<k_ID + 1>(
                    std::forward<decltype(value)>(value), d_allocator);
            }
            else {
                d_selection.template emplace<k_ID + 1>(
                    std::forward<decltype(value)>(value));
            }
            return 0;
        });
        if (rc != 0) {
            reset();
        }
    }

    allocator_type d_allocator;
    Storage        d_selection;
};

}  // namespace kofgen

#endif
