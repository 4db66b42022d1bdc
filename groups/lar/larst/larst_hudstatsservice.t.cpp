#include <larst_hudstatsservice.h>

#include <ephb_hudserviceguard.h>
#include <lazp_connector.h>
#include <lazt_xelvoid.h>
#include <wybhud_interfacecore.h>
#include <wybhud_serviceinfo.h>
#include <wybr_routermanager.h>

#include <hudp_clientsession.h>
#include <hudp_requestcontext.h>
#include <hudp_requester.h>
#include <hudp_serversession.h>
#include <hudt_event.h>
#include <hudt_message.h>
#include <hudt_request.h>

#include <kemd_datum.h>
#include <kemd_datumjsonutil.h>
#include <kemd_manageddatum.h>
#include <kuqmt_tcptimereventmanager.h>
#include <kuwb_blob.h>
#include <kuwb_blobutil.h>
#include <kuwb_pooledblobbufferfactory.h>
#include <kyrma_sharedptrutil.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// Every wait is bounded: a failure shows as a failed wait, never a hang.
const std::chrono::seconds k_WAIT(30);

// The events a requester received.
struct Client {
    std::mutex               mutex;
    std::condition_variable  condition;
    std::vector<hudt::Event> events;

    hudp::Interface::EventCallback callback()
    {
        return [this](const std::vector<hudt::Event> &list) {
            {
                std::lock_guard<std::mutex> lock(mutex);
                events.insert(events.end(), list.begin(), list.end());
            }
            condition.notify_all();
        };
    }
    bool waitForEvents(std::size_t count)
    {
        std::unique_lock<std::mutex> lock(mutex);
        return condition.wait_for(lock, k_WAIT, [&] { return events.size() >= count; });
    }
    std::size_t count()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return events.size();
    }
    hudt::Event event(std::size_t index)
    {
        std::lock_guard<std::mutex> lock(mutex);
        return events.at(index);
    }
};

// A service that accepts sessions and keeps every request open; records
// the thread it ran on.
struct HoldingService : hudp::Service {
    std::mutex                                         mutex;
    std::condition_variable                            condition;
    std::vector<std::shared_ptr<hudp::RequestContext>> held;
    std::vector<std::shared_ptr<hudp::ServerSession>>  sessions;

    void requestCanceled(kyrma::ManagedPtr<hudp::RequestContext>) override {}
    void sessionClosed(kyrma::ManagedPtr<hudp::ServerSession>) override {}
    int  openSession(std::string_view, kyrma::ManagedPtr<hudp::ServerSession> session) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        sessions.push_back(kyrma::SharedPtrUtil::toShared(std::move(session)));
        return 0;
    }
    int handleRequest(kyrma::ManagedPtr<hudp::RequestContext> context,
                      std::string_view,
                      const hudt::Message &) override
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            held.push_back(kyrma::SharedPtrUtil::toShared(std::move(context)));
        }
        condition.notify_all();
        return 0;
    }
    bool waitForRequests(std::size_t count)
    {
        std::unique_lock<std::mutex> lock(mutex);
        return condition.wait_for(lock, k_WAIT, [&] { return held.size() >= count; });
    }
};

// A connector that only hands out an interface and an identity.
struct FakeConnector : lazp::Connector {
    hudp::Interface *interface = nullptr;

    int start(const ConnectCallback &, const LostCallback &, const lazp::ConnectOptions *) override
    {
        return -1;
    }
    int                state() override { return 0; }
    wybip::WybHandler *routerHandler() override { return nullptr; }
    hudp::Interface   *networkInterface() override { return interface; }
    void               name(std::string *name) override { *name = "fake"; }
    void               id(lazt::XelvoId *id) override
    {
        id->conntype = 200;
        id->port     = 55777;
        id->peerport = 1;
    }
};

// An interface of another kind, which has no statistics to give.
struct OtherInterface : hudp::Interface {
    int registrations = 0;

    kyrma::ManagedPtr<hudp::Requester> createRequester(const EventCallback &) override
    {
        return kyrma::ManagedPtr<hudp::Requester>();
    }
    using hudp::Interface::registerService;
    int registerService(std::string_view,
                        kyrma::ManagedPtr<hudp::Service>,
                        const hudt::RegistrationOptions &) override
    {
        ++registrations;
        return 0;
    }
    int unregisterService(hudp::Service *, std::string_view) override { return 0; }
};

