/*
 * Checks that jobs given to a moqtcp::QvamLookupQueue run through the moqu::QvamQueueManager
 * behind it, and that `enqueue` returns non-zero for a job the manager does not take.
 */
#include <moqtcp_sessionservices.h>

#include <moqu_qvamqueuemanager.h>

#include <kivl_loggermanager.h>
#include <kivl_loggermanagerconfiguration.h>
#include <kivl_testobserver.h>

#include <gtest/gtest.h>

namespace moqtcp_sessionservices_test {
namespace {

TEST(QvamLookupQueueTest, JobsGoToTheManagerAndDropsAreReported)
{
    kivl_TestObserver  observer;
    kivl_LoggerManager logging(&observer, kivl_LoggerManagerConfiguration());

    moqu::QvamQueueManager::Config config;
    config.queueCapacity = 1;   // no threads: the one slot stays taken until `stop`
    moqu::QvamQueueManager  manager(config);
    moqtcp::QvamLookupQueue queue(&manager);
    moqtcp::LookupQueue    &lookups = queue;

    EXPECT_NE(0, lookups.enqueue([] {}));   // not started
    ASSERT_EQ(0, manager.start());
    int ran = 0;
    EXPECT_EQ(0, lookups.enqueue([&] { ++ran; }));
    EXPECT_NE(0, lookups.enqueue([&] { ++ran; }));   // full
    manager.stop();
    // One, not two: the accepted job has run by the time `stop` returns, and neither refused job
    // runs later.
    EXPECT_EQ(1, ran);
}

}  // namespace
}  // namespace moqtcp_sessionservices_test
