/*
 * Runs the script class on a real engine and forces collections to see when `get` turns to
 * undefined. The base fixture publishes the constructor for scripts; the callback fixture instead
 * hosts a native reference as `w`, since the dispatcher has no script method. Its
 * `QueueDispatcher` holds events until `runAll`, which lets a test look at, or change, the
 * reference between the collection and the deferred call. The last test ends an engine of its own.
 */
#include <zuki_weakreference.h>

#include <zuki_factoryutil.h>

#include <zu3i_engine.h>
#include <zu3u_v8testenvironment.h>
#include <zu3u_v8testutil.h>

#include <zukp_scriptobject.h>
#include <zukt_callcontext.h>
#include <zukt_scriptvalue.h>
#include <zuku_typenameutil.h>

#include <mefp_eventdispatcher.h>

#include <kivl_loggermanager.h>
#include <kivl_loggermanagerconfiguration.h>
#include <kivl_severity.h>
#include <kivl_testobserver.h>

#include <kemma_localsequentialallocator.h>
#include <kyrma_testallocator.h>

#include <gtest/gtest.h>
#include <v8.h>

#include <deque>
#include <string>

namespace {

using zu3u::V8TestUtil;

// Queues events until the test runs them.
struct QueueDispatcher : mefp::EventDispatcher {
    // Stores a copy, since the event has to outlast the call that passed it in.
    void dispatch(const Event &event) override { queue.push_back(event); }
    void runAll()
    {
        while (!queue.empty()) {
            // Copied and popped before it runs, so an event may queue another; the loop then runs
            // that one too.
            Event event = queue.front();
            queue.pop_front();
            event();
        }
    }
    std::deque<Event> queue;
};

class WeakReferenceTest : public ::testing::Test {
  protected:
    WeakReferenceTest()
    : d_isolate(V8TestUtil::isolate())
    , d_scope(d_isolate)
    {
    }

    // Publishes the class's constructor as the global "WeakReference".
    void publish()
    {
        // The class name passed here is the one that shows up in the error for a wrong `this`.
        zukp::ScriptObject *constructor = zuki::FactoryUtil::createConstructor(
            &d_engine, &zuki::WeakReference::create,
            &zuki::WeakReference::blueprint,
            zuku::TypeNameUtil::name<zuki::WeakReference>(), &d_allocator);
        ASSERT_TRUE(constructor);
        run("WeakReference", constructor, "0");
    }

    std::string run(const char *name, zukp::ScriptObject *object,
                    const std::string &source)
    {
        v8::HandleScope scope(d_isolate);
        return V8TestUtil::runToText(d_engine.context(), name, object,
                                     source);
    }

    std::string run(const std::string &source)
    {
        // Closing this scope releases the script's local handles. Left in `d_scope`, they would
        // keep a target reachable for the whole test and no collection could clear the reference.
        v8::HandleScope scope(d_isolate);
        return V8TestUtil::runToText(d_engine.context(), source);
    }

    v8::Isolate         *d_isolate;
    v8::HandleScope      d_scope;
    kyrma::TestAllocator d_allocator;
    zu3i::Engine         d_engine;
};

TEST_F(WeakReferenceTest, GetGivesTheTargetUntilItIsCollected)
{
    publish();
    EXPECT_EQ("true", run("var w = new WeakReference(); w.get() === undefined"));
    EXPECT_EQ("true", run("var t = {a: 1}; w.set(t); w.get() === t"));
    EXPECT_EQ("1", run("w.get().a"));
    // Drops the last strong reference to the target. The trailing 0 makes the script's result a
    // number instead of an object.
    run("t = null; 0");
    V8TestUtil::collectGarbage();
    EXPECT_EQ("true", run("w.get() === undefined"));

    // A target only the reference knows of is collected.
    run("w.set([1, 2]); 0");
    V8TestUtil::collectGarbage();
    EXPECT_EQ("true", run("w.get() === undefined"));

    // Functions are targets too.
    EXPECT_EQ("3", run("var f = function () { return 3; }; w.set(f);"
                       "w.get()()"));
}

TEST_F(WeakReferenceTest, ASecondSetDisarmsTheFirstTarget)
{
    publish();
    EXPECT_EQ("true", run("var w = new WeakReference(); var a = {}, b = {};"
                          "w.set(a); w.set(b); w.get() === b"));
    // With `a` unreachable its collection would empty the reference if the first handle were still
    // armed.
    run("a = null; 0");
    V8TestUtil::collectGarbage();
    EXPECT_EQ("true", run("w.get() === b"))
        << "the first target's collection does not reach the reference";
}

TEST_F(WeakReferenceTest, AFailedSetLeavesTheEarlierTarget)
{
    publish();
    run("var w = new WeakReference(); var t = {}; w.set(t); 0");
    // The first five have a bad target; the last two have a good target and a bad callback, and
    // must not store that target either.
    const char *refused[] = {"w.set()", "w.set(undefined)", "w.set(null)",
                             "w.set(5)", "w.set('text')",
                             "w.set({}, 'not a function')", "w.set({}, 7)"};
    for (const char *call : refused) {
        std::string result = run(call);
        // Just the start is compared, as the rest of the message depends on the argument.
        EXPECT_EQ(0u, result.find("threw Error: Type Error: expected "
                                  "'object'"))
            << call << ": " << result;
        EXPECT_EQ("true", run("w.get() === t")) << call;
    }
    // The first `set` does replace the target; the second puts `t` back.
    EXPECT_EQ("true", run("w.set({}, null); w.set(t, undefined);"
                          "w.get() === t"))
        << "null and undefined mean no callback";
    // `get` is called on a plain object, so the binding must refuse it before any native method
    // runs.
    EXPECT_EQ("threw Error: Type Error: expected 'zuki::WeakReference', but "
              "received 'bad 'this' argument' from thisArgument",
              run("w.get.call({})"));
}

TEST_F(WeakReferenceTest, TheCallbackIsIgnoredWithoutADispatcher)
{
    publish();
    run("var cleared = 0; var w = new WeakReference();"
        "w.set({}, function () { ++cleared; }); 0");
    V8TestUtil::collectGarbage();
    EXPECT_EQ("true 0", run("(w.get() === undefined) + ' ' + cleared"));
}

// A reference hosted by the engine, given a dispatcher.
class WeakReferenceCallbackTest : public WeakReferenceTest {
  protected:
    // The observer is declared before the manager, which is built over it and delivers the logged
    // records to it.
    WeakReferenceCallbackTest()
    : d_manager(&d_observer, kivl_LoggerManagerConfiguration())
    {
        kyrma::ManagedPtr<zuki::WeakReference> native =
            kyrma::ManagedPtrUtil::make<zuki::WeakReference>(
                &d_allocator, &d_engine, &d_allocator);
        // Kept as a plain pointer before ownership moves to `d_object`, which keeps it valid for
        // the test.
        d_native = native.get();
        d_native->setDispatcher(&d_queue);
        d_object = zuki::FactoryUtil::create(&d_engine, std::move(native));
        run("w", d_object.get(), "0");
    }