// The in-process world of the host link: a router, an event manager whose
// thread is the interface's executor, and the interface core.
struct World {
    kuwb::PooledBlobBufferFactory          factory{256};
    std::unique_ptr<wybr::RouterManager>   router;
    kuqmt_TcpTimerEventManager             events;
    std::unique_ptr<wybhud::InterfaceCore> core;
    std::mutex                             mutex;
    std::thread::id                        executorThread;

    World()
    {
        wybr::RouterManagerConfig config;
        config.blobBufferFactory       = &factory;
        config.routing.numQueues       = 1;
        config.routing.timeoutsEnabled = false;
        router.reset(new wybr::RouterManager(config));
        EXPECT_EQ(0, router->start());
        EXPECT_EQ(0, events.enable());
        core.reset(new wybhud::InterfaceCore(&factory, router.get(),
                                             [this](const std::function<void()> &job) {
                                                 events.execute([this, job] {
                                                     {
                                                         std::lock_guard<std::mutex> l(mutex);
                                                         executorThread = std::this_thread::get_id();
                                                     }
                                                     job();
                                                 });
                                             }));
    }
    ~World()
    {
        core.reset();
        events.disable();
        router->stop();
    }
    hudt::Request request(std::int64_t correlator)
    {
        hudt::Request r;
        r.correlator = hudt::Correlator(correlator);
        kuwb::Blob data(&factory);
        kuwb::BlobUtil::appendBytes(&data, "{}", 2);
        r.message.payload().emplace_back("application/json", data);
        return r;
    }
};

const char k_URL[] = "local://200-55777-1.hudstats/";

// Asks the statistics service and returns the answer's JSON text.
std::string askStatistics(World *world, Client *client, hudp::Requester *requester)
{
    const std::size_t before = client->count();
    EXPECT_EQ(0, requester->sendRequest(k_URL, world->request(100 + std::int64_t(before))));
    EXPECT_TRUE(client->waitForEvents(before + 1));
    const hudt::Event event = client->event(before);
    EXPECT_EQ(hudt::EventType::e_RESPONSE_MESSAGE, event.type);
    EXPECT_TRUE(event.isFinal);
    if (event.message.payload().size() != 1u) {
        ADD_FAILURE() << "one payload expected";
        return std::string();
    }
    EXPECT_EQ("application/json", std::string(event.message.payload()[0].type()));
    std::string json;
    kuwb::BlobUtil::copyToString(&json, event.message.payload()[0].data());
    return json;
}

// The JSON form the service is to give of `service`.
std::string serviceJson(const wybhud::ServiceInfo &service)
{
    std::string out = "{\"description\":\"" + service.description + "\",\"serverSessions\":[";
    for (std::size_t e = 0; e < service.serverSessions.size(); ++e) {
        const wybhud::SessionInfo &session = service.serverSessions[e];
        out += std::string(e ? "," : "") + "{\"uri\":\"" + session.description +
               "\",\"requestStats\":[";
        for (std::size_t r = 0; r < session.requestStats.size(); ++r) {
            out += std::string(r ? "," : "") + "{\"uri\":\"" +
                   session.requestStats[r].description + "\",\"requestId\":" +
                   std::to_string(session.requestStats[r].requestId) + "}";
        }
        out += "]}";
    }
    return out + "]}";
}

