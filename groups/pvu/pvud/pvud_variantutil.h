#ifndef INCLUDED_PVUD_VARIANTUTIL
#define INCLUDED_PVUD_VARIANTUTIL

// The two conversions between the VARIANTs that native algorithms exchange
// and the datums the data layer keeps, the automation-date arithmetic they
// use, and the names of the column type codes.
//
// VARIANT to datum (`toDatum`): VT_EMPTY null; VT_I1, VT_I2, VT_UI1, VT_UI2,
// VT_I4, VT_INT integer; VT_UI4, VT_UINT the same 32 bits as an integer
// (4294967295 is -1); VT_R4, VT_R8 double (a NaN the datum's NaN); VT_DATE
// datetime; VT_BSTR string (UTF-8); VT_BOOL true for any non-zero value;
// VT_I8 64-bit integer; a one-dimensional VT_ARRAY | VT_VARIANT an array
// in index order (an element without a datum form is null); VT_BYREF |
// VT_LPSTR the narrow string byte for byte.  Anything else is not
// converted.
//
// Datum to VARIANT (`fromDatum`): null VT_EMPTY; integer VT_I4; double
// VT_R8; string VT_BSTR; boolean VT_BOOL (-1 or 0); date, time and
// datetime VT_DATE (a time lies on 1900-01-01: 12:00 is 2.5).  Error,
// interval, 64-bit integer, user-defined, array, map, binary and decimal
// values have no VARIANT form.
//
// Strings: datums hold UTF-8, BSTRs UTF-16; a null BSTR is the empty
// string.  Times are exact to the millisecond.  A BSTR that cannot be
// allocated throws `kitwin::ComError` with E_OUTOFMEMORY.
//
// Thread safety: stateless; any thread.
//
//   VARIANT v;
//   VariantInit(&v);
//   pvud::VariantUtil::fromDatum(&v, kemd::Datum::createInteger(7));   // VT_I4 7
//   kemd::ManagedDatum back(allocator);
//   pvud::VariantUtil::toDatum(&back, &v);                             // 7
//   VariantClear(&v);

#include <kemt_datetime.h>
#include <kemt_time.h>

#include <wincom_bstr.h>

#include <string_view>

struct VARIANT;
struct tagSAFEARRAY;

namespace kemd {
class Datum;
class ManagedDatum;
}

namespace pvud {

struct VariantUtil {
    // The serial day of 1899-12-30, day 0 of the automation date.
    static constexpr int k_OLE_DATE_BASE_SERIAL = 693596;

    // Converts `in` into `*out` (its storage from `out`'s allocator):
    // 0 when converted, 1 when the type has no datum form (`*out`
    // untouched).
    static int toDatum(kemd::ManagedDatum *out, const VARIANT *in);

    // Converts `in` into `*out`, which is overwritten without being
    // cleared (pass an empty one): 0 when converted, 1 when the datum
    // type has no VARIANT form (`*out` untouched).
    static int fromDatum(VARIANT *out, const kemd::Datum &in);

    // The datetime of the automation date in `in` (read as `date`
    // whatever the tag): 1899-12-30 plus the whole days (truncated toward
    // zero), at the fraction's absolute value as a time of day rounded to
    // the millisecond; a fraction that rounds to a whole day is the next
    // midnight.  A value outside the datetime range, or not a number,
    // gives the default datetime.
    static kemt::Datetime oleDateToDatetime(const VARIANT *in);

    // The automation date of `time` on 1900-01-01 (day 2).
    static double timeToOleDate(const kemt::Time &time);

    // The automation date of `datetime`; dates before 1899-12-30 have a
    // negative whole part and a fraction counting forward (1899-12-29
    // 06:00 is -1.25).
    static double datetimeToOleDate(const kemt::Datetime &datetime);

    // A new BSTR of the UTF-8 `text`; throws `kitwin::ComError`
    // (E_OUTOFMEMORY) when it cannot be allocated.
    static BSTR newBstr(std::string_view text);

    // The element count of dimension 1 of `array` (upper bound less lower
    // bound plus one); 0 for a null array or one without dimensions.
    static int safeArrayLength(tagSAFEARRAY *array);

    // The address of element `index` of dimension 1, or null outside its
    // bounds.
    static void *safeArrayElement(tagSAFEARRAY *array, int index);
};

struct ColumnTypeUtil {
    // "UNKNOWN", "INT", "DOUBLE", "STRING", "TIME", "DATE", "DATETIME",
    // "BOOLEAN", "INT64", "ANY" for the codes 0 to 9; empty for any other.
    static std::string_view toString(int code);
};

}  // namespace pvud

#endif
