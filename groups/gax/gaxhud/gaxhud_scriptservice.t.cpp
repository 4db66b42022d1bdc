#include <gaxhud_scriptservice.h>

#include <gaxhud_interface.h>
#include <gaxhud_requestcontext.h>
#include <gaxhud_serversession.h>
#include <gaxhud_servicefactory.h>
#include <gaxhud_testinterface.h>

#include <gaxm_scriptenvironmenttestutil.h>

#include <hudt_correlator.h>
#include <hudt_message.h>

#include <zuki_factoryutil.h>
#include <zuki_objectfactory.h>
#include <zuki_simpledisposablesregistry.h>
#include <zukp_context.h>
#include <zukp_enginenew.h>
#include <zukp_garbagecollectable.h>
#include <zukp_nativeaggregate.h>
#include <zukp_nativearray.h>
#include <zukp_script.h>
#include <zukp_scriptobject.h>
#include <zukt_blueprint.h>
#include <zukt_nativefunction.h>
#include <zuku_datumutil.h>
#include <zuku_typenameutil.h>

#include <kivl_loggermanager.h>
#include <kivl_loggermanagerconfiguration.h>
#include <kivl_severity.h>
#include <kivl_testobserver.h>

#include <kemd_manageddatum.h>

#include <kuwb_blob.h>
#include <kuwb_blobutil.h>
#include <kyrma_managedptr.h>
#include <kyrma_sharedptrutil.h>

#include <zu3u_v8testenvironment.h>

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

typedef kyrma::ManagedPtr<zukp::ScriptObject> ObjectPtr;
using gaxhud::TestRequestContext;
using gaxhud::TestServerSession;

// Records every handler call in `seen`; keeps the sessions and contexts it
// is given in `sessions` and `contexts` (so events can name them by index).
const char k_SCRIPTSERVICE_PRELUDE[] =
    "function blob(t) { var b = kernel.Blob(); b.setFromText(t); return b; }"
    "function err(f) { try { f(); return 'ok'; } catch (e) {"
    " return e.message.split('\\n')[0]; } }"
    "function msg(t) { return {options: [], payload: [{type: 'text',"
    " data: blob(t)}]}; }"
    "function text(m) { return m === null ? 'null' : m.payload.map("
    " p => p.type + '=' + p.data.peekAllText()).join(' '); }"
    "var seen = [], sessions = [], contexts = [];"
    "var impl = {"
    " openSession(url, s) { seen.push('open ' + url); sessions.push(s); },"
    " handleRequest(c, url, m) { seen.push('request ' + url + ' ' + text(m));"
    "   contexts.push(c); },"
    " sessionClosed(s) { seen.push('closed ' + sessions.indexOf(s)); },"
    " requestCanceled(c) { seen.push('canceled ' + contexts.indexOf(c)); } };"
    "'ready'";

// The test environment's engine, except that it makes no script object of
// the class it is told to refuse (dropping the native object, as an engine
// that cannot make one does) and, while told so, no plain object.
class RefusingEngine : public zukp::EngineNew {
  public:
    explicit RefusingEngine(zukp::Engine *engine) : d_engine_p(engine) {}

    void refuseClass(std::string_view typeName) { d_refused = typeName; }
    void refuseObjects(bool refuse) { d_refuseObjects = refuse; }

    using zukp::EngineNew::anonymousFunction;
    using zukp::EngineNew::compileScript;
    using zukp::EngineNew::namedFunction;

    kyrma::ManagedPtr<zukp::ScriptObject> createObject(
                         kyrma::ManagedPtr<zukp::GarbageCollectable> object,
                         std::string_view blueprintName) override
    {
        if (blueprintName == d_refused) {
            return nullptr;
        }
        return d_engine_p->createObject(std::move(object), blueprintName);
    }
    kyrma::ManagedPtr<zukp::ScriptObject> newObject() override
    {
        return d_refuseObjects ? nullptr : d_engine_p->newObject();
    }

