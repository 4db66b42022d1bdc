/*
 * Implements clock, significance and digit-rounding functions for an expression resolver. Each
 * takes its arguments in an array and leaves its result, or an error value, in args[0]. Rounding
 * is done in decimal, so that a double such as 1.005 rounds as it is written rather than as its
 * binary value. For doubles, roundTo first tries roundQuickly, which works in integers and
 * declines what it can't decide exactly, and then falls back on roundAsDecimal. install registers
 * all the functions under their expression names.
 */
#include <tuzr_localfunctions.h>

#include <ryhqiv_clockvariables.h>

#include <jatx_simpleresolver.h>
#include <jatx_valueutil.h>

#include <kemd_datum.h>
#include <kemd_manageddatum.h>
#include <kemdfp_decimalcore.h>
#include <kemt_datetime.h>

#include <array>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>

namespace tuzr {
namespace {

using kemdfp::Decimal64;
using kemdfp::DecimalCore;

enum { k_DIV_ZERO = 2, k_NUM = 3, k_NA = 4 };

const int k_MAX_DIGITS = 308;

kemd::Datum errorDatum(int code, kyrma::Allocator *allocator)
{
    return kemd::Datum::createError(code, {}, allocator);
}

// ---- clock

enum ClockField { e_DATE, e_DATETIME, e_TIME };

// The result goes into args[0] although these functions are registered with no arguments, so the
// caller must supply at least one slot.
void readClock(LocalFunctions::CurrentTimeVariable *clock,
               ClockField                            field,
               kemd::Datum                         *args,
               kyrma::Allocator                    *allocator)
{
    if (!clock) {
        args[0] = errorDatum(k_NA, allocator);
        return;
    }
    kemd::ManagedDatum now(allocator);
    clock->evaluate(&now, nullptr, 0);
    // The type is checked before theDatetime is read, because the clock may deliver something
    // else.
    if (now.datum().type() != kemd::Datum::e_DATETIME) {
        args[0] = now.release();  // an error of the clock, passed on
        return;
    }
    const kemt::Datetime datetime = now.datum().theDatetime();
    switch (field) {
      case e_DATE:     args[0] = kemd::Datum::createDate(datetime.date()); break;
      case e_TIME:     args[0] = kemd::Datum::createTime(datetime.time()); break;
      case e_DATETIME: args[0] = now.release(); break;
    }
}

// ---- rounding arguments

bool isDecimalScale(const kemd::Datum &value)
{
    switch (value.type()) {
      case kemd::Datum::e_INTEGER:
      case kemd::Datum::e_DOUBLE:
      case kemd::Datum::e_INTEGER64:
      case kemd::Datum::e_DECIMAL64:
        return true;
      default:
        return false;
    }
}

// prepare calls this only after isDecimalScale has accepted the type, so the signalling NaN is
// just a fallback.
Decimal64 toDecimal(const kemd::Datum &value)
{
    unsigned flags = 0;
    switch (value.type()) {
      case kemd::Datum::e_INTEGER:
        return DecimalCore::fromInt(value.theInteger());
      case kemd::Datum::e_INTEGER64:
        return DecimalCore::fromInt64(value.theInteger64(), &flags);
      case kemd::Datum::e_DOUBLE:
        return DecimalCore::fromDouble(value.theDouble());
      case kemd::Datum::e_DECIMAL64:
        return value.theDecimal64();
      default:
        return DecimalCore::parse("sNaN", &flags);
    }
}

// Arguments of a rounding call: the decimal path keeps x and s as
// decimals; the double path converts both to doubles (false with the
// conversion's error in args[0] when that fails).
struct Arguments {
    // Selects the valid pair: x and s when true, dx and ds when false. The other pair keeps its
    // defaults.
    bool      decimal = false;
    Decimal64 x, s;
    double    dx = 0, ds = 0;
};

bool prepare(Arguments *out, kemd::Datum *args, kyrma::Allocator *allocator)
{
    // The first argument decides the path. A decimal x with a text s such as "2" fails this test
    // and goes through doubles, so its result is a double as well.
    if (args[0].type() == kemd::Datum::e_DECIMAL64 && isDecimalScale(args[1])) {
        out->decimal = true;
        out->x       = args[0].theDecimal64();
        out->s       = toDecimal(args[1]);
        return true;
    }
    // The value is converted in place in args[i], while args[0] receives the error. An argument
    // that is already a double skips the conversion.
    for (int i = 0; i < 2; ++i) {
        if (args[i].type() != kemd::Datum::e_DOUBLE
         && !jatx::ValueUtil::toNumber(&args[0], &args[i],
                                       kemd::Datum::e_DOUBLE, allocator)) {
            return false;
        }
    }
    out->dx = args[0].theDouble();
    out->ds = args[1].theDouble();
    return true;
}

// Negative zero and NaN both give false: neither compares less than zero.
bool isNegative(Decimal64 x)
{
    unsigned flags = 0;
    return DecimalCore::quietLess(x, Decimal64(), &flags) == 1;
}

bool isZero(Decimal64 x)
{
    unsigned flags = 0;
    return DecimalCore::quietEqual(x, Decimal64(), &flags) == 1;
}

// ---- CEILING and FLOOR

void significance(kemd::Datum *args, kyrma::Allocator *allocator, bool up)
{
    Arguments a;
    if (!prepare(&a, args, allocator)) {
        return;
    }
    unsigned flags = 0;
    if (a.decimal) {
        // A negative product means that the signs differ, which is an error for both functions. A
        // zero on either side passes.
        if (isNegative(DecimalCore::multiply(a.x, a.s, &flags))) {
            args[0] = errorDatum(k_NUM, allocator);
        }
        else if (isZero(a.s)) {
            args[0] = kemd::Datum::createDouble(0);
        }
        else {
            Decimal64 q = DecimalCore::divide(a.x, a.s, &flags);
            q = up ? DecimalCore::ceil(q, &flags) : DecimalCore::floor(q, &flags);
            args[0] = kemd::Datum::createDecimal64(
                               DecimalCore::multiply(q, a.s, &flags), allocator);
        }
        return;
    }
    if (a.dx * a.ds < 0) {
        args[0] = errorDatum(k_NUM, allocator);
        return;
    }
    // A zero s is settled before the division: CEILING gives 0 for any x, while FLOOR gives 0 for
    // x = 0 and a division error otherwise.
    if (a.ds == 0) {
        args[0] = up || a.dx == 0 ? kemd::Datum::createDouble(0)
                                  : errorDatum(k_DIV_ZERO, allocator);
        return;
    }
    // The quotient is taken in decimal because 0.3 / 0.1 in doubles is just below 3, and FLOOR
    // would then return 0.2 instead of 0.3.
    const Decimal64 x = DecimalCore::fromDouble(a.dx);
    const Decimal64 s = DecimalCore::fromDouble(a.ds);
    Decimal64 q = DecimalCore::divide(x, s, &flags);
    q = up ? DecimalCore::ceil(q, &flags) : DecimalCore::floor(q, &flags);
    args[0] = kemd::Datum::createDouble(
            DecimalCore::toBinary64(DecimalCore::multiply(q, s, &flags), &flags));
}

// ---- ROUND, ROUNDDOWN and ROUNDUP

typedef LocalFunctions::RoundMode RoundMode;
// Short names for the switches below. Each mode acts on a magnitude, so down means toward zero and
// up away from it.
const RoundMode e_NEAREST = LocalFunctions::e_NEAREST;
const RoundMode e_DOWN    = LocalFunctions::e_DOWN;
const RoundMode e_UP      = LocalFunctions::e_UP;

// 10^0 .. 10^19, every power of ten a 64-bit word holds.
constexpr std::array<std::uint64_t, 20> k_POWERS_OF_TEN = [] {
    std::array<std::uint64_t, 20> powers{};
    powers[0] = 1;
    for (std::size_t i = 1; i < powers.size(); ++i) {
        powers[i] = powers[i - 1] * 10;
    }
    return powers;
}();

// `value` * 10^shift rounded as the mode says to an integer: `value`
// scaled up when `shift` >= 0, else divided by 10^-shift (at most 16
// places, so that the half added by the nearest mode is exact in decimal
// too).  False when the result could leave 53 bits.
bool roundScaled(std::uint64_t *result, std::uint64_t value, int shift, RoundMode mode)
{
    if (shift >= 0) {
        // The shift test comes first because it also keeps the table index in range. Dividing the
        // limit, rather than multiplying the value, avoids overflow.
        if (shift > 15 || value > (1ULL << 53) / k_POWERS_OF_TEN[shift]) {
            return false;
        }
        *result = value * k_POWERS_OF_TEN[shift];
        return true;
    }
    if (shift < -16) {
        return false;
    }
    // A negative shift makes p at least 10, hence even, so p / 2 is an exact half. For 1005000000
    // and shift -7, p is 10^7: nearest gives 1010000000 / 10^7 = 101, down gives 100 and up gives
    // 101.
    const std::uint64_t p = k_POWERS_OF_TEN[-shift];
    switch (mode) {
      case e_NEAREST: *result = (value + p / 2) / p; break;
      case e_DOWN: *result = value / p; break;
      default: *result = (value + p - 1) / p; break;
    }
    return *result <= (1ULL << 53);
}

// The decimal `fromDouble` makes of nonzero, finite `x` with |x| below
// 1e15: its coefficient (magnitude) and exponent.  False for an input the
// integers here do not decide exactly (|x| below 1e-5, a tie of the
// 15-digit form).
bool decimalOfDouble(std::uint64_t *coefficient, int *exponent, double x)
{
    // The scaled route: nine places, accepted as `fromDoubleScaled`
    // accepts them (its round trip is the correctly rounded quotient).
    if (x > -1000000.0 && x < 1000000.0) {
        // With |x| below 1e6 the scaled value stays within 1e15, so n converts back to a double
        // exactly.
        const double       c = x * 1000000000.0;
        const std::int64_t n = std::int64_t(c > 0 ? c + 0.5 : c - 0.5);
        const double integral = std::trunc(c);
        const double fraction = c - integral;
        // The round trip accepts values whose scaled form is slightly off an integer. For 1.005, c
        // falls just below 1005000000, but 1005000000 / 1e9 is the same double as x, so the
        // coefficient is 1005000000.
        if ((integral != 0 && fraction / integral < 1e-17) || fraction == 0
            || double(n) / 1000000000.0 == x) {
            *coefficient = std::uint64_t(n < 0 ? -n : n);
            *exponent    = -9;
            return *coefficient != 0;
        }
    }
    // Fifteen significant digits of the exact binary value.
    const std::uint64_t bits  = std::bit_cast<std::uint64_t>(std::fabs(x));
    // fabs has cleared the sign bit, so only the exponent field is left after the shift.
    const int           field = int(bits >> 52);
    if (field == 0) {
        return false;  // subnormal
    }
    // Restores the leading one bit that a normal double leaves implicit.
    const std::uint64_t mantissa = (bits & ((1ULL << 52) - 1)) | (1ULL << 52);
    const int           shift    = 1075 - field;  // |x| = mantissa / 2^shift
    // Keeps the shifts of the 128-bit values below in range.
    if (shift <= 0 || shift > 120) {
        return false;
    }
    // A first guess of the digits before the point, then the exact test.
    int k = 14 - int(std::floor((52 - shift) * 0.30102999566398120));
    // Looks for the k that makes |x| * 10^k a number with 15 digits before the point. For
    // 1234567.5 the shift is 32 and the guess k = 8, which gives 123456750000000 at once, with
    // exponent -8. A guess that misses moves by one place and is tested again.
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (k < 0 || k > 19) {
            return false;
        }
        // The mantissa has 53 bits and 10^19 fits in 64, so the product takes at most 117 bits and
        // is exact.
        const unsigned __int128 product = (unsigned __int128)mantissa * k_POWERS_OF_TEN[k];
        const unsigned __int128 whole   = product >> shift;
        if (whole < k_POWERS_OF_TEN[14]) {
            ++k;
            continue;
        }
        if (whole >= k_POWERS_OF_TEN[15]) {
            --k;
            continue;
        }
        // The bits dropped by the shift, compared with half a unit to round the last digit.
        const unsigned __int128 rest = product - (whole << shift);
        const unsigned __int128 half = (unsigned __int128)1 << (shift - 1);
        if (rest == half) {
            return false;  // a tie: the text conversion's rule decides
        }
        *coefficient = std::uint64_t(whole) + (rest > half ? 1 : 0);
        *exponent    = -k;
        return true;
    }
    return false;
}

// The digits count saturated into an int: false for NaN.
bool digitsOf(int *digits, double value)
{
    if (std::isnan(value)) {
        return false;
    }
    // Clamped before the cast, since converting a double outside the range of int is undefined. So
    // 1e300 becomes 308, and 2.9 becomes 2.
    if (value > k_MAX_DIGITS) {
        *digits = k_MAX_DIGITS;
    }
    else if (value < -k_MAX_DIGITS) {
        *digits = -k_MAX_DIGITS;
    }
    else {
        *digits = int(value);  // toward zero
    }
    return true;
}

// Scales the magnitude by u = 10^digits, rounds it to an integer and divides by u again. For 1234
// and -2 digits, u is 0.01 and m is 12.34, so nearest and down give 1200 and up gives 1300.
Decimal64 roundDecimal(Decimal64 x, int digits, RoundMode mode)
{
    unsigned        flags = 0;
    const Decimal64 u     = DecimalCore::scale(DecimalCore::fromInt(1), digits,
                                               &flags);
    // The sign is taken off here and put back at the end, which makes the modes symmetric around
    // zero: -2.5 to 0 digits gives -3 in nearest mode.
    const bool      negative = isNegative(x);
    Decimal64       m = DecimalCore::multiply(negative ? DecimalCore::negate(x)
                                                       : x,
                                              u, &flags);
    const Decimal64 f = DecimalCore::floor(m, &flags);
    switch (mode) {
      // Adding a half and taking the floor sends ties away from zero.
      case e_NEAREST: {
        const Decimal64 half = DecimalCore::scale(DecimalCore::fromInt(5), -1,
                                                  &flags);
        m = DecimalCore::floor(DecimalCore::add(m, half, &flags), &flags);
      } break;
      case e_DOWN:
        m = f;
        break;
      case e_UP:
        // Steps up only when the floor dropped something, so an exact multiple stays as it is.
        if (DecimalCore::quietLess(f, m, &flags) == 1) {
            m = DecimalCore::add(f, DecimalCore::fromInt(1), &flags);
        }
        break;
    }
    m = DecimalCore::divide(m, u, &flags);
    return negative ? DecimalCore::negate(m) : m;
}

}  // close unnamed namespace

