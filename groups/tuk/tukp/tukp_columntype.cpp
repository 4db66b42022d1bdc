/*
 * Decides what a typed column stores for a value: the value itself, a converted datum or an error
 * datum. `convert` switches on the value's data type, then on the column type; doubles bound for
 * whole-number columns go through `convertDouble`, which checks range and exactness. Results are
 * handed to the caller's managed datums, and the returned pointer shows by its address which of
 * the three cases applied.
 */
#include <tukp_columntype.h>

#include <kemd_datum.h>
#include <kemd_manageddatum.h>
#include <kemma_localsequentialallocator.h>

#include <cstdint>
#include <memory_resource>
#include <string>

namespace tukp {
namespace {

using kemd::Datum;

// Indexed by the numeric value of `ColumnType`, so the order must follow the enumerators: e_INT64
// = 8 picks "INT64".
constexpr std::string_view k_NAMES[] = {
    "UNKNOWN", "INT", "DOUBLE", "STRING", "TIME", "DATE", "DATETIME",
    "BOOLEAN", "INT64", "ANY"};

// Stores in `*error` the error `code` whose text is the concatenation of
// `parts`, composed on the stack, and returns it.
const Datum *makeError(kemd::ManagedDatum                     *error,
                       int                                     code,
                       std::initializer_list<std::string_view> parts)
{
    // The scratch memory ends with this call, so the error datum is created on the allocator of
    // `*error`, the one that will later destroy it.
    kemma::LocalSequentialAllocator<1024> scratch;
    std::pmr::string                      text(&scratch);
    for (std::string_view part : parts) {
        text += part;
    }
    // The new datum is complete before `adopt` replaces the old one; if its allocation throws, the
    // previous error is still in place.
    error->adopt(Datum::createError(code, text, error->allocator()));
    return &error->datum();
}

// Passes ownership of `value` to `*converted`, so whatever memory it needs must come from that
// object's allocator. The returned pointer leads into `*converted` and shows new content once that
// output is filled again.
const Datum *adopt(kemd::ManagedDatum *converted, const Datum &value)
{
    converted->adopt(value);
    return &converted->datum();
}

// Whether the column takes every storable value as it is.
bool isUntyped(ColumnType type)
{
    return type == ColumnType::e_UNKNOWN || type == ColumnType::e_ANY;
}

// Expects e_INT or e_INT64 as `type`: anything other than e_INT is handled as INT64.
const Datum *convertDouble(kemd::ManagedDatum *converted,
                           kemd::ManagedDatum *error,
                           const Datum        &value,
                           ColumnType          type)
{
    const double number = value.theDouble();
    // The range tests come first: truncating a double outside the target's
    // range is undefined.  NaN fails them as well.
    if (type == ColumnType::e_INT) {
        // The bounds are exclusive and one beyond the int range, which a double holds exactly.
        // -2147483648.5 passes here, truncates to -2147483648 and is then refused by the
        // comparison.
        if (number > -2147483649.0 && number < 2147483648.0) {
            const int integer = int(number);
            // Converting back exposes a lost fraction: 3.5 gives 3, and 3.0 differs from 3.5. -0.0
            // compares equal to 0.0 and becomes 0.
            if (double(integer) == number) {
                return adopt(converted, Datum::createInteger(integer));
            }
        }
        return ColumnTypeUtil::makePrecisionLossError(error, value, type);
    }
    // Here the lower bound is inclusive, since -2^63 is a valid int64 and exact as a double. The
    // upper one is exclusive: the largest int64, 2^63 - 1, has no double of its own and would
    // round up to 2^63.
    if (number >= -9223372036854775808.0 && number < 9223372036854775808.0) {
        const std::int64_t integer = std::int64_t(number);
        if (double(integer) == number) {
            return adopt(converted, Datum::createInteger64(
                                        integer, converted->allocator()));
        }
    }
    return ColumnTypeUtil::makePrecisionLossError(error, value, type);
}

}  // namespace

std::string_view ColumnTypeUtil::toAscii(ColumnType type)
{
    // The unsigned cast turns negative values into huge ones, so a single comparison rejects both
    // ends: -1 becomes 4294967295.
    const unsigned index = unsigned(type);
    return index < std::size(k_NAMES) ? k_NAMES[index] : std::string_view();
}

// When the value is kept, the result is the address of the caller's `value` and is good only as
// long as that datum lives.
const kemd::Datum *ColumnTypeUtil::convert(kemd::ManagedDatum *converted,
                                           kemd::ManagedDatum *error,
                                           const kemd::Datum  &value,
                                           ColumnType          type)
{
    switch (value.type()) {
      case Datum::e_NIL:
        return &value;
      case Datum::e_INTEGER:
        if (isUntyped(type) || type == ColumnType::e_INT) {
            return &value;
        }
        if (type == ColumnType::e_DOUBLE) {
            // No loss check is needed: a double represents each 32-bit integer exactly.
            return adopt(converted, Datum::createDouble(value.theInteger()));
        }
        if (type == ColumnType::e_INT64) {
            return adopt(converted,
                         Datum::createInteger64(value.theInteger(),
                                                converted->allocator()));
        }
        break;
      case Datum::e_DOUBLE:
        if (isUntyped(type) || type == ColumnType::e_DOUBLE) {
            return &value;
        }
        if (type == ColumnType::e_INT || type == ColumnType::e_INT64) {
            return convertDouble(converted, error, value, type);
        }
        break;
      case Datum::e_STRING:
        if (isUntyped(type) || type == ColumnType::e_STRING) {
            return &value;
        }
        break;
      case Datum::e_BOOLEAN:
        if (isUntyped(type) || type == ColumnType::e_BOOLEAN) {
            return &value;
        }
        break;
      case Datum::e_DATETIME:
        if (isUntyped(type) || type == ColumnType::e_DATETIME) {
            return &value;
        }
        if (type == ColumnType::e_TIME) {
            // The date part is dropped without a precision-loss error; the DATE branch drops the
            // time of day likewise.
            return adopt(converted,
                         Datum::createTime(value.theDatetime().time()));
        }
        if (type == ColumnType::e_DATE) {
            return adopt(converted,
                         Datum::createDate(value.theDatetime().date()));
        }
        break;
      // INTEGER64, DATE and TIME land here too, so a datum that `convert` produced for such a
      // column is refused if passed in again.
      default:
        return makeUnsupportedTypeError(error, value);
    }
    // Reached by the `break`s above: a supported data type that this column does not take.
    return makeNotConvertibleError(error, value, type);
}

const kemd::Datum *ColumnTypeUtil::makeNotConvertibleError(
                                                  kemd::ManagedDatum *error,
                                                  const kemd::Datum  &value,
                                                  ColumnType          type)
{
    return makeError(error, e_NOT_CONVERTIBLE,
                     {Datum::typeName(value.type()), " is not convertible to ",
                      toAscii(type)});
}

const kemd::Datum *ColumnTypeUtil::makePrecisionLossError(
                                                  kemd::ManagedDatum *error,
                                                  const kemd::Datum  &value,
                                                  ColumnType          type)
{
    return makeError(error, e_PRECISION_LOSS,
                     {"Loss of precision detected converting ",
                      Datum::typeName(value.type()), " to ", toAscii(type)});
}

const kemd::Datum *ColumnTypeUtil::makeUnsupportedTypeError(
                                                  kemd::ManagedDatum *error,
                                                  const kemd::Datum  &value)
{
    return makeError(error, e_UNSUPPORTED_TYPE,
                     {"Unsupported Data Layer type ",
                      Datum::typeName(value.type())});
}

}  // namespace tukp
