/*
 * Keeps a datetime in one 64-bit word holding a marker bit, a day count from 0 and the
 * microseconds of the day. A word without the marker is in the legacy form, which is decoded on
 * reading and counted in process-wide atomics. The setters build the word through pack, while
 * interval and time arithmetic turns it into microseconds since 0001-01-01, adds, checks the range
 * in one place and packs the result. A time of 24:00 can be stored and printed, but counts as
 * 00:00 of the same day in that arithmetic.
 */
#include <kemt_datetime.h>

#include <kemt_dateutil.h>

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

const std::int64_t k_DATETIME_US_PER_DAY = Datetime::k_MICROSECONDS_PER_DAY;

// One past the last microsecond of 9999-12-31.
const std::int64_t k_END_OF_TIME = std::int64_t(Date::k_MAX_SERIAL)
                                 * k_DATETIME_US_PER_DAY;

// Constant initialization makes the counter usable even by datetimes read while other static
// objects are being constructed.
constinit std::atomic<std::int64_t> s_numLegacyDatetimeReads{0};

constinit std::atomic<Datetime::LegacyReadHandler> s_legacyReadHandler{nullptr};

// Counts a legacy read and reports it, with the location of the read that
// found it: to the installed handler, else at power-of-two counts.
void countLegacyRead(int line)
{
    // fetch_add returns the old count, so adding 1 gives this read its own number, distinct among
    // concurrent readers. Relaxed order is enough because the count guards no other data.
    const std::uint64_t count =
        std::uint64_t(s_numLegacyDatetimeReads.fetch_add(1, std::memory_order_relaxed)
                      + 1);
    // The acquire pairs with the exchange in setLegacyReadHandler, so the handler sees what the
    // installing thread wrote before. An installed handler gets every legacy read and replaces the
    // log message.
    if (const Datetime::LegacyReadHandler handler =
            s_legacyReadHandler.load(std::memory_order_acquire)) {
        handler("kemt_datetime", line);
        return;
    }
    // Only a power of two rounds up to itself: 4 stays 4 and is logged, 3 becomes 4 and is not. A
    // million reads thus give at most 20 messages.
    if (kemb::BitUtil::roundUpToPowerOfTwo(count) == count
        && kyrs::Log::severityThreshold() >= kyrs::LogSeverity::e_ERROR) {
        kyrs::Log::logFormatted(
            kyrs::LogSeverity::e_ERROR, "kemt_datetime", line,
            "detected invalid 'kemt::Datetime'; a datetime in the legacy "
            "millisecond form was read and converted (reported at the "
            "1st, 2nd, 4th, ... such read; see 'Legacy form' in "
            "kemt_datetime.h)");
    }
}

// The two fields of a legacy word.
int legacySerial(std::uint64_t value)
{
    // The low half is the serial day. Going through uint32_t first cuts off the milliseconds in
    // the upper half.
    return std::int32_t(std::uint32_t(value));
}

int legacyMilliseconds(std::uint64_t value)
{
    // The high half is the milliseconds of the day.
    return std::int32_t(std::uint32_t(value >> 32));
}

std::int64_t datetimeFieldsToMicroseconds(int hour,
                                  int minute,
                                  int second,
                                  int millisecond,
                                  int microsecond)
{
    // Hours and minutes are widened before multiplying because a full day, 86400000000
    // microseconds, does not fit in 32 bits.
    return ((std::int64_t(hour) * 3600 + std::int64_t(minute) * 60 + second)
                * 1000
            + millisecond)
               * 1000
         + microsecond;
}

// Its calls here are all inside KYRS_ASSERT, so a build where that expands to nothing would
// otherwise warn about an unused function.
[[maybe_unused]] bool isValidDateSerial(int serial)
{
    return Date::k_MIN_SERIAL <= serial && serial <= Date::k_MAX_SERIAL;
}