// The general route, with no limit of its own on x or digits. Whatever roundQuickly declines ends
// up here.
double LocalFunctions::roundAsDecimal(double x, int digits, RoundMode mode)
{
    unsigned        flags = 0;
    const Decimal64 r     = roundDecimal(DecimalCore::fromDouble(x), digits, mode);
    return DecimalCore::toBinary64(r, &flags);
}

// Returns false, leaving the result unset, whenever the integers can't settle the answer, so the
// caller needs a fallback. For 1.005 to 2 digits, the coefficient 1005000000 and exponent -9 give
// a shift of -7, the integer 101 and the result 101 / 100 = 1.01.
bool LocalFunctions::roundQuickly(double *result, double x, int digits, RoundMode mode)
{
    // Up to 15 digits 10^digits is an exact double, which the final division relies on. The
    // comparison is negated so that a NaN is turned away with the large values.
    if (digits < 0 || digits > 15 || !(std::fabs(x) < 1e15)) {
        return false;  // NaN fails too
    }
    // Handled apart because decimalOfDouble requires a nonzero x.
    if (x == 0) {
        *result = 0.0;  // either zero rounds to +0
        return true;
    }
    std::uint64_t coefficient;
    int           exponent;
    std::uint64_t n;
    // The order matters: roundScaled reads the coefficient and exponent that decimalOfDouble sets
    // only on success.
    if (!decimalOfDouble(&coefficient, &exponent, x)
        || !roundScaled(&n, coefficient, exponent + digits, mode)) {
        return false;
    }
    // n / 10^digits correctly rounded: the division of two exact doubles.
    const double magnitude = double(n) / double(k_POWERS_OF_TEN[digits]);
    *result                = x < 0 ? -magnitude : magnitude;
    return true;
}

