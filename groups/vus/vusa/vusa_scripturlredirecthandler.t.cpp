#include <vusa_scripturlredirecthandler.h>

#include <vusa_urlloadingtest.t.h>

#include <gaxm_scriptenvironmenttestutil.h>

#include <zuki_factoryutil.h>
#include <zukp_scriptobject.h>

#include <kyrma_managedptr.h>

#include <zu3u_v8testenvironment.h>

#include <gtest/gtest.h>

#include <string>

namespace {

using vusa_test::Log;
using vusa_test::RecordingRedirectHandler;

// A handler object of `env` over a recording handler writing to `log`,
// as the script global "h"; returns the adapter.
vusa::ScriptUrlRedirectHandler *makeRedirectHandlerObject(gaxm::ScriptEnvironmentTestUtil *env, Log *log)
{
    auto adapter = kyrma::ManagedPtrUtil::make<vusa::ScriptUrlRedirectHandler>(
        nullptr, &env->engine(),
        kyrma::ManagedPtr<vusp::UrlRedirectHandler>(
            kyrma::ManagedPtrUtil::make<RecordingRedirectHandler>(nullptr, log)),
        nullptr);
    vusa::ScriptUrlRedirectHandler       *raw    = adapter.get();
    kyrma::ManagedPtr<zukp::ScriptObject> object =
        zuki::FactoryUtil::create(&env->engine(), std::move(adapter));
    env->setGlobal("h", object.get());
    return raw;
}

TEST(ScriptUrlRedirectHandlerTest, EveryAnswerIsForwarded)
{
    struct Case {
        const char *script;
        Log         forwarded;   // before the collection's "destroyed"
    };
    const Case cases[] = {
        {"h.redirectTo('http://a/1')", {"redirectTo http://a/1"}},
        {"h.redirectTo('http://a/1'); h.redirectTo('http://a/2')",
         {"redirectTo http://a/1", "redirectTo http://a/2"}},
        {"h.redirectTo('http://a/1'); h.fail()", {"redirectTo http://a/1", "fail"}},
        {"h.fail(); h.fail()", {"fail", "fail"}},
    };
    for (const Case &c : cases) {
        Log                             log;   // outlives the engine
        gaxm::ScriptEnvironmentTestUtil env;
        vusa::ScriptUrlRedirectHandler *handler = makeRedirectHandlerObject(&env, &log);
        EXPECT_FALSE(handler->isAnswered());
        EXPECT_EQ("[nil]", env.evaluate(std::string(c.script) + "; null")) << c.script;
        EXPECT_EQ(c.forwarded, log) << c.script;
        EXPECT_TRUE(handler->isAnswered());

        // Answered: the collection adds no refusal.
        EXPECT_EQ("1", env.evaluate("h = undefined; 1"));
        env.collectGarbage();
        Log expected = c.forwarded;
        expected.push_back("destroyed");
        EXPECT_EQ(expected, log) << c.script;
    }
}

TEST(ScriptUrlRedirectHandlerTest, AnUnconvertibleUrlForwardsNothing)
{
    Log                             log;   // outlives the engine
    gaxm::ScriptEnvironmentTestUtil env;
    vusa::ScriptUrlRedirectHandler *handler = makeRedirectHandlerObject(&env, &log);
    for (const char *script : {"h.redirectTo(5)", "h.redirectTo()", "h.redirectTo({})",
                               "h.fail.call({})"}) {
        const std::string outcome = env.evaluate(script);
        EXPECT_EQ(0u, outcome.find("error ")) << script << " -> " << outcome;
    }
    EXPECT_TRUE(log.empty());
    EXPECT_FALSE(handler->isAnswered());

    // Still unanswered: dropping it refuses once.
    EXPECT_EQ("1", env.evaluate("h = undefined; 1"));
    env.collectGarbage();
    EXPECT_EQ((Log{"fail", "destroyed"}), log);
}

TEST(ScriptUrlRedirectHandlerTest, UnansweredIsRefusedAtCollectionOrShutdown)
{
    {
        Log                             log;   // outlives the engine
        gaxm::ScriptEnvironmentTestUtil env;
        makeRedirectHandlerObject(&env, &log);
        env.collectGarbage();
        EXPECT_TRUE(log.empty());   // still reachable
        EXPECT_EQ("1", env.evaluate("h = undefined; 1"));
        env.collectGarbage();
        EXPECT_EQ((Log{"fail", "destroyed"}), log);
        env.collectGarbage();
        EXPECT_EQ((Log{"fail", "destroyed"}), log);
    }
    Log log;
    {
        gaxm::ScriptEnvironmentTestUtil env;
        makeRedirectHandlerObject(&env, &log);
    }
    EXPECT_EQ((Log{"fail", "destroyed"}), log);
}

TEST(ScriptUrlRedirectHandlerTest, TheHookKeepsTheHandlerAndTheObjectUsable)
{
    Log                             log;   // outlives the engine
    gaxm::ScriptEnvironmentTestUtil env;
    vusa::ScriptUrlRedirectHandler *handler = makeRedirectHandlerObject(&env, &log);
    handler->scriptObjectCollected();
    EXPECT_EQ(Log{"fail"}, log);
    EXPECT_FALSE(handler->isDisposed());
    EXPECT_EQ("[nil]", env.evaluate("h.redirectTo('http://late/')"));
    EXPECT_EQ((Log{"fail", "redirectTo http://late/"}), log);
}

TEST(ScriptUrlRedirectHandlerTest, AfterDisposeTheHookRefusesNothing)
{
    Log                             log;   // outlives the engine
    gaxm::ScriptEnvironmentTestUtil env;
    vusa::ScriptUrlRedirectHandler *handler = makeRedirectHandlerObject(&env, &log);
    handler->dispose();
    EXPECT_EQ(Log{"destroyed"}, log);
    const std::string outcome = env.evaluate("h.fail()");
    EXPECT_NE(std::string::npos, outcome.find("The object has already been garbage collected."))
        << outcome;
    EXPECT_FALSE(handler->isAnswered());
    EXPECT_EQ("1", env.evaluate("h = undefined; 1"));
    env.collectGarbage();   // unanswered, but nothing is left to refuse
    EXPECT_EQ(Log{"destroyed"}, log);
}

}  // namespace
