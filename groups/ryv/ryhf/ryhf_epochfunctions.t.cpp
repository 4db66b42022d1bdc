/*
 * Exercises both epoch conversions through the `VariableTest` fixture, which supplies the
 * namespace, builds datums and turns each call into an outcome with a value or an error. The
 * conversion tests use tables of good values and then inputs on or past the limits; the last test
 * follows the two names through the life of the group.
 */
#include <ryhf_epochfunctions.h>

#include <ryhf_variabletest.t.h>

#include <gtest/gtest.h>

#include <cmath>

namespace {

using ryhf::EpochFunctions;
using ryhf::VariableTest;

TEST(EpochFunctionsTest, UtcToSecondsCountsWholeSeconds)
{
    VariableTest   t;
    // Declared after `t`, so it is destroyed first, while the registry it removes its names from
    // still exists.
    EpochFunctions epoch(&t.registry(), t.id());
    ryhf::UtcToSeconds &f = epoch.utcToSeconds();
    EXPECT_EQ(1, f.arity());
    struct Case {
        kemt::Datetime when;
        double         seconds;
    } cases[] = {
        {kemt::Datetime(1970, 1, 1), 0},
        {kemt::Datetime(1970, 1, 1, 0, 0, 1, 999), 1},
        {kemt::Datetime(2015, 1, 5, 13, 4, 9), 1420463049},
        {kemt::Datetime(2038, 1, 19, 3, 14, 7), 2147483647},
    };
    // 999 milliseconds past a second are dropped. 2015-01-05 is 16440 days after the epoch: 16440
    // * 86400 + 47049 (13:04:09) = 1420463049.
    for (const Case &c : cases) {
        const VariableTest::Outcome o = t.call(f, {t.datetime(c.when)});
        ASSERT_TRUE(o.ok) << c.when << " " << o.message;
        EXPECT_EQ(c.seconds, o.number) << c.when;
    }
    // One second outside either end of the range; moments before 1970 are refused in this
    // direction, though the other conversion produces them.
    for (const kemt::Datetime &when :
         {kemt::Datetime(1969, 12, 31, 23, 59, 59),
          kemt::Datetime(2038, 1, 19, 3, 14, 8)}) {
        const VariableTest::Outcome o = t.call(f, {t.datetime(when)});
        EXPECT_FALSE(o.ok);
        EXPECT_EQ(4, o.code);
        EXPECT_EQ("timezone error", o.message);
    }
    // No argument, a wrong type, and a good datetime followed by one argument too many; all three
    // give the same error.
    for (const std::vector<kemd::Datum> &args :
         {std::vector<kemd::Datum>{}, {VariableTest::number(1)},
          {t.datetime(kemt::Datetime(1970, 1, 1)), VariableTest::number(1)}}) {
        const VariableTest::Outcome o = t.call(f, args);
        EXPECT_FALSE(o.ok);
        EXPECT_EQ(1, o.code);
        EXPECT_EQ("required 'Datetime'", o.message);
    }
}

TEST(EpochFunctionsTest, SecondsToUtcTruncatesAndStaysInTheCalendar)
{
    VariableTest   t;
    EpochFunctions epoch(&t.registry(), t.id());
    ryhf::SecondsToUtc &f = epoch.secondsToUtc();
    EXPECT_EQ(1, f.arity());
    struct Case {
        kemd::Datum    seconds;
        kemt::Datetime expected;
    } cases[] = {
        {VariableTest::number(86400.9), kemt::Datetime(1970, 1, 2)},
        {VariableTest::number(-1), kemt::Datetime(1969, 12, 31, 23, 59, 59)},
        {VariableTest::number(-0.9), kemt::Datetime(1970, 1, 1)},
        {kemd::Datum::createInteger(1420463049),
         kemt::Datetime(2015, 1, 5, 13, 4, 9)},
        {kemd::Datum::createInteger64(4102444800LL, nullptr),
         kemt::Datetime(2100, 1, 1)},
        {VariableTest::number(-62135769600.0), kemt::Datetime(1, 1, 1)},
        {VariableTest::number(253402300799.0),
         kemt::Datetime(9999, 12, 31, 23, 59, 59)},
    };
    // Truncation goes toward zero: -0.9 becomes 0 and gives the epoch itself, where rounding down
    // would give 23:59:59 of the day before. The three number types are covered, and 4102444800
    // does not fit in 32 bits.
    for (const Case &c : cases) {
        const VariableTest::Outcome o = t.call(f, {c.seconds});
        ASSERT_TRUE(o.ok) << o.message;
        EXPECT_EQ(c.expected, o.datetime);
    }
    // Outside the years 1 to 9999, NaN and the infinities: refused.
    for (double bad : {-62135769601.0, 253402300800.0, double(NAN),
                       double(INFINITY), -double(INFINITY), 1e300}) {
        // The first two values lie one second outside the accepted range, next to the last two
        // rows above.
        const VariableTest::Outcome o = t.call(f, {VariableTest::number(bad)});
        EXPECT_FALSE(o.ok) << bad;
        EXPECT_EQ(1, o.code);
        EXPECT_EQ("invalid args to 'SecondsToUtc'", o.message);
    }
    // The text "1" is refused: strings are not converted to numbers.
    for (const std::vector<kemd::Datum> &args :
         {std::vector<kemd::Datum>{}, {t.text("1")},
          {VariableTest::number(1), VariableTest::number(1)}}) {
        const VariableTest::Outcome o = t.call(f, args);
        EXPECT_FALSE(o.ok);
        EXPECT_EQ("invalid args to 'SecondsToUtc'", o.message);
    }
}

TEST(EpochFunctionsTest, TheGroupRegistersAndRemovesItsNames)
{
    VariableTest t;
    {
        // The inner block ends the group's life before the fixture's, so the lookups after it see
        // the effect of the destructor.
        EpochFunctions epoch(&t.registry(), t.id());
        EXPECT_EQ(&epoch.secondsToUtc(), t.find("secondstoutc"));
        EXPECT_EQ(&epoch.utcToSeconds(), t.find("utctoseconds"));
    }
    EXPECT_EQ(nullptr, t.find("secondstoutc"));
    EXPECT_EQ(nullptr, t.find("utctoseconds"));
}

}  // namespace
