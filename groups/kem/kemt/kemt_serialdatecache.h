#ifndef INCLUDED_KEMT_SERIALDATECACHE
#define INCLUDED_KEMT_SERIALDATECACHE

// Constant tables that answer the calendar questions of the years 1980 to
// 2040 (serial days 722817 to 745097) without computing: the serial day
// before each month, the days in each month, and the date of each serial
// day.  They are computed from `kemt::CalendarUtil` when the program is
// compiled, so they agree with the rules by construction; the tests check
// every entry and both borders all the same.
//
// Requires arguments inside the cached range (test with `isCachedYear` or
// `isCachedSerial` first).  The tables are constant-initialised: usable
// during static initialisation and from any thread.
//
//   if (kemt::SerialDateCache::isCachedSerial(serial)) {
//       const kemt::SerialDateCache::Ymd &d =
//                               kemt::SerialDateCache::ymd(serial);
//   }

#include <array>
#include <cstdint>

namespace kemt {

struct SerialDateCache {
    static constexpr int k_FIRST_YEAR   = 1980;
    static constexpr int k_LAST_YEAR    = 2040;
    static constexpr int k_FIRST_SERIAL = 722817;   // 1980-01-01
    static constexpr int k_LAST_SERIAL  = 745097;   // 2040-12-31
    static constexpr int k_NUM_YEARS    = k_LAST_YEAR - k_FIRST_YEAR + 1;
    static constexpr int k_NUM_SERIALS  = k_LAST_SERIAL - k_FIRST_SERIAL + 1;

    // One entry of the serial table.
    struct Ymd {
        std::int16_t year;
        std::int8_t  month;
        std::int8_t  day;
    };

    static bool isCachedYear(int year)
    {
        // Unsigned arithmetic: any int, INT_MIN included, is a valid input.
        return unsigned(year) - unsigned(k_FIRST_YEAR) < unsigned(k_NUM_YEARS);
    }

    static bool isCachedSerial(int serial)
    {
        return unsigned(serial) - unsigned(k_FIRST_SERIAL)
               < unsigned(k_NUM_SERIALS);
    }

    // The serial day of day 0 of `month` (the last day of the month
    // before); requires a cached year and month 1..12.
    static int monthStart(int year, int month)
    {
        return s_monthStart[(year - k_FIRST_YEAR) * 13 + month];
    }

    // The days in `month` (29 for February of a leap year); requires a
    // cached year and month 1..12.
    static int daysInMonth(int year, int month)
    {
        return s_daysInMonth[(year - k_FIRST_YEAR) * 13 + month];
    }

    // The date of `serial`; requires a cached serial.
    static const Ymd &ymd(int serial)
    {
        return s_serialTable[serial - k_FIRST_SERIAL];
    }

    // 61 rows of 13 entries: entry 0 of each row is 0.
    static const std::array<std::int32_t, k_NUM_YEARS * 13> s_monthStart;
    static const std::array<std::int8_t, k_NUM_YEARS * 13>  s_daysInMonth;
    static const std::array<Ymd, k_NUM_SERIALS>             s_serialTable;
};

}  // namespace kemt

#endif
