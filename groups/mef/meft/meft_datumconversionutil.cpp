/*
 * Converts datums into C++ values and some C++ values back into datums, and composes the error
 * when a datum is of the wrong kind. A conversion picks the reading rule of its kind and hands it
 * to one of two wrappers: one reports failure as a return code with a DatumError, the other stores
 * an ERROR in the call's ManagedDatum. The later part reads maps and arrays, either from plain
 * datums or from script objects. Script objects are reached through a process-wide access pointer,
 * and until that is set they are refused like any other wrong kind.
 */
#include <meft_datumconversionutil.h>

#include <meft_objectpath.h>

#include <mefs_memoutstream.h>

#include <kemb_fuzzycompareutil.h>
#include <kemd_manageddatum.h>
#include <kemt_datetimetz.h>
#include <kemma_localsequentialallocator.h>
#include <kivl_log.h>
#include <kyrma_allocator.h>
#include <kyrma_defaultallocator.h>

#include <cfloat>
#include <cmath>
#include <climits>
#include <cstdint>
#include <cstring>
#include <atomic>
#include <new>
#include <ostream>
#include <string>
#include <utility>

namespace meft {
namespace {

const char k_LOG_CATEGORY[] = "MEFT.DATUMCONVERSIONUTIL";

// Writes the name of `datum`'s kind in lower case.
void printKindName(std::ostream &stream, const kemd::Datum &datum)
{
    // Only A to Z are folded, without regard to the locale; digits and other characters pass
    // unchanged.
    for (const char *name = kemd::Datum::typeName(datum.type()); *name;
         ++name) {
        const char c = *name;
        stream.put(c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c);
    }
}

// Writes the received name of `datum`.
void printReceivedName(std::ostream        &stream,
                       const kemd::Datum   &datum,
                       const UserTypeNamer &namer)
{
    // The namer is asked only about user-defined values. With an empty namer these too are named
    // by their kind.
    if (namer && datum.type() == kemd::Datum::e_USERDEFINED) {
        // The name is needed only until it is written to the stream, so a small stack arena holds
        // it.
        kemma::LocalSequentialAllocator<64> arena;
        std::pmr::string                    name(&arena);
        namer(&name, datum);
        stream.write(name.data(), std::streamsize(name.size()));
        return;
    }
    printKindName(stream, datum);
}

// Composes the type-error text in `stream` and logs it.
void composeTypeError(mefs::MemOutStream  *stream,
                      std::string_view     expected,
                      const kemd::Datum   &received,
                      const ObjectPath    *path,
                      const UserTypeNamer &namer)
{
    DatumConversionUtil::printTypeError(*stream, expected, received, path,
                                        namer);
    // The view refers to the stream's own characters and stays good only while nothing more is
    // written. It need not end in a zero byte, hence the explicit length in the format.
    const std::string_view text = stream->str();
    KIVL_LOG_SET_CATEGORY(k_LOG_CATEGORY);
    KIVL_LOGF_DEBUG("%.*s", int(text.size()), text.data());
}

// Readers: each stores into `*result` and returns true when `value` is
// accepted, else returns false with `*result` untouched.

// An INTEGER or INTEGER64 within [minimum, maximum].
bool readIntegerInRange(std::int64_t      *result,
                        const kemd::Datum &value,
                        std::int64_t       minimum,
                        std::int64_t       maximum)
{
    std::int64_t number;
    switch (value.type()) {
      case kemd::Datum::e_INTEGER:
        number = value.theInteger();
        break;
      case kemd::Datum::e_INTEGER64:
        number = value.theInteger64();
        break;
      // A DOUBLE is refused here even when it is whole; the int, unsigned int and int64 readers
      // try readWholeDouble as well.
      default:
        return false;
    }
    // Both limits are inclusive.
    if (number < minimum || number > maximum) {
        return false;
    }
    *result = number;
    return true;
}

// The limits are template arguments, so that each instance has the plain signature that a Reading
// stores. They must lie within TYPE, or the cast below would change the number.
template <class TYPE, std::int64_t MINIMUM, std::int64_t MAXIMUM>
bool readInteger(TYPE *result, const kemd::Datum &value)
{
    std::int64_t number;
    if (!readIntegerInRange(&number, value, MINIMUM, MAXIMUM)) {
        return false;
    }
    *result = TYPE(number);
    return true;
}

// A DOUBLE that is a whole number within [minimum, maximum] (both whole
// and exactly representable).
bool readWholeDouble(std::int64_t      *result,
                     const kemd::Datum &value,
                     double             minimum,
                     double             maximum)
{
    if (value.type() != kemd::Datum::e_DOUBLE) {
        return false;
    }
    // The bounds tested next are open and lie one beyond the limits. For int, 2147483647.5
    // therefore gets through the range test and is refused by the comparison after the truncation;
    // 2147483648.0 is refused at once.
    const double number = value.theDouble();
    // The range test first, so that the truncation is defined; it fails
    // for NaN and the infinities.
    if (!(number > minimum - 1.0 && number < maximum + 1.0)) {
        return false;
    }
    // 2.5 truncates to 2, which is not 2.5, so it is refused; 2.0 comes back unchanged and is
    // accepted. For unsigned int, -0.5 passes the range test, truncates to 0 and is refused here.
    const std::int64_t truncated = std::int64_t(number);
    if (double(truncated) != number) {
        return false;
    }
    *result = truncated;
    return true;
}

bool readInt(int *result, const kemd::Datum &value)
{
    // The two readers accept different kinds, so at most one of them stores a number. The INTEGER
    // 3, the INTEGER64 3 and the DOUBLE 3.0 all give 3.
    std::int64_t number;
    if (readIntegerInRange(&number, value, INT_MIN, INT_MAX)
        || readWholeDouble(&number, value, INT_MIN, INT_MAX)) {
        *result = int(number);
        return true;
    }
    return false;
}

bool readUnsignedInt(unsigned *result, const kemd::Datum &value)
{
    std::int64_t number;
    if (readIntegerInRange(&number, value, 0, UINT_MAX)
        || readWholeDouble(&number, value, 0, UINT_MAX)) {
        *result = unsigned(number);
        return true;
    }
    return false;
}

bool readInt64(long long *result, const kemd::Datum &value)
{
    std::int64_t number;
    // The integer limits are those of the type itself, so an INTEGER or INTEGER64 always passes.
    // The upper limit for doubles rounds to 2^63; adding 1.0 does not change it, so accepted
    // doubles stay below 2^63 and the cast to int64 is defined.
    if (readIntegerInRange(&number, value, INT64_MIN, INT64_MAX)
        || readWholeDouble(&number, value, -9223372036854775808.0,
                           9223372036854775807.0)) {
        *result = number;
        return true;
    }
    return false;
}

bool readBool(bool *result, const kemd::Datum &value)
{
    // There is no notion of truth for other kinds: the INTEGER 1 is refused.
    if (value.type() != kemd::Datum::e_BOOLEAN) {
        return false;
    }
    *result = value.theBoolean();
    return true;
}

// The result is a view of characters that are not copied here, so it must not be used longer than
// they exist.
bool readString(std::string_view *result, const kemd::Datum &value)
{
    if (value.type() != kemd::Datum::e_STRING) {
        return false;
    }
    *result = value.theString();
    return true;
}

// Unlike readString, this copies the characters, so the result no longer depends on the datum. One
// body serves both std::string and the pmr string.
template <class STRING>
bool readStringInto(STRING *result, const kemd::Datum &value)
{
    std::string_view text;
    if (!readString(&text, value)) {
        return false;
    }
    result->assign(text.data(), text.size());
    return true;
}

bool readDatetime(kemt::Datetime *result, const kemd::Datum &value)
{
    if (value.type() != kemd::Datum::e_DATETIME) {
        return false;
    }
    *result = value.theDatetime();
    return true;
}

// The datum carries no offset, so the date and time are paired with offset 0, that is, taken as
// UTC. Going through a local leaves `*result` untouched on failure.
bool readDatetimeTz(kemt::DatetimeTz *result, const kemd::Datum &value)
{
    kemt::Datetime datetime;
    if (!readDatetime(&datetime, value)) {
        return false;
    }
    result->setDatetimeTz(datetime, 0);
    return true;
}

// A kind's rule: its reader and the name a type error expects.  Both
// error styles read a kind through the one rule.
template <class TYPE>
struct Reading {
    // A plain function pointer, so that the rules below can be constexpr and exist before any code
    // runs.
    bool (*d_read)(TYPE *, const kemd::Datum &);
    std::string_view d_expected;
};

// The short kinds take no DOUBLE: 3.0 is a type error for short but a good int. 32768 is out of
// range and gives the same error as a wrong kind.
constexpr Reading<short> k_SHORT = {
    &readInteger<short, SHRT_MIN, SHRT_MAX>, "short"};
constexpr Reading<unsigned short> k_UNSIGNED_SHORT = {
    &readInteger<unsigned short, 0, USHRT_MAX>, "unsigned short"};
constexpr Reading<int> k_INT = {&readInt, "int"};
constexpr Reading<unsigned int> k_UNSIGNED_INT = {
    &readUnsignedInt, "unsigned int"};
// The range is that of int, whatever the width of long: 3000000000 is refused even where long has
// 64 bits. A DOUBLE is refused too, unlike for int.
constexpr Reading<long> k_LONG = {
    &readInteger<long, INT_MIN, INT_MAX>, "long"};
// Limited to the range of unsigned int in the same way: 4294967295 is accepted and 4294967296 is
// not.
constexpr Reading<unsigned long> k_UNSIGNED_LONG = {
    &readInteger<unsigned long, 0, UINT_MAX>, "unsigned long"};
constexpr Reading<long long> k_INT64 = {&readInt64, "int64"};
constexpr Reading<bool> k_BOOL = {&readBool, "bool"};
constexpr Reading<std::pmr::string> k_PMR_STRING = {
    &readStringInto<std::pmr::string>, "string"};
constexpr Reading<std::string> k_STD_STRING = {
    &readStringInto<std::string>, "string"};
constexpr Reading<std::string_view> k_STRING_REF = {&readString, "string"};
// This rule and the next expect the same name, so an error does not tell which of the two C++
// types was wanted.
constexpr Reading<kemt::Datetime> k_DATETIME = {&readDatetime, "datetime"};
constexpr Reading<kemt::DatetimeTz> k_DATETIME_TZ = {
    &readDatetimeTz, "datetime"};

// The two error styles around a kind's rule.

template <class TYPE>
int convertOrFail(kemd::DatumError    *error,
                  kyrma::Allocator    *allocator,
                  TYPE                *result,
                  const kemd::Datum   &value,
                  const ObjectPath    *path,
                  const UserTypeNamer &namer,
                  const Reading<TYPE> &reading)
{
    // Success touches neither `error` nor `allocator`; an old error in `*error` stays there, so
    // callers must go by the return code.
    if (reading.d_read(result, value)) {
        return 0;
    }
    // The reader has left `*result` alone, so after a type error the caller still has its earlier
    // value.
    return DatumConversionUtil::typeError(error, allocator,
                                          reading.d_expected, value, path,
                                          namer);
}

// The style without a return code: success leaves `*callResult` as it was, and failure shows only
// as an ERROR in it. A caller that tests for that ERROR must therefore start with a `callResult`
// that holds none. `*result` keeps its old value on failure.
template <class TYPE>
void convertOrSet(kemd::ManagedDatum  *callResult,
                  TYPE                *result,
                  const kemd::Datum   &value,
                  const ObjectPath    *path,
                  const UserTypeNamer &namer,
                  const Reading<TYPE> &reading)
{
    if (!reading.d_read(result, value)) {
        DatumConversionUtil::setTypeError(callResult, reading.d_expected,
                                          value, path, namer);
    }
}

// The nullable conversions: NIL makes `*result` null (0); anything else
// makes it present (made of `args`, kept after a failure) and converted by
// `convertValue(&**result)`.
template <class TYPE, class CONVERT, class... ARGS>
int convertNullable(std::optional<TYPE> *result,
                    const kemd::Datum   &value,
                    CONVERT            &&convertValue,
                    ARGS &&...args)
{
    // NIL is tested before the reader runs, because no reader accepts it.
    if (value.type() == kemd::Datum::e_NIL) {
        result->reset();
        return 0;
    }
    // emplace destroys an older value, so after a failed conversion the optional holds the fresh
    // one (0 or an empty string) and not what the caller had before.
    result->emplace(std::forward<ARGS>(args)...);
    return convertValue(&**result);
}

}  // namespace

// For a value that is no int at rows[3] the text reads "Type Error: expected 'int', but received
// '...' from <root>.rows[3]", with the received name between the last quotes.
std::ostream &DatumConversionUtil::printTypeError(std::ostream      &stream,
                                                  std::string_view   expected,
                                                  const kemd::Datum &received,
                                                  const ObjectPath  *path,
                                                  const UserTypeNamer &namer)
{
    stream << "Type Error: expected '";
    // Written with its length, since a string_view need not end in a zero byte.
    stream.write(expected.data(), std::streamsize(expected.size()));
    stream << "', but received '";
    printReceivedName(stream, received, namer);
    stream << '\'';
    // A null path drops the " from " part altogether; it is not printed as the root.
    if (path) {
        stream << " from ";
        path->print(stream);
    }
    return stream;
}

// Returns the code, so that a conversion can end with `return typeError(...)`. `*error` is
// assigned only after the text has been made, so an exception leaves it unchanged.
int DatumConversionUtil::typeError(kemd::DatumError    *error,
                                   kyrma::Allocator    *allocator,
                                   std::string_view     expected,
                                   const kemd::Datum   &received,
                                   const ObjectPath    *path,
                                   const UserTypeNamer &namer)
{
    *error = typeError(allocator, expected, received, path, namer);
    return k_TYPE_ERROR_CODE;
}

kemd::DatumError DatumConversionUtil::typeError(kyrma::Allocator  *allocator,
                                                std::string_view   expected,
                                                const kemd::Datum &received,
                                                const ObjectPath  *path,
                                                const UserTypeNamer &namer)
{
    kyrma::Allocator *target = kyrma::DefaultAllocator::orDefault(allocator);
    // The text is composed in the arena and copied once at its final length by makeError; the
    // arena's memory ends with this function.
    kemma::LocalSequentialAllocator<256> arena(target);
    mefs::MemOutStream                   stream(&arena);
    composeTypeError(&stream, expected, received, path, namer);
    // A failed write shows only in the state of the stream. Without this test a text cut short
    // would be returned as the message.
    if (stream.bad()) {
        throw std::bad_alloc();
    }
    return makeError(target, k_TYPE_ERROR_CODE, stream.str());
}

// Copies `text` into one block of exactly its length, without a closing zero byte, and does not
// free it: the block belongs to whoever owns `allocator`. The source is only read, so it may lie
// in an arena or in an earlier message of the same allocator.
kemd::DatumError DatumConversionUtil::makeError(kyrma::Allocator *allocator,
                                                int               code,
                                                std::string_view  text)
{
    // An empty text takes no block, so there is nothing for the caller to free.
    if (text.empty()) {
        return kemd::DatumError(code, std::string_view());
    }
    kyrma::Allocator *target = kyrma::DefaultAllocator::orDefault(allocator);
    char *message = static_cast<char *>(target->allocate(text.size()));
    // Turns a null return into the same exception that a throwing allocator would raise, so
    // callers have one failure to handle.
    if (!message) {
        throw std::bad_alloc();
    }
    std::memcpy(message, text.data(), text.size());
    return kemd::DatumError(code, std::string_view(message, text.size()));
}

// The counterpart of typeError for results held in a ManagedDatum. The text is made in full before
// `*result` changes, so an exception while composing leaves the old content in place.
int DatumConversionUtil::setTypeError(kemd::ManagedDatum  *result,
                                      std::string_view     expected,
                                      const kemd::Datum   &received,
                                      const ObjectPath    *path,
                                      const UserTypeNamer &namer)
{
    kemma::LocalSequentialAllocator<256> arena;
    mefs::MemOutStream                   stream(&arena);
    composeTypeError(&stream, expected, received, path, namer);
    if (stream.bad()) {
        throw std::bad_alloc();
    }
    // `*result` takes over the new datum, so the datum is created with the allocator of `*result`.
    result->adopt(kemd::Datum::createError(k_TYPE_ERROR_CODE, stream.str(),
                                           result->allocator()));
    return k_TYPE_ERROR_CODE;
}

// Returns 0 or 1 and composes no error, so the caller words its own message. `*result` is stored
// only on success.
int DatumConversionUtil::toFloat(float *result, const kemd::Datum &value)
{
    switch (value.type()) {
      // An INTEGER is accepted even when float has to round it: 16777217 becomes 16777216.0f. The
      // same number as an INTEGER64 is refused below.
      case kemd::Datum::e_INTEGER:
        *result = float(value.theInteger());
        return 0;
      case kemd::Datum::e_DOUBLE: {
        const double number = value.theDouble();
        // Outside the float range the conversion is not defined; the
        // infinities convert as themselves, NaN fails the comparison.
        if (!std::isinf(number) && (number > FLT_MAX || number < -FLT_MAX)) {
            return 1;
        }
        const float rounded = float(number);
        // Zero means that the two are close enough, not that they are equal: 0.1 passes although
        // no float is exactly 0.1.
        if (0 != kemb::FuzzyCompareUtil::fuzzyCompare(number, rounded, 1e-5,
                                                      1e-24)) {
            return 1;
        }
        *result = rounded;
        return 0;
      }
      case kemd::Datum::e_INTEGER64: {
        const std::int64_t number  = value.theInteger64();
        // An INTEGER64 must survive the round trip: 16777216 does, while 16777217 comes back as
        // 16777216 and is refused. The range test has to stay in front of the cast, because
        // converting 2^63 to int64 is not defined.
        const float        rounded = float(number);
        // 2^63 (the rounding of the largest values) is no int64.
        if (!(rounded < 9223372036854775808.0f)
            || std::int64_t(rounded) != number) {
            return 1;
        }
        *result = rounded;
        return 0;
      }
      // Other kinds, a STRING with digits among them, are not converted.
      default:
        return 1;
    }
}

// A wrapper without logic of its own, like the toInt and toLong families below: it names the rule
// of its kind and the error style. What is accepted is decided by the rule, so a change there
// reaches both styles.
void DatumConversionUtil::toShort(kemd::ManagedDatum  *callResult,
                                  short               *result,
                                  const kemd::Datum   &value,
                                  const ObjectPath    *path,
                                  const UserTypeNamer &namer)
{
    convertOrSet(callResult, result, value, path, namer, k_SHORT);
}

int DatumConversionUtil::toUnsignedShort(kemd::DatumError    *error,
                                         kyrma::Allocator    *allocator,
                                         unsigned short      *result,
                                         const kemd::Datum   &value,
                                         const ObjectPath    *path,
                                         const UserTypeNamer &namer)
{
    return convertOrFail(error, allocator, result, value, path, namer,
                         k_UNSIGNED_SHORT);
}

void DatumConversionUtil::toUnsignedShort(kemd::ManagedDatum  *callResult,
                                          unsigned short      *result,
                                          const kemd::Datum   &value,
                                          const ObjectPath    *path,
                                          const UserTypeNamer &namer)
{
    convertOrSet(callResult, result, value, path, namer, k_UNSIGNED_SHORT);
}

// Accepts INTEGER, INTEGER64 and whole DOUBLE values in the int range; 3.0 gives 3, and 3.5 is a
// type error.
int DatumConversionUtil::toInt(kemd::DatumError    *error,
                               kyrma::Allocator    *allocator,
                               int                 *result,
                               const kemd::Datum   &value,
                               const ObjectPath    *path,
                               const UserTypeNamer &namer)
{
    return convertOrFail(error, allocator, result, value, path, namer, k_INT);
}

void DatumConversionUtil::toInt(kemd::ManagedDatum  *callResult,
                                int                 *result,
                                const kemd::Datum   &value,
                                const ObjectPath    *path,
                                const UserTypeNamer &namer)
{
    convertOrSet(callResult, result, value, path, namer, k_INT);
}

// Negative numbers are refused, not wrapped: -1 gives an error that expects 'unsigned int'.
int DatumConversionUtil::toUnsignedInt(kemd::DatumError    *error,
                                       kyrma::Allocator    *allocator,
                                       unsigned int        *result,
                                       const kemd::Datum   &value,
                                       const ObjectPath    *path,
                                       const UserTypeNamer &namer)
{
    return convertOrFail(error, allocator, result, value, path, namer,
                         k_UNSIGNED_INT);
}

void DatumConversionUtil::toUnsignedInt(kemd::ManagedDatum  *callResult,
                                        unsigned int        *result,
                                        const kemd::Datum   &value,
                                        const ObjectPath    *path,
                                        const UserTypeNamer &namer)
{
    convertOrSet(callResult, result, value, path, namer, k_UNSIGNED_INT);
}

// Stricter than toInt about kinds: the DOUBLE 2.0 is a type error here.
int DatumConversionUtil::toLong(kemd::DatumError    *error,
                                kyrma::Allocator    *allocator,
                                long                *result,
                                const kemd::Datum   &value,
                                const ObjectPath    *path,
                                const UserTypeNamer &namer)
{
    return convertOrFail(error, allocator, result, value, path, namer, k_LONG);
}

void DatumConversionUtil::toLong(kemd::ManagedDatum  *callResult,
                                 long                *result,
                                 const kemd::Datum   &value,
                                 const ObjectPath    *path,
                                 const UserTypeNamer &namer)
{
    convertOrSet(callResult, result, value, path, namer, k_LONG);
}

int DatumConversionUtil::toUnsignedLong(kemd::DatumError    *error,
                                        kyrma::Allocator    *allocator,
                                        unsigned long       *result,
                                        const kemd::Datum   &value,
                                        const ObjectPath    *path,
                                        const UserTypeNamer &namer)
{
    return convertOrFail(error, allocator, result, value, path, namer,
                         k_UNSIGNED_LONG);
}

void DatumConversionUtil::toUnsignedLong(kemd::ManagedDatum  *callResult,
                                         unsigned long       *result,
                                         const kemd::Datum   &value,
                                         const ObjectPath    *path,
                                         const UserTypeNamer &namer)
{
    convertOrSet(callResult, result, value, path, namer, k_UNSIGNED_LONG);
}

// A DOUBLE beyond 2^53 is accepted when whole, though at that size neighbouring integers share one
// double.
int DatumConversionUtil::toInt64(kemd::DatumError    *error,
                                 kyrma::Allocator    *allocator,
                                 long long           *result,
                                 const kemd::Datum   &value,
                                 const ObjectPath    *path,
                                 const UserTypeNamer &namer)
{
    return convertOrFail(error, allocator, result, value, path, namer,
                         k_INT64);
}

int DatumConversionUtil::toBool(kemd::DatumError    *error,
                                kyrma::Allocator    *allocator,
                                bool                *result,
                                const kemd::Datum   &value,
                                const ObjectPath    *path,
                                const UserTypeNamer &namer)
{
    return convertOrFail(error, allocator, result, value, path, namer, k_BOOL);
}

// Separates NIL from the empty string: NIL gives a null optional, "" a present empty string. The
// type error for other kinds names 'string' alone and does not mention that NIL is accepted.
int DatumConversionUtil::toOptionalString(
                                 kemd::DatumError                *error,
                                 kyrma::Allocator                *allocator,
                                 std::optional<std::pmr::string> *result,
                                 const kemd::Datum               &value,
                                 const ObjectPath                *path,
                                 const UserTypeNamer             &namer)
{
    // `allocator` has two uses here: the new string takes its memory from it, and so does the
    // message of an error. It is resolved first because the string's constructor needs a real
    // allocator. The string must not outlive it.
    return convertNullable(
        result, value,
        [&](std::pmr::string *text) {
            return toString(error, allocator, text, value, path, namer);
        },
        kyrma::DefaultAllocator::orDefault(allocator));
}

// After a failed conversion the optional is present and holds 0, so only the return code tells a
// failure from a real 0.
int DatumConversionUtil::toOptionalUnsigned(
                                     kemd::DatumError            *error,
                                     kyrma::Allocator            *allocator,
                                     std::optional<unsigned int> *result,
                                     const kemd::Datum           &value,
                                     const ObjectPath            *path,
                                     const UserTypeNamer         &namer)
{
    return convertNullable(
        result, value,
        [&](unsigned int *number) {
            return toUnsignedInt(error, allocator, number, value, path, namer);
        },
        0u);
}

// `allocator` serves only the error text; the characters go into `*result` with the allocator that
// string already has.
int DatumConversionUtil::toString(kemd::DatumError    *error,
                                  kyrma::Allocator    *allocator,
                                  std::pmr::string    *result,
                                  const kemd::Datum   &value,
                                  const ObjectPath    *path,
                                  const UserTypeNamer &namer)
{
    return convertOrFail(error, allocator, result, value, path, namer,
                         k_PMR_STRING);
}

int DatumConversionUtil::toString(kemd::DatumError    *error,
                                  kyrma::Allocator    *allocator,
                                  std::string         *result,
                                  const kemd::Datum   &value,
                                  const ObjectPath    *path,
                                  const UserTypeNamer &namer)
{
    return convertOrFail(error, allocator, result, value, path, namer,
                         k_STD_STRING);
}

// The namer is not used in this style: an empty one is passed on, so a user-defined value is
// reported by its kind even when the caller supplies a namer. The std::string form below does the
// same.
void DatumConversionUtil::toString(kemd::ManagedDatum *callResult,
                                   std::pmr::string   *result,
                                   const kemd::Datum  &value,
                                   const ObjectPath   *path,
                                   const UserTypeNamer &)
{
    convertOrSet(callResult, result, value, path, nullptr, k_PMR_STRING);
}

void DatumConversionUtil::toString(kemd::ManagedDatum *callResult,
                                   std::string        *result,
                                   const kemd::Datum  &value,
                                   const ObjectPath   *path,
                                   const UserTypeNamer &)
{
    convertOrSet(callResult, result, value, path, nullptr, k_STD_STRING);
}

int DatumConversionUtil::toDatetime(kemd::DatumError    *error,
                                    kyrma::Allocator    *allocator,
                                    kemt::Datetime      *result,
                                    const kemd::Datum   &value,
                                    const ObjectPath    *path,
                                    const UserTypeNamer &namer)
{
    return convertOrFail(error, allocator, result, value, path, namer,
                         k_DATETIME);
}

// Gives offset 0 in each case, so a value stored by assignUtcDatetime comes back as the same
// instant, though not with its former offset.
int DatumConversionUtil::toDatetimeTz(kemd::DatumError    *error,
                                      kyrma::Allocator    *allocator,
                                      kemt::DatetimeTz    *result,
                                      const kemd::Datum   &value,
                                      const ObjectPath    *path,
                                      const UserTypeNamer &namer)
{
    return convertOrFail(error, allocator, result, value, path, namer,
                         k_DATETIME_TZ);
}

// `*result` views the characters of `value` without a copy, so it must not be kept longer than
// they are. toString is the form that copies.
int DatumConversionUtil::convertToStringRef(kemd::DatumError  *error,
                                            kyrma::Allocator  *allocator,
                                            std::string_view  *result,
                                            const kemd::Datum &value,
                                            const ObjectPath  *path)
{
    return convertOrFail(error, allocator, result, value, path, nullptr,
                         k_STRING_REF);
}

int DatumConversionUtil::convertToOptionalStringRef(
                                    kemd::DatumError                *error,
                                    kyrma::Allocator                *allocator,
                                    std::optional<std::string_view> *result,
                                    const kemd::Datum               &value,
                                    const ObjectPath                *path)
{
    // The optional is filled with an empty view before the conversion. NIL resets it, so a present
    // empty view after success stands for the string "".
    return convertNullable(result, value, [&](std::string_view *text) {
        return convertToStringRef(error, allocator, text, value, path);
    });
}

void DatumConversionUtil::assignUnsigned(kemd::ManagedDatum *result,
                                         unsigned            value)
{
    // Up to 2147483647 the datum stays an INTEGER; 2147483648 and above become an INTEGER64, the
    // only branch that is given the allocator.
    result->adopt(value <= unsigned(INT_MAX)
                      ? kemd::Datum::createInteger(int(value))
                      : kemd::Datum::createInteger64(value,
                                                     result->allocator()));
}

void DatumConversionUtil::assignUnsignedAsDouble(kemd::ManagedDatum *result,
                                                 unsigned            value)
{
    // The same split as in assignUnsigned, but large values become a DOUBLE, which holds any
    // 32-bit integer exactly. toUnsignedInt reads both forms back: 3000000000 is stored as
    // 3000000000.0 and passes there as a whole double.
    result->adopt(value <= unsigned(INT_MAX)
                      ? kemd::Datum::createInteger(int(value))
                      : kemd::Datum::createDouble(value));
}

void DatumConversionUtil::assignUtcDatetime(kemd::ManagedDatum     *result,
                                            const kemt::DatetimeTz &value)
{
    // The offset is applied and then lost: 12:00 at +02:00 is stored as 10:00.
    result->adopt(kemd::Datum::createDatetime(value.utcDatetime(),
                                              result->allocator()));
}

void DatumConversionUtil::assignString(kemd::ManagedDatum *result,
                                       std::string_view    value)
{
    // The datum gets its own copy of the characters, so `value` may be a temporary.
    result->adopt(kemd::Datum::copyString(value, result->allocator()));
}

void DatumConversionUtil::prefixErrorMessage(kemd::ManagedDatum *result,
                                             std::string_view    prefix)
{
    // A result that is no error is left alone, so callers can apply this after an operation
    // without testing first.
    if (result->datum().type() != kemd::Datum::e_ERROR) {
        return;
    }
    // The message still refers to characters held by the datum in `*result`, which is about to be
    // replaced, so the joined text is built in the arena. The code carries over; prefix "a: " and
    // message "bad" give "a: bad".
    const kemd::DatumError               error = result->datum().theError();
    kemma::LocalSequentialAllocator<256> arena(result->allocator());
    std::pmr::string                     text(prefix, &arena);
    text.append(error.message());
    // The old message is read before the new error replaces it.
    result->adopt(kemd::Datum::createError(error.code(), text,
                                           result->allocator()));
}

}  // namespace meft

