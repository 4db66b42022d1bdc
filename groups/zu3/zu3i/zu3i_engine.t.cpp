/*
 * Drives zu3i::Engine on real V8 isolates to check who keeps a script object alive, when native
 * objects hear of its death, and what remains once an engine is gone. The usual path is to make an
 * object, hold it through a strong reference, a hosted native object or a guard, drop the other
 * holders, force a collection, and then read counters or the log that Native objects write.
 * Handles matter as much as references here: a V8 handle left in an open scope keeps its target,
 * so the helpers open short scopes of their own. Many tests put the engine in an inner block,
 * because leaving that block runs the shutdown whose effects they check. The last tests repeat
 * this on separate isolates and threads.
 */
#include <zu3i_engine.h>

#include <zu3i_context.h>
#include <zu3i_jsobjectwrapper.h>
#include <zu3i_testcallcontext.h>

#include <zu3u_v8testenvironment.h>

#include <zukp_context.h>
#include <zukp_garbagecollectable.h>
#include <zukp_scriptobject.h>
#include <zuku_datumutil.h>
#include <zuku_typenameutil.h>
#include <zukt_callargs.h>
#include <zukt_callcontext.h>

#include <kivl_loggermanager.h>
#include <kivl_loggermanagerconfiguration.h>
#include <kivl_severity.h>
#include <kivl_testobserver.h>

#include <kemd_datum.h>
#include <kyrma_managedptr.h>

#include <gtest/gtest.h>
#include <v8.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <atomic>
#include <thread>
#include <vector>

// The whole file, tests too, in a namespace of its own: the test files
// of this package are compiled in batches (UNITY_TESTS), and its
// file-local names must not meet another file's.
namespace zu3i_engine_test {
namespace {

using zu3u::V8TestUtil;

// Strong and weak references share this type; which one a pointer holds depends on the engine call
// that made it. Resetting it gives the reference up.
typedef kyrma::ManagedPtr<zukp::ScriptObject> ObjectPtr;

// A native object that scripts see: it logs what the engine does to it and
// reports the script objects in `d_references` as the ones it keeps.
class Native : public zukp::GarbageCollectable {
  public:
    // The log is borrowed, and the destructor still writes to it, so it must outlive the object,
    // even one that the engine deletes at its shutdown.
    Native(std::string name, std::vector<std::string> *log)
    : d_name(std::move(name))
    , d_log(log)
    {
    }

    ~Native() override { d_log->push_back("delete " + d_name); }

    // Appends to the list instead of replacing it, so entries already there stay.
    void getReferences(std::pmr::vector<zukp::ScriptObject *> *references)
                                                                     override
    {
        references->insert(references->end(),
                           d_references.begin(),
                           d_references.end());
    }

    // Remembers the pointer, so that a test can compare it with the one hostObject returned.
    void setScriptObject(zukp::ScriptObject *object) override
    {
        d_scriptObject = object;
    }

    // Logs before running the hook, so whatever the hook causes comes later in the log. The test
    // for an empty hook is needed because calling an empty std::function throws.
    void scriptObjectCollected() override
    {
        d_log->push_back("collected " + d_name);
        if (d_onCollected) {
            d_onCollected();
        }
    }

    std::string                       d_name;
    std::vector<std::string>         *d_log;
    // Plain pointers, which keep nothing alive by themselves; the engine learns of them through
    // getReferences. A test may drop its own reference to a target once it is listed here.
    std::vector<zukp::ScriptObject *> d_references;
    zukp::ScriptObject               *d_scriptObject = nullptr;
    std::function<void()>             d_onCollected;
};

// Counts the calls of a callback.
struct Counter {
    // The callback captures this object's address, so a Counter must neither move nor die while a
    // callback can still run. Tests that expect calls at engine shutdown declare it before the
    // engine.
    int                   count = 0;
    std::function<void()> callback()
    {
        return [this] { ++count; };
    }
};

// Checks neither the number nor the types of its arguments, so callers must pass two integers
// whose sum fits an int.
kemd::Datum add(zukp::ScriptObject *, zukt::CallContext *,
                const zukt::CallArgs &arguments)
{
    return kemd::Datum::createInteger(arguments[0].theInteger()
                                      + arguments[1].theInteger());
}

// A logger manager publishing every record, down to TRACE, to a test
// observer while it lives.
struct TraceLog {
    TraceLog()
    : configuration(levels())
    , manager(&observer, configuration)
    {
    }

    // Static, because it runs in the constructor's initializer list, before the object is
    // complete.
    static kivl_LoggerManagerConfiguration levels()
    {
        kivl_LoggerManagerConfiguration configuration;
        configuration.setDefaultThresholdLevels(kivl_Severity::e_TRACE,
                                                kivl_Severity::e_TRACE, 0, 0);
        return configuration;
    }

    // Order matters: the manager is built from the two members above it, and reverse destruction
    // ends it before them.
    kivl_TestObserver               observer;
    kivl_LoggerManagerConfiguration configuration;
    kivl_LoggerManager              manager;
};

// Gives each test the shared isolate, an open handle scope and a log. A handle made directly in a
// test body belongs to that scope and keeps its object until the test ends, so code that expects
// an object to die must make its handles in an inner scope.
class EngineTest : public ::testing::Test {
  protected:
    EngineTest()
    : d_isolate(V8TestUtil::isolate())
    , d_scope(d_isolate)
    {
    }

