/*
 * Implements a shared handle to a schema-shaped value: `d_raw` is a plain position inside the
 * value, and three shared owners keep the schema, the value and its nullness flag alive for it.
 * `init` builds the value and sets all four. Navigation and update methods return at once if an
 * error is held; otherwise they run the matching `kezm_AggregateRaw` operation and turn its return
 * code into an aggregate with the same owners or one that holds the error. A chain of calls
 * therefore carries its first error to the end, and copies act on the same value.
 */
#include <kezm_aggregate.h>

#include <konm_choice.h>
#include <konm_choicearray.h>
#include <konm_elemtype.h>
#include <konm_list.h>
#include <konm_recorddef.h>
#include <konm_schema.h>
#include <konm_schemaaggregateutil.h>
#include <konm_table.h>

#include <kemt_date.h>
#include <kemt_datetime.h>
#include <kemt_datetimetz.h>
#include <kemt_datetz.h>
#include <kemt_time.h>
#include <kemt_timetz.h>

#include <kyrma_allocator.h>
#include <kyrma_defaultallocator.h>

#include <cstdarg>
#include <cstdio>
#include <memory_resource>

namespace {

typedef konm_ElemType           ET;
typedef kezm_AggregateErrorCode EC;

// A new value of `TYPE` on `allocator`, shaped by `record`.
template <class TYPE, class SHAPER>
std::shared_ptr<void> newShapedValue(kyrma::Allocator     *allocator,
                                const konm_RecordDef &record,
                                SHAPER                shaper)
{
    // One allocation holds the value and its reference count; the last argument hands the same
    // allocator to the constructor of `TYPE`.
    std::shared_ptr<TYPE> value = std::allocate_shared<TYPE>(
        std::pmr::polymorphic_allocator<TYPE>(allocator), allocator);
    shaper(value.get(), record);
    return value;
}

}  // close unnamed namespace

// `d_raw` holds plain pointers into what the owners keep alive, so all four are cleared together.
// A held error goes too, since its attributes are owned through `d_valueOwner`.
void kezm_Aggregate::reset()
{
    d_nullnessOwner.reset();
    d_valueOwner.reset();
    d_schemaOwner.reset();
    d_raw.reset();
}

// The former content is dropped first, so it is gone even when the call fails. On failure the
// aggregate holds the error and its code is returned; on success the result is 0.
int kezm_Aggregate::init(const std::shared_ptr<const konm_Schema> &schema,
                         const konm_RecordDef                     *record,
                         int                                       type,
                         kyrma::Allocator                         *allocator)
{
    reset();
    allocator = kyrma::DefaultAllocator::orDefault(allocator);
    const char *name = !record               ? "(unconstrained)"
                     : record->recordName() ? record->recordName()
                                            : "(anonymous)";
    const bool isChoiceRecord =
        record && record->recordType() == konm_RecordDef::CHOICE;
    // -1 lets the record decide: a CHOICE record gives a choice, anything else a list. A null
    // record thus becomes a list here and is refused just below with ERR_NOT_SEQUENCE_DEF.
    if (type == -1) {
        type = isChoiceRecord ? ET::CHOICE : ET::LIST;
    }
    kezm_ErrorAttributes error;
    if (type == ET::LIST || type == ET::TABLE) {
        if (!record || isChoiceRecord) {
            error.setFormatted(EC::ERR_NOT_SEQUENCE_DEF,
                               "Attempt to create a %s aggregate from "
                               "non-SEQUENCE record def \"%s\"",
                               ET::toAscii(type), name);
        }
    }
    else if (type == ET::CHOICE || type == ET::CHOICE_ARRAY) {
        if (!record || !isChoiceRecord) {
            error.setFormatted(EC::ERR_NOT_CHOICE,
                               "Attempt to create a %s aggregate from "
                               "non-CHOICE record def \"%s\"",
                               ET::toAscii(type), name);
        }
    }
    else {
        // Reached for every type but the four aggregate ones, whether or not a record was given.
        error.setFormatted(EC::ERR_NOT_RECORD,
                           "Attempt to specify a record definition when "
                           "constructing an object of non-aggregate type %s",
                           ET::toAscii(type));
    }
    if (error.code()) {
        *this = kezm_Aggregate().withError(error);
        return error.code();
    }

    typedef konm_SchemaAggregateUtil Util;
    std::shared_ptr<void> value;
    // The checks above have refused a null record and other types, so `*record` can be
    // dereferenced and `default` stands for CHOICE_ARRAY alone.
    switch (type) {
      case ET::LIST:
        value = newShapedValue<konm_List>(allocator, *record,
                                     &Util::initListFromRecord);
        break;
      case ET::TABLE:
        value = newShapedValue<konm_Table>(allocator, *record,
                                      &Util::setTableShape);
        break;
      case ET::CHOICE:
        value = newShapedValue<konm_Choice>(allocator, *record,
                                       &Util::setChoiceShape);
        break;
      default:
        value = newShapedValue<konm_ChoiceArray>(allocator, *record,
                                            &Util::setChoiceArrayShape);
        break;
    }
    // The schema is held as well, because `d_raw` keeps plain pointers to it and to the record.
    d_schemaOwner   = schema;
    d_valueOwner    = value;
    // The nullness flag of the outermost value lives in its own shared int, so copies of this
    // aggregate see the same flag.
    d_nullnessOwner = std::allocate_shared<int>(
        std::pmr::polymorphic_allocator<int>(allocator), 0);
    d_raw = kezm_AggregateRaw(type, schema.get(), record, value.get(),
                              d_nullnessOwner.get());
    return 0;
}

