/*
 * Tests the packed time value: its fields and text, the arithmetic with its day carry, and the
 * legacy millisecond form. The legacy counter belongs to the whole process, so the tests compare
 * it with a value taken beforehand, and the one test that needs it at zero runs in a process of
 * its own. `LogCapture` replaces the log's message handler while it lives and collects the lines,
 * which the tests then match against the power-of-two reads.
 */
#include <kemt_time.h>

#include <kemt_datetimeinterval.h>

#include <kyrs_log.h>
#include <kyrs_logseverity.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <iomanip>
#include <latch>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using kemt::DatetimeInterval;
using kemt::Time;

// Spelled out instead of taken from `Time`, so that a wrong constant there fails the tests.
const std::int64_t k_MICROSECONDS_PER_DAY = 86400000000LL;

static_assert(sizeof(Time) == 8, "a time is one 64-bit word");

std::string printed(const Time &time, int level = 0, int spacesPerLevel = -1)
{
    std::ostringstream out;
    time.print(out, level, spacesPerLevel);
    return out.str();
}

// Collects what the low-level log receives while it is installed.
class LogCapture {
  public:
    // The buffer is static because the handler is a plain function without an object. So only one
    // capture may live at a time: a second one would clear the lines of the first.
    LogCapture() : d_previous(kyrs::Log::setMessageHandler(&capture))
    {
        std::lock_guard<std::mutex> guard(s_mutex);
        s_lines.clear();
    }
    ~LogCapture() { kyrs::Log::setMessageHandler(d_previous); }
    LogCapture(const LogCapture &) = delete;
    LogCapture &operator=(const LogCapture &) = delete;

    // Returns a copy made under the lock, so that the caller can look at it while other threads
    // still log.
    static std::vector<std::string> lines()
    {
        std::lock_guard<std::mutex> guard(s_mutex);
        return s_lines;
    }

  private:
    static void capture(int severity, const char *file, int line,
                        const char *text)
    {
        std::lock_guard<std::mutex> guard(s_mutex);
        // A line reads like `1 kemt_time:638 detected ...`, which the tests match from its first
        // character.
        s_lines.push_back(std::to_string(severity) + " " + file + ":"
                          + std::to_string(line) + " " + text);
    }

    kyrs::Log::MessageHandler        d_previous;
    static std::mutex                s_mutex;
    static std::vector<std::string>  s_lines;
};

std::mutex               LogCapture::s_mutex;
std::vector<std::string> LogCapture::s_lines;

// `n & (n - 1)` clears the lowest set bit: 8 & 7 is 0, 6 & 5 is 4. Zero has no set bit and is
// excluded by `n > 0`.
bool isPowerOfTwo(std::int64_t n) { return n > 0 && (n & (n - 1)) == 0; }

TEST(TimeTest, DefaultIsTwentyFourHundred)
{
    const Time time;
    EXPECT_EQ(Time::k_MARKER | k_MICROSECONDS_PER_DAY, time.representation());
    EXPECT_EQ(k_MICROSECONDS_PER_DAY, time.microsecondsFromMidnight());
    EXPECT_EQ(24, time.hour());
    EXPECT_EQ(0, time.minute());
    EXPECT_EQ("24:00:00.000000", printed(time));
    EXPECT_NE(Time(0, 0), time);
    EXPECT_GT(time, Time(23, 59, 59, 999, 999));

    Time copy(time);
    // Adding nothing still stores a result taken modulo one day, so 24:00 turns into 00:00 without
    // a carry.
    EXPECT_EQ(0, copy.addMinutes(0));
    EXPECT_EQ("00:00:00.000000", printed(copy));
    EXPECT_EQ(Time(0, 0), copy);
}

TEST(TimeTest, FieldsAndTheirPackedForm)
{
    const Time time(13, 45, 7, 123, 456);
    // The inner part, 49507123 milliseconds, fits an int; the last product does not and needs the
    // LL.
    const std::int64_t us = ((13 * 3600 + 45 * 60 + 7) * 1000 + 123) * 1000LL
                          + 456;
    EXPECT_EQ(Time::k_MARKER | us, time.representation());
    EXPECT_EQ(us, time.microsecondsFromMidnight());
    EXPECT_EQ(13, time.hour());
    EXPECT_EQ(45, time.minute());
    EXPECT_EQ(7, time.second());
    EXPECT_EQ(123, time.millisecond());
    EXPECT_EQ(456, time.microsecond());

    int h = -1, m = -1, s = -1, ms = -1, mus = -1;
    time.getTime(&h, &m, &s, &ms, &mus);
    EXPECT_TRUE(h == 13 && m == 45 && s == 7 && ms == 123 && mus == 456);
    int onlyMinute = -1;
    time.getTime(nullptr, &onlyMinute);
    EXPECT_EQ(45, onlyMinute);

    EXPECT_EQ(time, Time::fromMicrosecondsFromMidnight(us));
    EXPECT_EQ(time, Time::fromRepresentation(Time::k_MARKER | us));
}

