/*
 * Drives the aggregate primitives through `HandlerTest::call` by function id and checks the return
 * code (0 or -1), the value or error left in the result slot, and whether the sequences passed in
 * have changed. Sequence results are compared through `numbers`, which turns one level of elements
 * into doubles, so that expected contents can be written as plain vectors. Refused calls are
 * mostly kept in tables of arguments and message. Where sharing matters, the sequence pointers are
 * compared too, since equal contents alone would not tell a copy from an update in place.
 */
#include <ryhzx_aggregatefunctions.h>

#include <ryhzx_functiontable.h>
#include <ryhzx_handlertest.t.h>

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

using ryhzx::FunctionTable;
using ryhzx::HandlerTest;
using ryhzx::Value;

// The numbers of a sequence value, NaN for any other element; empty for a
// value that is no sequence.
std::vector<double> numbers(const Value &v)
{
    std::vector<double> out;
    if (v.kind() == Value::e_SEQUENCE && v.sequence()) {
        for (const Value &e : *v.sequence()) {
            // NAN is unequal to itself, so a result with a stray text or nil in it cannot match
            // any expected vector.
            out.push_back(e.kind() == Value::e_NUMBER ? e.number() : NAN);
        }
    }
    return out;
}

TEST(AggregateFunctionsTest, Counting)
{
    HandlerTest              t;
    const ryhzx::TestValues &m = t.values();
    Value                    r;
    // The plain 1 counts, and so do 1, 2 and 3 inside the nested sequences, which makes 4. The
    // text, logical, error and nil add nothing and do not fail the call.
    ASSERT_EQ(0, t.call(&r, FunctionTable::e_COUNT,
                        {m.number(1),
                         m.sequence({m.number(1), m.text("a"),
                                     m.sequence({m.number(2), m.number(3)})}),
                         m.logical(true), m.error("f", "x"), Value()}));
    EXPECT_EQ(4, r.number());
    // A count over no arguments is 0, not an error.
    ASSERT_EQ(0, t.call(&r, FunctionTable::e_COUNT, {}));
    EXPECT_EQ(0, r.number());

    // Counts its second argument whatever it holds: nil and, below, an error value each take 5 to
    // 6, and the error is not passed on as the result.
    ASSERT_EQ(0, t.call(&r, FunctionTable::e_COUNTA_ACC, {m.number(5), Value()}));
    EXPECT_EQ(6, r.number());
    ASSERT_EQ(0, t.call(&r, FunctionTable::e_COUNTA_ACC, {m.number(5), m.error("f", "x")}));
    EXPECT_EQ(6, r.number());
    // The numbers 1 and 2 count at their two depths and the nil does not: 5 + 2 = 7.
    ASSERT_EQ(0, t.call(&r, FunctionTable::e_COUNT_ACC,
                        {m.number(5), m.sequence({m.number(1), Value(),
                                                  m.sequence({m.number(2)})})}));
    EXPECT_EQ(7, r.number());

    struct Bad {
        unsigned           id;
        std::vector<Value> arguments;
        const char        *message;
    };
    // Messages are compared whole, so a change of wording shows up here. In the last row the outer
    // sequences both have two elements; the mismatch lies one level down, where one number meets
    // an empty sequence.
    const std::vector<Bad> bad = {
        {FunctionTable::e_COUNT_ACC, {m.number(1)}, "count_acc() takes 2 arguments only."},
        {FunctionTable::e_COUNT_ACC, {m.text("1"), m.number(1)},
         "count_acc() first argument should be a double."},
        {FunctionTable::e_COUNTA_ACC, {m.number(1), m.number(1), m.number(1)},
         "counta_acc() takes 2 arguments only."},
        {FunctionTable::e_COUNTA_ACC, {Value(), m.number(1)},
         "counta_acc() first argument should be a double."},
        {FunctionTable::e_MULTACC, {m.number(1), m.number(1)}, ""},
        {FunctionTable::e_MULTACC, {Value(), m.number(1), m.number(1)},
         "multiply_acc() first argument should be a double."},
        {FunctionTable::e_MULTACC,
         {m.number(0), m.sequence({m.number(1), m.number(2)}), m.sequence({m.number(3)})},
         "multiply_acc array size mismatch"},
        {FunctionTable::e_MULTACC,
         {m.number(0), m.sequence({m.sequence({m.number(1)}), m.number(2)}),
          m.sequence({m.sequence({}), m.number(3)})},
         "multiply_acc array size mismatch"},
    };
    for (const Bad &b : bad) {
        Value result;
        // The call is made under the name "g". The error must report that name but carry none of
        // the arguments.
        EXPECT_EQ(-1, t.call(&result, b.id, b.arguments, true, "g"));
        ASSERT_TRUE(result.isError());
        EXPECT_EQ(b.message, HandlerTest::message(result));
        EXPECT_EQ("g", HandlerTest::function(result));
        EXPECT_EQ(0u, HandlerTest::numArguments(result));
    }

    // 1 + 1*3 + 2*4 = 12.
    ASSERT_EQ(0, t.call(&r, FunctionTable::e_MULTACC,
                        {m.number(1), m.sequence({m.number(1), m.number(2)}),
                         m.sequence({m.number(3), m.number(4)})}));
    EXPECT_EQ(12, r.number());
    // A number paired with a text is skipped and not refused, so the aggregate stays at 0.
    ASSERT_EQ(0, t.call(&r, FunctionTable::e_MULTACC, {m.number(0), m.number(2), m.text("x")}));
    EXPECT_EQ(0, r.number());
    ASSERT_EQ(0, t.call(&r, FunctionTable::e_MULTACC,
                        {m.number(0), m.sequence({m.sequence({m.number(2)}), m.text("a")}),
                         m.sequence({m.sequence({m.number(5)}), m.number(3)})}));
    EXPECT_EQ(10, r.number()) << "nested sequences recurse, mixed pairs add nothing";
}

