#ifndef INCLUDED_KEZM_AGGREGATERAW
#define INCLUDED_KEZM_AGGREGATERAW

// A non-owning cursor into schema-driven element-model data: the element
// type of the value it refers to, the schema, the record definition that
// constrains an aggregate value, the field definition through which the
// value was reached, the value, and where it sits in its parent (type,
// data and index), plus the word whose bit 0 is the top-level value's null
// flag.  All navigation, modification and conversion of aggregates lives
// here; `kezm_Aggregate` adds ownership.
//
// Every operation returns 0 or a `kezm_AggregateErrorCode` and, on failure,
// fills the given `kezm_ErrorAttributes`.  A raw value whose type is VOID
// and whose data is set is an error: its data is the error attributes.
//
// Value representations: the element model's (`konm_ElemValue`): a LIST is
// a konm_List, a ROW a konm_RowData, a TABLE a konm_Table, a CHOICE a
// konm_Choice, a CHOICE_ARRAY a konm_ChoiceArray, a CHOICE_ARRAY_ITEM a
// konm_ChoiceHeader, arrays std::pmr::vectors of their base type.
//
// Requires: the data, schema and nullness word outlive the cursor; the
// containers it points into are not restructured (insertion, removal, a new
// selection) while it is used.  Navigation never allocates; messages are
// built only on failure.
//
// Thread safety: none; the data is used by one thread at a time.
//
//   kezm_ErrorAttributes error;
//   kezm_AggregateRaw    price(list);          // a copy of a cursor
//   if (0 == price.enterField(&error, "price")) {
//       double value = price.asDouble();
//   }

#include <kezm_errorattributes.h>

#include <konm_elemref.h>
#include <konm_elemtype.h>

#include <cstdint>
#include <string>
#include <string_view>

class konm_FieldDef;
class konm_RecordDef;
class konm_Schema;
class konm_EnumerationDef;
class konm_ChoiceHeader;

namespace kemt {
class Date;
class DateTz;
class Datetime;
class DatetimeTz;
class Time;
class TimeTz;
}  // namespace kemt

// One step of a path: none (ends the path), a field name, or an array
// index.
struct kezm_FieldSelector {
    enum Kind { NONE = 0, NAME = 1, INDEX = 2 };

    kezm_FieldSelector() : d_kind(NONE), d_name_p(nullptr), d_index(0) {}

    // A field name (zero-terminated, kept, not copied).
    kezm_FieldSelector(const char *name)   // NOLINT: implicit by design
    : d_kind(NAME), d_name_p(name), d_index(0)
    {
    }

    kezm_FieldSelector(const std::string &name)   // NOLINT
    : d_kind(NAME), d_name_p(name.c_str()), d_index(0)
    {
    }

    // An array index.
    kezm_FieldSelector(int index)   // NOLINT: implicit by design
    : d_kind(INDEX), d_name_p(nullptr), d_index(index)
    {
    }

    int         d_kind;
    const char *d_name_p;
    int         d_index;
};

class kezm_AggregateRaw {
  public:
    // The longest path `walkPath` follows.
    static constexpr int k_MAX_PATH = 10;

    // The formatting mode that alone keeps rows and items from being taken
    // as modifiable on navigation (the nillable flag without any other).
    static constexpr int k_NILLABLE_ONLY = 0x80000;

    // The empty value: VOID, no schema, record, field, data or parent.
    kezm_AggregateRaw();

    // A top-level value of `type` at `data` (null: none), constrained by
    // `recordDefinition` of `schema`, whose null flag is bit 0 of
    // `*topLevelNullness`.
    kezm_AggregateRaw(int                   type,
                      const konm_Schema    *schema,
                      const konm_RecordDef *recordDefinition,
                      void                 *data,
                      int                  *topLevelNullness);

    // An error value referring to `error` (not owned).
    static kezm_AggregateRaw makeError(kezm_ErrorAttributes *error);

    // Access to the nine words.
    int dataType() const { return d_dataType; }
    const konm_Schema *schema() const { return d_schema_p; }
    const konm_RecordDef *recordDefinition() const { return d_recordDef_p; }
    const konm_FieldDef *fieldDefinition() const { return d_fieldDef_p; }
    void *data() const { return d_value_p; }
    int parentType() const { return d_parentType; }
    void *parentData() const { return d_parent_p; }
    int indexInParent() const { return d_indexInParent; }
    int *topLevelNullness() const { return d_isTopLevelNull_p; }

