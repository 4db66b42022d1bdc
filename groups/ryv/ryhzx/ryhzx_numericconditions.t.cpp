/*
 * Checks in one test how a runtime's own setting and the process-wide default combine, also as
 * seen through the worksheet function "not".
 */
#include <ryhzx_numericconditions.h>

#include <ryhzx_functiontable.h>
#include <ryhzx_handlertest.t.h>

#include <gtest/gtest.h>

namespace {

using ryhzx::FunctionTable;
using ryhzx::HandlerTest;
using ryhzx::Value;

TEST(NumericConditionsTest, TheRuntimesSettingOrElseTheProcessDefault)
{
    // The default goes on for the rest of the process: the other tests set
    // their runtime's own setting.
    HandlerTest t;
    ASSERT_FALSE(t.runtime().numericConditions().has_value());
    // Read rather than assumed false, since the default may already be on in this process.
    const bool before = ryhzx::NumericConditions::processDefault();
    EXPECT_EQ(before, ryhzx::NumericConditions::isOn(&t.runtime()));
    ryhzx::NumericConditions::enableProcessDefault();
    EXPECT_TRUE(ryhzx::NumericConditions::isOn(&t.runtime()));
    EXPECT_TRUE(ryhzx::NumericConditions::isOn(nullptr));
    Value result;
    // With the default on, 1 reads as true, so its negation is false.
    EXPECT_EQ(0, t.call(&result, FunctionTable::e_NOT, {t.values().number(1)}));
    EXPECT_FALSE(result.logical());
    t.runtime().setNumericConditions(false);
    EXPECT_FALSE(ryhzx::NumericConditions::isOn(&t.runtime()))
        << "a runtime's own setting wins";
}

}  // namespace
