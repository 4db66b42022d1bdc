/*
 * Implements a cursor over a tree of konm values: a type code, an untyped data pointer, the schema
 * definitions for that spot, and the parent with the index through which the null state is found.
 * Navigation moves the cursor in place and records the parent on the way down, so later null
 * checks and writes depend on it having been kept in step. Numeric reads pass through readNumber
 * and text through scalarText; writes wrap the input in a source struct and go to store, which
 * deals with enumerations, conversion and the null bit. Copies of a cursor point at the same data,
 * which is why methods such as makeNull are const and still change it. Methods that take an error
 * object return zero for success and a non-zero code otherwise, apart from walkPath, which returns
 * 1 for an empty path.
 */
#include <kezm_aggregateraw.h>

#include <kezm_aggregateutil.h>
#include <kezm_textparser.h>

#include <konm_choice.h>
#include <konm_choicearray.h>
#include <konm_choiceheader.h>
#include <konm_descriptor.h>
#include <konm_enumerationdef.h>
#include <konm_fielddef.h>
#include <konm_list.h>
#include <konm_recorddef.h>
#include <konm_rowdata.h>
#include <konm_rowlayout.h>
#include <konm_schema.h>
#include <konm_schemaaggregateutil.h>
#include <konm_table.h>

#include <kemdfp_decimalcore.h>
#include <kemdfp_decimalutil.h>
#include <kemt_iso8601util.h>

#include <kyrs_assert.h>

#include <charconv>
#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <locale.h>
#include <sstream>
#include <type_traits>

namespace {

typedef konm_ElemType ET;
typedef kezm_AggregateErrorCode EC;

// The smallest 64-bit value marks an unset INT64, as SHRT_MIN and INT_MIN do for SHORT and INT, so
// that number cannot be stored as a real value.
const std::int64_t k_INT64_UNSET = std::numeric_limits<std::int64_t>::min();

// Calls `visitor` with the typed vector of a scalar array type; returns -1
// for any other type.
template <class VISITOR>
int visitScalarArray(int type, void *data, VISITOR &&visitor)
{
// The cast is unchecked, so `type` must describe what `data` really points to. The visitor is
// instantiated for each listed vector type: its body has to compile for numbers, strings and dates
// alike, and it must return an int.
#define KEZM_ARRAY_CASE(TYPE)                                                \
    case ET::TYPE:                                                           \
        return visitor(*static_cast<konm_ElemValue<ET::TYPE>::Type *>(data))
    switch (type) {
        KEZM_ARRAY_CASE(CHAR_ARRAY);
        KEZM_ARRAY_CASE(SHORT_ARRAY);
        KEZM_ARRAY_CASE(INT_ARRAY);
        KEZM_ARRAY_CASE(INT64_ARRAY);
        KEZM_ARRAY_CASE(FLOAT_ARRAY);
        KEZM_ARRAY_CASE(DOUBLE_ARRAY);
        KEZM_ARRAY_CASE(STRING_ARRAY);
        KEZM_ARRAY_CASE(DATETIME_ARRAY);
        KEZM_ARRAY_CASE(DATE_ARRAY);
        KEZM_ARRAY_CASE(TIME_ARRAY);
        KEZM_ARRAY_CASE(BOOL_ARRAY);
        KEZM_ARRAY_CASE(DATETIMETZ_ARRAY);
        KEZM_ARRAY_CASE(DATETZ_ARRAY);
        KEZM_ARRAY_CASE(TIMETZ_ARRAY);
        KEZM_ARRAY_CASE(DECIMAL64_ARRAY);
      // length() turns this -1 into ERR_NOT_ARRAY, so a visitor must not return a negative result
      // of its own.
      default:
        return -1;
    }
#undef KEZM_ARRAY_CASE
}

bool isScalarArrayType(int type)
{
    // TABLE and CHOICE_ARRAY are array types too, but they live in their own container classes
    // rather than in a vector, so they have to be kept away from visitScalarArray.
    return ET::isArrayType(type) && type != ET::TABLE
        && type != ET::CHOICE_ARRAY;
}

bool isChoiceType(int type)
{
    // The two types differ in what the data pointer means: a konm_Choice for CHOICE, a bare
    // konm_ChoiceHeader for CHOICE_ARRAY_ITEM. Code that accepts both should go through
    // choiceHeader() instead of casting.
    return type == ET::CHOICE || type == ET::CHOICE_ARRAY_ITEM;
}

bool isRecordType(int type)
{
    // Arrays of records are included because a cursor on them carries the record definition of
    // their items. Scalar arrays are left out, which is why callers word their failure as a call
    // on an array type.
    return type == ET::LIST || type == ET::TABLE || type == ET::CHOICE
        || type == ET::CHOICE_ARRAY || type == ET::CHOICE_ARRAY_ITEM
        || type == ET::ROW;
}

bool isEnumerableType(int type)
{
    // Array types are listed next to their element types because a cursor that steps into an array
    // item keeps the field definition of the array. On an item of an INT_ARRAY field the cursor
    // type is INT while the field still says INT_ARRAY, and the enumeration must still be found.
    return type == ET::INT || type == ET::STRING || type == ET::INT_ARRAY
        || type == ET::STRING_ARRAY;
}

template <class T>
T &as(void *data)
{
    // There is no check here: the caller must have matched the type code to `T` first, normally in
    // a switch on that code.
    return *static_cast<T *>(data);
}

template <class T>
const T &as(const void *data)
{
    return *static_cast<const T *>(data);
}

// The C locale, so that number texts do not depend on the process locale.
locale_t cLocale()
{
    // Created on the first call and kept for the life of the process. Initialisation of a local
    // static is thread-safe, so concurrent first calls share one locale object.
    static const locale_t locale = newlocale(LC_ALL_MASK, "C", locale_t(0));
    return locale;
}

// `strtol` with base 10 as on a 32-bit long: leading white space, an
// optional sign, at least one digit; the value saturates at the int32
// range.  Returns the end of the number, or null when there is no digit.
const char *parseLong32(long long *result, const char *text)
{
    const char *p = text;
    while (*p && kezm_TextParser::isSpace(*p)) {
        ++p;
    }
    bool negative = false;
    if (*p == '+' || *p == '-') {
        negative = *p == '-';
        ++p;
    }
    // A sign without a digit after it is no number: "-" and "+x" both give null and leave
    // `*result` untouched.
    if (*p < '0' || *p > '9') {
        return nullptr;
    }
    long long value = 0;
    for (; '0' <= *p && *p <= '9'; ++p) {
        // Accumulation stops once the value is above 2^31, so the long long cannot overflow
        // however many digits follow; the largest value reached is 21474836489. The loop still
        // walks over the remaining digits so that the returned pointer is past the whole number.
        // For "99999999999" the value stops at 9999999999 and is then cut to 2147483647.
        if (value <= 0x80000000LL) {
            value = value * 10 + (*p - '0');
        }
    }
    // The sign is applied before the range is cut, so "-2147483648" comes out exactly. That
    // result, like anything below it, equals INT_MIN, the mark for an unset INT.
    value = negative ? -value : value;
    if (value > INT_MAX) {
        value = INT_MAX;
    }
    if (value < INT_MIN) {
        value = INT_MIN;
    }
    *result = value;
    return p;
}

// `strtod` in the C locale; false when nothing was consumed.
bool parseDouble(double *result, const char *text)
{
    char        *end   = nullptr;
    // strtod_l leaves `end` at the start when it converts nothing, which tells a failure apart
    // from a real zero. Trailing text is accepted: "1.5 kg" gives 1.5.
    const double value = strtod_l(text, &end, cLocale());
    if (end == text) {
        return false;
    }
    *result = value;
    return true;
}

bool isUnsetFloat(float value)
{
    // The test is on the bit pattern, because `==` is never true for a NaN and treats 0.0 and -0.0
    // as equal. memcpy is the defined way to get at the bits; a pointer cast would break the
    // aliasing rules.
    std::uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits == konm_UnsetValues::k_FLOAT_BITS;
}

bool isUnsetDouble(double value)
{
    std::uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits == konm_UnsetValues::k_DOUBLE_BITS;
}

// Truncates `value` toward zero into [min, max]; false for a NaN or a
// value outside the range (the conversion would be undefined).
bool truncateInto(std::int64_t *result, double value, double min, double max)
{
    // The limits are one wider on both sides because the fraction is dropped afterwards: for the
    // SHORT range 32767.9 passes and becomes 32767, while 32768.0 is refused. Writing the test as
    // a negated conjunction makes a NaN fail as well.
    if (!(value > min - 1.0 && value < max + 1.0)) {
        return false;
    }
    const double truncated = std::trunc(value);
    if (truncated < min || truncated > max) {
        return false;
    }
    *result = std::int64_t(truncated);
    return true;
}

// Separate from truncateInto because INT64_MAX has no exact double and would round up to 2^63, so
// the upper limit has to be exclusive. The lower limit is accepted and gives k_INT64_UNSET.
bool truncateToInt64(std::int64_t *result, double value)
{
    // 2^63 is exact in a double; the range is [-2^63, 2^63).
    if (!(value >= -9223372036854775808.0 && value < 9223372036854775808.0)) {
        return false;
    }
    *result = std::int64_t(value);
    return true;
}

// The "%.6g" text of a value in the C locale.
std::string formatG6(double value)
{
    char buffer[64];
    // Six significant digits with trailing zeros dropped: 0.1 gives "0.1" and 1234567.0 gives
    // "1.23457e+06". Text of that length fits the buffer easily, so the error code is not looked
    // at.
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value,
                                      std::chars_format::general, 6);
    return std::string(buffer, result.ptr);
}

kemt::Iso8601Configuration textConfiguration()
{
    // Milliseconds: the precision of the classic date and time texts.
    kemt::Iso8601Configuration config;
    config.setFractionalSecondPrecision(3);
    return config;
}

// The token of `text` after leading white space.
std::string_view firstToken(const char *text)
{
    // The result is a view into existing characters, not a copy: use it only while `text` is
    // alive, and pass its length along, since the token is not zero-terminated where other text
    // follows.
    kezm_TextParser parser(text);
    const int length = parser.skipWhitespace();
    return std::string_view(parser.cursor(), length);
}

// A source value as the numeric readers see it.
struct Number {
    // NONE means that the value has no numeric reading, UNSET that the type has one but the value
    // is missing; the readers answer both with their own unset value, or false for a bool.
    // INTEGER, FLOATING and TEXT say which one of d_int, d_double and d_text_p is to be used.
    enum Kind { NONE, UNSET, INTEGER, FLOATING, TEXT };
    Kind         d_kind   = NONE;
    std::int64_t d_int    = 0;
    double       d_double = 0;
    // Borrowed from the string element, so it must be used before that element changes.
    const char  *d_text_p = nullptr;
};

// A default-constructed date counts as "no date": asDatetime and DateSource::write turn it into
// the default Datetime instead of midnight on that day, and isoText gives it empty text.
const kemt::Date     k_DEFAULT_DATE;
const kemt::Time     k_DEFAULT_TIME;
const kemt::Datetime k_DEFAULT_DATETIME;

}  // close unnamed namespace

// ---------------------------------------------------------------------------
// Construction and identity

kezm_AggregateRaw::kezm_AggregateRaw()
: d_dataType(ET::VOID)
, d_schema_p(nullptr)
, d_recordDef_p(nullptr)
, d_fieldDef_p(nullptr)
, d_value_p(nullptr)
, d_parentType(ET::VOID)
, d_parent_p(nullptr)
, d_indexInParent(-1)
, d_isTopLevelNull_p(nullptr)
{
}

// Makes a root cursor: parent type VOID and index -1 say that there is no parent to ask for the
// null state. `topLevelNullness` takes that role and may be null, in which case the value has no
// null bit. The pointers are stored as given, so what they refer to must outlive the cursor and
// its copies.
kezm_AggregateRaw::kezm_AggregateRaw(int                   type,
                                     const konm_Schema    *schema,
                                     const konm_RecordDef *recordDefinition,
                                     void                 *data,
                                     int                  *topLevelNullness)
: d_dataType(type)
, d_schema_p(schema)
, d_recordDef_p(recordDefinition)
, d_fieldDef_p(nullptr)
, d_value_p(data)
, d_parentType(ET::VOID)
, d_parent_p(nullptr)
, d_indexInParent(-1)
, d_isTopLevelNull_p(topLevelNullness)
{
}

