#include <sqei_brokersessionnegotiator.h>

#include <sqei_brokersession.h>
#include <sqei_brokersessiontest.t.h>
#include <sqei_testbroker.t.h>

#include <sqep_brokermsgcontrol.h>
#include <sqep_brokermsgenum.h>
#include <sqep_brokermsgerrorinfo.h>
#include <sqep_brokermsgservice.h>

#include <moxskuq_channelfactory.h>
#include <moxsc_channelfactoryevent.h>

#include <moxs_persistentappsession.h>
#include <moxs_persistentsession.h>
#include <moxs_persistentsessionpool.h>
#include <moxs_persistentsessionpooloptions.h>

#include <kivl_loggermanager.h>
#include <kivl_loggermanagerconfiguration.h>
#include <kivl_severity.h>
#include <kivl_testobserver.h>
#include <kuqmt_channelpoolconfiguration.h>
#include <kuwb_pooledblobbufferfactory.h>
#include <kyrma_sharedptrutil.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

namespace msg = sqep_brokermsg;
using sqei::BrokerSession;
using sqei::BrokerSessionNegotiator;
using sqei::EventType;
using sqei_test::RecordingChannel;
using sqep::PacketType;

class NegotiatorTest : public ::testing::Test {
  protected:
    NegotiatorTest()
    : d_factory(128)
    , d_manager(&d_observer, levels())
    , d_channel(std::make_shared<RecordingChannel>())
    {
        d_config.stopTimeout = kyrs::TimeInterval(0, 20000000);
        d_session = std::make_unique<BrokerSession>(
            BrokerSession::EventHandler(), &d_factory, d_config);
        d_session->start();
        d_request.applicationId() = "app";
        d_request.pid()           = 4242;
        d_negotiator = std::make_unique<BrokerSessionNegotiator>(
            &d_factory, d_request, [this] {
                d_order.push_back("refused-callback");
                // The refusal event is queued before the callback runs.
                d_refusalQueued =
                    EventType::SQEI_CONNECTION_REFUSED ==
                    d_session->nextEvent(kyrs::TimeInterval(0, 1000000))
                        ->type();
            });
        d_negotiator->setBrokerSession(d_session.get());
        d_persistent = std::make_unique<moxs::PersistentSession>(d_channel,
                                                                 nullptr);
    }

    static kivl_LoggerManagerConfiguration levels()
    {
        kivl_LoggerManagerConfiguration result;
        result.setDefaultThresholdLevels(kivl_Severity::e_TRACE,
                                         kivl_Severity::e_TRACE, 0, 0);
        return result;
    }

    bool logged(kivl_Severity::Level severity, const std::string &part)
    {
        for (const auto &p : d_observer.publications()) {
            if (p.category == "SQE.I.SESSION" && p.severity == severity &&
                p.message.find(part) != std::string::npos) {
                return true;
            }
        }
        return false;
    }

    // Runs one negotiation answered by `answer`.
    void run(const std::string &answer)
    {
        ASSERT_EQ(0, d_negotiator->negotiate(d_persistent.get(),
                                             [this](bool ok) {
                                                 d_order.push_back(
                                                     ok ? "done(true)"
                                                        : "done(false)");
                                             }));
        d_channel->deliver(answer);
    }

    static std::string response(msg::ErrorClass::Value errorClass,
                                const char            *text = "")
    {
        msg::ConnectResponse r;
        r.result().errorClass()   = errorClass;
        r.result().errorMessage() = text;
        r.maxPacketSize()         = 1000;
        return sqei_test::controlPacket(PacketType::e_CONNECT_RSP, r);
    }

    kuwb::PooledBlobBufferFactory             d_factory;
    kivl_TestObserver                         d_observer;
    kivl_LoggerManager                        d_manager;
    std::shared_ptr<RecordingChannel>         d_channel;
    sqei::BrokerSessionConfig                 d_config;
    std::unique_ptr<BrokerSession>            d_session;
    msg::ConnectRequest                       d_request;
    std::unique_ptr<BrokerSessionNegotiator>  d_negotiator;
    std::unique_ptr<moxs::PersistentSession>  d_persistent;
    std::vector<std::string>                  d_order;
    bool                                      d_refusalQueued = false;
};

