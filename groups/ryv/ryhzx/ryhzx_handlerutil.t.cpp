/*
 * Checks what callers of the helpers rely on: the status, the error's message, name and argument
 * copies, and how far a failed read gets. The calls go straight to `HandlerUtil` and use the bench
 * only for its values, its runtime and its readers of error frames. One `result` serves several
 * calls in each test, so each check must follow its own call.
 */
#include <ryhzx_handlerutil.h>

#include <ryhzx_handlertest.t.h>

#include <gtest/gtest.h>

namespace {

using ryhzx::HandlerTest;
using ryhzx::HandlerUtil;
using ryhzx::Value;

TEST(HandlerUtilTest, RaisesUnderTheCallsNameWithOrWithoutArguments)
{
    HandlerTest t;
    const Value arguments[] = {t.values().number(1), t.values().text("a")};
    Value       result;
    EXPECT_EQ(-1, HandlerUtil::raise(&result, "mod", true, arguments, 2,
                                     &t.runtime(), "Division by zero."));
    EXPECT_EQ("Division by zero.", HandlerTest::message(result));
    EXPECT_EQ("mod", HandlerTest::function(result));
    EXPECT_EQ(2u, HandlerTest::numArguments(result));

    EXPECT_EQ(-1, HandlerUtil::raiseBare(&result, nullptr, true, &t.runtime(),
                                         "bad value"));
    EXPECT_EQ("bad value", HandlerTest::message(result));
    EXPECT_EQ("", HandlerTest::function(result)) << "a null name is empty";
    EXPECT_EQ(0u, HandlerTest::numArguments(result));

    // With details off there is still an error, only without a frame, so the message cannot be
    // compared here. The null runtime also takes the path where `errorAllocator` yields null.
    EXPECT_EQ(-1, HandlerUtil::raise(&result, "mod", false, arguments, 2,
                                     nullptr, "Division by zero."));
    ASSERT_TRUE(result.isError());
    EXPECT_FALSE(result.error().hasDetails());
}

TEST(HandlerUtilTest, ReadsTwoNumbersAndCountsArguments)
{
    HandlerTest t;
    // The logical value misses the inline number check of `getTwoNumbers`, so the read goes
    // through `readTwoNumbers` and its accessors.
    const Value arguments[] = {t.values().number(1), t.values().logical(true)};
    Value       result;
    double      x = 0, y = 0;
    EXPECT_FALSE(HandlerUtil::getTwoNumbers(&x, &y, &result, "f", true,
                                            arguments, 2, &t.runtime()));
    EXPECT_EQ(1, x) << "the first is read before the second fails";
    EXPECT_EQ("Argument 1 is not the expected type. Expected double, but "
              "got: bool",
              HandlerTest::message(result));

    EXPECT_TRUE(HandlerUtil::hasArguments(2, &result, "f", true, arguments, 2,
                                          &t.runtime()));
    EXPECT_FALSE(HandlerUtil::hasArguments(3, &result, "f", true, arguments,
                                           2, &t.runtime()));
    EXPECT_EQ("Attempting to access argument with index 2 when only 2 "
              "arguments were provided",
              HandlerTest::message(result));
}

}  // namespace
