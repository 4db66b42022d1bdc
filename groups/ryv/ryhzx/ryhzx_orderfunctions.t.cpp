/*
 * Runs the order and sum-of-products handlers through a table of calls, then calls some of them
 * directly to watch their allocations. The table goes through HandlerTest, which looks a function
 * up by its id, and a row expects either a number or an error's message and function name. The
 * direct calls pass a counting allocator and switch details off, which the table does not control.
 */
#include <ryhzx_orderfunctions.h>

#include <ryhzx_functiontable.h>
#include <ryhzx_handlertest.t.h>

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

using ryhzx::FunctionTable;
using ryhzx::HandlerTest;
using ryhzx::Value;

// The rows cover the successes and the argument checks of the five handlers, including NaNs, ties,
// nested sequences and one-element sequences.
TEST(OrderFunctionsTest, SelectionRankAndSumsOfProducts)
{
    HandlerTest              t;
    const ryhzx::TestValues &m = t.values();
    // Builds a sequence of plain numbers; rows that need texts, errors or nesting use m.sequence
    // instead.
    const auto               seq = [&m](std::initializer_list<double> xs) {
        std::vector<Value> elements;
        for (double x : xs) {
            elements.push_back(m.number(x));
        }
        Value v;
        v.setSequence(std::make_shared<const ryhzx::ValueVector>(
            elements.begin(), elements.end()));
        return v;
    };
    const Value error = m.error("g", "broken");
    const double nan  = std::nan("");
    // Some rows fix the order of the checks. A text before a three-element sequence gives 0
    // because the scalar form stops at the text, while an error as a direct argument is reported
    // whatever precedes it. {1, 2}, {3, 4} and {2, 0.5} give 1 * 3 * 2 + 2 * 4 * 0.5 = 10. The
    // value 0 is smaller than the whole of {1, 3, 5}, so the ascending rank stops at the first
    // element, without a match.
    struct Case {
        const char        *label;
        unsigned           id;
        std::vector<Value> arguments;
        // Compared exactly, which works because the expected values, such as 2.5, have exact
        // binary forms. Rows that expect an error put 0 here, and it is not looked at.
        double             expected;
        const char        *message;    // null for a success
        // "f" marks errors raised under the name given to the call. The checks inside sumproduct
        // use the fixed name "sumproduct", except for a call without arguments, which is named
        // after the call.
        const char        *function;   // the error's name
    } cases[] = {
        {"small of nested", FunctionTable::e_SMALL,
         {m.sequence({m.number(3), m.number(1), m.sequence({m.number(2)})}),
          m.number(1)},
         1, nullptr, nullptr},
        {"large", FunctionTable::e_LARGE, {seq({3, 1, 2}), m.number(1)}, 3,
         nullptr, nullptr},
        {"small with a truncated index", FunctionTable::e_SMALL,
         {seq({3, 1, 2}), m.number(2.9)}, 2, nullptr, nullptr},
        {"large of the last", FunctionTable::e_LARGE,
         {seq({5, 4, 9, 1}), m.number(4)}, 1, nullptr, nullptr},
        {"small skips other kinds", FunctionTable::e_SMALL,
         {m.sequence({m.text("a"), m.number(7), m.logical(true)}),
          m.number(1)},
         7, nullptr, nullptr},
        {"small orders NaN last", FunctionTable::e_SMALL,
         {seq({nan, 2, nan, 1}), m.number(2)}, 2, nullptr, nullptr},
        {"small of index 0", FunctionTable::e_SMALL, {seq({1}), m.number(0)},
         0, "small() needs a positive index.", "f"},
        {"small of texts", FunctionTable::e_SMALL,
         {m.sequence({m.text("a")}), m.number(1)}, 0,
         "the first argument to small() must contain at least 1 number", "f"},
        {"large beyond the count", FunctionTable::e_LARGE,
         {seq({1, 2}), m.number(3)}, 0, "large() index out of range.", "f"},
        {"large of a number", FunctionTable::e_LARGE,
         {m.number(1), m.number(1)}, 0, "large() takes a range and an index.",
         "f"},
        {"small of one argument", FunctionTable::e_SMALL, {seq({1})}, 0,
         "small() takes a range and an index.", "f"},
        {"median across arguments", FunctionTable::e_MEDIAN,
         {m.number(1), seq({4, 2})}, 2, nullptr, nullptr},
        {"median of an even count", FunctionTable::e_MEDIAN,
         {m.number(1), m.number(2), m.number(3), m.number(4)}, 2.5, nullptr,
         nullptr},
        {"median of texts", FunctionTable::e_MEDIAN, {m.text("1")}, 0,
         "median() takes at least 1 argument.", "f"},
        {"rank descending", FunctionTable::e_RANK,
         {m.number(3), seq({1, 3, 3, 5})}, 2, nullptr, nullptr},
        {"rank ascending", FunctionTable::e_RANK,
         {m.number(3), seq({1, 3, 3, 5}), m.number(1)}, 2, nullptr, nullptr},
        {"rank ascending by a NaN order", FunctionTable::e_RANK,
         {m.number(5), seq({1, 3, 3, 5}), m.number(nan)}, 4, nullptr, nullptr},
        {"rank descending by order 0, ties best", FunctionTable::e_RANK,
         {m.number(1), seq({1, 1, 5}), m.number(0), m.text("ignored")}, 2,
         nullptr, nullptr},
        {"rank of the largest", FunctionTable::e_RANK,
         {m.number(5), seq({5, 1, 3})}, 1, nullptr, nullptr},
        {"rank of a missing value", FunctionTable::e_RANK,
         {m.number(4), seq({1, 3, 5})}, 0, "rank() value not in range.", "f"},
        {"rank of a value past the end", FunctionTable::e_RANK,
         {m.number(0), seq({1, 3, 5}), m.number(1)}, 0,
         "rank() value not in range.", "f"},
        {"rank of NaN", FunctionTable::e_RANK, {m.number(nan), seq({nan, 1})},
         0, "rank() value not in range.", "f"},
        {"rank in an empty list", FunctionTable::e_RANK,
         {m.number(1), m.sequence({m.text("x")})}, 0,
         "rank() does not work on empty lists.", "f"},
        {"rank of a text", FunctionTable::e_RANK, {m.text("1"), seq({1})}, 0,
         "rank() takes number and a range.", "f"},
        {"rank with a text order", FunctionTable::e_RANK,
         {m.number(1), seq({1}), m.text("asc")}, 0,
         "rank() takes number and a range and an integer sort order.", "f"},
        {"rank of one argument", FunctionTable::e_RANK, {m.number(1)}, 0,
         "Attempting to access argument with index 1 when only 1 arguments "
         "were provided",
         "f"},
        {"sumproduct of vectors", FunctionTable::e_SUMPRODUCT,
         {seq({1, 2}), seq({3, 4})}, 11, nullptr, nullptr},
        {"sumproduct of three", FunctionTable::e_SUMPRODUCT,
         {seq({1, 2}), seq({3, 4}), seq({2, 0.5})}, 10, nullptr, nullptr},
        {"sumproduct of empty vectors", FunctionTable::e_SUMPRODUCT,
         {m.sequence({}), m.sequence({})}, 0, nullptr, nullptr},
        {"a term with a text is 0", FunctionTable::e_SUMPRODUCT,
         {m.sequence({m.number(1), m.text("x")}),
          m.sequence({m.number(3), error})},
         3, nullptr, nullptr},
        {"sumproduct of scalars", FunctionTable::e_SUMPRODUCT,
         {m.number(2), m.number(3)}, 6, nullptr, nullptr},
        {"sumproduct of a scalar and a text", FunctionTable::e_SUMPRODUCT,
         {m.number(2), m.text("x")}, 0, nullptr, nullptr},
        {"a text stops the product", FunctionTable::e_SUMPRODUCT,
         {m.text("x"), seq({1, 2, 3})}, 0, nullptr, nullptr},
        {"one-element sequences", FunctionTable::e_SUMPRODUCT,
         {seq({2}), seq({5})}, 10, nullptr, nullptr},
        {"vectors of unequal lengths", FunctionTable::e_SUMPRODUCT,
         {seq({1, 2}), seq({3})}, 0, "SumProduct arg 1 doesn't have length 2",
         "sumproduct"},
        {"a scalar among vectors", FunctionTable::e_SUMPRODUCT,
         {seq({1, 2}), m.number(3)}, 0,
         "SumProduct arg 1 doesn't have length 2", "sumproduct"},
        {"a long sequence among scalars", FunctionTable::e_SUMPRODUCT,
         {m.number(3), seq({1, 2})}, 0,
         "SumProduct arg 1 doesn't have length 1", "sumproduct"},
        {"an error argument", FunctionTable::e_SUMPRODUCT,
         {m.number(3), m.number(1), error}, 0, "SumProduct error in arg 2",
         "sumproduct"},
        {"an error element", FunctionTable::e_SUMPRODUCT,
         {seq({1, 2}), m.sequence({m.number(1), error})}, 0,
         "SumProduct error in range arg 1", "sumproduct"},
        {"an error in a one-element sequence", FunctionTable::e_SUMPRODUCT,
         {m.sequence({error})}, 0, "SumProduct error in range arg 0",
         "sumproduct"},
        {"sumproduct of nothing", FunctionTable::e_SUMPRODUCT, {}, 0,
         "sumproduct(array1, array2, array3, ...)", "f"},
    };
    for (const Case &c : cases) {
        Value     result;
        const int rc = t.call(&result, c.id, c.arguments);
        if (c.message) {
            EXPECT_EQ(-1, rc) << c.label;
            EXPECT_EQ(c.message, HandlerTest::message(result)) << c.label;
            EXPECT_EQ(c.function, HandlerTest::function(result)) << c.label;
            // rank with one argument is left out because its error comes from
            // HandlerUtil::hasArguments, not from raiseBare as in the other failing rows.
            if (c.id != FunctionTable::e_RANK || c.arguments.size() != 1) {
                EXPECT_EQ(0u, HandlerTest::numArguments(result))
                    << c.label << ": no argument values";
            }
            // An error result has no number to compare, so the checks for a success are skipped.
            continue;
        }
        EXPECT_EQ(0, rc) << c.label;
        // Ends the test on a wrong kind, because the next check reads the result as a number.
        ASSERT_EQ(Value::e_NUMBER, result.kind()) << c.label;
        EXPECT_EQ(c.expected, result.number()) << c.label;
    }
}

