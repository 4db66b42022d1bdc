/*
 * Fills the three lookup tables by running the `CalendarUtil` rules over each cached year and
 * serial. Each builder is a constexpr function whose result initialises one static member;
 * constinit makes the build fail if that cannot be done as constant initialisation.
 */
#include <kemt_serialdatecache.h>

#include <kemt_calendarutil.h>

namespace kemt {

namespace {

constexpr std::array<std::int32_t, SerialDateCache::k_NUM_YEARS * 13>
makeMonthStart()
{
    std::array<std::int32_t, SerialDateCache::k_NUM_YEARS * 13> table{};
    for (int y = 0; y < SerialDateCache::k_NUM_YEARS; ++y) {
        const int year = SerialDateCache::k_FIRST_YEAR + y;
        for (int month = 1; month <= 12; ++month) {
            // One less than the first of the month, so that adding a day number gives its serial:
            // January 1980 holds 722816, and day 1 gives 722817. Slot 0 of the row keeps the zero
            // from `{}`.
            table[y * 13 + month] =
                CalendarUtil::ymdToSerial(year, month, 1) - 1;
        }
    }
    return table;
}

constexpr std::array<std::int8_t, SerialDateCache::k_NUM_YEARS * 13>
makeDaysInMonth()
{
    std::array<std::int8_t, SerialDateCache::k_NUM_YEARS * 13> table{};
    for (int y = 0; y < SerialDateCache::k_NUM_YEARS; ++y) {
        const int  year = SerialDateCache::k_FIRST_YEAR + y;
        const int *days = CalendarUtil::isLeapYear(year)
                              ? CalendarUtil::k_DAYS_IN_MONTH_LEAP
                              : CalendarUtil::k_DAYS_IN_MONTH_COMMON;
        for (int month = 1; month <= 12; ++month) {
            table[y * 13 + month] = std::int8_t(days[month]);
        }
    }
    return table;
}

constexpr std::array<SerialDateCache::Ymd, SerialDateCache::k_NUM_SERIALS>
makeSerialTable()
{
    std::array<SerialDateCache::Ymd, SerialDateCache::k_NUM_SERIALS> table{};
    for (int i = 0; i < SerialDateCache::k_NUM_SERIALS; ++i) {
        int year = 0, month = 0, day = 0;
        CalendarUtil::serialToYmd(&year, &month, &day,
                                  SerialDateCache::k_FIRST_SERIAL + i);
        // The casts are needed, since braces reject a narrowing from int; year 2040 and day 31 fit
        // the small types.
        table[i] = {std::int16_t(year), std::int8_t(month), std::int8_t(day)};
    }
    return table;
}

}  // close unnamed namespace

// Computed by the compiler: no start-up cost and no initialisation order.
constinit const std::array<std::int32_t, SerialDateCache::k_NUM_YEARS * 13>
    SerialDateCache::s_monthStart = makeMonthStart();
constinit const std::array<std::int8_t, SerialDateCache::k_NUM_YEARS * 13>
    SerialDateCache::s_daysInMonth = makeDaysInMonth();
constinit const std::array<SerialDateCache::Ymd, SerialDateCache::k_NUM_SERIALS>
    SerialDateCache::s_serialTable = makeSerialTable();

}  // namespace kemt
