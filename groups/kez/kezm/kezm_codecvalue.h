#ifndef INCLUDED_KEZM_CODECVALUE
#define INCLUDED_KEZM_CODECVALUE

// An aggregate as a value of the codec type protocol (kofber::CodecCategory
// DYNAMIC): a cursor into aggregate data that, for every call of a codec,
// looks at its element type, record definition and field definition and
// answers as the category it finds (kezm_AggregateRaw::category).  Members,
// selections and elements are new cursors into the same data, so decoding
// through them writes into the aggregate.
//
// Rules the codecs rely on:
// - a sequence member or choice selection is offered as NULLABLE to
//   encoders (the `access` operations) when its field's default is null
//   and the field has no default value, and to decoders (the `manipulate`
//   operations) whenever its field's default is null;
// - an array element is offered as NULLABLE when the array's field has the
//   NILLABLE formatting flag;
// - a CHAR_ARRAY is offered as a byte vector (SIMPLE), so that it travels
//   as one value; every other array is an ARRAY;
// - member ids are the field ids, or the field indexes when the record
//   assigns none; member names are the field names, or "FIELD_<index>";
// - no selection is selection id -1.
//
// Requires: the aggregate's data outlives the cursor and is not
// restructured by anybody else while a codec runs.
//
// Thread safety: one thread at a time, like the data.
//
//   kezm_CodecValue value(aggregate.rawData());
//   kofber::BerEncoder encoder;
//   int rc = encoder.encode(&streamBuffer, value);

#include <kezm_aggregateraw.h>
#include <kezm_fieldinfo.h>

#include <kofber_codectype.h>
#include <kofber_memberinfo.h>

#include <konm_descriptor.h>
#include <konm_elemtype.h>

#include <memory>
#include <new>
#include <utility>

class konm_RecordDef;

class kezm_CodecValue {
  public:
    static constexpr int k_CODEC_CATEGORY = kofber::CodecCategory::e_DYNAMIC;

    // A cursor at `raw`; with `nullable` set it answers as a NULLABLE
    // wrapper around the same value.
    explicit kezm_CodecValue(const kezm_AggregateRaw &raw,
                             bool                     nullable = false)
    : d_raw(raw)
    , d_nullable(nullable)
    {
    }

    // A copy is a cursor of its own: it takes no plan (below) of the
    // original, whose array may be gone before it.
    kezm_CodecValue(const kezm_CodecValue &original)
    : d_raw(original.d_raw)
    , d_nullable(original.d_nullable)
    , d_category(original.d_category)
    {
    }

    // Whether the elements of an array take their members from a plan
    // made at the first element (the default), or each from its record
    // definition: for tests that compare the two.
    static void setMemberPlansEnabled(bool enabled);

    kezm_CodecValue &operator=(const kezm_CodecValue &) = delete;

    const kezm_AggregateRaw &raw() const { return d_raw; }

    // The category the codecs treat this value as.  A cursor's type and
    // field never change (members and elements are new cursors), so it is
    // found once: an encoder asks for it at least twice per value.
    int codecCategory() const
    {
        if (d_category == k_UNKNOWN_CATEGORY) {
            d_category = findCategory();
        }
        return d_category;
    }

    // Before decoding: null, then given its value unless its field's
    // default is null (a NULLABLE wrapper stays null).
    void reset();

    // The record's name, or the enumeration's for an enumerated field;
    // null when there is none.
    const char *typeName() const;

    // SEQUENCE

    const kofber::MemberInfo *lookupAttributeInfo(int id) const;
    const kofber::MemberInfo *lookupAttributeInfo(const char *name,
                                                  int         length) const;

    template <class VISITOR>
    int accessAttributes(VISITOR &&visitor) const
    {
        return visitMembers<true>(visitor);
    }

    template <class VISITOR>
    int manipulateAttributes(VISITOR &&visitor)
    {
        return visitMembers<false>(visitor);
    }

    template <class VISITOR>
    int accessAttribute(VISITOR &&visitor, int id) const
    {
        return visitMember<true>(visitor, memberIndexForId(id));
    }

    template <class VISITOR>
    int manipulateAttribute(VISITOR &&visitor, int id)
    {
        return visitMember<false>(visitor, memberIndexForId(id));
    }

    template <class VISITOR>
    int manipulateAttribute(VISITOR &&visitor, const char *name, int length)
    {
        return visitMember<false>(visitor,
                                    memberIndexForName(name, length));
    }

    // CHOICE

    // The selection's id; -1 when nothing is selected.
    int selectionId() const;

    // Selects by id (-1 clears) or by name; 0 or -1.
    int makeSelection(int id);
    int makeSelection(const char *name, int length);

    const kofber::MemberInfo *lookupSelectionInfo(int id) const;
    const kofber::MemberInfo *lookupSelectionInfo(const char *name,
                                                  int         length) const;

    template <class VISITOR>
    int accessSelection(VISITOR &&visitor) const
    {
        return visitMember<true>(visitor, d_raw.selectorIndex());
    }

