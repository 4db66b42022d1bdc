/*
 * Checks the packed datetime word, its setters, arithmetic, printing and legacy conversion against
 * words and dates worked out independently. Small helpers build current and legacy words by hand,
 * so a packing error in the class cannot hide behind its own builder. Tests of legacy reads share
 * process-wide state: the read counter, the installed log or read handler, and the captured lines.
 * They therefore take the counter's value first and check differences, and the one check that
 * needs a counter at zero runs in a separate process. A test that installs a handler has to remove
 * it again, because later tests expect the default reporting.
 */
#include <kemt_datetime.h>

#include <kyrs_log.h>
#include <kyrs_violationrecorder.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <iomanip>
#include <latch>
#include <limits>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace kemt_datetime_test {
namespace {

using kemt::Date;
using kemt::Datetime;
using kemt::DatetimeInterval;
using kemt::Time;

const std::int64_t  k_DAY    = 86400000000LL;
const std::uint64_t k_MARKER = std::uint64_t(1) << 63;

static_assert(sizeof(Datetime) == 8, "a datetime is one 64-bit word");

// The default spacesPerLevel of -1 suppresses the newline, so by default the result is the bare
// 25-character text.
std::string printed(const Datetime &value, int level = 0,
                    int spacesPerLevel = -1)
{
    std::ostringstream out;
    value.print(out, level, spacesPerLevel);
    return out.str();
}

// Packs without masking, so it needs a serial of at least 1 and microseconds below 2^37; a larger
// time would spill into the day field. For serial 2 and 1000 microseconds the day field holds 1
// and the low bits 1000.
std::uint64_t packed(int serial, std::int64_t microseconds)
{
    return k_MARKER | std::uint64_t(serial - 1) << 37
         | std::uint64_t(microseconds);
}

// A legacy word: milliseconds in the high half, the serial day in the low.
std::uint64_t legacy(int serial, int milliseconds)
{
    // The cast of the serial through 32 unsigned bits keeps a negative value from sign-extending
    // over the milliseconds. Non-negative milliseconds leave bit 63 clear, and that is what marks
    // the word as legacy.
    return std::uint64_t(std::uint32_t(milliseconds)) << 32
         | std::uint32_t(serial);
}

// Takes the two parts separately, so a test can pass days and microseconds of opposite sign and
// leave the normalising to the interval.
DatetimeInterval interval(std::int64_t days, std::int64_t microseconds)
{
    DatetimeInterval result;
    result.setInterval(days, microseconds);
    return result;
}

// Redirects the log to a shared list for the lifetime of the object and then puts the previous
// handler back. Nested captures would share one list, and constructing the inner one would empty
// it.
class LogCapture {
  public:
    LogCapture() : d_previous(kyrs::Log::setMessageHandler(&capture))
    {
        // Clearing comes after the handler is installed, so lines left by an earlier capture
        // cannot count towards this one.
        std::lock_guard<std::mutex> guard(s_mutex);
        s_lines.clear();
    }
    ~LogCapture() { kyrs::Log::setMessageHandler(d_previous); }
    LogCapture(const LogCapture &) = delete;
    LogCapture &operator=(const LogCapture &) = delete;

    static std::vector<std::string> lines()
    {
        // Returns a copy made under the lock, because another thread may append while the caller
        // looks at the result.
        std::lock_guard<std::mutex> guard(s_mutex);
        return s_lines;
    }

  private:
    // Static because the log calls it with no object; this is also why the mutex and the list are
    // static. It may run on several threads at once, as in the concurrent test, hence the lock.
    static void capture(int severity, const char *file, int line,
                        const char *text)
    {
        std::lock_guard<std::mutex> guard(s_mutex);
        // The layout is "severity file:line text", for example "1 kemt_datetime:987 detected ...".
        // The located check in readEightTimesAndExit matches this prefix, so the two must change
        // together.
        s_lines.push_back(std::to_string(severity) + " " + file + ":"
                          + std::to_string(line) + " " + text);
    }

