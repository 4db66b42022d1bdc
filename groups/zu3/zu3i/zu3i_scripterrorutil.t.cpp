/*
 * Tests how exceptions become script errors and stored text, in two settings. The first fixture
 * compiles and runs scripts directly with V8 in a test context, while the test's own try-catch
 * holds the exception that is then passed to the utility. The second goes through a real engine,
 * where native functions called from script either record the current stack or raise an error, and
 * the printed frames are compared whole. Expected positions mix two countings: a message's column
 * starts at 0, a frame's at 1.
 */
#include <zu3i_scripterrorutil.h>
#include <zu3i_engine.h>
#include <zu3i_testcallcontext.h>

#include <zu3p_scriptobjectvalue.h>
#include <zu3u_functionutil.h>
#include <zu3u_v8testenvironment.h>

#include <zukp_context.h>
#include <zukp_script.h>
#include <zukp_scriptobject.h>
#include <zukt_callargs.h>
#include <zukt_callcontext.h>
#include <zukt_scripterror.h>
#include <zukt_stackframe.h>
#include <zuku_datumutil.h>

#include <kemd_datum.h>

#include <gtest/gtest.h>
#include <v8.h>

#include <memory_resource>
#include <sstream>
#include <string>
#include <vector>

namespace {

using zu3i::ScriptErrorUtil;
using zu3u::V8TestUtil;

// Fixture for tests that hand V8 handles straight to the utility. A test that calls its run method
// opens a try-catch first, since run leaves any exception pending for that block and returns
// nothing.
class ScriptErrorUtilTest : public ::testing::Test {
  protected:
    ScriptErrorUtilTest()
    : d_isolate(d_v8.isolate())
    , d_context(d_v8.context())
    {
    }

    // Compiles and runs `source` named `name` (no name when null) inside
    // `tryCatch`.
    void run(const char *source, const char *name)
    {
        // An undefined resource name is not a string, which sends makeScriptError to its
        // "<unknown>" script name.
        v8::ScriptOrigin origin(
            d_isolate,
            name ? v8::Local<v8::Value>(
                       v8::String::NewFromUtf8(d_isolate, name)
                           .ToLocalChecked())
                 : v8::Local<v8::Value>(v8::Undefined(d_isolate)));
        v8::Local<v8::Script> script;
        // Compile and Run give empty handles when they throw. ToLocal reports that as false, where
        // ToLocalChecked would abort the test process.
        if (v8::Script::Compile(
                d_context,
                v8::String::NewFromUtf8(d_isolate, source).ToLocalChecked(),
                &origin)
                .ToLocal(&script)) {
            v8::Local<v8::Value> ignored;
            if (script->Run(d_context).ToLocal(&ignored)) {
                return;
            }
        }
    }