TEST_F(NegotiatorTest, AcceptedConnectionJoinsTheBrokerSession)
{
    run(response(msg::ErrorClass::e_SUCCESS));
    EXPECT_EQ(std::vector<std::string>{"done(true)"}, d_order);
    EXPECT_EQ(1000, d_negotiator->connectResponse().maxPacketSize());
    EXPECT_TRUE(logged(kivl_Severity::e_INFO,
                       "Received connect response from broker: "));

    kyrma::ManagedPtr<moxs::PersistentAppSession> app;
    d_negotiator->createAppSession(&app, d_persistent.get(), nullptr);
    ASSERT_TRUE(app);
    EXPECT_EQ(d_persistent.get(), app->session());
    EXPECT_TRUE(d_session->hasChannel());
    EXPECT_EQ(EventType::SQEI_CONNECTED,
              d_session->nextEvent(kyrs::TimeInterval(0, 1000000))->type());

    // Packets reach the receive dispatch; the wrapper's end is channelDown.
    app->onMessage(sqei_test::blobOf(
        &d_factory, sqei_test::dataPacket(PacketType::e_SUBSCRIPTION_DATA,
                                          {"x"})));
    EXPECT_EQ(1u, d_session->eventQueue().numDataEvents());
    app.reset();
    EXPECT_FALSE(d_session->hasChannel());
    EXPECT_EQ(EventType::SQEI_CONNECTION_LOST,
              d_session->nextEvent(kyrs::TimeInterval(0, 1000000))->type());

    // A reconnection sends the same request again.
    run(response(msg::ErrorClass::e_SUCCESS));
    const std::vector<std::string> written = d_channel->written();
    ASSERT_EQ(2u, written.size());
    EXPECT_EQ(written[0], written[1]);
    EXPECT_EQ(sqei_test::controlPacket(PacketType::e_CONNECT_REQ, d_request),
              written[0]);
}

TEST_F(NegotiatorTest, OnlySuccessSucceeds)
{
    run(response(msg::ErrorClass::e_SLOW_READER, "slow"));
    EXPECT_EQ(std::vector<std::string>{"done(false)"}, d_order);
    EXPECT_TRUE(logged(kivl_Severity::e_ERROR,
                       "Error while negotiating connection to broker: "));
    EXPECT_EQ(EventType::SQEI_TIMEOUT,
              d_session->nextEvent(kyrs::TimeInterval(0, 1000000))->type());
}

TEST_F(NegotiatorTest, RefusalQueuesTheEventThenCallsBack)
{
    run(response(msg::ErrorClass::e_CONNECTION_REFUSED, "not you"));
    EXPECT_EQ((std::vector<std::string>{"done(false)", "refused-callback"}),
              d_order);
    EXPECT_TRUE(d_refusalQueued);
}

TEST_F(NegotiatorTest, BadAnswers)
{
    // Not a connect response; a body that does not decode; a read error
    // (the time-out's path).
    msg::ServiceOpenResponse other;
    run(sqei_test::controlPacket(PacketType::e_SERVICEOPEN_RSP, other));
    run(std::string("\0\0\0\x0c\0\x02\0\0\xff\xff\xff\xff", 12));
    EXPECT_TRUE(logged(kivl_Severity::e_ERROR,
                       "Connect response packet decode error [length: 12]\n"));
    ASSERT_EQ(0, d_negotiator->negotiate(d_persistent.get(), [this](bool ok) {
        d_order.push_back(ok ? "done(true)" : "done(false)");
    }));
    d_channel->failRead(moxsc::Status::e_TIMEOUT);
    EXPECT_TRUE(logged(kivl_Severity::e_ERROR,
                       "Read error while negotiating with broker: ["));
    EXPECT_EQ(std::vector<std::string>(3, "done(false)"), d_order);
}

TEST_F(NegotiatorTest, PersistentSubscriptionsAreListedUpToTwenty)
{
    msg::ConnectResponse r;
    r.persistentState().emplace();
    for (int i = 0; i < 25; ++i) {
        msg::TopicSubscription s;
        s.subscriptionId() = i;
        s.topic()          = "//kvo/mbus/#1";
        r.persistentState()->subscriptions().push_back(s);
    }
    run(sqei_test::controlPacket(PacketType::e_CONNECT_RSP, r));
    std::string text;
    for (const auto &p : d_observer.publications()) {
        if (0 == p.message.find("Received connect response from broker: ")) {
            text = p.message;
        }
    }
    std::size_t lines = 0;
    for (std::size_t at = text.find("\n    [subscriptionId: ");
         at != std::string::npos;
         at = text.find("\n    [subscriptionId: ", at + 1)) {
        ++lines;
    }
    EXPECT_EQ(20u, lines) << text;
    EXPECT_NE(std::string::npos, text.find("    [ ... 5 more items.]"));
    EXPECT_EQ(std::vector<std::string>{"done(true)"}, d_order);
}

