#include <kezm_codecvalue.h>

#include <konm_enumerationdef.h>
#include <konm_fielddef.h>
#include <konm_recorddef.h>
#include <konm_rowdata.h>
#include <konm_table.h>

#include <kyrs_assert.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

typedef konm_ElemType         T;
typedef kofber::CodecCategory C;

bool isRecordValue(int type)
{
    return type == T::LIST || type == T::ROW || type == T::CHOICE
        || type == T::CHOICE_ARRAY_ITEM;
}

template <class WORD>
WORD loadWord(const char *bytes)
{
    WORD word;
    std::memcpy(&word, bytes, sizeof word);
    return word;
}

// Whether the `length` bytes at `a` and `b` are the same.  Member names
// are short: they are compared as two words that overlap (reading no byte
// outside them), with no loop that ends at a different byte every time.
bool sameBytes(const char *a, const char *b, int length)
{
    typedef std::uint64_t W8;
    typedef std::uint32_t W4;
    if (length >= 8) {
        if (length > 16) {
            return 0 == std::memcmp(a, b, std::size_t(length));
        }
        return loadWord<W8>(a) == loadWord<W8>(b)
               && loadWord<W8>(a + length - 8) == loadWord<W8>(b + length - 8);
    }
    if (length >= 4) {
        return loadWord<W4>(a) == loadWord<W4>(b)
               && loadWord<W4>(a + length - 4) == loadWord<W4>(b + length - 4);
    }
    if (length == 0) {
        return true;
    }
    return a[0] == b[0] && a[length / 2] == b[length / 2]
           && a[length - 1] == b[length - 1];
}

// Whether array elements take their members from plans (tests turn it
// off to compare with the general path).
bool s_memberPlansEnabled = true;

}  // close unnamed namespace

struct kezm_CodecValue::MemberPlan {
    struct Member {
        kofber::MemberInfo    info;
        int                   type;
        const konm_FieldDef  *field;
        const konm_RecordDef *constraint;
        int                   category;   // of a cursor not NULLABLE
        bool                  nullableForEncoding;
        bool                  nullableForDecoding;
        // Whether `info` carries the field's own name (not a generated
        // one, which another field could also carry).
        bool                  ownName;
    };

    const konm_RecordDef    *record;
    const konm_RowLayout    *layout;
    std::vector<Member>      members;
    // The generated names of fields without one, where `info` points.
    std::vector<std::string> generatedNames;

    // Whether this plan describes the rows of `element`'s kind.
    bool serves(const kezm_AggregateRaw &element) const
    {
        return element.recordDefinition() == record
               && static_cast<const konm_RowData *>(element.data())->layout() == layout;
    }
};

void kezm_CodecValue::setMemberPlansEnabled(bool enabled)
{
    s_memberPlansEnabled = enabled;
}

const kezm_CodecValue::MemberPlan *
kezm_CodecValue::planFor(const kezm_AggregateRaw &element) const
{
    if (!s_memberPlansEnabled || element.dataType() != T::ROW || !element.data()
        || !element.recordDefinition()) {
        return nullptr;
    }
    if (d_elementPlan && d_elementPlan->serves(element)) {
        return d_elementPlan.get();
    }
    // Each member as the general path finds it, from this first row.
    const konm_RecordDef *record = element.recordDefinition();
    const konm_RowData   *row    = static_cast<const konm_RowData *>(element.data());
    auto plan      = std::make_shared<MemberPlan>();
    plan->record   = record;
    plan->layout   = row->layout();
    const int count = record->numFields() < row->length() ? record->numFields() : row->length();
    plan->members.reserve(std::size_t(count));
    plan->generatedNames.reserve(std::size_t(count));
    for (int i = 0; i < count; ++i) {
        kezm_AggregateRaw    cursor(element);
        kezm_ErrorAttributes error;
        if (cursor.enterFieldByIndex(&error, i)) {
            return nullptr;
        }
        Slot<kezm_FieldInfo> info;
        MemberPlan::Member   member{};
        describeField(&member.info, &info, record, i);
        member.ownName = !info;
        if (info) {
            plan->generatedNames.emplace_back(member.info.name,
                                              std::size_t(member.info.nameLength));
            member.info.name       = plan->generatedNames.back().c_str();
            member.info.annotation = member.info.name;
        }
        const int flags            = record->field(i).flags();
        member.nullableForDecoding = flags & 1;
        member.nullableForEncoding = (flags & 1) && (flags & 2);
        member.type                = cursor.dataType();
        member.field               = cursor.fieldDefinition();
        member.constraint          = cursor.recordDefinition();
        member.category = kezm_CodecValue(cursor).findCategory();
        plan->members.push_back(member);
    }
    d_elementPlan = std::move(plan);
    return d_elementPlan.get();
}