    // `d_object` comes last and so goes first, while the queue its reference points to still
    // exists.
    kivl_TestObserver                     d_observer;
    kivl_LoggerManager                    d_manager;
    QueueDispatcher                       d_queue;
    zuki::WeakReference                  *d_native;
    kyrma::ManagedPtr<zukp::ScriptObject> d_object;
};

TEST_F(WeakReferenceCallbackTest, WithADispatcherTheCallbackRunsOnceLater)
{
    run("var cleared = 0;"
        "w.set({}, function () { ++cleared; }); 0");
    // Stored because a dispatcher was set in the fixture; without one it would be null.
    ASSERT_NE(nullptr, d_native->callback());
    std::pmr::vector<zukp::ScriptObject *> references;
    d_native->getReferences(&references);
    // One entry, the callback: the target is not reported, or it would never be collected.
    EXPECT_EQ(1u, references.size()) << "the callback is kept alive";

    V8TestUtil::collectGarbage();
    EXPECT_EQ("true 0", run("(w.get() === undefined) + ' ' + cleared"))
        << "deferred: scripts cannot run during the collection";
    ASSERT_EQ(1u, d_queue.queue.size());
    // Collection has emptied the target and the callback is unchanged, so the queued call passes
    // its check and `cleared` becomes 1.
    d_queue.runAll();
    EXPECT_EQ("1", run("cleared"));
    EXPECT_EQ(nullptr, d_native->callback()) << "at most once";

    // A new target set before the deferred call runs cancels it.
    run("w.set({}, function () { ++cleared; }); 0");
    V8TestUtil::collectGarbage();
    // This `set` gives no callback, which nulls the stored one and fills the target. The event
    // already queued fails its check, so `cleared` stays 1.
    run("var keep = {}; w.set(keep); 0");
    d_queue.runAll();
    EXPECT_EQ("1", run("cleared"));
}

TEST_F(WeakReferenceCallbackTest, AThrowingCallbackIsLogged)
{
    run("w.set({}, function () { throw new Error('no way'); }); 0");
    V8TestUtil::collectGarbage();
    d_queue.runAll();
    std::vector<std::string> messages = d_observer.messages();
    ASSERT_EQ(1u, messages.size());
    // The message is the engine's text of the script error.
    EXPECT_EQ(0u, messages[0].find("Error clearing WeakReference: "))
        << messages[0];
    // Searched for anywhere after the prefix, because the engine may put text of its own around
    // the script's message.
    EXPECT_NE(std::string::npos, messages[0].find("Error: no way"))
        << messages[0];
    EXPECT_EQ(kivl_Severity::e_ERROR, d_observer.publication(0).severity);
    // A callback that throws is used up like one that succeeds.
    EXPECT_EQ(nullptr, d_native->callback());
}

TEST_F(WeakReferenceTest, ShutdownReportsLiveReferences)
{
    zuki::WeakReference *reference = nullptr;
    kemma::LocalSequentialAllocator<256> arena;
    zukt::CallContext                    context(&arena);
    // Held by pointer so that the test can end it at a chosen moment. The reference belongs to
    // `native` and not to a script object, so it is still there to be asked afterwards.
    auto engine = std::make_unique<zu3i::Engine>();
    kyrma::ManagedPtr<zuki::WeakReference> native =
        kyrma::ManagedPtrUtil::make<zuki::WeakReference>(nullptr, engine.get());
    reference = native.get();
    {
        v8::HandleScope scope(d_isolate);
        // The strong handle and the scope both end with this block, which leaves the object
        // unreachable but not yet collected.
        kyrma::ManagedPtr<zukp::ScriptObject> target = engine->newObject();
        reference->set(target.get(), std::nullopt);
        EXPECT_TRUE(zukt::ScriptValue::isScriptObject(reference->get(&context)));
    }
    engine.reset();  // no collection ran: the target is still alive
    // Works without the engine: the shutdown has reset the target, so `get` returns undefined at
    // once.
    EXPECT_TRUE(zukt::ScriptValue::isUndefined(reference->get(&context)))
        << "the shutdown reached the reference";
}

}  // close unnamed namespace
