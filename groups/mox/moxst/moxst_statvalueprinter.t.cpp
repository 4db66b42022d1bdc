/*
 * Compares printed text with literals in tables, and checks the length functions against the size
 * of the same literals. The stopwatch test can't know its text in advance, so it formats the same
 * elapsed time a second time and brackets the printed number between the sleep and an outer clock
 * reading.
 */
#include <moxst_statvalueprinter.h>

#include <kyrs_highresolutiontimer.h>
#include <kyrs_stopwatch.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <sstream>
#include <string>
#include <thread>

namespace {

typedef moxst::StatValuePrinter Printer;

std::string timeText(std::int64_t ns, int precision)
{
    std::ostringstream stream;
    Printer::printTimeInterval(stream, ns, precision);
    return stream.str();
}

std::string sizeText(std::int64_t bytes, int precision)
{
    std::ostringstream stream;
    Printer::printScaled(stream, bytes, precision);
    return stream.str();
}

TEST(MoxstStatValuePrinter, TimeIntervalsScaleTruncateAndPredictTheirLength)
{
    const std::int64_t s = 1000000000;
    // The rows sit on both sides of unit limits: 999 stays in ns and 1000 becomes us. 59 s plus
    // 999,999,999 ns has to print "59.9 s", since rounding would show 60.0 s, a value that belongs
    // to minutes.
    const struct {
        std::int64_t ns;
        int          precision;
        const char  *text;
    } cases[] = {
        {0, 3, "0 ns"},
        {999, 2, "999 ns"},
        {1000, 2, "1.00 us"},
        {1999, 1, "1.9 us"},             // truncated, not rounded
        {1500000, 2, "1.50 ms"},
        {250000000, 3, "250.000 ms"},
        {s, 2, "1.00 s"},
        {59 * s + 999999999, 1, "59.9 s"},
        {90 * s, 1, "1.5 m"},
        {3600 * s, 0, "1. h"},
        {36 * 3600 * s, 1, "1.5 d"},
        {14 * 86400 * s, 1, "2.0 w"},
        {1000 * 7 * 86400 * s, 1, "1000.0 w"},  // w is the largest unit
        {-5, 2, "-5 ns"},
        {-5 * s, 2, "-5000000000 ns"},   // negatives stay in ns
        {1234, 5, "1.23400 us"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(c.text, timeText(c.ns, c.precision));
        // The one row with precision 0, "1. h", checks its text but not its length.
        if (c.precision > 0) {
            EXPECT_EQ(static_cast<int>(std::string(c.text).size()),
                      Printer::printedTimeIntervalLength(c.ns, c.precision));
        }
    }
}

TEST(MoxstStatValuePrinter, MemorySizesScaleByPowersOf1024)
{
    // INT64_MAX is one byte short of 8 EB and its remainder rounds to a full unit as a double, so
    // that row fails if fractionDigits loses its limit.
    const struct {
        std::int64_t bytes;
        int          precision;
        const char  *text;
    } cases[] = {
        {0, 1, "0 B"},
        {512, 1, "512 B"},
        {1023, 3, "1023 B"},
        {1024, 1, "1.0 KB"},
        {1536, 1, "1.5 KB"},
        {52428800, 3, "50.000 MB"},
        {(std::int64_t(3) << 30) + (std::int64_t(1) << 29), 1, "3.5 GB"},
        {std::int64_t(1) << 40, 2, "1.00 TB"},
        {std::int64_t(1) << 50, 1, "1.0 PB"},
        {std::int64_t(1) << 60, 1, "1.0 EB"},
        {INT64_MAX, 1, "7.9 EB"},
        {-1536, 1, "-1.5 KB"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(c.text, sizeText(c.bytes, c.precision));
    }
}

TEST(MoxstStatValuePrinter, SeparatorsLengthsCentringAndOrdinals)
{
    // plainLength counts the sign but no commas: INT64_MIN has 19 digits and a sign, so 20, and
    // its grouped form adds six commas.
    const struct {
        std::int64_t value;
        const char  *grouped;
        int          plainLength;
    } numbers[] = {
        {0, "0", 1},
        {999, "999", 3},
        {1000, "1,000", 4},
        {-1000, "-1,000", 5},
        {1234567, "1,234,567", 7},
        {-123456, "-123,456", 7},
        {INT64_MIN, "-9,223,372,036,854,775,808", 20},
    };
    for (const auto &n : numbers) {
        SCOPED_TRACE(n.grouped);
        std::ostringstream stream;
        Printer::printWithSeparators(stream, n.value);
        EXPECT_EQ(n.grouped, stream.str());
        EXPECT_EQ(static_cast<int>(std::string(n.grouped).size()),
                  Printer::printedLengthWithSeparators(n.value));
        EXPECT_EQ(n.plainLength, Printer::printedLength(n.value));
    }

    // The brackets mark where each field ends, and would be padded themselves if printCentred left
    // a width behind. Widths 9 and 8 leave six spare spaces, three a side; width 2 is less than
    // the text, which prints whole.
    std::ostringstream centred;
    centred << '[';
    centred.width(9);
    Printer::printCentred(centred, "abc");
    centred << "][";
    centred.width(2);
    Printer::printCentred(centred, "abcd");
    centred << "][";
    centred.width(8);
    Printer::printCentred(centred, "ab");
    centred << ']';
    EXPECT_EQ("[   abc   ][abcd][   ab   ]", centred.str());

    // 11 to 13, 111, 112 and 1013 are decided by their last two digits, 21 to 23 and 101 by the
    // last one.
    const struct {
        std::int64_t value;
        const char  *text;
    } ordinals[] = {{0, "0th"},     {1, "1st"},     {2, "2nd"},     {3, "3rd"},
                    {4, "4th"},     {11, "11th"},   {12, "12th"},   {13, "13th"},
                    {21, "21st"},   {22, "22nd"},   {23, "23rd"},   {101, "101st"},
                    {111, "111th"}, {112, "112th"}, {1013, "1013th"}};
    for (const auto &o : ordinals) {
        std::ostringstream stream;
        Printer::printOrdinal(stream, o.value);
        EXPECT_EQ(o.text, stream.str());
    }
}

TEST(MoxstStatValuePrinter, ElapsedPrintsTheStopwatchWithOneDecimal)
{
    kyrs::Stopwatch stopwatch;
    std::ostringstream idle;
    Printer::printElapsed(idle, stopwatch);
    EXPECT_EQ("0 ns", idle.str());

    // The clock the stopwatch reads, read around it: the stopwatch's time
    // lies within, however late this thread wakes from its sleep.
    const std::int64_t before = kyrs::HighResolutionTimer::nanoseconds();
    stopwatch.start();
    // The sleep gives the lower bound of 20 ms; it has no fixed upper bound, so the outer clock
    // reading supplies one.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    stopwatch.stop();
    const std::int64_t outerNs =
                         kyrs::HighResolutionTimer::nanoseconds() - before;
    std::ostringstream stream;
    Printer::printElapsed(stream, stopwatch);
    const std::string text = stream.str();
    EXPECT_EQ(timeText(static_cast<std::int64_t>(stopwatch.elapsedTime() * 1e9), 1),
              text);
    // A text such as "1.0 s" has five characters, and the expressions below count back up to five
    // from the end.
    ASSERT_GE(text.size(), 5u) << text;
    const bool seconds = text.substr(text.size() - 2) == " s";
    // A late wake-up may push the text into seconds, but only if the outer interval reached one
    // second too.
    if (!seconds || outerNs < 1000000000) {
        EXPECT_EQ(" ms", text.substr(text.size() - 3)) << text;
    }
    const double ms = std::stod(text) * (seconds ? 1000.0 : 1.0);
    EXPECT_GE(ms, 20.0);
    // Printing drops the digits after the first decimal, so the parsed number can't exceed the
    // outer interval.
    EXPECT_LE(ms, static_cast<double>(outerNs) / 1e6) << text;
    EXPECT_EQ('.', text[text.size() - (seconds ? 4 : 5)]) << "one decimal: " << text;
}

}  // namespace