TEST(TimeTest, Validity)
{
    struct {
        int h, m, s, ms, us;
        bool valid;
    } cases[] = {
        {0, 0, 0, 0, 0, true},      {23, 59, 59, 999, 999, true},
        {24, 0, 0, 0, 0, true},     {24, 0, 0, 0, 1, false},
        {24, 1, 0, 0, 0, false},    {25, 0, 0, 0, 0, false},
        {-1, 0, 0, 0, 0, false},    {12, 60, 0, 0, 0, false},
        {12, 0, 60, 0, 0, false},   {12, 0, 0, 1000, 0, false},
        {12, 0, 0, 0, 1000, false}, {12, 0, 0, 0, -1, false},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c.valid, Time::isValid(c.h, c.m, c.s, c.ms, c.us))
            << c.h << ":" << c.m << ":" << c.s << "." << c.ms << "." << c.us;
        // A fresh 01:02 for each case, to see that a refused set leaves the value alone.
        Time time(1, 2);
        EXPECT_EQ(c.valid ? 0 : -1,
                  time.setTimeIfValid(c.h, c.m, c.s, c.ms, c.us));
        // The constructor runs only for valid cases; fields such as 25:00 would fail the range
        // check in `setTime`.
        EXPECT_EQ(c.valid ? Time(c.h, c.m, c.s, c.ms, c.us) : Time(1, 2),
                  time);
    }
}

TEST(TimeTest, ArithmeticWrapsWithinTheDayAndReturnsTheCarry)
{
    enum Unit { HOURS, MINUTES, SECONDS, MILLIS, MICROS };
    // Expected results follow from splitting `n`: five days and 1 microsecond back from 00:00 is
    // -5 whole days and a remainder of -1, which borrows one more day, hence 23:59:59.999999 and
    // -6.
    struct {
        Time         start;
        Unit         unit;
        std::int64_t n;
        Time         expected;
        int          carry;
    } cases[] = {
        {Time(23, 30), MINUTES, 90, Time(1, 0), 1},
        {Time(0, 30), MINUTES, -60, Time(23, 30), -1},
        {Time(), MINUTES, 0, Time(0, 0), 0},
        {Time(), HOURS, 1, Time(1, 0), 0},           // 24:00 is 00:00 here
        {Time(), MICROS, -1, Time(23, 59, 59, 999, 999), -1},
        {Time(1, 0), HOURS, 49, Time(2, 0), 2},
        {Time(1, 0), HOURS, -49, Time(0, 0), -2},
        {Time(1, 0), HOURS, -25, Time(0, 0), -1},
        {Time(0, 0), SECONDS, -1, Time(23, 59, 59), -1},
        {Time(0, 0), SECONDS, 86400 * 3 + 1, Time(0, 0, 1), 3},
        {Time(12, 0), MILLIS, -86400000 * 2 - 1,
         Time(11, 59, 59, 999), -2},
        {Time(0, 0), MICROS, -k_MICROSECONDS_PER_DAY * 5 - 1, Time(23, 59, 59, 999, 999), -6},
        {Time(23, 59, 59, 999, 999), MICROS, 1, Time(0, 0), 1},
        // The int extremes: 2147483648 minutes is 1491308 days and 128
        // minutes.
        {Time(0, 0), MINUTES, -2147483648LL, Time(21, 52), -1491309},
        {Time(0, 0), MINUTES, 2147483647LL, Time(2, 7), 1491308},
    };
    for (const auto &c : cases) {
        Time time(c.start);
        int  carry = 0;
        switch (c.unit) {
          // Only `addMicroseconds` takes 64 bits; the other cases keep `n` within int, so the
          // casts lose nothing.
          case HOURS:   carry = time.addHours(int(c.n)); break;
          case MINUTES: carry = time.addMinutes(int(c.n)); break;
          case SECONDS: carry = time.addSeconds(int(c.n)); break;
          case MILLIS:  carry = time.addMilliseconds(int(c.n)); break;
          case MICROS:  carry = time.addMicroseconds(c.n); break;
        }
        EXPECT_EQ(c.expected, time) << c.start << " + " << c.n << " unit "
                                    << c.unit << " gave " << time;
        EXPECT_EQ(c.carry, carry) << c.start << " + " << c.n << " unit "
                                  << c.unit;
        EXPECT_LT(time.microsecondsFromMidnight(), k_MICROSECONDS_PER_DAY);
    }
}