// An error travels in an ordinary cursor: type VOID with a value pointer that is not null.
// isError() tests just that, so a null `error` gives a plain empty cursor. The attributes are
// borrowed, not copied.
kezm_AggregateRaw kezm_AggregateRaw::makeError(kezm_ErrorAttributes *error)
{
    kezm_AggregateRaw raw;
    raw.d_value_p = error;
    return raw;
}

bool kezm_AggregateRaw::isError() const
{
    return d_dataType == ET::VOID && d_value_p;
}

const kezm_ErrorAttributes *kezm_AggregateRaw::errorAttributes() const
{
    return isError() ? static_cast<const kezm_ErrorAttributes *>(d_value_p)
                     : nullptr;
}

const konm_EnumerationDef *kezm_AggregateRaw::enumerationConstraint() const
{
    return d_fieldDef_p && isEnumerableType(d_fieldDef_p->elemType())
               ? d_fieldDef_p->enumerationConstraint()
               : nullptr;
}

const char *kezm_AggregateRaw::typeName(int type)
{
    return ET::toAscii(type);
}

// Does not return null, since a placeholder stands in for a missing definition or name. Callers
// rely on this when they pass the result to a "%s" format.
const char *kezm_AggregateRaw::recordName() const
{
    if (!d_recordDef_p) {
        return "(unconstrained)";
    }
    return d_recordDef_p->recordName() ? d_recordDef_p->recordName()
                                       : "(anonymous)";
}

// Gives the same guarantee as recordName(): a placeholder instead of null, fit for a "%s" format.
const char *kezm_AggregateRaw::enumerationName() const
{
    const konm_EnumerationDef *enumeration = enumerationConstraint();
    if (!enumeration) {
        return "(unconstrained)";
    }
    return enumeration->enumerationName() ? enumeration->enumerationName()
                                          : "(anonymous)";
}

// Returns `code` unchanged so that callers can report and leave in one statement, `return
// fail(...)`. A null `error` is allowed and skips the formatting. Text longer than the buffer is
// cut off by vsnprintf, which still terminates it.
int kezm_AggregateRaw::fail(kezm_ErrorAttributes *error,
                            int                   code,
                            const char           *format,
                            ...)
{
    if (!error) {
        return code;
    }
    char    buffer[kezm_ErrorAttributes::k_BUFFER_SIZE];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    // The finished text is passed as an argument, not as the format, because it may hold field
    // names or values with a percent sign that must not be interpreted a second time.
    error->setFormatted(code, "%s", buffer);
    return code;
}

// Hides the different storage of the two choice types. A null result means "not a choice", and
// several callers use it as that test.
konm_ChoiceHeader *kezm_AggregateRaw::choiceHeader() const
{
    if (d_dataType == ET::CHOICE) {
        return &static_cast<konm_Choice *>(d_value_p)->header();
    }
    if (d_dataType == ET::CHOICE_ARRAY_ITEM) {
        return static_cast<konm_ChoiceHeader *>(d_value_p);
    }
    return nullptr;
}

// Recognises a TABLE whose rows have a single unnamed scalar field. The row around the scalar is
// what gives an item a null bit, which the plain vectors of scalar arrays lack. enterArrayItem
// steps over that row, so to callers it looks like an array of scalars.
bool kezm_AggregateRaw::isNullableScalarArray() const
{
    return d_dataType == ET::TABLE && d_recordDef_p
        && d_recordDef_p->numFields() == 1
        && !d_recordDef_p->field(0).fieldName()
        && ET::isScalarType(d_recordDef_p->field(0).elemType());
}

// ---------------------------------------------------------------------------
// Navigation

void kezm_AggregateRaw::descend(int newType, void *newData, int index)
{
    // These starting values stay in force when there is no record definition: the cursor then
    // carries its present field and constraint down with it.
    const konm_FieldDef  *field      = d_fieldDef_p;
    const konm_RecordDef *constraint = d_recordDef_p;
    if (d_recordDef_p) {
        // The data may have more fields than the definition. A field beyond the definition is
        // still entered, but without schema information. A negative index must not arrive here;
        // enterFieldByIndex has ruled it out.
        if (index < d_recordDef_p->numFields()) {
            field      = &d_recordDef_p->field(index);
            constraint = field->recordConstraint();
        }
        else {
            field      = nullptr;
            constraint = nullptr;
        }
    }
    enterKnownField(index, newType, newData, field, constraint);
}

int kezm_AggregateRaw::enterFieldByIndex(kezm_ErrorAttributes *error,
                                         int                   index)
{
    if (konm_ChoiceHeader *header = choiceHeader()) {
        const int current = header->selector();
        // In a choice just the selected field can be entered. A negative index means "whichever is
        // selected", so a caller need not know the selection.
        if (index >= 0 && index != current) {
            return fail(error, EC::ERR_NOT_SELECTED,
                        "Attempt to access field %d in %s \"%s\" but field "
                        "%d is currently selected",
                        index, typeName(d_dataType), recordName(), current);
        }
        // A choice without a selection is not an error: the cursor is reset and the call succeeds.
        // makeSelectionByIndex depends on this when it clears a selection with index -1.
        if (current < 0) {
            reset();
            return 0;
        }
        descend(header->selectionType(), header->selection(), current);
        return 0;
    }
    if (d_dataType == ET::LIST || d_dataType == ET::ROW) {
        konm_RowData *row =
            d_dataType == ET::LIST
                ? &static_cast<konm_List *>(d_value_p)->row()
                : static_cast<konm_RowData *>(d_value_p);
        // The unsigned comparison covers negative indexes too: -1 becomes 4294967295, which is
        // above any int length.
        if (unsigned(index) >= unsigned(row->length())) {
            return fail(error, EC::ERR_FIELD_INDEX,
                        "Invalid field index %d specified for %s \"%s\"",
                        index, typeName(d_dataType), recordName());
        }
        // The type is taken from the layout of the row itself, not from the schema, so that the
        // type code matches the bytes behind the pointer even where data and schema disagree.
        descend(row->layout()->type(index), row->elementData(index), index);
        return 0;
    }
    return fail(error, EC::ERR_NOT_RECORD,
                "Attempt to access field index %d on non-record type %s",
                index, typeName(d_dataType));
}

// Turns a name into an index without moving the cursor. TABLE and CHOICE_ARRAY pass the type test
// and can resolve a name through the definition of their items, but enterFieldByIndex then refuses
// them, because an item has to be chosen first.
int kezm_AggregateRaw::fieldIndexByName(int                  *index,
                                        kezm_ErrorAttributes *error,
                                        const char           *name,
                                        const char           *callerName) const
{
    const char *shownName = name ? name : "";
    if (!isRecordType(d_dataType)) {
        return fail(error, EC::ERR_NOT_RECORD,
                    "Attempt to call %s with field name \"%s\" on array "
                    "type: %s",
                    callerName, shownName, typeName(d_dataType));
    }
    if (!d_recordDef_p) {
        return fail(error, EC::ERR_NOT_RECORD,
                    "Attempt to call %s with field name \"%s\" on "
                    "unconstrained %s",
                    callerName, shownName, typeName(d_dataType));
    }
    // For a choice an empty or null name stands for the current selection and gives -1, the value
    // that enterFieldByIndex reads that way. In a sequence an empty name gets no such treatment
    // and is looked up like other names.
    if (d_recordDef_p->recordType() == konm_RecordDef::CHOICE
        && (!name || !*name)) {
        *index = -1;
        return 0;
    }
    const int found = d_recordDef_p->fieldIndexExtended(shownName);
    if (found < 0) {
        return fail(error, EC::ERR_FIELD_NAME,
                    "Invalid field name \"%s\" in %s \"%s\" passed to %s",
                    shownName, typeName(d_dataType), recordName(),
                    callerName);
    }
    *index = found;
    return 0;
}

int kezm_AggregateRaw::fieldIndexById(int                  *index,
                                      kezm_ErrorAttributes *error,
                                      int                   id) const
{
    if (!isRecordType(d_dataType)) {
        return fail(error, EC::ERR_NOT_RECORD,
                    "Attempt to call makeSelectionById with field id %d on "
                    "array type: %s",
                    id, typeName(d_dataType));
    }
    if (!d_recordDef_p) {
        return fail(error, EC::ERR_NOT_RECORD,
                    "Attempt to call makeSelectionById with field id %d on "
                    "unconstrained %s",
                    id, typeName(d_dataType));
    }
    // INT_MIN plays the part here that the empty name plays in fieldIndexByName: it gives index
    // -1, which makeSelectionByIndex takes as "clear the selection". selectorId() returns the same
    // value for a choice with nothing selected.
    if (d_recordDef_p->recordType() == konm_RecordDef::CHOICE
        && id == INT_MIN) {
        *index = -1;
        return 0;
    }
    const int found = d_recordDef_p->lookupFieldIndex(id);
    if (found < 0) {
        return fail(error, EC::ERR_FIELD_ID,
                    "Invalid field ID %d in %s \"%s\" passed to "
                    "makeSelectionById",
                    id, typeName(d_dataType), recordName());
    }
    *index = found;
    return 0;
}

// Moves the cursor level by level, so after a failure it may already stand on an inner value.
// Callers that need the old position should work on a copy, as walkPath does with its result.
int kezm_AggregateRaw::enterField(kezm_ErrorAttributes *error,
                                  const char           *name)
{
    for (;;) {
        int index = -1;
        // An empty name on a choice takes the selector straight from the data, without asking for
        // a record definition. That way it works for an unconstrained choice too, which
        // fieldIndexByName would refuse.
        if (konm_ChoiceHeader *header = choiceHeader();
            header && (!name || !*name)) {
            index = header->selector();
        }
        else if (int rc = fieldIndexByName(&index, error, name,
                                           "field or setField")) {
            return rc;
        }
        if (int rc = enterFieldByIndex(error, index)) {
            return rc;
        }
        // Unnamed fields are transparent. When the lookup of "x" lands on an unnamed aggregate,
        // the loop runs again and looks up "x" inside it. The walk ends at a scalar, at a field
        // that has a name, or at a value without a field definition.
        if (!ET::isAggregateType(d_dataType) || !d_fieldDef_p
            || d_fieldDef_p->fieldName()) {
            return 0;
        }
    }
}

