/*
 * Converts between calendar dates and serial day numbers, where 0001-01-01 is 1, with the
 * Gregorian leap rules applied to all years. Arithmetic on serials gives the year and the day of
 * the year, and lookup arrays then give the month. The same constexpr functions fill a table of
 * recent dates at compile time and serve serials outside it at run time, so both paths agree.
 */
#include <kemt_prolepticdateutil.h>

#include <kemt_calendarutil.h>

#include <array>
#include <cstdint>

namespace kemt {

namespace {

// One entry of the constant table of 1980..2040 (4 bytes).
struct Ymd {
    std::int16_t year;
    std::int8_t  month;
    std::int8_t  day;
};

const int k_NUM_CACHED = ProlepticDateUtil::k_LAST_CACHED_SERIAL
                       - ProlepticDateUtil::k_FIRST_CACHED_SERIAL + 1;

// Entry `month - 1` holds the days through the previous month, so `month` must be 1..12.
constexpr int daysBeforeMonth(int year, int month)
{
    return (ProlepticDateUtil::isLeapYear(year)
                ? CalendarUtil::k_DAYS_THROUGH_MONTH_LEAP
                : CalendarUtil::k_DAYS_THROUGH_MONTH_COMMON)[month - 1];
}

constexpr int ymdToSerialImp(int year, int month, int day)
{
    // Counts the days of the `y` full years before `year`. For 1970-01-01 that is 718685 + 492 -
    // 19 + 4, plus day 1, giving 719163.
    const int y = year - 1;
    return 365 * y + y / 4 - y / 100 + y / 400 + daysBeforeMonth(year, month)
         + day;
}

constexpr void serialToYearDayImp(int *year, int *dayOfYear, int serial)
{
    const int n = serial - 1;
    // 146097 days make 400 years. Within them, the terms below cancel leap days so that dividing
    // by 365 gives full years. Serial 146097 has r = 146096: (4 + 146096 - 1 - 100) / 365 is 399,
    // hence day 366 of year 400. Serials must be at least 1, or the remainder turns negative.
    const int r = n % 146097;
    const int y = 400 * (n / 146097)
                + (r / 36524 + r - r / 146096 - r / 1460) / 365;
    *year      = y + 1;
    *dayOfYear = serial + y / 100 - 365 * y - y / 400 - y / 4;
}

// Month of each day of the year (index 1..366), for common and leap years.
typedef std::array<std::int8_t, 367> MonthOfDay;

constexpr MonthOfDay makeMonthOfDay(const int *daysThroughMonth)
{
    MonthOfDay table{};
    int        month = 1;
    for (int day = 1; day <= 366; ++day) {
        // Day 32 passes the 31 days of January and moves to month 2. The limit of 12 keeps day 366
        // of the common table from reading past December.
        while (month < 12 && daysThroughMonth[month] < day) {
            ++month;
        }
        table[day] = std::int8_t(month);
    }
    return table;
}

constexpr MonthOfDay k_MONTH_OF_DAY_COMMON =
    makeMonthOfDay(CalendarUtil::k_DAYS_THROUGH_MONTH_COMMON);
constexpr MonthOfDay k_MONTH_OF_DAY_LEAP =
    makeMonthOfDay(CalendarUtil::k_DAYS_THROUGH_MONTH_LEAP);

constexpr void serialToYmdByRules(int *year, int *month, int *day, int serial)
{
    int dayOfYear = 0;
    // The year must come first, since it selects the month table: day 60 is 29 February in a leap
    // year but 1 March otherwise.
    serialToYearDayImp(year, &dayOfYear, serial);
    const bool leap = ProlepticDateUtil::isLeapYear(*year);
    *month = (leap ? k_MONTH_OF_DAY_LEAP : k_MONTH_OF_DAY_COMMON)[dayOfYear];
    *day   = dayOfYear - daysBeforeMonth(*year, *month);
}

constexpr std::array<Ymd, k_NUM_CACHED> makeTable()
{
    std::array<Ymd, k_NUM_CACHED> table{};
    for (int i = 0; i < k_NUM_CACHED; ++i) {
        int year = 0, month = 0, day = 0;
        serialToYmdByRules(&year, &month, &day,
                           ProlepticDateUtil::k_FIRST_CACHED_SERIAL + i);
        table[i] = {std::int16_t(year), std::int8_t(month), std::int8_t(day)};
    }
    return table;
}

constinit const std::array<Ymd, k_NUM_CACHED> k_TABLE =
    makeTable();

static_assert(ymdToSerialImp(1970, 1, 1) == 719163);
static_assert(ymdToSerialImp(1980, 1, 1) ==
              ProlepticDateUtil::k_FIRST_CACHED_SERIAL);
static_assert(ymdToSerialImp(2040, 12, 31) ==
              ProlepticDateUtil::k_LAST_CACHED_SERIAL);

}  // close unnamed namespace

int ProlepticDateUtil::ymdToSerial(int year, int month, int day)
{
    return ymdToSerialImp(year, month, day);
}

void ProlepticDateUtil::serialToYearDay(int *year, int *dayOfYear, int serial)
{
    serialToYearDayImp(year, dayOfYear, serial);
}

void ProlepticDateUtil::serialToYmd(int *year, int *month, int *day,
                                    int serial)
{
    // A serial before the table wraps to a huge unsigned value, so one comparison rejects both
    // sides.
    const unsigned index = unsigned(serial - k_FIRST_CACHED_SERIAL);
    if (index < unsigned(k_NUM_CACHED)) {
        const Ymd &entry = k_TABLE[index];
        *year  = entry.year;
        *month = entry.month;
        *day   = entry.day;
        return;
    }
    serialToYmdByRules(year, month, day, serial);
}

}  // namespace kemt
