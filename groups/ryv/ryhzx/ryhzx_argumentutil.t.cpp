/*
 * Calls the argument accessors directly on small arrays of values and checks three things: the
 * returned flag, the out-variable and what is left in `result`. The failure tests read the error
 * text through the fixture's `message` helper, while the success test compares shared objects by
 * address and plain ones by content. The fixture's runtime is built on a test allocator, which
 * lets one test count allocations. Some tests reuse `result` across calls, so a later failure has
 * to replace the earlier error.
 */
#include <ryhzx_argumentutil.h>

#include <ryhzx_error.h>
#include <ryhzx_range.h>
#include <ryhzx_string.h>

#include <ryhzx_runtime.h>

#include <kyrma_testallocator.h>

#include <gtest/gtest.h>

#include <string>

namespace {

using ryhzx::ArgumentUtil;
using ryhzx::Value;

// Smallest concrete range for the `getRange` case, where only the pointer is compared. With a size
// of 0 there is no element to ask for, so `element` can leave its output untouched.
struct EmptyRange : ryhzx::Range {
    unsigned size() const override { return 0; }
    void element(Value *, kyrma::Allocator *, unsigned) override {}
};

class ArgumentUtilTest : public ::testing::Test {
  protected:
    ArgumentUtilTest() : d_runtime(&d_allocator) {}

    // The message of the error in `result` (empty without details).
    static std::string message(const Value &result)
    {
        // Copying into a std::string keeps the text usable after `result` is overwritten by the
        // next call.
        const ryhzx::Error::StackFrame *frame = result.error().frame();
        return frame ? std::string(frame->message) : std::string();
    }