TEST(TimeTest, DifferenceIsLessThanADay)
{
    struct {
        Time         lhs, rhs;
        std::int64_t microseconds;
    } cases[] = {
        {Time(1, 0), Time(23, 0), -22 * 3600000000LL},
        {Time(23, 0), Time(1, 0), 22 * 3600000000LL},
        {Time(), Time(0, 0), 0},                      // 24:00 counts as 00:00
        {Time(), Time(23, 59, 59, 999, 999), -(k_MICROSECONDS_PER_DAY - 1)},
        {Time(12, 0, 0, 0, 1), Time(12, 0), 1},
    };
    for (const auto &c : cases) {
        // The days must stay 0 and the sign sit in the microseconds: 01:00 - 23:00 is -22 hours,
        // not 2 hours into the next day.
        const DatetimeInterval difference = c.lhs - c.rhs;
        EXPECT_EQ(0, difference.days()) << c.lhs << " - " << c.rhs;
        EXPECT_EQ(c.microseconds, difference.microseconds())
            << c.lhs << " - " << c.rhs;
    }
}

TEST(TimeTest, PrintToBufferAlwaysReportsFifteen)
{
    const Time time(13, 45, 0, 12, 3);
    char buffer[32];
    EXPECT_EQ(15, time.printToBuffer(buffer, sizeof buffer));
    EXPECT_STREQ("13:45:00.012003", buffer);

    // Six bytes hold five characters and the NUL, so the text is cut after the minutes.
    char small[6] = "zzzzz";
    EXPECT_EQ(15, time.printToBuffer(small, sizeof small));
    EXPECT_STREQ("13:45", small);
    EXPECT_EQ(15, time.printToBuffer(small, 0));
    EXPECT_STREQ("13:45", small);
}

TEST(TimeTest, PrintConventionWidthAndFailedStreams)
{
    const Time time(9, 5);
    EXPECT_EQ("09:05:00.000000", printed(time));
    EXPECT_EQ("    09:05:00.000000\n", printed(time, 1, 4));
    // A negative level drops the indentation but not the newline, which depends on
    // `spacesPerLevel`.
    EXPECT_EQ("09:05:00.000000\n", printed(time, -1, 4));

    std::ostringstream out;
    // The text has 15 characters, so a width of 17 puts two blanks before the whole of it.
    out << std::setw(17) << time << '|';
    EXPECT_EQ("  09:05:00.000000|", out.str());

    std::ostringstream failed;
    failed.setstate(std::ios::badbit);
    failed << time;
    time.print(failed, 0, 4);
    failed.clear();
    EXPECT_EQ("", failed.str());
}

TEST(TimeTest, LegacyMillisecondsReadAsCurrentTimes)
{
    LogCapture capture;
    const Time legacy = Time::fromRepresentation(3600000);   // 01:00
    EXPECT_EQ(3600000, legacy.representation());

    const std::int64_t before = Time::numLegacyReads();
    EXPECT_EQ(3600000000LL, legacy.microsecondsFromMidnight());
    EXPECT_EQ(1, legacy.hour());
    EXPECT_EQ(Time(1, 0), legacy);
    EXPECT_EQ("01:00:00.000000", printed(legacy));
    // The four reads are the microseconds, the hour, the comparison and the printing;
    // `representation` does not count, nor does `Time(1, 0)`, which has the marker.
    EXPECT_EQ(before + 4, Time::numLegacyReads());

    // A copy, an assignment and a modification store the current form.
    const Time copy(legacy);
    EXPECT_EQ(Time::k_MARKER | 3600000000LL, copy.representation());
    Time assigned;
    assigned = legacy;
    EXPECT_EQ(Time::k_MARKER | 3600000000LL, assigned.representation());
    // The word 0 has no marker, so it is a legacy midnight.
    Time modified = Time::fromRepresentation(0);
    EXPECT_EQ(0, modified.addMinutes(1));
    EXPECT_EQ(Time::k_MARKER | 60000000LL, modified.representation());

    const std::int64_t afterCopies = Time::numLegacyReads();
    // Three more: one each for the copy, the assignment and `addMinutes`.
    EXPECT_EQ(before + 7, afterCopies);
    copy.hour();                                   // current: not counted
    EXPECT_EQ(afterCopies, Time::numLegacyReads());
}

