/*
 * Tests the session's start, stop and refusal handling at two levels. The first group gives the
 * session a factory that only records connect requests, so no channel ever comes up and the tests
 * look at return values, the started flag, recorded requests and log messages. The second group
 * connects over loopback TCP to a test broker and follows events through to subscriptions and
 * data. Its last two tests make the broker refuse the client, once with an ordinary factory and
 * once with one that holds `start` back until the refusal's stop has run. Log messages are matched
 * by their exact text, so a change of wording in the session breaks tests here.
 */
#include <sqei_session.h>

#include <sqei_testbroker.t.h>

#include <sqei_service.h>
#include <sqei_serviceimpl.h>

#include <sqep_brokermsgenum.h>
#include <sqep_topicbuffer.h>

#include <moxskuq_channelfactory.h>
#include <moxsc_channelfactory.h>
#include <moxsc_connectoptions.h>

#include <kivl_loggermanager.h>
#include <kivl_loggermanagerconfiguration.h>
#include <kivl_severity.h>
#include <kivl_testobserver.h>
#include <kuqmt_channelpoolconfiguration.h>
#include <kuwb_pooledblobbufferfactory.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <thread>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace {

namespace msg = sqep_brokermsg;
using sqei::EventType;
using sqei::Session;
using sqei::SessionConfig;

// A channel factory that records the connect requests and never connects.
class RecordingFactory : public moxsc::ChannelFactory {
  public:
    // `destroyed` may be null; when given, it must outlive the factory, because the destructor
    // counts itself there. That lets a test see the end of a factory it has handed away.
    explicit RecordingFactory(std::atomic<int> *destroyed = nullptr)
    : d_destroyed_p(destroyed)
    {
    }

    ~RecordingFactory() override
    {
        if (d_destroyed_p) {
            ++*d_destroyed_p;
        }
    }

    int  start() override { return 0; }
    void stop() override {}

    int listen(Handle *, const Callback &, moxsc::ChannelDecorator *,
               const std::string &, std::shared_ptr<void>) override
    {
        return -1;
    }

    int connect(Handle *, const Callback &, moxsc::ChannelDecorator *,
                const std::string           &endpoint,
                const moxsc::ConnectOptions &options,
                std::shared_ptr<void>) override
    {
        // Reporting success without ever using the callback leaves the session started but
        // unconnected, which is all the tests without a broker need.
        std::lock_guard<std::mutex> guard(d_lock);
        d_requests.emplace_back(endpoint, options);
        return 0;
    }

    std::vector<std::pair<std::string, moxsc::ConnectOptions>> requests()
    {
        // The copy is made under the lock, so a test can read it while the pool may still be
        // adding requests.
        std::lock_guard<std::mutex> guard(d_lock);
        return d_requests;
    }

  private:
    std::atomic<int> *d_destroyed_p;
    std::mutex        d_lock;
    std::vector<std::pair<std::string, moxsc::ConnectOptions>> d_requests;
};

// Connects through another factory, then returns only once `settled`
// holds (or after a generous wait): what the connection brings about
// happens while the session is still inside `start`.
class SlowReturningFactory : public moxsc::ChannelFactory {
  public:
    // `target` is borrowed and must outlive this factory. `settled` runs inside `connect`, on the
    // caller's thread, so it has to end by itself, or `start` would hang.
    SlowReturningFactory(moxsc::ChannelFactory        *target,
                         const std::function<bool()> &settled)
    : d_target_p(target)
    , d_settled(settled)
    {
    }

    // Start and stop are not passed on: the fixture starts and stops the target itself, so the
    // target keeps running whatever the session does to this wrapper.
    int  start() override { return 0; }
    void stop() override {}

    int listen(Handle *, const Callback &, moxsc::ChannelDecorator *,
               const std::string &, std::shared_ptr<void>) override
    {
        return -1;
    }

