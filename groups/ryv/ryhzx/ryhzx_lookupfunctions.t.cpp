/*
 * Checks the lookup handlers through `HandlerTest::call`, by function id. One table lists the id,
 * the arguments and the expected result as text. `show` turns a number, a logical or an error into
 * that text, so successes and failures share one column and one loop. The sequences are built once
 * and reused by the rows, and a small `Range` of the same numbers takes the place of a sequence in
 * two of them. A separate call at the end covers unsorted data.
 */
#include <ryhzx_lookupfunctions.h>

#include <ryhzx_functiontable.h>
#include <ryhzx_handlertest.t.h>
#include <ryhzx_range.h>

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace ryhzx_lookupfunctions_t {

using ryhzx::FunctionTable;
using ryhzx::HandlerTest;
using ryhzx::Value;

// The range 10, 20, 30.
struct TensRange : ryhzx::Range {
    // The valid indexes are 0 to 2, and `element` computes each number on demand: index 1 gives 10
    // * (1 + 1) = 20. They equal the elements of `up` below, so a range row must give the same
    // answer as the matching sequence row.
    unsigned size() const override { return 3; }
    void element(Value *result, kyrma::Allocator *, unsigned index) override
    {
        result->setNumber(10.0 * (index + 1));
    }
};

// An error becomes "!function: message (argument count)", and the leading "!" is what the loop
// below uses to tell failures from successes. A kind without a branch here gives an empty text,
// which equals no expected text in the table, so an unexpected nil shows up as a mismatch.
std::string show(const Value &v)
{
    std::ostringstream out;
    if (v.kind() == Value::e_NUMBER) {
        out << v.number();
    }
    else if (v.kind() == Value::e_LOGICAL) {
        out << (v.logical() ? "true" : "false");
    }
    else if (v.isError()) {
        out << "!" << HandlerTest::function(v) << ": "
            << HandlerTest::message(v) << " (" << HandlerTest::numArguments(v)
            << ")";
    }
    return out.str();
}

TEST(LookupFunctionsTest, MatchAndFind)
{
    HandlerTest              t;
    const ryhzx::TestValues &m = t.values();
    // Builds a sequence value from plain numbers. An empty list gives a sequence without elements,
    // which the "empty" rows need, and not a nil value.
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
    // The same numbers in both orders, as match types 1 and -1 look from opposite sides. For 25,
    // `up` gives 2, since 20 is the last element not above it, while `down` gives 1, since 30 is
    // the last one not below it.
    const Value up   = seq({10, 20, 30});
    const Value down = seq({30, 20, 10});
    Value       range;
    range.setRange(std::make_shared<TensRange>());
    // A number and then a text is ascending order here, because the kind is compared first. That
    // is why "z" matches position 2, the text "a", while 0 lies below the number 1 and finds
    // nothing.
    const Value mixed = m.sequence({m.number(1), m.text("a")});
    // The 2 is the argument count kept in the error. Rows whose call is itself malformed expect
    // "f" as the name and a count of 0.
    const std::string notFound = "!match: not found (2)";
    struct Case {
        const char        *label;
        unsigned           id;
        std::vector<Value> arguments;
        std::string        expected;
    } cases[] = {
        {"match 25", FunctionTable::e_MATCH, {m.number(25), up}, "2"},
        {"match 30", FunctionTable::e_MATCH, {m.number(30), up}, "3"},
        {"match 5", FunctionTable::e_MATCH, {m.number(5), up}, notFound},
        {"match 99", FunctionTable::e_MATCH, {m.number(99), up}, "3"},
        {"match in a range", FunctionTable::e_MATCH, {m.number(25), range}, "2"},
        {"match 25 exactly", FunctionTable::e_MATCH,
         {m.number(25), up, m.number(0)}, notFound},
        {"match 20 exactly", FunctionTable::e_MATCH,
         {m.number(20), up, m.number(0)}, "2"},
        {"match 25 descending", FunctionTable::e_MATCH,
         {m.number(25), down, m.number(-1)}, "1"},
        {"match 20 descending", FunctionTable::e_MATCH,
         {m.number(20), down, m.number(-1)}, "2"},
        {"match 35 descending", FunctionTable::e_MATCH,
         {m.number(35), down, m.number(-1)}, notFound},
        {"match 5 descending", FunctionTable::e_MATCH,
         {m.number(5), down, m.number(-1)}, "3"},
        {"match type 2", FunctionTable::e_MATCH, {m.number(5), up, m.number(2)},
         "!f: match(): bad match_type argument (0)"},
        {"match type '1'", FunctionTable::e_MATCH,
         {m.number(5), up, m.text("1")},
         "!f: match(): bad match_type argument (0)"},
        {"match of one", FunctionTable::e_MATCH, {m.number(5)},
         "!f: match(): incorrect number of arguments (0)"},
        {"match by kind order", FunctionTable::e_MATCH, {m.text("z"), mixed},
         "2"},
        {"match 0 by kind order", FunctionTable::e_MATCH, {m.number(0), mixed},
         notFound},
        {"match_less of a number", FunctionTable::e_MATCH_LESS,
         {m.number(1), m.number(1)},
         "!f: match_less() 2nd arguments must be a sequence. (0)"},
        {"match_less of one", FunctionTable::e_MATCH_LESS, {m.number(1)},
         "!f: match_less() takes 2 arguments only. (0)"},
        {"match_eq of one", FunctionTable::e_MATCH_EQ, {m.number(1)},
         "!f: match_equal() takes 2 arguments only. (0)"},
        {"match_eq of a number", FunctionTable::e_MATCH_EQ,
         {m.number(1), m.number(1)}, notFound},
        {"match_greater of one", FunctionTable::e_MATCH_GREATER, {up},
         "!f: match_greater() takes 2 arguments only. (0)"},
        {"match_greater of a text", FunctionTable::e_MATCH_GREATER,
         {m.number(1), m.text("a")}, notFound},
        {"findin", FunctionTable::e_FINDIN, {m.number(20), seq({10, 20, 20})},
         "1"},
        {"findin 5", FunctionTable::e_FINDIN, {m.number(5), seq({10, 20})},
         "-1"},
        {"findin empty", FunctionTable::e_FINDIN, {m.number(20), seq({})}, "-1"},
        {"isin 5", FunctionTable::e_ISIN, {m.number(5), up}, "false"},
        {"isin 10", FunctionTable::e_ISIN, {m.number(10), range}, "true"},
        {"findinb", FunctionTable::e_FINDINB, {m.number(20), up}, "1"},
        {"findinb between", FunctionTable::e_FINDINB, {m.number(20), seq({10, 30})},
         "-1"},
        {"findinb of the ends", FunctionTable::e_FINDINB,
         {m.number(30), seq({10, 20, 30, 40})}, "2"},
        {"findinb empty", FunctionTable::e_FINDINB, {m.number(1), seq({})}, "-1"},
        {"isinb", FunctionTable::e_ISINB, {m.number(30), up}, "true"},
        {"findin of a text", FunctionTable::e_FINDIN, {m.number(1), m.text("a")},
         "!f: findin(): arg type (0)"},
        {"isinb of one", FunctionTable::e_ISINB, {m.number(1)},
         "!f: findinb() takes 2 arguments only. (0)"},
    };
    for (const Case &c : cases) {
        Value     result;
        const int status = t.call(&result, c.id, c.arguments);
        // The status is derived from the expected text, so a row cannot state a status that
        // contradicts its result.
        EXPECT_EQ(c.expected[0] == '!' ? -1 : 0, status) << c.label;
        EXPECT_EQ(c.expected, show(result)) << c.label;
    }
    // Unsorted data may hide a value from the binary search.
    Value result;
    // 30 stands at index 0, but both middle candidates, 10 and 20, are below it. A binary search
    // therefore drops the lower half, where 30 is, and ends without a match.
    ASSERT_EQ(0, t.call(&result, FunctionTable::e_FINDINB,
                        {m.number(30), seq({30, 10, 20, 5})}));
    EXPECT_EQ(-1, result.number());
}

}  // namespace