    kyrs::Log::MessageHandler       d_previous;
    static std::mutex               s_mutex;
    static std::vector<std::string> s_lines;
};

std::mutex               LogCapture::s_mutex;
std::vector<std::string> LogCapture::s_lines;

// Clearing the lowest set bit leaves zero only for a power of two: 8 & 7 is 0, but 6 & 5 is 4. The
// test for n > 0 rules out zero, which would otherwise pass.
bool isPowerOfTwo(std::int64_t n) { return n > 0 && (n & (n - 1)) == 0; }

TEST(DatetimeTest, DefaultIsTheFirstDayAtTwentyFourHundred)
{
    const Datetime value;
    // Serial day 1 is stored as 0, so only the marker and the 24:00 time remain in the word.
    EXPECT_EQ(k_MARKER | std::uint64_t(k_DAY), value.representation());
    EXPECT_EQ("01JAN0001_24:00:00.000000", printed(value));
    EXPECT_EQ(0, value.microsecondsSinceEpoch());
    EXPECT_EQ(Date(), value.date());
    EXPECT_EQ(Time(), value.time());
    EXPECT_EQ(24, value.hour());
}

TEST(DatetimeTest, TheWordHoldsMarkerDayAndMicroseconds)
{
    const Datetime value(2020, 1, 1, 13, 45, 7, 123, 456);
    // The inner sum, 49507123 milliseconds, still fits an int; the LL factor widens it before the
    // step to microseconds, 49507123456, which would not.
    const std::int64_t us = ((13 * 3600 + 45 * 60 + 7) * 1000 + 123) * 1000LL
                          + 456;
    EXPECT_EQ(packed(737427, us), value.representation());
    EXPECT_EQ(737427, value.serialDate());
    EXPECT_EQ(us, value.microsecondsOfDay());
    EXPECT_EQ(value, Datetime::fromSerialAndMicroseconds(737427, us));
    EXPECT_EQ(value, Datetime::fromRepresentation(packed(737427, us)));
    EXPECT_EQ(Date(2020, 1, 1), value.date());
    EXPECT_EQ(Time(13, 45, 7, 123, 456), value.time());
    EXPECT_EQ(2020, value.year());
    EXPECT_EQ(1, value.month());
    EXPECT_EQ(1, value.day());
    EXPECT_EQ(13, value.hour());
    EXPECT_EQ(45, value.minute());
    EXPECT_EQ(7, value.second());
    EXPECT_EQ(123, value.millisecond());
    EXPECT_EQ(456, value.microsecond());
    int h, m, s, ms, mus;
    value.getTime(&h, &m, &s, &ms, &mus);
    EXPECT_TRUE(h == 13 && m == 45 && s == 7 && ms == 123 && mus == 456);

    const Datetime last(9999, 12, 31, 23, 59, 59, 999, 999);
    EXPECT_EQ(packed(3652061, k_DAY - 1), last.representation());
    // The last serial day contributes 3652060 full days and its time k_DAY - 1, which together
    // make 3652061 * k_DAY - 1.
    EXPECT_EQ(3652061 * k_DAY - 1, last.microsecondsSinceEpoch());
}

TEST(DatetimeTest, Setters)
{
    Datetime value;
    // Serial 639799 is 14 September 1752 and 639798 is 2 September: the calendar skips the dates
    // between them, but the serial days have no gap.
    value.setFromSerialAndTime(639799, 1, 2, 3, 4, 5);
    EXPECT_EQ(Datetime(1752, 9, 14, 1, 2, 3, 4, 5), value);

    value.setDatetime(Date(1752, 9, 2), Time());            // 24:00
    EXPECT_EQ(packed(639798, k_DAY), value.representation());
    EXPECT_EQ(24, value.hour());
    value.setDatetime(Date(1752, 9, 2), Time(6, 30));
    EXPECT_EQ(Datetime(1752, 9, 2, 6, 30), value);

    value.setDate(Date(2000, 2, 29));
    EXPECT_EQ(Datetime(2000, 2, 29, 6, 30), value);
    // Setting 24:00 keeps the date at 29 February; it does not roll over to 1 March.
    value.setTime(Time());
    EXPECT_EQ(Datetime(Date(2000, 2, 29), Time()), value);
    EXPECT_EQ(packed(730181, k_DAY), value.representation());
}

TEST(DatetimeTest, SetDatetimeIfValid)
{
    // The rows cover the borders of validity: 24:00 is accepted only with all smaller fields zero,
    // 5 September 1752 lies in the calendar's gap, and year 0 precedes the first date.
    struct {
        int  y, mo, d, h, mi, s, ms, us;
        bool valid;
    } cases[] = {
        {2020, 2, 29, 12, 0, 0, 0, 0, true},
        {2020, 2, 29, 24, 0, 0, 0, 0, true},
        {2020, 2, 29, 24, 0, 0, 0, 1, false},
        {2021, 2, 29, 0, 0, 0, 0, 0, false},
        {1752, 9, 5, 0, 0, 0, 0, 0, false},
        {1752, 9, 14, 0, 0, 0, 0, 0, true},
        {2020, 1, 1, 23, 60, 0, 0, 0, false},
        {0, 1, 1, 0, 0, 0, 0, 0, false},
    };
    for (const auto &c : cases) {
        // The starting value differs from every row, so a rejected call that still wrote something
        // would show.
        Datetime value(2001, 2, 3, 4, 5);
        EXPECT_EQ(c.valid ? 0 : -1,
                  value.setDatetimeIfValid(c.y, c.mo, c.d, c.h, c.mi, c.s,
                                           c.ms, c.us))
            << c.y << "-" << c.mo << "-" << c.d << " " << c.h;
        EXPECT_EQ(c.valid ? Datetime(c.y, c.mo, c.d, c.h, c.mi, c.s, c.ms,
                                     c.us)
                          : Datetime(2001, 2, 3, 4, 5),
                  value);
    }
}

TEST(DatetimeTest, TwentyFourHundredSortsLastButCountsAsMidnight)
{
    const Datetime endOfDay(2020, 1, 1, 24);
    const Datetime midnight(2020, 1, 1, 0);
    const Datetime lastMicrosecond(2020, 1, 1, 23, 59, 59, 999, 999);
    const Datetime nextMidnight(2020, 1, 2, 0);
    EXPECT_NE(endOfDay, midnight);
    EXPECT_LT(lastMicrosecond, endOfDay);
    EXPECT_LT(endOfDay, nextMidnight);
    EXPECT_LT(midnight, lastMicrosecond);
    EXPECT_EQ(midnight.microsecondsSinceEpoch(),
              endOfDay.microsecondsSinceEpoch());
    EXPECT_EQ(DatetimeInterval(), endOfDay - midnight);

    // Adding nothing still changes the value: arithmetic goes through microseconds since the
    // epoch, where 24:00 has already become 00:00 of the same date. The copy itself keeps 24:00.
    Datetime sum(endOfDay);
    sum.addInterval(DatetimeInterval());
    EXPECT_EQ(midnight, sum);
}

TEST(DatetimeTest, ArithmeticOnMicrosecondsSinceTheEpoch)
{
    Datetime value(1752, 9, 2, 23);
    // Two hours after 23:00 on 2 September 1752 is 01:00 on 14 September, because the next serial
    // day carries that date.
    value.addInterval(DatetimeInterval(0, 2));
    EXPECT_EQ(Datetime(1752, 9, 14, 1), value);
    value -= DatetimeInterval(0, 2);
    EXPECT_EQ(Datetime(1752, 9, 2, 23), value);

    value.setDatetime(2020, 3, 1, 0, 0);
    value.addMinutes(-1);
    EXPECT_EQ(Datetime(2020, 2, 29, 23, 59), value);
    value.addMilliseconds(61000);
    EXPECT_EQ(Datetime(2020, 3, 1, 0, 0, 1), value);
    // From 00:00:01 on 1 March, going back 1.000001 seconds crosses midnight into the leap day.
    value.addMicroseconds(-1000001);
    EXPECT_EQ(Datetime(2020, 2, 29, 23, 59, 59, 999, 999), value);
    value.addMinutes(365LL * 24 * 60);
    EXPECT_EQ(Datetime(2021, 2, 28, 23, 59, 59, 999, 999), value);

    const Datetime start(2020, 1, 1, 12);
    // The parts have opposite signs, so addition and subtraction must use their sum; taking only
    // the day count would miss the result by almost half a day.
    const DatetimeInterval step = interval(1, -k_DAY / 2 + 1);   // 12h + 1us
    EXPECT_EQ(Datetime(2020, 1, 2, 0, 0, 0, 0, 1), start.plusInterval(step));
    EXPECT_EQ(Datetime(2020, 1, 2, 0, 0, 0, 0, 1), start + step);
    EXPECT_EQ(Datetime(2020, 1, 2, 0, 0, 0, 0, 1), step + start);
    EXPECT_EQ(Datetime(2019, 12, 31, 23, 59, 59, 999, 999),
              start.minusInterval(step));
    EXPECT_EQ(start.minusInterval(step), start - step);
    EXPECT_EQ(Datetime(2020, 1, 1, 12), start);   // the originals stay
}

TEST(DatetimeTest, DifferenceIsANormalisedInterval)
{
    // Days and microseconds of a difference share one sign. Minus 25 hours gives -1 day and
    // -3600000000 microseconds, while plus 23 hours gives 0 days and k_DAY - 3600000000. The last
    // row starts from the default datetime, which counts as 00:00 of the first day.
    struct {
        Datetime     lhs, rhs;
        int          days;
        std::int64_t microseconds;
    } cases[] = {
        {Datetime(1752, 9, 14), Datetime(1752, 9, 2), 1, 0},
        {Datetime(2020, 1, 1, 1), Datetime(2020, 1, 2, 2), -1, -3600000000LL},
        {Datetime(2020, 1, 2, 1), Datetime(2020, 1, 1, 2), 0,
         k_DAY - 3600000000LL},
        {Datetime(9999, 12, 31, 23, 59, 59, 999, 999), Datetime(), 3652060,
         k_DAY - 1},
    };
    for (const auto &c : cases) {
        const DatetimeInterval difference = c.lhs - c.rhs;
        EXPECT_EQ(c.days, difference.days()) << c.lhs << " - " << c.rhs;
        EXPECT_EQ(c.microseconds, difference.microseconds())
            << c.lhs << " - " << c.rhs;
        // The round trip holds because no left-hand value is at 24:00; a sum never yields that
        // time, so such a row would fail here.
        EXPECT_EQ(c.lhs, c.rhs.plusInterval(difference));
    }
}

TEST(DatetimeTest, AddTimeCarriesTheDaysOfEachPart)
{
    Datetime value(2020, 1, 1, 0);
    value.addTime(25, -61, 3600, -1000, 1);
    // 25 h - 61 min + 1 h - 1 s + 1 us = 1 day 0:58:59.000001
    EXPECT_EQ(Datetime(2020, 1, 2, 0, 58, 59, 0, 1), value);

    value.setDatetime(2020, 1, 1, 0);
    value.addTime(0, 0, 0, 0, -1);
    EXPECT_EQ(Datetime(2019, 12, 31, 23, 59, 59, 999, 999), value);

    // Parts far beyond 64 bits of microseconds, cancelling to 1 hour.
    value.setDatetime(2020, 1, 1, 0);
    // Both large arguments fit 64 bits as given, but each is 9e21 microseconds, far above the
    // limit of about 9.2e18. Converting them part by part without splitting off whole days would
    // overflow before they cancel.
    value.addTime(1, 0, 9000000000000000LL, -9000000000000000000LL);
    EXPECT_EQ(Datetime(2020, 1, 1, 1), value);
}

TEST(DatetimeTest, AddDaysKeepsTheTimeOfDay)
{
    Datetime value(Date(1752, 9, 2), Time());
    // Unlike the interval arithmetic, moving by days leaves 24:00 alone, so the time field still
    // holds k_DAY after both moves.
    value.addDays(1);
    EXPECT_EQ(Datetime(Date(1752, 9, 14), Time()), value);
    value.addDays(-1);
    EXPECT_EQ(packed(639798, k_DAY), value.representation());
}

TEST(DatetimeTest, ResultsOutsideTheYearsFailTheContractAndChangeNothing)
{
    // Must be in place before the first failing call, since the test counts one violation for each
    // of the eight.
    kyrs::ViolationRecorder violations;
    const Datetime          first(1, 1, 1, 0);
    const Datetime last(9999, 12, 31, 23, 59, 59, 999, 999);

    Datetime value(first);
    value.addMicroseconds(-1);
    EXPECT_EQ(first, value);
    value = last;
    value.addMicroseconds(1);
    EXPECT_EQ(last, value);
    value.addInterval(DatetimeInterval(std::numeric_limits<int>::max()));
    EXPECT_EQ(last, value);
    value -= DatetimeInterval(std::numeric_limits<int>::min());
    EXPECT_EQ(last, value);
    // This many minutes cannot be expressed in 64-bit microseconds, so the failure must be found
    // during the conversion and not by comparing a wrapped result with the range.
    value.addMinutes(std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(last, value);
    value.addMilliseconds(std::numeric_limits<std::int64_t>::min());
    EXPECT_EQ(last, value);
    value.addDays(1);
    EXPECT_EQ(last, value);
    value = first;
    value.addDays(-1);
    EXPECT_EQ(first, value);
    EXPECT_EQ(8, violations.count());

    // The borders themselves are reachable.
    value = first;
    value.addMicroseconds(3652061 * k_DAY - 1);
    EXPECT_EQ(last, value);
}

TEST(DatetimeTest, PrintToBufferAlwaysReportsTwentyFive)
{
    const Datetime value(2020, 1, 1, 13, 45);
    char buffer[32];
    EXPECT_EQ(25, value.printToBuffer(buffer, sizeof buffer));
    EXPECT_STREQ("01JAN2020_13:45:00.000000", buffer);

    // Ten bytes hold nine characters and the terminator, which cuts the text exactly after the
    // date.
    char small[10] = "zzzzzzzzz";
    EXPECT_EQ(25, value.printToBuffer(small, sizeof small));
    EXPECT_STREQ("01JAN2020", small);
    // With size 0 not even a terminator is written, so the text of the previous call remains.
    EXPECT_EQ(25, value.printToBuffer(small, 0));
    EXPECT_STREQ("01JAN2020", small);

    EXPECT_EQ("14SEP1752_00:00:00.000001",
              printed(Datetime(1752, 9, 14, 0, 0, 0, 0, 1)));
    EXPECT_EQ("31DEC9999_23:59:59.999999",
              printed(Datetime(9999, 12, 31, 23, 59, 59, 999, 999)));
}

TEST(DatetimeTest, PrintConventionWidthAndFailedStreams)
{
    const Datetime value(2020, 1, 1, 13, 45);
    EXPECT_EQ("  01JAN2020_13:45:00.000000\n", printed(value, 1, 2));
    // A negative level drops the indentation only; the newline depends on spacesPerLevel.
    EXPECT_EQ("01JAN2020_13:45:00.000000\n", printed(value, -1, 2));

    std::ostringstream wide;
    // The width applies to the whole 25-character text, giving two fill characters; output written
    // in pieces would pad just the first piece.
    wide << std::setw(27) << std::setfill('.') << value;
    EXPECT_EQ("..01JAN2020_13:45:00.000000", wide.str());
    std::ostringstream direct;
    value.printToStream(direct);
    EXPECT_EQ("01JAN2020_13:45:00.000000", direct.str());

    std::ostringstream failed;
    failed.setstate(std::ios::failbit);
    failed << value;
    value.printToStream(failed);
    value.print(failed, 1, 1);
    failed.clear();
    EXPECT_EQ("", failed.str());
}

TEST(DatetimeTest, LegacyWordsReadAsCurrentDatetimes)
{
    LogCapture capture;
    // Serial 730120 at 45000000 ms (12:30:00).
    const Datetime old = Datetime::fromRepresentation(legacy(730120, 45000000));
    EXPECT_EQ(legacy(730120, 45000000), old.representation());

    const std::int64_t before = Datetime::numLegacyReads();
    EXPECT_EQ(packed(730120, 45000000000LL), old.checkedRepresentation());
    EXPECT_EQ(730120, old.serialDate());
    EXPECT_EQ(12, old.hour());
    EXPECT_EQ(30, old.minute());
    EXPECT_EQ(Datetime::fromSerialAndMicroseconds(730120, 45000000000LL), old);
    EXPECT_EQ((730119LL * 86400000 + 45000000) * 1000,
              old.microsecondsSinceEpoch());
    // Six reads: checkedRepresentation, serialDate, hour, minute, the comparison and
    // microsecondsSinceEpoch. Each accessor converts anew because a read does not store the
    // current form in the object.
    EXPECT_EQ(before + 6, Datetime::numLegacyReads());

    // Copies, assignments and arithmetic store the current form.
    const Datetime copy(old);
    EXPECT_EQ(packed(730120, 45000000000LL), copy.representation());
    Datetime assigned;
    assigned = old;
    EXPECT_EQ(copy.representation(), assigned.representation());
    Datetime moved = Datetime::fromRepresentation(legacy(730120, 45000000));
    moved.addMinutes(30);
    EXPECT_EQ(Datetime::fromSerialAndMicroseconds(730120, 46800000000LL),
              moved);
    EXPECT_TRUE(moved.representation() & k_MARKER);
    // Three more reads: the copy, the assignment and addMinutes. The later checks on moved add
    // none, as it then holds the current form.
    EXPECT_EQ(before + 9, Datetime::numLegacyReads());
}

TEST(DatetimeTest, LegacyReadsAreReportedAtPowerOfTwoCounts)
{
    LogCapture     capture;
    const Datetime old = Datetime::fromRepresentation(legacy(2, 1));
    for (int i = 0; i < 64; ++i) {
        // The counter is process-wide and earlier tests may have advanced it, so the expected
        // report is worked out from the number the next read will get. Each pass must therefore
        // make exactly one legacy read.
        const std::int64_t count = Datetime::numLegacyReads() + 1;
        const std::size_t  lines = LogCapture::lines().size();
        if (i % 2) {
            EXPECT_EQ(packed(2, 1000), old.checkedRepresentation());
        }
        else {
            EXPECT_EQ(k_DAY + 1000, old.microsecondsSinceEpoch());
        }
        ASSERT_EQ(lines + (isPowerOfTwo(count) ? 1 : 0),
                  LogCapture::lines().size())
            << "read " << count;
    }
}

// The places an installed legacy-read handler was called with.
std::vector<std::string> s_legacyReadPlaces;

// Appends without a lock, so it may be installed only while a single thread reads legacy words.
void recordLegacyRead(const char *fileName, int lineNumber)
{
    s_legacyReadPlaces.push_back(std::string(fileName) + ":"
                                 + std::to_string(lineNumber));
}

TEST(DatetimeTest, AnInstalledHandlerGetsEveryLegacyReadInsteadOfTheLog)
{
    LogCapture     capture;
    const Datetime old = Datetime::fromRepresentation(legacy(2, 1));
    s_legacyReadPlaces.clear();
    // A null result shows that no earlier test left a handler installed.
    EXPECT_EQ(nullptr, Datetime::setLegacyReadHandler(&recordLegacyRead));
    const std::int64_t before = Datetime::numLegacyReads();
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(packed(2, 1000), old.checkedRepresentation());
        EXPECT_EQ(k_DAY + 1000, old.microsecondsSinceEpoch());
    }
    EXPECT_EQ(before + 8, Datetime::numLegacyReads());
    ASSERT_EQ(8u, s_legacyReadPlaces.size());
    // Each place is a fixed number that identifies the reading function: 1020 for
    // checkedRepresentation and 987 for microsecondsSinceEpoch. readEightTimesAndExit expects the
    // same numbers, so a change to them has to be made in both.
    EXPECT_EQ("kemt_datetime:1020", s_legacyReadPlaces[0]);
    EXPECT_EQ("kemt_datetime:987", s_legacyReadPlaces[1]);
    EXPECT_TRUE(LogCapture::lines().empty());

    // Removed again: the reads report to the log at powers of two.
    EXPECT_EQ(&recordLegacyRead, Datetime::setLegacyReadHandler(nullptr));
    const std::size_t calls = s_legacyReadPlaces.size();
    std::size_t       powers = 0;
    for (int i = 0; i < 8; ++i) {
        // Evaluated before the read, hence the + 1 for the count that read will receive. The
        // captured list was empty up to here, so its final size equals the powers passed in this
        // loop.
        powers += isPowerOfTwo(Datetime::numLegacyReads() + 1);
        EXPECT_EQ(2, old.serialDate());
    }
    EXPECT_EQ(calls, s_legacyReadPlaces.size());
    EXPECT_EQ(powers, LogCapture::lines().size());
}

// Runs in a fresh process, where the counter starts at 0: exits with 0 when
// exactly the 1st, 2nd, 4th and 8th reads reported, each with the location
// of the read that found the legacy word.
void readEightTimesAndExit()
{
    LogCapture        capture;
    const Datetime    old = Datetime::fromRepresentation(legacy(730120, 0));
    std::vector<bool> reported;
    for (int read = 1; read <= 8; ++read) {
        const std::size_t before = LogCapture::lines().size();
        // The first read goes through microsecondsSinceEpoch and the others through serialDate, so
        // the first two reports must name different places.
        const bool        ok = read == 1
                          ? old.microsecondsSinceEpoch() == 730119 * k_DAY
                          : old.serialDate() == 730120;
        if (!ok) {
            // Exit code 2 means a wrong value; 1, further down, means wrong reporting or a wrong
            // count.
            std::exit(2);
        }
        reported.push_back(LogCapture::lines().size() > before);
    }
    const std::vector<bool> expected = {true,  true,  false, true,
                                        false, false, false, true};
    const std::vector<std::string> lines = LogCapture::lines();
    const std::string message = "detected invalid 'kemt::Datetime'";
    const bool located =
        lines.size() == 4
        && lines[0].find("1 kemt_datetime:987 " + message) == 0
        && lines[1].find("1 kemt_datetime:1020 " + message) == 0;
    std::exit(Datetime::numLegacyReads() == 8 && reported == expected
                      && located
                  ? 0
                  : 1);
}

TEST(DatetimeDeathTest, TheFirstReadsOfAProcessReportAtOneTwoFourAndEight)
{
    // The threadsafe style runs the test binary again for the child, which gives it a counter at
    // zero. A child merely forked would inherit the count reached by earlier tests in this
    // process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(readEightTimesAndExit(), ::testing::ExitedWithCode(0), "");
}

TEST(DatetimeTest, ConcurrentLegacyReadsCountEveryReadOnce)
{
    LogCapture         capture;
    const int          k_THREADS = 4;
    const int          k_READS   = 5000;
    const Datetime     old = Datetime::fromRepresentation(legacy(5, 10));
    const std::int64_t before = Datetime::numLegacyReads();
    // Holds every thread until all have arrived, so that their reads overlap.
    std::latch         start(k_THREADS);
    std::vector<std::thread> threads;
    for (int t = 0; t < k_THREADS; ++t) {
        threads.emplace_back([&] {
            start.arrive_and_wait();
            for (int i = 0; i < k_READS; ++i) {
                // Serial day 5 is 4 full days after the epoch, and 10 milliseconds are 10000
                // microseconds.
                if (old.microsecondsSinceEpoch() != 4 * k_DAY + 10000) {
                    std::abort();
                }
            }
        });
    }
    for (std::thread &thread : threads) {
        thread.join();
    }
    // Read only after the joins, when all 20000 reads have been counted.
    const std::int64_t after = Datetime::numLegacyReads();
    EXPECT_EQ(before + k_THREADS * k_READS, after);
    std::size_t powers = 0;
    // Which thread gets which count varies, but each count is handed out once, so the number of
    // reports is fixed. Starting from 0, counts 1 to 20000 would include 15 powers of two, the
    // largest being 16384.
    for (std::int64_t count = before + 1; count <= after; ++count) {
        powers += isPowerOfTwo(count);
    }
    EXPECT_EQ(powers, LogCapture::lines().size());
}

}  // close unnamed namespace
}  // close namespace kemt_datetime_test