const kofber::MemberInfo *
kezm_CodecValue::makePlannedMember(Slot<kezm_CodecValue> *member,
                                   int                    index,
                                   bool                   forEncoding) const
{
    if (index < 0 || std::size_t(index) >= d_plan_p->members.size()) {
        return nullptr;
    }
    const MemberPlan::Member &planned = d_plan_p->members[std::size_t(index)];
    const bool nullable = forEncoding ? planned.nullableForEncoding
                                      : planned.nullableForDecoding;
    kezm_CodecValue &value = member->emplace(d_raw, nullable);
    konm_RowData    *row   = static_cast<konm_RowData *>(d_raw.data());
    value.d_raw.enterKnownField(index, planned.type, row->elementData(index),
                                planned.field, planned.constraint);
    if (!nullable) {
        value.d_category = planned.category;
    }
    if (!forEncoding && !nullable && konm_ElemType::isAggregateType(planned.type)
        && value.d_raw.isNull()) {
        // A container being decoded into has its shape.
        value.d_raw.makeValue();
    }
    return &planned.info;
}

int kezm_CodecValue::findCategory() const
{
    if (d_nullable) {
        return C::e_NULLABLE;
    }
    if (d_raw.dataType() == T::CHAR_ARRAY) {
        return C::e_SIMPLE;   // a byte vector
    }
    return d_raw.category();
}

void kezm_CodecValue::reset()
{
    d_raw.makeNull();
    if (d_nullable) {
        return;   // a nullable is reset to null
    }
    const konm_FieldDef *field = d_raw.fieldDefinition();
    if (!field || !(field->flags() & 1)) {
        d_raw.makeValue();
    }
}

const char *kezm_CodecValue::typeName() const
{
    if (const konm_RecordDef *record = d_raw.recordDefinition()) {
        return record->recordName();
    }
    if (const konm_EnumerationDef *enumeration =
            d_raw.enumerationConstraint()) {
        return enumeration->enumerationName();
    }
    return nullptr;
}

int kezm_CodecValue::numMembers() const
{
    const konm_RecordDef *record = d_raw.recordDefinition();
    return record && isRecordValue(d_raw.dataType()) ? record->numFields()
                                                     : 0;
}

int kezm_CodecValue::memberIndexForId(int id) const
{
    // A decoder describes a member by name, then visits it by the id of
    // that description: the field kept from the look-up answers.
    if (d_lookupRecord && d_lookupRecord == d_raw.recordDefinition()
        && isRecordValue(d_raw.dataType()) && d_lookupMember_p->id == id) {
        return d_lookupIndex;
    }
    if (!d_raw.containsFieldId(id)) {
        return -1;
    }
    return d_raw.recordDefinition()->lookupFieldIndex(id);
}

int kezm_CodecValue::memberIndexForName(const char *name, int length) const
{
    const konm_RecordDef *record = d_raw.recordDefinition();
    if (!isRecordValue(d_raw.dataType()) || !record) {
        return -1;
    }
    // A decoder describes a member by name, then visits it by the same
    // name: the description kept from the first look-up answers the
    // second.  Only a field that carries that name itself qualifies (a
    // generated "FIELD_<index>" could also be another field's name).
    if (d_lookupRecord == record && d_lookupIndex < record->numFields()) {
        const konm_FieldDef &field = record->field(d_lookupIndex);
        if (field.fieldName() && field.fieldNameLength() == length
            && 0 == std::memcmp(field.fieldName(), name, std::size_t(length))) {
            return d_lookupIndex;
        }
    }
    return kezm_AggregateRaw::fieldIndexForName(record, name, length);
}

