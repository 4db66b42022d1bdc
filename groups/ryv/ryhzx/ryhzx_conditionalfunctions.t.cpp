/*
 * Tests the tolerance comparisons, the error functions and the conditional aggregates through
 * their `FunctionTable` ids. For the aggregates, a criterion text is parsed into a predicate
 * object that calls the matching comparison handler and counts its calls, and a small in-memory
 * range stands beside the sequences. The counts show whether elements were flattened and whether a
 * walk stopped at the first failure. Errors are checked by return code, message and recorded name,
 * or by the absence of a frame.
 */
#include <ryhzx_conditionalfunctions.h>

#include <ryhzx_criterionutil.h>
#include <ryhzx_foreignfunction.h>
#include <ryhzx_functiontable.h>
#include <ryhzx_handlertest.t.h>
#include <ryhzx_range.h>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

namespace {

using ryhzx::FunctionTable;
using ryhzx::HandlerTest;
using ryhzx::Value;

// A predicate as the engine builds one from a criterion: the comparison
// row called with (element, value); a parse error fails every call with
// that error.
struct CriterionPredicate : ryhzx::ForeignFunction {
    ryhzx::Criterion d_criterion;
    // Counts the calls, including failed ones, so that a test can tell where a walk ended.
    int              d_calls = 0;

