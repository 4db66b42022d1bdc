#include <ephb_simplerequester.h>

#include <ephb_hudserviceguard.h>

#include <laze_hudmessageutil.h>

#include <hudp_interface.h>
#include <hudp_requestcontext.h>
#include <hudp_requester.h>
#include <hudp_service.h>
#include <hudt_event.h>
#include <hudt_message.h>
#include <hudt_request.h>

#include <wybhud_interfacecore.h>
#include <wybr_routermanager.h>

#include <kemd_datum.h>
#include <kemd_datummapbuilder.h>
#include <kemd_manageddatum.h>
#include <kivl_loggermanager.h>
#include <kivl_loggermanagerconfiguration.h>
#include <kivl_severity.h>
#include <kivl_testobserver.h>
#include <kuqmt_tcptimereventmanager.h>
#include <kuwb_blob.h>
#include <kuwb_blobutil.h>
#include <kuwb_pooledblobbufferfactory.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

const std::chrono::seconds k_WAIT(30);

std::string text(const kuwb::Blob &blob)
{
    std::string out;
    kuwb::BlobUtil::copyToString(&out, blob);
    return out;
}

// One call of a response callback.
struct Call {
    bool        success;
    bool        isFinal;
    std::size_t payloads;
    std::string body;  // the first payload's bytes
    std::string type;
};

// Collects the calls of response callbacks made on other threads.
class Calls {
  public:
    ephb::SimpleRequester::ResponseCallback callback()
    {
        return [this](bool success, const hudt::Message &message, bool isFinal) {
            Call call{success, isFinal, message.payload().size(), "", ""};
            if (!message.payload().empty()) {
                call.body = text(message.payload()[0].data());
                call.type = message.payload()[0].type();
            }
            // Told under the lock: a waiter that sees the call may end the
            // collection, condition and all, as soon as it has the lock.
            std::lock_guard<std::mutex> lock(d_mutex);
            d_calls.push_back(call);
            d_condition.notify_all();
        };
    }
    bool waitFor(std::size_t count)
    {
        std::unique_lock<std::mutex> lock(d_mutex);
        return d_condition.wait_for(lock, k_WAIT,
                                    [&] { return d_calls.size() >= count; });
    }
    std::vector<Call> calls()
    {
        std::lock_guard<std::mutex> lock(d_mutex);
        return d_calls;
    }

  private:
    std::mutex              d_mutex;
    std::condition_variable d_condition;
    std::vector<Call>       d_calls;
};

// ---------------------------------------------------------------------------
// Through the in-process router and interface core, with a test service.

// Answers each request as the test says, on the interface's executor.
class TestService : public hudp::Service {
  public:
    typedef std::function<int(hudp::RequestContext &, const hudt::Message &)> Answer;

    explicit TestService(Answer answer) : d_answer(std::move(answer)) {}

    void requestCanceled(kyrma::ManagedPtr<hudp::RequestContext>) override {}
    void sessionClosed(kyrma::ManagedPtr<hudp::ServerSession>) override {}
    int  openSession(std::string_view, kyrma::ManagedPtr<hudp::ServerSession>) override
    {
        return 0;
    }
    int handleRequest(kyrma::ManagedPtr<hudp::RequestContext> context,
                      std::string_view,
                      const hudt::Message &message) override
    {
        return d_answer(*context, message);
    }

  private:
    Answer d_answer;
};

struct World {
    kivl_TestObserver                      observer;
    std::unique_ptr<kivl_LoggerManager>    logging;
    kuwb::PooledBlobBufferFactory          factory{256};
    std::unique_ptr<wybr::RouterManager>   router;
    kuqmt_TcpTimerEventManager             events;
    std::unique_ptr<wybhud::InterfaceCore> core;

    World()
    {
        kivl_LoggerManagerConfiguration logConfig;
        logging.reset(new kivl_LoggerManager(&observer, logConfig));
        wybr::RouterManagerConfig config;
        config.blobBufferFactory = &factory;
        config.routing.numQueues = 1;
        router.reset(new wybr::RouterManager(config));
        EXPECT_EQ(0, router->start());
        EXPECT_EQ(0, events.enable());
        core.reset(new wybhud::InterfaceCore(
            &factory, router.get(),
            [this](const std::function<void()> &job) { events.execute(job); }));
    }
    ~World()
    {
        core.reset();
        events.disable();
        router->stop();
    }
    void serve(const char *url, TestService::Answer answer)
    {
        EXPECT_EQ(0, core->registerService(
                         url, kyrma::ManagedPtrUtil::make<TestService>(
                                  nullptr, std::move(answer))));
    }
};

// Echoes the request: a response per `finals` entry, with that final flag.
TestService::Answer echo(std::vector<bool> finals)
{
    return [finals](hudp::RequestContext &context, const hudt::Message &message) {
        for (bool isFinal : finals) {
            context.sendResponse(message, isFinal);
        }
        return 0;
    };
}