void kezm_CodecValue::describeField(kofber::MemberInfo   *memberInfo,
                                    Slot<kezm_FieldInfo> *info,
                                    const konm_RecordDef *record,
                                    int                   index)
{
    // As kezm_FieldInfo describes it, read straight from the definition:
    // the generated name of a field without one is the only part that
    // needs storage of its own.
    const konm_FieldDef &field = record->field(index);
    const char          *name  = field.fieldName();
    int                  length = field.fieldNameLength();
    if (!name) {
        info->emplace(record, index);
        (*info)->fillName();
        name   = (*info)->name();
        length = (*info)->nameLength();
    }
    *memberInfo = kofber::MemberInfo{record->hasFieldIds() ? field.fieldId() : index,
                                     name, length, name, field.formattingMode()};
}

const kofber::MemberInfo *kezm_CodecValue::describe(int index) const
{
    const konm_RecordDef *record = d_raw.recordDefinition();
    if (index < 0 || !record || index >= record->numFields()) {
        return nullptr;
    }
    d_lookupRecord = record;
    d_lookupIndex  = index;
    describeField(&d_lookupMember, &d_lookupInfo, record, index);
    d_lookupMember_p = &d_lookupMember;
    return d_lookupMember_p;
}

const kofber::MemberInfo *kezm_CodecValue::lookupAttributeInfo(int id) const
{
    return describe(memberIndexForId(id));
}

const kofber::MemberInfo *
kezm_CodecValue::lookupAttributeInfo(const char *name, int length) const
{
    if (d_plan_p) {
        if (const kofber::MemberInfo *planned = describePlanned(name, length)) {
            return planned;
        }
    }
    return describe(memberIndexForName(name, length));
}

const kofber::MemberInfo *
kezm_CodecValue::describePlanned(const char *name, int length) const
{
    // Names are unique in a record, so the member that carries exactly
    // this name of its own is the one the record would find.  Members
    // mostly come in the record's order: the one after the last found is
    // tried first.
    const std::vector<MemberPlan::Member> &members = d_plan_p->members;
    const std::size_t count = members.size();
    if (count == 0 || length < 0 || d_raw.recordDefinition() != d_plan_p->record
        || d_raw.dataType() != T::ROW) {
        return nullptr;
    }
    std::size_t first = 0;
    if (d_lookupRecord == d_plan_p->record
        && std::size_t(d_lookupIndex) + 1 < count) {
        first = std::size_t(d_lookupIndex) + 1;
    }
    for (std::size_t n = 0; n < count; ++n) {
        const std::size_t         i      = first + n < count ? first + n : first + n - count;
        const MemberPlan::Member &member = members[i];
        if (member.ownName && member.info.nameLength == length
            && sameBytes(member.info.name, name, length)) {
            d_lookupRecord = d_plan_p->record;
            d_lookupIndex  = int(i);
            // The plan outlives this row's cursor: its description serves.
            d_lookupMember_p = &member.info;
            return d_lookupMember_p;
        }
    }
    return nullptr;
}

const kofber::MemberInfo *kezm_CodecValue::lookupSelectionInfo(int id) const
{
    return describe(memberIndexForId(id));
}

const kofber::MemberInfo *
kezm_CodecValue::lookupSelectionInfo(const char *name, int length) const
{
    return describe(memberIndexForName(name, length));
}

int kezm_CodecValue::makeMember(Slot<kezm_CodecValue> *member,
                                Slot<kezm_FieldInfo>  *info,
                                kofber::MemberInfo    *memberInfo,
                                int                    index,
                                bool                   forEncoding) const
{
    if (d_plan_p) {
        if (const kofber::MemberInfo *planned =
                makePlannedMember(member, index, forEncoding)) {
            *memberInfo = *planned;
            return 0;
        }
    }
    const konm_RecordDef *record = d_raw.recordDefinition();
    if (index < 0 || !record || index >= record->numFields()) {
        return -1;
    }
    // The default flags as kezm_FieldInfo reads them: bit 0 a null
    // default, bit 1 clear a default value.
    const int  flags         = record->field(index).flags();
    const bool defaultIsNull = flags & 1;
    const bool nullable = forEncoding ? defaultIsNull && (flags & 2) : defaultIsNull;
    // The member's cursor is entered in place (its category is not asked
    // before): one copy of this cursor instead of two.
    kezm_AggregateRaw   &cursor = member->emplace(d_raw, nullable).d_raw;
    kezm_ErrorAttributes error;
    if (cursor.enterFieldByIndex(&error, index)) {
        member->reset();
        return -1;
    }
    describeField(memberInfo, info, record, index);
    if (!forEncoding && !nullable
        && konm_ElemType::isAggregateType(cursor.dataType()) && cursor.isNull()) {
        // A container being decoded into has its shape.
        cursor.makeValue();
    }
    return 0;
}