TEST(HudStatsServiceTest, ReportsServicesSessionsAndOpenRequestsInTheInterfacesOrder)
{
    World         world;
    FakeConnector connector;
    connector.interface = world.core.get();

    auto holding = std::make_shared<HoldingService>();
    ephb::HudServiceGuard heldGuard;
    ASSERT_EQ(0, heldGuard.registerService(world.core.get(), "hv://held", holding));

    ephb::HudServiceGuard guard;
    ASSERT_EQ(0, larst::startStatsService(&guard, &connector, &world.factory));
    EXPECT_EQ(k_URL, guard.url());

    Client client;
    auto   requester = world.core->createRequester(client.callback());

    // No sessions yet: each service has only its sessionless record.
    kemd::ManagedDatum first;
    ASSERT_EQ(0, kemd::DatumJsonUtil::decodeFromString(
                     &first, askStatistics(&world, &client, requester.get())));
    ASSERT_EQ(kemd::Datum::e_ARRAY, first.datum().type());
    EXPECT_EQ(2, first.datum().theArray().length()) << "the held service and the statistics";
    {
        std::lock_guard<std::mutex> lock(world.mutex);
        EXPECT_NE(std::this_thread::get_id(), world.executorThread);
    }

    // A session with two requests held open.
    kyrma::ManagedPtr<hudp::ClientSession> session;
    ASSERT_EQ(0, requester->openSession(&session, hudt::Correlator(), "hv://held/s"));
    ASSERT_EQ(0, session->sendRequest(world.request(1)));
    ASSERT_EQ(0, session->sendRequest(world.request(2)));
    ASSERT_TRUE(holding->waitForRequests(2));

    const std::string json = askStatistics(&world, &client, requester.get());
    kemd::ManagedDatum answer;
    ASSERT_EQ(0, kemd::DatumJsonUtil::decodeFromString(&answer, json)) << json;

    // The exact layout, in the interface's order: the held service with
    // the request ids the interface reports, then the statistics service,
    // whose own request is open while it is answered.
    std::vector<wybhud::ServiceInfo> info;
    world.core->serviceInfo(&info);
    // The interface orders its services by address, so either may come
    // first; the statistics service's own entry is compared up to its open
    // request's id, which only the answer knows.
    ASSERT_EQ(2u, info.size());
    const bool        heldFirst = info[0].description == "Servicehandler (hv://held)";
    const std::string held      = serviceJson(info[heldFirst ? 0 : 1]);
    const std::string itself = "{\"description\":\"Servicehandler (" + std::string(k_URL) +
                               ")\",\"serverSessions\":[{\"uri\":\"\",\"requestStats\":[{\"uri\":\"" +
                               k_URL + "\",\"requestId\":";
    if (heldFirst) {
        EXPECT_EQ("[" + held + "," + itself, json.substr(0, held.size() + itself.size() + 2));
        EXPECT_EQ("}]}]}]", json.substr(json.size() - 6));
    }
    else {
        EXPECT_EQ("[" + itself, json.substr(0, itself.size() + 1));
        ASSERT_GE(json.size(), held.size() + 2);
        EXPECT_EQ("," + held + "]", json.substr(json.size() - held.size() - 2));
    }

    // The held service's entry: its session carries both open requests.
    const kemd::DatumArrayRef services = answer.datum().theArray();
    bool                      found    = false;
    for (int s = 0; s < services.length(); ++s) {
        const kemd::DatumMapRef service = services[s].theMap();
        ASSERT_EQ(2, service.size());
        EXPECT_EQ("description", std::string(service[0].key()));
        EXPECT_EQ("serverSessions", std::string(service[1].key()));
        const kemd::DatumArrayRef sessions = service[1].value().theArray();
        for (int e = 0; e < sessions.length(); ++e) {
            const kemd::DatumMapRef entry = sessions[e].theMap();
            if (entry[0].value().theString() != "hv://held/s") {
                continue;
            }
            found = true;
            EXPECT_EQ("uri", std::string(entry[0].key()));
            EXPECT_EQ("requestStats", std::string(entry[1].key()));
            const kemd::DatumArrayRef requests = entry[1].value().theArray();
            ASSERT_EQ(2, requests.length());
            for (int r = 0; r < 2; ++r) {
                const kemd::DatumMapRef request = requests[r].theMap();
                EXPECT_EQ("uri", std::string(request[0].key()));
                EXPECT_EQ("requestId", std::string(request[1].key()));
                EXPECT_EQ(kemd::Datum::e_STRING, request[0].value().type());
                EXPECT_EQ(kemd::Datum::e_DOUBLE, request[1].value().type())
                    << "an integer in the text";
            }
            EXPECT_NE(requests[0].theMap()[1].value().theDouble(),
                      requests[1].theMap()[1].value().theDouble());
        }
    }
    EXPECT_TRUE(found) << json;

    // Sessions are refused.
    kyrma::ManagedPtr<hudp::ClientSession> refused;
    const std::size_t                      before = client.count();
    ASSERT_EQ(0, requester->openSession(&refused, hudt::Correlator(), k_URL));
    ASSERT_EQ(0, refused->sendRequest(world.request(3)));
    ASSERT_TRUE(client.waitForEvents(before + 1));
    EXPECT_EQ(hudt::EventType::e_SESSION_CLOSED, client.event(before).type);

    // The guard unregisters the service.
    guard.release();
    world.core->serviceInfo(&info);
    EXPECT_EQ(1u, info.size());
    requester.reset();
    session.reset();
    refused.reset();
    heldGuard.release();
}

TEST(HudStatsServiceTest, AnotherKindOfInterfaceGetsNoService)
{
    OtherInterface        other;
    FakeConnector         connector;
    kuwb::PooledBlobBufferFactory factory(256);
    connector.interface = &other;
    ephb::HudServiceGuard guard;
    EXPECT_EQ(-1, larst::startStatsService(&guard, &connector, &factory));
    EXPECT_EQ(0, other.registrations);
    EXPECT_EQ("", guard.url());
}

}  // namespace
