/*
 * Checks the interval conversion against a table of positive, negative and sub-millisecond inputs.
 */
#include <meft_timeutil.h>

#include <gtest/gtest.h>

namespace {

TEST(TimeUtilTest, ToTimeIntervalKeepsWholeMilliseconds)
{
    const struct {
        // Names the failing row in the messages, as all rows share the same two checks.
        int          line;
        int          days;
        std::int64_t microseconds;
        std::int64_t seconds;
        int          nanoseconds;
    } k_CASES[] = {
        {__LINE__, 0, 0, 0, 0},
        {__LINE__, 0, 1500, 0, 1000000},
        {__LINE__, 0, 999, 0, 0},
        {__LINE__, 0, 1500000, 1, 500000000},
        {__LINE__, 2, 3001999, 2 * 86400 + 3, 1000000},
        {__LINE__, -1, -1500, -86400, -1000000},
        {__LINE__, 0, -2500999, -2, -500000000},
    };
    // For 2 days and 3001999 microseconds, 3 s join the days and 3001 % 1000 leaves 1 ms. For
    // -2500999, truncation gives -2 s and -500 ms, so both parts keep the sign.
    for (const auto &c : k_CASES) {
        const kyrs::TimeInterval result = meft::TimeUtil::toTimeInterval(
            kemt::DatetimeInterval::fromDaysAndMicroseconds(c.days,
                                                            c.microseconds));
        EXPECT_EQ(c.seconds, result.seconds()) << "line " << c.line;
        EXPECT_EQ(c.nanoseconds, result.nanoseconds()) << "line " << c.line;
    }
}

}  // namespace
