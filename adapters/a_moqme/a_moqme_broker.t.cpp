/*
 * Exercises the broker against a fake session factory and fake sessions, so no network is
 * involved. The fixture builds and starts a broker whose creator returns the current fake factory.
 * The first use of the broker makes it connect, and the sessions, stored in connection order,
 * record the control messages it sends. Tests then drive elections, stops and reconnections and
 * compare the recorded URLs, messages and log lines. Reconnections come from another thread, so
 * tests poll for them, and the fakes guard their records with mutexes.
 */
#include <a_moqme_broker.h>

#include <a_moqme_brokerdefaults.h>
#include <a_moqme_tablesubscriptionmanagerimp.h>

#include <hudp_interface.h>
#include <mefp_eventdispatcher.h>
#include <moqip_publisher2.h>
#include <moqit_recordpool.h>
#include <moqit_subscriberevent.h>
#include <moqmsg_controlmessage.h>
#include <moqr_engine.h>
#include <moqsdk_modelnamemanager.h>
#include <moqsdk_testutil.h>
#include <moqtcp_sessionconfig.h>
#include <moqtcp_sessionfactory.h>

#include <kivl_loggermanager.h>
#include <kivl_loggermanagerconfiguration.h>
#include <kivl_severity.h>
#include <kivl_testobserver.h>