TEST(SimpleRequesterEndToEnd, EveryResponseReachesItsOwnCallback)
{
    World world;
    world.serve("hv://svc", echo({false, true}));
    ephb::SimpleRequester requester(world.core.get(), &world.factory);

    Calls first, second;
    requester.request("hv://svc/a", "{\"n\":1}", "application/json", first.callback());
    kemd::DatumMapBuilder builder;
    builder.pushBack("n", kemd::Datum::createInteger(2));
    kemd::ManagedDatum document;
    document.adopt(builder.commit());
    requester.request("hv://svc/b", document.datum(), 700, second.callback());

    ASSERT_TRUE(first.waitFor(2));
    ASSERT_TRUE(second.waitFor(2));
    const std::vector<Call> a = first.calls();
    ASSERT_EQ(2u, a.size());
    EXPECT_TRUE(a[0].success);
    EXPECT_FALSE(a[0].isFinal);
    EXPECT_TRUE(a[1].success);
    EXPECT_TRUE(a[1].isFinal);
    EXPECT_EQ("{\"n\":1}", a[1].body);
    EXPECT_EQ("application/json", a[1].type);

    const std::vector<Call> b = second.calls();
    ASSERT_EQ(2u, b.size());
    EXPECT_EQ("application/bson", b[0].type);
    hudt::Message reply;
    laze::HudMessageUtil::addPayload(&reply, b[1].body, &world.factory, nullptr,
                                     b[1].type);
    kemd::ManagedDatum back;
    ASSERT_TRUE(laze::HudMessageUtil::loadPayload(&back, reply));
    EXPECT_EQ(document.datum(), back.datum());
}

TEST(SimpleRequesterEndToEnd, ClosedRequestsCallOnceWithoutSuccess)
{
    World world;
    world.serve("hv://svc", [](hudp::RequestContext &context, const hudt::Message &) {
        context.close();
        return 0;
    });
    ephb::SimpleRequester requester(world.core.get(), &world.factory);

    Calls closed, unknown;
    requester.request("hv://svc/close", "x", "text/plain", closed.callback());
    requester.request("hv://nobody/x", "x", "text/plain", unknown.callback());
    ASSERT_TRUE(closed.waitFor(1));
    ASSERT_TRUE(unknown.waitFor(1));
    for (Calls *calls : {&closed, &unknown}) {
        const std::vector<Call> list = calls->calls();
        ASSERT_EQ(1u, list.size());
        EXPECT_FALSE(list[0].success);
        EXPECT_TRUE(list[0].isFinal);
        EXPECT_EQ(0u, list[0].payloads);
    }
}

TEST(SimpleRequesterEndToEnd, AnEmptyCallbackDropsTheResponses)
{
    World world;
    Calls served;
    world.serve("hv://svc", [&served](hudp::RequestContext &context,
                                      const hudt::Message &message) {
        context.sendResponse(message, true);
        served.callback()(true, message, true);
        return 0;
    });
    {
        ephb::SimpleRequester requester(world.core.get(), &world.factory);
        requester.request("hv://svc/a", "x", "text/plain",
                          ephb::SimpleRequester::ResponseCallback());
        ASSERT_TRUE(served.waitFor(1));
        // A second request proves the first one's response was handled.
        Calls after;
        requester.request("hv://svc/b", "y", "text/plain", after.callback());
        ASSERT_TRUE(after.waitFor(1));
        EXPECT_EQ("y", after.calls()[0].body);
    }
}

TEST(SimpleRequesterEndToEnd, AGuardedServiceAnswersUntilReleased)
{
    World                 world;
    ephb::HudServiceGuard guard;
    auto service = std::make_shared<TestService>(echo({true}));
    ASSERT_EQ(0, guard.registerService(world.core.get(), "hv://guarded", service));
    ephb::SimpleRequester requester(world.core.get(), &world.factory);

    Calls served;
    requester.request("hv://guarded/a", "x", "text/plain", served.callback());
    ASSERT_TRUE(served.waitFor(1));
    EXPECT_TRUE(served.calls()[0].success);

    EXPECT_EQ(service, guard.release());
    Calls gone;
    requester.request("hv://guarded/a", "x", "text/plain", gone.callback());
    ASSERT_TRUE(gone.waitFor(1));
    EXPECT_FALSE(gone.calls()[0].success) << "no service any more";
}

// ---------------------------------------------------------------------------
// Through a scripted interface: the test delivers the events itself.