int kezm_AggregateRaw::enterArrayItem(kezm_ErrorAttributes *error,
                                      int                   index,
                                      bool                  makeNonNull)
{
    // Stepping into a record item makes a null item non-null, unless the field has exactly the
    // mode k_NILLABLE_ONLY and the caller did not ask for it. Navigation alone can therefore
    // change the null state of an array item.
    const bool takeAsModifiable =
        makeNonNull || !d_fieldDef_p
        || d_fieldDef_p->formattingMode() != k_NILLABLE_ONLY;
    if (d_dataType == ET::TABLE) {
        konm_Table *table = static_cast<konm_Table *>(d_value_p);
        if (unsigned(index) >= unsigned(table->length())) {
            return fail(error, EC::ERR_ARRAY_INDEX,
                        "Invalid array index %d used for %s", index,
                        typeName(d_dataType));
        }
        konm_RowData *row = table->theRow(index);
        // The cursor goes past the row to the scalar in one step. The parent becomes the row with
        // index 0, so isNull() and makeNull() work on the null bit of the element in that row, and
        // not on the row bit in the table. Here just an explicit `makeNonNull` touches the row
        // bit.
        if (isNullableScalarArray()) {
            if (makeNonNull) {
                table->makeNonNull(index);
            }
            const konm_FieldDef &field = d_recordDef_p->field(0);
            d_dataType      = field.elemType();
            d_value_p       = row->elementData(0);
            d_parentType    = ET::ROW;
            d_parent_p      = row;
            d_indexInParent = 0;
            d_fieldDef_p    = &field;
            // The definition is replaced last, after `field` has been taken from it. For a scalar
            // field this leaves the cursor on its own constraint rather than on that of the table.
            d_recordDef_p   = field.recordConstraint();
            // Having reached an item, the top-level value is treated as present, so its null flag
            // is cleared. This happens for reads as well as writes.
            if (d_isTopLevelNull_p) {
                *d_isTopLevelNull_p = 0;
            }
            return 0;
        }
        if (takeAsModifiable) {
            table->makeNonNull(index);
        }
        d_parentType = ET::TABLE;
        // The parent must be saved before d_value_p is overwritten two lines below; in the other
        // order the row would be recorded as its own parent.
        d_parent_p   = d_value_p;
        d_dataType   = ET::ROW;
        d_value_p    = row;
    }
    else if (d_dataType == ET::CHOICE_ARRAY) {
        konm_ChoiceArray *array = static_cast<konm_ChoiceArray *>(d_value_p);
        if (unsigned(index) >= unsigned(array->length())) {
            return fail(error, EC::ERR_ARRAY_INDEX,
                        "Invalid array index %d used for %s", index,
                        typeName(d_dataType));
        }
        if (takeAsModifiable) {
            array->makeNonNull(index);
        }
        // As for tables, the array becomes the parent first and the item takes its place
        // afterwards. The value pointer now refers to a choice header, which is what
        // CHOICE_ARRAY_ITEM stands for in choiceHeader().
        d_parentType = ET::CHOICE_ARRAY;
        d_parent_p   = d_value_p;
        d_dataType   = ET::CHOICE_ARRAY_ITEM;
        d_value_p    = &array->item(index);
    }
    else if (isScalarArrayType(d_dataType)) {
        // The cursor will point right into the storage of the vector. Inserting or removing
        // elements later can move that storage, so a cursor on an item must not be used after the
        // array has changed size. A pointer that is still null after the visit means that the
        // index was out of range.
        void *element = nullptr;
        visitScalarArray(d_dataType, d_value_p, [&](auto &vector) {
            if (unsigned(index) < vector.size()) {
                element = &vector[index];
            }
            return 0;
        });
        if (!element) {
            return fail(error, EC::ERR_ARRAY_INDEX,
                        "Invalid array index %d used for %s", index,
                        typeName(d_dataType));
        }
        // The parent type has to be read before d_dataType is changed to the element type. The
        // field definition is deliberately untouched here, so an enumeration on the array still
        // applies to the item.
        d_parentType = d_dataType;
        d_parent_p   = d_value_p;
        d_dataType   = ET::fromArrayType(d_dataType);
        d_value_p    = element;
    }
    else {
        return fail(error, EC::ERR_NOT_ARRAY,
                    "Attempt to index a non-array object of type %s",
                    typeName(d_dataType));
    }
    // Shared by the three kinds of array above; the nullable scalar array has returned earlier,
    // because its index is the 0 inside the row.
    d_indexInParent = index;
    if (d_isTopLevelNull_p) {
        *d_isTopLevelNull_p = 0;
    }
    return 0;
}

int kezm_AggregateRaw::anonymousField(kezm_AggregateRaw    *result,
                                      kezm_ErrorAttributes *error) const
{
    if (!d_recordDef_p) {
        return fail(error, EC::ERR_NOT_RECORD,
                    "Called anonymousField on unconstrained %s object",
                    typeName(d_dataType));
    }
    // Exactly one unnamed field is required: with two there is no rule for picking one, and the
    // distinct code for that case lets findChoice report it separately.
    const int unnamed =
        d_recordDef_p->numFields() - d_recordDef_p->numNamedFields();
    if (unnamed >= 2) {
        return fail(error, EC::ERR_AMBIGUOUS_ANONYMOUS,
                    "Called anonymousField for  \"%s\" that contains "
                    "ambiguous anonymous fields",
                    recordName());
    }
    if (unnamed == 0) {
        return fail(error, EC::ERR_FIELD_INDEX,
                    "Called anonymousField for %s \"%s\" that contains no "
                    "anonymous fields",
                    typeName(d_dataType), recordName());
    }
    int index = 0;
    // Needs no bounds check, because the count above has shown that one unnamed field exists.
    while (d_recordDef_p->field(index).fieldName()) {
        ++index;
    }
    // The descent is made on a copy, so neither this cursor nor `*result` changes when it fails.
    // It does fail for a choice whose unnamed field is not the selected one.
    kezm_AggregateRaw descended(*this);
    if (int rc = descended.enterFieldByIndex(error, index)) {
        return rc;
    }
    *result = descended;
    return 0;
}

int kezm_AggregateRaw::findChoice(kezm_AggregateRaw    *result,
                                  kezm_ErrorAttributes *error,
                                  const char           *callerName) const
{
    kezm_AggregateRaw current(*this);
    // Goes down through unnamed fields one level at a time until a choice is reached. A cursor
    // that already stands on a choice is returned as it is. The walk ends with an error as soon as
    // a level has no single unnamed field to follow.
    while (!isChoiceType(current.d_dataType)) {
        kezm_AggregateRaw next;
        const int rc = current.anonymousField(&next, error);
        if (rc == EC::ERR_AMBIGUOUS_ANONYMOUS) {
            return fail(error, rc,
                        "%s called for object with multiple anonymous "
                        "fields.  Cannot pick one.",
                        callerName);
        }
        // The other failures of anonymousField are reported as ERR_NOT_CHOICE, naming the type
        // where the search began rather than the level where it stopped.
        if (rc) {
            return fail(error, EC::ERR_NOT_CHOICE,
                        "%s called on aggregate of type%s", callerName,
                        typeName(d_dataType));
        }
        current = next;
    }
    *result = current;
    return 0;
}

int kezm_AggregateRaw::walkPath(kezm_AggregateRaw        *result,
                                kezm_ErrorAttributes     *error,
                                bool                      makeNonNull,
                                const kezm_FieldSelector *path,
                                int                       pathLength) const
{
    *result = *this;
    // The return value 1 says that there was nothing to walk and that `*result` is a plain copy of
    // this cursor. It is neither the 0 of a completed walk nor an error of a failed one, so
    // callers have to tell the three apart.
    if (pathLength <= 0 || path[0].d_kind == kezm_FieldSelector::NONE) {
        return 1;
    }
    // A longer path is cut to k_MAX_PATH selectors without an error.
    if (pathLength > k_MAX_PATH) {
        pathLength = k_MAX_PATH;
    }
    for (int i = 0; i < pathLength; ++i) {
        const kezm_FieldSelector &selector = path[i];
        int                       rc       = 0;
        if (selector.d_kind == kezm_FieldSelector::NAME) {
            rc = result->enterField(error, selector.d_name_p);
        }
        else if (selector.d_kind == kezm_FieldSelector::INDEX) {
            rc = result->enterArrayItem(error, selector.d_index, makeNonNull);
        }
        else {
            // A selector of another kind, such as NONE, ends the path early and counts as success:
            // NAME, INDEX, NONE performs two steps.
            return 0;
        }
        // On failure `*result` stays at the last position reached, which is not a usable answer.
        if (rc) {
            return rc;
        }
    }
    return 0;
}

// ---------------------------------------------------------------------------
// Queries

konm_ElemRef kezm_AggregateRaw::getElemRef() const
{
    // Pairs the value with the place of its null bit. That place belongs to the parent, so the
    // switch is on the parent type and not on the type of the value.
    switch (d_parentType) {
      case ET::LIST:
        return static_cast<konm_List *>(d_parent_p)->elemRef(d_indexInParent);
      case ET::ROW:
        return static_cast<konm_RowData *>(d_parent_p)->elemRef(
                                                             d_indexInParent);
      // The null bits of the rows are packed 32 to a word: row 37 is bit 5 of word 1, since 37 /
      // 32 is 1 and 37 % 32 is 5.
      case ET::TABLE: {
        konm_Table *table = static_cast<konm_Table *>(d_parent_p);
        return konm_ElemRef(table->theRow(d_indexInParent),
                            konm_Descriptor::forType(ET::ROW),
                            table->nullBits() + d_indexInParent / 32,
                            d_indexInParent % 32);
      }
      case ET::CHOICE:
        return static_cast<konm_Choice *>(d_parent_p)->selectionRef();
      case ET::CHOICE_ARRAY_ITEM:
        return static_cast<konm_ChoiceHeader *>(d_parent_p)->selectionRef();
      case ET::CHOICE_ARRAY:
        return static_cast<konm_ChoiceArray *>(d_parent_p)->itemRef(
                                                             d_indexInParent);
      // A root value has no parent. Its null bit is bit 0 of the int that the creator of the
      // cursor supplied; where none was supplied the reference has no null word, and code that
      // uses it must check nullWord().
      case ET::VOID:
        if (d_dataType == ET::VOID) {
            return konm_ElemRef(d_value_p, konm_Descriptor::voidDescriptor());
        }
        return konm_ElemRef(
                       d_value_p,
                       konm_Descriptor::forType(d_dataType),
                       reinterpret_cast<std::uint32_t *>(d_isTopLevelNull_p),
                       0);
      // The remaining parents are scalar arrays, which keep no null bits, so the reference is made
      // without a null word.
      default:
        return konm_ElemRef(d_value_p, konm_Descriptor::forType(d_dataType));
    }
}

bool kezm_AggregateRaw::isNull() const
{
    if (ET::isArrayType(d_parentType)) {
        if (d_parentType == ET::TABLE) {
            return static_cast<const konm_Table *>(d_parent_p)->isRowNull(
                                                             d_indexInParent);
        }
        if (d_parentType == ET::CHOICE_ARRAY) {
            // Bit 0 of the item's flags is its null bit.
            return static_cast<const konm_ChoiceArray *>(d_parent_p)
                       ->item(d_indexInParent)
                       .flags()
                 & 1;
        }
        // An item of a scalar array is never null, even when it holds the unset value. Calling
        // makeNull() on such an item and then isNull() therefore still gives false.
        return false;
    }
    // This covers error cursors as well, since they have type VOID.
    if (d_dataType == ET::VOID) {
        return true;
    }
    return getElemRef().isNull();
}

void kezm_AggregateRaw::makeNull() const
{
    if (d_dataType == ET::VOID) {
        return;
    }
    // Without a null bit the nearest thing to null is the unset value of the type, so that is
    // stored.
    if (isScalarArrayType(d_parentType)) {
        konm_Descriptor::forType(d_dataType)->makeUnset(d_value_p);
        return;
    }
    if (d_parentType == ET::TABLE) {
        konm_Table *table = static_cast<konm_Table *>(d_parent_p);
        // Two levels are written: first the elements in the row, then the bit of the row itself in
        // the null words of the table.
        table->theRow(d_indexInParent)->makeAllNull();
        table->nullBits()[d_indexInParent / 32] |=
            std::uint32_t(1) << (d_indexInParent % 32);
        return;
    }
    if (d_parentType == ET::CHOICE_ARRAY) {
        static_cast<konm_ChoiceArray *>(d_parent_p)->makeNull(
                                                             d_indexInParent);
        return;
    }
    const konm_ElemRef ref = getElemRef();
    // Both halves are optional. A root value created without a nullness int has no null word, and
    // for it just the value is set to unset.
    if (ref.nullWord()) {
        ref.setNullBit(true);
    }
    if (ref.data() && ref.descriptor()) {
        ref.descriptor()->makeUnset(ref.data());
    }
}

void kezm_AggregateRaw::makeValue() const
{
    if (d_dataType == ET::VOID) {
        return;
    }
    const konm_ElemRef ref = getElemRef();
    // A value that is already present, or that has no null bit, is left alone, so the call can be
    // repeated without wiping data.
    if (!ref.nullWord() || !ref.isNull()) {
        return;
    }
    // The null bit goes first and the content follows. A scalar gets the schema default if there
    // is one; an aggregate is given the shape its record definition asks for, so that its fields
    // exist when they are entered next.
    ref.makeNonNull();
    if (ET::isScalarType(d_dataType)) {
        if (d_fieldDef_p && d_fieldDef_p->hasDefaultValue()) {
            ref.replaceValue(d_fieldDef_p->defaultValue());
        }
        return;
    }
    // Without a definition there is no shape to build, and the aggregate stays as makeNonNull left
    // it.
    if (!d_recordDef_p) {
        return;
    }
    switch (d_dataType) {
      case ET::LIST:
        konm_SchemaAggregateUtil::initListFromRecord(
                       static_cast<konm_List *>(d_value_p), *d_recordDef_p);
        break;
      case ET::ROW:
        konm_SchemaAggregateUtil::initRowDefaults(
                       static_cast<konm_RowData *>(d_value_p), *d_recordDef_p);
        break;
      case ET::TABLE:
        konm_SchemaAggregateUtil::setTableShape(
                       static_cast<konm_Table *>(d_value_p), *d_recordDef_p);
        break;
      case ET::CHOICE:
        konm_SchemaAggregateUtil::setChoiceShape(
                       static_cast<konm_Choice *>(d_value_p), *d_recordDef_p);
        break;
      case ET::CHOICE_ARRAY:
        konm_SchemaAggregateUtil::setChoiceArrayShape(
                  static_cast<konm_ChoiceArray *>(d_value_p), *d_recordDef_p);
        break;
      // An item has its header reset instead of being shaped, as its shape belongs to the array
      // that holds it. Any selection made earlier is gone, so makeValue() has to come before the
      // selection, as makeValuedSelection does it.
      case ET::CHOICE_ARRAY_ITEM:
        static_cast<konm_ChoiceHeader *>(d_value_p)->reset();
        break;
      default:
        break;
    }
}