// The signed microseconds of `interval`; sets `*overflowed` when they do
// not fit in 64 bits.
std::int64_t intervalMicroseconds(const DatetimeInterval &interval,
                                  bool                   *overflowed)
{
    // A 32-bit day count can overflow here: beyond 106751991 days the product no longer fits. The
    // || then skips the addition and total stays 0, so callers must look at the flag before using
    // the result.
    std::int64_t days = 0, total = 0;
    *overflowed = __builtin_mul_overflow(std::int64_t(interval.days()),
                                         k_DATETIME_US_PER_DAY, &days)
               || __builtin_add_overflow(days, interval.microseconds(),
                                         &total);
    return total;
}

}  // close unnamed namespace

Datetime::Datetime(const Date &date, const Time &time)
: Datetime()
{
    setDatetime(date, time);
}

Datetime::Datetime(int year,
                   int month,
                   int day,
                   int hour,
                   int minute,
                   int second,
                   int millisecond,
                   int microsecond)
: Datetime()
{
    setDatetime(year, month, day, hour, minute, second, millisecond,
                microsecond);
}

std::int64_t Datetime::numLegacyReads()
{
    // A snapshot: other threads may be counting at the same time.
    return s_numLegacyDatetimeReads.load(std::memory_order_relaxed);
}

Datetime::LegacyReadHandler Datetime::setLegacyReadHandler(LegacyReadHandler handler)
{
    // Returns the handler that was installed before, so a caller can put it back later.
    return s_legacyReadHandler.exchange(handler, std::memory_order_acq_rel);
}

std::uint64_t Datetime::convertLegacy(std::uint64_t value)
{
    countLegacyRead(1020);
    // The milliseconds are widened before scaling, since 86400000 * 1000 exceeds 32 bits. A legacy
    // 24:00 becomes exactly one full day of microseconds.
    return pack(legacySerial(value),
                std::int64_t(legacyMilliseconds(value)) * 1000);
}

void Datetime::setDatetime(int year,
                           int month,
                           int day,
                           int hour,
                           int minute,
                           int second,
                           int millisecond,
                           int microsecond)
{
    KYRS_ASSERT(DateUtil::isValidYearMonthDay(year, month, day));
    setFromSerialAndTime(DateUtil::ymdToSerial(year, month, day), hour,
                         minute, second, millisecond, microsecond);
}

int Datetime::setDatetimeIfValid(int year,
                                 int month,
                                 int day,
                                 int hour,
                                 int minute,
                                 int second,
                                 int millisecond,
                                 int microsecond)
{
    // Date and time fields are all checked before anything is written, so a refusal leaves the
    // value as it was.
    if (!DateUtil::isValidDatetimeFields(year, month, day, hour, minute,
                                         second, millisecond, microsecond)) {
        return -1;
    }
    setFromSerialAndTime(DateUtil::ymdToSerial(year, month, day), hour,
                         minute, second, millisecond, microsecond);
    return 0;
}

void Datetime::setDatetime(const Date &date, const Time &time)
{
    KYRS_ASSERT(isValidDateSerial(date.serialDate()));
    const std::int64_t us = time.microsecondsFromMidnight();
    // Any time whose hour reads 24 is stored as exactly one full day, which drops a remainder past
    // 24:00 and keeps the time part within 0..86400000000.
    d_value = pack(date.serialDate(), us / 3600000000LL == 24 ? k_DATETIME_US_PER_DAY
                                                                : us);
}

void Datetime::setFromSerialAndTime(int serialDate,
                                    int hour,
                                    int minute,
                                    int second,
                                    int millisecond,
                                    int microsecond)
{
    const std::int64_t us =
        datetimeFieldsToMicroseconds(hour, minute, second, millisecond, microsecond);
    KYRS_ASSERT(isValidDateSerial(serialDate));
    // The upper bound is inclusive because 24:00 is stored as a full day.
    KYRS_ASSERT(0 <= us && us <= k_DATETIME_US_PER_DAY);
    d_value = pack(serialDate, us);
}

void Datetime::setDate(const Date &date)
{
    KYRS_ASSERT(isValidDateSerial(date.serialDate()));
    // The time of day is read from the old word before the new one replaces it.
    d_value = pack(date.serialDate(), microsecondsOfDay());
}

