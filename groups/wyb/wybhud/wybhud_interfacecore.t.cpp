/*
 * Drives an interface core through a real router manager and event-manager thread, from a client's
 * requester to a recording service and back. A test sends through the requester, waits until
 * `Client` or `ServiceState` has seen enough events or calls, then compares them by index; the
 * counts therefore run on through a whole test. Both recorders are filled on other threads and
 * share their contents through a `Monitor`. `World` builds the parts and takes them down in the
 * order they depend on each other. One test does without threads, and the last ones look at
 * registration, statistics and links.
 */
#include <wybhud_interfacecore.h>

#include <hudp_clientsession.h>
#include <hudp_requestcontext.h>
#include <hudp_requester.h>
#include <hudp_serversession.h>
#include <hudp_service.h>
#include <hudt_message.h>
#include <hudt_event.h>
#include <hudt_request.h>

#include <wybi_commandutil.h>
#include <wybi_routercommand.h>
#include <wybip_wybhandler.h>
#include <wybp_messageheader.h>
#include <wybp_messageutil.h>
#include <wybr_routermanager.h>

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
#include <climits>
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

namespace {

using wybp::MessageHeader;

// Every wait is bounded generously: a failure shows as a failed wait, never
// as a hang.
const std::chrono::seconds k_WAIT(30);

std::string text(const kuwb::Blob &blob)
{
    std::string out;
    kuwb::BlobUtil::copyToString(&out, blob);
    return out;
}

// Conditions over state that other threads change.
class Monitor {
  public:
    // Runs `f` under the mutex and notifies after letting it go, so a woken waiter need not block
    // on it again. All waiters are woken because each may wait for a different condition.
    template <class F>
    void change(F &&f)
    {
        {
            std::lock_guard<std::mutex> lock(d_mutex);
            f();
        }
        d_condition.notify_all();
    }
    // True once `predicate` holds, false if it still does not after `k_WAIT`. The predicate runs
    // with the mutex held, and the mutex is not recursive, so it must read the state directly and
    // not call back into this monitor.
    template <class P>
    bool waitFor(P &&predicate)
    {
        std::unique_lock<std::mutex> lock(d_mutex);
        return d_condition.wait_for(lock, k_WAIT, predicate);
    }
    // Returns by value, so what `f` picks is copied while the mutex is held and can be used freely
    // afterwards.
    template <class F>
    auto read(F &&f)
    {
        std::lock_guard<std::mutex> lock(d_mutex);
        return f();
    }

  private:
    std::mutex              d_mutex;
    std::condition_variable d_condition;
};

// A client: keeps every event.
struct Client {
    Monitor                  monitor;
    std::vector<hudt::Event> events;

    // The callback holds this client's address, so the client must stay where it is and outlive
    // the requester's calls. A list of several events is added in one change and keeps its order.
    hudp::Interface::EventCallback callback()
    {
        return [this](const std::vector<hudt::Event> &list) {
            monitor.change([&] { events.insert(events.end(), list.begin(), list.end()); });
        };
    }
    // A lower bound: success does not show that no further event follows.
    bool waitForEvents(std::size_t count)
    {
        return monitor.waitFor([&] { return events.size() >= count; });
    }
    hudt::Event event(std::size_t index)
    {
        return monitor.read([&] { return events.at(index); });
    }
};

// Turns a managed pointer into a shared one, so that a recorder can keep the object while a
// callback uses it. The released deleter moves into the shared pointer's own and destroys the
// object when the last copy goes.
template <class T>
std::shared_ptr<T> keep(kyrma::ManagedPtr<T> pointer)
{
    auto released = pointer.release();
    return std::shared_ptr<T>(released.first, [deleter = released.second](T *p) { deleter(p); });
}

// A service whose answers the test chooses; records every call.
struct ServiceState {
    Monitor                                             monitor;
    std::vector<std::string>                            calls;
    std::vector<std::shared_ptr<hudp::RequestContext>>  contexts;
    std::vector<std::shared_ptr<hudp::ServerSession>>   sessions;
    std::vector<hudt::Message>                          messages;
    // This and `onRequest` are read without the monitor; a test sets them before it sends the
    // request that makes the service look at them.
    int                                                 openResult = 0;
    // Called on the executor thread for each request; returns the result.
    std::function<int(hudp::RequestContext &, const hudt::Message &)> onRequest;