    int connect(Handle *handle, const Callback &callback,
                moxsc::ChannelDecorator     *decorator,
                const std::string           &endpoint,
                const moxsc::ConnectOptions &options,
                std::shared_ptr<void>        userData) override
    {
        // The real connect goes first, so that the broker's answer can arrive on another thread
        // while this one waits below.
        const int rc = d_target_p->connect(handle, callback, decorator,
                                           endpoint, options,
                                           std::move(userData));
        // A failed connect skips the wait, since nothing would follow from it. Each connect
        // overwrites the result, so the test has to read it before it starts the session a second
        // time.
        d_returnedInTime = 0 == rc && d_settled();
        return rc;
    }

    bool returnedInTime() const { return d_returnedInTime; }

  private:
    moxsc::ChannelFactory *d_target_p;
    std::function<bool()>  d_settled;
    std::atomic<bool>      d_returnedInTime{false};
};

kivl_LoggerManagerConfiguration sessionTestLevels()
{
    // The low thresholds let tests look up messages whatever their severity; the refusal test, for
    // one, searches for a "queued" message without checking its level.
    kivl_LoggerManagerConfiguration result;
    result.setDefaultThresholdLevels(kivl_Severity::e_TRACE,
                                     kivl_Severity::e_TRACE, 0, 0);
    return result;
}

class SessionTest : public ::testing::Test {
  protected:
    SessionTest()
    : d_manager(&d_observer, sessionTestLevels())
    {
        // Attempts and interval are set to recognisable values, 3 and 20 ms, which the test with
        // one URI expects to find again in the connect request. No broker URI is set here; each
        // test adds its own, and the one about the empty list relies on there being none.
        d_config.poolOptions.name        = "brkr";
        d_config.poolOptions.numAttempts = 3;
        d_config.poolOptions.interval    = kyrs::TimeInterval(0, 20000000);
        d_config.connectRequest.applicationId() = "session-test";
        // Bounds how long a stop waits for the channel to go, so a test whose broker never answers
        // the disconnect would still end.
        d_config.brokerSessionConfig.stopTimeout =
            kyrs::TimeInterval(2, 0);
    }

    // Counts over everything published since the fixture was made, so results add up across
    // several sessions in one test. Only messages that begin with `prefix` count, as `find` must
    // return 0.
    int count(kivl_Severity::Level severity, const std::string &prefix)
    {
        int n = 0;
        for (const auto &p : d_observer.publications()) {
            n += p.category == "SQE.I.SESSION" && p.severity == severity &&
                 0 == p.message.find(prefix);
        }
        return n;
    }

    // Takes the event off the broker session's queue, so successive calls walk through the events
    // in order. It serves the sessions made with an empty event handler; the others get their
    // events through their callback.
    int nextType(Session &session,
                 kyrs::TimeInterval wait = kyrs::TimeInterval(10, 0))
    {
        return session.brokerSession().nextEvent(wait)->type();
    }

    // Declared before the manager, which is given its address and is therefore destroyed first.
    kivl_TestObserver  d_observer;
    kivl_LoggerManager d_manager;
    SessionConfig      d_config;
    RecordingFactory   d_factory;
};

TEST_F(SessionTest, OneUriConnectsWithThePoolOptions)
{
    d_config.brokerUris = {"tcp://localhost:30155"};
    Session session(&d_factory, d_config, Session::EventHandler());
    ASSERT_EQ(0, session.start());
    EXPECT_TRUE(session.isStarted());
    const auto requests = d_factory.requests();
    ASSERT_EQ(1u, requests.size());
    EXPECT_EQ("tcp://localhost:30155", requests[0].first);
    // With one URI the session passes no options of its own, so the configured 3 attempts and 20
    // ms come through unchanged.
    EXPECT_EQ(3, requests[0].second.numAttempts);
    EXPECT_EQ(kyrs::TimeInterval(0, 20000000), requests[0].second.interval);
    bool identity = false;
    for (const auto &p : d_observer.publications()) {
        // The client's name comes from printing the connect request, so only its presence is
        // checked and not the layout around it.
        identity = identity ||
                   (p.severity == kivl_Severity::e_INFO &&
                    0 == p.message.find(" ..::: START :::..\nIdentity: ") &&
                    p.message.find("session-test") != std::string::npos);
    }
    EXPECT_TRUE(identity);

    // The second start fails on the flag alone and changes nothing: the session still counts as
    // started and no further request is made.
    EXPECT_EQ(-1, session.start());
    EXPECT_EQ(1, count(kivl_Severity::e_ERROR, "Session is already STARTED"));
    session.stop();
    EXPECT_FALSE(session.isStarted());
    EXPECT_EQ(1, count(kivl_Severity::e_INFO, " ..::: STOP (SYNC) :::.."));
    // No channel ever came up, yet the stop still queues the shutdown event.
    EXPECT_EQ(EventType::SQEI_SESSION_SHUTDOWN, nextType(session));

    // Started again: reconnects and restarts everything.
    ASSERT_EQ(0, session.start());
    // The recorder keeps its requests across the stop: one from each successful start, and none
    // from the start that returned -1.
    EXPECT_EQ(2u, d_factory.requests().size());
}

