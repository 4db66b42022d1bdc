/*
 * Exercises the script-facing resolver adapters from both sides: script text registers factories
 * or chains resolvers, and native calls then inspect the outcome. The fixture makes each adapter
 * natively, wraps it for the engine and publishes the wrapper as a global, so script and native
 * code work on one instance. `error` turns a thrown script exception into its message, which lets
 * the case tables compare plain strings. `factoryOf` follows a resolved factory back to its script
 * object, so tests compare identity, not looks.
 */
#include <mejxa_algorithmresolveradapter.h>

#include <mejxa_scriptalgorithmfactory.h>

#include <mejpi_testcontext.h>

#include <tuzxa_algorithmfactory.h>

#include <tucp_testsession.h>

#include <zuki_factoryutil.h>
#include <zukp_scriptobject.h>

#include <zu3i_engine.h>
#include <zu3u_v8testutil.h>

#include <kyrma_managedptr.h>

#include <gtest/gtest.h>
#include <v8.h>

#include <memory>
#include <string>

namespace mejxa_algorithmresolveradapter_t {
namespace {

using zu3u::V8TestUtil;
typedef kyrma::ManagedPtr<zukp::ScriptObject> ObjectPtr;

// A resolver over nothing, standing for a native adapter of another kind.
class FixedResolver : public tuzxa::AlgorithmResolver {
  public:
    std::shared_ptr<tuzxa::AlgorithmFactory> resolve(std::string_view) override
    {
        return nullptr;
    }
};

class ResolverAdapterTest : public ::testing::Test {
  protected:
    ResolverAdapterTest()
    : d_isolate(V8TestUtil::isolate())
    , d_scope(d_isolate)
    {
    }

    // A new script resolver adapter, also the global `name`.
    mejxa::ScriptAlgorithmResolverAdapter *makeScript(const char *name)
    {
        auto native = kyrma::ManagedPtrUtil::make<mejxa::ScriptAlgorithmResolverAdapter>(
            nullptr, &d_engine, &d_context);
        // Read before `native` is moved into the wrapper below; after the move it no longer leads
        // to the adapter.
        mejxa::ScriptAlgorithmResolverAdapter *adapter = native.get();
        d_objects.push_back(zuki::FactoryUtil::create(&d_engine, std::move(native)));
        publish(name);
        return adapter;
    }

    mejxa::SequentialAlgorithmResolverAdapter *makeSequential(const char *name)
    {
        auto native =
            kyrma::ManagedPtrUtil::make<mejxa::SequentialAlgorithmResolverAdapter>(
                nullptr, &d_engine, &d_context);
        mejxa::SequentialAlgorithmResolverAdapter *adapter = native.get();
        d_objects.push_back(zuki::FactoryUtil::create(&d_engine, std::move(native)));
        publish(name);
        return adapter;
    }

    // Binds the object most recently pushed to `d_objects`, so the push must come right before the
    // call. A name used twice ends up on the newer object.
    void publish(const char *name)
    {
        v8::HandleScope scope(d_isolate);
        V8TestUtil::runToText(d_engine.context(), "o", d_objects.back().get(),
                              std::string("globalThis.") + name + " = o");
    }

    std::string run(const std::string &source)
    {
        v8::HandleScope scope(d_isolate);
        return V8TestUtil::runToText(d_engine.context(), source);
    }

    // The script's completion value is the answer: 'no error' when `statement` runs through,
    // otherwise the message of what it threw. For example `r.registerFactory('y', {})` gives
    // "'getAlgorithm' does not exist".
    std::string error(const std::string &statement)
    {
        return run("try { " + statement + "; 'no error' }"
                   " catch (e) { e.message }");
    }

