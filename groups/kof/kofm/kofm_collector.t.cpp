/*
 * Checks the double collector mostly through a metric handle, so the handle's forwarding is
 * exercised together with the arithmetic. Each test builds its own manager, which keeps values
 * from leaking between tests, and reads back without resetting, so later expectations build on
 * earlier updates.
 */
#include <kofm_collector.h>

#include <kofm_metric.h>
#include <kofm_metricsmanager.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

const double k_NAN = std::numeric_limits<double>::quiet_NaN();

// Uses the non-resetting read, so a test can inspect the state in mid-sequence.
kofm::MetricRecord load(const kofm::Collector &collector)
{
    kofm::MetricRecord record;
    collector.load(&record);
    return record;
}

}  // namespace

TEST(CollectorTest, UpdatesFollowTheOrderedComparisons)
{
    kofm::MetricsManager manager;
    // The handle keeps pointers into the manager, so the manager is declared first and destroyed
    // last.
    kofm::Metric         metric("c", "m", &manager);
    kofm::Collector     &collector = *metric.collector();

    metric.update(5);
    metric.update(2);
    kofm::MetricRecord r = load(collector);
    EXPECT_EQ(2, r.count);
    EXPECT_EQ(7.0, r.total);
    EXPECT_EQ(2.0, r.min);
    EXPECT_EQ(5.0, r.max);

    // NaN: counted and summed, never an extreme.
    metric.update(k_NAN);
    r = load(collector);
    EXPECT_EQ(3, r.count);
    EXPECT_TRUE(std::isnan(r.total));
    EXPECT_EQ(2.0, r.min);
    EXPECT_EQ(5.0, r.max);

    // Count goes from 3 to 6 although both extremes are NaN; the total is not compared again
    // because the earlier NaN persists in it.
    metric.accumulateCountTotalMinMax(3, 10, k_NAN, k_NAN);
    r = load(collector);
    EXPECT_EQ(6, r.count);
    EXPECT_EQ(2.0, r.min);
    EXPECT_EQ(5.0, r.max);
}

TEST(CollectorTest, SetReplacesAllFourAndAStoredNaNStays)
{
    kofm::MetricsManager manager;
    kofm::Metric         metric("c", "m", &manager);
    kofm::Collector     &collector = *metric.collector();

    metric.accumulateCountTotalMinMax(3, 10, 1, 4);
    collector.setCountTotalMinMax(1, 2.5, 9, 0.5);  // min above max: as given
    kofm::MetricRecord r = load(collector);
    EXPECT_EQ(1, r.count);
    EXPECT_EQ(2.5, r.total);
    EXPECT_EQ(9.0, r.min);
    EXPECT_EQ(0.5, r.max);

    // Seeds NaN extremes directly, a state that updates alone cannot reach from the reset values.
    collector.setCountTotalMinMax(0, 0, k_NAN, k_NAN);
    metric.update(3);
    r = load(collector);
    EXPECT_EQ(1, r.count);
    EXPECT_EQ(3.0, r.total);
    EXPECT_TRUE(std::isnan(r.min));  // unordered: the stored value is kept
    EXPECT_TRUE(std::isnan(r.max));
}

// An increment is an update by 1, so it also sets both extremes to 1.
TEST(CollectorTest, IncrementCountsOneAndAddsOne)
{
    kofm::MetricsManager manager;
    kofm::Metric         metric("c", "m", &manager);
    metric.increment();
    const kofm::MetricRecord r = load(*metric.collector());
    EXPECT_EQ(1, r.count);
    EXPECT_EQ(1.0, r.total);
    EXPECT_EQ(1.0, r.min);
    EXPECT_EQ(1.0, r.max);
}
