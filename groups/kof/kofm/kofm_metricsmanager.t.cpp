/*
 * Exercises publication from metric update to publisher call, mostly on a clock that the tests set
 * by hand so that intervals are exact. RecordingPublisher copies what it receives and can run a
 * hook in the middle of a publication, which the tests use to register publishers and to detect
 * overlap. The fixture resets the clock and the error count before each test and routes log
 * messages to recordErrors. Managers are built after that reset, so those on the manual clock are
 * created at second 1000.
 */
#include <kofm_metricsmanager.h>

#include <kofm_category.h>
#include <kofm_metric.h>
#include <kofm_metricsnapshot.h>
#include <kofm_publisher.h>

#include <kyrs_log.h>
#include <kyrs_logseverity.h>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <limits>
#include <string>
#include <thread>
#include <vector>

namespace {

// A manual clock for the manager under test.
kyrs::TimeInterval g_now(1000, 0);

kyrs::TimeInterval manualClock()
{
    return g_now;
}

// An owning copy of a snapshot group. The group's record pointer is good just until the publisher
// returns, while the tests look at the records afterwards.
struct Group {
    std::string                     category;
    std::vector<kofm::MetricRecord> records;
    kyrs::TimeInterval              elapsed;
};

// Keeps the latest snapshot; d_calls alone accumulates over publications. The members are plain,
// without locks, and rely on the manager to run one publication at a time.
class RecordingPublisher : public kofm::Publisher {
  public:
    void publish(const kofm::MetricSnapshot &snapshot) override
    {
        ++d_calls;
        d_numRecords = snapshot.numRecords();
        d_stamp      = snapshot.timeStamp();
        d_groups.clear();
        for (const kofm::MetricSnapshotGroup &group : snapshot.groups()) {
            Group copy;
            // A group carries no category of its own, so the name comes from its first record's
            // id. That record exists because MetricSnapshot drops empty groups.
            copy.category = group.records[0].metricId->category()->name();
            copy.records.assign(group.records, group.records + group.numRecords);
            copy.elapsed = group.elapsedTime;
            d_groups.push_back(copy);
        }
        // Runs while the manager is still inside publish, after the snapshot has been copied.
        if (d_during) {
            d_during();
        }
    }

    int                   d_calls      = 0;
    int                   d_numRecords = 0;
    kemt::DatetimeTz      d_stamp;
    std::vector<Group>    d_groups;
    std::function<void()> d_during;
};

int         g_errors = 0;
std::string g_lastError;

// Counts errors alone; messages of other severities are ignored. g_lastError is not cleared
// between tests, so it means something only once g_errors has risen.
void recordErrors(int severity, const char *, int, const char *text)
{
    if (severity == kyrs::LogSeverity::e_ERROR) {
        ++g_errors;
        g_lastError = text;
    }
}

// The log handler is global to the process, so the previous one is saved here and put back after
// each test.
class MetricsManagerTest : public ::testing::Test {
  protected:
    void SetUp() override
    {
        g_now      = kyrs::TimeInterval(1000, 0);
        g_errors   = 0;
        d_previous = kyrs::Log::setMessageHandler(&recordErrors);
    }
    void TearDown() override { kyrs::Log::setMessageHandler(d_previous); }