    // The object "getAlgorithm" of the factory that `adapter` resolves for
    // `name` was registered with, or null.
    static zukp::ScriptObject *factoryOf(mejxa::AlgorithmResolverAdapter *adapter,
                                         const char                      *name)
    {
        std::shared_ptr<tuzxa::AlgorithmFactory> factory =
            adapter->resolver()->resolve(name);
        // A cast of a null pointer is null too, so an unresolved name and a factory of another
        // kind both end as null. The call itself resolves once, which counts in
        // `numCreatedFactories`.
        auto *script = dynamic_cast<mejxa::AlgorithmFactoryAdaptor *>(factory.get());
        return script ? script->factoryObject() : nullptr;
    }

    // Members are destroyed in reverse order: the script objects go before the engine, the engine
    // before the handle scope, and the context last.
    mejpi::TestContext     d_context;
    v8::Isolate           *d_isolate;
    v8::HandleScope        d_scope;
    zu3i::Engine           d_engine;
    std::vector<ObjectPtr> d_objects;
};

// Object literal text, to be used where an expression is expected. Each evaluation makes a new
// object, so `first` and `second` below are distinct.
const char k_FACTORY[] = "{ getAlgorithm: function () { return {} } }";

TEST_F(ResolverAdapterTest, RegisterFactoryChecksTheObjectAndKeepsTheFirst)
{
    mejxa::ScriptAlgorithmResolverAdapter *adapter = makeScript("r");
    run(std::string("var first = ") + k_FACTORY + "; var second = " + k_FACTORY);
    EXPECT_EQ("no error", error("r.registerFactory('x', first)"));
    // The 'y' cases fail on the object itself: no member, a number, an object that cannot be
    // called. The last case passes a valid object and fails on the taken name alone.
    struct Case {
        const char *statement;
        const char *message;
    } cases[] = {
        {"r.registerFactory('y', {})", "'getAlgorithm' does not exist"},
        {"r.registerFactory('y', { getAlgorithm: 1 })",
         "'getAlgorithm' is not of type <Function>"},
        {"r.registerFactory('y', { getAlgorithm: {} })",
         "'getAlgorithm' is not of type <Function>"},
        {"r.registerFactory('x', second)",
         "Name, 'x', already has a registered factory"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.message, error(c.statement)) << c.statement;
    }
    mejxa::ScriptAlgorithmResolver *resolver = adapter->scriptResolver();
    // The four refused calls left nothing behind: only 'x' counts, and 'y' does not resolve.
    EXPECT_EQ(1, resolver->numFactories());
    EXPECT_EQ(nullptr, adapter->resolver()->resolve("y"));
    EXPECT_EQ("true", run("first.getAlgorithm !== undefined"));

    // Every resolution makes a new adaptor over the same object; all kept.
    std::shared_ptr<tuzxa::AlgorithmFactory> a = adapter->resolver()->resolve("x");
    std::shared_ptr<tuzxa::AlgorithmFactory> b = adapter->resolver()->resolve("x");
    ASSERT_TRUE(a && b);
    EXPECT_NE(a.get(), b.get());
    EXPECT_EQ(factoryOf(adapter, "x"), resolver->factory("x"));
    // Two direct resolutions and the one inside `factoryOf` make three; `resolver->factory` adds
    // none.
    EXPECT_EQ(3, resolver->numCreatedFactories());

    // The collector sees the factory, the handles of the three adaptors
    // (the context's handle and "getAlgorithm" each, no live algorithm),
    // then the context's.
    d_context.setScriptHandle(d_objects.back().get());
    std::pmr::vector<zukp::ScriptObject *> references;
    adapter->getReferences(&references);
    // One factory, three adaptors with two handles each, and the closing context handle: 1 + 3 * 2
    // + 1 = 8. The context's handle therefore sits at 1, 3, 5 and 7.
    ASSERT_EQ(8u, references.size());
    EXPECT_EQ(resolver->factory("x"), references[0]);
    for (int i : {1, 3, 5, 7}) {
        EXPECT_EQ(d_objects.back().get(), references[i]) << i;
    }
    EXPECT_EQ(references[2], references[4]);
    // The context outlives `d_objects`, which owns the object behind this handle, so the handle is
    // taken back.
    d_context.setScriptHandle(nullptr);
}

TEST_F(ResolverAdapterTest, TheSequentialAdapterAsksInOrderOfAddition)
{
    mejxa::ScriptAlgorithmResolverAdapter     *a     = makeScript("a");
    mejxa::ScriptAlgorithmResolverAdapter     *b     = makeScript("b");
    mejxa::SequentialAlgorithmResolverAdapter *chain = makeSequential("chain");
    run(std::string("a.registerFactory('x', ") + k_FACTORY + ");"
        "b.registerFactory('x', " + k_FACTORY + ");"
        "b.registerFactory('onlyB', " + k_FACTORY + ")");
    EXPECT_EQ(nullptr, chain->resolver()->resolve("x"));  // empty chain
    EXPECT_EQ("no error", error("chain.addResolver(a); chain.addResolver(b)"));
    // Both resolvers know 'x', and `a` was added first, so its factory wins. 'onlyB' is unknown to
    // `a` and falls through to `b`.
    EXPECT_EQ(a->scriptResolver()->factory("x"), factoryOf(chain, "x"));
    EXPECT_EQ(b->scriptResolver()->factory("onlyB"), factoryOf(chain, "onlyB"));
    EXPECT_EQ(nullptr, chain->resolver()->resolve("none"));

    // A chain can hold a chain; a plain object is refused.
    mejxa::SequentialAlgorithmResolverAdapter *outer = makeSequential("outer");
    EXPECT_EQ("no error", error("outer.addResolver(chain)"));
    EXPECT_EQ(b->scriptResolver()->factory("onlyB"), factoryOf(outer, "onlyB"));
    for (const char *argument : {"{}", "function () {}", "[]"}) {
        EXPECT_EQ("Resolver provided not of native type tuzxa::AlgorithmResolver",
                  error(std::string("outer.addResolver(") + argument + ")"))
            << argument;
    }
    auto *sequential = dynamic_cast<tuzxa::SequentialAlgorithmResolver *>(
        outer->resolver().get());
    ASSERT_NE(nullptr, sequential);
    EXPECT_EQ(1, sequential->numResolvers());

    // The same object twice: twice in the chain, once for the collector.
    EXPECT_EQ("no error", error("outer.addResolver(chain)"));
    EXPECT_EQ(2, sequential->numResolvers());
    std::pmr::vector<zukp::ScriptObject *> references;
    outer->getReferences(&references);
    EXPECT_EQ(1u, references.size());

    // Disposal drops the chain; a manager that shares it keeps it.
    std::shared_ptr<tuzxa::AlgorithmResolver> kept = outer->resolver();
    outer->dispose();
    EXPECT_EQ(nullptr, outer->resolver());
    // The resolved adaptor is a temporary that lives to the end of this statement, long enough for
    // `factoryObject` to be read from it.
    EXPECT_EQ(b->scriptResolver()->factory("onlyB"),
              dynamic_cast<mejxa::AlgorithmFactoryAdaptor *>(kept->resolve("onlyB").get())
                  ->factoryObject());
}

TEST_F(ResolverAdapterTest, TheContextHandedOnRecordsThroughTheDataModelContext)
{
    auto session = std::make_shared<tucp::TestSession>();
    d_context.setRecording(3, session);
    mejxa::AlgorithmResolverContext bridge(&d_context);
    EXPECT_EQ(3, bridge.recordingLevel());
    EXPECT_EQ(session, bridge.debugSession());
    const int first = bridge.createNode();
    // Only the growth of the ids is checked, not their values.
    EXPECT_LT(first, bridge.createNode());
    mejxa::AlgorithmResolverContext none(nullptr);
    // A bridge over no context answers as if recording were off: level 0 and no session.
    EXPECT_EQ(0, none.recordingLevel());
    EXPECT_EQ(nullptr, none.debugSession());
}

}  // namespace
}  // namespace mejxa_algorithmresolveradapter_t
