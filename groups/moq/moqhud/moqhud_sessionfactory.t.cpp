#include <moqhud_sessionfactory.h>

#include <moqtcp_sessionfactoryutil.h>
#include <moqtcp_testsupport.t.h>
#include <moqu_threadutil.h>

#include <hudp_clientsession.h>
#include <hudp_requestcontext.h>
#include <hudp_requester.h>
#include <hudp_serversession.h>
#include <hudp_service.h>
#include <hudt_event.h>
#include <hudt_message.h>
#include <hudt_request.h>

#include <wybhud_interfacecore.h>
#include <wybr_routermanager.h>

#include <kivl_loggermanager.h>
#include <kivl_loggermanagerconfiguration.h>
#include <kivl_severity.h>
#include <kivl_testobserver.h>
#include <kuqmt_tcptimereventmanager.h>
#include <kuwb_blob.h>
#include <kuwb_blobutil.h>
#include <kuwb_pooledblobbufferfactory.h>
#include <kyrmt_threadattributes.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace moqhud_sessionfactory_test {
namespace {

// Waits (bounded) until `predicate` holds; other threads change the state.
template <class PREDICATE>
bool waitUntil(PREDICATE predicate)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!predicate()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// A service that answers every request with one payload of garbage: at once,
// or, after `hold()`, only when the test calls `release()`, so that the test
// can look at the client before the answer reaches it.
struct GarbageService : hudp::Service {
    kuwb::BlobBufferFactory *factory;
    explicit GarbageService(kuwb::BlobBufferFactory *f) : factory(f) {}

    std::mutex                                           lock;
    bool                                                 holding = false;
    std::vector<kyrma::ManagedPtr<hudp::RequestContext>> held;

    void requestCanceled(kyrma::ManagedPtr<hudp::RequestContext>) override {}
    void sessionClosed(kyrma::ManagedPtr<hudp::ServerSession>) override {}
    int  openSession(std::string_view, kyrma::ManagedPtr<hudp::ServerSession>) override { return 0; }
    int  handleRequest(kyrma::ManagedPtr<hudp::RequestContext> context, std::string_view,
                       const hudt::Message &) override
    {
        {
            std::lock_guard<std::mutex> guard(lock);
            if (holding) {
                held.push_back(std::move(context));
                return 0;
            }
        }
        answer(*context);
        return 0;
    }

    void answer(hudp::RequestContext &context)
    {
        kuwb::Blob garbage(factory);
        kuwb::BlobUtil::appendBytes(&garbage, "not a feature list", 18);
        hudt::Message message;
        message.payload().emplace_back("raw", garbage);
        context.sendResponse(message, false);
    }

    void hold()
    {
        std::lock_guard<std::mutex> guard(lock);
        holding = true;
    }

    int numHeld()
    {
        std::lock_guard<std::mutex> guard(lock);
        return int(held.size());
    }

    // Answers the held requests and every later one at once.
    void release()
    {
        std::vector<kyrma::ManagedPtr<hudp::RequestContext>> waiting;
        {
            std::lock_guard<std::mutex> guard(lock);
            holding = false;
            waiting.swap(held);
        }
        for (auto &context : waiting) {
            answer(*context);
        }
    }
};

// The in-process network as the host link sets it up, two engines, and a
// scheduler stand-in that keeps the retries for the test to run.
struct FactoryTest : ::testing::Test {
    kivl_TestObserver                       observer;
    std::unique_ptr<kivl_LoggerManager>     logging;
    kuwb::PooledBlobBufferFactory           factory{256};
    std::unique_ptr<wybr::RouterManager>    router;
    kuqmt_TcpTimerEventManager              events;
    std::unique_ptr<wybhud::InterfaceCore>  core;
    moqu::ThreadUtil                        threads{kyrmt::ThreadAttributes(), 1, 2, 1000};
    moqtcp_test::RecordingEngine            serverEngine;
    moqtcp_test::RecordingEngine            clientEngine;

    struct Retry {
        double                seconds;
        std::function<void()> job;
    };
    std::mutex         retryLock;
    std::vector<Retry> retries;

    std::mutex                                    sessionLock;
    std::vector<std::shared_ptr<moqtcp::Session>> connected;

