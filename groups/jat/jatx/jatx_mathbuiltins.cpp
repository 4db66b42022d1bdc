/*
 * Implements the numeric built-in functions as handlers of one signature, taking an argument
 * array, a count and an allocator. A handler coerces its arguments in place, computes, and leaves
 * its result or an error value in args[0]; errors are ordinary values, so a handler returns at
 * once after a failed coercion. The table k_MATH_RECORDS ties names and argument counts to
 * handlers, and MathBuiltins::records() hands it out. Handlers index args by fixed positions and
 * mostly ignore the count, so a call must match its table row. Several rounding functions compute
 * in decimal and turn the result back into a DOUBLE unless the first argument was a DECIMAL64.
 */
#include <jatx_mathbuiltins.h>

#include <jatx_sequence.h>
#include <jatx_tuple.h>
#include <jatx_value.h>
#include <jatx_valueutil.h>

#include <kemb_fuzzycompareutil.h>
#include <kemdfp_decimalcore.h>

#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <optional>

namespace jatx {
namespace mathbuiltins_detail {
namespace {

using kemd::Datum;
using kemdfp::Decimal64;
using kemdfp::DecimalCore;

// The top bit of the 64-bit decimal encoding is its sign. Clearing or flipping it in the raw form
// changes the sign and leaves coefficient and exponent alone.
const std::uint64_t k_SIGN_BIT = 0x8000000000000000ULL;

// ---- coercion

// Coerces `args[i]` in place to `kind` unless it has it already; on
// failure `args[0]` holds the error.
bool coerce(Datum *args, int i, int kind, kyrma::Allocator *allocator)
{
    // A value that already has the kind is left untouched, so the common case needs no conversion.
    if (ValueUtil::effectiveType(args[i]) == kind) {
        return true;
    }
    Datum error;
    if (!ValueUtil::toNumber(&error, &args[i], kind, allocator)) {
        // The error goes to args[0] even when i is 1 or more, overwriting the first argument.
        // Callers must therefore not read args again after a false result.
        args[0] = error;
        return false;
    }
    return true;
}

// `coerce` of the first `count` arguments, left to right.
bool coerceAll(Datum *args, int count, int kind, kyrma::Allocator *allocator)
{
    // Stops at the first failure, so with several bad arguments the leftmost one decides the
    // error.
    for (int i = 0; i < count; ++i) {
        if (!coerce(args, i, kind, allocator)) {
            return false;
        }
    }
    return true;
}

// The truncation of `x` when it fits 32 bits (NaN never does).
bool truncate32(double x, int *result)
{
    // The bounds are open and one beyond the int range, because truncation goes toward zero:
    // 2147483647.9 becomes 2147483647 and -2147483648.5 becomes -2147483648. Testing before the
    // conversion matters, since converting an out-of-range double to int is undefined. Writing the
    // test as a negated "inside" also rejects NaN, for which both comparisons are false.
    if (!(x > -2147483649.0 && x < 2147483648.0)) {
        return false;
    }
    *result = int(x);
    return true;
}

// ---- decimal helpers

Decimal64 decimal(const Datum &value)
{
    return value.theDecimal64();
}

Decimal64 decimalZero()
{
    return DecimalCore::fromInt(0);
}

bool isNegative(Decimal64 x)
{
    // The status flags are required by the call and dropped here. A negative zero is not less than
    // zero, so it does not count as negative, and a NaN does not either.
    unsigned flags = 0;
    return DecimalCore::quietLess(x, decimalZero(), &flags);
}

bool isZero(Decimal64 x)
{
    // Compares by value, so zeros with different exponents, such as 0 and 0.00, are all zero.
    unsigned flags = 0;
    return DecimalCore::quietEqual(x, decimalZero(), &flags);
}

Decimal64 absolute(Decimal64 x)
{
    return Decimal64::fromRaw(x.raw() & ~k_SIGN_BIT);
}

// A DECIMAL64 when `asDecimal`, else the DOUBLE nearest to `x`.
void setDecimal(Datum *result, Decimal64 x, bool asDecimal,
                kyrma::Allocator *allocator)
{
    if (asDecimal) {
        *result = Datum::createDecimal64(x, allocator);
    }
    else {
        unsigned flags = 0;
        *result = ValueUtil::makeDouble(DecimalCore::toBinary64(x, &flags));
    }
}

// ---- handlers of one DOUBLE result

template <double (*FUNCTION)(double)>
void unary(Datum *args, int, kyrma::Allocator *allocator)
{
    // On failure args[0] already holds the error, so there is nothing left to do.
    if (coerce(args, 0, Datum::e_DOUBLE, allocator)) {
        args[0] = ValueUtil::makeDouble(FUNCTION(args[0].theDouble()));
    }
}

double arcCosh(double x)
{
    // Computes log(x + sqrt(x^2 - 1)) with the root split into two factors, so that x * x is never
    // formed and cannot overflow for large x. Below 1 the first root is NaN, and so is the result.
    return std::log(std::sqrt(x - 1) * std::sqrt(x + 1) + x);
}

double arcSinh(double x)
{
    return std::log(std::sqrt(x * x + 1) + x);
}

double arcTanh(double x)
{
    // Half of log((1 + x) / (1 - x)), written as a difference: for 0.5 it is (log 1.5 - log 0.5) /
    // 2, about 0.549. At 1 and -1 one logarithm is minus infinity, so the result is infinite with
    // the sign of x.
    return (std::log(1 + x) - std::log(1 - x)) * 0.5;
}

double degrees(double x)
{
    // The factor is 180 / pi; radians uses its reciprocal.
    return x * 57.29577951308232;
}

double radians(double x)
{
    return x * 0.017453292519943295;
}

double sign(double x)
{
    // Both zeros give 0, and so does NaN, as it fails both comparisons.
    return x > 0 ? 1 : x < 0 ? -1 : 0;
}

// The standard functions are overloaded and the standard does not promise that their addresses can
// be taken. These wrappers have exactly one signature and so can serve as template arguments.
double plainAcos(double x) { return std::acos(x); }
double plainAsin(double x) { return std::asin(x); }
double plainAtan(double x) { return std::atan(x); }
double plainCos(double x) { return std::cos(x); }
double plainCosh(double x) { return std::cosh(x); }
double plainExp(double x) { return std::exp(x); }
double plainSin(double x) { return std::sin(x); }
double plainSinh(double x) { return std::sinh(x); }
double plainTan(double x) { return std::tan(x); }
double plainTanh(double x) { return std::tanh(x); }

// A logarithm whose argument must be positive, else "#VALUE!".
template <double (*FUNCTION)(double)>
void logarithm(Datum *args, int, kyrma::Allocator *allocator)
{
    if (!coerce(args, 0, Datum::e_DOUBLE, allocator)) {
        return;
    }
    const double x = args[0].theDouble();
    // Zero is refused together with the negatives, before std::log could turn it into minus
    // infinity. NaN passes this test and goes through FUNCTION.
    if (x <= 0) {
        args[0] = ValueUtil::makeError(Value::e_VALUE);
        return;
    }
    args[0] = ValueUtil::makeDouble(FUNCTION(x));
}

double plainLog(double x) { return std::log(x); }
double plainLog10(double x) { return std::log10(x); }

void logBase(Datum *args, int, kyrma::Allocator *allocator)
{
    if (!coerceAll(args, 2, Datum::e_DOUBLE, allocator)) {
        return;
    }
    const double x = args[0].theDouble();
    const double b = args[1].theDouble();
    if (x <= 0 || b <= 0) {
        args[0] = ValueUtil::makeError(Value::e_VALUE);
        return;
    }
    // The quotient of natural logarithms changes the base: 8 to base 2 is 2.079 / 0.693, or 3 up
    // to rounding.
    args[0] = ValueUtil::makeDouble(std::log(x) / std::log(b));
}

void squareRoot(Datum *args, int, kyrma::Allocator *allocator)
{
    if (!coerce(args, 0, Datum::e_DOUBLE, allocator)) {
        return;
    }
    const double x = args[0].theDouble();
    // NaN needs its own test because it is not less than 0; unlike in logarithm, it ends as an
    // error here.
    if (x < 0 || std::isnan(x)) {
        args[0] = ValueUtil::makeError(Value::e_VALUE);
        return;
    }
    args[0] = ValueUtil::makeDouble(std::sqrt(x));
}

void arcTangent2(Datum *args, int, kyrma::Allocator *allocator)
{
    // The angle of the point (first, second).
    if (coerceAll(args, 2, Datum::e_DOUBLE, allocator)) {
        // std::atan2 takes y before x, while this function takes x first, hence the swapped
        // indexes: the arguments (0, 1) give pi / 2 and (1, 0) give 0.
        args[0] = ValueUtil::makeDouble(
            std::atan2(args[1].theDouble(), args[0].theDouble()));
    }
}

void power(Datum *args, int, kyrma::Allocator *allocator)
{
    if (!coerceAll(args, 2, Datum::e_DOUBLE, allocator)) {
        return;
    }
    const double x = args[0].theDouble();
    const double y = args[1].theDouble();
    // std::pow would return 1 for zero to the power zero; here it is an error. The test also
    // covers negative zeros.
    if (x == 0 && y == 0) {
        args[0] = ValueUtil::makeError(Value::e_NUM);
        return;
    }
    args[0] = ValueUtil::makeDouble(std::pow(x, y));
}

void pi(Datum *args, int, kyrma::Allocator *)
{
    // The function has no arguments but still writes args[0], so the array must have room for one
    // value even at a count of 0. The bit pattern fixes the exact double, independent of how a
    // decimal literal is rounded.
    args[0] = ValueUtil::makeDouble(std::bit_cast<double>(0x400921fb54442d18ULL));
}

void isInfinite(Datum *args, int, kyrma::Allocator *allocator)
{
    if (coerce(args, 0, Datum::e_DOUBLE, allocator)) {
        // Only the two infinities have a magnitude above DBL_MAX. NaN compares false and so is not
        // infinite.
        args[0] = Datum::createBoolean(std::fabs(args[0].theDouble()) > DBL_MAX);
    }
}

void real(Datum *args, int, kyrma::Allocator *allocator)
{
    // A failed conversion gives 0 and not an error, unlike in the handlers built on coerce.
    if (!ValueUtil::convertToDouble(&args[0], allocator)) {
        args[0] = ValueUtil::makeDouble(0);
    }
}

// ---- integers and bits

enum IntegerOperation { e_ADD, e_SUBTRACT, e_MULTIPLY, e_AND, e_OR, e_XOR };

template <int OPERATION>
void integer64(Datum *args, int, kyrma::Allocator *allocator)
{
    if (!coerceAll(args, 2, Datum::e_INTEGER64, allocator)) {
        return;
    }
    // Unsigned arithmetic wraps around as two's complement does.
    const std::uint64_t x = std::uint64_t(args[0].theInteger64());
    const std::uint64_t y = std::uint64_t(args[1].theInteger64());
    std::uint64_t       r;
    // OPERATION is a template argument, so each instantiation has one fixed case. The default is
    // e_XOR; an operation added to the enum needs a case of its own or it would act as an
    // exclusive or.
    switch (OPERATION) {
      case e_ADD: r = x + y; break;
      case e_SUBTRACT: r = x - y; break;
      case e_MULTIPLY: r = x * y; break;
      case e_AND: r = x & y; break;
      case e_OR: r = x | y; break;
      default: r = x ^ y; break;
    }
    args[0] = Datum::createInteger64(std::int64_t(r), allocator);
}

void integerNegate(Datum *args, int, kyrma::Allocator *allocator)
{
    if (coerce(args, 0, Datum::e_INTEGER64, allocator)) {
        // Subtracting from an unsigned 0 keeps the smallest 64-bit integer defined: it has no
        // positive counterpart and comes back unchanged.
        args[0] = Datum::createInteger64(
            std::int64_t(0 - std::uint64_t(args[0].theInteger64())), allocator);
    }
}

void integerDivide(Datum *args, int, kyrma::Allocator *allocator)
{
    if (!coerceAll(args, 2, Datum::e_INTEGER64, allocator)) {
        return;
    }
    const std::int64_t x = args[0].theInteger64();
    const std::int64_t y = args[1].theInteger64();
    // Must come before the division, which is undefined for integers when the divisor is zero.
    // Other quotients truncate toward zero, so -7 by 2 is -3.
    if (y == 0) {
        args[0] = ValueUtil::makeError(Value::e_DIV0);
        return;
    }
    // The one quotient that overflows wraps around, as intadd does.
    args[0] = Datum::createInteger64(y == -1 ? std::int64_t(0 - std::uint64_t(x))
                                             : x / y,
                                     allocator);
}

template <bool LEFT>
void bitShift(Datum *args, int, kyrma::Allocator *allocator)
{
    if (!coerceAll(args, 2, Datum::e_INTEGER64, allocator)) {
        return;
    }
    const std::int64_t x = args[0].theInteger64();
    const std::int64_t n = args[1].theInteger64();
    if (n < 0) {
        args[0] = ValueUtil::makeError(Value::e_NUM);
        return;
    }
    std::int64_t r;
    // Shifting a 64-bit value by 64 or more is undefined, so large counts are handled apart. The
    // left shift goes through unsigned to drop the high bits; the right shift keeps the sign, so
    // -8 >> 1 is -4.
    if (n < 64) {
        r = LEFT ? std::int64_t(std::uint64_t(x) << n) : x >> n;
    }
    else {
        // Continues what smaller counts lead to: a right shift of a negative value fills with sign
        // bits and ends at -1, and everything else ends at 0.
        r = LEFT || x >= 0 ? 0 : -1;  // every bit shifted out
    }
    args[0] = Datum::createInteger64(r, allocator);
}

// ---- rounding and remainders

void modulo(Datum *args, int, kyrma::Allocator *allocator)
{
    // Read before the coercion, which makes args[0] a DECIMAL64 in any case. The second argument
    // has no say in the type of the result.
    const bool asDecimal = args[0].type() == Datum::e_DECIMAL64;
    if (!coerceAll(args, 2, Datum::e_DECIMAL64, allocator)) {
        return;
    }
    const Decimal64 x = decimal(args[0]);
    const Decimal64 y = decimal(args[1]);
    if (isZero(y)) {
        args[0] = ValueUtil::makeError(Value::e_DIV0);
        return;
    }
    unsigned        flags = 0;
    // Rounding the quotient down, not toward zero, gives the remainder the sign of the divisor.
    // For -7 and 3 the quotient -2.33 becomes -3, and -7 - 3 * -3 is 2; for 7 and -3 the result is
    // -2.
    const Decimal64 times =
        DecimalCore::floor(DecimalCore::divide(x, y, &flags), &flags);
    setDecimal(args,
               ValueUtil::decimalSubtract(x,
                                          DecimalCore::multiply(y, times, &flags)),
               asDecimal, allocator);
}

// ceiling (CEIL) or floor of x to a multiple of s.
template <bool CEIL>
void toMultiple(Datum *args, int, kyrma::Allocator *allocator)
{
    const bool asDecimal = args[0].type() == Datum::e_DECIMAL64;
    if (!coerceAll(args, 2, Datum::e_DECIMAL64, allocator)) {
        return;
    }
    unsigned        flags = 0;
    const Decimal64 x     = decimal(args[0]);
    const Decimal64 s     = decimal(args[1]);
    // The sign of the product tells whether x and s have opposite signs. A zero on either side
    // gives no negative product and passes.
    if (isNegative(DecimalCore::multiply(x, s, &flags))) {
        args[0] = ValueUtil::makeError(Value::e_NUM);  // opposite signs
        return;
    }
    // A zero step returns zero, and the return keeps the division below from having a zero
    // divisor.
    if (isZero(s)) {
        setDecimal(args, s, asDecimal, allocator);
        return;
    }
    // Rounds the number of steps, then scales back. For 7 and 2 the quotient 3.5 gives 4 * 2 = 8
    // as ceiling and 3 * 2 = 6 as floor. With both negative the quotient is positive, so the
    // ceiling of -7 and -2 is -8, away from zero.
    const Decimal64 q = DecimalCore::divide(x, s, &flags);
    const Decimal64 whole =
        CEIL ? DecimalCore::ceil(q, &flags) : DecimalCore::floor(q, &flags);
    setDecimal(args, DecimalCore::multiply(whole, s, &flags), asDecimal,
               allocator);
}

enum RoundingMode { e_NEAREST, e_DOWN, e_UP };

template <int MODE>
void roundTo(Datum *args, int, kyrma::Allocator *allocator)
{
    const bool asDecimal = args[0].type() == Datum::e_DECIMAL64;
    if (!coerce(args, 0, Datum::e_DECIMAL64, allocator)
        || !ValueUtil::requireKind(&args[0], args[1], ValueUtil::k_ANY_NUMBER)) {
        return;
    }
    int places;
    // Only the whole part of the places counts, so 1.9 places mean 1. Negative places round to the
    // left of the decimal point.
    if (!truncate32(ValueUtil::doubleValue(args[1]), &places)) {
        args[0] = ValueUtil::makeError(Value::e_NUM);
        return;
    }
    // Parsed once, on the first call of each instantiation, and kept for later calls.
    static const Decimal64 s_half = [] {
        unsigned flags = 0;
        return DecimalCore::parse(".5", &flags);
    }();
    unsigned        flags = 0;
    const Decimal64 x     = decimal(args[0]);
    // p is ten to the power of places, made by moving the exponent. For 2.345 and 2 places it is
    // 100, t becomes 234.5, then 235 with the half added, and the final division gives 2.35. For
    // 1250 and -2 places p is 0.01, and 12.5 leads to 13 and 1300.
    const Decimal64 p     = DecimalCore::scale(DecimalCore::fromInt(1), places, &flags);
    Decimal64       t     = DecimalCore::multiply(absolute(x), p, &flags);
    switch (MODE) {
      case e_NEAREST:
        t = DecimalCore::add(t, s_half, &flags);
        break;
      case e_UP:
        // Adds 1 only if t has a fraction; otherwise a value that already fits its places, such as
        // 2.30 with 1 place, would move up to 2.4.
        if (DecimalCore::quietLess(DecimalCore::floor(t, &flags), t, &flags)) {
            t = DecimalCore::add(t, DecimalCore::fromInt(1), &flags);
        }
        break;
      default:
        break;
    }
    Decimal64 r = DecimalCore::divide(DecimalCore::floor(t, &flags), p, &flags);
    if (isNegative(x)) {
        // r comes from a magnitude, so flipping its sign bit makes it negative.
        r = Decimal64::fromRaw(r.raw() ^ k_SIGN_BIT);
    }
    setDecimal(args, r, asDecimal, allocator);
}

// When the argument is a DECIMAL64, replaces it by FUNCTION of it (and
// answers true).
template <Decimal64 (*FUNCTION)(Decimal64)>
bool onDecimal(Datum *args, kyrma::Allocator *allocator)
{
    // Tests the type as it stands, without coercion. A false result leaves args untouched, so the
    // caller can go on with its DOUBLE path.
    if (args[0].type() != Datum::e_DECIMAL64) {
        return false;
    }
    args[0] = Datum::createDecimal64(FUNCTION(decimal(args[0])), allocator);
    return true;
}

// DECIMAL on a DECIMAL64, DOUBLE on any other argument taken as a DOUBLE.
template <Decimal64 (*DECIMAL)(Decimal64), double (*DOUBLE)(double)>
void decimalOrDouble(Datum *args, int count, kyrma::Allocator *allocator)
{
    if (!onDecimal<DECIMAL>(args, allocator)) {
        unary<DOUBLE>(args, count, allocator);
    }
}

Decimal64 decimalPercent(Decimal64 x)
{
    unsigned flags = 0;
    // Shifting the exponent turns 5 into 0.05 without a division and leaves the digits as they
    // are.
    return DecimalCore::scale(x, -2, &flags);  // the exponent lowered by 2
}

double percentOf(double x)
{
    return x / 100;
}

Decimal64 decimalFloor(Decimal64 x)
{
    unsigned flags = 0;
    return DecimalCore::floor(x, &flags);
}

double plainFloor(double x)
{
    return std::floor(x);
}

double plainAbs(double x)
{
    return std::fabs(x);
}

Decimal64 decimalTrunc(Decimal64 x)
{
    unsigned flags = 0;
    return DecimalCore::trunc(x, &flags);
}

void truncate(Datum *args, int, kyrma::Allocator *allocator)
{
    int n;
    // A true result from onDecimal means that the work is done, so the left side returns on
    // success while the right side returns on a failed coercion. Decimals therefore skip the
    // 32-bit limit that applies to doubles below.
    if (onDecimal<&decimalTrunc>(args, allocator)
        || !coerce(args, 0, Datum::e_DOUBLE, allocator)) {
        return;
    }
    if (!truncate32(args[0].theDouble(), &n)) {
        args[0] = ValueUtil::makeError(Value::e_NUM);
        return;
    }
    args[0] = ValueUtil::makeDouble(n);
}

void even(Datum *args, int, kyrma::Allocator *allocator)
{
    unsigned flags = 0;
    if (args[0].type() == Datum::e_DECIMAL64) {
        const Decimal64 x = decimal(args[0]);
        // Dividing by a 2 with the sign of x makes the quotient non-negative, so floor moves
        // toward zero and adding c once moves away from it. For -3 the quotient 1.5 gives e = -2,
        // and as that differs from x the result is -4. An even x equals e and is returned as it
        // is.
        const Decimal64 c = DecimalCore::fromInt(isNegative(x) ? -2 : 2);
        const Decimal64 e = DecimalCore::multiply(
            DecimalCore::floor(DecimalCore::divide(x, c, &flags), &flags), c,
            &flags);
        args[0] = Datum::createDecimal64(
            DecimalCore::quietNotEqual(e, x, &flags) ? DecimalCore::add(e, c, &flags)
                                                     : x,
            allocator);
        return;
    }
    if (!coerce(args, 0, Datum::e_DOUBLE, allocator)) {
        return;
    }
    const double x = args[0].theDouble();
    const double c = x < 0 ? -2 : 2;
    int          n;
    // x / c is not negative, so truncation works as floor does in the decimal branch. The limit
    // applies to the half, so values up to nearly 2^32 in magnitude are accepted; beyond that, or
    // for NaN, the result is an error.
    if (!truncate32(x / c, &n)) {
        args[0] = ValueUtil::makeError(Value::e_NUM);
        return;
    }
    const double e = n * c;
    args[0] = ValueUtil::makeDouble(e != x ? e + c : x);
}

void odd(Datum *args, int, kyrma::Allocator *allocator)
{
    unsigned flags = 0;
    if (args[0].type() == Datum::e_DECIMAL64) {
        const Decimal64 x    = decimal(args[0]);
        const Decimal64 one  = DecimalCore::fromInt(1);
        const Decimal64 two  = DecimalCore::fromInt(2);
        const bool      up   = DecimalCore::quietGreater(x, decimalZero(), &flags);
        // Works on the magnitude for negative x and negates at the end, which rounds away from
        // zero on both sides.
        const Decimal64 base = up ? x : DecimalCore::negate(x);
        // The ceiling makes the value whole first; halving, flooring and doubling plus one then
        // give the odd number at or above it. For 1.5 this is 2, 1, 3; for 3 it is 3, 1, 3, so an
        // odd number stays.
        const Decimal64 half = DecimalCore::floor(
            DecimalCore::divide(DecimalCore::ceil(base, &flags), two, &flags),
            &flags);
        const Decimal64 r = DecimalCore::add(
            DecimalCore::multiply(half, two, &flags), one, &flags);
        args[0] = Datum::createDecimal64(up ? r : DecimalCore::negate(r), allocator);
        return;
    }
    if (!coerce(args, 0, Datum::e_DOUBLE, allocator)) {
        return;
    }
    const double x = args[0].theDouble();
    // The same steps as in the decimal branch, in double arithmetic: -1.5 has magnitude 1.5, which
    // gives 3 and so -3.
    args[0] = ValueUtil::makeDouble(
        x > 0 ? std::floor(std::ceil(x) / 2) * 2 + 1
              : -(std::floor(std::ceil(-x) / 2) * 2 + 1));
}

void quotient(Datum *args, int, kyrma::Allocator *allocator)
{
    if (!coerceAll(args, 2, Datum::e_DOUBLE, allocator)) {
        return;
    }
    const double y = args[1].theDouble();
    if (y == 0) {
        args[0] = ValueUtil::makeError(Value::e_DIV0);
        return;
    }
    int n;
    // Truncates toward zero, so 7 by -2 is -3, where a floor would give -4. A quotient outside 32
    // bits is an error.
    if (!truncate32(args[0].theDouble() / y, &n)) {
        args[0] = ValueUtil::makeError(Value::e_NUM);
        return;
    }
    args[0] = ValueUtil::makeDouble(n);
}

void factorial(Datum *args, int, kyrma::Allocator *allocator)
{
    int n;
    if (!coerce(args, 0, Datum::e_DOUBLE, allocator)) {
        return;
    }
    // The fraction is dropped before the sign test, so 4.9 counts as 4 and -0.5 as 0. || leaves n
    // unread when truncate32 has failed and not set it.
    if (!truncate32(args[0].theDouble(), &n) || n < 0) {
        args[0] = ValueUtil::makeError(Value::e_NUM);
        return;
    }
    double r = 1;
    // A double holds 170! but not 171!, so larger arguments end as infinity. Stopping there keeps
    // an argument near 2^31 from running through billions of steps. For 0 and 1 the loop does not
    // run and the result is 1.
    for (int i = n; i >= 2 && !std::isinf(r); --i) {
        r *= i;  // once infinite it stays so
    }
    args[0] = ValueUtil::makeDouble(r);
}

void combinations(Datum *args, int, kyrma::Allocator *allocator)
{
    int n, k;
    if (!coerceAll(args, 2, Datum::e_DOUBLE, allocator)) {
        return;
    }
    if (!truncate32(args[0].theDouble(), &n)
        || !truncate32(args[1].theDouble(), &k) || n < 0 || k < 0 || n < k) {
        args[0] = ValueUtil::makeError(Value::e_NUM);
        return;
    }
    double r = 1;
    for (int i = 1; i <= k && !std::isinf(r); ++i) {
        // Multiplying before dividing keeps r at a whole binomial coefficient after each step, up
        // to rounding: for 5 and 2 it is 5 / 1 = 5, then 5 * 4 / 2 = 10. With k of 0 the loop is
        // skipped and the result is 1.
        r = r * (double(n) - i + 1) / i;  // once infinite it stays so
    }
    args[0] = ValueUtil::makeDouble(r);
}

void fusedMultiplyAdd(Datum *args, int, kyrma::Allocator *allocator)
{
    if (ValueUtil::anyDecimal(args, 3)) {
        // Converts copies, so that when one argument does not convert to decimal the originals are
        // still intact for the DOUBLE attempt below. After the first failure, all keeps the
        // remaining conversions from running.
        Datum decimals[3] = {args[0], args[1], args[2]};
        bool  all         = true;
        for (Datum &d : decimals) {
            all = all
                  && (d.type() == Datum::e_DECIMAL64
                      || ValueUtil::convert(&d, Datum::e_DECIMAL64, allocator));
        }
        if (all) {
            unsigned flags = 0;
            // fma rounds once, after the addition, so the result can differ from a separate
            // multiply and add.
            args[0]        = Datum::createDecimal64(
                DecimalCore::fma(decimal(decimals[0]), decimal(decimals[1]),
                                 decimal(decimals[2]), &flags),
                allocator);
            return;
        }
    }
    if (coerceAll(args, 3, Datum::e_DOUBLE, allocator)) {
        args[0] = ValueUtil::makeDouble(std::fma(
            args[0].theDouble(), args[1].theDouble(), args[2].theDouble()));
    }
}

// ---- fuzzy comparison

enum FuzzyTest { e_CMP, e_EQ, e_GE, e_GT, e_LE, e_LT, e_NE };

template <int TEST>
void fuzzy(Datum *args, int count, kyrma::Allocator *allocator)
{
    if (!coerceAll(args, count, Datum::e_DOUBLE, allocator)) {
        return;
    }
    // Arguments three and four are tolerances, replaced by these defaults when the count leaves
    // them out. Reading args beyond the count is avoided by the tests on count.
    const int order = kemb::FuzzyCompareUtil::fuzzyCompare(
        args[0].theDouble(), args[1].theDouble(),
        count > 2 ? args[2].theDouble() : 1e-12,
        count > 3 ? args[3].theDouble() : 1e-24);
    bool truth;
    // order is 0 for values equal within the tolerances, 1 for greater and -1 for less. The strict
    // tests therefore fail for nearly equal values, while e_GE and e_LE accept them.
    switch (TEST) {
      case e_CMP:
        args[0] = ValueUtil::makeDouble(order);
        return;
      case e_EQ: truth = order == 0; break;
      case e_GE: truth = order >= 0; break;
      case e_GT: truth = order == 1; break;
      case e_LE: truth = order <= 0; break;
      case e_LT: truth = order == -1; break;
      default: truth = order != 0; break;
    }
    args[0] = Datum::createBoolean(truth);
}

// ---- running sums and products

template <bool SUM>
void partial(Datum *args, int count, kyrma::Allocator *allocator)
{
    // Declared outside the call because Sequence::of gets it as storage, and the sequence is used
    // until the fold is done.
    std::optional<DatumArraySequence> array;
    // A single argument that is a sequence is folded element by element. In any other case, a
    // single plain number included, the arguments themselves form the sequence.
    const Sequence *sequence = count == 1 ? Sequence::of(args[0], &array) : nullptr;
    if (sequence) {
        args[0] = MathBuiltins::partialFold(*sequence, SUM, allocator);
        return;
    }
    const Tuple arguments(args, count);
    args[0] = MathBuiltins::partialFold(arguments, SUM, allocator);
}

// ---- the normal distribution

const double k_MINUS_SQRT_HALF = -0.7071067811865476;

double standardNormal(double x)
{
    // Uses the identity that the cumulative normal at x is half of erfc(-x / sqrt 2); at 0 this is
    // half of 1. For large negative x it keeps its relative precision, which 1 minus a value near
    // 1 would lose.
    return 0.5 * MathBuiltins::erfc(x * k_MINUS_SQRT_HALF);
}

void normalStandardDistribution(Datum *args, int, kyrma::Allocator *allocator)
{
    if (coerce(args, 0, Datum::e_DOUBLE, allocator)) {
        args[0] = ValueUtil::makeDouble(standardNormal(args[0].theDouble()));
    }
}

void normalDistribution(Datum *args, int count, kyrma::Allocator *allocator)
{
    // The fourth argument is looked at only when the count is 4, and it must be a boolean before
    // theBoolean() may be called on it.
    if (!coerceAll(args, 3, Datum::e_DOUBLE, allocator)
        || (count == 4
            && !ValueUtil::requireKind(&args[0], args[3], Datum::e_BOOLEAN))) {
        return;
    }
    // Without a fourth argument the function is cumulative.
    const bool   cumulative = count == 3 || args[3].theBoolean();
    const double x          = args[0].theDouble();
    const double mean       = args[1].theDouble();
    const double deviation  = args[2].theDouble();
    if (cumulative) {
        args[0] = ValueUtil::makeDouble(
            0.5 * MathBuiltins::erfc((x - mean) * k_MINUS_SQRT_HALF / deviation));
        return;
    }
    // The density: the constant is 1 / sqrt(2 pi), and the division by deviation keeps the total
    // area at 1.
    const double z = (x - mean) / deviation;
    args[0] = ValueUtil::makeDouble(std::exp(-0.5 * z * z) * 0.3989422804014327
                                    / deviation);
}

// Peter Acklam's rational approximation of the normal quantile, with one
// step of Halley's refinement through `erfc`.
double acklamQuantile(double p)
{
    static const double a[] = {-3.969683028665376e+01, 2.209460984245205e+02,
                               -2.759285104469687e+02, 1.383577518672690e+02,
                               -3.066479806614716e+01, 2.506628277459239e+00};
    static const double b[] = {-5.447609879822406e+01, 1.615858368580409e+02,
                               -1.556989798598866e+02, 6.680131188771972e+01,
                               -1.328068155288572e+01};
    static const double c[] = {-7.784894002430293e-03, -3.223964580411365e-01,
                               -2.400758277161838e+00, -2.549732539343734e+00,
                               4.374664141464968e+00,  2.938163982698783e+00};
    static const double d[] = {7.784695709041462e-03, 3.224671290700398e-01,
                               2.445134137142996e+00, 3.754408661907416e+00};
    const double k_LOW  = 0.02425;
    const double k_HIGH = 1 - k_LOW;
    // One formula serves both tails through the symmetry of the distribution: the upper tail uses
    // 1 - p and negates the result. p must lie strictly between 0 and 1, or the logarithm would
    // get 0 or less; normalStandardInverse sees to that.
    const auto   tail   = [&](double q) {
        return (((((c[0] * q + c[1]) * q + c[2]) * q + c[3]) * q + c[4]) * q + c[5])
               / ((((d[0] * q + d[1]) * q + d[2]) * q + d[3]) * q + 1);
    };
    double x;
    if (p < k_LOW) {
        x = tail(std::sqrt(-2 * std::log(p)));
    }
    else if (p <= k_HIGH) {
        const double q = p - 0.5;
        const double r = q * q;
        x = (((((a[0] * r + a[1]) * r + a[2]) * r + a[3]) * r + a[4]) * r + a[5]) * q
            / (((((b[0] * r + b[1]) * r + b[2]) * r + b[3]) * r + b[4]) * r + 1);
    }
    else {
        x = -tail(std::sqrt(-2 * std::log(1 - p)));
    }
    // e is the error in probability at the approximate x, and u is that error divided by the
    // density there, which is a Newton step. The last line adds Halley's correction for curvature.
    // The refined result can be no better than erfc allows.
    const double e = 0.5 * MathBuiltins::erfc(-x / std::sqrt(2.0)) - p;
    const double u = e * std::sqrt(2 * std::numbers::pi) * std::exp(x * x / 2);
    return x - u / (1 + x * u / 2);
}

// Wichura's algorithm AS 241 (PPND16), accurate to about 1 part in 10^16.
double wichuraQuantile(double p)
{
    static const double a[] = {3.3871328727963666080e0, 1.3314166789178437745e+2,
                               1.9715909503065514427e+3, 1.3731693765509461125e+4,
                               4.5921953931549871457e+4, 6.7265770927008700853e+4,
                               3.3430575583588128105e+4, 2.5090809287301226727e+3};
    static const double b[] = {1.0,                      4.2313330701600911252e+1,
                               6.8718700749205790830e+2, 5.3941960214247511077e+3,
                               2.1213794301586595867e+4, 3.9307895800092710610e+4,
                               2.8729085735721942674e+4, 5.2264952788528545610e+3};
    static const double c[] = {1.42343711074968357734e0,  4.63033784615654529590e0,
                               5.76949722146069140550e0,  3.64784832476320460504e0,
                               1.27045825245236838258e0,  2.41780725177450611770e-1,
                               2.27238449892691845833e-2, 7.74545014278341407640e-4};
    static const double d[] = {1.0,                       2.05319162663775882187e0,
                               1.67638483018380384940e0,  6.89767334985100004550e-1,
                               1.48103976427480074590e-1, 1.51986665636164571966e-2,
                               5.47593808499534494600e-4, 1.05075007164441684324e-9};
    static const double e[] = {6.65790464350110377720e0,  5.46378491116411436990e0,
                               1.78482653991729133580e0,  2.96560571828504891230e-1,
                               2.65321895265761230930e-2, 1.24266094738807843860e-3,
                               2.71155556874348757815e-5, 2.01033439929228813265e-7};
    static const double f[] = {1.0,                       5.99832206555887937690e-1,
                               1.36929880922735805310e-1, 1.48753612908506148525e-2,
                               7.86869131145613259100e-4, 1.84631831751005468180e-5,
                               1.42151175831644588870e-7, 2.04426310338993978564e-15};
    // The ratio of two degree-7 polynomials in r, highest coefficient last.
    const auto ratio = [](const double *top, const double *bottom, double r) {
        // Evaluates both polynomials by Horner's rule in one loop. That is why b, d and f spell
        // out their constant term 1.0, so that all arrays have eight entries.
        double n = top[7], m = bottom[7];
        for (int i = 6; i >= 0; --i) {
            n = n * r + top[i];
            m = m * r + bottom[i];
        }
        return n / m;
    };
    const double q = p - 0.5;
    // The central range, where 0.180625 is 0.425 squared, so the argument of the ratio runs from
    // 0.180625 at the centre down to 0 at the border. The factor q makes the result odd about p =
    // 0.5, where it is 0.
    if (std::fabs(q) <= 0.425) {
        return q * ratio(a, b, 0.180625 - q * q);
    }
    // Takes the smaller of the two tail probabilities; the sign is put back in the return. An r of
    // 5 corresponds to a tail of e^-25, about 1.4e-11, beyond which the second pair of polynomials
    // takes over.
    double r = std::sqrt(-std::log(q < 0 ? p : 1 - p));
    const double x = r <= 5 ? ratio(c, d, r - 1.6) : ratio(e, f, r - 5);
    return q < 0 ? -x : x;
}

void normalStandardInverse(Datum *args, int, kyrma::Allocator *allocator)
{
    if (!coerce(args, 0, Datum::e_DOUBLE, allocator)) {
        return;
    }
    const double p = args[0].theDouble();
    // The negated form also rejects NaN. The ends 0 and 1 are excluded because their quantiles are
    // infinite.
    if (!(p > 0 && p < 1)) {
        args[0] = ValueUtil::makeError(Value::e_NUM);
        return;
    }
    args[0] = ValueUtil::makeDouble(acklamQuantile(p));
}

void normalInverse(Datum *args, int, kyrma::Allocator *allocator)
{
    if (!coerceAll(args, 3, Datum::e_DOUBLE, allocator)) {
        return;
    }
    const double p         = args[0].theDouble();
    const double mean      = args[1].theDouble();
    const double deviation = args[2].theDouble();
    if (!(p > 0 && p < 1) || !(deviation > 0)) {
        args[0] = ValueUtil::makeError(Value::e_NUM);
        return;
    }
    // Scales the standard quantile. normsinv uses the other algorithm, so it need not agree to the
    // last bit with norminv for mean 0 and deviation 1.
    args[0] = ValueUtil::makeDouble(wichuraQuantile(p) * deviation + mean);
}

// A row holds a name, an argument count and a handler. A function that accepts several counts has
// one row per count, as the fuzzy ones do, and "%" and "trunc" even change their handler with it.
// The rows with -1 belong to partial, which takes any count. Names may share a handler, as "^",
// "pow" and "power" do.
const FunctionRecord k_MATH_RECORDS[] = {
    {"%", 1, &decimalOrDouble<&decimalPercent, &percentOf>},
    {"%", 2, &modulo},
    {"^", 2, &power},
    {"intadd", 2, &integer64<e_ADD>},
    {"intsub", 2, &integer64<e_SUBTRACT>},
    {"intmul", 2, &integer64<e_MULTIPLY>},
    {"intneg", 1, &integerNegate},
    {"intdiv", 2, &integerDivide},
    {"bitand", 2, &integer64<e_AND>},
    {"bitor", 2, &integer64<e_OR>},
    {"bitxor", 2, &integer64<e_XOR>},
    {"abs", 1, &decimalOrDouble<&absolute, &plainAbs>},
    {"ceiling", 2, &toMultiple<true>},
    {"combin", 2, &combinations},
    {"even", 1, &even},
    {"fact", 1, &factorial},
    {"floor", 2, &toMultiple<false>},
    {"int", 1, &decimalOrDouble<&decimalFloor, &plainFloor>},
    {"isinf", 1, &isInfinite},
    {"lshift", 2, &bitShift<true>},
    {"mod", 2, &modulo},
    {"odd", 1, &odd},
    {"partialprod", -1, &partial<false>},
    {"partialsum", -1, &partial<true>},
    {"pow", 2, &power},
    {"power", 2, &power},
    {"quotient", 2, &quotient},
    {"real", 1, &real},
    {"round", 2, &roundTo<e_NEAREST>},
    {"rounddown", 2, &roundTo<e_DOWN>},
    {"roundup", 2, &roundTo<e_UP>},
    {"rshift", 2, &bitShift<false>},
    {"sign", 1, &unary<&sign>},
    {"sqrt", 1, &squareRoot},
    {"trunc", 1, &truncate},
    {"trunc", 2, &roundTo<e_DOWN>},
    {"fma", 3, &fusedMultiplyAdd},
    {"fuzzycmp", 2, &fuzzy<e_CMP>},
    {"fuzzycmp", 3, &fuzzy<e_CMP>},
    {"fuzzycmp", 4, &fuzzy<e_CMP>},
    {"fuzzyeq", 2, &fuzzy<e_EQ>},
    {"fuzzyeq", 3, &fuzzy<e_EQ>},
    {"fuzzyeq", 4, &fuzzy<e_EQ>},
    {"fuzzyge", 2, &fuzzy<e_GE>},
    {"fuzzyge", 3, &fuzzy<e_GE>},
    {"fuzzyge", 4, &fuzzy<e_GE>},
    {"fuzzygt", 2, &fuzzy<e_GT>},
    {"fuzzygt", 3, &fuzzy<e_GT>},
    {"fuzzygt", 4, &fuzzy<e_GT>},
    {"fuzzyle", 2, &fuzzy<e_LE>},
    {"fuzzyle", 3, &fuzzy<e_LE>},
    {"fuzzyle", 4, &fuzzy<e_LE>},
    {"fuzzylt", 2, &fuzzy<e_LT>},
    {"fuzzylt", 3, &fuzzy<e_LT>},
    {"fuzzylt", 4, &fuzzy<e_LT>},
    {"fuzzyne", 2, &fuzzy<e_NE>},
    {"fuzzyne", 3, &fuzzy<e_NE>},
    {"fuzzyne", 4, &fuzzy<e_NE>},
    {"acos", 1, &unary<&plainAcos>},
    {"acosh", 1, &unary<&arcCosh>},
    {"asin", 1, &unary<&plainAsin>},
    {"asinh", 1, &unary<&arcSinh>},
    {"atan", 1, &unary<&plainAtan>},
    {"atanh", 1, &unary<&arcTanh>},
    {"atan2", 2, &arcTangent2},
    {"cos", 1, &unary<&plainCos>},
    {"cosh", 1, &unary<&plainCosh>},
    {"degrees", 1, &unary<&degrees>},
    {"exp", 1, &unary<&plainExp>},
    {"ln", 1, &logarithm<&plainLog>},
    {"log", 2, &logBase},
    {"log10", 1, &logarithm<&plainLog10>},
    {"pi", 0, &pi},
    {"radians", 1, &unary<&radians>},
    {"sin", 1, &unary<&plainSin>},
    {"sinh", 1, &unary<&plainSinh>},
    {"tan", 1, &unary<&plainTan>},
    {"tanh", 1, &unary<&plainTanh>},
    {"normdist", 3, &normalDistribution},
    {"normdist", 4, &normalDistribution},
    {"normsdist", 1, &normalStandardDistribution},
    {"norminv", 3, &normalInverse},
    {"normsinv", 1, &normalStandardInverse},
};
// The table size is also a constant of the class, so adding or removing a row fails to compile
// until k_SIZE is changed with it.
static_assert(sizeof k_MATH_RECORDS / sizeof *k_MATH_RECORDS == MathBuiltins::k_SIZE);

}  // close unnamed namespace
}  // close namespace mathbuiltins_detail

const FunctionRecord *MathBuiltins::records()
{
    return mathbuiltins_detail::k_MATH_RECORDS;
}

kemdfp::Decimal64 *MathBuiltins::decimalMultiply(kemdfp::Decimal64 *out,
                                                 kemdfp::Decimal64  x,
                                                 kemdfp::Decimal64  y)
{
    // The flags end here, so a caller learns of an inexact or overflowed product only from the
    // value. decimalDivide works alike and makes no separate case of a zero y.
    unsigned flags = 0;
    *out           = kemdfp::DecimalCore::multiply(x, y, &flags);
    return out;
}

kemdfp::Decimal64 *MathBuiltins::decimalDivide(kemdfp::Decimal64 *out,
                                               kemdfp::Decimal64  x,
                                               kemdfp::Decimal64  y)
{
    unsigned flags = 0;
    *out           = kemdfp::DecimalCore::divide(x, y, &flags);
    return out;
}

double MathBuiltins::erfc(double z)
{
    // The Chebyshev approximation of Numerical Recipes (third edition),
    // 28 coefficients.
    static const double k_COEFFICIENTS[28] = {
        -1.3026537197817094,   6.4196979235649026e-1, 1.9476473204185836e-2,
        -9.561514786808631e-3, -9.46595344482036e-4,  3.66839497852761e-4,
        4.2523324806907e-5,    -2.0278578112534e-5,   -1.624290004647e-6,
        1.303655835580e-6,     1.5626441722e-8,       -8.5238095915e-8,
        6.529054439e-9,        5.059343495e-9,        -9.91364156e-10,
        -2.27365122e-10,       9.6467911e-11,         2.394038e-12,
        -6.886027e-12,         8.94487e-13,           3.13092e-13,
        -1.12708e-13,          3.81e-16,              7.106e-15,
        -1.523e-15,            -9.4e-17,              1.21e-16,
        -2.8e-17};
    if (std::isnan(z)) {
        return z;
    }
    if (z < 0) {
        // The approximation below holds for z of 0 or more; negative values use the symmetry
        // erfc(-z) = 2 - erfc(z). The recursion is one level deep, as -z is then positive.
        return 2 - erfc(-z);
    }
    // Maps z from 0 to infinity onto t from 1 down to 0, and y is twice the Chebyshev variable,
    // running from 2 to -2. An infinite z gives t = 0 and a result of 0.
    const double t = 2 / (2 + z);
    const double y = 4 * t - 2;
    double       d = 0, dd = 0;
    // Clenshaw's recurrence sums the series from the highest coefficient down without computing
    // the polynomials themselves. The old d has to be saved before it is replaced, since it
    // becomes dd. Coefficient 0 is left to the last line, where it enters with half its weight.
    for (int j = 27; j > 0; --j) {
        const double previous = d;
        d  = y * d - dd + k_COEFFICIENTS[j];
        dd = previous;
    }
    return t * std::exp(-z * z + 0.5 * (k_COEFFICIENTS[0] + y * d) - dd);
}

kemd::Datum MathBuiltins::partialFold(const Sequence   &sequence,
                                bool              sum,
                                kyrma::Allocator *allocator)
{
    const int size   = sequence.size();
    Tuple    *result = Tuple::make(size, allocator);
    // The neutral element of the operation, which is also what leading NIL elements yield in the
    // result.
    double    value  = sum ? 0 : 1;
    for (int i = 0; i < size; ++i) {
        kemd::Datum element;
        sequence.at(&element, i, allocator);
        // A NIL element does not change the running value but still gets a place in the result, so
        // input and output have the same length: the sums of 1, NIL, 2 are 1, 1, 3.
        if (element.type() != kemd::Datum::e_NIL) {
            kemd::Datum error;
            if (!ValueUtil::toNumber(&error, &element, kemd::Datum::e_DOUBLE,
                                     allocator)) {
                // The first element that is not a number ends the fold, and its error replaces the
                // whole result; the partly filled tuple is not returned.
                return error;
            }
            value = sum ? value + element.theDouble() : value * element.theDouble();
        }
        result->elements()[i] = ValueUtil::makeDouble(value);
    }
    return Tuple::value(result);
}

}  // namespace jatx
