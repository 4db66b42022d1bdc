#ifndef INCLUDED_SQEP_BROKERMSGTYPE
#define INCLUDED_SQEP_BROKERMSGTYPE

// What every generated message type of the message-bus protocol
// (namespace `sqep_brokermsg`) is made of, so that a type states only its
// fields, their defaults and its attribute table:
// - `Sequence<DERIVED>`: a record.  DERIVED lists its fields once, in id
//   order, in `static auto tie(SELF &)` (a tuple of references), and keeps
//   `k_NUM_ATTRIBUTES` and `k_ATTRIBUTE_INFO` (one `kofber::MemberInfo` row
//   per field, in id order, ids 0, 1, ...).  The base gives it the codec
//   type protocol of kofber_codectype.h, `reset`, allocator-keeping
//   assignment, equality and the stream operator; `print` is defined in
//   sqep_brokermsgprint.h and instantiated once per type in its .cpp.
// - `Choice<DERIVED, SELECTION...>`: at most one of several alternatives
//   (ids 0, 1, ... in the order of SELECTION...), with `k_SELECTION_INFO`
//   in DERIVED.  Selection id -1 is "none"; making the alternative that is
//   already selected resets it in place.
// - `Enumeration<DERIVED>`: `toString`, `fromInt` and `fromString` over
//   DERIVED's `k_ENUMERATOR_INFO` (one row per enumerator, id = value);
//   `EnumerationTraits` makes its `Value` a codec ENUMERATION.
//
// Allocators: a value keeps the allocator given at construction (null:
// the process default) for every member, also for a nullable member that a
// decoder or an assignment makes non-null and for every array element.
// Moving keeps the source's allocator, as the standard containers do.
//
// Thread safety: values belong to one thread at a time; the tables are
// constant data.
//
//   class Point : public sqep_brokermsg::Sequence<Point> {
//     public:
//       SQEP_BROKERMSG_SEQUENCE(Point)
//       template <class SELF> static auto tie(SELF &s)
//       { return std::tie(s.d_x, s.d_y); }
//       ...
//   };

#include <kofber_codectype.h>
#include <kofber_memberinfo.h>

#include <cstddef>
#include <iosfwd>
#include <memory>
#include <memory_resource>
#include <optional>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>

namespace kyrma {
class Allocator;
}

namespace sqep_brokermsg {

struct TypeUtil {
    typedef std::pmr::polymorphic_allocator<char> allocator_type;

    // The formatting modes of the attribute tables: nested types,
    // enumerations, doubles and arrays of nested types; integers and arrays
    // of integers; strings and booleans.
    static constexpr int k_MODE_DEFAULT = kofber::FormattingMode::e_DEFAULT;
    static constexpr int k_MODE_DEC     = kofber::FormattingMode::e_DEC;
    static constexpr int k_MODE_TEXT    = kofber::FormattingMode::e_TEXT;

    // The table row {id, name, length of name, empty annotation, mode}.
    static constexpr kofber::MemberInfo row(int id, const char *name, int mode)
    {
        int length = 0;
        while (name[length]) {
            ++length;
        }
        return kofber::MemberInfo{id, name, length, "", mode};
    }

    // The allocator `basicAllocator` names, the process default for null.
    static allocator_type allocator(kyrma::Allocator *basicAllocator);

    // The row of `table` (`count` rows) with `id`, or with the name `name`
    // of `nameLength` bytes; null when there is none.
    static const kofber::MemberInfo *lookup(const kofber::MemberInfo *table,
                                            int                       count,
                                            int                       id);
    static const kofber::MemberInfo *lookup(const kofber::MemberInfo *table,
                                            int                       count,
                                            const char               *name,
                                            int nameLength);

    // The name of the enumerator `value` of `table`, null when none.
    static const char *enumeratorName(const kofber::MemberInfo *table,
                                      int count, int value);

