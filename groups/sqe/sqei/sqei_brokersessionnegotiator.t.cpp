#include <sqei_brokersessionnegotiator.h>

#include <sqei_brokersession.h>
#include <sqei_brokersessiontest.t.h>

#include <sqep_brokermsgenum.h>

#include <moxs_persistentsession.h>

#include <kivl_loggermanager.h>
#include <kivl_loggermanagerconfiguration.h>
#include <kivl_severity.h>
#include <kivl_testobserver.h>
#include <kuwb_pooledblobbufferfactory.h>

#include <gtest/gtest.h>

#include <memory>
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

}  // namespace