void Datetime::setTime(const Time &time)
{
    d_value = pack(serialDate(), time.microsecondsFromMidnight());
}

std::int64_t Datetime::microsecondsSinceEpoch() const
{
    // The marker tells the two layouts apart and has to be tested before any field is extracted.
    if (d_value & k_MARKER) {
        const std::int64_t days = std::int64_t((d_value >> k_DAY_SHIFT)
                                               & k_DAY_MASK);
        const std::int64_t us = std::int64_t(d_value & k_TIME_MASK);
        // The stored day already counts from 0. The remainder turns 24:00 into 0, so 0001-01-02 at
        // 24:00 and at 00:00 both give 86400000000.
        return days * k_DATETIME_US_PER_DAY + us % k_DATETIME_US_PER_DAY;
    }
    // This const method does not store the converted word, so each further call on the same legacy
    // value is counted again.
    countLegacyRead(987);
    // A legacy serial counts from 1, hence the - 1. The sum is formed in milliseconds and scaled
    // to microseconds last.
    return ((std::int64_t(legacySerial(d_value)) - 1) * 86400000
            + legacyMilliseconds(d_value) % 86400000)
         * 1000;
}

void Datetime::addToEpochMicroseconds(std::int64_t delta, bool overflowed)
{
    std::int64_t t = 0;
    // The flag is tested first because delta means nothing once the caller's computation has
    // overflowed. The range is half open: k_END_OF_TIME is already the first microsecond after
    // 9999-12-31.
    if (overflowed
        || __builtin_add_overflow(microsecondsSinceEpoch(), delta, &t)
        || t < 0 || t >= k_END_OF_TIME) {
        // The negated string literal is always false, so the assertion fails with this text. Where
        // execution continues past it, the value stays unchanged.
        KYRS_ASSERT(!"Datetime arithmetic leaves 0001-01-01 .. 9999-12-31");
        return;
    }
    // Inverse of microsecondsSinceEpoch: t = 86400000000 gives serial 2 at 00:00. Since the
    // remainder is below a full day, a result is never 24:00; adding zero to a 24:00 value yields
    // 00:00 of the same day.
    d_value = pack(int(t / k_DATETIME_US_PER_DAY) + 1, t % k_DATETIME_US_PER_DAY);
}

void Datetime::addInterval(const DatetimeInterval &interval)
{
    bool               overflowed = false;
    const std::int64_t delta = intervalMicroseconds(interval, &overflowed);
    addToEpochMicroseconds(delta, overflowed);
}

Datetime &Datetime::operator-=(const DatetimeInterval &interval)
{
    bool               overflowed = false;
    const std::int64_t delta = intervalMicroseconds(interval, &overflowed);
    // Without overflow |delta| < 2^63 - 1, so the negation is safe.
    addToEpochMicroseconds(overflowed ? 0 : -delta, overflowed);
    return *this;
}

void Datetime::addMinutes(std::int64_t minutes)
{
    std::int64_t delta = 0;
    // An overflow is passed on rather than handled here, so it ends in the same failure path as a
    // result outside the calendar.
    const bool overflowed = __builtin_mul_overflow(minutes, 60000000LL,
                                                   &delta);
    addToEpochMicroseconds(delta, overflowed);
}

void Datetime::addMilliseconds(std::int64_t milliseconds)
{
    std::int64_t delta = 0;
    const bool overflowed = __builtin_mul_overflow(milliseconds, 1000LL,
                                                   &delta);
    addToEpochMicroseconds(delta, overflowed);
}

void Datetime::addMicroseconds(std::int64_t microseconds)
{
    addToEpochMicroseconds(microseconds, false);
}

void Datetime::addTime(std::int64_t hours,
                       std::int64_t minutes,
                       std::int64_t seconds,
                       std::int64_t milliseconds,
                       std::int64_t microseconds)
{
    // The interval takes the whole days of each part out first; its days
    // fit in 32 bits whenever the result can be a date at all.
    DatetimeInterval interval;
    interval.setIntervalFromParts(0, hours, minutes, seconds, milliseconds,
                                  microseconds);
    addInterval(interval);
}