    // Declared before the runtime that is given its address: members are built in this order and
    // destroyed in reverse, so the allocator outlives the runtime.
    kyrma::TestAllocator d_allocator;
    ryhzx::Runtime       d_runtime;
};

TEST_F(ArgumentUtilTest, IndexErrorNamesTheIndexAndCount)
{
    Value  result;
    double x = 7;
    // A null array goes with a count of 0, so the index has to be checked before an argument is
    // read. The 7 in `x` shows that a failed call leaves it alone.
    EXPECT_FALSE(ArgumentUtil::getNumber(&x, &result, 0, "abs", true, nullptr,
                                         0, &d_runtime));
    EXPECT_EQ(7, x);
    ASSERT_TRUE(result.isError());
    EXPECT_EQ("Attempting to access argument with index 0 when only 0 "
              "arguments were provided",
              message(result));
    EXPECT_EQ("abs", std::string(result.error().frame()->function));

    Value args[2];
    // Index 2 of two arguments is the first past the end, the boundary that a test of `index >
    // count` would let through.
    EXPECT_FALSE(ArgumentUtil::getNumber(&x, &result, 2, "f", true, args, 2,
                                         &d_runtime));
    EXPECT_EQ("Attempting to access argument with index 2 when only 2 "
              "arguments were provided",
              message(result));
    EXPECT_EQ(2u, result.error().frame()->arguments.size())
        << "the frame copies the call's arguments";
}

TEST_F(ArgumentUtilTest, TypeErrorNamesExpectedAndFound)
{
    // The second value stays nil, as constructed, to be the found kind in the second error below.
    Value args[2];
    args[0].setLogical(true);
    Value  result;
    double x;
    EXPECT_FALSE(ArgumentUtil::getNumber(&x, &result, 0, "abs", true, args, 2,
                                         &d_runtime));
    EXPECT_EQ("Argument 0 is not the expected type. Expected double, but "
              "got: bool",
              message(result));
    bool b;
    // The null function name is deliberate: the frame must then report an empty name.
    EXPECT_FALSE(ArgumentUtil::getLogical(&b, &result, 1, nullptr, true, args,
                                          2, &d_runtime));
    EXPECT_EQ("Argument 1 is not the expected type. Expected bool, but got: "
              "ryhzx::nil_t",
              message(result));
    EXPECT_EQ("", std::string(result.error().frame()->function));
}

TEST_F(ArgumentUtilTest, WithoutDetailsTheErrorHasNoFrame)
{
    Value  args[1];
    Value  result;
    double x;
    // Counted once the values exist, so the comparison below covers just the failing call.
    const auto before = d_allocator.numAllocations();
    EXPECT_FALSE(ArgumentUtil::getNumber(&x, &result, 0, "abs", false, args,
                                         1, &d_runtime));
    ASSERT_TRUE(result.isError());
    EXPECT_FALSE(result.error().hasDetails());
    EXPECT_EQ(before, d_allocator.numAllocations());
    // The index error takes the same path without details, here with a null runtime as well.
    EXPECT_FALSE(ArgumentUtil::getNumber(&x, &result, 3, "abs", false, args,
                                         1, nullptr));
    EXPECT_FALSE(result.error().hasDetails());
}

TEST_F(ArgumentUtilTest, EachAccessorDeliversItsKind)
{
    Value args[8];
    args[0].setNumber(1.5);
    args[1].setText(d_runtime.createString("abc"));
    args[2].setLogical(true);
    args[3].setInterval(1, 5);
    auto vector = std::make_shared<ryhzx::ValueVector>(3);
    args[4].setSequence(vector);
    auto range = std::make_shared<EmptyRange>();
    args[5].setRange(range);
    const kemt::Datetime when(2021, 2, 3, 4, 5, 6);
    args[6].setDatetime(when);
    args[7].setDate(kemt::Date(2021, 2, 3));
    Value result;

    double number;
    EXPECT_TRUE(ArgumentUtil::getNumber(&number, &result, 0, "f", true, args, 8, &d_runtime));
    EXPECT_EQ(1.5, number);
    ryhzx::string text;
    EXPECT_TRUE(ArgumentUtil::getText(&text, &result, 1, "f", true, args, 8, &d_runtime));
    EXPECT_EQ(args[1].textRep(), text.rep()) << "shared, not copied";
    // Starts as false so that the true checked below can only come from the call.
    bool logical = false;
    EXPECT_TRUE(ArgumentUtil::getLogical(&logical, &result, 2, "f", true, args, 8, &d_runtime));
    EXPECT_TRUE(logical);
    kemt::DatetimeInterval interval;
    EXPECT_TRUE(ArgumentUtil::getInterval(&interval, &result, 3, "f", true, args, 8, &d_runtime));
    EXPECT_EQ(kemt::DatetimeInterval::fromDaysAndMicroseconds(1, 5), interval);
    std::shared_ptr<const ryhzx::ValueVector> sequence;
    EXPECT_TRUE(ArgumentUtil::getSequence(&sequence, &result, 4, "f", true, args, 8, &d_runtime));
    EXPECT_EQ(vector.get(), sequence.get());
    std::shared_ptr<ryhzx::Range> shared;
    EXPECT_TRUE(ArgumentUtil::getRange(&shared, &result, 5, "f", true, args, 8, &d_runtime));
    EXPECT_EQ(range.get(), shared.get());
    kemt::Datetime datetime;
    EXPECT_TRUE(ArgumentUtil::getDatetime(&datetime, &result, 6, "f", true, args, 8, &d_runtime));
    EXPECT_EQ(when, datetime);
    kemt::Date date;
    EXPECT_TRUE(ArgumentUtil::getDate(&date, &result, 7, "f", true, args, 8, &d_runtime));
    EXPECT_EQ(kemt::Date(2021, 2, 3), date);
    EXPECT_TRUE(result.isNil()) << "success leaves the result alone";

    // Every accessor refuses every other kind.
    EXPECT_FALSE(ArgumentUtil::getText(&text, &result, 0, "f", true, args, 8, &d_runtime));
    EXPECT_EQ("Argument 0 is not the expected type. Expected ryhzx::string, "
              "but got: double",
              message(result));
    // A datetime contains a date, yet it is refused too: kinds must match exactly.
    EXPECT_FALSE(ArgumentUtil::getDate(&date, &result, 6, "f", true, args, 8, &d_runtime));
    EXPECT_EQ("Argument 6 is not the expected type. Expected kemt::Date, "
              "but got: kemt::Datetime",
              message(result));
}

}  // namespace
