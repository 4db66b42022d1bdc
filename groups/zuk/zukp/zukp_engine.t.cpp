/*
 * Tests the two-form engine operations in both directions, with an engine that overrides the plain
 * forms, one that overrides the call-context forms, and one that overrides neither. Each test
 * calls the form its engine does not override, so the call has to pass through a default body. The
 * fake engines record the function they receive, and the tests then call that recorded function to
 * check that results and errors survive the wrapping. Memory comes from a counting allocator or a
 * stack arena, depending on whether blocks matter to the test.
 */
#include <zukp_engine.h>

#include <zukp_enginenew.h>
#include <zukp_script.h>
#include <zukp_scriptnew.h>
#include <zukp_scriptobject.h>
#include <zukp_testscriptobject.h>

#include <zukt_callargs.h>
#include <zukt_callcontext.h>

#include <kemd_manageddatum.h>
#include <kemma_localsequentialallocator.h>
#include <kyrma_testallocator.h>
#include <kyrs_violationrecorder.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

using kemd::Datum;
using kemd::ManagedDatum;
using kyrma::ManagedPtr;
using zukp::ScriptObject;
using zukt::CallArgs;
using zukt::CallContext;

// Stands for a successful compilation: the tests check only that the returned pointer is not
// empty, so no operation is overridden.
class NullScript : public zukp::ScriptNew {
};

// The single-form operations, none of which these tests use.
template <class BASE>
class StubEngine : public BASE {
  public:
    ManagedPtr<zukp::Context> createContext() override { return nullptr; }
    ManagedPtr<ScriptObject> makeStrongReference(ScriptObject *) override
    {
        return nullptr;
    }
    ManagedPtr<ScriptObject> makeWeakReference(ScriptObject *,
                                               std::function<void()>) override
    {
        return nullptr;
    }
    ManagedPtr<ScriptObject> wrapNativeArray(
                                 ManagedPtr<zukp::NativeArray>) override
    {
        return nullptr;
    }
    ManagedPtr<ScriptObject> wrapNativeAggregate(
                                 ManagedPtr<zukp::NativeAggregate>) override
    {
        return nullptr;
    }
    ManagedPtr<ScriptObject> createObject(
                    ManagedPtr<zukp::GarbageCollectable>, std::string_view)
                                                                     override
    {
        return nullptr;
    }
    void registerBlueprint(std::string_view, const zukt::Blueprint &) override
    {
    }
    ManagedPtr<ScriptObject> newObject() override { return nullptr; }
    ManagedPtr<ScriptObject> newArray() override { return nullptr; }
    void                     beginGuard() override {}
    void                     endGuard() override {}
    bool hasBlueprint(std::string_view) override { return false; }
};

// An old engine: the plain forms.  It keeps the last function it was given
// and answers with one function object.
class OldEngine : public StubEngine<zukp::Engine> {
  public:
    using zukp::Engine::anonymousFunction;
    using zukp::Engine::compileScript;
    using zukp::Engine::namedFunction;

    // The one object both function operations return, so a test can compare addresses to see that
    // the engine's answer came back unchanged.
    zukp::TestScriptObject   d_function{ScriptObject::e_FUNCTION};
    // Empty until a function arrives; a test resets it between calls to prove that the second
    // operation was reached too.
    std::optional<Amphibian> d_received;
    std::string              d_name;

    ManagedPtr<zukp::Script> compileScript(ManagedDatum    *error,
                                           std::string_view source,
                                           std::string_view name) override
    {
        // The source "(" is the one input that fails to compile; other text succeeds.
        if (source == "(") {
            // The error is built with the holder's allocator because the holder takes it over and
            // frees it later.
            error->adopt(Datum::createError(
                1, "SyntaxError: Unexpected end of input\n    at " +
                       std::string(name) + ":1:1\n",
                error->allocator()));
            return nullptr;
        }
        return kyrma::ManagedPtrUtil::make<NullScript>(nullptr);
    }
    ScriptObject *namedFunction(std::string_view name,
                                const Amphibian &function) override
    {
        d_name = name;
        d_received.emplace(function);
        return &d_function;
    }
    ManagedPtr<ScriptObject> anonymousFunction(
                                         const Amphibian &function) override
    {
        d_received.emplace(function);
        // The deleter does nothing because `d_function` is a member of the engine and must not be
        // destroyed when the pointer is released.
        return ManagedPtr<ScriptObject>(&d_function, nullptr,
                                        [](void *, void *) {});
    }
};