#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace a_moqme_broker_test {
namespace {

using a_moqme::BrokerOptions;
using a_moqme::QuintarBroker;
typedef std::vector<std::string> Lines;

// Waits (without a deadline that a slow machine could miss) for `done`.
bool eventually(const std::function<bool()> &done)
{
    // Up to 20000 sleeps of at least 1 ms give a condition 20 seconds or more before the wait
    // fails, while a quick one returns almost at once.
    for (int i = 0; i < 20000; ++i) {
        if (done()) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // One more look, because the condition may have come true during the last sleep.
    return done();
}

// Gives a session a peer that answers to a name and drops the requests it gets.
class FakePublisher : public moqip::Publisher2 {
  public:
    void        processRequest(kyrma::ManagedPtr<moqit::PublisherRequest>) override {}
    const char *name() const override { return "peer"; }
    bool        isBroker() const override { return true; }
};

// A session that records the control messages the broker sends and stops
// when told, calling its observers as a real one does.
class FakeSession : public moqtcp::Session {
  public:
    explicit FakeSession(std::string peer) : d_peer(std::move(peer)) {}

    int registerModelNames(const std::vector<moqmsg::ModelNameRegistration> &entries) override
    {
        // Guards the stop flag, observers and sent lines, since the test thread reads them while
        // the broker may be calling from another thread.
        std::lock_guard<std::mutex> guard(d_lock);
        // The order of the two checks matters: for an empty list a stopped session returns 0 and a
        // live one returns 1, so the caller can tell from the result whether the session is still
        // up.
        if (d_stopped) {
            return 0;
        }
        if (entries.empty()) {
            return 1;
        }
        for (const auto &entry : entries) {
            // The tests compare this text literally: name "app.a" in priority group 0 becomes
            // "register app.a 0".
            d_sent.push_back("register " + std::string(entry.modelName()) + " "
                             + std::to_string(entry.priorityGroup()));
        }
        return 0;
    }
    // Unlike registration, this records its lines even after the session has stopped.
    int unregisterModelNames(const std::vector<std::string> &names) override
    {
        std::lock_guard<std::mutex> guard(d_lock);
        for (const auto &name : names) {
            d_sent.push_back("unregister " + name);
        }
        return 0;
    }
    int unblacklistPublisher() override { return 0; }
    int setModelNamePriorityGroup(std::string_view name, int group) override
    {
        std::lock_guard<std::mutex> guard(d_lock);
        d_sent.push_back("priority " + std::string(name) + " " + std::to_string(group));
        return 0;
    }
    int setPublisherDistance(std::string_view, int) override { return 0; }
    int setLoad(double) override { return 0; }
    int sendControlMessage(const moqmsg::ControlMessage &) override { return 0; }
    int sendMessage(const kuwb::Blob &) override { return 0; }
    int sendError(int, std::string_view) override { return 0; }
    // An observer added after the stop is dropped without being told, so whoever adds one late
    // gets no callback and has to notice the stop another way.
    void addObserver(moqtcp::SessionEventObserver *observer) override
    {
        std::lock_guard<std::mutex> guard(d_lock);
        if (!d_stopped) {
            d_observers.push_back(observer);
        }
    }
    void removeObserver(moqtcp::SessionEventObserver *observer) override
    {
        std::lock_guard<std::mutex> guard(d_lock);
        // After a stop the list has already been handed to `stopNow`, so there is nothing left
        // here to remove.
        if (!d_stopped) {
            std::erase(d_observers, observer);
        }
    }
    void close() override { stopNow(); }
    const moqtcp::SessionConfig &config() const override { return *d_config; }
    std::string_view   peerDescription() const override { return d_peer; }
    moqip::Publisher2 *publisher() const override { return &d_publisher; }
    moqip::Subscriber2 *subscriber() const override { return nullptr; }

    // Stops the session: observers are told once, outside the lock.
    void stopNow()
    {
        // Callbacks run on this local list because an observer may call back into the session, and
        // `d_lock` is not recursive; notifying under it could deadlock.
        std::vector<moqtcp::SessionEventObserver *> observers;
        {
            std::lock_guard<std::mutex> guard(d_lock);
            // A later call, from `close`, the factory's `stop` or a test, returns here, which is
            // what keeps the notification to a single round.
            if (d_stopped) {
                return;
            }
            d_stopped = true;
            // The swap also empties the member, so a stopped session reports no observers.
            observers.swap(d_observers);
        }
        for (auto *observer : observers) {
            observer->onSessionStopped(d_peer);
        }
    }

    // Drains the record, so each expectation sees just the messages sent since the previous
    // `take`. An empty result means the broker sent nothing in between.
    Lines take()
    {
        std::lock_guard<std::mutex> guard(d_lock);
        Lines sent;
        sent.swap(d_sent);
        return sent;
    }
    std::size_t numObservers()
    {
        std::lock_guard<std::mutex> guard(d_lock);
        return d_observers.size();
    }

  private:
    std::string                                 d_peer;
    // Mutable because the const accessor `publisher` hands out a non-const pointer to it.
    mutable FakePublisher                       d_publisher;
    std::mutex                                  d_lock;
    bool                                        d_stopped = false;
    std::vector<moqtcp::SessionEventObserver *> d_observers;
    Lines                                       d_sent;
    // Stays null, as no test here asks for the configuration.
    const moqtcp::SessionConfig                *d_config = nullptr;
};

// The session factory: records the URLs asked for and hands out sessions
// at once, or on `bringUp` when `manual`.
class FakeFactory : public moqtcp::SessionFactory {
  public:
    int  start(const std::string &) override { return 0; }
    // Copies the sessions under the lock and stops them after releasing it, since the stop
    // callbacks run broker code that may come back to this factory. Sessions that stopped earlier
    // are still in `live`; stopping them again has no effect.
    void stop() override
    {
        std::vector<std::shared_ptr<FakeSession>> sessions;
        {
            std::lock_guard<std::mutex> guard(lock);
            ++stops;
            sessions = live;
        }
        for (const auto &session : sessions) {
            session->stopNow();
        }
    }
    // Makes one session per address, adding to `urls` and `live` under one lock so that the same
    // index in both means the same connection. Unless `manual` is set, the callback runs before
    // this returns, on the caller's thread.
    int connect(std::vector<std::string> addresses, const SessionCallback &callback) override
    {
        for (const auto &address : addresses) {
            auto session = std::make_shared<FakeSession>("peer@" + address);
            {
                std::lock_guard<std::mutex> guard(lock);
                urls.push_back(address);
                live.push_back(session);
                if (manual) {
                    pending.emplace_back(session, callback);
                    // Leaves the session unannounced until `bringUp`; the URL already counts as
                    // asked for. Leaving the block also releases the lock.
                    continue;
                }
            }
            // Stopping ahead of the callback means the session has no observers yet, so the broker
            // receives one that is already dead and was not told.
            if (stopAtOnce) {
                session->stopNow();
            }
            // Called without the lock held, so the broker may use the factory from inside the
            // callback.
            callback(session);
        }
        return 0;
    }
    void configure(const std::string &) override {}

    // Hands the oldest pending session to the broker.
    void bringUp()
    {
        // Taken out under the lock and called after it, for the same reason as in `connect`. There
        // must be a pending session: `front` on an empty vector is undefined.
        std::pair<std::shared_ptr<FakeSession>, SessionCallback> next;
        {
            std::lock_guard<std::mutex> guard(lock);
            next = pending.front();
            pending.erase(pending.begin());
        }
        next.second(next.first);
    }
    Lines connected()
    {
        std::lock_guard<std::mutex> guard(lock);
        return urls;
    }
    // Index 0 is the first Ostrel session and 1 the first server session; reopened ones follow
    // from 2 in the order they were asked for. An index not connected yet makes `at` throw.
    std::shared_ptr<FakeSession> session(std::size_t index)
    {
        std::lock_guard<std::mutex> guard(lock);
        return live.at(index);
    }

    std::mutex                                                             lock;
    Lines                                                                  urls;
    std::vector<std::shared_ptr<FakeSession>>                              live;
    std::vector<std::pair<std::shared_ptr<FakeSession>, SessionCallback>> pending;
    // Set this and `stopAtOnce` before the broker's first use, because the sessions are connected
    // then.
    bool                                                                   manual     = false;
    bool                                                                   stopAtOnce = false;
    int                                                                    stops      = 0;
};

// Stands in for the process's network interface. It counts requests for a requester and returns an
// empty pointer, so a test can see whether a wrapper passed the call on.
class CountingInterface : public hudp::Interface {
  public:
    kyrma::ManagedPtr<hudp::Requester> createRequester(const EventCallback &) override
    {
        ++requesters;
        return {};
    }
    using hudp::Interface::registerService;
    int registerService(std::string_view, kyrma::ManagedPtr<hudp::Service>,
                        const hudt::RegistrationOptions &) override
    {
        return 0;
    }
    int unregisterService(hudp::Service *, std::string_view) override { return 0; }
    int requesters = 0;
};

// Member order matters: `logging` is given a pointer to `observer`, which must be built first and
// destroyed last, and `broker`, declared last, goes before everything it was given.
struct BrokerTest : ::testing::Test {
    kivl_TestObserver                               observer;
    kivl_LoggerManager                              logging{&observer, levels()};
    std::shared_ptr<FakeFactory>                    factory = std::make_shared<FakeFactory>();
    std::vector<QuintarBroker::SessionFactoryConfig> configs;
    std::unique_ptr<QuintarBroker>                  broker;

    static kivl_LoggerManagerConfiguration levels()
    {
        kivl_LoggerManagerConfiguration c;
        c.setDefaultThresholdLevels(kivl_Severity::e_WARN, kivl_Severity::e_WARN, 0, 0);
        return c;
    }

    void TearDown() override
    {
        // The broker's destructor does not stop it, and the factory keeps the sessions alive
        // beyond it. Stopping first empties their observer lists, which point into the broker.
        if (broker) {
            broker->stop();
            broker.reset();
        }
    }

    QuintarBroker &make(const char *machine = "", const char *zone = "")
    {
        BrokerOptions options;
        options.setMachineOverride(machine);
        options.setZoneId(zone);
        // The lambda reads `factory` when the broker asks for it, not here, so a test must put its
        // factory in place before the first use. Each call is kept in `configs`, which shows how
        // many factories were asked for.
        broker = std::make_unique<QuintarBroker>(
            options,
            [this](const QuintarBroker::SessionFactoryConfig &config, kyrma::Allocator *) {
                configs.push_back(config);
                return factory;
            });
        // With no delay the reconnection tests need not wait five seconds. It has to be set before
        // the first use sets up the sessions.
        broker->setRestartDelay(0.0);
        broker->start();
        return *broker;
    }

    // Refers to the first Ostrel session even after it has been replaced, and throws when nothing
    // has connected yet.
    FakeSession &ostrel() { return *factory->session(0); }

    int count(const std::string &text) const
    {
        int n = 0;
        for (const std::string &m : observer.messages()) {
            // Adds one for a message that contains the text, however often the text occurs in it.
            n += m.find(text) != std::string::npos;
        }
        return n;
    }
};

std::shared_ptr<moqsdk::PublisherWrapper> publisher()
{
    return std::make_shared<moqsdk::TestPublisher>();
}

moqsdk::PublisherSettings priority(int value)
{
    moqsdk::PublisherSettings settings;
    settings.priority = value;
    return settings;
}

TEST_F(BrokerTest, SessionsGoToOstrelAndToTheServerOfTheMachineOverride)
{
    struct Case {
        const char *machine;
        const char *serverUrl;
    };
    for (const Case c : {Case{"", "hv://moq"}, Case{"xyz", "hv://moq.xyz"}}) {
        // A new factory per case restarts the URL list and the session indices at 0.
        factory = std::make_shared<FakeFactory>();
        QuintarBroker &b = make(c.machine);
        EXPECT_TRUE(factory->connected().empty()) << "nothing connects before the first use";
        ASSERT_NE(nullptr, b.tableSubscriptionManager());
        EXPECT_EQ(Lines({"local://moq", c.serverUrl}), factory->connected());
        EXPECT_EQ(c.serverUrl, QuintarBroker::serverUrl(b.options()));
        b.modelNameManager();
        b.registerPublisher("m", publisher(), {});
        EXPECT_EQ(2u, factory->connected().size()) << "the sessions are set up once";
        EXPECT_EQ(&ostrel(), b.ostrelSession());
        EXPECT_EQ(factory->session(1).get(), b.serverSession());
        // Stopped here because the next `make` destroys this broker, and its destructor would not
        // do it. For the last case the stop in `TearDown` is then a repeat.
        broker->stop();
    }
}

TEST_F(BrokerTest, TheSessionFactoryGetsTheFeatureListCounterAndBuffers)
{
    CountingInterface network;
    // The default interface is process-wide and `network` is local to this test, so the previous
    // one is kept and put back at the end.
    hudp::Interface  *previous = a_moqme::BrokerDefaults::setDefaultNetworkInterface(&network);
    QuintarBroker    &b        = make();
    b.modelNameManager();
    ASSERT_EQ(1u, configs.size());
    const auto &c = configs[0];
    EXPECT_EQ(&network, c.networkInterface) << "without a zone: the process's interface";
    EXPECT_EQ(nullptr, b.sessionIdentityInterface());
    EXPECT_EQ(static_cast<moqip::Engine *>(b.engine()), c.engine);
    EXPECT_NE(nullptr, c.threadUtil);
    ASSERT_NE(nullptr, c.sessionCounter);
    EXPECT_EQ(100, c.sessionCounter->load());
    // The pointer leads to the broker's own counter, so incrementing it here, 100 to 101, also
    // shows in `sessionCounter` below.
    EXPECT_EQ(101, ++*c.sessionCounter) << "the first session is number 101";
    EXPECT_EQ(101, b.sessionCounter());
    // The sizes tell the two factories apart, so handing them over in the wrong order would fail
    // here.
    EXPECT_EQ(8192, static_cast<kuwb::PooledBlobBufferFactory *>(c.firstBlobBufferFactory)->bufferSize());
    EXPECT_EQ(1024, static_cast<kuwb::PooledBlobBufferFactory *>(c.secondBlobBufferFactory)->bufferSize());
    EXPECT_TRUE(c.name.empty());

    moqtcp::Features expected;
    expected.name            = "quintar";
    expected.isBroker        = true;
    expected.isQuintar       = true;
    expected.pid             = std::int32_t(::getpid());
    expected.task            = "quintar.exe";
    expected.protocolVersion = 1;
    expected.supportsOptions = true;
    EXPECT_EQ(expected, c.features);
    a_moqme::BrokerDefaults::setDefaultNetworkInterface(previous);
}

TEST_F(BrokerTest, AZoneMakesOneSessionIdentityInterfaceOverTheNetwork)
{
    CountingInterface network;
    hudp::Interface  *previous = a_moqme::BrokerDefaults::setDefaultNetworkInterface(&network);
    QuintarBroker    &b        = make("", "zone-7");
    b.tableSubscriptionManager();
    b.registerPublisher("m", publisher(), {});
    // Two different first uses still ask for a single session factory.
    ASSERT_EQ(1u, configs.size());
    ASSERT_NE(nullptr, b.sessionIdentityInterface());
    EXPECT_EQ(b.sessionIdentityInterface(), configs[0].networkInterface);
    EXPECT_NE(&network, configs[0].networkInterface);
    // The null result and the count of 1 both come from `network`, so the call went through the
    // wrapper. The count also shows that set-up itself made no requester.
    EXPECT_EQ(nullptr, b.sessionIdentityInterface()->createRequester([](auto &&...) {}));
    EXPECT_EQ(1, network.requesters) << "the identity interface wraps the process's";
    a_moqme::BrokerDefaults::setDefaultNetworkInterface(previous);
}

TEST_F(BrokerTest, ElectionByPriorityLaterAddressWinsTiesAndOstrelHearsOnlyChanges)
{
    QuintarBroker &b = make();
    auto first  = publisher();
    auto second = publisher();
    // Registrations are kept in a map ordered by address, and allocation order says nothing about
    // address order. Without the swap the tie below could go either way.
    if (second.get() < first.get()) {
        std::swap(first, second);   // `second` comes later in address order
    }
    b.registerPublisher("app.a", first, {});
    auto r = b.registration("app.a");
    ASSERT_TRUE(r);
    EXPECT_EQ(0, r->publishers.at(first)) << "no priority is 0";
    EXPECT_EQ(first, r->currentPublisher);
    EXPECT_EQ(Lines({"register app.a 0"}), ostrel().take());

    // Both now stand at 0 and the later address wins. The current publisher changes but the name's
    // priority does not, hence no message.
    b.registerPublisher("app.a", second, priority(0));
    r = b.registration("app.a");
    EXPECT_EQ(second, r->currentPublisher) << "a tie goes to the later publisher";
    EXPECT_TRUE(ostrel().take().empty()) << "same priority: nothing for Ostrel";

    // Registering the same publisher again replaces its priority, 0 to 5, rather than adding a
    // second entry.
    b.registerPublisher("app.a", second, priority(5));
    EXPECT_EQ(second, b.registration("app.a")->currentPublisher);
    EXPECT_EQ(5, b.registration("app.a")->currentPriority);
    EXPECT_EQ(Lines({"priority app.a 5"}), ostrel().take()) << "only the priority group";

    b.registerPublisher("app.a", first, priority(9));
    EXPECT_EQ(first, b.registration("app.a")->currentPublisher);
    EXPECT_EQ(Lines({"priority app.a 9"}), ostrel().take());

    // Removing the 9 leaves `second` at 5, so the name falls back to that priority and Ostrel
    // hears of the drop.
    b.unregisterPublisher("app.a", first);
    EXPECT_EQ(second, b.registration("app.a")->currentPublisher);
    EXPECT_EQ(Lines({"priority app.a 5"}), ostrel().take());

    b.unregisterPublisher("app.a", publisher());   // not registered
    b.unregisterPublisher("app.none", second);
    EXPECT_TRUE(ostrel().take().empty());

    b.unregisterPublisher("app.a", second);
    EXPECT_EQ(nullptr, b.registration("app.a")) << "the last publisher gone: name forgotten";
    EXPECT_EQ(Lines({"unregister app.a"}), ostrel().take());

    // A negative priority can still be elected, since an empty registration starts at INT_MIN. The
    // name was forgotten, so Ostrel gets "register" and not "priority".
    b.registerPublisher("app.a", first, priority(-3));
    EXPECT_EQ(Lines({"register app.a -3"}), ostrel().take()) << "a new registration again";
    b.unregisterModel("app.a");
    // The repeat finds no registration, which is why one "unregister" line is expected below and
    // not two.
    b.unregisterModel("app.a");
    EXPECT_EQ(nullptr, b.registration("app.a"));
    EXPECT_EQ(Lines({"unregister app.a"}), ostrel().take());
}

TEST_F(BrokerTest, TheModelNameManagerServesTheElectedPublisherOnly)
{
    QuintarBroker &b   = make();
    auto           low = std::make_shared<moqsdk::TestPublisher>();
    auto           top = std::make_shared<moqsdk::TestPublisher>();
    moqsdk::TestSubscriber subscriber("S");
    std::uint64_t          subscriptionId = 10;
    // Subscribes to a model of its own under "m.x": which publisher starts it?
    auto starter = [&]() -> std::string {
        moqit::ModelDescriptor d;
        d.name = moxu::Symbol("m.x");
        // A fresh tag, 11 on the first call and then 12, makes every call ask for a different
        // model. A model that was already running might not be started again, and neither count
        // would grow.
        d.setTag("tag", std::to_string(++subscriptionId));
        const std::size_t lows = low->starts.size(), tops = top->starts.size();
        b.modelNameManager()->subscribe(&subscriber, 1, subscriptionId, d, {"f"},
                                        moqsdk::ModelNameManager::k_NO_ID);
        // The publisher whose list of starts grew during the call is the one the manager used.
        return low->starts.size() > lows ? "low" : top->starts.size() > tops ? "top" : "none";
    };
    b.registerPublisher("m.x", low, priority(1));
    EXPECT_EQ("low", starter());
    b.registerPublisher("m.x", top, priority(2));
    EXPECT_EQ("top", starter()) << "the higher priority is handed to the manager";
    // Replaces the 2 with 0, so `low`, still at 1, becomes the highest.
    b.registerPublisher("m.x", top, priority(0));
    EXPECT_EQ("low", starter()) << "a lowered priority hands the name back";
    b.registerPublisher("m.x", low, priority(3));
    EXPECT_EQ("low", starter()) << "a priority change of the current publisher keeps it";
    // `top` is still registered at 0 and takes over as the one left.
    b.unregisterPublisher("m.x", low);
    EXPECT_EQ("top", starter());
    b.unregisterModel("m.x");
    EXPECT_EQ("none", starter()) << "no publisher: the name is withdrawn";
}

TEST_F(BrokerTest, NamesRegisteredWithoutOstrelAreAnnouncedWhenItComesUp)
{
    factory->manual  = true;
    QuintarBroker &b = make();
    b.registerPublisher("app.b", publisher(), priority(4));
    // Registered after "app.b" on purpose, so that the order announced below can only come from
    // sorting by name.
    b.registerPublisher("app.a", publisher(), {});
    EXPECT_EQ(nullptr, b.ostrelSession());
    // The first use queued Ostrel ahead of the server, so the oldest pending session is Ostrel's;
    // the server's stays pending.
    factory->bringUp();   // Ostrel
    EXPECT_EQ(Lines({"register app.a 0", "register app.b 4"}), ostrel().take())
        << "in name order with the current priorities";
    EXPECT_EQ(1u, ostrel().numObservers());
}

TEST_F(BrokerTest, ASessionThatGoesDownIsLoggedOffAndReopened)
{
    QuintarBroker &b = make("m1");
    b.tableSubscriptionManager();
    ostrel().stopNow();
    // Two initial connections plus the reopened one make three. The reopening runs on the
    // scheduler's thread, hence the polling.
    ASSERT_TRUE(eventually([&] { return factory->connected().size() == 3; }));
    EXPECT_EQ("local://moq", factory->connected()[2]);
    // The text says 5 seconds although the fixture set the delay to 0: the message does not follow
    // the configured delay.
    EXPECT_EQ(1, count("Ostrel session went down for peer@local://moq."
                       "  Restarting in 5 seconds."));
    // Needs a wait of its own, because the factory records the URL before it hands the session to
    // the broker.
    ASSERT_TRUE(eventually([&] { return b.ostrelSession() == factory->session(2).get(); }));

    // Index 1 is still the first server session; its replacement becomes index 3, after the
    // reopened Ostrel session.
    factory->session(1)->stopNow();
    ASSERT_TRUE(eventually([&] { return factory->connected().size() == 4; }));
    EXPECT_EQ("hv://moq.m1", factory->connected()[3]);
    EXPECT_EQ(1, count("Server session went down for peer@hv://moq.m1.  Restarting in 5 seconds."));
    ASSERT_TRUE(eventually([&] { return b.serverSession() == factory->session(3).get(); }));
}

TEST_F(BrokerTest, ASessionThatStopsBeforeItsObserverIsAddedIsStillReopened)
{
    factory->stopAtOnce = true;
    QuintarBroker &b    = make();
    // With the fixture's delay of 0 each reopened session would stop at once too, and the counts
    // of 1 below would not hold.
    b.setRestartDelay(3600.0);   // one round is enough to see
    b.modelNameManager();
    EXPECT_EQ(nullptr, b.serverSession());
    EXPECT_EQ(nullptr, b.ostrelSession());
    EXPECT_EQ(1, count("Server session went down for peer@hv://moq.  Restarting in 5 seconds."));
    EXPECT_EQ(1, count("Ostrel session went down for peer@local://moq.  Restarting"));
}

TEST_F(BrokerTest, AfterStopSessionsAreNotReopenedAndASecondStopDoesNothing)
{
    QuintarBroker &b = make();
    b.registerPublisher("app.a", publisher(), {});
    auto server = factory->session(1);
    b.stop();
    EXPECT_TRUE(b.isStopped());
    EXPECT_EQ(1, factory->stops);
    EXPECT_EQ(nullptr, b.ostrelSession());
    EXPECT_EQ(nullptr, b.serverSession());
    EXPECT_EQ(1, count("Ostrel session went down for peer@local://moq"));
    EXPECT_EQ(1, count("Server session went down for peer@hv://moq"));
    EXPECT_EQ(0, count("Restarting")) << "no suffix once stop has begun";
    b.stop();
    EXPECT_EQ(1, factory->stops);
    // The restart delay is 0 here, so a reconnection scheduled by mistake would have time to show
    // up in the URL list.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(2u, factory->connected().size()) << "nothing was reopened";
    EXPECT_NE(nullptr, b.engine()) << "the engine stays";
    EXPECT_NE(nullptr, b.modelNameManager());
}

// Counts what reaches it and drops it.
struct CountingDispatcher : mefp::EventDispatcher {
    // Atomic so that events may arrive on a thread other than the one reading the count.
    std::atomic<int> events{0};
    void dispatch(const Event &) override { ++events; }
};

TEST_F(BrokerTest, ResultsGoToTheDispatcherPublishedNowNotTheOneFoundAtSetUp)
{
    auto first = std::make_unique<CountingDispatcher>();
    mefp::EventDispatcher *previous =
        a_moqme::BrokerDefaults::setDefaultEventDispatcher(first.get());
    QuintarBroker &b       = make();
    // The cast reaches `onSubscriberEvent`, which lets the test hand in results directly instead
    // of running a subscription through the engine.
    auto          *manager =
        dynamic_cast<a_moqme::TableSubscriptionManagerImp *>(b.tableSubscriptionManager());
    ASSERT_NE(nullptr, manager);
    moqit::RecordPool<moqit::SubscriberEvent> events;
    auto deliver = [&] {
        auto event            = events.getObject();
        event->subscriptionId = 5;
        event->type           = moqit::SubscriberEventType::e_PUBLISHER_NOT_FOUND;
        manager->onSubscriberEvent(std::move(event));
    };
    deliver();
    EXPECT_EQ(1, first->events.load());

    // The terminal application ends: it withdraws its dispatcher, which
    // then goes; the broker lives on and a result arrives.
    a_moqme::BrokerDefaults::setDefaultEventDispatcher(nullptr);
    // From here a pointer remembered from set-up would dangle, so the next delivery only works if
    // the manager looks up the current dispatcher.
    first.reset();
    deliver();

    // The next application's dispatcher gets what arrives from then on.
    CountingDispatcher second;
    a_moqme::BrokerDefaults::setDefaultEventDispatcher(&second);
    deliver();
    // One and not two: the result that arrived while no dispatcher was published was dropped, not
    // kept for the next one.
    EXPECT_EQ(1, second.events.load());
    // `second` is local and the default is process-wide, so it is withdrawn before the test
    // returns.
    a_moqme::BrokerDefaults::setDefaultEventDispatcher(previous);
}

TEST(BrokerUtilTest, OneStartedBrokerPerOptionsForTheProcess)
{
    BrokerOptions defaults;
    a_moqme::Broker *first = a_moqme::BrokerUtil::getOrCreateBroker(defaults);
    ASSERT_NE(nullptr, first);
    // A separate but equal options object finds the same broker, so the lookup goes by value and
    // not by address.
    EXPECT_EQ(first, a_moqme::BrokerUtil::getOrCreateBroker(BrokerOptions()));
    auto *quintar = dynamic_cast<QuintarBroker *>(first);
    ASSERT_NE(nullptr, quintar);
    EXPECT_NE(nullptr, quintar->engine()) << "started at once";

    BrokerOptions zoned;
    zoned.setZoneId("z");
    a_moqme::Broker *second = a_moqme::BrokerUtil::getOrCreateBroker(zoned);
    EXPECT_NE(first, second);
    EXPECT_EQ(second, a_moqme::BrokerUtil::getOrCreateBroker(zoned));

    // One override is a prefix of the other, so a comparison that stopped at the shorter length
    // would wrongly share a broker.
    BrokerOptions a, ab;
    a.setMachineOverride("a");
    ab.setMachineOverride("ab");
    EXPECT_NE(a_moqme::BrokerUtil::getOrCreateBroker(a),
              a_moqme::BrokerUtil::getOrCreateBroker(ab));
    // Adding brokers for other options has not replaced or moved the first one.
    EXPECT_EQ(first, a_moqme::BrokerUtil::getOrCreateBroker(defaults));
}

}  // namespace
}  // namespace a_moqme_broker_test
