/*
 * Implements multiplication, division, comparisons, logical negation and bit operations as
 * worksheet handlers, which return 0 with their answer in `result` or -1 on failure. The
 * comparisons share one path: a macro-made handler passes its enumerator to `compareHandler`,
 * which checks the arguments and lets `compareValues` choose a rule by the kinds of the two
 * values. The bitwise pair shares `combineBits`. The shifts share `readShiftOperands` but treat
 * counts outside 0 to 63 differently.
 */
#include <ryhzx_comparefunctions.h>

#include <ryhzx_argumentutil.h>
#include <ryhzx_numberutil.h>
#include <ryhzx_numericconditions.h>

#include <kemb_stringutil.h>

#include <cstdint>
#include <cstring>

namespace ryhzx {
namespace {

enum Comparison { e_EQUAL, e_NOT_EQUAL, e_LESS, e_LESS_EQUAL, e_GREATER,
                  e_GREATER_EQUAL };

// The bytes of a text up to its first zero byte.
std::size_t textLength(const Value &text)
{
    // For the five bytes a, b, 0, c, d the length is 2, so in a comparison this text counts as
    // "ab".
    const std::string_view bytes = text.textView();
    const void *zero = std::memchr(bytes.data(), 0, bytes.size());
    return zero ? std::size_t(static_cast<const char *>(zero) - bytes.data())
                : bytes.size();
}

// Whether `outcome` (<0, 0, >0) satisfies `comparison`.
bool holds(Comparison comparison, int outcome)
{
    // An outcome of -1 satisfies e_NOT_EQUAL, e_LESS and e_LESS_EQUAL and fails the other three.
    switch (comparison) {
      case e_EQUAL:         return outcome == 0;
      case e_NOT_EQUAL:     return outcome != 0;
      case e_LESS:          return outcome < 0;
      case e_LESS_EQUAL:    return outcome <= 0;
      case e_GREATER:       return outcome > 0;
      case e_GREATER_EQUAL: return outcome >= 0;
    }
    return false;
}

// Values of different kinds are ordered by kind number alone, whatever they contain; `a < b` is
// applied only to two values of one kind.
bool isLess(const Value &a, const Value &b)
{
    return a.kind() == b.kind() ? a < b : a.kind() < b.kind();
}

// Different kinds never tie, so for them the answer is the same as that of `isLess`.
bool isLessOrEqual(const Value &a, const Value &b)
{
    return a.kind() == b.kind() ? Value::lessOrEqual(a, b) : a.kind() < b.kind();
}

// A logical and a number, in either order: whether they are equal.
bool logicalEqualsNumber(const Value &a, const Value &b, bool *equal)
{
    // The number is reduced to whether it is nonzero: true equals 1 and also 5, false equals 0.
    // The return value says whether this rule applied, and `equal` is written only then.
    if (a.kind() == Value::e_LOGICAL && b.kind() == Value::e_NUMBER) {
        *equal = a.logical() == (b.number() != 0);
        return true;
    }
    if (a.kind() == Value::e_NUMBER && b.kind() == Value::e_LOGICAL) {
        *equal = b.logical() == (a.number() != 0);
        return true;
    }
    return false;
}

// Two texts are settled first, from one three-way outcome. For other values the
// logical-with-number rule serves only the two equality tests: true and 5 are equal under e_EQUAL,
// while e_LESS still orders them by kind number.
bool compareValues(Comparison comparison, const Value &a, const Value &b)
{
    if (a.kind() == Value::e_TEXT && b.kind() == Value::e_TEXT) {
        const std::string_view x = a.textView();
        const std::string_view y = b.textView();
        return holds(comparison,
                     kemb::StringUtil::upperCaseCmp(x.data(), textLength(a),
                                                    y.data(), textLength(b)));
    }
    bool equal = false;
    switch (comparison) {
      case e_EQUAL:
        return logicalEqualsNumber(a, b, &equal) ? equal : a == b;
      case e_NOT_EQUAL:
        return logicalEqualsNumber(a, b, &equal) ? !equal : !(a == b);
      case e_LESS:          return isLess(a, b);
      case e_LESS_EQUAL:    return isLessOrEqual(a, b);
      // Defined as the negation of less-or-equal, as greater-or-equal is of less, so exactly one
      // of each such pair holds for given values.
      case e_GREATER:       return !isLessOrEqual(a, b);
      case e_GREATER_EQUAL: return !isLess(a, b);
    }
    return false;
}

int compareHandler(Comparison comparison, RYHZX_CALL_PARAMETERS)
{
    // Has to come first: the two arguments are read below with no further check.
    if (!HandlerUtil::hasArguments(2, result, name, details, arguments, count,
                                   runtime)) {
        return -1;
    }
    result->setLogical(compareValues(comparison, arguments[0], arguments[1]));
    return 0;
}

// "bitand" (`inclusive` false) or "bitor": the low 32 bits of two
// numbers combined.
int combineBits(bool inclusive, RYHZX_CALL_PARAMETERS)
{
    // This error carries the fixed function name, while a failure in `getTwoNumbers` is given the
    // caller's `name`.
    if (count != 2) {
        return HandlerUtil::raise(result, inclusive ? "bitor" : "bitand",
                                  details, arguments, count, runtime,
                                  "invalid arg count");
    }
    double x, y;
    if (!HandlerUtil::getTwoNumbers(&x, &y, result, name, details, arguments,
                                    count, runtime)) {
        return -1;
    }
    const std::uint32_t a = NumberUtil::toUint32(x);
    const std::uint32_t b = NumberUtil::toUint32(y);
    // For 6 and 3 the results are 7 with `inclusive` and 2 without. Both operands are unsigned, so
    // the number is never negative.
    result->setNumber(inclusive ? a | b : a & b);
    return 0;
}

// Reads the value and the count of "lshift" or "rshift" (named
// `operation`): the value's 64-bit and the count's 32-bit truncation.
bool readShiftOperands(std::int64_t    *value,
                       std::int32_t    *shift,
                       const char      *operation,
                       Value           *result,
                       bool             details,
                       const Value     *arguments,
                       unsigned         count,
                       ryhzx::Runtime *runtime)
{
    // The count is tested before the kinds because both arguments are read next. On either error
    // the out-variables stay unset, so callers must stop on false.
    if (count != 2) {
        HandlerUtil::raise(result, operation, details, arguments, count,
                           runtime, "invalid arg count");
        return false;
    }
    if (arguments[0].kind() != Value::e_NUMBER
        || arguments[1].kind() != Value::e_NUMBER) {
        HandlerUtil::raise(result, operation, details, arguments, count,
                           runtime, "invalid arg type");
        return false;
    }
    *value = NumberUtil::toInt64(arguments[0].number());
    *shift = NumberUtil::toInt32(arguments[1].number());
    return true;
}

}  // namespace

RYHZX_HANDLER(CompareFunctions, multiply)
{
    double x, y;
    if (!HandlerUtil::getTwoNumbers(&x, &y, result, name, details, arguments,
                                    count, runtime)) {
        return -1;
    }
    // The product gets no range check here: 1e200 times 1e200 is handed on as infinity.
    result->setNumber(x * y);
    return 0;
}

RYHZX_HANDLER(CompareFunctions, divide)
{
    double x, y;
    // The text is the error message for a zero divisor; the quotient is formed only after this
    // call has succeeded.
    if (!HandlerUtil::getDivision(&x, &y, "You may not divide by zero.",
                                  result, name, details, arguments, count, runtime)) {
        return -1;
    }
    result->setNumber(x / y);
    return 0;
}

// Each use defines one handler that differs from the others only in its enumerator. The body
// relies on the parameter names that RYHZX_HANDLER introduces.
#define RYHZX_COMPARISON(NAME, COMPARISON)                                    \
    RYHZX_HANDLER(CompareFunctions, NAME)                                     \
    {                                                                         \
        return compareHandler(COMPARISON, result, name, details, arguments,   \
                              count, runtime);                                \
    }

RYHZX_COMPARISON(equal, e_EQUAL)
RYHZX_COMPARISON(notEqual, e_NOT_EQUAL)
RYHZX_COMPARISON(less, e_LESS)
RYHZX_COMPARISON(lessEqual, e_LESS_EQUAL)
RYHZX_COMPARISON(greater, e_GREATER)
RYHZX_COMPARISON(greaterEqual, e_GREATER_EQUAL)

#undef RYHZX_COMPARISON

RYHZX_HANDLER(CompareFunctions, logicalNot)
{
    bool truth;
    // A failure here has already put an error in `result`. It stands if numeric conditions are
    // off; otherwise the attempt to read a number decides.
    if (ArgumentUtil::getLogical(&truth, result, 0, name, details, arguments,
                                 count, runtime)) {
        result->setLogical(!truth);
        return 0;
    }
    double number;
    // The order matters: with numeric conditions off, `getNumber` is not called and the error
    // keeps "bool" as the expected type. With them on, a second failure replaces it by one
    // expecting "double".
    if (!NumericConditions::isOn(runtime)
        || !ArgumentUtil::getNumber(&number, result, 0, name, details,
                                    arguments, count, runtime)) {
        return -1;
    }
    // Overwrites the error left by the logical attempt: 0 gives true, 2.5 gives false.
    result->setLogical(number == 0);
    return 0;
}

RYHZX_HANDLER(CompareFunctions, bitAnd)
{
    return combineBits(false, result, name, details, arguments, count,
                       runtime);
}

RYHZX_HANDLER(CompareFunctions, bitOr)
{
    return combineBits(true, result, name, details, arguments, count,
                       runtime);
}

RYHZX_HANDLER(CompareFunctions, leftShift)
{
    std::int64_t value;
    std::int32_t shift;
    if (!readShiftOperands(&value, &shift, "lshift", result, details,
                           arguments, count, runtime)) {
        return -1;
    }
    // Negative counts are huge unsigned ones: 0.  The shift is done
    // unsigned, where bits leaving the top are simply lost.
    const std::uint32_t bits = std::uint32_t(shift);
    // Counts above 63 are caught first because C++ leaves a shift by the full width or more
    // undefined. 3 shifted by 2 gives 12; 1 shifted by 63 reaches the sign bit and gives
    // -9223372036854775808.
    result->setNumber(double(
        bits <= 63 ? std::int64_t(std::uint64_t(value) << bits) : 0));
    return 0;
}

RYHZX_HANDLER(CompareFunctions, rightShift)
{
    std::int64_t value;
    std::int32_t shift;
    if (!readShiftOperands(&value, &shift, "rshift", result, details,
                           arguments, count, runtime)) {
        return -1;
    }
    // Only the low 8 bits of the count matter, unlike in `leftShift`: 256 acts as 0 and leaves the
    // value as it is, while -1 becomes 255.
    const unsigned bits = std::uint32_t(shift) & 0xFF;
    // From 64 on, the answer is what repeated arithmetic shifting ends in: -8 gives -1 and 8 gives
    // 0. Within range, -8 shifted by 1 gives -4.
    const std::int64_t shifted =
        bits >= 64 ? (value < 0 ? -1 : 0) : value >> bits;   // arithmetic
    // A double holds integers exactly up to 2^53, so a larger result may be rounded here.
    result->setNumber(double(shifted));
    return 0;
}

}  // namespace ryhzx