    // The rest is the environment's engine.
    kyrma::ManagedPtr<zukp::Context> createContext() override
    {
        return d_engine_p->createContext();
    }
    kyrma::ManagedPtr<zukp::Script> compileScript(
                                     zukt::CallContext *context,
                                     std::string_view   source,
                                     std::string_view   scriptName) override
    {
        return d_engine_p->compileScript(context, source, scriptName);
    }
    kyrma::ManagedPtr<zukp::ScriptObject> makeStrongReference(
                                          zukp::ScriptObject *object) override
    {
        return d_engine_p->makeStrongReference(object);
    }
    kyrma::ManagedPtr<zukp::ScriptObject> makeWeakReference(
                                  zukp::ScriptObject   *object,
                                  std::function<void()> onCollected) override
    {
        return d_engine_p->makeWeakReference(object, std::move(onCollected));
    }
    kyrma::ManagedPtr<zukp::ScriptObject> wrapNativeArray(
                          kyrma::ManagedPtr<zukp::NativeArray> array) override
    {
        return d_engine_p->wrapNativeArray(std::move(array));
    }
    kyrma::ManagedPtr<zukp::ScriptObject> wrapNativeAggregate(
                  kyrma::ManagedPtr<zukp::NativeAggregate> aggregate) override
    {
        return d_engine_p->wrapNativeAggregate(std::move(aggregate));
    }
    zukp::ScriptObject *namedFunction(
                         std::string_view            name,
                         const zukt::NativeFunction &function) override
    {
        return d_engine_p->namedFunction(name, function);
    }
    kyrma::ManagedPtr<zukp::ScriptObject> anonymousFunction(
                               const zukt::NativeFunction &function) override
    {
        return d_engine_p->anonymousFunction(function);
    }
    void registerBlueprint(std::string_view       name,
                           const zukt::Blueprint &blueprint) override
    {
        d_engine_p->registerBlueprint(name, blueprint);
    }
    kyrma::ManagedPtr<zukp::ScriptObject> newArray() override
    {
        return d_engine_p->newArray();
    }
    void beginGuard() override { d_engine_p->beginGuard(); }
    void endGuard() override { d_engine_p->endGuard(); }
    bool hasBlueprint(std::string_view name) override
    {
        return d_engine_p->hasBlueprint(name);
    }

  private:
    zukp::Engine *d_engine_p;
    std::string   d_refused;
    bool          d_refuseObjects = false;
};

class ScriptServiceTest : public ::testing::Test {
  protected:
    ScriptServiceTest()
    : d_logging(&d_observer, levels())
    , d_network(&d_log)
    {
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
                &d_serviceDisposables));
        d_env.setGlobal("hud", d_interface.get());
        d_env.setGlobal("factory", d_factory.get());
        EXPECT_EQ("ready", run(k_SCRIPTSERVICE_PRELUDE));
    }

    ~ScriptServiceTest() override
    {
        d_serviceDisposables.dispose();
        d_interfaceDisposables.dispose();
        d_env.pump();
    }

    static kivl_LoggerManagerConfiguration levels()
    {
        kivl_LoggerManagerConfiguration configuration;
        configuration.setDefaultThresholdLevels(
            kivl_Severity::e_TRACE, kivl_Severity::e_TRACE, 0, 0);
        return configuration;
    }

    std::string run(const std::string &source) { return d_env.evaluate(source); }

    // The script service registered `index`-th.
    std::shared_ptr<hudp::Service> service(int index = 0) const
    {
        return d_network.service(index);
    }
    gaxhud::ScriptService *scriptService(int index = 0) const
    {
        return dynamic_cast<gaxhud::ScriptService *>(service(index).get());
    }

    hudt::Message message(const char *text)
    {
        hudt::Message result;
        kuwb::Blob    data(&d_env.blobBufferFactory());
        kuwb::BlobUtil::appendBytes(&data, text, int(std::strlen(text)));
        result.payload().emplace_back("text", data);
        return result;
    }

    std::shared_ptr<TestRequestContext> context(
                 const char                                *name,
                 const std::shared_ptr<hudp::ServerSession> &session = nullptr)
    {
        return std::make_shared<TestRequestContext>(&d_log, name, session);
    }
    std::shared_ptr<TestServerSession> session(const char *name)
    {
        return std::make_shared<TestServerSession>(&d_log, name);
    }

    // The records of "GAXHUD.SCRIPTSERVICE" at `severity` (and only
    // there), in order.
    std::vector<std::string> logged(int severity) const
    {
        std::vector<std::string> result;
        for (const kivl_TestObserver::Publication &p :
             d_observer.publications()) {
            if (p.category == "GAXHUD.SCRIPTSERVICE" && p.severity == severity) {
                result.push_back(p.message);
            }
        }
        return result;
    }

    // What the handlers saw, one line each.
    std::string seen() { return run("seen.join('\\n')"); }

    // Members in the order they must be made: logging first, the engine's
    // objects before what they point at goes.
    kivl_TestObserver               d_observer;
    kivl_LoggerManager              d_logging;
    gaxhud::TestNetworkLog          d_log;
    gaxhud::TestInterface           d_network;
    zuki::SimpleDisposablesRegistry d_interfaceDisposables;
    zuki::SimpleDisposablesRegistry d_serviceDisposables;
    gaxm::ScriptEnvironmentTestUtil d_env;
    ObjectPtr                       d_interface;
    ObjectPtr                       d_factory;
};

