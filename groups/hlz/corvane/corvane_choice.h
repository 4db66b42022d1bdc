#ifndef INCLUDED_CORVANE_CHOICE
#define INCLUDED_CORVANE_CHOICE

// What every choice message type of the resolution service is made of: the
// storage of at most one selection, the allocator-keeping copy and move,
// `reset`, the generic selection calls of the codec type protocol
// (kofber_codectype.h), equality and the bracketed print form.  A choice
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

namespace corvane {

struct ChoiceUtil {
    typedef std::pmr::polymorphic_allocator<char> allocator_type;

    // The allocator `basicAllocator` names, the default one for null.
    static allocator_type allocator(kyrma::Allocator *basicAllocator);
};

template <class DERIVED, class... SELECTIONS>
class Choice {
  public:
    typedef std::pmr::polymorphic_allocator<char> allocator_type;

    static constexpr int k_CODEC_CATEGORY = kofber::CodecCategory::e_CHOICE;
    static constexpr int k_NUM_SELECTIONS = int(sizeof...(SELECTIONS));

    // The information of the selection with `id`, or with the element
    // name `name` of `nameLength` bytes; null when there is none.
    static const kofber::MemberInfo *lookupSelectionInfo(int id)
    {
        return MessageUtil::lookup(DERIVED::k_SELECTION_INFO,
                                   k_NUM_SELECTIONS, id);
    }
    static const kofber::MemberInfo *lookupSelectionInfo(const char *name,
                                                         int nameLength)
    {
        return MessageUtil::lookup(DERIVED::k_SELECTION_INFO,
                                   k_NUM_SELECTIONS, name, nameLength);
    }

    // No selection.
    explicit Choice(kyrma::Allocator *basicAllocator = nullptr)
    : d_allocator(ChoiceUtil::allocator(basicAllocator))
    {
    }
    explicit Choice(const allocator_type &allocator)
    : d_allocator(allocator)
    {
    }
    Choice(const Choice &original, kyrma::Allocator *basicAllocator = nullptr)
    : Choice(original, ChoiceUtil::allocator(basicAllocator))
    {
    }
    Choice(const Choice &original, const allocator_type &allocator)
    : d_allocator(allocator)
    {
        assign(original);
    }
    Choice(Choice &&original) noexcept = default;
    Choice(Choice &&original, const allocator_type &allocator)
    : d_allocator(allocator)
    {
        assign(std::move(original));
    }
    ~Choice() = default;

    // Copies (or moves) the selection of `rhs` into this choice's
    // allocator.
    Choice &operator=(const Choice &rhs)
    {
        if (this != &rhs) {
            assign(rhs);
        }
        return *this;
    }
    Choice &operator=(Choice &&rhs)
    {
        if (this != &rhs) {
            assign(std::move(rhs));
        }
        return *this;
    }

    // Back to no selection.
    void reset() { d_selection.template emplace<0>(); }

    // The id of the current selection, -1 for none.
    int selectionId() const { return int(d_selection.index()) - 1; }

    // Makes the selection `id` (or named `name`), at its default: 0, or
    // -1 (nothing changed) when there is no such selection.
    int makeSelection(int id)
    {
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

    // Whether the two values are the same: the same selection, equal.
    friend bool operator==(const DERIVED &lhs, const DERIVED &rhs)
    {
        return static_cast<const Choice &>(lhs).d_selection
            == static_cast<const Choice &>(rhs).d_selection;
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

    // Destroys the current selection and makes `ID`, from `args` (none: its
    // default) and, when it takes one, this choice's allocator.
    template <int ID, class... ARGS>
    Selection<ID> &make(ARGS &&...args)
    {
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
                const int rc = accessSelection(
                    [&](const auto &value, const kofber::MemberInfo &info) {
                        printer.printAttribute(info.name, value);
                        return 0;
                    });
                if (rc != 0) {
                    MessageUtil::printUndefined(printer);
                }
            });
    }

  private:
    // `function(std::integral_constant<int, id>())` when `id` is a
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

    // Copies (or moves) the selection of `other` in.
    template <class OTHER>
    void assign(OTHER &&other)
    {
        const int rc = dispatch(other.selectionId(), [&](auto ID) {
            make<decltype(ID)::value>(std::get<decltype(ID)::value + 1>(
                std::forward<OTHER>(other).d_selection));
            return 0;
        });
        if (rc != 0) {
            reset();
        }
    }

    allocator_type d_allocator;
    Storage        d_selection;
};

}  // namespace corvane

#endif