    FactoryTest()
    {
        kivl_LoggerManagerConfiguration logConfig;
        logConfig.setDefaultThresholdLevels(kivl_Severity::e_TRACE, kivl_Severity::e_TRACE, 0, 0);
        logging.reset(new kivl_LoggerManager(&observer, logConfig));
        wybr::RouterManagerConfig config;
        config.blobBufferFactory       = &factory;
        config.routing.numQueues       = 1;
        config.routing.timeoutsEnabled = false;
        router.reset(new wybr::RouterManager(config));
        EXPECT_EQ(0, router->start());
        EXPECT_EQ(0, events.enable());
        core.reset(new wybhud::InterfaceCore(
            &factory, router.get(), [this](const std::function<void()> &job) { events.execute(job); }));
    }

    ~FactoryTest() override
    {
        server.reset();
        client.reset();
        core.reset();
        events.disable();
        router->stop();
    }

    moqhud::SessionFactoryConfig config(moqtcp_test::RecordingEngine *engine, const char *task,
                                        bool withThreads = true)
    {
        moqhud::SessionFactoryConfig c;
        c.networkInterface          = core.get();
        c.url                       = "local://moq";
        c.sessionConfig.engine      = engine;
        c.sessionConfig.threadUtil  = withThreads ? &threads : nullptr;
        c.features.name             = task;
        c.features.task             = task;
        c.features.pid              = 42;
        c.features.machineName      = "hostA";
        c.features.protocolVersion  = 1;
        c.blobBufferFactory         = &factory;
        c.retryScheduler = [this](double seconds, const std::function<void()> &job) {
            std::lock_guard<std::mutex> guard(retryLock);
            retries.push_back({seconds, job});
            return kemmt::EventScheduler::Handle();
        };
        return c;
    }

    std::unique_ptr<moqhud::SessionFactory> server;
    std::unique_ptr<moqhud::SessionFactory> client;

    moqtcp::SessionFactory::SessionCallback onSession()
    {
        return [this](const std::shared_ptr<moqtcp::Session> &session) {
            std::lock_guard<std::mutex> guard(sessionLock);
            connected.push_back(session);
        };
    }

    int numConnected()
    {
        std::lock_guard<std::mutex> guard(sessionLock);
        return int(connected.size());
    }

    int numRetries()
    {
        std::lock_guard<std::mutex> guard(retryLock);
        return int(retries.size());
    }

    int count(const std::string &prefix, int severity) const
    {
        int n = 0;
        for (const auto &p : observer.publications()) {
            n += p.message.rfind(prefix, 0) == 0 && p.severity == severity;
        }
        return n;
    }

    static bool registered(moqtcp_test::RecordingEngine &engine, const std::string &name)
    {
        std::lock_guard<std::mutex> guard(engine.lock);
        for (const auto &r : engine.registrations) {
            if (r.pattern == name) {
                return true;
            }
        }
        return false;
    }

    static int calls(moqtcp_test::RecordingEngine &engine, const std::string &call)
    {
        std::lock_guard<std::mutex> guard(engine.lock);
        int n = 0;
        for (const std::string &c : engine.calls) {
            n += c == call;
        }
        return n;
    }

    // A started server and a client connected to it.
    void connectPair()
    {
        server = std::make_unique<moqhud::SessionFactory>(config(&serverEngine, "server.exe"));
        client = std::make_unique<moqhud::SessionFactory>(config(&clientEngine, "client.exe"));
        ASSERT_EQ(0, server->start(""));
        ASSERT_EQ(0, client->connect({"local://moq"}, onSession()));
        ASSERT_TRUE(waitUntil([&] { return numConnected() == 1; }));
        ASSERT_TRUE(waitUntil([&] { return server->numServedSessions() == 1; }));
    }

