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
#include <kofber_berdecoder.h>
#include <kuwb_inblobstreambuf.h>
#include <kyrs_systemtime.h>
#include <sqeu_limiter.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <thread>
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

// ------------------------------------- publishing and acknowledgements

// The body of a control packet written to the channel.
template <class MESSAGE>
MESSAGE writtenBody(const std::string &bytes)
{
    kuwb::PooledBlobBufferFactory factory(256);
    MESSAGE                       message;
    kuwb::Blob                    blob = sqei_test::blobOf(&factory, bytes.substr(8));
    kuwb::InBlobStreamBuf           buffer(&blob);
    const kofber::BerDecoderOptions options = sqep::BodyCodec::decoderOptions();
    kofber::BerDecoder              decoder(&options);
    EXPECT_EQ(0, decoder.decode(&buffer, &message));
    return message;
}

std::string publishPacket(const std::vector<std::string> &data,
                          std::uint32_t topicId = 42)
{
    return sqei_test::dataPacket(PacketType::e_PUBLISH_REQ, data,
                                 std::string(8, '\0'), topicId);
}

// A packet of `size` bytes (a multiple of 4) with one message.
std::string publishPacketOfSize(int size)
{
    const int header = 8 + 4 + 8;  // packet header, reserved, message header
    return publishPacket({std::string(std::size_t(size - header), 'x')});
}

const std::uint32_t k_SERVICE_KEY = (1u << 26) | 42;  // topic 42, version 1

TEST_F(BrokerSessionTest, PublishChecksInOrder)
{
    make();
    kuwb::Blob packet = sqei_test::blobOf(&d_factory, publishPacketOfSize(4096));
    EXPECT_EQ(-4, d_session->publish(packet));  // no channel yet

    msg::ConnectResponse response;
    response.maxPacketSize() = 4096;
    d_session->channelUp(&d_channel, response);
    EXPECT_EQ(0, d_session->publish(packet));
    EXPECT_EQ(std::vector<int>{PacketType::e_PUBLISH_REQ},
              d_channel.writtenTypes());
    EXPECT_EQ(-100, d_session->publish(sqei_test::blobOf(
                        &d_factory, publishPacketOfSize(4100))));
    EXPECT_TRUE(logged(kivl_Severity::e_ERROR,
                       "Failed to publish packet: PACKET IS TOO BIG "
                       "[packetSize: 4100, maxPacketSize: 4096]"));

    msg::ErrorAdvisory advisory;
    advisory.notifications().emplace_back().makePublishHardLimitReached();
    testing::internal::CaptureStderr();
    feed(sqei_test::controlPacket(PacketType::e_ERROR_ADVISORY, advisory));
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(-101, d_session->publish(packet));
    EXPECT_EQ(-100, d_session->publish(sqei_test::blobOf(
                        &d_factory, publishPacketOfSize(4100))));  // size first
    EXPECT_TRUE(logged(kivl_Severity::e_ERROR,
                       "Failed to publish packet: HARD LIMIT RATE REACHED!"));
    advisory.notifications().clear();
    advisory.notifications().emplace_back().makePublishLowWatermarkReached();
    feed(sqei_test::controlPacket(PacketType::e_ERROR_ADVISORY, advisory));

    // A data write above the reduced mark fails.
    d_channel.d_writeCategory = moxsc::Status::e_LIMIT;
    EXPECT_EQ(-102, d_session->publish(packet));
    d_channel.d_writeCategory = moxsc::Status::e_SUCCESS;
    EXPECT_EQ(2u, d_channel.writtenTypes().size());

    // A maximum packet size of 0 refuses no size.
    d_session->channelDown();
    d_session->channelUp(&d_channel, msg::ConnectResponse());
    EXPECT_EQ(0, d_session->publish(sqei_test::blobOf(
                     &d_factory, publishPacketOfSize(1 << 16))));
}

TEST_F(BrokerSessionTest, FailedPublishRecordsAreThrottled)
{
    make();
    msg::ConnectResponse response;
    response.maxPacketSize() = 64;
    d_session->channelUp(&d_channel, response);
    const kuwb::Blob big =
        sqei_test::blobOf(&d_factory, publishPacketOfSize(128));
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(-100, d_session->publish(big));  // the code never changes
    }
    int tooBig = 0;
    for (const std::string &r : records(kivl_Severity::e_ERROR)) {
        tooBig += 0 == r.find("Failed to publish packet: PACKET IS TOO BIG");
    }
    EXPECT_EQ(2, tooBig);
}

