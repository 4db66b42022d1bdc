/*
 * Turns a schema-described aggregate into a tree of datums by recursive descent. toDatum offers
 * the element to the hook, clears the result and switches on the type: scalars are stored
 * directly, arrays go to toArray, records and choices go to toMap. toMap fills a map builder
 * through appendFields, whose helpers call toDatum for a named field and appendFields again for an
 * unnamed one, so nested fields without a name land in the enclosing map. Return codes travel up
 * the same path: a map is given up at its first failure, while an array keeps going and combines
 * the codes.
 */
#include <meft_aggregatedatumutil.h>

#include <kezm_aggregate.h>

#include <konm_elemtype.h>
#include <konm_fielddef.h>
#include <konm_recorddef.h>

#include <kemd_datum.h>
#include <kemd_datumarraybuilder.h>
#include <kemd_datummapowningkeysbuilder.h>
#include <kemd_manageddatum.h>
#include <kemdfp_decimal64.h>
#include <kemt_date.h>
#include <kemt_datetime.h>
#include <kemt_datetimetz.h>
#include <kemt_datetz.h>
#include <kemt_time.h>
#include <kemt_timetz.h>
#include <kyrs_assert.h>

#include <cstdint>
#include <cstring>

namespace meft {
namespace {

const char k_ZONE_RANGE[] =
    "Zoned value outside the range of UTC date-times";

// Stores the UTC form of `local` at `offset` minutes east of UTC, or the
// range error when it would leave the years 1 .. 9999 (where date-time
// arithmetic is not defined).
int storeUtc(kemd::ManagedDatum   *result,
             const kemt::Datetime &local,
             int                   offset)
{
    // Both limits are computed once, on the first call, and are inclusive: a UTC value equal to
    // either one is stored.
    static const std::int64_t k_MIN =
        kemt::Datetime(1, 1, 1).microsecondsSinceEpoch();
    static const std::int64_t k_MAX =
        kemt::Datetime(9999, 12, 31, 23, 59, 59, 999, 999)
            .microsecondsSinceEpoch();
    // Widening comes before the multiplication because 36 minutes already make 2,160,000,000
    // microseconds, more than a 32-bit int holds. East is positive, so the shift is subtracted:
    // 13:45 at offset 60 becomes 12:45.
    const std::int64_t shift = std::int64_t(offset) * 60000000;
    const std::int64_t utc   = local.microsecondsSinceEpoch() - shift;
    // The test runs on plain integers, before any shifted Datetime is built; 0001-01-01 00:30 at
    // offset 60 lands 30 minutes below k_MIN and takes this branch.
    if (utc < k_MIN || utc > k_MAX) {
        result->adopt(kemd::Datum::createError(-1, k_ZONE_RANGE,
                                               result->allocator()));
        return -1;
    }
    kemt::Datetime value(local);
    value.addMicroseconds(-shift);
    result->adopt(kemd::Datum::createDatetime(value, result->allocator()));
    return 0;
}

bool isRecord(int type)
{
    return type == konm_ElemType::LIST || type == konm_ElemType::ROW;
}

bool isChoice(int type)
{
    return type == konm_ElemType::CHOICE
           || type == konm_ElemType::CHOICE_ARRAY_ITEM;
}

bool isArray(int type)
{
    // The range tests rely on the numeric order of the konm_ElemType enumerators: a type inserted
    // between CHAR_ARRAY and TIME_ARRAY, or between BOOL_ARRAY and TIMETZ_ARRAY, counts as an
    // array without any change here. Types outside both ranges have to be named one by one.
    return (konm_ElemType::CHAR_ARRAY <= type
            && type <= konm_ElemType::TIME_ARRAY)
           || type == konm_ElemType::TABLE
           || (konm_ElemType::BOOL_ARRAY <= type
               && type <= konm_ElemType::TIMETZ_ARRAY)
           || type == konm_ElemType::CHOICE_ARRAY
           || type == konm_ElemType::DECIMAL64_ARRAY;
}

// Converts `element` and appends it to `map` under `name`.
int addNamed(kemd::DatumMapOwningKeysBuilder        *map,
             kyrma::Allocator                       *allocator,
             const char                             *name,
             const kezm_Aggregate                   &element,
             const AggregateDatumUtil::ConversionHook &hook)
{
    // On failure this local owner destroys whatever toDatum left in it, an ERROR datum included,
    // so the map receives no failed value and only the code reaches the caller.
    kemd::ManagedDatum value(allocator);
    const int          rc = AggregateDatumUtil::toDatum(&value, element, hook);
    if (rc) {
        return rc;
    }
    map->pushBack(name, value.datum());
    // The map holds the datum from here on, so ownership is given up; otherwise both would destroy
    // the same value.
    value.release();
    return 0;
}

// Appends in field-index order and stops at the first failure. Entries added before that stay in
// the map, so a caller that gets a non-zero code holds a partial record.
int appendRecord(kemd::DatumMapOwningKeysBuilder          *map,
                 kyrma::Allocator                         *allocator,
                 const kezm_Aggregate                     &record,
                 const AggregateDatumUtil::ConversionHook &hook)
{
    const konm_RecordDef *definition = record.recordDefinition();
    if (record.isNull()) {
        return 0;  // a null record has no fields to read
    }
    const int numFields = definition ? definition->numFields() : 0;
    for (int i = 0; i < numFields; ++i) {
        const kezm_Aggregate field = record.fieldAtIndex(i);
        if (field.hasError()) {
            // An error without a code of its own is reported as -1, since returning its 0 would
            // read as success.
            return field.errorCode() ? field.errorCode() : -1;
        }
        const konm_FieldDef *fieldDef = field.fieldDefinition();
        // Only a null that the definition permits is skipped; a null field declared non-nullable
        // goes on to conversion.
        if (field.isNull() && (!fieldDef || fieldDef->isNullable())) {
            continue;
        }
        const char *name = fieldDef ? fieldDef->fieldName() : nullptr;
        // An unnamed field must itself be a record or a choice: appendFields returns -1 for other
        // types, which fails the whole record. It does not pass through toDatum, so the hook is
        // asked about its named parts rather than about the field itself.
        const int   rc =
            name && *name
                ? addNamed(map, allocator, name, field, hook)
                : AggregateDatumUtil::appendFields(map, allocator, field,
                                                   hook);
        if (rc) {
            return rc;
        }
    }
    return 0;
}

int appendSelection(kemd::DatumMapOwningKeysBuilder          *map,
                    kyrma::Allocator                         *allocator,
                    const kezm_Aggregate                     &choice,
                    const AggregateDatumUtil::ConversionHook &hook)
{
    // A negative index means that nothing is selected; no entry is added, and toMap then yields an
    // empty map, not NIL.
    if (choice.selectorIndex() < 0) {
        return 0;
    }
    const kezm_Aggregate selection = choice.selection();
    if (selection.hasError()) {
        return selection.errorCode() ? selection.errorCode() : -1;
    }
    if (selection.isNull()) {
        return 0;
    }
    const char *name = choice.selector();
    return name && *name
               ? addNamed(map, allocator, name, selection, hook)
               : AggregateDatumUtil::appendFields(map, allocator, selection,
                                                  hook);
}

int toArray(kemd::ManagedDatum                       *result,
            const kezm_Aggregate                     &array,
            const AggregateDatumUtil::ConversionHook &hook)
{
    kyrma::Allocator *allocator = result->allocator();
    const int         length    = array.length();
    kemd::DatumArrayBuilder builder(length, allocator);
    int                     code = 0;
    for (int i = 0; i < length; ++i) {
        kemd::ManagedDatum element(allocator);
        // Codes are combined with OR so that a later success cannot hide a failure: 0 | -1 | 0
        // stays -1. The element is appended whatever its code, which keeps datum index i equal to
        // element index i.
        code |= AggregateDatumUtil::toDatum(&element, array.elementAt(i),
                                            hook);
        builder.append(&element.datum(), 1);
        element.release();
    }
    result->adopt(builder.commit());
    return code;
}

int toMap(kemd::ManagedDatum                       *result,
          const kezm_Aggregate                     &element,
          const AggregateDatumUtil::ConversionHook &hook)
{
    kyrma::Allocator *allocator = result->allocator();
    int               mapCapacity = 0, keyCapacity = 0;
    if (isChoice(element.dataType())) {
        // A choice holds one entry at most: room for it at once.
        const char *name = element.selectorIndex() >= 0 ? element.selector()
                                                       : nullptr;
        mapCapacity = 1;
        keyCapacity = name && *name ? int(std::strlen(name)) : 1;
    }
    kemd::DatumMapOwningKeysBuilder map(mapCapacity, keyCapacity, allocator);
    const int rc = AggregateDatumUtil::appendFields(&map, allocator, element,
                                                    hook);
    // On failure nothing is adopted: the builder goes out of scope with its partial entries, and
    // the result keeps the NIL that toDatum put there.
    if (rc == 0) {
        result->adopt(map.commit());
    }
    return rc;
}

}  // close unnamed namespace

int AggregateDatumUtil::toDatum(kemd::ManagedDatum   *result,
                                const kezm_Aggregate &element,
                                const ConversionHook &hook)
{
    KYRS_ASSERT(result);
    // The hook runs before the clear, so it still finds the previous value in the result. When it
    // returns true the code is 0 whatever it left there; when it declines, the clear below removes
    // anything it stored.
    if (hook && hook(result, element)) {
        return 0;
    }
    result->clear();
    kyrma::Allocator *allocator = result->allocator();
    const int         type      = element.dataType();
    switch (type) {
      case konm_ElemType::VOID:
        // The cleared result already is the NIL that stands for VOID.
        return 0;
      case konm_ElemType::CHAR:
      case konm_ElemType::INT:
        result->adopt(kemd::Datum::createInteger(element.asInt()));
        return 0;
      case konm_ElemType::SHORT:
        result->adopt(kemd::Datum::createInteger(int(element.asShort())));
        return 0;
      case konm_ElemType::INT64:
        result->adopt(kemd::Datum::createInteger64(element.asInt64(),
                                                   allocator));
        return 0;
      case konm_ElemType::FLOAT:
        // Every NaN becomes the datum's one NaN form.
        result->adopt(kemd::Datum::createDouble(double(element.asFloat())));
        return 0;
      case konm_ElemType::DOUBLE:
        result->adopt(kemd::Datum::createDouble(element.asDouble()));
        return 0;
      case konm_ElemType::STRING:
        result->adopt(kemd::Datum::copyString(element.asString(), allocator));
        return 0;
      case konm_ElemType::DATETIME:
        result->adopt(kemd::Datum::createDatetime(element.asDatetime(),
                                                  allocator));
        return 0;
      case konm_ElemType::DATE:
        result->adopt(kemd::Datum::createDate(element.asDate()));
        return 0;
      case konm_ElemType::TIME:
        result->adopt(kemd::Datum::createTime(element.asTime()));
        return 0;
      case konm_ElemType::BOOL:
        result->adopt(kemd::Datum::createBoolean(element.asBool()));
        return 0;
      case konm_ElemType::DATETIMETZ: {
        const kemt::DatetimeTz value = element.asDatetimeTz();
        return storeUtc(result, value.localDatetime(), value.offset());
      }
      case konm_ElemType::DATETZ: {
        const kemt::DateTz value = element.asDateTz();
        // The date is taken as its local midnight, and the shift can move it to another day:
        // 2020-01-02 at offset 120 becomes 2020-01-01 22:00.
        return storeUtc(result,
                        kemt::Datetime(value.localDate(), kemt::Time(0, 0)),
                        value.offset());
      }
      case konm_ElemType::TIMETZ:
        // A time of day carries no date, so this case has no range check, unlike the two zoned
        // cases above.
        result->adopt(kemd::Datum::createTime(element.asTimeTz().utcTime()));
        return 0;
      case konm_ElemType::DECIMAL64:
        // The value is read through the raw pointer, so a null pointer has to be caught before the
        // dereference; the result then stays NIL with code 0.
        if (!element.rawData().data()) {
            return 0;
        }
        result->adopt(kemd::Datum::createDecimal64(
            *static_cast<const kemdfp::Decimal64 *>(element.rawData().data()),
            allocator));
        return 0;
      default:
        break;
    }
    if (isRecord(type) || isChoice(type)) {
        return toMap(result, element, hook);
    }
    if (isArray(type)) {
        return toArray(result, element, hook);
    }
    result->adopt(kemd::Datum::createError(-1, "", allocator));
    return -1;
}

int AggregateDatumUtil::appendFields(kemd::DatumMapOwningKeysBuilder *map,
                                     kyrma::Allocator                *allocator,
                                     const kezm_Aggregate            &element,
                                     const ConversionHook            &hook)
{
    KYRS_ASSERT(map);
    if (isRecord(element.dataType())) {
        return appendRecord(map, allocator, element, hook);
    }
    if (isChoice(element.dataType())) {
        return appendSelection(map, allocator, element, hook);
    }
    // Scalars and arrays have no named parts to append, so the map is left untouched.
    return -1;
}

}  // namespace meft
