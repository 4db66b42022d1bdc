/*
 * Converts between kemd::Datum and V8 values in both directions, and builds the V8 strings and
 * exceptions that go with it. Toward V8, a converter recurses through arrays and maps, while
 * strong references hold the script objects nested in them. From V8, primitives and dates become
 * datums of their own, whereas other objects are wrapped by the adapter, not copied. A failed
 * conversion only records a text; the public overloads turn it into an error on the call context
 * or in the result holder. The conversions use the current isolate and need an open handle scope,
 * and dates, arrays and maps also need a current context.
 */
#include <zu3u_valueutil.h>

#include <zu3p_jsobjectadapter.h>
#include <zu3p_scriptobjectvalue.h>

#include <zuku_callutil.h>
#include <zukp_engine.h>
#include <zukp_scriptobject.h>
#include <zukt_callcontext.h>
#include <zukt_errorcode.h>
#include <zukt_scriptvalue.h>
#include <zuku_datumutil.h>

#include <kemb_charconvertutf16.h>
#include <kemd_datum.h>
#include <kemd_manageddatum.h>
#include <kemma_localsequentialallocator.h>
#include <kemt_date.h>
#include <kemt_datetime.h>
#include <kemt_datetimeinterval.h>
#include <kemt_epochutil.h>
#include <kemt_time.h>
#include <kyrma_managedptr.h>

#include <v8.h>

#include <bit>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdint>
#include <string_view>

namespace zu3u {
namespace {

// The failures of a conversion (code 1 in both variants).
const char k_UNKNOWN_UDT[]        = "Cannot marshal 'unknown UDT' type";
// Differs from the text above only in letter case. Merging the two would change the message one
// overload reports.
const char k_UNKNOWN_UDT_HOLDER[] = "Cannot marshal 'unknown udt' type";
// Also reported when V8 fails to create a Date or to define an element or field.
const char k_INTERNAL_ERROR[]     = "Cannot marshal 'internal error' type";
const char k_STRING_TOO_LONG[]    = "Cannot marshal 'string' type";
const char k_DATE_UNREADABLE[]    = "Could not read Date value";
const char k_DATE_OUT_OF_RANGE[]  =
    "Date supplied is out of range during conversion";

// The 64-bit type matters in the products below: 25 days are 2,160,000,000 ms, already more than a
// 32-bit int holds.
constexpr std::int64_t k_MS_PER_DAY = 86400000;

// The largest magnitude of an INTEGER64 that a double holds exactly (2^53).
constexpr std::int64_t k_MAX_EXACT_INTEGER = std::int64_t(1) << 53;

// The time values (ms from 1970-01-01) of 0001-01-01T00:00:00.000 and
// 9999-12-31T23:59:59.999, the range of a DATETIME.
constexpr double k_MIN_TIME_VALUE =
    double(std::int64_t(kemt::Date::k_MIN_SERIAL -
                        kemt::EpochUtil::k_EPOCH_SERIAL) *
           k_MS_PER_DAY);
// The start of the day after the last one, less 1 ms, is the last millisecond of the last day.
constexpr double k_MAX_TIME_VALUE =
    double(std::int64_t(kemt::Date::k_MAX_SERIAL -
                        kemt::EpochUtil::k_EPOCH_SERIAL + 1) *
               k_MS_PER_DAY -
           1);

// Which variant converts: the texts differ for unknown user types, and an
// ERROR datum is an Error object only for the call-context variant.
enum Variant { e_CALL_CONTEXT, e_HOLDER };

// Datum to V8 value.  A failure leaves its text in `failure()` and an empty
// handle; kinds without a script form give undefined.
class ToV8 {
  public:
    ToV8(v8::Isolate *isolate, Variant variant)
    : d_isolate_p(isolate)
    , d_variant(variant)
    {}

    // Calls itself for the elements of arrays and maps. An empty handle comes back exactly when a
    // text has been recorded, so nested failures need only be passed up.
    v8::Local<v8::Value> convert(const kemd::Datum &value);

