/*
 * Drives the event dispatcher from scripts in a test environment and checks order, lifetime,
 * disposal and error handling. Scripts queue functions through evaluate, and pump then delivers
 * the queued events and returns how many it delivered. Between these steps the tests read the
 * native object's outstanding count and self reference, which scripts cannot see. Some tests use
 * the application's own dispatcher adapter, others create one so that its lifetime can be
 * controlled.
 */
#include <gaxa_eventdispatcher.h>

#include <gaxm_scriptenvironmenttestutil.h>

#include <zu3i_engine.h>
#include <zukp_scriptobject.h>
#include <zukt_callargs.h>
#include <zukt_callcontext.h>
#include <zuku_datumutil.h>

#include <zu3u_v8testenvironment.h>

#include <gtest/gtest.h>

#include <string>

namespace {

// The outcome of the expression `script`: its value as a string, or
// "threw " and the message of the error it raised.
std::string attempt(gaxm::ScriptEnvironmentTestUtil &env,
                    const std::string               &script)
{
    // String() makes the result comparable as text whatever its type. An expression that yields
    // null gives "null", and one that raises an error with message m gives "threw m".
    return env.evaluate("(function () { try { return String(" + script
                        + "); } catch (e) { return 'threw ' + e.message; } "
                          "})()");
}

// The application's "dispatcher" adapter.
gaxa::EventDispatcher *dispatcherOf(gaxm::ScriptEnvironmentTestUtil &env)
{
    // Gives null when no interface has that name and a script object as value, or when the hosted
    // object is of another type; callers assert on it before use.
    for (const auto &entry : env.application().interfaces()) {
        if (entry.d_name == "dispatcher"
            && zuku::DatumUtil::isScriptObject(entry.d_value.datum())) {
            return dynamic_cast<gaxa::EventDispatcher *>(
                zuku::DatumUtil::scriptObject(entry.d_value.datum())
                    ->hostedObject());
        }
    }
    return nullptr;
}

// One function is queued twice around another, so the expected order "f,g,f" also shows that a
// duplicate is neither merged nor dropped.
TEST(EventDispatcherTest, EventsRunLaterInOrderAndHoldTheObject)
{
    gaxm::ScriptEnvironmentTestUtil env;
    gaxa::EventDispatcher          *dispatcher = dispatcherOf(env);
    ASSERT_NE(nullptr, dispatcher);
    EXPECT_EQ("Native$EventDispatcher",
              env.evaluate("Object.getPrototypeOf(application.dispatcher)"
                           ".constructor.name"));
    EXPECT_FALSE(dispatcher->holdsSelfReference());
    // The joined text is still empty here because the three functions are only queued; had any run
    // inside dispatchEvent, its letter would show.
    EXPECT_EQ("",
              env.evaluate("var seen = [];"
                           "var f = function () { seen.push('f'); };"
                           "application.dispatcher.dispatchEvent(f);"
                           "application.dispatcher.dispatchEvent("
                           "  function () { seen.push('g'); });"
                           "application.dispatcher.dispatchEvent(f);"
                           "seen.join()"));  // nothing inside the call
    // Two entries for f and one for the other function: duplicates count separately.
    EXPECT_EQ(3, dispatcher->numOutstandingEvents());
    EXPECT_TRUE(dispatcher->holdsSelfReference());
    EXPECT_EQ(3, env.pump());
    EXPECT_EQ("f,g,f", env.evaluate("seen.join()"));
    EXPECT_EQ(0, dispatcher->numOutstandingEvents());
    EXPECT_FALSE(dispatcher->holdsSelfReference());
}

// The order of steps matters: the native handle goes at the end of the inner scope and the
// script's global is set to null, so at the first collection just the self reference is left to
// hold the object.
TEST(EventDispatcherTest, TemporaryReferenceSurvivesACollection)
{
    gaxm::ScriptEnvironmentTestUtil env;
    bool                            collected = false;
    kyrma::ManagedPtr<zukp::ScriptObject> watch;
    {
        kyrma::ManagedPtr<zukp::ScriptObject> object =
            gaxa::EventDispatcher::create(&env.engine(), nullptr,
                                          &env.dispatcher(), nullptr);
        // A weak reference does not keep the object alive; its callback sets the flag that tells
        // the test when the collector has taken it.
        watch = env.engine().makeWeakReference(object.get(),
                                               [&] { collected = true; });
        env.setGlobal("d", object.get());
    }
    // Only the queued event keeps the dispatcher and its function alive.
    env.evaluate("var ran = 0; d.dispatchEvent(function () { ++ran; });"
                 "d = null;");
    env.collectGarbage();
    EXPECT_FALSE(collected);
    EXPECT_EQ(1, env.pump());
    EXPECT_EQ("1", env.evaluate("ran"));
    // Idle again: the object goes with the next collection.
    env.collectGarbage();
    // Running the only event emptied the multiset and released the self reference, so nothing
    // holds the object any more.
    EXPECT_TRUE(collected);
}

// Each step requeues itself while its own entry is still recorded, so the multiset goes from one
// entry to two and back to one, and is not empty until the fifth step ends.
TEST(EventDispatcherTest, SelfRequeueingChain)
{
    gaxm::ScriptEnvironmentTestUtil env;
    gaxa::EventDispatcher          *dispatcher = dispatcherOf(env);
    ASSERT_NE(nullptr, dispatcher);
    // Lets the script sample the native flag from inside a running event, a moment the test code
    // itself cannot observe between pumps.
    kyrma::ManagedPtr<zukp::ScriptObject> held =
        env.engine().anonymousFunction(
            zukt::NativeFunction([dispatcher](zukp::ScriptObject *,
                                              zukt::CallContext *,
                                              const zukt::CallArgs &) {
                return kemd::Datum::createBoolean(
                                        dispatcher->holdsSelfReference());
            }));
    env.setGlobal("held", held.get());
    env.evaluate("var d = application.dispatcher, n = 0, holds = [];"
                 "var step = function () {"
                 "  holds.push(held());"
                 "  if (++n < 5) d.dispatchEvent(step);"
                 "};"
                 "d.dispatchEvent(step)");
    // One pump delivers all five, including the four queued while it was already running.
    EXPECT_EQ(5, env.pump());
    EXPECT_EQ("true,true,true,true,true", env.evaluate("holds.join()"));
    EXPECT_FALSE(dispatcher->holdsSelfReference());
}

TEST(EventDispatcherTest, DisposeInsideACallbackAndPendingEventsDropped)
{
    gaxm::ScriptEnvironmentTestUtil env;
    kyrma::ManagedPtr<zukp::ScriptObject> object =
        gaxa::EventDispatcher::create(&env.engine(), nullptr,
                                      &env.dispatcher(), nullptr);
    auto *dispatcher =
        dynamic_cast<gaxa::EventDispatcher *>(object->hostedObject());
    ASSERT_NE(nullptr, dispatcher);
    env.setGlobal("d", object.get());
    // The name disposeIt is looked up when the function runs, so it may be defined after the
    // events are queued but must exist before the pump.
    env.evaluate("var seen = [];"
                 "d.dispatchEvent(function () { seen.push('a'); disposeIt(); });"
                 "d.dispatchEvent(function () { seen.push('b'); });");
    // The script cannot dispose it; the test does, from inside the first
    // event, through a function the engine calls back.
    kyrma::ManagedPtr<zukp::ScriptObject> disposeIt =
        env.engine().anonymousFunction(
            zukt::NativeFunction([dispatcher](zukp::ScriptObject *,
                                              zukt::CallContext *,
                                              const zukt::CallArgs &) {
                dispatcher->dispose();
                return kemd::Datum::createNull();
            }));
    env.setGlobal("disposeIt", disposeIt.get());
    EXPECT_EQ(2, env.pump());  // the second is delivered and dropped
    EXPECT_EQ("a", env.evaluate("seen.join()"));
    EXPECT_EQ(0, dispatcher->numOutstandingEvents());
    EXPECT_FALSE(dispatcher->holdsSelfReference());
    // The error comes from the script binding, before the method's own check for a disposed
    // object, which would return silently.
    EXPECT_EQ("threw The object has already been garbage collected.",
              attempt(env, "d.dispatchEvent(function () {})"));
}

TEST(EventDispatcherTest, NonFunctionsAndThrowingFunctionsStillCountAsDone)
{
    gaxm::ScriptEnvironmentTestUtil env;
    gaxa::EventDispatcher          *dispatcher = dispatcherOf(env);
    ASSERT_NE(nullptr, dispatcher);
    // An empty object passes the argument check and is queued although it cannot be called. A
    // number or a missing argument fails the check, so the method is not entered.
    const struct {
        const char *d_script;
        const char *d_expected;
    } cases[] = {
        {"application.dispatcher.dispatchEvent({})", "null"},
        {"application.dispatcher.dispatchEvent("
         "function () { throw new Error('x'); })",
         "null"},
        {"application.dispatcher.dispatchEvent(3)",
         "threw Type Error: expected 'object', but received 'integer' from "
         "arguments[0]"},
        {"application.dispatcher.dispatchEvent()",
         "threw Type Error: expected 'object', but received 'undefined' "
         "from arguments[0]"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c.d_expected, attempt(env, c.d_script)) << c.d_script;
    }
    // Of the four cases just the first two were queued; the two that raised type errors left no
    // entry behind.
    EXPECT_EQ(2, dispatcher->numOutstandingEvents());
    EXPECT_EQ(2, env.pump());
    EXPECT_EQ(0, dispatcher->numOutstandingEvents());
    EXPECT_FALSE(dispatcher->holdsSelfReference());
}

}  // namespace
