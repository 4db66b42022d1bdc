#include <sqei_brokersession.h>

#include <sqei_brokersessiontest.t.h>

#include <sqep_brokermsgconnect.h>
#include <sqep_brokermsgcontrol.h>
#include <sqep_brokermsgenum.h>
#include <sqep_brokermsgservice.h>

#include <kivl_loggermanager.h>
#include <kivl_loggermanagerconfiguration.h>
#include <kivl_severity.h>
#include <kivl_testobserver.h>
#include <kuwb_pooledblobbufferfactory.h>

#include <sqeat_topicutil.h>
#include <sqep_protocolutil.h>

#include <kofber_berdecoder.h>
#include <kuwb_inblobstreambuf.h>
#include <kyrs_assert.h>

#include <gtest/gtest.h>

#include <thread>

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

namespace {

namespace msg = sqep_brokermsg;

int &serviceTestViolations()
{
    static int count = 0;
    return count;
}

void serviceTestRecord(const char *, const char *, int)
{
    ++serviceTestViolations();
}
using sqei::BrokerSession;
using sqei::BrokerSessionConfig;
using sqei::EventType;
using sqei_test::RecordingChannel;
using sqep::PacketType;

// How the callbacks of one test's requests ended.
class Endings {
  public:
    BrokerSession::ResponseCallback callback(int tag)
    {
        return [this, tag](BrokerSession::ResponseCode code,
                           const sqep::PacketHeader   &header,
                           const void                 *response) {
            std::lock_guard<std::mutex> guard(d_lock);
            d_endings.push_back({tag, code, header.type(), response != nullptr});
            d_condition.notify_all();
        };
    }

    struct Ending {
        int  tag;
        int  code;
        int  type;
        bool hasResponse;
        bool operator==(const Ending &o) const
        {
            return tag == o.tag && code == o.code && type == o.type &&
                   hasResponse == o.hasResponse;
        }
    };

    // Waits (bounded) until `n` endings are known.
    std::vector<Ending> wait(std::size_t n)
    {
        std::unique_lock<std::mutex> guard(d_lock);
        d_condition.wait_for(guard, std::chrono::seconds(10),
                             [&] { return d_endings.size() >= n; });
        return d_endings;
    }

  private:
    std::mutex              d_lock;
    std::condition_variable d_condition;
    std::vector<Ending>     d_endings;
};

std::ostream &operator<<(std::ostream &s, const Endings::Ending &e)
{
    return s << "{" << e.tag << ", " << e.code << ", " << e.type << ", "
             << e.hasResponse << "}";
}

class BrokerSessionTest : public ::testing::Test {
  protected:
    BrokerSessionTest()
    : d_factory(128)
    , d_manager(&d_observer, levels())
    {
        d_config.requestTimeout = kyrs::TimeInterval(30, 0);
        d_config.stopTimeout    = kyrs::TimeInterval(0, 50000000);
    }

    static kivl_LoggerManagerConfiguration levels()
    {
        kivl_LoggerManagerConfiguration result;
        result.setDefaultThresholdLevels(kivl_Severity::e_TRACE,
                                         kivl_Severity::e_TRACE, 0, 0);
        return result;
    }

    void make(const BrokerSession::EventHandler &handler = {})
    {
        d_session = std::make_unique<BrokerSession>(handler, &d_factory,
                                                    d_config);
        ASSERT_EQ(0, d_session->start());
    }

    // The records of "SQE.I.SESSION" of exactly `severity` since the last
    // call.
    std::vector<std::string> records(kivl_Severity::Level severity)
    {
        std::vector<std::string> result;
        for (const auto &p : d_observer.publications()) {
            if (p.category == "SQE.I.SESSION" && p.severity == severity) {
                result.push_back(p.message);
            }
        }
        return result;
    }

    bool logged(kivl_Severity::Level severity, const std::string &prefix)
    {
        for (const std::string &r : records(severity)) {
            if (0 == r.find(prefix)) {
                return true;
            }
        }
        return false;
    }

    int nextType()
    {
        return d_session->nextEvent(kyrs::TimeInterval(0, 1000000))->type();
    }

    void feed(const std::string &bytes)
    {
        d_session->processPacket(sqei_test::blobOf(&d_factory, bytes));
    }

    std::string serviceOpenResponse(int requestId)
    {
        msg::ServiceOpenResponse response;
        response.requestId() = requestId;
        return sqei_test::controlPacket(PacketType::e_SERVICEOPEN_RSP,
                                        response);
    }

    void sendServiceOpen(int id, const BrokerSession::ResponseCallback &cb,
                         kyrs::TimeInterval timeout = kyrs::TimeInterval(60, 0))
    {
        msg::ServiceOpenRequest request;
        request.requestId() = id;
        d_session->sendRequest(PacketType::e_SERVICEOPEN_REQ, "ServiceOpen",
                               request, id, cb, timeout,
                               kivl_Severity::e_INFO,
                               PacketType::e_SERVICEOPEN_RSP);
    }

    void connect(bool persistent = false)
    {
        msg::ConnectResponse response;
        if (persistent) {
            response.persistentState().emplace();
        }
        d_session->channelUp(&d_channel, response);
    }

