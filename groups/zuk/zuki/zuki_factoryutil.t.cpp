/*
 * Drives `zuki::FactoryUtil` through its ways of making script objects: wrapping a native object,
 * a script constructor fed by a creator callback, and shared creation by way of an
 * `ObjectFactory`. `Widget` is the native class being made, and its static counter shows how often
 * the blueprint was asked for. `RefusingEngine` makes object creation fail, which leads to a
 * script exception for a constructor and to the end of the process for plain `create`. Scripts go
 * through the fixture's `run`, which turns results and exceptions alike into text to compare.
 */
#include <zuki_factoryutil.h>

#include <zuki_objectfactory.h>

#include <zu3i_engine.h>
#include <zu3i_testcallcontext.h>
#include <zu3u_v8testenvironment.h>

#include <zukp_garbagecollectable.h>
#include <zukp_scriptobject.h>
#include <zukt_blueprint.h>
#include <zukt_callargs.h>
#include <zukt_callcontext.h>
#include <zuku_datumutil.h>
#include <zuku_typenameutil.h>

#include <kivl_loggermanager.h>
#include <kivl_loggermanagerconfiguration.h>
#include <kivl_severity.h>
#include <kivl_testobserver.h>

#include <kemma_countingallocator.h>
#include <kemma_localsequentialallocator.h>

#include <gtest/gtest.h>
#include <v8.h>

#include <memory>
#include <string>

namespace zukitest {
// Needs no members, since just its type name is used. The named namespace gives the
// 'zukitest::Blob' that the message test expects.
struct Blob {
};

// A native class with a blueprint of its own that counts its calls.
class Widget : public zukp::GarbageCollectable {
  public:
    explicit Widget(int size) : d_size(size) {}
    void getReferences(std::pmr::vector<zukp::ScriptObject *> *) override {}
    // Keeps the pointer without owning it, so a test can compare it with the wrapper that `create`
    // returned.
    void setScriptObject(zukp::ScriptObject *object) override
    {
        d_scriptObject = object;
    }
    void scriptObjectCollected() override {}

    static void blueprint(zukt::Blueprint *blueprint)
    {
        ++s_blueprintCalls;
        blueprint->setName("Widget");
        // The accessor goes from the script object to its hosted native object, so `w.size` reads
        // `d_size`. `self` must host a `Widget`, as the cast result is dereferenced directly.
        blueprint->addAccessorProperty(
            "size", [](zukp::ScriptObject *self, zukt::CallContext *) {
                return kemd::Datum::createInteger(
                    dynamic_cast<Widget *>(self->hostedObject())->d_size);
            });
    }

    static int          s_blueprintCalls;
    int                 d_size;
    zukp::ScriptObject *d_scriptObject = nullptr;
};

int Widget::s_blueprintCalls = 0;
}  // namespace zukitest

namespace {

using zu3u::V8TestUtil;
using zukitest::Widget;

typedef kyrma::ManagedPtr<zukp::ScriptObject> ObjectPtr;

TEST(FactoryUtilTest, ConstructionErrorNamesTheType)
{
    kemma::LocalSequentialAllocator<512> arena;
    zukt::CallContext                    context(&arena);
    zuki::FactoryUtil::setConstructionError(
        &context, zuku::TypeNameUtil::name<zukitest::Blob>());
    EXPECT_EQ(1, context.pendingError().code());
    EXPECT_EQ("Failed to construct object of type 'zukitest::Blob'",
              context.pendingError().message());

    // A name longer than the stack arena.
    const std::string name(300, 'n');
    // The same context is used again, so the later error must replace the first. The expected text
    // has 337 characters: 36 up to the opening quote, 300 for the name and 1 for the closing
    // quote.
    zuki::FactoryUtil::setConstructionError(&context, name);
    EXPECT_EQ("Failed to construct object of type '" + name + "'",
              context.pendingError().message());
}

// An engine that cannot make the instance (it disposes of the object).
class RefusingEngine : public zu3i::Engine {
  public:
    kyrma::ManagedPtr<zukp::ScriptObject> createObject(
                        kyrma::ManagedPtr<zukp::GarbageCollectable> object,
                        std::string_view) override
    {
        // The parameter owns the object, so the reset destroys it before the null result reaches
        // the caller.
        object.reset();
        return nullptr;
    }
};

class FactoryUtilEngineTest : public ::testing::Test {
  protected:
    FactoryUtilEngineTest()
    : d_isolate(V8TestUtil::isolate())
    , d_scope(d_isolate)
    {
        // The counter is static and outlives a test. gtest builds a new fixture per test, so each
        // one starts from 0 and can expect exact counts.
        Widget::s_blueprintCalls = 0;
    }