// Two addresses take the other branch of `start`, which asks for 1 attempt and one second instead
// of the configured 3 and 20 ms. The recorder never reports a failure, so the second address is
// not requested.
TEST_F(SessionTest, SeveralUrisAreTriedOnceEachASecondApart)
{
    d_config.brokerUris = {"tcp://a:1", "tcp://b:2"};
    Session session(&d_factory, d_config, Session::EventHandler());
    ASSERT_EQ(0, session.start());
    const auto requests = d_factory.requests();
    ASSERT_EQ(1u, requests.size());  // the next after the first fails
    EXPECT_EQ("tcp://a:1", requests[0].first);
    EXPECT_EQ(1, requests[0].second.numAttempts);
    EXPECT_EQ(kyrs::TimeInterval(1, 0), requests[0].second.interval);
}

TEST_F(SessionTest, NoUriIsRefusedBeforeConnecting)
{
    Session session(&d_factory, d_config, Session::EventHandler());
    // The pool and the broker session have started by the time the empty list is noticed; -3 is
    // the result of the connect step, and the flag is cleared again.
    EXPECT_EQ(-3, session.start());
    EXPECT_FALSE(session.isStarted());
    EXPECT_TRUE(d_factory.requests().empty());
    // The address list is printed between brackets with nothing added for an empty list, hence
    // '[]'.
    EXPECT_EQ(1, count(kivl_Severity::e_ERROR,
                       "Failed to connect to broker at '[]' [rc: -3]"));
    // `stop` does not look at the flag, so it runs its steps and logs even though `isStarted` is
    // already false.
    session.stop();  // stops the parts that did start
    EXPECT_EQ(1, count(kivl_Severity::e_INFO, " ..::: STOP (SYNC) :::.."));
}

TEST_F(SessionTest, AsyncStopLeavesTheFlagUntilStop)
{
    d_config.brokerUris = {"tcp://x:1"};
    Session session(&d_factory, d_config, Session::EventHandler());
    ASSERT_EQ(0, session.start());
    session.stopAsync();
    EXPECT_EQ(1, count(kivl_Severity::e_INFO, " ..::: STOP (ASYNC) :::.."));
    EXPECT_TRUE(session.isStarted());
    // The shutdown event comes from the asynchronous stop itself, before any call to `stop`.
    EXPECT_EQ(EventType::SQEI_SESSION_SHUTDOWN, nextType(session));
    // Although the broker session has shut down, the flag is still set, so a new start is refused
    // until `stop` clears it.
    EXPECT_EQ(-1, session.start());
    session.stop();
    EXPECT_FALSE(session.isStarted());
}

TEST_F(SessionTest, DestructionStopsOnlyAStartedSession)
{
    d_config.brokerUris = {"tcp://x:1"};
    {
        Session session(&d_factory, d_config, Session::EventHandler());
        ASSERT_EQ(0, session.start());
    }
    // The destructor called `stop` because the flag was set, which shows as one log message.
    EXPECT_EQ(1, count(kivl_Severity::e_INFO, " ..::: STOP (SYNC) :::.."));
    {
        Session session(&d_factory, d_config, Session::EventHandler());
    }
    // The count is still 1: the session that was never started added no stop of its own.
    EXPECT_EQ(1, count(kivl_Severity::e_INFO, " ..::: STOP (SYNC) :::.."));
}

