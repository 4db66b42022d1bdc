#include <gaxa_objectcontainer.h>

#include <gaxm_scriptenvironmenttestutil.h>

#include <moxu_objectcontainer.h>
#include <zuki_factoryutil.h>
#include <zukp_scriptobject.h>
#include <zuku_typenameutil.h>

#include <kyrma_defaultallocator.h>
#include <kyrma_managedptr.h>
#include <kyrma_newdeleteallocator.h>

#include <zu3u_v8testenvironment.h>

#include <gtest/gtest.h>

#include <string>

// The whole file, tests too, in a namespace of its own: the test files
// of this package are compiled in batches (UNITY_TESTS), and its
// file-local names must not meet another file's.
namespace gaxa_objectcontainer_test {
namespace {

typedef kyrma::ManagedPtr<zukp::ScriptObject> ObjectPtr;

const std::string k_ERROR = "error 1: Uncaught Error: ";

// A service that says when it is destroyed.
struct Service {
    explicit Service(bool *destroyed) : d_destroyed(destroyed)
    {
        *d_destroyed = false;
    }
    ~Service() { *d_destroyed = true; }
    bool *d_destroyed;
};

struct Fixture {
    Fixture()
    {
        // The source "src" holds svc, a, c and d; "c1" is a fresh container.
        d_source = make("src");
        for (const char *name : {"svc", "a", "c", "d"}) {
            add(d_source.get(), name);
        }
        d_container = make("c1");
    }

    // A container adapter of the application, as the global `name`.
    ObjectPtr make(const char *name)
    {
        kyrma::Allocator *a      = kyrma::DefaultAllocator::singleton();
        ObjectPtr         object = zuki::FactoryUtil::create(
            &d_env.engine(),
            kyrma::ManagedPtrUtil::make<gaxa::ObjectContainer>(
                a, &d_env.engine(),
                &d_env.application().disposablesRegistry(), a));
        d_env.setGlobal(name, object.get());
        return object;
    }

    static gaxa::ObjectContainer *adapter(const ObjectPtr &object)
    {
        return dynamic_cast<gaxa::ObjectContainer *>(object->hostedObject());
    }

    // Adds an owned Service under `name` to the native container of
    // `object`; `destroyed` (when given) tells when it goes.
    void add(zukp::ScriptObject *object, const char *name,
             bool *destroyed = nullptr)
    {
        auto *container =
            dynamic_cast<gaxa::ObjectContainer *>(object->hostedObject());
        kyrma::Allocator *a = kyrma::DefaultAllocator::singleton();
        container->native()->addObject<Service>(
            name,
            kyrma::ManagedPtrUtil::make<Service>(a, destroyed ? destroyed
                                                              : &d_ignored));
    }

    std::string eval(const std::string &source)
    {
        const std::string text = d_env.evaluate(source);
        return text.substr(0, text.find('\n'));
    }