    // Hosts a new native object `name` in a new plain object of `engine`;
    // only the returned strong reference keeps the object.
    ObjectPtr host(zu3i::Engine *engine, Native **native,
                   const std::string &name)
    {
        // Closes on return and drops the handle of the new object; in the fixture's scope that
        // handle would keep the object through every later collection.
        v8::HandleScope    scope(d_isolate);
        v8::Context::Scope contextScope(engine->context());
        // The raw pointer is handed out before ownership moves to the engine. It is good until the
        // engine deletes the native object, so tests must not use it after that.
        kyrma::ManagedPtr<Native> made =
                  kyrma::ManagedPtrUtil::make<Native>(nullptr, name, &d_log);
        *native = made.get();
        return engine->hostObject(v8::Object::New(d_isolate),
                                  std::move(made),
                                  zu3i::Engine::e_OBJECT_KIND);
    }

    // A new object of `engine` whose only keeper is the returned pointer.
    ObjectPtr newObject(zu3i::Engine *engine)
    {
        // Drops the handles made by the call, leaving the returned pointer as the one keeper.
        v8::HandleScope scope(d_isolate);
        return engine->newObject();
    }

    // A weak reference to `object` counting its callbacks in `counter`.
    ObjectPtr watch(zu3i::Engine *engine, zukp::ScriptObject *object,
                    Counter *counter)
    {
        // Adds no strong hold on the object. The counter must still exist when the callback runs,
        // which may be as late as the engine's shutdown.
        return engine->makeWeakReference(object, counter->callback());
    }

    // The text of `source`'s completion value in `context`, or "threw "
    // and the exception.
    std::string run(zukp::Context *context, const std::string &source)
    {
        v8::HandleScope scope(d_isolate);
        // The cast requires a context made by a zu3i::Engine.
        return V8TestUtil::runToText(
            static_cast<zu3i::Context *>(context)->v8Context(), source);
    }

    // The V8 object of `object`, in the current handle scope.
    v8::Local<v8::Object> objectOf(zukp::ScriptObject *object)
    {
        // Makes a new local handle, so the result keeps the object for as long as the caller's
        // handle scope stays open.
        return static_cast<zu3p::ScriptObjectValue *>(object)
            ->handle()
            ->Get(d_isolate);
    }

    void collect() { V8TestUtil::collectGarbage(); }