int kezm_Aggregate::initByName(
                             const std::shared_ptr<const konm_Schema> &schema,
                             const char                           *recordName,
                             int                                   type,
                             kyrma::Allocator                     *allocator)
{
    // A null schema or a null name counts as a record that was not found.
    const konm_RecordDef *record =
        schema && recordName ? schema->lookupRecord(recordName) : nullptr;
    if (!record) {
        // Needed before `withError`, which returns the aggregate unchanged if it already holds an
        // error; the old error would otherwise hide this one.
        reset();
        *this = withError(EC::ERR_NOT_RECORD,
                          "Unable to find record \"%s\" in schema",
                          recordName ? recordName : "");
        return errorCode();
    }
    return init(schema, record, type, allocator);
}

int kezm_Aggregate::errorCode() const
{
    const kezm_ErrorAttributes *error = d_raw.errorAttributes();
    return error ? error->code() : 0;
}

std::string kezm_Aggregate::errorDescription() const
{
    const kezm_ErrorAttributes *error = d_raw.errorAttributes();
    return error ? error->description() : std::string();
}

// The first error wins: with an error already held, or with code 0, the result is a plain copy of
// this aggregate. Text beyond the buffer is cut by `vsnprintf`.
kezm_Aggregate kezm_Aggregate::withError(int code, const char *format, ...)
    const
{
    if (code == 0 || hasError()) {
        return *this;
    }
    char    buffer[kezm_ErrorAttributes::k_BUFFER_SIZE];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    kezm_ErrorAttributes error;
    // The finished text goes in as an argument, not as the format, so a percent sign in it, say
    // from a record name, is not interpreted a second time.
    error.setFormatted(code, "%s", buffer);
    return withError(error);
}

kezm_Aggregate kezm_Aggregate::withError(const kezm_ErrorAttributes &error)
    const
{
    if (error.code() == 0 || hasError()) {
        return *this;
    }
    std::shared_ptr<kezm_ErrorAttributes> attributes =
        std::make_shared<kezm_ErrorAttributes>(error);
    kezm_Aggregate result;
    // The raw part just points at the attributes, so they take the place of the value in
    // `d_valueOwner`. The result starts from an empty aggregate and does not keep the original
    // value or schema alive.
    result.d_raw        = kezm_AggregateRaw::makeError(attributes.get());
    result.d_valueOwner = attributes;
    return result;
}

std::shared_ptr<void> kezm_Aggregate::dataPtr() const
{
    if (!d_valueOwner) {
        return std::shared_ptr<void>();
    }
    // Shares the reference count of the whole value but points at the current position: a pointer
    // taken from a field of a list keeps the entire list alive.
    return std::shared_ptr<void>(d_valueOwner, d_raw.data());
}