    // Declared first because the isolate and context below are read from it in the constructor.
    zu3u::V8TestScope      d_v8;
    v8::Isolate           *d_isolate;
    v8::Local<v8::Context> d_context;
};

TEST_F(ScriptErrorUtilTest, NoMessageIsAnUnknownError)
{
    zukt::ScriptError error;
    ScriptErrorUtil::makeScriptError(&error, v8::Local<v8::Message>());
    EXPECT_EQ("Unknown error without v8::Message", error.message());
    ASSERT_TRUE(error.scriptName());
    EXPECT_EQ("<unknown>", *error.scriptName());
    // makeScriptError returns before it sets a position, so 0 and -1 are the defaults of
    // ScriptError itself. Later tests use the same two values to recognise a position that was
    // left unset.
    EXPECT_EQ(0, error.line());
    EXPECT_EQ(-1, error.column());
    EXPECT_TRUE(error.stack().empty());
}

TEST_F(ScriptErrorUtilTest, MessageGivesPositionAndFrames)
{
    v8::TryCatch tryCatch(d_isolate);
    run("function f() {\n  null.x;\n}\nf();", "a.js");
    ASSERT_TRUE(tryCatch.HasCaught());
    zukt::ScriptError error;
    ScriptErrorUtil::makeScriptError(&error, tryCatch.Message());
    EXPECT_NE(std::string::npos, error.message().find("TypeError"));
    EXPECT_EQ("a.js", *error.scriptName());
    EXPECT_EQ(2, error.line());
    // Both columns point at the x of "  null.x;", which has seven characters before it: 7 counted
    // from 0 for the message, 8 counted from 1 for the frame.
    EXPECT_EQ(7, error.column());
    ASSERT_EQ(2u, error.stack().size());
    EXPECT_EQ("f", *error.stack()[0].functionName());
    EXPECT_EQ("a.js", *error.stack()[0].scriptName());
    EXPECT_EQ(2, error.stack()[0].line());
    EXPECT_EQ(8, error.stack()[0].column());
    EXPECT_EQ(0, error.stack()[0].frameIndex());
    // The outer frame belongs to no function, so its name is empty and makeScriptError never sets
    // it.
    EXPECT_FALSE(error.stack()[1].functionName()) << "top-level code";
    EXPECT_EQ(4, error.stack()[1].line());
    EXPECT_EQ(1, error.stack()[1].frameIndex());
}

TEST_F(ScriptErrorUtilTest, UnnamedScriptIsUnknown)
{
    v8::TryCatch tryCatch(d_isolate);
    run("throw 1", nullptr);
    ASSERT_TRUE(tryCatch.HasCaught());
    zukt::ScriptError error;
    ScriptErrorUtil::makeScriptError(&error, tryCatch.Message());
    EXPECT_EQ("Uncaught 1", error.message());
    EXPECT_EQ("<unknown>", *error.scriptName());
    EXPECT_EQ(1, error.line());
    EXPECT_EQ(-1, error.column()) << "column 0 is left at its default";
}

TEST_F(ScriptErrorUtilTest, MessageWithoutPositionKeepsTheDefaults)
{
    // Thrown by native code with no script running: the message has line 0.
    v8::TryCatch tryCatch(d_isolate);
    d_isolate->ThrowException(v8::Exception::Error(
                           v8::String::NewFromUtf8Literal(d_isolate, "n")));
    // A message has to exist here, or the checks below would exercise the branch for an empty
    // message instead.
    ASSERT_FALSE(tryCatch.Message().IsEmpty());
    zukt::ScriptError error;
    ScriptErrorUtil::makeScriptError(&error, tryCatch.Message());
    EXPECT_EQ("Uncaught Error: n", error.message());
    EXPECT_EQ("<unknown>", *error.scriptName());
    EXPECT_EQ(0, error.line());
    EXPECT_EQ(-1, error.column());
    EXPECT_TRUE(error.stack().empty());
}

TEST_F(ScriptErrorUtilTest, StoredErrorIsTheFormattedScriptError)
{
    v8::TryCatch tryCatch(d_isolate);
    run("\n  throw new RangeError('r');", "b.js");
    zu3i::TestCallContext context;
    ScriptErrorUtil::storeError(&context, tryCatch);
    ASSERT_TRUE(context.hasError());
    EXPECT_EQ(1, context.pendingError().code());
    EXPECT_EQ("Uncaught RangeError: r\n"
              "    at b.js:2:2\n"
              "    at b.js:2:9\n",
              context.pendingError().message());
}

TEST_F(ScriptErrorUtilTest, ValueTextIsTheStringForm)
{
    // One string serves all the calls, so each of them must replace what the call before left in
    // it.
    std::pmr::string text;
    ScriptErrorUtil::valueText(&text, d_isolate, d_context,
                               V8TestUtil::run(d_context, "new Error('e')"));
    EXPECT_EQ("Error: e", text);
    ScriptErrorUtil::valueText(&text, d_isolate, d_context,
                               V8TestUtil::run(d_context, "'\xc3\xa9'"));
    EXPECT_EQ("\xc3\xa9", text);
    // The string still holds text from the previous call, so an empty result also proves that it
    // is cleared before the conversion fails.
    ScriptErrorUtil::valueText(
        &text, d_isolate, d_context,
        V8TestUtil::run(d_context,
                        "({ toString() { throw new Error('no'); } })"));
    EXPECT_EQ("", text) << "a throwing conversion gives no text";
    ScriptErrorUtil::valueText(&text, d_isolate, d_context,
                               v8::Local<v8::Value>());
    EXPECT_EQ("", text);
}

// The flag is shared by the whole process. The test expects to find it off and must switch it off
// again, or later tests would run with verbose try-catch blocks.
TEST_F(ScriptErrorUtilTest, VerboseExceptionsFlag)
{
    EXPECT_FALSE(ScriptErrorUtil::verboseExceptions());
    ScriptErrorUtil::setVerboseExceptions(true);
    EXPECT_TRUE(ScriptErrorUtil::verboseExceptions());
    ScriptErrorUtil::setVerboseExceptions(false);
    EXPECT_FALSE(ScriptErrorUtil::verboseExceptions());
}

// Scripts run in contexts the engine makes, each with its own security
// token, while the engine's native functions live in the engine's context:
// the stacks captured or reported for those scripts must still be theirs.
class EngineStackTest : public ::testing::Test {
  protected:
    // Uses the shared test isolate without entering a context, since Script::run enters the one it
    // is given.
    EngineStackTest()
    : d_isolate(V8TestUtil::isolate())
    , d_scope(d_isolate)
    {
    }

    // A native function that records the current script stack, printed.
    zukt::NativeFunction capture()
    {
        // The function keeps a pointer to the fixture, so it may be called only while the fixture
        // lives. Each call appends one printed stack to d_stacks, which lets a test count the
        // calls.
        return [this](zukp::ScriptObject *, zukt::CallContext *,
                      const zukt::CallArgs &) {
            // The stack exists only while the script is calling, so the frames are captured and
            // printed before returning.
            std::pmr::vector<zukt::StackFrame> frames;
            zu3u::FunctionUtil::captureStackFrames(&frames);
            std::ostringstream out;
            zu3u::FunctionUtil::printStackFrames(out, frames.data(),
                                                 int(frames.size()));
            d_stacks.push_back(out.str());
            return kemd::Datum::createNull();
        };
    }

