/*
 * Exercises the session event queue through its public calls. A fixture owns the queue, a blob
 * factory and a log observer; the tests offer events, then compare the types, order and message
 * counts that come out. Log records and captured standard error are checked beside the events,
 * since crossing a limit can show in all three. Expected events are often drained with `popFront`,
 * which waits as long as needed, so a missing event makes a test hang instead of fail.
 */
#include <sqei_eventqueue.h>

#include <sqep_packetheader.h>
#include <sqep_protocolutil.h>
#include <sqep_topicbuffer.h>

#include <kivl_loggermanager.h>
#include <kivl_loggermanagerconfiguration.h>
#include <kivl_severity.h>
#include <kivl_testobserver.h>
#include <kuwb_blob.h>
#include <kuwb_blobutil.h>
#include <kuwb_pooledblobbufferfactory.h>

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace {

using sqei::Event;
using sqei::EventQueue;
using sqei::EventType;
using sqep::ProtocolUtil;

typedef EventQueue::EventPtr EventPtr;

// A data packet of `type` holding `numMessages` messages of 4 data bytes.
kuwb::Blob eventQueueTestPacket(kuwb::BlobBufferFactory *factory,
                                int                      numMessages,
                                int type = sqep::PacketType::e_SUBSCRIPTION_DATA)
{
    // A negative offset means the type has no place for data messages; 12 zero bytes then lead the
    // packet, so that it still carries message bytes which the queue must not count.
    const int   offset = ProtocolUtil::dataOffset(type);
    std::string bytes(std::size_t(offset < 0 ? 12 : offset), '\0');
    // Messages lie end to end, each a topic header with its data length set to 4 and then "abcd".
    // Two messages make a packet of offset + 2 * (header length + 4) bytes.
    for (int i = 0; i < numMessages; ++i) {
        sqep::TopicBuffer topic;
        topic.reset(7);
        std::string header(topic.data(), std::size_t(topic.headerLength()));
        ProtocolUtil::setDataLength(&header[0], 4);
        bytes += header + "abcd";
    }
    // The packet header goes in last because its length covers the messages too. Only the first 8
    // bytes are replaced; the rest of the leading part stays zero.
    sqep::PacketHeader header(type);
    header.setLength(std::uint32_t(bytes.size()));
    bytes.replace(0, 8, header.data(), 8);
    kuwb::Blob blob(factory);
    kuwb::BlobUtil::appendBytes(&blob, bytes.data(), int(bytes.size()));
    return blob;
}

// Gives each test a new queue, so connection state, limits and lost-message counts do not carry
// over between tests.
class EventQueueTest : public ::testing::Test {
  protected:
    EventQueueTest()
    : d_factory(64)
    , d_manager(&d_observer, levels())
    {
    }

    static kivl_LoggerManagerConfiguration levels()
    {
        kivl_LoggerManagerConfiguration result;
        // TRACE lets debug records through to the observer; the shutdown test reads one of them.
        result.setDefaultThresholdLevels(kivl_Severity::e_TRACE,
                                         kivl_Severity::e_TRACE, 0, 0);
        return result;
    }

    EventPtr make(EventType::Value type)
    {
        EventPtr event = d_queue.getEvent();
        event->setType(type);
        return event;
    }

    // The message count matters only if the event is dropped, when it is added to the reported
    // loss. A stored event counts as one against the limits, however many messages it holds.
    EventPtr data(int numMessages = 1)
    {
        EventPtr event = make(EventType::SQEI_SUBSCRIPTION_DATA);
        event->setData(eventQueueTestPacket(&d_factory, numMessages));
        return event;
    }

    bool push(EventType::Value type) { return d_queue.pushBack(make(type)); }

    // The records of "SQE.I.EVTQ" of at least `severity` since the last
    // call.
    std::vector<std::string> records(kivl_Severity::Level severity)
    {
        std::vector<std::string> result;
        for (const auto &p : d_observer.publications()) {
            // A smaller number is a more severe level, so asking for e_WARN also returns errors.
            if (p.category == "SQE.I.EVTQ" && p.severity <= severity) {
                result.push_back(p.message);
            }
        }
        // Clears the records that did not match as well, so a call with e_TRACE whose result is
        // ignored serves to discard everything logged so far.
        d_observer.clear();
        return result;
    }

    // The types of the next `n` removals.
    std::vector<int> pop(int n)
    {
        std::vector<int> result;
        for (int i = 0; i < n; ++i) {
            // Blocks when fewer than `n` events can be had, so callers must ask for no more than
            // they expect, counting events the queue makes itself.
            result.push_back(d_queue.popFront()->type());
        }
        return result;
    }

    // The order of these members matters: the manager is given the observer's address, and
    // destruction runs backwards, so the queue goes first, while the logging objects and the
    // factory behind its packets still exist.
    kuwb::PooledBlobBufferFactory d_factory;
    kivl_TestObserver             d_observer;
    kivl_LoggerManager            d_manager;
    EventQueue                    d_queue;
};

TEST_F(EventQueueTest, RefusesTypesItMakesItself)
{
    // The last entry, 25, is one past the highest type and checks that a number without a name is
    // refused and logged too.
    const EventType::Value refused[] = {
        EventType::SQEI_UNDEFINED,
        EventType::SQEI_TIMEOUT,
        EventType::SQEI_PUBLISHED_DATA,
        EventType::SQEI_SLOWCONSUMER_NORMAL,
        EventType::SQEI_SLOWCONSUMER_HIGHWATERMARK,
        EventType::SQEI_SLOWCONSUMER_QUEUEFULL,
        EventType::Value(25)};
    for (EventType::Value type : refused) {
        EXPECT_FALSE(push(type)) << type;
        const std::vector<std::string> errors = records(kivl_Severity::e_ERROR);
        ASSERT_EQ(1u, errors.size()) << type;
        if (EventType::SQEI_UNDEFINED == type) {
            EXPECT_EQ("Attempt to queue uninitialized event!", errors[0]);
        }
        else {
            EXPECT_EQ(std::string("Event with type ") +
                          EventType::toAscii(type) + " can't be queued",
                      errors[0]);
        }
    }
    EXPECT_FALSE(d_queue.pushBack(EventPtr()));
    // A time-out after 1 ms shows that none of the refused events was stored.
    EXPECT_EQ(EventType::SQEI_TIMEOUT,
              d_queue.timedPopFront(kyrs::TimeInterval(0, 1000000))->type());
}

TEST_F(EventQueueTest, ConnectionStateFilter)
{
    // Each case lists offers and whether each is stored. From the initial state a loss is refused,
    // but CONNECTED or RESUMED is taken; a repeated CONNECTED or CONNECTION_LOST is refused; after
    // a loss, RECONNECTED or CONNECTED is taken again. The shutdown case stores nothing, so its
    // expected list is empty.
    const struct {
        std::vector<EventType::Value> offers;
        std::vector<bool>             stored;
    } cases[] = {
        {{EventType::SQEI_CONNECTION_LOST}, {false}},
        {{EventType::SQEI_CONNECTED, EventType::SQEI_CONNECTED}, {true, false}},
        {{EventType::SQEI_CONNECTED, EventType::SQEI_CONNECTION_LOST,
          EventType::SQEI_RECONNECTED},
         {true, true, true}},
        {{EventType::SQEI_RESUMED, EventType::SQEI_CONNECTION_LOST,
          EventType::SQEI_CONNECTION_LOST, EventType::SQEI_CONNECTED},
         {true, true, false, true}},
        {{EventType::SQEI_SESSION_SHUTDOWN, EventType::SQEI_CONNECTED,
          EventType::SQEI_SESSION_SHUTDOWN},
         {false, false, false}},
    };
    for (const auto &c : cases) {
        // Needed before each case because the filter remembers the state the previous case ended
        // in.
        d_queue.reset();
        std::vector<int> expected;
        for (std::size_t i = 0; i < c.offers.size(); ++i) {
            EXPECT_EQ(c.stored[i], push(c.offers[i])) << i;
            if (c.stored[i]) {
                expected.push_back(c.offers[i]);
            }
        }
        EXPECT_EQ(expected, pop(int(expected.size())));
    }
}

TEST_F(EventQueueTest, ShutdownComesAfterWhatWasQueuedThenAnswersEveryRemoval)
{
    // Stored before the shutdown: a control event, data, a result and a
    // loss (the queue full at one event).
    d_queue.configure(1, 5, 1);
    ASSERT_TRUE(push(EventType::SQEI_CONNECTION_REFUSED));
    ASSERT_TRUE(d_queue.pushBack(data()));
    ASSERT_FALSE(d_queue.pushBack(data(3)));
    ASSERT_TRUE(push(EventType::SQEI_SUBSCRIPTION_RESULT));
    records(kivl_Severity::e_TRACE);
    // False here only says that the event itself was not stored; the stream has still ended, as
    // the next offers show.
    EXPECT_FALSE(push(EventType::SQEI_SESSION_SHUTDOWN));

    // Refused once shut down.
    EXPECT_FALSE(push(EventType::SQEI_ERROR));
    EXPECT_FALSE(d_queue.pushBack(data()));
    records(kivl_Severity::e_TRACE);
    EXPECT_FALSE(push(EventType::SQEI_SESSION_SHUTDOWN));
    const std::vector<std::string> debug = records(kivl_Severity::e_DEBUG);
    ASSERT_FALSE(debug.empty());
    EXPECT_EQ(0u, debug.back().find("Dropping event ")) << debug.back();

    // The control event comes first, then the data queue in order. The loss of 3 messages is
    // reported once that queue is empty, and only then does the shutdown appear.
    EXPECT_EQ((std::vector<int>{EventType::SQEI_CONNECTION_REFUSED,
                                EventType::SQEI_SUBSCRIPTION_DATA,
                                EventType::SQEI_SUBSCRIPTION_RESULT,
                                EventType::SQEI_DATA_LOST,
                                EventType::SQEI_SESSION_SHUTDOWN}),
              pop(5));
    EXPECT_EQ(0u, d_queue.numDataEvents());
    // Both pointers are held until the comparison, so the pool cannot reuse the first event for
    // the second, and different addresses prove that each removal makes its own.
    EventPtr first  = d_queue.popFront();
    EventPtr second = d_queue.timedPopFront(kyrs::TimeInterval(0, 1000));
    EXPECT_EQ(EventType::SQEI_SESSION_SHUTDOWN, first->type());
    EXPECT_EQ(EventType::SQEI_SESSION_SHUTDOWN, second->type());
    EXPECT_NE(first.get(), second.get());

    // A reset is what lets a shut-down queue accept events again.
    d_queue.reset();
    EXPECT_TRUE(push(EventType::SQEI_CONNECTED));
    EXPECT_EQ(EventType::SQEI_CONNECTED, d_queue.popFront()->type());
}

TEST_F(EventQueueTest, ShutdownWakesEveryWaiter)
{
    // Each thread writes its own element of `types`, and the vector is read only after the joins,
    // so no lock is needed. A consumer that starts after the push still gets the shutdown, because
    // that answer persists.
    std::vector<std::thread> consumers;
    std::vector<int>         types(3, -1);
    for (int i = 0; i < 3; ++i) {
        consumers.emplace_back(
            [this, &types, i] { types[i] = d_queue.popFront()->type(); });
    }
    push(EventType::SQEI_SESSION_SHUTDOWN);
    for (std::thread &t : consumers) {
        t.join();
    }
    EXPECT_EQ(std::vector<int>(3, EventType::SQEI_SESSION_SHUTDOWN), types);
}

TEST_F(EventQueueTest, ControlEventsAreServedFirst)
{
    for (int i = 0; i < 10; ++i) {
        ASSERT_TRUE(d_queue.pushBack(data()));
    }
    ASSERT_TRUE(push(EventType::SQEI_CONNECTED));
    ASSERT_TRUE(push(EventType::SQEI_CONNECTION_LOST));
    ASSERT_TRUE(push(EventType::SQEI_SUBSCRIPTION_RESULT));
    ASSERT_TRUE(push(EventType::SQEI_UNSUBSCRIPTION_RESULT));
    EXPECT_EQ(10u, d_queue.numDataEvents());  // results are not counted

    // Results travel in the data queue, so they stay behind the 10 data events offered earlier,
    // while the two connection events overtake all of them: 2 + 10 + 2 = 14 removals.
    std::vector<int> expected = {EventType::SQEI_CONNECTED,
                                 EventType::SQEI_CONNECTION_LOST};
    expected.insert(expected.end(), 10, EventType::SQEI_SUBSCRIPTION_DATA);
    expected.push_back(EventType::SQEI_SUBSCRIPTION_RESULT);
    expected.push_back(EventType::SQEI_UNSUBSCRIPTION_RESULT);
    EXPECT_EQ(expected, pop(14));
    EXPECT_EQ(0u, d_queue.numDataEvents());
}

TEST_F(EventQueueTest, WatermarksWithTheDefaults)
{
    testing::internal::CaptureStderr();
    // Stops one short of the high watermark of 500 to show that nothing is raised before it is
    // reached.
    for (int i = 1; i <= 499; ++i) {
        ASSERT_TRUE(d_queue.pushBack(data()));
    }
    EXPECT_EQ("", testing::internal::GetCapturedStderr());
    testing::internal::CaptureStderr();
    records(kivl_Severity::e_TRACE);
    ASSERT_TRUE(d_queue.pushBack(data()));  // the 500th
    std::string alarm = testing::internal::GetCapturedStderr();
    EXPECT_EQ(0u, alarm.find("RUZIDUVO [DATA_QUEUE::HIGH_WATERMARK]: MBUS "
                             "DataQueue has reached the high watermark "
                             "threshold [highWatermark: 500, maxSize: 5000, "
                             "oldest item is "))
        << alarm;
    EXPECT_EQ(" old]\n", alarm.substr(alarm.size() - 6));
    std::vector<std::string> warn = records(kivl_Severity::e_WARN);
    ASSERT_EQ(1u, warn.size());
    // The log record carries the same text as the alarm, without the final newline.
    EXPECT_EQ(alarm.substr(0, alarm.size() - 1), warn[0]);

    testing::internal::CaptureStderr();
    // Between the two limits the high-watermark alarm is not repeated for each further event.
    for (int i = 501; i <= 4999; ++i) {
        ASSERT_TRUE(d_queue.pushBack(data()));
    }
    EXPECT_EQ("", testing::internal::GetCapturedStderr());
    testing::internal::CaptureStderr();
    records(kivl_Severity::e_TRACE);
    ASSERT_TRUE(d_queue.pushBack(data()));  // the 5000th is still stored
    alarm = testing::internal::GetCapturedStderr();
    EXPECT_EQ(0u, alarm.find("RUZIDUVO [DATA_QUEUE::FULL]: MBUS DataQueue is "
                             "full [maxSize: 5000, oldest item is "))
        << alarm;
    const std::string tail =
        " old]: MBUS messages will be DROPPED (possible reason: the client is "
        "too slow to read/process messages, or is hung).\n";
    EXPECT_EQ(tail, alarm.substr(alarm.size() - tail.size()));
    std::vector<std::string> errors = records(kivl_Severity::e_ERROR);
    ASSERT_EQ(2u, errors.size());
    EXPECT_EQ("SlowConsumer: DataQueue is full.", errors[0]);
    EXPECT_EQ(5000u, d_queue.numDataEvents());

    testing::internal::CaptureStderr();
    // The event that reached the maximum was stored; this one, the 5001st, is the first to be
    // dropped.
    EXPECT_FALSE(d_queue.pushBack(data()));  // dropped, no further alarm
    EXPECT_EQ("", testing::internal::GetCapturedStderr());
    EXPECT_EQ(5000u, d_queue.numDataEvents());

    EXPECT_EQ((std::vector<int>{EventType::SQEI_SLOWCONSUMER_HIGHWATERMARK,
                                EventType::SQEI_SLOWCONSUMER_QUEUEFULL}),
              pop(2));

    // Draining: silent at 500, back to normal at 200, served first.
    records(kivl_Severity::e_TRACE);
    // Removing 4800 of 5000 leaves exactly 200, the low watermark. Until then each removal must
    // yield data, so an early NORMAL event would fail the check.
    for (int i = 0; i < 4800; ++i) {
        ASSERT_EQ(EventType::SQEI_SUBSCRIPTION_DATA,
                  d_queue.popFront()->type())
            << i;
    }
    EXPECT_EQ(200u, d_queue.numDataEvents());
    warn = records(kivl_Severity::e_WARN);
    ASSERT_EQ(1u, warn.size());
    EXPECT_EQ("SlowConsumer: DataQueue is back to normal.", warn[0]);
    EXPECT_EQ(EventType::SQEI_SLOWCONSUMER_NORMAL, d_queue.popFront()->type());
    // The dropped event's message is reported behind the remaining 200.
    std::vector<int> expected(200, EventType::SQEI_SUBSCRIPTION_DATA);
    expected.push_back(EventType::SQEI_DATA_LOST);
    EXPECT_EQ(expected, pop(201));
}

TEST_F(EventQueueTest, DropsAreReportedByOneDataLost)
{
    // With these limits the second data event reaches the high watermark and the third fills the
    // queue, so the drops begin with the fourth.
    d_queue.configure(1, 2, 3);
    EXPECT_EQ("DataQueue configured [low: 1, high: 2, max: 3]",
              records(kivl_Severity::e_INFO).at(0));
    testing::internal::CaptureStderr();
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(d_queue.pushBack(data()));
    }
    EXPECT_FALSE(d_queue.pushBack(data(2)));
    EXPECT_FALSE(d_queue.pushBack(data(5)));
    EXPECT_FALSE(d_queue.pushBack(data(1)));
    // Holds 4 messages in a packet of another type, so its drop adds nothing: the loss stays 2 + 5
    // + 1 = 8.
    EventPtr other = make(EventType::SQEI_SUBSCRIPTION_DATA);
    other->setData(eventQueueTestPacket(&d_factory, 4,
                                        sqep::PacketType::e_RESPONSE));
    EXPECT_FALSE(d_queue.pushBack(other));  // not a data packet: counts 0
    testing::internal::GetCapturedStderr();

    EXPECT_EQ((std::vector<int>{EventType::SQEI_SLOWCONSUMER_HIGHWATERMARK,
                                EventType::SQEI_SLOWCONSUMER_QUEUEFULL}),
              pop(2));
    // Starting from 3 data events, the second removal leaves 1, the low watermark. NORMAL then
    // enters the control queue and overtakes the last data event; the loss follows when both
    // queues are empty.
    std::vector<EventPtr> events;
    for (int i = 0; i < 5; ++i) {
        events.push_back(d_queue.popFront());
    }
    // Back to normal once the count falls to the low watermark of 1.
    EXPECT_EQ(EventType::SQEI_SUBSCRIPTION_DATA, events[0]->type());
    EXPECT_EQ(EventType::SQEI_SUBSCRIPTION_DATA, events[1]->type());
    EXPECT_EQ(EventType::SQEI_SLOWCONSUMER_NORMAL, events[2]->type());
    EXPECT_EQ(EventType::SQEI_SUBSCRIPTION_DATA, events[3]->type());
    EXPECT_EQ(EventType::SQEI_DATA_LOST, events[4]->type());
    EXPECT_EQ(8, events[4]->messageCount());
    // The time-out shows that reporting the loss also cleared its count.
    EXPECT_EQ(EventType::SQEI_TIMEOUT,
              d_queue.timedPopFront(kyrs::TimeInterval(0, 1000))->type());
}