    void setDataType(int type) { d_dataType = type; }
    void setData(void *data) { d_value_p = data; }
    void setSchema(const konm_Schema *schema) { d_schema_p = schema; }
    void setRecordDefinition(const konm_RecordDef *record)
    {
        d_recordDef_p = record;
    }
    void setFieldDefinition(const konm_FieldDef *field)
    {
        d_fieldDef_p = field;
    }
    void setTopLevelNullness(int *word) { d_isTopLevelNull_p = word; }

    // Back to the empty value.
    void reset() { *this = kezm_AggregateRaw(); }

    // Whether this is an error value (VOID with data).
    bool isError() const;

    // The error attributes of an error value, else null.
    const kezm_ErrorAttributes *errorAttributes() const;

    // The enumeration of the field definition (INT, STRING, INT_ARRAY and
    // STRING_ARRAY fields), or null.
    const konm_EnumerationDef *enumerationConstraint() const;

    // Names used in messages.
    static const char *typeName(int type);
    const char *recordName() const;
    const char *enumerationName() const;

    // Navigation (in place; on failure the value is unchanged, except as
    // the operations below say).

    // Field `index` of a LIST or ROW (compared unsigned), or the selection
    // of a CHOICE or CHOICE_ARRAY_ITEM (a negative index means the current
    // one; nothing selected gives the empty value).
    int enterFieldByIndex(kezm_ErrorAttributes *error, int index);

    // `enterFieldByIndex` on a ROW or LIST with a record definition, for a
    // caller that knows what it would find there: the element's `type` and
    // `data`, the record's field `index` (in range) and that field's record
    // constraint.  A codec visiting the same fields of many rows takes
    // these from the first.
    void enterKnownField(int                   index,
                         int                   type,
                         void                 *data,
                         const konm_FieldDef  *field,
                         const konm_RecordDef *constraint)
    {
        d_parentType    = d_dataType;
        d_parent_p      = d_value_p;
        d_indexInParent = index;
        d_dataType      = type;
        d_value_p       = data;
        if (d_isTopLevelNull_p) {
            *d_isTopLevelNull_p = 0;
        }
        d_fieldDef_p  = field;
        d_recordDef_p = constraint;
    }

    // The field named `name`, through any depth of unnamed aggregate
    // fields; on a choice a null or empty name is the current selection.
    int enterField(kezm_ErrorAttributes *error, const char *name);

    // Element `index` of an array, row of a TABLE (the scalar for an array
    // of nullable scalars) or item of a CHOICE_ARRAY.
    int enterArrayItem(kezm_ErrorAttributes *error, int index,
                       bool makeNonNull);

    // `*result` is this value descended into its only unnamed field.
    int anonymousField(kezm_AggregateRaw    *result,
                       kezm_ErrorAttributes *error) const;

    // `*result` is this value if it is a choice, else the first choice
    // reached through unnamed fields.
    int findChoice(kezm_AggregateRaw    *result,
                   kezm_ErrorAttributes *error,
                   const char           *callerName) const;

    // `*result` is this value descended along `path` (up to k_MAX_PATH
    // selectors, ending at the first of kind NONE).  Returns 1 with a copy
    // of this value when the first selector is NONE.
    int walkPath(kezm_AggregateRaw        *result,
                 kezm_ErrorAttributes     *error,
                 bool                      makeNonNull,
                 const kezm_FieldSelector *path,
                 int                       pathLength) const;

    // The field index of `name` in the record (also through unnamed
    // fields); -1 for a null or empty name on a choice record.
    int fieldIndexByName(int                  *index,
                         kezm_ErrorAttributes *error,
                         const char           *name,
                         const char           *callerName) const;

    // The field index of `id` in the record; -1 for INT_MIN on a choice
    // record.
    int fieldIndexById(int *index, kezm_ErrorAttributes *error, int id) const;

    // Queries

    bool isNull() const;

    // The number of elements, rows, items or fields; ERR_NOT_ARRAY for
    // other types.
    int length() const;

    bool containsField(const char *name) const;
    bool containsFieldId(int id) const;

    // The selection index of the choice this value is or leads to (-1:
    // nothing selected), the code of an error value, or a failure code.
    int selectorIndex() const;

    // The field id of the selection (the index when the record has no
    // ids); INT_MIN when nothing is selected or there is no choice.
    int selectorId() const;

    // The field name of the selection: null for an unnamed alternative, ""
    // when nothing is selected or there is no choice.
    const char *selector() const;

    // The element reference of the value (data, descriptor, null word).
    konm_ElemRef getElemRef() const;

    void makeNull() const;
    void makeValue() const;