// Checks that the list of numbers is taken from the allocator passed in and is released by the
// time the handler returns, and that sumproduct raises a bare error when details are off.
TEST(OrderFunctionsTest, TemporariesComeFromTheCallsAllocatorAndGoBack)
{
    HandlerTest              t;
    const ryhzx::TestValues &m = t.values();
    kyrma::TestAllocator     temporary;
    std::vector<Value>       elements;
    for (int i = 0; i < 100; ++i) {
        // 37 and 100 share no factor, so this gives each of 0 to 99 once, out of order: 0, 37, 74,
        // 11 and so on. The handlers therefore have real ordering work to do.
        elements.push_back(m.number((i * 37) % 100));
    }
    Value list;
    list.setSequence(std::make_shared<const ryhzx::ValueVector>(
        elements.begin(), elements.end()));
    const Value arguments[] = {list, m.number(10)};
    Value       result;
    // Called directly and not through HandlerTest, so that the test can choose the temporary
    // allocator.
    ASSERT_EQ(0, ryhzx::OrderFunctions::small(&result, "small", false,
                                              arguments, 2, &t.runtime(),
                                              &temporary));
    // The tenth smallest of 0 to 99 is at position 9, which holds 9.
    EXPECT_EQ(9, result.number());
    // Shows that the allocator was really used; without this, the check for no blocks in use would
    // also pass for a handler that ignored it.
    EXPECT_GT(temporary.numAllocations(), 0);
    EXPECT_EQ(0, temporary.numBlocksInUse());

    ASSERT_EQ(0, ryhzx::OrderFunctions::median(&result, "median", false,
                                               arguments, 2, &t.runtime(),
                                               &temporary));
    // median collects from both arguments, so the 10 meant as an index above is a number here. The
    // middle of 101 sorted numbers is index 50, and the second 10 moves later numbers up by one
    // place, which puts 49 there.
    EXPECT_EQ(49, result.number()) << "0 .. 99 and another 10: 101 numbers";
    EXPECT_EQ(0, temporary.numBlocksInUse());

    // Without details no text is composed, and the error has no frame.
    const Value wrong[] = {list, m.error("g", "e")};
    // The error is a direct argument, so the first pass of sumproduct refuses it before the
    // lengths are compared.
    EXPECT_EQ(-1, ryhzx::OrderFunctions::sumproduct(&result, "sumproduct",
                                                    false, wrong, 2,
                                                    &t.runtime(), &temporary));
    // Ends the test if there is no error, since the next line reads it.
    ASSERT_TRUE(result.isError());
    EXPECT_FALSE(result.error().hasDetails());
}

}  // namespace
