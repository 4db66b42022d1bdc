/*
 * Gives codec tests a set of values whose members are reached through visitors instead of by name.
 * Each sequence supplies a static `each`, which pairs its members with rows of `k_INFO` and stops
 * at the first nonzero result; `SequenceBase` builds the whole walk, the access by id or name and
 * `reset` on that one function. The other types answer for themselves, with -1 for an id, name or
 * number they do not know. `Message` puts them all in one record, while `Deep` and `One` serve for
 * nesting and for single-member cases.
 */
#ifndef INCLUDED_KOFBER_TESTTYPES_T
#define INCLUDED_KOFBER_TESTTYPES_T

// Test support shared by the codec tests of this package (not part of the
// library): small hand-written types that answer the codec type protocol
// the way generated message types do: sequences, a tagged and an untagged
// choice, nullables (plain and nillable), an enumeration, a customized
// type that accepts only 0 to 100, and a type that reports its category at
// run time.

#include <kofber_codectype.h>
#include <kofber_memberinfo.h>

#include <kemdfp_decimal64.h>
#include <kemt_datetimetz.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace kofber_test {

using kofber::CodecCategory;
using kofber::FormattingMode;
using kofber::MemberInfo;

// The by-id and by-name operations of a sequence, over the type's `each`
// (every member in declaration order with its row of `k_INFO`).
template <class D>
struct SequenceBase {
    static constexpr int k_CODEC_CATEGORY = CodecCategory::e_SEQUENCE;

    template <class V>
    int manipulateAttributes(V &&v)
    {
        // `v` is handed on as an lvalue because `each` calls it once per member; a nonzero result
        // ends the walk and is returned as it is.
        return D::each(self(), v);
    }
    template <class V>
    int accessAttributes(V &&v) const
    {
        return D::each(self(), v);
    }
    template <class V>
    int manipulateAttribute(V &&v, int id)
    {
        // Tells an unknown id apart from a visitor that returned 0, since the walk yields 0 in
        // both cases.
        bool      found = false;
        // The lambda is instantiated for every member type, so `v` must compile for all of them
        // although it is called for only one. Members that do not match return 0 to keep the walk
        // going.
        const int rc    = D::each(self(), [&](auto &m, const MemberInfo &i) {
            if (i.id != id) {
                return 0;
            }
            found = true;
            return v(m, i);
        });
        return found ? rc : -1;
    }
    template <class V>
    int manipulateAttribute(V &&v, const char *name, int length)
    {
        // Turns the name into its id and leaves the rest to the overload above; an unknown name
        // gives -1 without calling `v`.
        const MemberInfo *info = lookupAttributeInfo(name, length);
        return info ? manipulateAttribute(v, info->id) : -1;
    }
    template <class V>
    int accessAttribute(V &&v, int id) const
    {
        bool      found = false;
        const int rc = D::each(self(), [&](const auto &m, const MemberInfo &i) {
            if (i.id != id) {
                return 0;
            }
            found = true;
            return v(m, i);
        });
        return found ? rc : -1;
    }
    // The result points into the static table, so it stays valid for the whole program and is not
    // to be freed.
    static const MemberInfo *lookupAttributeInfo(int id)
    {
        for (const MemberInfo &i : D::k_INFO) {
            if (i.id == id) {
                return &i;
            }
        }
        return nullptr;
    }
    static const MemberInfo *lookupAttributeInfo(const char *name, int length)
    {
        for (const MemberInfo &i : D::k_INFO) {
            // Equal lengths are required before the bytes are compared, so `memcmp` stays inside
            // both names and a mere prefix, such as "pri" for "price", does not match.
            if (i.nameLength == length
                && std::memcmp(i.name, name, length) == 0) {
                return &i;
            }
        }
        return nullptr;
    }
    void reset()
    {
        // Resets the members in place, one by one; returning 0 each time is what carries the walk
        // to the last member.
        D::each(self(), [](auto &m, const MemberInfo &) {
            kofber::CodecTypeUtil::reset(&m);
            return 0;
        });
    }

  private:
    // The downcast holds only when `D` itself derives from `SequenceBase<D>`, as in `struct Inner
    // : SequenceBase<Inner>`.
    D       &self() { return static_cast<D &>(*this); }
    const D &self() const { return static_cast<const D &>(*this); }
};

