/*
 * Drives the script class through real script code against a network double that logs each call as
 * text. The fixture publishes the interface as `hud` and a service factory as `factory`, and a
 * prelude defines the helpers `err`, `seen` and `impl` and the services `a` and `b`. Tests compare
 * three things: what the script got back, what reached the network log, and how many pairs the
 * interface recorded. Script callbacks show up in `seen` only after the environment has been
 * pumped, so tests pump before they read it.
 */
#include <gaxhud_interface.h>

#include <gaxhud_scriptservice.h>
#include <gaxhud_service.h>
#include <gaxhud_servicefactory.h>
#include <gaxhud_testinterface.h>

#include <gaxm_scriptenvironmenttestutil.h>

#include <hudt_message.h>

#include <zuki_factoryutil.h>
#include <zuki_simpledisposablesregistry.h>
#include <zukp_engine.h>
#include <zukp_scriptobject.h>

#include <kivl_loggermanager.h>
#include <kivl_loggermanagerconfiguration.h>
#include <kivl_severity.h>
#include <kivl_testobserver.h>

#include <kyrma_managedptr.h>
#include <kyrma_sharedptrutil.h>

#include <zu3u_v8testenvironment.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

typedef kyrma::ManagedPtr<zukp::ScriptObject> ObjectPtr;

// `err` returns 'ok' or just the first line of the error message, which lets a test compare one
// short string. The script ends in 'ready', so the fixture notices a prelude that failed to run.
const char k_PRELUDE[] =
    "function err(f) { try { f(); return 'ok'; } catch (e) {"
    " return e.message.split('\\n')[0]; } }"
    "var seen = [];"
    "function impl() { return {"
    " openSession(url, s) { seen.push('open ' + url); },"
    " handleRequest(c, url, m) { seen.push('request ' + url); c.close(); },"
    " sessionClosed(s) {}, requestCanceled(c) {} }; }"
    "var a = factory.create(impl()), b = factory.create(impl()); 'ready'";

// Member order matters, since C++ builds members in declaration order and destroys them in
// reverse. The observer and the network log come before the objects given their addresses, and the
// script object pointers come after the environment, so they are released while its engine still
// exists.
class InterfaceTest : public ::testing::Test {
  protected:
    InterfaceTest()
    : d_logging(&d_observer, levels())
    , d_network(&d_log)
    {
        // The dispatcher belongs to the environment, so the shared pointer given to both adapters
        // must not own it.
        std::shared_ptr<mefp::EventDispatcher> dispatcher =
            kyrma::SharedPtrUtil::unowned<mefp::EventDispatcher>(
                &d_env.dispatcher());
        auto adapter = kyrma::ManagedPtrUtil::make<gaxhud::Interface>(
            nullptr, &d_env.engine(), &d_network, &d_env.objectFactory(),
            dispatcher, &d_disposables);
        // Read before the move, which hands the adapter to the script object. The pointer stays
        // usable because `d_interface` holds that object.
        d_interface_p = adapter.get();
        d_interface = zuki::FactoryUtil::create(&d_env.engine(),
                                                std::move(adapter));
        // The factory gets a disposables registry of its own, so counts taken on `d_disposables`
        // cover the interface and its requesters but no services.
        d_factory = zuki::FactoryUtil::create(
            &d_env.engine(),
            kyrma::ManagedPtrUtil::make<gaxhud::ServiceFactory>(
                nullptr, &d_env.engine(), &d_env.objectFactory(), dispatcher,
                &d_serviceDisposables));
        d_env.setGlobal("hud", d_interface.get());
        d_env.setGlobal("factory", d_factory.get());
        EXPECT_EQ("ready", run(k_PRELUDE));
    }

    ~InterfaceTest() override
    {
        d_serviceDisposables.dispose();
        d_disposables.dispose();
        // Runs what disposal left queued while the other members are still alive.
        d_env.pump();
    }

    static kivl_LoggerManagerConfiguration levels()
    {
        kivl_LoggerManagerConfiguration configuration;
        // Trace level must be let through for recording and for the observer, or the trace checked
        // in RegisterServiceReadsItsArguments would not arrive.
        configuration.setDefaultThresholdLevels(
            kivl_Severity::e_TRACE, kivl_Severity::e_TRACE, 0, 0);
        return configuration;
    }

    std::string run(const std::string &source) { return d_env.evaluate(source); }

    kivl_TestObserver               d_observer;
    kivl_LoggerManager              d_logging;
    gaxhud::TestNetworkLog          d_log;
    gaxhud::TestInterface           d_network;
    zuki::SimpleDisposablesRegistry d_disposables;
    zuki::SimpleDisposablesRegistry d_serviceDisposables;
    gaxm::ScriptEnvironmentTestUtil d_env;
    ObjectPtr                       d_interface;
    ObjectPtr                       d_factory;
    gaxhud::Interface              *d_interface_p = nullptr;
};