TEST(AggregateFunctionsTest, StandardDeviation)
{
    HandlerTest              t;
    const ryhzx::TestValues &m = t.values();
    Value                    acc;
    // Held in a variable of its own so that its contents and its pointer can be checked after the
    // call.
    const Value initial = m.sequence({m.number(0), m.number(0), m.number(0)});
    // The top-level numbers 1, 2 and 3 give n = 3, s = 6 and q = 1 + 4 + 9 = 14. The text is
    // skipped, and so is the 100, because it sits inside a sequence.
    ASSERT_EQ(0, t.call(&acc, FunctionTable::e_STDEV_WORKER,
                        {initial, m.number(1), m.number(2), m.number(3), m.text("x"),
                         m.sequence({m.number(100)})}));
    EXPECT_EQ((std::vector<double>{3, 6, 14}), numbers(acc));
    EXPECT_EQ((std::vector<double>{0, 0, 0}), numbers(initial)) << "argument unchanged";
    EXPECT_NE(initial.sequence().get(), acc.sequence().get());

    Value r;
    // From [3, 6, 14] the squared deviations sum to 14 - 6*6/3 = 2. The sample form divides by n -
    // 1 = 2 and gives 1; the population form divides by n = 3 and gives the root of 2/3.
    ASSERT_EQ(0, t.call(&r, FunctionTable::e_STDEV, {acc}));
    EXPECT_DOUBLE_EQ(1, r.number());
    ASSERT_EQ(0, t.call(&r, FunctionTable::e_STDEVP, {acc}));
    EXPECT_DOUBLE_EQ(std::sqrt(2.0 / 3), r.number());
    // With n = 1 the sample divisor is 0. The call still succeeds, and the test accepts either
    // infinity or NaN.
    ASSERT_EQ(0, t.call(&r, FunctionTable::e_STDEV,
                        {m.sequence({m.number(1), m.number(2), m.number(4)})}));
    EXPECT_TRUE(std::isinf(r.number()) || std::isnan(r.number())) << "n = 1: IEEE";

    struct Bad {
        std::vector<Value> arguments;
        const char        *message;
    };
    // One row for each way the accumulator can be unusable: no sequence at all, fewer than three
    // elements, and a text among the first three.
    const std::vector<Bad> bad = {
        {{m.number(1), m.number(2)}, "bad initial value"},
        {{m.sequence({m.number(1), m.number(2)}), m.number(2)}, "too short initial value (<3)"},
        {{m.sequence({m.number(1), m.text("2"), m.number(3)})},
         "initial value must start with 3 numbers"},
    };
    for (const Bad &b : bad) {
        // The call is named "other", yet the error must say "stdev_work" and hold all the
        // arguments, unlike the counting errors above.
        EXPECT_EQ(-1, t.call(&r, FunctionTable::e_STDEV_WORKER, b.arguments, true, "other"));
        EXPECT_EQ(b.message, HandlerTest::message(r));
        EXPECT_EQ("stdev_work", HandlerTest::function(r));
        EXPECT_EQ(b.arguments.size(), HandlerTest::numArguments(r));
    }
    // With no arguments there is no accumulator to read. Only the start of the message is looked
    // for, which leaves the index and count in it unchecked.
    EXPECT_EQ(-1, t.call(&r, FunctionTable::e_STDEV_WORKER, {}));
    EXPECT_NE(std::string::npos,
              HandlerTest::message(r).find("Attempting to access argument with index"))
        << HandlerTest::message(r);

    // stdev and stdevp never read past the accumulator's end.
    for (unsigned id : {unsigned(FunctionTable::e_STDEV), unsigned(FunctionTable::e_STDEVP)}) {
        // The lists are: no argument, one too many, a plain number, a sequence of two, and a
        // sequence with nil in second place. They share one message, even where the number of
        // arguments is right.
        for (const std::vector<Value> &args :
             {std::vector<Value>{}, std::vector<Value>{acc, acc},
              std::vector<Value>{m.number(3)},
              std::vector<Value>{m.sequence({m.number(3), m.number(1)})},
              std::vector<Value>{m.sequence({m.number(3), Value(), m.number(1)})}}) {
            EXPECT_EQ(-1, t.call(&r, id, args));
            EXPECT_EQ("primStdev() takes 1 arguments only.", HandlerTest::message(r));
        }
    }
}

