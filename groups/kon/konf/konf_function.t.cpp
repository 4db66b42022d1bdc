/*
 * Checks that the wrapper runs a free function and a capturing lambda through one signature, that
 * a copy carries the target's state, and that an empty wrapper tests false and throws when called.
 */
#include <konf_function.h>

#include <gtest/gtest.h>

#include <functional>
#include <sstream>

namespace {

typedef konf_Function<bool(const int *, std::ostream &)> Predicate;

bool isEven(const int *value, std::ostream &stream)
{
    if (*value % 2) {
        stream << "odd";
        return false;
    }
    return true;
}

TEST(FunctionTest, CallsFreeFunctionsAndLambdasWithCopiedState)
{
    std::ostringstream out;
    const int          three = 3;
    const int          four  = 4;

    Predicate even(&isEven);
    EXPECT_TRUE(even(&four, out));
    EXPECT_FALSE(even(&three, out));
    EXPECT_EQ("odd", out.str());

    int       limit = 4;
    Predicate below = [limit](const int *v, std::ostream &) {
        return *v < limit;
    };
    // The lambda captured 4 by value, so 3 < 4 holds and 4 < 4 does not; a shared limit of 10
    // would make both calls true.
    limit = 10;                        // the wrapper holds its own copy
    const Predicate copy(below);
    EXPECT_TRUE(copy(&three, out));
    EXPECT_FALSE(copy(&four, out));
}

TEST(FunctionTest, EmptyWrapperTestsFalseAndThrowsWhenCalled)
{
    std::ostringstream out;
    const int          one = 1;
    Predicate          empty;
    EXPECT_FALSE(empty);
    EXPECT_THROW(empty(&one, out), std::bad_function_call);
}

}  // namespace
