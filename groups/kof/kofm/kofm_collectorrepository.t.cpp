/*
 * Covers the collectors on their own and then the merging done by the repository. Ids come from a
 * metric table declared first in each test, since an id is a pointer to a description and must
 * stay valid while collectors use it. Expected values mix signs, integer and double sources, and
 * idle metrics, so a skipped collector or a missed reset shows up in the sums or extremes.
 */
#include <kofm_collectorrepository.h>

#include <kofm_metrictable.h>

#include <gtest/gtest.h>

#include <limits>

namespace {

constexpr double k_INF = std::numeric_limits<double>::infinity();

TEST(CollectorTest, UpdatesAccumulatesAndResets)
{
    kofm::MetricTable table;
    const kofm::MetricKey id = table.getId("c", "m");
    kofm::Collector   collector(id);
    collector.update(2.5);
    collector.update(-1);
    // Count becomes 2 + 3 = 5 and total 2.5 - 1 + 10 = 11.5; the minimum stays -1 because 0.5 is
    // higher, while the maximum rises from 2.5 to 7.
    collector.accumulateCountTotalMinMax(3, 10, 0.5, 7);
    kofm::MetricRecord record;
    collector.loadAndReset(&record);
    EXPECT_EQ(id, record.metricId);
    EXPECT_EQ(5, record.count);
    EXPECT_DOUBLE_EQ(11.5, record.total);
    EXPECT_EQ(-1, record.min);
    EXPECT_EQ(7, record.max);
    // A second drain with no updates between exposes the reset state.
    collector.loadAndReset(&record);
    EXPECT_EQ(0, record.count);
    EXPECT_EQ(0, record.total);
    EXPECT_EQ(k_INF, record.min);
    EXPECT_EQ(-k_INF, record.max);

    kofm::IntCollector integers(id);
    integers.loadAndReset(&record);  // the sentinels read as infinities
    EXPECT_EQ(k_INF, record.min);
    EXPECT_EQ(-k_INF, record.max);
    // The first value already fills an int, so adding 5 and then 3000000000 gives the right total
    // only if the sum is 64 bits wide.
    integers.update(2147483647);
    integers.update(5);
    integers.accumulateCountTotalMinMax(1, 3000000000LL, -4, 9);
    integers.loadAndReset(&record);
    EXPECT_EQ(3, record.count);
    EXPECT_EQ(2147483647.0 + 5 + 3000000000.0, record.total);
    EXPECT_EQ(-4, record.min);
    EXPECT_EQ(2147483647, record.max);
}

TEST(CollectorRepositoryTest, OneRecordPerMetricMergingEveryCollector)
{
    kofm::MetricTable       table;
    kofm::CollectorRepository repository;
    const kofm::MetricKey quiet  = table.getId("c", "quiet");
    const kofm::MetricKey busy   = table.getId("c", "busy");
    const kofm::MetricKey others = table.getId("d", "x");

    // The quiet set is requested before the busy one, which fixes the record order checked below.
    // Requesting it again must return the same object, not a new set.
    kofm::CollectorRepository_MetricCollectors &q = repository.defaultCollector(quiet);
    EXPECT_EQ(&q, &repository.defaultCollector(quiet));
    kofm::CollectorRepository_MetricCollectors &b = repository.defaultCollector(busy);
    repository.defaultCollector(others).defaultCollector().update(1);
    // One value goes into each of the four kinds of collector: 4 - 2 + 10 + 7 = 19, with the
    // minimum from an added double collector and the maximum from the default integer one.
    b.defaultCollector().update(4);
    b.addCollector()->update(-2);
    b.defaultIntCollector().update(10);
    b.addIntCollector()->update(7);

    std::vector<kofm::MetricRecord> records;
    repository.collectAndReset(&records, quiet->category());
    ASSERT_EQ(2u, records.size());
    EXPECT_EQ(quiet, records[0].metricId);  // insertion order
    EXPECT_EQ(0, records[0].count);
    EXPECT_EQ(0, records[0].total);
    EXPECT_EQ(k_INF, records[0].min);
    EXPECT_EQ(-k_INF, records[0].max);
    EXPECT_EQ(busy, records[1].metricId);
    EXPECT_EQ(4, records[1].count);
    EXPECT_EQ(19, records[1].total);
    EXPECT_EQ(-2, records[1].min);
    EXPECT_EQ(10, records[1].max);

    // Everything was reset; the other category kept its values.
    records.clear();
    // Records are appended, so the vector is cleared first to keep index 1 on the busy metric.
    repository.collectAndReset(&records, quiet->category());
    EXPECT_EQ(0, records[1].count);
    records.clear();
    // Category d still holds its single update, showing that draining c left it alone.
    repository.collectAndReset(&records, others->category());
    ASSERT_EQ(1u, records.size());
    EXPECT_EQ(1, records[0].count);
}

}  // namespace