TEST_F(EventQueueTest, HighWatermarkAboveTheMaximumRaisesNothing)
{
    // The count peaks at 3 and cannot reach 10, and this test expects no alarm for the full queue
    // either. Any slow-consumer event would displace an entry in the removals below.
    d_queue.configure(1, 10, 3);
    testing::internal::CaptureStderr();
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(d_queue.pushBack(data()));
    }
    EXPECT_FALSE(d_queue.pushBack(data(3)));
    EXPECT_EQ("", testing::internal::GetCapturedStderr());
    std::vector<int> expected(3, EventType::SQEI_SUBSCRIPTION_DATA);
    expected.push_back(EventType::SQEI_DATA_LOST);
    EXPECT_EQ(expected, pop(4));
}

TEST_F(EventQueueTest, PurgeAndReset)
{
    d_queue.configure(0, 2, 3);
    testing::internal::CaptureStderr();
    ASSERT_TRUE(d_queue.pushBack(data()));
    // The result sits between data events but does not count towards the maximum, so the third
    // data event still fits.
    ASSERT_TRUE(push(EventType::SQEI_SUBSCRIPTION_RESULT));
    ASSERT_TRUE(d_queue.pushBack(data()));
    ASSERT_TRUE(d_queue.pushBack(data()));
    EXPECT_FALSE(d_queue.pushBack(data(2)));
    testing::internal::GetCapturedStderr();
    EXPECT_EQ((std::vector<int>{EventType::SQEI_SLOWCONSUMER_HIGHWATERMARK,
                                EventType::SQEI_SLOWCONSUMER_QUEUEFULL}),
              pop(2));
    d_queue.purgeDataEvents();
    EXPECT_EQ(0u, d_queue.numDataEvents());
    // The result stays; the loss is still reported; no slow-consumer event.
    EXPECT_EQ((std::vector<int>{EventType::SQEI_SUBSCRIPTION_RESULT,
                                EventType::SQEI_DATA_LOST}),
              pop(2));

    ASSERT_TRUE(push(EventType::SQEI_CONNECTED));
    testing::internal::CaptureStderr();
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(d_queue.pushBack(data()));
    }
    EXPECT_FALSE(d_queue.pushBack(data(4)));
    testing::internal::GetCapturedStderr();
    // Also discards the CONNECTED event and the slow-consumer events just raised, so the loss is
    // the first thing removed.
    d_queue.reset();
    EXPECT_EQ(0u, d_queue.numDataEvents());
    EXPECT_FALSE(push(EventType::SQEI_CONNECTION_LOST));  // initial again
    EventPtr lost = d_queue.popFront();
    EXPECT_EQ(EventType::SQEI_DATA_LOST, lost->type());
    // Only the 4 messages dropped since the last report; the earlier 2 were already delivered.
    EXPECT_EQ(4, lost->messageCount());
}