void Datetime::addDays(int days)
{
    // Summed in 64 bits, so even the extreme int values reach the range check without overflow.
    const std::int64_t serial = std::int64_t(serialDate()) + days;
    if (serial < Date::k_MIN_SERIAL || serial > Date::k_MAX_SERIAL) {
        KYRS_ASSERT(!"Datetime::addDays leaves 0001-01-01 .. 9999-12-31");
        return;
    }
    // Day and time are packed separately, without the reduction modulo a day that the microsecond
    // arithmetic applies.
    d_value = pack(int(serial), microsecondsOfDay());
}

Datetime Datetime::plusInterval(const DatetimeInterval &interval) const
{
    // Works on a copy, so this object keeps its value. If the addition is refused and execution
    // continues, the copy comes back unchanged.
    Datetime result(*this);
    result.addInterval(interval);
    return result;
}

Datetime Datetime::minusInterval(const DatetimeInterval &interval) const
{
    Datetime result(*this);
    result -= interval;
    return result;
}

void Datetime::getTime(int *hour,
                       int *minute,
                       int *second,
                       int *millisecond,
                       int *microsecond) const
{
    time().getTime(hour, minute, second, millisecond, microsecond);
}

int Datetime::printToBuffer(char *buffer, int size) const
{
    // The word is fetched once and all fields are decoded from it, so the layout below is the
    // marked one with a day count from 0.
    const std::uint64_t value = checkedRepresentation();
    const int serial = int((value >> k_DAY_SHIFT) & k_DAY_MASK) + 1;
    // Not reduced modulo a day, so a stored 24:00 prints with hour 24.
    const std::int64_t us = std::int64_t(value & k_TIME_MASK);
    int year = 0, month = 0, day = 0;
    DateUtil::serialToYmd(&year, &month, &day, serial);
    if (size > 0) {
        // snprintf terminates a cut text itself.
        std::snprintf(buffer, std::size_t(size),
                      "%02d%s%04d_%02d:%02d:%02d.%06d", day,
                      Date::monthAbbreviation(month), year,
                      int(us / 3600000000LL), int(us / 60000000 % 60),
                      int(us / 1000000 % 60), int(us % 1000000));
    }
    // The length of the complete text, even when it was cut or nothing was written: 9 for the
    // date, 1 for the underscore, 8 for hh:mm:ss and 7 for the point and six digits.
    return 25;
}

std::ostream &Datetime::printToStream(std::ostream &stream) const
{
    if (!stream) {
        return stream;
    }
    char buffer[128];
    printToBuffer(buffer, sizeof buffer);
    return stream << buffer;
}

std::ostream &Datetime::print(std::ostream &stream,
                              int           level,
                              int           spacesPerLevel) const
{
    if (!stream) {
        return stream;
    }
    kemb::PrintUtil::indent(stream, level, spacesPerLevel);
    printToStream(stream);
    kemb::PrintUtil::endLine(stream, spacesPerLevel);
    return stream;
}

DatetimeInterval operator-(const Datetime &lhs, const Datetime &rhs)
{
    DatetimeInterval result;
    // Within the calendar both operands lie below about 3.2e17, so the difference fits in 64 bits.
    // A 24:00 operand counts as 00:00 of its day.
    result.setInterval(0, lhs.microsecondsSinceEpoch()
                              - rhs.microsecondsSinceEpoch());
    return result;
}

Datetime operator+(const Datetime &datetime, const DatetimeInterval &interval)
{
    return datetime.plusInterval(interval);
}

Datetime operator+(const DatetimeInterval &interval, const Datetime &datetime)
{
    return datetime.plusInterval(interval);
}

Datetime operator-(const Datetime &datetime, const DatetimeInterval &interval)
{
    return datetime.minusInterval(interval);
}

std::ostream &operator<<(std::ostream &stream, const Datetime &datetime)
{
    // Level 0 with a negative spacesPerLevel gives neither indentation nor newline.
    return datetime.print(stream, 0, -1);
}

}  // namespace kemt