// A new engine: the call-context forms.
class NewEngine : public StubEngine<zukp::EngineNew> {
  public:
    using zukp::EngineNew::anonymousFunction;
    using zukp::EngineNew::compileScript;
    using zukp::EngineNew::namedFunction;

    zukp::TestScriptObject d_function{ScriptObject::e_FUNCTION};
    // Tested as a boolean and cleared with `nullptr`, in the way the old engine uses its optional.
    zukt::NativeFunction   d_received;

    ManagedPtr<zukp::Script> compileScript(CallContext     *context,
                                           std::string_view source,
                                           std::string_view) override
    {
        if (source == "(") {
            // The message leaves out the script name, which this override ignores, so the expected
            // text is shorter than the old engine's.
            context->setError(1, "SyntaxError: Unexpected end of input");
            return nullptr;
        }
        return kyrma::ManagedPtrUtil::make<NullScript>(nullptr);
    }
    ScriptObject *namedFunction(std::string_view,
                                const zukt::NativeFunction &function) override
    {
        d_received = function;
        return &d_function;
    }
    ManagedPtr<ScriptObject> anonymousFunction(
                              const zukt::NativeFunction &function) override
    {
        d_received = function;
        return ManagedPtr<ScriptObject>(&d_function, nullptr,
                                        [](void *, void *) {});
    }
};

// Inherits both sets of defaults, so each two-form operation would forward in a circle if the
// marks did not stop it.
class NeitherEngine : public StubEngine<zukp::EngineNew> {
};

// The native function of the tests: its first argument, or an error.
Datum echo(ScriptObject *, CallContext *context, const CallArgs &args)
{
    // With no arguments the function fails with code 6, a number the tests look for at the far end
    // of the adapters.
    if (args.count() == 0) {
        context->setError(6, "");
        return Datum::createNull();
    }
    // The clone lives in the allocator of the calling context, so the result does not depend on
    // the argument's memory.
    return Datum::clone(args[0], context->allocator());
}

TEST(EngineTest, CompileScriptThroughTheCallContextForm)
{
    kemma::LocalSequentialAllocator<1024> arena;
    OldEngine                             engine;
    CallContext                           context(&arena);
    EXPECT_TRUE(engine.compileScript(&context, "1 + 1", "main.js"));
    EXPECT_FALSE(context.hasError());
    // The same context serves both compilations; it was checked to be free of errors after the
    // first, so the error found next belongs to this call.
    EXPECT_FALSE(engine.compileScript(&context, "(", "main.js"));
    ASSERT_TRUE(context.hasError());
    EXPECT_EQ(1, context.pendingError().code());
    EXPECT_EQ("SyntaxError: Unexpected end of input\n    at main.js:1:1\n",
              context.pendingError().message());
}

TEST(EngineTest, CompileScriptThroughThePlainForm)
{
    kyrma::TestAllocator ta;
    NewEngine            engine;
    ManagedDatum         error(&ta);
    EXPECT_FALSE(engine.compileScript(&error, "(", "main.js"));
    ASSERT_EQ(Datum::e_ERROR, error.datum().type());
    EXPECT_EQ("SyntaxError: Unexpected end of input",
              error.datum().theError().message());
    EXPECT_EQ(1, ta.numBlocksInUse());  // the error, in the holder's memory

    // The holder still has the earlier error, and a successful compilation must replace it with
    // nil, or the caller would see a stale failure.
    EXPECT_TRUE(engine.compileScript(&error, "1", "main.js"));
    EXPECT_EQ(Datum::e_NIL, error.datum().type());
}