TEST_F(InterfaceTest, HasItsMembers)
{
    // Sorted and joined, so the test does not depend on the order in which the blueprint adds its
    // methods.
    EXPECT_EQ("createRequester,registerService,unregisterService",
              run("Object.getOwnPropertyNames(Object.getPrototypeOf(hud))"
                  ".filter(n => n !== 'constructor').sort().join()"));
}

TEST_F(InterfaceTest, CreateRequesterChecksItsCallback)
{
    EXPECT_EQ("Type Error: expected 'object', but received 'integer'",
              run("err(() => hud.createRequester(42))"));
    EXPECT_EQ("Type Error: expected 'function', but received 'aggregate'",
              run("err(() => hud.createRequester({}))"));
    EXPECT_EQ("", d_log.text());  // no network requester asked for

    // Kept in a script variable so that the requester stays reachable for the count at the end of
    // the test.
    EXPECT_EQ("function", run("var r = hud.createRequester(function(e) {});"
                              "typeof r.sendRequest"));
    EXPECT_TRUE(d_network.lastCallback());
    d_network.setRefuseRequesters(true);
    EXPECT_EQ("Unable to create requester",
              run("err(() => hud.createRequester(function(e) {}))"));
    // Two entries for two requests: the refused one reached the network as well, unlike the two
    // calls with a bad callback, which left the log empty.
    EXPECT_EQ("requester\nrequester", d_log.text());
    // Only the live requester stays registered for disposal.
    EXPECT_EQ(2, d_disposables.numRegistered());
}

TEST_F(InterfaceTest, RegisterServiceReadsItsArguments)
{
    static const struct {
        const char *d_call;
        const char *d_result;
        const char *d_network;  // what reached the network, or ""
    } k_CASES[] = {
        {"hud.registerService('d1', a)", "ok", "register d1"},
        {"hud.registerService('d2', a, undefined)", "ok", "register d2"},
        {"hud.registerService('d3', a, null)", "ok", "register d3"},
        {"hud.registerService('d4', a, {})", "ok", "register d4 priority 0"},
        {"hud.registerService('d5', a, {priority: 2.0})", "ok",
         "register d5 priority 2"},
        {"hud.registerService('d6', a, {priority: 2.5})",
         "Expected: int but received: double from arguments[2].priority", ""},
        {"hud.registerService('d7', a, {priority: '3'})",
         "Expected: int but received: string from arguments[2].priority", ""},
        {"hud.registerService('d8', a, 5)",
         "Expected: object but received: int from arguments[2]", ""},
        {"hud.registerService(5, a)",
         "Type Error: expected 'string', but received 'integer' from arguments[0]",
         ""},
        {"hud.registerService('d9', 5)",
         "Expected: object but received: int from arguments[1]", ""},
        {"hud.registerService('d10', {})",
         "Expected: gaxhud::Service but received: Map from arguments[1]", ""},
        {"hud.registerService('d11', hud)",
         "Expected: gaxhud::Service but received: Map from arguments[1]", ""},
    };
    // The log is cleared for each case, so an empty expected string proves that the call stopped
    // before the network.
    for (const auto &c : k_CASES) {
        d_log.clear();
        EXPECT_EQ(c.d_result, run(std::string("err(() => ") + c.d_call + ")"))
            << c.d_call;
        EXPECT_EQ(c.d_network, d_log.text()) << c.d_call;
    }
    // Cases d1 to d5 succeeded; the refused ones recorded nothing.
    EXPECT_EQ(5, d_interface_p->numRegistrations());

    std::vector<std::string> traces;
    for (const kivl_TestObserver::Publication &p : d_observer.publications()) {
        if (p.category == "GAXHUD.INTERFACE") {
            EXPECT_EQ(kivl_Severity::e_TRACE, p.severity);
            traces.push_back(p.message);
        }
    }
    // Only the first message is compared. The trace is written before the service and options are
    // read, so later calls that fail on those leave one too.
    ASSERT_LE(1u, traces.size());
    EXPECT_EQ("Register service on domain: d1", traces[0]);
}