    kuwb::PooledBlobBufferFactory  d_factory;
    kivl_TestObserver              d_observer;
    kivl_LoggerManager             d_manager;
    BrokerSessionConfig            d_config;
    RecordingChannel               d_channel;
    Endings                        d_endings;  // outlives the session
    std::unique_ptr<BrokerSession> d_session;
};

TEST_F(BrokerSessionTest, ConnectionEvents)
{
    make();
    connect();
    EXPECT_EQ(EventType::SQEI_CONNECTED, nextType());
    EXPECT_TRUE(logged(kivl_Severity::e_INFO,
                       "Channel is SET [wasOnceConnected: no, "
                       "hasPersistentState: no]"));
    d_session->channelDown();
    EXPECT_EQ(EventType::SQEI_CONNECTION_LOST, nextType());
    EXPECT_FALSE(d_session->hasChannel());
    connect();
    EXPECT_EQ(EventType::SQEI_RECONNECTED, nextType());
    EXPECT_EQ(EventType::SQEI_TIMEOUT, nextType());

    msg::ErrorInfo error;
    error.errorMessage() = "go away";
    d_session->connectionRefused(error);
    std::shared_ptr<sqei::Event> refused =
        d_session->nextEvent(kyrs::TimeInterval(0, 1000000));
    EXPECT_EQ(EventType::SQEI_CONNECTION_REFUSED, refused->type());
    EXPECT_EQ("go away", refused->reason());
}

TEST_F(BrokerSessionTest, PersistentFirstConnectionResumes)
{
    make();
    connect(true);
    EXPECT_EQ(EventType::SQEI_RESUMED, nextType());
    d_session->channelDown();
    EXPECT_EQ(EventType::SQEI_CONNECTION_LOST, nextType());
    connect(true);
    EXPECT_EQ(EventType::SQEI_RECONNECTED, nextType());
}

TEST_F(BrokerSessionTest, ResponseEndsTheRequestOnce)
{
    make();
    connect();
    Endings &endings = d_endings;
    sendServiceOpen(1, endings.callback(1));
    EXPECT_EQ(std::vector<int>{PacketType::e_SERVICEOPEN_REQ},
              d_channel.writtenTypes());
    EXPECT_TRUE(logged(kivl_Severity::e_INFO, "Requesting ServiceOpen (1->): "));
    feed(serviceOpenResponse(1));
    EXPECT_EQ((std::vector<Endings::Ending>{
                  {1, BrokerSession::RESPONSE, PacketType::e_SERVICEOPEN_RSP,
                   true}}),
              endings.wait(1));
    EXPECT_TRUE(logged(kivl_Severity::e_INFO, "Received ServiceOpen (1<-): "));
    EXPECT_EQ(0u, d_session->numPendingRequests());

    d_session->requestTimedOut(1);  // fires just after the response
    EXPECT_TRUE(logged(kivl_Severity::e_DEBUG,
                       "Request timed out after being processed "
                       "[requestId: 1]"));
    feed(serviceOpenResponse(1));  // a second answer
    EXPECT_TRUE(logged(kivl_Severity::e_DEBUG,
                       "Received a response for a non existent request "
                       "[requestId: 1]"));
    EXPECT_EQ(1u, endings.wait(1).size());
}

TEST_F(BrokerSessionTest, TimeOutThenLateResponse)
{
    make();
    connect();
    Endings &endings = d_endings;
    sendServiceOpen(7, endings.callback(7), kyrs::TimeInterval(0, 2000000));
    EXPECT_EQ((std::vector<Endings::Ending>{
                  {7, BrokerSession::TIMEOUT, 0, false}}),
              endings.wait(1));
    EXPECT_TRUE(logged(kivl_Severity::e_ERROR,
                       "Request has timed out [requestId: 7]"));
    feed(serviceOpenResponse(7));
    EXPECT_TRUE(logged(kivl_Severity::e_DEBUG,
                       "Received a response for a non existent request "
                       "[requestId: 7]"));
    EXPECT_EQ(1u, endings.wait(1).size());
}

TEST_F(BrokerSessionTest, AnswerOfAnotherTypeIsNotTakenForTheResponse)
{
    make();
    connect();
    Endings &endings = d_endings;
    sendServiceOpen(3, endings.callback(3));
    msg::SubscribeResponse wrong;
    wrong.requestId() = 3;
    feed(sqei_test::controlPacket(PacketType::e_SUBSCRIBE_RSP, wrong));
    EXPECT_EQ(1u, d_session->numPendingRequests());
    EXPECT_TRUE(logged(kivl_Severity::e_ERROR,
                       "Received a response of an unexpected type "
                       "[requestId: 3"));
    d_session->requestTimedOut(3);
    EXPECT_EQ((std::vector<Endings::Ending>{
                  {3, BrokerSession::TIMEOUT, 0, false}}),
              endings.wait(1));
}

TEST_F(BrokerSessionTest, ChannelDownAndStopEndPendingRequests)
{
    make();
    connect();
    Endings &endings = d_endings;
    for (int id = 1; id <= 3; ++id) {
        sendServiceOpen(id, endings.callback(id));
    }
    d_session->channelDown();
    std::vector<Endings::Ending> ended = endings.wait(3);
    ASSERT_EQ(3u, ended.size());
    for (const Endings::Ending &e : ended) {
        EXPECT_EQ(BrokerSession::CHANNEL_DOWN, e.code);
        EXPECT_FALSE(e.hasResponse);
    }
    feed(serviceOpenResponse(2));
    EXPECT_TRUE(logged(kivl_Severity::e_DEBUG,
                       "Received a response for a non existent request "
                       "[requestId: 2]"));

    connect();
    sendServiceOpen(4, endings.callback(4));
    sendServiceOpen(4, endings.callback(5));  // replaces the first
    EXPECT_EQ(1u, d_session->numPendingRequests());
    d_session->stop();  // broker silent: bounded wait
    ended = endings.wait(4);
    ASSERT_EQ(4u, ended.size());
    EXPECT_EQ((Endings::Ending{5, BrokerSession::CANCELED, 0, false}),
              ended[3]);
    EXPECT_TRUE(logged(kivl_Severity::e_WARN,
                       "Timeout while waiting for disconnect Response"));
}

TEST_F(BrokerSessionTest, WriteResults)
{
    make();
    connect();
    msg::Disconnect disconnect;
    disconnect.makeDisconnectRequest();
    d_channel.d_writeCategory = moxsc::Status::e_LIMIT;
    EXPECT_EQ(0, d_session->sendPacket(PacketType::e_DISCONNECT_REQ,
                                       disconnect, "Disconnect"));
    EXPECT_EQ(0, d_channel.d_numClosed.load());
    EXPECT_TRUE(records(kivl_Severity::e_ERROR).empty());
    EXPECT_TRUE(logged(kivl_Severity::e_INFO, "Sending Disconnect"));

    d_channel.d_writeCategory = moxsc::Status::e_CONNECTION;
    EXPECT_EQ(-1, d_session->sendPacket(PacketType::e_DISCONNECT_REQ,
                                        disconnect));
    EXPECT_EQ(1, d_channel.d_numClosed.load());
    EXPECT_TRUE(logged(kivl_Severity::e_ERROR,
                       "Failed writting to the channel: [status: CONNECTION]"));

    // A refused request write stays registered.
    Endings &endings = d_endings;
    sendServiceOpen(9, endings.callback(9));
    EXPECT_EQ(1u, d_session->numPendingRequests());
    EXPECT_EQ(2, d_channel.d_numClosed.load());
}

TEST_F(BrokerSessionTest, RequestRecordsListTwentyItems)
{
    make();
    connect();
    msg::UrlSubscribeRequest request;
    for (int i = 0; i < 25; ++i) {
        msg::TopicSubscription s;
        s.subscriptionId() = i;
        s.topic()          = "//kvo/mbus/#42";
        request.subscriptions().push_back(s);
    }
    Endings &endings = d_endings;
    d_session->sendRequest(PacketType::e_URLSUBSCRIBE_REQ, "Subscription",
                           request, 1, endings.callback(1),
                           d_config.requestTimeout, kivl_Severity::e_INFO,
                           PacketType::e_SUBSCRIBE_RSP);
    std::string text;
    for (const std::string &r : records(kivl_Severity::e_INFO)) {
        if (0 == r.find("\n    [subscriptionId: 0")) {
            text = r;
        }
    }
    std::size_t lines = 0;
    for (std::size_t at = text.find("[subscriptionId: "); at != std::string::npos;
         at = text.find("[subscriptionId: ", at + 1)) {
        ++lines;
    }
    EXPECT_EQ(20u, lines) << text;
    EXPECT_NE(std::string::npos, text.find("\n    [ ... 5 more items.]"));

    // A resubscribe answer completes a subscription request too.
    msg::SubscribeResponse response;
    response.requestId() = 1;
    feed(sqei_test::controlPacket(PacketType::e_RESUBSCRIBE_RSP, response));
    EXPECT_EQ(BrokerSession::RESPONSE, endings.wait(1).at(0).code);
}

TEST_F(BrokerSessionTest, PersistentDataRecordsSequenceNumbers)
{
    d_config.usePersistence     = true;
    d_config.maxUnackedMessages = 4;
    make();
    feed(sqei_test::dataPacket(PacketType::e_PERSISTENT_SUBSCRIPTION_DATA,
                               {"a", "bb", "ccc"},
                               std::string("\0\0\0\1\0\0\0\5", 8)));
    const std::int64_t first = 4294967301LL;
    EXPECT_EQ((std::vector<std::int64_t>{first, first + 1, first + 2}),
              d_session->pendingAcks());
    std::shared_ptr<sqei::Event> event =
        d_session->nextEvent(kyrs::TimeInterval(0, 1000000));
    EXPECT_EQ(EventType::SQEI_SUBSCRIPTION_DATA, event->type());
    EXPECT_EQ(first, event->firstMessageSeqNo());

    // Overflow: logged, the oldest replaced.
    feed(sqei_test::dataPacket(PacketType::e_PERSISTENT_SUBSCRIPTION_DATA,
                               {"d", "e"}, std::string("\0\0\0\0\0\0\0\x10", 8)));
    EXPECT_EQ((std::vector<std::int64_t>{first + 1, first + 2, 16, 17}),
              d_session->pendingAcks());
    EXPECT_TRUE(logged(kivl_Severity::e_ERROR,
                       "Too many unacknowledged messages"));

    // Too short for its sequence number.
    feed(std::string("\0\0\0\x0c\0\x1c\0\0\0\0\0\0", 12));
    EXPECT_TRUE(logged(kivl_Severity::e_ERROR, "Invalid packet [blobLength: 12]"));
}

TEST_F(BrokerSessionTest, DataWithoutPersistenceRecordsNothing)
{
    make();
    feed(sqei_test::dataPacket(PacketType::e_PERSISTENT_SUBSCRIPTION_DATA,
                               {"a", "b"}, std::string("\0\0\0\0\0\0\0\1", 8)));
    feed(sqei_test::dataPacket(PacketType::e_SUBSCRIPTION_DATA, {"x"}));
    EXPECT_TRUE(d_session->pendingAcks().empty());
    EXPECT_EQ(1, d_session->nextEvent(kyrs::TimeInterval(0, 1000000))
                     ->firstMessageSeqNo());
    std::shared_ptr<sqei::Event> plain =
        d_session->nextEvent(kyrs::TimeInterval(0, 1000000));
    EXPECT_EQ(EventType::SQEI_SUBSCRIPTION_DATA, plain->type());
    EXPECT_EQ(-1, plain->firstMessageSeqNo());
    EXPECT_TRUE(records(kivl_Severity::e_ERROR).empty());
}

TEST_F(BrokerSessionTest, BadPacketsAreLoggedAndDropped)
{
    make();
    const struct {
        std::string bytes;
        const char *prefix;
    } cases[] = {
        {std::string("\0\0\0\x0c\0\x04\0\0abcd", 12),
         "Received message of *unknown* type [type: 4, length: 12]\n"},
        {std::string("\0\0", 2), "Invalid packet [blobLength: 2]"},
        {std::string("\0\0\0\x0c\0\x21\0\0\x30\x80\x01\x01", 12),
         "ServiceOpen response packet decode error [length: 12, rc: "},
        {std::string("\0\0\0\x0c\0\x06\0\0\xff\xff\xff\xff", 12),
         "(Re)Subscribe response packet decode error [length: 12, rc: "},
        {std::string("\0\0\0\x10\0\x0a\0\0\x30\x80", 10),
         "UnSubscribe response packet decode error [length: 10, rc: "},
        {std::string("\0\0\0\x0c\0\x13\0\0\x05\x05\x05\x05", 12),
         "ErrorAdvisory packet decode error [length: 12]\n"},
        {std::string("\0\0\0\x0c\0\x1f\0\0\x05\x05\x05\x05", 12),
         "AckedPublishResponse packet decode error [length: 12]\n"},
    };
    for (const auto &c : cases) {
        d_observer.clear();
        feed(c.bytes);
        EXPECT_TRUE(logged(kivl_Severity::e_ERROR, c.prefix)) << c.prefix;
    }
    // The unknown type's dump stops at 128 bytes.
    d_observer.clear();
    std::string big(400, 'x');
    big.replace(0, 8, std::string("\0\0\x01\x90\0\x63\0\0", 8));
    feed(big);
    const std::vector<std::string> errors = records(kivl_Severity::e_ERROR);
    ASSERT_EQ(1u, errors.size());
    EXPECT_NE(std::string::npos, errors[0].find("272 more bytes, total 400"))
        << errors[0];
    EXPECT_EQ(EventType::SQEI_TIMEOUT, nextType());
}

TEST_F(BrokerSessionTest, ErrorAdvisories)
{
    make();
    connect();
    EXPECT_EQ(EventType::SQEI_CONNECTED, nextType());
    msg::ErrorAdvisory advisory;
    advisory.notifications().emplace_back().makePublishHardLimitReached();
    advisory.notifications().emplace_back().makePublishLowWatermarkReached();
    testing::internal::CaptureStderr();
    feed(sqei_test::controlPacket(PacketType::e_ERROR_ADVISORY, advisory));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(0u, err.find("RUZIDUVO [PUBLISH::HARD_LIMIT]: MBUS publish "
                           "rateHARD limit reached ["))
        << err;
    EXPECT_NE(std::string::npos,
              err.find("]. MBUS session will NO longer send ANY messages !\n"));
    EXPECT_EQ(EventType::SQEI_PUBLISH_RATE_ERROR, nextType());
    EXPECT_EQ(EventType::SQEI_PUBLISH_RATE_WARN_CLEAR, nextType());
    EXPECT_FALSE(d_session->isPublishingBlocked());

    msg::ErrorAdvisory second;
    msg::PublishError &soft = second.notifications().emplace_back()
                                  .makePublishError();
    soft.requestId()          = 77;
    soft.result().errorClass() = msg::ErrorClass::e_SOFT_PUBLISH_RATE_VIOLATION;
    msg::PublishError &hard = second.notifications().emplace_back()
                                  .makePublishError();
    hard.result().errorClass() = msg::ErrorClass::e_HARD_PUBLISH_RATE_VIOLATION;
    second.notifications().emplace_back().makePublishHighWatermarkReached();
    second.notifications().emplace_back().makeSlowConsumerDataLost();
    second.notifications().emplace_back().makeDataLost().msgCount() = 12;
    second.notifications().emplace_back().makeDeprecatedSdk();
    second.errorDescription() = "look here";
    second.dumpToStdOut()     = true;
    testing::internal::CaptureStderr();
    feed(sqei_test::controlPacket(PacketType::e_ERROR_ADVISORY, second));
    EXPECT_NE(std::string::npos,
              testing::internal::GetCapturedStderr().find("look here\n"));
    std::shared_ptr<sqei::Event> warn =
        d_session->nextEvent(kyrs::TimeInterval(0, 1000000));
    EXPECT_EQ(EventType::SQEI_PUBLISH_RATE_WARN, warn->type());
    EXPECT_EQ(77, warn->statusCode());
    EXPECT_EQ(EventType::SQEI_PUBLISH_RATE_ERROR, nextType());
    EXPECT_EQ(EventType::SQEI_PUBLISH_RATE_ERROR, nextType());
    EXPECT_EQ(EventType::SQEI_SLOWCONSUMER_ERROR, nextType());
    std::shared_ptr<sqei::Event> lost =
        d_session->nextEvent(kyrs::TimeInterval(0, 1000000));
    EXPECT_EQ(EventType::SQEI_DATA_LOST, lost->type());
    EXPECT_EQ(12, lost->messageCount());
    EXPECT_TRUE(d_session->isPublishingBlocked());
    EXPECT_TRUE(logged(kivl_Severity::e_WARN, "look here"));
    EXPECT_TRUE(logged(kivl_Severity::e_WARN,
                       "This version of the libsqe has been deprecated, please "
                       "relink and redeploy your task. ["));

    // Slow-consumer shutdown drops waiting data and closes the channel.
    feed(sqei_test::dataPacket(PacketType::e_SUBSCRIPTION_DATA, {"x"}));
    msg::ErrorAdvisory shutdown;
    shutdown.notifications().emplace_back().makeSlowConsumerShutdown()
        .reconnectTimeInterval() = 15;
    feed(sqei_test::controlPacket(PacketType::e_ERROR_ADVISORY, shutdown));
    EXPECT_EQ(0u, d_session->eventQueue().numDataEvents());
    EXPECT_EQ(1, d_channel.d_numClosed.load());
    EXPECT_TRUE(logged(kivl_Severity::e_ERROR,
                       "The broker failed to send a message to your service"));
}

TEST_F(BrokerSessionTest, StopWithoutChannel)
{
    make();
    d_session->stop();
    EXPECT_EQ(EventType::SQEI_SESSION_SHUTDOWN, nextType());
    EXPECT_TRUE(records(kivl_Severity::e_WARN).empty());
    d_session->stop();  // does nothing
    EXPECT_FALSE(d_session->isStarted());
}

TEST_F(BrokerSessionTest, StopWithTheEventHandlerThread)
{
    std::mutex       lock;
    std::vector<int> delivered;
    make([&](const std::shared_ptr<sqei::Event> &event) {
        std::lock_guard<std::mutex> guard(lock);
        delivered.push_back(event->type());
    });
    connect();
    d_session->stop();  // the broker never answers: bounded, joined
    EXPECT_TRUE(logged(kivl_Severity::e_WARN,
                       "Timeout while waiting for disconnect Response"));
    std::lock_guard<std::mutex> guard(lock);
    EXPECT_EQ((std::vector<int>{EventType::SQEI_CONNECTED,
                                EventType::SQEI_SESSION_SHUTDOWN}),
              delivered);
    EXPECT_EQ((std::vector<int>{PacketType::e_DISCONNECT_REQ}),
              d_channel.writtenTypes());
}

TEST_F(BrokerSessionTest, DisconnectResponseEndsTheRun)
{
    d_config.usePersistence     = true;
    d_config.maxUnackedMessages = 10;
    std::mutex              lock;
    std::condition_variable condition;
    std::vector<int>        delivered;
    make([&](const std::shared_ptr<sqei::Event> &event) {
        std::lock_guard<std::mutex> guard(lock);
        delivered.push_back(event->type());
        condition.notify_all();
    });
    connect();
    {
        // Shutdown overtakes whatever is still queued: let CONNECTED out.
        std::unique_lock<std::mutex> guard(lock);
        condition.wait_for(guard, std::chrono::seconds(10),
                           [&] { return delivered.size() >= 1; });
    }
    // Three subscriptions of an open service, never answered.
    ASSERT_EQ(0, d_session->openServiceAsync(
                     sqeat::CorrelationId(std::int64_t(1)), "//kvo/mbus/svc",
                     2));
    msg::ServiceOpenResponse opened;
    opened.requestId()        = 1;
    opened.service().name()   = "svc";
    opened.service().id()     = 5;
    opened.service().major()  = 1;
    feed(sqei_test::controlPacket(PacketType::e_SERVICEOPEN_RSP, opened));
    sqep::TopicBuffer topic;
    topic.reset(5);
    const sqeat::CorrelationId  ids[] = {sqeat::CorrelationId(std::int64_t(1)),
                                         sqeat::CorrelationId(std::int64_t(2)),
                                         sqeat::CorrelationId(std::int64_t(3))};
    const sqeat::CorrelationId *idList[]    = {&ids[0], &ids[1], &ids[2]};
    const sqep::TopicBuffer    *topicList[] = {&topic, &topic, &topic};
    ASSERT_EQ(0, d_session->subscribe(idList, topicList, 3));
    {
        std::unique_lock<std::mutex> guard(lock);
        condition.wait_for(guard, std::chrono::seconds(10),
                           [&] { return delivered.size() >= 2; });
    }
    d_session->disconnect();
    EXPECT_EQ((std::vector<int>{PacketType::e_SERVICEOPEN_REQ,
                                PacketType::e_URLSUBSCRIBE_REQ,
                                PacketType::e_DISCONNECT_REQ}),
              d_channel.writtenTypes());
    feed(std::string("\0\0\0\x08\0\x0d\0\0", 8));
    {
        std::unique_lock<std::mutex> guard(lock);
        condition.wait_for(guard, std::chrono::seconds(10),
                           [&] { return delivered.size() >= 3; });
        EXPECT_EQ((std::vector<int>{EventType::SQEI_CONNECTED,
                                    EventType::SQEI_SERVICEOPEN_RESULT,
                                    EventType::SQEI_SESSION_SHUTDOWN}),
                  delivered);
    }
    EXPECT_EQ(1, d_channel.d_numClosed.load());
    EXPECT_TRUE(logged(kivl_Severity::e_INFO, "Received a DISCONNECT_RSP packet"));
    EXPECT_TRUE(logged(kivl_Severity::e_ERROR,
                       "This session is using persistence, but there are "
                       "still active subscriptions (3) during its clean "
                       "shutdown. Please make sure to call "
                       "session::unsubscribeAll() before stopping the "
                       "session !"));
    d_session->channelDown();
    d_session.reset();  // joins the thread that `disconnect` left running
}


// ------------------------------------------------ services and subscriptions

class BrokerSessionServicesTest : public BrokerSessionTest {
  protected:
    typedef sqeat::CorrelationId Id;