TEST_F(BrokerSessionTest, ThrottledPublishGoesThroughTheServiceLimiter)
{
    d_config.isThrottled = true;
    make();
    connect();
    const kuwb::Blob packet =
        sqei_test::blobOf(&d_factory, publishPacket({"abcd", "ef"}));
    EXPECT_EQ(-3, d_session->publish(packet));  // its service is not open
    EXPECT_TRUE(d_channel.writtenTypes().empty());
    EXPECT_EQ(-3, d_session->publish(sqei_test::blobOf(
                      &d_factory, std::string("\0\0\0\x0c\0\x0e\0\0\0\0\0\0", 12))));

    // Service 42 opens with 1000 messages and 1,000,000 bytes a second:
    // its window is 0.1 s, so 100 messages fit before a publisher waits.
    ASSERT_EQ(0, d_session->openServiceAsync(
                     sqeat::CorrelationId(std::int64_t(1)), "//kvo/mbus/svc",
                     1));
    msg::ServiceOpenResponse opened;
    opened.requestId()                         = 1;
    opened.service().name()                    = "svc";
    opened.service().id()                      = 42;
    opened.service().major()                   = 1;
    opened.service().minor()                   = 0;
    opened.metadata().rates().maxMessageRate() = 1000;
    opened.metadata().rates().maxDataRate()    = 1000000;
    feed(sqei_test::controlPacket(PacketType::e_SERVICEOPEN_RSP, opened));
    const std::shared_ptr<sqeu::Limiter> limiter =
        d_session->limiter(k_SERVICE_KEY);
    ASSERT_TRUE(limiter);
    ASSERT_EQ(100u, limiter->messageBucket().capacity());
    const std::size_t before = d_channel.written().size();

    EXPECT_EQ(0, d_session->publish(packet));
    EXPECT_EQ(2u, limiter->messageBucket().submittedUnits());
    EXPECT_EQ(2u * 8 + 6, limiter->byteBucket().submittedUnits());
    EXPECT_EQ(0u, limiter->messageBucket().unitsReserved());
    EXPECT_TRUE(logged(kivl_Severity::e_DEBUG,
                       "[Service = 42]: Submitting 2 messages, 22 bytes."));

    // Then 98 and 50 more: the bucket holds about 100 (less what drained
    // meanwhile) and 50 are reserved, so the publisher waits about 50 ms.
    const kuwb::Blob ninetyEight = sqei_test::blobOf(
        &d_factory, publishPacket(std::vector<std::string>(98, "m")));
    EXPECT_EQ(0, d_session->publish(ninetyEight));
    const kuwb::Blob fifty = sqei_test::blobOf(
        &d_factory, publishPacket(std::vector<std::string>(50, "m")));
    EXPECT_EQ(0, d_session->publish(fifty));
    EXPECT_TRUE(logged(kivl_Severity::e_DEBUG,
                       "Putting thread to sleep of serviceId 42:1 for "));
    EXPECT_EQ(150u, limiter->messageBucket().submittedUnits());

    // A refused write forgets the reservation.
    d_channel.d_writeCategory = moxsc::Status::e_CONNECTION;
    EXPECT_EQ(-102, d_session->publish(packet));
    EXPECT_EQ(0u, limiter->messageBucket().unitsReserved());
    EXPECT_EQ(150u, limiter->messageBucket().submittedUnits());
    EXPECT_TRUE(logged(kivl_Severity::e_ERROR, "Failed to publish packet"));
    EXPECT_EQ(before + 4, d_channel.written().size());

    // Another service's packet finds no limiter.
    d_channel.d_writeCategory = moxsc::Status::e_SUCCESS;
    EXPECT_EQ(-3, d_session->publish(sqei_test::blobOf(
                      &d_factory, publishPacket({"x"}, 43))));
    EXPECT_EQ(before + 4, d_channel.written().size());
}