// Copies the three owners and replaces the position, so `raw` must point into what `owners` keeps
// alive.
kezm_Aggregate kezm_Aggregate::fromRaw(const kezm_AggregateRaw &raw,
                                       const kezm_Aggregate    &owners)
{
    kezm_Aggregate result(owners);
    result.d_raw = raw;
    return result;
}

kezm_Aggregate kezm_Aggregate::result(int                         rc,
                                      const kezm_AggregateRaw    &raw,
                                      const kezm_ErrorAttributes &error) const
{
    // Both 0 and 1 count as success and use `raw`; any other code yields the error. As `withError`
    // ignores code 0, a failing operation has to fill in `error` for the failure to show.
    if (rc && rc != 1) {
        return withError(error);
    }
    return fromRaw(raw, *this);
}

// The method is const because the handle does not change; with `makeNonNull` the walk may still
// alter the shared value.
kezm_Aggregate kezm_Aggregate::walk(bool makeNonNull, const Selector *path)
    const
{
    if (hasError()) {
        return *this;
    }
    kezm_AggregateRaw    raw;
    kezm_ErrorAttributes error;
    const int            rc = d_raw.walkPath(&raw, &error, makeNonNull, path,
                                  kezm_AggregateRaw::k_MAX_PATH);
    return result(rc, raw, error);
}

kezm_Aggregate kezm_Aggregate::field(Selector s1, Selector s2, Selector s3,
                                     Selector s4, Selector s5, Selector s6,
                                     Selector s7, Selector s8, Selector s9,
                                     Selector s10) const
{
    const Selector path[] = {s1, s2, s3, s4, s5, s6, s7, s8, s9, s10};
    return walk(false, path);
}

kezm_Aggregate kezm_Aggregate::fieldForWriting(bool     makeNonNull,
                                               Selector s1,
                                               Selector s2,
                                               Selector s3,
                                               Selector s4,
                                               Selector s5,
                                               Selector s6,
                                               Selector s7,
                                               Selector s8,
                                               Selector s9,
                                               Selector s10) const
{
    const Selector path[] = {s1, s2, s3, s4, s5, s6, s7, s8, s9, s10};
    return walk(makeNonNull, path);
}

kezm_Aggregate kezm_Aggregate::fieldAtIndex(int index) const
{
    if (hasError()) {
        return *this;
    }
    // Entering a field moves the raw position, so a copy is moved and this aggregate stays where
    // it is.
    kezm_AggregateRaw    raw(d_raw);
    kezm_ErrorAttributes error;
    const int            rc = raw.enterFieldByIndex(&error, index);
    return result(rc, raw, error);
}

kezm_Aggregate kezm_Aggregate::elementAt(int index) const
{
    // The default selector ends the path. It is required, as `walk` passes k_MAX_PATH as the limit
    // and not the length of this array.
    const Selector path[] = {Selector(index), Selector()};
    return walk(false, path);
}

kezm_Aggregate kezm_Aggregate::anonymousField() const
{
    if (hasError()) {
        return *this;
    }
    kezm_AggregateRaw    raw;
    kezm_ErrorAttributes error;
    const int            rc = d_raw.anonymousField(&raw, &error);
    return result(rc, raw, error);
}

kezm_Aggregate kezm_Aggregate::selection() const
{
    if (hasError()) {
        return *this;
    }
    kezm_AggregateRaw    choice;
    kezm_ErrorAttributes error;
    int rc = d_raw.findChoice(&choice, &error, "selection");
    // Entered only on exactly 0. If `findChoice` returns 1, this step is skipped and `result`
    // hands back `choice` as it stands.
    if (rc == 0) {
        rc = choice.enterFieldByIndex(&error, choice.selectorIndex());
    }
    return result(rc, choice, error);
}

kezm_Aggregate kezm_Aggregate::makeSelection(const char *name) const
{
    if (hasError()) {
        return *this;
    }
    kezm_AggregateRaw    raw;
    kezm_ErrorAttributes error;
    const int            rc = d_raw.makeSelection(&raw, &error, name);
    return result(rc, raw, error);
}

kezm_Aggregate kezm_Aggregate::makeSelectionById(int id) const
{
    if (hasError()) {
        return *this;
    }
    kezm_AggregateRaw    raw;
    kezm_ErrorAttributes error;
    const int            rc = d_raw.makeSelectionById(&raw, &error, id);
    return result(rc, raw, error);
}

