#ifndef INCLUDED_TUKP_COLUMNTYPE
#define INCLUDED_TUKP_COLUMNTYPE

// The type of a table column, and the check (and conversion) of a value
// against it before a writer stores the value in a typed column.
//
// `ColumnTypeUtil::convert` decides by the value's data type, then by the
// column type ("kept": the value is stored as it is; E1-E3: error codes):
// - NIL: kept for every column type, unknown numbers included;
// - INTEGER: kept for UNKNOWN, INT, ANY; becomes a DOUBLE for DOUBLE and an
//   INTEGER64 for INT64; E1 otherwise;
// - DOUBLE: kept for UNKNOWN, DOUBLE, ANY; becomes an INTEGER (INT) or an
//   INTEGER64 (INT64) when that changes nothing but the sign of a zero,
//   else E2; E1 otherwise;
// - STRING and BOOLEAN: kept for UNKNOWN, ANY and their own type; E1
//   otherwise;
// - DATETIME: kept for UNKNOWN, DATETIME, ANY; becomes its time of day for
//   TIME and its date for DATE; E1 otherwise;
// - every other data type (ERROR, DATE, TIME, DATETIME_INTERVAL, INTEGER64,
//   USERDEFINED, ARRAY, MAP, BINARY, DECIMAL64): E3 whatever the column.
// A column type outside 0-9 acts as a column that accepts nothing but NIL
// (E1, with an empty column name), except for the E3 types.
//
// Errors are error datums: code 1 "<type> is not convertible to <column>",
// code 2 "Loss of precision detected converting <type> to <column>", code
// 3 "Unsupported Data Layer type <type>", with the data type's name
// (`kemd::Datum::typeName`) and the column type's (`toAscii`).  Nothing is
// thrown but the allocators' exceptions.
//
// Thread safety: pure functions; the outputs belong to the caller.
//
//   kemd::ManagedDatum converted(allocator), error(allocator);
//   const kemd::Datum *stored = tukp::ColumnTypeUtil::convert(
//                       &converted, &error, value, tukp::ColumnType::e_INT);
//   if (stored->type() == kemd::Datum::e_ERROR) { report(*stored); }

#include <cstdint>
#include <string_view>

namespace kemd {
class Datum;
class ManagedDatum;
}

namespace tukp {

enum class ColumnType : std::int32_t {
    e_UNKNOWN  = 0,  // untyped: accepts every storable value as it is
    e_INT      = 1,  // INTEGER
    e_DOUBLE   = 2,
    e_STRING   = 3,
    e_TIME     = 4,
    e_DATE     = 5,
    e_DATETIME = 6,
    e_BOOLEAN  = 7,
    e_INT64    = 8,  // INTEGER64
    e_ANY      = 9   // accepts every storable value as it is
};

struct ColumnTypeUtil {
    // The error codes of `convert`.
    enum ErrorCode {
        e_NOT_CONVERTIBLE  = 1,
        e_PRECISION_LOSS   = 2,
        e_UNSUPPORTED_TYPE = 3
    };

    // "UNKNOWN", "INT", "DOUBLE", "STRING", "TIME", "DATE", "DATETIME",
    // "BOOLEAN", "INT64" or "ANY"; empty for any other value.
    static std::string_view toAscii(ColumnType type);

    // Checks `value` against the column type `type` (see above) and returns
    // the datum to store: `&value` itself, the converted value now held by
    // `*converted`, or the error datum now held by `*error` (tell them apart
    // by the result's type).  The output that is filled has its previous
    // value destroyed with its own allocator; the other is left untouched.
    // A value that needs no conversion allocates nothing.
    static const kemd::Datum *convert(kemd::ManagedDatum *converted,
                                      kemd::ManagedDatum *error,
                                      const kemd::Datum  &value,
                                      ColumnType          type);

    // Make the error datums of codes 1, 2 and 3 for `value` (and `type`)
    // in `*error`, on its allocator, and return them.
    static const kemd::Datum *makeNotConvertibleError(
                                                  kemd::ManagedDatum *error,
                                                  const kemd::Datum  &value,
                                                  ColumnType          type);
    static const kemd::Datum *makePrecisionLossError(kemd::ManagedDatum *error,
                                                     const kemd::Datum  &value,
                                                     ColumnType          type);
    static const kemd::Datum *makeUnsupportedTypeError(
                                                  kemd::ManagedDatum *error,
                                                  const kemd::Datum  &value);
};

}  // namespace tukp

#endif