    // The body of the `index`th packet written (negative: from the end).
    template <class MESSAGE>
    MESSAGE written(int index)
    {
        const std::vector<std::string> all = d_channel.written();
        const std::string &bytes =
            all.at(index < 0 ? all.size() + index : std::size_t(index));
        MESSAGE    message;
        kuwb::Blob blob = sqei_test::blobOf(&d_factory, bytes.substr(8));
        kuwb::InBlobStreamBuf           buffer(&blob);
        const kofber::BerDecoderOptions options =
            sqep::BodyCodec::decoderOptions();
        kofber::BerDecoder decoder(&options);
        EXPECT_EQ(0, decoder.decode(&buffer, &message));
        return message;
    }

    int numWritten(int type)
    {
        int n = 0;
        for (int t : d_channel.writtenTypes()) {
            n += t == type;
        }
        return n;
    }

    static msg::ServiceOpenResponse openResponse(
        const msg::ServiceOpenRequest &request, int id,
        std::int64_t messageRate = -1, std::int64_t dataRate = -1)
    {
        msg::ServiceOpenResponse response;
        response.requestId()       = request.requestId();
        response.service()         = request.service();
        response.service().id()    = id;
        response.metadata().rates().maxMessageRate() = messageRate;
        response.metadata().rates().maxDataRate()    = dataRate;
        msg::TagDescription &tag =
            response.metadata().tagsDescription().tags().emplace_back();
        tag.name() = "symbol";
        tag.id()   = 1;
        tag.type() = msg::TagType::e_STRING;
        return response;
    }