namespace {

// The result keeps the path of the first argument: decimal in, decimal out, and a double for
// everything else that converts.
void roundTo(kemd::Datum *args, kyrma::Allocator *allocator, RoundMode mode)
{
    Arguments a;
    if (!prepare(&a, args, allocator)) {
        return;
    }
    unsigned flags = 0;
    int      digits;
    // The digit count passes through a double on both paths, so fractions and huge counts are
    // treated alike. A NaN count is an error.
    if (!digitsOf(&digits,
                  a.decimal ? DecimalCore::toBinary64(a.s, &flags) : a.ds)) {
        args[0] = errorDatum(k_NUM, allocator);
        return;
    }
    if (a.decimal) {
        args[0] = kemd::Datum::createDecimal64(roundDecimal(a.x, digits, mode),
                                               allocator);
        return;
    }
    double rounded;
    // An infinite or NaN x is declined here too and takes the decimal route.
    if (!LocalFunctions::roundQuickly(&rounded, a.dx, digits, mode)) {
        rounded = LocalFunctions::roundAsDecimal(a.dx, digits, mode);
    }
    args[0] = kemd::Datum::createDouble(rounded);
}

}  // close unnamed namespace

void LocalFunctions::ceiling(kemd::Datum *args, int, kyrma::Allocator *allocator)
{
    significance(args, allocator, true);
}