    // Writes `name`, or "(* UNKNOWN *)" for null.
    static std::ostream &printEnumerator(std::ostream &stream,
                                         const char   *name);
};

namespace TypeUtil_Imp {

template <class T>
struct IsAllocatingOptional : std::false_type {};
template <class T>
struct IsAllocatingOptional<std::optional<T>>
: std::uses_allocator<T, TypeUtil::allocator_type> {};

// What a decoder sees of an optional member whose value allocates: a codec
// NULLABLE that makes the value with the owner's allocator.
template <class T>
class NullableRef {
  public:
    static constexpr int k_CODEC_CATEGORY = kofber::CodecCategory::e_NULLABLE;

    NullableRef(std::optional<T> *value, const TypeUtil::allocator_type &a)
    : d_value_p(value)
    , d_allocator(a)
    {
    }

    bool isNull() const { return !d_value_p->has_value(); }
    void makeValue() { d_value_p->emplace(d_allocator); }
    void reset() { d_value_p->reset(); }

    template <class VISITOR>
    int manipulateValue(VISITOR &&visitor)
    {
        return visitor(**d_value_p);
    }
    template <class VISITOR>
    int accessValue(VISITOR &&visitor) const
    {
        return visitor(std::as_const(**d_value_p));
    }

  private:
    std::optional<T>              *d_value_p;
    TypeUtil::allocator_type       d_allocator;
};

// Calls `visit(member, index)` for every element of `members` in order,
// stopping at the first non-zero result, which is returned.
template <class TUPLE, class VISIT>
int visitAll(TUPLE &&members, VISIT &&visit)
{
    return std::apply(
        [&](auto &...member) {
            int rc    = 0;
            int index = 0;
            (void)(((rc = visit(member, index++)) == 0) && ...);
            (void)index;
            return rc;
        },
        members);
}

// `visit(member, id)` for the element at `id`; -1 when there is none.
template <class TUPLE, class VISIT>
int visitOne(TUPLE &&members, int id, VISIT &&visit)
{
    return std::apply(
        [&](auto &...member) {
            int rc    = -1;
            int index = 0;
            (void)((index++ == id && ((rc = visit(member, id)), true)) || ...);
            (void)index;
            return rc;
        },
        members);
}

// `*to = from`, an optional's new value made with `allocator`.
template <class T, class U>
void assignMember(T &to, U &&from, const TypeUtil::allocator_type &allocator)
{
    if constexpr (IsAllocatingOptional<T>::value) {
        if (!from) {
            to.reset();
        }
        else if (to) {
            *to = *std::forward<U>(from);
        }
        else {
            to.emplace(*std::forward<U>(from), allocator);
        }
    }
    else {
        to = std::forward<U>(from);
    }
}

template <class TO, class FROM, std::size_t... INDEX>
void assignAll(TO &&to, FROM &&from, const TypeUtil::allocator_type &allocator,
               std::index_sequence<INDEX...>)
{
    (assignMember(std::get<INDEX>(to),
                  std::get<INDEX>(std::forward<FROM>(from)), allocator),
     ...);
}

}  // namespace TypeUtil_Imp

// The base of every sequence type (see the top of this file).
template <class DERIVED>
class Sequence {
  public:
    typedef std::pmr::polymorphic_allocator<char> allocator_type;

    static constexpr int k_CODEC_CATEGORY = kofber::CodecCategory::e_SEQUENCE;

    // The field that `print` shows as a quoted "**skipped**" instead of its
    // value; -1: none.
    static constexpr int k_SKIPPED_ATTRIBUTE_ID = -1;

    // The row of the field with `id`, or with the element name `name` of
    // `nameLength` bytes; null when there is none.
    static const kofber::MemberInfo *lookupAttributeInfo(int id)
    {
        return TypeUtil::lookup(DERIVED::k_ATTRIBUTE_INFO,
                                DERIVED::k_NUM_ATTRIBUTES, id);
    }
    static const kofber::MemberInfo *lookupAttributeInfo(const char *name,
                                                         int nameLength)
    {
        return TypeUtil::lookup(DERIVED::k_ATTRIBUTE_INFO,
                                DERIVED::k_NUM_ATTRIBUTES, name, nameLength);
    }

