/*
 * Drives the rounding and division worksheet functions through `HandlerTest::call`, by function id
 * and argument list, and checks the return code together with the result value. A table covers the
 * outcomes that plain equality can judge: a number on success (code 0), or a message and a count
 * of attached arguments on failure (code -1). Two smaller tests take what the table cannot
 * express: an error without details, and results whose zero sign or NaN needs its own check. Each
 * test builds its own `HandlerTest`, and the table's cases share one.
 */
#include <ryhzx_roundfunctions.h>

#include <ryhzx_functiontable.h>
#include <ryhzx_handlertest.t.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace {

using ryhzx::FunctionTable;
using ryhzx::HandlerTest;
using ryhzx::Value;

// NaN compares unequal to everything, itself included, so it serves here only as an argument; a
// NaN result has to be checked with `std::isnan`.
const double k_ROUND_NAN = std::numeric_limits<double>::quiet_NaN();
// Infinity does compare equal to itself, so unlike NaN it can also stand as an expected result in
// the table, as in "roundup beyond decimals".
const double k_ROUND_INF = std::numeric_limits<double>::infinity();

// Both "ceiling" and "floor" must give this same text, whichever of the two arguments is the
// negative one.
const char k_MISMATCH[] = "Sign mismatch between the arguments.";

// Neighbouring cases pin the points where behaviour switches. For 0.1 + 0.2, "rounddown" to 15
// digits gives 0.3 but to 16 digits gives the number back untouched, while "roundup" already gives
// it back at 15. The cases past 32 bits guard against narrowing: 2147483647.5 goes away from zero
// to 2147483648, which is even, so "odd" must go on to 2147483649.
TEST(RoundFunctionsTest, RoundingAndDivision)
{
    // The arguments in the table are built through `m`, which comes from `t`, so `t` is declared
    // first and outlives both `m` and the cases.
    HandlerTest              t;
    const ryhzx::TestValues &m = t.values();
    // One call and its outcome. `message` decides which of the other fields count: with a message,
    // `expected` is ignored and the 0 written there is a filler; without one, `attached` is
    // ignored.
    struct Case {
        // Printed with each failed check, since the checks sit in one loop and the line number
        // alone would not tell the cases apart.
        const char        *label;
        unsigned           id;
        std::vector<Value> arguments;
        // Compared exactly, with no tolerance, so 2.68 means the double nearest to 2.68. For "mod"
        // the sign follows the divisor: -5 and 3 leave -2, and adding 3 gives 1.
        double             expected;
        // The whole message must match, not just a part of it.
        const char        *message;   // null for a success
        // Being last and defaulted, it can be left out of a row. The rows that say false are
        // failures expected to carry no arguments at all, such as "bad value" and the argument
        // count error of "trunc".
        bool               attached = true;   // the arguments to the error
    } cases[] = {
        {"floor to tenths, decimal", FunctionTable::e_FLOOR,
         {m.number(2.5), m.number(0.1)}, 2.5, nullptr},
        {"ceiling to tenths, exact", FunctionTable::e_CEILING,
         {m.number(2.5), m.number(0.1)}, 2.5, nullptr},
        {"ceiling to tenths", FunctionTable::e_CEILING,
         {m.number(2.51), m.number(0.1)}, 2.6, nullptr},
        {"ceiling away from zero", FunctionTable::e_CEILING,
         {m.number(-2.5), m.number(-1)}, -3, nullptr},
        {"floor toward zero", FunctionTable::e_FLOOR,
         {m.number(-2.5), m.number(-1)}, -2, nullptr},
        {"ceiling with significance 0", FunctionTable::e_CEILING,
         {m.number(5), m.number(0)}, 0, nullptr},
        {"floor of 0 and 0", FunctionTable::e_FLOOR,
         {m.number(0), m.number(0)}, 0, nullptr},
        {"floor with significance 0", FunctionTable::e_FLOOR,
         {m.number(5), m.number(0)}, 0,
         "Significance may not be zero if the number is not also zero. This "
         "leads to a divide by zero."},
        {"ceiling of opposite signs", FunctionTable::e_CEILING,
         {m.number(-2.5), m.number(1)}, 0, k_MISMATCH},
        {"floor of opposite signs", FunctionTable::e_FLOOR,
         {m.number(2.5), m.number(-1)}, 0, k_MISMATCH},
        {"even of 3", FunctionTable::e_EVEN, {m.number(3)}, 4, nullptr},
        {"even of -3", FunctionTable::e_EVEN, {m.number(-3)}, -4, nullptr},
        {"even of 2", FunctionTable::e_EVEN, {m.number(2)}, 2, nullptr},
        {"even of 0", FunctionTable::e_EVEN, {m.number(0)}, 0, nullptr},
        {"odd of 2", FunctionTable::e_ODD, {m.number(2)}, 3, nullptr},
        {"odd of -2", FunctionTable::e_ODD, {m.number(-2)}, -3, nullptr},
        {"odd of 1.5", FunctionTable::e_ODD, {m.number(1.5)}, 3, nullptr},
        {"odd of -0.5", FunctionTable::e_ODD, {m.number(-0.5)}, -1, nullptr},
        {"odd of 0", FunctionTable::e_ODD, {m.number(0)}, 1, nullptr},
        {"odd past the 32-bit range", FunctionTable::e_ODD,
         {m.number(2147483647.5)}, 2147483649.0, nullptr},
        {"int of -2.5", FunctionTable::e_INT, {m.number(-2.5)}, -3, nullptr},
        {"int of a text with blanks", FunctionTable::e_INT,
         {m.text("  12.7\t")}, 12, nullptr},
        {"int of a text with an exponent", FunctionTable::e_INT,
         {m.text("-1.5e1")}, -15, nullptr},
        {"int of true", FunctionTable::e_INT, {m.logical(true)}, 1, nullptr},
        {"int of 12abc", FunctionTable::e_INT, {m.text("12abc")}, 0,
         "could not parse string to numeric value"},
        {"int of the empty text", FunctionTable::e_INT, {m.text("")}, 0,
         "could not parse string to numeric value"},
        {"int of a sequence", FunctionTable::e_INT, {m.sequence({})}, 0,
         "int() accepts a numeric, string, and bool argument"},
        {"round of 2.675 to 2 decimal", FunctionTable::e_ROUND,
         {m.number(2.675), m.number(2)}, 2.68, nullptr},
        {"round of -2.5 half away", FunctionTable::e_ROUND,
         {m.number(-2.5), m.number(0)}, -3, nullptr},
        {"round to hundreds", FunctionTable::e_ROUND,
         {m.number(1234), m.number(-2)}, 1200, nullptr},
        {"round with truncated digits", FunctionTable::e_ROUND,
         {m.number(2.5), m.number(0.9)}, 3, nullptr},
        {"round to more digits than decimals reach", FunctionTable::e_ROUND,
         {m.number(2.5), m.number(1000)}, 2.5, nullptr},
        {"round of a huge number to many digits", FunctionTable::e_ROUND,
         {m.number(1e308), m.number(100)}, 1e308, nullptr},
        {"round to fewer digits than decimals reach", FunctionTable::e_ROUND,
         {m.number(-2.5), m.number(-1000)}, 0, nullptr},
        {"round of a logical", FunctionTable::e_ROUND,
         {m.number(2.5), m.logical(true)}, 0,
         "Arguments to round must be real"},
        {"round of one argument", FunctionTable::e_ROUND, {m.number(2.5)}, 0,
         "Arguments to round must be real"},
        {"rounddown", FunctionTable::e_ROUNDDOWN,
         {m.number(-2.78), m.number(1)}, -2.7, nullptr},
        {"rounddown from 16 digits", FunctionTable::e_ROUNDDOWN,
         {m.number(0.1 + 0.2), m.number(16)}, 0.1 + 0.2, nullptr},
        {"rounddown to 15 digits", FunctionTable::e_ROUNDDOWN,
         {m.number(0.1 + 0.2), m.number(15)}, 0.3, nullptr},
        {"rounddown of half digits", FunctionTable::e_ROUNDDOWN,
         {m.number(1.5), m.number(0.5)}, 0, "bad value", false},
        {"roundup", FunctionTable::e_ROUNDUP, {m.number(2.01), m.number(1)},
         2.1, nullptr},
        {"roundup of a negative", FunctionTable::e_ROUNDUP,
         {m.number(-2.01), m.number(1)}, -2.1, nullptr},
        {"roundup of a whole scaled value", FunctionTable::e_ROUNDUP,
         {m.number(2.1), m.number(1)}, 2.1, nullptr},
        {"roundup from 15 digits", FunctionTable::e_ROUNDUP,
         {m.number(0.1 + 0.2), m.number(15)}, 0.1 + 0.2, nullptr},
        {"roundup to tens", FunctionTable::e_ROUNDUP,
         {m.number(5), m.number(-1)}, 10, nullptr},
        {"roundup beyond decimals", FunctionTable::e_ROUNDUP,
         {m.number(-5), m.number(-1000)}, -k_ROUND_INF, nullptr},
        {"roundup of 0 beyond decimals", FunctionTable::e_ROUNDUP,
         {m.number(0), m.number(-1000)}, 0, nullptr},
        {"trunc", FunctionTable::e_TRUNC, {m.number(2.9)}, 2, nullptr},
        {"trunc to a digit", FunctionTable::e_TRUNC,
         {m.number(-2.99), m.number(1)}, -2.9, nullptr},
        {"trunc with text digits", FunctionTable::e_TRUNC,
         {m.number(2.99), m.text("x")}, 2, nullptr},
        {"trunc of NaN digits", FunctionTable::e_TRUNC,
         {m.number(2.99), m.number(k_ROUND_NAN)}, 0,
         "bad value", false},
        {"trunc of three", FunctionTable::e_TRUNC,
         {m.number(1), m.number(1), m.number(1)}, 0,
         "trunc(): needs 1 or 2 arguments", false},
        {"trunc of a text", FunctionTable::e_TRUNC, {m.text("2")}, 0,
         "Argument 0 is not the expected type. Expected double, but got: "
         "ryhzx::string"},
        {"mod of -5 and 3", FunctionTable::e_MOD, {m.number(-5), m.number(3)},
         1, nullptr},
        {"mod of 5 and -3", FunctionTable::e_MOD, {m.number(5), m.number(-3)},
         -1, nullptr},
        {"mod of 5.5 and 2", FunctionTable::e_MOD,
         {m.number(5.5), m.number(2)}, 1.5, nullptr},
        {"mod with a quotient past 32 bits", FunctionTable::e_MOD,
         {m.number(1e10), m.number(3)}, 1, nullptr},
        {"mod of a negative past 32 bits", FunctionTable::e_MOD,
         {m.number(-1e10), m.number(3)}, 2, nullptr},
        {"mod of 1e20 and 7", FunctionTable::e_MOD,
         {m.number(1e20), m.number(7)}, 2, nullptr},
        {"mod by 0", FunctionTable::e_MOD, {m.number(1), m.number(0)}, 0,
         "Division by zero."},
        {"quotient of -7 and 2", FunctionTable::e_QUOTIENT,
         {m.number(-7), m.number(2)}, -3, nullptr},
        {"quotient by 0", FunctionTable::e_QUOTIENT,
         {m.number(1), m.number(0)}, 0, "The denominator may not be zero."},
    };
    // Runs every row through the same `t`, with a fresh `result` each time so that no value is
    // left over from the row before.
    for (const Case &c : cases) {
        Value     result;
        const int rc = t.call(&result, c.id, c.arguments);
        if (c.message) {
            EXPECT_EQ(-1, rc) << c.label;
            EXPECT_EQ(c.message, HandlerTest::message(result)) << c.label;
            // Either all the arguments are attached or none: "floor" of 5 and 0 must report 2,
            // "trunc" of three numbers must report 0.
            EXPECT_EQ(c.attached ? c.arguments.size() : 0,
                      HandlerTest::numArguments(result))
                << c.label;
            // A failed call leaves an error in `result`, so the number checks below must not be
            // reached.
            continue;
        }
        EXPECT_EQ(0, rc) << c.label;
        // Fatal, unlike the other checks, because `number()` below relies on this kind; a mismatch
        // ends the whole test and the remaining rows do not run.
        ASSERT_EQ(Value::e_NUMBER, result.kind()) << c.label;
        // Zero and minus zero compare equal here, so a row expecting 0, such as -2.5 rounded to
        // -1000 digits, accepts either sign. The sign is checked in a test of its own below.
        EXPECT_EQ(c.expected, result.number()) << c.label;
    }
}

