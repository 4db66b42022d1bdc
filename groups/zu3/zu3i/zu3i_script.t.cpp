/*
 * Tests compiling and running scripts through an engine, from syntax errors and formatted
 * exceptions to source encoding and the refusal of a foreign context. The fixture holds a handle
 * scope and an engine on the test isolate, and the tests make their own call contexts and target
 * contexts. String results are compared through evaluate, which folds the compile, the run and a
 * failure of either into one string.
 */
#include <zu3i_script.h>

#include <zu3i_engine.h>
#include <zu3i_testcallcontext.h>

#include <zu3u_v8testenvironment.h>

#include <zukp_context.h>
#include <zukp_contextnew.h>
#include <zukt_callcontext.h>
#include <zukt_scriptvalue.h>

#include <kemd_datum.h>

#include <gtest/gtest.h>
#include <v8.h>

#include <string>

namespace {

using zu3u::V8TestUtil;

class ScriptTest : public ::testing::Test {
  protected:
    ScriptTest()
    : d_isolate(V8TestUtil::isolate())
    , d_scope(d_isolate)
    {
    }

    // The code and message of the error pending in `context`.
    static std::string errorOf(const zukt::CallContext &context)
    {
        if (!context.hasError()) {
            return "no error";
        }
        return std::to_string(context.pendingError().code()) + " "
               + std::string(context.pendingError().message());
    }

    // The STRING result of running `source` in a new context, or the
    // error.
    std::string evaluate(const std::string &source)
    {
        // The result datum lives in this call context's allocator, so its text is copied into a
        // std::string before the function returns.
        zu3i::TestCallContext                callContext;
        kyrma::ManagedPtr<zukp::Context> context = d_engine.createContext();
        kyrma::ManagedPtr<zukp::Script>  script =
                        d_engine.compileScript(&callContext, source, "s.js");
        // A failed compile gives a null script and leaves its error in callContext, so there is
        // nothing to run.
        if (!script) {
            return errorOf(callContext);
        }
        kemd::Datum result = script->run(&callContext, context.get());
        // A result that is not a string, such as 1 from the source "1", leaves no pending error
        // and comes back as "no error".
        return result.type() == kemd::Datum::e_STRING
                   ? std::string(result.theString())
                   : errorOf(callContext);
    }

    // Members are built in this order and destroyed in reverse, so the handle scope is open for
    // the engine's whole life.
    v8::Isolate    *d_isolate;
    v8::HandleScope d_scope;
    zu3i::Engine    d_engine;
};

TEST_F(ScriptTest, SyntaxErrorGivesNoScript)
{
    zu3i::TestCallContext               context;
    kyrma::ManagedPtr<zukp::Script> script =
        d_engine.compileScript(&context, "var a = 1;\nvar = ;", "broken.js");
    EXPECT_FALSE(script);
    ASSERT_TRUE(context.hasError());
    EXPECT_EQ(1, context.pendingError().code());
    const std::string text(context.pendingError().message());
    EXPECT_NE(std::string::npos, text.find("SyntaxError")) << text;
    EXPECT_NE(std::string::npos, text.find("    at broken.js:2:")) << text;
}

TEST_F(ScriptTest, ExceptionIsTheFormattedErrorWithFrames)
{
    zu3i::TestCallContext                context;
    kyrma::ManagedPtr<zukp::Context> target = d_engine.createContext();
    // Thing is called with new, so its frame must read "new Thing". The first position is the
    // message's own, with a column counted from 0: throw follows two spaces, hence 2:2. Frame
    // columns count from 1, so "new Error" at offset 8 gives 2:9.
    kyrma::ManagedPtr<zukp::Script>  script = d_engine.compileScript(
        &context,
        "function Thing() {\n  throw new Error('x');\n}\nnew Thing();",
        "thing.js");
    ASSERT_TRUE(script);
    EXPECT_EQ(kemd::Datum::createNull(), script->run(&context, target.get()));
    ASSERT_TRUE(context.hasError());
    EXPECT_EQ(1, context.pendingError().code());
    EXPECT_EQ("Uncaught Error: x\n"
              "    at thing.js:2:2\n"
              "    at new Thing (thing.js:2:9)\n"
              "    at thing.js:4:1\n",
              std::string(context.pendingError().message()));
}

TEST_F(ScriptTest, CompiledScriptRunsInEveryContextWithItsGlobals)
{
    zu3i::TestCallContext                context;
    kyrma::ManagedPtr<zukp::Context> first  = d_engine.createContext();
    kyrma::ManagedPtr<zukp::Context> second = d_engine.createContext();
    first->setGlobal(&context, "x", kemd::Datum::createInteger(1));
    second->setGlobal(&context, "x", kemd::Datum::createInteger(2));
    kyrma::ManagedPtr<zukp::Script> script =
                          d_engine.compileScript(&context, "x * 10", "x.js");
    ASSERT_TRUE(script);
    EXPECT_EQ(kemd::Datum::createInteger(10),
              script->run(&context, first.get()));
    EXPECT_EQ(kemd::Datum::createInteger(20),
              script->run(&context, second.get()));
    // Going back to the first context must give 10 again, since a run binds the script for that
    // run only.
    EXPECT_EQ(kemd::Datum::createInteger(10),
              script->run(&context, first.get()));
    EXPECT_FALSE(context.hasError());
}

TEST_F(ScriptTest, SourceTextKeepsEveryCharacter)
{
    EXPECT_EQ("plain ascii", evaluate("'plain ascii'"));
    EXPECT_EQ("caf\xc3\xa9 \xe2\x82\xac",
              evaluate("'caf\xc3\xa9 \xe2\x82\xac'"))
        << "UTF-8 source is not read as Latin-1";
    // A four-byte UTF-8 sequence becomes a surrogate pair in V8's UTF-16 strings, so both halves
    // must join again on the way out.
    EXPECT_EQ("\xf0\x9f\x98\x80", evaluate("'\xf0\x9f\x98\x80'"));
    std::string longText(100000, 'a');
    EXPECT_EQ(longText, evaluate("'" + longText + "'"));
    EXPECT_EQ("", evaluate("''"));

    zu3i::TestCallContext                context;
    kyrma::ManagedPtr<zukp::Context> target = d_engine.createContext();
    kyrma::ManagedPtr<zukp::Script>  empty =
                                  d_engine.compileScript(&context, "", "e.js");
    ASSERT_TRUE(empty);
    EXPECT_TRUE(zukt::ScriptValue::isUndefined(
                                         empty->run(&context, target.get())));
}

// A context that is no V8 engine's.
class ForeignContext : public zukp::ContextNew {
  public:
    using zukp::ContextNew::getGlobal;
    using zukp::ContextNew::setGlobal;

    // The overrides do nothing, because run must refuse this context before using it.
    void setGlobal(zukt::CallContext *, std::string_view,
                   const kemd::Datum &) override
    {
    }
    kemd::Datum getGlobal(zukt::CallContext *, std::string_view) const override
    {
        return kemd::Datum::createNull();
    }
};

TEST_F(ScriptTest, RunsOnlyInContextsOfItsIsolate)
{
    zu3i::TestCallContext               context;
    kyrma::ManagedPtr<zukp::Script> script =
                                d_engine.compileScript(&context, "1", "1.js");
    // ForeignContext does not derive from zu3i::Context, so the dynamic_cast in Script::run gives
    // null.
    ForeignContext foreign;
    EXPECT_EQ(kemd::Datum::createNull(), script->run(&context, &foreign));
    EXPECT_EQ("1 Cannot run script in a context of another engine",
              errorOf(context));
}

}  // namespace