// Counts fields for LIST and ROW and items for arrays. Scalars and choices give ERR_NOT_ARRAY
// through the same int, so methods that calculate with the length check for an array type first.
int kezm_AggregateRaw::length() const
{
    switch (d_dataType) {
      case ET::LIST:
        return static_cast<const konm_List *>(d_value_p)->length();
      case ET::ROW:
        return static_cast<const konm_RowData *>(d_value_p)->length();
      case ET::TABLE:
        return static_cast<const konm_Table *>(d_value_p)->length();
      case ET::CHOICE_ARRAY:
        return static_cast<const konm_ChoiceArray *>(d_value_p)->length();
      default:
        break;
    }
    const int n = visitScalarArray(d_dataType, d_value_p, [](auto &vector) {
        return int(vector.size());
    });
    return n < 0 ? int(EC::ERR_NOT_ARRAY) : n;
}

bool kezm_AggregateRaw::containsField(const char *name) const
{
    // Stricter than fieldIndexByName: TABLE and CHOICE_ARRAY answer false here even when their
    // items have the field, because the field cannot be entered without an item index.
    if (!d_recordDef_p || !name
        || !(d_dataType == ET::LIST || d_dataType == ET::ROW
             || isChoiceType(d_dataType))) {
        return false;
    }
    return d_recordDef_p->fieldIndexExtended(name) >= 0;
}

bool kezm_AggregateRaw::containsFieldId(int id) const
{
    if (!d_recordDef_p
        || !(d_dataType == ET::LIST || d_dataType == ET::ROW
             || isChoiceType(d_dataType))) {
        return false;
    }
    return d_recordDef_p->lookupFieldIndex(id) >= 0;
}

int kezm_AggregateRaw::selectorIndex() const
{
    // An error cursor answers with its own code, so the original error survives a call on it.
    if (const kezm_ErrorAttributes *error = errorAttributes()) {
        return error->code();
    }
    if (konm_ChoiceHeader *header = choiceHeader()) {
        return header->selector();
    }
    // A sequence may hold its choice in an unnamed field, so findChoice looks for it there. The
    // local error object keeps the message of a failed search from the caller, who gets just the
    // code.
    if (d_dataType == ET::LIST || d_dataType == ET::ROW) {
        kezm_AggregateRaw    choice;
        kezm_ErrorAttributes error;
        if (int rc = findChoice(&choice, &error, "selectorIndex")) {
            return rc;
        }
        return choice.choiceHeader()->selector();
    }
    return EC::ERR_NOT_CHOICE;
}

int kezm_AggregateRaw::selectorId() const
{
    kezm_AggregateRaw    choice;
    kezm_ErrorAttributes error;
    // INT_MIN is returned both for "no choice here" and for "nothing selected". The same value
    // passed to makeSelectionById clears a selection.
    if (findChoice(&choice, &error, "selectorId")) {
        return INT_MIN;
    }
    const int selector = choice.choiceHeader()->selector();
    if (selector < 0) {
        return INT_MIN;
    }
    // When the definition has no field ids, or the selection lies beyond its fields, the index of
    // the selection serves as the id.
    if (choice.d_recordDef_p && choice.d_recordDef_p->hasFieldIds()
        && selector < choice.d_recordDef_p->numFields()) {
        return choice.d_recordDef_p->field(selector).fieldId();
    }
    return selector;
}

const char *kezm_AggregateRaw::selector() const
{
    kezm_AggregateRaw    choice;
    kezm_ErrorAttributes error;
    if (findChoice(&choice, &error, "selector")) {
        return "";
    }
    const int selector = choice.choiceHeader()->selector();
    if (selector < 0) {
        return "";
    }
    if (choice.d_recordDef_p
        && selector < choice.d_recordDef_p->numFields()) {
        return choice.d_recordDef_p->field(selector).fieldName();
    }
    // There are two kinds of missing answer: an empty string when there is no choice or no
    // selection, and null when something is selected but the schema has no entry for it. A caller
    // must be ready for null as well as for "".
    return nullptr;
}

// ---------------------------------------------------------------------------
// Modification

int kezm_AggregateRaw::insertElements(kezm_ErrorAttributes *error,
                                      int                   position,
                                      int                   count)
{
    if (!ET::isArrayType(d_dataType)) {
        return fail(error, EC::ERR_NOT_ARRAY,
                    "Attempt to insert items into non-array aggregate of "
                    "type %s",
                    typeName(d_dataType));
    }
    // Null state and length are taken before makeValue() can change either of them. The error
    // message uses this first length, and `wasNull` decides whether a failed call has to put the
    // array back to null.
    const bool wasNull = isNull();
    const int  length  = this->length();
    auto       badPosition = [&]() {
        return fail(error, EC::ERR_ARRAY_INDEX,
                    "Attempt to insert items at index %d into %s of length "
                    "%d",
                    position, typeName(d_dataType), length);
    };

    if (d_dataType == ET::TABLE || d_dataType == ET::CHOICE_ARRAY) {
        // Callers never pass a negative position or count here; refusing
        // them keeps the containers' preconditions.
        if (position < 0 || count < 0 || position > length) {
            return badPosition();
        }
        // Giving a null array its value may change its length, so the position is checked again
        // afterwards. If it no longer fits, the array is made null again before the error is
        // returned.
        if (wasNull) {
            makeValue();
            if (position > this->length()) {
                makeNull();
                return badPosition();
            }
        }
        if (d_dataType == ET::CHOICE_ARRAY) {
            static_cast<konm_ChoiceArray *>(d_value_p)->insertNullItems(
                                                              position, count);
            return 0;
        }
        konm_Table *table = static_cast<konm_Table *>(d_value_p);
        table->insertNullRows(position, count);
        // Inserted rows start out null. With a record definition they are then made non-null and
        // filled with defaults, unless the field has the mode k_NILLABLE_ONLY, where a new row is
        // meant to stay null. Items of a choice array stay null in either case.
        if (d_recordDef_p
            && !(d_fieldDef_p
                 && d_fieldDef_p->formattingMode() == k_NILLABLE_ONLY)) {
            for (int i = position; i < position + count; ++i) {
                // New rows: every element unset and null already.
                konm_SchemaAggregateUtil::initNewRowDefaults(
                                  table->makeNonNull(i), *d_recordDef_p);
            }
        }
        return 0;
    }

    // This comes before the test of `count`, so a null scalar array that has a null bit becomes
    // non-null even when no elements are inserted.
    if (wasNull) {
        makeValue();
    }
    if (count < 1) {
        return 0;
    }
    // For scalar arrays a negative position means "append": with length 3, position -1 becomes 3.
    // Record arrays refuse negative positions above. The replacement has to precede the range
    // check that follows.
    if (position < 0) {
        position = length;
    }
    if (position > length) {
        if (wasNull) {
            makeNull();
        }
        return badPosition();
    }
    // New elements take the default of the field when it has one. Otherwise they are
    // value-initialised, which gives 0 for the number types and an empty string, and not the unset
    // value of the type.
    const void *fieldDefault =
        d_fieldDef_p ? d_fieldDef_p->defaultValue().data() : nullptr;
    visitScalarArray(d_dataType, d_value_p, [&](auto &vector) {
        typedef typename std::decay_t<decltype(vector)>::value_type Element;
        Element value{};
        if (fieldDefault) {
            // BOOL arrays store their elements as unsigned char, while the default of the field is
            // a bool object, so it has to be read as bool and converted.
            if constexpr (std::is_same_v<Element, unsigned char>) {
                value = *static_cast<const bool *>(fieldDefault);
            }
            else {
                value = *static_cast<const Element *>(fieldDefault);
            }
        }
        vector.insert(vector.begin() + position, count, value);
        return 0;
    });
    return 0;
}

int kezm_AggregateRaw::removeElements(kezm_ErrorAttributes *error,
                                      int                   position,
                                      int                   count)
{
    if (!ET::isArrayType(d_dataType)) {
        return fail(error, EC::ERR_NOT_ARRAY,
                    "Attempt to remove items from non-array aggregate of "
                    "type %s",
                    typeName(d_dataType));
    }
    const int length = this->length();
    // The sum is formed in 64 bits: position 2147483647 with count 1 gives 2147483648 and is
    // refused, where an int would overflow. A count of zero is tested afterwards, so even that
    // needs a position within the array.
    if (position < 0 || count < 0
        || std::int64_t(position) + count > length) {
        return fail(error, EC::ERR_ARRAY_INDEX,
                    "Attempt to remove at index %d in %s of length %d",
                    position, typeName(d_dataType), length);
    }
    if (count == 0) {
        return 0;
    }
    if (d_dataType == ET::TABLE) {
        static_cast<konm_Table *>(d_value_p)->removeRows(position, count);
    }
    else if (d_dataType == ET::CHOICE_ARRAY) {
        static_cast<konm_ChoiceArray *>(d_value_p)->removeItems(position,
                                                                count);
    }
    else {
        visitScalarArray(d_dataType, d_value_p, [&](auto &vector) {
            vector.erase(vector.begin() + position,
                         vector.begin() + position + count);
            return 0;
        });
    }
    return 0;
}

int kezm_AggregateRaw::resize(kezm_ErrorAttributes *error, int newSize)
{
    if (!ET::isArrayType(d_dataType)) {
        return fail(error, EC::ERR_NOT_ARRAY,
                    "Attempt to resize non-array aggregate of type %s",
                    typeName(d_dataType));
    }
    const int length = this->length();
    if (newSize < 0) {
        return fail(error, EC::ERR_ARRAY_INDEX,
                    "Attempt to remove at index %d in %s of length %d",
                    newSize, typeName(d_dataType), length);
    }
    // Growth and shrinkage both happen at the end, and growth follows the rules of insertElements
    // for new elements. Equal sizes do nothing, so resizing a null array of length 0 to 0 leaves
    // it null.
    if (newSize > length) {
        return insertElements(error, length, newSize - length);
    }
    if (newSize < length) {
        return removeElements(error, newSize, length - newSize);
    }
    return 0;
}

// Changes the selection in the data, then hands back a cursor on the selected field; this cursor
// itself stays where it is. It expects the choice to have a value already, which
// makeValuedSelection sees to.
int kezm_AggregateRaw::makeSelectionByIndex(kezm_AggregateRaw    *result,
                                            kezm_ErrorAttributes *error,
                                            int                   index) const
{
    konm_ChoiceHeader *header = choiceHeader();
    if (!header) {
        return fail(error, EC::ERR_NOT_CHOICE,
                    "makeSelection called on aggregate of type %s",
                    typeName(d_dataType));
    }
    // Index -1 is valid and means "no selection"; enterFieldByIndex then finds no current field,
    // and the result is a reset cursor.
    if (index < -1 || index >= header->numSelections()) {
        return fail(error, EC::ERR_FIELD_INDEX,
                    "Invalid selection index %d in %s \"%s\" passed to "
                    "makeSelectionByIndex",
                    index, typeName(d_dataType), recordName());
    }
    header->makeSelection(index);
    kezm_AggregateRaw choice;
    if (int rc = findChoice(&choice, error, "selection")) {
        return rc;
    }
    if (int rc = choice.enterFieldByIndex(error, index)) {
        return rc;
    }
    *result = choice;
    return 0;
}