TEST_F(EventQueueTest, TimedPopFrontTimesOutWithoutRemoving)
{
    const std::int64_t before = kyrs::HighResolutionTimer::nanoseconds();
    EventPtr event = d_queue.timedPopFront(kyrs::TimeInterval(0, 100000000));
    const std::int64_t waited = kyrs::HighResolutionTimer::nanoseconds() - before;
    EXPECT_EQ(EventType::SQEI_TIMEOUT, event->type());
    // Asks for 90 ms of the 100 ms, leaving room for clock and timer differences.
    EXPECT_GE(waited, 90000000);
    ASSERT_TRUE(push(EventType::SQEI_ERROR));
    EXPECT_EQ(EventType::SQEI_ERROR,
              d_queue.timedPopFront(kyrs::TimeInterval(0, 100000000))->type());
}

TEST_F(EventQueueTest, ProducersAndAConsumer)
{
    d_queue.configure(10, 20, 40);
    // Each event carries one message, so events received plus messages lost must reach 3 * 300 =
    // 900.
    const int k_PRODUCERS = 3, k_EACH = 300;
    testing::internal::CaptureStderr();
    std::vector<std::thread> producers;
    std::atomic<int>         stored(0);
    for (int p = 0; p < k_PRODUCERS; ++p) {
        producers.emplace_back([&] {
            for (int i = 0; i < k_EACH; ++i) {
                EventPtr event = make(EventType::SQEI_SUBSCRIPTION_DATA);
                event->setData(eventQueueTestPacket(&d_factory, 1));
                stored += d_queue.pushBack(event) ? 1 : 0;
            }
        });
    }
    int received = 0, lost = 0;
    // Slow-consumer events are taken but not counted. The loop can finish because each event
    // offered is either stored or shows up in a later loss report.
    while (received + lost < k_PRODUCERS * k_EACH) {
        EventPtr event = d_queue.popFront();
        if (EventType::SQEI_SUBSCRIPTION_DATA == event->type()) {
            ++received;
        }
        else if (EventType::SQEI_DATA_LOST == event->type()) {
            lost += event->messageCount();
        }
    }
    // Joining first makes `stored` final and ensures that no producer can still write an alarm
    // when the capture ends.
    for (std::thread &t : producers) {
        t.join();
    }
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(stored.load(), received);
    EXPECT_EQ(k_PRODUCERS * k_EACH - stored.load(), lost);
}

}  // namespace
