/*
 * Tests the mathematical handlers, mostly by function id through `HandlerTest`. Tables of cases
 * cover numeric results, check messages, argument errors and the aggregates, each run by a loop
 * that reports the case's label. Numeric results are compared with a relative tolerance, while the
 * aggregates compare whole values, because their results may be nil or logical. The last two tests
 * draw from the generator that the whole process shares, so they assert ranges and spread and not
 * particular numbers.
 */
#include <ryhzx_mathfunctions.h>

#include <ryhzx_functiontable.h>
#include <ryhzx_handlertest.t.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <set>
#include <thread>
#include <vector>

namespace {

using ryhzx::FunctionTable;
using ryhzx::HandlerTest;
using ryhzx::Value;

const double k_MATH_NAN = std::numeric_limits<double>::quiet_NaN();
const double k_MATH_INF = std::numeric_limits<double>::infinity();
const double k_MATH_PI  = 3.141592653589793;

// Whether `actual` is `expected` within a relative 1e-12 (NaN matches NaN,
// infinities match exactly).
bool nearlyEqual(double expected, double actual)
{
    // These expectations cannot use the relative test: NaN equals nothing, a difference of
    // infinities is NaN, and a tolerance scaled by 0 would be 0. So 0 and the infinities need
    // plain equality, under which -0 also passes for 0.
    if (std::isnan(expected) || std::isinf(expected) || expected == 0) {
        return std::isnan(expected) ? std::isnan(actual) : actual == expected;
    }
    // For an expected 1024 the allowed error is about 1e-9. A NaN result for a finite expectation
    // makes the comparison false and is reported as a mismatch.
    return std::fabs(actual - expected) <= 1e-12 * std::fabs(expected);
}

TEST(MathFunctionsTest, NumbersAndChecks)
{
    HandlerTest              t;
    const ryhzx::TestValues &m = t.values();
    struct Case {
        const char         *label;
        unsigned            id;
        std::vector<double> arguments;
        // Rows with a message put 0 here as a filler; the loop does not compare it for them.
        double              expected;
        const char         *message;   // null for a success
    } cases[] = {
        {"abs", FunctionTable::e_ABS, {-2.5}, 2.5, nullptr},
        {"acos out of domain is NaN", FunctionTable::e_ACOS, {2}, k_MATH_NAN,
         nullptr},
        {"acos", FunctionTable::e_ACOS, {0}, k_MATH_PI / 2, nullptr},
        {"acosh of 1", FunctionTable::e_ACOSH, {1}, 0, nullptr},
        {"acosh", FunctionTable::e_ACOSH, {2}, 1.3169578969248166, nullptr},
        {"asin", FunctionTable::e_ASIN, {1}, k_MATH_PI / 2, nullptr},
        {"asinh", FunctionTable::e_ASINH, {1}, 0.881373587019543, nullptr},
        {"atan", FunctionTable::e_ATAN, {1}, k_MATH_PI / 4, nullptr},
        {"atanh", FunctionTable::e_ATANH, {0.5}, 0.5493061443340549, nullptr},
        {"atanh of 1", FunctionTable::e_ATANH, {1}, k_MATH_INF, nullptr},
        {"atan2 of 1 and 0", FunctionTable::e_ATAN2, {1, 0}, 0, nullptr},
        {"atan2 of 0 and 1", FunctionTable::e_ATAN2, {0, 1}, k_MATH_PI / 2,
         nullptr},
        {"cos", FunctionTable::e_COS, {k_MATH_PI}, -1, nullptr},
        {"cosh", FunctionTable::e_COSH, {0}, 1, nullptr},
        {"sin", FunctionTable::e_SIN, {k_MATH_PI / 2}, 1, nullptr},
        {"sinh", FunctionTable::e_SINH, {1}, 1.1752011936438014, nullptr},
        {"tan", FunctionTable::e_TAN, {k_MATH_PI / 4}, 0.9999999999999999, nullptr},
        {"tanh", FunctionTable::e_TANH, {1}, 0.7615941559557649, nullptr},
        {"degrees", FunctionTable::e_DEGREES, {k_MATH_PI}, 180, nullptr},
        {"radians", FunctionTable::e_RADIANS, {180}, k_MATH_PI, nullptr},
        {"exp", FunctionTable::e_EXP, {1}, 2.718281828459045, nullptr},
        {"sign of a negative", FunctionTable::e_SIGN, {-3}, -1, nullptr},
        {"sign of NaN", FunctionTable::e_SIGN, {k_MATH_NAN}, 1, nullptr},
        {"sign of -0", FunctionTable::e_SIGN, {-0.0}, 0, nullptr},
        {"sqrt", FunctionTable::e_SQRT, {2.25}, 1.5, nullptr},
        {"sqrt of a negative", FunctionTable::e_SQRT, {-1}, 0,
         "Only positive square roots are allowed."},
        {"sqrt of NaN passes", FunctionTable::e_SQRT, {k_MATH_NAN}, k_MATH_NAN, nullptr},
        {"ln", FunctionTable::e_LN, {1}, 0, nullptr},
        {"ln of 0", FunctionTable::e_LN, {0}, 0, "Number must be positive."},
        {"log10", FunctionTable::e_LOG10, {1000}, 3, nullptr},
        {"log10 of a negative", FunctionTable::e_LOG10, {-1}, 0,
         "Number must be positive."},
        {"log of 8 and 2", FunctionTable::e_LOG, {8, 2}, 3, nullptr},
        {"log of 8 and 1", FunctionTable::e_LOG, {8, 1}, k_MATH_INF, nullptr},
        {"log of 0", FunctionTable::e_LOG, {0, 2}, 0,
         "Number must be positive."},
        {"log to base 0", FunctionTable::e_LOG, {8, 0}, 0,
         "Base must be positive."},
        {"power", FunctionTable::e_POWER, {2, 10}, 1024, nullptr},
        {"power of 0 and -1", FunctionTable::e_POWER, {0, -1}, k_MATH_INF, nullptr},
        {"power of -8 and 1/3", FunctionTable::e_POWER, {-8, 1.0 / 3}, k_MATH_NAN,
         nullptr},
        {"power of 0 and 0", FunctionTable::e_POWER, {0, 0}, 0,
         "Either the number or the power must be nonzero."},
        {"fact of 0", FunctionTable::e_FACT, {0}, 1, nullptr},
        {"fact of 2.9", FunctionTable::e_FACT, {2.9}, 2, nullptr},
        {"fact of 12", FunctionTable::e_FACT, {12}, 479001600, nullptr},
        {"fact of 13 wraps", FunctionTable::e_FACT, {13}, 1932053504, nullptr},
        {"fact of NaN", FunctionTable::e_FACT, {k_MATH_NAN}, 1, nullptr},
        {"fact of -1", FunctionTable::e_FACT, {-1}, 0,
         "Factorial may only take positive numbers."},
        {"factDouble of 7", FunctionTable::e_FACT_DOUBLE, {7}, 105, nullptr},
        {"factDouble of 8", FunctionTable::e_FACT_DOUBLE, {8}, 384, nullptr},
        {"factDouble of -2", FunctionTable::e_FACT_DOUBLE, {-2}, 0,
         "Factorial may only take positive numbers."},
        {"combin of 5 and 2", FunctionTable::e_COMBIN, {5, 2}, 10, nullptr},
        {"combin of 5 and 5", FunctionTable::e_COMBIN, {5, 5}, 1, nullptr},
        {"combin of 0 and 0", FunctionTable::e_COMBIN, {0, 0}, 1, nullptr},
        {"combin of 13 and 1 wraps", FunctionTable::e_COMBIN, {13, 1}, 4,
         nullptr},
        {"combin of 2 and 5", FunctionTable::e_COMBIN, {2, 5}, 0,
         "The number chosen must be equal or less than the total number."},
        {"combin of a negative", FunctionTable::e_COMBIN, {5, -1}, 0,
         "Negative numbers are not allowed."},
        {"combin whose divisor wraps to 0", FunctionTable::e_COMBIN, {36, 18},
         0, "The number of combinations is too large to compute."},
        {"pi", FunctionTable::e_PI, {}, k_MATH_PI, nullptr},
        {"sum of no numbers", FunctionTable::e_SUM, {}, 0, nullptr},
        {"product of none", FunctionTable::e_PRODUCT, {}, 1, nullptr},
    };
    for (const Case &c : cases) {
        // The table holds plain doubles to stay readable, and they are wrapped as number values
        // here. Cases with arguments of other kinds need tables of `Value`, as in the tests below.
        std::vector<Value> arguments;
        for (double x : c.arguments) {
            arguments.push_back(m.number(x));
        }
        Value     result;
        const int rc = t.call(&result, c.id, arguments);
        // A failing row ends here, since its result is an error and has no number to compare.
        if (c.message) {
            EXPECT_EQ(-1, rc) << c.label;
            EXPECT_EQ(c.message, HandlerTest::message(result)) << c.label;
            // The error of a failed check is expected to carry every argument of the call, so
            // log(0, 2) must report two even though only the first is at fault.
            EXPECT_EQ(arguments.size(), HandlerTest::numArguments(result))
                << c.label;
            continue;
        }
        EXPECT_EQ(0, rc) << c.label;
        // Stops the whole test on a wrong kind, because `number()` is read from the result right
        // after.
        ASSERT_EQ(Value::e_NUMBER, result.kind()) << c.label;
        EXPECT_TRUE(nearlyEqual(c.expected, result.number()))
            << c.label << ": " << result.number();
    }
}

// Conversion errors must win over domain errors. In the rows for log(-1, "2") and combin(-1, nil),
// the first argument would fail its check, yet the message has to name argument 1, counting from
// 0. The rows with too few arguments show that a missing one is an error of its own, and that no
// default is used.
TEST(MathFunctionsTest, ArgumentsOfOtherKindsFailBeforeAnyCheck)
{
    HandlerTest              t;
    const ryhzx::TestValues &m = t.values();
    struct Case {
        const char        *label;
        unsigned           id;
        std::vector<Value> arguments;
        const char        *message;
    } cases[] = {
        {"sqrt of a logical", FunctionTable::e_SQRT, {m.logical(true)},
         "Argument 0 is not the expected type. Expected double, but got: "
         "bool"},
        {"log of a failing x and a text base: the base is read first",
         FunctionTable::e_LOG, {m.number(-1), m.text("2")},
         "Argument 1 is not the expected type. Expected double, but got: "
         "ryhzx::string"},
        {"combin of a negative and nil", FunctionTable::e_COMBIN,
         {m.number(-1), Value()},
         "Argument 1 is not the expected type. Expected double, but got: "
         "ryhzx::nil_t"},
        {"power of one number", FunctionTable::e_POWER, {m.number(0)},
         "Attempting to access argument with index 1 when only 1 arguments "
         "were provided"},
        {"abs of nothing", FunctionTable::e_ABS, {},
         "Attempting to access argument with index 0 when only 0 arguments "
         "were provided"},
    };
    for (const Case &c : cases) {
        Value result;
        EXPECT_EQ(-1, t.call(&result, c.id, c.arguments)) << c.label;
        EXPECT_EQ(c.message, HandlerTest::message(result)) << c.label;
    }
}

TEST(MathFunctionsTest, ChecksRaiseNoTextWithoutDetails)
{
    HandlerTest t;
    Value       result;
    // The last argument turns details off. The call must still fail with -1 and leave an error
    // value, but that error carries no details.
    EXPECT_EQ(-1, t.call(&result, FunctionTable::e_SQRT,
                         {t.values().number(-4)}, false));
    // `error()` is read next, so the test must not go on if the result is another kind of value.
    ASSERT_TRUE(result.isError());
    EXPECT_FALSE(result.error().hasDetails());
}

TEST(MathFunctionsTest, Aggregates)
{
    HandlerTest              t;
    const ryhzx::TestValues &m = t.values();
    const Value              text = m.text("a");
    struct Case {
        const char        *label;
        unsigned           id;
        std::vector<Value> arguments;
        // A whole `Value`, so that nil, a logical and a number can each be expected in the same
        // table.
        Value              expected;
    } cases[] = {
        {"max searches sequences", FunctionTable::e_MAX,
         {m.number(1), text, m.sequence({m.number(5), m.sequence({m.number(7)})})},
         m.number(7)},
        {"max of a text is nil", FunctionTable::e_MAX, {text}, Value()},
        {"max skips errors", FunctionTable::e_MAX_FOLD,
         {m.error("g", "e"), m.number(-2)}, m.number(-2)},
        {"a sequence's own maximum competes as one number",
         FunctionTable::e_MAX,
         {m.number(5), m.sequence({m.number(k_MATH_NAN), m.number(7)})},
         m.number(5)},
        {"sum of numbers, logicals skipped", FunctionTable::e_SUM,
         {m.number(1), m.logical(true), m.sequence({m.number(2),
                                                     m.sequence({m.number(3)})})},
         m.number(6)},
        {"sumSq skips other kinds", FunctionTable::e_SUM_SQ,
         {m.number(3), m.text("x"), m.number(4)}, m.number(25)},
        {"sumSq does not search sequences", FunctionTable::e_SUM_SQ,
         {m.sequence({m.number(3)})}, m.number(0)},
        {"product skips sequences", FunctionTable::e_PRODUCT,
         {m.number(2), m.sequence({m.number(3)})}, m.number(2)},
        {"isnan of NaN", FunctionTable::e_ISNAN, {m.number(k_MATH_NAN)},
         m.logical(true)},
        {"isnan of a text", FunctionTable::e_ISNAN, {text}, m.logical(false)},
        {"isinf of -infinity", FunctionTable::e_ISINF, {m.number(-k_MATH_INF)},
         m.logical(true)},
        {"isinf of the largest double", FunctionTable::e_ISINF,
         {m.number(1.7976931348623157e308)}, m.logical(false)},
        {"isinf of a text", FunctionTable::e_ISINF, {text}, m.logical(false)},
    };
    // The nested rows pin how deep each function looks. "sum" adds 1 + 2 + 3 = 6 through two
    // levels, while "sumSq" and "product" ignore sequences. In the "max" row with NaN, 7 cannot
    // replace the NaN before it, so the sequence competes as NaN and loses to 5; a flat search
    // over the same numbers would give 7.
    for (const Case &c : cases) {
        Value result;
        // The result starts as a number that no row expects. A handler that returned 0 without
        // writing would leave -99 and fail the comparison, which matters most for the row that
        // expects nil.
        result.setNumber(-99);
        EXPECT_EQ(0, t.call(&result, c.id, c.arguments)) << c.label;
        EXPECT_TRUE(c.expected == result) << c.label;
    }
}

TEST(MathFunctionsTest, NanAndInfinityTests)
{
    HandlerTest t;
    Value       error = t.values().error("g", "broken");
    Value       result;
    // The status is 0 although the result is an error: the argument is handed on, and the call
    // itself did not fail.
    EXPECT_EQ(0, t.call(&result, FunctionTable::e_ISNAN, {error}));
    ASSERT_TRUE(result.isError());
    EXPECT_EQ("broken", HandlerTest::message(result))
        << "an error argument is the result";

    // `result` still holds the error from the call above, so the message compared next shows that
    // the handler replaced it.
    EXPECT_EQ(-1, t.call(&result, FunctionTable::e_ISNAN, {}));
    EXPECT_EQ("ISNAN() requires exactly 1 argument",
              HandlerTest::message(result));
    EXPECT_EQ(-1, t.call(&result, FunctionTable::e_ISINF,
                         {t.values().number(1), t.values().number(2)}));
    EXPECT_EQ("ISINF() requires exactly 1 argument",
              HandlerTest::message(result));
    // Both arguments are counted in the error, including the surplus one that caused it.
    EXPECT_EQ(2u, HandlerTest::numArguments(result));

    EXPECT_EQ(0, t.call(&result, FunctionTable::e_NAN, {}));
    ASSERT_EQ(Value::e_NUMBER, result.kind());
    const double  nan = result.number();
    std::uint64_t bits;
    // NaN compares unequal even to itself, so the test compares the bit pattern, which also pins
    // the sign and the payload.
    std::memcpy(&bits, &nan, sizeof bits);
    EXPECT_EQ(0x7FF8000000000000ULL, bits);
}

TEST(MathFunctionsTest, RandDrawsMultiplesOfOneIn32767)
{
    HandlerTest      t;
    std::set<double> seen;
    // The loop uses ASSERT for the kind and the range, so the first bad draw ends the test and
    // 2000 similar failures are not printed.
    for (int i = 0; i < 2000; ++i) {
        Value result;
        ASSERT_EQ(0, t.call(&result, FunctionTable::e_RAND, {}));
        ASSERT_EQ(Value::e_NUMBER, result.kind());
        const double r = result.number();
        ASSERT_GE(r, 0);
        // 1 is allowed, because the largest draw, 32767, is divided by itself.
        ASSERT_LE(r, 1);
        const double k = r * 32767;
        // No tolerance is given: multiplied back, each draw has to be a whole number.
        EXPECT_EQ(std::round(k), k) << r;
        seen.insert(r);
    }
    // 2000 draws from 32768 values: nearly all distinct, and both halves
    // of the range hit.
    EXPECT_GT(seen.size(), 1900u);
    // The set is ordered, so its first element is the smallest draw and its last the largest. The
    // two checks ask for a draw in the lowest and in the highest quarter of the range.
    EXPECT_LT(*seen.begin(), 0.25);
    EXPECT_GT(*seen.rbegin(), 0.75);
}

TEST(MathFunctionsTest, RandDrawsFromManyThreadsAtOnce)
{
    // One generator for the process: concurrent first draws seed it once,
    // and concurrent draws stay in range (the thread sanitizer watches).
    std::vector<std::thread> threads;
    // Each thread has its own counter, so the increments need no lock. The vector has its full
    // size before the first thread starts and is not resized, which keeps the captured reference
    // and the elements valid.
    std::vector<int>         bad(4, 0);
    for (int i = 0; i < 4; ++i) {
        // `i` is captured by value, because the loop changes it while earlier threads are already
        // running.
        threads.emplace_back([i, &bad] {
            for (int j = 0; j < 1000; ++j) {
                Value result;
                // The handler is called directly, without a `HandlerTest` shared between the
                // threads. The null arguments, runtime and last pointer are accepted because
                // "rand" uses none of them. The status is tested first, so the number is read only
                // after a success, and the negated range test also counts a NaN as bad.
                if (ryhzx::MathFunctions::rand(&result, "", false, nullptr, 0,
                                               nullptr, nullptr) != 0
                    || !(result.number() >= 0 && result.number() <= 1)) {
                    ++bad[std::size_t(i)];
                }
            }
        });
    }
    // The threads must be joined before `bad` is read or goes out of scope, and destroying a
    // thread that is still joinable would terminate the program.
    for (std::thread &thread : threads) {
        thread.join();
    }
    // Comparing the whole vector shows in a failure which thread had bad draws, and how many.
    EXPECT_EQ(std::vector<int>(4, 0), bad);
}

}  // namespace
