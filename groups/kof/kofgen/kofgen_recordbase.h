#ifndef INCLUDED_KOFGEN_RECORDBASE
#define INCLUDED_KOFGEN_RECORDBASE

// What every generated record (sequence) message type is made of beside
// its own fields, whichever protocol it belongs to: the lookups of its
// attribute table, the codec walk of the codec type protocol
// (kofber_codectype.h), the allocator-keeping assignment of its fields,
// `reset`, equality and the stream operator.  A family of types (the
// message-bus sequences, kofgen_sequence.h; the resolution service's
// records, corvane_record.h) derives its base from `RecordBase<DERIVED>`
// and adds its constructors and print form.
//
// DERIVED keeps `k_NUM_ATTRIBUTES`, `k_ATTRIBUTE_INFO` (one
// `kofber::MemberInfo` row per field, in id order, ids 0, 1, ...) and
// `static auto tie(SELF &)`, a tuple of references to its fields in id
// order.  The one rule in which the families differ is DERIVED's too:
//
// | rule                                   | message bus | resolution service |
// | -------------------------------------- | ----------- | ------------------ |
// | `k_DECODES_OPTIONALS_IN_OWN_ALLOCATOR` | true        | false              |
//
// true: a decoder that makes an optional field whose value allocates
// makes it with the record's allocator; false: the optional itself is
// handed to the decoder.
//
// Allocators: a value keeps the allocator given at construction for every
// field it assigns; assignment of the base keeps it too.
// Thread safety: a value; one thread at a time per object.

#include <kofgen_messageutil.h>

#include <kofber_codectype.h>
#include <kofber_memberinfo.h>

#include <cstddef>
#include <iosfwd>
#include <memory>
#include <optional>
#include <tuple>
#include <type_traits>
#include <utility>

namespace kofgen {

namespace RecordBase_Imp {

template <class T>
struct IsAllocatingOptional : std::false_type {};
template <class T>
struct IsAllocatingOptional<std::optional<T>>
: std::uses_allocator<T, MessageUtil::allocator_type> {};

// What a decoder sees of an optional member whose value allocates: a codec
// NULLABLE that makes the value with the owner's allocator.
template <class T>
class NullableRef {
  public:
    static constexpr int k_CODEC_CATEGORY = kofber::CodecCategory::e_NULLABLE;

    NullableRef(std::optional<T> *value, const MessageUtil::allocator_type &a)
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
    std::optional<T>            *d_value_p;
    MessageUtil::allocator_type  d_allocator;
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
void assignMember(T &to, U &&from, const MessageUtil::allocator_type &allocator)
{
    if constexpr (IsAllocatingOptional<T>::value) {
        MessageUtil::assignOptional(&to, std::forward<U>(from), allocator);
    }
    else {
        to = std::forward<U>(from);
    }
}

template <class TO, class FROM, std::size_t... INDEX>
void assignAll(TO &&to, FROM &&from, const MessageUtil::allocator_type &allocator,
               std::index_sequence<INDEX...>)
{
    (assignMember(std::get<INDEX>(to),
                  std::get<INDEX>(std::forward<FROM>(from)), allocator),
     ...);
}

// The references of `members` as rvalue references.
template <class... T>
std::tuple<T &&...> moved(std::tuple<T &...> members)
{
    return std::apply(
        [](T &...member) { return std::tuple<T &&...>(std::move(member)...); },
        members);
}

}  // namespace RecordBase_Imp

template <class DERIVED>
class RecordBase {
  public:
    typedef MessageUtil::allocator_type allocator_type;

    static constexpr int k_CODEC_CATEGORY = kofber::CodecCategory::e_SEQUENCE;

    // The row of the field with `id`, or with the element name `name` of
    // `nameLength` bytes; null when there is none.
    static const kofber::MemberInfo *lookupAttributeInfo(int id)
    {
        return MessageUtil::lookup(DERIVED::k_ATTRIBUTE_INFO,
                                   DERIVED::k_NUM_ATTRIBUTES, id);
    }
    static const kofber::MemberInfo *lookupAttributeInfo(const char *name,
                                                         int nameLength)
    {
        return MessageUtil::lookup(DERIVED::k_ATTRIBUTE_INFO,
                                   DERIVED::k_NUM_ATTRIBUTES, name, nameLength);
    }

    // The codec walk: `visitor(field, info)` per field in id order,
    // stopping at the first non-zero result (returned); by id or name, -1
    // when there is no such field (nothing is visited).
    template <class VISITOR>
    int manipulateAttributes(VISITOR &&visitor)
    {
        return RecordBase_Imp::visitAll(
            DERIVED::tie(self()), [&](auto &member, int index) {
                return manipulate(member, index, visitor);
            });
    }
    template <class VISITOR>
    int manipulateAttribute(VISITOR &&visitor, int id)
    {
        return RecordBase_Imp::visitOne(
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
        return RecordBase_Imp::visitAll(
            DERIVED::tie(self()), [&](const auto &member, int index) {
                return visitor(member, DERIVED::k_ATTRIBUTE_INFO[index]);
            });
    }
    template <class VISITOR>
    int accessAttribute(VISITOR &&visitor, int id) const
    {
        return RecordBase_Imp::visitOne(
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

    allocator_type get_allocator() const { return d_allocator; }

    // Whether every field is equal.
    friend bool operator==(const DERIVED &lhs, const DERIVED &rhs)
    {
        return DERIVED::tie(lhs) == DERIVED::tie(rhs);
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
    explicit RecordBase(const allocator_type &allocator)
    : d_allocator(allocator)
    {
    }
    RecordBase(const RecordBase &) = default;
    ~RecordBase()                  = default;

    // The allocator stays; the fields are assigned by DERIVED's.
    RecordBase &operator=(const RecordBase &) { return *this; }

    // The fields of `other` (moved from when an rvalue) into this value's,
    // keeping its allocator; nothing when `other` is this value.
    template <class OTHER>
    void assign(OTHER &&other)
    {
        if (static_cast<const void *>(&other)
            == static_cast<const void *>(&self())) {
            return;
        }
        if constexpr (std::is_rvalue_reference_v<OTHER &&>) {
            RecordBase_Imp::assignAll(
                DERIVED::tie(self()), RecordBase_Imp::moved(DERIVED::tie(other)),
                d_allocator, std::make_index_sequence<DERIVED::k_NUM_ATTRIBUTES>());
        }
        else {
            RecordBase_Imp::assignAll(
                DERIVED::tie(self()), DERIVED::tie(std::as_const(other)),
                d_allocator, std::make_index_sequence<DERIVED::k_NUM_ATTRIBUTES>());
        }
    }

    // The allocator for the fields' default member initialisers.
    const allocator_type &allocator() const { return d_allocator; }

    DERIVED       &self() { return static_cast<DERIVED &>(*this); }
    const DERIVED &self() const { return static_cast<const DERIVED &>(*this); }

  private:
    template <class MEMBER, class VISITOR>
    int manipulate(MEMBER &member, int index, VISITOR &visitor)
    {
        const kofber::MemberInfo &info = DERIVED::k_ATTRIBUTE_INFO[index];
        if constexpr (DERIVED::k_DECODES_OPTIONALS_IN_OWN_ALLOCATOR
                      && RecordBase_Imp::IsAllocatingOptional<MEMBER>::value) {
            RecordBase_Imp::NullableRef<typename MEMBER::value_type> nullable(
                &member, d_allocator);
            return visitor(nullable, info);
        }
        else {
            return visitor(member, info);
        }
    }

    allocator_type d_allocator;
};

}  // namespace kofgen

#endif