TEST_F(SessionTest, BlobBufferFactories)
{
    // Declared outside the block because the session only borrows it, so it must live longer than
    // the session.
    kuwb::PooledBlobBufferFactory given(64);
    d_config.blobBufferFactory = &given;
    {
        Session session(&d_factory, d_config, Session::EventHandler());
        EXPECT_EQ(&given, session.blobBufferFactory());
    }
    d_config.blobBufferFactory = nullptr;
    Session session(&d_factory, d_config, Session::EventHandler());
    // The cast checks the kind of factory the session made and gives access to its buffer size,
    // which the base pointer returned by the session is not used for.
    auto *own =
        dynamic_cast<kuwb::PooledBlobBufferFactory *>(session.blobBufferFactory());
    ASSERT_NE(nullptr, own);
    EXPECT_EQ(1024, own->bufferSize());
}

TEST_F(SessionTest, AnOwnedFactoryGoesWithTheSession)
{
    std::atomic<int> destroyed{0};
    // The raw pointer is kept only to look at the requests; it may be used while the session
    // lives, since the factory is destroyed with it.
    auto            *factory = new RecordingFactory(&destroyed);
    d_config.brokerUris      = {"tcp://x:1"};
    {
        Session session(kyrma::ManagedPtr<moxsc::ChannelFactory>(
                            factory, kyrma::DefaultAllocator::instance()),
                        d_config, Session::EventHandler());
        ASSERT_EQ(0, session.start());
        EXPECT_EQ(1u, factory->requests().size());
        session.stop();
        // Stopping must not destroy the factory, because the session could be started again and
        // would need it to connect.
        EXPECT_EQ(0, destroyed.load());
    }
    // Exactly 1 shows that the factory was destroyed with the session, and only once.
    EXPECT_EQ(1, destroyed.load());
}

// Over TCP, against the test broker.
class SessionOverTcpTest : public SessionTest {
  protected:
    // The broker comes first among the members, so its address is known here, and the buffers
    // precede the channel factory that is given their address. `EXPECT_EQ` is used because the
    // fatal assertions of GoogleTest cannot be used in a constructor.
    SessionOverTcpTest()
    : d_buffers(256)
    , d_channelFactory("T", &d_buffers, kuqmt_ChannelPoolConfiguration())
    {
        EXPECT_EQ(0, d_channelFactory.start());
        d_config.brokerUris = {d_broker.uri()};
        // The interval is also how long one connect attempt may take: on a
        // busy machine a loopback connect can outlast 20 ms, and the broker
        // would count the attempt given up and the next one as two
        // connections.
        d_config.poolOptions.interval = kyrs::TimeInterval(10, 0);
    }

    // Runs after the test body, so sessions local to a test are gone before the channel factory
    // they borrow is stopped.
    ~SessionOverTcpTest() override { d_channelFactory.stop(); }

    sqei_test::TestBroker         d_broker;
    kuwb::PooledBlobBufferFactory d_buffers;
    moxskuq::ChannelFactory       d_channelFactory;
};

TEST_F(SessionOverTcpTest, ConnectsReportsAndDisconnects)
{
    {
        Session session(&d_channelFactory, d_config, Session::EventHandler());
        ASSERT_EQ(0, session.start());
        EXPECT_EQ(EventType::SQEI_CONNECTED, nextType(session));
        session.stop();
        EXPECT_EQ(EventType::SQEI_SESSION_SHUTDOWN, nextType(session));
        // Waits until the broker has seen the client leave, so that the packet list read below is
        // complete.
        EXPECT_TRUE(d_broker.waitForNoClient(std::chrono::seconds(10)));
    }
    const std::vector<int> types = d_broker.receivedTypes();
    // The whole exchange is one connect and one disconnect request; a reconnection after the stop
    // would add a third packet.
    ASSERT_EQ(2u, types.size());
    EXPECT_EQ(sqep::PacketType::e_CONNECT_REQ, types[0]);
    EXPECT_EQ(sqep::PacketType::e_DISCONNECT_REQ, types[1]);
    bool up = false;
    for (const auto &p : d_observer.publications()) {
        up = up || (p.severity == kivl_Severity::e_INFO &&
                    0 == p.message.find("Session with ") &&
                    p.message.find(" is now UP") != std::string::npos);
    }
    EXPECT_TRUE(up);
}