    v8::Isolate              *d_isolate;
    v8::HandleScope           d_scope;
    // Outlives the engines local to a test body, whose native objects may still write to it while
    // they shut down.
    std::vector<std::string>  d_log;
};

TEST_F(EngineTest, WrapsEachObjectOnceWithItsKind)
{
    zu3i::Engine       engine;
    v8::Context::Scope contextScope(engine.context());
    // Taken as a baseline, so the test does not depend on how many wrappers a new engine starts
    // with.
    const int          before = engine.numWrappers();

    v8::Local<v8::Object> object = v8::Object::New(d_isolate);
    zukp::ScriptObject   *first  = engine.wrap(object);
    // Wrapping the same object twice yields one wrapper, so the count rises by one and not by two.
    EXPECT_EQ(first, engine.wrap(object));
    EXPECT_EQ(before + 1, engine.numWrappers());
    EXPECT_EQ(zukp::ScriptObject::e_OBJECT, first->kind());
    EXPECT_EQ(nullptr, first->hostedObject());
    EXPECT_EQ(zukp::ScriptObject::e_ARRAY,
              engine.wrap(v8::Array::New(d_isolate))->kind());
    v8::Local<v8::Value> function =
                 V8TestUtil::run(engine.context(), "(function () {})");
    EXPECT_EQ(zukp::ScriptObject::e_FUNCTION,
              engine.wrap(function.As<v8::Object>())->kind());
    EXPECT_EQ(&engine, engine.engine());
    EXPECT_EQ(&engine, zu3i::Engine::fromContext(engine.context()));
    // A context made directly through V8 belongs to no engine, and the lookup answers null.
    EXPECT_EQ(nullptr, zu3i::Engine::fromContext(v8::Context::New(d_isolate)));
}

TEST_F(EngineTest, StrongReferenceKeepsAnObjectUntilReleased)
{
    zu3i::Engine engine;
    const int    before = engine.numWrappers();
    Counter      died;
    ObjectPtr    strong = newObject(&engine);
    ObjectPtr    weak   = watch(&engine, strong.get(), &died);
    // The weak reference points to the same script object as the strong one; it does not get a
    // wrapper of its own.
    EXPECT_EQ(strong.get(), weak.get());
    EXPECT_EQ(before + 1, engine.numWrappers());

    collect();
    EXPECT_EQ(0, died.count);
    // Made while the first reference still holds, so the object is at no point without a keeper.
    ObjectPtr second = engine.makeStrongReference(strong.get());
    strong.reset();
    collect();
    EXPECT_EQ(0, died.count) << "a second strong reference keeps it too";

    second.reset();
    collect();
    EXPECT_EQ(1, died.count);
    EXPECT_EQ(before, engine.numWrappers());
    // A null object gives a null pointer.
    EXPECT_EQ(nullptr, engine.makeStrongReference(nullptr).get());
}

TEST_F(EngineTest, WeakReferenceReleasedFirstNeverCalls)
{
    // The record count is static, not per engine, so it is compared with its value before this
    // engine existed.
    const int before = zu3i::Engine::numWeakReferenceRecords();
    {
        zu3i::Engine engine;
        Counter      died;
        ObjectPtr    strong = newObject(&engine);
        ObjectPtr    weak   = watch(&engine, strong.get(), &died);
        EXPECT_EQ(1, engine.numWeakReferences());
        EXPECT_EQ(before + 1, zu3i::Engine::numWeakReferenceRecords());

        // Cancels the callback but not the record: the count stays at before + 1 until the target
        // itself is collected, and then returns to before.
        weak.reset();
        EXPECT_EQ(before + 1, zu3i::Engine::numWeakReferenceRecords())
            << "V8 still watches the target";
        strong.reset();
        collect();
        EXPECT_EQ(0, died.count);
        EXPECT_EQ(0, engine.numWeakReferences());
        EXPECT_EQ(before, zu3i::Engine::numWeakReferenceRecords());
    }
    EXPECT_EQ(0, zu3i::Engine::numWeakReferenceRecords());
}

TEST_F(EngineTest, WeakReferenceCallbackMayReleaseItsOwnPointer)
{
    zu3i::Engine         engine;
    ObjectPtr            strong = newObject(&engine);
    // Declared before the callback is made, because the callback captures it by reference.
    ObjectPtr            weak;
    std::shared_ptr<int> token = std::make_shared<int>(0);
    int                  calls = 0;
    bool                 inCollection = false;
    // The token is captured by value, so its use count tells how many copies of the callback
    // exist. While it runs, the test's token and the running copy make 2; a copy still held by the
    // record would make it 3. After the collection just the test's token is left, giving 1.
    weak = engine.makeWeakReference(strong.get(), [&, token] {
        weak.reset();   // destroys the record's copy of this callback
        ++calls;
        inCollection = engine.isInGarbageCollection();
        EXPECT_EQ(2, token.use_count()) << "the running callback is intact";
    });
    strong.reset();
    collect();
    EXPECT_EQ(1, calls);
    EXPECT_TRUE(inCollection);
    EXPECT_EQ(nullptr, weak.get());
    EXPECT_EQ(1, token.use_count());
    EXPECT_FALSE(engine.isInGarbageCollection());
}

TEST_F(EngineTest, ShutdownRunsEveryWeakCallbackOnce)
{
    Counter                aliveCalls;
    Counter                deadCalls;
    // Declared outside the engine's block so that the weak pointer is released after the engine is
    // gone.
    ObjectPtr              aliveWeak;
    v8::Global<v8::Object> keeper;
    {
        zu3i::Engine engine;
        ObjectPtr    alive = newObject(&engine);
        // Keeps the V8 object alive without any engine reference, so its weak callback can come
        // from the shutdown and not from a collection.
        keeper.Reset(d_isolate, objectOf(alive.get()));
        aliveWeak = watch(&engine, alive.get(), &aliveCalls);
        alive.reset();

        // The second target dies before the shutdown, so its one call has already happened; the
        // count of 1 checked after the block shows that shutdown does not call again.
        ObjectPtr dead     = newObject(&engine);
        ObjectPtr deadWeak = watch(&engine, dead.get(), &deadCalls);
        dead.reset();
        collect();
        EXPECT_EQ(1, deadCalls.count);
        EXPECT_EQ(0, aliveCalls.count);
    }
    EXPECT_EQ(1, aliveCalls.count) << "at shutdown, the target alive";
    EXPECT_EQ(1, deadCalls.count);
    EXPECT_EQ(1, zu3i::Engine::numWeakReferenceRecords())
        << "the record waits for its pointer";
    // With the engine gone, releasing the pointer frees the last record and makes no further call.
    aliveWeak.reset();
    EXPECT_EQ(0, zu3i::Engine::numWeakReferenceRecords());
    EXPECT_EQ(1, aliveCalls.count);
    keeper.Reset();
}

TEST_F(EngineTest, DeadHostedObjectsAreNotifiedThenDeleted)
{
    zu3i::Engine engine;
    Native      *a;
    Native      *b;
    ObjectPtr    first  = host(&engine, &a, "a");
    ObjectPtr    second = host(&engine, &b, "b");
    EXPECT_EQ(first.get(), a->d_scriptObject);
    EXPECT_EQ(a, first->hostedObject());
    EXPECT_EQ(zukp::ScriptObject::e_OBJECT, first->kind());
    EXPECT_EQ(2, engine.numHostedObjects());

    // Both strong references still hold, so nothing may be logged yet.
    collect();
    EXPECT_TRUE(d_log.empty());
    first.reset();
    second.reset();
    collect();
    ASSERT_EQ(4u, d_log.size());
    // The order of the two objects within a step is left open, hence the sorting. The split in
    // halves is what checks the steps: "collected b, collected a, delete a, delete b" passes,
    // while "collected a, delete a, collected b, delete b" fails, as the first half would contain
    // a deletion.
    std::vector<std::string> notified(d_log.begin(), d_log.begin() + 2);
    std::vector<std::string> deleted(d_log.begin() + 2, d_log.end());
    std::sort(notified.begin(), notified.end());
    std::sort(deleted.begin(), deleted.end());
    EXPECT_EQ((std::vector<std::string>{"collected a", "collected b"}),
              notified);
    EXPECT_EQ((std::vector<std::string>{"delete a", "delete b"}), deleted);
    EXPECT_EQ(0, engine.numHostedObjects());
}

TEST_F(EngineTest, ObjectKeptByANativeObjectLivesAsLongAsItsHolder)
{
    zu3i::Engine engine;
    Native      *native;
    ObjectPtr    holder = host(&engine, &native, "holder");
    Counter      died;
    ObjectPtr    weak;
    {
        ObjectPtr target = newObject(&engine);
        // When this block ends the target's strong reference goes. What remains is the path from
        // the holder through its native object and the list it reports.
        native->d_references.push_back(target.get());
        weak = watch(&engine, target.get(), &died);
        zu3i::TestCallContext context;
        // The mark lets the later read prove that the target is still usable, beyond the callback
        // not having run.
        target->setField(&context, "mark", kemd::Datum::createInteger(7));
    }
    collect();
    // The second collection checks that whatever the first one set up goes on keeping the target.
    collect();
    EXPECT_EQ(0, died.count) << "reachable only through the native object";
    {
        // Drops the handles made by the read before the collection that must take the target.
        v8::HandleScope   scope(d_isolate);
        zu3i::TestCallContext context;
        EXPECT_EQ(kemd::Datum::createInteger(7),
                  weak->getField(&context, "mark"));
    }

    holder.reset();
    collect();
    EXPECT_EQ(1, died.count) << "it goes with its holder";
    // The target is a plain object with no native part, so the log shows the holder alone.
    EXPECT_EQ((std::vector<std::string>{"collected holder", "delete holder"}),
              d_log);
}

TEST_F(EngineTest, ReferenceListIsRewrittenOnlyWhenItChanges)
{
    zu3i::Engine       engine;
    Native            *native;
    ObjectPtr          holder = host(&engine, &native, "holder");
    ObjectPtr          one    = newObject(&engine);
    ObjectPtr          two    = newObject(&engine);
    v8::HandleScope    scope(d_isolate);
    v8::Context::Scope contextScope(engine.context());
    // V8 finds this key by its text, which must therefore equal the engine's own key; with another
    // text every read would give undefined.
    v8::Local<v8::Private> key = v8::Private::ForApi(
        d_isolate,
        v8::String::NewFromUtf8Literal(d_isolate, "zu3i::Engine:references"));
    auto references = [&]() {
        return objectOf(holder.get())
            ->GetPrivate(engine.context(), key)
            .ToLocalChecked();
    };

    collect();
    // A private property that was not set reads as undefined, so this covers an empty list that
    // has had no array stored for it.
    EXPECT_TRUE(references()->IsUndefined()) << "nothing kept, nothing stored";

    native->d_references = {one.get()};
    collect();
    v8::Local<v8::Value> first = references();
    ASSERT_TRUE(first->IsArray());
    EXPECT_EQ(1u, first.As<v8::Array>()->Length());
    collect();
    // Compares identity, not contents: a fresh array with the same single element would fail here.
    EXPECT_TRUE(first->StrictEquals(references())) << "unchanged list";

    native->d_references = {one.get(), two.get()};
    collect();
    v8::Local<v8::Value> second = references();
    // Going from one reference to two replaces the stored array, so the array read earlier still
    // has its length of 1.
    EXPECT_FALSE(first->StrictEquals(second));
    ASSERT_TRUE(second->IsArray());
    EXPECT_EQ(2u, second.As<v8::Array>()->Length());

    // An emptied list takes the stored array away instead of leaving one of length 0.
    native->d_references.clear();
    collect();
    EXPECT_TRUE(references()->IsUndefined());
}

TEST_F(EngineTest, GuardsKeepNewFunctionsUntilTheOutermostCloses)
{
    zu3i::Engine engine;
    Counter      died;
    ObjectPtr    weak;
    // Two guards are opened, so the first close must bring the depth to 1 and keep the function.
    engine.beginGuard();
    engine.beginGuard();
    EXPECT_EQ(2, engine.guardDepth());
    {
        // The handles and the strong pointer both end with this block, which leaves the guards as
        // the function's keepers.
        v8::HandleScope scope(d_isolate);
        ObjectPtr function = engine.anonymousFunction(&add);
        weak = watch(&engine, function.get(), &died);
    }
    collect();
    EXPECT_EQ(0, died.count);
    engine.endGuard();
    collect();
    EXPECT_EQ(0, died.count) << "an inner guard closed";
    engine.endGuard();
    collect();
    EXPECT_EQ(1, died.count) << "the outermost guard closed";
    // The third close for two openings: the depth stays at 0 and does not become -1, which would
    // upset the next guard.
    engine.endGuard();
    EXPECT_EQ(0, engine.guardDepth()) << "an unmatched close does nothing";
}

TEST_F(EngineTest, GuardsKeepHostedObjects)
{
    zu3i::Engine engine;
    Native      *native;
    engine.beginGuard();
    // The returned strong reference is dropped at once, so the guard alone keeps the object
    // through the collection below.
    host(&engine, &native, "guarded");
    collect();
    EXPECT_TRUE(d_log.empty());
    engine.endGuard();
    collect();
    EXPECT_EQ((std::vector<std::string>{"collected guarded",
                                        "delete guarded"}),
              d_log);
}

TEST_F(EngineTest, NamedFunctionIsMadeOncePerNameAndKept)
{
    zu3i::Engine        engine;
    zukp::ScriptObject *function = engine.namedFunction("add", &add);
    ASSERT_NE(nullptr, function);
    EXPECT_EQ(zukp::ScriptObject::e_FUNCTION, function->kind());
    // A different function offered under a name already taken. The first one wins: the call with
    // "add" returns the existing function object, and that object goes on adding instead of
    // answering -1.
    zukt::NativeFunction other = [](zukp::ScriptObject *, zukt::CallContext *,
                                    const zukt::CallArgs &) {
        return kemd::Datum::createInteger(-1);
    };
    EXPECT_EQ(function, engine.namedFunction("add", other));
    EXPECT_NE(function, engine.namedFunction("other", other));

    // Nothing but the engine holds the function now: it must survive.
    collect();
    collect();
    kyrma::ManagedPtr<zukp::Context> context = engine.createContext();
    zu3i::TestCallContext callContext;
    context->setGlobal(&callContext, "add",
                       zuku::DatumUtil::createScriptObject(function));
    EXPECT_EQ("5", run(context.get(), "add(2, 3)"));
    // Removes the script's own hold on the function, so the call after the next collection depends
    // on the engine keeping it.
    EXPECT_EQ("true", run(context.get(), "delete globalThis.add"));
    collect();
    const kemd::Datum arguments[] = {kemd::Datum::createInteger(4),
                                     kemd::Datum::createInteger(5)};
    // Called with no receiver; 4 + 5 gives 9, again from the first function registered.
    EXPECT_EQ(kemd::Datum::createInteger(9),
              function->call(nullptr, &callContext,
                             zukt::CallArgs(arguments, 2)));
    EXPECT_FALSE(callContext.hasError());
}

TEST_F(EngineTest, AnonymousFunctionsAreNewEachTime)
{
    zu3i::Engine engine;
    ObjectPtr    first  = engine.anonymousFunction(&add);
    ObjectPtr    second = engine.anonymousFunction(&add);
    ASSERT_NE(nullptr, first.get());
    // The same native function gives two distinct script objects, unlike namedFunction, which
    // reuses the one made for a name.
    EXPECT_NE(first.get(), second.get());
    EXPECT_EQ(zukp::ScriptObject::e_FUNCTION, first->kind());

    v8::HandleScope   scope(d_isolate);
    zu3i::TestCallContext callContext;
    const kemd::Datum arguments[] = {kemd::Datum::createInteger(1),
                                     kemd::Datum::createInteger(2)};
    EXPECT_EQ(kemd::Datum::createInteger(3),
              first->call(nullptr, &callContext,
                          zukt::CallArgs(arguments, 2)));
}

TEST_F(EngineTest, NewObjectsAndArraysAreEmpty)
{
    zu3i::Engine      engine;
    ObjectPtr         object = engine.newObject();
    ObjectPtr         array  = engine.newArray();
    v8::HandleScope   scope(d_isolate);
    zu3i::TestCallContext context;
    EXPECT_EQ(zukp::ScriptObject::e_OBJECT, object->kind());
    EXPECT_EQ(zukp::ScriptObject::e_ARRAY, array->kind());
    std::pmr::vector<std::pmr::string> names;
    // The return value is checked as well, because an empty list alone could also come from a
    // failed call.
    EXPECT_TRUE(object->fieldNames(&context, &names));
    EXPECT_TRUE(names.empty());
    EXPECT_EQ(kemd::Datum::createInteger(0),
              array->numberOfElements(&context));
}

TEST_F(EngineTest, DisposedEngineRefusesNativeCalls)
{
    zu3i::Engine engine;
    kyrma::ManagedPtr<zukp::Context> context = engine.createContext();
    zu3i::TestCallContext callContext;
    // The function is made and installed before the engine is disposed, so the refusal comes from
    // the call and not from its making.
    context->setGlobal(&callContext, "add",
                       zuku::DatumUtil::createScriptObject(
                                          engine.namedFunction("add", &add)));
    EXPECT_FALSE(engine.isDisposed());
    engine.markDisposed();
    EXPECT_TRUE(engine.isDisposed());
    // The script itself still runs after disposal; the native call is what throws. The thrown
    // value is a string and not an Error, as the leading typeof shows, and a call that got through
    // would give "no exception".
    EXPECT_EQ("string Cannot call native function after engine is disposed",
              run(context.get(),
                  "try { add(1, 2); 'no exception' }"
                  "catch (e) { typeof e + ' ' + e }"));
}

TEST_F(EngineTest, GCHookSeesEveryPartInOrder)
{
    zu3i::Engine                                  engine;
    std::vector<std::pair<int, int> >             seen;
    std::vector<bool>                             flags;
    // The hook is static and holds references to locals of this test, so it has to be removed
    // before they go out of scope.
    zu3i::Engine::setGCHook([&](zu3i::Engine::GCHookType type,
                                zu3i::Engine::GCHookPart part) {
        seen.emplace_back(type, part);
        flags.push_back(engine.isInGarbageCollection());
    });
    d_isolate->RequestGarbageCollectionForTesting(
                                   v8::Isolate::kFullGarbageCollection);
    d_isolate->RequestGarbageCollectionForTesting(
                                   v8::Isolate::kMinorGarbageCollection);
    zu3i::Engine::setGCHook(zu3i::Engine::GCHook());

    // Each pair is type and part. The full collection is requested first and reports type 2, then
    // the minor one reports type 1, each going through parts 1 to 4.
    const std::vector<std::pair<int, int> > expected = {
        {2, 1}, {2, 2}, {2, 3}, {2, 4}, {1, 1}, {1, 2}, {1, 3}, {1, 4}};
    EXPECT_EQ(expected, seen);
    // One flag per hook call: the engine counts itself in a collection during all eight.
    EXPECT_EQ(std::vector<bool>(8, true), flags);
    EXPECT_FALSE(engine.isInGarbageCollection());
    collect();
    EXPECT_EQ(8u, seen.size()) << "the hook was removed";
}

TEST_F(EngineTest, CollectionFlagMakesWrappersRefuse)
{
    zu3i::Engine engine;
    // A live object, kept by its own strong reference, so the refused read comes from the
    // collection flag and not from a dead target.
    ObjectPtr    other = engine.newObject();
    Native      *native;
    ObjectPtr    holder = host(&engine, &native, "n");
    std::string  refusal;
    // Runs inside the collection, when the engine reports the death of the holder's script object.
    native->d_onCollected = [&] {
        v8::HandleScope   scope(d_isolate);
        zu3i::TestCallContext context;
        other->getField(&context, "x");
        // Copied out, because the context holding the error ends with this callback.
        refusal = std::string(context.pendingError().message());
    };
    holder.reset();
    collect();
    EXPECT_EQ("Cannot get object field during GC", refusal);
}

TEST_F(EngineTest, ShutdownIsLogged)
{
    TraceLog log;
    {
        zu3i::Engine engine;
        Native      *native;
        ObjectPtr    kept = host(&engine, &native, "n");
        // Released before the shutdown but not collected by the test. The engine has to clear it
        // while shutting down, since an object still hosted would add records to the two expected.
        kept.reset();
    }
    std::vector<std::string> messages;
    for (const kivl_TestObserver::Publication &p :
                                              log.observer.publications()) {
        EXPECT_EQ("ZU3I.ENGINE", p.category);
        EXPECT_EQ(kivl_Severity::e_TRACE, p.severity);
        messages.push_back(p.message);
    }
    EXPECT_EQ((std::vector<std::string>{"SHUTDOWN: begin", "SHUTDOWN: end"}),
              messages);
}

// A native object hosted while the engine shuts down outlives it: it lives
// in the test, and its deleter does nothing.
Native *latecomer()
{
    // Must be defined before the object that writes to it: statics are destroyed in reverse order,
    // and the destructor of Native still logs.
    static std::vector<std::string> s_log;
    static Native                   s_native("latecomer", &s_log);
    return &s_native;
}

// The latecomer has static storage, so an ordinary deleter would destroy an object that was not
// allocated with new.
void keepLatecomer(void *, void *) {}

TEST_F(EngineTest, ObjectsStillHostedAfterShutdownAreLogged)
{
    TraceLog               log;
    v8::Global<v8::Object> keeper;  // keeps the first object to shutdown
    {
        zu3i::Engine engine;
        Native      *native;
        ObjectPtr    holder = host(&engine, &native, "n");
        keeper.Reset(d_isolate, objectOf(holder.get()));
        holder.reset();
        // Runs while the engine is being destroyed, since the keeper holds the script object until
        // then. The object it hosts arrives too late for the clean-up and is the one reported as
        // still hosted.
        native->d_onCollected = [&engine, this] {
            // A clean-up at shutdown that hosts yet another object.
            v8::HandleScope scope(d_isolate);
            engine.hostObject(v8::Object::New(d_isolate),
                              kyrma::ManagedPtr<zukp::GarbageCollectable>(
                                  latecomer(), nullptr, &keepLatecomer),
                              zu3i::Engine::e_OBJECT_KIND);
        };
    }
    keeper.Reset();
    std::vector<kivl_TestObserver::Publication> records =
                                                log.observer.publications();
    // Begin, one FATAL record with the count, one TRACE record per object still hosted, and end:
    // four for a single object.
    ASSERT_EQ(4u, records.size());
    EXPECT_EQ("SHUTDOWN: begin", records[0].message);
    EXPECT_EQ(kivl_Severity::e_FATAL, records[1].severity);
    EXPECT_EQ("SHUTDOWN: 1 objects are still hosted", records[1].message);
    char address[64];
    // Prints the address of the GarbageCollectable base, the type under which the object was
    // handed to the engine. The type name in the record is that of the actual object, Native.
    std::snprintf(address, sizeof address, "%p",
                  static_cast<void *>(static_cast<zukp::GarbageCollectable *>(
                      latecomer())));
    EXPECT_EQ(kivl_Severity::e_TRACE, records[2].severity);
    EXPECT_EQ("SHUTDOWN: [1] -> " + std::string(address) + " of "
                  + std::string(zuku::TypeNameUtil::name(typeid(Native))),
              records[2].message);
    EXPECT_EQ("SHUTDOWN: end", records[3].message);
    // The latecomer writes to its own static log, so these two entries belong to the first object.
    EXPECT_EQ((std::vector<std::string>{"collected n", "delete n"}), d_log);
    // Collects once more with the engine gone, when the latecomer's script object may still be on
    // the heap.
    collect();
}

TEST_F(EngineTest, HostingRefusesAnObjectThatHasAScriptObject)
{
    zu3i::Engine       engine;
    v8::Context::Scope contextScope(engine.context());
    v8::Local<v8::Object> object = v8::Object::New(d_isolate);
    zukp::ScriptObject   *wrapper = engine.wrap(object);
    // Ownership passes to the engine even when it refuses: the native object is notified and
    // deleted within the call, which is why the log is complete without a collection.
    ObjectPtr refused = engine.hostObject(
        object, kyrma::ManagedPtrUtil::make<Native>(nullptr, "n", &d_log),
        zu3i::Engine::e_OBJECT_KIND);
    EXPECT_EQ(nullptr, refused.get());
    EXPECT_EQ((std::vector<std::string>{"collected n", "delete n"}), d_log);
    // The refusal leaves the existing wrapper in place, still found for the same object.
    EXPECT_EQ(wrapper, engine.wrap(object));
    EXPECT_EQ(0, engine.numHostedObjects());
}

TEST_F(EngineTest, ContextsAreCounted)
{
    zu3i::Engine engine;
    EXPECT_EQ(0, engine.numContexts());
    kyrma::ManagedPtr<zukp::Context> first  = engine.createContext();
    kyrma::ManagedPtr<zukp::Context> second = engine.createContext();
    EXPECT_EQ(2, engine.numContexts());
    first.reset();
    // The count falls as soon as the context pointer is released, without a collection.
    EXPECT_EQ(1, engine.numContexts());
}

TEST_F(EngineTest, DestroyingTheLastEngineCollectsEverything)
{
    v8::Global<v8::Object> garbage;
    const auto             start = std::chrono::steady_clock::now();
    {
        zu3i::Engine       engine;
        // Declared after the engine and so closed before it is destroyed; otherwise its handles
        // would still keep the object during the engine's shutdown.
        v8::HandleScope    scope(d_isolate);
        v8::Context::Scope contextScope(engine.context());
        garbage.Reset(d_isolate, v8::Object::New(d_isolate));
        // Once weak, the global no longer keeps its object, and V8 empties it when the object is
        // collected. That makes it a probe for a collection the test does not request itself.
        garbage.SetWeak();
    }
    EXPECT_TRUE(garbage.IsEmpty());
    EXPECT_LT(std::chrono::steady_clock::now() - start,
              std::chrono::seconds(5));
}

TEST_F(EngineTest, EnginesShareAnIsolate)
{
    // On the heap so that it can be destroyed while the engine made after it lives on.
    zu3i::Engine *first  = new zu3i::Engine;
    zu3i::Engine  second;
    Native       *a;
    Native       *b;
    ObjectPtr     inFirst  = host(first, &a, "a");
    ObjectPtr     inSecond = host(&second, &b, "b");
    inFirst.reset();
    // Shutting down the first engine clears its own hosted object at once and leaves that of the
    // second alone, so the log has no entry for "b" yet.
    delete first;
    EXPECT_EQ((std::vector<std::string>{"collected a", "delete a"}), d_log);

    inSecond.reset();
    collect();
    EXPECT_EQ((std::vector<std::string>{"collected a", "delete a",
                                        "collected b", "delete b"}),
              d_log) << "the second engine still hears of collections";
}

TEST_F(EngineTest, IsolatesComeAndGoWithTheirEngines)
{
    // What the function utilities keep per isolate goes with the isolate's
    // last engine, so a later isolate (often at the same address) starts
    // afresh.
    for (int round = 0; round < 3; ++round) {
        // Three rounds, so that a function kept from an earlier isolate would be met by a later
        // one; in each round both functions must still answer 1 + 2 = 3.
        v8::Isolate *isolate = V8TestUtil::newIsolate();
        {
            v8::Isolate::Scope isolateScope(isolate);
            v8::HandleScope    scope(isolate);
            zu3i::Engine       engine;
            ObjectPtr          function = engine.anonymousFunction(&add);
            zukp::ScriptObject *named   = engine.namedFunction("add", &add);
            const kemd::Datum   arguments[] = {kemd::Datum::createInteger(1),
                                               kemd::Datum::createInteger(2)};
            zu3i::TestCallContext context;
            EXPECT_EQ(kemd::Datum::createInteger(3),
                      function->call(nullptr, &context,
                                     zukt::CallArgs(arguments, 2)));
            EXPECT_EQ(kemd::Datum::createInteger(3),
                      named->call(nullptr, &context,
                                  zukt::CallArgs(arguments, 2)));
            function.reset();
        }
        // V8 requires that an isolate is no longer entered when it is disposed, hence the inner
        // block that closes its scopes and the engine first.
        isolate->Dispose();
    }
}

// The number of native contexts `isolate` keeps after full collections.
std::size_t liveContexts(v8::Isolate *isolate)
{
    // Forces full collections first, so that contexts nobody can reach any more are not counted.
    isolate->LowMemoryNotification();
    v8::HeapStatistics statistics;
    isolate->GetHeapStatistics(&statistics);
    return statistics.number_of_native_contexts();
}

TEST_F(EngineTest, ReferencesNeverReleasedGoWithTheirEngine)
{
    // A reference given up for the engine's whole life (as a class
    // constructor is) must not keep the engine context once the engine is
    // gone: the isolate may live on and make many more engines.
    const struct {
        const char *d_case;
        bool        d_otherEngineStays;
    } cases[] = {
        {"the isolate's last engine", false},
        {"another engine stays", true},
    };
    for (const auto &c : cases) {
        v8::Isolate *isolate = V8TestUtil::newIsolate();
        {
            v8::Isolate::Scope            isolateScope(isolate);
            v8::HandleScope               scope(isolate);
            std::unique_ptr<zu3i::Engine> other;
            if (c.d_otherEngineStays) {
                other = std::make_unique<zu3i::Engine>();
            }
            // Counted after the other engine is made, so its context is part of the baseline in
            // the second case.
            const std::size_t before = liveContexts(isolate);
            for (int round = 0; round < 3; ++round) {
                zu3i::Engine engine;
                // Gives up the pointer without running its deleter, so this reference is still
                // outstanding when the engine is destroyed. The function made below is released
                // normally, which puts both kinds in each round.
                engine.anonymousFunction(&add).release();
                engine.newObject().release();
                ObjectPtr released = engine.anonymousFunction(&add);
                released.reset();
            }
            // One context left behind by each engine would show as before + 3.
            EXPECT_EQ(before, liveContexts(isolate)) << c.d_case;
        }
        isolate->Dispose();
    }
}

// Makes and destroys `rounds` engines on an isolate of its own, each
// hosting an object and making a function that a collection then takes.
void runEngines(int rounds)
{
    // Made on this thread, the isolate takes this thread's stack limits.
    v8::Isolate *isolate = V8TestUtil::newIsolate();
    {
        v8::Isolate::Scope isolateScope(isolate);
        for (int i = 0; i < rounds; ++i) {
            // Declared before the engine, so it is still there if a native object writes to it
            // during shutdown.
            std::vector<std::string> log;
            zu3i::Engine             engine;
            v8::HandleScope          scope(isolate);
            {
                v8::HandleScope    inner(isolate);
                v8::Context::Scope contextScope(engine.context());
                // The returned references are dropped at once and the handles go with the inner
                // scope, so the next collection can take both the object and the function.
                engine.hostObject(
                    v8::Object::New(isolate),
                    kyrma::ManagedPtrUtil::make<Native>(nullptr, "n", &log),
                    zu3i::Engine::e_OBJECT_KIND);
                engine.anonymousFunction(&add);
            }
            isolate->LowMemoryNotification();
            EXPECT_EQ((std::vector<std::string>{"collected n", "delete n"}),
                      log);
        }
    }
    isolate->Dispose();
}

TEST(EngineThreadsTest, TheCollectionFlagBelongsToOneIsolate)
{
    V8TestUtil::initialize();
    v8::HandleScope scope(V8TestUtil::isolate());
    zu3i::Engine    mainEngine;
    // Atomic, because the hook can run on the collecting thread while the variables belong to this
    // one.
    std::atomic<zu3i::Engine *> threadEngine(nullptr);
    std::atomic<int>            seenHere(0), seenMain(0), hooks(0);
    zu3i::Engine::setGCHook([&](zu3i::Engine::GCHookType,
                                zu3i::Engine::GCHookPart) {
        // Null until the thread publishes its engine, so collections outside that window are not
        // counted.
        zu3i::Engine *engine = threadEngine.load();
        if (!engine) {
            return;
        }
        ++hooks;
        // Adds 1 when the flag is set and 0 when not, so this total equals the number of counted
        // hook calls exactly if the flag was set in all of them.
        seenHere += engine->isInGarbageCollection();
        seenMain += mainEngine.isInGarbageCollection();
    });
    std::thread collector([&] {
        v8::Isolate *isolate = V8TestUtil::newIsolate();
        {
            v8::Isolate::Scope isolateScope(isolate);
            v8::HandleScope    inner(isolate);
            zu3i::Engine       engine;
            EXPECT_FALSE(engine.isInGarbageCollection());
            // Published just around the collection and cleared before the engine is destroyed, so
            // the hook cannot reach a dead engine.
            threadEngine = &engine;
            isolate->LowMemoryNotification();
            threadEngine = nullptr;
            EXPECT_FALSE(engine.isInGarbageCollection()) << "restored";
        }
        isolate->Dispose();
    });
    collector.join();
    // Removed after the thread has ended and before the ASSERT below, which can leave the test
    // early and would otherwise leave a hook referring to dead locals.
    zu3i::Engine::setGCHook(zu3i::Engine::GCHook());
    // Without this check the two comparisons below would also hold when the hook had not run at
    // all, as 0 equals 0.
    ASSERT_LT(0, hooks.load());
    EXPECT_EQ(hooks.load(), seenHere.load())
        << "the collecting isolate's engine sees its flag";
    EXPECT_EQ(0, seenMain.load())
        << "the other isolate's engine goes on working";
    EXPECT_FALSE(mainEngine.isInGarbageCollection());
}

TEST(EngineThreadsTest, EnginesOfSeveralIsolatesRunOnTheirOwnThreads)
{
    // Done on this thread before the others start, so that they do not race to initialize V8.
    V8TestUtil::initialize();
    std::thread one(runEngines, 3);
    std::thread two(runEngines, 3);
    one.join();
    two.join();
    // The record count is shared by all engines, so it is read after both threads have ended; zero
    // means that none of their six engines left a record.
    EXPECT_EQ(0, zu3i::Engine::numWeakReferenceRecords());
}

}  // namespace
}  // close namespace zu3i_engine_test
