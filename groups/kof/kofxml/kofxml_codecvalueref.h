#ifndef INCLUDED_KOFXML_CODECVALUEREF
#define INCLUDED_KOFXML_CODECVALUEREF

// A type-erased, read-only reference to one value of a generated message
// type, so that a whole family of types reaches the XML encoder through a
// single instantiation.  Each type supplies small filling functions that
// describe one of its values: they write the ref's six descriptor words
// (the sixth is the descriptor kind), the data pointer and the category.
// The ref answers the codec type protocol as a DYNAMIC type from those
// words.
//
// Descriptor kinds and their words (word 1 first):
//   1 CHOICE      selection's MemberInfo, selection filler, class name
//   2 CHOICE      -, -, selection id
//   3 SEQUENCE    member count, MemberInfo table, member filler, class name
//   4 ARRAY       element count, element size, element filler (none for a
//                 byte array, whose data is the std::vector<char> itself)
//   6 ENUMERATION current value, {value, name} table, pair count
//   8 NULLABLE    contained-value filler (data null when null)
//   9 NULLABLE    contained-value filler, presence test on the data
//  10 SIMPLE      simple kind (`SimpleKind`)
// A byte array answers as SIMPLE (a `std::vector<char>`), as byte vectors
// do everywhere in the protocol.
//
// Requires: the referred value outlives the ref; nothing decodes through a
// ref.  One thread at a time.
//
//   kofxml::CodecValueRef ref;
//   Request::fill(&ref, &request);
//   encoder.encode(&buffer, ref);

#include <kofber_codectype.h>
#include <kofber_memberinfo.h>

#include <kemdfp_decimal64.h>
#include <kemt_date.h>
#include <kemt_datetime.h>
#include <kemt_datetimetz.h>
#include <kemt_datetz.h>
#include <kemt_time.h>
#include <kemt_timetz.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>


namespace kofxml {

class CodecValueRef {
  public:
    static constexpr int k_CODEC_CATEGORY = kofber::CodecCategory::e_DYNAMIC;

    // Fills `target` for the value at `data`; 0 on success.
    using Filler = int (*)(CodecValueRef *target, const void *data);
    // Fills `target` for member `id` of the sequence at `sequence`;
    // non-zero for an id the sequence does not have.
    using MemberFiller = int (*)(CodecValueRef *target,
                                 const void    *sequence,
                                 int            id);
    // Whether the nullable at `data` holds a value.
    using PresenceTest = bool (*)(const void *data);

    struct EnumeratorName {
        int         value;
        const char *name;
    };

    enum Kind {
        e_CHOICE            = 1,
        e_CHOICE_BY_ID      = 2,
        e_SEQUENCE          = 3,
        e_ARRAY             = 4,
        e_ENUMERATION       = 6,
        e_NULLABLE          = 8,
        e_NULLABLE_WITH_TEST = 9,
        e_SIMPLE            = 10
    };

    enum SimpleKind {
        e_CHAR = 0, e_UCHAR = 1, e_SHORT = 2, e_INT = 3, e_INT64 = 4,
        e_USHORT = 5, e_UINT = 6, e_UINT64 = 7, e_FLOAT = 8, e_DOUBLE = 9,
        e_DECIMAL64 = 10, e_STRING = 11, e_DATETIME = 12, e_DATE = 13,
        e_TIME = 14, e_BOOL = 15, e_DATETIMETZ = 16, e_DATETZ = 17,
        e_TIMETZ = 18
    };

    // An empty ref (kind 0: no category) aimed at its own descriptor.
    CodecValueRef() = default;
    CodecValueRef(const CodecValueRef &original);
    CodecValueRef &operator=(const CodecValueRef &original);

    // Describing operations, for the filling functions.
    void describeChoice(const kofber::MemberInfo *selection,
                        Filler                    fillSelection,
                        const char               *className,
                        const void               *choice);
    void describeChoiceById(int selectionId, const void *choice);
    void describeSequence(int                       numMembers,
                          const kofber::MemberInfo *members,
                          MemberFiller              fillMember,
                          const char               *className,
                          const void               *sequence);
    // `first` may be null when `numElements` is 0.
    void describeArray(int         numElements,
                       std::size_t elementSize,
                       Filler      fillElement,
                       const void *first);
    void describeByteArray(const std::vector<char> *bytes);
    void describeEnumeration(int                   value,
                             const EnumeratorName *names,
                             int                   numNames);
    void describeNullable(Filler fillValue, const void *valueOrNull);
    void describeNullable(Filler       fillValue,
                          PresenceTest isPresent,
                          const void  *nullable);
    void describeSimple(SimpleKind kind, const void *value);

    // The fillers the codec layer offers.
    static int fillString(CodecValueRef *target, const void *data);
    static int fillInt(CodecValueRef *target, const void *data);
    static int fillDatetimeTz(CodecValueRef *target, const void *data);
    // `data`: a std::optional<std::string>; null data pointer when empty.
    static int fillNullableString(CodecValueRef *target, const void *data);

    int         kind() const { return int(d_descriptor_p[5]); }
    int         categoryWord() const { return d_category; }
    const void *data() const { return d_data_p; }

    // -- the codec type protocol --
    int         codecCategory() const;
    void        reset() {}
    const char *typeName() const;

    const kofber::MemberInfo *lookupAttributeInfo(int id) const;
    template <class V>
    int accessAttributes(V &&visitor) const;
    template <class V>
    int accessAttribute(V &&visitor, int id) const;

    int                       selectionId() const;
    const kofber::MemberInfo *lookupSelectionInfo(int id) const;
    template <class V>
    int accessSelection(V &&visitor) const;