// Kept out of the table because a row there is taken as a failure only if it has a message to
// compare, and this failure has none.
TEST(RoundFunctionsTest, RoundupOfFractionalDigitsFailsWithoutDetails)
{
    HandlerTest t;
    Value       result;
    EXPECT_EQ(-1, t.call(&result, FunctionTable::e_ROUNDUP,
                         {t.values().number(1), t.values().number(0.5)}));
    // Fatal, so that `error()` is not asked of a result that holds no error.
    ASSERT_TRUE(result.isError());
    EXPECT_FALSE(result.error().hasDetails())
        << "no message, whatever the details flag";
}

// These calls must succeed: a NaN or infinite argument yields a NaN number with code 0, not an
// error value.
TEST(RoundFunctionsTest, SignsOfZeroAndNaN)
{
    HandlerTest              t;
    const ryhzx::TestValues &m = t.values();
    Value                    result;
    // Half away from zero takes -0.2 to zero, and the result keeps the sign of the argument.
    ASSERT_EQ(0, t.call(&result, FunctionTable::e_ROUND,
                        {m.number(-0.2), m.number(0)}));
    // `signbit` is needed because -0.0 == 0.0 holds, so an equality check would pass for a plain
    // zero too.
    EXPECT_TRUE(std::signbit(result.number())) << "-0.2 rounds to -0";
    ASSERT_EQ(0, t.call(&result, FunctionTable::e_ROUND,
                        {m.number(k_ROUND_NAN), m.number(1)}));
    EXPECT_TRUE(std::isnan(result.number()));
    // An infinite dividend has no remainder, so the expected result is NaN, although the divisor 3
    // is ordinary.
    ASSERT_EQ(0, t.call(&result, FunctionTable::e_MOD,
                        {m.number(k_ROUND_INF), m.number(3)}));
    EXPECT_TRUE(std::isnan(result.number()));
}

}  // namespace