TEST_F(InterfaceTest, RefusalsChangeNothing)
{
    // Any result other than 0 counts as a refusal; 3 shows that the test is not for one particular
    // value.
    d_network.setRegisterResult(3);
    EXPECT_EQ("Unable to register service",
              run("err(() => hud.registerService('local://svc', a))"));
    EXPECT_EQ(0, d_interface_p->numRegistrations());
    // The service did not take the domain either.
    auto session = std::make_shared<gaxhud::TestServerSession>(&d_log, "n1");
    // The double still holds the service it refused, so a session can be opened on it directly.
    // Pumping before the check makes the empty `seen` meaningful: nothing is left waiting.
    EXPECT_EQ(0, d_network.openSession(d_network.service(0), "local://svc",
                                       session));
    d_env.pump();
    EXPECT_EQ("", run("seen.join()"));

    d_network.setRegisterResult(0);
    d_network.setUnregisterResult(1);
    ASSERT_EQ("ok", run("err(() => hud.registerService('local://svc', a))"));
    EXPECT_EQ("Unable to unregister service",
              run("err(() => hud.unregisterService(a, 'local://svc'))"));
    EXPECT_EQ(1, d_interface_p->numRegistrations());
    EXPECT_EQ(0, d_network.openSession(d_network.service(1), "local://svc/x",
                                       session));
    d_env.pump();
    EXPECT_EQ("open local://svc/x", run("seen.join()"));
}

TEST_F(InterfaceTest, RegistrationsFormAMultiset)
{
    ASSERT_EQ("ok", run("err(() => { hud.registerService('d', a);"
                        " hud.registerService('d', a);"
                        " hud.registerService('d', b);"
                        " hud.registerService('e', a); })"));
    // The pairs are ('d', a) twice, ('d', b) and ('e', a). Removing a from 'd' drops two of them
    // and leaves 2.
    EXPECT_EQ(4, d_interface_p->numRegistrations());
    // One unregistration removes both equal pairs, and only them.
    d_log.clear();
    EXPECT_EQ("ok", run("err(() => hud.unregisterService(a, 'd'))"));
    EXPECT_EQ(2, d_interface_p->numRegistrations());
    EXPECT_EQ("unregister d s1", d_log.text());
    EXPECT_NE("ok", run("err(() => hud.unregisterService({}, 'd'))"));
    EXPECT_NE("ok", run("err(() => hud.unregisterService(a, 7))"));

    // Dispose unregisters every recorded pair, duplicates included.
    ASSERT_EQ("ok", run("err(() => hud.registerService('d', b))"));
    d_log.clear();
    // Three pairs remain: ('d', b) twice and ('e', a). The set sorts by domain first, which gives
    // the order of the expected log lines.
    d_disposables.dispose();
    EXPECT_EQ("unregister d s2\nunregister d s2\nunregister e s1",
              d_log.text());
    EXPECT_EQ(0, d_interface_p->numRegistrations());
    const char k_GONE[] = "The object has already been garbage collected.";
    EXPECT_EQ(k_GONE, run("err(() => hud.registerService('d', a))"));
    EXPECT_EQ(k_GONE, run("err(() => hud.unregisterService(a, 'd'))"));
    EXPECT_EQ(k_GONE, run("err(() => hud.createRequester(function() {}))"));
}

TEST_F(InterfaceTest, RegisteredServicesLiveWhileTheInterfaceDoes)
{
    // The script keeps neither the Service nor its implementation.
    ASSERT_EQ("ok", run("err(() => hud.registerService('local://gc',"
                        " factory.create(impl())))"));
    // Nothing in the script refers to the service now, so it survives only through the interface's
    // collection hook.
    d_env.collectGarbage();
    auto *service =
        dynamic_cast<gaxhud::ScriptService *>(d_network.service(0).get());
    ASSERT_NE(nullptr, service);
    EXPECT_FALSE(service->isDisposed());
    auto context = std::make_shared<gaxhud::TestRequestContext>(&d_log, "r1");
    EXPECT_EQ(0, d_network.handleRequest(d_network.service(0), context,
                                         "local://gc/x", hudt::Message()));
    d_env.pump();
    EXPECT_EQ("request local://gc/x", run("seen.join()"));
}

TEST_F(InterfaceTest, CorrelatorObjectsLiveWhileANativeCopyExists)
{
    ASSERT_EQ("ok", run("var r = hud.createRequester(function(e) {});"
                        "err(() => r.sendRequest('local://x', {correlator: {},"
                        " data: {options: [], payload: []}}))"));
    ASSERT_EQ(1u, d_network.sent().size());
    ASSERT_TRUE(d_network.sent()[0].isObject());
    EXPECT_EQ(1, d_interface_p->correlatorRegistry().size());
    bool      collected = false;
    // The weak reference only observes: its callback sets the flag when the object is collected,
    // without keeping it alive.
    ObjectPtr watch     = d_env.engine().makeWeakReference(
        static_cast<zukp::ScriptObject *>(d_network.sent()[0].object().get()),
        [&collected] { collected = true; });
    d_env.collectGarbage();
    EXPECT_FALSE(collected);  // the request is outstanding

    // Drops the last native copy of the correlator. The next collection purges the entry and no
    // longer reports the object, so it can go.
    d_network.sent().clear();
    d_env.collectGarbage();
    EXPECT_TRUE(collected);
    EXPECT_EQ(0, d_interface_p->correlatorRegistry().size());
    watch.reset();
}

}  // namespace
