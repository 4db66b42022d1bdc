/*
 * Runs the worksheet operators through their `FunctionTable` ids and compares the outcomes with
 * tables of cases. A `HandlerTest` supplies the runtime and, through `values()`, the argument
 * values. Its `call` returns 0 with the answer in the result slot, or -1 with an error there,
 * whose message, function name and argument count are read back through static helpers. The test
 * of "not" depends on the order of its steps, since it changes a runtime setting between calls.
 */
#include <ryhzx_comparefunctions.h>

#include <ryhzx_functiontable.h>
#include <ryhzx_handlertest.t.h>

#include <gtest/gtest.h>

#include <cmath>
#include <string_view>
#include <vector>

namespace {

using ryhzx::FunctionTable;
using ryhzx::HandlerTest;
using ryhzx::Value;

// The six comparisons' answers, in the order equal, notEqual, less,
// lessEqual, greater, greaterEqual.
const unsigned k_COMPARISONS[6] = {
    FunctionTable::e_EQUAL,      FunctionTable::e_NOT_EQUAL,
    FunctionTable::e_LESS,       FunctionTable::e_LESS_EQUAL,
    FunctionTable::e_GREATER,    FunctionTable::e_GREATER_EQUAL};

// Sends one pair of values through the six ids, because the answers do not follow from a single
// ordering. For true and 2 they are "100011": equal by the logical reading, yet also greater,
// since the kind decides the order. NaN against NaN gives "010011", as "greater" and
// "greaterEqual" are negations of comparisons that come out false.
TEST(CompareFunctionsTest, SixComparisons)
{
    HandlerTest              t;
    const ryhzx::TestValues &m   = t.values();
    const double             nan = std::nan("");
    // `answers[k]` belongs to `k_COMPARISONS[k]`, so the characters must keep that array's order.
    // "100101" reads: equal, lessEqual and greaterEqual true, the other three false.
    struct Case {
        const char *label;
        Value       a;
        Value       b;
        const char *answers;   // "=!<[>]" letters: 1 true, 0 false
    } cases[] = {
        {"texts differing in case", m.text("abc"), m.text("ABC"), "100101"},
        {"a before B", m.text("a"), m.text("B"), "011100"},
        {"letters compare as capitals: a before _", m.text("a"), m.text("_"),
         "011100"},
        {"a prefix first", m.text("ab"), m.text("abc"), "011100"},
        {"up to the first zero byte", m.text(std::string_view("ab\0x", 4)),
         m.text("AB"), "100101"},
        {"bytes unsigned", m.text("\xe9"), m.text("z"), "010011"},
        {"true equals 2", m.logical(true), m.number(2), "100011"},
        {"0 equals false, and numbers order first", m.number(0),
         m.logical(false), "101100"},
        {"NaN counts as true", m.logical(true), m.number(nan), "100011"},
        {"1 and the text 1", m.number(1), m.text("1"), "011100"},
        {"true equals 5, and logicals order after numbers", m.logical(true),
         m.number(5), "100011"},
        {"false is not 5", m.logical(false), m.number(5), "010011"},
        {"nil and nil", Value(), Value(), "100101"},
        {"nil before everything", Value(), m.number(-1), "011100"},
        {"NaN and 1", m.number(nan), m.number(1), "010011"},
        {"NaN and NaN", m.number(nan), m.number(nan), "010011"},
        {"numbers", m.number(1), m.number(2), "011100"},
        {"dates", m.date(2020, 1, 2), m.date(2020, 1, 1), "010011"},
        {"a date is a kind above datetimes", m.date(1, 1, 1),
         m.datetime(kemt::Datetime(9999, 1, 1)), "010011"},
        {"sequences", m.sequence({m.number(1)}),
         m.sequence({m.number(1), m.number(0)}), "011100"},
        {"equal sequences", m.sequence({m.text("a")}),
         m.sequence({m.text("a")}), "100101"},
    };
    for (const Case &c : cases) {
        for (int k = 0; k < 6; ++k) {
            // A new slot for each call, so that an answer cannot be left over from the previous
            // comparison.
            Value result;
            ASSERT_EQ(0, t.call(&result, k_COMPARISONS[k], {c.a, c.b}))
                << c.label;
            // Asserted before `logical()` is read; a result of another kind ends the test here
            // with the case's label.
            ASSERT_EQ(Value::e_LOGICAL, result.kind()) << c.label;
            EXPECT_EQ(c.answers[k] == '1', result.logical())
                << c.label << ": " << FunctionTable::entry(k_COMPARISONS[k]).name;
        }
    }
    Value result;
    // Argument 0 is present and argument 1 is the first one missing, hence index 1 in the message.
    EXPECT_EQ(-1, t.call(&result, FunctionTable::e_LESS, {m.number(1)}));
    EXPECT_EQ("Attempting to access argument with index 1 when only 1 "
              "arguments were provided",
              HandlerTest::message(result));
}

// Successes and failures share one table. The bit rows follow the integer conversions: 2^32 + 5
// keeps 5 in its low 32 bits and 5 | 2 is 7; -1 keeps 32 one bits, which is 4294967295; 3 shifted
// left by 63 keeps only its lowest bit, now the sign, which is -2^63.
TEST(CompareFunctionsTest, ArithmeticAndBitOperators)
{
    HandlerTest              t;
    const ryhzx::TestValues &m   = t.values();
    const double             nan = std::nan("");
    struct Case {
        const char        *label;
        unsigned           id;
        // For the right shifts, a count of 70 leaves only the sign, so -8 gives -1 and 8 gives 0,
        // while 256 has zero low 8 bits and leaves 8 unchanged. The NaN row expects -2^62, which
        // is -2^63 shifted right by one.
        std::vector<Value> arguments;
        // Compared exactly, without a tolerance, so a new row needs a value that a double holds
        // without rounding, as 0.25 and the powers of two here. Not looked at when `message` is
        // set.
        double             expected;
        const char        *message;      // null for a success
        const char        *function;     // the error's name
    } cases[] = {
        {"multiply", FunctionTable::e_MULTIPLY, {m.number(2), m.number(-3)},
         -6, nullptr, nullptr},
        {"multiply by a logical", FunctionTable::e_MULTIPLY,
         {m.number(2), m.logical(true)}, 0,
         "Argument 1 is not the expected type. Expected double, but got: bool",
         "f"},
        {"divide", FunctionTable::e_DIVIDE, {m.number(1), m.number(4)}, 0.25,
         nullptr, nullptr},
        {"divide by 0", FunctionTable::e_DIVIDE, {m.number(1), m.number(0)},
         0, "You may not divide by zero.", "f"},
        {"divide 0 by 0", FunctionTable::e_DIVIDE, {m.number(0), m.number(0)},
         0, "You may not divide by zero.", "f"},
        {"bitand", FunctionTable::e_BITAND, {m.number(6), m.number(3)}, 2,
         nullptr, nullptr},
        {"bitor of -1 and 0", FunctionTable::e_BITOR,
         {m.number(-1), m.number(0)}, 4294967295.0, nullptr, nullptr},
        {"bitor of 2^32 + 5 and 2", FunctionTable::e_BITOR,
         {m.number(4294967301.0), m.number(2)}, 7, nullptr, nullptr},
        {"bitand of three", FunctionTable::e_BITAND,
         {m.number(1), m.number(1), m.number(1)}, 0, "invalid arg count",
         "bitand"},
        {"bitor of a text", FunctionTable::e_BITOR, {m.number(1), m.text("1")},
         0,
         "Argument 1 is not the expected type. Expected double, but got: "
         "ryhzx::string",
         "f"},
        {"lshift of 1 and 62", FunctionTable::e_LSHIFT,
         {m.number(1), m.number(62)}, 4611686018427387904.0, nullptr, nullptr},
        {"lshift into the sign bit", FunctionTable::e_LSHIFT,
         {m.number(3), m.number(63)}, -9223372036854775808.0, nullptr,
         nullptr},
        {"lshift of 1 and 64", FunctionTable::e_LSHIFT,
         {m.number(1), m.number(64)}, 0, nullptr, nullptr},
        {"lshift of 1 and -1", FunctionTable::e_LSHIFT,
         {m.number(1), m.number(-1)}, 0, nullptr, nullptr},
        {"lshift of -1 and 4", FunctionTable::e_LSHIFT,
         {m.number(-1), m.number(4)}, -16, nullptr, nullptr},
        {"rshift of -8 and 1", FunctionTable::e_RSHIFT,
         {m.number(-8), m.number(1)}, -4, nullptr, nullptr},
        {"rshift of -8 and 70", FunctionTable::e_RSHIFT,
         {m.number(-8), m.number(70)}, -1, nullptr, nullptr},
        {"rshift of 8 and 70", FunctionTable::e_RSHIFT,
         {m.number(8), m.number(70)}, 0, nullptr, nullptr},
        {"rshift of 8 and 256: count 0", FunctionTable::e_RSHIFT,
         {m.number(8), m.number(256)}, 8, nullptr, nullptr},
        {"rshift of NaN", FunctionTable::e_RSHIFT,
         {m.number(nan), m.number(1)}, -4611686018427387904.0, nullptr,
         nullptr},
        {"rshift of one argument", FunctionTable::e_RSHIFT, {m.number(8)}, 0,
         "invalid arg count", "rshift"},
        {"lshift of a logical", FunctionTable::e_LSHIFT,
         {m.logical(true), m.number(1)}, 0, "invalid arg type", "lshift"},
    };
    for (const Case &c : cases) {
        Value     result;
        const int rc = t.call(&result, c.id, c.arguments);
        if (c.message) {
            EXPECT_EQ(-1, rc) << c.label;
            EXPECT_EQ(c.message, HandlerTest::message(result)) << c.label;
            // The calls pass no name of their own, so "f" marks errors raised under the call's
            // name, while "bitand", "rshift" and "lshift" mark those that carry the operation's
            // fixed name.
            EXPECT_EQ(c.function, HandlerTest::function(result)) << c.label;
            // The error keeps the arguments as passed, even when their number is what was wrong: 3
            // for the "bitand of three" row.
            EXPECT_EQ(c.arguments.size(), HandlerTest::numArguments(result))
                << c.label;
            // The slot holds an error here, so the number checks below would not apply.
            continue;
        }
        EXPECT_EQ(0, rc) << c.label;
        ASSERT_EQ(Value::e_NUMBER, result.kind()) << c.label;
        EXPECT_EQ(c.expected, result.number()) << c.label;
    }
}

// The three parts share one runtime: a logical argument first, then a number with the setting off,
// then numbers and a text with it on.
TEST(CompareFunctionsTest, NotTakesNumbersOnlyWhenNumbersAreLogicals)
{
    HandlerTest              t;
    const ryhzx::TestValues &m = t.values();
    Value                    result;
    EXPECT_EQ(0, t.call(&result, FunctionTable::e_NOT, {m.logical(false)}));
    EXPECT_TRUE(result.logical());

    // Set explicitly, so the expectation does not rest on the runtime's initial setting. With it
    // off, the failed logical read is final and its error asks for a bool.
    t.runtime().setNumericConditions(false);
    EXPECT_EQ(-1, t.call(&result, FunctionTable::e_NOT, {m.number(0)}));
    EXPECT_EQ("Argument 0 is not the expected type. Expected bool, but got: "
              "double",
              HandlerTest::message(result));

    // With the setting on, a failed logical read is followed by a number read: 0 negates to true
    // and -2 to false. A text fails both reads, and the error of the second one stays in the slot,
    // which is why it asks for a double.
    t.runtime().setNumericConditions(true);
    EXPECT_EQ(0, t.call(&result, FunctionTable::e_NOT, {m.number(0)}));
    EXPECT_TRUE(result.logical());
    EXPECT_EQ(0, t.call(&result, FunctionTable::e_NOT, {m.number(-2)}));
    EXPECT_FALSE(result.logical());
    EXPECT_EQ(-1, t.call(&result, FunctionTable::e_NOT, {m.text("0")}));
    EXPECT_EQ("Argument 0 is not the expected type. Expected double, but got: "
              "ryhzx::string",
              HandlerTest::message(result))
        << "the number read's error";
}

}  // namespace
