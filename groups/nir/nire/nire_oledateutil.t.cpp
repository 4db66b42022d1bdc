/*
 * Feeds `OleDateUtil::toDatetime` with tables of dates and compares whole datetimes, so that day
 * and time are checked together. Accepted dates probe the sign, the rounding to milliseconds and
 * both ends of the calendar; refused ones must give a default `Datetime`.
 */
#include <nire_oledateutil.h>

#include <wincom_variant.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

VARIANT dateVariant(double date)
{
    VARIANT v;
    VariantInit(&v);
    v.vt   = VT_DATE;
    v.date = date;
    return v;
}

kemt::Datetime at(int y, int mo, int d, int h = 0, int mi = 0, int s = 0,
                  int ms = 0)
{
    kemt::Datetime result;
    result.setDatetime(y, mo, d, h, mi, s, ms);
    return result;
}

TEST(OleDateUtilTest, DatesAreDaysFromTheEpochWithTheFractionAsTimeOfDay)
{
    // Scaled by 1.02 and 0.98, this lands just above and just below the tie, giving 1.235 s and
    // 1.234 s; an exact tie would hang on the rounding of the doubles.
    const double half = 0.5 / 86400000;  // half a millisecond, as a day
    const int    epoch = kemt::Date(1899, 12, 30).serialDate();
    // 2958465.9999 lacks 0.0001 of a day, or 8.64 s, to midnight, hence 23:59:51.360. `1 - epoch`
    // adds up with the base day to serial 1, which is 0001-01-01.
    const struct {
        double         date;
        kemt::Datetime expected;
    } cases[] = {
        {0.0, at(1899, 12, 30)},
        {2.5, at(1900, 1, 1, 12)},
        {-2.5, at(1899, 12, 28, 12)},  // fraction taken as positive time
        {-0.25, at(1899, 12, 30, 6)},  // whole part -0: the epoch day
        {1.0 / 3, at(1899, 12, 30, 8)},
        {36526.75, at(2000, 1, 1, 18)},
        {43831 + 0.001 / 86400 * 1000, at(2020, 1, 1, 0, 0, 1)},
        {10 + 1234.0 / 86400000 + half * 1.02, at(1900, 1, 9, 0, 0, 1, 235)},
        {10 + 1234.0 / 86400000 + half * 0.98, at(1900, 1, 9, 0, 0, 1, 234)},
        {10 + (86400000 - 0.4) / 86400000, at(1900, 1, 10)},  // 23:59:59.9996
        {2958465.0, at(9999, 12, 31)},
        {2958465.9999, at(9999, 12, 31, 23, 59, 51, 360)},
        // The base library's calendar (Julian before 1752) decides the day.
        {double(1 - epoch), at(1, 1, 1)},
        {double(kemt::Date(1752, 9, 14).serialDate() - epoch), at(1752, 9, 14)},
        // Negative: the whole part names the day, the fraction its time.
        {double(kemt::Date(1752, 9, 2).serialDate() - epoch) - 0.5,
         at(1752, 9, 2, 12)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.date);
        EXPECT_EQ(c.expected, nire::OleDateUtil::toDatetime(dateVariant(c.date)));
    }
}

// The carry goes forward in time for both signs, though a negative date's whole part is cut
// towards zero.
TEST(OleDateUtilTest, RoundingToAWholeDayCarriesIntoTheNextDay)
{
    // 0.9999999999 of a day is 86399999.99 ms: it rounds to midnight.
    EXPECT_EQ(at(1900, 1, 1), nire::OleDateUtil::toDatetime(
                                  dateVariant(1.9999999999)));
    // -1.9999999999 is 1899-12-29 at 23:59:59.99999: it rounds to the next
    // midnight too.
    EXPECT_EQ(at(1899, 12, 30), nire::OleDateUtil::toDatetime(
                                    dateVariant(-1.9999999999)));
}

TEST(OleDateUtilTest, OtherTypesAndUnrepresentableDatesGiveTheDefault)
{
    VARIANT number;
    VariantInit(&number);
    // Read as a date, 2 would be 1900-01-01; the type tag alone must refuse it.
    number.vt   = VT_I4;
    number.lVal = 2;
    EXPECT_EQ(kemt::Datetime(), nire::OleDateUtil::toDatetime(number));
    VARIANT empty;
    // This leaves the type at `VT_EMPTY`.
    VariantInit(&empty);
    EXPECT_EQ(kemt::Datetime(), nire::OleDateUtil::toDatetime(empty));

    const int    epoch = kemt::Date(1899, 12, 30).serialDate();
    // 4294967296.0 is 2 to the power 32: cut to 32 bits it would turn into day 0 and pass, so it
    // shows that the range is tested before the conversion to `int`.
    const double bad[] = {
        std::numeric_limits<double>::quiet_NaN(),
        std::numeric_limits<double>::infinity(),
        -std::numeric_limits<double>::infinity(),
        double(0 - epoch),     // the day before 0001-01-01
        double(0 - epoch) - 0.5,
        2958466.0,             // 10000-01-01
        2958465.9999999999,    // rounds into 10000-01-01
        1e300, -1e300, 4294967296.0,
    };
    for (double date : bad) {
        SCOPED_TRACE(date);
        EXPECT_EQ(kemt::Datetime(),
                  nire::OleDateUtil::toDatetime(dateVariant(date)));
    }
}

}  // namespace
