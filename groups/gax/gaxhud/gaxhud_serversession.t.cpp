/*
 * The tests drive the session adapter from script and check three sides of each call: the string
 * the script evaluates to, the text in the log given to the native test session, and the
 * listener's call count. The script function makeSession wraps a new native session in an adapter
 * and returns it as a script object. The fixture keeps its own share of the latest native session,
 * so a test can look behind the script object.
 */
#include <gaxhud_serversession.h>

#include <gaxhud_testinterface.h>

#include <gaxm_scriptenvironmenttestutil.h>

#include <zuki_factoryutil.h>
#include <zukp_engine.h>
#include <zukp_scriptobject.h>
#include <zukt_callargs.h>
#include <zukt_callcontext.h>
#include <zuku_callutil.h>

#include <kyrma_managedptr.h>
#include <kyrma_sharedptrutil.h>

#include <zu3u_v8testenvironment.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

typedef kyrma::ManagedPtr<zukp::ScriptObject> ObjectPtr;

// Detaches itself, as the script service does.
struct DetachingListener : gaxhud::ServerSessionListener {
    void serverSessionClosed(gaxhud::ServerSession *session) override
    {
        ++d_calls;
        // Once detached, the adapter has nobody left to tell, so three closes in a row leave
        // `d_calls` at 1.
        session->setListener(nullptr);
    }
    int d_calls = 0;
};

class ServerSessionTest : public ::testing::Test {
  protected:
    ServerSessionTest()
    {
        // The function captures the fixture, so it must not be called after the fixture is gone.
        d_make = d_env.engine().anonymousFunction(zukt::NativeFunction(
            [this](zukp::ScriptObject *, zukt::CallContext *context,
                   const zukt::CallArgs &arguments) {
                return zuku::CallUtil::invokeFunction(
                    [this](std::string_view name) { return make(name); },
                    context, arguments);
            }));
        d_env.setGlobal("makeSession", d_make.get());
        // `err` turns a throw into a value and keeps just the first line of the message, so
        // expectations need not spell out what follows it. `msg` builds a message with one text
        // payload.
        EXPECT_EQ("ready",
                  run("function blob(t) { var b = kernel.Blob();"
                      " b.setFromText(t); return b; }"
                      "function err(f) { try { f(); return 'ok'; } catch (e) {"
                      " return e.message.split('\\n')[0]; } }"
                      "function msg(t) { return {options: [], payload: [{type:"
                      " 'text', data: blob(t)}]}; } 'ready'"));
    }

    // Every call replaces `d_native` and `d_adapter_p`, so they refer to the session made last.
    ObjectPtr make(std::string_view name)
    {
        d_native = std::make_shared<gaxhud::TestServerSession>(&d_log, name);
        auto adapter = kyrma::ManagedPtrUtil::make<gaxhud::ServerSession>(
            nullptr, &d_env.engine(),
            kyrma::SharedPtrUtil::toManaged(
                std::shared_ptr<hudp::ServerSession>(d_native)),
            &d_listener);
        // Taken before the move below, which leaves `adapter` empty.
        d_adapter_p = adapter.get();
        return zuki::FactoryUtil::create(&d_env.engine(), std::move(adapter));
    }

    std::string run(const std::string &source) { return d_env.evaluate(source); }

    gaxhud::TestNetworkLog                     d_log;
    DetachingListener                          d_listener;
    std::shared_ptr<gaxhud::TestServerSession> d_native;
    // Members are destroyed in reverse order, so the environment goes before the listener and the
    // log that adapters and native sessions point to.
    gaxm::ScriptEnvironmentTestUtil            d_env;
    ObjectPtr                                  d_make;
    gaxhud::ServerSession                     *d_adapter_p = nullptr;
};

TEST_F(ServerSessionTest, HasItsMembers)
{
    EXPECT_EQ("close,correlator,isClosed,sendMessage",
              run("var s = makeSession('n1');"
                  "Object.getOwnPropertyNames(Object.getPrototypeOf(s))"
                  ".filter(n => n !== 'constructor').sort().join()"));
}

TEST_F(ServerSessionTest, ClosesWithOrWithoutAMessageTellingTheServiceOnce)
{
    EXPECT_EQ("false ok true", run("var s = makeSession('n1'); s.isClosed() +"
                                   " ' ' + err(() => s.close()) + ' ' +"
                                   " s.isClosed()"));
    // An undefined argument counts as no message and logs a bare close, while a record with empty
    // lists is passed on and logs `o[] p[]`.
    EXPECT_EQ("ok", run("err(() => s.close(undefined))"));
    EXPECT_EQ("ok", run("err(() => s.close({options: [], payload: []}))"));
    EXPECT_EQ("n1 close\nn1 close\nn1 close o[] p[]", d_log.text());
    EXPECT_EQ(1, d_listener.d_calls);
    // Closing does not dispose: the members still work.
    EXPECT_EQ("ok", run("err(() => s.sendMessage(msg('after')))"));
}

TEST_F(ServerSessionTest, SendsMessagesAndRefusesMalformedOnes)
{
    EXPECT_EQ("ok", run("var s = makeSession('n1');"
                        "err(() => s.sendMessage(msg('hello')))"));
    EXPECT_EQ("Expected: map but received: null from arguments[0]",
              run("err(() => s.sendMessage(null))"));
    EXPECT_EQ("Expected: map but received: int from arguments[0]",
              run("err(() => s.close(5))"));
    // The refused calls left no line: null never became a message, and close(5) failed before the
    // session was closed.
    EXPECT_EQ("n1 message o[] p[text=hello]", d_log.text());
    EXPECT_EQ(0, d_listener.d_calls);
}

TEST_F(ServerSessionTest, CorrelatorKeepsItsObjectAlive)
{
    EXPECT_EQ("true 12", run("var s = makeSession('n1');"
                             "(s.correlator === undefined) + ' ' +"
                             " (s.correlator = 12, s.correlator)"));
    EXPECT_EQ("Type Error: expected 'integer or object', but received "
              "'string'",
              run("err(() => { s.correlator = 'abc'; })"));
    // The refused assignment left the earlier value in place.
    EXPECT_EQ("12", run("s.correlator"));

    ASSERT_EQ("true", run("var o = {}; s.correlator = o; s.correlator === o"));
    bool      collected = false;
    // Watches the object the native session holds as its correlator, without keeping it alive; the
    // callback runs when it is collected.
    ObjectPtr watch     = d_env.engine().makeWeakReference(
        static_cast<zukp::ScriptObject *>(
            d_native->correlator().object().get()),
        [&collected] { collected = true; });
    // With `o` gone, the session's correlator is the last thing holding the object.
    ASSERT_EQ("ok", run("o = undefined; 'ok'"));
    d_env.collectGarbage();
    EXPECT_FALSE(collected);
    // `d_native` still exists here, so the collection below shows that the native session alone
    // does not keep the object alive.
    ASSERT_EQ("ok", run("s = undefined; 'ok'"));
    d_env.collectGarbage();
    EXPECT_TRUE(collected);
    // Collection neither closed the session nor told the service.
    EXPECT_EQ("", d_log.text());
    EXPECT_EQ(0, d_listener.d_calls);
    watch.reset();
}

}  // namespace
