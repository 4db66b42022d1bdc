/*
 * Runs table-driven checks of interval arithmetic, conversion from floating point, clamping to a
 * 32-bit wait, ordering and printing. The mutator tables share one pattern: build a start value,
 * apply one operation, compare both parts with literal numbers, then check the sign and range rule
 * on its own. Rows concentrate on carries, borrows and sign changes, and on the ends of the 64-bit
 * range. The case name goes into the failure message, since the rows of a table share the same
 * source lines.
 */
#include <kyrs_timeinterval.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <sstream>

namespace {

using kyrs::TimeInterval;

constexpr std::int64_t k_INT64_MAX = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t k_INT64_MIN = std::numeric_limits<std::int64_t>::min();

// Holds the two parts as raw numbers rather than as a TimeInterval, whose constructor would
// normalise a mistyped expectation and hide the mistake.
struct Expected {
    std::int64_t seconds;
    int          nanoseconds;
};

void expectInterval(const Expected &expected, const TimeInterval &actual,
                    const char *what)
{
    EXPECT_EQ(expected.seconds, actual.seconds()) << what;
    EXPECT_EQ(expected.nanoseconds, actual.nanoseconds()) << what;
}

// The invariant every mutator must restore.
void expectNormalised(const TimeInterval &value, const char *what)
{
    EXPECT_LT(std::abs(value.nanoseconds()), 1000000000) << what;
    // Zero seconds put no limit on the sign: (0, -5) is the normalised form of -5 ns.
    if (value.seconds() > 0) {
        EXPECT_GE(value.nanoseconds(), 0) << what;
    }
    if (value.seconds() < 0) {
        EXPECT_LE(value.nanoseconds(), 0) << what;
    }
}

TEST(TimeIntervalTest, DefaultIsZero)
{
    constexpr TimeInterval zero;
    static_assert(zero.seconds() == 0 && zero.nanoseconds() == 0);
    EXPECT_EQ(TimeInterval(0, 0), zero);
    EXPECT_EQ(0u, zero.totalMillisecondsClamped());
}

TEST(TimeIntervalTest, SetIntervalNormalises)
{
    // Two repairs can follow each other: (3, -1500000000) first carries -1 second to (2,
    // -500000000), then borrows to reach (1, 500000000). With zero seconds no borrow happens, so
    // (0, -5) stays as it is. The rows at both ends of the int64 range keep the nanoseconds within
    // one second, because a carry outward there would overflow the seconds.
    const struct {
        const char  *name;
        std::int64_t seconds;
        std::int64_t nanoseconds;
        Expected     expected;
    } cases[] = {
        {"in range", 5, 123, {5, 123}},
        {"negative in range", -5, -123, {-5, -123}},
        {"borrow from positive seconds", 1, -1, {0, 999999999}},
        {"carry into negative seconds", -1, 1, {0, -999999999}},
        {"nanoseconds over one second", 0, 2500000000LL, {2, 500000000}},
        {"negative nanoseconds over one second", 0, -2500000000LL,
         {-2, -500000000}},
        {"exactly one second", 0, 1000000000, {1, 0}},
        {"exactly minus one second", 0, -1000000000, {-1, 0}},
        {"carry then borrow", 3, -1500000000, {1, 500000000}},
        {"carry then sign repair", -3, 1500000000, {-1, -500000000}},
        {"zero seconds keep negative nanoseconds", 0, -5, {0, -5}},
        {"largest int32 nanoseconds", 0, 2147483647, {2, 147483647}},
        {"smallest int32 nanoseconds", 0, -2147483647 - 1, {-2, -147483648}},
        {"max seconds", k_INT64_MAX, 999999999, {k_INT64_MAX, 999999999}},
        {"min seconds", k_INT64_MIN, -999999999, {k_INT64_MIN, -999999999}},
    };
    for (const auto &c : cases) {
        // Starts from a non-zero value, so a part that setInterval left unwritten would show up.
        TimeInterval value(77, 77);
        value.setInterval(c.seconds, c.nanoseconds);
        expectInterval(c.expected, value, c.name);
        expectNormalised(value, c.name);
        EXPECT_EQ(value, TimeInterval(c.seconds, c.nanoseconds)) << c.name;
    }
    static_assert(TimeInterval(1, -1).nanoseconds() == 999999999);
}

TEST(TimeIntervalTest, AddIntervalAndOperatorsNormalise)
{
    // In the mixed-sign row the raw sums are 7 and -1, and the borrow turns them into (6,
    // 999999999).
    const struct {
        const char  *name;
        Expected     start;
        std::int64_t seconds;
        std::int64_t nanoseconds;
        Expected     expected;
    } cases[] = {
        {"carry", {1, 600000000}, 0, 600000000, {2, 200000000}},
        {"two largest fractions", {0, 999999999}, 0, 999999999,
         {1, 999999998}},
        {"cross zero upward", {-1, -500000000}, 2, 0, {0, 500000000}},
        {"cross zero downward", {0, 500000000}, -1, 0, {0, -500000000}},
        {"to exactly zero", {-2, -250000000}, 2, 250000000, {0, 0}},
        {"huge nanoseconds", {0, 0}, 0, 5000000000000LL, {5000, 0}},
        {"mixed signs", {10, 1}, -3, -2, {6, 999999999}},
    };
    for (const auto &c : cases) {
        TimeInterval value(c.start.seconds, c.start.nanoseconds);
        value.addInterval(c.seconds, c.nanoseconds);
        expectInterval(c.expected, value, c.name);
        expectNormalised(value, c.name);

        // `+=`, `+` and `-` must agree with `addInterval`.
        TimeInterval viaOperator(c.start.seconds, c.start.nanoseconds);
        viaOperator += TimeInterval(c.seconds, c.nanoseconds);
        EXPECT_EQ(value, viaOperator) << c.name;
        EXPECT_EQ(value, TimeInterval(c.start.seconds, c.start.nanoseconds)
                             + TimeInterval(c.seconds, c.nanoseconds))
            << c.name;
        // Taking the addend away must restore the start exactly: the arithmetic is on integers and
        // each value has a single normalised form, so part-by-part equality is enough.
        EXPECT_EQ(TimeInterval(c.start.seconds, c.start.nanoseconds),
                  value - TimeInterval(c.seconds, c.nanoseconds))
            << c.name;
    }
}

TEST(TimeIntervalTest, SubtractionNormalises)
{
    // Parts of opposite sign: the raw nanosecond difference nears 2 * 10^9.
    const TimeInterval a(5, 999999999);
    const TimeInterval b(-5, -999999999);
    EXPECT_EQ(TimeInterval(11, 999999998), a - b);
    EXPECT_EQ(TimeInterval(-11, -999999998), b - a);
    // The seconds cancel to zero, so -1 ns stays negative; in the next check the raw pair (1, -1)
    // has a second to borrow from.
    EXPECT_EQ(TimeInterval(0, -1), TimeInterval(1, 0) - TimeInterval(1, 1));
    EXPECT_EQ(TimeInterval(0, 999999999),
              TimeInterval(2, 0) - TimeInterval(1, 1));
    TimeInterval c(3, 0);
    c -= TimeInterval(3, 0);
    EXPECT_EQ(TimeInterval(), c);
}

TEST(TimeIntervalTest, AddSecondsRepairsTheSignOfTheNanoseconds)
{
    // No nanoseconds are added, yet their sign can become wrong: (-2, -250000000) plus 5 seconds
    // gives the raw pair (3, -250000000), which is repaired to (2, 750000000).
    const struct {
        const char  *name;
        Expected     start;
        std::int64_t seconds;
        Expected     expected;
    } cases[] = {
        {"plain", {1, 5}, 2, {3, 5}},
        {"negative fraction crosses up", {0, -500000000}, 1, {0, 500000000}},
        {"positive fraction crosses down", {0, 500000000}, -1,
         {0, -500000000}},
        {"from negative to positive", {-2, -250000000}, 5, {2, 750000000}},
        {"from positive to negative", {2, 250000000}, -5, {-2, -750000000}},
        {"whole seconds only", {-1, 0}, 1, {0, 0}},
    };
    for (const auto &c : cases) {
        TimeInterval value(c.start.seconds, c.start.nanoseconds);
        value.addSeconds(c.seconds);
        expectInterval(c.expected, value, c.name);
        expectNormalised(value, c.name);
    }
}

TEST(TimeIntervalTest, AddMillisecondsSplitsSecondsAndMilliseconds)
{
    // Division and remainder both truncate toward zero, so -1700 ms splits into -1 s and
    // -700000000 ns; added to (1, 200000000) this gives (0, -500000000).
    const struct {
        const char  *name;
        Expected     start;
        std::int64_t milliseconds;
        Expected     expected;
    } cases[] = {
        {"whole and part", {0, 0}, 1500, {1, 500000000}},
        {"negative", {0, 0}, -1500, {-1, -500000000}},
        {"carry from existing fraction", {0, 600000000}, 400, {1, 0}},
        {"negative across zero", {1, 200000000}, -1700, {0, -500000000}},
        {"large", {0, 0}, 4294967296000LL, {4294967296LL, 0}},
    };
    for (const auto &c : cases) {
        TimeInterval value(c.start.seconds, c.start.nanoseconds);
        value.addMilliseconds(c.milliseconds);
        expectInterval(c.expected, value, c.name);
        expectNormalised(value, c.name);
    }
}

TEST(TimeIntervalTest, SetFromSecondsTruncatesSecondsAndRoundsNanoseconds)
{
    // For 1.9999999999 the fraction scales to about 999999999.9 and rounds to a full 1000000000,
    // so it is cleared and the seconds step to 2. The limits are not symmetric: 2^63 is one above
    // the largest int64 and saturates, while -2^63 is exactly the smallest int64 and is converted
    // normally, which leaves its nanoseconds at 0.
    const struct {
        const char *name;
        double      seconds;
        Expected    expected;
    } cases[] = {
        {"zero", 0.0, {0, 0}},
        {"negative zero", -0.0, {0, 0}},
        {"whole", 3.0, {3, 0}},
        {"half", 2.5, {2, 500000000}},
        {"negative half", -0.5, {0, -500000000}},
        {"negative one and a half", -1.5, {-1, -500000000}},
        {"rounds up to next second", 1.9999999999, {2, 0}},
        {"negative rounds to next second", -1.9999999999, {-2, 0}},
        {"fraction rounds to nearest", 0.0000000014, {0, 1}},
        {"fraction rounds down", 0.0000000004, {0, 0}},
        {"negative fraction rounds to nearest", -0.0000000016, {0, -2}},
        // These fractions scale to exactly 2.5 and 0.5 ns: halves go away
        // from zero (not to even, not down).
        {"half rounds away from zero", 0.0000000025, {0, 3}},
        {"negative half rounds away from zero", -0.0000000025, {0, -3}},
        {"lone half", 0.0000000005, {0, 1}},
        {"negative lone half", -0.0000000005, {0, -1}},
        {"largest fraction kept", 1.999999999, {1, 999999999}},
        {"big whole", 4294967296.25, {4294967296LL, 250000000}},
        {"NaN", std::nan(""), {0, 0}},
        {"+inf", std::numeric_limits<double>::infinity(),
         {k_INT64_MAX, 999999999}},
        {"-inf", -std::numeric_limits<double>::infinity(),
         {k_INT64_MIN, -999999999}},
        {"2^63", 9223372036854775808.0, {k_INT64_MAX, 999999999}},
        {"-2^63", -9223372036854775808.0, {k_INT64_MIN, 0}},
    };
    for (const auto &c : cases) {
        TimeInterval value(9, 9);
        value.setFromSeconds(c.seconds);
        expectInterval(c.expected, value, c.name);
        expectNormalised(value, c.name);
    }
}

TEST(TimeIntervalTest, TotalMillisecondsClampedFitsAWait)
{
    // 4294967 s and 294 ms make 4294967294, the largest finite wait. One millisecond more is an
    // exact count that equals the infinite marker, and one more again is clamped to it. Five
    // million seconds pass the early check against 2^32 seconds and are caught by the total,
    // 5000000000; the last two rows return at that early check, before a multiplication that would
    // wrap for the maximum.
    const struct {
        const char   *name;
        Expected      value;
        std::uint32_t expected;
    } cases[] = {
        {"negative seconds", {-1, 0}, 0u},
        {"negative with fraction", {-1, -500000000}, 0u},
        {"negative below one second", {0, -500000000}, 0u},
        {"zero", {0, 0}, 0u},
        {"below one millisecond", {0, 999999}, 0u},
        {"one millisecond", {0, 1000000}, 1u},
        {"truncated", {1, 500999999}, 1500u},
        {"second and a half", {1, 500000000}, 1500u},
        {"largest below all ones", {4294967, 294999999}, 4294967294u},
        {"all ones", {4294967, 295000000}, 0xFFFFFFFFu},
        {"one past 32 bits", {4294967, 296000000}, 0xFFFFFFFFu},
        {"five million seconds", {5000000, 0}, 0xFFFFFFFFu},
        {"2^32 seconds", {4294967296LL, 0}, 0xFFFFFFFFu},
        {"max seconds", {k_INT64_MAX, 999999999}, 0xFFFFFFFFu},
    };
    for (const auto &c : cases) {
        const TimeInterval value(c.value.seconds, c.value.nanoseconds);
        EXPECT_EQ(c.expected, value.totalMillisecondsClamped()) << c.name;
    }
    EXPECT_EQ(0xFFFFFFFFu, TimeInterval::k_INFINITE_MILLISECONDS);
}

TEST(TimeIntervalTest, ComparesSecondsThenNanoseconds)
{
    // In ascending order.
    const TimeInterval ordered[] = {
        TimeInterval(k_INT64_MIN, -999999999),
        TimeInterval(-2, 0),
        TimeInterval(-1, -999999999),
        TimeInterval(-1, 0),
        TimeInterval(0, -1),
        TimeInterval(0, 0),
        TimeInterval(0, 1),
        TimeInterval(1, 0),
        TimeInterval(1, 999999999),
        TimeInterval(2, 0),
        TimeInterval(k_INT64_MAX, 999999999),
    };
    const int count = int(sizeof ordered / sizeof *ordered);
    // Compares each pair in both orders and each value with itself, so the array position decides
    // the expected answer. Comparing part by part works for negative values because the
    // nanoseconds share the sign of non-zero seconds: (-1, -999999999) sorts after (-2, 0) and
    // before (-1, 0).
    for (int i = 0; i < count; ++i) {
        for (int j = 0; j < count; ++j) {
            EXPECT_EQ(i < j, ordered[i] < ordered[j]) << i << " " << j;
            EXPECT_EQ(i == j, ordered[i] == ordered[j]) << i << " " << j;
            EXPECT_EQ(i >= j, ordered[i] >= ordered[j]) << i << " " << j;
        }
    }
}

TEST(TimeIntervalTest, TotalSecondsAndPrint)
{
    EXPECT_DOUBLE_EQ(1.5, TimeInterval(1, 500000000).totalSeconds());
    EXPECT_DOUBLE_EQ(-0.25, TimeInterval(0, -250000000).totalSeconds());

    std::ostringstream out;
    // The nanoseconds are written as a plain integer without padding, so (-3, -14) means 14 ns
    // below -3 s, not -3.14 s.
    TimeInterval(-3, -14).print(out);
    out << ' ' << TimeInterval(12, 345);
    EXPECT_EQ("(-3, -14) (12, 345)", out.str());
}

}  // close unnamed namespace