// A named integer with the enumerators RED 1, GREEN 2 and BLUE 5.
class Colour {
  public:
    static constexpr int k_CODEC_CATEGORY = CodecCategory::e_ENUMERATION;
    enum Value { e_RED = 1, e_GREEN = 2, e_BLUE = 5 };

    // Left implicit so that a bare enumerator can be assigned to or compared with a `Colour`.
    Colour(Value v = e_RED) : d_value(v) {}
    Value value() const { return d_value; }
    void  reset() { d_value = e_RED; }
    int   toInt() const { return d_value; }
    int   fromInt(int n)
    {
        // The enumerators have a gap: 3 and 4 are refused like 0 or 6, and `d_value` keeps its old
        // colour.
        if (n != 1 && n != 2 && n != 5) {
            return -1;
        }
        d_value = Value(n);
        return 0;
    }
    const char *toString() const
    {
        return d_value == e_RED ? "RED" : d_value == e_GREEN ? "GREEN" : "BLUE";
    }
    int fromString(const char *s, int n)
    {
        // Takes the names from `toString`, so both directions agree by construction. For "GREEN"
        // with `n` 5, RED fails on its length 3 and the second round matches; with no match the
        // value is unchanged.
        for (Value v : {e_RED, e_GREEN, e_BLUE}) {
            const char *name = Colour(v).toString();
            if (int(std::strlen(name)) == n && std::memcmp(name, s, n) == 0) {
                d_value = v;
                return 0;
            }
        }
        return -1;
    }
    friend bool operator==(const Colour &, const Colour &) = default;

  private:
    Value d_value;
};

// A health status: an int that must lie in 0..100.
class Health {
  public:
    static constexpr int k_CODEC_CATEGORY = CodecCategory::e_CUSTOMIZED;
    using BaseType                        = int;

    int        value = 0;
    void       reset() { value = 0; }
    const int &baseValue() const { return value; }
    int        fromBase(const int &base)
    {
        // Both ends are allowed: 0 and 100 are stored, -1 and 101 return -1 and leave `value` as
        // it was.
        if (base < 0 || base > 100) {
            return -1;
        }
        value = base;
        return 0;
    }
    friend bool operator==(const Health &, const Health &) = default;
};

struct Inner : SequenceBase<Inner> {
    int         a = 0;
    std::string b;

    static constexpr MemberInfo k_INFO[] = {
        {0, "a", 1, "", FormattingMode::e_DEC},
        {1, "b", 1, "", FormattingMode::e_TEXT},
    };
    // `S` is deduced as `Inner` or `const Inner`, so this one function serves both the
    // manipulating and the accessing walk.
    template <class S, class F>
    static int each(S &s, F &&f)
    {
        int rc = f(s.a, k_INFO[0]);
        // `b` is visited only if the visitor returned 0 for `a`; otherwise that first code is the
        // result.
        return rc ? rc : f(s.b, k_INFO[1]);
    }
    friend bool operator==(const Inner &x, const Inner &y)
    {
        return x.a == y.a && x.b == y.b;
    }
};

// A choice between `number` (id 1, an int) and `text` (id 2, a string).
class Pick {
  public:
    static constexpr int        k_CODEC_CATEGORY = CodecCategory::e_CHOICE;
    static constexpr MemberInfo k_INFO[]         = {
        {1, "number", 6, "", FormattingMode::e_DEC},
        {2, "text", 4, "", FormattingMode::e_TEXT},
    };

    // Holds the id of the current alternative, -1 for none. Both alternatives exist as members all
    // the time, and this alone decides which one the visitors see.
    int         selection = -1;
    int         number    = 0;
    std::string text;

