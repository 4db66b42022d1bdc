#include <tuzr_localfunctions.h>

#include <ryhqiv_clockvariables.h>

#include <jatx_simpleresolver.h>
#include <jatx_valueutil.h>

#include <kemd_datum.h>
#include <kemd_manageddatum.h>
#include <kemdfp_decimalcore.h>
#include <kemt_datetime.h>

#include <cmath>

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
    bool      decimal = false;
    Decimal64 x, s;
    double    dx = 0, ds = 0;
};

bool prepare(Arguments *out, kemd::Datum *args, kyrma::Allocator *allocator)
{
    if (args[0].type() == kemd::Datum::e_DECIMAL64 && isDecimalScale(args[1])) {
        out->decimal = true;
        out->x       = args[0].theDecimal64();
        out->s       = toDecimal(args[1]);
        return true;
    }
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
    if (a.ds == 0) {
        args[0] = up || a.dx == 0 ? kemd::Datum::createDouble(0)
                                  : errorDatum(k_DIV_ZERO, allocator);
        return;
    }
    const Decimal64 x = DecimalCore::fromDouble(a.dx);
    const Decimal64 s = DecimalCore::fromDouble(a.ds);
    Decimal64 q = DecimalCore::divide(x, s, &flags);
    q = up ? DecimalCore::ceil(q, &flags) : DecimalCore::floor(q, &flags);
    args[0] = kemd::Datum::createDouble(
            DecimalCore::toBinary64(DecimalCore::multiply(q, s, &flags), &flags));
}

// ---- ROUND, ROUNDDOWN and ROUNDUP

enum RoundMode { e_NEAREST, e_DOWN, e_UP };

// The digits count saturated into an int: false for NaN.
bool digitsOf(int *digits, double value)
{
    if (std::isnan(value)) {
        return false;
    }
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

Decimal64 roundDecimal(Decimal64 x, int digits, RoundMode mode)
{
    unsigned        flags = 0;
    const Decimal64 u     = DecimalCore::scale(DecimalCore::fromInt(1), digits,
                                               &flags);
    const bool      negative = isNegative(x);
    Decimal64       m = DecimalCore::multiply(negative ? DecimalCore::negate(x)
                                                       : x,
                                              u, &flags);
    const Decimal64 f = DecimalCore::floor(m, &flags);
    switch (mode) {
      case e_NEAREST: {
        const Decimal64 half = DecimalCore::scale(DecimalCore::fromInt(5), -1,
                                                  &flags);
        m = DecimalCore::floor(DecimalCore::add(m, half, &flags), &flags);
      } break;
      case e_DOWN:
        m = f;
        break;
      case e_UP:
        if (DecimalCore::quietLess(f, m, &flags) == 1) {
            m = DecimalCore::add(f, DecimalCore::fromInt(1), &flags);
        }
        break;
    }
    m = DecimalCore::divide(m, u, &flags);
    return negative ? DecimalCore::negate(m) : m;
}

void roundTo(kemd::Datum *args, kyrma::Allocator *allocator, RoundMode mode)
{
    Arguments a;
    if (!prepare(&a, args, allocator)) {
        return;
    }
    unsigned flags = 0;
    int      digits;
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
    const Decimal64 r = roundDecimal(DecimalCore::fromDouble(a.dx), digits, mode);
    args[0] = kemd::Datum::createDouble(DecimalCore::toBinary64(r, &flags));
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
    auto clockFunction = [clock](ClockField field) {
        return [clock, field](kemd::Datum *args, int, kyrma::Allocator *allocator) {
            readClock(clock, field, args, allocator);
        };
    };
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