TEST_F(NegotiatorTest, WriteFailureDoesNotStart)
{
    d_channel->d_writeCategory = moxsc::Status::e_CONNECTION;
    EXPECT_EQ(-1, d_negotiator->negotiate(d_persistent.get(), [](bool) {}));
    EXPECT_TRUE(logged(kivl_Severity::e_ERROR,
                       "Failed send the ClientConnectRequest message "));
}

// End to end: the negotiator and the broker session over a TCP channel of
// the messaging channel factory, against the test broker.
using sqei_test::TestBroker;

const auto k_TCP_WAIT = std::chrono::seconds(10);

class OverTcpTest : public ::testing::Test {
  protected:
    OverTcpTest()
    : d_factory(256)
    , d_manager(&d_observer, NegotiatorTest_levels())
    {
        d_config.stopTimeout    = kyrs::TimeInterval(2, 0);
        d_config.requestTimeout = kyrs::TimeInterval(10, 0);
        d_session = std::make_unique<BrokerSession>(
            BrokerSession::EventHandler(), &d_factory, d_config);
        EXPECT_EQ(0, d_session->start());
        d_request.applicationId() = "tcp-app";
        d_request.pid()           = 77;
        d_negotiator = std::make_unique<BrokerSessionNegotiator>(
            &d_factory, d_request, [this] {
                std::lock_guard<std::mutex> guard(d_lock);
                ++d_numRefused;
                d_changed.notify_all();
            });
        d_negotiator->setBrokerSession(d_session.get());
        d_channelFactory = std::make_unique<moxskuq::ChannelFactory>(
            "T", &d_factory, kuqmt_ChannelPoolConfiguration());
        EXPECT_EQ(0, d_channelFactory->start());
    }

    ~OverTcpTest() override
    {
        // The session says goodbye over the channel while it is up.
        d_session->stop();
        if (d_channel) {
            d_channel->close();
        }
        d_persistent.reset();
        d_session.reset();
        {
            std::lock_guard<std::mutex> guard(d_lock);
            d_channel.reset();
        }
        d_connector.reset();
        d_channelFactory->stop();
    }

    static kivl_LoggerManagerConfiguration NegotiatorTest_levels()
    {
        kivl_LoggerManagerConfiguration result;
        result.setDefaultThresholdLevels(kivl_Severity::e_TRACE,
                                         kivl_Severity::e_TRACE, 0, 0);
        return result;
    }

    bool logged(kivl_Severity::Level severity, const std::string &part)
    {
        for (const auto &p : d_observer.publications()) {
            if (p.severity == severity &&
                p.message.find(part) != std::string::npos) {
                return true;
            }
        }
        return false;
    }

    // Opens a TCP channel to the broker: whether it came up in time.
    bool openChannel()
    {
        moxsc::ConnectOptions options;
        options.numAttempts = 1;
        options.interval    = kyrs::TimeInterval(5, 0);
        const int rc = d_channelFactory->connect(
            &d_connector,
            [this](int event, const moxsc::Status &, void *,
                   kyrma::ManagedPtr<moxsc::Channel> *channel, void *) {
                std::lock_guard<std::mutex> guard(d_lock);
                if (moxsc::ChannelFactoryEvent::e_CHANNEL_UP == event &&
                    channel && *channel) {
                    d_channel =
                        kyrma::SharedPtrUtil::toShared(std::move(*channel));
                }
                d_changed.notify_all();
            },
            nullptr, d_broker.uri(), options, nullptr);
        if (0 != rc) {
            return false;
        }
        std::unique_lock<std::mutex> guard(d_lock);
        return d_changed.wait_for(guard, k_TCP_WAIT,
                                  [&] { return bool(d_channel); });
    }

    // Runs the connect exchange on the channel: 1 accepted, 0 not, -1 no
    // outcome in time.
    int negotiate()
    {
        std::size_t before;
        {
            std::lock_guard<std::mutex> guard(d_lock);
            before = d_outcomes.size();
        }
        d_persistent =
            std::make_unique<moxs::PersistentSession>(d_channel, nullptr);
        if (0 != d_negotiator->negotiate(d_persistent.get(), [this](bool ok) {
                std::lock_guard<std::mutex> guard(d_lock);
                d_outcomes.push_back(ok);
                d_changed.notify_all();
            })) {
            return -1;
        }
        std::unique_lock<std::mutex> guard(d_lock);
        if (!d_changed.wait_for(guard, k_TCP_WAIT,
                                [&] { return d_outcomes.size() > before; })) {
            return -1;
        }
        return d_outcomes.back() ? 1 : 0;
    }

