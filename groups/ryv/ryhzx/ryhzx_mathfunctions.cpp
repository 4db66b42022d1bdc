/*
 * Implements the numeric worksheet handlers on top of small static functions over doubles. Most
 * handlers are generated by macros that pair a function with an optional check and hand both to
 * `unaryNumber` or `binaryNumber`, which read the arguments, run the check, and only then compute.
 * The aggregates walk the argument array themselves and skip what they cannot use. Factorials and
 * combinations go through wrapping 32-bit integers. The state shared between calls is the random
 * generator's, which is seeded once and then advanced atomically.
 */
#include <ryhzx_mathfunctions.h>

#include <ryhzx_argumentutil.h>
#include <ryhzx_numberutil.h>

#include <ryhzx_mathutil.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <mutex>

namespace ryhzx {
namespace {

// The handler of f(x), where `check` (null: none) returns the message of
// an argument it refuses, or null.
int unaryNumber(double (*f)(double),
                const char *(*check)(double),
                RYHZX_CALL_PARAMETERS)
{
    double x;
    // On failure `getNumber` has already put its error into `result`, so the handler has only to
    // report -1 and must not write `result` again.
    if (!ArgumentUtil::getNumber(&x, result, 0, name, details, arguments,
                                 count, runtime)) {
        return -1;
    }
    // The check sees the converted number and runs before `f`, so a refused argument never reaches
    // the computation. A null `check` counts as no message.
    if (const char *message = check ? check(x) : nullptr) {
        return HandlerUtil::raise(result, name, details, arguments, count,
                                  runtime, message);
    }
    result->setNumber(f(x));
    return 0;
}

// The handler of f(x, y) for the first two arguments, `check` as above.
int binaryNumber(double (*f)(double, double),
                 const char *(*check)(double, double),
                 RYHZX_CALL_PARAMETERS)
{
    double x, y;
    // Both arguments are converted before `check` sees either one. So log(-1, "2") reports the
    // type of argument 1 and not the negative number.
    if (!HandlerUtil::getTwoNumbers(&x, &y, result, name, details,
                                    arguments, count, runtime)) {
        return -1;
    }
    if (const char *message = check ? check(x, y) : nullptr) {
        return HandlerUtil::raise(result, name, details, arguments, count,
                                  runtime, message);
    }
    result->setNumber(f(x, y));
    return 0;
}

// The comparison is written so that NaN, for which it is false, is accepted and flows through the
// logarithm as NaN. Zero is refused here, where the library would give minus infinity.
const char *positive(double x)
{
    return x <= 0 ? "Number must be positive." : nullptr;
}

// 0 and -0 pass, since neither is less than 0.
const char *notNegativeRoot(double x)
{
    return x < 0 ? "Only positive square roots are allowed." : nullptr;
}

// The <cmath> names are overloaded for several floating types. Each wrapper fixes the plain
// double(double) signature that the `f` pointer of `unaryNumber` takes.
double absOf(double x) { return std::fabs(x); }
double acosOf(double x) { return std::acos(x); }
double asinOf(double x) { return std::asin(x); }
double atanOf(double x) { return std::atan(x); }
double cosOf(double x) { return std::cos(x); }
double sinOf(double x) { return std::sin(x); }
double tanOf(double x) { return std::tan(x); }
double coshOf(double x) { return std::cosh(x); }
double sinhOf(double x) { return std::sinh(x); }
double tanhOf(double x) { return std::tanh(x); }
double expOf(double x) { return std::exp(x); }
double sqrtOf(double x) { return std::sqrt(x); }
double lnOf(double x) { return std::log(x); }
double log10Of(double x) { return std::log10(x); }

// The product of two roots avoids squaring x, which would overflow for a large argument such as
// 1e200. Below 1 the root of x - 1 is NaN, and so is the result. For x = 2 this is ln(2 + 1 *
// 1.732) = 1.317.
double acoshOf(double x)
{
    return std::log(x + std::sqrt(x - 1) * std::sqrt(x + 1));
}

double asinhOf(double x) { return std::log(x + std::sqrt(x * x + 1)); }

// At x = 1 the second logarithm is minus infinity, so the result is plus infinity; at -1 it is
// minus infinity. Beyond either end one logarithm has a negative argument and the result is NaN,
// with no error raised.
double atanhOf(double x)
{
    return (std::log(1 + x) - std::log(1 - x)) * 0.5;
}

// atan2(x, y) is the angle of the point (x, y).
double atan2Of(double x, double y) { return std::atan2(y, x); }
// Base 1 passes the check although its logarithm is 0: log(8, 1) is a division by zero that gives
// infinity, and log(1, 1) is 0 / 0, NaN.
double logOf(double x, double base) { return std::log(x) / std::log(base); }
double powerOf(double x, double y) { return std::pow(x, y); }

// The number is tested before the base, so log(0, 0) reports the number.
const char *positiveLogarithm(double x, double base)
{
    if (x <= 0) {
        return "Number must be positive.";
    }
    return base <= 0 ? "Base must be positive." : nullptr;
}

// Only the pair 0 and 0 is refused, for which the library's pow would return 1. 0 to the power -1
// goes through and gives infinity.
const char *notZeroPower(double x, double y)
{
    return x == 0 && y == 0 ? "Either the number or the power must be nonzero."
                            : nullptr;
}

double degreesOf(double x) { return 57.29577951308232 * x; }
double radiansOf(double x) { return 0.017453292519943295 * x; }

double signOf(double x)
{
    if (x < 0) {
        return -1;
    }
    return x != 0 ? 1 : 0;   // NaN is not 0
}

// "rand"'s generator: a 64-bit linear congruential one, whose top 15 bits
// are the draw.  One state for the process, seeded on the first draw.
std::once_flag             s_randSeeded;
std::atomic<std::uint64_t> s_randState{0};

unsigned drawFifteenBits()
{
    // Threads that arrive while the seed is being stored wait here, and the return from
    // `call_once` orders that store before their load below. That is why the relaxed store is
    // enough.
    std::call_once(s_randSeeded, [] {
        s_randState.store(std::uint64_t(std::time(nullptr)),
                          std::memory_order_relaxed);
    });
    std::uint64_t state = s_randState.load(std::memory_order_relaxed);
    std::uint64_t next  = 0;
    // A failed exchange reloads `state` with the current value, so `next` is computed again from
    // it. Each success therefore takes its own step of the sequence, and two threads cannot both
    // consume the same one. The weak form may fail without a conflict, which the loop absorbs.
    do {
        // The unsigned product wraps modulo 2^64, which is the modulus of the generator.
        next = state * 6364136223846793005ULL + 1442695040888963407ULL;
    } while (!s_randState.compare_exchange_weak(state, next,
                                                std::memory_order_relaxed));
    // Shifting by 49 leaves 64 - 49 = 15 bits. The top bits are taken because the low bits of such
    // a generator repeat quickly: with an odd multiplier and an odd increment, the lowest one
    // merely alternates.
    return unsigned(next >> 49);   // 0 .. 32767
}

// The largest number of the `count` values at `values`, a sequence's own
// largest competing as one number; false when there is none.
bool largestOf(const Value *values, std::size_t count, double *largest)
{
    bool found = false;
    for (std::size_t i = 0; i < count; ++i) {
        double candidate = 0;  // GCC cannot see that a true return sets it
        if (values[i].kind() == Value::e_NUMBER) {
            candidate = values[i].number();
        }
        else if (values[i].kind() == Value::e_SEQUENCE && values[i].sequence()) {
            const ValueVector &elements = *values[i].sequence();
            // The recursion writes to `candidate` and not to `*largest`, so the nested sequence is
            // settled before it competes. One without numbers is skipped and leaves the result
            // untouched.
            if (!largestOf(elements.data(), elements.size(), &candidate)) {
                continue;
            }
        }
        else {
            continue;
        }
        // The first candidate is taken without a comparison, so `*largest` needs no starting
        // value. NaN compares false: as the first candidate it stays, and later it never replaces
        // a number. For 5 and the sequence (NaN, 7), the inner result is NaN and the outer one
        // remains 5.
        if (!found || candidate > *largest) {
            *largest = candidate;
            found    = true;
        }
    }
    return found;
}

// Adds every number of the values, at any depth of sequences, to `*total`.
void addNumbers(const Value *values, std::size_t count, double *total)
{
    // The numbers are added one by one, in argument order, into the caller's total, nested ones
    // included. No subtotal is formed per sequence, which matters for rounding. A sequence value
    // with a null pointer adds nothing.
    for (std::size_t i = 0; i < count; ++i) {
        if (values[i].kind() == Value::e_NUMBER) {
            *total += values[i].number();
        }
        else if (values[i].kind() == Value::e_SEQUENCE && values[i].sequence()) {
            const ValueVector &elements = *values[i].sequence();
            addNumbers(elements.data(), elements.size(), total);
        }
    }
}

// "fact" and "factDouble": the factorials of x's low 32 bits.
double factorialOf(double x)
{
    // The fraction is lost in the conversion, so 2.9 gives 2! = 2. The 32-bit result converts to
    // double exactly.
    return ryhzx::MathUtil::factorial(NumberUtil::toUint32(x));
}

double doubleFactorialOf(double x)
{
    return ryhzx::MathUtil::doubleFactorial(NumberUtil::toUint32(x));
}

// Tests the double before it is cut to 32 bits, where the sign would be lost. Even -0.5 is
// refused.
const char *notNegativeFactorial(double x)
{
    return x < 0 ? "Factorial may only take positive numbers." : nullptr;
}

// The "isnan" and "isinf" handlers: `test` of a number argument.
int testNumber(bool (*test)(double),
               const char *countMessage,
               RYHZX_CALL_PARAMETERS)
{
    if (count != 1) {
        return HandlerUtil::raise(result, name, details, arguments, count,
                                  runtime, countMessage);
    }
    const Value &argument = arguments[0];
    // An error argument is copied to the result and the call still succeeds with 0, so the error
    // travels on as a value.
    if (argument.kind() == Value::e_ERROR) {
        *result = Value(argument);
        return 0;
    }
    // The kind is tested first, so `number()` is read from a number only; a text or nil gives
    // false.
    result->setLogical(argument.kind() == Value::e_NUMBER
                       && test(argument.number()));
    return 0;
}

}  // namespace

// One-number functions: one line each, the checks beside them.
#define RYHZX_MATH_UNARY(NAME, FUNCTION, CHECK)                               \
    RYHZX_HANDLER(MathFunctions, NAME)                                        \
    {                                                                         \
        return unaryNumber(FUNCTION, CHECK, result, name, details, arguments, \
                           count, runtime);                                   \
    }

// A null check lets the function see every number: acos(2) returns 0 as its status, with NaN as
// its result.
RYHZX_MATH_UNARY(abs, absOf, nullptr)
RYHZX_MATH_UNARY(acos, acosOf, nullptr)
RYHZX_MATH_UNARY(acosh, acoshOf, nullptr)
RYHZX_MATH_UNARY(asin, asinOf, nullptr)
RYHZX_MATH_UNARY(asinh, asinhOf, nullptr)
RYHZX_MATH_UNARY(atan, atanOf, nullptr)
RYHZX_MATH_UNARY(atanh, atanhOf, nullptr)
RYHZX_MATH_UNARY(cos, cosOf, nullptr)
RYHZX_MATH_UNARY(cosh, coshOf, nullptr)
RYHZX_MATH_UNARY(degrees, degreesOf, nullptr)
RYHZX_MATH_UNARY(exp, expOf, nullptr)
RYHZX_MATH_UNARY(fact, factorialOf, notNegativeFactorial)
RYHZX_MATH_UNARY(factDouble, doubleFactorialOf, notNegativeFactorial)
RYHZX_MATH_UNARY(ln, lnOf, positive)
RYHZX_MATH_UNARY(log10, log10Of, positive)
RYHZX_MATH_UNARY(radians, radiansOf, nullptr)
RYHZX_MATH_UNARY(sign, signOf, nullptr)
RYHZX_MATH_UNARY(sin, sinOf, nullptr)
RYHZX_MATH_UNARY(sinh, sinhOf, nullptr)
RYHZX_MATH_UNARY(sqrt, sqrtOf, notNegativeRoot)
RYHZX_MATH_UNARY(tan, tanOf, nullptr)
RYHZX_MATH_UNARY(tanh, tanhOf, nullptr)

#undef RYHZX_MATH_UNARY

// Two-number functions, the same way.
#define RYHZX_MATH_BINARY(NAME, FUNCTION, CHECK)                              \
    RYHZX_HANDLER(MathFunctions, NAME)                                        \
    {                                                                         \
        return binaryNumber(FUNCTION, CHECK, result, name, details,           \
                            arguments, count, runtime);                       \
    }

RYHZX_MATH_BINARY(atan2, atan2Of, nullptr)
RYHZX_MATH_BINARY(log, logOf, positiveLogarithm)
RYHZX_MATH_BINARY(power, powerOf, notZeroPower)

#undef RYHZX_MATH_BINARY

RYHZX_HANDLER(MathFunctions, combin)
{
    double total, chosen;
    if (!HandlerUtil::getTwoNumbers(&total, &chosen, result, name, details,
                                    arguments, count, runtime)) {
        return -1;
    }
    if (total < 0 || chosen < 0) {
        return HandlerUtil::raise(result, name, details, arguments, count,
                                  runtime, "Negative numbers are not allowed.");
    }
    if (chosen > total) {
        return HandlerUtil::raise(
            result, name, details, arguments, count, runtime,
            "The number chosen must be equal or less than the total number.");
    }
    // These cases are answered before any factorial is taken. For combin(40, 40) the divisor would
    // otherwise contain 40!, which holds more than 32 factors of 2 and wraps to 0, and the call
    // would fail instead of giving 1.
    if (total == 0 || chosen == 0 || chosen == total) {
        result->setNumber(1);
        return 0;
    }
    const std::uint32_t n = NumberUtil::toUint32(total);
    const std::uint32_t k = NumberUtil::toUint32(chosen);
    // The product wraps as well. For 36 and 18, each 18! holds 16 factors of 2, so the two
    // together make a multiple of 2^32 and the divisor is 0.
    const std::uint32_t divisor = ryhzx::MathUtil::factorial(n - k)
                                * ryhzx::MathUtil::factorial(k);
    if (divisor == 0) {
        // The wrapped factorials hold 32 factors of 2 between them.
        return HandlerUtil::raise(
            result, name, details, arguments, count, runtime,
            "The number of combinations is too large to compute.");
    }
    // This is an integer division. For 5 and 2 it is 120 / (6 * 2) = 10. For 13 and 1 the wrapped
    // 1932053504 is divided by 479001600, and the fraction is dropped, giving 4.
    result->setNumber(ryhzx::MathUtil::factorial(n) / divisor);
    return 0;
}

RYHZX_HANDLER(MathFunctions, pi)
{
    result->setNumber(3.141592653589793);
    return 0;
}

RYHZX_HANDLER(MathFunctions, nan)
{
    const std::uint64_t bits = 0x7FF8000000000000ULL;
    double              quiet;
    // Copying the bits fixes the exact pattern of the NaN, sign and payload included, and is a
    // defined way to turn an integer's bits into a double.
    std::memcpy(&quiet, &bits, sizeof quiet);
    result->setNumber(quiet);
    return 0;
}

RYHZX_HANDLER(MathFunctions, rand)
{
    // Dividing by the largest draw makes both ends reachable: 0 gives 0 and 32767 gives 1.
    result->setNumber(drawFifteenBits() / 32767.0);
    return 0;
}

RYHZX_HANDLER(MathFunctions, isnan)
{
    return testNumber([](double x) { return x != x; },
                      "ISNAN() requires exactly 1 argument", result, name,
                      details, arguments, count, runtime);
}

RYHZX_HANDLER(MathFunctions, isinf)
{
    // The limit is the largest finite double, so only the two infinities exceed it. NaN compares
    // false and is not infinite.
    return testNumber(
        [](double x) { return std::fabs(x) > 1.7976931348623157e308; },
        "ISINF() requires exactly 1 argument", result, name, details,
        arguments, count, runtime);
}

RYHZX_HANDLER(MathFunctions, max)
{
    double largest = 0;
    if (largestOf(arguments, count, &largest)) {
        result->setNumber(largest);
    }
    else {
        // Without a number the result is made nil explicitly, so that an earlier content of
        // `result` does not survive.
        result->reset();
    }
    return 0;
}

RYHZX_HANDLER(MathFunctions, sum)
{
    double total = 0;
    addNumbers(arguments, count, &total);
    result->setNumber(total);
    return 0;
}

RYHZX_HANDLER(MathFunctions, sumSq)
{
    double total = 0;
    for (unsigned i = 0; i < count; ++i) {
        double x;
        // Quiet reads: a refused argument is skipped, and its error is
        // overwritten by the sum.
        if (ArgumentUtil::getNumber(&x, result, i, name, false, arguments,
                                    count, runtime)) {
            // For 3, "x" and 4 this adds 9 and 16 and passes over the text, giving 25.
            total += x * x;
        }
    }
    result->setNumber(total);
    return 0;
}

RYHZX_HANDLER(MathFunctions, product)
{
    double total = 1;
    for (unsigned i = 0; i < count; ++i) {
        // The kind is tested directly, so no error is produced for other arguments. The start
        // value 1 is the result when no number is found.
        if (arguments[i].kind() == Value::e_NUMBER) {
            total *= arguments[i].number();
        }
    }
    result->setNumber(total);
    return 0;
}

}  // namespace ryhzx