namespace {

// Loads selection `index` of `choice` into `result` and gives it a value.
// A null `choice` is given a value first, and made null again where the
// selection fails.
int makeValuedSelection(kezm_AggregateRaw       *result,
                        kezm_ErrorAttributes    *error,
                        const kezm_AggregateRaw &choice,
                        int                      index)
{
    // The choice needs its value before the selection is made, since makeValue() on a choice that
    // was null sets it up afresh. The flag remembers that the call changed the null state, so that
    // a failure can undo it.
    const bool wasNull = choice.isNull();
    if (wasNull) {
        choice.makeValue();
    }
    kezm_AggregateRaw selection;
    if (int rc = choice.makeSelectionByIndex(&selection, error, index)) {
        if (wasNull) {
            choice.makeNull();
        }
        return rc;
    }
    selection.makeValue();
    *result = selection;
    return 0;
}

// Stores enumerator `id` named `name` in `data`, an INT (the id) or a
// STRING (the name, empty for none) as `dataType` says.
void storeEnumerator(void *data, int dataType, int id, const char *name)
{
    if (dataType == ET::INT) {
        as<int>(data) = id;
    }
    else {
        as<std::pmr::string>(data) = name ? name : "";
    }
}

}  // namespace

int kezm_AggregateRaw::makeSelection(kezm_AggregateRaw    *result,
                                     kezm_ErrorAttributes *error,
                                     const char           *name) const
{
    // A null or empty name clears the selection. Here this cursor must itself be a choice, as
    // there is no search through unnamed fields.
    if (!name || !*name) {
        return makeValuedSelection(result, error, *this, -1);
    }
    kezm_AggregateRaw current(*this);
    bool              selected = false;
    // Looks up the same name at one level after the other. Unnamed sequences are entered and
    // unnamed choices selected on the way, until a field with a name of its own or a value without
    // a definition is reached.
    for (;;) {
        int index = -1;
        if (int rc = current.fieldIndexByName(&index, error, name,
                                              "makeSelection")) {
            return rc;
        }
        // Done after the name has been found, so that an unknown name leaves a null value null. It
        // concerns the value the call started from, since the selections made on the way are given
        // values by makeValuedSelection.
        if (isNull()) {
            makeValue();
        }
        // The definition cannot be null here, because fieldIndexByName fails without one.
        if (current.d_recordDef_p->recordType() == konm_RecordDef::CHOICE) {
            kezm_AggregateRaw selection;
            if (int rc = makeValuedSelection(&selection, error, current,
                                             index)) {
                return rc;
            }
            current  = selection;
            selected = true;
        }
        else if (int rc = current.enterFieldByIndex(error, index)) {
            return rc;
        }
        if (!current.d_recordDef_p
            || (current.d_fieldDef_p && current.d_fieldDef_p->fieldName())) {
            break;
        }
    }
    // The walk passed through sequences alone: the name exists, but it belongs to a field that is
    // not part of a choice.
    if (!selected) {
        return fail(error, EC::ERR_NOT_CHOICE,
                    "Called makeSelection on non-choice object of type %s",
                    typeName(d_dataType));
    }
    *result = current;
    return 0;
}

int kezm_AggregateRaw::makeSelectionById(kezm_AggregateRaw    *result,
                                         kezm_ErrorAttributes *error,
                                         int                   id) const
{
    int index = -1;
    if (int rc = fieldIndexById(&index, error, id)) {
        return rc;
    }
    // Works on this level alone. Unlike makeSelection by name it does not go down through unnamed
    // fields, so the cursor has to stand on the choice itself.
    return makeValuedSelection(result, error, *this, index);
}

int kezm_AggregateRaw::convertEnumerator(kezm_ErrorAttributes *error,
                                         int                   id) const
{
    const konm_EnumerationDef *enumeration = enumerationConstraint();
    const char *name = enumeration ? enumeration->lookupName(id) : nullptr;
    // INT_MIN is accepted without a name and stores the unset form: INT_MIN in an INT, an empty
    // text in a STRING. Other ids must be known to the enumeration. The type test is needed
    // because a cursor on a whole array also has an enumeration constraint.
    if (!enumeration || (id != INT_MIN && !name)
        || (d_dataType != ET::INT && d_dataType != ET::STRING)) {
        return fail(error, EC::ERR_ENUM_VALUE,
                    "Attempt to set enumerator ID %d in enumeration \"%s",
                    id, enumerationName());
    }
    // makeNonNull() clears the null bit and hands back the address to write to. It comes after the
    // checks, so a refused id changes nothing.
    storeEnumerator(getElemRef().makeNonNull(), d_dataType, id, name);
    return 0;
}

int kezm_AggregateRaw::convertEnumeratorName(kezm_ErrorAttributes *error,
                                             const char           *name) const
{
    const konm_EnumerationDef *enumeration = enumerationConstraint();
    // INT_MIN is the answer for an unknown name. It is an error for a name with text in it, while
    // a null or empty name goes on to store the unset form.
    const int id = enumeration && name ? enumeration->lookupId(name) : INT_MIN;
    if (!enumeration || (id == INT_MIN && name && *name)
        || (d_dataType != ET::INT && d_dataType != ET::STRING)) {
        return fail(error, EC::ERR_ENUM_VALUE,
                    "Attempt to set enumerator name \"%s\" in enumeration "
                    "\"%s\"",
                    name ? name : "", enumerationName());
    }
    storeEnumerator(getElemRef().makeNonNull(), d_dataType, id, name);
    return 0;
}

// ---------------------------------------------------------------------------
// Reading

namespace {

// The numeric view of the value at `data` of `type`, read through the
// enumeration `enumeration` when there is one.
Number readNumber(int                        type,
                  const void                *data,
                  const konm_EnumerationDef *enumeration)
{
    Number number;
    if (!data) {
        return number;
    }
    // A STRING with an enumeration is first turned into its id, so asInt() on the name of an
    // enumerator gives the id and not a parse of the text.
    if (enumeration && (type == ET::INT || type == ET::STRING)) {
        int id = INT_MIN;
        if (type == ET::INT) {
            id = as<int>(data);
        }
        else {
            const std::pmr::string &text = as<std::pmr::string>(data);
            id = enumeration->lookupId(text.c_str());
            // Text that is not an enumerator falls back to being read as a number: if the
            // enumeration has no name "7", asInt() on that text still gives 7.
            if (id == INT_MIN && !text.empty()) {
                number.d_kind   = Number::TEXT;
                number.d_text_p = text.c_str();
                return number;
            }
        }
        number.d_kind = id == INT_MIN ? Number::UNSET : Number::INTEGER;
        number.d_int  = id;
        return number;
    }
    switch (type) {
      case ET::CHAR:
        number.d_kind = Number::INTEGER;
        // The cast fixes the sign of the result, as plain char is signed on some platforms and
        // unsigned on others: the byte 0xFF reads as -1 on both.
        number.d_int  = static_cast<signed char>(as<char>(data));
        break;
      case ET::BOOL:
        number.d_kind = Number::INTEGER;
        number.d_int  = as<bool>(data) ? 1 : 0;
        break;
      case ET::SHORT:
        number.d_int  = as<short>(data);
        number.d_kind = number.d_int == SHRT_MIN ? Number::UNSET
                                                 : Number::INTEGER;
        break;
      case ET::INT:
        number.d_int  = as<int>(data);
        number.d_kind = number.d_int == INT_MIN ? Number::UNSET
                                                : Number::INTEGER;
        break;
      case ET::INT64:
        number.d_int  = as<std::int64_t>(data);
        number.d_kind = number.d_int == k_INT64_UNSET ? Number::UNSET
                                                      : Number::INTEGER;
        break;
      case ET::FLOAT:
        number.d_double = as<float>(data);
        // The unset test is made on the float itself. After widening to double the bit pattern is
        // a different one and would not be recognised.
        number.d_kind   = isUnsetFloat(as<float>(data)) ? Number::UNSET
                                                        : Number::FLOATING;
        break;
      case ET::DOUBLE:
        number.d_double = as<double>(data);
        number.d_kind   = isUnsetDouble(number.d_double) ? Number::UNSET
                                                         : Number::FLOATING;
        break;
      case ET::STRING: {
        const std::pmr::string &text = as<std::pmr::string>(data);
        // An empty string counts as unset, so it gives the unset value of the requested type
        // without an attempt to parse it.
        number.d_kind   = text.empty() ? Number::UNSET : Number::TEXT;
        number.d_text_p = text.c_str();
      } break;
      default:
        break;
    }
    return number;
}

// The text of a 32-bit integer as `strtol` reads it, or false.
bool textToLong32(long long *result, const char *text)
{
    return parseLong32(result, text) != nullptr;
}

template <class DATE_TYPE, class PARSER>
bool parseToken(DATE_TYPE *result, const char *text, PARSER parser)
{
    // Just the first token is handed to the parser, so white space around it and whatever follows
    // do not matter. An empty token fails here and does not reach the parser.
    const std::string_view token = firstToken(text);
    return !token.empty()
        && 0 == parser(result, token.data(), int(token.size()));
}

// Sets `*result` to what the first token of `text` parses to; leaves it
// when that does not parse (the parser may have written to its target).
template <class DATE_TYPE, class PARSER>
void parseTokenInto(DATE_TYPE *result, const std::pmr::string &text,
                    PARSER parser)
{
    DATE_TYPE parsed;
    if (parseToken(&parsed, text.c_str(), parser)) {
        *result = parsed;
    }
}

}  // close unnamed namespace

bool kezm_AggregateRaw::asBool() const
{
    const Number n = readNumber(d_dataType, d_value_p,
                                enumerationConstraint());
    switch (n.d_kind) {
      case Number::INTEGER:
        return n.d_int != 0;
      case Number::FLOATING:
        return n.d_double != 0;
      case Number::TEXT: {
        bool value = false;
        // Text that does not parse reads as false; the caller cannot tell it from a real false.
        return kezm_TextParser::parseValue(&value, n.d_text_p) == 0 && value;
      }
      default:
        return false;
    }
}

short kezm_AggregateRaw::asShort() const
{
    const Number n = readNumber(d_dataType, d_value_p,
                                enumerationConstraint());
    switch (n.d_kind) {
      case Number::INTEGER:
        // Keeps the low 16 bits: 70000 becomes 4464, which is 70000 - 65536. The detour through
        // unsigned types keeps the narrowing explicit.
        return short(std::uint16_t(std::uint64_t(n.d_int)));
      case Number::FLOATING: {
        std::int64_t value;
        // Floating values follow another rule than integers: they lose their fraction, and one
        // outside the range gives the unset value instead of its low bits.
        return truncateInto(&value, n.d_double, SHRT_MIN, SHRT_MAX)
                   ? short(value)
                   : short(SHRT_MIN);
      }
      case Number::TEXT: {
        long long value;
        // Two steps apply to text: the number is first limited to 32 bits, then its low 16 bits
        // are kept. "70000" gives 4464, and "99999999999" becomes 2147483647 and then -1.
        return textToLong32(&value, n.d_text_p)
                   ? short(std::uint16_t(std::uint64_t(value)))
                   : short(SHRT_MIN);
      }
      default:
        return SHRT_MIN;
    }
}

int kezm_AggregateRaw::asInt() const
{
    const Number n = readNumber(d_dataType, d_value_p,
                                enumerationConstraint());
    switch (n.d_kind) {
      case Number::INTEGER:
        // Keeps the low 32 bits of an INT64: 5000000000 becomes 705032704.
        return int(std::uint32_t(std::uint64_t(n.d_int)));
      case Number::FLOATING: {
        std::int64_t value;
        return truncateInto(&value, n.d_double, INT_MIN, INT_MAX)
                   ? int(value)
                   : INT_MIN;
      }
      case Number::TEXT: {
        long long value;
        return textToLong32(&value, n.d_text_p) ? int(value) : INT_MIN;
      }
      default:
        return INT_MIN;
    }
}