TEST(AggregateFunctionsTest, AverageWorkerKeepsItsSequenceInTheResultSlot)
{
    HandlerTest              t;
    const ryhzx::TestValues &m = t.values();
    Value                    slot;
    // Two numbers with the sum 6; the text is neither counted nor refused.
    ASSERT_EQ(0, t.call(&slot, FunctionTable::e_AVERAGE_WORKER,
                        {m.number(2), m.text("a"), m.number(4)}));
    EXPECT_EQ((std::vector<double>{2, 6}), numbers(slot));
    // Copying the value shares its sequence, so `shared` shows what later calls do to it.
    const Value shared = slot;
    // The pair is taken from the slot. Passed again as the first argument it adds nothing, being
    // no number, so [2, 6] becomes [3, 12] and is not counted twice.
    ASSERT_EQ(0, t.call(&slot, FunctionTable::e_AVERAGE_WORKER, {shared, m.number(6)}));
    EXPECT_EQ((std::vector<double>{3, 12}), numbers(shared)) << "in place";
    EXPECT_EQ(shared.sequence().get(), slot.sequence().get());

    // A failing call leaves the shared sequence as it was.
    EXPECT_EQ(-1, t.call(&slot, FunctionTable::e_AVERAGE_WORKER, {}));
    // The slot now holds the error, so the pair can only be looked at through `shared`.
    EXPECT_EQ("average(): no arguments", HandlerTest::message(slot));
    EXPECT_EQ((std::vector<double>{3, 12}), numbers(shared));

    // A slot without a usable [count, sum] starts again.
    for (const Value &start : {m.sequence({m.number(7)}),
                               m.sequence({m.number(1), m.text("x")}), m.number(5)}) {
        // The call writes to its slot, so each const start value is copied first. A single number,
        // a pair with a text in it and a plain number all restart at [0, 0] and end at [1, 3].
        Value s = start;
        ASSERT_EQ(0, t.call(&s, FunctionTable::e_AVERAGE_WORKER, {m.number(3)}));
        EXPECT_EQ((std::vector<double>{1, 3}), numbers(s));
    }
}

