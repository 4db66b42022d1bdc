#include <sqei_event.h>

#include <sqei_eventtype.h>

#include <kuwb_blobutil.h>
#include <kuwb_pooledblobbufferfactory.h>
#include <kyrs_highresolutiontimer.h>

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace {

using sqei::Event;
using sqei::EventType;

std::string eventText(const Event &event)
{
    std::ostringstream out;
    out << event;
    return out.str();
}

TEST(SqeiEventType, Names)
{
    EXPECT_STREQ("UNDEFINED", EventType::toAscii(0));
    EXPECT_STREQ("SUBSCRIPTION_DATA", EventType::toAscii(1));
    EXPECT_STREQ("SERVICEOPEN_RESULT", EventType::toAscii(12));
    EXPECT_STREQ("SLOWCONSUMER_HIGHWATERMARK", EventType::toAscii(18));
    EXPECT_STREQ("UNSUBSCRIPTION_RESULT", EventType::toAscii(24));
    EXPECT_STREQ("(* UNKNOWN *)", EventType::toAscii(25));
    EXPECT_STREQ("(* UNKNOWN *)", EventType::toAscii(-1));
}

TEST(SqeiEvent, Construction)
{
    Event event;
    EXPECT_EQ(EventType::SQEI_UNDEFINED, event.type());
    EXPECT_EQ(-1, event.statusCode());
    EXPECT_EQ("", event.reason());
    EXPECT_EQ(sqeat::CorrelationId(std::int64_t(0)), event.correlationId());
    EXPECT_EQ(0, event.data().length());
    EXPECT_FALSE(event.correlationCallback());
    EXPECT_FALSE(event.completionCallback());
    EXPECT_EQ(0, event.firstMessageSeqNo());
    EXPECT_EQ(0, event.messageCount());
    EXPECT_EQ(0, event.creationTime());
    EXPECT_EQ(0, event.userInt());
    EXPECT_EQ("Event UNDEFINED", eventText(event));
}

TEST(SqeiEvent, Printing)
{
    kuwb::PooledBlobBufferFactory factory(64);
    kuwb::Blob                    data(&factory);
    data.setLength(120);

    Event event;
    event.setType(EventType::SQEI_SUBSCRIPTION_DATA);
    event.setData(data);
    EXPECT_EQ("Event SUBSCRIPTION_DATA [dataSize: 120]", eventText(event));
    event.setFirstMessageSeqNo(5);
    EXPECT_EQ("Event SUBSCRIPTION_DATA [dataSize: 120, firstMessageSeqNo: 5]",
              eventText(event));
    event.setType(EventType::SQEI_PUBLISHED_DATA);
    EXPECT_EQ("Event PUBLISHED_DATA [dataSize: 120]", eventText(event));

    const struct {
        EventType::Value type;
        const char      *text;
    } k_CASES[] = {
        {EventType::SQEI_ERROR, "Event ERROR [rc: -3]"},
        {EventType::SQEI_SUBSCRIPTION_RESULT,
         "Event SUBSCRIPTION_RESULT [correlationId: Handle: 9, rc: -3]"},
        {EventType::SQEI_SERVICEOPEN_RESULT,
         "Event SERVICEOPEN_RESULT [correlationId: Handle: 9, rc: -3]"},
        {EventType::SQEI_VOTINGSTATUS,
         "Event VOTINGSTATUS [groupName: grp, rc: -3]"},
        {EventType::SQEI_ELECTACTIVE, "Event ELECTACTIVE [groupName: grp, rc: -3]"},
        {EventType::SQEI_ELECTINACTIVE,
         "Event ELECTINACTIVE [groupName: grp, rc: -3]"},
        {EventType::SQEI_CONNECTION_REFUSED,
         "Event CONNECTION_REFUSED [reason: no room]"},
        {EventType::SQEI_DATA_LOST, "Event DATA_LOST [msgCount: 3]"},
        {EventType::SQEI_UNSUBSCRIPTION_RESULT, "Event UNSUBSCRIPTION_RESULT"},
        {EventType::SQEI_TIMEOUT, "Event TIMEOUT"},
        {EventType::Value(25), "Event (* UNKNOWN *)"},
    };
    Event filled;
    filled.setStatusCode(-3);
    filled.setCorrelationId(sqeat::CorrelationId(std::int64_t(9)));
    filled.setGroupName("grp");
    filled.setReason("no room");
    filled.setMessageCount(3);
    for (const auto &c : k_CASES) {
        filled.setType(c.type);
        EXPECT_EQ(c.text, eventText(filled)) << c.text;
    }
}

TEST(SqeiEvent, ResetCallsTheCompletionFirst)
{
    kuwb::PooledBlobBufferFactory factory(64);
    Event                         event;
    event.setType(EventType::SQEI_UNSUBSCRIPTION_RESULT);
    event.setStatusCode(0);
    event.setReason("r");
    event.setGroupName("g");
    event.setCorrelationId(sqeat::CorrelationId(std::int64_t(4)));
    kuwb::Blob data(&factory);
    data.setLength(10);
    event.setData(data);
    event.setCorrelationCallback(
        [](std::vector<sqeat::CorrelationId> *, const sqep::TopicBuffer &) {});
    event.setFirstMessageSeqNo(8);
    event.setMessageCount(2);
    event.setCreationTime(99);
    event.setUserInt(6);
    int  calls            = 0;
    bool sawFilledRecord  = false;
    event.setCompletionCallback([&] {
        ++calls;
        sawFilledRecord = event.type() == EventType::SQEI_UNSUBSCRIPTION_RESULT &&
                          event.data().length() == 10 && event.reason() == "r";
    });
    event.reset();
    EXPECT_EQ(1, calls);
    EXPECT_TRUE(sawFilledRecord);
    EXPECT_EQ(EventType::SQEI_UNDEFINED, event.type());
    EXPECT_EQ(-1, event.statusCode());
    EXPECT_EQ("", event.reason());
    EXPECT_EQ("", event.groupName());
    EXPECT_EQ(0, event.data().length());
    EXPECT_EQ(0, event.data().numBuffers());
    EXPECT_FALSE(event.correlationCallback());
    EXPECT_FALSE(event.completionCallback());
    EXPECT_EQ(0, event.firstMessageSeqNo());
    EXPECT_EQ(0, event.messageCount());
    EXPECT_EQ(0, event.creationTime());
    // Kept.
    EXPECT_EQ(sqeat::CorrelationId(std::int64_t(4)), event.correlationId());
    EXPECT_EQ(6, event.userInt());

    event.reset();  // empty completion: nothing to call
    EXPECT_EQ(1, calls);
}

TEST(SqeiEvent, PoolStampsAndReuses)
{
    sqei::EventPool    pool;
    const std::int64_t before = kyrs::HighResolutionTimer::nanoseconds();
    std::shared_ptr<Event> event = pool.getEvent();
    EXPECT_LE(before, event->creationTime());
    EXPECT_GE(kyrs::HighResolutionTimer::nanoseconds(), event->creationTime());
    int done = 0;
    event->setType(EventType::SQEI_ERROR);
    event->setCompletionCallback([&] { ++done; });
    Event *raw = event.get();
    event.reset();
    EXPECT_EQ(1, done);
    std::shared_ptr<Event> again = pool.getEvent();
    EXPECT_EQ(raw, again.get());
    EXPECT_EQ(EventType::SQEI_UNDEFINED, again->type());
    EXPECT_LT(0, again->creationTime());
}

}  // namespace