// Answers every ACKED_PUBLISH_REQ written to `channel` with its id until
// stopped.
class AckAnswerer {
  public:
    AckAnswerer(RecordingChannel *channel, BrokerSession *session,
                kuwb::BlobBufferFactory *factory)
    : d_thread([=, this] {
        std::size_t seen = 0;
        while (!d_stop) {
            const std::vector<std::string> written = channel->written();
            for (; seen < written.size(); ++seen) {
                const std::string &p = written[seen];
                if (p.size() >= 12 && 30 == std::uint8_t(p[5])) {
                    msg::AckedPublishResponse response;
                    response.ackId() =
                        std::uint8_t(p[8]) << 8 | std::uint8_t(p[9]);
                    session->processPacket(sqei_test::blobOf(
                        factory, sqei_test::controlPacket(
                                     PacketType::e_ACKED_PUBLISH_RSP,
                                     response)));
                }
            }
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    })
    {
    }
    ~AckAnswerer()
    {
        d_stop = true;
        d_thread.join();
    }

  private:
    std::atomic<bool> d_stop{false};
    std::thread       d_thread;
};

TEST_F(BrokerSessionTest, AckedPublishSendsANewHeadAndWaitsForTheAnswer)
{
    make();
    const std::string bytes = publishPacket({"payload"});
    const kuwb::Blob  packet = sqei_test::blobOf(&d_factory, bytes);
    EXPECT_EQ(-4, d_session->ackedPublish(packet, kyrs::TimeInterval(1, 0)));
    connect();
    EXPECT_EQ(-3, d_session->ackedPublish(
                      sqei_test::blobOf(&d_factory, bytes.substr(0, 11)),
                      kyrs::TimeInterval(1, 0)));
    {
        AckAnswerer answerer(&d_channel, d_session.get(), &d_factory);
        EXPECT_EQ(0, d_session->ackedPublish(packet, kyrs::TimeInterval(10, 0)));
        EXPECT_EQ(0, d_session->ackedPublish(packet, kyrs::TimeInterval()));
    }
    const std::vector<std::string> written = d_channel.written();
    ASSERT_EQ(2u, written.size());
    for (int i = 0; i < 2; ++i) {
        std::string expected = bytes;
        expected[4] = 0;
        expected[5] = 30;
        expected[8] = 0;
        expected[9] = char(i + 3);  // ids 1 and 2 went to -4 and -3
        EXPECT_EQ(expected, written[std::size_t(i)]);
    }
    EXPECT_EQ(bytes, sqei_test::dataPacket(PacketType::e_PUBLISH_REQ,
                                           {"payload"}));  // left untouched
}

TEST_F(BrokerSessionTest, AckedPublishTimesOutAndIgnoresTheLateAnswer)
{
    make();
    connect();
    const kuwb::Blob packet =
        sqei_test::blobOf(&d_factory, publishPacket({"x"}));
    EXPECT_EQ(-2, d_session->ackedPublish(packet, kyrs::TimeInterval(0, 5000000)));
    EXPECT_TRUE(logged(kivl_Severity::e_ERROR,
                       "AckedPublished TimedOut [timeout: (0, 5000000)]"));
    msg::AckedPublishResponse late;
    late.ackId() = 1;
    feed(sqei_test::controlPacket(PacketType::e_ACKED_PUBLISH_RSP, late));
    EXPECT_TRUE(logged(kivl_Severity::e_DEBUG,
                       "No acknowledged publish waits for [ackId: 1]"));

    // A failing publish hands its code back.
    d_channel.d_writeCategory = moxsc::Status::e_LIMIT;
    EXPECT_EQ(-102, d_session->ackedPublish(packet, kyrs::TimeInterval(1, 0)));
}

TEST_F(BrokerSessionTest, AckedPublishEndsWithTheChannel)
{
    make();
    connect();
    const kuwb::Blob packet =
        sqei_test::blobOf(&d_factory, publishPacket({"x"}));
    std::thread dropper([this] {
        for (int i = 0; i < 10000 && d_channel.written().empty(); ++i) {
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        d_session->channelDown();
    });
    EXPECT_EQ(-5, d_session->ackedPublish(packet, kyrs::TimeInterval(20, 0)));
    dropper.join();
}

TEST_F(BrokerSessionTest, AckIdsAreSixteenBitsAndWrap)
{
    make();
    connect();
    const kuwb::Blob tooShort =
        sqei_test::blobOf(&d_factory, std::string(8, '\0'));
    for (int i = 0; i < 65535; ++i) {
        ASSERT_EQ(-3, d_session->ackedPublish(tooShort, kyrs::TimeInterval()));
    }
    AckAnswerer answerer(&d_channel, d_session.get(), &d_factory);
    EXPECT_EQ(0, d_session->ackedPublish(
                     sqei_test::blobOf(&d_factory, publishPacket({"x"})),
                     kyrs::TimeInterval(10, 0)));
    const std::string sent = d_channel.written().at(0);
    EXPECT_EQ(0, sent[8]);
    EXPECT_EQ(0, sent[9]);
}

// Pending [3, 4, 5, 6].
class AcknowledgeTest : public BrokerSessionTest {
  protected:
    void SetUp() override
    {
        d_config.usePersistence     = true;
        d_config.maxUnackedMessages = 16;
        make();
        connect();
        feed(sqei_test::dataPacket(PacketType::e_PERSISTENT_SUBSCRIPTION_DATA,
                                   {"a", "b", "c", "d"},
                                   std::string("\0\0\0\0\0\0\0\3", 8)));
        ASSERT_EQ((std::vector<std::int64_t>{3, 4, 5, 6}),
                  d_session->pendingAcks());
    }

    // The MESSAGE_ACK packets written, as (seqNo, msgCount).
    std::vector<std::pair<std::int64_t, int>> acks() const
    {
        std::vector<std::pair<std::int64_t, int>> result;
        for (const std::string &p : d_channel.written()) {
            msg::MessageAck ack = writtenBody<msg::MessageAck>(p);
            result.emplace_back(ack.seqNo(), ack.msgCount());
        }
        return result;
    }
};

typedef std::vector<std::pair<std::int64_t, int>> AckList;

TEST_F(AcknowledgeTest, InclusiveAcknowledgementCoversEarlierMessages)
{
    EXPECT_EQ(0, d_session->acknowledge(5, false));
    EXPECT_EQ((AckList{{5, 3}}), acks());
    EXPECT_EQ((std::vector<std::int64_t>{6}), d_session->pendingAcks());
    EXPECT_EQ(5, d_session->lastAckSent());

    // At or below the last one: already covered.
    EXPECT_EQ(0, d_session->acknowledge(4, false));
    EXPECT_EQ(0, d_session->acknowledge(5, true));
    EXPECT_EQ(1u, acks().size());
    EXPECT_EQ(-3, d_session->acknowledge(9, false));  // never received
    EXPECT_EQ(-3, d_session->acknowledge(0, false));
    EXPECT_EQ(-3, d_session->acknowledge(-6, true));
}

TEST_F(AcknowledgeTest, ExclusiveAcknowledgementWaitsForEarlierMessages)
{
    EXPECT_EQ(0, d_session->acknowledge(5, true));
    EXPECT_TRUE(acks().empty());
    EXPECT_EQ((std::vector<std::int64_t>{3, 4, -5, 6}),
              d_session->pendingAcks());
    EXPECT_EQ(0, d_session->acknowledge(3, true));
    EXPECT_EQ((AckList{{3, 1}}), acks());
    EXPECT_EQ(0, d_session->acknowledge(4, true));
    EXPECT_EQ((AckList{{3, 1}, {5, 2}}), acks());
    EXPECT_EQ((std::vector<std::int64_t>{6}), d_session->pendingAcks());
    EXPECT_EQ(0, d_session->acknowledge(5, false));  // covered now
}

TEST_F(AcknowledgeTest, WithoutChannelNothingIsAcknowledged)
{
    d_session->channelDown();
    EXPECT_EQ(-4, d_session->acknowledge(3, false));
    EXPECT_EQ((std::vector<std::int64_t>{3, 4, 5, 6}),
              d_session->pendingAcks());  // kept across the loss
    connect();
    EXPECT_EQ(0, d_session->acknowledge(6, false));
    EXPECT_EQ((AckList{{6, 4}}), acks());
    EXPECT_TRUE(d_session->pendingAcks().empty());
}

// ------------------------------------------ client commands and dumps

std::string debugCommand(msg::DumpMessageType::Value which,
                         msg::DumpActionType::Value  action,
                         int                         value)
{
    msg::ClientCommand   command;
    msg::DebugMessage   &m = command.makeDebugMessage();
    m.msgTypeToDump()      = which;
    m.dumpActionType()     = action;
    m.dumpActionValue()    = value;
    return sqei_test::controlPacket(PacketType::e_CLIENT_COMMAND, command);
}

TEST_F(BrokerSessionTest, MessageCountDumpsThatManyPackets)
{
    make();
    connect();
    feed(debugCommand(msg::DumpMessageType::e_SUBSCRIBED_MESSAGES,
                      msg::DumpActionType::e_MESSAGE_COUNT, 2));
    EXPECT_TRUE(logged(kivl_Severity::e_INFO, "Received ClientCommand (<-): "));
    EXPECT_EQ(msg::DumpActionType::e_MESSAGE_COUNT,
              d_session->receivedDumpMode());
    EXPECT_EQ(msg::DumpActionType::e_OFF, d_session->publishedDumpMode());
    feed(sqei_test::dataPacket(PacketType::e_SUBSCRIPTION_DATA,
                               {"one", "two", "three"}));
    feed(sqei_test::dataPacket(PacketType::e_SUBSCRIPTION_DATA, {"four"}));
    EXPECT_EQ(msg::DumpActionType::e_OFF, d_session->receivedDumpMode());
    feed(sqei_test::dataPacket(PacketType::e_SUBSCRIPTION_DATA, {"five"}));

    std::vector<std::string> dumps;
    for (const std::string &r : records(kivl_Severity::e_INFO)) {
        if (0 == r.find("Dumping a received message event.\n")) {
            dumps.push_back(r);
        }
    }
    ASSERT_EQ(2u, dumps.size());
    const std::string &first = dumps[0];
    const std::size_t  m1    = first.find("Message #1 : Topic 42:1.0");
    const std::size_t  m2    = first.find("Message #2 : ");
    const std::size_t  m3    = first.find("Message #3 : ");
    EXPECT_NE(std::string::npos, m1) << first;
    EXPECT_LT(m1, m2);
    EXPECT_LT(m2, m3);
    EXPECT_EQ(std::string::npos, first.find("Message #4"));
    EXPECT_NE(std::string::npos,
              first.find(", CorrelationIDs: [  ], First 256-byte hex dump "
                         "of the payload: [\n"))
        << first;
    EXPECT_EQ(std::string::npos, dumps[1].find("Message #2"));
}

TEST_F(BrokerSessionTest, PublishedDumpsForAWhileOrUntilSwitchedOff)
{
    make();
    connect();
    const kuwb::Blob packet =
        sqei_test::blobOf(&d_factory, publishPacket({"abc"}));
    const auto dumped = [this] {
        int n = 0;
        for (const std::string &r : records(kivl_Severity::e_INFO)) {
            n += 0 == r.find("Dumping a published message event.\n");
        }
        return n;
    };
    EXPECT_EQ(0, d_session->publish(packet));
    EXPECT_EQ(0, dumped());

    feed(debugCommand(msg::DumpMessageType::e_PUBLISHED_MESSAGES,
                      msg::DumpActionType::e_TIME_IN_SECONDS, 5));
    EXPECT_EQ(0, d_session->publish(packet));
    EXPECT_EQ(0, d_session->publish(packet));
    EXPECT_EQ(2, dumped());
    EXPECT_EQ(msg::DumpActionType::e_TIME_IN_SECONDS,
              d_session->publishedDumpMode());

    // A time already over turns the mode off at the next packet.
    feed(debugCommand(msg::DumpMessageType::e_PUBLISHED_MESSAGES,
                      msg::DumpActionType::e_TIME_IN_SECONDS, 0));
    EXPECT_EQ(0, d_session->publish(packet));
    EXPECT_EQ(2, dumped());
    EXPECT_EQ(msg::DumpActionType::e_OFF, d_session->publishedDumpMode());

    feed(debugCommand(msg::DumpMessageType::e_PUBLISHED_MESSAGES,
                      msg::DumpActionType::e_ON, 0));
    EXPECT_EQ(0, d_session->publish(packet));
    EXPECT_EQ(3, dumped());
    feed(debugCommand(msg::DumpMessageType::e_PUBLISHED_MESSAGES,
                      msg::DumpActionType::e_OFF, 0));
    EXPECT_EQ(0, d_session->publish(packet));
    EXPECT_EQ(3, dumped());

    // A new run starts with both dumps off.
    feed(debugCommand(msg::DumpMessageType::e_SUBSCRIBED_MESSAGES,
                      msg::DumpActionType::e_ON, 0));
    d_session->stop();
    ASSERT_EQ(0, d_session->start());
    EXPECT_EQ(msg::DumpActionType::e_OFF, d_session->receivedDumpMode());
}

TEST_F(BrokerSessionTest, BadClientCommandsChangeNothing)
{
    make();
    connect();
    std::string bad = debugCommand(msg::DumpMessageType::e_SUBSCRIBED_MESSAGES,
                                   msg::DumpActionType::e_ON, 0);
    // msgTypeToDump 7: the enumeration refuses it.
    const std::size_t at = bad.find(std::string("\x81\x01\x01", 3));
    ASSERT_NE(std::string::npos, at) << "encoding changed";
    bad[at + 2] = 7;
    feed(bad);
    EXPECT_TRUE(logged(kivl_Severity::e_ERROR,
                       "ClientCommand packet decode error [length: "));
    EXPECT_EQ(msg::DumpActionType::e_OFF, d_session->receivedDumpMode());

    // A command of no known selection.
    feed(sqei_test::controlPacket(PacketType::e_CLIENT_COMMAND,
                                  msg::ClientCommand()));
    EXPECT_TRUE(logged(kivl_Severity::e_ERROR,
                       "Received an unknown ClientCommand: "));
    EXPECT_EQ(msg::DumpActionType::e_OFF, d_session->publishedDumpMode());
}

// ------------------------------------------------------- voting groups

sqep_brokermsg::ServiceIdentity groupService(const char *name = "quotes",
                                             int major = 1, int minor = 0)
{
    sqep_brokermsg::ServiceIdentity service;
    service.name()  = name;
    service.major() = major;
    service.minor() = minor;
    return service;
}

TEST_F(BrokerSessionTest, JoinGroupRefusesBadArguments)
{
    make();
    connect();
    const auto service = groupService();
    EXPECT_EQ(-3, d_session->joinGroup("", service, 1));
    EXPECT_TRUE(logged(kivl_Severity::e_ERROR,
                       "Voting group name cannot be empty"));
    EXPECT_EQ(-3, d_session->joinGroup("a@b", service, 1));
    EXPECT_TRUE(logged(kivl_Severity::e_ERROR,
                       "Voting group name cannot contain the '@' character "
                       "[groupName: a@b]"));
    EXPECT_EQ(-3, d_session->joinGroup("g", service, 101));
    EXPECT_EQ(-3, d_session->joinGroup("g", service, -1));
    EXPECT_TRUE(logged(kivl_Severity::e_ERROR,
                       "Invalid priority: must be >= 0 and <= 100 [group: g, "
                       "service: quotes:1, priority: 101]"));
    EXPECT_EQ(-3, d_session->joinGroup("g", service, 100));  // not open
    EXPECT_TRUE(logged(kivl_Severity::e_ERROR,
                       "Unable to join group 'g' [reason: service "
                       "'quotes:1.0' not found]"));
    EXPECT_TRUE(d_channel.written().empty());
    EXPECT_EQ(BrokerSession::groupKey("g", service), "g:quotes.1");
}

TEST_F(BrokerSessionTest, GroupQueriesOfAGroupNotJoined)
{
    make();
    connect();
    const auto service = groupService();
    EXPECT_EQ(-101, d_session->groupStatus("g", service));
    EXPECT_EQ(-1, d_session->groupPriority("g", service));
    int count = 7;
    EXPECT_EQ(-100, d_session->knownPeers(&count, "g", service,
                                          kyrs::TimeInterval()));
    EXPECT_EQ(7, count);
    EXPECT_TRUE(logged(kivl_Severity::e_ERROR,
                       "Unable to query knownPeers for group g [reason: "
                       "group has not been joined]"));
    EXPECT_EQ(0, d_session->leaveGroup("g", service));
    EXPECT_TRUE(logged(kivl_Severity::e_WARN,
                       "Attempting to leave non existing group [group: g, "
                       "service: quotes: 1]"));
    EXPECT_EQ(0, d_session->setElectorOptions("g", service,
                                              BrokerSession::ElectorOptions()));
    EXPECT_TRUE(d_channel.written().empty());
}

TEST_F(BrokerSessionTest, ElectResponsesOfEveryAlternative)
{
    make();
    connect();
    EXPECT_EQ(EventType::SQEI_CONNECTED, nextType());
    msg::ElectResponse active;
    active.makeActive().groupName()   = "g";
    active.active().serviceName()     = "quotes";
    active.active().serviceMajor()    = 1;
    feed(sqei_test::controlPacket(PacketType::e_ELECT_RSP, active));
    EXPECT_TRUE(logged(kivl_Severity::e_ERROR,
                       "Received ElectResponse (active) for a non existent "
                       "group 'g:quotes.1' !"));
    std::shared_ptr<sqei::Event> event =
        d_session->nextEvent(kyrs::TimeInterval(0, 1000000));
    EXPECT_EQ(EventType::SQEI_ELECTACTIVE, event->type());
    EXPECT_EQ("g", event->groupName());

    msg::ElectResponse inactive;
    inactive.makeInactive().groupName() = "h";
    feed(sqei_test::controlPacket(PacketType::e_ELECT_RSP, inactive));
    EXPECT_TRUE(logged(kivl_Severity::e_INFO,
                       "Received ElectResponse (inactive) for a non existent "
                       "group 'h:.1' !"));
    event = d_session->nextEvent(kyrs::TimeInterval(0, 1000000));
    EXPECT_EQ(EventType::SQEI_ELECTINACTIVE, event->type());
    EXPECT_EQ("h", event->groupName());

    msg::ElectResponse error;
    error.makeError().errorMessage() = "no";
    feed(sqei_test::controlPacket(PacketType::e_ELECT_RSP, error));
    EXPECT_TRUE(logged(kivl_Severity::e_ERROR,
                       "Processing ElectResponse (error): "));

    // Answers without a request: logged, nothing posted.
    msg::ElectResponse available;
    available.makeAvailable().requestId() = 77;
    feed(sqei_test::controlPacket(PacketType::e_ELECT_RSP, available));
    EXPECT_TRUE(logged(kivl_Severity::e_INFO,
                       "Processing ElectResponse - Available [requestId: 77] -"));
    msg::ElectResponse peers;
    peers.makeKnownPeers().requestId() = 78;
    feed(sqei_test::controlPacket(PacketType::e_ELECT_RSP, peers));
    EXPECT_TRUE(logged(kivl_Severity::e_DEBUG,
                       "Processing ElectResponse - KnownPeers [requestId: 78] -"));
    EXPECT_TRUE(logged(kivl_Severity::e_DEBUG,
                       "Received a response for a non existent request "
                       "[requestId: 78]"));
    EXPECT_EQ(EventType::SQEI_TIMEOUT, nextType());

    feed(std::string("\0\0\0\x0c\0\x17\0\0\xff\xff\xff\xff", 12));
    EXPECT_TRUE(logged(kivl_Severity::e_ERROR,
                       "ElectResponse packet decode error [length: 12]\n"));
}

// Voting groups of service "quotes" 1.0 (id 7), opened with `flags`.
class GroupTest : public BrokerSessionTest {
  protected:
    void openQuotes(int flags)
    {
        ASSERT_EQ(0, d_session->openServiceAsync(
                         sqeat::CorrelationId(std::int64_t(flags)),
                         "//kvo/mbus/quotes", flags));
        msg::ServiceOpenResponse opened;
        opened.requestId()       = lastRequestId();
        opened.service().name()  = "quotes";
        opened.service().id()    = 7;
        opened.service().major() = 1;
        opened.service().minor() = 0;
        feed(sqei_test::controlPacket(PacketType::e_SERVICEOPEN_RSP, opened));
    }

    // The id of the last request written.
    int lastRequestId()
    {
        const std::string last = d_channel.written().back();
        sqep::PacketHeader header;
        last.copy(header.data(), 8);
        if (PacketType::e_SERVICEOPEN_REQ == header.type()) {
            return writtenBody<msg::ServiceOpenRequest>(last).requestId();
        }
        const msg::ElectRequest r = writtenBody<msg::ElectRequest>(last);
        return r.isAvailableValue()     ? r.available().requestId()
               : r.isUnavailableValue() ? r.unavailable().requestId()
                                        : r.knownPeers().requestId();
    }

    std::vector<msg::ElectRequest> electRequests()
    {
        std::vector<msg::ElectRequest> result;
        for (const std::string &p : d_channel.written()) {
            sqep::PacketHeader header;
            p.copy(header.data(), 8);
            if (PacketType::e_ELECT_REQ == header.type()) {
                result.push_back(writtenBody<msg::ElectRequest>(p));
            }
        }
        return result;
    }

    // Answers the last ElectAvailable or ElectUnAvailable with `code`.
    void answerAvailability(int code, const std::string &text = "")
    {
        msg::ElectResponse response;
        msg::ElectAvailableResponse &a = response.makeAvailable();
        a.requestId()                  = lastRequestId();
        a.groupName()                  = "g";
        a.status().errorCode()         = code;
        a.status().errorMessage()      = text;
        feed(sqei_test::controlPacket(PacketType::e_ELECT_RSP, response));
    }

    // The next event of `type` (others skipped), or null.
    std::shared_ptr<sqei::Event> next(int type)
    {
        for (int i = 0; i < 16; ++i) {
            std::shared_ptr<sqei::Event> e =
                d_session->nextEvent(kyrs::TimeInterval(0, 1000000));
            if (e->type() == type) {
                return e;
            }
            if (EventType::SQEI_TIMEOUT == e->type()) {
                break;
            }
        }
        return nullptr;
    }

    const msg::ServiceIdentity d_quotes = groupService();
};

TEST_F(GroupTest, JoinSendsAvailabilityAndTheAnswerIsAnnounced)
{
    make();
    connect();
    openQuotes(4);
    BrokerSession::ElectorOptions options;
    options.maxFailoverTimems = 1;
    options.publishPeriodms   = 2;
    options.initialDelayms    = 3;
    EXPECT_EQ(0, d_session->setElectorOptions("g", d_quotes, options));
    EXPECT_EQ(0, d_session->joinGroup("g", d_quotes, 100));
    std::vector<msg::ElectRequest> sent = electRequests();
    ASSERT_EQ(1u, sent.size());
    ASSERT_TRUE(sent[0].isAvailableValue());
    const msg::ElectAvailableRequest &a = sent[0].available();
    EXPECT_EQ("g", a.groupName());
    EXPECT_EQ(100, a.priority());
    EXPECT_EQ("quotes", a.serviceName());
    EXPECT_EQ(1, a.serviceMajor());
    EXPECT_EQ(1, a.maxFailoverTimems());
    EXPECT_EQ(2, a.publishPeriodms());
    EXPECT_EQ(3, a.initialDelayms());
    EXPECT_TRUE(logged(kivl_Severity::e_INFO, "Requesting ElectAvailable ("));

    answerAvailability(0);
    std::shared_ptr<sqei::Event> status = next(EventType::SQEI_VOTINGSTATUS);
    ASSERT_TRUE(status);
    EXPECT_EQ(0, status->statusCode());
    EXPECT_EQ("g", status->groupName());
    EXPECT_TRUE(logged(kivl_Severity::e_INFO,
                       "Completed Group Availability [requestId: "));
    EXPECT_EQ(100, d_session->groupStatus("g", d_quotes));
    EXPECT_EQ(100, d_session->groupPriority("g", d_quotes));

    // Options cannot change once joined; the same priority again is a
    // no-op, another one is sent again.
    EXPECT_EQ(-3, d_session->setElectorOptions("g", d_quotes, options));
    EXPECT_EQ(0, d_session->joinGroup("g", d_quotes, 100));
    EXPECT_TRUE(logged(kivl_Severity::e_INFO,
                       "Attempt to join same voting group with same priority "
                       "(ignored) [group: g, service: quotes:1, priority: "
                       "100]"));
    EXPECT_EQ(1u, electRequests().size());
    EXPECT_EQ(0, d_session->joinGroup("g", d_quotes, 5));
    sent = electRequests();
    ASSERT_EQ(2u, sent.size());
    EXPECT_EQ(5, sent[1].available().priority());
    EXPECT_EQ(5, d_session->groupPriority("g", d_quotes));

    // Activity.
    msg::ElectResponse active;
    active.makeActive().groupName() = "g";
    active.active().serviceName()   = "quotes";
    feed(sqei_test::controlPacket(PacketType::e_ELECT_RSP, active));
    EXPECT_EQ(101, d_session->groupStatus("g", d_quotes));
    EXPECT_TRUE(next(EventType::SQEI_ELECTACTIVE));
    msg::ElectResponse inactive;
    inactive.makeInactive().groupName() = "g";
    inactive.inactive().serviceName()   = "quotes";
    feed(sqei_test::controlPacket(PacketType::e_ELECT_RSP, inactive));
    EXPECT_EQ(100, d_session->groupStatus("g", d_quotes));
}

TEST_F(GroupTest, RefusedOrUnansweredAvailabilityForgetsTheGroup)
{
    make();
    connect();
    openQuotes(4);
    ASSERT_EQ(0, d_session->joinGroup("g", d_quotes, 1));
    answerAvailability(-9, "refused");
    std::shared_ptr<sqei::Event> status = next(EventType::SQEI_VOTINGSTATUS);
    ASSERT_TRUE(status);
    EXPECT_EQ(-9, status->statusCode());
    EXPECT_TRUE(logged(kivl_Severity::e_ERROR,
                       "Failed joining group [group: g, service: quotes:1, "
                       "priority: 1, rc: -9, reason: refused]"));
    EXPECT_EQ(-101, d_session->groupStatus("g", d_quotes));

    ASSERT_EQ(0, d_session->joinGroup("g", d_quotes, 1));
    d_session->requestTimedOut(lastRequestId());
    status = next(EventType::SQEI_VOTINGSTATUS);
    ASSERT_TRUE(status);
    EXPECT_EQ(-1, status->statusCode());
    EXPECT_TRUE(logged(kivl_Severity::e_ERROR,
                       "Failed joining group [group: g, service: quotes:1, "
                       "priority: 1, reason: TIMEOUT]"));
    EXPECT_EQ(-101, d_session->groupStatus("g", d_quotes));
}

TEST_F(GroupTest, OnlyAServiceOpenedToVoteJoins)
{
    make();
    connect();
    openQuotes(1);
    EXPECT_EQ(-101, d_session->joinGroup("g", d_quotes, 1));
    EXPECT_TRUE(logged(kivl_Severity::e_ERROR,
                       "Unable to join group 'g' [reason: service "
                       "'quotes:1.0' was not opened with vote intent]"));
    EXPECT_TRUE(electRequests().empty());
}

TEST_F(GroupTest, LeaveSendsUnavailabilityAndForgetsAtOnce)
{
    make();
    connect();
    openQuotes(4);
    ASSERT_EQ(0, d_session->joinGroup("g", d_quotes, 1));
    answerAvailability(0);
    EXPECT_EQ(0, d_session->leaveGroup("g", d_quotes));
    EXPECT_EQ(-101, d_session->groupStatus("g", d_quotes));
    std::vector<msg::ElectRequest> sent = electRequests();
    ASSERT_EQ(2u, sent.size());
    ASSERT_TRUE(sent[1].isUnavailableValue());
    EXPECT_EQ(msg::Urgency::e_IMMEDIATE, sent[1].unavailable().urgency());
    EXPECT_EQ("g", sent[1].unavailable().groupName());
    answerAvailability(0);
    EXPECT_TRUE(logged(kivl_Severity::e_INFO,
                       "Completed Group UnAvailability [requestId: "));
    ASSERT_TRUE(next(EventType::SQEI_VOTINGSTATUS));
    std::shared_ptr<sqei::Event> left = next(EventType::SQEI_VOTINGSTATUS);
    ASSERT_TRUE(left);
    EXPECT_EQ(0, left->statusCode());

    // Its options outlive it: they may change now.
    EXPECT_EQ(0, d_session->setElectorOptions("g", d_quotes,
                                              BrokerSession::ElectorOptions()));
}

TEST_F(GroupTest, ChannelLossMakesGroupsInactiveAndReconnectionRejoins)
{
    make();
    connect();
    openQuotes(4);
    ASSERT_EQ(0, d_session->joinGroup("g", d_quotes, 1));
    answerAvailability(0);
    msg::ElectResponse active;
    active.makeActive().groupName() = "g";
    active.active().serviceName()   = "quotes";
    feed(sqei_test::controlPacket(PacketType::e_ELECT_RSP, active));
    while (d_session->nextEvent(kyrs::TimeInterval(0, 1000000))->type() !=
           EventType::SQEI_TIMEOUT) {
    }

    d_session->channelDown();
    EXPECT_EQ(EventType::SQEI_CONNECTION_LOST, nextType());
    std::shared_ptr<sqei::Event> inactive =
        d_session->nextEvent(kyrs::TimeInterval(0, 1000000));
    EXPECT_EQ(EventType::SQEI_ELECTINACTIVE, inactive->type());
    EXPECT_EQ("g", inactive->groupName());
    EXPECT_EQ(100, d_session->groupStatus("g", d_quotes));

    // A group joined while down is joined after the next connection.
    const msg::ServiceIdentity other = groupService("quotes", 1, 0);
    EXPECT_EQ(0, d_session->joinGroup("h", other, 2));
    EXPECT_TRUE(logged(kivl_Severity::e_DEBUG,
                       "Channel is not up. Group will be joined once "
                       "connection is up."));
    const std::size_t before = electRequests().size();
    connect();  // reopens the service first
    EXPECT_EQ(before, electRequests().size());
    msg::ServiceOpenResponse reopened;
    reopened.requestId()       = lastRequestId();
    reopened.service().name()  = "quotes";
    reopened.service().id()    = 7;
    reopened.service().major() = 1;
    reopened.service().minor() = 0;
    feed(sqei_test::controlPacket(PacketType::e_SERVICEOPEN_RSP, reopened));
    EXPECT_TRUE(logged(kivl_Severity::e_INFO, "Rejoining Group 'g:quotes.1'"));
    EXPECT_TRUE(logged(kivl_Severity::e_INFO, "Rejoining Group 'h:quotes.1'"));
    EXPECT_EQ(before + 2, electRequests().size());
    EXPECT_TRUE(next(EventType::SQEI_RECONNECTED));
}

TEST_F(GroupTest, KnownPeersAnswersAndFailures)
{
    d_config.requestTimeout = kyrs::TimeInterval(0, 20000000);
    make();
    connect();
    openQuotes(4);
    ASSERT_EQ(0, d_session->joinGroup("g", d_quotes, 1));

    // Answered from another thread while the caller waits, once the
    // `n`-th election request (the query) was written.
    const auto answerPeers = [this](int code, int count, std::size_t n) {
        return std::thread([this, code, count, n] {
            for (int i = 0; i < 10000; ++i) {
                std::vector<msg::ElectRequest> sent = electRequests();
                if (sent.size() >= n && sent.back().isKnownPeersValue()) {
                    msg::ElectResponse response;
                    msg::ElectKnownPeersResponse &p = response.makeKnownPeers();
                    p.requestId()            = sent.back().knownPeers().requestId();
                    p.count()                = count;
                    p.status().errorCode()   = code;
                    p.status().errorMessage() = "busy";
                    feed(sqei_test::controlPacket(PacketType::e_ELECT_RSP,
                                                  response));
                    return;
                }
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
        });
    };
    int         count    = -7;
    std::thread answerer = answerPeers(0, 3, 2);
    EXPECT_EQ(0, d_session->knownPeers(&count, "g", d_quotes,
                                       kyrs::TimeInterval(10, 0)));
    answerer.join();
    EXPECT_EQ(3, count);
    const msg::ElectKnownPeersRequest q = electRequests().back().knownPeers();
    EXPECT_EQ("g", q.groupName());
    EXPECT_EQ("quotes", q.serviceName());

    answerer = answerPeers(5, 9, 3);
    EXPECT_EQ(-1, d_session->knownPeers(&count, "g", d_quotes,
                                        kyrs::TimeInterval(10, 0)));
    answerer.join();
    EXPECT_EQ(3, count);
    EXPECT_TRUE(logged(kivl_Severity::e_ERROR,
                       "Error while querying knownPeers for group g [status: "
                       "INTERNAL_ERROR, reason: busy]"));

    // A zero time-out is the session's request time-out (20 ms here).
    EXPECT_EQ(-2, d_session->knownPeers(&count, "g", d_quotes,
                                        kyrs::TimeInterval()));
    EXPECT_TRUE(logged(kivl_Severity::e_WARN, "KnownPeers request timedout"));
    EXPECT_TRUE(logged(kivl_Severity::e_ERROR,
                       "Error while querying knownPeers for group g [status: "
                       "TIMEOUT, reason: TIMEOUT]"));

    std::thread dropper([this] {
        for (int i = 0; i < 10000; ++i) {
            std::vector<msg::ElectRequest> sent = electRequests();
            if (sent.size() >= 5) {
                break;
            }
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        d_session->channelDown();
    });
    EXPECT_EQ(-5, d_session->knownPeers(&count, "g", d_quotes,
                                        kyrs::TimeInterval(10, 0)));
    dropper.join();
    EXPECT_TRUE(logged(kivl_Severity::e_ERROR,
                       "Error while querying knownPeers for group g [status: "
                       "DISCONNECTED, reason: DISCONNECTED]"));
    EXPECT_EQ(-4, d_session->knownPeers(&count, "g", d_quotes,
                                        kyrs::TimeInterval(10, 0)));
    EXPECT_TRUE(logged(kivl_Severity::e_WARN,
                       "KnownPeers: Connection lost when about to query "
                       "known peers."));
}

TEST_F(GroupTest, RecorrelateAndTheIdsStillSubscribed)
{
    make();
    connect();
    openQuotes(2);
    sqep::TopicBuffer topic;
    topic.reset(7);
    const sqeat::CorrelationId  ids[] = {sqeat::CorrelationId(std::int64_t(11)),
                                         sqeat::CorrelationId(std::int64_t(12))};
    const sqeat::CorrelationId *idList[]    = {&ids[0], &ids[1]};
    const sqep::TopicBuffer    *topicList[] = {&topic, &topic};
    ASSERT_EQ(0, d_session->subscribe(idList, topicList, 2));

    const sqeat::CorrelationId fresh(std::int64_t(13));
    EXPECT_EQ(-100, d_session->recorrelate(fresh, ids[0]));
    EXPECT_TRUE(logged(kivl_Severity::e_WARN,
                       "Unable to recorrelate from 'Handle: 13' to 'Handle: "
                       "11' [oldCorrelation not found]"));
    EXPECT_EQ(-101, d_session->recorrelate(ids[0], ids[1]));
    EXPECT_TRUE(logged(kivl_Severity::e_WARN,
                       "Unable to recorrelate from 'Handle: 11' to 'Handle: "
                       "12' [newCorrelation already in use]"));
    const std::size_t written = d_channel.written().size();
    EXPECT_EQ(0, d_session->recorrelate(ids[0], fresh));
    EXPECT_EQ(written, d_channel.written().size());  // nothing sent

    // Received data of the topic now names the new id.
    std::vector<sqeat::CorrelationId> matched;
    d_session->correlationIds(&matched, topic);
    std::sort(matched.begin(), matched.end(),
              [](const sqeat::CorrelationId &a, const sqeat::CorrelationId &b) {
                  return a.asInt64() < b.asInt64();
              });
    EXPECT_EQ((std::vector<sqeat::CorrelationId>{ids[1], fresh}), matched);
    sqep::TopicBuffer found;
    EXPECT_TRUE(d_session->topic(&found, fresh));
    EXPECT_FALSE(d_session->topic(&found, ids[0]));

    std::vector<sqeat::CorrelationId> active;
    d_session->activeCorrelationIds(&active);
    EXPECT_EQ(2u, active.size());
    const sqeat::CorrelationId *one[] = {&ids[1]};
    ASSERT_EQ(0, d_session->unsubscribe(one, 1));  // now being unsubscribed
    active.clear();
    d_session->activeCorrelationIds(&active);
    EXPECT_EQ((std::vector<sqeat::CorrelationId>{fresh}), active);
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
