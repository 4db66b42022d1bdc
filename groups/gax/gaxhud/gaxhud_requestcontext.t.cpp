/*
 * Drives the request-context adapter from real script and checks three things: what reaches the
 * network, what the listener hears and what the garbage collector may free. Script calls
 * makeContext(name), which lands in the fixture's make and wraps a new test network context in an
 * adapter. The network context writes its traffic to d_log and the listener writes its
 * notifications to d_calls, so a test compares both after running a snippet. Script variables
 * persist between run calls within a test, and later snippets rely on that.
 */
#include <gaxhud_requestcontext.h>

#include <gaxhud_testinterface.h>

#include <gaxm_scriptenvironmenttestutil.h>

#include <hudt_correlator.h>

#include <zuki_factoryutil.h>
#include <zukp_engine.h>
#include <zukp_scriptobject.h>
#include <zukt_callargs.h>
#include <zukt_callcontext.h>
#include <zuku_callutil.h>
#include <zuku_datumutil.h>

#include <kyrma_managedptr.h>
#include <kyrma_sharedptrutil.h>

#include <zu3u_v8testenvironment.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

typedef kyrma::ManagedPtr<zukp::ScriptObject> ObjectPtr;

// Records what it is told; detaches itself only when asked to, so that a
// test sees every notification an attached listener gets.
struct RecordingListener : gaxhud::RequestContextListener {
    void contextClosed(gaxhud::RequestContext *context) override
    {
        d_calls.push_back("closed");
        detach(context);
    }
    void finalResponseSent(gaxhud::RequestContext *context) override
    {
        d_calls.push_back("final");
        detach(context);
    }
    // Clears the adapter's listener pointer from inside the notification itself, which the adapter
    // allows because it does not use the pointer again after the call.
    void detach(gaxhud::RequestContext *context)
    {
        if (d_detach) {
            context->setListener(nullptr);
        }
    }
    std::vector<std::string> d_calls;
    bool                     d_detach = false;
};

// err turns a call into text: 'ok' when it returns, otherwise the first line of the exception's
// message. msg('p0') builds a message that the log shows as "o[o=x] p[text=p0]". The closing
// 'ready' is the value of the whole script, so the fixture can tell that the prelude ran to its
// end.
const char k_CONTEXT_PRELUDE[] =
    "function blob(t) { var b = kernel.Blob(); b.setFromText(t); return b; }"
    "function err(f) { try { f(); return 'ok'; } catch (e) {"
    " return e.message.split('\\n')[0]; } }"
    "function msg(t) { return {options: [{type: 'o', data: blob('x')}],"
    " payload: [{type: 'text', data: blob(t)}]}; }"
    "'ready'";

class RequestContextTest : public ::testing::Test {
  protected:
    RequestContextTest()
    {
        // The function captures this, so it must not be called once the fixture is gone.
        // invokeFunction converts the script argument to the name that make takes.
        d_make = d_env.engine().anonymousFunction(zukt::NativeFunction(
            [this](zukp::ScriptObject *, zukt::CallContext *context,
                   const zukt::CallArgs &arguments) {
                return zuku::CallUtil::invokeFunction(
                    [this](std::string_view name) { return make(name); },
                    context, arguments);
            }));
        d_env.setGlobal("makeContext", d_make.get());
        EXPECT_EQ("ready", d_env.evaluate(k_CONTEXT_PRELUDE));
    }

    // A context over a new network context named `name`, whose session
    // factory answers `d_sessionValue` and counts its calls.
    ObjectPtr make(std::string_view name)
    {
        // Each call replaces d_native and d_adapter_p, so they describe the latest context only. A
        // test that needs an earlier one must save it first.
        d_native = std::make_shared<gaxhud::TestRequestContext>(&d_log, name);
        auto adapter = kyrma::ManagedPtrUtil::make<gaxhud::RequestContext>(
            nullptr, &d_env.engine(),
            kyrma::SharedPtrUtil::toManaged(
                std::shared_ptr<hudp::RequestContext>(d_native)),
            [this](hudp::ServerSession *) {
                // Reads d_sessionValue when the session is asked for, not when the context is
                // made, so a test can change the answer for an existing context.
                ++d_sessionCalls;
                return d_sessionValue;
            },
            &d_listener);
        // A plain pointer, taken before the adapter is moved away. It is valid only while the
        // script object that owns the adapter lives.
        d_adapter_p = adapter.get();
        return zuki::FactoryUtil::create(&d_env.engine(), std::move(adapter));
    }

    std::string run(const std::string &source) { return d_env.evaluate(source); }

