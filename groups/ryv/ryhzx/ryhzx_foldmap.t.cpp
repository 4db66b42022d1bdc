/*
 * Drives fold and map through the handler test fixture, with primitives from the function table
 * and with foreign functions and ranges defined here. The tests cover results, empty data, wrong
 * argument counts and kinds, and the state left behind when a call fails partway. One test runs
 * the same folds twice, once over a sequence and once over a range, because the two take different
 * paths through fold and must agree.
 */
#include <ryhzx_foldmap.h>

#include <ryhzx_error.h>
#include <ryhzx_foreignfunction.h>
#include <ryhzx_functiontable.h>
#include <ryhzx_handlertest.t.h>
#include <ryhzx_range.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ryhzx_foldmap_t {

using ryhzx::FunctionTable;
using ryhzx::HandlerTest;
using ryhzx::Value;

// Takes the handler from the function table rather than naming it, so the value carries the very
// address fold compares against when it looks for "plus".
Value primitive(unsigned id)
{
    Value v;
    v.setPrimitive(FunctionTable::entry(id).handler);
    return v;
}

// A two-element range giving the texts "a" and "b". The texts are created on demand in the given
// string store, which therefore has to outlive the range.
struct LetterRange : ryhzx::Range {
    explicit LetterRange(ryhzx::RuntimeStringStore *store) : d_store_p(store) {}
    unsigned size() const override { return 2; }
    void element(Value *result, kyrma::Allocator *, unsigned index) override
    {
        const char letter = char('a' + index);
        result->setText(d_store_p->createString(&letter, 1));
    }
    ryhzx::RuntimeStringStore *d_store_p;
};

// Sums its arguments into the result slot; checks that the slot still
// holds the previous result, and fails at call `d_failAt`.
struct Accumulator : ryhzx::ForeignFunction {
    bool call(Value *result, const ryhzx::CallContext &context) override
    {
        ++d_calls;
        // Once false, the flag stays false, so a single check after the walk covers every call.
        // The comparison has to come before the slot is overwritten further down.
        d_slotMatched = d_slotMatched && *result == context.arguments[0];
        d_previousNull = d_previousNull && context.previous == nullptr;
        // The counter is already incremented, so calls are numbered from 1 and the default of -1
        // never matches.
        if (d_calls == d_failAt) {
            ryhzx::ErrorUtil::makeError(result, nullptr, context.details,
                                        "acc", "refused");
            return false;
        }
        double total = 0;
        for (unsigned i = 0; i < context.count; ++i) {
            total += context.arguments[i].number();
        }
        // Written only after the loop, so the slot keeps the previous result until the sum is
        // complete.
        result->setNumber(total);
        return true;
    }
    int  d_calls       = 0;
    int  d_failAt      = -1;
    bool d_slotMatched = true;
    bool d_previousNull = true;
};