    template <class VISITOR>
    int manipulateSelection(VISITOR &&visitor)
    {
        return visitMember<false>(visitor, d_raw.selectorIndex());
    }

    // ARRAY

    int arraySize() const;
    void arrayResize(int newSize);

    template <class VISITOR>
    int accessElement(VISITOR &&visitor, int index) const
    {
        Slot<kezm_CodecValue> element;
        if (makeElement(&element, index, false)) {
            return -1;
        }
        return visitor(static_cast<const kezm_CodecValue &>(*element));
    }

    template <class VISITOR>
    int manipulateElement(VISITOR &&visitor, int index)
    {
        Slot<kezm_CodecValue> element;
        if (makeElement(&element, index, true)) {
            return -1;
        }
        return visitor(*element);
    }

    // NULLABLE

    bool isNull() const { return d_raw.isNull(); }
    void makeValue();

    template <class VISITOR>
    int accessValue(VISITOR &&visitor) const
    {
        const kezm_CodecValue held(d_raw);
        return visitor(held);
    }

    template <class VISITOR>
    int manipulateValue(VISITOR &&visitor)
    {
        kezm_CodecValue held(d_raw);
        return visitor(held);
    }

    // ENUMERATION

    int toInt() const;

    // `enumFromInt`; INT_MIN, which encoders write for the unset value,
    // stores the unset value.
    int fromInt(int id);
    const char *toString() const;
    int fromString(const char *name, int length);

    // SIMPLE: the visitor is called with the scalar (a byte vector for a
    // CHAR_ARRAY); -1 for a value that holds none (VOID).

    template <class VISITOR>
    int accessSimple(VISITOR &&visitor) const
    {
        return visitScalar(visitor, d_raw.dataType(), d_raw.data());
    }

    template <class VISITOR>
    int manipulateSimple(VISITOR &&visitor)
    {
        // A decoded scalar is a value.
        void *data = prepareForWriting();
        return visitScalar(visitor, d_raw.dataType(), data);
    }

  private:
    // The place of one value made later, as a standard optional would
    // hold it, but left uninitialised until it is made: this compiler's
    // optional clears its whole storage on construction, which a codec
    // would pay for every member and element it visits.
    template <class TYPE>
    class Slot {
      public:
        Slot() {}
        Slot(const Slot &original)
        {
            if (original.d_full) {
                emplace(*original);
            }
        }
        Slot &operator=(const Slot &rhs)
        {
            if (this != &rhs) {
                reset();
                if (rhs.d_full) {
                    emplace(*rhs);
                }
            }
            return *this;
        }
        ~Slot() { reset(); }

        template <class... ARGS>
        TYPE &emplace(ARGS &&...args)
        {
            reset();
            TYPE *value = ::new (static_cast<void *>(d_bytes))
                TYPE(std::forward<ARGS>(args)...);
            d_full = true;
            return *value;
        }
        void reset()
        {
            if (d_full) {
                get()->~TYPE();
                d_full = false;
            }
        }

        explicit operator bool() const { return d_full; }
        TYPE *operator->() { return get(); }
        const TYPE *operator->() const { return get(); }
        TYPE &operator*() { return *get(); }
        const TYPE &operator*() const { return *get(); }

      private:
        TYPE *get() { return std::launder(reinterpret_cast<TYPE *>(d_bytes)); }
        const TYPE *get() const
        {
            return std::launder(reinterpret_cast<const TYPE *>(d_bytes));
        }

        alignas(TYPE) unsigned char d_bytes[sizeof(TYPE)];
        bool                        d_full = false;
    };

    template <class VISITOR>
    static int visitScalar(VISITOR &visitor, int type, void *data);

    // The members in order, as the encoders (`FOR_ENCODING`) or the
    // decoders see them.
    template <bool FOR_ENCODING, class VISITOR>
    int visitMembers(VISITOR &visitor) const;

    template <bool FOR_ENCODING, class VISITOR>
    int visitMember(VISITOR &visitor, int index) const;

    // The field index of member `id` / `name`, or -1.
    int memberIndexForId(int id) const;
    int memberIndexForName(const char *name, int length) const;

    // Field `index` as a member: the cursor (NULLABLE by the encoder's or
    // the decoder's rule) and its description.  Non-zero when the cursor
    // cannot be made.
    int makeMember(Slot<kezm_CodecValue> *member,
                   Slot<kezm_FieldInfo>   *info,
                   kofber::MemberInfo             *memberInfo,
                   int                             index,
                   bool                            forEncoding) const;

    // The description of field `index` (in range) of `record`, read from
    // its definition; a field without a name takes its generated name from
    // `*info`, made only then.
    static void describeField(kofber::MemberInfo    *memberInfo,
                              Slot<kezm_FieldInfo>  *info,
                              const konm_RecordDef  *record,
                              int                    index);

    // Element `index` (NULLABLE when the array's field is nillable).
    int makeElement(Slot<kezm_CodecValue> *element,
                    int                             index,
                    bool                            forDecoding) const;

    // The description of field `index` in `*storage`, or null.
    const kofber::MemberInfo *describe(int index) const;

    // Clears the null bit and returns the data.
    void *prepareForWriting();