    // Declaration order matters: members are destroyed in reverse, so the function handle goes
    // before the engine, and the engine before the log, listener and session state that adapters
    // may still use while it shuts down.
    gaxhud::TestNetworkLog                      d_log;
    RecordingListener                           d_listener;
    std::shared_ptr<gaxhud::TestRequestContext> d_native;
    kemd::Datum d_sessionValue = kemd::Datum::createNull();
    int         d_sessionCalls = 0;
    gaxm::ScriptEnvironmentTestUtil             d_env;
    ObjectPtr                                   d_make;
    gaxhud::RequestContext                     *d_adapter_p = nullptr;
};

TEST_F(RequestContextTest, HasItsMembers)
{
    // Sorting makes the check independent of the order in which blueprint adds the members.
    EXPECT_EQ("close,correlator,isCanceled,sendResponse,session",
              run("var c = makeContext('r1');"
                  "Object.getOwnPropertyNames(Object.getPrototypeOf(c))"
                  ".filter(n => n !== 'constructor').sort().join()"));
}

TEST_F(RequestContextTest, PartialResponsesThenOneFinal)
{
    EXPECT_EQ("ok", run("var c = makeContext('r1'); err(() => {"
                        " for (var i = 0; i < 3; ++i)"
                        "   c.sendResponse(msg('p' + i), false);"
                        " c.sendResponse(msg('end'), true); })"));
    EXPECT_EQ("r1 response o[o=x] p[text=p0]\n"
              "r1 response o[o=x] p[text=p1]\n"
              "r1 response o[o=x] p[text=p2]\n"
              "r1 response o[o=x] p[text=end] final",
              d_log.text());
    // Three partial responses and one final give a single notification.
    EXPECT_EQ((std::vector<std::string>{"final"}), d_listener.d_calls);
    EXPECT_TRUE(d_adapter_p->isFinished());

    // Ended: nothing more is sent, a close tells the still-attached
    // listener but sends nothing.
    EXPECT_EQ("true ok ok", run("c.isCanceled() + ' ' +"
                                " err(() => c.sendResponse(msg('late'), true))"
                                " + ' ' + err(() => c.close())"));
    // The late response adds no line, yet the adapter still reports "final" a second time, because
    // it leaves the refusal to the network context and does not check the outcome.
    EXPECT_EQ(4u, d_log.lines().size());
    EXPECT_EQ((std::vector<std::string>{"final", "final", "closed"}),
              d_listener.d_calls);

    // isFinal is required and must be a boolean.
    EXPECT_NE("ok", run("err(() => c.sendResponse(msg('x')))"));
    EXPECT_NE("ok", run("err(() => c.sendResponse(msg('x'), 1))"));
}

TEST_F(RequestContextTest, CloseEndsOnceButTellsAnAttachedListenerEachTime)
{
    EXPECT_EQ("ok ok", run("var c = makeContext('r1');"
                           "err(() => c.close()) + ' ' + err(() => c.close())"));
    // The second close finds the request already ended and is not passed on, so one line is logged
    // for two notifications.
    EXPECT_EQ("r1 close", d_log.text());
    EXPECT_EQ((std::vector<std::string>{"closed", "closed"}),
              d_listener.d_calls);

    // A listener that detaches (as the service does) hears it once.
    d_listener.d_calls.clear();
    // With detaching on, the first close of r2 clears the listener and the second has nobody to
    // tell. The log is never cleared, so r1's line is still at its start.
    d_listener.d_detach = true;
    EXPECT_EQ("ok ok", run("var d = makeContext('r2');"
                           "err(() => d.close(msg('bye'))) + ' ' +"
                           " err(() => d.close(undefined))"));
    EXPECT_EQ("r1 close\nr2 close o[o=x] p[text=bye]", d_log.text());
    EXPECT_EQ((std::vector<std::string>{"closed"}), d_listener.d_calls);
}

TEST_F(RequestContextTest, MalformedMessagesSendNothing)
{
    d_listener.d_detach = true;
    // Null is not the same as leaving the argument out: it is read as a message and refused.
    EXPECT_EQ("Expected: map but received: null from arguments[0]",
              run("var c = makeContext('r1'); err(() => c.close(null))"));
    EXPECT_EQ("Expected: array but received: undefined from "
              "arguments[0].payload",
              run("err(() => c.sendResponse({options: []}, true))"));
    // Neither refused call ended the request or told the listener, so the valid close below can
    // still go through.
    EXPECT_EQ("false", run("c.isCanceled()"));
    EXPECT_EQ("", d_log.text());
    EXPECT_TRUE(d_listener.d_calls.empty());
    // Empty arrays are a valid, empty message.
    EXPECT_EQ("ok", run("err(() => c.close({options: [], payload: []}))"));
    EXPECT_EQ("r1 close o[] p[]", d_log.text());
}

TEST_F(RequestContextTest, CanceledByTheNetwork)
{
    ASSERT_EQ("false", run("var c = makeContext('r1'); c.isCanceled()"));
    // Ends the request from the network side, without passing through the adapter.
    d_native->cancel();
    EXPECT_EQ("true ok ok", run("c.isCanceled() + ' ' +"
                                " err(() => c.sendResponse(msg('x'), false))"
                                " + ' ' + err(() => c.close())"));
    EXPECT_EQ("", d_log.text());
    // The response was partial, so only the close notifies. The adapter sees the cancellation and
    // sends no close of its own.
    EXPECT_EQ((std::vector<std::string>{"closed"}), d_listener.d_calls);
}