TEST_F(SessionOverTcpTest, ServicesSubscriptionsAndDataEndToEnd)
{
    // The broker is set up with plain service names, while the client opens full URIs such as
    // "//kvo/mbus/quotes:2.1". One service is described with two tags, the other answers with an
    // error.
    sqei_test::TestBroker::ServiceAnswer described;
    described.id     = 42;
    described.schema = "<quotes/>";
    msg::TagDescription &symbol = described.tags.emplace_back();
    symbol.name() = "symbol";
    symbol.id()   = 1;
    symbol.type() = msg::TagType::e_STRING;
    msg::TagDescription &venue = described.tags.emplace_back();
    venue.name() = "venue";
    venue.id()   = 2;
    venue.type() = msg::TagType::e_BYTE;
    d_broker.setService("quotes", described);
    sqei_test::TestBroker::ServiceAnswer refused;
    refused.errorCode    = 9;
    refused.errorMessage = "closed";
    d_broker.setService("shut", refused);

    Session session(&d_channelFactory, d_config, Session::EventHandler());
    ASSERT_EQ(0, session.start());
    sqei::BrokerSession &broker = session.brokerSession();
    EXPECT_EQ(EventType::SQEI_CONNECTED, nextType(session));
    EXPECT_EQ(0, broker.openService("//kvo/mbus/quotes:2.1", 3,
                                    kyrs::TimeInterval(10, 0)));
    // The broker's error code 9 does not come through as the result; the call reports plain
    // failure with -1.
    EXPECT_EQ(-1, broker.openService("//kvo/mbus/shut", 1,
                                     kyrs::TimeInterval(10, 0)));
    sqei::Service service;
    ASSERT_EQ(0, broker.getService(&service, "//kvo/mbus/quotes:2.1"));
    const sqei::ServiceImpl &impl = *service.impl();
    // Id and schema are the values given to the broker above, so the description has travelled
    // over the wire and been stored with the service.
    EXPECT_EQ(42, impl.topicId());
    EXPECT_EQ("<quotes/>", impl.schema());
    EXPECT_EQ(2, impl.tagKind(2));

    sqep::TopicBuffer ibm, msft;
    ASSERT_EQ(0, impl.initHeader(&ibm));
    ASSERT_EQ(0, impl.setTag(&ibm, "symbol", std::string_view("IBM")));
    ASSERT_EQ(0, impl.initHeader(&msft));
    ASSERT_EQ(0, impl.setTag(&msft, "symbol", std::string_view("MSFT")));
    const sqeat::CorrelationId  first(std::int64_t(1)), second(std::int64_t(2));
    const sqeat::CorrelationId *ids[]    = {&first, &second};
    const sqep::TopicBuffer    *topics[] = {&ibm, &msft};
    // Makes the broker refuse the second of the two topics with status 5, so one request yields
    // both outcomes.
    d_broker.setSubscriptionError(2, 5);
    ASSERT_EQ(0, broker.subscribe(ids, topics, 2));
    // Each topic gets its own result event, and the events come in the order of the request: first
    // with status 0, then second with status 5.
    std::shared_ptr<sqei::Event> ok = broker.nextEvent(kyrs::TimeInterval(10, 0));
    EXPECT_EQ(EventType::SQEI_SUBSCRIPTION_RESULT, ok->type());
    EXPECT_EQ(0, ok->statusCode());
    EXPECT_EQ(first, ok->correlationId());
    std::shared_ptr<sqei::Event> no = broker.nextEvent(kyrs::TimeInterval(10, 0));
    EXPECT_EQ(5, no->statusCode());
    EXPECT_EQ(second, no->correlationId());
    // Only the accepted topic is kept by the broker.
    EXPECT_EQ(1u, d_broker.subscribedTopics().size());

    // Data for the subscribed tag, with one tag more, arrives with its
    // correlation id; data of the refused topic is not sent at all.
    sqep::TopicBuffer message = ibm;
    ASSERT_EQ(0, impl.setTag(&message, "venue", 7));
    EXPECT_EQ(1, d_broker.publish(message, "price=1"));
    EXPECT_EQ(0, d_broker.publish(msft, "price=2"));
    std::shared_ptr<sqei::Event> data =
        broker.nextEvent(kyrs::TimeInterval(10, 0));
    ASSERT_EQ(EventType::SQEI_SUBSCRIPTION_DATA, data->type());
    std::vector<sqeat::CorrelationId> found;
    // The event finds the correlation ids for a message header. The extra venue tag must not
    // prevent the match with the subscription made on the symbol alone.
    data->correlationCallback()(&found, message);
    EXPECT_EQ(std::vector<sqeat::CorrelationId>{first}, found);

    // Passing 1 limits the call to the first id, the only subscription the broker accepted.
    ASSERT_EQ(0, broker.unsubscribe(ids, 1));
    std::shared_ptr<sqei::Event> gone =
        broker.nextEvent(kyrs::TimeInterval(10, 0));
    EXPECT_EQ(EventType::SQEI_UNSUBSCRIPTION_RESULT, gone->type());
    EXPECT_EQ(0, gone->statusCode());
    gone.reset();  // the last release (here or on the channel's thread)
    // Gives the other thread up to 2000 pauses of at least 1 ms to drop its reference, instead of
    // failing on a count read too early.
    for (int i = 0; i < 2000 && broker.numSubscriptions() > 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(0u, broker.numSubscriptions());
    EXPECT_TRUE(d_broker.subscribedTopics().empty());
    session.stop();
}

TEST_F(SessionOverTcpTest, RefusalStopsTheSessionOffTheChannelThread)
{
    d_broker.setConnectResult(msg::ErrorClass::e_CONNECTION_REFUSED,
                              "not you");
    std::mutex              lock;
    std::condition_variable changed;
    std::vector<int>        delivered;
    // The locals captured by the handler are declared before the session, so they outlive it and
    // the handler can still run while the session is being destroyed.
    Session session(&d_channelFactory, d_config,
                    [&](const std::shared_ptr<sqei::Event> &event) {
                        std::lock_guard<std::mutex> guard(lock);
                        delivered.push_back(event->type());
                        changed.notify_all();
                    });
    // Returns 0 although the broker will refuse, because the connect step only begins the
    // connection and the refusal comes later as an event.
    ASSERT_EQ(0, session.start());
    {
        std::unique_lock<std::mutex> guard(lock);
        // The predicate is checked under the same lock the handler takes. Waiting releases that
        // lock, so the handler can go on delivering.
        ASSERT_TRUE(changed.wait_for(guard, std::chrono::seconds(10), [&] {
            return !delivered.empty() &&
                   EventType::SQEI_SESSION_SHUTDOWN == delivered.back();
        }));
    }
    // The stop clears the flag before it shuts the broker session down.
    EXPECT_FALSE(session.isStarted());
    {
        std::lock_guard<std::mutex> guard(lock);
        EXPECT_NE(delivered.end(),
                  std::find(delivered.begin(), delivered.end(),
                            EventType::SQEI_CONNECTION_REFUSED))
            << "the refusal is delivered before the shutdown";
    }

    // The refusal was queued before the stop began.
    int refusedAt = -1;
    int stopAt    = -1;
    int at        = 0;
    // Notes the position of the first match of each message. If the refusal is, say, at 12 and the
    // stop at 15, both checks below hold; a missing message leaves -1 and fails them.
    for (const auto &p : d_observer.publications()) {
        if (refusedAt < 0 &&
            p.message.find("queued [Event CONNECTION_REFUSED") !=
                std::string::npos) {
            refusedAt = at;
        }
        if (stopAt < 0 && p.message == " ..::: STOP (SYNC) :::..") {
            stopAt = at;
        }
        ++at;
    }
    EXPECT_LE(0, refusedAt);
    EXPECT_LT(refusedAt, stopAt);
    EXPECT_EQ(1, d_broker.numAccepted());  // no reconnection after it

    // The refusal's stop is joined; the session starts again.
    d_broker.setConnectResult(msg::ErrorClass::e_SUCCESS);
    {
        std::lock_guard<std::mutex> guard(lock);
        // Drops the first run's events, so that the wait below cannot be satisfied by them.
        delivered.clear();
    }
    ASSERT_EQ(0, session.start());
    {
        std::unique_lock<std::mutex> guard(lock);
        EXPECT_TRUE(changed.wait_for(guard, std::chrono::seconds(10), [&] {
            return !delivered.empty();
        }));
        // If the wait timed out, `at` throws on the empty list, which fails the test instead of
        // reading past the end.
        EXPECT_EQ(EventType::SQEI_CONNECTED, delivered.at(0));
    }
    session.stop();
}

TEST_F(SessionOverTcpTest, RefusalBeforeStartReturnsLeavesTheSessionStopped)
{
    // On a busy machine the whole refusal, and the stop it causes, can come
    // before `start` has returned; the session must end stopped all the
    // same, and start again.
    d_broker.setConnectResult(msg::ErrorClass::e_CONNECTION_REFUSED,
                              "not you");
    std::mutex              lock;
    std::condition_variable changed;
    std::vector<int>        delivered;
    // Reads `delivered` without locking, so it may only be called with `lock` held, as `wait_for`
    // does.
    const auto shutDown = [&] {
        return !delivered.empty() &&
               EventType::SQEI_SESSION_SHUTDOWN == delivered.back();
    };
    std::atomic<bool>    untilShutDown{true};
    // For the first start, holds `connect` back until the shutdown event has been delivered, or
    // for 10 seconds at most. Once `untilShutDown` is false it returns at once.
    SlowReturningFactory factory(&d_channelFactory, [&] {
        std::unique_lock<std::mutex> guard(lock);
        return !untilShutDown ||
               changed.wait_for(guard, std::chrono::seconds(10), shutDown);
    });
    Session session(&factory, d_config,
                    [&](const std::shared_ptr<sqei::Event> &event) {
                        std::lock_guard<std::mutex> guard(lock);
                        delivered.push_back(event->type());
                        changed.notify_all();
                    });
    ASSERT_EQ(0, session.start());
    // True only if the shutdown event arrived within the wait, which proves that the stop ran
    // while `start` was still inside `connect`.
    ASSERT_TRUE(factory.returnedInTime()) << "the refusal never stopped it";
    // `start` returned 0 after the stop had cleared the flag, and it must not have set it again.
    EXPECT_FALSE(session.isStarted());
    EXPECT_EQ(1, d_broker.numAccepted());

    d_broker.setConnectResult(msg::ErrorClass::e_SUCCESS);
    // The second connection is accepted, so no shutdown event would come and `connect` would sit
    // out the full 10 seconds.
    untilShutDown = false;
    {
        std::lock_guard<std::mutex> guard(lock);
        delivered.clear();
    }
    // Would return -1 if the flag had been left set by the first run. Before that, `start` joins
    // the refusal's thread, so the old stop cannot hit the new connection.
    ASSERT_EQ(0, session.start()) << "the refusal left it started";
    {
        std::unique_lock<std::mutex> guard(lock);
        ASSERT_TRUE(changed.wait_for(guard, std::chrono::seconds(10), [&] {
            return !delivered.empty();
        }));
        EXPECT_EQ(EventType::SQEI_CONNECTED, delivered.at(0));
    }
    session.stop();
}

}  // namespace
