/*
 * Rounds, truncates and divides numbers for worksheet formulas. A handler reads its operands,
 * leaves an error in the result when one does not fit, and otherwise sets the number and returns
 * 0. Rounding to digits or multiples goes through decimal64, here or by way of `MathUtil`, so that
 * 0.1 counts as a tenth; `odd`, `integer`, `mod` and `quotient` work in binary. The status flags
 * of the decimal operations are not looked at: zero and infinite values are recognized by their
 * class instead.
 */
#include <ryhzx_roundfunctions.h>

#include <ryhzx_argumentutil.h>
#include <ryhzx_numberutil.h>
#include <ryhzx_string.h>

#include <ryhzx_mathutil.h>
#include <ryhzx_stringutil.h>

#include <kemb_numericparseutil.h>
#include <kemdfp_decimalcore.h>

#include <cmath>
#include <cstdint>

namespace ryhzx {
namespace {

using kemdfp::Decimal64;
using kemdfp::DecimalCore;

// The decimal constants, parsed once.
Decimal64 decimalConstant(const char *text)
{
    unsigned flags = 0;
    return DecimalCore::parse(text, &flags);
}

Decimal64 decimalHalf()
{
    static const Decimal64 half = decimalConstant("0.5");
    return half;
}

// 10^k: "1.0" scaled; 0 below 1E-398 and infinite above 9.99E384.
Decimal64 decimalPowerOfTen(std::int32_t k)
{
    static const Decimal64 one = decimalConstant("1.0");
    unsigned               flags = 0;
    return DecimalCore::scale(one, k, &flags);
}

double toNumber(Decimal64 d)
{
    unsigned flags = 0;
    return DecimalCore::toBinary64(d, &flags);
}

bool isDecimalZero(Decimal64 d)
{
    const int ieeeClass = DecimalCore::ieeeClass(d);
    return ieeeClass == 5 || ieeeClass == 6;
}

bool isDecimalFinite(Decimal64 d)
{
    // The range includes the classes 5 and 6, so a zero is finite too.
    const int ieeeClass = DecimalCore::ieeeClass(d);
    return ieeeClass >= 3 && ieeeClass <= 8;
}

// `magnitude` with the sign of `x` (negated when x < 0).
double withSignOf(double x, double magnitude)
{
    // An `x` of -0.0 or NaN is not below 0 and leaves `magnitude` as it is.
    return x < 0 ? -magnitude : magnitude;
}

// floor(x / s) x s in decimal64.
double decimalFloorMultiple(double x, double s)
{
    // Requires s other than 0, which the `floor` handler ensures. 0.3 and 0.1 divide to exactly 3
    // in decimal and give 0.3, where binary division gives 2.9999999999999996 and a floor of 2.
    // Two negative operands move toward zero: -7 and -2 give 3.5, then 3, then -6.
    unsigned        flags       = 0;
    const Decimal64 significance = DecimalCore::fromDouble(s);
    const Decimal64 quotient =
        DecimalCore::divide(DecimalCore::fromDouble(x), significance, &flags);
    return toNumber(DecimalCore::multiply(DecimalCore::floor(quotient, &flags),
                                          significance, &flags));
}

// x rounded half away from zero to `k` decimal digits.
double decimalRound(double x, std::int32_t k)
{
    // Works on |x|, so that adding a half and taking the floor moves halves away from zero; the
    // sign comes back at the end. -2.5 with k = 0 goes through 2.5, 3.0 and 3 to -3. A negative k
    // rounds before the point: 1250 with k = -2 scales to 12.5, then 13, then 1300.
    unsigned        flags     = 0;
    const Decimal64 magnitude = DecimalCore::fromDouble(std::fabs(x));
    const Decimal64 scale     = decimalPowerOfTen(k);
    if (isDecimalZero(scale)) {
        return withSignOf(x, 0.0);   // every |x| rounds to 0 (not 0 / 0)
    }
    const Decimal64 scaled = DecimalCore::multiply(magnitude, scale, &flags);
    if (isDecimalFinite(magnitude) && !isDecimalFinite(scaled)) {
        // More digits than decimal64 reaches: the number stays.
        return withSignOf(x, toNumber(magnitude));
    }
    const Decimal64 rounded = DecimalCore::floor(
        DecimalCore::add(scaled, decimalHalf(), &flags), &flags);
    return withSignOf(x, toNumber(DecimalCore::divide(rounded, scale, &flags)));
}

// x rounded away from zero to `k` (below 15) decimal digits.
double decimalRoundUp(double x, std::int32_t k)
{
    unsigned        flags     = 0;
    const Decimal64 magnitude = DecimalCore::fromDouble(std::fabs(x));
    const Decimal64 scale     = decimalPowerOfTen(k);
    if (isDecimalZero(scale)) {
        // Up to 10^-k, beyond every decimal64, unless x is 0.
        return withSignOf(x, isDecimalZero(magnitude) ? 0.0 : HUGE_VAL);
    }
    // For a finite x the product stays finite with k below 15: even 1.8E308 times 1E14 is far
    // below 9.99E384. `decimalRound` has no such bound and must test for it.
    Decimal64 scaled = DecimalCore::multiply(magnitude, scale, &flags);
    // Only a value with a fraction left is stepped up: 1.2 with k = 1 scales to exactly 12 and
    // stays, while 1.21 scales to 12.1, is raised, and the floor below drops its fraction. A NaN
    // compares as not less and passes through.
    if (DecimalCore::quietLess(DecimalCore::floor(scaled, &flags), scaled,
                               &flags)) {
        ryhzx::MathUtil::decimalIncrement(&scaled);
    }
    return withSignOf(x, toNumber(DecimalCore::divide(
                             DecimalCore::floor(scaled, &flags), scale,
                             &flags)));
}

// Reads x and the significance s of "ceiling" and "floor", which must not
// be of opposite signs.
bool readMultipleOperands(double *x, double *s, RYHZX_CALL_PARAMETERS)
{
    if (!HandlerUtil::getTwoNumbers(x, s, result, name, details, arguments,
                                    count, runtime)) {
        return false;
    }
    // A zero operand passes this test, so s can be 0 when the function returns true.
    if (*x * *s < 0) {
        HandlerUtil::raise(result, name, details, arguments, count, runtime,
                           "Sign mismatch between the arguments.");
        return false;
    }
    return true;
}

// Reads argument 0 of "int" as a number, a text's number or a logical.
bool readIntegerOperand(double *value, RYHZX_CALL_PARAMETERS)
{
    // Three kinds are tried in turn. A failed attempt can leave its error in `*result`; the final
    // message, or the caller's `setNumber` after a later success, overwrites it.
    if (ArgumentUtil::getNumber(value, result, 0, name, details, arguments,
                                count, runtime)) {
        return true;
    }
    string text;
    if (ArgumentUtil::getText(&text, result, 0, name, details, arguments,
                              count, runtime)) {
        ryhzx::StringUtil::trimBlanks(&text);
        const char *end = nullptr;
        // The number must take up the whole trimmed text: " 12 " is read as 12, while "12x" stops
        // before the end and is refused.
        if (kemb::NumericParseUtil::parseDouble(&end, value, text.data()) != 0
            || end != text.data() + text.length()) {
            HandlerUtil::raise(result, name, details, arguments, count,
                               runtime,
                               "could not parse string to numeric value");
            return false;
        }
        return true;
    }
    bool truth;
    if (ArgumentUtil::getLogical(&truth, result, 0, name, details, arguments,
                                 count, runtime)) {
        *value = truth ? 1 : 0;
        return true;
    }
    HandlerUtil::raise(result, name, details, arguments, count, runtime,
                       "int() accepts a numeric, string, and bool argument");
    return false;
}

// "rounddown" and "trunc" once x and the digits are read.
int truncateToDigits(double           x,
                     double           digits,
                     Value           *result,
                     const char      *name,
                     bool             details,
                     ryhzx::Runtime *runtime)
{
    double truncated = 0;
    if (ryhzx::MathUtil::decimalTruncate(&truncated, x, digits) != 0) {
        return HandlerUtil::raiseBare(result, name, details, runtime,
                                      "bad value");
    }
    result->setNumber(truncated);
    return 0;
}

}  // namespace

RYHZX_HANDLER(RoundFunctions, ceiling)
{
    double x, s;
    if (!readMultipleOperands(&x, &s, result, name, details, arguments, count,
                              runtime)) {
        return -1;
    }
    result->setNumber(ryhzx::MathUtil::decimalCeilingMultiple(x, s));
    return 0;
}

RYHZX_HANDLER(RoundFunctions, floor)
{
    double x, s;
    if (!readMultipleOperands(&x, &s, result, name, details, arguments, count,
                              runtime)) {
        return -1;
    }
    // Must come before the test of s, so that a significance of 0 is accepted when x is 0 too.
    if (x == 0) {
        result->setNumber(0);
        return 0;
    }
    if (s == 0) {
        return HandlerUtil::raise(
            result, name, details, arguments, count, runtime,
            "Significance may not be zero if the number is not also zero. "
            "This leads to a divide by zero.");
    }
    result->setNumber(decimalFloorMultiple(x, s));
    return 0;
}

RYHZX_HANDLER(RoundFunctions, even)
{
    double x;
    if (!ArgumentUtil::getNumber(&x, result, 0, name, details, arguments,
                                 count, runtime)) {
        return -1;
    }
    // The multiple has the sign of x, so the quotient is not negative and its ceiling leads away
    // from zero: 3 gives 4 and -3 gives -4. With 2 for both signs, -3 would go to -2.
    result->setNumber(
        ryhzx::MathUtil::decimalCeilingMultiple(x, x < 0 ? -2 : 2));
    return 0;
}

RYHZX_HANDLER(RoundFunctions, odd)
{
    double x;
    if (!ArgumentUtil::getNumber(&x, result, 0, name, details, arguments,
                                 count, runtime)) {
        return -1;
    }
    // In 64 bits: the step past the truncation cannot overflow.
    const std::int64_t t          = NumberUtil::toInt32(x);
    // A fraction cut off moves c one further from zero, then an even c moves once more: 1.5 goes
    // through 1 and 2 to 3. Whole numbers take the second step only: 2 gives 3, 0 gives 1, -2
    // gives -3.
    const bool         fractional = x != std::trunc(x);   // NaN too
    std::int64_t       c;
    if (x < 0) {
        c = fractional ? t - 1 : t;
        // Works for negative c as well: the remainder of an odd one is -1, not 0.
        if (c % 2 == 0) {
            --c;
        }
    }
    else {
        c = fractional ? t + 1 : t;
        if (c % 2 == 0) {
            ++c;
        }
    }
    result->setNumber(double(c));
    return 0;
}

RYHZX_HANDLER(RoundFunctions, integer)
{
    double value;
    if (!readIntegerOperand(&value, result, name, details, arguments, count,
                            runtime)) {
        return -1;
    }
    // Rounds down, not toward zero: -2.5 gives -3.
    result->setNumber(std::floor(value));
    return 0;
}

RYHZX_HANDLER(RoundFunctions, round)
{
    // Only values that are numbers already are accepted; arguments past the second are ignored.
    if (count < 2 || arguments[0].kind() != Value::e_NUMBER
        || arguments[1].kind() != Value::e_NUMBER) {
        return HandlerUtil::raise(result, name, details, arguments, count,
                                  runtime, "Arguments to round must be real");
    }
    // The digits are truncated to a whole number: 1.9 rounds to one digit, where `roundup` refuses
    // such a value.
    const double x = arguments[0].number();
    result->setNumber(
        decimalRound(x, NumberUtil::toInt32(arguments[1].number())));
    return 0;
}

RYHZX_HANDLER(RoundFunctions, rounddown)
{
    double x, digits;
    if (!HandlerUtil::getTwoNumbers(&x, &digits, result, name, details,
                                    arguments, count, runtime)) {
        return -1;
    }
    return truncateToDigits(x, digits, result, name, details, runtime);
}

RYHZX_HANDLER(RoundFunctions, trunc)
{
    if (count != 1 && count != 2) {
        return HandlerUtil::raiseBare(result, name, details, runtime,
                                      "trunc(): needs 1 or 2 arguments");
    }
    double x;
    if (!ArgumentUtil::getNumber(&x, result, 0, name, details, arguments,
                                 count, runtime)) {
        return -1;
    }
    double digits = 0;
    // An unreadable second argument counts as 0 digits and raises nothing. `truncateToDigits`
    // writes `*result` in both of its outcomes, which is what overwrites the error.
    if (count == 2
        && !ArgumentUtil::getNumber(&digits, result, 1, name, details,
                                    arguments, count, runtime)) {
        digits = 0;   // the read's error is overwritten below
    }
    return truncateToDigits(x, digits, result, name, details, runtime);
}

RYHZX_HANDLER(RoundFunctions, roundup)
{
    double x, digits;
    if (!HandlerUtil::getTwoNumbers(&x, &digits, result, name, details,
                                    arguments, count, runtime)) {
        return -1;
    }
    const std::int32_t k = NumberUtil::toInt32(digits);
    // Catches fractions (2.5 comes back as 2), digits beyond 32 bits and NaN, which equals
    // nothing. The message is empty and `details` is off, whatever the caller asked for.
    if (double(k) != digits) {
        return HandlerUtil::raiseBare(result, name, false, runtime, "");
    }
    // From 15 digits on x is returned as it is, which also keeps `decimalRoundUp` within its range
    // of k.
    result->setNumber(k >= 15 ? x : decimalRoundUp(x, k));
    return 0;
}

RYHZX_HANDLER(RoundFunctions, mod)
{
    double x, d;
    if (!HandlerUtil::getDivision(&x, &d, "Division by zero.",
                                  result, name, details, arguments, count, runtime)) {
        return -1;
    }
    const double q = x / d;
    double       r;
    // The cast to `std::int32_t` is undefined outside its range, hence this test. It is false for
    // a NaN quotient, which takes the `fmod` branch.
    if (std::fabs(q) < 2147483648.0) {
        // Where toInt32 is the plain truncation.
        r = x - double(std::int32_t(q)) * d;
    }
    else {
        // The quotient leaves 32 bits: the exact remainder of the
        // truncated quotient (NaN and infinities give NaN).
        r = std::fmod(x, d);
    }
    // A remainder whose sign differs from that of d moves by one d, so the result takes the sign
    // of d. For -7 and 3, r is -7 + 6 = -1, then 2; for 7 and -3, r is 1, then -2.
    if (r * d < 0) {
        r += d;
    }
    result->setNumber(r);
    return 0;
}

RYHZX_HANDLER(RoundFunctions, quotient)
{
    double x, d;
    if (!HandlerUtil::getDivision(&x, &d, "The denominator may not be zero.",
                                  result, name, details, arguments, count, runtime)) {
        return -1;
    }
    // Truncates toward zero: -7 and 2 give -3, although `mod` gives 1 for them, the remainder that
    // belongs to a quotient of -4.
    result->setNumber(NumberUtil::toInt32(x / d));
    return 0;
}

}  // namespace ryhzx