kezm_Aggregate kezm_Aggregate::makeSelectionByIndex(int index) const
{
    if (hasError()) {
        return *this;
    }
    // A null choice is made non-null before selecting. The earlier state is remembered so that a
    // failure, such as a refused index, can put the null back; the flag is shared, so copies would
    // otherwise see the change.
    const bool wasNull = d_raw.isNull();
    if (wasNull) {
        d_raw.makeValue();
    }
    kezm_AggregateRaw    raw;
    kezm_ErrorAttributes error;
    const int rc = kezm_AggregateRaw(d_raw).makeSelectionByIndex(&raw, &error,
                                                                 index);
    // Unlike in `result`, a code of 1 is a failure here too.
    if (rc) {
        if (wasNull) {
            d_raw.makeNull();
        }
        return withError(error);
    }
    // The selected field itself is made non-null, so the caller receives a value ready to be
    // filled.
    raw.makeValue();
    return fromRaw(raw, *this);
}

kezm_Aggregate kezm_Aggregate::resize(int newSize) const
{
    if (hasError()) {
        return *this;
    }
    kezm_AggregateRaw    raw(d_raw);
    kezm_ErrorAttributes error;
    // `result` takes `d_raw` and `error` by reference and so reads them after `resize` has run,
    // whatever the order of the arguments. Passing `d_raw` returns the same position, which lets
    // calls be chained.
    return result(raw.resize(&error, newSize), d_raw, error);
}

kezm_Aggregate kezm_Aggregate::insertItems(int position, int count) const
{
    if (hasError()) {
        return *this;
    }
    kezm_AggregateRaw    raw(d_raw);
    kezm_ErrorAttributes error;
    // Works on a copy of the position like `resize`; the items themselves are inserted into the
    // shared value, visible through every copy.
    return result(raw.insertElements(&error, position, count), d_raw, error);
}

kezm_Aggregate kezm_Aggregate::removeItems(int position, int count) const
{
    if (hasError()) {
        return *this;
    }
    kezm_AggregateRaw    raw(d_raw);
    kezm_ErrorAttributes error;
    return result(raw.removeElements(&error, position, count), d_raw, error);
}

// Defines one `storeValue` overload per type. Each writes at the current position and returns that
// position, or the error; with an error already held nothing is written.
#define KEZM_STORE_VALUE(TYPE)                                               \
    kezm_Aggregate kezm_Aggregate::storeValue(TYPE value) const              \
    {                                                                        \
        if (hasError()) {                                                    \
            return *this;                                                    \
        }                                                                    \
        kezm_ErrorAttributes error;                                          \
        return result(d_raw.storeValue(&error, value), d_raw, error);        \
    }

// The `const char *` overload matters beside `bool`: without it a string literal would convert to
// `bool`, a standard conversion that is preferred over the one to `std::string_view`.
KEZM_STORE_VALUE(int)
KEZM_STORE_VALUE(std::int64_t)
KEZM_STORE_VALUE(double)
KEZM_STORE_VALUE(bool)
KEZM_STORE_VALUE(const kemt::Date &)
KEZM_STORE_VALUE(const kemt::Time &)
KEZM_STORE_VALUE(const kemt::Datetime &)
KEZM_STORE_VALUE(const char *)
KEZM_STORE_VALUE(std::string_view)

#undef KEZM_STORE_VALUE

kemt::Date kezm_Aggregate::asDate() const
{
    // This and the conversions below do not test for an error first; what a null, an error or
    // another type yields is decided by `kezm_AggregateRaw`.
    return d_raw.asDate();
}

kemt::DateTz kezm_Aggregate::asDateTz() const
{
    return d_raw.asDateTz();
}

kemt::Time kezm_Aggregate::asTime() const
{
    return d_raw.asTime();
}

kemt::TimeTz kezm_Aggregate::asTimeTz() const
{
    // Returned by value, so the result stays usable after the aggregate and its owners are gone.
    return d_raw.asTimeTz();
}

kemt::Datetime kezm_Aggregate::asDatetime() const
{
    return d_raw.asDatetime();
}

kemt::DatetimeTz kezm_Aggregate::asDatetimeTz() const
{
    return d_raw.asDatetimeTz();
}
