/*
 * Two script services are chained: the handlers of `front` call the methods of `back` through its
 * handle, so an event the test network sends to `front` should end in the handlers of `back`.
 * Handlers run through the dispatcher, so a test must pump before it reads `seen`, `rcs` or `got`.
 * `seen` lists what reached `back`, `rcs` holds the codes its methods returned to `front`, and
 * `got` keeps the script objects it received.
 */
#include <gaxhud_service.h>

#include <gaxhud_interface.h>
#include <gaxhud_scriptservice.h>
#include <gaxhud_servicefactory.h>
#include <gaxhud_testinterface.h>

#include <gaxm_scriptenvironmenttestutil.h>

#include <hudt_message.h>

#include <zuki_factoryutil.h>
#include <zuki_simpledisposablesregistry.h>
#include <zukp_engine.h>
#include <zukp_scriptobject.h>
#include <zukt_callargs.h>
#include <zukt_callcontext.h>
#include <zukt_errorcode.h>
#include <zuku_datumutil.h>

#include <kemd_manageddatum.h>
#include <kemma_localsequentialallocator.h>
#include <kyrma_managedptr.h>
#include <kyrma_sharedptrutil.h>

#include <zu3u_v8testenvironment.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

typedef kyrma::ManagedPtr<zukp::ScriptObject> ObjectPtr;

// `front` hands everything on to `back`, through its Service handle.
const char k_SERVICE_PRELUDE[] =
    "function err(f) { try { f(); return 'ok'; } catch (e) {"
    " return e.message.split('\\n')[0]; } }"
    "function text(m) { return m.options.length + '/' + m.payload.map("
    " p => p.data.peekAllText()).join(' '); }"
    "var seen = [], rcs = [], got = {};"
    "var back = factory.create({"
    " openSession(u, s) { seen.push('back open ' + u); got.session = s; },"
    " handleRequest(c, u, m) { seen.push('back request ' + u + ' ' + text(m));"
    "   got.context = c; },"
    " sessionClosed(s) { seen.push('back closed ' + (s === got.session)); },"
    " requestCanceled(c) { seen.push('back canceled ' + (c === got.context));"
    " } });"
    "var front = factory.create({"
    " openSession(u, s) { rcs.push(back.openSession('local://back', s)); },"
    " handleRequest(c, u, m) { rcs.push(back.handleRequest(c, 'local://back/x',"
    "   m)); },"
    " sessionClosed(s) { back.sessionClosed(s); },"
    " requestCanceled(c) { back.requestCanceled(c); } });"
    "hud.registerService('local://front', front);"
    "hud.registerService('local://back', back); 'ready'";

// Keeps the interface and the factory in separate registries, so a test can dispose the factory
// and its services while the interface goes on working.
class ServiceTest : public ::testing::Test {
  protected:
    ServiceTest()
    : d_network(&d_log)
    {
        // The environment owns the dispatcher; this pointer refers to it without deleting it.
        std::shared_ptr<mefp::EventDispatcher> dispatcher =
            kyrma::SharedPtrUtil::unowned<mefp::EventDispatcher>(
                &d_env.dispatcher());
        d_interface = zuki::FactoryUtil::create(
            &d_env.engine(), kyrma::ManagedPtrUtil::make<gaxhud::Interface>(
                                 nullptr, &d_env.engine(), &d_network,
                                 &d_env.objectFactory(), dispatcher,
                                 &d_interfaceDisposables));
        d_factory = zuki::FactoryUtil::create(
            &d_env.engine(),
            kyrma::ManagedPtrUtil::make<gaxhud::ServiceFactory>(
                nullptr, &d_env.engine(), &d_env.objectFactory(), dispatcher,
                &d_disposables));
        d_env.setGlobal("hud", d_interface.get());
        d_env.setGlobal("factory", d_factory.get());
        // The prelude registers `front` first and `back` second, which makes them
        // `d_network.service(0)` and `d_network.service(1)` in the tests.
        EXPECT_EQ("ready", run(k_SERVICE_PRELUDE));
        // Drops whatever the setup logged, so that a test sees just its own events.
        d_log.clear();
    }

    ~ServiceTest() override
    {
        // Services go before the interface, and the last pump runs what disposal may have queued,
        // all while the environment still exists.
        d_disposables.dispose();
        d_interfaceDisposables.dispose();
        d_env.pump();
    }

    std::string run(const std::string &source) { return d_env.evaluate(source); }

    // Runs the network's calls and the ones they lead to.
    void pump()
    {
        // A handler of `front` calls `back`, whose handler is queued in turn, so rounds go on
        // until one runs nothing.
        while (d_env.pump() > 0) {
        }
    }

    gaxhud::TestNetworkLog          d_log;
    gaxhud::TestInterface           d_network;
    zuki::SimpleDisposablesRegistry d_interfaceDisposables;
    zuki::SimpleDisposablesRegistry d_disposables;
    // Destroyed before the registries, the network and the log declared above it, and after the
    // two script objects below.
    gaxm::ScriptEnvironmentTestUtil d_env;
    ObjectPtr                       d_interface;
    ObjectPtr                       d_factory;
};

TEST_F(ServiceTest, HasItsMembers)
{
    EXPECT_EQ("handleRequest,openSession,requestCanceled,sessionClosed",
              run("Object.getOwnPropertyNames(Object.getPrototypeOf(front))"
                  ".filter(n => n !== 'constructor').sort().join()"));
}

