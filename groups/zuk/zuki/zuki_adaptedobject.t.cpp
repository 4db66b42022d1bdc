#include <zuki_adaptedobject.h>

#include <zuki_factoryutil.h>
#include <zuki_simpledisposablesregistry.h>

#include <zu3i_engine.h>
#include <zu3u_v8testenvironment.h>

#include <zukp_testscriptobject.h>
#include <zukt_blueprint.h>
#include <zukt_callcontext.h>
#include <zukt_errorcode.h>

#include <kemma_localsequentialallocator.h>

#include <gtest/gtest.h>
#include <v8.h>

#include <string>
#include <string_view>
#include <vector>

namespace zukitest {

// A native interface that an adapter holds.
class Window {
  public:
    explicit Window(int *calls) : d_calls(calls) {}
    int measure(int times, std::string_view text)
    {
        ++*d_calls;
        return times * int(text.size());
    }
    int *d_calls;
};

// Holding form: the adapter exposes a separate native object.
class WindowAdapter : public zuki::AdaptedObject<WindowAdapter, Window> {
  public:
    // Both counters must outlive the adapter: the deleter writes through `released` even when the
    // release happens in the adapter's destructor.
    WindowAdapter(zukp::Engine *engine, zukp::DisposablesRegistry *registry,
                  int *calls, int *released)
    : AdaptedObject(engine, registry)
    {
        // The deleter gets `released` as its second argument, so each release of this window adds
        // one to the count. A window installed later through `setNative` has its own deleter and
        // isn't counted here.
        setNative(kyrma::ManagedPtr<Window>(
            new Window(calls), released, [](void *window, void *count) {
                ++*static_cast<int *>(count);
                delete static_cast<Window *>(window);
            }));
    }

    static void blueprint(zukt::Blueprint *blueprint)
    {
        // This name doesn't appear in bad-`this` errors; `bindMethod` passes the adapter's
        // run-time type name for those.
        blueprint->setName("Window");
        // The member belongs to `Window`, not to the adapter: in the holding form `resolveThis`
        // yields the held object, and the call is made on that.
        blueprint->addMethod("measure", bindMethod(&Window::measure));
    }
};

// Self form: the adapter is its own interface.
class Api : public zuki::AdaptedObject<Api, Api> {
  public:
    using AdaptedObject::AdaptedObject;
    int twice(int value) { return 2 * value; }
    static void blueprint(zukt::Blueprint *blueprint)
    {
        blueprint->setName("Api");
        blueprint->addMethod("twice", bindMethod(&Api::twice));
    }
};

}  // namespace zukitest

namespace {

using zu3u::V8TestUtil;
using zukitest::Api;
using zukitest::Window;
using zukitest::WindowAdapter;

typedef kyrma::ManagedPtr<zukp::ScriptObject> ObjectPtr;

// A registry that counts what it hears.
struct CountingRegistry : zukp::DisposablesRegistry {
    void add(zukp::Disposable *) override { ++added; }
    void remove(zukp::Disposable *) override { ++removed; }
    int added   = 0;
    int removed = 0;
};

static_assert(!WindowAdapter::k_SELF_FORM && Api::k_SELF_FORM);

TEST(AdaptedObjectTest, BasesComeInTheFormsOrder)
{
    int           calls = 0, released = 0;
    // A null engine is enough here because the constructor only stores the pointer, and a null
    // registry skips registration.
    WindowAdapter window(nullptr, nullptr, &calls, &released);
    Api           api(nullptr);
    // Holding form: the garbage-collectable base first; self form: the
    // disposable first.
    EXPECT_EQ(static_cast<void *>(&window),
              static_cast<void *>(static_cast<zukp::GarbageCollectable *>(
                  &window)));
    EXPECT_EQ(static_cast<void *>(&api),
              static_cast<void *>(static_cast<zukp::Disposable *>(&api)));
}

TEST(AdaptedObjectTest, DisposalActsOnce)
{
    CountingRegistry registry;
    int              calls = 0, released = 0;
    {
        WindowAdapter window(nullptr, &registry, &calls, &released);
        EXPECT_EQ(1, registry.added);
        EXPECT_EQ(&registry, window.registry());
        ASSERT_TRUE(window.native());
        window.dispose();
        window.dispose();
        // Collection goes through `dispose` too, so this is the third request; the disposed mark
        // set by the first keeps both counts at 1.
        window.scriptObjectCollected();
        EXPECT_TRUE(window.isDisposed());
        EXPECT_EQ(nullptr, window.native());
        EXPECT_EQ(1, released);
        EXPECT_EQ(1, registry.removed);
    }
    EXPECT_EQ(1, released) << "nothing left to release at destruction";

    CountingRegistry other;
    {
        WindowAdapter window(nullptr, &other, &calls, &released);
    }
    EXPECT_EQ(2, released) << "destruction releases the native object";
    EXPECT_EQ(0, other.removed) << "without telling the registry";
}

TEST(AdaptedObjectTest, SetNativeReleasesTheOldObjectFirst)
{
    int           calls = 0, released = 0;
    WindowAdapter window(nullptr, nullptr, &calls, &released);
    Window       *first = window.native();
    // A second pointer to the window already held. `setNative` compares addresses before it resets
    // anything and gives up the newcomer without running its deleter, so the original owner and
    // its counting deleter stay in place.
    window.setNative(kyrma::ManagedPtr<Window>(first, &released,
                                               [](void *, void *) {}));
    EXPECT_EQ(0, released) << "the same object again does nothing";
    window.setNative(kyrma::ManagedPtrUtil::make<Window>(nullptr, &calls));
    EXPECT_EQ(1, released);
    EXPECT_NE(nullptr, window.native());
}

TEST(AdaptedObjectTest, ResolveThis)
{
    kemma::LocalSequentialAllocator<512> arena;
    int                                  calls = 0, released = 0;
    WindowAdapter window(nullptr, nullptr, &calls, &released);
    zukp::TestScriptObject hosting(zukp::ScriptObject::e_OBJECT);
    zukp::TestScriptObject plain(zukp::ScriptObject::e_OBJECT);
    Api                    api(nullptr);
    zukp::TestScriptObject hostingOther(zukp::ScriptObject::e_OBJECT);
    hosting.setHostedObject(&window);
    hostingOther.setHostedObject(&api);

    zukt::CallContext context(&arena);
    EXPECT_EQ(window.native(), WindowAdapter::resolveThis(&context, &hosting));
    EXPECT_EQ(nullptr, WindowAdapter::resolveThis(&context, nullptr));
    EXPECT_EQ(nullptr, WindowAdapter::resolveThis(&context, &plain));
    EXPECT_EQ(nullptr, WindowAdapter::resolveThis(&context, &hostingOther));
    // A null result for a missing, empty or foreign object stores no error, unlike disposal. This
    // has to be checked before the disposed case below, which leaves its error in the same
    // context.
    EXPECT_FALSE(context.hasError());
    EXPECT_EQ(&api, Api::resolveThis(&context, &hostingOther));

    window.dispose();
    EXPECT_EQ(nullptr, WindowAdapter::resolveThis(&context, &hosting));
    ASSERT_TRUE(context.hasError());
    EXPECT_EQ(zukt::ErrorCode::e_DISPOSED_OBJECT,
              context.pendingError().code());
}

class AdaptedObjectScriptTest : public ::testing::Test {
  protected:
    AdaptedObjectScriptTest()
    : d_isolate(V8TestUtil::isolate())
    , d_scope(d_isolate)
    {
    }