    bool waitForCalls(std::size_t count)
    {
        return monitor.waitFor([&] { return calls.size() >= count; });
    }
    std::string call(std::size_t index)
    {
        return monitor.read([&] { return calls.at(index); });
    }
};

class TestService : public hudp::Service {
  public:
    explicit TestService(ServiceState *state) : d_state(state) {}

    // Compares the address with the contexts kept by `handleRequest`: a cancel for an object the
    // service was never given is recorded with a question mark and fails the test's comparison.
    // The look-up and the record are two separate steps because the monitor cannot be entered
    // twice.
    void requestCanceled(kyrma::ManagedPtr<hudp::RequestContext> context) override
    {
        const bool known = d_state->monitor.read([&] {
            for (const auto &c : d_state->contexts) {
                if (c.get() == context.get()) {
                    return true;
                }
            }
            return false;
        });
        d_state->monitor.change([&] {
            d_state->calls.push_back(known ? "requestCanceled" : "requestCanceled ?");
        });
    }
    void sessionClosed(kyrma::ManagedPtr<hudp::ServerSession>) override
    {
        d_state->monitor.change([&] { d_state->calls.push_back("sessionClosed"); });
    }
    // The session is kept even when `openResult` refuses it, and the call is recorded before the
    // result is returned.
    int openSession(std::string_view url, kyrma::ManagedPtr<hudp::ServerSession> session) override
    {
        auto kept = keep(std::move(session));
        d_state->monitor.change([&] {
            d_state->calls.push_back("openSession " + std::string(url));
            d_state->sessions.push_back(kept);
        });
        return d_state->openResult;
    }
    // Keeps the context before answering, so the test can still inspect it once the call is over.
    // The call is recorded last: when `waitForCalls` sees it, the context and message are stored
    // and `onRequest` has returned. Without an `onRequest` the result is 0 and no answer is sent,
    // which leaves the request open for the tests that cancel it.
    int handleRequest(kyrma::ManagedPtr<hudp::RequestContext> context,
                      std::string_view                        url,
                      const hudt::Message                    &message) override
    {
        auto kept = keep(std::move(context));
        d_state->monitor.change([&] {
            d_state->contexts.push_back(kept);
            d_state->messages.push_back(message);
        });
        const int rc = d_state->onRequest ? d_state->onRequest(*kept, message) : 0;
        d_state->monitor.change(
            [&] { d_state->calls.push_back("handleRequest " + std::string(url)); });
        return rc;
    }

  private:
    ServiceState *d_state;
};

// A link to a remote router: keeps the commands it is given.
class RecordingLink : public wybip::WybHandler {
  public:
    // Decodes outside the lock and stores under it; `registered` takes the same lock to read.
    int handleMessage(wybip::WybHandler *source, kuwb::Blob *message) override
    {
        wybi::RouterCommand command;
        EXPECT_EQ(0, wybi::CommandUtil::decodeCommand(&command, *message));
        std::lock_guard<std::mutex> lock(d_mutex);
        sources.push_back(source);
        commands.push_back(command);
        return 0;
    }
    using wybip::WybHandler::handleMessage;
    const char *name() const override { return "link"; }

    // The URLs of the RegisterAsUrlHandler commands, in order.
    std::vector<std::string> registered()
    {
        std::lock_guard<std::mutex> lock(d_mutex);
        std::vector<std::string>    urls;
        for (const auto &c : commands) {
            if (c.isRegisterAsUrlHandlerValue()) {
                urls.insert(urls.end(), c.registerAsUrlHandler().urls.begin(),
                            c.registerAsUrlHandler().urls.end());
            }
        }
        return urls;
    }