// ---------------------------------------------------------------------------
// Conversion of script values into generated values
// ---------------------------------------------------------------------------

namespace meft {
namespace {

// Shared by all threads. Only the pointer is stored and the object behind it is not copied, so it
// must live as long as conversions may run.
std::atomic<const DatumConversionUtil::ScriptObjectAccess *> s_access{nullptr};

// The script object of `value` when it is one and can be read, else null.
void *readableScriptObject(const kemd::Datum &value)
{
    // The order matters: theUdt may be asked only once the kind is known to be USERDEFINED. With
    // no access set the result is null, and the callers go on to their plain-datum branches, which
    // end in a type error for such a value.
    if (value.type() != kemd::Datum::e_USERDEFINED
        || value.theUdt().type() != 1 || !s_access.load()) {
        return nullptr;
    }
    return value.theUdt().data();
}

// Copies the ERROR in `holder` into `*error` (its message allocated from
// `allocator`) and returns -1; returns 0 when `holder` is no error.
int copyHeldError(kemd::DatumError         *error,
                  kyrma::Allocator         *allocator,
                  const kemd::ManagedDatum &holder)
{
    // The script accessors report failure by leaving an ERROR in the holder they were given, so
    // this runs after each such call whose result is used.
    if (holder.datum().type() != kemd::Datum::e_ERROR) {
        return 0;
    }
    // The message belongs to the holder, which may be gone before the caller reads the error;
    // hence the copy through makeError. The original code is kept in `*error`, while the return
    // value is -1 whatever that code was.
    const kemd::DatumError held = holder.datum().theError();
    *error = DatumConversionUtil::makeError(allocator, held.code(),
                                            held.message());
    return -1;
}

}  // namespace

// Call this before conversions start and leave the pointer in place while they run: they load it
// again after readableScriptObject has tested it. Null makes script objects unreadable.
void DatumConversionUtil::setScriptObjectAccess(
                                            const ScriptObjectAccess *access)
{
    s_access.store(access);
}

const DatumConversionUtil::ScriptObjectAccess *
DatumConversionUtil::scriptObjectAccess()
{
    return s_access.load();
}

// The allocator is resolved once, and the entries, the list of kept values and the kept values
// themselves all use it.
DatumConversionUtil::NameMap::NameMap(kyrma::Allocator *allocator)
: d_allocator_p(kyrma::DefaultAllocator::orDefault(allocator))
, d_entries(d_allocator_p)
, d_kept(d_allocator_p)
{}

DatumConversionUtil::NameMap::~NameMap()
{
    // The kept values were constructed in raw blocks by keep(), so each one is destroyed by hand
    // before its block goes back to the same allocator.
    for (kemd::ManagedDatum *kept : d_kept) {
        kept->~ManagedDatum();
        d_allocator_p->deallocate(kept);
    }
}

// Null means that the name is absent, which differs from a present NIL value. The pointer refers
// to the entry itself, so a later put of the same name changes what it points to.
const kemd::Datum *DatumConversionUtil::NameMap::find(
                                                 std::string_view name) const
{
    auto found = d_entries.find(name);
    return found == d_entries.end() ? nullptr : &found->second;
}

// The map must not be empty, since begin() is dereferenced without a test. The view refers to the
// key stored in the map.
std::string_view DatumConversionUtil::NameMap::firstName() const
{
    return d_entries.begin()->first;
}

// Also needs a non-empty map. With no put between the two calls, this is the value that belongs to
// firstName().
const kemd::Datum &DatumConversionUtil::NameMap::firstValue() const
{
    return d_entries.begin()->second;
}

void DatumConversionUtil::NameMap::put(std::string_view   name,
                                       const kemd::Datum &value)
{
    auto found = d_entries.find(name);
    if (found != d_entries.end()) {
        found->second = value;  // a repeated key keeps the last value
        return;
    }
    // The key is a copy in the map's own memory, so `name` may be a temporary.
    d_entries.emplace(std::pmr::string(name, d_allocator_p), value);
}

// Hands out an empty holder that lives as long as the map. Each holder has its own block, so
// growth of the list moves pointers only and the returned address stays good.
kemd::ManagedDatum *DatumConversionUtil::NameMap::keep()
{
    // Room is made before the block is allocated, so the push_back below cannot throw. In the
    // other order a failure to grow the list would lose the block.
    d_kept.reserve(d_kept.size() + 1);
    void *block = d_allocator_p->allocate(sizeof(kemd::ManagedDatum));
    if (!block) {
        throw std::bad_alloc();
    }
    kemd::ManagedDatum *kept = ::new (block) kemd::ManagedDatum(d_allocator_p);
    d_kept.push_back(kept);
    return kept;
}

// Adds to `*result` without clearing it. Returns 0, -1 for an error raised by the script object,
// or the type-error code when `source` is neither a map nor a readable script object; callers
// should test for nonzero. After a failure the fields read so far remain in the map.
int DatumConversionUtil::toMap(kemd::DatumError    *error,
                               kyrma::Allocator    *allocator,
                               NameMap             *result,
                               const kemd::Datum   &source,
                               const ObjectPath    *path,
                               const UserTypeNamer &namer)
{
    if (void *object = readableScriptObject(source)) {
        const ScriptObjectAccess *access = s_access.load();
        kyrma::Allocator *a = kyrma::DefaultAllocator::orDefault(allocator);
        std::pmr::vector<std::pmr::string> names(a);
        kemd::ManagedDatum                 holder(a);
        access->fieldNames(object, &names, &holder);
        // The names mean nothing until the holder is known to carry no error.
        if (copyHeldError(error, allocator, holder)) {
            return -1;
        }
        for (const std::pmr::string &name : names) {
            // The map keeps the holder, not this loop, so what the field's datum refers to is
            // still there after the return. When getField fails, the holder stays in the map's
            // list and is freed with the map.
            kemd::ManagedDatum *value = result->keep();
            access->getField(object, name, value);
            if (copyHeldError(error, allocator, *value)) {
                return -1;
            }
            result->put(name, value->datum());
        }
        return 0;
    }
    if (source.type() == kemd::Datum::e_MAP) {
        // No holder is kept on this branch, so `source` has to outlive the map. A key that appears
        // twice ends with its last value, by way of put.
        for (const kemd::DatumMapEntry &entry : source.theMap()) {
            result->put(entry.key(), entry.value());
        }
        return 0;
    }
    return typeError(error, allocator, "map", source, path, namer);
}

// Asks a script object for its element count, or takes the length of an ARRAY datum. The failure
// codes are those of toMap, and `*length` is stored only on success.
int DatumConversionUtil::arrayLength(kemd::DatumError    *error,
                                     kyrma::Allocator    *allocator,
                                     int                 *length,
                                     const kemd::Datum   &source,
                                     const ObjectPath    *path,
                                     const UserTypeNamer &namer)
{
    if (void *object = readableScriptObject(source)) {
        kemd::ManagedDatum holder(allocator);
        s_access.load()->numberOfElements(object, &holder);
        if (copyHeldError(error, allocator, holder)) {
            return -1;
        }
        // A count that is missing, of another kind or negative means that the object is no array,
        // so it is reported as a type error on `source`.
        if (holder.datum().type() != kemd::Datum::e_INTEGER
            || holder.datum().theInteger() < 0) {
            return typeError(error, allocator, "array", source, path, namer);
        }
        *length = holder.datum().theInteger();
        return 0;
    }
    if (source.type() == kemd::Datum::e_ARRAY) {
        *length = source.theArray().length();
        return 0;
    }
    return typeError(error, allocator, "array", source, path, namer);
}

// Call this only after arrayLength has succeeded for the same `source`, with `index` from 0 up to
// but not including that length: the plain branch tests neither the kind nor the index. `*element`
// points into `*holder` for a script object and into the array otherwise, so using the same holder
// for the next element ends the previous one.
int DatumConversionUtil::arrayElement(kemd::DatumError   *error,
                                      kyrma::Allocator   *allocator,
                                      const kemd::Datum **element,
                                      kemd::ManagedDatum *holder,
                                      const kemd::Datum  &source,
                                      int                 index)
{
    if (void *object = readableScriptObject(source)) {
        s_access.load()->getElement(object, index, holder);
        if (copyHeldError(error, allocator, *holder)) {
            return -1;
        }
        *element = &holder->datum();
        return 0;
    }
    *element = &source.theArray()[index];
    return 0;
}

// Supplies toInt as the element rule and k_MAX_INT_VECTOR as the limit, and leaves the walk to the
// toVector template.
int DatumConversionUtil::toVector(kemd::DatumError      *error,
                                  kyrma::Allocator      *allocator,
                                  std::pmr::vector<int> *result,
                                  const kemd::Datum     &source,
                                  const ObjectPath      *parent,
                                  const UserTypeNamer   &namer)
{
    // toInt is overloaded, so the lambda selects the form that reports through a DatumError.
    // Elements follow the int rule, so 3.0 is accepted as 3.
    const ElementConverter<int> element = [](kemd::DatumError *e, kyrma::Allocator *a, int *out,
                                             const kemd::Datum &value, const ObjectPath *path,
                                             const UserTypeNamer &n) {
        return toInt(e, a, out, value, path, n);
    };
    return toVector<int>(error, allocator, result, source, parent, namer, element,
                         k_MAX_INT_VECTOR);
}

// The two codes differ: the error carries 1, while the function returns -1.
int DatumConversionUtil::vectorTooLong(kemd::DatumError *error, kyrma::Allocator *allocator)
{
    *error = makeError(allocator, 1, "vector<...>::reserve(newCapacity): vector too long");
    return -1;
}

// Appends `step` as a further decimal digit to a negative code: nestCode(-1, 2) is -12, and
// nestCode(-12, 3) is -123. The digits then show the steps from the outermost failure inwards.
// This reading holds for codes of zero or below and steps from 0 to 9.
int DatumConversionUtil::nestCode(int code, int step)
{
    // Computed in long long, because ten times an int may not fit an int: -300000000 with step 1
    // gives -3000000001, which is then held at INT_MIN.
    const long long nested = static_cast<long long>(code) * 10 - step;
    return nested < INT_MIN ? INT_MIN : int(nested);
}

// Reports too deep a nesting with the type-error code, so a caller can tell it from a wrong kind
// only by the text.
int DatumConversionUtil::depthError(kemd::DatumError *error,
                                    kyrma::Allocator *allocator)
{
    *error = makeError(allocator, k_TYPE_ERROR_CODE, "Value nested too deeply");
    return k_TYPE_ERROR_CODE;
}

}  // namespace meft