    // Answers the last ServiceOpen request written with service id `id`.
    void answerLastOpen(int id, std::int64_t messageRate = -1,
                        std::int64_t dataRate = -1)
    {
        feed(sqei_test::controlPacket(
            PacketType::e_SERVICEOPEN_RSP,
            openResponse(written<msg::ServiceOpenRequest>(-1), id,
                         messageRate, dataRate)));
    }

    std::shared_ptr<sqei::Event> next()
    {
        return d_session->nextEvent(kyrs::TimeInterval(0, 1000000));
    }

    // Connects and opens "//kvo/mbus/<name>" as service `id` with `flags`;
    // the events of both are taken.
    void openOnline(const std::string &name, int id, int flags)
    {
        if (!d_session->hasChannel()) {
            connect();
            EXPECT_EQ(EventType::SQEI_CONNECTED, nextType());
        }
        ASSERT_EQ(0, d_session->openServiceAsync(Id(std::int64_t(1000 + id)),
                                                 "//kvo/mbus/" + name, flags));
        answerLastOpen(id);
        EXPECT_EQ(EventType::SQEI_SERVICEOPEN_RESULT, nextType());
    }

    static sqep::TopicBuffer topicOf(int id, const std::string &tag = "")
    {
        sqep::TopicBuffer topic;
        topic.reset(std::uint32_t(id));
        if (!tag.empty()) {
            sqep::ProtocolUtil::addTag(topic.data(), tag.data(),
                                       int(tag.size()), 1);
        }
        return topic;
    }

    int subscribe(const std::vector<std::pair<Id, sqep::TopicBuffer>> &list)
    {
        std::vector<const Id *>                ids;
        std::vector<const sqep::TopicBuffer *> topics;
        for (const auto &entry : list) {
            ids.push_back(&entry.first);
            topics.push_back(&entry.second);
        }
        return d_session->subscribe(ids.data(), topics.data(),
                                    int(list.size()));
    }

    int unsubscribe(const std::vector<Id> &list)
    {
        std::vector<const Id *> ids;
        for (const Id &id : list) {
            ids.push_back(&id);
        }
        return d_session->unsubscribe(ids.data(), int(list.size()));
    }

    std::vector<int> subscriptionIds()
    {
        std::vector<int> result;
        auto             it = d_session->subscriptions();
        while (it->next()) {
            result.push_back(it->subscription().subscriptionId());
        }
        return result;
    }