TEST(ScriptServiceKeyTest, KeysArePrefixesUpToTheAuthority)
{
    static const struct {
        const char *d_url;
        const char *d_key;
    } k_CASES[] = {
        {"local://abc/def/g", "local://abc"},
        {"local://abc/", "local://abc"},
        {"local://abc", "local://abc"},
        {"abc/def", "abc/def"},
        {"abc", "abc"},
        {"", ""},
        {"/", "/"},
        {"a/", "a/"},
        {"a//", "a//"},
        {"a//b", "a//b"},
        {"a//b/c", "a//b"},
        {"a///c", "a///c"},
        {"local:///x/y", "local:///x"},
        {"a/b//c/d", "a/b//c/d"},
    };
    for (const auto &c : k_CASES) {
        EXPECT_EQ(c.d_key, gaxhud::ScriptService::serviceKey(c.d_url))
            << "url: " << c.d_url;
    }
}

TEST_F(ScriptServiceTest, OnlyUrlsUnderARegisteredDomainReachTheScript)
{
    ASSERT_EQ("ok", run("var svc = factory.create(impl);"
                        "err(() => hud.registerService('local://svc', svc))"));
    ASSERT_NE(nullptr, scriptService());
    EXPECT_EQ(1, d_network.numServices());

    // Every request is taken at once, before any script runs.
    const char *k_URLS[] = {"local://svc/a/b", "local://svc", "local://svcx/a",
                            "local://other/svc"};
    const char *k_NAMES[] = {"r1", "r2", "r3", "r4"};
    std::vector<std::shared_ptr<TestRequestContext>> contexts;
    for (int i = 0; i < 4; ++i) {
        contexts.push_back(context(k_NAMES[i]));
        EXPECT_EQ(0, d_network.handleRequest(service(), contexts.back(),
                                             k_URLS[i], message(k_NAMES[i])));
    }
    EXPECT_EQ("", seen());
    EXPECT_EQ(4, d_env.pump());

    EXPECT_EQ("request local://svc/a/b text=r1\nrequest local://svc text=r2",
              seen());
    EXPECT_EQ(2, scriptService()->numContexts());
    // The dropped requests are closed, so their clients do not wait.
    EXPECT_EQ("register local://svc\nr3 close\nr4 close", d_log.text());
    EXPECT_EQ((std::vector<std::string>{
                  "Dropping request for URL this service is not registered "
                  "for.  URL: local://svcx/a  Registered: [ local://svc ]",
                  "Dropping request for URL this service is not registered "
                  "for.  URL: local://other/svc  Registered: [ local://svc ]"}),
              logged(kivl_Severity::e_DEBUG));
    EXPECT_EQ((std::vector<std::string>{
                  "Handle request for url: local://svc/a/b",
                  "Handle request for url: local://svc",
                  "Handle request for url: local://svcx/a",
                  "Handle request for url: local://other/svc",
                  "In dispatched request for: local://svc/a/b",
                  "In dispatched request for: local://svc"}),
              logged(kivl_Severity::e_TRACE));
}