TEST(AggregateFunctionsTest, PrefixSumsAndProducts)
{
    HandlerTest              t;
    const ryhzx::TestValues &m = t.values();
    Value                    r;
    // A nil repeats the running value, so the result has one element per argument: 1, 1, then 1 +
    // 2 = 3.
    ASSERT_EQ(0, t.call(&r, FunctionTable::e_PARTIALSUM, {m.number(1), Value(), m.number(2)}));
    EXPECT_EQ((std::vector<double>{1, 1, 3}), numbers(r));
    // The same rule for products: 2, 2*3 = 6, and 6 again for the nil.
    ASSERT_EQ(0, t.call(&r, FunctionTable::e_PARTIALPROD, {m.number(2), m.number(3), Value()}));
    EXPECT_EQ((std::vector<double>{2, 6, 6}), numbers(r));
    ASSERT_EQ(0, t.call(&r, FunctionTable::e_PARTIALPROD, {}));
    ASSERT_EQ(Value::e_SEQUENCE, r.kind());
    EXPECT_TRUE(r.sequence()->empty());
    // A text is refused here, whereas the counting functions pass over it.
    EXPECT_EQ(-1, t.call(&r, FunctionTable::e_PARTIALSUM, {m.number(1), m.text("a")}));
    EXPECT_EQ("non-numric/non-nil arg.", HandlerTest::message(r));

    // A nil accumulator starts a new sequence whose first element is the argument itself.
    ASSERT_EQ(0, t.call(&r, FunctionTable::e_PARTIALSUMACC, {Value(), m.number(5)}));
    EXPECT_EQ(std::vector<double>{5}, numbers(r));
    // A second handle on the same sequence, which shows its growth after `r` is overwritten.
    const Value acc = r;
    ASSERT_EQ(0, t.call(&r, FunctionTable::e_PARTIALSUMACC, {acc, Value()}));
    EXPECT_EQ((std::vector<double>{5, 5}), numbers(acc)) << "the argument itself grew";
    ASSERT_EQ(0, t.call(&r, FunctionTable::e_PARTIALSUMACC, {acc, m.number(2)}));
    EXPECT_EQ((std::vector<double>{5, 5, 7}), numbers(acc));
    EXPECT_EQ(acc.sequence().get(), r.sequence().get());
    // With nothing to continue and nothing to multiply by, the product starts at 1, its neutral
    // element.
    ASSERT_EQ(0, t.call(&r, FunctionTable::e_PARTIALPRODACC, {Value(), Value()}));
    EXPECT_EQ(std::vector<double>{1}, numbers(r));
    // The last element is the running value: 2*4 = 8 is appended after the 2.
    ASSERT_EQ(0, t.call(&r, FunctionTable::e_PARTIALPRODACC,
                        {m.sequence({m.number(2)}), m.number(4)}));
    EXPECT_EQ((std::vector<double>{2, 8}), numbers(r));

    // Every check before the append.
    const Value badEnd = m.sequence({m.number(1), m.text("x")});
    struct Bad {
        unsigned           id;
        std::vector<Value> arguments;
        const char        *message;
    };
    // The rows reuse `acc` and `badEnd`, so that an append made before a failed check would show
    // in the two comparisons after the loop. `badEnd` ends in a text and so has no running value
    // to continue, not even for a nil argument.
    const std::vector<Bad> bad = {
        {FunctionTable::e_PARTIALSUMACC, {acc}, "partialSumAcc() takes 2 arguments only."},
        {FunctionTable::e_PARTIALPRODACC, {acc, m.number(1), m.number(1)},
         "partialProdAcc() takes 2 arguments only."},
        {FunctionTable::e_PARTIALSUMACC, {m.number(1), m.number(1)},
         "partialSumAcc() first argument should be a tuple"},
        {FunctionTable::e_PARTIALPRODACC, {m.text("x"), m.number(1)},
         "partialProdAcc() first argument should be a tuple"},
        {FunctionTable::e_PARTIALSUMACC, {acc, m.text("1")}, ""},
        {FunctionTable::e_PARTIALSUMACC, {badEnd, m.number(1)}, ""},
        {FunctionTable::e_PARTIALPRODACC, {badEnd, Value()}, ""},
    };
    for (const Bad &b : bad) {
        EXPECT_EQ(-1, t.call(&r, b.id, b.arguments));
        ASSERT_TRUE(r.isError());
        EXPECT_EQ(b.message, HandlerTest::message(r));
    }
    EXPECT_EQ((std::vector<double>{5, 5, 7}), numbers(acc));
    EXPECT_EQ(2u, badEnd.sequence()->size());
}

}  // namespace
