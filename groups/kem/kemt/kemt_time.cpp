/*
 * Implements the time of day around one normalising read, `microsecondsFromMidnight`: fields,
 * printing, arithmetic and difference all start from it, so a legacy word is converted and counted
 * in one place, `convertLegacy`. The setters and `addUnits` store their result with the marker
 * bit, which puts the object into the current form. The five add functions differ only in the unit
 * sizes they pass to `addUnits`. The one piece of shared state is the atomic counter of legacy
 * reads.
 */
#include <kemt_time.h>

#include <kemb_bitutil.h>
#include <kemb_printutil.h>
#include <kyrs_assert.h>
#include <kyrs_log.h>
#include <kyrs_logseverity.h>

#include <atomic>
#include <cstdio>
#include <ostream>

namespace kemt {

namespace {

const std::int64_t k_TIME_US_PER_DAY = Time::k_MICROSECONDS_PER_DAY;

// Legacy reads of this process; constant-initialised, so reads during
// static initialisation count too.
constinit std::atomic<std::int64_t> s_numLegacyTimeReads{0};

std::int64_t fieldsToMicroseconds(int hour,
                                  int minute,
                                  int second,
                                  int millisecond,
                                  int microsecond)
{
    // The cast to 64 bits comes before the multiplication, so that large fields do not overflow:
    // even INT_MAX hours make about 7.7e18. 13:45:07.123456 is 49507 seconds and gives
    // 49507123456.
    return ((std::int64_t(hour) * 3600 + std::int64_t(minute) * 60 + second)
                * 1000
            + millisecond)
               * 1000
         + microsecond;
}

}  // close unnamed namespace

Time::Time(int hour, int minute, int second, int millisecond, int microsecond)
: d_value(k_MARKER | k_MICROSECONDS_PER_DAY)
{
    setTime(hour, minute, second, millisecond, microsecond);
}

bool Time::isValid(int hour,
                   int minute,
                   int second,
                   int millisecond,
                   int microsecond)
{
    if (hour == 24) {
        return minute == 0 && second == 0 && millisecond == 0
            && microsecond == 0;
    }
    return 0 <= hour && hour <= 23 && 0 <= minute && minute <= 59
        && 0 <= second && second <= 59 && 0 <= millisecond
        && millisecond <= 999 && 0 <= microsecond && microsecond <= 999;
}

std::int64_t Time::numLegacyReads()
{
    return s_numLegacyTimeReads.load(std::memory_order_relaxed);
}

std::int64_t Time::convertLegacy(std::int64_t value)
{
    // `fetch_add` returns the count before this read, so the 1 makes it this read's own number.
    // Concurrent reads get different numbers, hence no power of two is reported twice.
    const std::uint64_t count =
        std::uint64_t(s_numLegacyTimeReads.fetch_add(1, std::memory_order_relaxed)
                      + 1);
    // Rounding leaves only powers of two unchanged (4 stays 4, 5 becomes 8). The threshold
    // silences the report, not the count.
    if (kemb::BitUtil::roundUpToPowerOfTwo(count) == count
        && kyrs::Log::severityThreshold() >= kyrs::LogSeverity::e_ERROR) {
        kyrs::Log::logFormatted(
            kyrs::LogSeverity::e_ERROR, "kemt_time", 638,
            "detected invalid 'kemt::Time'; a time in the legacy "
            "millisecond form was read and converted (reported at the "
            "1st, 2nd, 4th, ... such read; see 'Legacy form' in "
            "kemt_time.h)");
    }
    // Unsigned, so that a garbage word wraps instead of overflowing.
    return std::int64_t(std::uint64_t(value) * 1000);
}

void Time::setTime(int hour,
                   int minute,
                   int second,
                   int millisecond,
                   int microsecond)
{
    const std::int64_t us =
        fieldsToMicroseconds(hour, minute, second, millisecond, microsecond);
    KYRS_ASSERT(0 <= us && us <= k_TIME_US_PER_DAY);
    // The OR acts as an addition, because 86400000000 is below 2^38 (274877906944).
    d_value = k_MARKER | us;
}

int Time::setTimeIfValid(int hour,
                         int minute,
                         int second,
                         int millisecond,
                         int microsecond)
{
    if (!isValid(hour, minute, second, millisecond, microsecond)) {
        return -1;
    }
    d_value = k_MARKER
            | fieldsToMicroseconds(hour, minute, second, millisecond,
                                   microsecond);
    return 0;
}

// Splits `n` into whole days and a remainder, adds the remainder to the time and returns the whole
// days plus the carry. The two unit arguments must multiply to one day.
int Time::addUnits(std::int64_t n,
                   std::int64_t unitsPerDay,
                   std::int64_t microsecondsPerUnit)
{
    // Both terms are below one day in magnitude: no overflow, and the
    // carry is at most one day either way.
    const std::int64_t t = microsecondsFromMidnight() % k_TIME_US_PER_DAY
                         + n % unitsPerDay * microsecondsPerUnit;
    std::int64_t days = t / k_TIME_US_PER_DAY;
    std::int64_t rest = t % k_TIME_US_PER_DAY;
    // Division truncates toward zero, so a negative sum needs a borrow: 00:30 minus 60 minutes is
    // -1800000000, which becomes 84600000000 (23:30) and day -1.
    if (rest < 0) {
        rest += k_TIME_US_PER_DAY;
        --days;
    }
    d_value = k_MARKER | rest;
    return int(n / unitsPerDay + days);
}

int Time::addHours(int n) { return addUnits(n, 24, 3600000000LL); }

int Time::addMinutes(int n) { return addUnits(n, 1440, 60000000LL); }

int Time::addSeconds(int n) { return addUnits(n, 86400, 1000000LL); }

int Time::addMilliseconds(int n) { return addUnits(n, 86400000, 1000LL); }

int Time::addMicroseconds(std::int64_t n)
{
    return addUnits(n, k_TIME_US_PER_DAY, 1);
}

void Time::getTime(int *hour,
                   int *minute,
                   int *second,
                   int *millisecond,
                   int *microsecond) const
{
    // Read once, so that a legacy value counts as one read for all fields.
    const std::int64_t us = microsecondsFromMidnight();
    if (hour) {
        *hour = int(us / 3600000000LL);
    }
    if (minute) {
        *minute = int(us / 60000000 % 60);
    }
    if (second) {
        *second = int(us / 1000000 % 60);
    }
    if (millisecond) {
        *millisecond = int(us / 1000 % 1000);
    }
    if (microsecond) {
        *microsecond = int(us % 1000);
    }
}

int Time::printToBuffer(char *buffer, int size) const
{
    const std::int64_t us = microsecondsFromMidnight();
    if (size > 0) {
        // snprintf terminates a cut text itself.
        std::snprintf(buffer, std::size_t(size), "%02d:%02d:%02d.%06d",
                      int(us / 3600000000LL), int(us / 60000000 % 60),
                      int(us / 1000000 % 60), int(us % 1000000));
    }
    // The length of the full text even when it was cut, so a result of `size` or more tells the
    // caller of a cut.
    return 15;
}

std::ostream &Time::print(std::ostream &stream,
                          int           level,
                          int           spacesPerLevel) const
{
    if (!stream) {
        return stream;
    }
    char buffer[32];
    printToBuffer(buffer, sizeof buffer);
    kemb::PrintUtil::indent(stream, level, spacesPerLevel);
    // One insertion, so that a width set on the stream pads the whole text.
    stream << buffer;
    kemb::PrintUtil::endLine(stream, spacesPerLevel);
    return stream;
}

DatetimeInterval operator-(const Time &lhs, const Time &rhs)
{
    DatetimeInterval result;
    // The sign stays in the microseconds: 01:00 - 23:00 passes -79200000000.
    result.setInterval(0,
                       lhs.microsecondsFromMidnight() % k_TIME_US_PER_DAY
                           - rhs.microsecondsFromMidnight() % k_TIME_US_PER_DAY);
    return result;
}

std::ostream &operator<<(std::ostream &stream, const Time &time)
{
    return time.print(stream, 0, -1);
}

}  // namespace kemt
