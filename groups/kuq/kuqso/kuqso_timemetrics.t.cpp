/*
 * Checks the category meter mostly against a hand-moved clock, so the expected percentages follow
 * exactly from the steps taken. The clock is shared by the tests and not set back between them;
 * each meter reads its start times when it is constructed, so the tests do not depend on the
 * clock's absolute value. The last test uses the default clock and two threads instead.
 */
#include <kuqso_timemetrics.h>

#include <kyrma_testallocator.h>
#include <kyrs_timeinterval.h>

#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <thread>

namespace {

// A clock that the test moves by hand.
kyrs::TimeInterval s_now(1000000, 0);

kyrs::TimeInterval testClock()
{
    return s_now;
}

void advanceMicroseconds(long long us)
{
    // 1900 us becomes 0 s and 1900000 ns.
    s_now.addInterval(us / 1000000, static_cast<int>(us % 1000000) * 1000);
}

TEST(TimeMetricsTest, BooksWholeMillisecondsToTheCurrentCategory)
{
    kyrma::TestAllocator ta;
    {
        kuqso_TimeMetrics metrics(2, 0, &testClock, &ta);
        EXPECT_EQ(0, metrics.currentCategory());
        EXPECT_EQ(0, metrics.percentage(1)) << "nothing booked yet";

        advanceMicroseconds(30000);
        metrics.switchTo(1);
        EXPECT_EQ(1, metrics.currentCategory());
        advanceMicroseconds(10000);
        // Reading books the running 10 ms first: 10 * 100 / 40 = 25.
        EXPECT_EQ(25, metrics.percentage(1)) << "10 of 40 ms";
        EXPECT_EQ(75, metrics.percentage(0));

        // percentage restarts the current category: no double booking.
        EXPECT_EQ(25, metrics.percentage(1));

        // Truncated, not rounded: 1 of 3 ms.
        metrics.resetAll();
        // Category 1 is still current after the reset, so it gets this 1 ms and category 0 the
        // next 2 ms; 33 and 66 need not add up to 100.
        advanceMicroseconds(1000);
        metrics.switchTo(0);
        advanceMicroseconds(2000);
        EXPECT_EQ(33, metrics.percentage(1));
        EXPECT_EQ(66, metrics.percentage(0));

        // Fractions of a millisecond are dropped at each booking.
        metrics.resetAll();
        // Category 0 books 1 ms of the 1.9, category 1 none of the 0.999, so the total is 1 ms.
        advanceMicroseconds(1900);
        metrics.switchTo(1);
        advanceMicroseconds(999);
        EXPECT_EQ(0, metrics.percentage(1));
        EXPECT_EQ(100, metrics.percentage(0));
        EXPECT_GT(ta.numBlocksInUse(), 0);
    }
    // Checked after the inner scope ends, once the meter's destructor has returned its vectors'
    // memory.
    EXPECT_EQ(0, ta.numBlocksInUse());
}

TEST(TimeMetricsTest, ResetKeepsTheCurrentCategoryAndItsStart)
{
    kuqso_TimeMetrics metrics(3, 2, &testClock);
    advanceMicroseconds(5000);
    metrics.switchTo(1);
    advanceMicroseconds(7000);
    metrics.resetAll();
    EXPECT_EQ(1, metrics.currentCategory());
    // The 5 ms booked to category 2 went with the reset; the 7 ms since
    // category 1 started were not booked yet and count now.
    EXPECT_EQ(100, metrics.percentage(1));
    EXPECT_EQ(0, metrics.percentage(2));

    metrics.resetAll();
    // The `percentage` calls above restarted category 1, so this time exactly 4 ms is booked to
    // it.
    advanceMicroseconds(4000);
    metrics.switchTo(2);
    advanceMicroseconds(4000);
    EXPECT_EQ(50, metrics.percentage(1));
    EXPECT_EQ(50, metrics.percentage(2));
    EXPECT_EQ(0, metrics.percentage(0));
}

TEST(TimeMetricsTest, AClockSetBackBooksNothing)
{
    kuqso_TimeMetrics metrics(2, 0, &testClock);
    advanceMicroseconds(10000);
    metrics.switchTo(1);
    // The stretch of category 1 comes out as -1000 ms and is booked as 0, leaving the 10 ms of
    // category 0 as the whole total.
    s_now.addInterval(-1, 0);
    metrics.switchTo(0);
    EXPECT_EQ(0, metrics.percentage(1));
    EXPECT_EQ(100, metrics.percentage(0));
}

TEST(TimeMetricsTest, LongRunsDoNotOverflowThePercentage)
{
    kuqso_TimeMetrics metrics(2, 1, &testClock);
    advanceMicroseconds(30LL * 60 * 1000000);   // half an hour working
    metrics.switchTo(0);
    advanceMicroseconds(10LL * 60 * 1000000);
    // 1800000 ms of 2400000 ms.
    EXPECT_EQ(75, metrics.percentage(1));
}

TEST(TimeMetricsTest, ReadersAndTheSwitchingThreadShareOneLock)
{
    kuqso_TimeMetrics metrics(2, 0);
    std::atomic<bool> done(false);
    // Holds both threads until each is ready, so that switching and reading can overlap.
    std::barrier<>    start(2);
    std::thread       switcher([&] {
        start.arrive_and_wait();
        for (int i = 0; i < 20000; ++i) {
            metrics.switchTo(i & 1);
        }
        done = true;
    });
    start.arrive_and_wait();
    while (!done) {
        const int busy = metrics.percentage(1);
        EXPECT_GE(busy, 0);
        EXPECT_LE(busy, 100);
        metrics.resetAll();
    }
    switcher.join();
    // The last `i` is 19999, which is odd, so the final switch went to category 1.
    EXPECT_EQ(1, metrics.currentCategory());
}

}  // namespace