std::int64_t kezm_AggregateRaw::asInt64() const
{
    const Number n = readNumber(d_dataType, d_value_p,
                                enumerationConstraint());
    switch (n.d_kind) {
      case Number::INTEGER:
        return n.d_int;
      case Number::FLOATING: {
        std::int64_t value;
        return truncateToInt64(&value, n.d_double) ? value : k_INT64_UNSET;
      }
      case Number::TEXT: {
        // Text is parsed by the 64-bit parser here and not by parseLong32, so it is not limited to
        // the int range as in asInt().
        std::int64_t value = k_INT64_UNSET;
        return kezm_TextParser::parseValue(&value, n.d_text_p) == 0
                   ? value
                   : k_INT64_UNSET;
      }
      default:
        return k_INT64_UNSET;
    }
}

float kezm_AggregateRaw::asFloat() const
{
    const Number n = readNumber(d_dataType, d_value_p,
                                enumerationConstraint());
    switch (n.d_kind) {
      case Number::INTEGER:
        return float(n.d_int);
      case Number::FLOATING:
        return float(n.d_double);
      case Number::TEXT: {
        double value;
        return parseDouble(&value, n.d_text_p)
                   ? float(value)
                   : konm_UnsetValues::floatValue();
      }
      default:
        // Unset sources arrive here, so an unset double gives the unset pattern of float instead
        // of a converted copy of its own pattern.
        return konm_UnsetValues::floatValue();
    }
}

double kezm_AggregateRaw::asDouble() const
{
    const Number n = readNumber(d_dataType, d_value_p,
                                enumerationConstraint());
    switch (n.d_kind) {
      case Number::INTEGER:
        return double(n.d_int);
      case Number::FLOATING:
        return n.d_double;
      case Number::TEXT: {
        double value;
        return parseDouble(&value, n.d_text_p)
                   ? value
                   : konm_UnsetValues::doubleValue();
      }
      default:
        return konm_UnsetValues::doubleValue();
    }
}

kemt::Date kezm_AggregateRaw::asDate() const
{
    kemt::Date result;
    // Two types convert: DATE and STRING. The rest give the default date; in particular a DATETIME
    // is not reduced to its date part.
    if (d_dataType == ET::DATE) {
        result = as<kemt::Date>(d_value_p);
    }
    else if (d_dataType == ET::STRING) {
        parseTokenInto(&result, as<std::pmr::string>(d_value_p),
                       &kemt::Iso8601Util::parseDate);
    }
    return result;
}

kemt::DateTz kezm_AggregateRaw::asDateTz() const
{
    kemt::DateTz result;
    if (d_dataType == ET::DATETZ) {
        result = as<kemt::DateTz>(d_value_p);
    }
    else if (d_dataType == ET::DATE) {
        // A value without a time zone is taken to have offset 0. asTimeTz and asDatetimeTz treat
        // their plain types the same way.
        result = kemt::DateTz(as<kemt::Date>(d_value_p), 0);
    }
    else if (d_dataType == ET::STRING) {
        parseTokenInto(&result, as<std::pmr::string>(d_value_p),
                       &kemt::Iso8601Util::parseDateTz);
    }
    return result;
}

kemt::Time kezm_AggregateRaw::asTime() const
{
    kemt::Time result;
    if (d_dataType == ET::TIME) {
        result = as<kemt::Time>(d_value_p);
    }
    else if (d_dataType == ET::STRING) {
        parseTokenInto(&result, as<std::pmr::string>(d_value_p),
                       &kemt::Iso8601Util::parseTime);
    }
    return result;
}

kemt::TimeTz kezm_AggregateRaw::asTimeTz() const
{
    kemt::TimeTz result;
    if (d_dataType == ET::TIMETZ) {
        result = as<kemt::TimeTz>(d_value_p);
    }
    else if (d_dataType == ET::TIME) {
        result = kemt::TimeTz(as<kemt::Time>(d_value_p), 0);
    }
    else if (d_dataType == ET::STRING) {
        parseTokenInto(&result, as<std::pmr::string>(d_value_p),
                       &kemt::Iso8601Util::parseTimeTz);
    }
    return result;
}

kemt::Datetime kezm_AggregateRaw::asDatetime() const
{
    kemt::Datetime result;
    if (d_dataType == ET::DATETIME) {
        result = as<kemt::Datetime>(d_value_p);
    }
    else if (d_dataType == ET::DATE) {
        const kemt::Date &date = as<kemt::Date>(d_value_p);
        // An unset date stays an unset datetime; without this test it would turn into midnight on
        // the default date and look like real data.
        if (date != k_DEFAULT_DATE) {
            result = kemt::Datetime(date, kemt::Time(0, 0, 0, 0));
        }
    }
    else if (d_dataType == ET::STRING) {
        parseTokenInto(&result, as<std::pmr::string>(d_value_p),
                       &kemt::Iso8601Util::parseDatetime);
    }
    return result;
}

kemt::DatetimeTz kezm_AggregateRaw::asDatetimeTz() const
{
    kemt::DatetimeTz result;
    if (d_dataType == ET::DATETIMETZ) {
        result = as<kemt::DatetimeTz>(d_value_p);
    }
    else if (d_dataType == ET::DATETIME) {
        result = kemt::DatetimeTz(as<kemt::Datetime>(d_value_p), 0);
    }
    else if (d_dataType == ET::STRING) {
        parseTokenInto(&result, as<std::pmr::string>(d_value_p),
                       &kemt::Iso8601Util::parseDatetimeTz);
    }
    return result;
}

namespace {

template <class VALUE, class GENERATOR>
std::string isoText(const VALUE &value, GENERATOR generator)
{
    // A default-constructed value is how these types say "unset", so it gives empty text, and
    // StringSource turns empty text back into an unset value.
    if (value == VALUE()) {
        return std::string();
    }
    char      buffer[kemt::Iso8601Util::k_MAX_STRLEN];
    // The generator reports how many characters it wrote, and the string is built from that count
    // without relying on a terminator.
    const int length = generator(buffer, value, textConfiguration());
    return std::string(buffer, length);
}

std::string decimalText(kemdfp::Decimal64 value)
{
    if (konm_Descriptor::forType(ET::DECIMAL64)->isUnset(&value)) {
        return std::string();
    }
    switch (kemdfp::DecimalUtil::classify(value)) {
      case FP_NAN:
        return "NaN";
      case FP_INFINITE: {
        unsigned flags = 0;
        // The classification does not give the sign of an infinity, so a comparison with zero
        // settles it.
        return kemdfp::DecimalCore::quietLess(
                   value, kemdfp::DecimalCore::fromInt(0), &flags)
                   ? "-INF"
                   : "INF";
      }
      default:
        break;
    }
    char buffer[kemdfp::DecimalCore::k_TEXT_SIZE_64 + 8];
    kemdfp::DecimalCore::toText(value, buffer);
    std::string text(buffer);
    // Turns the letters in the text, such as an exponent mark, into lower case. "NaN", "INF" and
    // "-INF" have been returned above and keep their spelling.
    for (char &c : text) {
        if ('A' <= c && c <= 'Z') {
            c = char(c - 'A' + 'a');
        }
    }
    return text;
}

// The text form of a scalar of `type` at `data` (no enumeration rule).
std::string scalarText(int type, const void *data)
{
    switch (type) {
      case ET::CHAR: {
        const char c = as<char>(data);
        // A zero character gives an empty string, not a string that holds one zero byte.
        return c ? std::string(1, c) : std::string();
      }
      case ET::SHORT:
        return as<short>(data) == SHRT_MIN ? std::string()
                                           : std::to_string(as<short>(data));
      case ET::INT: {
        std::string text;
        // IntSource::write uses the same function, so an INT read as text and an int stored into a
        // STRING look alike.
        kezm_AggregateUtil::intToString(&text, as<int>(data));
        return text;
      }
      case ET::INT64:
        return as<std::int64_t>(data) == k_INT64_UNSET
                   ? std::string()
                   : std::to_string(as<std::int64_t>(data));
      case ET::BOOL:
        return as<bool>(data) ? "1" : "0";
      case ET::FLOAT:
        return isUnsetFloat(as<float>(data)) ? std::string()
                                             : formatG6(as<float>(data));
      case ET::DOUBLE:
        return isUnsetDouble(as<double>(data)) ? std::string()
                                               : formatG6(as<double>(data));
      case ET::STRING:
        return std::string(as<std::pmr::string>(data));
      case ET::DATE:
        return isoText(as<kemt::Date>(data),
                       [](char *b, const kemt::Date &v,
                          const kemt::Iso8601Configuration &) {
                           // generateDate is called without a configuration, as a date has no
                           // fraction of a second; the lambda gives it the three-argument form
                           // that isoText expects.
                           return kemt::Iso8601Util::generateDate(b, v);
                       });
      case ET::TIME:
        return isoText(as<kemt::Time>(data),
                       &kemt::Iso8601Util::generateTime);
      case ET::DATETIME:
        return isoText(as<kemt::Datetime>(data),
                       &kemt::Iso8601Util::generateDatetime);
      case ET::DATETZ:
        return isoText(as<kemt::DateTz>(data),
                       &kemt::Iso8601Util::generateDateTz);
      case ET::TIMETZ:
        return isoText(as<kemt::TimeTz>(data),
                       &kemt::Iso8601Util::generateTimeTz);
      case ET::DATETIMETZ:
        return isoText(as<kemt::DatetimeTz>(data),
                       &kemt::Iso8601Util::generateDatetimeTz);
      case ET::DECIMAL64:
        return decimalText(as<kemdfp::Decimal64>(data));
      default:
        return std::string();
    }
}

}  // close unnamed namespace

std::string kezm_AggregateRaw::asString() const
{
    if (d_dataType == ET::VOID || !d_value_p) {
        return std::string();
    }
    // An INT with an enumeration shows the name of the enumerator. An id that the enumeration does
    // not know falls through and is shown as a number. A STRING needs no such step, as it holds
    // the name already.
    if (const konm_EnumerationDef *enumeration = enumerationConstraint();
        enumeration && d_dataType == ET::INT) {
        const int id = as<int>(d_value_p);
        if (id == INT_MIN) {
            return std::string();
        }
        if (const char *name = enumeration->lookupName(id)) {
            return name;
        }
    }
    if (ET::isScalarType(d_dataType)) {
        return scalarText(d_dataType, d_value_p);
    }
    const konm_Descriptor *descriptor = konm_Descriptor::forType(d_dataType);
    if (!descriptor) {
        return std::string();
    }
    // Arrays and records are printed by their descriptor. If the stream fails on the way the
    // result is empty rather than a partial text.
    std::ostringstream stream;
    descriptor->print(d_value_p, stream, 0, -1);
    return stream ? stream.str() : std::string();
}

// ---------------------------------------------------------------------------
// Writing

namespace {

void setUnset(int type, void *data)
{
    konm_Descriptor::forType(type)->makeUnset(data);
}

// Stores the integer `value` (of a source whose unset value it is not)
// into a numeric, BOOL or CHAR element: the low bits for integer types.
bool writeInteger(int type, void *data, std::int64_t value)
{
    switch (type) {
      case ET::CHAR:
        // Narrowing keeps the low bits, for CHAR as for SHORT and INT below: 300 is stored as 44,
        // which is 300 - 256.
        as<char>(data) = char(std::uint8_t(std::uint64_t(value)));
        return true;
      case ET::SHORT:
        as<short>(data) = short(std::uint16_t(std::uint64_t(value)));
        return true;
      case ET::INT:
        as<int>(data) = int(std::uint32_t(std::uint64_t(value)));
        return true;
      case ET::INT64:
        as<std::int64_t>(data) = value;
        return true;
      case ET::FLOAT:
        as<float>(data) = float(value);
        return true;
      case ET::DOUBLE:
        as<double>(data) = double(value);
        return true;
      case ET::BOOL:
        as<bool>(data) = value != 0;
        return true;
      case ET::STRING:
        as<std::pmr::string>(data) = std::to_string(value);
        return true;
      default:
        // Dates, times, decimals and aggregates take no integer; store() turns this false into
        // ERR_CONVERSION.
        return false;
    }
}

bool isNumericTarget(int type)
{
    // The types that accept an unset number as their own unset value. Dates and times are not
    // among them, so storing INT_MIN into a DATE is a failed conversion and does not clear the
    // field.
    return type == ET::CHAR || type == ET::SHORT || type == ET::INT
        || type == ET::INT64 || type == ET::FLOAT || type == ET::DOUBLE
        || type == ET::BOOL || type == ET::STRING;
}

// The source structs share an interface that store() uses as a template: enumerate() handles
// fields with an enumeration, write() converts into an element of the given type and returns false
// where there is no conversion, and a name identifies the source in messages.
struct IntSource {
    int d_value;
    static constexpr const char *k_NAME = "INT";