TEST_F(ScriptServiceTest, UrlsWithoutAuthorityMustMatchExactly)
{
    ASSERT_EQ("ok", run("var svc = factory.create(impl);"
                        "err(() => hud.registerService('abc/def', svc));"
                        "err(() => hud.registerService('local://b/x', svc))"));
    d_log.clear();
    auto session1 = session("n1");
    auto session2 = session("n2");
    auto session3 = session("n3");
    EXPECT_EQ(0, d_network.openSession(service(), "abc/def", session1));
    EXPECT_EQ(0, d_network.openSession(service(), "abc/def/x", session2));
    EXPECT_EQ(0, d_network.openSession(service(), "abc", session3));
    d_env.pump();
    EXPECT_EQ("open abc/def", seen());
    EXPECT_EQ("n2 close\nn3 close", d_log.text());
    EXPECT_EQ("Dropping session for URL this service is not registered for."
              "  URL: abc  Registered: [ abc/def, local://b ]",
              logged(kivl_Severity::e_DEBUG).at(1));

    // The dropped session's later close is an expired one.
    d_network.sessionClosed(service(), session2);
    d_env.pump();
    EXPECT_EQ((std::vector<std::string>{
                  "Dropping session closed event for expired session."}),
              logged(kivl_Severity::e_WARN));

    // Unregistering takes the key away again.
    ASSERT_EQ("ok", run("err(() => hud.unregisterService(svc, 'abc/def'))"));
    EXPECT_EQ(0, d_network.openSession(service(), "abc/def", session("n4")));
    d_env.pump();
    EXPECT_EQ("open abc/def", seen());
}

TEST_F(ScriptServiceTest, SessionsReachTheScriptAndAreForgottenWhenClosed)
{
    ASSERT_EQ("ok", run("var svc = factory.create(impl);"
                        "err(() => hud.registerService('local://svc', svc))"));
    d_log.clear();
    auto first  = session("n1");
    auto second = session("n2");
    EXPECT_EQ(0, d_network.openSession(service(), "local://svc/1", first));
    EXPECT_EQ(0, d_network.openSession(service(), "local://svc/2", second));
    d_env.pump();
    EXPECT_EQ(2, scriptService()->numSessions());
    EXPECT_EQ("open local://svc/1\nopen local://svc/2", seen());

    // The network closes the first: the handler gets the same object.
    d_network.sessionClosed(service(), first);
    d_env.pump();
    EXPECT_EQ("closed 0", run("seen[2]"));
    EXPECT_EQ(1, scriptService()->numSessions());

    // The script closes the second: forgotten at once; the network's close
    // that follows is an expired one.
    EXPECT_EQ("ok", run("err(() => sessions[1].sendMessage(msg('hi')));"
                        "err(() => sessions[1].close())"));
    EXPECT_EQ(0, scriptService()->numSessions());
    EXPECT_EQ("n2 message o[] p[text=hi]\nn2 close", d_log.text());
    d_network.sessionClosed(service(), second);
    d_env.pump();
    EXPECT_EQ("3", run("seen.length"));
    EXPECT_EQ((std::vector<std::string>{
                  "Dropping session closed event for expired session."}),
              logged(kivl_Severity::e_WARN));
}