    static std::vector<moqmsg::ModelNameRegistration> names(const char *name)
    {
        std::vector<moqmsg::ModelNameRegistration> entries(1);
        entries[0].modelName() = name;
        return entries;
    }
};

TEST_F(FactoryTest, APairHandshakesAndCarriesMessagesBothWays)
{
    connectPair();
    std::shared_ptr<moqtcp::Session> atClient = connected[0];
    std::shared_ptr<moqhud::Session> atServer = server->servedSessions()[0];
    EXPECT_EQ("server.exe(42) on hostA", atClient->peerDescription());
    EXPECT_EQ("client.exe(42) on hostA", atServer->peerDescription());
    EXPECT_EQ("server.exe", std::string(atClient->config().peerFeatures.task));
    EXPECT_NE(atClient->config().sessionId, -1);
    EXPECT_EQ(1, count("Created session for URL: local://moq", kivl_Severity::e_INFO));
    EXPECT_LE(1, count("Received HUD request.  Url: local://moq, Request: ", kivl_Severity::e_TRACE));
    EXPECT_TRUE(client->hasEntry("local://moq"));

    // Client to server: one-way requests; server to client: responses.
    EXPECT_EQ(0, atClient->registerModelNames(names("app.fromClient")));
    EXPECT_EQ(0, atServer->registerModelNames(names("app.fromServer")));
    EXPECT_TRUE(waitUntil([&] { return registered(serverEngine, "app.fromClient"); }));
    EXPECT_TRUE(waitUntil([&] { return registered(clientEngine, "app.fromServer"); }));
    EXPECT_EQ(0, count("Couldn't", kivl_Severity::e_WARN));
}

TEST_F(FactoryTest, StopTerminatesLiveSessionsOnceAndIgnoresLaterEvents)
{
    connectPair();
    auto *atClient = static_cast<moqhud::Session *>(connected[0].get());
    EXPECT_EQ(0, calls(clientEngine, "logoffSubscriber"));

    client->stop();
    EXPECT_TRUE(atClient->isStopping());
    EXPECT_LE(1, calls(clientEngine, "logoffSubscriber"));   // the engine-side stop
    EXPECT_EQ(1, calls(clientEngine, "logoffPublisher graceful"));
    EXPECT_EQ(-1, atClient->send(kuwb::Blob(&factory)));    // transport let go
    // The client's own records: the server logs the same text when it
    // sees the close, at a time of its own.
    const std::string stopping =
        "Stopping session with peer: " + std::string(atClient->peerDescription()) + ",";
    const int stops = count(stopping, kivl_Severity::e_INFO);
    EXPECT_EQ(1, stops);

    client->stop();   // nothing more
    EXPECT_EQ(stops, count(stopping, kivl_Severity::e_INFO));

    // The server sees the client session close and stops its side.
    EXPECT_TRUE(waitUntil([&] { return server->numServedSessions() == 0; }));
    EXPECT_TRUE(waitUntil([&] { return calls(serverEngine, "logoffPublisher graceful") == 1; }));

    // Events after `stop` are ignored, even malformed ones.
    std::vector<hudt::Event> late(1);
    client->onEvents(late);
    EXPECT_EQ(0, count("Received event without session.", kivl_Severity::e_WARN));
    EXPECT_EQ(0, client->connect({"local://moq"}, onSession()));
    EXPECT_FALSE(client->hasEntry("local://moq"));
}

TEST_F(FactoryTest, ASessionClosedBeforeItsHandshakeIsRetriedOnce)
{
    client = std::make_unique<moqhud::SessionFactory>(config(&clientEngine, "client.exe"));
    ASSERT_EQ(0, client->connect({"local://later"}, onSession()));
    ASSERT_TRUE(waitUntil([&] { return numRetries() == 1; }));
    EXPECT_EQ(1, count("Couldn't create ClientSession for URL: local://later.  Will retry in 30 seconds.",
                       kivl_Severity::e_WARN));
    EXPECT_EQ(30.0, retries[0].seconds);
    EXPECT_TRUE(client->hasEntry("local://later"));

    // The service comes up; the retry completes the handshake.
    server = std::make_unique<moqhud::SessionFactory>(config(&serverEngine, "server.exe"));
    ASSERT_EQ(0, server->start("local://later"));
    std::function<void()> retry;
    {
        std::lock_guard<std::mutex> guard(retryLock);
        retry = retries[0].job;
    }
    retry();
    ASSERT_TRUE(waitUntil([&] { return numConnected() == 1; }));
    EXPECT_EQ(1, numRetries());

    // Closed after the handshake: terminated, not retried.
    server->stop();
    ASSERT_TRUE(waitUntil([&] {
        return static_cast<moqhud::Session *>(connected[0].get())->isStopping();
    }));
    EXPECT_TRUE(waitUntil([&] { return !client->hasEntry("local://later"); }));
    EXPECT_EQ(1, numRetries());
    EXPECT_EQ(1, count("Couldn't create ClientSession for URL: ", kivl_Severity::e_WARN));
}

TEST_F(FactoryTest, WithoutAThreadUtilityNothingIsRetried)
{
    client = std::make_unique<moqhud::SessionFactory>(config(&clientEngine, "client.exe", false));
    ASSERT_EQ(0, client->connect({"local://nobody"}, onSession()));
    ASSERT_TRUE(waitUntil([&] {
        return count("Couldn't create ClientSession for URL: local://nobody.", kivl_Severity::e_WARN) == 1;
    }));
    EXPECT_EQ(0, numRetries());
}

TEST_F(FactoryTest, UnparsableFeaturesDropTheEntryUntilTheNextConnect)
{
    auto            garbage = kyrma::ManagedPtrUtil::make<GarbageService>(nullptr, &factory);
    GarbageService *service = garbage.get();
    ASSERT_EQ(0, core->registerService("local://bad", std::move(garbage)));
    client = std::make_unique<moqhud::SessionFactory>(config(&clientEngine, "client.exe"));
    ASSERT_EQ(0, client->connect({"local://bad"}, onSession()));
    ASSERT_TRUE(waitUntil([&] { return !client->hasEntry("local://bad"); }));
    EXPECT_EQ(1, count("Couldn't parse HUD features.", kivl_Severity::e_WARN));
    EXPECT_EQ(0, numRetries());
    EXPECT_EQ(0, numConnected());

    // The next connect makes a new entry, which lives until its answer comes.
    service->hold();
    ASSERT_EQ(0, client->connect({"local://bad"}, onSession()));
    EXPECT_TRUE(client->hasEntry("local://bad"));
    ASSERT_TRUE(waitUntil([&] { return service->numHeld() == 1; }));
    EXPECT_TRUE(client->hasEntry("local://bad"));
    service->release();
    EXPECT_TRUE(waitUntil([&] { return count("Couldn't parse HUD features.", kivl_Severity::e_WARN) == 2; }));
    EXPECT_TRUE(waitUntil([&] { return !client->hasEntry("local://bad"); }));
    EXPECT_EQ(0, numRetries());
}

TEST_F(FactoryTest, AServerClosesAPeerWhoseFeaturesDoNotParse)
{
    server = std::make_unique<moqhud::SessionFactory>(config(&serverEngine, "server.exe"));
    ASSERT_EQ(0, server->start(""));

    std::mutex               lock;
    std::vector<hudt::Event> seen;
    auto requester = core->createRequester([&](const std::vector<hudt::Event> &list) {
        std::lock_guard<std::mutex> guard(lock);
        seen.insert(seen.end(), list.begin(), list.end());
    });
    kyrma::ManagedPtr<hudp::ClientSession> session;
    ASSERT_EQ(0, requester->openSession(&session, hudt::Correlator(), "local://moq"));
    hudt::Request request;
    kuwb::Blob    garbage(&factory);
    kuwb::BlobUtil::appendBytes(&garbage, "\x00\x00\x00\x09zzzzz", 9);
    request.message.payload().emplace_back("raw", garbage);
    ASSERT_EQ(0, session->sendRequest(request));

    ASSERT_TRUE(waitUntil([&] {
        std::lock_guard<std::mutex> guard(lock);
        for (const hudt::Event &e : seen) {
            if (e.type == hudt::EventType::e_SESSION_CLOSED) {
                return true;
            }
        }
        return false;
    }));
    EXPECT_EQ(1, count("Couldn't parse HUD features.", kivl_Severity::e_WARN));
    EXPECT_EQ(0, server->numServedSessions());
    EXPECT_TRUE(calls(serverEngine, "logonPublisher") == 0);
}

TEST_F(FactoryTest, EventsWithoutASessionOrOfAnUnexpectedKindAreReported)
{
    client = std::make_unique<moqhud::SessionFactory>(config(&clientEngine, "client.exe"));
    std::vector<hudt::Event> list(2);
    list[1].type    = hudt::EventType::e_RECEIVED_FAILURE;
    list[1].session = reinterpret_cast<hudp::ClientSession *>(&list);   // never dereferenced
    client->onEvents(list);
    EXPECT_EQ(1, count("Received event without session.  Ignoring.", kivl_Severity::e_WARN));
    EXPECT_EQ(1, count("Received unexpected hud event.  Event: ", kivl_Severity::e_WARN));
}

}  // namespace
}  // namespace moqhud_sessionfactory_test