    int count(kivl_Severity::Level severity, const std::string &text)
    {
        int n = 0;
        for (const std::string &r : records(severity)) {
            n += r == text;
        }
        return n;
    }
};

TEST_F(BrokerSessionServicesTest, ResultNames)
{
    const struct {
        int         value;
        const char *name;
    } names[] = {{0, "SUCCESS"},          {100, "ALREADY_OPEN"},
                 {-1, "INTERNAL_ERROR"},  {-2, "TIMEOUT"},
                 {-3, "INVALID_ARGUMENT"}, {-5, "DISCONNECTED"},
                 {-100, "INVALID_URL"},   {-101, "SERVICE_NOT_OPEN"},
                 {-4, "(* UNKNOWN *)"},   {1, "(* UNKNOWN *)"}};
    for (const auto &n : names) {
        EXPECT_STREQ(n.name, sqei::ServiceResult::toAscii(n.value)) << n.value;
    }
}

TEST_F(BrokerSessionServicesTest, AsyncOpenWhileOfflineOpensOnConnection)
{
    make();
    EXPECT_EQ(0, d_session->openServiceAsync(Id(std::int64_t(7)),
                                             "//kvo/mbus/quotes", 3));
    EXPECT_TRUE(logged(kivl_Severity::e_INFO,
                       "Opening Service (ASYNC) [serviceURL: "
                       "//kvo/mbus/quotes, flags: 3, sessionConnected: no]"));
    EXPECT_TRUE(logged(kivl_Severity::e_DEBUG,
                       "Channel is not up. Service 'quotes:1.0' will be "
                       "opened once connection is up."));
    EXPECT_TRUE(d_channel.written().empty());
    EXPECT_EQ(3, d_session->serviceFlags("quotes:1.0"));

    connect();
    EXPECT_TRUE(logged(kivl_Severity::e_INFO, "Reopening Service 'quotes:1.0'"));
    const msg::ServiceOpenRequest request =
        written<msg::ServiceOpenRequest>(0);
    EXPECT_EQ("quotes", request.service().name());
    EXPECT_EQ(-1, request.service().id());
    EXPECT_EQ(1, request.service().major());
    EXPECT_EQ(0, request.service().minor());
    EXPECT_TRUE(request.publishIntent());
    EXPECT_TRUE(request.subscribeIntent());
    EXPECT_FALSE(request.electorIntent());
    EXPECT_EQ(EventType::SQEI_TIMEOUT, nextType());  // not yet connected

    answerLastOpen(42);
    std::shared_ptr<sqei::Event> result = next();
    EXPECT_EQ(EventType::SQEI_SERVICEOPEN_RESULT, result->type());
    EXPECT_EQ(0, result->statusCode());
    EXPECT_EQ(Id(std::int64_t(7)), result->correlationId());
    EXPECT_EQ(EventType::SQEI_CONNECTED, nextType());
    EXPECT_TRUE(logged(kivl_Severity::e_INFO,
                       "Service 'quotes:1.0' is now fully opened."));

    sqea::Service service;
    ASSERT_EQ(0, d_session->getService(&service, "//kvo/mbus/quotes"));
    EXPECT_EQ(42, service.impl()->topicId());
    EXPECT_EQ(3, service.impl()->openFlags());
    EXPECT_EQ(1, service.impl()->tagId("symbol"));
    sqea::Service byId;
    ASSERT_EQ(0, d_session->getService(&byId, 42, 1, 0));
    EXPECT_EQ(service, byId);
    EXPECT_EQ(0, d_session->getServiceIfOpen(&byId, "//kvo/mbus/quotes:1.0"));
}

TEST_F(BrokerSessionServicesTest, OpeningAnOpenService)
{
    make();
    openOnline("quotes", 42, 1);
    const std::size_t before = d_channel.written().size();
    EXPECT_EQ(100, d_session->openServiceAsync(Id(std::int64_t(2)),
                                               "//kvo/mbus/quotes", 1));
    EXPECT_EQ(0, d_session->openService("//kvo/mbus/quotes:1.0", 1,
                                        kyrs::TimeInterval(1, 0)));
    EXPECT_TRUE(logged(kivl_Severity::e_INFO,
                       "OpenService (skipped): Service '//kvo/mbus/quotes' is "
                       "already open/being opened with compatible flags "
                       "[flags: 1, newFlags: 1]"));
    EXPECT_EQ(before, d_channel.written().size());
    EXPECT_EQ(EventType::SQEI_TIMEOUT, nextType());  // no event

    // A new intent: asked for alone, merged on the answer.
    EXPECT_EQ(0, d_session->openServiceAsync(Id(std::int64_t(3)),
                                             "//kvo/mbus/quotes", 2));
    const msg::ServiceOpenRequest request =
        written<msg::ServiceOpenRequest>(-1);
    EXPECT_FALSE(request.publishIntent());
    EXPECT_TRUE(request.subscribeIntent());
    EXPECT_EQ(1, d_session->serviceFlags("quotes:1.0"));
    answerLastOpen(43);
    EXPECT_EQ(3, d_session->serviceFlags("quotes:1.0"));
    std::shared_ptr<sqei::Event> result = next();
    EXPECT_EQ(EventType::SQEI_SERVICEOPEN_RESULT, result->type());
    EXPECT_EQ(0, result->statusCode());
    sqea::Service service;
    ASSERT_EQ(0, d_session->getService(&service, 43, 1, 0));
    EXPECT_EQ(43, service.impl()->topicId());
    EXPECT_EQ(3, service.impl()->openFlags());
    EXPECT_EQ(EventType::SQEI_TIMEOUT, nextType());  // no connection event
}

TEST_F(BrokerSessionServicesTest, RefusedAndTimedOutOpens)
{
    d_config.serviceOpenTimeout = kyrs::TimeInterval(0, 5000000);
    make();
    connect();
    EXPECT_EQ(EventType::SQEI_CONNECTED, nextType());
    ASSERT_EQ(0, d_session->openServiceAsync(Id(std::int64_t(1)),
                                             "//kvo/mbus/a", 1));
    msg::ServiceOpenResponse refused =
        openResponse(written<msg::ServiceOpenRequest>(-1), 5);
    refused.result().errorCode()    = 17;
    refused.result().errorMessage() = "refused";
    feed(sqei_test::controlPacket(PacketType::e_SERVICEOPEN_RSP, refused));
    std::shared_ptr<sqei::Event> result = next();
    EXPECT_EQ(EventType::SQEI_SERVICEOPEN_RESULT, result->type());
    EXPECT_EQ(-1, result->statusCode());
    EXPECT_EQ("refused [17]", result->reason());
    EXPECT_TRUE(logged(kivl_Severity::e_ERROR,
                       "Failed opening service [service: a:1.0, status: "
                       "INTERNAL_ERROR, reason: refused [17]]"));
    EXPECT_EQ(-1, d_session->serviceFlags("a:1.0"));  // dropped

    // No answer in time.
    ASSERT_EQ(0, d_session->openServiceAsync(Id(std::int64_t(2)),
                                             "//kvo/mbus/b:2.1", 1));
    std::shared_ptr<sqei::Event> timedOut =
        d_session->nextEvent(kyrs::TimeInterval(5, 0));
    EXPECT_EQ(EventType::SQEI_SERVICEOPEN_RESULT, timedOut->type());
    EXPECT_EQ(-2, timedOut->statusCode());
    EXPECT_EQ("TIMEOUT", timedOut->reason());
    EXPECT_EQ(Id(std::int64_t(2)), timedOut->correlationId());
    EXPECT_EQ(-1, d_session->serviceFlags("b:2.1"));
    EXPECT_TRUE(logged(kivl_Severity::e_ERROR,
                       "Failed opening service [service: b:2.1, status: "
                       "TIMEOUT, reason: TIMEOUT]"));

    // An invalid URL stores nothing.
    EXPECT_EQ(-100, d_session->openServiceAsync(Id(std::int64_t(3)),
                                                "//other/place/x", 1));
    EXPECT_TRUE(logged(kivl_Severity::e_ERROR,
                       "OpenService failed [reason: Invalid serviceURL "
                       "(//other/place/x)]"));
    EXPECT_EQ(-100, d_session->openService("nonsense", 1,
                                           kyrs::TimeInterval(1, 0)));
}

TEST_F(BrokerSessionServicesTest, SynchronousOpen)
{
    make();
    connect();
    EXPECT_EQ(EventType::SQEI_CONNECTED, nextType());
    std::thread broker([this] {
        // Answers the request once it is written.
        for (int i = 0; i < 1000 && d_channel.written().empty(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        answerLastOpen(9);
    });
    EXPECT_EQ(0, d_session->openService("//kvo/mbus/sync", 2,
                                        kyrs::TimeInterval(10, 0)));
    broker.join();
    EXPECT_TRUE(logged(kivl_Severity::e_INFO,
                       "Opening Service (SYNC) [serviceURL: //kvo/mbus/sync, "
                       "flags: 2, sessionConnected: yes]"));
    EXPECT_EQ(EventType::SQEI_TIMEOUT, nextType());  // no event for it

    // Giving up: -2; the late answer reaches nobody and is harmless.
    EXPECT_EQ(-2, d_session->openService("//kvo/mbus/slow", 1,
                                         kyrs::TimeInterval(0, 2000000)));
    EXPECT_TRUE(logged(kivl_Severity::e_ERROR,
                       "OpenService timed out [service: //kvo/mbus/slow, "
                       "flags: 1, timeout: "));
    answerLastOpen(10);
    sqea::Service service;
    EXPECT_EQ(0, d_session->getService(&service, "//kvo/mbus/slow"));
}

TEST_F(BrokerSessionServicesTest, GetServiceFailures)
{
    make();
    connect();
    sqea::Service service;
    EXPECT_EQ(-3, d_session->getService(&service, 77, 1, 0));
    EXPECT_TRUE(logged(kivl_Severity::e_ERROR,
                       "GetService failed [reason: Invalid serviceId (77)]"));
    EXPECT_EQ(-101, d_session->getService(&service, "//kvo/mbus/none"));
    EXPECT_TRUE(logged(kivl_Severity::e_ERROR,
                       "GetService failed: service: 'none:1.0' has not been "
                       "opened in this session."));
    ASSERT_EQ(0, d_session->openServiceAsync(Id(std::int64_t(1)),
                                             "//kvo/mbus/opening", 1));
    EXPECT_EQ(-101, d_session->getService(&service, "//kvo/mbus/opening"));
    EXPECT_TRUE(logged(kivl_Severity::e_ERROR,
                       "GetService failed: service: 'opening:1.0' is not "
                       "yet fully opened."));
    EXPECT_EQ(-100, d_session->getService(&service, "bad"));
    EXPECT_TRUE(logged(kivl_Severity::e_ERROR,
                       "GetService failed [reason: Invalid serviceURL (bad)]"));

    d_observer.clear();
    EXPECT_EQ(-3, d_session->getServiceIfOpen(&service, 77, 1, 0));
    EXPECT_EQ(-101, d_session->getServiceIfOpen(&service, "//kvo/mbus/none"));
    EXPECT_EQ(-101,
              d_session->getServiceIfOpen(&service, "//kvo/mbus/opening"));
    EXPECT_TRUE(records(kivl_Severity::e_ERROR).empty());
    EXPECT_EQ(-100, d_session->getServiceIfOpen(&service, "bad"));
    EXPECT_TRUE(logged(kivl_Severity::e_ERROR,
                       "GetServiceIfOpen failed [reason: Invalid serviceURL "
                       "(bad)]"));
    EXPECT_FALSE(service.isValid());
}

TEST_F(BrokerSessionServicesTest, ReconnectionReopensBeforeAnnouncing)
{
    make();
    openOnline("a", 1, 1);
    openOnline("b", 2, 2);
    ASSERT_EQ(0, d_session->openServiceAsync(Id(std::int64_t(5)),
                                             "//kvo/mbus/c", 1));
    const std::size_t opens = numWritten(PacketType::e_SERVICEOPEN_REQ);
    d_session->channelDown();
    EXPECT_EQ(EventType::SQEI_CONNECTION_LOST, nextType());
    std::shared_ptr<sqei::Event> cut = next();  // the open in flight
    EXPECT_EQ(EventType::SQEI_SERVICEOPEN_RESULT, cut->type());
    EXPECT_EQ(-5, cut->statusCode());
    EXPECT_TRUE(logged(kivl_Severity::e_DEBUG,
                       "Disconnected while opening service 'c:1.0'"));
    sqea::Service a;
    ASSERT_EQ(0, d_session->getService(&a, "//kvo/mbus/a"));
    EXPECT_EQ(-1, a.impl()->topicId());

    connect();
    EXPECT_EQ(opens + 3, std::size_t(numWritten(PacketType::e_SERVICEOPEN_REQ)));
    EXPECT_EQ(EventType::SQEI_TIMEOUT, nextType());
    const std::vector<std::string> all = d_channel.written();
    for (std::size_t i = all.size() - 3; i < all.size(); ++i) {
        const msg::ServiceOpenRequest request =
            written<msg::ServiceOpenRequest>(int(i));
        feed(sqei_test::controlPacket(
            PacketType::e_SERVICEOPEN_RSP,
            openResponse(request, 10 + int(i))));
        if (i + 1 < all.size()) {
            EXPECT_EQ(EventType::SQEI_TIMEOUT, nextType()) << i;
        }
    }
    EXPECT_EQ(EventType::SQEI_RECONNECTED, nextType());
    EXPECT_NE(-1, a.impl()->topicId());  // the same object, a fresh id
    EXPECT_EQ(1, count(kivl_Severity::e_INFO, "Reopening Service 'a:1.0'"));
}

TEST_F(BrokerSessionServicesTest, FailedReopenDropsTheServiceAndItsSubscriptions)
{
    make();
    openOnline("a", 4, 2);
    ASSERT_EQ(0, subscribe({{Id(std::int64_t(1)), topicOf(4)}}));
    d_session->channelDown();
    connect();
    msg::ServiceOpenResponse refused =
        openResponse(written<msg::ServiceOpenRequest>(-1), 4);
    refused.result().errorCode()    = 3;
    refused.result().errorMessage() = "gone";
    while (next()->type() != EventType::SQEI_TIMEOUT) {
    }
    feed(sqei_test::controlPacket(PacketType::e_SERVICEOPEN_RSP, refused));
    EXPECT_EQ(EventType::SQEI_RECONNECTED, nextType());  // control first
    std::shared_ptr<sqei::Event> failed = next();
    EXPECT_EQ(EventType::SQEI_SUBSCRIPTION_RESULT, failed->type());
    EXPECT_EQ(-1, failed->statusCode());
    EXPECT_EQ(Id(std::int64_t(1)), failed->correlationId());
    EXPECT_EQ(-1, d_session->serviceFlags("a:1.0"));
    EXPECT_TRUE(subscriptionIds().empty());
    EXPECT_EQ(0u, d_session->subscriptionManager().numSubscribers());
}

TEST_F(BrokerSessionServicesTest, Limiters)
{
    d_config.isThrottled = true;
    make();
    connect();
    const struct {
        std::int64_t  m;
        std::int64_t  b;
        const char   *window;
        std::uint64_t messages;
        std::uint64_t bytes;
    } cases[] = {
        {1000, 25600, "0.5", 500, 12800},
        {5500, 1000000, "0.1", 550, 100000},
    };
    int id = 20;
    for (const auto &c : cases) {
        ++id;
        const std::string name = "t" + std::to_string(id);
        ASSERT_EQ(0, d_session->openServiceAsync(Id(std::int64_t(id)),
                                                 "//kvo/mbus/" + name + ":3",
                                                 1));
        answerLastOpen(id, c.m, c.b);
        std::shared_ptr<sqeu::Limiter> limiter =
            d_session->limiter(3u << 26 | std::uint32_t(id));
        ASSERT_TRUE(limiter) << name;
        EXPECT_EQ(std::uint64_t(c.m), limiter->messageBucket().drainRate());
        EXPECT_EQ(c.messages, limiter->messageBucket().capacity()) << name;
        EXPECT_EQ(std::uint64_t(c.b), limiter->byteBucket().drainRate());
        EXPECT_EQ(c.bytes, limiter->byteBucket().capacity()) << name;
        bool created = false;
        for (const std::string &r : records(kivl_Severity::e_INFO)) {
            created = created ||
                      (0 == r.find("Creating limiter for service '") &&
                       r.find(name) != std::string::npos &&
                       r.find("' with bytes soft limit: '" +
                              std::to_string(c.b) +
                              "', and messages soft limit: '" +
                              std::to_string(c.m) + "', with window size: '" +
                              c.window + "'") != std::string::npos);
        }
        EXPECT_TRUE(created) << name;
    }

    // The broker's default rates (-1): a limiter that never delays.
    ASSERT_EQ(0, d_session->openServiceAsync(Id(std::int64_t(1)),
                                             "//kvo/mbus/free", 1));
    answerLastOpen(30);
    std::shared_ptr<sqeu::Limiter> free = d_session->limiter(1u << 26 | 30);
    ASSERT_TRUE(free);
    EXPECT_FALSE(free->limitsMessages());
    EXPECT_FALSE(free->limitsBytes());

    // A reopening resets the same limiter.
    d_session->channelDown();
    connect();
    const std::vector<std::string> all = d_channel.written();
    for (std::size_t i = all.size() - 3; i < all.size(); ++i) {
        const msg::ServiceOpenRequest request =
            written<msg::ServiceOpenRequest>(int(i));
        if (request.service().name() == "t21") {
            feed(sqei_test::controlPacket(
                PacketType::e_SERVICEOPEN_RSP,
                openResponse(request, 21, 2000, 25600)));
        }
    }
    std::shared_ptr<sqeu::Limiter> again = d_session->limiter(3u << 26 | 21);
    EXPECT_EQ(again, d_session->limiter(3u << 26 | 21));
    EXPECT_EQ(2000u, again->messageBucket().drainRate());
    int created = 0;
    for (const std::string &r : records(kivl_Severity::e_INFO)) {
        created += 0 == r.find("Creating limiter for service '") &&
                   r.find("t21") != std::string::npos;
    }
    EXPECT_EQ(1, created);
}

TEST_F(BrokerSessionServicesTest, NoLimiterUnlessThrottled)
{
    make();
    openOnline("quiet", 3, 1);
    EXPECT_FALSE(d_session->limiter(1u << 26 | 3));
}

TEST_F(BrokerSessionServicesTest, SubscriptionsWaitForTheirService)
{
    make();
    openOnline("q", 5, 2);
    d_session->channelDown();
    ASSERT_EQ(0, subscribe({{Id(std::int64_t(1)), topicOf(5, "a")},
                            {Id(std::int64_t(2)), topicOf(5, "b")},
                            {Id(std::int64_t(3)), topicOf(5, "c")}}));
    EXPECT_EQ((std::vector<int>{1, 2, 3}), subscriptionIds());
    EXPECT_EQ(3, count(kivl_Severity::e_TRACE,
                       "Channel is not up: will subscribe once connection is "
                       "up."));
    const int before = numWritten(PacketType::e_URLSUBSCRIBE_REQ);
    connect();
    EXPECT_EQ(before, numWritten(PacketType::e_URLSUBSCRIBE_REQ));
    answerLastOpen(5);
    EXPECT_EQ(before + 1, numWritten(PacketType::e_URLSUBSCRIBE_REQ));
    const msg::UrlSubscribeRequest request =
        written<msg::UrlSubscribeRequest>(-1);
    ASSERT_EQ(3u, request.subscriptions().size());
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(i + 1, request.subscriptions()[i].subscriptionId());
    }
    std::string text;
    sqeat::TopicUtil::toString(&text, topicOf(5, "b"));
    EXPECT_EQ(text, std::string(request.subscriptions()[1].topic()));
}

TEST_F(BrokerSessionServicesTest, BatchesStayUnderHalfThePacketLimit)
{
    make();
    msg::ConnectResponse response;
    response.maxPacketSize() = 100;
    d_session->channelUp(&d_channel, response);
    EXPECT_EQ(EventType::SQEI_CONNECTED, nextType());
    ASSERT_EQ(0, d_session->openServiceAsync(Id(std::int64_t(1)),
                                             "//kvo/mbus/q", 2));
    answerLastOpen(5);
    std::vector<std::pair<Id, sqep::TopicBuffer>> list;
    for (int i = 0; i < 5; ++i) {
        list.emplace_back(Id(std::int64_t(i + 1)),
                          topicOf(5, std::string(2, char('a' + i))));
    }
    std::string text;
    sqeat::TopicUtil::toString(&text, list[0].second);
    ASSERT_LT(25u, text.size());  // two topics pass half of 100
    ASSERT_GE(50u, text.size());
    ASSERT_EQ(0, subscribe(list));
    std::vector<std::size_t> sizes;
    const std::vector<int>   types = d_channel.writtenTypes();
    for (std::size_t i = 0; i < types.size(); ++i) {
        if (PacketType::e_URLSUBSCRIBE_REQ == types[i]) {
            sizes.push_back(written<msg::UrlSubscribeRequest>(int(i))
                                .subscriptions()
                                .size());
        }
    }
    EXPECT_EQ((std::vector<std::size_t>{2, 2, 1}), sizes);
}

TEST_F(BrokerSessionServicesTest, SubscribeResults)
{
    make();
    openOnline("q", 5, 2);
    ASSERT_EQ(0, subscribe({{Id(std::int64_t(1)), topicOf(5, "a")},
                            {Id(std::int64_t(2)), topicOf(5, "b")}}));
    const msg::UrlSubscribeRequest request =
        written<msg::UrlSubscribeRequest>(-1);
    msg::SubscribeResponse response;
    response.requestId() = request.requestId();
    response.results().emplace_back().subscriptionId() = 1;
    msg::SubscriptionResult &bad = response.results().emplace_back();
    bad.subscriptionId()         = 2;
    bad.error().emplace().errorCode() = 4;
    response.results().emplace_back().subscriptionId() = 99;  // unknown
    feed(sqei_test::controlPacket(PacketType::e_SUBSCRIBE_RSP, response));
    std::shared_ptr<sqei::Event> first = next();
    EXPECT_EQ(EventType::SQEI_SUBSCRIPTION_RESULT, first->type());
    EXPECT_EQ(0, first->statusCode());
    EXPECT_EQ(Id(std::int64_t(1)), first->correlationId());
    std::shared_ptr<sqei::Event> second = next();
    EXPECT_EQ(4, second->statusCode());
    EXPECT_EQ(Id(std::int64_t(2)), second->correlationId());
    EXPECT_EQ((std::vector<int>{1}), subscriptionIds());
    EXPECT_TRUE(logged(kivl_Severity::e_ERROR,
                       "Failed to Subscribe [requestId: " +
                           std::to_string(request.requestId()) +
                           ", subscriptionId: 2]"));
    EXPECT_TRUE(logged(kivl_Severity::e_DEBUG,
                       "Failed to find Subscription [requestId: " +
                           std::to_string(request.requestId()) +
                           ", subscriptionId 99]"));

    // Received data finds the correlation ids of matching subscriptions.
    std::vector<sqeat::CorrelationId> found;
    sqep::TopicBuffer                 data = topicOf(5, "a");
    d_session->correlationIds(&found, data);
    EXPECT_EQ((std::vector<sqeat::CorrelationId>{Id(std::int64_t(1))}), found);
    found.clear();
    d_session->correlationIds(&found, topicOf(5, "b"));
    EXPECT_TRUE(found.empty());
    sqep::TopicBuffer copy;
    EXPECT_TRUE(d_session->topic(&copy, Id(std::int64_t(1))));
    EXPECT_TRUE(copy == topicOf(5, "a"));
    EXPECT_FALSE(d_session->topic(&copy, Id(std::int64_t(2))));
}

TEST_F(BrokerSessionServicesTest, RefusedTopics)
{
    make();
    openOnline("pub", 6, 1);
    openOnline("sub", 7, 2);
    const int before = int(d_channel.written().size());
    sqep::TopicBuffer invalid;
    EXPECT_EQ(-100, subscribe({{Id(std::int64_t(1)), invalid}}));
    EXPECT_TRUE(logged(kivl_Severity::e_ERROR,
                       "Can't subscribe to topic 'Topic (INVALID)' [reason: "
                       "INVALID TOPIC]"));
    EXPECT_EQ(-102, subscribe({{Id(std::int64_t(1)), topicOf(6)}}));
    EXPECT_TRUE(logged(kivl_Severity::e_ERROR,
                       "Can't subscribe to topic 'Topic 6:1.0, no tags' "
                       "[reason: Service: pub:1.0 was not opened with "
                       "subscribe intent]"));
    EXPECT_EQ(-101, subscribe({{Id(std::int64_t(1)), topicOf(8)}}));
    EXPECT_EQ(before, int(d_channel.written().size()));
    EXPECT_TRUE(subscriptionIds().empty());

    // The other topics of the call go on; the last refusal is returned.
    EXPECT_EQ(-102, subscribe({{Id(std::int64_t(1)), topicOf(7)},
                               {Id(std::int64_t(2)), topicOf(6)}}));
    EXPECT_EQ(1u, subscriptionIds().size());

    // A correlation id in use: the contract, and nothing more.
    serviceTestViolations() = 0;
    const auto previous =
        kyrs::Assert::setViolationHandler(&serviceTestRecord);
    EXPECT_EQ(-3, subscribe({{Id(std::int64_t(1)), topicOf(7, "x")}}));
    kyrs::Assert::setViolationHandler(previous);
    EXPECT_EQ(1, serviceTestViolations());
    EXPECT_EQ(1u, subscriptionIds().size());
    EXPECT_TRUE(logged(kivl_Severity::e_ERROR,
                       "Can't subscribe to topic 'Topic 7:1.0, tags: [id: 1, "
                       "length: 1, data: 78]' [reason: CORRELATION ID MUST "
                       "BE UNIQUE]"));
}

TEST_F(BrokerSessionServicesTest, SubscribeTimeOutUnsubscribes)
{
    d_config.requestTimeout = kyrs::TimeInterval(0, 2000000);
    make();
    openOnline("q", 5, 2);
    ASSERT_EQ(0, subscribe({{Id(std::int64_t(1)), topicOf(5, "a")},
                            {Id(std::int64_t(2)), topicOf(5, "b")}}));
    std::shared_ptr<sqei::Event> first =
        d_session->nextEvent(kyrs::TimeInterval(5, 0));
    EXPECT_EQ(EventType::SQEI_SUBSCRIPTION_RESULT, first->type());
    EXPECT_EQ(-1, first->statusCode());
    EXPECT_EQ(-1, next()->statusCode());
    EXPECT_TRUE(subscriptionIds().empty());
    // Written by the time-out's thread after the events.
    for (int i = 0; i < 5000 && 0 == numWritten(PacketType::e_UNSUBSCRIBE_REQ);
         ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(1, numWritten(PacketType::e_UNSUBSCRIBE_REQ));
    const msg::UnsubscribeRequest request =
        written<msg::UnsubscribeRequest>(-1);
    EXPECT_EQ((std::vector<int>{1, 2}),
              std::vector<int>(request.subscriptions().begin(),
                               request.subscriptions().end()));
}

TEST_F(BrokerSessionServicesTest, Unsubscribing)
{
    make();
    openOnline("q", 5, 2);
    ASSERT_EQ(0, subscribe({{Id(std::int64_t(1)), topicOf(5, "a")},
                            {Id(std::int64_t(2)), topicOf(5, "b")}}));
    EXPECT_EQ(-101, unsubscribe({Id(std::int64_t(9))}));
    EXPECT_TRUE(logged(kivl_Severity::e_ERROR,
                       "Trying to UnSubscribe from a subscription I am not "
                       "subscribed to  [CorrelationId: Handle: 9]"));
    EXPECT_EQ(0, unsubscribe({Id(std::int64_t(1)), Id(std::int64_t(1))}));
    bool skipped = false;
    for (const std::string &r : records(kivl_Severity::e_DEBUG)) {
        skipped = skipped ||
                  (0 == r.find("Trying to unsubscribe a subscription = [ "
                               "Subscription [Handle: 1: ") &&
                   r.find(" that is already in the process of "
                          "unsubscription.Skipping it.") != std::string::npos);
    }
    EXPECT_TRUE(skipped);
    const msg::UnsubscribeRequest request =
        written<msg::UnsubscribeRequest>(-1);
    EXPECT_EQ((std::vector<int>{1}),
              std::vector<int>(request.subscriptions().begin(),
                               request.subscriptions().end()));
    EXPECT_TRUE(logged(kivl_Severity::e_INFO,
                       "UnSubscribing from 1 subscriptions [requestId: " +
                           std::to_string(request.requestId()) +
                           "]:\n    [subscriptionId: 1]"));

    // Answered: the event's end removes the subscription.
    msg::UnsubscribeResponse response;
    response.requestId() = request.requestId();
    response.results().emplace_back().subscriptionId() = 1;
    feed(sqei_test::controlPacket(PacketType::e_UNSUBSCRIBE_RSP, response));
    EXPECT_EQ((std::vector<int>{1, 2}), subscriptionIds());
    {
        std::shared_ptr<sqei::Event> done = next();
        EXPECT_EQ(EventType::SQEI_UNSUBSCRIPTION_RESULT, done->type());
        EXPECT_EQ(0, done->statusCode());
        EXPECT_EQ(Id(std::int64_t(1)), done->correlationId());
    }
    EXPECT_EQ((std::vector<int>{2}), subscriptionIds());
    EXPECT_TRUE(logged(kivl_Severity::e_TRACE,
                       "Succesfully Unsubscribed [requestId: " +
                           std::to_string(request.requestId()) +
                           ", subscriptionId: 1]"));
    std::vector<sqeat::CorrelationId> found;
    d_session->correlationIds(&found, topicOf(5, "a"));
    EXPECT_TRUE(found.empty());

    // Refused by the broker: marked, no event, later calls skipped.
    EXPECT_EQ(0, unsubscribe({Id(std::int64_t(2))}));
    const msg::UnsubscribeRequest second =
        written<msg::UnsubscribeRequest>(-1);
    msg::UnsubscribeResponse refused;
    refused.requestId()                = second.requestId();
    msg::SubscriptionResult &r         = refused.results().emplace_back();
    r.subscriptionId()                 = 2;
    r.error().emplace().errorMessage() = "no";
    feed(sqei_test::controlPacket(PacketType::e_UNSUBSCRIBE_RSP, refused));
    EXPECT_EQ(EventType::SQEI_TIMEOUT, nextType());
    EXPECT_TRUE(logged(kivl_Severity::e_WARN,
                       "Failed to UnSubscribe [requestId: " +
                           std::to_string(second.requestId()) +
                           ", subscriptionId: 2, reason: "));
    EXPECT_EQ((std::vector<int>{2}), subscriptionIds());
    const std::size_t writes = d_channel.written().size();
    EXPECT_EQ(0, unsubscribe({Id(std::int64_t(2))}));
    EXPECT_EQ(writes, d_channel.written().size());
}

TEST_F(BrokerSessionServicesTest, UnsubscribeOfflineAndCutOff)
{
    d_config.requestTimeout = kyrs::TimeInterval(0, 2000000);
    make();
    openOnline("q", 5, 2);
    ASSERT_EQ(0, subscribe({{Id(std::int64_t(1)), topicOf(5, "a")},
                            {Id(std::int64_t(2)), topicOf(5, "b")}}));
    // The subscribe answer, so that only the unsubscription times out.
    msg::SubscribeResponse ok;
    ok.requestId() = written<msg::UrlSubscribeRequest>(-1).requestId();
    feed(sqei_test::controlPacket(PacketType::e_SUBSCRIBE_RSP, ok));

    EXPECT_EQ(0, unsubscribe({Id(std::int64_t(1))}));
    std::shared_ptr<sqei::Event> back =
        d_session->nextEvent(kyrs::TimeInterval(5, 0));
    EXPECT_EQ(EventType::SQEI_UNSUBSCRIPTION_RESULT, back->type());
    EXPECT_EQ(-1, back->statusCode());
    EXPECT_TRUE(logged(kivl_Severity::e_ERROR,
                       "Failed UnSubscribing  [reason: TIMEOUT]"));
    EXPECT_EQ((std::vector<int>{1, 2}), subscriptionIds());
    auto it = d_session->subscriptions();
    ASSERT_TRUE(it->next());
    EXPECT_EQ(0, it->subscription().state());

    d_session->channelDown();
    EXPECT_EQ(EventType::SQEI_CONNECTION_LOST, nextType());
    const std::size_t writes = d_channel.written().size();
    EXPECT_EQ(0, unsubscribe({Id(std::int64_t(2))}));
    std::shared_ptr<sqei::Event> now = next();
    EXPECT_EQ(EventType::SQEI_UNSUBSCRIPTION_RESULT, now->type());
    EXPECT_EQ(0, now->statusCode());
    EXPECT_EQ(Id(std::int64_t(2)), now->correlationId());
    EXPECT_EQ((std::vector<int>{1}), subscriptionIds());
    EXPECT_EQ(writes, d_channel.written().size());
}

TEST_F(BrokerSessionServicesTest, TwentyFiveIdsLogTwentyLines)
{
    make();
    openOnline("q", 5, 2);
    std::vector<std::pair<Id, sqep::TopicBuffer>> list;
    std::vector<Id>                               ids;
    for (int i = 0; i < 25; ++i) {
        list.emplace_back(Id(std::int64_t(i + 1)),
                          topicOf(5, std::to_string(i)));
        ids.push_back(Id(std::int64_t(i + 1)));
    }
    ASSERT_EQ(0, subscribe(list));
    ASSERT_EQ(0, unsubscribe(ids));
    std::string text;
    for (const std::string &r : records(kivl_Severity::e_INFO)) {
        if (0 == r.find("UnSubscribing from 25 subscriptions")) {
            text = r;
        }
    }
    std::size_t lines = 0;
    for (std::size_t at = text.find("\n    [subscriptionId: ");
         at != std::string::npos;
         at = text.find("\n    [subscriptionId: ", at + 1)) {
        ++lines;
    }
    EXPECT_EQ(20u, lines) << text;
    EXPECT_NE(std::string::npos,
              text.find("[subscriptionId: 20]    [ ... 5 more items.]"))
        << text;
}

TEST_F(BrokerSessionServicesTest, Resubscribe)
{
    make();
    openOnline("q", 5, 2);
    ASSERT_EQ(0, subscribe({{Id(std::int64_t(1)), topicOf(5, "a")}}));
    const Id                 id(std::int64_t(1));
    const Id                 unknown(std::int64_t(2));
    const Id                *ids[]    = {&unknown, &id};
    const sqep::TopicBuffer  moved    = topicOf(5, "z");
    const sqep::TopicBuffer *topics[] = {&moved, &moved};
    EXPECT_EQ(-101, d_session->resubscribe(ids, topics, 2));
    EXPECT_TRUE(logged(kivl_Severity::e_ERROR,
                       "Can't ReSubscribe to topic 'Topic 5:1.0, tags: [id: "
                       "1, length: 1, data: 7A]' [reason: CorrelationId "
                       "'Handle: 2' not found]"));
    EXPECT_EQ(PacketType::e_URLRESUBSCRIBE_REQ,
              d_channel.writtenTypes().back());
    const msg::UrlSubscribeRequest request =
        written<msg::UrlSubscribeRequest>(-1);
    ASSERT_EQ(1u, request.subscriptions().size());
    EXPECT_EQ(1, request.subscriptions()[0].subscriptionId());
    std::vector<sqeat::CorrelationId> found;
    d_session->correlationIds(&found, topicOf(5, "z"));
    EXPECT_EQ(1u, found.size());
    found.clear();
    d_session->correlationIds(&found, topicOf(5, "a"));
    EXPECT_TRUE(found.empty());
    const sqep::TopicBuffer  invalid;
    const sqep::TopicBuffer *bad[] = {&invalid};
    EXPECT_EQ(-100, d_session->resubscribe(ids + 1, bad, 1));
}

TEST_F(BrokerSessionServicesTest, PersistedStateIsRestored)
{
    make();
    msg::ConnectResponse response;
    msg::PersistentState &state = response.persistentState().emplace();
    msg::PersistentService &p   = state.services().emplace_back();
    p.serviceDescription().serviceHeader().name()         = "kept";
    p.serviceDescription().serviceHeader().id()           = 12;
    p.serviceDescription().serviceHeader().majorVersion() = 2;
    p.serviceDescription().serviceHeader().minorVersion() = 1;
    p.subscribeIntent()                                   = true;
    p.isElectorOnly()                                     = true;
    const struct {
        const char *topic;
        int         id;
    } persisted[] = {
        {"//kvo/mbus/#12:2.1", 7},
        {"not a topic", 8},            // skipped
        {"//kvo/mbus/#13:2.1", 9},     // unknown service: skipped
        {"//kvo/mbus/#12:2.1?#1=%41", 3},
    };
    for (const auto &t : persisted) {
        msg::TopicSubscription &s = state.subscriptions().emplace_back();
        s.topic()          = t.topic;
        s.subscriptionId() = t.id;
    }
    d_session->channelUp(&d_channel, response);
    EXPECT_EQ(EventType::SQEI_RESUMED, nextType());
    EXPECT_TRUE(d_channel.written().empty());  // nothing reopened
    EXPECT_EQ(2, d_session->serviceFlags("kept:2.1"));
    sqea::Service service;
    ASSERT_EQ(0, d_session->getService(&service, "//kvo/mbus/kept:2.1"));
    EXPECT_EQ(12, service.impl()->topicId());
    EXPECT_EQ((std::vector<int>{3, 7}), subscriptionIds());
    auto it = d_session->subscriptions();
    ASSERT_TRUE(it->next());
    EXPECT_EQ(sqeat::CorrelationId::e_AUTO_VALUE,
              it->subscription().correlationId().kind());
    EXPECT_TRUE(logged(kivl_Severity::e_ERROR,
                       "Can't restore subscription [subscriptionId: 8, "
                       "topic: not a topic, reason: INVALID TOPIC (-1)]"));
    EXPECT_TRUE(logged(kivl_Severity::e_ERROR,
                       "Can't restore subscription [subscriptionId: 9, "
                       "topic: //kvo/mbus/#13:2.1, reason: UNKNOWN SERVICE]"));

    // New subscriptions continue after the highest restored id.
    sqep::TopicBuffer topic;
    ASSERT_EQ(0, sqeat::TopicUtil::fromString(&topic, "//kvo/mbus/#12:2.1"));
    ASSERT_EQ(0, subscribe({{Id(std::int64_t(1)), topic}}));
    EXPECT_EQ((std::vector<int>{3, 7, 8}), subscriptionIds());
}

}  // namespace