TEST_F(ScriptServiceTest, RequestsAreAnsweredCanceledAndForgotten)
{
    ASSERT_EQ("ok", run("var svc = factory.create(impl);"
                        "err(() => hud.registerService('local://svc', svc))"));
    d_log.clear();
    auto carrier = session("n1");
    EXPECT_EQ(0, d_network.openSession(service(), "local://svc", carrier));
    auto answered = context("r1", carrier);
    auto canceled = context("r2");
    EXPECT_EQ(0, d_network.handleRequest(service(), answered, "local://svc/q",
                                         message("q1")));
    EXPECT_EQ(0, d_network.handleRequest(service(), canceled, "local://svc/q",
                                         message("q2")));
    d_env.pump();
    EXPECT_EQ(2, scriptService()->numContexts());

    // The context finds the session it arrived on; an unknown one is
    // undefined.
    EXPECT_EQ("true true", run("(contexts[0].session() === sessions[0]) + ' ' +"
                               " (contexts[1].session() === undefined)"));

    EXPECT_EQ("ok", run("err(() => { contexts[0].sendResponse(msg('a'), false);"
                        " contexts[0].sendResponse(msg('b'), true); })"));
    EXPECT_EQ(1, scriptService()->numContexts());
    canceled->cancel();
    d_network.requestCanceled(service(), canceled);
    d_env.pump();
    EXPECT_EQ(0, scriptService()->numContexts());
    EXPECT_EQ("canceled 1 true", run("seen[3] + ' ' + contexts[1].isCanceled()"));
    // An answered request canceled later is an expired one.
    d_network.requestCanceled(service(), answered);
    d_env.pump();
    EXPECT_EQ("4", run("seen.length"));
    EXPECT_EQ((std::vector<std::string>{
                  "Dropping request canceled event for expired context."}),
              logged(kivl_Severity::e_WARN));
    EXPECT_EQ("r1 response o[] p[text=a]\nr1 response o[] p[text=b] final",
              d_log.text());
}

TEST_F(ScriptServiceTest, DisposeClosesWhatIsOpenAndRefusesWhatFollows)
{
    ASSERT_EQ("ok", run("var svc = factory.create(impl);"
                        "err(() => hud.registerService('local://svc', svc))"));
    d_log.clear();
    auto open    = session("n1");
    auto pending = context("r1");
    EXPECT_EQ(0, d_network.openSession(service(), "local://svc", open));
    EXPECT_EQ(0, d_network.handleRequest(service(), pending, "local://svc",
                                         message("q")));
    d_env.pump();
    // Taken by the network but not yet run on the script thread.
    auto queued = context("r2");
    EXPECT_EQ(0, d_network.handleRequest(service(), queued, "local://svc",
                                         message("late")));

    d_serviceDisposables.dispose();
    d_env.pump();
    EXPECT_TRUE(scriptService()->isDisposed());
    EXPECT_EQ("r1 close\nn1 close\nr2 close", d_log.text());
    EXPECT_EQ("1", run("contexts.length"));

    // The network may still call: refused or ignored.
    EXPECT_EQ(-1, d_network.handleRequest(service(), context("r3"),
                                          "local://svc", message("x")));
    EXPECT_EQ(-1, d_network.openSession(service(), "local://svc", session("n2")));
    d_network.sessionClosed(service(), open);
    d_network.requestCanceled(service(), pending);
    EXPECT_EQ(0, d_env.pump());
    EXPECT_EQ((std::vector<std::string>{"Ignoring request for disposed object.",
                                        "Ignoring session for disposed object.",
                                        "Ignoring event for disposed object.",
                                        "Ignoring event for disposed object."}),
              logged(kivl_Severity::e_WARN));

    const char k_GONE[] = "The object has already been garbage collected.";
    EXPECT_EQ(k_GONE, run("err(() => svc.openSession('u', sessions[0]))"));
    // The script-thread half refuses a call that runs anyway.
    scriptService()->dispose();  // idempotent
}