    bool call(Value *result, const ryhzx::CallContext &context) override
    {
        ++d_calls;
        // A criterion that did not parse carries its error as the value. It is copied out and the
        // call reports failure, which the aggregate then hands on as its own result.
        if (d_criterion.value.isError()) {
            *result = d_criterion.value;
            return false;
        }
        // The element goes on the left and the criterion's value on the right: for ">2" and the
        // element 5 the handler is asked whether 5 > 2.
        const Value arguments[] = {context.arguments[0], d_criterion.value};
        // Handlers report success as 0 and `call` reports it as true, hence the comparison with 0.
        return FunctionTable::entry(d_criterion.functionId)
                   .handler(result, "", context.details, arguments, 2,
                            context.runtime, context.allocator)
               == 0;
    }
};

// Wraps the parsed criterion in a function value. With `out`, the caller shares the same object
// and can read `d_calls` after the aggregate has run.
Value predicate(HandlerTest *t, std::string_view criterion,
                std::shared_ptr<CriterionPredicate> *out = nullptr)
{
    auto p         = std::make_shared<CriterionPredicate>();
    p->d_criterion = ryhzx::CriterionUtil::parse(criterion, &t->runtime());
    if (out) {
        *out = p;
    }
    Value v;
    v.setForeignFunction(p);
    return v;
}

// Elements in a range, given out one by one.
struct ListRange : ryhzx::Range {
    std::vector<Value> d_elements;
    unsigned size() const override { return unsigned(d_elements.size()); }
    // Does no bounds check, so `index` must be below `size()`; the aggregates keep to that by
    // looping up to the size.
    void element(Value *result, kyrma::Allocator *, unsigned index) override
    {
        *result = d_elements[index];
    }
};

// Wraps the elements in a range value; an empty list gives a range of size 0, not a null one.
Value range(std::vector<Value> elements)
{
    auto r        = std::make_shared<ListRange>();
    r->d_elements = std::move(elements);
    Value v;
    v.setRange(r);
    return v;
}

// NaN for any other kind makes an EXPECT_EQ fail, since NaN equals nothing; an error left in the
// slot cannot pass as a number.
double numberOf(const Value &v) { return v.kind() == Value::e_NUMBER ? v.number() : NAN; }

// Runs the seven tolerance functions with default and explicit tolerances, then the count and kind
// errors.
TEST(ConditionalFunctionsTest, ToleranceComparisons)
{
    HandlerTest              t;
    const ryhzx::TestValues &m = t.values();
    struct Case {
        const char        *label;
        unsigned           id;
        std::vector<Value> arguments;
        double             expected;
    };
    // The rows with opposite signs turn on the absolute tolerance: 1e-30 and -1e-30 are 2e-30
    // apart, within the default 1e-24, while 1e-20 and -1e-20 are 2e-20 apart and need the
    // explicit 1e-19. A relative tolerance of 1e9 does not make the latter pair equal. With
    // default tolerances, 2 and 2 + 1e-14 count as equal, so "le" holds.
    const std::vector<Case> cases = {
        {"eq close", FunctionTable::e_FUZZYEQ, {m.number(1), m.number(1 + 1e-13)}, 1},
        {"eq far", FunctionTable::e_FUZZYEQ, {m.number(1), m.number(1.001)}, 0},
        {"eq rel", FunctionTable::e_FUZZYEQ, {m.number(1), m.number(1.001), m.number(0.01)}, 1},
        {"opposites tiny", FunctionTable::e_FUZZYEQ, {m.number(1e-30), m.number(-1e-30)}, 1},
        {"opposites default", FunctionTable::e_FUZZYEQ, {m.number(1e-20), m.number(-1e-20)}, 0},
        {"opposites abs", FunctionTable::e_FUZZYEQ,
         {m.number(1e-20), m.number(-1e-20), m.number(1e-12), m.number(1e-19)}, 1},
        {"opposites rel ignored", FunctionTable::e_FUZZYEQ,
         {m.number(1e-20), m.number(-1e-20), m.number(1e9), m.number(0)}, 0},
        {"cmp lt", FunctionTable::e_FUZZYCMP, {m.number(1), m.number(2), m.number(0), m.number(0)}, -1},
        {"cmp gt", FunctionTable::e_FUZZYCMP, {m.number(2), m.number(1), m.number(0), m.number(0)}, 1},
        {"cmp rel", FunctionTable::e_FUZZYCMP, {m.number(1), m.number(2), m.number(1), m.number(0)}, 0},
        {"cmp nan", FunctionTable::e_FUZZYCMP, {m.number(NAN), m.number(2), m.number(0), m.number(0)}, 1},
        {"lt", FunctionTable::e_FUZZYLT, {m.number(1), m.number(2)}, 1},
        {"ge", FunctionTable::e_FUZZYGE, {m.number(1), m.number(2)}, 0},
        {"le equal", FunctionTable::e_FUZZYLE, {m.number(2), m.number(2 + 1e-14)}, 1},
        {"gt", FunctionTable::e_FUZZYGT, {m.number(3), m.number(2)}, 1},
        {"ne", FunctionTable::e_FUZZYNE, {m.number(3), m.number(2)}, 1},
    };
    for (const Case &c : cases) {
        Value result;
        ASSERT_EQ(0, t.call(&result, c.id, c.arguments)) << c.label;
        ASSERT_EQ(Value::e_NUMBER, result.kind()) << c.label << ": numbers, not logicals";
        EXPECT_EQ(c.expected, result.number()) << c.label;
    }

    struct Bad {
        unsigned           id;
        std::vector<Value> arguments;
        const char        *message;
    };
    // Three arguments are enough for the predicates but not for "fuzzycmp", which has no default
    // tolerances.
    const std::vector<Bad> bad = {
        {FunctionTable::e_FUZZYEQ, {m.number(1)}, "arg count error."},
        {FunctionTable::e_FUZZYEQ,
         {m.number(1), m.number(1), m.number(1), m.number(1), m.number(1)},
         "arg count error."},
        {FunctionTable::e_FUZZYCMP, {m.number(1), m.number(1), m.number(1)}, "arg count error."},
        {FunctionTable::e_FUZZYEQ, {m.number(1), m.text("1")}, "arg type error."},
        {FunctionTable::e_FUZZYGT, {m.logical(true), m.number(1)}, "arg type error."},
    };
    for (const Bad &b : bad) {
        Value result;
        EXPECT_EQ(-1, t.call(&result, b.id, b.arguments));
        EXPECT_EQ(b.message, HandlerTest::message(result));
        // These errors record no arguments, even for the row that passes five, unlike those of
        // "doubleequal" below.
        EXPECT_EQ(0u, HandlerTest::numArguments(result));
    }
}

// Covers the limits of the digit count, the fallback message of "error" and an error value used as
// plain data.
TEST(ConditionalFunctionsTest, DoubleEqualErrorAndIsErr)
{
    HandlerTest              t;
    const ryhzx::TestValues &m = t.values();
    Value                    r;
    // Two digits give a tolerance of 0.01, and the numbers are about 0.003 apart.
    ASSERT_EQ(0, t.call(&r, FunctionTable::e_DOUBLEEQUAL,
                        {m.number(1.004), m.number(1.001), m.number(2)}));
    EXPECT_TRUE(r.logical());
    ASSERT_EQ(0, t.call(&r, FunctionTable::e_DOUBLEEQUAL,
                        {m.number(1.01), m.number(1), m.number(2)}));
    EXPECT_FALSE(r.logical()) << "strict: the difference is not below 0.01";
    // The tolerance is 100 and the difference 50.
    ASSERT_EQ(0, t.call(&r, FunctionTable::e_DOUBLEEQUAL,
                        {m.number(150), m.number(100), m.number(-2)}));
    EXPECT_TRUE(r.logical()) << "negative digits: 10^2";
    // 10^400 overflows to infinity and its reciprocal is 0. As 0 > 0 is false, even identical
    // numbers are reported as different.
    ASSERT_EQ(0, t.call(&r, FunctionTable::e_DOUBLEEQUAL,
                        {m.number(1), m.number(1), m.number(400)}));
    EXPECT_FALSE(r.logical()) << "tolerance 0 never exceeds |a - b|";
    EXPECT_EQ(-1, t.call(&r, FunctionTable::e_DOUBLEEQUAL, {m.number(1), m.number(1)}));
    EXPECT_EQ("DOUBLEEQUAL() requires exactly 3 arguments", HandlerTest::message(r));
    // The count error keeps the two arguments that were passed.
    EXPECT_EQ(2u, HandlerTest::numArguments(r));
    EXPECT_EQ(-1, t.call(&r, FunctionTable::e_DOUBLEEQUAL,
                         {m.number(1), m.text("1"), m.number(1)}));
    EXPECT_EQ("DOUBLEEQUAL() requires real type arguments", HandlerTest::message(r));

    // Repeated with the details flag on and off, as the outcome of "error" must not depend on it.
    for (bool details : {true, false}) {
        EXPECT_EQ(-1, t.call(&r, FunctionTable::e_ERROR, {}, details, "error"));
        EXPECT_EQ("Error", HandlerTest::message(r)) << "a frame even without details";
        EXPECT_EQ("error", HandlerTest::function(r));
        EXPECT_EQ(-1, t.call(&r, FunctionTable::e_ERROR, {m.text("")}, details));
        EXPECT_EQ("Error", HandlerTest::message(r));
        // The second argument is ignored, and the frame lists no arguments at all.
        EXPECT_EQ(-1, t.call(&r, FunctionTable::e_ERROR, {m.text("boom"), m.number(1)},
                             details));
        EXPECT_EQ("boom", HandlerTest::message(r));
        EXPECT_EQ(0u, HandlerTest::numArguments(r));
    }
    // A number is not accepted as the message, so the call fails in the argument read before the
    // "Error" fallback comes into play.
    EXPECT_EQ(-1, t.call(&r, FunctionTable::e_ERROR, {m.number(3)}));
    EXPECT_NE("Error", HandlerTest::message(r)) << "the argument read's own error";

    // The error value is an argument here, so the call itself succeeds.
    ASSERT_EQ(0, t.call(&r, FunctionTable::e_IS_ERR, {m.error("f", "x")}));
    EXPECT_TRUE(r.logical());
    ASSERT_EQ(0, t.call(&r, FunctionTable::e_IS_ERR, {Value()}));
    EXPECT_FALSE(r.logical());
    EXPECT_EQ(-1, t.call(&r, FunctionTable::e_IS_ERR, {}));
    EXPECT_EQ("ISERR() requires exactly 1 argument", HandlerTest::message(r));
}

// Goes from sequences to ranges, then to an empty sequence, rejected arguments and a criterion
// that does not parse.
TEST(ConditionalFunctionsTest, CountIf)
{
    HandlerTest              t;
    const ryhzx::TestValues &m = t.values();
    Value                    r;
    const Value data = m.sequence({m.number(1), m.sequence({m.number(3), m.number(4)}),
                                   m.number(2)});
    // Of 1, {3, 4} and 2, only the nested 3 and 4 exceed 2.
    ASSERT_EQ(0, t.call(&r, FunctionTable::e_COUNTIF, {predicate(&t, ">2"), data}));
    EXPECT_EQ(2, numberOf(r)) << "nested sequences flattened";

    // A criterion without an operator selects the elements equal to it.
    ASSERT_EQ(0, t.call(&r, FunctionTable::e_COUNTIF,
                        {predicate(&t, "x"), m.sequence({m.text("x"), m.text("y")})}));
    EXPECT_EQ(1, numberOf(r));

    // A range element that is a sequence goes to the predicate whole.
    std::shared_ptr<CriterionPredicate> seen;
    const Value inRange =
        range({m.number(5), m.sequence({m.number(9), m.number(10)}), m.number(1)});
    ASSERT_EQ(0, t.call(&r, FunctionTable::e_COUNTIF, {predicate(&t, ">2", &seen), inRange}));
    // Flattening would have made four calls: 5, 9, 10 and 1.
    EXPECT_EQ(3, seen->d_calls) << "not flattened";
    ASSERT_EQ(0, t.call(&r, FunctionTable::e_COUNTIF,
                        {predicate(&t, ">2"), range({m.number(5), m.number(1), m.number(3)})}));
    EXPECT_EQ(2, numberOf(r));

    // Without elements the predicate is not called, and the count is the number 0, not an error.
    ASSERT_EQ(0, t.call(&r, FunctionTable::e_COUNTIF, {predicate(&t, ">2"), m.sequence({})}));
    EXPECT_EQ(0, numberOf(r));

    // In turn: no function in first place, data that is neither sequence nor range, and no data at
    // all.
    for (const std::vector<Value> &args :
         {std::vector<Value>{m.number(1), data},
          std::vector<Value>{predicate(&t, ">2"), m.number(3)},
          std::vector<Value>{predicate(&t, ">2")}}) {
        EXPECT_EQ(-1, t.call(&r, FunctionTable::e_COUNTIF, args));
        EXPECT_TRUE(r.isError());
        EXPECT_EQ(nullptr, r.error().frame()) << "no details, whatever the flag";
    }

    // A criterion error reaches the result slot, first call ends the walk.
    r.setNumber(77);
    ASSERT_EQ(-1, t.call(&r, FunctionTable::e_COUNTIF, {predicate(&t, "<[1]", &seen), data}));
    // The data holds four numbers, so a single call shows that the walk stopped at the first
    // failure.
    EXPECT_EQ(1, seen->d_calls);
    EXPECT_EQ("Bad value for comparison", HandlerTest::message(r));
    EXPECT_EQ("<[1]", HandlerTest::function(r));
}

// Covers the pairing of data with addends, the default addends, the length and kind errors, and
// the way a predicate's failure travels outwards.
TEST(ConditionalFunctionsTest, SumIf)
{
    HandlerTest              t;
    const ryhzx::TestValues &m = t.values();
    Value                    r;
    const Value data = m.sequence({m.number(1), m.number(2), m.number(3)});
    // The three positions are selected, but the text in the middle adds nothing: 10 + 30.
    ASSERT_EQ(0, t.call(&r, FunctionTable::e_SUMIF,
                        {predicate(&t, ">0"), data,
                         m.sequence({m.number(10), m.text("a"), m.number(30)})}));
    EXPECT_EQ(40, numberOf(r));
    // With two arguments the selected elements are themselves the addends: 2 + 3.
    ASSERT_EQ(0, t.call(&r, FunctionTable::e_SUMIF, {predicate(&t, ">=2"), data}));
    EXPECT_EQ(5, numberOf(r)) << "sum data defaults to the data";

    // Nested sequences in step.
    ASSERT_EQ(0, t.call(&r, FunctionTable::e_SUMIF,
                        {predicate(&t, ">1"),
                         m.sequence({m.number(2), m.sequence({m.number(3), m.number(0)})}),
                         m.sequence({m.number(20), m.sequence({m.number(30), m.number(99)})})}));
    // 2 selects 20 and the nested 3 selects 30; the nested 0 fails ">1", so 99 is left out.
    EXPECT_EQ(50, numberOf(r));

    ASSERT_EQ(0, t.call(&r, FunctionTable::e_SUMIF,
                        {predicate(&t, ">1"), range({m.number(1), m.number(2)}),
                         range({m.number(10), m.number(20)})}));
    // Only the second element exceeds 1, so only its addend 20 counts.
    EXPECT_EQ(20, numberOf(r));

    // Lengths that differ, at the top or deeper, named "sumif".
    for (const Value &sums :
         {m.sequence({m.number(1), m.number(2)}),
          m.sequence({m.number(1), m.number(2), m.number(3), m.number(4)})}) {
        // The call is made under the name "other", yet the length error has "sumif" fixed as its
        // name.
        EXPECT_EQ(-1, t.call(&r, FunctionTable::e_SUMIF, {predicate(&t, ">0"), data, sums},
                             true, "other"));
        EXPECT_EQ("requires ranges to be the same length type", HandlerTest::message(r));
        EXPECT_EQ("sumif", HandlerTest::function(r));
    }
    // The outer lengths agree, 1 and 1; the mismatch of 1 and 0 shows up only one level down.
    EXPECT_EQ(-1, t.call(&r, FunctionTable::e_SUMIF,
                         {predicate(&t, ">0"), m.sequence({m.sequence({m.number(1)})}),
                          m.sequence({m.sequence({})})}));
    EXPECT_EQ("requires ranges to be the same length type", HandlerTest::message(r));
    EXPECT_EQ(-1, t.call(&r, FunctionTable::e_SUMIF,
                         {predicate(&t, ">0"), range({m.number(1)}), range({})}));
    EXPECT_EQ("requires ranges to be the same length type", HandlerTest::message(r));

    // Kinds: errors without details.
    for (const std::vector<Value> &args :
         {std::vector<Value>{predicate(&t, ">0"), data, range({m.number(1)})},
          std::vector<Value>{predicate(&t, ">0"), m.sequence({m.sequence({})}),
                             m.sequence({m.number(1)})},
          std::vector<Value>{m.text(">0"), data},
          std::vector<Value>{predicate(&t, ">0"), data, data, data}}) {
        // The rows are a sequence paired with a range, a nested sequence paired with a number, a
        // text in place of the predicate, and one argument too many.
        EXPECT_EQ(-1, t.call(&r, FunctionTable::e_SUMIF, args));
        ASSERT_TRUE(r.isError());
        EXPECT_EQ(nullptr, r.error().frame());
    }

    // Fewer than two arguments: the index error, not a read past the end.
    EXPECT_EQ(-1, t.call(&r, FunctionTable::e_SUMIF, {predicate(&t, ">0")}));
    EXPECT_NE(std::string::npos,
              HandlerTest::message(r).find("Attempting to access argument with index"));
    EXPECT_EQ(-1, t.call(&r, FunctionTable::e_SUMIF, {}));
    EXPECT_TRUE(r.isError());

    // A failed predicate: its error in the slot.
    std::shared_ptr<CriterionPredicate> seen;
    ASSERT_EQ(-1, t.call(&r, FunctionTable::e_SUMIF,
                         {predicate(&t, "", &seen), m.sequence({m.sequence({m.number(1)}),
                                                                m.number(2)})}));
    // The first element is a nested sequence, so the failure arises in the recursion and has to
    // end the outer walk too; otherwise the 2 after it would have made a second call.
    EXPECT_EQ(1, seen->d_calls);
    EXPECT_EQ("Empty condition", HandlerTest::message(r));
}

}  // namespace