    int enumerate(const kezm_AggregateRaw &target,
                  kezm_ErrorAttributes    *error) const
    {
        return target.convertEnumerator(error, d_value);
    }

    bool write(int type, void *data) const
    {
        // Text has its own path through intToString and therefore comes before the test for the
        // unset value.
        if (type == ET::STRING) {
            std::string text;
            kezm_AggregateUtil::intToString(&text, d_value);
            as<std::pmr::string>(data) = text;
            return true;
        }
        // Must precede writeInteger, which would store the number itself: an INT64 would receive
        // -2147483648 as a real value instead of being unset.
        if (d_value == INT_MIN && isNumericTarget(type)) {
            setUnset(type, data);
            return true;
        }
        return writeInteger(type, data, d_value);
    }
};

struct Int64Source {
    std::int64_t d_value;
    static constexpr const char *k_NAME = "INT64";

    int enumerate(const kezm_AggregateRaw &target,
                  kezm_ErrorAttributes    *error) const
    {
        // The unset value is translated from the 64-bit mark to INT_MIN. Other values keep their
        // low 32 bits as the id, so 4294967298 is looked up as 2.
        return target.convertEnumerator(
            error,
            d_value == k_INT64_UNSET ? INT_MIN
                                     : int(std::uint32_t(d_value)));
    }

    bool write(int type, void *data) const
    {
        if (d_value == k_INT64_UNSET && isNumericTarget(type)) {
            setUnset(type, data);
            return true;
        }
        return writeInteger(type, data, d_value);
    }
};

struct DoubleSource {
    double d_value;
    static constexpr const char *k_NAME = "DOUBLE";

    int enumerate(const kezm_AggregateRaw &target,
                  kezm_ErrorAttributes    *error) const
    {
        if (isUnsetDouble(d_value)) {
            return target.convertEnumerator(error, INT_MIN);
        }
        std::int64_t id;
        // The fraction is dropped before the lookup: 2.9 is looked up as id 2.
        if (!truncateInto(&id, d_value, INT_MIN, INT_MAX)) {
            // A NaN or a value beyond every id.
            if (error) {
                error->setFormatted(
                    kezm_AggregateErrorCode::ERR_CONVERSION,
                    "Invalid conversion when setting %s value from DOUBLE "
                    "value",
                    ET::toAscii(target.dataType()));
            }
            return kezm_AggregateErrorCode::ERR_CONVERSION;
        }
        return target.convertEnumerator(error, int(id));
    }

    bool write(int type, void *data) const
    {
        // Tested before the switch, so that the unset pattern is not converted as if it were a
        // number; a STRING becomes empty instead of showing its digits.
        if (isUnsetDouble(d_value) && isNumericTarget(type)) {
            setUnset(type, data);
            return true;
        }
        std::int64_t integer;
        switch (type) {
          case ET::CHAR:
            // A double outside the range is refused, unlike an integer source, which keeps its low
            // bits: 200.0 does not go into a CHAR, while the int 200 does.
            if (!truncateInto(&integer, d_value, SCHAR_MIN, SCHAR_MAX)) {
                return false;
            }
            as<char>(data) = char(integer);
            return true;
          case ET::SHORT:
            if (!truncateInto(&integer, d_value, SHRT_MIN, SHRT_MAX)) {
                return false;
            }
            as<short>(data) = short(integer);
            return true;
          case ET::INT:
            if (!truncateInto(&integer, d_value, INT_MIN, INT_MAX)) {
                return false;
            }
            as<int>(data) = int(integer);
            return true;
          case ET::INT64:
            if (!truncateToInt64(&integer, d_value)) {
                return false;
            }
            as<std::int64_t>(data) = integer;
            return true;
          case ET::FLOAT:
            as<float>(data) = float(d_value);
            return true;
          case ET::DOUBLE:
            as<double>(data) = d_value;
            return true;
          case ET::BOOL:
            // Everything but zero is true, and that includes a NaN, since a NaN compares unequal
            // to 0.
            as<bool>(data) = d_value != 0;
            return true;
          case ET::STRING:
            as<std::pmr::string>(data) = formatG6(d_value);
            return true;
          default:
            return false;
        }
    }
};

struct BoolSource {
    bool d_value;
    static constexpr const char *k_NAME = "BOOL";

    int enumerate(const kezm_AggregateRaw &target,
                  kezm_ErrorAttributes    *error) const
    {
        // True and false are looked up as the ids 1 and 0, so they are refused when the
        // enumeration lacks them.
        return target.convertEnumerator(error, d_value ? 1 : 0);
    }

    bool write(int type, void *data) const
    {
        if (type == ET::STRING) {
            as<std::pmr::string>(data) = d_value ? "1" : "0";
            return true;
        }
        return writeInteger(type, data, d_value ? 1 : 0);
    }
};

// The DATE, TIME and DATETIME sources, which an enumeration never takes.
struct DateTimeSourceBase {
    // Held in the object because the three derived structs share this base; the other sources have
    // a static k_NAME, and sourceName() picks between the two.
    const char *d_name_p;

    int enumerate(const kezm_AggregateRaw &target,
                  kezm_ErrorAttributes    *error) const
    {
        if (error) {
            error->setFormatted(kezm_AggregateErrorCode::ERR_CONVERSION,
                                "Invalid conversion from \"%s\" to "
                                "enumeration \"%s\"",
                                d_name_p, target.enumerationName());
        }
        return kezm_AggregateErrorCode::ERR_CONVERSION;
    }
};

struct DateSource : DateTimeSourceBase {
    kemt::Date d_value;

    bool write(int type, void *data) const
    {
        switch (type) {
          case ET::STRING:
            as<std::pmr::string>(data) = scalarText(ET::DATE, &d_value);
            return true;
          case ET::DATE:
            as<kemt::Date>(data) = d_value;
            return true;
          case ET::DATETZ:
            as<kemt::DateTz>(data) = kemt::DateTz(d_value, 0);
            return true;
          case ET::DATETIME:
            // Follows the rule of asDatetime: the default date becomes the default datetime, other
            // dates become midnight of their day.
            as<kemt::Datetime>(data) =
                d_value == k_DEFAULT_DATE
                    ? k_DEFAULT_DATETIME
                    : kemt::Datetime(d_value, kemt::Time(0, 0, 0, 0));
            return true;
          default:
            return false;
        }
    }
};

struct TimeSource : DateTimeSourceBase {
    kemt::Time d_value;

    bool write(int type, void *data) const
    {
        // A time has no date part, so the targets are text and the two time types; a DATETIME
        // target is refused.
        switch (type) {
          case ET::STRING:
            as<std::pmr::string>(data) = scalarText(ET::TIME, &d_value);
            return true;
          case ET::TIME:
            as<kemt::Time>(data) = d_value;
            return true;
          case ET::TIMETZ:
            as<kemt::TimeTz>(data) = kemt::TimeTz(d_value, 0);
            return true;
          default:
            return false;
        }
    }
};

struct DatetimeSource : DateTimeSourceBase {
    kemt::Datetime d_value;

    bool write(int type, void *data) const
    {
        // DATE and TIME are no targets here: a datetime is not cut down to one of its halves.
        switch (type) {
          case ET::STRING:
            as<std::pmr::string>(data) = scalarText(ET::DATETIME, &d_value);
            return true;
          case ET::DATETIME:
            as<kemt::Datetime>(data) = d_value;
            return true;
          case ET::DATETIMETZ:
            as<kemt::DatetimeTz>(data) = kemt::DatetimeTz(d_value, 0);
            return true;
          default:
            return false;
        }
    }
};

struct StringSource {
    std::string d_text;   // zero-terminated copy of the source
    static constexpr const char *k_NAME = "STRING";

    int enumerate(const kezm_AggregateRaw &target,
                  kezm_ErrorAttributes    *error) const
    {
        return target.convertEnumeratorName(error, d_text.c_str());
    }

    bool write(int type, void *data) const
    {
        const char *text = d_text.c_str();
        // Empty text clears a scalar instead of failing to parse. CHAR and DECIMAL64 are excluded
        // and have no case below either, so storing text into them fails whether it is empty or
        // not. Arrays and records fail in the same way.
        if (d_text.empty() && type != ET::CHAR && type != ET::DECIMAL64
            && ET::isScalarType(type)) {
            setUnset(type, data);
            return true;
        }
        switch (type) {
          case ET::STRING:
            as<std::pmr::string>(data) = d_text;
            return true;
          case ET::SHORT:
          case ET::INT: {
            long long value;
            // Reads the leading number and ignores what follows, so "12abc" stores 12. The value
            // is limited to 32 bits first, and for a SHORT writeInteger then keeps the low 16
            // bits.
            if (!textToLong32(&value, text)) {
                return false;
            }
            return writeInteger(type, data, value);
          }
          case ET::INT64: {
            std::int64_t value;
            if (kezm_TextParser::parseValue(&value, text)) {
                return false;
            }
            as<std::int64_t>(data) = value;
            return true;
          }
          case ET::FLOAT:
          case ET::DOUBLE: {
            double value;
            if (!parseDouble(&value, text)) {
                return false;
            }
            if (type == ET::FLOAT) {
                as<float>(data) = float(value);
            }
            else {
                as<double>(data) = value;
            }
            return true;
          }
          case ET::BOOL: {
            bool value = false;
            if (kezm_TextParser::parseValue(&value, text)) {
                return false;
            }
            as<bool>(data) = value;
            return true;
          }
          case ET::DATE:
            return parseToken(&as<kemt::Date>(data), text,
                              &kemt::Iso8601Util::parseDate);
          case ET::TIME:
            return parseToken(&as<kemt::Time>(data), text,
                              &kemt::Iso8601Util::parseTime);
          case ET::DATETIME:
            return parseToken(&as<kemt::Datetime>(data), text,
                              &kemt::Iso8601Util::parseDatetime);
          case ET::DATETZ:
            return parseToken(&as<kemt::DateTz>(data), text,
                              &kemt::Iso8601Util::parseDateTz);
          case ET::TIMETZ:
            return parseToken(&as<kemt::TimeTz>(data), text,
                              &kemt::Iso8601Util::parseTimeTz);
          case ET::DATETIMETZ:
            return parseToken(&as<kemt::DatetimeTz>(data), text,
                              &kemt::Iso8601Util::parseDatetimeTz);
          default:
            return false;
        }
    }
};

template <class SOURCE>
const char *sourceName(const SOURCE &source)
{
    // Decided at compile time, since a date source has no k_NAME and the other sources have no
    // d_name_p; with a plain `if` neither form would compile for all sources.
    if constexpr (std::is_base_of_v<DateTimeSourceBase, SOURCE>) {
        return source.d_name_p;
    }
    else {
        return SOURCE::k_NAME;
    }
}

}  // close unnamed namespace

template <class CONVERTER>
int kezm_AggregateRaw::store(kezm_ErrorAttributes *error,
                             const char           *sourceTypeName,
                             CONVERTER            &convert) const
{
    // A write to an error cursor does nothing and reports success. The cursor still carries its
    // error, which can be asked for later.
    if (isError()) {
        return 0;
    }
    // A scalar cannot replace a record or an array of records, so a cursor with a record
    // definition is refused before any conversion is tried.
    if (isNullableScalarArray() || d_recordDef_p) {
        if (isNullableScalarArray() && isNull()) {
            makeValue();
        }
        return fail(error, EC::ERR_NONCONFORMANT,
                    "Value does not conform to record \"%s\" in schema",
                    recordName());
    }
    // For an enumeration this replaces the ordinary write altogether: the value has to name an
    // enumerator, and convertEnumerator or convertEnumeratorName clears the null bit itself.
    if (enumerationConstraint() && ET::isScalarType(d_dataType)) {
        return convert.enumerate(*this, error);
    }
    const konm_ElemRef ref = getElemRef();
    if (d_dataType == ET::VOID || !ref.data()
        || !convert.write(d_dataType, ref.data())) {
        return fail(error, EC::ERR_CONVERSION,
                    "Invalid conversion when setting %s value from %s "
                    "value",
                    typeName(d_dataType), sourceTypeName);
    }
    // The null bit is cleared after the write has succeeded. A failed conversion returns above, so
    // a null element stays null.
    ref.makeNonNull();
    return 0;
}