TEST(TimeTest, LegacyReadsAreReportedAtPowerOfTwoCounts)
{
    LogCapture   capture;
    const Time   legacy = Time::fromRepresentation(45000000);
    // Earlier tests in the same process may have counted reads already, so the expected reports
    // depend on where this run starts: reads 9 to 48 would report at 16 and 32.
    const std::int64_t first = Time::numLegacyReads() + 1;
    int expectedReports = 0;
    for (std::int64_t count = first; count < first + 40; ++count) {
        const std::size_t linesBefore = LogCapture::lines().size();
        // Exactly one counted read per round: 45000000 milliseconds is 12:30.
        EXPECT_EQ(12, legacy.hour());
        const std::vector<std::string> lines = LogCapture::lines();
        if (isPowerOfTwo(count)) {
            ++expectedReports;
            // Stops the test on a mismatch, since `lines.back()` needs a line to exist.
            ASSERT_EQ(linesBefore + 1, lines.size()) << "read " << count;
            EXPECT_EQ(0u, lines.back().find("1 kemt_time:638 detected "
                                             "invalid 'kemt::Time'"))
                << lines.back();
        }
        else {
            EXPECT_EQ(linesBefore, lines.size()) << "read " << count;
        }
    }
    EXPECT_EQ(std::size_t(expectedReports), LogCapture::lines().size());
}

TEST(TimeTest, LegacyReadsCountButStayQuietBelowTheThreshold)
{
    LogCapture capture;
    const int  threshold = kyrs::Log::severityThreshold();
    // FATAL ranks below ERROR in the comparison of `convertLegacy`, so no report passes. The old
    // threshold is put back before the final checks, so that later tests still see reports.
    kyrs::Log::setSeverityThreshold(kyrs::LogSeverity::e_FATAL);
    const Time         legacy = Time::fromRepresentation(1);
    const std::int64_t before = Time::numLegacyReads();
    for (int i = 0; i < 64; ++i) {
        EXPECT_EQ(1000, legacy.microsecondsFromMidnight());
    }
    kyrs::Log::setSeverityThreshold(threshold);
    EXPECT_EQ(before + 64, Time::numLegacyReads());
    EXPECT_TRUE(LogCapture::lines().empty());
}

// Runs in a fresh process, where the counter starts at 0: exits with 0
// when exactly the 1st, 2nd, 4th and 8th reads reported, with the message
// and location of a legacy time.
void readEightTimesAndExit()
{
    LogCapture        capture;
    const Time        legacy = Time::fromRepresentation(3600000);
    std::vector<bool> reported;
    for (int read = 1; read <= 8; ++read) {
        const std::size_t before = LogCapture::lines().size();
        // Exit code 2 means a wrong conversion and 1 wrong reports; only 0 passes the death test.
        if (legacy.hour() != 1) {
            std::exit(2);
        }
        reported.push_back(LogCapture::lines().size() > before);
    }
    const std::vector<bool> expected = {true,  true,  false, true,
                                        false, false, false, true};
    const std::vector<std::string> lines = LogCapture::lines();
    const bool located =
        lines.size() == 4
        && lines[0].find("1 kemt_time:638 detected invalid 'kemt::Time'")
               == 0;
    std::exit(Time::numLegacyReads() == 8 && reported == expected && located
                  ? 0
                  : 1);
}

TEST(TimeDeathTest, TheFirstReadsOfAProcessReportAtOneTwoFourAndEight)
{
    // This style starts the test program anew for the child, so its counter begins at 0; a plain
    // fork would inherit the reads of earlier tests.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(readEightTimesAndExit(), ::testing::ExitedWithCode(0), "");
}

TEST(TimeTest, ConcurrentLegacyReadsCountEveryReadOnce)
{
    LogCapture         capture;
    const int          k_THREADS = 4;
    const int          k_READS   = 5000;
    const Time         legacy    = Time::fromRepresentation(7200000);
    const std::int64_t before    = Time::numLegacyReads();
    // Holds each thread until all four have arrived, so that their reads can overlap.
    std::latch         start(k_THREADS);
    std::vector<std::thread> threads;
    for (int t = 0; t < k_THREADS; ++t) {
        threads.emplace_back([&] {
            start.arrive_and_wait();
            for (int i = 0; i < k_READS; ++i) {
                if (legacy.hour() != 2) {
                    std::abort();
                }
            }
        });
    }
    for (std::thread &thread : threads) {
        thread.join();
    }
    const std::int64_t after = Time::numLegacyReads();
    EXPECT_EQ(before + k_THREADS * k_READS, after);
    // The threads' reads take the numbers `before` + 1 to `after`, each once, so the reports must
    // equal the powers of two in that range; 1 to 20000 would hold 15.
    std::size_t powers = 0;
    for (std::int64_t count = before + 1; count <= after; ++count) {
        powers += isPowerOfTwo(count);
    }
    EXPECT_EQ(powers, LogCapture::lines().size());
}

}  // close unnamed namespace
