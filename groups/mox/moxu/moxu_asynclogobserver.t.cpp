/*
 * Runs the observer against a recording downstream observer and checks what reaches it, in which
 * order, and what is dropped. The tests publish numbered records from the test thread while the
 * publication thread is stopped, running or held, then compare the downstream messages. Stopping
 * joins the publication thread, so those messages are read once it has finished. Where a stop
 * request would change the queue's fill, the tests first wait for a known number of publications.
 * The downstream observer is declared before the asynchronous one, so it is destroyed after it.
 */
#include <moxu_asynclogobserver.h>

#include <kivl_context.h>
#include <kivl_record.h>
#include <kivl_severity.h>
#include <kivl_testobserver.h>

#include <kyrmt_threadutil.h>

#include <gtest/gtest.h>

#include <future>
#include <string>
#include <thread>
#include <vector>

namespace {

using moxu::AsyncLogObserver;

// Makes a fresh record for each call, so that records queued at the same time share no state; only
// the message and severity are set.
kivl_RecordHandle makeRecord(const std::string &message,
                             int severity = kivl_Severity::e_INFO)
{
    auto record = std::make_shared<kivl_Record>();
    record->fixedFields().setMessage(message.c_str());
    record->fixedFields().setSeverity(severity);
    return record;
}

// The range is half open: numbered(1, 11) gives the ten messages "r1" to "r10".
std::vector<std::string> numbered(int from, int to)
{
    std::vector<std::string> result;
    for (int i = from; i < to; ++i) {
        result.push_back("r" + std::to_string(i));
    }
    return result;
}

// Polls with a bounded number of yields, so a lost record ends in a failed assertion instead of a
// hang. The final comparison is for equality, so a surplus publication seen by then fails too. A
// failed ASSERT here leaves this helper but not the calling test.
void waitForPublications(const kivl_TestObserver &observer, int count)
{
    for (long i = 0; i < 100000000 && observer.numPublications() < count; ++i) {
        kyrmt::ThreadUtil::yield();
    }
    ASSERT_EQ(count, observer.numPublications());
}

TEST(AsyncLogObserverTest, OrderlyStopPublishesEverythingQueuedInOrder)
{
    kivl_TestObserver downstream;
    {
        // The inner block ends the observer's life before the last checks, so these also cover
        // what its destructor publishes.
        AsyncLogObserver async(&downstream);
        EXPECT_EQ(0, async.stopPublicationThread()) << "not running: no-op";
        EXPECT_EQ(0, async.startPublicationThread());
        EXPECT_EQ(0, async.startPublicationThread()) << "running: no-op";
        for (const std::string &m : numbered(0, 100)) {
            async.publish(makeRecord(m), kivl_Context(kivl_Transmission::e_TRIGGER, 3, 7));
        }
        EXPECT_EQ(0, async.stopPublicationThread());
        // The stop request was queued behind the 100 records and the thread has been joined, so
        // all of them must be here, in order.
        EXPECT_EQ(numbered(0, 100), downstream.messages());
        EXPECT_EQ(kivl_Context(kivl_Transmission::e_TRIGGER, 3, 7),
                  downstream.publication(99).context);

        // Restarted, and stopped again by the destructor.
        EXPECT_EQ(0, async.startPublicationThread());
        async.publish(makeRecord("last"), kivl_Context());
    }
    // The destructor has run: 100 records from the first run and "last" from the second make 101.
    EXPECT_EQ("last", downstream.messages().back());
    EXPECT_EQ(101, downstream.numPublications());
}

TEST(AsyncLogObserverTest, FullQueueDropsAndReportsAtHalf)
{
    kivl_TestObserver downstream;
    AsyncLogObserver  async(&downstream);
    // With no thread running nothing leaves the queue: r0 to r8195 fill its 8196 places and r8196
    // is the one record dropped.
    for (const std::string &m : numbered(0, AsyncLogObserver::k_QUEUE_CAPACITY + 1)) {
        async.publish(makeRecord(m), kivl_Context());
    }
    EXPECT_EQ(1, async.numDropped());
    EXPECT_EQ(8196, async.numQueued());
    ASSERT_EQ(0, async.startPublicationThread());
    // A stop request now would itself take a place in the queue: let the
    // queue drain first.
    waitForPublications(downstream, 8197);
    ASSERT_EQ(0, async.stopPublicationThread());

    std::vector<std::string> expected = numbered(0, 8196);
    // The warning is due when the queue has drained to half, 8196 / 2 = 4098. By then r0 to r4097
    // have been published, so the warning takes index 4098 and r4098 follows it.
    expected.insert(expected.begin() + 4098, "Dropped 1 log records.");
    EXPECT_EQ(expected, downstream.messages());
    const kivl_TestObserver::Publication warning = downstream.publication(4098);
    EXPECT_EQ("MOXU.ASYNCOBSERVER", warning.category);
    EXPECT_EQ(kivl_Severity::e_WARN, warning.severity);
    EXPECT_EQ("moxu_asynclogobserver", warning.fileName);
    EXPECT_EQ(64, warning.lineNumber);
    EXPECT_EQ(kivl_Context(kivl_Transmission::e_PASSTHROUGH, 0, 0),
              warning.context);
    // Reporting takes the reported drops off the counter.
    EXPECT_EQ(0, async.numDropped());
}

TEST(AsyncLogObserverTest, FiveThousandDropsAreReportedAtOnce)
{
    kivl_TestObserver downstream;
    AsyncLogObserver  async(&downstream);
    // 13196 records go to a stopped observer: 8196 are queued and 5000 dropped, exactly the report
    // limit.
    for (const std::string &m : numbered(0, 8196 + 5000)) {
        async.publish(makeRecord(m), kivl_Context());
    }
    EXPECT_EQ(5000, async.numDropped());
    ASSERT_EQ(0, async.startPublicationThread());
    // 8196 queued records and one warning make 8197 publications.
    waitForPublications(downstream, 8197);
    ASSERT_EQ(0, async.stopPublicationThread());
    const std::vector<std::string> messages = downstream.messages();
    ASSERT_EQ(8197u, messages.size());
    EXPECT_EQ("r0", messages[0]);
    // The queue is still far above half full after r0, so it is the drop count that brings the
    // warning out here, ahead of r1.
    EXPECT_EQ("Dropped 5000 log records.", messages[1]);
    EXPECT_EQ("r1", messages[2]);
}

TEST(AsyncLogObserverTest, ReleaseRecordsThrowsTheQueueAwayAndRestarts)
{
    // Downstream that holds the publication thread in its first record.
    struct Gated : kivl_TestObserver {
        std::promise<void> d_entered;
        std::promise<void> d_open;
        // Touched by the publication thread alone once it runs. It keeps later records from using
        // the promises again, since setting a value or taking the future twice would throw.
        bool               d_first = true;
        void publish(const kivl_RecordHandle &r, const kivl_Context &c) override
        {
            // The record is noted before the thread blocks, so r0 counts as published although
            // everything behind it is thrown away.
            kivl_TestObserver::publish(r, c);
            if (d_first) {
                d_first = false;
                d_entered.set_value();
                d_open.get_future().wait();
            }
        }
        using kivl_TestObserver::publish;
    } downstream;
    AsyncLogObserver async(&downstream);
    ASSERT_EQ(0, async.startPublicationThread());
    async.publish(makeRecord("r0"), kivl_Context());
    // Once this returns, r0 has left the queue and the publication thread is held, so nothing
    // drains while the next records are queued.
    downstream.d_entered.get_future().wait();
    for (const std::string &m : numbered(1, 11)) {
        async.publish(makeRecord(m), kivl_Context());
    }
    // `releaseRecords` has to join the publication thread, which is still held in r0. Called on
    // the test thread it would never return, because the gate is opened further down.
    std::thread releaser([&] { async.releaseRecords(); });
    // The stop request is queued once the discard flag is up.
    for (int i = 0; i < 10000000 && async.numQueued() != 11; ++i) {
        kyrmt::ThreadUtil::yield();
    }
    // Ten records, r1 to r10, and the stop request make 11. Opening the gate before this point
    // could let r1 be published.
    ASSERT_EQ(11, async.numQueued());
    downstream.d_open.set_value();
    releaser.join();
    EXPECT_EQ(1, downstream.numReleaseRecordsCalls());
    EXPECT_EQ(0, async.numQueued());

    async.publish(makeRecord("after"), kivl_Context());  // running again
    ASSERT_EQ(0, async.stopPublicationThread());
    // r1 to r10 are missing: they were discarded between r0 and the restart.
    EXPECT_EQ(std::vector<std::string>({"r0", "after"}), downstream.messages());
}

TEST(AsyncLogObserverTest, ReleaseRecordsWhileStoppedEmptiesTheQueue)
{
    kivl_TestObserver downstream;
    AsyncLogObserver  async(&downstream);
    async.publish(makeRecord("lost"), kivl_Context());
    async.releaseRecords();
    EXPECT_EQ(0, async.numQueued());
    EXPECT_EQ(1, downstream.numReleaseRecordsCalls());
    // Starting and stopping the thread now would publish "lost" if it were still queued.
    ASSERT_EQ(0, async.startPublicationThread());
    ASSERT_EQ(0, async.stopPublicationThread());
    EXPECT_EQ(0, downstream.numPublications());
}

}  // close unnamed namespace