int kezm_AggregateRaw::storeValue(kezm_ErrorAttributes *error,
                                  int                   value) const
{
    // The overloads differ just in the source struct they build. It lives on the stack for the one
    // call, and store() does the rest.
    IntSource source{value};
    return store(error, sourceName(source), source);
}

int kezm_AggregateRaw::storeValue(kezm_ErrorAttributes *error,
                                  std::int64_t          value) const
{
    Int64Source source{value};
    return store(error, sourceName(source), source);
}

int kezm_AggregateRaw::storeValue(kezm_ErrorAttributes *error,
                                  double                value) const
{
    DoubleSource source{value};
    return store(error, sourceName(source), source);
}

int kezm_AggregateRaw::storeValue(kezm_ErrorAttributes *error,
                                  bool                  value) const
{
    BoolSource source{value};
    return store(error, sourceName(source), source);
}

int kezm_AggregateRaw::storeValue(kezm_ErrorAttributes *error,
                                  const kemt::Date     &value) const
{
    // The inner braces fill the base struct with the name used in messages, the second item is the
    // value; the time and datetime overloads do the same.
    DateSource source{{"DATE"}, value};
    return store(error, sourceName(source), source);
}

int kezm_AggregateRaw::storeValue(kezm_ErrorAttributes *error,
                                  const kemt::Time     &value) const
{
    TimeSource source{{"TIME"}, value};
    return store(error, sourceName(source), source);
}

int kezm_AggregateRaw::storeValue(kezm_ErrorAttributes *error,
                                  const kemt::Datetime &value) const
{
    DatetimeSource source{{"DATETIME"}, value};
    return store(error, sourceName(source), source);
}

int kezm_AggregateRaw::storeValue(kezm_ErrorAttributes *error,
                                  const char           *value) const
{
    // Null is treated as empty text, which unsets most scalars. The overload is also needed for
    // overload resolution: without it a string literal would convert to bool in preference to
    // string_view.
    return storeValue(error, std::string_view(value ? value : ""));
}

int kezm_AggregateRaw::storeValue(kezm_ErrorAttributes *error,
                                  std::string_view      value) const
{
    // store() makes the same test, but checking here avoids copying the text for a write that will
    // be ignored.
    if (isError()) {
        return 0;
    }
    StringSource source{std::string(value)};
    return store(error, sourceName(source), source);
}

// ---------------------------------------------------------------------------
// Codec view

namespace {

// category() returns these as plain int, so the numbers themselves reach its callers and must stay
// as they are. It uses five of them: array, choice, enumeration, sequence and simple.
enum CodecCategory {
    k_DYNAMIC     = 0,
    k_ARRAY       = 1,
    k_CHOICE      = 2,
    k_CUSTOMIZED  = 3,
    k_ENUMERATION = 4,
    k_NULLABLE    = 5,
    k_SEQUENCE    = 6,
    k_SIMPLE      = 7
};

// A zero-terminated copy of a name given with its length: on the stack for
// short names, on the heap otherwise.
// Records of at most this many fields are searched by name directly.
const int k_SCANNED_FIELDS = 16;

class TerminatedName {
  public:
    TerminatedName(const char *name, int length)
    {
        // A negative length counts as an empty name, which keeps it away from memcpy, where it
        // would turn into a huge size.
        if (length < 0) {
            length = 0;
        }
        // Strictly less, to leave room for the terminator: a name of 127 characters still fits the
        // 128-byte buffer, one of 128 goes to the heap.
        if (length < int(sizeof d_buffer)) {
            std::memcpy(d_buffer, name, length);
            d_buffer[length] = '\0';
            d_name_p         = d_buffer;
        }
        else {
            d_heap.assign(name, length);
            d_name_p = d_heap.c_str();
        }
    }

    // Copying is ruled out because d_name_p may point into the buffer of its own object; a copy
    // would keep pointing into the original.
    TerminatedName(const TerminatedName &) = delete;
    TerminatedName &operator=(const TerminatedName &) = delete;

    const char *c_str() const { return d_name_p; }

  private:
    char        d_buffer[128];
    std::string d_heap;
    const char *d_name_p;
};

}  // close unnamed namespace

int kezm_AggregateRaw::category() const
{
    // The order of the tests matters. An array of enumerated values is an array here, and its
    // items report the enumeration once the cursor stands on one of them.
    if (ET::isArrayType(d_dataType)) {
        return k_ARRAY;
    }
    // Has to come before the scalar test, as an enumerated INT or STRING would otherwise count as
    // simple.
    if (d_fieldDef_p && isEnumerableType(d_fieldDef_p->elemType())
        && d_fieldDef_p->enumerationConstraint()) {
        return k_ENUMERATION;
    }
    if (ET::isScalarType(d_dataType)) {
        return k_SIMPLE;
    }
    switch (d_dataType) {
      case ET::LIST:
      case ET::ROW:
        return k_SEQUENCE;
      case ET::CHOICE:
      case ET::CHOICE_ARRAY_ITEM:
        return k_CHOICE;
      // An empty cursor and an error cursor are both VOID and count as simple, not as a violation.
      case ET::VOID:
        return k_SIMPLE;
      default:
        kyrs::Assert::invokeViolationHandler("\"Category error\" && 0",
                                             __FILE_NAME__, __LINE__);
        return k_SIMPLE;
    }
}

// Tries three ways in turn: an exact match of the bytes in small records, the lookup of the
// schema, and at last the positional form "FIELD_<n>". Since that form comes last, a field really
// called "FIELD_2" wins over the field at index 2.
int kezm_AggregateRaw::fieldIndexForName(const konm_RecordDef *record,
                                         const char           *name,
                                         int                   length)
{
    if (!record || !name) {
        return -1;
    }
    // Records are mostly small: the field that carries exactly this name
    // (names are unique) is found by length and bytes, without the
    // terminated copy and the name map's strcmp calls.
    const int numFields = record->numFields();
    if (numFields <= k_SCANNED_FIELDS && length >= 0) {
        for (int i = 0; i < numFields; ++i) {
            const konm_FieldDef &field = record->field(i);
            // The lengths are compared first, so memcmp does not read past either name. The test
            // for a null name is needed because unnamed fields would otherwise match a length of
            // 0.
            if (field.fieldNameLength() == length && field.fieldName()
                && 0 == std::memcmp(field.fieldName(), name,
                                    std::size_t(length))) {
                return i;
            }
        }
    }
    const TerminatedName terminated(name, length);
    const int found = record->fieldIndexExtended(terminated.c_str());
    if (found >= 0) {
        return found;
    }
    static const char k_PREFIX[] = "FIELD_";
    // Seven is the six characters of the prefix plus at least one digit. With five fields
    // "FIELD_3" gives 3, while "FIELD_9" gives -1.
    if (length >= 7 && 0 == std::strncmp(terminated.c_str(), k_PREFIX, 6)) {
        const char *digits = terminated.c_str() + 6;
        long long   index  = 0;
        const char *end    = parseLong32(&index, digits);
        // The number has to reach exactly to the given length, which refuses "FIELD_3x" and also a
        // name with a zero byte inside. The unsigned comparison refuses negative numbers together
        // with those that are too large.
        if (end && *end == '\0' && end == terminated.c_str() + length
            && std::uint32_t(index) < std::uint32_t(record->numFields())) {
            return int(index);
        }
    }
    return -1;
}

bool kezm_AggregateRaw::containsFieldNamed(const char *name, int length) const
{
    if (!name) {
        return false;
    }
    const TerminatedName terminated(name, length);
    return containsField(terminated.c_str());
}

int kezm_AggregateRaw::makeSelectionNamed(const char *name, int length) const
{
    if (!name) {
        return -1;
    }
    const TerminatedName terminated(name, length);
    // Asking first means that an unknown name returns -1 before makeSelection can touch the data.
    // The error text is dropped; callers of these codec methods see just 0 or -1.
    if (!containsField(terminated.c_str())) {
        return -1;
    }
    kezm_AggregateRaw    result;
    kezm_ErrorAttributes error;
    return makeSelection(&result, &error, terminated.c_str()) ? -1 : 0;
}

int kezm_AggregateRaw::makeSelectionWithId(int id) const
{
    kezm_AggregateRaw    result;
    kezm_ErrorAttributes error;
    // Here -1 stands for "no selection" and is translated to INT_MIN, the mark that fieldIndexById
    // knows. The outcome of clearing is not reported: the method returns 0 either way.
    if (id == -1) {
        makeSelectionById(&result, &error, INT_MIN);
        return 0;
    }
    if (!containsFieldId(id)) {
        return -1;
    }
    return makeSelectionById(&result, &error, id) ? -1 : 0;
}

int kezm_AggregateRaw::enumFromInt(int id) const
{
    const konm_EnumerationDef *enumeration = enumerationConstraint();
    if (!enumeration
        || (d_dataType != ET::INT && d_dataType != ET::STRING)) {
        return -1;
    }
    // The id must have a name in the enumeration. convertEnumerator also lets INT_MIN through as
    // the unset form; this method has no such exception.
    const char *name = enumeration->lookupName(id);
    if (!name) {
        return -1;
    }
    // Reached after the checks, so an unknown id leaves both the value and its null bit as they
    // were.
    void *data = getElemRef().makeNonNull();
    if (d_dataType == ET::INT) {
        as<int>(data) = id;
    }
    else {
        as<std::pmr::string>(data) = name;
    }
    return 0;
}

int kezm_AggregateRaw::enumFromString(const char *text, int length) const
{
    const konm_EnumerationDef *enumeration = enumerationConstraint();
    if (!enumeration || !text
        || (d_dataType != ET::INT && d_dataType != ET::STRING)) {
        return -1;
    }
    const TerminatedName terminated(text, length);
    const int            id = enumeration->lookupId(terminated.c_str());
    // Unknown text is refused here, and empty text is not taken as "unset" as it is in
    // convertEnumeratorName.
    if (id == INT_MIN) {
        return -1;
    }
    void *data = getElemRef().makeNonNull();
    if (d_dataType == ET::INT) {
        as<int>(data) = id;
    }
    else {
        // A STRING keeps the text as it was passed in, while an INT stores the id found for it.
        as<std::pmr::string>(data).assign(text, length);
    }
    return 0;
}

bool kezm_AggregateRaw::conformsTo(int                   type,
                                   const void           *data,
                                   const konm_RecordDef *record)
{
    typedef konm_SchemaAggregateUtil Util;
    // The order of the two tests decides a corner case: without a definition everything conforms,
    // even null data, while null data does not conform to a definition.
    if (!record) {
        return true;
    }
    if (!data) {
        return false;
    }
    switch (type) {
      case ET::LIST:
        // The check of the record itself comes first, and `&&` lets the deep check run only when
        // that has passed. Tables and choice arrays go straight to their deep check.
        return Util::isListConformant(as<konm_List>(data), *record)
            && Util::isListDeepConformant(as<konm_List>(data), *record);
      case ET::ROW:
        return Util::isListConformant(as<konm_RowData>(data), *record)
            && Util::isRowDeepConformant(as<konm_RowData>(data), *record);
      case ET::TABLE:
        return Util::isTableDeepConformant(as<konm_Table>(data), *record);
      case ET::CHOICE:
        return Util::isChoiceConformant(as<konm_Choice>(data).header(),
                                        *record)
            && Util::isChoiceHeaderDeepConformant(
                   as<konm_Choice>(data).header(), *record);
      case ET::CHOICE_ARRAY_ITEM:
        return Util::isChoiceConformant(as<konm_ChoiceHeader>(data), *record)
            && Util::isChoiceHeaderDeepConformant(
                   as<konm_ChoiceHeader>(data), *record);
      case ET::CHOICE_ARRAY:
        return Util::isChoiceArrayDeepConformant(as<konm_ChoiceArray>(data),
                                                 *record);
      // A scalar or a scalar array cannot satisfy a record definition.
      default:
        return false;
    }
}
