/*
 * Checks the built-in math functions from two sides: expressions evaluated as text and compared
 * with their dumped results, and direct calls to the static helpers behind them. Most behaviour is
 * pinned by one table of expression and expected dump. Results that need more digits or a
 * tolerance go through valueOf, which hands back the raw double. The remaining tests compare the
 * approximations with the C library, call the decimal and fold helpers without an expression, and
 * fix positions and shared handlers in the record table.
 */
#include <jatx_mathbuiltins.h>

#include <jatx_evaluation.t.h>

#include <jatx_arena.h>
#include <jatx_tuple.h>
#include <jatx_value.h>
#include <jatx_valueutil.h>

#include <kemd_datum.h>
#include <kemdfp_decimalcore.h>

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <numbers>
#include <string>

namespace jatx_mathbuiltins_test {
namespace {

using jatx_evaluation::DumpCase;
using jatx_evaluation::dump;
using jatx_evaluation::expectDumps;
using jatx_evaluation::Evaluation;

// The expected text shows the result's kind as well as its value: a trailing "." marks a DOUBLE,
// "d" a DECIMAL64 and "L" an INTEGER64. So "intadd(2.9, 1.5d)" giving "3L" checks both that the
// arguments are cut to 2 and 1 and that the sum is a 64-bit integer.
TEST(MathBuiltins, computeWhatTheTableSays)
{
    // Several rows fix choices that are easy to break. Integer arithmetic wraps: 4294967296
    // squared is 2 to the 64th, which leaves 0. Shifts by 64 or more leave only zeros or, for a
    // negative rshift, the sign: -1. A remainder takes the divisor's sign, so mod(-1, 3) is 2 and
    // mod(1, -3) is -2. atan2 takes x before y, hence atan2(-1, 0) is pi. The fourth argument of
    // normdist must be a boolean; the number 1 gives "#VALUE!".
    static const DumpCase k_CASES[] = {
        // percent and power
        {__LINE__, "50%", "0.5"},
        {__LINE__, "150d%", "1.50d"},
        {__LINE__, "7 % 3", "1."},
        {__LINE__, "-7 % 3", "2."},
        {__LINE__, "2 ^ 10", "1024."},
        {__LINE__, "pow(0, 0)", "#NUM!"},
        {__LINE__, "power(0, 2)", "0."},
        {__LINE__, "pow(-8, 1/3)", "nan."},
        {__LINE__, "pow('x', 2)", "#VALUE!"},
        {__LINE__, "pow(2, MAKEERROR(4))", "#N/A!"},
        // 64-bit integers and bits
        {__LINE__, "intadd(tint64('9223372036854775807'), 1)", "-9223372036854775808L"},
        {__LINE__, "intsub(tint64('-9223372036854775808'), 1)", "9223372036854775807L"},
        {__LINE__, "intmul(tint64('4294967296'), tint64('4294967296'))", "0L"},
        {__LINE__, "intneg(tint64('-9223372036854775808'))", "-9223372036854775808L"},
        {__LINE__, "intneg(5i)", "-5L"},
        {__LINE__, "intdiv(7, -2)", "-3L"},
        {__LINE__, "intdiv(7, 0)", "#DIV/0!"},
        {__LINE__, "intdiv(tint64('-9223372036854775808'), -1)", "-9223372036854775808L"},
        {__LINE__, "intadd(1e300, 1)", "#VALUE!"},
        {__LINE__, "intadd(NAN(), 1)", "#VALUE!"},
        {__LINE__, "intadd(2.9, 1.5d)", "3L"},
        {__LINE__, "bitand(12, 10)", "8L"},
        {__LINE__, "bitor(12, 10)", "14L"},
        {__LINE__, "bitxor(12, 10)", "6L"},
        {__LINE__, "lshift(1, 63)", "-9223372036854775808L"},
        {__LINE__, "lshift(1, 64)", "0L"},
        {__LINE__, "lshift(1, 1000)", "0L"},
        {__LINE__, "lshift(1, -1)", "#NUM!"},
        {__LINE__, "rshift(-8, 1)", "-4L"},
        {__LINE__, "rshift(-8, 64)", "-1L"},
        {__LINE__, "rshift(8, 200)", "0L"},
        // rounding, halves away from zero, in decimal64
        {__LINE__, "round(2.5, 0)", "3."},
        {__LINE__, "round(-2.5, 0)", "-3."},
        {__LINE__, "round(2.345d, 2)", "2.35d"},
        {__LINE__, "round(1234, -2)", "1200."},
        {__LINE__, "round(0.125, 2)", "0.13"},
        {__LINE__, "round(2.5, 'x')", "#VALUE!"},
        {__LINE__, "round(2.5, MAKEERROR(3))", "#NUM!"},
        {__LINE__, "round('x', 1)", "#VALUE!"},
        {__LINE__, "round(2.5, 1e10)", "#NUM!"},
        {__LINE__, "roundup(-1.21, 1)", "-1.3"},
        {__LINE__, "roundup(1.01, 1)", "1.1"},
        {__LINE__, "roundup(2, 0)", "2."},
        {__LINE__, "rounddown(1.99, 0)", "1."},
        {__LINE__, "rounddown(-1.99, 0)", "-1."},
        {__LINE__, "trunc(-1.99d, 1)", "-1.9d"},
        {__LINE__, "trunc(-1.7)", "-1."},
        {__LINE__, "trunc(-1.7d)", "-1.d"},
        {__LINE__, "trunc(1e10)", "#NUM!"},
        {__LINE__, "trunc(NAN())", "#NUM!"},
        {__LINE__, "int(-1.5)", "-2."},
        {__LINE__, "int(-1.5d)", "-2.d"},
        {__LINE__, "abs(-2.5)", "2.5"},
        {__LINE__, "abs(-2.5d)", "2.5d"},
        {__LINE__, "odd(0)", "-1."},
        {__LINE__, "odd(2)", "3."},
        {__LINE__, "odd(1.5)", "3."},
        {__LINE__, "odd(-2)", "-3."},
        {__LINE__, "odd(2d)", "3.d"},
        {__LINE__, "odd(0d)", "-1.d"},
        {__LINE__, "even(0)", "0."},
        {__LINE__, "even(1)", "2."},
        {__LINE__, "even(-1)", "-2."},
        {__LINE__, "even(2)", "2."},
        {__LINE__, "even(2.5)", "4."},
        {__LINE__, "even(-0.5)", "-2."},
        {__LINE__, "even(2.5d)", "4.d"},
        {__LINE__, "even(1e12)", "#NUM!"},
        // remainders and multiples
        {__LINE__, "mod(-1, 3)", "2."},
        {__LINE__, "mod(1, -3)", "-2."},
        {__LINE__, "mod(5.5d, 2)", "1.5d"},
        {__LINE__, "mod(5, 0)", "#DIV/0!"},
        {__LINE__, "ceiling(2.1, 1)", "3."},
        {__LINE__, "ceiling(-2.5, -1)", "-3."},
        {__LINE__, "ceiling(5, 0)", "0."},
        {__LINE__, "ceiling(2.1d, 0.5)", "2.5d"},
        {__LINE__, "floor(-2.5, -1)", "-2."},
        {__LINE__, "floor(-2.5, 1)", "#NUM!"},
        {__LINE__, "floor(7, 2)", "6."},
        {__LINE__, "quotient(7, 2)", "3."},
        {__LINE__, "quotient(-7, 2)", "-3."},
        {__LINE__, "quotient(7, 0)", "#DIV/0!"},
        {__LINE__, "quotient(1e300, 1)", "#NUM!"},
        // factorials and combinations
        {__LINE__, "fact(-1)", "#NUM!"},
        {__LINE__, "fact(0)", "1."},
        {__LINE__, "fact(5.9)", "120."},
        {__LINE__, "fact(171)", "inf."},
        {__LINE__, "fact(2147483647)", "inf."},
        {__LINE__, "fact(1e10)", "#NUM!"},
        {__LINE__, "combin(5, 2)", "10."},
        {__LINE__, "combin(2, 5)", "#NUM!"},
        {__LINE__, "combin(-1, 0)", "#NUM!"},
        {__LINE__, "combin(2000000000, 1000000000)", "inf."},
        // signs, roots, logarithms, trigonometry
        {__LINE__, "sign(-3)", "-1."},
        {__LINE__, "sign(NAN())", "0."},
        {__LINE__, "sqrt(16)", "4."},
        {__LINE__, "sqrt(-1)", "#VALUE!"},
        {__LINE__, "sqrt(NAN())", "#VALUE!"},
        {__LINE__, "ln(0)", "#VALUE!"},
        {__LINE__, "ln(1)", "0."},
        {__LINE__, "log10(1000)", "3."},
        {__LINE__, "log10(-1)", "#VALUE!"},
        {__LINE__, "log(8, 2)", "3."},
        {__LINE__, "log(8, 0)", "#VALUE!"},
        {__LINE__, "acos(2)", "nan."},
        {__LINE__, "degrees(pi())", "180."},
        {__LINE__, "radians(180) = pi()", "true"},
        {__LINE__, "atan2(1, 1) = pi() / 4", "true"},
        {__LINE__, "atan2(-1, 0) = pi()", "true"},
        {__LINE__, "exp(0)", "1."},
        {__LINE__, "cosh(0) + sinh(0) + tanh(0) + cos(0) + sin(0) + tan(0)", "2."},
        {__LINE__, "acosh(1) + asinh(0) + atanh(0) + asin(0) + atan(0)", "0."},
        {__LINE__, "isinf(1 / 1e-320)", "true"},
        {__LINE__, "isinf(1e308)", "false"},
        {__LINE__, "isinf(NAN())", "false"},
        {__LINE__, "real('12')", "12."},
        {__LINE__, "real('12abc')", "0."},
        {__LINE__, "real(MAKEERROR(3))", "0."},
        {__LINE__, "real(true)", "1."},
        {__LINE__, "real(tinterval(0, 0, 1))", "60."},
        // fused multiply-add
        {__LINE__, "fma(2, 3, 4)", "10."},
        {__LINE__, "fma(0.1d, 3, 0.2d)", "0.5d"},
        {__LINE__, "fma(0.1d, 'x', 1)", "#VALUE!"},
        // fuzzy comparison
        {__LINE__, "fuzzyeq(1, 1 + 1e-13)", "true"},
        {__LINE__, "fuzzyeq(1, 1.000001)", "false"},
        {__LINE__, "fuzzyeq(1, 1.000001, 1e-5)", "true"},
        {__LINE__, "fuzzyeq(0, 1e-30)", "true"},
        {__LINE__, "fuzzyeq(0, 1e-20, 0, 1e-19)", "true"},
        {__LINE__, "fuzzycmp(2, 1)", "1."},
        {__LINE__, "fuzzycmp(1, 2)", "-1."},
        {__LINE__, "fuzzycmp(NAN(), 1)", "1."},
        {__LINE__, "fuzzyge(1, 1 + 1e-13)", "true"},
        {__LINE__, "fuzzygt(1, 1 + 1e-13)", "false"},
        {__LINE__, "fuzzyle(2, 1)", "false"},
        {__LINE__, "fuzzylt(1, 2)", "true"},
        {__LINE__, "fuzzyne(1, 2)", "true"},
        {__LINE__, "fuzzyne(1, 'x')", "#VALUE!"},
        // running sums and products
        {__LINE__, "partialsum(1, 2, nil, 4)", "[1., 3., 3., 7.]"},
        {__LINE__, "partialprod(2, 3, 4)", "[2., 6., 24.]"},
        {__LINE__, "partialsum(tarray(5))", "[5.]"},
        {__LINE__, "partialsum([1i, 2])", "[1., 3.]"},
        {__LINE__, "partialsum()", "[]"},
        {__LINE__, "partialsum(1, 'x')", "#VALUE!"},
        {__LINE__, "partialprod(1, MAKEERROR(2))", "#DIV/0!"},
        // the normal distribution
        {__LINE__, "normsinv(1)", "#NUM!"},
        {__LINE__, "normsinv(0)", "#NUM!"},
        {__LINE__, "normsinv(NAN())", "#NUM!"},
        {__LINE__, "norminv(0.5, 10, 2)", "10."},
        {__LINE__, "norminv(0.5, 0, 0)", "#NUM!"},
        {__LINE__, "norminv(1, 0, 1)", "#NUM!"},
        {__LINE__, "normdist(0, 0, 1, 1)", "#VALUE!"},
        {__LINE__, "normdist(0, 0, 1, MAKEERROR(6))", "#NAME!"},
        {__LINE__, "normdist('x', 0, 1, false)", "#VALUE!"},
        {__LINE__, "pi()", "3.14159265358979"},
    };
    expectDumps(k_CASES);
}

// Evaluates `expression` and returns its DOUBLE. Any other kind of result records a failure naming
// the expression and yields NaN, which equals nothing and is near nothing, so the caller's own
// check fails too.
double valueOf(const char *expression)
{
    Evaluation evaluation(expression);
    // EXPECT rather than ASSERT, because a fatal assertion can only be used in a function
    // returning void. The type is therefore tested again before theDouble is read.
    EXPECT_EQ(kemd::Datum::e_DOUBLE, evaluation.value().type()) << expression;
    return evaluation.value().type() == kemd::Datum::e_DOUBLE
               ? evaluation.value().theDouble()
               : std::nan("");
}

// The values the distribution functions are known to give.
TEST(MathBuiltins, normalDistributionValues)
{
    // The approximation's own answers at the centre.
    EXPECT_EQ(0.49999999999999994, valueOf("normsdist(0)"));
    // Without its fourth argument normdist is cumulative, so it must match normsdist(0) to the
    // last bit.
    EXPECT_EQ(0.49999999999999994, valueOf("normdist(0, 0, 1)"));
    // With false it is the density instead: 1 / sqrt(2 * pi) at the mean for a deviation of 1.
    EXPECT_EQ(0.3989422804014327, valueOf("normdist(0, 0, 1, false)"));
    EXPECT_NEAR(0.0, valueOf("normsinv(0.5)"), 1e-15);
    EXPECT_EQ(10.0, valueOf("norminv(0.5, 10, 2)"));
    // The table row for pi() shows only 15 digits; comparing with the bit pattern demands the
    // exact double.
    EXPECT_EQ(std::bit_cast<double>(0x400921fb54442d18ULL), valueOf("pi()"));
    EXPECT_NEAR(0.9750021048517795, valueOf("normsdist(1.96)"), 1e-15);
    // (12.96 - 11) / 1 is 1.96, so this is the probability of the line before, reached through a
    // mean. The subtraction may round, which the tolerance absorbs.
    EXPECT_NEAR(0.9750021048517795, valueOf("normdist(12.96, 11, 1, true)"), 1e-15);
    EXPECT_NEAR(1.959963984540054, valueOf("norminv(0.975, 0, 1)"), 1e-14);
    EXPECT_NEAR(1.959963984540054, valueOf("normsinv(0.975)"), 1e-14);
    EXPECT_NEAR(-3.090232306167813, valueOf("norminv(0.001, 0, 1)"), 1e-14);
    // A quantile scales as deviation * z + mean: 2 * 2.3263 + 1 is about 5.6527. The wider
    // tolerance allows for the larger result.
    EXPECT_NEAR(2 * 2.326347874040841 + 1, valueOf("norminv(0.99, 1, 2)"), 1e-13);
}

// The published coefficients, checked against the C library's erfc, and
// the two quantiles against the distribution they invert, over the
// regions of each approximation.
TEST(MathBuiltins, approximationsHoldTheirAccuracy)
{
    // The step is 1/16, exact in binary, so z gathers no rounding error and the loop really
    // reaches 26, after 513 points. Not far above 26 erfc falls below the normal doubles, where a
    // relative tolerance would lose its meaning.
    for (double z = -6; z <= 26; z += 0.0625) {
        const double expected = std::erfc(z);
        // exp(-z * z) alone carries a relative error of about z * z ulps.
        const double tolerance = 2.5e-16 * (1 + z * z) * expected;
        // The bound is relative to the expected value. At z = 10 it is 2.5e-16 * 101, about
        // 2.5e-14 of erfc(10); a fixed absolute bound would accept nearly anything in the far
        // tail.
        EXPECT_NEAR(expected, jatx::MathBuiltins::erfc(z), tolerance)
            << "erfc(" << z << ")";
    }
    // NaN needs its own check, since no tolerance comparison holds for it.
    EXPECT_TRUE(std::isnan(jatx::MathBuiltins::erfc(std::nan(""))));
    // The low end goes down to 1e-300 but the high end stops at 1 - 1e-10: doubles just below 1
    // are about 1.1e-16 apart, so 1 - 1e-300 would round to 1, which both quantile functions
    // answer with "#NUM!".
    const double probabilities[] = {1e-300, 1e-100, 1e-20, 1e-10, 1e-5, 0.001,
                                    0.02, 0.02425, 0.1, 0.3, 0.5, 0.7, 0.9,
                                    0.97575, 0.98, 0.999, 1 - 1e-10};
    for (const double p : probabilities) {
        // 17 significant digits are enough to carry a double through text and back unchanged, so
        // the expression can work on the same p that the check below uses.
        for (const char *function : {"normsinv(%.17g)", "norminv(%.17g, 0, 1)"}) {
            char text[64];
            std::snprintf(text, sizeof text, function, p);
            const double x    = valueOf(text);
            // The normal distribution function written with the C library's erfc, so the quantile
            // is not judged by the approximation tested above.
            const double back = 0.5 * std::erfc(-x / std::numbers::sqrt2);
            // The error is measured against the smaller tail. For p = 1e-300, x is about -37 and
            // the bound about 2.7e-12 of p. For 0.999 and 1 - 1e-10 the bound is smaller than the
            // spacing of doubles near 1, so there `back` must equal p exactly.
            const double tail = p < 0.5 ? p : 1 - p;
            // An error of one ulp in x moves p by about x * x ulps.
            EXPECT_NEAR(p, back, 2e-15 * (1 + x * x) * tail) << text << " = " << x;
        }
    }
}

// 1.5 * 0.25 is 0.375 and 1.5 / 0.25 is 6, both exact in decimal, so equality can be demanded.
TEST(MathBuiltins, decimalHelpers)
{
    // The decimal calls below need somewhere to report their status; the test does not look at it.
    unsigned          flags = 0;
    kemdfp::Decimal64 out;
    const kemdfp::Decimal64 x = kemdfp::DecimalCore::parse("1.5", &flags);
    const kemdfp::Decimal64 y = kemdfp::DecimalCore::parse("0.25", &flags);
    EXPECT_EQ(&out, jatx::MathBuiltins::decimalMultiply(&out, x, y));
    // Equality is by value, not by encoding: 0.375 and 0.3750 would compare equal.
    EXPECT_TRUE(kemdfp::DecimalCore::quietEqual(
        out, kemdfp::DecimalCore::parse("0.375", &flags), &flags));
    EXPECT_EQ(&out, jatx::MathBuiltins::decimalDivide(&out, x, y));
    EXPECT_TRUE(kemdfp::DecimalCore::quietEqual(
        out, kemdfp::DecimalCore::fromInt(6), &flags));
}

// partialFold over a sequence of its own; the result is a new tuple.
TEST(MathBuiltins, partialFoldMakesATuple)
{
    jatx::Arena arena;
    // An integer, a nil and a double: the running product starts at 2, stays 2 over the nil and
    // becomes 2 * 0.5 = 1.
    kemd::Datum elements[] = {kemd::Datum::createInteger(2), kemd::Datum::createNull(),
                              kemd::Datum::createDouble(0.5)};
    const jatx::Tuple source(elements, 3);
    const kemd::Datum result = jatx::MathBuiltins::partialFold(source, false, &arena);
    // A fatal check, because the cast of the untyped pointer below is valid only for a sequence.
    ASSERT_EQ(jatx::Value::e_SEQUENCE, jatx::ValueUtil::effectiveType(result));
    const auto *tuple = static_cast<const jatx::Sequence *>(result.theUdt().data());
    ASSERT_NE(static_cast<const jatx::Sequence *>(&source), tuple);
    // Also fatal: the loop reads three elements.
    ASSERT_EQ(3, tuple->size());
    const double expected[] = {2, 2, 1};
    for (int i = 0; i < 3; ++i) {
        kemd::Datum element;
        tuple->at(&element, i, &arena);
        // Reading theDouble relies on the fold having turned the first element, an INTEGER in the
        // source, into a DOUBLE.
        EXPECT_EQ(expected[i], element.theDouble()) << i;
    }
}

// The indices are literal, so a record inserted or moved ahead of any of them must be matched
// here. One name may hold several records that differ in arity, as "trunc" does at 34 and 35.
TEST(MathBuiltins, tableHoldsItsRecordsInOrder)
{
    const jatx::FunctionRecord *records = jatx::MathBuiltins::records();
    EXPECT_STREQ("%", records[0].name);
    EXPECT_EQ(1, records[0].arity);
    EXPECT_STREQ("trunc", records[34].name);
    EXPECT_EQ(1, records[34].arity);
    EXPECT_STREQ("trunc", records[35].name);
    EXPECT_EQ(2, records[35].arity);
    EXPECT_STREQ("fuzzyne", records[57].name);
    EXPECT_EQ(4, records[57].arity);
    EXPECT_STREQ("normsinv", records[jatx::MathBuiltins::k_SIZE - 1].name);
    // Names of one meaning share a handler.
    EXPECT_EQ(records[1].handler, records[20].handler);   // "%" and mod
    EXPECT_EQ(records[2].handler, records[24].handler);   // "^" and pow
    EXPECT_EQ(records[24].handler, records[25].handler);  // pow and power
    EXPECT_EQ(records[29].handler, records[35].handler);  // rounddown, trunc/2
}

}  // close unnamed namespace
}  // namespace jatx_mathbuiltins_test