    kyrs::Log::MessageHandler d_previous;
};

TEST_F(MetricsManagerTest, PublishesGroupsToGeneralAndSpecificPublishers)
{
    kofm::MetricsManager manager(&manualClock);
    auto general  = std::make_shared<RecordingPublisher>();
    auto netOnly  = std::make_shared<RecordingPublisher>();
    manager.addGeneralPublisher(general);
    manager.addSpecificPublisher("net", netOnly);

    kofm::Metric bytes("net", "bytes", &manager);
    kofm::Metric reads("disk", "reads", &manager);
    kofm::Metric idle("disk", "idle", &manager);
    ASSERT_TRUE(bytes.isActive());
    bytes.update(100);
    bytes.update(50);
    reads.increment();

    // 10 seconds and 500 nanoseconds after the manager's creation, which becomes the first
    // interval of both categories.
    g_now = kyrs::TimeInterval(1010, 500);
    manager.publishAll();
    ASSERT_EQ(1, general->d_calls);
    ASSERT_EQ(2u, general->d_groups.size());
    // Two records from disk (reads and idle) and one from net.
    EXPECT_EQ(3, general->d_numRecords);
    EXPECT_EQ("disk", general->d_groups[0].category);  // name order
    ASSERT_EQ(2u, general->d_groups[0].records.size());
    EXPECT_EQ(1, general->d_groups[0].records[0].count);
    EXPECT_EQ(0, general->d_groups[0].records[1].count);  // never updated, still published
    EXPECT_EQ(kyrs::TimeInterval(10, 500), general->d_groups[0].elapsed);  // since creation
    // The two updates, 100 and 50, add up in one record.
    EXPECT_EQ(150, general->d_groups[1].records[0].total);
    EXPECT_EQ(0, general->d_stamp.offset());
    // Second 1010 of the epoch is 16 minutes 50 seconds past midnight. The extra 500 nanoseconds
    // do not show in the expected stamp.
    EXPECT_EQ(kemt::Datetime(1970, 1, 1, 0, 16, 50), general->d_stamp.localDatetime());

    ASSERT_EQ(1, netOnly->d_calls);
    ASSERT_EQ(1u, netOnly->d_groups.size());
    EXPECT_EQ("net", netOnly->d_groups[0].category);

    // The next interval runs from this publication.
    bytes.update(1);
    g_now = kyrs::TimeInterval(1012, 500);
    // Publishing a single category still reaches the general publisher, hence its second call
    // below.
    manager.publish({manager.metricRegistry().findCategory("net")});
    // 1012 s 500 ns less the previous reset at 1010 s 500 ns gives 2 seconds. The count of 1 shows
    // that the first publication reset the collector.
    EXPECT_EQ(kyrs::TimeInterval(2, 0), netOnly->d_groups[0].elapsed);
    EXPECT_EQ(1, netOnly->d_groups[0].records[0].count);
    EXPECT_EQ(2, general->d_calls);
    EXPECT_EQ(0, g_errors);
}

TEST_F(MetricsManagerTest, DisabledCategoriesKeepTheirValues)
{
    kofm::MetricsManager manager(&manualClock);
    auto publisher = std::make_shared<RecordingPublisher>();
    manager.addGeneralPublisher(publisher);
    kofm::Metric metric("net", "bytes", &manager);
    metric.update(5);
    kofm::Category *net = manager.metricRegistry().findCategory("net");
    net->setEnabled(false);
    EXPECT_FALSE(metric.isActive());
    metric.update(1000);  // not recorded
    g_now = kyrs::TimeInterval(1001, 0);
    manager.publishAll();
    // With the one category skipped, no snapshot is ever made, so the publisher is not called even
    // with an empty one.
    EXPECT_EQ(0, publisher->d_calls);  // nothing to publish at all

    net->setEnabled(true);
    manager.publishAll();
    ASSERT_EQ(1, publisher->d_calls);
    // The update by 5 survived the disabled period, and the update by 1000 left no trace in count
    // or total.
    EXPECT_EQ(1, publisher->d_groups[0].records[0].count);
    EXPECT_EQ(5, publisher->d_groups[0].records[0].total);
}

TEST_F(MetricsManagerTest, ZeroIntervalIsLoggedAndReportedAsOneNanosecond)
{
    // publish logs the error just when the threshold is at least e_ERROR, so the threshold is set
    // explicitly to let it through.
    kyrs::Log::setSeverityThreshold(kyrs::LogSeverity::e_WARN);
    kofm::MetricsManager manager(&manualClock);
    auto publisher = std::make_shared<RecordingPublisher>();
    manager.addGeneralPublisher(publisher);
    kofm::Metric metric("net", "bytes", &manager);
    g_now = kyrs::TimeInterval(1005, 0);
    // Covers 1000 to 1005 and moves the reset to 1005. The metric has no updates, but its record
    // with count 0 is enough for a publication.
    manager.publishAll();
    EXPECT_EQ(0, g_errors);
    manager.publishAll();  // the same instant
    EXPECT_EQ(1, g_errors);
    EXPECT_EQ("Invalid elapsed time interval of 0 for published metrics.", g_lastError);
    EXPECT_EQ(kyrs::TimeInterval(0, 1), publisher->d_groups[0].elapsed);
}

TEST_F(MetricsManagerTest, CallbacksAddRecordsAndPublishersMayRegister)
{
    kofm::MetricsManager manager(&manualClock);
    auto publisher = std::make_shared<RecordingPublisher>();
    manager.addGeneralPublisher(publisher);
    kofm::Metric metric("jobs", "done", &manager);
    bool         resetFlag = false;
    // Adds a second record under the metric's own id. The callback's record comes first, then the
    // collector's, so records[0] has the count 7.
    manager.registerCollectionCallback(
        "jobs", [&](std::vector<kofm::MetricRecord> *records, bool reset) {
            resetFlag = reset;
            records->push_back(kofm::MetricRecord{metric.collector()->metricId(), 7, 7, 1, 1});
        });
    // A publisher that registers another publisher: the tables' lock is
    // not held while it runs.
    auto late            = std::make_shared<RecordingPublisher>();
    // Needs the tables' write lock, so this would block if publish still held the read lock while
    // calling publishers.
    publisher->d_during  = [&] { manager.addSpecificPublisher("jobs", late); };
    g_now                = kyrs::TimeInterval(1001, 0);
    manager.publishAll();
    EXPECT_TRUE(resetFlag);
    ASSERT_EQ(2u, publisher->d_groups[0].records.size());
    EXPECT_EQ(7, publisher->d_groups[0].records[0].count);

    // Stops the hook from registering `late` again during the next publication.
    publisher->d_during = nullptr;
    g_now               = kyrs::TimeInterval(1002, 0);
    manager.publishAll();
    // One call, from the second publication: the snapshots of the first were already built when
    // `late` was registered.
    EXPECT_EQ(1, late->d_calls);

    // An empty function is accepted at registration and throws when a publication invokes it; the
    // exception passes out through publishAll.
    manager.registerCollectionCallback("jobs", nullptr);
    EXPECT_THROW(manager.publishAll(), std::bad_function_call);
}

TEST_F(MetricsManagerTest, PublicationsNeverOverlap)
{
    // Uses the real clock, since the two threads below publish at unrelated moments.
    kofm::MetricsManager manager;
    std::atomic<int>     inside(0);
    std::atomic<int>     overlaps(0);
    auto                 publisher = std::make_shared<RecordingPublisher>();
    publisher->d_during            = [&] {
        // The counter rises on entry and falls on exit, so a value other than 1 here means that
        // another publication is inside the publisher. The yield widens the window in which an
        // overlap could show.
        if (++inside != 1) {
            ++overlaps;
        }
        std::this_thread::yield();
        --inside;
    };
    manager.addGeneralPublisher(publisher);
    kofm::Metric metric("c", "m", &manager);
    std::atomic<bool> go(false);
    auto              run = [&] {
        // Both threads spin until `go`, so that their loops start close together.
        while (!go) {
            std::this_thread::yield();
        }
        for (int i = 0; i < 300; ++i) {
            metric.increment();
            manager.publishAll();
        }
    };
    std::thread a(run), b(run);
    go = true;
    a.join();
    b.join();
    EXPECT_EQ(0, overlaps.load());
    // Two threads times 300 publications. Each one reaches the publisher even if the other thread
    // has just reset the metric, since a record with count 0 is published too.
    EXPECT_EQ(600, publisher->d_calls);
}

// Relies on no default manager being installed in this test program.
TEST(MetricTest, WithoutAManagerNothingIsRecorded)
{
    ASSERT_EQ(nullptr, kofm::MetricsManager::defaultManager());
    kofm::Metric metric("script", "calls");
    EXPECT_FALSE(metric.isActive());
    EXPECT_EQ(nullptr, metric.collector());
    metric.update(1);
    metric.increment();
    metric.accumulateCountTotalMinMax(1, 2, 3, 4);

    kofm::MetricsManager manager;
    kofm::Metric         active("script", "calls", &manager);
    active.increment();
    // Merges with the increment before it: count 1 + 2 = 3, total 1 + 10 = 11, minimum of 1 and
    // -1, maximum of 1 and 8.
    active.accumulateCountTotalMinMax(2, 10, -1, 8);
    kofm::MetricRecord record;
    active.collector()->load(&record);
    EXPECT_EQ(3, record.count);
    EXPECT_EQ(11, record.total);
    EXPECT_EQ(-1, record.min);
    EXPECT_EQ(8, record.max);
}

}  // namespace