int kezm_CodecValue::makeElement(Slot<kezm_CodecValue> *element,
                                 int                             index,
                                 bool forDecoding) const
{
    const konm_FieldDef *field = d_raw.fieldDefinition();
    const bool nillable = field && (field->formattingMode()
                                    & kofber::FormattingMode::e_NILLABLE);
    // The element's cursor is entered in place: one copy of this cursor.
    kezm_CodecValue     &made = element->emplace(d_raw, nillable);
    kezm_ErrorAttributes error;
    if (made.d_raw.enterArrayItem(&error, index, forDecoding)) {
        element->reset();
        return -1;
    }
    if (!nillable) {
        made.d_plan_p = planFor(made.d_raw);
    }
    if (d_raw.dataType() == T::TABLE) {
        // Codecs visit the rows in order, and each row lies in a block of
        // its own: the next one's header is asked for while this one is
        // visited.
        const konm_Table *table = static_cast<const konm_Table *>(d_raw.data());
        if (index + 1 < table->length()) {
            __builtin_prefetch(table->theRow(index + 1));
        }
    }
    return 0;
}

int kezm_CodecValue::selectionId() const
{
    const int id = d_raw.selectorId();
    return id == INT_MIN ? -1 : id;
}

int kezm_CodecValue::makeSelection(int id)
{
    return d_raw.makeSelectionWithId(id);
}

int kezm_CodecValue::makeSelection(const char *name, int length)
{
    return d_raw.makeSelectionNamed(name, length);
}

int kezm_CodecValue::arraySize() const
{
    const int length = d_raw.length();
    return length < 0 ? 0 : length;
}

void kezm_CodecValue::arrayResize(int newSize)
{
    kezm_AggregateRaw    cursor(d_raw);
    kezm_ErrorAttributes error;
    cursor.resize(&error, newSize);
}

void kezm_CodecValue::makeValue()
{
    d_raw.makeValue();
    const konm_ElemRef ref = d_raw.getElemRef();
    if (ref.nullWord()) {
        ref.makeNonNull();
    }
}

int kezm_CodecValue::toInt() const
{
    if (!d_raw.enumerationConstraint()) {
        kyrs::Assert::invokeViolationHandler("!\"Schema Error\"",
                                             "kezm_aggregateraw", __LINE__);
        return INT_MIN;
    }
    return d_raw.asInt();
}

int kezm_CodecValue::fromInt(int id)
{
    if (id == INT_MIN) {
        // What an encoder writes for an unset enumerated value: reading it
        // back gives the unset value, so such values survive a round trip.
        kezm_ErrorAttributes error;
        return d_raw.convertEnumerator(&error, INT_MIN) ? -1 : 0;
    }
    return d_raw.enumFromInt(id);
}

const char *kezm_CodecValue::toString() const
{
    const konm_EnumerationDef *enumeration = d_raw.enumerationConstraint();
    if (!enumeration || !d_raw.data()) {
        return "";
    }
    if (d_raw.dataType() == T::STRING) {
        return static_cast<const std::pmr::string *>(d_raw.data())->c_str();
    }
    if (d_raw.dataType() == T::INT) {
        const char *name =
            enumeration->lookupName(*static_cast<const int *>(d_raw.data()));
        return name ? name : "";
    }
    return "";
}

int kezm_CodecValue::fromString(const char *name, int length)
{
    return d_raw.enumFromString(name, length);
}

void *kezm_CodecValue::prepareForWriting()
{
    if (d_raw.dataType() == T::VOID) {
        return nullptr;
    }
    if (d_raw.parentType() == T::ROW) {
        // A member of a row, as its element reference would clear it; the
        // cursor holds the element's place already.
        konm_RowData *row   = static_cast<konm_RowData *>(d_raw.parentData());
        const int     index = d_raw.indexInParent();
        row->nullBits()[index / 32] &= ~(std::uint32_t(1) << (index % 32));
        return d_raw.data();
    }
    return d_raw.getElemRef().makeNonNull();
}