    // The completion value of `source` in `engine`'s context with
    // `function` as the global `name`, as text; an exception as "threw "
    // and its text.
    std::string run(zu3i::Engine *engine, const char *name,
                    zukp::ScriptObject *function, const std::string &source)
    {
        // Frees the handles of this run on return. The result leaves as a `std::string`, so it
        // does not depend on them.
        v8::HandleScope scope(d_isolate);
        return V8TestUtil::runToText(engine->context(), name, function, source);
    }

    // Must stay declared before `d_scope`, which is built from it: members are initialised in
    // declaration order.
    v8::Isolate    *d_isolate;
    v8::HandleScope d_scope;
};

TEST_F(FactoryUtilEngineTest, CreateRegistersTheClassOnceAndWraps)
{
    // Declared before the objects it makes, so it is destroyed after them.
    zu3i::Engine engine;
    ObjectPtr first = zuki::FactoryUtil::create(
                    &engine, kyrma::ManagedPtrUtil::make<Widget>(nullptr, 3));
    ObjectPtr second = zuki::FactoryUtil::create(
                    &engine, kyrma::ManagedPtrUtil::make<Widget>(nullptr, 4));
    ASSERT_TRUE(first);
    ASSERT_TRUE(second);
    // Two objects but one blueprint call: the second `create` finds the class already registered
    // under its type name.
    EXPECT_EQ(1, Widget::s_blueprintCalls);
    EXPECT_TRUE(engine.hasBlueprint(zuku::TypeNameUtil::name<Widget>()));
    EXPECT_EQ(first.get(),
              dynamic_cast<Widget *>(first->hostedObject())->d_scriptObject);
    // Scripts see the blueprint's name with 'Native$' in front. The 4 comes from the second
    // widget, so wrappers of one class keep their own native objects.
    EXPECT_EQ("Native$Widget 4",
              run(&engine, "w", second.get(),
                  "w.constructor.name + ' ' + w.size"));
}

TEST_F(FactoryUtilEngineTest, ConstructorBuildsFromArguments)
{
    kemma::CountingAllocator allocator;
    zu3i::Engine             engine;
    kyrma::Allocator        *seenAllocator = nullptr;
    // Turns the script's arguments into a native object, which the constructor then wraps. With
    // 'x' the type check fails, the creator sets an error and returns null, and that error's text
    // is what the script catches.
    zuki::FactoryUtil::Creator creator =
        [&seenAllocator, &engine](zukt::CallContext    *context,
                                  const zukt::CallArgs &arguments,
                                  zukp::Engine         *givenEngine,
                                  kyrma::Allocator     *allocator)
        -> kyrma::ManagedPtr<zukp::GarbageCollectable> {
        seenAllocator = allocator;
        EXPECT_EQ(&engine, givenEngine);
        if (arguments[0].type() != kemd::Datum::e_INTEGER) {
            context->setError(-1, "size must be an int");
            return nullptr;
        }
        return kyrma::ManagedPtrUtil::make<Widget>(nullptr,
                                                   arguments[0].theInteger());
    };
    // The blueprint is asked for here and not at the first call: the count is 1 before a script
    // has run, and still 1 after the three calls below.
    zukp::ScriptObject *constructor = zuki::FactoryUtil::createConstructor(
        &engine, creator, &Widget::blueprint,
        zuku::TypeNameUtil::name<Widget>(), &allocator);
    ASSERT_TRUE(constructor);
    EXPECT_EQ(zukp::ScriptObject::e_FUNCTION, constructor->kind());
    EXPECT_EQ(1, Widget::s_blueprintCalls);
    EXPECT_EQ("7 true",
              run(&engine, "Widget", constructor,
                  "var w = Widget(7); w.size + ' ' + (w.constructor.name"
                  " === 'Native$Widget')"));
    // Can be checked only after a script has called the constructor, since the creator stores the
    // pointer.
    EXPECT_EQ(&allocator, seenAllocator);
    EXPECT_EQ("threw Error: size must be an int",
              run(&engine, "Widget", constructor, "Widget('x')"));
    // The test holds the constructor by a raw pointer, which keeps nothing alive by itself.
    V8TestUtil::collectGarbage();
    EXPECT_EQ("5", run(&engine, "Widget", constructor, "Widget(5).size"))
        << "the constructor survives collections";
    EXPECT_EQ(1, Widget::s_blueprintCalls);
}

TEST_F(FactoryUtilEngineTest, ConstructorFailureIsTheConstructionError)
{
    RefusingEngine             engine;
    zuki::FactoryUtil::Creator creator =
        [](zukt::CallContext *, const zukt::CallArgs &, zukp::Engine *,
           kyrma::Allocator *) -> kyrma::ManagedPtr<zukp::GarbageCollectable> {
        // The creator succeeds and sets no error, so the failure arises only when the engine
        // refuses to wrap the widget. The script then gets the general construction error with the
        // full type name, not the blueprint's 'Widget'.
        return kyrma::ManagedPtrUtil::make<Widget>(nullptr, 2);
    };
    zukp::ScriptObject *constructor = zuki::FactoryUtil::createConstructor(
        &engine, creator, &Widget::blueprint,
        zuku::TypeNameUtil::name<Widget>(), nullptr);
    ASSERT_TRUE(constructor);
    EXPECT_EQ("threw Error: Failed to construct object of type "
              "'zukitest::Widget'",
              run(&engine, "Widget", constructor, "Widget(1)"));
}

TEST_F(FactoryUtilEngineTest, CreateFailureIsFatal)
{
    // The child runs this test alone in a fresh process; no logger manager
    // there, so the FATAL record goes to standard error.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The block runs in the child process. The pattern is a regular expression matched against the
    // child's standard error, and `.*` spans what the log puts between the severity and the
    // message.
    EXPECT_DEATH(
        {
            RefusingEngine engine;
            zuki::FactoryUtil::create(
                &engine, kyrma::ManagedPtrUtil::make<Widget>(nullptr, 1));
        },
        "FATAL.*Failed to construct object of type 'zukitest::Widget'");
}

TEST_F(FactoryUtilEngineTest, CreateSharedUsesTheFactory)
{
    kemma::CountingAllocator allocator;
    zu3i::Engine             engine;
    zuki::ObjectFactory      factory(&engine, &allocator);
    EXPECT_FALSE(factory.hasFactory(zuku::TypeNameUtil::name<Widget>()));
    zukt::CallContext *seen = nullptr;
    factory.registerFactory(
        zuku::TypeNameUtil::name<Widget>(),
        [&engine, &seen](zukt::CallContext *argument) {
            seen = argument;
            return zuki::FactoryUtil::create(
                &engine, kyrma::ManagedPtrUtil::make<Widget>(nullptr, 9));
        });
    EXPECT_TRUE(factory.hasFactory(zuku::TypeNameUtil::name<Widget>()));
    EXPECT_FALSE(factory.hasFactory("zukitest::widget"));
    zu3i::TestCallContext context;
    // Taken after the creator was registered, so the map's memory is part of the baseline and the
    // growth below is due to the shared object.
    std::int64_t          before = allocator.numBytesInUse();
    {
        std::shared_ptr<zukp::ScriptObject> shared =
            zuki::FactoryUtil::createShared<Widget>(factory, &context);
        ASSERT_TRUE(shared);
        EXPECT_EQ(&context, seen);
        EXPECT_EQ(9, dynamic_cast<Widget *>(shared->hostedObject())->d_size);
        EXPECT_GT(allocator.numBytesInUse(), before)
            << "the shared representation comes from the factory";
    }
    EXPECT_EQ(before, allocator.numBytesInUse());
}

}  // namespace