    // Hands the accepted channel to the broker session.
    void join()
    {
        kyrma::ManagedPtr<moxs::PersistentAppSession> app;
        d_negotiator->createAppSession(&app, d_persistent.get(), nullptr);
        ASSERT_TRUE(app);
        d_persistent->setAppSession(std::move(app));
        ASSERT_EQ(0, d_persistent->start());
    }

    // The refusal callbacks so far, once there are `n` or the wait ran
    // out (the callback runs after `done` on the channel's thread).
    int numRefused(int n)
    {
        std::unique_lock<std::mutex> guard(d_lock);
        d_changed.wait_for(guard, k_TCP_WAIT,
                           [&] { return d_numRefused >= n; });
        return d_numRefused;
    }

    int nextType()
    {
        return d_session->nextEvent(kyrs::TimeInterval(10, 0))->type();
    }

    // Sends a ServiceOpen request under `id`; its endings go to
    // `d_endings`.
    void sendServiceOpen(int id, kyrs::TimeInterval timeout)
    {
        msg::ServiceOpenRequest request;
        request.requestId() = id;
        d_session->sendRequest(
            PacketType::e_SERVICEOPEN_REQ, "ServiceOpen", request, id,
            [this](BrokerSession::ResponseCode code,
                   const sqep::PacketHeader &, const void *response) {
                std::lock_guard<std::mutex> guard(d_lock);
                d_endings.emplace_back(
                    code, response ? static_cast<const msg::ServiceOpenResponse *>(
                                         response)
                                         ->requestId()
                                   : -1);
                d_changed.notify_all();
            },
            timeout, kivl_Severity::e_INFO, PacketType::e_SERVICEOPEN_RSP);
    }

    // Sends `request` of `type` under its id, expecting an answer of
    // `expected` carrying a RESPONSE; its ending goes to `d_endings` with
    // the number of per-subscription results as the second member.
    template <class REQUEST, class RESPONSE>
    void sendSubscriptionRequest(int type, const REQUEST &request,
                                 int expected)
    {
        d_session->sendRequest(
            type, "Subscription", request, request.requestId(),
            [this](BrokerSession::ResponseCode code,
                   const sqep::PacketHeader &, const void *response) {
                std::lock_guard<std::mutex> guard(d_lock);
                d_endings.emplace_back(
                    code, response ? int(static_cast<const RESPONSE *>(
                                             response)
                                             ->results()
                                             .size())
                                   : -1);
                d_changed.notify_all();
            },
            kyrs::TimeInterval(10, 0), kivl_Severity::e_INFO, expected);
    }

    // (code, answered request id) of the ended requests, once `n` ended
    // or the wait ran out.
    std::vector<std::pair<int, int>> endings(std::size_t n)
    {
        std::unique_lock<std::mutex> guard(d_lock);
        d_changed.wait_for(guard, k_TCP_WAIT,
                           [&] { return d_endings.size() >= n; });
        return d_endings;
    }

    kuwb::PooledBlobBufferFactory            d_factory;
    kivl_TestObserver                        d_observer;
    kivl_LoggerManager                       d_manager;
    TestBroker                               d_broker;
    sqei::BrokerSessionConfig                d_config;
    std::unique_ptr<BrokerSession>           d_session;
    msg::ConnectRequest                      d_request;
    std::unique_ptr<BrokerSessionNegotiator> d_negotiator;
    std::unique_ptr<moxskuq::ChannelFactory> d_channelFactory;
    moxsc::ChannelFactory::Handle            d_connector;
    std::mutex                               d_lock;
    std::condition_variable                  d_changed;
    std::shared_ptr<moxsc::Channel>          d_channel;
    std::unique_ptr<moxs::PersistentSession> d_persistent;
    std::vector<bool>                        d_outcomes;
    std::vector<std::pair<int, int>>         d_endings;
    int                                      d_numRefused = 0;
};