TEST(FoldMapTest, FoldOverSequencesAndRanges)
{
    HandlerTest              t;
    const ryhzx::TestValues &m     = t.values();
    const Value              three = m.sequence({m.number(1), m.number(2), m.number(3)});
    Value                    result;
    ASSERT_EQ(0, t.call(&result, FunctionTable::e_FOLD,
                        {primitive(FunctionTable::e_PLUS), m.number(0), three}));
    EXPECT_EQ(6, result.number());

    // With no elements "plus" is never called, so the text initial value comes back untouched even
    // though it is not a number.
    ASSERT_EQ(0, t.call(&result, FunctionTable::e_FOLD,
                        {primitive(FunctionTable::e_PLUS), m.text("init"),
                         m.sequence({})}));
    EXPECT_EQ("init", result.textView());

    // Three elements against two: the lengths are compared before any call is made. The error
    // frame records all four arguments, function value included.
    EXPECT_EQ(-1, t.call(&result, FunctionTable::e_FOLD,
                         {primitive(FunctionTable::e_PLUS), m.number(0), three,
                          m.sequence({m.number(1), m.number(2)})}));
    EXPECT_EQ("bad ranges", HandlerTest::message(result));
    EXPECT_EQ(4u, HandlerTest::numArguments(result));
    // A plain number is neither a sequence nor a range, and it gets the same message as unequal
    // lengths.
    EXPECT_EQ(-1, t.call(&result, FunctionTable::e_FOLD,
                         {primitive(FunctionTable::e_PLUS), m.number(0),
                          m.number(1)}));
    EXPECT_EQ("bad ranges", HandlerTest::message(result));
    // Function and initial value alone leave nothing to walk.
    EXPECT_EQ(-1, t.call(&result, FunctionTable::e_FOLD,
                         {primitive(FunctionTable::e_PLUS), m.number(0)}));
    EXPECT_EQ("invalid arg count", HandlerTest::message(result));

    // A foreign function over two data, one of them a range: it sees the
    // previous result both as argument 0 and in its result slot.
    auto  accumulator = std::make_shared<Accumulator>();
    // The value and the local pointer share one accumulator, so its counters can be read after the
    // walk and its failure point set for the next one.
    Value function;
    function.setForeignFunction(accumulator);
    Value numbers;
    struct Tens : ryhzx::Range {
        unsigned size() const override { return 3; }
        void element(Value *r, kyrma::Allocator *, unsigned i) override
        {
            r->setNumber(10.0 * i);
        }
    };
    numbers.setRange(std::make_shared<Tens>());
    ASSERT_EQ(0, t.call(&result, FunctionTable::e_FOLD,
                        {function, m.number(100), three, numbers}));
    // The running results are 100 + 1 + 0 = 101, then 101 + 2 + 10 = 113, then 113 + 3 + 20 = 136.
    EXPECT_EQ(100 + 6 + 30, result.number());
    EXPECT_EQ(3, accumulator->d_calls);
    EXPECT_TRUE(accumulator->d_slotMatched);
    EXPECT_TRUE(accumulator->d_previousNull);

    // A failure at the second element stops the walk with its error.
    accumulator->d_calls  = 0;
    // The counter was set back to 0, so this refers to the second call of the next walk. A count
    // of 2 afterwards shows that the third element was not visited.
    accumulator->d_failAt = 2;
    EXPECT_EQ(-1, t.call(&result, FunctionTable::e_FOLD,
                         {function, m.number(0), three}));
    EXPECT_EQ("refused", HandlerTest::message(result));
    EXPECT_EQ(2, accumulator->d_calls);
}

// fold("plus") over a sequence sums runs of numbers itself: it must give
// what calling "plus" step by step gives (the same data read as a range
// takes the calls), whatever kinds are mixed in.
TEST(FoldMapTest, SummingASequenceAgreesWithTheCalls)
{
    HandlerTest              t;
    const ryhzx::TestValues &m = t.values();
    // Presents an existing vector as a range. It holds only a reference, so the vector has to live
    // longer than the range; here the vectors belong to `cases`, which outlives each loop pass.
    struct Elements : ryhzx::Range {
        explicit Elements(const ryhzx::ValueVector &v) : d_values(v) {}
        unsigned size() const override { return unsigned(d_values.size()); }
        void element(Value *r, kyrma::Allocator *, unsigned i) override
        {
            *r = d_values[i];
        }
        const ryhzx::ValueVector &d_values;
    };
    // Each row is an initial value and a sequence. The first row is pure numbers and is summed in
    // one run: 0 + 1 + 2.5 - 4 = -0.5. The others break the run in different places: an element of
    // another kind in the middle or at the front, an initial value that is not a number, and texts
    // or an error, which may end the walk early.
    const Value cases[][2] = {
        {m.number(0), m.sequence({m.number(1), m.number(2.5), m.number(-4)})},
        {m.number(0), m.sequence({m.number(1), m.sequence({m.number(2), m.number(3)}),
                                  m.number(4)})},
        {m.interval(1, 0), m.sequence({m.number(1), m.number(0.5)})},
        {m.number(1), m.sequence({m.interval(0, 1000), m.number(2), m.number(3)})},
        {m.text("a"), m.sequence({m.number(1)})},
        {m.number(0), m.sequence({m.number(1), m.text("x"), m.number(2)})},
        {m.number(0), m.sequence({m.number(1), m.error(-1), m.number(2)})},
    };
    for (const auto &c : cases) {
        Value range;
        range.setRange(std::make_shared<Elements>(*c[1].sequence()));
        Value     fast;
        Value     called;
        const int fastStatus = t.call(
            &fast, FunctionTable::e_FOLD,
            {primitive(FunctionTable::e_PLUS), c[0], c[1]});
        const int calledStatus = t.call(
            &called, FunctionTable::e_FOLD,
            {primitive(FunctionTable::e_PLUS), c[0], range});
        EXPECT_EQ(calledStatus, fastStatus);
        EXPECT_EQ(called.kind(), fast.kind());
        // Errors are compared by message and function name, since the recorded arguments differ in
        // kind: one call was given a sequence, the other a range.
        if (!called.isError()) {
            EXPECT_EQ(called, fast);
        }
        else {
            EXPECT_EQ(HandlerTest::message(called), HandlerTest::message(fast));
            EXPECT_EQ(HandlerTest::function(called), HandlerTest::function(fast));
        }
    }
}

