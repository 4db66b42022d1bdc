/*
 * Converts values between COM VARIANTs and datums, with helpers for OLE dates, BSTRs and
 * one-dimensional SAFEARRAYs. The two main conversions return 0 on success and 1 when a value has
 * no counterpart, and in the second case they leave the output as it was. They are not mirror
 * images: 64-bit integers and arrays become datums, but such datums have no VARIANT form here.
 * Memory for a datum comes from the allocator of the managed datum that receives it.
 */
#include <pvud_variantutil.h>

#include <nire_oledateutil.h>

#include <vibu_bstrutil.h>

#include <kitwin_comerror.h>

#include <tukp_columntype.h>

#include <wincom_safearray.h>
#include <wincom_variant.h>


#include <kemd_datum.h>
#include <kemd_datumarraybuilder.h>
#include <kemd_manageddatum.h>

#include <kemt_date.h>

#include <cstdint>
#include <cstring>
#include <string>

namespace pvud {
namespace {

constexpr std::int64_t k_OLE_MS_PER_DAY = 86400000;
constexpr std::int64_t k_OLE_US_PER_DAY = 86400000000LL;

// The datum of a VT_BSTR's characters, copied into `allocator`.
kemd::Datum stringDatum(BSTR text, kyrma::Allocator *allocator)
{
    // The UTF-8 text lives in a local string that ends with this function, so the datum needs its
    // own copy.
    std::string utf8;
    vibu::BstrUtil::toUtf8(&utf8, text);
    return kemd::Datum::copyString(utf8, allocator);
}

// The array datum of a one-dimensional VT_VARIANT array; 1 when the array
// is not one.
int arrayDatum(kemd::ManagedDatum *out, SAFEARRAY *array)
{
    if (!array || SafeArrayGetDim(array) != 1) {
        return 1;
    }
    kyrma::Allocator *const allocator = out->allocator();
    const int               length    = VariantUtil::safeArrayLength(array);
    LONG                    lower     = 0;
    // The loop counts from 0 but the array has its own numbering: with bounds 5 to 7 the length is
    // 3 and the indexes read are 5, 6 and 7.
    SafeArrayGetLBound(array, 1, &lower);
    kemd::DatumArrayBuilder builder(length, allocator);
    kemd::ManagedDatum      element(allocator);
    for (int i = 0; i < length; ++i) {
        const VARIANT *in = static_cast<const VARIANT *>(
                              VariantUtil::safeArrayElement(array, int(lower + i)));
        // Cleared on each pass, because a failed conversion leaves its output alone and the
        // element must then be null. An element may itself be an array, in which case toDatum
        // comes back to this function.
        element.clear();
        if (in) {
            VariantUtil::toDatum(&element, in);  // no datum form: null
        }
        // From here until the builder has taken it, no object owns the value, so the handler below
        // destroys it if append throws.
        kemd::Datum value = element.release();
        try {
            builder.append(&value, 1);
        }
        catch (...) {
            kemd::Datum::destroy(value, allocator);
            throw;
        }
    }
    out->adopt(builder.commit());
    return 0;
}

}  // close unnamed namespace

int VariantUtil::toDatum(kemd::ManagedDatum *out, const VARIANT *in)
{
    kyrma::Allocator *const allocator = out->allocator();
    switch (in->vt) {
      case VT_EMPTY:
        out->clear();
        return 0;
      case VT_I1:
        // Whether plain char is signed depends on the platform; the cast makes the byte 0xFF come
        // out as -1 everywhere.
        out->adopt(kemd::Datum::createInteger(static_cast<signed char>(in->cVal)));
        return 0;
      case VT_I2:
        out->adopt(kemd::Datum::createInteger(in->iVal));
        return 0;
      case VT_UI1:
        out->adopt(kemd::Datum::createInteger(in->bVal));
        return 0;
      case VT_UI2:
        out->adopt(kemd::Datum::createInteger(in->uiVal));
        return 0;
      case VT_I4:
      case VT_INT:
        out->adopt(kemd::Datum::createInteger(in->lVal));
        return 0;
      case VT_UI4:
      case VT_UINT:
        // The same 32 bits: values from 2^31 up become negative.
        out->adopt(kemd::Datum::createInteger(int(std::int32_t(in->ulVal))));
        return 0;
      case VT_R4:
        out->adopt(kemd::Datum::createDouble(double(in->fltVal)));
        return 0;
      case VT_R8:
        out->adopt(kemd::Datum::createDouble(in->dblVal));
        return 0;
      case VT_DATE:
        out->adopt(kemd::Datum::createDatetime(oleDateToDatetime(in), allocator));
        return 0;
      case VT_BSTR:
        out->adopt(stringDatum(in->bstrVal, allocator));
        return 0;
      case VT_BOOL:
        // Any nonzero value counts as true, not only VARIANT_TRUE, which is -1.
        out->adopt(kemd::Datum::createBoolean(in->boolVal != 0));
        return 0;
      case VT_I8:
        out->adopt(kemd::Datum::createInteger64(in->llVal, allocator));
        return 0;
      // The tag must match exactly: an array of another element type, such as VT_ARRAY with VT_R8,
      // falls to the default and returns 1.
      case VT_ARRAY | VT_VARIANT:
        return arrayDatum(out, in->parray);
      case VT_BYREF | VT_LPSTR:
        // Checked first because a string_view cannot be built from a null pointer; the characters
        // are read up to the terminating NUL.
        if (!in->pcVal) {
            return 1;
        }
        out->adopt(kemd::Datum::copyString(std::string_view(in->pcVal), allocator));
        return 0;
      default:
        return 1;
    }
}

// Writes over the output without clearing it, so the VARIANT passed in must not own a string or an
// array.
int VariantUtil::fromDatum(VARIANT *out, const kemd::Datum &in)
{
    switch (in.type()) {
      case kemd::Datum::e_NIL:
        VariantInit(out);
        return 0;
      case kemd::Datum::e_INTEGER:
        out->vt   = VT_I4;
        out->lVal = in.theInteger();
        return 0;
      case kemd::Datum::e_DOUBLE:
        out->vt     = VT_R8;
        out->dblVal = in.theDouble();
        return 0;
      case kemd::Datum::e_STRING: {
        // The string is made before the output is touched, because newBstr may throw. The VARIANT
        // then owns it, and VariantClear frees it.
        BSTR text    = newBstr(in.theString());
        out->vt      = VT_BSTR;
        out->bstrVal = text;
        return 0;
      }
      case kemd::Datum::e_BOOLEAN:
        out->vt      = VT_BOOL;
        out->boolVal = in.theBoolean() ? VARIANT_TRUE : VARIANT_FALSE;
        return 0;
      case kemd::Datum::e_DATE:
        out->vt   = VT_DATE;
        // Days are counted from the base date: the base itself gives 0 and the day after it gives
        // 1.
        out->date = double(in.theDate().serialDate() - k_OLE_DATE_BASE_SERIAL);
        return 0;
      case kemd::Datum::e_TIME:
        out->vt   = VT_DATE;
        out->date = timeToOleDate(in.theTime());
        return 0;
      case kemd::Datum::e_DATETIME:
        out->vt   = VT_DATE;
        out->date = datetimeToOleDate(in.theDatetime());
        return 0;
      default:
        return 1;
    }
}

kemt::Datetime VariantUtil::oleDateToDatetime(const VARIANT *in)
{
    // Only the date member is taken over, under a fresh VT_DATE tag; the tag of the input is not
    // looked at.
    VARIANT date;
    VariantInit(&date);
    date.vt   = VT_DATE;
    date.date = in->date;
    return nire::OleDateUtil::toDatetime(date);
}

double VariantUtil::timeToOleDate(const kemt::Time &time)
{
    // Anything finer than a millisecond is dropped. 06:00 is 21600000 ms, a quarter of a day, and
    // gives 2.25, since times carry 2 as their whole part.
    const std::int64_t milliseconds = time.microsecondsFromMidnight() / 1000;
    return double(milliseconds) / double(k_OLE_MS_PER_DAY) + 2;
}

double VariantUtil::datetimeToOleDate(const kemt::Datetime &datetime)
{
    // Computed once, on the first call, and kept for later ones.
    static const std::int64_t base =
        kemt::Datetime::fromSerialAndMicroseconds(k_OLE_DATE_BASE_SERIAL, 0)
            .microsecondsSinceEpoch();
    const std::int64_t difference = datetime.microsecondsSinceEpoch() - base;
    const std::int64_t days       = difference / k_OLE_US_PER_DAY;  // same-signed remainder
    const std::int64_t remainder  = difference % k_OLE_US_PER_DAY;
    const std::int64_t hours      = remainder / 3600000000LL;
    const std::int64_t minutes    = remainder / 60000000 % 60;
    const std::int64_t seconds    = remainder / 1000000 % 60;
    const std::int64_t millis     = remainder / 1000 % 1000;
    const double       fraction =
        double(hours * 3600000 + minutes * 60000 + seconds * 1000 + millis)
        / double(k_OLE_MS_PER_DAY);
    // One and a half days after the base, days is 1 and the fraction 0.5, giving 1.5.
    if (difference >= 0) {
        return double(days) + fraction;
    }
    // Before the base the whole part counts back while the fraction still
    // counts forward from midnight.
    return fraction == 0 ? double(days) : double(days) - 2 - fraction;
}

// The caller owns the returned string. Failure is reported by an exception, so the result needs no
// check.
BSTR VariantUtil::newBstr(std::string_view text)
{
    BSTR result = nullptr;
    if (vibu::BstrUtil::fromUtf8(&result, text) == -1) {
        throw kitwin::ComError(E_OUTOFMEMORY);
    }
    return result;
}

int VariantUtil::safeArrayLength(tagSAFEARRAY *array)
{
    LONG lower = 0;
    // These starting bounds describe an empty range.
    LONG upper = -1;
    if (FAILED(SafeArrayGetLBound(array, 1, &lower))
        || FAILED(SafeArrayGetUBound(array, 1, &upper))) {
        return 0;
    }
    // The upper bound of an empty dimension whose lower bound is the
    // smallest LONG wraps to the largest: the element count tells.
    if (array->rgsabound[array->cDims - 1].cElements == 0) {
        return 0;
    }
    // Worked out in 64 bits, because the span of two LONG bounds can exceed an int; the result is
    // held between 0 and INT32_MAX.
    const std::int64_t length = std::int64_t(upper) - lower + 1;
    return length < 0 ? 0 : length > INT32_MAX ? INT32_MAX : int(length);
}

void *VariantUtil::safeArrayElement(tagSAFEARRAY *array, int index)
{
    // The index is in the array's own numbering, lower bound included. SafeArrayPtrOfIndex reads
    // one index per dimension, so a single LONG is enough only after the check for one dimension.
    // The pointer returned leads into the array's own data.
    LONG  at      = index;
    void *element = nullptr;
    if (SafeArrayGetDim(array) != 1 || FAILED(SafeArrayPtrOfIndex(array, &at, &element))) {
        return nullptr;
    }
    return element;
}

std::string_view ColumnTypeUtil::toString(int code)
{
    return tukp::ColumnTypeUtil::toAscii(tukp::ColumnType(code));
}

}  // namespace pvud