TEST_F(ServiceTest, MethodsHandWorkOnToTheWrappedService)
{
    auto session = std::make_shared<gaxhud::TestServerSession>(&d_log, "n1");
    auto context = std::make_shared<gaxhud::TestRequestContext>(&d_log, "r1");
    hudt::Message empty;
    // 0 says that the service took the call, not that a handler has run.
    EXPECT_EQ(0, d_network.openSession(d_network.service(0), "local://front",
                                       session));
    EXPECT_EQ(0, d_network.handleRequest(d_network.service(0), context,
                                         "local://front", empty));
    pump();
    // The wrapped service took both (0) and ran its own handlers.
    EXPECT_EQ("0,0", run("rcs.join()"));
    // `text` gives the number of options, a slash and the joined payload texts, so the empty
    // message shows as `0/`.
    EXPECT_EQ("back open local://back\nback request local://back/x 0/",
              run("seen.join('\\n')"));
    // Its context answers the same network request.
    EXPECT_EQ("ok", run("err(() => got.context.sendResponse({options: [],"
                        " payload: []}, false))"));
    EXPECT_EQ("r1 response o[] p[]", d_log.text());

    // Closing and canceling reach it the same way.
    context->cancel();
    d_network.requestCanceled(d_network.service(0), context);
    d_network.sessionClosed(d_network.service(0), session);
    pump();
    // slice(2) skips the two entries checked above. Each `true` means that `back` was given the
    // very object it got before, as `===` compares identity.
    EXPECT_EQ("back canceled true\nback closed true",
              run("seen.slice(2).join('\\n')"));
}

TEST_F(ServiceTest, ArgumentsMustBeTheirAdapters)
{
    auto session = std::make_shared<gaxhud::TestServerSession>(&d_log, "n1");
    // Goes to `back` directly, so that `got.session` holds a real session adapter for the calls
    // below.
    EXPECT_EQ(0, d_network.openSession(d_network.service(1), "local://back",
                                       session));
    pump();
    // The session is an adapter, but of the wrong class, and the message calls it a Map.
    EXPECT_EQ("Expected: gaxhud::RequestContext but received: Map from "
              "arguments[0]",
              run("err(() => back.requestCanceled(got.session))"));
    EXPECT_EQ("Expected: gaxhud::ServerSession but received: int from "
              "arguments[1]",
              run("err(() => back.openSession('u', 5))"));
    EXPECT_EQ("Expected: gaxhud::RequestContext but received: Map from "
              "arguments[0]",
              run("err(() => back.handleRequest(got.session, 'u',"
                  " {options: [], payload: []}))"));
    EXPECT_NE("ok", run("err(() => back.openSession(5, got.session))"));

    // The wrong class is a type error (UNEXPECTED_TYPE).
    kemd::ManagedDatum service, argument;
    ASSERT_EQ(0, d_env.run(&service, nullptr, "back"));
    ASSERT_EQ(0, d_env.run(&argument, nullptr, "got.session"));
    zukp::ScriptObject *object = zuku::DatumUtil::scriptObject(service.datum());
    // The call's readers and error live in an arena, as in a real call.
    kemma::LocalSequentialAllocator<1024> arena;
    zukt::CallContext                     context(&arena);
    // Calls the binding without a script around it, because `err` shows the message and not the
    // code; the error stays pending in `context`.
    gaxhud::Service::bindAdapterMethod(&gaxhud::Service::requestCanceled)(
        object, &context, zukt::CallArgs(&argument.datum(), 1));
    ASSERT_TRUE(context.hasError());
    EXPECT_EQ(zukt::ErrorCode::e_UNEXPECTED_TYPE, context.pendingError().code());
    // None of the refused calls added an entry.
    EXPECT_EQ("back open local://back", run("seen.join()"));
}

TEST_F(ServiceTest, DisposeDetachesButKeepsTheServiceForRegistrations)
{
    auto session = std::make_shared<gaxhud::TestServerSession>(&d_log, "n1");
    EXPECT_EQ(0, d_network.openSession(d_network.service(1), "local://back",
                                       session));
    pump();
    // A share of its own, so the service can still be called after dispose, whatever becomes of
    // the handle.
    std::shared_ptr<hudp::Service> shared = d_network.service(1);
    // Ends the factory and both services it made; the interface is in the other registry.
    d_disposables.dispose();
    // The open session was closed by the detached script service.
    EXPECT_EQ("n1 close", d_log.text());
    const char k_GONE[] = "The object has already been garbage collected.";
    for (const char *call :
         {"back.requestCanceled(got.session)", "back.sessionClosed(got.session)",
          "back.openSession('u', got.session)",
          "back.handleRequest(got.session, 'u', {options: [], payload: []})"}) {
        // The disposed check comes before the arguments are read: `got.session` is no request, yet
        // requestCanceled reports the disposed object and not a mismatch.
        EXPECT_EQ(k_GONE, run(std::string("err(() => ") + call + ")")) << call;
    }
    // The registration still shares the service, which now refuses.
    EXPECT_EQ(-1, d_network.openSession(shared, "local://back", session));
    // The interface can still unregister it.
    EXPECT_EQ("ok", run("err(() => hud.unregisterService(back,"
                        " 'local://back'))"));
}

}  // namespace