    // Runs `source`, named "s.js", in `context` and returns the error it
    // stored ("" when it succeeded).
    std::string run(zukp::Context *context, const char *source)
    {
        zu3i::TestCallContext           callContext;
        kyrma::ManagedPtr<zukp::Script> script =
                          d_engine.compileScript(&callContext, source, "s.js");
        EXPECT_TRUE(script) << source;
        // EXPECT_TRUE records a failure but carries on, and the ASSERT macros cannot be used in a
        // function that returns a value, so the null script is guarded here.
        if (script) {
            script->run(&callContext, context);
        }
        // The message is copied out because callContext is destroyed on return.
        return callContext.hasError()
                   ? std::string(callContext.pendingError().message())
                   : std::string();
    }

    v8::Isolate             *d_isolate;
    v8::HandleScope          d_scope;
    zu3i::Engine             d_engine;
    // Filled by the functions that capture makes, in call order.
    std::vector<std::string> d_stacks;
};

const char k_CALLER[] = "function caller() {\n  native();\n}\ncaller();";

TEST_F(EngineStackTest, CaptureInACreatedContextGivesTheScriptsFrames)
{
    kyrma::ManagedPtr<zukp::Context> context = d_engine.createContext();
    zu3i::TestCallContext            callContext;
    // The script finds the function under the global's name, native; "capture" is only the name
    // the function itself carries.
    context->setGlobal(&callContext, "native",
                       zuku::DatumUtil::createScriptObject(
                           d_engine.namedFunction("capture", capture())));
    ASSERT_FALSE(callContext.hasError());
    EXPECT_EQ("", run(context.get(), k_CALLER));
    // Asserted, not just expected, because the next check reads the first element. The native
    // function adds no frame of its own, so the list starts with caller.
    ASSERT_EQ(1u, d_stacks.size());
    EXPECT_EQ("    at caller (s.js:2:3)\n"
              "    at s.js:4:1\n",
              d_stacks[0]);
}

TEST_F(EngineStackTest, AnUncaughtErrorInACreatedContextCarriesItsFrames)
{
    // The error is raised by a native function, so from the engine's
    // context, while only the calling script's frames are on the stack.
    kyrma::ManagedPtr<zukp::Context> context = d_engine.createContext();
    zu3i::TestCallContext            callContext;
    context->setGlobal(
        &callContext, "native",
        zuku::DatumUtil::createScriptObject(d_engine.namedFunction(
            "fail",
            [](zukp::ScriptObject *, zukt::CallContext *call,
               const zukt::CallArgs &) {
                // The script sees this as an Error with the text "refused". Code 3 has no place in
                // the expected output, as the run stores the uncaught Error under its own code.
                call->setError(3, "refused");
                return kemd::Datum::createNull();
            })));
    ASSERT_FALSE(callContext.hasError());
    // The error's own position first, then its stack.
    EXPECT_EQ("Uncaught Error: refused\n"
              "    at s.js:2:2\n"
              "    at caller (s.js:2:3)\n"
              "    at s.js:4:1\n",
              run(context.get(), k_CALLER));

    // Thrown by the script itself, in its own context.
    EXPECT_EQ("Uncaught Error: own\n"
              "    at s.js:1:21\n"
              "    at thrower (s.js:1:28)\n"
              "    at s.js:2:1\n",
              run(context.get(),
                  "function thrower() { throw new Error('own'); }\n"
                  "thrower();"));
}

TEST_F(EngineStackTest, TheEnginesOwnContextStillGivesItsFrames)
{
    // This is a bare V8 context and not a zukp::Context, so Script::run cannot take it. The test
    // therefore enters it and compiles through V8 directly.
    v8::Local<v8::Context> own = d_engine.context();
    v8::Context::Scope     scope(own);
    // The cast is unchecked and relies on the engine's functions being ScriptObjectValue objects;
    // it is needed to reach the V8 handle.
    auto *function = static_cast<zu3p::ScriptObjectValue *>(
                           d_engine.namedFunction("capture", capture()));
    own->Global()
        ->Set(own, v8::String::NewFromUtf8Literal(d_isolate, "native"),
              v8::Local<v8::Object>::New(d_isolate, *function->handle()))
        .Check();
    // The origin supplies the "s.js" that the expected frames show.
    v8::ScriptOrigin origin(d_isolate,
                            v8::String::NewFromUtf8Literal(d_isolate, "s.js"));
    // The script must succeed, so an exception here may abort the process through ToLocalChecked.
    v8::Script::Compile(own,
                        v8::String::NewFromUtf8Literal(d_isolate, k_CALLER),
                        &origin)
        .ToLocalChecked()
        ->Run(own)
        .ToLocalChecked();
    ASSERT_EQ(1u, d_stacks.size());
    EXPECT_EQ("    at caller (s.js:2:3)\n"
              "    at s.js:4:1\n",
              d_stacks[0]);
}

}  // namespace