    int arraySize() const;
    template <class V>
    int accessElement(V &&visitor, int index) const;

    bool isNull() const;
    template <class V>
    int accessValue(V &&visitor) const;

    int         toInt() const { return int(std::intptr_t(word(0))); }
    // Null when the value has no name in the table.
    const char *toString() const;

    template <class V>
    int accessSimple(V &&visitor) const;

  private:
    std::uintptr_t word(int i) const { return d_descriptor_p[i]; }
    void           set(int kind, std::uintptr_t w1 = 0, std::uintptr_t w2 = 0,
                       std::uintptr_t w3 = 0, std::uintptr_t w4 = 0);
    // A ref filled by `filler` from `data`; -1 when the filler fails.
    static int fillFrom(CodecValueRef *target, std::uintptr_t filler,
                        const void *data);

    std::uintptr_t        d_descriptor[6] = {};
    const std::uintptr_t *d_descriptor_p  = d_descriptor;
    const void           *d_data_p        = nullptr;
    int                   d_category      = 0;
};

// ============================================================================
//                           template implementations
// ============================================================================

template <class V>
int CodecValueRef::accessAttributes(V &&visitor) const
{
    const auto *rows = reinterpret_cast<const kofber::MemberInfo *>(word(1));
    const auto  fill = reinterpret_cast<MemberFiller>(word(2));
    for (int i = 0; i < int(word(0)); ++i) {
        CodecValueRef member;
        if (!fill || 0 != fill(&member, d_data_p, rows[i].id)) {
            return -1;
        }
        if (int rc = visitor(static_cast<const CodecValueRef &>(member),
                             rows[i])) {
            return rc;
        }
    }
    return 0;
}

template <class V>
int CodecValueRef::accessAttribute(V &&visitor, int id) const
{
    const kofber::MemberInfo *row = lookupAttributeInfo(id);
    const auto fill = reinterpret_cast<MemberFiller>(word(2));
    CodecValueRef member;
    if (!row || !fill || 0 != fill(&member, d_data_p, id)) {
        return -1;
    }
    return visitor(static_cast<const CodecValueRef &>(member), *row);
}

template <class V>
int CodecValueRef::accessSelection(V &&visitor) const
{
    if (kind() != e_CHOICE || !word(0)) {
        return -1;
    }
    CodecValueRef selection;
    if (0 != fillFrom(&selection, word(1), d_data_p)) {
        return -1;
    }
    return visitor(static_cast<const CodecValueRef &>(selection),
                   *reinterpret_cast<const kofber::MemberInfo *>(word(0)));
}

template <class V>
int CodecValueRef::accessElement(V &&visitor, int index) const
{
    if (index < 0 || index >= arraySize()) {
        return -1;
    }
    CodecValueRef element;
    const char   *address =
        static_cast<const char *>(d_data_p) + std::size_t(index) * word(1);
    if (0 != fillFrom(&element, word(2), address)) {
        return -1;
    }
    return visitor(static_cast<const CodecValueRef &>(element));
}

template <class V>
int CodecValueRef::accessValue(V &&visitor) const
{
    CodecValueRef held;
    if (isNull() || 0 != fillFrom(&held, word(0), d_data_p)) {
        return -1;
    }
    return visitor(static_cast<const CodecValueRef &>(held));
}

template <class V>
int CodecValueRef::accessSimple(V &&visitor) const
{
    if (kind() == e_ARRAY && !word(2)) {
        return d_data_p ? visitor(*static_cast<const std::vector<char> *>(
                              d_data_p))
                        : -1;
    }
    if (kind() != e_SIMPLE || !d_data_p) {
        return -1;
    }
    const void *p = d_data_p;
#define KOFXML_SIMPLE_CASE(KIND, TYPE)                                       \
    case KIND:                                                               \
        return visitor(*static_cast<const TYPE *>(p))
    switch (int(word(0))) {
        KOFXML_SIMPLE_CASE(e_CHAR, char);
        KOFXML_SIMPLE_CASE(e_UCHAR, unsigned char);
        KOFXML_SIMPLE_CASE(e_SHORT, short);
        KOFXML_SIMPLE_CASE(e_INT, int);
        KOFXML_SIMPLE_CASE(e_INT64, std::int64_t);
        KOFXML_SIMPLE_CASE(e_USHORT, unsigned short);
        KOFXML_SIMPLE_CASE(e_UINT, unsigned int);
        KOFXML_SIMPLE_CASE(e_UINT64, std::uint64_t);
        KOFXML_SIMPLE_CASE(e_FLOAT, float);
        KOFXML_SIMPLE_CASE(e_DOUBLE, double);
        KOFXML_SIMPLE_CASE(e_DECIMAL64, kemdfp::Decimal64);
        KOFXML_SIMPLE_CASE(e_STRING, std::string);
        KOFXML_SIMPLE_CASE(e_DATETIME, kemt::Datetime);
        KOFXML_SIMPLE_CASE(e_DATE, kemt::Date);
        KOFXML_SIMPLE_CASE(e_TIME, kemt::Time);
        KOFXML_SIMPLE_CASE(e_BOOL, bool);
        KOFXML_SIMPLE_CASE(e_DATETIMETZ, kemt::DatetimeTz);
        KOFXML_SIMPLE_CASE(e_DATETZ, kemt::DateTz);
        KOFXML_SIMPLE_CASE(e_TIMETZ, kemt::TimeTz);
      default:
        return -1;
    }
#undef KOFXML_SIMPLE_CASE
}

}  // namespace kofxml

#endif