    // Null until a conversion fails. Nothing resets it, so a converter serves one top-level
    // conversion.
    const char *failure() const { return d_failure_p; }

  private:
    // Keeps the pointer, not a copy, so the text must outlive the converter; the constants above
    // do. The empty handle is returned to let callers record and leave in one statement.
    v8::Local<v8::Value> fail(const char *text)
    {
        d_failure_p = text;
        return v8::Local<v8::Value>();
    }

    v8::Local<v8::Value> date(double timeValue);
    v8::Local<v8::Value> string(std::string_view bytes);
    v8::Local<v8::Value> array(const kemd::Datum &value);
    v8::Local<v8::Value> map(const kemd::Datum &value);

    v8::Isolate *d_isolate_p;
    Variant      d_variant;
    const char  *d_failure_p = nullptr;
};

v8::Local<v8::Value> ToV8::convert(const kemd::Datum &value)
{
    switch (value.type()) {
      case kemd::Datum::e_USERDEFINED: {
        const kemd::DatumUdt udt = value.theUdt();
        if (udt.type() == zukt::ScriptValue::e_UNDEFINED) {
            return v8::Undefined(d_isolate_p);
        }
        if (udt.type() != zukt::ScriptValue::e_SCRIPT_OBJECT) {
            return fail(d_variant == e_CALL_CONTEXT ? k_UNKNOWN_UDT
                                                    : k_UNKNOWN_UDT_HOLDER);
        }
        // The void pointer is first cast to the base class and only then down, so that the
        // compiler can adjust the address between the two classes. The downcast is unchecked: the
        // object has to be a ScriptObjectValue.
        const auto *object = static_cast<const zu3p::ScriptObjectValue *>(
            static_cast<zukp::ScriptObject *>(udt.data()));
        v8::Local<v8::Object> handle =
            v8::Local<v8::Object>::New(d_isolate_p, *object->handle());
        if (handle.IsEmpty()) {
            // A wrapper its engine has already detached: nothing to show.
            return v8::Undefined(d_isolate_p);
        }
        return handle;
      }
      case kemd::Datum::e_NIL:
        return v8::Null(d_isolate_p);
      case kemd::Datum::e_BOOLEAN:
        return v8::Boolean::New(d_isolate_p, value.theBoolean());
      case kemd::Datum::e_INTEGER:
        return v8::Integer::New(d_isolate_p, value.theInteger());
      case kemd::Datum::e_INTEGER64: {
        const std::int64_t number = value.theInteger64();
        // Beyond this range neighbouring integers share a double, so the digits are passed as a
        // string. 9007199254740992 becomes a number, 9007199254740993 the string
        // "9007199254740993".
        if (number >= -k_MAX_EXACT_INTEGER && number <= k_MAX_EXACT_INTEGER) {
            return v8::Number::New(d_isolate_p, double(number));
        }
        // The longest value, -9223372036854775808, takes 20 characters, so the conversion cannot
        // run out of room. No terminator is written; the length comes from the end pointer.
        char              digits[24];
        std::to_chars_result end =
            std::to_chars(digits, digits + sizeof digits, number);
        return string(std::string_view(digits, end.ptr - digits));
      }
      case kemd::Datum::e_DOUBLE:
        return v8::Number::New(d_isolate_p, value.theDouble());
      case kemd::Datum::e_STRING:
        return string(value.theString());
      case kemd::Datum::e_DATE:
        // Days since 1970-01-01 times the length of a day: 1970-01-02 gives 1 day, hence
        // 86,400,000.
        return date(double(std::int64_t(value.theDateSerial() -
                                        kemt::EpochUtil::k_EPOCH_SERIAL) *
                           k_MS_PER_DAY));
      case kemd::Datum::e_DATETIME: {
        const kemt::Datetime datetime = value.theDatetime();
        // A Date counts whole milliseconds, so the integer division drops the rest: 1,999
        // microseconds past midnight add 1 ms.
        return date(double(std::int64_t(datetime.serialDate() -
                                        kemt::EpochUtil::k_EPOCH_SERIAL) *
                               k_MS_PER_DAY +
                           datetime.microsecondsOfDay() / 1000));
      }
      case kemd::Datum::e_TIME:
        // A time of day becomes a Date on 1970-01-01: 01:00 gives 3,600,000.
        return date(
            double(value.theTime().microsecondsFromMidnight() / 1000));
      case kemd::Datum::e_DATETIME_INTERVAL: {
        const kemt::DatetimeInterval interval = value.theDatetimeInterval();
        // An interval becomes the Date that far from 1970-01-01: 1 day and 1,500 microseconds give
        // 86,400,001.
        return date(double(std::int64_t(interval.days()) * k_MS_PER_DAY +
                           interval.microseconds() / 1000));
      }
      case kemd::Datum::e_ARRAY:
        return array(value);
      case kemd::Datum::e_MAP:
        return map(value);
      case kemd::Datum::e_ERROR: {
        if (d_variant == e_HOLDER) {
            return fail(k_INTERNAL_ERROR);
        }
        v8::Local<v8::Value> text = string(value.theError().message());
        if (text.IsEmpty()) {
            return text;
        }
        // Only the message goes into the Error object; the datum's error code is not carried over.
        // The object is returned as a value and not thrown.
        return v8::Exception::Error(text.As<v8::String>());
      }
      default:
        // BINARY and DECIMAL64 have no script form.
        return v8::Undefined(d_isolate_p);
    }
}

v8::Local<v8::Value> ToV8::date(double timeValue)
{
    v8::Local<v8::Value> result;
    if (!v8::Date::New(d_isolate_p->GetCurrentContext(), timeValue)
             .ToLocal(&result)) {
        return fail(k_INTERNAL_ERROR);
    }
    return result;
}

v8::Local<v8::Value> ToV8::string(std::string_view bytes)
{
    v8::Local<v8::String> result;
    if (ValueUtil::newString(&result, d_isolate_p, bytes)) {
        return fail(k_STRING_TOO_LONG);
    }
    return result;
}

v8::Local<v8::Value> ToV8::array(const kemd::Datum &value)
{
    const kemd::DatumArrayRef elements = value.theArray();
    v8::Local<v8::Context>    context  = d_isolate_p->GetCurrentContext();
    v8::Local<v8::Array> result = v8::Array::New(d_isolate_p, elements.length());
    for (int i = 0; i < elements.length(); ++i) {
        v8::Local<v8::Value> element = convert(elements[i]);
        // The nested call has already recorded its text, so the empty handle is passed on without
        // calling fail, which would overwrite it. The partly filled array is dropped.
        if (element.IsEmpty()) {
            return v8::Local<v8::Value>();
        }
        // A data property of its own: setters on Array.prototype do not run.
        if (!result->CreateDataProperty(context, i, element).FromMaybe(false)) {
            return fail(k_INTERNAL_ERROR);
        }
    }
    return result;
}

v8::Local<v8::Value> ToV8::map(const kemd::Datum &value)
{
    const kemd::DatumMapRef entries = value.theMap();
    v8::Local<v8::Context>  context = d_isolate_p->GetCurrentContext();
    v8::Local<v8::Object>   result  = v8::Object::New(d_isolate_p);
    for (const kemd::DatumMapEntry &entry : entries) {
        v8::Local<v8::String> key;
        // Keys are internalized, the form V8 uses for property names, so equal keys share one
        // string.
        if (ValueUtil::newString(&key, d_isolate_p, entry.key(), true)) {
            return fail(k_STRING_TOO_LONG);
        }
        v8::Local<v8::Value> element = convert(entry.value());
        // As for arrays, one failing entry fails the whole map and keeps the text of the innermost
        // cause.
        if (element.IsEmpty()) {
            return v8::Local<v8::Value>();
        }
        // Own data properties: a key "__proto__" is a plain field, and a
        // later entry of the same key replaces the earlier value.
        if (!result->CreateDataProperty(context, key, element)
                 .FromMaybe(false)) {
            return fail(k_INTERNAL_ERROR);
        }
    }
    return result;
}

// Whether `value` (an ARRAY or MAP) holds a script object anywhere.
bool containsScriptObject(const kemd::Datum &value)
{
    switch (value.type()) {
      case kemd::Datum::e_USERDEFINED:
        return zuku::DatumUtil::isScriptObject(value);
      case kemd::Datum::e_ARRAY:
        // Stops at the first script object found; the complete list is gathered later, and only if
        // there is one.
        for (const kemd::Datum &element : value.theArray()) {
            if (containsScriptObject(element)) {
                return true;
            }
        }
        return false;
      case kemd::Datum::e_MAP:
        for (const kemd::DatumMapEntry &entry : value.theMap()) {
            if (containsScriptObject(entry.value())) {
                return true;
            }
        }
        return false;
      default:
        return false;
    }
}

// Converts `value`; the result is escaped into the caller's scope.  The
// script objects inside an array or map are held by strong references
// while the containers are built (building allocates, and a collection
// could otherwise take an object that only the datum refers to).
v8::Local<v8::Value> convertToV8(ToV8                  *converter,
                                 const kemd::Datum     &value,
                                 zu3p::JSObjectAdapter *adapter)
{
    const kemd::Datum::DataType type = value.type();
    if (type != kemd::Datum::e_ARRAY && type != kemd::Datum::e_MAP) {
        // One handle at most, in the caller's scope.
        return converter->convert(value);
    }
    v8::Isolate             *isolate = v8::Isolate::GetCurrent();
    // Releases the handles of all elements and keys on return and leaves one in the caller's
    // scope. Without it, an array of 1,000 strings would leave over 1,000 handles there.
    v8::EscapableHandleScope scope(isolate);
    // Without script objects there is nothing to keep alive, so the lists and references below are
    // skipped.
    if (!containsScriptObject(value)) {
        v8::Local<v8::Value> result = converter->convert(value);
        return result.IsEmpty() ? result : scope.Escape(result);
    }
    // Declared before the two vectors, so it is destroyed after them; they use its memory until
    // their own destruction.
    kemma::LocalSequentialAllocator<256>         arena;
    std::pmr::vector<zukp::ScriptObject *>       objects(&arena);
    std::pmr::vector<kyrma::ManagedPtr<zukp::ScriptObject>> references(
                                                                     &arena);
    // Collecting and referencing must be finished before the conversion starts, because its first
    // allocation may already trigger a collection.
    ValueUtil::collectScriptObjects(&objects, value);
    references.reserve(objects.size());
    zukp::Engine *engine = adapter->engine();
    for (zukp::ScriptObject *object : objects) {
        references.push_back(engine->makeStrongReference(object));
    }
    v8::Local<v8::Value> result = converter->convert(value);
    // From here the finished container itself keeps its objects reachable through the result
    // handle, and after a failure nobody needs them.
    references.clear();
    return result.IsEmpty() ? result : scope.Escape(result);
}

// V8 value to datum in `allocator`.  A failure leaves its text in
// `*failure` and gives NIL.
kemd::Datum convertFromV8(const char           **failure,
                          kyrma::Allocator      *allocator,
                          zu3p::JSObjectAdapter *adapter,
                          v8::Local<v8::Value>   value);

// The `length` Latin-1 characters at `latin` as a UTF-8 STRING from
// `allocator`: each character below 0x80 is its own byte, each other one
// two bytes.
kemd::Datum latin1ToUtf8(const unsigned char *latin, int length, kyrma::Allocator *allocator)
{
    // Counts the characters from 0x80 up, for which the shifted top bit is 1. Each needs one byte
    // more than in Latin-1, so length + high is the exact UTF-8 size.
    int high = 0;
    for (int i = 0; i < length; ++i) {
        high += latin[i] >> 7;
    }
    // Pure ASCII is the same in both encodings and can be copied as it stands.
    if (high == 0) {
        return kemd::Datum::copyString(reinterpret_cast<const char *>(latin), length,
                                       allocator);
    }
    kemd::Datum result;
    // The buffer starts uninitialized, so the loop has to fill exactly the size asked for. Three
    // characters of which two are above 0x7F take 5 bytes.
    char       *out = kemd::Datum::createUninitializedString(&result, length + high,
                                                            allocator);
    for (int i = 0; i < length; ++i) {
        const unsigned char c = latin[i];
        // The two-byte form splits the character into its upper 2 and lower 6 bits: 0xE9 gives
        // 0xC0 | 3 = 0xC3, then 0x80 | 0x29 = 0xA9.
        if (c < 0x80) {
            *out++ = char(c);
        }
        else {
            *out++ = char(0xC0 | c >> 6);
            *out++ = char(0x80 | (c & 0x3F));
        }
    }
    return result;
}

// A one-byte string of `length` > 0 characters as UTF-8, the text V8's own
// encoder gives (Latin-1 holds no surrogates), its characters read as bytes
// (a copy) rather than through that encoder.
kemd::Datum latin1FromV8(kyrma::Allocator     *allocator,
                         v8::Isolate          *isolate,
                         v8::Local<v8::String> string,
                         int                   length)
{
    constexpr int k_ON_STACK = 128;
    if (length <= k_ON_STACK) {
        unsigned char latin[k_ON_STACK];
        // No terminator may be written: a string of 128 characters fills the buffer completely.
        string->WriteOneByte(isolate, latin, 0, length, v8::String::NO_NULL_TERMINATION);
        return latin1ToUtf8(latin, length, allocator);
    }
    kemma::LocalSequentialAllocator<1024> arena;
    // Longer strings take their temporary buffer from the arena. The result is built in the
    // caller's allocator, so it does not depend on this memory.
    unsigned char *latin = static_cast<unsigned char *>(arena.allocate(std::size_t(length)));
    string->WriteOneByte(isolate, latin, 0, length, v8::String::NO_NULL_TERMINATION);
    return latin1ToUtf8(latin, length, allocator);
}

kemd::Datum stringFromV8(kyrma::Allocator     *allocator,
                         v8::Isolate          *isolate,
                         v8::Local<v8::String> string)
{
    // Counts UTF-16 units, not bytes of the UTF-8 result.
    const int length = string->Length();
    // Handled first because latin1FromV8 expects at least one character.
    if (length == 0) {
        return kemd::Datum::copyString(std::string_view(), allocator);
    }
    // Tests what V8 knows without reading the characters. A string stored as two-byte may still
    // hold only Latin-1 text; it then takes the longer path below to the same result.
    if (string->IsOneByte()) {
        return latin1FromV8(allocator, isolate, string, length);
    }
    kemma::LocalSequentialAllocator<1024> arena;
    // Two-byte text: through UTF-16, dropping lone surrogates.
    char16_t *units = static_cast<char16_t *>(
        arena.allocate(2 * std::size_t(length) + 2));
    string->Write(isolate,
                  reinterpret_cast<std::uint16_t *>(units),
                  0,
                  length,
                  v8::String::NO_NULL_TERMINATION);
    std::pmr::string utf8(&arena);
    kemb::CharConvertUtf16::utf16ToUtf8(
        &utf8, std::u16string_view(units, std::size_t(length)), 0);
    // The converted text lives in the arena, which ends with this call, hence the copy into the
    // caller's allocator.
    return kemd::Datum::copyString(utf8, allocator);
}

kemd::Datum dateFromV8(const char            **failure,
                       kyrma::Allocator       *allocator,
                       v8::Isolate            *isolate,
                       v8::Local<v8::Object>   date)
{
    v8::Local<v8::Context> context = isolate->GetCurrentContext();
    // Catches whatever the lookup or the call throws, so that the caller sees a conversion failure
    // and not a pending script exception.
    v8::TryCatch           tryCatch(isolate);
    v8::Local<v8::Value>   getTime;
    v8::Local<v8::Value>   timeValue;
    // getTime is looked up as an ordinary property, so a script that replaces it decides the
    // value. That is why the result must be checked to be a function and its return value to be a
    // number.
    if (!date->Get(context,
                   v8::String::NewFromUtf8Literal(
                       isolate, "getTime", v8::NewStringType::kInternalized))
             .ToLocal(&getTime) ||
        !getTime->IsFunction() ||
        !getTime.As<v8::Function>()
             ->Call(context, date, 0, nullptr)
             .ToLocal(&timeValue) ||
        !timeValue->IsNumber()) {
        // Termination of the script is not an ordinary exception: it must go on past this
        // TryCatch, or the script would keep running.
        if (tryCatch.HasTerminated()) {
            tryCatch.ReThrow();
        }
        *failure = k_DATE_UNREADABLE;
        return kemd::Datum::createNull();
    }
    // A replaced getTime may return a fraction, which is cut toward zero: 1.9 becomes 1 and -1.9
    // becomes -1.
    const double milliseconds = std::trunc(timeValue.As<v8::Number>()->Value());
    // Written as a negated range so that NaN, the time value of an invalid Date, fails too. It
    // must precede the cast to an integer, which is undefined for NaN and for values that do not
    // fit.
    if (!(milliseconds >= k_MIN_TIME_VALUE && milliseconds <= k_MAX_TIME_VALUE)) {
        *failure = k_DATE_OUT_OF_RANGE;
        return kemd::Datum::createNull();
    }
    const std::int64_t whole = std::int64_t(milliseconds);
    std::int64_t       days  = whole / k_MS_PER_DAY;
    std::int64_t       rest  = whole % k_MS_PER_DAY;
    // Division rounds toward zero, but a time of day cannot be negative. For -1 ms, days is 0 and
    // rest is -1; the correction gives day -1 and 86,399,999 ms, which is 1969-12-31T23:59:59.999.
    if (rest < 0) {
        --days;
        rest += k_MS_PER_DAY;
    }
    // The range check above keeps the day count within an int. The microseconds of a day exceed 32
    // bits, so rest stays a 64-bit value.
    const kemt::Datetime datetime(
        kemt::Date::fromSerialDate(int(days) + kemt::EpochUtil::k_EPOCH_SERIAL),
        kemt::Time::fromMicrosecondsFromMidnight(rest * 1000));
    return kemd::Datum::createDatetime(datetime, allocator);
}

kemd::Datum convertFromV8(const char           **failure,
                          kyrma::Allocator      *allocator,
                          zu3p::JSObjectAdapter *adapter,
                          v8::Local<v8::Value>   value)
{
    // An empty handle counts as undefined. This test must come first, because the next step reads
    // through the handle.
    if (value.IsEmpty() || value->IsUndefined()) {
        return zuku::DatumUtil::undefined();
    }
    using Internals = v8::internal::Internals;
    // Relies on a handle being the address of a slot that holds V8's tagged word.
    const v8::internal::Address word =
        *reinterpret_cast<const v8::internal::Address *>(*value);
    if (!Internals::HasHeapObjectTag(word)) {
        // A small integer, read in place.
        return kemd::Datum::createInteger(Internals::SmiValue(word));
    }
    if (value->IsNull()) {
        return kemd::Datum::createNull();
    }
    // The kinds tested below exclude each other: the order only puts the
    // commonest and cheapest tests first.
    if (value->IsString()) {
        return stringFromV8(allocator, v8::Isolate::GetCurrent(),
                            value.As<v8::String>());
    }
    // Numbers not stored as small integers arrive here, whole ones included. fromV8Number sorts
    // them by value, so 3 becomes an INTEGER in either representation.
    if (value->IsNumber()) {
        return ValueUtil::fromV8Number(value.As<v8::Number>()->Value(),
                                       allocator);
    }
    v8::Isolate *isolate = v8::Isolate::GetCurrent();
    if (value->IsBoolean()) {
        return kemd::Datum::createBoolean(value->IsTrue());
    }
    // A Date is an object as well, so this test has to stay ahead of IsObject; after it, a Date
    // would be wrapped as a script object instead of becoming a DATETIME.
    if (value->IsDate()) {
        return dateFromV8(failure, allocator, isolate, value.As<v8::Object>());
    }
    // Arrays and functions are wrapped here too: a script array gives a script object, not an
    // ARRAY datum, although toV8Value turns an ARRAY into a script array.
    if (value->IsObject()) {
        return zuku::DatumUtil::createScriptObject(
            adapter->wrap(value.As<v8::Object>()));
    }
    // What is left, such as symbols and BigInts, becomes NIL without a failure.
    return kemd::Datum::createNull();
}

}  // namespace

v8::Local<v8::Value> ValueUtil::toV8Value(const kemd::Datum     &value,
                                          zu3p::JSObjectAdapter *adapter,
                                          zukt::CallContext     *context)
{
    ToV8                 converter(v8::Isolate::GetCurrent(), e_CALL_CONTEXT);
    v8::Local<v8::Value> result = convertToV8(&converter, value, adapter);
    // The recorded text decides, and the empty handle tells the caller that the error has been set
    // on the context.
    if (converter.failure()) {
        context->setError(zukt::ErrorCode::e_UNSPECIFIED_ERROR,
                          converter.failure());
        return v8::Local<v8::Value>();
    }
    return result;
}

v8::Local<v8::Value> ValueUtil::toV8Value(const kemd::Datum     &value,
                                          kemd::ManagedDatum    *result,
                                          zu3p::JSObjectAdapter *adapter)
{
    ToV8                 converter(v8::Isolate::GetCurrent(), e_HOLDER);
    v8::Local<v8::Value> converted = convertToV8(&converter, value, adapter);
    // The holder is written only on failure; after a success it keeps what it held before.
    if (converter.failure()) {
        zuku::CallUtil::setUnspecifiedError(result, converter.failure());
        return v8::Local<v8::Value>();
    }
    return converted;
}

kemd::Datum ValueUtil::fromV8String(v8::Local<v8::String> string,
                                    kyrma::Allocator     *allocator)
{
    return stringFromV8(allocator, v8::Isolate::GetCurrent(), string);
}

kemd::Datum ValueUtil::fromV8Number(double value, kyrma::Allocator *allocator)
{
    // Sorted as V8's IsInt32 and IsUint32 would, from the bits of the one
    // value read: integer tests only, no conversions between double and
    // integer (whose latencies add up on every call).
    const std::uint64_t bits     = std::bit_cast<std::uint64_t>(value);
    const bool          negative = bits >> 63;
    // The 11 bits below the sign hold the exponent plus 1023: for 6.0, which is 1.5 times 2^2,
    // this gives 2. Zero and subnormal numbers give -1023.
    const int           exponent = int(bits >> 52 & 0x7FF) - 1023;
    if (exponent < 0) {
        // Below 1 in magnitude: only +0 is an integer (-0 stays a double).
        return bits == 0 ? kemd::Datum::createInteger(0)
                         : kemd::Datum::createDouble(value);
    }
    // Infinities and NaNs have exponent 1024 and leave here. The bound also keeps the shift below
    // between 21 and 52.
    if (exponent > 31) {   // 2^32 and beyond, infinities and NaNs
        return kemd::Datum::createDouble(value);
    }
    // The stored 52 bits leave out the leading 1 of a normal number, so it is put back.
    const std::uint64_t significand =
        (bits & ((std::uint64_t(1) << 52) - 1)) | std::uint64_t(1) << 52;
    const int shift = 52 - exponent;
    // The bits below the shift are the fraction. For 6.0 the shift is 50, those bits are zero and
    // the magnitude is 6; for 2.5 the shift is 51 and bit 50 is set, so it stays a double.
    if (significand & ((std::uint64_t(1) << shift) - 1)) {   // a fraction
        return kemd::Datum::createDouble(value);
    }
    const std::uint64_t magnitude = significand >> shift;   // below 2^32
    if (negative) {
        // The negative range reaches one further than the positive: -2147483648 is an INTEGER,
        // -2147483649 a double. Negating in 64 bits is needed because 2147483648 does not fit in
        // 32.
        return magnitude <= std::uint64_t(INT32_MAX) + 1
                   ? kemd::Datum::createInteger(
                         std::int32_t(-std::int64_t(magnitude)))
                   : kemd::Datum::createDouble(value);
    }
    if (magnitude <= std::uint64_t(INT32_MAX)) {
        return kemd::Datum::createInteger(std::int32_t(magnitude));
    }
    // Reached by 2147483648 to 4294967295. Negative values of that size stay doubles, as does
    // 4294967296, whose exponent is 32.
    return kemd::Datum::createInteger64(std::int64_t(magnitude), allocator);
}

kemd::Datum ValueUtil::fromV8Value(zukt::CallContext     *context,
                                   zu3p::JSObjectAdapter *adapter,
                                   v8::Local<v8::Value>   value)
{
    const char *failure = nullptr;
    kemd::Datum result =
        convertFromV8(&failure, context->allocator(), adapter, value);
    // The result is NIL in this case, so a caller has to look at the context to tell a failure
    // from a script null.
    if (failure) {
        context->setError(zukt::ErrorCode::e_UNSPECIFIED_ERROR, failure);
    }
    return result;
}

void ValueUtil::fromV8Value(kemd::ManagedDatum    *result,
                            zu3p::JSObjectAdapter *adapter,
                            v8::Local<v8::Value>   value)
{
    // Earlier content is dropped at the start, whether or not the conversion succeeds.
    result->clear();
    const char *failure = nullptr;
    kemd::Datum converted =
        convertFromV8(&failure, result->allocator(), adapter, value);
    // Failing conversions give NIL, so returning without adopting the datum leaks nothing.
    if (failure) {
        zuku::CallUtil::setUnspecifiedError(result, failure);
        return;
    }
    // Hands the datum's memory to the holder. That works because it was allocated with the
    // holder's own allocator.
    result->adopt(converted);
}

int ValueUtil::newString(v8::Local<v8::String> *result,
                         v8::Isolate           *isolate,
                         std::string_view       utf8,
                         bool                   internalized)
{
    // The limit counts UTF-16 units, and a UTF-8 text never has fewer bytes than units, so what
    // passes fits. The check also keeps the size within the int passed to V8 below.
    if (utf8.size() > std::size_t(v8::String::kMaxLength)) {
        *result = v8::Local<v8::String>();
        // Nonzero means failure with an empty handle in the result, here as well as when V8 itself
        // cannot create the string.
        return 1;
    }
    // Always a copy: an external one-byte string would read UTF-8 bytes
    // above 0x7F as Latin-1 characters.
    return v8::String::NewFromUtf8(isolate,
                                   utf8.data(),
                                   internalized
                                       ? v8::NewStringType::kInternalized
                                       : v8::NewStringType::kNormal,
                                   int(utf8.size()))
                   .ToLocal(result)
               ? 0
               : 1;
}

namespace {

// `text` as a V8 string; the empty string when V8 cannot hold it.
v8::Local<v8::String> stringOrEmpty(v8::Isolate      *isolate,
                                    std::string_view text)
{
    v8::Local<v8::String> result;
    if (ValueUtil::newString(&result, isolate, text)) {
        // Ensures there is something to throw: an oversized message gives an exception with empty
        // text instead of an empty handle.
        result = v8::String::Empty(isolate);
    }
    return result;
}

}  // namespace

void ValueUtil::throwError(v8::Isolate *isolate, std::string_view message)
{
    // Leaves the exception pending in the isolate. Control still returns to the caller, which
    // should go back to V8 without running more script.
    isolate->ThrowException(
        v8::Exception::Error(stringOrEmpty(isolate, message)));
}

void ValueUtil::throwString(v8::Isolate *isolate, std::string_view message)
{
    // Throws the bare string: a script's catch receives a primitive with no message or stack
    // property, unlike with throwError.
    isolate->ThrowException(stringOrEmpty(isolate, message));
}

void ValueUtil::collectScriptObjects(
                                std::pmr::vector<zukp::ScriptObject *> *objects,
                                const kemd::Datum                      &value)
{
    zuku::DatumUtil::collectScriptObjects(objects, value);
}

}  // namespace zu3u