TEST(EngineTest, AnOldEngineGetsTheNativeFunctionAsAnAmphibian)
{
    kyrma::TestAllocator ta;
    OldEngine            engine;
    // `&echo` becomes a `NativeFunction`, which selects the call-context form; its default wraps
    // it and hands it to the plain override.
    EXPECT_EQ(&engine.d_function, engine.namedFunction("echo", &echo));
    EXPECT_EQ("echo", engine.d_name);
    ASSERT_TRUE(engine.d_received);

    const Datum  arg = Datum::copyString("an argument in a block", &ta);
    ManagedDatum result(&ta);
    // The recorded function is called in the old form, with an argument pointer, a count and a
    // holder, although `echo` itself is written for a call context.
    EXPECT_EQ("an argument in a block",
              (*engine.d_received)(nullptr, &arg, 1, &result).theString());
    // A count of 0 makes `echo` fail, and its code 6 must arrive as an error datum in the holder,
    // replacing the string from the call before.
    EXPECT_EQ(6, (*engine.d_received)(nullptr, nullptr, 0, &result)
                     .theError()
                     .code());

    engine.d_received.reset();
    EXPECT_EQ(&engine.d_function, engine.anonymousFunction(&echo).get());
    EXPECT_TRUE(engine.d_received);
    // `arg` is a bare datum with its own block from `ta`, so it has to be freed by hand.
    Datum::destroy(arg, &ta);
}

TEST(EngineTest, ANewEngineGetsTheAmphibianThroughBothAdapters)
{
    kemma::LocalSequentialAllocator<1024> arena;
    NewEngine                             engine;
    // Starting from an `Amphibian` selects the plain form, so `echo` is wrapped once here and
    // again by the default in `EngineNew`.
    const zukp::Engine::Amphibian         amphibian(&echo);
    EXPECT_EQ(&engine.d_function, engine.namedFunction("echo", amphibian));
    ASSERT_TRUE(engine.d_received);

    // A script call of the function has the inner function's outcome.
    const Datum arg = Datum::copyString("travels through both", &arena);
    CallContext context(&arena);
    const Datum result = engine.d_received(nullptr, &context, CallArgs(&arg, 1));
    EXPECT_EQ("travels through both", result.theString());
    // In this form the return value is nil on failure and the error is left in the context, where
    // the next two checks find it.
    EXPECT_EQ(Datum::e_NIL,
              engine.d_received(nullptr, &context, CallArgs()).type());
    EXPECT_EQ(6, context.pendingError().code());
    EXPECT_EQ(Datum::e_EXT_ERROR_CODE, context.error().extendedKind());

    engine.d_received = nullptr;
    EXPECT_EQ(&engine.d_function, engine.anonymousFunction(amphibian).get());
    EXPECT_TRUE(engine.d_received);
}

TEST(EngineTest, OverridingNeitherFormFailsTheCall)
{
    // Must exist before the first call, so that the failed contract checks are recorded and the
    // calls go on to return their failures.
    kyrs::ViolationRecorder violations;
    kemma::LocalSequentialAllocator<1024> arena;
    NeitherEngine                         engine;
    CallContext                           context(&arena);
    EXPECT_FALSE(engine.compileScript(&context, "1", "a.js"));
    // The error is made in the plain default, put in the holder, and moved from there to the
    // context by the call-context default that started the forwarding.
    EXPECT_EQ("zukp::Engine::compileScript is implemented in neither form",
              context.pendingError().message());
    ManagedDatum error(&arena);
    // The opposite direction: the plain default forwards first, the call-context default detects
    // the loop, and the error travels back into the holder.
    EXPECT_FALSE(engine.compileScript(&error, "1", "a.js"));
    EXPECT_EQ(Datum::e_ERROR, error.datum().type());
    // The function operations have nowhere to put an error, so an empty result and the violation
    // count are what can be checked.
    EXPECT_EQ(nullptr, engine.namedFunction("f", &echo));
    EXPECT_EQ(nullptr, engine.namedFunction("f", zukp::Engine::Amphibian(&echo)));
    EXPECT_FALSE(engine.anonymousFunction(&echo));
    EXPECT_FALSE(engine.anonymousFunction(zukp::Engine::Amphibian(&echo)));
    // Three operations, each entered once through either form, give 3 x 2 = 6; a call stops at the
    // first detection and adds just one.
    EXPECT_EQ(6, violations.count());
}

}  // namespace