    void reset() { *this = Pick(); }
    int  selectionId() const { return selection; }
    int  makeSelection(int id)
    {
        // Checked before anything is written, so a refused id keeps the current selection. -1 is
        // refused too; going back to no selection takes `reset()`.
        if (id != 1 && id != 2) {
            return -1;
        }
        selection = id;
        // Both alternatives are cleared, not just the new one: the defaulted equality compares all
        // three members, and a leftover `text` would make two equal selections of `number` differ.
        // Selecting the current id again also returns it to its default.
        number    = 0;
        text.clear();
        return 0;
    }
    int makeSelection(const char *name, int length)
    {
        const MemberInfo *i = lookupSelectionInfo(name, length);
        return i ? makeSelection(i->id) : -1;
    }
    template <class V>
    int manipulateSelection(V &&v)
    {
        // The visitor needs an overload for `int` and one for `std::string`, as both branches are
        // compiled. Without a selection it is not called and the result is -1.
        return selection == 1   ? v(number, k_INFO[0])
               : selection == 2 ? v(text, k_INFO[1])
                                : -1;
    }
    template <class V>
    int accessSelection(V &&v) const
    {
        return selection == 1   ? v(number, k_INFO[0])
               : selection == 2 ? v(text, k_INFO[1])
                                : -1;
    }
    static const MemberInfo *lookupSelectionInfo(int id)
    {
        return id == 1 ? &k_INFO[0] : id == 2 ? &k_INFO[1] : nullptr;
    }
    static const MemberInfo *lookupSelectionInfo(const char *name, int n)
    {
        for (const MemberInfo &i : k_INFO) {
            if (i.nameLength == n && std::memcmp(i.name, name, n) == 0) {
                return &i;
            }
        }
        return nullptr;
    }
    friend bool operator==(const Pick &, const Pick &) = default;
};

// Reports ARRAY (of ints) or SIMPLE (one int) at run time, as a
// schema-driven value does.
struct Dynamic {
    static constexpr int k_CODEC_CATEGORY = CodecCategory::e_DYNAMIC;

    bool             isArray = false;
    int              scalar  = 0;
    std::vector<int> list;

    int  codecCategory() const
    {
        return isArray ? CodecCategory::e_ARRAY : CodecCategory::e_SIMPLE;
    }
    // `isArray` is kept, so a reset value still reports the category it had before.
    void reset()
    {
        scalar = 0;
        list.clear();
    }
    int  arraySize() const { return int(list.size()); }
    void arrayResize(int n) { list.resize(n); }
    template <class V>
    int manipulateElement(V &&v, int i)
    {
        // The index is not checked; callers size the list with `arrayResize` first and stay below
        // `arraySize()`.
        return v(list[i]);
    }
    template <class V>
    int accessElement(V &&v, int i) const
    {
        return v(list[i]);
    }
    template <class V>
    int manipulateSimple(V &&v)
    {
        return v(scalar);
    }
    template <class V>
    int accessSimple(V &&v) const
    {
        return v(scalar);
    }
    // Compares the data only; `isArray` takes no part in the result.
    friend bool operator==(const Dynamic &x, const Dynamic &y)
    {
        return x.scalar == y.scalar && x.list == y.list;
    }
};

// A new member needs a row in `k_INFO`, a call in `each` and a term in `operator==`, with the row
// index in `each` matching the table.
struct Message : SequenceBase<Message> {
    int                         count = 0;
    std::string                 name;
    Inner                       inner;
    std::vector<Inner>          items;
    Pick                        pick;
    std::optional<bool>         flag;
    Colour                      colour;
    Health                      health;
    std::vector<char>           bytes;
    // Same type as `bytes`; only the `e_DEC` in its row tells a codec to treat it differently.
    // `pick` and `untagged` are such a pair as well.
    std::vector<char>           decBytes;
    Pick                        untagged;
    std::optional<std::string>  maybe;
    std::optional<kemt::DatetimeTz> when;
    double                      amount = 0;
    kemdfp::Decimal64           price;
    std::vector<std::string>    tags;
    Dynamic                     dynamic;
    int                         big = 0;

