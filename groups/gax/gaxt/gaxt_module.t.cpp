/*
 * Runs the module against a test engine that logs property writes and counts released handles. The
 * first module made in a test has its script object at index 0 of the engine, and later modules
 * and functions take the next indexes, which is how the tests find the objects to read or to make
 * fail. The engine keeps those objects alive, so a property can be read after the module has let
 * go of it. Where order matters, callbacks and destructors push strings into a local vector that
 * is compared at the end.
 */
#include <gaxt_module.h>

#include <gaxt_testengine.h>

#include <zukp_scriptobject.h>
#include <zukp_testscriptobject.h>
#include <zukt_callargs.h>
#include <zukt_callcontext.h>
#include <zukt_scriptvalue.h>

#include <kemd_datum.h>
#include <kyrma_managedptr.h>
#include <kyrma_testallocator.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

// A native object handed out through a module.
struct Handed : zukp::Disposable {
    explicit Handed(std::vector<std::string> *log) : d_log_p(log) {}
    void dispose() override { d_log_p->push_back("disposed"); }
    std::vector<std::string> *d_log_p;
};

class ModuleTest : public ::testing::Test {
  protected:
    // The value a script reads from `object`'s property `name`.
    static std::string read(gaxt::TestEngine::Object *object,
                            std::string_view          name)
    {
        // `field` gives null for a property that was never written; "absent" keeps that apart from
        // the "undefined" a disposed module leaves behind.
        const kemd::Datum *value = object->field(name);
        return value ? gaxt::TestEngine::describe(*value) : "absent";
    }

    // Both members outlive a module local to a test body, as the module needs of its engine; the
    // allocator is declared first and so destroyed last.
    kyrma::TestAllocator d_ta;
    gaxt::TestEngine     d_engine;
};

TEST_F(ModuleTest, DefinitionsAndWhatScriptsReadAfterDispose)
{
    gaxt::Module module(&d_engine, &d_ta);
    gaxt::TestEngine::Object *object = d_engine.object(0);
    EXPECT_EQ(object, module.scriptObject());
    EXPECT_EQ(gaxt::Module::e_NEW, module.state());

    gaxt::TestEngine::Object other(&d_engine);
    EXPECT_EQ(0, module.addStringValue("platform", "linux"));
    EXPECT_EQ(0, module.addObjectValue("child", &other));
    EXPECT_EQ(0, module.addObjectValue("nothing", nullptr));
    EXPECT_EQ(0, module.addStringValue("platform", "again"));
    // The second "platform" replaces the value scripts read but adds an entry of its own, hence 4
    // entries for 3 names.
    EXPECT_EQ(4u, module.interfaces().size());
    EXPECT_EQ("string:again", read(object, "platform"));
    EXPECT_EQ("object", read(object, "child"));
    EXPECT_EQ("null", read(object, "nothing"));

    d_engine.writes().clear();
    module.dispose();
    EXPECT_EQ(gaxt::Module::e_DISPOSED, module.state());
    // Once per entry, duplicates included, in definition order.
    std::vector<std::string> cleared;
    for (const gaxt::TestEngine::Write &write : d_engine.writes()) {
        EXPECT_EQ(object, write.d_object);
        EXPECT_EQ("undefined", write.d_value);
        cleared.push_back(write.d_name);
    }
    EXPECT_EQ((std::vector<std::string>{"platform", "child", "nothing",
                                        "platform"}),
              cleared);
    for (const char *name : {"platform", "child", "nothing"}) {
        EXPECT_EQ("undefined", read(object, name)) << name;
    }
    EXPECT_EQ(nullptr, module.scriptObject());
    EXPECT_EQ(1, d_engine.numReleased());
    EXPECT_TRUE(module.interfaces().empty());

    // Disposed: twice is harmless, start does nothing, definitions fail.
    d_engine.writes().clear();
    module.dispose();
    EXPECT_EQ(0, module.start());
    EXPECT_EQ(gaxt::Module::e_DISPOSED, module.state());
    // With the script object gone the definition gives -1, and the typed call turns that into -1 *
    // 10 - 2 = -12; no write reaches the engine.
    EXPECT_EQ(-12, module.addStringValue("late", "x"));
    EXPECT_TRUE(d_engine.writes().empty());
}

TEST_F(ModuleTest, FailedDefinitionsRecordNothing)
{
    gaxt::Module module(&d_engine, &d_ta);
    d_engine.object(0)->failEverything(3, "engine gone");
    // The engine's code 3 does not come through: the plain definition answers -1, and the typed
    // ones -1 * 10 - 2 = -12.
    EXPECT_EQ(-1, module.defineProperty("a", kemd::Datum::createInteger(1)));
    EXPECT_EQ(-12, module.addStringValue("b", "text"));
    EXPECT_EQ(-12, module.addObjectValue("c", nullptr));
    EXPECT_TRUE(module.interfaces().empty());
}

TEST_F(ModuleTest, ImportDefinesInOrderAndStopsAtFirstFailure)
{
    gaxt::Module source(&d_engine, &d_ta), target(&d_engine, &d_ta);
    ASSERT_EQ(0, source.addStringValue("one", "1"));
    ASSERT_EQ(0, source.addStringValue("two", "2"));
    EXPECT_EQ(0, target.importModule(source));
    ASSERT_EQ(2u, target.interfaces().size());
    EXPECT_EQ("one", target.interfaces()[0].d_name);
    EXPECT_EQ("two", target.interfaces()[1].d_name);
    EXPECT_EQ("string:2", read(d_engine.object(1), "two"));

    // Objects are numbered by creation: source 0, target 1, refusing 2. The import hands back the
    // -1 of its first definition unscaled.
    gaxt::Module refusing(&d_engine, &d_ta);
    d_engine.object(2)->failEverything(1, "no");
    EXPECT_EQ(-1, refusing.importModule(source));
    EXPECT_TRUE(refusing.interfaces().empty());
}