TEST_F(ScriptServiceTest, HandlersAreLookedUpAtEveryCall)
{
    ASSERT_EQ("ok", run("var svc = factory.create(impl);"
                        "err(() => hud.registerService('local://svc', svc))"));
    d_log.clear();

    // Not an object: logged with the value printed; the request is closed.
    ASSERT_EQ("5", run("impl.handleRequest = 5"));
    EXPECT_EQ(0, d_network.handleRequest(service(), context("r1"),
                                         "local://svc", message("q")));
    // A getter that throws: logged; the session is closed.
    ASSERT_EQ("ok", run("Object.defineProperty(impl, 'openSession', {"
                        " get() { throw new Error('no getter'); },"
                        " configurable: true}); 'ok'"));
    EXPECT_EQ(0, d_network.openSession(service(), "local://svc", session("n1")));
    d_env.pump();
    EXPECT_EQ("", seen());
    EXPECT_EQ("r1 close\nn1 close", d_log.text());
    const std::vector<std::string> errors = logged(kivl_Severity::e_ERROR);
    ASSERT_EQ(2u, errors.size());
    // The value as the datum prints it at level 0.
    EXPECT_EQ("'handleRequest' method is not valid: 5\n", errors[0]);
    EXPECT_EQ(0u, errors[1].find("Could not get 'openSession' method: "))
        << errors[1];
    EXPECT_NE(std::string::npos, errors[1].find("no getter")) << errors[1];

    // A replaced handler is used by the next call; a throwing one is
    // logged and its request stays with the script.
    d_log.clear();
    ASSERT_EQ("ok", run("impl.handleRequest = function(c, u, m) {"
                        " seen.push('second ' + u); throw new Error('boom'); };"
                        " 'ok'"));
    EXPECT_EQ(0, d_network.handleRequest(service(), context("r2"),
                                         "local://svc/x", message("q")));
    d_env.pump();
    EXPECT_EQ("second local://svc/x", seen());
    EXPECT_EQ("", d_log.text());
    EXPECT_EQ(1, scriptService()->numContexts());
    EXPECT_NE(std::string::npos,
              logged(kivl_Severity::e_ERROR).at(2).find("boom"));
}

TEST_F(ScriptServiceTest, RequestTimersAndReceivedCorrelators)
{
    ASSERT_EQ("ok", run("var timed = factory.create(impl, {timeRequests: true});"
                        "var plain = factory.create(impl);"
                        "err(() => hud.registerService('local://t', timed));"
                        "err(() => hud.registerService('local://p', plain))"));
    d_log.clear();
    auto withCorrelator = context("r2");
    withCorrelator->setCorrelator(hudt::Correlator(std::int64_t(77)));
    EXPECT_EQ(0, d_network.handleRequest(service(0), context("r1"), "local://t",
                                         message("q")));
    EXPECT_EQ(0, d_network.handleRequest(service(1), withCorrelator,
                                         "local://p", message("q")));
    d_env.pump();
    EXPECT_EQ("function true true",
              run("var t = contexts[0].correlator.requestTimer;"
                  "typeof t.stop + ' ' + t.isRunning() + ' ' +"
                  " (t.elapsedTime() >= 0)"));
    // A received correlator is cleared, and untimed requests carry none.
    EXPECT_EQ("true", run("contexts[1].correlator === undefined"));
    EXPECT_EQ((std::vector<std::string>{
                  "Did not expect a set correlator on received request from "
                  "URL: local://p"}),
              logged(kivl_Severity::e_WARN));

}