    // Ids are not row indices: `big` is in row 17 but has id 31. That is the first BER tag number
    // too large for the single-byte identifier, which ends at 30.
    static constexpr MemberInfo k_INFO[] = {
        {0, "count", 5, "", FormattingMode::e_DEC},
        {1, "name", 4, "", FormattingMode::e_TEXT},
        {2, "inner", 5, "", FormattingMode::e_DEFAULT},
        {3, "items", 5, "", FormattingMode::e_DEFAULT},
        {4, "pick", 4, "", FormattingMode::e_DEFAULT},
        {5, "flag", 4, "", FormattingMode::e_TEXT | FormattingMode::e_NILLABLE},
        {6, "colour", 6, "", FormattingMode::e_DEFAULT},
        {7, "health", 6, "", FormattingMode::e_DEC},
        {8, "bytes", 5, "", FormattingMode::e_DEFAULT},
        {9, "decBytes", 8, "", FormattingMode::e_DEC},
        {10, "untagged", 8, "", FormattingMode::e_UNTAGGED},
        {11, "maybe", 5, "", FormattingMode::e_TEXT},
        {12, "when", 4, "", FormattingMode::e_DEFAULT},
        {13, "amount", 6, "", FormattingMode::e_DEFAULT},
        {14, "price", 5, "", FormattingMode::e_DEFAULT},
        {15, "tags", 4, "", FormattingMode::e_TEXT},
        {16, "dynamic", 7, "", FormattingMode::e_DEFAULT},
        {31, "big", 3, "", FormattingMode::e_DEC},
    };
    template <class S, class F>
    static int each(S &s, F &&f)
    {
        // Each assignment in the chain yields the visitor's code, and `||` stops at the first
        // nonzero one. If `name` returns 3, `inner` and the rest are skipped and 3 is returned;
        // the cast merely discards the chain's bool.
        int rc = 0;
        (void)((rc = f(s.count, k_INFO[0])) || (rc = f(s.name, k_INFO[1]))
               || (rc = f(s.inner, k_INFO[2])) || (rc = f(s.items, k_INFO[3]))
               || (rc = f(s.pick, k_INFO[4])) || (rc = f(s.flag, k_INFO[5]))
               || (rc = f(s.colour, k_INFO[6]))
               || (rc = f(s.health, k_INFO[7]))
               || (rc = f(s.bytes, k_INFO[8]))
               || (rc = f(s.decBytes, k_INFO[9]))
               || (rc = f(s.untagged, k_INFO[10]))
               || (rc = f(s.maybe, k_INFO[11])) || (rc = f(s.when, k_INFO[12]))
               || (rc = f(s.amount, k_INFO[13]))
               || (rc = f(s.price, k_INFO[14])) || (rc = f(s.tags, k_INFO[15]))
               || (rc = f(s.dynamic, k_INFO[16]))
               || (rc = f(s.big, k_INFO[17])));
        return rc;
    }
    friend bool operator==(const Message &x, const Message &y)
    {
        // `price` is compared through `raw()`, while `amount` uses the plain `==` of double, so a
        // message holding a NaN there is not equal to itself.
        return x.count == y.count && x.name == y.name && x.inner == y.inner
               && x.items == y.items && x.pick == y.pick && x.flag == y.flag
               && x.colour == y.colour && x.health == y.health
               && x.bytes == y.bytes && x.decBytes == y.decBytes
               && x.untagged == y.untagged && x.maybe == y.maybe
               && x.when == y.when && x.amount == y.amount
               && x.price.raw() == y.price.raw() && x.tags == y.tags
               && x.dynamic == y.dynamic && x.big == y.big;
    }
};

// A sequence of one member, 0: a nested `Deep` (nullable), to build depth.
struct Deep : SequenceBase<Deep> {
    // A vector may be declared while `Deep` is still incomplete, and it keeps its elements on the
    // heap; a `Deep` stored directly inside itself would be impossible. Resizing `next` to 1 at
    // each level adds one level of depth.
    std::vector<Deep> next;  // at most one element in use

    static constexpr MemberInfo k_INFO[] = {
        {0, "next", 4, "", FormattingMode::e_DEFAULT},
    };
    template <class S, class F>
    static int each(S &s, F &&f)
    {
        return f(s.next, k_INFO[0]);
    }
};

// A sequence of one member `value` of type `T` with id `ID` and
// formatting mode `MODE`.
template <class T, int ID, int MODE = 0>
struct One : SequenceBase<One<T, ID, MODE>> {
    // The braces value-initialize, so an `int` or a `double` starts at zero instead of being
    // indeterminate.
    T value{};

    // The table belongs to each instantiation, so `One<int, 5>` and `One<int, 40>` differ only in
    // the id a codec sees. The default `MODE` of 0 equals `e_DEFAULT`.
    static constexpr MemberInfo k_INFO[] = {{ID, "value", 5, "", MODE}};
    template <class S, class F>
    static int each(S &s, F &&f)
    {
        return f(s.value, k_INFO[0]);
    }
};

}  // namespace kofber_test

#endif