    // The codec walk: `visitor(field, info)` per field in id order,
    // stopping at the first non-zero result (returned); by id or name, -1
    // when there is no such field (nothing is visited).
    template <class VISITOR>
    int manipulateAttributes(VISITOR &&visitor)
    {
        return TypeUtil_Imp::visitAll(
            DERIVED::tie(self()), [&](auto &member, int index) {
                return manipulate(member, index, visitor);
            });
    }
    template <class VISITOR>
    int manipulateAttribute(VISITOR &&visitor, int id)
    {
        return TypeUtil_Imp::visitOne(
            DERIVED::tie(self()), id, [&](auto &member, int index) {
                return manipulate(member, index, visitor);
            });
    }
    template <class VISITOR>
    int manipulateAttribute(VISITOR &&visitor, const char *name,
                            int nameLength)
    {
        const kofber::MemberInfo *info = lookupAttributeInfo(name, nameLength);
        return info ? manipulateAttribute(visitor, info->id) : -1;
    }
    template <class VISITOR>
    int accessAttributes(VISITOR &&visitor) const
    {
        return TypeUtil_Imp::visitAll(
            DERIVED::tie(self()), [&](const auto &member, int index) {
                return visitor(member, DERIVED::k_ATTRIBUTE_INFO[index]);
            });
    }
    template <class VISITOR>
    int accessAttribute(VISITOR &&visitor, int id) const
    {
        return TypeUtil_Imp::visitOne(
            DERIVED::tie(self()), id, [&](const auto &member, int index) {
                return visitor(member, DERIVED::k_ATTRIBUTE_INFO[index]);
            });
    }
    template <class VISITOR>
    int accessAttribute(VISITOR &&visitor, const char *name,
                        int nameLength) const
    {
        const kofber::MemberInfo *info = lookupAttributeInfo(name, nameLength);
        return info ? accessAttribute(visitor, info->id) : -1;
    }

    // Every field back to its default (what construction gives).
    void reset() { assign(DERIVED(d_allocator)); }

    // The bracketed form (sqep_brokermsgprint.h); an empty sequence prints
    // nothing.
    std::ostream &print(std::ostream &stream, int level = 0,
                        int spacesPerLevel = 4) const;

    allocator_type get_allocator() const { return d_allocator; }

    // Whether every field is equal.
    friend bool operator==(const DERIVED &lhs, const DERIVED &rhs)
    {
        return DERIVED::tie(lhs) == DERIVED::tie(rhs);
    }

    // `value.print(stream, 0, -1)`.
    friend std::ostream &operator<<(std::ostream &stream, const DERIVED &value)
    {
        return value.print(stream, 0, -1);
    }

  protected:
    explicit Sequence(kyrma::Allocator *basicAllocator)
    : d_allocator(TypeUtil::allocator(basicAllocator))
    {
    }
    explicit Sequence(const allocator_type &allocator)
    : d_allocator(allocator)
    {
    }
    Sequence(const Sequence &) = default;
    ~Sequence()                = default;

    // The allocator stays; the fields are assigned by DERIVED's.
    Sequence &operator=(const Sequence &) { return *this; }

    // The fields of `rhs` into this value's, keeping its allocator.
    void assign(const DERIVED &rhs)
    {
        TypeUtil_Imp::assignAll(
            DERIVED::tie(self()), DERIVED::tie(rhs), d_allocator,
            std::make_index_sequence<DERIVED::k_NUM_ATTRIBUTES>());
    }
    void assign(DERIVED &&rhs)
    {
        TypeUtil_Imp::assignAll(
            DERIVED::tie(self()), moved(DERIVED::tie(rhs)), d_allocator,
            std::make_index_sequence<DERIVED::k_NUM_ATTRIBUTES>());
    }

    // The allocator for the fields' default member initialisers.
    const allocator_type &allocator() const { return d_allocator; }