TEST_F(OverTcpTest, AcceptedSessionRequestsPushesAndDisconnects)
{
    ASSERT_NE(0, d_broker.port());
    ASSERT_TRUE(openChannel());
    ASSERT_EQ(1, negotiate());
    join();
    EXPECT_EQ(EventType::SQEI_CONNECTED, nextType());
    ASSERT_TRUE(d_broker.waitForPackets(1, k_TCP_WAIT));
    EXPECT_EQ(sqei_test::controlPacket(PacketType::e_CONNECT_REQ, d_request),
              d_broker.received()[0])
        << "the broker read the request as it was written";

    // A request is answered under its own id.
    const int id = d_session->nextRequestId();
    sendServiceOpen(id, kyrs::TimeInterval(10, 0));
    EXPECT_EQ((std::vector<std::pair<int, int>>{
                  {BrokerSession::RESPONSE, id}}),
              endings(1));

    // Pushed packets reach the receive dispatch.
    d_broker.push(sqei_test::dataPacket(PacketType::e_SUBSCRIPTION_DATA,
                                        {"one", "two"}));
    EXPECT_EQ(EventType::SQEI_SUBSCRIPTION_DATA, nextType());
    d_broker.push(sqei_test::dataPacket(
        PacketType::e_PERSISTENT_SUBSCRIPTION_DATA, {"three"},
        std::string("\0\0\0\x01\0\0\0\x05", 8)));
    EXPECT_EQ(EventType::SQEI_SUBSCRIPTION_DATA, nextType());
    msg::ErrorAdvisory advisory;
    advisory.notifications().emplace_back().makePublishLowWatermarkReached();
    d_broker.push(
        sqei_test::controlPacket(PacketType::e_ERROR_ADVISORY, advisory));
    EXPECT_EQ(EventType::SQEI_PUBLISH_RATE_WARN_CLEAR, nextType());
    msg::ClientCommand command;
    command.makeDebugMessage();
    d_broker.push(
        sqei_test::controlPacket(PacketType::e_CLIENT_COMMAND, command));
    const auto deadline = std::chrono::steady_clock::now() + k_TCP_WAIT;
    while (!logged(kivl_Severity::e_INFO, "Received ClientCommand (<-): ") &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_TRUE(logged(kivl_Severity::e_INFO, "Received ClientCommand (<-): "));

    // Stopping asks the broker to disconnect; its answer ends the run.
    d_session->stop();
    EXPECT_TRUE(logged(kivl_Severity::e_INFO,
                       "Received a DISCONNECT_RSP packet"));
    EXPECT_EQ((std::vector<int>{PacketType::e_CONNECT_REQ,
                                PacketType::e_SERVICEOPEN_REQ,
                                PacketType::e_DISCONNECT_REQ}),
              d_broker.receivedTypes());
}

TEST_F(OverTcpTest, SubscriptionRequestsAndGivenAnswers)
{
    ASSERT_TRUE(openChannel());
    ASSERT_EQ(1, negotiate());
    join();
    EXPECT_EQ(EventType::SQEI_CONNECTED, nextType());

    // Subscribe, resubscribe and unsubscribe are answered under their ids
    // with one result per subscription.
    msg::UrlSubscribeRequest subscribe;
    subscribe.requestId() = d_session->nextRequestId();
    for (int i = 1; i <= 3; ++i) {
        msg::TopicSubscription s;
        s.subscriptionId() = i;
        s.topic()          = "//kvo/mbus/#7";
        subscribe.subscriptions().push_back(s);
    }
    sendSubscriptionRequest<msg::UrlSubscribeRequest, msg::SubscribeResponse>(
        PacketType::e_URLSUBSCRIBE_REQ, subscribe, PacketType::e_SUBSCRIBE_RSP);
    EXPECT_EQ((std::vector<std::pair<int, int>>{{BrokerSession::RESPONSE, 3}}),
              endings(1));
    subscribe.requestId() = d_session->nextRequestId();
    subscribe.subscriptions().resize(1);
    sendSubscriptionRequest<msg::UrlSubscribeRequest, msg::SubscribeResponse>(
        PacketType::e_URLRESUBSCRIBE_REQ, subscribe,
        PacketType::e_SUBSCRIBE_RSP);
    EXPECT_EQ(std::make_pair(int(BrokerSession::RESPONSE), 1),
              endings(2).back());
    msg::UnsubscribeRequest unsubscribe;
    unsubscribe.requestId()     = d_session->nextRequestId();
    unsubscribe.subscriptions() = {1, 2};
    sendSubscriptionRequest<msg::UnsubscribeRequest,
                            msg::UnsubscribeResponse>(
        PacketType::e_UNSUBSCRIBE_REQ, unsubscribe,
        PacketType::e_UNSUBSCRIBE_RSP);
    EXPECT_EQ(std::make_pair(int(BrokerSession::RESPONSE), 2),
              endings(3).back());

    // A test's own answer replaces the standard one: here a failure
    // result for the service being opened, under an id of its choice.
    std::atomic<int> calls{0};
    d_broker.setAnswer(PacketType::e_SERVICEOPEN_REQ,
                       [&calls](const std::string &packet) {
                           sqep::PacketHeader header;
                           packet.copy(header.data(), 8);
                           EXPECT_EQ(PacketType::e_SERVICEOPEN_REQ,
                                     header.type());
                           ++calls;
                           msg::ServiceOpenResponse r;
                           r.requestId()          = 4;
                           r.result().errorClass() =
                               msg::ErrorClass::e_SLOW_READER;
                           return sqei_test::controlPacket(
                               PacketType::e_SERVICEOPEN_RSP, r);
                       });
    ASSERT_EQ(4, d_session->nextRequestId());
    sendServiceOpen(4, kyrs::TimeInterval(10, 0));
    EXPECT_EQ(std::make_pair(int(BrokerSession::RESPONSE), 4),
              endings(4).back());
    EXPECT_EQ(1, calls.load());
    EXPECT_EQ((std::vector<int>{PacketType::e_CONNECT_REQ,
                                PacketType::e_URLSUBSCRIBE_REQ,
                                PacketType::e_URLRESUBSCRIBE_REQ,
                                PacketType::e_UNSUBSCRIBE_REQ,
                                PacketType::e_SERVICEOPEN_REQ}),
              d_broker.receivedTypes());
}

TEST_F(OverTcpTest, AckedPublishElectionsAndDumpsOverTheWire)
{
    ASSERT_TRUE(openChannel());
    ASSERT_EQ(1, negotiate());
    join();
    EXPECT_EQ(EventType::SQEI_CONNECTED, nextType());

    // The broker acknowledges under the id the client put in the head.
    const std::string bytes =
        sqei_test::dataPacket(PacketType::e_PUBLISH_REQ, {"hello"});
    const kuwb::Blob packet = sqei_test::blobOf(&d_factory, bytes);
    EXPECT_EQ(0, d_session->ackedPublish(packet, kyrs::TimeInterval(10, 0)));
    EXPECT_EQ(0, d_session->ackedPublish(packet, kyrs::TimeInterval(10, 0)));
    d_broker.setAcknowledgePublishes(false);
    EXPECT_EQ(-2, d_session->ackedPublish(packet,
                                          kyrs::TimeInterval(0, 20000000)));
    d_broker.setAcknowledgePublishes(true);

    // Activity of a group never joined is still announced.
    d_broker.pushElectActivity(true, "g", "quotes", 1);
    std::shared_ptr<sqei::Event> event =
        d_session->nextEvent(kyrs::TimeInterval(10, 0));
    EXPECT_EQ(EventType::SQEI_ELECTACTIVE, event->type());
    EXPECT_EQ("g", event->groupName());
    d_broker.pushElectActivity(false, "g", "quotes", 1);
    event = d_session->nextEvent(kyrs::TimeInterval(10, 0));
    EXPECT_EQ(EventType::SQEI_ELECTINACTIVE, event->type());

    // A dump command switches the published dump on for two packets.
    d_broker.pushDumpCommand(sqep_brokermsg::DumpMessageType::e_PUBLISHED_MESSAGES,
                             sqep_brokermsg::DumpActionType::e_MESSAGE_COUNT, 2);
    d_broker.pushElectError("unknown voter");  // read after the command
    const auto deadline = std::chrono::steady_clock::now() + k_TCP_WAIT;
    while (!logged(kivl_Severity::e_ERROR,
                   "Processing ElectResponse (error): ") &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_EQ(sqep_brokermsg::DumpActionType::e_MESSAGE_COUNT,
              d_session->publishedDumpMode());
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(0, d_session->publish(packet));
    }
    EXPECT_EQ(sqep_brokermsg::DumpActionType::e_OFF,
              d_session->publishedDumpMode());
    ASSERT_TRUE(d_broker.waitForPackets(6, k_TCP_WAIT));
    const std::vector<int> types = d_broker.receivedTypes();
    EXPECT_EQ((std::vector<int>{PacketType::e_CONNECT_REQ,
                                PacketType::e_ACKED_PUBLISH_REQ,
                                PacketType::e_ACKED_PUBLISH_REQ,
                                PacketType::e_ACKED_PUBLISH_REQ,
                                PacketType::e_PUBLISH_REQ,
                                PacketType::e_PUBLISH_REQ}),
              std::vector<int>(types.begin(), types.begin() + 6));
}

TEST_F(OverTcpTest, PersistentSessionPoolReconnects)
{
    // The pool runs the negotiation on each channel and ends the
    // persistent session when the channel goes: the broker session
    // follows it down and up again.
    std::vector<int> states;
    moxs::PersistentSessionPoolOptions options;
    options.name     = "bus";
    options.interval = kyrs::TimeInterval(0, 20000000);
    auto pool = std::make_unique<moxs::PersistentSessionPool>(
        d_channelFactory.get(), d_negotiator.get(),
        [this, &states](moxs::PersistentAppSession *,
                        moxs::PersistentSessionPool::SessionState state) {
            std::lock_guard<std::mutex> guard(d_lock);
            states.push_back(state);
            d_changed.notify_all();
        },
        options);
    ASSERT_EQ(0, pool->start());
    // The request's interval is also how long one connect attempt may take:
    // a busy machine can outlast a short one, and the broker would count
    // the attempt given up as a connection of its own.  The reconnection
    // after the loss waits the options' short interval.
    ASSERT_EQ(0, pool->connect({d_broker.uri()}, 100,
                              kyrs::TimeInterval(10, 0)));
    EXPECT_EQ(EventType::SQEI_CONNECTED, nextType());

    d_broker.dropClient();
    EXPECT_EQ(EventType::SQEI_CONNECTION_LOST, nextType());
    EXPECT_EQ(EventType::SQEI_RECONNECTED, nextType());
    EXPECT_EQ(2, d_broker.numAccepted());
    EXPECT_EQ((std::vector<int>{PacketType::e_CONNECT_REQ,
                                PacketType::e_CONNECT_REQ}),
              d_broker.receivedTypes());
    {
        // The pool reports the state after the negotiation's end.
        std::unique_lock<std::mutex> guard(d_lock);
        d_changed.wait_for(guard, k_TCP_WAIT,
                           [&] { return states.size() >= 3; });
        EXPECT_EQ((std::vector<int>{moxs::PersistentSessionPool::SESSION_UP,
                                    moxs::PersistentSessionPool::SESSION_DOWN,
                                    moxs::PersistentSessionPool::SESSION_UP}),
                  states);
    }

    // The pool's end destroys the session still up: the channel is gone
    // for the broker session before the pool is.  The factory stops first,
    // so that no channel notification reaches the pool after its end.
    pool->stop();
    d_channelFactory->stop();
    pool.reset();
    EXPECT_FALSE(d_session->hasChannel());
    EXPECT_EQ(EventType::SQEI_CONNECTION_LOST, nextType());
}

TEST_F(OverTcpTest, ConnectAnswersOtherThanSuccess)
{
    // A refusal calls back once; any other class only fails.
    d_broker.setConnectResult(msg::ErrorClass::e_CONNECTION_REFUSED,
                              "not you");
    ASSERT_TRUE(openChannel());
    EXPECT_EQ(0, negotiate());
    EXPECT_EQ(1, numRefused(1));
    const std::shared_ptr<sqei::Event> event =
        d_session->nextEvent(kyrs::TimeInterval(10, 0));
    EXPECT_EQ(EventType::SQEI_CONNECTION_REFUSED, event->type());
    EXPECT_FALSE(d_session->hasChannel());

    d_broker.setConnectResult(msg::ErrorClass::e_SLOW_READER, "slow");
    EXPECT_EQ(0, negotiate()) << "the same channel, asked again";

    // The next exchange on the channel's thread comes after the handler of
    // the last one returned: no refusal callback came from it.
    d_broker.setConnectResult(msg::ErrorClass::e_SUCCESS);
    EXPECT_EQ(1, negotiate());
    EXPECT_EQ(1, numRefused(1));
    EXPECT_TRUE(logged(kivl_Severity::e_ERROR,
                       "Error while negotiating connection to broker: "));
    const std::vector<std::string> received = d_broker.received();
    ASSERT_EQ(3u, received.size());
    EXPECT_EQ(received[0], received[1]) << "the same request each time";
    EXPECT_EQ(received[0], received[2]);
}

TEST_F(OverTcpTest, PersistentStateIsResumed)
{
    msg::ConnectResponse response;
    response.persistentState().emplace();
    msg::TopicSubscription s;
    s.subscriptionId() = 3;
    s.topic()          = "//kvo/mbus/#1";
    response.persistentState()->subscriptions().push_back(s);
    d_broker.setConnectResponse(response);
    ASSERT_TRUE(openChannel());
    ASSERT_EQ(1, negotiate());
    join();
    EXPECT_EQ(EventType::SQEI_RESUMED, nextType());
    EXPECT_TRUE(logged(kivl_Severity::e_INFO,
                       "\n    [subscriptionId: 3, topic: //kvo/mbus/#1]"));
}

TEST_F(OverTcpTest, SilenceAndDelay)
{
    // No answer within the negotiator's time-out fails it; an answer
    // late but in time is taken.
    d_negotiator->setResponseTimeout(kyrs::TimeInterval(0, 100000000));
    TestBroker::Switches switches;
    switches.silent = true;
    d_broker.setSwitches(switches);
    ASSERT_TRUE(openChannel());
    EXPECT_EQ(0, negotiate());
    EXPECT_TRUE(logged(kivl_Severity::e_ERROR,
                       "Read error while negotiating with broker: ["));

    d_negotiator->setResponseTimeout(kyrs::TimeInterval(10, 0));
    switches.silent  = false;
    switches.delayMs = 30;
    d_broker.setSwitches(switches);
    d_channel->close();
    d_persistent.reset();
    {
        std::lock_guard<std::mutex> guard(d_lock);
        d_channel.reset();
    }
    d_connector.reset();
    ASSERT_TRUE(openChannel());
    EXPECT_EQ(1, negotiate());
}

TEST_F(OverTcpTest, BrokenAnswers)
{
    ASSERT_TRUE(openChannel());
    ASSERT_EQ(1, negotiate());
    join();
    EXPECT_EQ(EventType::SQEI_CONNECTED, nextType());

    // An answer of another type under a pending id is not taken for the
    // response: the request ends by its time-out.
    TestBroker::Switches switches;
    switches.wrongType = PacketType::e_SUBSCRIBE_RSP;
    d_broker.setSwitches(switches);
    const int first = d_session->nextRequestId();
    sendServiceOpen(first, kyrs::TimeInterval(0, 200000000));
    EXPECT_EQ((std::vector<std::pair<int, int>>{
                  {BrokerSession::TIMEOUT, -1}}),
              endings(1));
    EXPECT_TRUE(logged(kivl_Severity::e_ERROR, "Request has timed out "));

    // An answer under another id leaves the request to its time-out.
    switches           = TestBroker::Switches();
    switches.idOffset  = 1000;
    d_broker.setSwitches(switches);
    const int second = d_session->nextRequestId();
    sendServiceOpen(second, kyrs::TimeInterval(0, 200000000));
    EXPECT_EQ((std::vector<std::pair<int, int>>{
                  {BrokerSession::TIMEOUT, -1}, {BrokerSession::TIMEOUT, -1}}),
              endings(2));
    EXPECT_TRUE(logged(kivl_Severity::e_DEBUG,
                       "Received a response for a non existent request "
                       "[requestId: " +
                           std::to_string(second + 1000) + "]"));

    // A length that cannot frame a packet makes the client close the
    // channel; its persistent session's end (the pool's part) is the
    // session's channel down, which ends the request.
    switches           = TestBroker::Switches();
    switches.badLength = 2;
    d_broker.setSwitches(switches);
    sendServiceOpen(d_session->nextRequestId(), kyrs::TimeInterval(10, 0));
    EXPECT_TRUE(d_broker.waitForNoClient(k_TCP_WAIT));
    d_persistent.reset();
    EXPECT_EQ(EventType::SQEI_CONNECTION_LOST, nextType());
    EXPECT_EQ(BrokerSession::CHANNEL_DOWN, endings(3).back().first);
    EXPECT_FALSE(d_session->hasChannel());
}

TEST_F(OverTcpTest, BadLengthFailsTheNegotiation)
{
    TestBroker::Switches switches;
    switches.badLength = 2;
    d_broker.setSwitches(switches);
    ASSERT_TRUE(openChannel());
    EXPECT_EQ(0, negotiate());
    EXPECT_TRUE(logged(kivl_Severity::e_ERROR,
                       "Read error while negotiating with broker: ["));
}

}  // namespace