    int               numMembers() const;

    enum { k_UNKNOWN_CATEGORY = -1000 };

    // The category, computed.
    int findCategory() const;

    // What the members of a record are for the codecs, found once for the
    // rows of a table (all of one record and layout) and used by each
    // row's cursor: description, nullable rules, element type, field and
    // record constraint and category, without looking at the field
    // definitions again.
    struct MemberPlan;

    // The plan of `element` (a ROW just entered from this array), made or
    // kept in `d_elementPlan`; null when the plan does not serve it.
    const MemberPlan *planFor(const kezm_AggregateRaw &element) const;

    // The description of the planned member of this row named `name`,
    // kept as a look-up by name keeps it; null when no member carries
    // that name of its own (the general look-up then runs).
    const kofber::MemberInfo *describePlanned(const char *name,
                                              int         length) const;

    // makeMember from the plan: the member's description, kept by the
    // plan; null when the plan does not serve `index` (the general path
    // then runs).
    const kofber::MemberInfo *makePlannedMember(Slot<kezm_CodecValue> *member,
                                                int                    index,
                                                bool forEncoding) const;

    kezm_AggregateRaw                     d_raw;
    bool                                  d_nullable;
    mutable int                           d_category = k_UNKNOWN_CATEGORY;
    // The plan of this row's record, given by the array it is an element
    // of (which outlives it); null for any other cursor.
    const MemberPlan                     *d_plan_p = nullptr;
    // The plan of this array's rows, made at its first element.
    mutable std::shared_ptr<const MemberPlan> d_elementPlan;
    // The last field described (a decoder describes a member by name, then
    // visits it by the same name): its record and index, and its
    // generated name when it has none.
    // (Index and description are read only once the record is set: a
    // member cursor, made for every member visited, leaves them unset.)
    mutable const konm_RecordDef         *d_lookupRecord = nullptr;
    mutable int                           d_lookupIndex;
    mutable Slot<kezm_FieldInfo>  d_lookupInfo;
    mutable kofber::MemberInfo            d_lookupMember;
    // The last description given: `d_lookupMember` or a plan's own.
    mutable const kofber::MemberInfo     *d_lookupMember_p = nullptr;
};

// ============================================================================
//                           template implementations
// ============================================================================

template <class VISITOR>
int kezm_CodecValue::visitScalar(VISITOR &visitor, int type, void *data)
{
    typedef konm_ElemType T;
    if (!data) {
        return -1;
    }
#define KEZM_SCALAR_CASE(TYPE)                                               \
    case T::TYPE:                                                            \
        return visitor(*static_cast<konm_ElemValue<T::TYPE>::Type *>(data))
    switch (type) {
        KEZM_SCALAR_CASE(CHAR);
        KEZM_SCALAR_CASE(SHORT);
        KEZM_SCALAR_CASE(INT);
        KEZM_SCALAR_CASE(INT64);
        KEZM_SCALAR_CASE(FLOAT);
        KEZM_SCALAR_CASE(DOUBLE);
        KEZM_SCALAR_CASE(STRING);
        KEZM_SCALAR_CASE(DATETIME);
        KEZM_SCALAR_CASE(DATE);
        KEZM_SCALAR_CASE(TIME);
        KEZM_SCALAR_CASE(BOOL);
        KEZM_SCALAR_CASE(DATETIMETZ);
        KEZM_SCALAR_CASE(DATETZ);
        KEZM_SCALAR_CASE(TIMETZ);
        KEZM_SCALAR_CASE(DECIMAL64);
        KEZM_SCALAR_CASE(CHAR_ARRAY);
      default:
        return -1;
    }
#undef KEZM_SCALAR_CASE
}

template <bool FOR_ENCODING, class VISITOR>
int kezm_CodecValue::visitMembers(VISITOR &visitor) const
{
    const int count = numMembers();
    for (int i = 0; i < count; ++i) {
        if (int rc = visitMember<FOR_ENCODING>(visitor, i)) {
            return rc;
        }
    }
    return 0;
}

template <bool FOR_ENCODING, class VISITOR>
int kezm_CodecValue::visitMember(VISITOR &visitor, int index) const
{
    Slot<kezm_CodecValue> member;
    if (d_plan_p) {
        // A row's member is visited with the plan's description as it is.
        if (const kofber::MemberInfo *planned =
                makePlannedMember(&member, index, FOR_ENCODING)) {
            if constexpr (FOR_ENCODING) {
                return visitor(static_cast<const kezm_CodecValue &>(*member),
                               *planned);
            }
            else {
                return visitor(*member, *planned);
            }
        }
    }
    Slot<kezm_FieldInfo>   info;
    kofber::MemberInfo             memberInfo{};
    if (makeMember(&member, &info, &memberInfo, index, FOR_ENCODING)) {
        return -1;
    }
    const kofber::MemberInfo &description = memberInfo;
    if constexpr (FOR_ENCODING) {
        return visitor(static_cast<const kezm_CodecValue &>(*member),
                       description);
    }
    else {
        return visitor(*member, description);
    }
}

#endif