  private:
    DERIVED       &self() { return static_cast<DERIVED &>(*this); }
    const DERIVED &self() const { return static_cast<const DERIVED &>(*this); }

    template <class... T>
    static std::tuple<T &&...> moved(std::tuple<T &...> members)
    {
        return std::apply(
            [](T &...member) {
                return std::tuple<T &&...>(std::move(member)...);
            },
            members);
    }

    template <class MEMBER, class VISITOR>
    int manipulate(MEMBER &member, int index, VISITOR &visitor)
    {
        const kofber::MemberInfo &info = DERIVED::k_ATTRIBUTE_INFO[index];
        if constexpr (TypeUtil_Imp::IsAllocatingOptional<MEMBER>::value) {
            TypeUtil_Imp::NullableRef<typename MEMBER::value_type> nullable(
                &member, d_allocator);
            return visitor(nullable, info);
        }
        else {
            return visitor(member, info);
        }
    }

    allocator_type d_allocator;
};

// The constructors and assignments of a sequence type TYPE: with an
// optional allocator (null: the default), copies into an optional
// allocator, moves, and assignments that keep the allocator.  Written for
// class templates too (their base is dependent).
#define SQEP_BROKERMSG_SEQUENCE(TYPE)                                         \
    explicit TYPE(kyrma::Allocator *basicAllocator = nullptr)                 \
    : Sequence<TYPE>(basicAllocator)                                          \
    {                                                                         \
    }                                                                         \
    explicit TYPE(const TypeUtil::allocator_type &allocator)                  \
    : Sequence<TYPE>(allocator)                                               \
    {                                                                         \
    }                                                                         \
    TYPE(const TYPE &original, kyrma::Allocator *basicAllocator = nullptr)    \
    : Sequence<TYPE>(basicAllocator)                                          \
    {                                                                         \
        this->assign(original);                                               \
    }                                                                         \
    TYPE(const TYPE &original, const TypeUtil::allocator_type &allocator)     \
    : Sequence<TYPE>(allocator)                                               \
    {                                                                         \
        this->assign(original);                                               \
    }                                                                         \
    TYPE(TYPE &&original) noexcept = default;                                 \
    TYPE(TYPE &&original, const TypeUtil::allocator_type &allocator)          \
    : Sequence<TYPE>(allocator)                                               \
    {                                                                         \
        this->assign(std::move(original));                                    \
    }                                                                         \
    ~TYPE() = default;                                                        \
    TYPE &operator=(const TYPE &rhs)                                          \
    {                                                                         \
        if (this != &rhs) {                                                   \
            this->assign(rhs);                                                \
        }                                                                     \
        return *this;                                                         \
    }                                                                         \
    TYPE &operator=(TYPE &&rhs)                                               \
    {                                                                         \
        if (this != &rhs) {                                                   \
            this->assign(std::move(rhs));                                     \
        }                                                                     \
        return *this;                                                         \
    }

// The base of every choice type (see the top of this file).
template <class DERIVED, class... SELECTIONS>
class Choice {
  public:
    typedef std::pmr::polymorphic_allocator<char> allocator_type;

    static constexpr int k_CODEC_CATEGORY = kofber::CodecCategory::e_CHOICE;
    static constexpr int k_NUM_SELECTIONS = int(sizeof...(SELECTIONS));

    // The row of the selection with `id`, or with the element name `name`
    // of `nameLength` bytes; null when there is none.
    static const kofber::MemberInfo *lookupSelectionInfo(int id)
    {
        return TypeUtil::lookup(DERIVED::k_SELECTION_INFO, k_NUM_SELECTIONS,
                                id);
    }
    static const kofber::MemberInfo *lookupSelectionInfo(const char *name,
                                                         int nameLength)
    {
        return TypeUtil::lookup(DERIVED::k_SELECTION_INFO, k_NUM_SELECTIONS,
                                name, nameLength);
    }

