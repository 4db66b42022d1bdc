/*
 * Classifies, converts and deep-copies expression values, which may hold the same kind of data in
 * several storage forms: a text, for example, as a Datum string, a string object or a static text.
 * Decisions go by effectiveType where those forms matter and by the plain Datum type where only
 * numbers do. The converters rewrite the Datum in place and return false when they cannot;
 * requireKind, toNumber and toInt also hand the caller an error value to pass on. materialize
 * walks arrays, maps, sequences and aggregates recursively and builds plain arrays, maps and
 * strings from them. CString supplies nul-terminated text for C functions such as strtod.
 */
#include <jatx_valueutil.h>

#include <jatx_aggregate.h>
#include <jatx_sequence.h>

#include <kemd_datumarraybuilder.h>
#include <kemd_datumblockutil.h>
#include <kemd_datummapowningkeysbuilder.h>
#include <kemd_manageddatum.h>
#include <kemdfp_decimalcore.h>
#include <kemma_localsequentialallocator.h>
#include <kemt_date.h>
#include <kemt_datetime.h>
#include <kemt_epochutil.h>
#include <kyrma_defaultallocator.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory_resource>
#include <new>
#include <string>

namespace jatx {
namespace {

using kemd::Datum;
using kemdfp::DecimalCore;

// A double, so that day counts are multiplied in floating point; convertToDatetime splits whole
// seconds with the integer 86400 instead.
const double k_SECONDS_PER_DAY = 86400.0;

// Doubles strictly between these bounds truncate into the integer type.
// NaN fails both comparisons.
bool truncatesToInt(double x)
{
    // The bounds lie one beyond the int range because the fraction is dropped: -2147483648.9 still
    // truncates to -2147483648. The test must come before the cast, since casting a double outside
    // the range is undefined behavior.
    return x > -2147483649.0 && x < 2147483648.0;
}

bool truncatesToInt64(double x)
{
    // The lower bound is inclusive, unlike the 32-bit one: -2^63 is itself a double, but -2^63 - 1
    // is not and would round to it, so a strict comparison would refuse the smallest valid value.
    // The upper bound 2^63 is exact and just out of range.
    return x >= -9223372036854775808.0 && x < 9223372036854775808.0;
}

double decimalToDouble(const Datum &value)
{
    // The flags are required by the call but not read, so a decimal that has no exact double is
    // rounded silently.
    unsigned flags = 0;
    return DecimalCore::toBinary64(value.theDecimal64(), &flags);
}

// A number whose double form truncates to 32 bits: its truncation.
bool truncateToInt(const Datum &value, int *result)
{
    // Whatever is not a DOUBLE is read as a DECIMAL64, so callers must pass one of these two
    // types.
    const double x = value.type() == Datum::e_DOUBLE ? value.theDouble()
                                                     : decimalToDouble(value);
    if (!truncatesToInt(x)) {
        return false;
    }
    *result = int(x);
    return true;
}

// Leaves *result untouched when it returns false, as happens for NaN, the infinities and 1e19.
bool truncateToInt64(double x, std::int64_t *result)
{
    if (!truncatesToInt64(x)) {
        return false;
    }
    *result = std::int64_t(x);
    return true;
}

// Whether `value` is a number whose truncation toward zero fits 64 bits,
// and that truncation (INTEGER and INTEGER64 as they are).
bool truncatedInt64(const Datum &value, std::int64_t *seconds)
{
    switch (value.type()) {
      case Datum::e_INTEGER:
        *seconds = value.theInteger();
        return true;
      case Datum::e_INTEGER64:
        *seconds = value.theInteger64();
        return true;
      case Datum::e_DOUBLE:
        return truncateToInt64(value.theDouble(), seconds);
      case Datum::e_DECIMAL64:
        return truncateToInt64(decimalToDouble(value), seconds);
      default:
        return false;
    }
}

// Requires a number other than a DECIMAL64: the default branch reads the value as a double without
// a check. A 32-bit integer always fits the 16 digits of a Decimal64; a 64-bit one can have 19
// digits and is then rounded, which the ignored flags would tell.
kemdfp::Decimal64 decimalOf(const Datum &value)
{
    unsigned flags = 0;
    switch (value.type()) {
      case Datum::e_INTEGER:
        return DecimalCore::fromInt(value.theInteger());
      case Datum::e_INTEGER64:
        return DecimalCore::fromInt64(value.theInteger64(), &flags);
      default: {
        kemdfp::Decimal64 result;
        // Zero means that the scaled conversion succeeded; any other double goes the way through
        // its text.
        if (0 == DecimalCore::fromDoubleScaled(&result, value.theDouble())) {
            return result;
        }
        return DecimalCore::fromDoubleViaText(value.theDouble());
      }
    }
}

// Constructs a VIEW over `source` in memory from the allocator and wraps its address in a UDT
// Datum tagged `kind`. Nothing here frees the block or destroys the view, so the view lasts as
// long as the allocator keeps that memory. VIEW must be the class that readers of `kind` cast the
// address to.
template <class VIEW, class SOURCE>
Datum makeView(const SOURCE &source, int kind, kyrma::Allocator *allocator)
{
    kyrma::Allocator *a     = kyrma::DefaultAllocator::orDefault(allocator);
    void             *block = a->allocate(sizeof(VIEW));
    if (!block) {
        throw std::bad_alloc();
    }
    return Datum::createUdt(new (block) VIEW(source), static_cast<unsigned short>(kind));
}

// Converts numbers of the other three types. An INTEGER is not converted and gives false, as a
// non-number does; on false the value is unchanged.
bool convertToInteger(Datum *value)
{
    int result;
    switch (value->type()) {
      case Datum::e_DOUBLE:
      case Datum::e_DECIMAL64:
        // Truncates toward zero, so 2.9 gives 2 and -2.9 gives -2; a number out of range is
        // refused.
        if (!truncateToInt(*value, &result)) {
            return false;
        }
        break;
      case Datum::e_INTEGER64:
        // Keeps the low 32 bits instead of refusing large values: 4294967301, which is 2^32 + 5,
        // gives 5. The casts through unsigned types make the reduction modulo 2^32 explicit.
        // exactInt refuses the same input.
        result = int(std::uint32_t(std::uint64_t(value->theInteger64())));
        break;
      default:
        return false;
    }
    *value = Datum::createInteger(result);
    return true;
}

// Widens an INTEGER and truncates a DOUBLE or DECIMAL64 if it fits. An INTEGER64 falls to the
// default branch and returns false with the value unchanged.
bool convertToInteger64(Datum *value, kyrma::Allocator *allocator)
{
    std::int64_t result;
    switch (value->type()) {
      case Datum::e_INTEGER:
        result = value->theInteger();
        break;
      case Datum::e_DOUBLE:
      case Datum::e_DECIMAL64:
        if (!truncatedInt64(*value, &result)) {
            return false;
        }
        break;
      default:
        return false;
    }
    *value = Datum::createInteger64(result, allocator);
    return true;
}

bool convertToDecimal(Datum *value, kyrma::Allocator *allocator)
{
    // False means that nothing was converted, either because the value is a decimal already or
    // because it is no number. It also keeps both out of decimalOf, which would read them as
    // doubles.
    if (value->type() == Datum::e_DECIMAL64 || !ValueUtil::isNumber(*value)) {
        return false;
    }
    *value = Datum::createDecimal64(decimalOf(*value), allocator);
    return true;
}

// ---- materialize

Datum materialized(const Datum &value, kyrma::Allocator *allocator);

// Appends the materialized copy of `element`; the builder owns it then.
void appendMaterialized(kemd::DatumArrayBuilder *builder,
                        const Datum             &element,
                        kyrma::Allocator        *allocator)
{
    // Holds the copy while the builder may still throw, so that it is freed and not leaked. The
    // release must follow the append: released earlier, a failed append would lose the copy; not
    // released at all, the copy would be freed here as well as by the builder.
    kemd::ManagedDatum copy(allocator);
    copy.adopt(materialized(element, allocator));
    builder->append(&copy.datum(), 1);
    copy.release();
}

void pushMaterialized(kemd::DatumMapOwningKeysBuilder *builder,
                      std::string_view                 key,
                      const Datum                     &value,
                      kyrma::Allocator                *allocator)
{
    // The same hand-over as in appendMaterialized: the copy is guarded until pushBack has
    // returned, then released to the builder.
    kemd::ManagedDatum copy(allocator);
    copy.adopt(materialized(value, allocator));
    builder->pushBack(key, copy.datum());
    copy.release();
}

Datum materializeArray(const kemd::DatumArrayRef &array,
                       kyrma::Allocator          *allocator)
{
    kemd::DatumArrayBuilder builder(array.length(), allocator);
    for (const Datum &element : array) {
        appendMaterialized(&builder, element, allocator);
    }
    return builder.commit();
}

Datum materializeMap(const kemd::DatumMapRef &map, kyrma::Allocator *allocator)
{
    // The builder takes its capacity for key characters up front, so the key lengths are summed in
    // a pass of their own. Keys "ab" and "c" need 3.
    std::size_t total = 0;
    for (const kemd::DatumMapEntry &entry : map) {
        total += entry.key().size();
    }
    kemd::DatumMapOwningKeysBuilder builder(map.size(), int(total), allocator);
    for (const kemd::DatumMapEntry &entry : map) {
        pushMaterialized(&builder, entry.key(), entry.value(), allocator);
    }
    const Datum result = builder.commit();
    // The sorted mark is set on the map's block, so a result without a block is skipped.
    if (map.isSorted() && result.pointer()) {
        // The entries came in the source's order, which is sorted.
        kemd::DatumBlockUtil::setMapSorted(result.pointer(), true);
    }
    return result;
}

Datum materializeSequence(const Sequence &sequence, kyrma::Allocator *allocator)
{
    // A negative size counts as empty: the builder gets capacity 0 and the loop does not run.
    const int                         size = sequence.size();
    kemd::DatumArrayBuilder           builder(size > 0 ? size : 0, allocator);
    kemma::LocalSequentialAllocator<256> scratch(allocator);
    for (int i = 0; i < size; ++i) {
        Datum element;
        // The element may use memory from scratch, so it must be copied into `allocator` before
        // the rewind below. Rewinding after each element lets the next one reuse the same memory,
        // whatever the length of the sequence.
        sequence.at(&element, i, &scratch);
        appendMaterialized(&builder, element, allocator);
        scratch.rewind();
    }
    return builder.commit();
}

Datum materializeAggregate(const Aggregate &aggregate,
                           kyrma::Allocator *allocator)
{
    // Not rewound between entries, unlike in materializeSequence: all keys and values are fetched
    // at once and must stay readable until the last one is copied. It is declared before
    // `entries`, so it is destroyed after them.
    kemma::LocalSequentialAllocator<512> scratch(allocator);
    Aggregate::Entries                   entries(&scratch);
    aggregate.entries(&entries, &scratch);
    std::size_t total = 0;
    for (const AggregateEntry &entry : entries) {
        total += entry.key.size();
    }
    kemd::DatumMapOwningKeysBuilder builder(int(entries.size()), int(total),
                                            allocator);
    for (const AggregateEntry &entry : entries) {
        pushMaterialized(&builder, entry.key, entry.value, allocator);
    }
    return builder.commit();
}

// Picks the copy by effective type and recurses through the container helpers. Arrays and maps are
// rebuilt entry by entry, not cloned, because an element may itself be a sequence, an aggregate or
// a string object that has to become plain data. Recursion depth follows the nesting of the value.
Datum materialized(const Datum &value, kyrma::Allocator *allocator)
{
    switch (ValueUtil::effectiveType(value)) {
      case Datum::e_ARRAY:
        return materializeArray(value.theArray(), allocator);
      case Datum::e_MAP:
        return materializeMap(value.theMap(), allocator);
      case Value::e_STRING_OBJECT:
      case Value::e_STATIC_TEXT:
        // Both borrowed text forms become ordinary Datum strings, so the copy no longer depends on
        // the string object or the static characters.
        return Datum::copyString(ValueUtil::stringValue(value), allocator);
      case Value::e_SEQUENCE:
        return materializeSequence(
                   *static_cast<const Sequence *>(value.theUdt().data()),
                   allocator);
      case Value::e_AGGREGATE:
        return materializeAggregate(
                   *static_cast<const Aggregate *>(value.theUdt().data()),
                   allocator);
      default:
        return Datum::clone(value, allocator);
    }
}

}  // close unnamed namespace

bool ValueUtil::isText(const Datum &value)
{
    const int type = effectiveType(value);
    return type == Datum::e_STRING || type == Value::e_STRING_OBJECT
           || type == Value::e_STATIC_TEXT;
}

bool ValueUtil::isNumber(const Datum &value)
{
    switch (value.type()) {
      case Datum::e_INTEGER:
      case Datum::e_DOUBLE:
      case Datum::e_INTEGER64:
      case Datum::e_DECIMAL64:
        return true;
      default:
        return false;
    }
}

// `kind` is either an effective type or one of two group codes, which match any storage form of
// text or any of the four number types.
bool ValueUtil::isKind(const Datum &value, int kind)
{
    switch (kind) {
      case k_ANY_TEXT:
        return isText(value);
      case k_ANY_NUMBER:
        return isNumber(value);
      default:
        return effectiveType(value) == kind;
    }
}

// Leaves *result alone on success. On a mismatch an error value is passed on as it is, so the
// first error survives; any other value gives a VALUE error. An integer where text is required
// thus gives VALUE, while an error 42 stays error 42.
bool ValueUtil::requireKind(Datum *result, const Datum &value, int kind)
{
    if (isKind(value, kind)) {
        return true;
    }
    *result = value.type() == Datum::e_ERROR ? value
                                              : makeError(Value::e_VALUE);
    return false;
}

// Looks at the plain type of each value and not into containers; a count of 0 gives false.
bool ValueUtil::anyDecimal(const Datum *values, int count)
{
    for (int i = 0; i < count; ++i) {
        if (values[i].type() == Datum::e_DECIMAL64) {
            return true;
        }
    }
    return false;
}

// Storage forms of the same kind share a name: an ARRAY and a sequence are both "Sequence", a MAP
// and an aggregate both "Aggregate". The three text forms are caught in the default branch.
const char *ValueUtil::typeName(const Datum &value)
{
    switch (effectiveType(value)) {
      case Datum::e_NIL: return "Nil";
      case Datum::e_INTEGER: return "Integer";
      case Datum::e_DOUBLE: return "Real";
      case Datum::e_BOOLEAN: return "Logical";
      case Datum::e_ERROR: return "Error";
      case Datum::e_DATE: return "Date";
      case Datum::e_TIME: return "Time";
      case Datum::e_DATETIME: return "Datetime";
      case Datum::e_DATETIME_INTERVAL: return "Interval";
      case Datum::e_INTEGER64: return "Integer64";
      case Datum::e_ARRAY:
      case Value::e_SEQUENCE: return "Sequence";
      case Datum::e_MAP:
      case Value::e_AGGREGATE: return "Aggregate";
      case Datum::e_DECIMAL64: return "Decimal";
      default: return isText(value) ? "Text" : "Unknown";
    }
}

// Known kinds other than nil give a single bit, so several can be combined in a mask. Nil gives 0
// and matches no mask; an unknown type gives -1, which has every bit set and so must be tested for
// before masking.
int ValueUtil::typeMask(const Datum &value)
{
    switch (effectiveType(value)) {
      case Datum::e_NIL: return 0;
      case Datum::e_DOUBLE: return 1;
      case Datum::e_STRING:
      case Value::e_STRING_OBJECT:
      case Value::e_STATIC_TEXT: return 2;
      case Datum::e_BOOLEAN: return 8;
      case Datum::e_ERROR: return 16;
      case Datum::e_ARRAY:
      case Value::e_SEQUENCE: return 64;
      case Datum::e_TIME: return 128;
      case Datum::e_DATE: return 1024;
      case Datum::e_DATETIME: return 2048;
      case Datum::e_DATETIME_INTERVAL: return 4096;
      case Datum::e_INTEGER: return 8192;
      case Datum::e_INTEGER64: return 16384;
      case Datum::e_MAP:
      case Value::e_AGGREGATE: return 32768;
      case Datum::e_DECIMAL64: return 65536;
      default: return -1;
    }
}

// For string objects and static texts the view points at the characters themselves, so it holds
// only while they exist unchanged. A value that is not text gives an empty view, the same as an
// empty text; callers that must tell them apart ask isText first.
std::string_view ValueUtil::stringValue(const Datum &value)
{
    switch (effectiveType(value)) {
      case Datum::e_STRING:
        return value.theString();
      case Value::e_STRING_OBJECT: {
        const std::pmr::string *object =
            static_cast<const std::pmr::string *>(value.theUdt().data());
        return std::string_view(*object);
      }
      case Value::e_STATIC_TEXT:
        return std::string_view(static_cast<const char *>(value.theUdt().data()));
      default:
        return std::string_view();
    }
}

// Requires a number, since the default branch reads a double unchecked. Integers beyond 2^53 may
// be rounded: 9007199254740993 gives 9007199254740992.
double ValueUtil::doubleValue(const Datum &value)
{
    switch (value.type()) {
      case Datum::e_INTEGER: return value.theInteger();
      case Datum::e_INTEGER64: return double(value.theInteger64());
      case Datum::e_DECIMAL64: return decimalToDouble(value);
      default: return value.theDouble();
    }
}

// Computes a - b as a + (-b). A NaN `b` goes into the addition without being negated, so its sign
// is not flipped on the way.
kemdfp::Decimal64 ValueUtil::decimalSubtract(kemdfp::Decimal64 a,
                                             kemdfp::Decimal64 b)
{
    unsigned  flags = 0;
    const int kind  = DecimalCore::ieeeClass(b);
    const bool nan  = kind == 0 || kind == 1;
    return DecimalCore::add(a, nan ? b : DecimalCore::negate(b), &flags);
}

// `text` must be nul-terminated and not null, because strlen reads it.
Datum ValueUtil::makeString(const char *text, kyrma::Allocator *allocator)
{
    return Datum::copyString(text, int(std::strlen(text)), allocator);
}

// Turns *value into `target` in place; on false it is unchanged. Only numbers convert to numbers,
// so texts and Booleans are refused here, though convertToDouble accepts them. For targets without
// a conversion the answer is simply whether the value has that type already.
bool ValueUtil::convert(Datum *value, int target, kyrma::Allocator *allocator)
{
    switch (target) {
      case Datum::e_INTEGER:
        return convertToInteger(value);
      case Datum::e_DOUBLE:
        if (!isNumber(*value)) {
            return false;
        }
        *value = makeDouble(doubleValue(*value));
        return true;
      case Datum::e_INTEGER64:
        return convertToInteger64(value, allocator);
      case Datum::e_DECIMAL64:
        return convertToDecimal(value, allocator);
      case Value::e_SEQUENCE:
        // An array is wrapped in a view, not copied element by element; a value that is a sequence
        // already passes as it is. The aggregate case below treats maps the same way.
        if (value->type() == Datum::e_ARRAY) {
            *value = makeView<DatumArraySequence>(value->theArray(), target,
                                                  allocator);
            return true;
        }
        return effectiveType(*value) == target;
      case Value::e_AGGREGATE:
        if (value->type() == Datum::e_MAP) {
            *value = makeView<DatumMapAggregate>(value->theMap(), target,
                                                 allocator);
            return true;
        }
        return effectiveType(*value) == target;
      case Value::k_TEXT_TARGET:
        // Accepts the three text forms without changing them, so a caller must be ready for each
        // and read them through stringValue or CString.
        return isText(*value);
      default:
        return effectiveType(*value) == target;
    }
}

// On success *value is converted and *result untouched; on failure it is the other way round. An
// error operand goes to *result unchanged, and a failed conversion gives a VALUE error.
bool ValueUtil::toNumber(Datum            *result,
                         Datum            *value,
                         int               target,
                         kyrma::Allocator *allocator)
{
    if (value->type() == Datum::e_ERROR) {
        *result = *value;
        return false;
    }
    if (!convert(value, target, allocator)) {
        *result = ValueUtil::makeError(Value::e_VALUE);
        return false;
    }
    return true;
}

// Reports errors as toNumber does but goes through exactInt, so 2.0 is accepted and 2.5 gives a
// VALUE error instead of being truncated.
bool ValueUtil::toInt(Datum *result, const Datum &value, int *integer)
{
    if (value.type() == Datum::e_ERROR) {
        *result = value;
        return false;
    }
    if (!exactInt(value, integer)) {
        *result = ValueUtil::makeError(Value::e_VALUE);
        return false;
    }
    return true;
}

// Accepts a number only if an int holds it without loss; *integer is written only on success.
bool ValueUtil::exactInt(const Datum &value, int *integer)
{
    switch (value.type()) {
      case Datum::e_INTEGER:
        *integer = value.theInteger();
        return true;
      case Datum::e_DOUBLE: {
        const double x = value.theDouble();
        // The range test comes first because the cast is undefined outside it. The comparison then
        // refuses fractions: 2.5 casts to 2, and 2.0 is not 2.5.
        if (!truncatesToInt(x) || double(int(x)) != x) {
            return false;
        }
        *integer = int(x);
        return true;
      }
      case Datum::e_INTEGER64: {
        const std::int64_t x = value.theInteger64();
        if (x < INT32_MIN || x > INT32_MAX) {
            return false;
        }
        *integer = int(x);
        return true;
      }
      case Datum::e_DECIMAL64: {
        unsigned                flags = 0;
        const kemdfp::Decimal64 x     = value.theDecimal64();
        const kemdfp::Decimal64 whole = DecimalCore::trunc(x, &flags);
        // A NaN is not equal even to itself and is refused here. An infinity can pass this test
        // but fails the range test below.
        if (!DecimalCore::quietEqual(whole, x, &flags)) {
            return false;
        }
        // No precision is lost for values that matter, since a double holds every 32-bit integer
        // exactly.
        const double d = DecimalCore::toBinary64(whole, &flags);
        if (!truncatesToInt(d)) {
            return false;
        }
        *integer = int(d);
        return true;
      }
      default:
        return false;
    }
}

// Converts the four number types; other types, BOOLEAN included, become a VALUE error, so a caller
// with a Boolean must not send it here. After false, *value holds an error, either its own or the
// new one.
bool ValueUtil::toLogical(Datum *value)
{
    bool truth;
    switch (value->type()) {
      case Datum::e_INTEGER:
        truth = value->theInteger() != 0;
        break;
      case Datum::e_DOUBLE:
        // NaN compares unequal to 0 and so counts as true; the quiet decimal comparison below
        // answers the same for a decimal NaN.
        truth = value->theDouble() != 0;
        break;
      case Datum::e_INTEGER64:
        truth = value->theInteger64() != 0;
        break;
      case Datum::e_DECIMAL64: {
        unsigned flags = 0;
        truth = DecimalCore::quietNotEqual(value->theDecimal64(),
                                           DecimalCore::fromInt(0), &flags);
        break;
      }
      case Datum::e_ERROR:
        return false;
      default:
        *value = ValueUtil::makeError(Value::e_VALUE);
        return false;
    }
    *value = Datum::createBoolean(truth);
    return true;
}

// Wider than convert to e_DOUBLE: Booleans, dates, times, intervals and numeric texts are accepted
// too. Times are measured in seconds, dates from the epoch serial, so the day after the epoch
// gives 86400.
bool ValueUtil::convertToDouble(Datum *value, kyrma::Allocator *allocator)
{
    double result;
    switch (effectiveType(*value)) {
      case Datum::e_INTEGER:
      case Datum::e_DOUBLE:
      case Datum::e_INTEGER64:
      case Datum::e_DECIMAL64:
        result = doubleValue(*value);
        break;
      case Datum::e_BOOLEAN:
        result = value->theBoolean() ? 1 : 0;
        break;
      case Datum::e_DATE:
        result = double(value->theDateSerial() - kemt::EpochUtil::k_EPOCH_SERIAL)
                 * k_SECONDS_PER_DAY;
        break;
      case Datum::e_DATETIME: {
        const kemt::Datetime datetime = value->theDatetime();
        // Whole days since the epoch in seconds plus the seconds into the day; microseconds become
        // the fraction.
        result = double(datetime.serialDate() - kemt::EpochUtil::k_EPOCH_SERIAL)
                     * k_SECONDS_PER_DAY
                 + double(datetime.microsecondsOfDay()) / 1e6;
        break;
      }
      case Datum::e_TIME:
        result = double(value->theTime().microsecondsFromMidnight()) / 1e6;
        break;
      case Datum::e_DATETIME_INTERVAL: {
        const kemt::DatetimeInterval interval = value->theDatetimeInterval();
        // An interval of 1 day, 2 hours and 3.5 seconds gives 86400 + 7203.5 = 93603.5.
        result = double(interval.days()) * k_SECONDS_PER_DAY
                 + double(interval.microseconds()) / 1e6;
        break;
      }
      case Datum::e_STRING:
      case Value::e_STRING_OBJECT:
      case Value::e_STATIC_TEXT: {
        // strtod needs a terminating nul, which a string view does not promise. `text` must
        // outlive `end`, which points into it.
        const CString text(*value, allocator);
        char         *end = nullptr;
        result            = std::strtod(text.c_str(), &end);
        // The whole text must be read; the empty text is, and reads as 0.
        if (end != text.c_str() + text.length()) {
            // strtod skips leading spaces but not trailing ones, so " 1.5" is read and "1.5 " is
            // refused. A text of spaces alone is refused too: nothing is parsed and `end` stays at
            // the start.
            return false;
        }
        break;
      }
      default:
        return false;
    }
    *value = makeDouble(result);
    return true;
}

bool ValueUtil::convertToText(Datum *value, kyrma::Allocator *allocator)
{
    // Must hold the longest form written below, such as the 20 characters of -9223372036854775808,
    // because the results of to_chars and snprintf are used without an error check.
    char             buffer[kemdfp::DecimalCore::k_TEXT_SIZE_64 + 16];
    std::string_view text;
    switch (value->type()) {
      // Nil leaves `text` empty and so becomes the empty text.
      case Datum::e_NIL:
        break;
      case Datum::e_INTEGER:
      case Datum::e_INTEGER64: {
        const std::int64_t n = value->type() == Datum::e_INTEGER
                                   ? value->theInteger()
                                   : value->theInteger64();
        const std::to_chars_result r =
            std::to_chars(buffer, buffer + sizeof buffer, n);
        text = std::string_view(buffer, std::size_t(r.ptr - buffer));
        break;
      }
      case Datum::e_DOUBLE: {
        // Ten significant digits without trailing zeros: 5.0 gives "5", 1.0 / 3 gives
        // "0.3333333333" and 12345678901.0 gives "1.23456789e+10".
        const int n = std::snprintf(buffer, sizeof buffer, "%.10g",
                                    value->theDouble());
        text = std::string_view(buffer, std::size_t(n));
        break;
      }
      case Datum::e_BOOLEAN:
        text = value->theBoolean() ? "true" : "false";
        break;
      case Datum::e_DECIMAL64:
        text = DecimalCore::toText(value->theDecimal64(), buffer);
        break;
      default:
        // Text of any storage form is left as it is and counts as converted; types not handled
        // above return false.
        return isText(*value);
    }
    *value = Datum::copyString(text, allocator);
    return true;
}

// A DATETIME stays as it is and a DATE becomes its midnight. A number counts seconds from the
// epoch, with the fraction dropped toward zero, so -0.5 gives the epoch itself. Anything else
// returns false.
bool ValueUtil::convertToDatetime(Datum *value, kyrma::Allocator *allocator)
{
    int          serial;
    std::int64_t microseconds = 0;
    switch (value->type()) {
      case Datum::e_DATETIME:
        return true;
      case Datum::e_DATE:
        serial = value->theDateSerial();
        break;
      default: {
        std::int64_t seconds;
        if (!truncatedInt64(*value, &seconds)) {
            return false;
        }
        std::int64_t days = seconds / 86400;
        std::int64_t rest = seconds % 86400;
        // Division truncates toward zero, so a time before the epoch can leave a negative rest.
        // For -1 second, days is 0 and rest -1; the correction makes them -1 and 86399, the last
        // second of the day before.
        if (rest < 0) {
            rest += 86400;
            --days;
        }
        static const int s_last = kemt::Date(9999, 12, 31).serialDate();
        const std::int64_t day  = kemt::EpochUtil::k_EPOCH_SERIAL + days;
        // Serials run from 1 to that of 9999-12-31. The test is done in 64 bits, before the cast
        // to int, so a huge number of seconds is refused and not wrapped into a valid day.
        if (day < 1 || day > s_last) {
            return false;
        }
        serial       = int(day);
        microseconds = rest * 1000000;
      }
    }
    *value = Datum::createDatetime(
                kemt::Datetime::fromSerialAndMicroseconds(serial, microseconds),
                allocator);
    return true;
}

// Makes *out a deep copy of `value`, built with the allocator of *out. If the copying throws,
// adopt is not reached and *out keeps its old value.
void ValueUtil::materialize(kemd::ManagedDatum *out, const Datum &value)
{
    // Built in full before the old value goes: `value` may live in `*out`.
    out->adopt(materialized(value, out->allocator()));
}

// Gives the text of `value` with a terminating nul. A Datum string is copied, while a string
// object or static text is only pointed at and must outlive this object unchanged.
ValueUtil::CString::CString(const Datum &value, kyrma::Allocator *allocator)
: d_heap_p(nullptr)
, d_text_p(nullptr)
, d_length(0)
, d_allocator_p(allocator)
{
    switch (effectiveType(value)) {
      case Datum::e_STRING:
        copy(value.theString());
        break;
      case Value::e_STRING_OBJECT:
        d_text_p = static_cast<const std::pmr::string *>(value.theUdt().data())
                       ->c_str();
        d_length = std::strlen(d_text_p);
        break;
      case Value::e_STATIC_TEXT:
        d_text_p = static_cast<const char *>(value.theUdt().data());
        d_length = std::strlen(d_text_p);
        break;
      // Not a text: d_text_p stays null and the length 0.
      default:
        break;
    }
}

// Always copies, since a string view need not be nul-terminated.
ValueUtil::CString::CString(std::string_view text, kyrma::Allocator *allocator)
: d_heap_p(nullptr)
, d_text_p(nullptr)
, d_length(0)
, d_allocator_p(allocator)
{
    copy(text);
}

ValueUtil::CString::~CString()
{
    // Set only when copy had to allocate; borrowed text and text in d_buffer are not freed.
    if (d_heap_p) {
        kyrma::DefaultAllocator::orDefault(d_allocator_p)->deallocate(d_heap_p);
    }
}

// Short text goes into d_buffer inside the object, so d_text_p may point into the object itself,
// and a memberwise copy would point into the buffer of its source.
void ValueUtil::CString::copy(std::string_view text)
{
    char *target = d_buffer;
    // A text exactly as long as the buffer goes to the heap too, because the terminator needs one
    // more character.
    if (text.size() >= sizeof d_buffer) {
        kyrma::Allocator *a = kyrma::DefaultAllocator::orDefault(d_allocator_p);
        d_heap_p = static_cast<char *>(a->allocate(text.size() + 1));
        if (!d_heap_p) {
            throw std::bad_alloc();
        }
        target = d_heap_p;
    }
    // An empty view may have a null data pointer, which memcpy must not be given even for 0 bytes.
    if (!text.empty()) {
        std::memcpy(target, text.data(), text.size());
    }
    target[text.size()] = '\0';
    d_text_p            = target;
    d_length            = text.size();
}

}  // namespace jatx