    std::vector<wybip::WybHandler *>  sources;
    std::vector<wybi::RouterCommand> commands;

  private:
    std::mutex d_mutex;
};

// The in-process world as the host link sets it up: a router manager with
// one queue, an event manager whose thread runs the service handlers, and
// an interface core over both.
struct World {
    // Members are destroyed in reverse order: the logger manager goes before the observer it
    // publishes to, the router before the factory it takes buffers from.
    kivl_TestObserver                            observer;
    std::unique_ptr<kivl_LoggerManager>          logging;
    kuwb::PooledBlobBufferFactory                factory{256};
    std::unique_ptr<wybr::RouterManager>         router;
    kuqmt_TcpTimerEventManager                   events;
    std::unique_ptr<wybhud::InterfaceCore>       core;

    explicit World(bool timeouts = false)
    {
        kivl_LoggerManagerConfiguration logConfig;
        // Tests count INFO lines as well as errors, so the thresholds are opened down to trace.
        logConfig.setDefaultThresholdLevels(kivl_Severity::e_TRACE, kivl_Severity::e_TRACE, 0, 0);
        logging.reset(new kivl_LoggerManager(&observer, logConfig));
        wybr::RouterManagerConfig config;
        config.blobBufferFactory        = &factory;
        config.routing.numQueues        = 1;
        config.routing.timeoutsEnabled  = timeouts;
        router.reset(new wybr::RouterManager(config));
        EXPECT_EQ(0, router->start());
        EXPECT_EQ(0, events.enable());
        core.reset(new wybhud::InterfaceCore(
            &factory, router.get(),
            [this](const std::function<void()> &job) { events.execute(job); }));
    }

    // The core goes first, while the event thread and the router still run: ending a handler can
    // wait for a job on that thread, and it logs off at the router. Turned round, such a wait
    // could last for ever.
    ~World()
    {
        core.reset();
        events.disable();
        router->stop();
    }

    // Every job queued to the executor before has run.
    void settle()
    {
        // Shared with the job, so the promise still exists if the wait times out and the job runs
        // later.
        auto done = std::make_shared<std::promise<void>>();
        events.execute([done] { done->set_value(); });
        ASSERT_EQ(std::future_status::ready, done->get_future().wait_for(k_WAIT));
    }

    // Each call makes a new service object, hence a new handler in the core, even when `state` was
    // used before.
    ServiceState *serve(const char *url, ServiceState *state)
    {
        EXPECT_EQ(0, core->registerService(
                         url, kyrma::ManagedPtrUtil::make<TestService>(nullptr, state)));
        return state;
    }

    hudt::Request request(std::int64_t correlator, const char *body = "{}")
    {
        hudt::Request r;
        r.correlator = hudt::Correlator(correlator);
        kuwb::Blob data(&factory);
        kuwb::BlobUtil::appendBytes(&data, body, int(std::strlen(body)));
        r.message.payload().emplace_back("application/json", data);
        return r;
    }

