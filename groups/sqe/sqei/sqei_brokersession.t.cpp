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

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

namespace {

namespace msg = sqep_brokermsg;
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

}  // namespace