TEST_F(ScriptServiceTest, AnAdapterThatCannotBeMadeClosesItsSessionOrRequest)
{
    kemd::ManagedDatum implementation;
    ASSERT_EQ(0, d_env.run(&implementation, nullptr, "impl"));
    RefusingEngine engine(&d_env.engine());
    gaxhud::ScriptService direct(
        &engine, zuku::DatumUtil::scriptObject(implementation.datum()),
        &d_env.dispatcher(), &d_env.objectFactory(), false);
    direct.addUrl("local://svc");
    // Called from the network's threads, as the router calls.
    const std::shared_ptr<hudp::Service> network =
        kyrma::SharedPtrUtil::unowned<hudp::Service>(&direct);
    const std::string sessionType(
        zuku::TypeNameUtil::name<gaxhud::ServerSession>());
    const std::string contextType(
        zuku::TypeNameUtil::name<gaxhud::RequestContext>());

    engine.refuseClass(sessionType);
    EXPECT_EQ(0, d_network.openSession(network, "local://svc", session("n1")));
    EXPECT_EQ(1, d_env.pump());
    engine.refuseClass(contextType);
    EXPECT_EQ(0, d_network.handleRequest(network, context("r1"),
                                         "local://svc/a", message("q")));
    EXPECT_EQ(1, d_env.pump());

    // Neither reached a handler nor stayed tracked, and the network side
    // of each was closed, so no client waits.
    EXPECT_EQ("", seen());
    EXPECT_EQ(0, direct.numSessions());
    EXPECT_EQ(0, direct.numContexts());
    EXPECT_EQ("n1 close\nr1 close", d_log.text());
    EXPECT_EQ((std::vector<std::string>{
                  "Failed to create ServerSession: Failed to construct object "
                  "of type '" + sessionType + "'",
                  "Failed to create RequestContext: Failed to construct "
                  "object of type '" + contextType + "'"}),
              logged(kivl_Severity::e_ERROR));

    // Once the engine makes them again, both reach the script.
    engine.refuseClass("");
    d_log.clear();
    EXPECT_EQ(0, d_network.openSession(network, "local://svc", session("n2")));
    EXPECT_EQ(0, d_network.handleRequest(network, context("r2"),
                                         "local://svc/b", message("q")));
    d_env.pump();
    EXPECT_EQ("open local://svc\nrequest local://svc/b text=q", seen());
    EXPECT_EQ("", d_log.text());
    direct.dispose();
    EXPECT_EQ("r2 close\nn2 close", d_log.text());
}

TEST_F(ScriptServiceTest, ARequestTimerTheCorrelatorCannotHoldClosesTheRequest)
{
    const char k_FAILED[] = "Failed to set 'requestTimer' on correlator object.";

    ASSERT_EQ("ok", run("var timed = factory.create(impl, {timeRequests: true});"
                        "err(() => hud.registerService('local://t', timed))"));
    d_log.clear();
    EXPECT_EQ(0, d_network.handleRequest(service(), context("r1"), "local://t",
                                         message("q")));
    d_env.pump();
    ASSERT_EQ("request local://t text=q", seen());

    // The script reaches the holders' prototype through the correlator it
    // got, and gives it a setter that refuses the timer.
    ASSERT_EQ("ok", run("var holders = Object.getPrototypeOf("
                        " contexts[0].correlator);"
                        "Object.defineProperty(holders, 'requestTimer',"
                        " {set(v) { throw new Error('no timers'); },"
                        "  configurable: true}); 'ok'"));
    auto refused = context("r2");
    EXPECT_EQ(0, d_network.handleRequest(service(), refused, "local://t",
                                         message("q")));
    EXPECT_EQ(1, d_env.pump());
    EXPECT_EQ("1", run("seen.length"));
    EXPECT_EQ(1, scriptService()->numContexts());
    EXPECT_TRUE(refused->correlator().isUnset());
    EXPECT_EQ("r2 close", d_log.text());
    EXPECT_EQ((std::vector<std::string>{k_FAILED}),
              logged(kivl_Severity::e_WARN));

    // Without the setter the next request gets its timer again.
    ASSERT_EQ("true", run("delete holders.requestTimer"));
    EXPECT_EQ(0, d_network.handleRequest(service(), context("r3"), "local://t",
                                         message("q")));
    d_env.pump();
    EXPECT_EQ("request local://t text=q true",
              run("seen[1] + ' ' + contexts[1].correlator.requestTimer"
                  ".isRunning()"));
    EXPECT_EQ("r2 close", d_log.text());

    // An engine that makes no holder object at all.
    kemd::ManagedDatum implementation;
    ASSERT_EQ(0, d_env.run(&implementation, nullptr, "impl"));
    RefusingEngine engine(&d_env.engine());
    gaxhud::ScriptService direct(
        &engine, zuku::DatumUtil::scriptObject(implementation.datum()),
        &d_env.dispatcher(), &d_env.objectFactory(), true);
    direct.addUrl("local://d");
    engine.refuseObjects(true);
    EXPECT_EQ(0, d_network.handleRequest(
                     kyrma::SharedPtrUtil::unowned<hudp::Service>(&direct),
                     context("r4"), "local://d", message("q")));
    EXPECT_EQ(1, d_env.pump());
    EXPECT_EQ("2", run("seen.length"));
    EXPECT_EQ(0, direct.numContexts());
    EXPECT_EQ("r2 close\nr4 close", d_log.text());
    EXPECT_EQ((std::vector<std::string>{k_FAILED, k_FAILED}),
              logged(kivl_Severity::e_WARN));
    direct.dispose();
}