void LocalFunctions::floor(kemd::Datum *args, int, kyrma::Allocator *allocator)
{
    significance(args, allocator, false);
}

void LocalFunctions::round(kemd::Datum *args, int, kyrma::Allocator *allocator)
{
    roundTo(args, allocator, e_NEAREST);
}

void LocalFunctions::roundDown(kemd::Datum *args, int, kyrma::Allocator *allocator)
{
    roundTo(args, allocator, e_DOWN);
}

void LocalFunctions::roundUp(kemd::Datum *args, int, kyrma::Allocator *allocator)
{
    roundTo(args, allocator, e_UP);
}

void LocalFunctions::install(jatx::SimpleResolver *resolver,
                             CurrentTimeVariable  *clock)
{
    // The lambdas copy the clock pointer, not the clock, so it must stay alive as long as the
    // resolver can call them. A null clock may be installed; the functions then return the k_NA
    // error.
    auto clockFunction = [clock](ClockField field) {
        return [clock, field](kemd::Datum *args, int, kyrma::Allocator *allocator) {
            readClock(clock, field, args, allocator);
        };
    };
    // DATE and TODAY are two names for one function, as are NOW and DATETIME, and NOWTIME and
    // TIME. The number is the argument count, and the two-argument functions read args[0] and
    // args[1] without checking it.
    resolver->addFunction("DATE", 0, clockFunction(e_DATE));
    resolver->addFunction("TODAY", 0, clockFunction(e_DATE));
    resolver->addFunction("NOW", 0, clockFunction(e_DATETIME));
    resolver->addFunction("DATETIME", 0, clockFunction(e_DATETIME));
    resolver->addFunction("NOWTIME", 0, clockFunction(e_TIME));
    resolver->addFunction("TIME", 0, clockFunction(e_TIME));
    resolver->addFunction("CEILING", 2, &LocalFunctions::ceiling);
    resolver->addFunction("FLOOR", 2, &LocalFunctions::floor);
    resolver->addFunction("ROUND", 2, &LocalFunctions::round);
    resolver->addFunction("ROUNDDOWN", 2, &LocalFunctions::roundDown);
    resolver->addFunction("ROUNDUP", 2, &LocalFunctions::roundUp);
}

}  // namespace tuzr