    bool                            d_ignored = false;
    gaxm::ScriptEnvironmentTestUtil d_env;
    ObjectPtr                       d_source;
    ObjectPtr                       d_container;
};

TEST(ObjectContainerTest, ClassAndMembers)
{
    Fixture f;
    EXPECT_EQ("addAlias,addAliases,has",
              f.eval("Object.getOwnPropertyNames(Object.getPrototypeOf(c1))"
                     ".filter(n => n !== 'constructor').sort().join()"));
    EXPECT_EQ("Native$gaxa::ObjectContainer",
              f.eval("Object.getPrototypeOf(c1).constructor.name"));
    // The application's constructor makes fresh, empty containers.
    EXPECT_EQ("false false",
              f.eval("var n = new application.ObjectContainer();"
                     "n.has('svc') + ' ' + (n === new application.ObjectContainer())"));
    EXPECT_EQ("[nil]", f.eval("n.addAlias(src, 'svc')"));
    EXPECT_EQ("true", f.eval("n.has('svc')"));
}

TEST(ObjectContainerTest, AliasCases)
{
    const struct {
        int         d_line;
        const char *d_calls;     // on c1, sources "src"
        const char *d_present;   // names c1 must then have, joined by ','
    } cases[] = {
        {__LINE__, "c1.addAlias(src, 'svc')", "svc"},
        {__LINE__, "c1.addAlias(src, 'svc', 'other')", "other"},
        {__LINE__, "c1.addAlias(src, 'svc', null)", "svc"},
        {__LINE__, "c1.addAlias(src, 'svc', undefined)", "svc"},
        {__LINE__, "c1.addAlias(src, 'svc', '')", "svc"},
        {__LINE__, "c1.addAlias(src, 'svc', 'x'); c1.addAlias(src, 'svc', 'y')",
         "x,y"},
        {__LINE__, "c1.addAliases(src, {a: 'b', c: true})", "b,c"},
        {__LINE__, "c1.addAliases(src, {a: 1, c: null, d: {}})", "a,c,d"},
        {__LINE__, "c1.addAliases(src, {svc: ''})", "svc"},
        {__LINE__, "c1.addAliases(src, {})", ""},
    };
    const char *const everyName[] = {"svc", "a", "b", "c", "d", "other",
                                     "x",   "y", "Svc", ""};
    for (const auto &c : cases) {
        Fixture f;
        EXPECT_EQ("[nil]", f.eval(c.d_calls)) << c.d_line;
        std::string present;
        for (const char *name : everyName) {
            if ("true" == f.eval(std::string("c1.has('") + name + "')")) {
                present += (present.empty() ? "" : ",") + std::string(name);
            }
        }
        EXPECT_EQ(c.d_present, present) << c.d_line;
        // The source is untouched and remembered, aliases are not owned.
        EXPECT_EQ("true", f.eval("src.has('svc') && src.has('a')"));
        EXPECT_EQ(1u, Fixture::adapter(f.d_container)->numSources());
        EXPECT_EQ(0, Fixture::adapter(f.d_container)->native()->numOrdered());
    }
}

TEST(ObjectContainerTest, FaultsFailWithCodeOneAndKeepEarlierAliases)
{
    const struct {
        int         d_line;
        const char *d_call;
        std::string d_text;
        const char *d_present;  // of "svc", "a", "b", "c", "d"
    } cases[] = {
        {__LINE__, "c1.addAlias(src, 'missing')",
         "No object named 'missing' in the source ObjectContainer", ""},
        {__LINE__, "c1.addAlias(src, 'svc'); c1.addAlias(src, 'svc')",
         "An object named 'svc' is already in this ObjectContainer", "svc"},
        {__LINE__, "c1.addAlias(src, 'svc', 'a'); c1.addAlias(src, 'a')",
         "An object named 'a' is already in this ObjectContainer", "a"},
        {__LINE__, "c1.addAliases(src, {a: 'b', nope: true, c: true})",
         "No object named 'nope' in the source ObjectContainer", "b"},
        {__LINE__, "c1.addAliases(src, {a: true, d: 'a', c: true})",
         "An object named 'a' is already in this ObjectContainer", "a"},
        {__LINE__, "c1.addAliases(src, 'text')",
         "Expected: map but received: string", ""},
        {__LINE__, "c1.addAliases(src, 7)", "Expected: map but received: int",
         ""},
    };
    for (const auto &c : cases) {
        Fixture f;
        const std::string text = f.eval(c.d_call);
        EXPECT_EQ(0u, text.find(k_ERROR + c.d_text)) << c.d_line << text;
        std::string present;
        for (const char *name : {"svc", "a", "b", "c", "d"}) {
            if ("true" == f.eval(std::string("c1.has('") + name + "')")) {
                present += (present.empty() ? "" : ",") + std::string(name);
            }
        }
        EXPECT_EQ(c.d_present, present) << c.d_line;
        // The source is remembered even when nothing was aliased.
        EXPECT_EQ(1u, Fixture::adapter(f.d_container)->numSources())
            << c.d_line;
    }
}

TEST(ObjectContainerTest, DisposedSourceFails)
{
    Fixture f;
    Fixture::adapter(f.d_source)->dispose();
    EXPECT_EQ(k_ERROR + "The source ObjectContainer has been disposed",
              f.eval("c1.addAlias(src, 'svc')"));
    EXPECT_EQ(k_ERROR + "The source ObjectContainer has been disposed",
              f.eval("c1.addAliases(src, {svc: true})"));
    EXPECT_EQ("false", f.eval("c1.has('svc')"));
}

TEST(ObjectContainerTest, ConversionsAndThis)
{
    Fixture f;
    for (const char *call : {"c1.addAlias({}, 'svc')", "c1.addAlias()",
                             "c1.addAlias(kernel.Blob(), 'svc')",
                             "c1.addAliases(5, {})"}) {
        const std::string text = f.eval(call);
        EXPECT_NE(std::string::npos,
                  text.find("Type Error: expected 'gaxa::ObjectContainer'"))
            << call << ": " << text;
    }
    for (const char *call : {"c1.addAlias(src, 5)", "c1.addAlias(src)",
                             "c1.addAlias(src, 'svc', 5)", "c1.has(1)"}) {
        EXPECT_EQ(0u, f.eval(call).find("error ")) << call;
    }
    EXPECT_EQ("false", f.eval("c1.has('svc')"));
    const struct {
        const char *d_method;
        std::string d_class;
    } methods[] = {
        {"addAlias", "gaxa::ObjectContainer"},
        {"addAliases", "gaxa::ObjectContainer"},
        {"has", std::string(zuku::TypeNameUtil::name<moxu::ObjectContainer>())},
    };
    for (const auto &m : methods) {
        EXPECT_EQ("Type Error: expected '" + m.d_class
                      + "', but received 'bad 'this' argument' from "
                        "thisArgument",
                  f.eval(std::string("var r; try { Object.getPrototypeOf(c1).")
                         + m.d_method + ".call({}, src, 'svc') } catch (e) "
                                        "{ r = e.message } r"))
            << m.d_method;
    }
}

TEST(ObjectContainerTest, SourceLivesWhileAnAliasingContainerDoes)
{
    Fixture f;
    bool    markerGone = false, aliasedGone = false;
    f.add(f.d_source.get(), "marker", &markerGone);
    f.add(f.d_source.get(), "aliased", &aliasedGone);
    EXPECT_EQ("[nil]", f.eval("c1.addAlias(src, 'aliased')"));
    f.d_env.setGlobal("src", nullptr);
    f.d_source.reset();
    f.d_env.collectGarbage();
    f.d_env.collectGarbage();
    EXPECT_FALSE(markerGone) << "the aliasing container keeps the source";
    EXPECT_EQ("true", f.eval("c1.has('aliased')"));

    Fixture::adapter(f.d_container)->dispose();
    EXPECT_EQ(0u, Fixture::adapter(f.d_container)->numSources());
    f.d_env.collectGarbage();
    EXPECT_TRUE(markerGone) << "released after dispose";
    EXPECT_TRUE(aliasedGone) << "neither container shares it any more";
}

TEST(ObjectContainerTest, DisposeDropsAliasesWithoutStoppingThem)
{
    Fixture f;
    bool aliasedGone = false;
    f.add(f.d_source.get(), "kept", &aliasedGone);
    EXPECT_EQ("[nil]", f.eval("c1.addAlias(src, 'kept', 'k')"));
    Fixture::adapter(f.d_container)->dispose();
    EXPECT_FALSE(aliasedGone) << "the source still owns it";
    EXPECT_EQ("true", f.eval("src.has('kept')"));
    EXPECT_TRUE(Fixture::adapter(f.d_container)->isDisposed());
    EXPECT_EQ(nullptr, Fixture::adapter(f.d_container)->native());
    Fixture::adapter(f.d_container)->dispose();  // again: nothing
}

TEST(ObjectContainerTest, EveryMethodFailsOnceTheRegistryHasGone)
{
    Fixture f;
    f.eval("var made = new application.ObjectContainer();"
           "made.addAlias(src, 'svc')");
    f.d_env.application().dispose();
    for (const char *call :
         {"c1.addAlias(src, 'svc')", "c1.addAliases(src, {})", "c1.has('x')",
          "made.has('svc')", "made.addAlias(src, 'a')"}) {
        EXPECT_EQ(k_ERROR + "The object has already been garbage collected.",
                  f.eval(call))
            << call;
    }
}

}  // namespace
}  // close namespace gaxa_objectcontainer_test