TEST_F(ScriptServiceTest, AnUnconvertibleMessageGivesNull)
{
    // An object factory without a Blob class cannot convert payloads.
    zuki::ObjectFactory bare(&d_env.engine());
    ASSERT_EQ("ok", run("var handled = null; var lone = {"
                        " handleRequest(c, u, m) { handled = [u, m]; } }; 'ok'"));
    kemd::ManagedDatum value;
    ASSERT_EQ(0, d_env.run(&value, nullptr, "lone"));
    gaxhud::ScriptService direct(
        &d_env.engine(), zuku::DatumUtil::scriptObject(value.datum()),
        &d_env.dispatcher(), &bare, false);
    direct.addUrl("local://lone");
    auto request = context("r1");
    EXPECT_EQ(0, direct.handleRequest(kyrma::SharedPtrUtil::toManaged(
                                          std::shared_ptr<hudp::RequestContext>(
                                              request)),
                                      "local://lone/a", message("q")));
    d_env.pump();
    EXPECT_EQ("local://lone/a,", run("String(handled)"));
    EXPECT_EQ("true", run("handled[1] === null"));
    EXPECT_EQ(0u, logged(kivl_Severity::e_ERROR)
                      .at(0)
                      .find("MessageUtil::toDatum failed: "));
    direct.dispose();
    EXPECT_EQ("r1 close", d_log.text());
}

TEST_F(ScriptServiceTest, CollectionForgetsDroppedContextsAndKeepsSessions)
{
    // Handlers that keep nothing: the service keeps the sessions, the
    // request contexts go with the collector.
    ASSERT_EQ("ok", run("var count = 0; var svc = factory.create({"
                        " openSession(u, s) { s.correlator = {tag: 1}; },"
                        " handleRequest(c, u, m) { ++count; },"
                        " sessionClosed(s) { seen.push('closed ' +"
                        "   s.correlator.tag); },"
                        " requestCanceled(c) {} });"
                        "err(() => hud.registerService('local://svc', svc))"));
    d_log.clear();
    auto open    = session("n1");
    auto dropped = context("r1");
    EXPECT_EQ(0, d_network.openSession(service(), "local://svc", open));
    EXPECT_EQ(0, d_network.handleRequest(service(), dropped, "local://svc",
                                         message("q")));
    d_env.pump();
    EXPECT_EQ(1, scriptService()->numContexts());

    d_env.collectGarbage();
    // The unanswered request is closed by its collected context.
    EXPECT_EQ(0, scriptService()->numContexts());
    EXPECT_EQ("r1 close", d_log.text());
    d_network.requestCanceled(service(), dropped);
    d_env.pump();
    EXPECT_EQ((std::vector<std::string>{
                  "Dropping request canceled event for expired context."}),
              logged(kivl_Severity::e_WARN));

    // The session object and its correlator object lived on.
    EXPECT_EQ(1, scriptService()->numSessions());
    d_network.sessionClosed(service(), open);
    d_env.pump();
    EXPECT_EQ("closed 1", seen());
}

}  // namespace