TEST(FoldMapTest, PrimitiveErrorsNameTheCaller)
{
    HandlerTest              t;
    const ryhzx::TestValues &m = t.values();
    Value                    result;
    // "upper" reads argument 0 (the running number) as a text and fails.
    EXPECT_EQ(-1, t.call(&result, FunctionTable::e_FOLD,
                         {primitive(FunctionTable::e_UPPER), m.number(0),
                          m.sequence({m.text("a")})}));
    EXPECT_EQ("coming from fold", HandlerTest::function(result));
    // The number 2 is the element "upper" cannot read. The walk stops there, so the status is -1
    // although the result is still a sequence.
    EXPECT_EQ(-1, t.call(&result, FunctionTable::e_MAP,
                         {primitive(FunctionTable::e_UPPER),
                          m.sequence({m.text("a"), m.number(2), m.text("c")})}));
    ASSERT_EQ(Value::e_SEQUENCE, result.kind());
    const ryhzx::ValueVector &partial = *result.sequence();
    ASSERT_EQ(3u, partial.size());
    EXPECT_EQ("A", partial[0].textView());
    // The error sits in the element whose call failed and carries the name map passed in, not
    // "upper".
    EXPECT_EQ("coming from map", HandlerTest::function(partial[1]));
    // The "c" was never reached, which shows that the walk ended at the failure.
    EXPECT_TRUE(partial[2].isNil());
}

TEST(FoldMapTest, Map)
{
    HandlerTest              t;
    const ryhzx::TestValues &m = t.values();
    Value                    result;
    ASSERT_EQ(0, t.call(&result, FunctionTable::e_MAP,
                        {primitive(FunctionTable::e_UPPER),
                         m.sequence({m.text("a"), m.text("b")})}));
    ASSERT_EQ(Value::e_SEQUENCE, result.kind());
    ASSERT_EQ(2u, result.sequence()->size());
    EXPECT_EQ("A", (*result.sequence())[0].textView());
    EXPECT_EQ("B", (*result.sequence())[1].textView());

    Value range;
    // The range creates its texts in the store of the runtime that also serves the call.
    range.setRange(std::make_shared<LetterRange>(t.runtime().stringStore()));
    ASSERT_EQ(0, t.call(&result, FunctionTable::e_MAP,
                        {primitive(FunctionTable::e_UPPER), range}));
    EXPECT_EQ("B", (*result.sequence())[1].textView());

    // Empty data still yield a sequence, not a nil or an error.
    ASSERT_EQ(0, t.call(&result, FunctionTable::e_MAP,
                        {primitive(FunctionTable::e_UPPER), m.sequence({})}));
    EXPECT_TRUE(result.sequence()->empty());

    EXPECT_EQ(-1, t.call(&result, FunctionTable::e_MAP,
                         {primitive(FunctionTable::e_UPPER), m.number(1)}));
    EXPECT_EQ("map needs range", HandlerTest::message(result));
    // Without a data argument the count check answers first, before any argument is read.
    EXPECT_EQ(-1, t.call(&result, FunctionTable::e_MAP,
                         {primitive(FunctionTable::e_UPPER)}));
    EXPECT_EQ("invalid arg count", HandlerTest::message(result));
}

// A function value of another kind is the standard argument type error,
// not a silent failure.
TEST(FoldMapTest, AFunctionOfAnotherKindIsAnArgumentError)
{
    HandlerTest              t;
    const ryhzx::TestValues &m = t.values();
    const Value              data = m.sequence({m.number(1)});
    // Fold and map share the same callable check, so one text serves for both. The number passed
    // as function value is reported as "double".
    const char *const        message =
        "Argument 0 is not the expected type. Expected ryhzx::Prim, but got: "
        "double";
    Value result;
    EXPECT_EQ(-1, t.call(&result, FunctionTable::e_FOLD,
                         {m.number(1), m.number(0), data}));
    EXPECT_EQ(message, HandlerTest::message(result));
    EXPECT_EQ(-1, t.call(&result, FunctionTable::e_MAP, {m.number(1), data}));
    EXPECT_EQ(message, HandlerTest::message(result));
    // The last argument turns details off: the call still fails and leaves an error value, but
    // without a frame and so without the message.
    EXPECT_EQ(-1, t.call(&result, FunctionTable::e_MAP, {m.number(1), data},
                         false));
    EXPECT_FALSE(result.error().hasDetails());
}

}  // namespace