    std::string run(zu3i::Engine *engine, const char *name,
                    zukp::ScriptObject *object, const std::string &source)
    {
        // Frees the handles of each run at its end; the result leaves as a plain string, so no
        // handle has to survive the scope.
        v8::HandleScope scope(d_isolate);
        return V8TestUtil::runToText(engine->context(), name, object, source);
    }

    // Must stay declared before `d_scope`, which is constructed from it; members are initialized
    // in declaration order.
    v8::Isolate    *d_isolate;
    v8::HandleScope d_scope;
};

TEST_F(AdaptedObjectScriptTest, MethodsRunOnTheNativeObjectUntilDisposed)
{
    zu3i::Engine                    engine;
    // Destroyed before the engine, although the adapter keeps a raw pointer to it. That works
    // because the adapter is disposed by then, and a further `dispose` returns before touching the
    // registry.
    zuki::SimpleDisposablesRegistry registry;
    int                             calls = 0, released = 0;
    ObjectPtr window = zuki::FactoryUtil::create(
        &engine, kyrma::ManagedPtrUtil::make<WindowAdapter>(
                     nullptr, &engine, &registry, &calls, &released));
    EXPECT_EQ(1, registry.numRegistered());
    // 3 times the 4 characters of 'abcd' gives 12.
    EXPECT_EQ("12", run(&engine, "w", window.get(), "w.measure(3, 'abcd')"));
    EXPECT_EQ(1, calls);
    // Argument positions count from 0, so the second argument is reported as `arguments[1]`.
    // Conversion fails before the member runs, which leaves `calls` at 1.
    EXPECT_EQ("threw Error: Type Error: expected 'string', but received "
              "'integer' from arguments[1]",
              run(&engine, "w", window.get(), "w.measure(3, 4)"));
    EXPECT_EQ("threw Error: Type Error: expected 'zukitest::WindowAdapter', "
              "but received 'bad 'this' argument' from thisArgument",
              run(&engine, "w", window.get(), "w.measure.call({}, 1, 'a')"));
    EXPECT_EQ(1, calls);

    registry.dispose();
    EXPECT_EQ(1, released);
    EXPECT_EQ("threw Error: The object has already been garbage collected.",
              run(&engine, "w", window.get(), "w.measure(1, 'a')"));
    EXPECT_EQ(1, calls) << "the method did not run";
    EXPECT_EQ(0, registry.numRegistered());
}

TEST_F(AdaptedObjectScriptTest, CollectionDisposesAndTheEngineDestroys)
{
    // Registry and counters sit outside the block so that they are still alive when the engine is
    // destroyed at its end.
    CountingRegistry registry;
    int              calls = 0, released = 0;
    {
        zu3i::Engine engine;
        ObjectPtr    window = zuki::FactoryUtil::create(
            &engine, kyrma::ManagedPtrUtil::make<WindowAdapter>(
                         nullptr, &engine, &registry, &calls, &released));
        ObjectPtr api = zuki::FactoryUtil::create(
            &engine, kyrma::ManagedPtrUtil::make<Api>(nullptr, &engine));
        EXPECT_EQ("42", run(&engine, "a", api.get(), "a.twice(21)"));
        // The strong reference has to go first, or the collection would find the wrapper still in
        // use and dispose nothing.
        window.reset();
        V8TestUtil::collectGarbage();
        EXPECT_EQ(1, registry.removed);
        EXPECT_EQ(1, released);
        EXPECT_EQ(1, engine.numHostedObjects()) << "the Api is still held";
    }
    // Ending the engine adds no removal: the window was already disposed, and the Api was created
    // without a registry.
    EXPECT_EQ(1, registry.removed);
}

}  // namespace