    // Whether this is a TABLE whose record has exactly one unnamed scalar
    // field (an array of nullable scalars).
    bool isNullableScalarArray() const;

    // Modification

    int insertElements(kezm_ErrorAttributes *error, int position, int count);
    int removeElements(kezm_ErrorAttributes *error, int position, int count);
    int resize(kezm_ErrorAttributes *error, int newSize);
    int makeSelectionByIndex(kezm_AggregateRaw    *result,
                             kezm_ErrorAttributes *error,
                             int                   index) const;
    int makeSelection(kezm_AggregateRaw    *result,
                      kezm_ErrorAttributes *error,
                      const char           *name) const;
    int makeSelectionById(kezm_AggregateRaw    *result,
                          kezm_ErrorAttributes *error,
                          int                   id) const;
    int convertEnumerator(kezm_ErrorAttributes *error, int id) const;
    int convertEnumeratorName(kezm_ErrorAttributes *error,
                              const char           *name) const;

    // Reading: never fails; a value that cannot be converted reads as the
    // target's unset value.
    bool asBool() const;
    short asShort() const;
    int asInt() const;
    std::int64_t asInt64() const;
    float asFloat() const;
    double asDouble() const;
    kemt::Date asDate() const;
    kemt::DateTz asDateTz() const;
    kemt::Time asTime() const;
    kemt::TimeTz asTimeTz() const;
    kemt::Datetime asDatetime() const;
    kemt::DatetimeTz asDatetimeTz() const;
    std::string asString() const;

    // Writing: 0, or ERR_NONCONFORMANT, ERR_CONVERSION or ERR_ENUM_VALUE
    // with the value and its nullness unchanged.  On an error value nothing
    // happens and 0 is returned.
    int storeValue(kezm_ErrorAttributes *error, int value) const;
    int storeValue(kezm_ErrorAttributes *error, std::int64_t value) const;
    int storeValue(kezm_ErrorAttributes *error, double value) const;
    int storeValue(kezm_ErrorAttributes *error, bool value) const;
    int storeValue(kezm_ErrorAttributes *error,
                   const kemt::Date     &value) const;
    int storeValue(kezm_ErrorAttributes *error,
                   const kemt::Time     &value) const;
    int storeValue(kezm_ErrorAttributes *error,
                   const kemt::Datetime &value) const;
    int storeValue(kezm_ErrorAttributes *error, const char *value) const;
    int storeValue(kezm_ErrorAttributes *error, std::string_view value) const;

    // Codec view

    // The codec category: ARRAY 1, CHOICE 2, ENUMERATION 4, SEQUENCE 6,
    // SIMPLE 7.
    int category() const;

    // The index of the field `name` (not terminated; `length` characters)
    // in `record`, or of the generated name "FIELD_<index>"; -1 when none.
    static int fieldIndexForName(const konm_RecordDef *record,
                                 const char           *name,
                                 int                   length);

    bool containsFieldNamed(const char *name, int length) const;
    int makeSelectionNamed(const char *name, int length) const;
    int makeSelectionWithId(int id) const;
    int enumFromInt(int id) const;
    int enumFromString(const char *text, int length) const;

    // Whether the value of `type` at `data` conforms to `record` (true
    // without a record).
    static bool conformsTo(int                   type,
                           const void           *data,
                           const konm_RecordDef *record);

  private:
    // Fills `*error` with the code and the printf-formatted message.
    static int fail(kezm_ErrorAttributes *error, int code,
                    const char *format, ...)
        __attribute__((format(printf, 3, 4)));

    // The choice header of a CHOICE or CHOICE_ARRAY_ITEM value, else null.
    konm_ChoiceHeader *choiceHeader() const;

    // Makes this refer to element `index` of its row (`row` is a
    // konm_RowData); see enterFieldByIndex.
    void descend(int newType, void *newData, int index);

    // The shared part of the storeValue members: the checks before the
    // conversion and the conversion itself by `convert`, which returns
    // whether the element's type accepts the source.
    template <class CONVERTER>
    int store(kezm_ErrorAttributes *error,
              const char           *sourceTypeName,
              CONVERTER            &convert) const;

    // The id-or-name form of a source for an enumerated field.
    int storeEnumeratorId(kezm_ErrorAttributes *error, int id) const;

    int                   d_dataType;
    const konm_Schema    *d_schema_p;
    const konm_RecordDef *d_recordDef_p;
    const konm_FieldDef  *d_fieldDef_p;
    void                 *d_value_p;
    int                   d_parentType;
    void                 *d_parent_p;
    int                   d_indexInParent;
    int                  *d_isTopLevelNull_p;
};

#endif