    // Counts lines that contain the text, at exactly this severity; an expected 1 thus also rules
    // out a repeated line.
    int logged(const std::string &line, int severity) const
    {
        int count = 0;
        for (const auto &p : observer.publications()) {
            count += p.message.find(line) != std::string::npos && p.severity == severity;
        }
        return count;
    }
};

TEST(InterfaceCoreEndToEnd, RequestsResponsesAndSessionMessages)
{
    World        world;
    ServiceState state;
    state.onRequest = [&](hudp::RequestContext &context, const hudt::Message &message) {
        hudt::Message echo(message);
        context.sendResponse(echo, false);
        context.sendResponse(echo, true);
        return 0;
    };
    world.serve("hv://svc", &state);
    Client client;
    auto   requester = world.core->createRequester(client.callback());

    ASSERT_EQ(0, requester->sendRequest("hv://svc/echo", world.request(1, "{\"n\":1}")));
    ASSERT_TRUE(client.waitForEvents(2));
    for (int i = 0; i < 2; ++i) {
        const hudt::Event e = client.event(i);
        EXPECT_EQ(hudt::EventType::e_RESPONSE_MESSAGE, e.type) << i;
        EXPECT_EQ(i == 1, e.isFinal) << i;
        EXPECT_EQ(hudt::Correlator(std::int64_t(1)), e.correlator) << i;
        EXPECT_EQ(nullptr, e.session) << i;
        ASSERT_EQ(1u, e.message.payload().size()) << i;
        EXPECT_EQ("{\"n\":1}", text(e.message.payload()[0].data())) << i;
    }
    // The service records the call after its answers went out.
    ASSERT_TRUE(state.waitForCalls(1));
    EXPECT_EQ("handleRequest hv://svc/echo", state.call(0));

    // A session: the first request opens it at the service; the service
    // talks on it and finally closes it.
    kyrma::ManagedPtr<hudp::ClientSession> session;
    ASSERT_EQ(0, requester->openSession(&session, hudt::Correlator(std::int64_t(9)),
                                        "hv://svc/sess"));
    // The wait for call 0 above shows that the first `onRequest` has returned, so replacing it
    // here does not pull it from under the executor thread.
    state.onRequest = [](hudp::RequestContext &context, const hudt::Message &) {
        context.serverSession()->sendMessage(hudt::Message());
        context.sendResponse(hudt::Message(), true);
        return 0;
    };
    ASSERT_EQ(0, session->sendRequest(world.request(2)));
    // Counts go on from the first request: events 0 and 1 were its answers, 2 is the session
    // message and 3 the final response. Likewise call 0 was the echo, 1 opens the session and 2 is
    // the request on it.
    ASSERT_TRUE(client.waitForEvents(4));
    ASSERT_TRUE(state.waitForCalls(3));
    EXPECT_EQ("openSession hv://svc/sess", state.call(1));
    EXPECT_EQ("handleRequest hv://svc/sess", state.call(2));
    const hudt::Event message = client.event(2);
    EXPECT_EQ(hudt::EventType::e_SESSION_MESSAGE, message.type);
    EXPECT_EQ(session.get(), message.session);
    EXPECT_EQ(hudt::Correlator(std::int64_t(9)), message.session->correlator());
    // A session message answers no request, so it has no correlator of its own; the 9 belongs to
    // the session.
    EXPECT_TRUE(message.correlator.isUnset());
    EXPECT_EQ(hudt::Correlator(std::int64_t(2)), client.event(3).correlator);

    // `read` hands out a copy of the shared pointer, so `close` runs with the monitor free.
    state.monitor.read([&] { return state.sessions.at(0); })->close();
    ASSERT_TRUE(client.waitForEvents(5));
    EXPECT_EQ(hudt::EventType::e_SESSION_CLOSED, client.event(4).type);
    EXPECT_EQ(session.get(), client.event(4).session);
}

TEST(InterfaceCoreEndToEnd, CancelsAndSessionClosesReachTheService)
{
    World        world;
    ServiceState state;
    world.serve("hv://svc", &state);
    Client client;
    auto   requester = world.core->createRequester(client.callback());

    // No `onRequest` is set, so the service takes the request and never answers it; only an open
    // request can be canceled.
    ASSERT_EQ(0, requester->sendRequest("hv://svc/slow", world.request(5)));
    ASSERT_TRUE(state.waitForCalls(1));
    requester->cancelRequest(hudt::Correlator(std::int64_t(5)));
    ASSERT_TRUE(state.waitForCalls(2));
    EXPECT_EQ("requestCanceled", state.call(1));
    // The call is recorded from inside `requestCanceled`; settling lets the rest of that job
    // finish before the context is examined.
    world.settle();
    auto first = state.monitor.read([&] { return state.contexts.at(0); });
    EXPECT_TRUE(first->isCanceled());

    kyrma::ManagedPtr<hudp::ClientSession> session;
    ASSERT_EQ(0, requester->openSession(&session, hudt::Correlator(), "hv://svc/s"));
    ASSERT_EQ(0, session->sendRequest(world.request(6)));
    ASSERT_TRUE(state.waitForCalls(4));
    session->close();
    ASSERT_TRUE(state.waitForCalls(5));
    EXPECT_EQ("sessionClosed", state.call(4));
    world.settle();
    auto onSession = state.monitor.read([&] { return state.contexts.at(1); });
    EXPECT_TRUE(state.monitor.read([&] { return state.sessions.at(0); })->isClosed());
    EXPECT_TRUE(onSession->isCanceled()) << "the session's requests close with it";
    EXPECT_EQ(0u, client.monitor.read([&] { return client.events.size(); }))
        << "the client asked for it: no events";

    // Nothing is left at the service handler.
    std::vector<wybhud::ServiceInfo> info;
    world.core->serviceInfo(&info);
    ASSERT_EQ(1u, info.size());
    // A handler without sessions still reports one record, for sessionless requests; a second
    // would be the closed session left behind.
    ASSERT_EQ(1u, info[0].serverSessions.size());
    EXPECT_TRUE(info[0].serverSessions[0].requestStats.empty());
}

TEST(InterfaceCoreEndToEnd, UnknownServicesRefusalsAndFailures)
{
    World        world;
    ServiceState state;
    world.serve("hv://svc", &state);
    Client client;
    auto   requester = world.core->createRequester(client.callback());

    ASSERT_EQ(0, requester->sendRequest("hv://nobody/x", world.request(1)));
    ASSERT_TRUE(client.waitForEvents(1));
    EXPECT_EQ(hudt::EventType::e_REQUEST_CLOSED, client.event(0).type);
    EXPECT_EQ(hudt::Correlator(std::int64_t(1)), client.event(0).correlator);

    kyrma::ManagedPtr<hudp::ClientSession> lost;
    ASSERT_EQ(0, requester->openSession(&lost, hudt::Correlator(), "hv://nobody"));
    // Opening succeeded although nobody serves the domain, because the service is first asked at
    // this request; the failure then closes the whole session, not just the request.
    ASSERT_EQ(0, lost->sendRequest(world.request(2)));
    ASSERT_TRUE(client.waitForEvents(2));
    EXPECT_EQ(hudt::EventType::e_SESSION_CLOSED, client.event(1).type) << "service not found";
    EXPECT_EQ(lost.get(), client.event(1).session);

    // With a result other than 0 the service refuses the session, and the client sees it closed.
    state.openResult = 3;
    kyrma::ManagedPtr<hudp::ClientSession> refused;
    ASSERT_EQ(0, requester->openSession(&refused, hudt::Correlator(), "hv://svc/r"));
    ASSERT_EQ(0, refused->sendRequest(world.request(3)));
    ASSERT_TRUE(client.waitForEvents(3));
    EXPECT_EQ(hudt::EventType::e_SESSION_CLOSED, client.event(2).type);
    EXPECT_EQ(refused.get(), client.event(2).session);
    EXPECT_EQ(std::vector<std::string>{"openSession hv://svc/r"},
              state.monitor.read([&] { return state.calls; }))
        << "the opening request is not delivered";

    state.onRequest = [](hudp::RequestContext &, const hudt::Message &) { return -7; };
    ASSERT_EQ(0, requester->sendRequest("hv://svc/bad", world.request(4)));
    ASSERT_TRUE(client.waitForEvents(4));
    EXPECT_EQ(hudt::EventType::e_REQUEST_CLOSED, client.event(3).type);
    EXPECT_EQ(hudt::Correlator(std::int64_t(4)), client.event(3).correlator);
    EXPECT_EQ(1, world.logged("Application service failed to handle request.  Ret: -7",
                              kivl_Severity::e_ERROR));
}

TEST(InterfaceCoreEndToEnd, RouterTimeoutsCloseTheRequestAtBothEnds)
{
    World        world(true);
    ServiceState state;
    world.serve("hv://svc", &state);
    Client client;
    auto   requester = world.core->createRequester(client.callback());

    hudt::Request request = world.request(8);
    kuwb::Blob    seconds(&world.factory);
    // The length is given because the text begins with zero bytes: `strlen` would find 0.
    kuwb::BlobUtil::appendBytes(&seconds, "\0\0\0\1", 4);
    request.message.options().emplace_back("system/timeout", seconds);
    ASSERT_EQ(0, requester->sendRequest("hv://svc/t", request));
    // The request must have reached the service before the timeouts are checked, or there would be
    // nothing to cancel there.
    ASSERT_TRUE(state.waitForCalls(1));
    // Passes a time far ahead in place of waiting for the timeout to run out.
    world.router->checkTimeouts(INT64_MAX / 2);
    ASSERT_TRUE(client.waitForEvents(1));
    EXPECT_EQ(hudt::EventType::e_REQUEST_CLOSED, client.event(0).type);
    EXPECT_EQ(hudt::Correlator(std::int64_t(8)), client.event(0).correlator);
    ASSERT_TRUE(state.waitForCalls(2));
    EXPECT_EQ("requestCanceled", state.call(1));
}

// A router manager without a thread pool runs the routing on the thread
// that delivers, and a service handler without an executor answers there:
// the answer reaches the requester inside its own send.
TEST(InterfaceCoreEndToEnd, AnInlineRouterAnswersInsideTheSend)
{
    kuwb::PooledBlobBufferFactory factory(256);
    wybr::RouterManagerConfig     config;
    config.blobBufferFactory = &factory;
    config.routing.numQueues = 1;
    config.noThreadPool      = true;
    wybr::RouterManager router(config);
    ASSERT_EQ(0, router.start());
    {
        wybhud::InterfaceCore core(&factory, &router, wybhud::InterfaceCore::Executor());
        ServiceState          state;
        state.onRequest = [](hudp::RequestContext &context, const hudt::Message &message) {
            hudt::Message echo(message);
            context.sendResponse(echo, true);
            return 0;
        };
        ASSERT_EQ(0, core.registerService(
                         "hv://svc", kyrma::ManagedPtrUtil::make<TestService>(nullptr, &state)));
        // No monitor here: the callback runs on this thread, inside `sendRequest`, so the event
        // can be checked right after it without a wait.
        std::vector<hudt::Event> events;
        auto requester = core.createRequester([&](const std::vector<hudt::Event> &list) {
            events.insert(events.end(), list.begin(), list.end());
        });
        hudt::Request r;
        r.correlator = hudt::Correlator(std::int64_t(9));
        EXPECT_EQ(0, requester->sendRequest("hv://svc/echo", r));
        ASSERT_EQ(1u, events.size());
        EXPECT_TRUE(events[0].isFinal);
        EXPECT_EQ(hudt::EventType::e_RESPONSE_MESSAGE, events[0].type);
        EXPECT_EQ(hudt::Correlator(std::int64_t(9)), events[0].correlator);
        // The requester goes first, then the core at the end of the block, and the router stops
        // last, as in `World`.
        requester.reset();
    }
    router.stop();
}

TEST(InterfaceCore, RegistrationHandlersAndStatistics)
{
    World        world;
    ServiceState state;
    std::shared_ptr<hudp::Service> service = std::make_shared<TestService>(&state);
    hudp::Service *address = service.get();
    // Each managed pointer made here holds one reference to `service`, so `use_count` tells how
    // many the core still keeps.
    auto share = [&] { return kyrma::ManagedPtrUtil::share(service); };

    ASSERT_EQ(0, world.core->registerService("hv://one", share()));
    ASSERT_EQ(0, world.core->registerService("hv://two", share(), hudt::RegistrationOptions{2}));
    EXPECT_EQ(2, service.use_count()) << "the handler keeps one; the second pointer was released";
    std::ostringstream line;
    line << "Registered domain 'hv://two' for service " << static_cast<const void *>(address);
    EXPECT_EQ(1, world.logged(line.str(), kivl_Severity::e_INFO));

    // Five records to begin with: finding one afterwards shows that the call replaces the list and
    // does not append to it.
    std::vector<wybhud::ServiceInfo> info(5);
    world.core->serviceInfo(&info);
    ASSERT_EQ(1u, info.size()) << "one handler for both domains";
    EXPECT_EQ("Servicehandler (hv://one)", info[0].description);
    ASSERT_EQ(1u, info[0].serverSessions.size());
    EXPECT_EQ("", info[0].serverSessions[0].description);

    // Both domains reach the service.
    Client client;
    auto   requester = world.core->createRequester(client.callback());
    ASSERT_EQ(0, requester->sendRequest("hv://one/a", world.request(1)));
    ASSERT_EQ(0, requester->sendRequest("hv://two/b", world.request(2)));
    ASSERT_TRUE(state.waitForCalls(2));

    // The service is known though the domain is not, so this gives 0 and the handler stays.
    EXPECT_EQ(0, world.core->unregisterService(address, "hv://never"));
    EXPECT_EQ(0, world.core->unregisterService(address, "hv://one"));
    world.core->serviceInfo(&info);
    ASSERT_EQ(1u, info.size()) << "the handler stays while it has a domain";
    EXPECT_EQ(0, world.core->unregisterService(address, "hv://two"));
    world.core->serviceInfo(&info);
    EXPECT_TRUE(info.empty());
    EXPECT_EQ(1, service.use_count()) << "the handler and its holder are gone";

    EXPECT_EQ(-1, world.core->unregisterService(address, "hv://two"));
    EXPECT_EQ(-1, world.core->registerService("hv://none", kyrma::ManagedPtr<hudp::Service>()));
    world.core->serviceInfo(&info);
    EXPECT_TRUE(info.empty()) << "a null service is not registered";
    EXPECT_EQ(1, world.logged("Service not registered", kivl_Severity::e_ERROR));

    ASSERT_EQ(0, requester->sendRequest("hv://one/a", world.request(3)));
    // Requests 1 and 2 were never answered; their closing made events 0 and 1, so index 2 belongs
    // to request 3.
    ASSERT_TRUE(client.waitForEvents(3));
    EXPECT_EQ(hudt::EventType::e_REQUEST_CLOSED, client.event(2).type)
        << "nobody serves the domain any more";
}

TEST(InterfaceCore, LinksHearOfEveryDomain)
{
    World         world;
    ServiceState  first, second;
    RecordingLink link;
    world.serve("hv://early", &first);
    world.core->addLink(&link);
    EXPECT_EQ(std::vector<std::string>{"hv://early"}, link.registered())
        << "announced at addLink";
    world.serve("hv://late", &second);
    EXPECT_EQ((std::vector<std::string>{"hv://early", "hv://late"}), link.registered())
        << "announced at once";

    // A second addLink for the same link replaces the mediator everywhere.
    world.core->addLink(&link);
    std::vector<std::string> urls = link.registered();
    // Two URLs from before, and both again from the new mediator, which has to announce each known
    // domain itself.
    ASSERT_EQ(4u, urls.size());
    world.serve("hv://early2", &first);
    // Four earlier URLs and one new: the new service's handler takes its mediators from the core's
    // map, which holds one for each link.
    EXPECT_EQ(5u, link.registered().size()) << "one mediator per link: announced once";
}

TEST(InterfaceCore, AnEmptyCallbackIsRefused)
{
    World world;
    // The statement runs in a child process, which has to die with `callback` in its error output;
    // this process goes on.
    EXPECT_DEATH(world.core->createRequester(hudp::Interface::EventCallback()), "callback");
}

}  // namespace
