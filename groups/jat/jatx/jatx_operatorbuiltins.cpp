/*
 * Implements the expression language's operators as handlers that read their operands from `args`
 * and leave the result in args[0]. Comparisons, arithmetic and negation first try a short in-place
 * path for plain numbers and fall back to a general routine for other operands. There an error
 * operand becomes the result, dates, times and intervals take a path of their own, and unsupported
 * pairings give "#VALUE!". Results overwrite operands, so each routine has to finish reading
 * before it writes. The record table gives the handlers their names and arities, and
 * inPlaceOperation maps a handler back to the code of its short path.
 */
#include <jatx_operatorbuiltins.h>

#include <jatx_generalbuiltins.h>
#include <jatx_sequence.h>
#include <jatx_value.h>
#include <jatx_valuecompare.h>
#include <jatx_valueutil.h>

#include <kemd_datum.h>
#include <kemdfp_decimalcore.h>
#include <kemt_date.h>
#include <kemt_datetime.h>
#include <kemt_datetimeinterval.h>
#include <kemt_time.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <optional>

namespace jatx {
namespace operatorbuiltins_detail {
namespace {

using kemd::Datum;
using kemdfp::DecimalCore;

const std::int64_t k_MICROSECONDS_PER_DAY =
    kemt::DatetimeInterval::k_MICROSECONDS_PER_DAY;

// ---- comparisons

// The in-place form of a comparison.
constexpr int inPlaceComparison(int comparison)
{
    // The two enumerations are separate, so the codes are mapped by name rather than by value.
    // Being constexpr, the result can serve as the template argument of computeInPlace. NOT_EQUAL
    // is what remains for the default.
    switch (comparison) {
      case ValueCompare::e_LESS: return OperatorBuiltins::e_LESS;
      case ValueCompare::e_EQUAL: return OperatorBuiltins::e_EQUAL;
      case ValueCompare::e_GREATER: return OperatorBuiltins::e_GREATER;
      case ValueCompare::e_LESS_EQUAL: return OperatorBuiltins::e_LESS_EQUAL;
      case ValueCompare::e_GREATER_EQUAL: return OperatorBuiltins::e_GREATER_EQUAL;
      default: return OperatorBuiltins::e_NOT_EQUAL;
    }
}

// The general comparison, kept out of line so that its frame does not burden the short path in
// `comparison`. Errors are handled before comparing, and the left one wins: with "#N/A!" on the
// left and "#NUM!" on the right the result is "#N/A!".
template <int COMPARISON, bool CASE_SENSITIVE>
[[gnu::noinline]] void compareOther(Datum *args, kyrma::Allocator *allocator)
{
    if (args[0].type() == Datum::e_ERROR) {
        return;
    }
    if (args[1].type() == Datum::e_ERROR) {
        args[0] = args[1];
        return;
    }
    // Set by the comparison only when the operands are comparable, and read only then; otherwise
    // the answer is "#VALUE!".
    bool       result;
    const bool comparable =
        CASE_SENSITIVE ? ValueCompare::compareCaseSensitive(&result, args[0],
                                                            args[1], COMPARISON,
                                                            allocator)
                       : ValueCompare::compare(&result, args[0], args[1],
                                               COMPARISON, allocator);
    args[0] = comparable ? Datum::createBoolean(result)
                         : ValueUtil::makeError(Value::e_VALUE);
}

// CASE_SENSITIVE matters only in the fallback, since plain numbers have no case. The fallback
// reads both operands again, so the short path must leave them intact when it declines.
template <int COMPARISON, bool CASE_SENSITIVE>
void comparison(Datum *args, int, kyrma::Allocator *allocator)
{
    // Two plain numbers, the common case, without a frame of its own.
    if (OperatorBuiltins::computeInPlace<inPlaceComparison(COMPARISON)>(args)) {
        return;
    }
    compareOther<COMPARISON, CASE_SENSITIVE>(args, allocator);
}

// ---- "&"

// Whether `*value` is an INTEGER or a number converted to one in place.
bool toInteger(Datum *value)
{
    // Text is refused even when it looks like a number, because isNumber is asked before convert.
    // No allocator is passed: an INTEGER is created without one.
    return value->type() == Datum::e_INTEGER
           || (ValueUtil::isNumber(*value)
               && ValueUtil::convert(value, Datum::e_INTEGER, nullptr));
}

// Bitwise "and" for integers, text concatenation for everything else, decided by the operands from
// left to right. If the first two are not both integers, all operands are joined as text; if a
// later one is not, the bits so far are joined with the rest. For 12, 10 and 'x' that is 12 & 10 =
// 8, then "8x".
void ampersand(Datum *args, int count, kyrma::Allocator *allocator)
{
    if (count >= 2) {
        // Both are converted before the decision.
        const bool first  = toInteger(&args[0]);
        // Computed even if the first failed, so a number on the right has had its conversion
        // attempted before it is joined as text.
        const bool second = toInteger(&args[1]);
        if (first && second) {
            int bits = args[0].theInteger() & args[1].theInteger();
            int i    = 2;
            // Stops at the first operand that is no integer. Those after it are not converted and
            // reach the concatenation as they came.
            for (; i < count && toInteger(&args[i]); ++i) {
                bits &= args[i].theInteger();
            }
            if (i == count) {
                args[0] = Datum::createInteger(bits);
                return;
            }
            // The integer so far, then the rest as text.
            args[i - 1] = Datum::createInteger(bits);
            // Slot i - 1 is already part of `bits`, so it can hold the partial integer and the
            // concatenation can run on one contiguous range. Its result lands in that slot and has
            // to be moved to args[0], where a handler leaves its result.
            GeneralBuiltins::concatenate(args + i - 1, count - i + 1, allocator);
            args[0] = args[i - 1];
            return;
        }
    }
    GeneralBuiltins::concatenate(args, count, allocator);
}

// ---- unary operators

void identity(Datum *, int, kyrma::Allocator *)
{
}

// An interval of `days` and `microseconds` (any signs), normalised; false
// when its days leave the 32-bit range.
bool makeInterval(Datum            *result,
                  std::int64_t      days,
                  std::int64_t      microseconds,
                  kyrma::Allocator *allocator)
{
    // Normalising moves the days toward zero only: checking them before is
    // enough.
    days += microseconds / k_MICROSECONDS_PER_DAY;
    // Whole days inside the microseconds are carried first: 1 day and -25 hours become 0 days and
    // -1 hour. The sum is 64 bits wide, so the range can be tested before the value is narrowed.
    if (days < INT32_MIN || days > INT32_MAX) {
        return false;
    }
    kemt::DatetimeInterval interval;
    // The remainder keeps the sign of `microseconds` and is shorter than one day.
    interval.setInterval(days, microseconds % k_MICROSECONDS_PER_DAY);
    *result = Datum::createDatetimeInterval(interval, allocator);
    return true;
}

// Unary minus. Each numeric kind keeps its type, an interval has both of its parts negated, an
// error stays as it is, and anything else gives "#VALUE!".
void negate(Datum *args, int, kyrma::Allocator *allocator)
{
    if (OperatorBuiltins::negateInPlace(args)) {
        return;
    }
    Datum &x = args[0];
    switch (ValueUtil::effectiveType(x)) {
      case Datum::e_DOUBLE:
        x = ValueUtil::makeDouble(-x.theDouble());
        return;
      case Datum::e_INTEGER:
        // Subtracting as unsigned wraps instead of overflowing: 5 becomes -5, and -2147483648,
        // which has no positive counterpart, stays itself.
        x = Datum::createInteger(int(0u - std::uint32_t(x.theInteger())));
        return;
      case Datum::e_INTEGER64:
        // The same wrapping in 64 bits; the smallest INTEGER64 is its own negative.
        x = Datum::createInteger64(
            std::int64_t(0u - std::uint64_t(x.theInteger64())), allocator);
        return;
      case Datum::e_DECIMAL64:
        // Flipping the top bit, the sign of a decimal64, negates without rounding and keeps the
        // exponent.
        x = Datum::createDecimal64(
            kemdfp::Decimal64::fromRaw(x.theDecimal64().raw()
                                       ^ 0x8000000000000000ULL),
            allocator);
        return;
      case Datum::e_DATETIME_INTERVAL: {
        const kemt::DatetimeInterval interval = x.theDatetimeInterval();
        // The days are widened before the minus. For -2147483648 days the result, 2147483648, is
        // then representable, and makeInterval rejects it, giving "#VALUE!" rather than an
        // overflow.
        if (!makeInterval(&x, -std::int64_t(interval.days()),
                          -interval.microseconds(), allocator)) {
            x = ValueUtil::makeError(Value::e_VALUE);
        }
        return;
      }
      case Datum::e_ERROR:
        return;
      default:
        x = ValueUtil::makeError(Value::e_VALUE);
    }
}

// A boolean is flipped, and a number counts as false only when it equals zero, so the negation of
// 0 is true and that of 2.5 is false. NaN does not equal zero and therefore also negates to false.
// Errors pass through.
void logicalNot(Datum *args, int, kyrma::Allocator *)
{
    Datum &x = args[0];
    if (x.type() == Datum::e_BOOLEAN) {
        x = Datum::createBoolean(!x.theBoolean());
    }
    else if (ValueUtil::isNumber(x)) {
        x = Datum::createBoolean(ValueUtil::doubleValue(x) == 0);
    }
    else if (x.type() != Datum::e_ERROR) {
        x = ValueUtil::makeError(Value::e_VALUE);
    }
}

void length(Datum *args, int, kyrma::Allocator *)
{
    Datum                            &x = args[0];
    // Room for a sequence object that Sequence::of may build around a plain array. It is declared
    // outside the condition so that it lives as long as the pointer is used.
    std::optional<DatumArraySequence> array;
    // Sequences are tried before text. Both counts are returned as a DOUBLE, the kind that number
    // literals have.
    if (const Sequence *sequence = Sequence::of(x, &array)) {
        x = ValueUtil::makeDouble(sequence->size());
    }
    else if (ValueUtil::isText(x)) {
        x = ValueUtil::makeDouble(double(ValueUtil::stringValue(x).size()));
    }
    else if (x.type() != Datum::e_ERROR) {
        x = ValueUtil::makeError(Value::e_VALUE);
    }
}

// ---- arithmetic

enum Operation { e_ADD, e_SUBTRACT, e_MULTIPLY, e_DIVIDE };

inline double apply(int operation, double x, double y)
{
    switch (operation) {
      case e_ADD: return x + y;
      case e_SUBTRACT: return x - y;
      case e_MULTIPLY: return x * y;
      default: return x / y;
    }
}

// The operands arrive by value because `result` is usually the first operand's own slot. Division
// tests for zero first, so 0 / 0 and a divisor of -0.0 also give "#DIV/0!" instead of NaN or an
// infinity.
void doubles(Datum *result, int operation, double x, double y)
{
    if (operation == e_DIVIDE && y == 0) {
        *result = ValueUtil::makeError(Value::e_DIV0);
    }
    else {
        *result = ValueUtil::makeDouble(apply(operation, x, y));
    }
}

// As in `doubles`, the operands are copies and `result` may be the slot of the first. The status
// flags are gathered because the decimal calls ask for them; they do not affect the result.
void decimals(Datum *result, int operation, kemdfp::Decimal64 x,
              kemdfp::Decimal64 y, kyrma::Allocator *allocator)
{
    unsigned          flags = 0;
    kemdfp::Decimal64 value;
    switch (operation) {
      case e_ADD:
        value = DecimalCore::add(x, y, &flags);
        break;
      case e_SUBTRACT:
        value = ValueUtil::decimalSubtract(x, y);
        break;
      case e_MULTIPLY:
        value = DecimalCore::multiply(x, y, &flags);
        break;
      default:
        // Compared by value, so zeros with any exponent or sign, such as 0.00, are caught.
        if (DecimalCore::quietEqual(y, DecimalCore::fromInt(0), &flags)) {
            *result = ValueUtil::makeError(Value::e_DIV0);
            return;
        }
        value = DecimalCore::divide(x, y, &flags);
        break;
    }
    *result = Datum::createDecimal64(value, allocator);
}

// ---- temporal arithmetic

enum TemporalClass { e_DATE, e_TIME, e_DATETIME, e_INTERVAL, e_NUMBER,
                     // These two stay apart because they end differently: an error operand is
                     // handed on as the result, any other unsupported kind turns into "#VALUE!".
                     e_ERROR, e_OTHER };

// Reduces an operand to what the temporal rules distinguish. The four numeric types fall together,
// since an interval is scaled by a double whatever the number's type.
TemporalClass classify(const Datum &value)
{
    switch (ValueUtil::effectiveType(value)) {
      case Datum::e_DATE: return e_DATE;
      case Datum::e_TIME: return e_TIME;
      case Datum::e_DATETIME: return e_DATETIME;
      case Datum::e_DATETIME_INTERVAL: return e_INTERVAL;
      case Datum::e_INTEGER:
      case Datum::e_DOUBLE:
      case Datum::e_INTEGER64:
      case Datum::e_DECIMAL64: return e_NUMBER;
      case Datum::e_ERROR: return e_ERROR;
      default: return e_OTHER;
    }
}

// Microseconds since 0001-01-01 00:00 of a DATE (at 00:00) or DATETIME.
std::int64_t epochMicroseconds(const Datum &value)
{
    // Serial 1 is 0001-01-01, hence the minus one: serial 2 lies one day, 86400000000
    // microseconds, after the epoch.
    if (value.type() == Datum::e_DATE) {
        return std::int64_t(value.theDateSerial() - 1) * k_MICROSECONDS_PER_DAY;
    }
    return value.theDatetime().microsecondsSinceEpoch();
}

// `when` (a DATE or DATETIME) plus `sign` times `interval`, as a DATETIME;
// false when the result leaves 0001-01-01 .. 9999-12-31.
bool shift(Datum                        *result,
           const Datum                  &when,
           const kemt::DatetimeInterval &interval,
           int                           sign,
           kyrma::Allocator             *allocator)
{
    // The end is exclusive. Because serials start at 1, the last day's serial times the length of
    // a day is the first microsecond after that day.
    static const std::int64_t s_end =
        std::int64_t(kemt::Date(9999, 12, 31).serialDate())
        * k_MICROSECONDS_PER_DAY;
    std::int64_t span, instant;
    // An interval's days alone can exceed 64 bits as microseconds: 2147483647 days are about
    // 1.9e20, the limit is about 9.2e18. Each step is therefore checked, and the short-circuit
    // keeps a later step from using an overflowed value. The instant is complete before `*result`
    // is written, which matters because `result` and `when` can be the same slot.
    if (__builtin_mul_overflow(std::int64_t(interval.days()),
                               k_MICROSECONDS_PER_DAY, &span)
        || __builtin_add_overflow(span, interval.microseconds(), &span)
        || (sign < 0 && __builtin_sub_overflow(std::int64_t(0), span, &span))
        || __builtin_add_overflow(epochMicroseconds(when), span, &instant)
        || instant < 0 || instant >= s_end) {
        return false;
    }
    *result = Datum::createDatetime(
        kemt::Datetime::fromSerialAndMicroseconds(
            int(instant / k_MICROSECONDS_PER_DAY) + 1,
            instant % k_MICROSECONDS_PER_DAY),
        allocator);
    return true;
}

// `interval` times `factor`, or divided by it: the days first, their
// fraction carried into the microseconds, which are rounded half away from
// zero; false when any part leaves its range (a NaN or infinite factor
// included).
bool scale(Datum                        *result,
           const kemt::DatetimeInterval &interval,
           double                        factor,
           bool                          divide,
           kyrma::Allocator             *allocator)
{
    const double days = divide ? interval.days() / factor
                               : interval.days() * factor;
    // Written as a negated range test so that NaN, for which both comparisons are false, is
    // rejected too.
    if (!(days >= -2147483648.0 && days <= 2147483647.0)) {
        return false;
    }
    const double whole = std::trunc(days);
    // The fraction of a day goes into the microseconds. 1 day 18 hours times 1.5 gives 1.5 days,
    // so 1 whole day and 12 hours carried; with 18 * 1.5 = 27 hours that makes 39 hours, and
    // makeInterval turns the total into 2 days 15 hours.
    const double carry = double(k_MICROSECONDS_PER_DAY) * (days - whole);
    const double microseconds = std::round(
        (divide ? double(interval.microseconds()) / factor
                : double(interval.microseconds()) * factor)
        + carry);
    // Below 9.0e18 the conversion to a 64-bit integer is defined; the negated form again rejects
    // NaN.
    if (!(std::fabs(microseconds) < 9.0e18)) {
        return false;
    }
    return makeInterval(result, std::int64_t(whole),
                        std::int64_t(microseconds), allocator);
}

// The operations of the temporal table; false for every other pairing.
bool temporalPair(Datum *args, int operation, TemporalClass a, TemporalClass b,
                  kyrma::Allocator *allocator)
{
    // References into the slots that the result overwrites, so every branch has to take what it
    // needs from them before storing. False means that nothing has been stored and the caller
    // supplies "#VALUE!"; true means that args[0] holds the result, which may be an error.
    const Datum &x = args[0];
    const Datum &y = args[1];
    const bool   whenX = a == e_DATE || a == e_DATETIME;
    const bool   whenY = b == e_DATE || b == e_DATETIME;
    switch (operation) {
      case e_ADD:
        if (whenX && b == e_INTERVAL) {
            return shift(args, x, y.theDatetimeInterval(), 1, allocator);
        }
        // Addition works in either order; the DATE or DATETIME is always passed as the point that
        // is moved.
        if (a == e_INTERVAL && whenY) {
            return shift(args, y, x.theDatetimeInterval(), 1, allocator);
        }
        if (a == e_INTERVAL && b == e_INTERVAL) {
            const kemt::DatetimeInterval i = x.theDatetimeInterval();
            const kemt::DatetimeInterval j = y.theDatetimeInterval();
            // The days are added in 64 bits, so a sum outside 32 bits reaches makeInterval's range
            // check instead of overflowing.
            return makeInterval(args, std::int64_t(i.days()) + j.days(),
                                i.microseconds() + j.microseconds(), allocator);
        }
        return false;
      case e_SUBTRACT:
        if (a == e_INTERVAL && b == e_INTERVAL) {
            const kemt::DatetimeInterval i = x.theDatetimeInterval();
            const kemt::DatetimeInterval j = y.theDatetimeInterval();
            return makeInterval(args, std::int64_t(i.days()) - j.days(),
                                i.microseconds() - j.microseconds(), allocator);
        }
        // Only this order is supported: an interval minus a date falls through to false.
        if (whenX && b == e_INTERVAL) {
            return shift(args, x, y.theDatetimeInterval(), -1, allocator);
        }
        // Both operands must be of the same class here. A DATE minus a DATETIME matches no branch
        // and becomes "#VALUE!".
        if (a == e_DATE && b == e_DATE) {
            return makeInterval(args, x.theDateSerial() - y.theDateSerial(), 0,
                                allocator);
        }
        if (a == e_TIME && b == e_TIME) {
            *args = Datum::createDatetimeInterval(x.theTime() - y.theTime(),
                                                  allocator);
            return true;
        }
        if (a == e_DATETIME && b == e_DATETIME) {
            *args = Datum::createDatetimeInterval(
                x.theDatetime() - y.theDatetime(), allocator);
            return true;
        }
        return false;
      case e_MULTIPLY:
        if (a == e_INTERVAL && b == e_NUMBER) {
            return scale(args, x.theDatetimeInterval(),
                         ValueUtil::doubleValue(y), false, allocator);
        }
        if (a == e_NUMBER && b == e_INTERVAL) {
            return scale(args, y.theDatetimeInterval(),
                         ValueUtil::doubleValue(x), false, allocator);
        }
        return false;
      default:
        if (a == e_INTERVAL && b == e_NUMBER) {
            // Zero is tested before scaling, because scale would report the infinite quotient as a
            // plain failure and the result would be "#VALUE!" instead of "#DIV/0!".
            const double divisor = ValueUtil::doubleValue(y);
            if (divisor == 0) {
                args[0] = ValueUtil::makeError(Value::e_DIV0);
                return true;
            }
            return scale(args, x.theDatetimeInterval(), divisor, true,
                         allocator);
        }
        // The ratio of two intervals is a plain number: 1 day by 6 hours is 86400 / 21600 = 4.
        if (a == e_INTERVAL && b == e_INTERVAL) {
            const double divisor = y.theDatetimeInterval().inSeconds();
            if (divisor == 0) {
                args[0] = ValueUtil::makeError(Value::e_DIV0);
            }
            else {
                *args = ValueUtil::makeDouble(
                    x.theDatetimeInterval().inSeconds() / divisor);
            }
            return true;
        }
        return false;
    }
}

// Decides on the left operand completely before looking at the right one: an unsupported left
// operand gives "#VALUE!" even when the right one is an error. Two numbers match no temporal rule
// and also give "#VALUE!".
void temporal(Datum *args, int operation, kyrma::Allocator *allocator)
{
    const TemporalClass a = classify(args[0]);
    if (a == e_ERROR) {
        return;
    }
    if (a == e_OTHER) {
        args[0] = ValueUtil::makeError(Value::e_VALUE);
        return;
    }
    const TemporalClass b = classify(args[1]);
    if (b == e_ERROR) {
        args[0] = args[1];
        return;
    }
    if (b == e_OTHER || !temporalPair(args, operation, a, b, allocator)) {
        args[0] = ValueUtil::makeError(Value::e_VALUE);
    }
}

bool isTemporal(int type)
{
    return type == Datum::e_DATE || type == Datum::e_TIME
           || type == Datum::e_DATETIME || type == Datum::e_DATETIME_INTERVAL;
}

// Everything but two finite DOUBLEs (and a division by zero).
[[gnu::noinline]] void
arithmeticOther(Datum *args, int operation, kyrma::Allocator *allocator)
{
    const int typeA = ValueUtil::effectiveType(args[0]);
    const int typeB = ValueUtil::effectiveType(args[1]);
    // Asked first, so one temporal operand is enough to leave the numeric rules; otherwise an
    // interval times a number would end in the conversion to DOUBLE below.
    if (isTemporal(typeA) || isTemporal(typeB)) {
        temporal(args, operation, allocator);
        return;
    }
    // Equal types need no conversion. Integers of both widths are nevertheless computed as
    // doubles, so 7 / 2 is 3.5 and an INTEGER64 beyond 2 to the 53rd may be rounded. Only a pair
    // of DECIMAL64 stays decimal.
    if (typeA == typeB) {
        switch (typeA) {
          case Datum::e_INTEGER:
          case Datum::e_DOUBLE:
          case Datum::e_INTEGER64:
            doubles(args, operation, ValueUtil::doubleValue(args[0]),
                    ValueUtil::doubleValue(args[1]));
            return;
          case Datum::e_DECIMAL64:
            decimals(args, operation, args[0].theDecimal64(),
                     args[1].theDecimal64(), allocator);
            return;
          default:
            // With two errors the left one is already in place as the result.
            if (typeA != Datum::e_ERROR) {
                args[0] = ValueUtil::makeError(Value::e_VALUE);
            }
            return;
        }
    }
    // Mixed types meet as DOUBLE, so 1.5d plus an integer 2 is the DOUBLE 3.5. Conversion runs
    // from left to right, and the first operand that fails determines the error.
    Datum error;
    for (int i = 0; i < 2; ++i) {
        if (!ValueUtil::toNumber(&error, &args[i], Datum::e_DOUBLE, allocator)) {
            args[0] = error;
            return;
        }
    }
    doubles(args, operation, args[0].theDouble(), args[1].theDouble());
}

// Adding e_ADD to OPERATION requires the in-place codes for add, subtract, multiply and divide to
// be consecutive and in the order of `Operation`; reordering either enumeration would select the
// wrong computation.
template <int OPERATION>
void arithmetic(Datum *args, int, kyrma::Allocator *allocator)
{
    // Two plain numbers, the kind of every number literal, first, without
    // a frame of its own.
    if (OperatorBuiltins::computeInPlace<OPERATION + OperatorBuiltins::e_ADD>(args)) {
        return;
    }
    arithmeticOther(args, OPERATION, allocator);
}

// Name and arity together identify an operator: "+" and "-" each appear with one and with two
// operands. The -1 of "&" goes with a handler that works from its count argument. Spellings with
// one meaning, such as "!=" and "<>", share a handler.
const FunctionRecord k_OPERATOR_RECORDS[] = {
    {"&", -1, &ampersand},
    {"+", 1, &identity},
    {"!=", 2, &comparison<ValueCompare::e_NOT_EQUAL, false>},
    {"<>", 2, &comparison<ValueCompare::e_NOT_EQUAL, false>},
    {"<", 2, &comparison<ValueCompare::e_LESS, false>},
    {"<=", 2, &comparison<ValueCompare::e_LESS_EQUAL, false>},
    {"=", 2, &comparison<ValueCompare::e_EQUAL, false>},
    {"==", 2, &comparison<ValueCompare::e_EQUAL, false>},
    {">", 2, &comparison<ValueCompare::e_GREATER, false>},
    {">=", 2, &comparison<ValueCompare::e_GREATER_EQUAL, false>},
    {"NECS", 2, &comparison<ValueCompare::e_NOT_EQUAL, true>},
    {"LTCS", 2, &comparison<ValueCompare::e_LESS, true>},
    {"LECS", 2, &comparison<ValueCompare::e_LESS_EQUAL, true>},
    {"EQCS", 2, &comparison<ValueCompare::e_EQUAL, true>},
    {"GTCS", 2, &comparison<ValueCompare::e_GREATER, true>},
    {"GECS", 2, &comparison<ValueCompare::e_GREATER_EQUAL, true>},
    {"+", 2, &arithmetic<e_ADD>},
    {"-", 2, &arithmetic<e_SUBTRACT>},
    {"*", 2, &arithmetic<e_MULTIPLY>},
    {"/", 2, &arithmetic<e_DIVIDE>},
    {"-", 1, &negate},
    {"!", 1, &logicalNot},
    {"NOT", 1, &logicalNot},
    {"LEN", 1, &length},
    {"LENGTH", 1, &length},
};
// A caller gets a bare pointer and relies on k_SIZE for its length, so a record added without
// changing the constant must not compile.
static_assert(sizeof k_OPERATOR_RECORDS / sizeof *k_OPERATOR_RECORDS
              == OperatorBuiltins::k_SIZE);

}  // close unnamed namespace
}  // close namespace operatorbuiltins_detail

const FunctionRecord *OperatorBuiltins::records()
{
    return operatorbuiltins_detail::k_OPERATOR_RECORDS;
}

// Finds the in-place code for a handler by comparing addresses. The case-sensitive and
// case-insensitive forms of a comparison map to one code, since the in-place path deals with
// numbers only. Handlers without such a path, like those of "&" and "!", give e_NOT_IN_PLACE. A
// handler that gains a short path needs an entry here to be recognised.
int OperatorBuiltins::inPlaceOperation(HandlerFunction handler)
{
    using operatorbuiltins_detail::arithmetic;
    using operatorbuiltins_detail::comparison;
    using operatorbuiltins_detail::negate;
    struct Entry {
        HandlerFunction handler;
        int             operation;
    };
    static const Entry k_IN_PLACE[] = {
        {&arithmetic<operatorbuiltins_detail::e_ADD>, OperatorBuiltins::e_ADD},
        {&arithmetic<operatorbuiltins_detail::e_SUBTRACT>, OperatorBuiltins::e_SUBTRACT},
        {&arithmetic<operatorbuiltins_detail::e_MULTIPLY>, OperatorBuiltins::e_MULTIPLY},
        {&arithmetic<operatorbuiltins_detail::e_DIVIDE>, OperatorBuiltins::e_DIVIDE},
        {&comparison<ValueCompare::e_LESS, false>, OperatorBuiltins::e_LESS},
        {&comparison<ValueCompare::e_LESS, true>, OperatorBuiltins::e_LESS},
        {&comparison<ValueCompare::e_LESS_EQUAL, false>, OperatorBuiltins::e_LESS_EQUAL},
        {&comparison<ValueCompare::e_LESS_EQUAL, true>, OperatorBuiltins::e_LESS_EQUAL},
        {&comparison<ValueCompare::e_EQUAL, false>, OperatorBuiltins::e_EQUAL},
        {&comparison<ValueCompare::e_EQUAL, true>, OperatorBuiltins::e_EQUAL},
        {&comparison<ValueCompare::e_GREATER, false>, OperatorBuiltins::e_GREATER},
        {&comparison<ValueCompare::e_GREATER, true>, OperatorBuiltins::e_GREATER},
        {&comparison<ValueCompare::e_GREATER_EQUAL, false>,
         OperatorBuiltins::e_GREATER_EQUAL},
        {&comparison<ValueCompare::e_GREATER_EQUAL, true>,
         OperatorBuiltins::e_GREATER_EQUAL},
        {&comparison<ValueCompare::e_NOT_EQUAL, false>, OperatorBuiltins::e_NOT_EQUAL},
        {&comparison<ValueCompare::e_NOT_EQUAL, true>, OperatorBuiltins::e_NOT_EQUAL},
        {&negate, OperatorBuiltins::e_NEGATE},
    };
    for (const Entry &entry : k_IN_PLACE) {
        if (entry.handler == handler) {
            return entry.operation;
        }
    }
    return e_NOT_IN_PLACE;
}

// Addition restricted to the temporal rules: the interval may be on either side, and two numbers
// give "#VALUE!" instead of their sum.
void OperatorBuiltins::dateAddInterval(kemd::Datum      *args,
                                       int,
                                       kyrma::Allocator *allocator)
{
    operatorbuiltins_detail::temporal(args, operatorbuiltins_detail::e_ADD,
                                      allocator);
}

}  // namespace jatx