class ScriptedRequester : public hudp::Requester {
  public:
    explicit ScriptedRequester(std::function<void()> onDestroy)
    : d_onDestroy(std::move(onDestroy))
    {
    }
    ~ScriptedRequester() override { d_onDestroy(); }
    void cancelRequest(const hudt::Correlator &) override {}
    int  openSession(kyrma::ManagedPtr<hudp::ClientSession> *,
                     const hudt::Correlator &,
                     std::string_view) override
    {
        return 0;
    }
    int sendRequest(std::string_view url, const hudt::Request &request) override
    {
        urls.emplace_back(url);
        requests.push_back(request);
        return result;
    }

    std::vector<std::string>   urls;
    std::vector<hudt::Request> requests;
    int                        result = 0;

  private:
    std::function<void()> d_onDestroy;
};

class ScriptedInterface : public hudp::Interface {
  public:
    kyrma::ManagedPtr<hudp::Requester> createRequester(const EventCallback &callback) override
    {
        deliver = callback;
        auto made = kyrma::ManagedPtrUtil::make<ScriptedRequester>(
            nullptr, [this] { onDestroy(); });
        requester = made.get();
        return made;
    }
    using hudp::Interface::registerService;
    int registerService(std::string_view,
                        kyrma::ManagedPtr<hudp::Service>,
                        const hudt::RegistrationOptions &) override
    {
        return 0;
    }
    int unregisterService(hudp::Service *, std::string_view) override { return 0; }

    // Delivers one event of `type` for request `index`.
    void event(std::size_t index, hudt::EventType::Enum type, bool isFinal)
    {
        hudt::Event event;
        event.type       = type;
        event.isFinal    = isFinal;
        event.correlator = requester->requests.at(index).correlator;
        event.message    = requester->requests.at(index).message;
        deliver({event});
    }

    EventCallback         deliver;
    ScriptedRequester    *requester = nullptr;
    std::function<void()> onDestroy = [] {};
};

TEST(SimpleRequesterScripted, EventKindsAndTheRequestSent)
{
    ScriptedInterface             interface;
    kuwb::PooledBlobBufferFactory factory(64);
    ephb::SimpleRequester         requester(&interface, &factory);
    Calls                         calls;

    hudt::Request own;
    own.correlator = hudt::Correlator(std::int64_t(42));
    own.doNotReply = false;
    requester.sendRequest("hv://x", own, calls.callback());
    requester.request("hv://y", "body", "text/plain", calls.callback());
    ASSERT_EQ((std::vector<std::string>{"hv://x", "hv://y"}),
              interface.requester->urls);
    const hudt::Request &sent = interface.requester->requests[1];
    EXPECT_TRUE(sent.correlator.isObject()) << "the callback travels as the correlator";
    EXPECT_TRUE(interface.requester->requests[0].correlator.isObject());
    EXPECT_TRUE(sent.message.options().empty());
    ASSERT_EQ(1u, sent.message.payload().size());
    EXPECT_EQ("text/plain", sent.message.payload()[0].type());
    EXPECT_EQ("body", text(sent.message.payload()[0].data()));

    interface.event(1, hudt::EventType::e_SESSION_MESSAGE, false);
    interface.event(1, hudt::EventType::e_SESSION_CLOSED, true);
    interface.event(1, hudt::EventType::e_RECEIVED, true);
    interface.event(1, hudt::EventType::e_REQUEST_CLOSED, true);
    const std::vector<Call> list = calls.calls();
    ASSERT_EQ(2u, list.size()) << "a session close calls nothing";
    EXPECT_TRUE(list[0].success);
    EXPECT_FALSE(list[0].isFinal);
    EXPECT_EQ("body", list[0].body);
    EXPECT_FALSE(list[1].success);
    EXPECT_TRUE(list[1].isFinal);
    EXPECT_EQ(0u, list[1].payloads);

    // An event whose correlator carries no callback is dropped.
    hudt::Event foreign;
    foreign.correlator = hudt::Correlator(std::int64_t(1));
    interface.deliver({foreign});
    EXPECT_EQ(2u, calls.calls().size());

    // A refusal to send is not reported.
    interface.requester->result = -5;
    requester.request("hv://z", "b", "text/plain", calls.callback());
    EXPECT_EQ(3u, interface.requester->requests.size());
}

TEST(SimpleRequesterScripted, TheRequesterGoesBeforeTheHandler)
{
    ScriptedInterface             interface;
    kuwb::PooledBlobBufferFactory factory(64);
    Calls                         calls;
    bool                          destroyed = false;
    {
        ephb::SimpleRequester requester(&interface, &factory);
        requester.request("hv://y", "last", "text/plain", calls.callback());
        // While the requester is destroyed the handler must still answer.
        interface.onDestroy = [&] {
            destroyed = true;
            interface.event(0, hudt::EventType::e_RESPONSE_MESSAGE, true);
        };
    }
    EXPECT_TRUE(destroyed);
    ASSERT_EQ(1u, calls.calls().size());
    EXPECT_EQ("last", calls.calls()[0].body);
}

}  // namespace