    // No selection.
    explicit Choice(kyrma::Allocator *basicAllocator = nullptr)
    : d_allocator(TypeUtil::allocator(basicAllocator))
    {
    }
    explicit Choice(const allocator_type &allocator)
    : d_allocator(allocator)
    {
    }
    Choice(const Choice &original, kyrma::Allocator *basicAllocator = nullptr)
    : Choice(original, TypeUtil::allocator(basicAllocator))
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

    // The selection of `rhs`, made with this choice's allocator.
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

    // Destroys the selection: selection id -1.
    void reset() { d_selection.template emplace<0>(); }

    // -1 or the id of the selected alternative.
    int selectionId() const { return int(d_selection.index()) - 1; }

    // Selects the alternative `id` (or named `name`) at its default value,
    // resetting it in place when it is already selected; 0, or -1 with
    // nothing changed for an unknown id.  The id -1 resets the choice.
    int makeSelection(int id)
    {
        if (id == -1) {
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

    // The codec walk: `visitor(selection, info)`; -1 without selection.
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

    // The bracketed form (sqep_brokermsgprint.h): the selection under its
    // name, or "SELECTION UNDEFINED".
    std::ostream &print(std::ostream &stream, int level = 0,
                        int spacesPerLevel = 4) const;

    allocator_type get_allocator() const { return d_allocator; }

    // Whether both have the same selection with equal values.
    friend bool operator==(const DERIVED &lhs, const DERIVED &rhs)
    {
        return lhs.d_selection == rhs.d_selection;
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

    // Selects `ID` at its default value (reset in place when selected).
    template <int ID>
    Selection<ID> &make()
    {
        if (selectionId() == ID) {
            Selection<ID> &value = selection<ID>();
            kofber::CodecTypeUtil::reset(&value);
            return value;
        }
        if constexpr (std::uses_allocator_v<Selection<ID>, allocator_type>) {
            return d_selection.template emplace<ID + 1>(d_allocator);
        }
        else {
            return d_selection.template emplace<ID + 1>();
        }
    }

    // The selected alternative.  Requires: it is `ID`.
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
    // `function(std::integral_constant<int, id>())` when `id` names an
    // alternative, else -1.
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

// The base of every enumeration (see the top of this file).
template <class DERIVED>
struct Enumeration {
    // The enumerator's name; null for a value outside the table.
    template <class VALUE>
    static const char *toString(VALUE value)
    {
        return TypeUtil::enumeratorName(DERIVED::k_ENUMERATOR_INFO,
                                        DERIVED::k_NUM_ENUMERATORS,
                                        int(value));
    }

    // 0 with `*result` set, or -1 (untouched) for a number or a name that
    // is not in the table.
    template <class VALUE>
    static int fromInt(VALUE *result, int number)
    {
        if (!TypeUtil::enumeratorName(DERIVED::k_ENUMERATOR_INFO,
                                      DERIVED::k_NUM_ENUMERATORS, number)) {
            return -1;
        }
        *result = VALUE(number);
        return 0;
    }
    template <class VALUE>
    static int fromString(VALUE *result, const char *name, int nameLength)
    {
        const kofber::MemberInfo *info =
            TypeUtil::lookup(DERIVED::k_ENUMERATOR_INFO,
                             DERIVED::k_NUM_ENUMERATORS, name, nameLength);
        if (!info) {
            return -1;
        }
        *result = VALUE(info->id);
        return 0;
    }
};

// The codec face of `ENUMERATION::Value` (kofber::CodecEnumTraits).
template <class ENUMERATION>
struct EnumerationTraits {
    typedef typename ENUMERATION::Value Value;

    static int toInt(Value value) { return int(value); }
    static int fromInt(Value *result, int number)
    {
        return ENUMERATION::fromInt(result, number);
    }
    static const char *toString(Value value)
    {
        return ENUMERATION::toString(value);
    }
    static int fromString(Value *result, const char *name, int length)
    {
        return ENUMERATION::fromString(result, name, length);
    }
};

}  // namespace sqep_brokermsg

#endif
