/*
 * Checks that a view over two datums hands back the caller's own objects, and the shared undefined
 * datum for positions outside them.
 */
#include <zukt_callargs.h>

#include <zukt_scriptvalue.h>

#include <gtest/gtest.h>

namespace {

TEST(CallArgsTest, ReadsArgumentsAndUndefinedPastTheEnd)
{
    const kemd::Datum values[] = {kemd::Datum::createInteger(1),
                                  kemd::Datum::createBoolean(true)};
    const zukt::CallArgs args(values, 2);
    EXPECT_EQ(values, args.data());
    EXPECT_EQ(2, args.count());
    // Comparing addresses, not values, shows that the view refers to the caller's array.
    EXPECT_EQ(&values[0], &args[0]);
    EXPECT_EQ(&values[1], &args[1]);
    EXPECT_EQ(&zukt::ScriptValue::undefined(), &args[2]);
    EXPECT_EQ(&zukt::ScriptValue::undefined(), &args[-1]);

    const zukt::CallArgs none;
    EXPECT_EQ(0, none.count());
    EXPECT_EQ(nullptr, none.data());
    EXPECT_TRUE(zukt::ScriptValue::isUndefined(none[0]));
}

}  // namespace
