#include <zu3i_scripterrorutil.h>
#include <zu3i_testcallcontext.h>

#include <zu3u_v8testenvironment.h>

#include <zukt_callcontext.h>
#include <zukt_scripterror.h>

#include <gtest/gtest.h>
#include <v8.h>

#include <string>

namespace {

using zu3i::ScriptErrorUtil;
using zu3u::V8TestUtil;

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
        v8::ScriptOrigin origin(
            d_isolate,
            name ? v8::Local<v8::Value>(
                       v8::String::NewFromUtf8(d_isolate, name)
                           .ToLocalChecked())
                 : v8::Local<v8::Value>(v8::Undefined(d_isolate)));
        v8::Local<v8::Script> script;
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
    EXPECT_EQ(7, error.column());
    ASSERT_EQ(2u, error.stack().size());
    EXPECT_EQ("f", *error.stack()[0].functionName());
    EXPECT_EQ("a.js", *error.stack()[0].scriptName());
    EXPECT_EQ(2, error.stack()[0].line());
    EXPECT_EQ(8, error.stack()[0].column());
    EXPECT_EQ(0, error.stack()[0].frameIndex());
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
    std::pmr::string text;
    ScriptErrorUtil::valueText(&text, d_isolate, d_context,
                               V8TestUtil::run(d_context, "new Error('e')"));
    EXPECT_EQ("Error: e", text);
    ScriptErrorUtil::valueText(&text, d_isolate, d_context,
                               V8TestUtil::run(d_context, "'\xc3\xa9'"));
    EXPECT_EQ("\xc3\xa9", text);
    ScriptErrorUtil::valueText(
        &text, d_isolate, d_context,
        V8TestUtil::run(d_context,
                        "({ toString() { throw new Error('no'); } })"));
    EXPECT_EQ("", text) << "a throwing conversion gives no text";
    ScriptErrorUtil::valueText(&text, d_isolate, d_context,
                               v8::Local<v8::Value>());
    EXPECT_EQ("", text);
}

TEST_F(ScriptErrorUtilTest, VerboseExceptionsFlag)
{
    EXPECT_FALSE(ScriptErrorUtil::verboseExceptions());
    ScriptErrorUtil::setVerboseExceptions(true);
    EXPECT_TRUE(ScriptErrorUtil::verboseExceptions());
    ScriptErrorUtil::setVerboseExceptions(false);
    EXPECT_FALSE(ScriptErrorUtil::verboseExceptions());
}

}  // namespace