TEST_F(RequestContextTest, SessionIsCachedUnlessNil)
{
    // Nil is not cached: asked again next time.
    ASSERT_EQ("null null", run("var c = makeContext('r1');"
                               "String(c.session()) + ' ' + String(c.session())"));
    // Two calls, two questions to the factory.
    EXPECT_EQ(2, d_sessionCalls);

    // Undefined is kept.
    d_sessionValue = zuku::DatumUtil::undefined();
    EXPECT_EQ("true true", run("(c.session() === undefined) + ' ' +"
                               " (c.session() === undefined)"));
    // The first of these two calls asks the factory and caches undefined, the second is answered
    // from the cache: 2 + 1 = 3.
    EXPECT_EQ(3, d_sessionCalls);

    // An object is kept, and lives as long as the context does.
    ObjectPtr holder = d_env.engine().newObject();
    d_sessionValue   = zuku::DatumUtil::createScriptObject(holder.get());
    EXPECT_EQ("true", run("var e = makeContext('r2'); var s = e.session();"
                          "s === e.session()"));
    // The new context r2 has its own empty cache, so it asks once: 3 + 1 = 4.
    EXPECT_EQ(4, d_sessionCalls);
    bool      collected = false;
    // The weak handle does not keep the object alive; its callback only records that the collector
    // took it.
    ObjectPtr watch     = d_env.engine().makeWeakReference(
        holder.get(), [&collected] { collected = true; });
    // Dropping the holder, the fixture's value and the script variable s leaves the session cached
    // in e as the one remaining path to the object, reported through getReferences.
    holder.reset();
    d_sessionValue = kemd::Datum::createNull();
    ASSERT_EQ("ok", run("s = undefined; 'ok'"));
    d_env.collectGarbage();
    EXPECT_FALSE(collected);
    // Without the context nothing reports the object any more, so the next collection frees it.
    ASSERT_EQ("ok", run("e = undefined; 'ok'"));
    d_env.collectGarbage();
    EXPECT_TRUE(collected);
    watch.reset();
}

TEST_F(RequestContextTest, CorrelatorRoundTripsAndRefusesText)
{
    EXPECT_EQ("true", run("var c = makeContext('r1'); c.correlator === undefined"));
    EXPECT_EQ("7", run("c.correlator = 7; c.correlator"));
    EXPECT_EQ("Type Error: expected 'integer or object', but received "
              "'string'",
              run("err(() => { c.correlator = 'abc'; })"));
    // The refused assignment did not disturb the earlier value.
    EXPECT_EQ("7", run("c.correlator"));
    EXPECT_EQ("true", run("var o = {}; c.correlator = o; c.correlator === o"));
    // Looks at the network context directly, to show that the correlator is kept there and not in
    // the adapter.
    EXPECT_TRUE(d_native->correlator().isObject());
    EXPECT_EQ("true", run("c.correlator = undefined; c.correlator === undefined"));
    EXPECT_TRUE(d_native->correlator().isUnset());
}

TEST_F(RequestContextTest, CollectionClosesAnUnansweredRequestQuietly)
{
    // The correlator object lives while the context does.
    bool      collected = false;
    ObjectPtr watch;
    ASSERT_EQ("ok", run("var c = makeContext('r1'); c.correlator = {}; 'ok'"));
    // The object is reached through the native correlator, since the script keeps no variable for
    // it.
    watch = d_env.engine().makeWeakReference(
        static_cast<zukp::ScriptObject *>(
            d_native->correlator().object().get()),
        [&collected] { collected = true; });
    d_env.collectGarbage();
    EXPECT_FALSE(collected);

    // Making r2 below overwrites d_native, so r1's context is saved here for the final check.
    std::shared_ptr<gaxhud::TestRequestContext> first = d_native;
    ASSERT_EQ("ok", run("var d = makeContext('r2');"
                        " d.sendResponse(msg('done'), true); 'ok'"));
    // Drops the "final" that r2's answer produced, so that whatever is left at the end could come
    // only from the collection.
    d_listener.d_calls.clear();
    ASSERT_EQ("ok", run("c = undefined; d = undefined; 'ok'"));
    d_env.collectGarbage();
    EXPECT_TRUE(collected);
    // r1 was closed, r2 (answered) was left alone; nobody was told.
    EXPECT_EQ("r2 response o[o=x] p[text=done] final\nr1 close", d_log.text());
    EXPECT_TRUE(first->isCanceled());
    EXPECT_TRUE(d_listener.d_calls.empty());
    watch.reset();
}

}  // namespace