TEST_F(ModuleTest, StartStopAndFailedStart)
{
    std::vector<std::string> events;
    {
        gaxt::Module module(&d_engine, &d_ta);
        auto &proxy = module.container().addObject<int>(
                                          "svc", std::make_shared<int>(1));
        proxy.setStartFunction([&] {
            events.push_back("start");
            return 0;
        });
        proxy.setStopFunction([&] { events.push_back("stop"); });
        module.stop();  // not started: nothing
        EXPECT_EQ(0, module.start());
        EXPECT_EQ(gaxt::Module::e_STARTED, module.state());
        EXPECT_EQ(0, module.start());  // only from NEW
        module.stop();
        EXPECT_EQ(gaxt::Module::e_STOPPED, module.state());
        module.stop();
        EXPECT_EQ(0, module.start());  // stopped is not NEW
        EXPECT_EQ(gaxt::Module::e_STOPPED, module.state());
    }
    // Leaving the scope destroyed a STOPPED module, and since only STARTED leads to a stop, no
    // second "stop" is logged.
    EXPECT_EQ((std::vector<std::string>{"start", "stop"}), events);

    // The container returns -1 for any failure: -1 * 10 - 1.
    gaxt::Module failing(&d_engine, &d_ta);
    std::vector<std::string> handedLog;
    Handed handed(&handedLog);
    failing.disposablesRegistry().add(&handed);
    ASSERT_EQ(0, failing.addStringValue("x", "y"));
    failing.container()
        .addObject<int>("bad", std::make_shared<int>(2))
        .setStartFunction([] { return 3; });
    // The failed start runs the whole dispose itself, so `handed` is disposed and the service
    // dropped while `failing` is still in scope.
    EXPECT_EQ(-11, failing.start());
    EXPECT_EQ(gaxt::Module::e_DISPOSED, failing.state());
    EXPECT_EQ(std::vector<std::string>{"disposed"}, handedLog);
    EXPECT_EQ(0, failing.container().numOrdered());
}

TEST_F(ModuleTest, DisposeOrder)
{
    std::vector<std::string> log;
    {
        gaxt::Module module(&d_engine, &d_ta);
        // `handed` is destroyed before `module`, so the explicit `dispose` below has to reach it
        // while it still exists.
        Handed       handed(&log);
        module.disposablesRegistry().add(&handed);
        ASSERT_EQ(0, module.addStringValue("v", "1"));
        struct Service {
            explicit Service(std::vector<std::string> *log) : d_log_p(log) {}
            ~Service() { d_log_p->push_back("destroyed"); }
            std::vector<std::string> *d_log_p;
        };
        module.container()
            .addObject<Service>("service", kyrma::ManagedPtrUtil::make<Service>(
                                               &d_ta, &log))
            .setStopFunction([&] { log.push_back("stopped"); });
        // Drops the write made by defining "v", so the single write counted after the dispose is
        // the one that sets it to undefined.
        d_engine.writes().clear();
        ASSERT_EQ(0, module.start());
        module.dispose();
        // stop, registry, properties cleared, then the objects destroyed
        EXPECT_EQ((std::vector<std::string>{"stopped", "disposed",
                                            "destroyed"}),
                  log);
        EXPECT_EQ(1u, d_engine.writes().size());
        log.clear();
    }
    EXPECT_TRUE(log.empty());  // destruction after dispose does nothing more
    // The module's scope has ended, so its own blocks and the service made from `d_ta` must all be
    // back.
    EXPECT_EQ(0, d_ta.numBlocksInUse());
}

TEST_F(ModuleTest, AddFunction)
{
    gaxt::Module module(&d_engine, &d_ta);
    ASSERT_EQ(0, module.addFunction(
                     "answer", [](zukp::ScriptObject *, zukt::CallContext *,
                                  const zukt::CallArgs &) {
                         return kemd::Datum::createInteger(42);
                     }));
    // The property holds the engine's function; the handle went at once.
    EXPECT_EQ("object", d_engine.read(0, "answer"));
    // The one release is the function's handle; the module still holds its own object. The two
    // objects are the module's at index 0 and the function at index 1.
    EXPECT_EQ(1, d_engine.numReleased());
    ASSERT_EQ(2, d_engine.numObjects());
    zukt::CallContext context;
    EXPECT_EQ(42, d_engine.object(1)
                      ->function()(nullptr, &context, zukt::CallArgs())
                      .theInteger());
    ASSERT_EQ(1u, module.interfaces().size());
    EXPECT_EQ("answer", module.interfaces()[0].d_name);

    // A refused definition: -1 becomes -11.
    d_engine.object(0)->failEverything(3, "engine gone");
    // The test engine still makes a function here; the refusal comes from writing the property.
    // The empty native function is never called.
    EXPECT_EQ(-11, module.addFunction("late", zukt::NativeFunction()));
    EXPECT_EQ(1u, module.interfaces().size());
}

}  // namespace
