/*
 * Checks the V8 test support against the live engine: set-up of the shared isolate, script results
 * and exception texts, nested scopes, captured stack frames, weak callbacks and further isolates.
 * Tests that run scripts on the shared isolate open their own handle scope and a fresh context, so
 * globals of one test do not reach the next. Some tests drive V8 directly through a TryCatch,
 * because they inspect stack frames that the text helpers do not return. The weak-handle callbacks
 * count their calls in a probe which the test reads after a collection.
 */
#include <zu3u_v8testenvironment.h>

#include <gtest/gtest.h>
#include <v8.h>

namespace {

using zu3u::V8TestUtil;

TEST(V8TestUtil, InitializesOnceAndEntersTheSharedIsolate)
{
    v8::Isolate *isolate = V8TestUtil::initialize();
    ASSERT_NE(nullptr, isolate);
    EXPECT_EQ(isolate, V8TestUtil::initialize());
    EXPECT_EQ(isolate, V8TestUtil::isolate());
    // Being current, and not merely created, is what lets the other tests open handle scopes
    // without entering the isolate themselves.
    EXPECT_EQ(isolate, v8::Isolate::GetCurrent());
    EXPECT_NE(nullptr, V8TestUtil::platform());
}

TEST(V8TestUtil, RunReturnsTheValueOrTheExceptionText)
{
    v8::Isolate           *isolate = V8TestUtil::isolate();
    v8::HandleScope        scope(isolate);
    v8::Local<v8::Context> context = v8::Context::New(isolate);

    // The escapes are the UTF-8 bytes of two accented letters, so this covers source and result
    // text beyond ASCII.
    v8::Local<v8::Value> value = V8TestUtil::run(context, "'\xC3\xA9t\xC3\xA9' + 1");
    ASSERT_FALSE(value.IsEmpty());
    // The literal is split before the 1 because a hex escape takes every hex digit that follows:
    // unsplit, the 1 would become part of the escape.
    EXPECT_EQ("\xC3\xA9t\xC3\xA9" "1", V8TestUtil::toString(context, value));

    std::string text = "unchanged";
    EXPECT_TRUE(V8TestUtil::run(context, "throw new TypeError('no')", &text)
                    .IsEmpty());
    EXPECT_EQ("TypeError: no", text);
    // This source fails while compiling, whereas the one above fails while running. The text left
    // by the first failure must be replaced, not kept or extended.
    EXPECT_TRUE(V8TestUtil::run(context, "(", &text).IsEmpty());
    EXPECT_EQ("SyntaxError: Unexpected end of input", text);
}

TEST(V8TestUtil, RunToTextGivesTheValueOrWhatWasThrown)
{
    v8::Isolate           *isolate = V8TestUtil::isolate();
    v8::HandleScope        scope(isolate);
    v8::Local<v8::Context> context = v8::Context::New(isolate);

    EXPECT_EQ("3", V8TestUtil::runToText(context, "1 + 2"));
    EXPECT_EQ("threw TypeError: no",
              V8TestUtil::runToText(context, "throw new TypeError('no')"));
    EXPECT_EQ("threw SyntaxError: Unexpected end of input",
              V8TestUtil::runToText(context, "("));
}

TEST(V8TestUtil, ATestScopeEntersAFreshContext)
{
    {
        zu3u::V8TestScope scope;
        EXPECT_EQ(V8TestUtil::isolate(), scope.isolate());
        EXPECT_TRUE(scope.isolate()->GetCurrentContext() == scope.context());
        V8TestUtil::run(scope.context(), "var mark = 1;");
        // The second scope nests in the first on the same isolate. The two must end in reverse
        // order, as block scoping ensures.
        zu3u::V8TestScope inner;
        EXPECT_TRUE(inner.isolate()->GetCurrentContext() == inner.context());
        // The outer script's var is a property of the outer global object, which the inner context
        // does not share. Applying typeof to an unknown name gives a string instead of throwing.
        EXPECT_EQ("undefined", V8TestUtil::toString(
                                   inner.context(),
                                   V8TestUtil::run(inner.context(),
                                                   "typeof mark")));
    }
    // Both scopes have ended here, so a context still entered would have leaked from one of them.
    EXPECT_FALSE(V8TestUtil::isolate()->InContext());
}

TEST(V8TestUtil, ScriptsCanForceCollections)
{
    v8::Isolate           *isolate = V8TestUtil::isolate();
    v8::HandleScope        scope(isolate);
    v8::Local<v8::Context> context = v8::Context::New(isolate);
    // The function exists only in contexts created after the flag was set; without it the answer
    // would be "undefined".
    EXPECT_EQ("function",
              V8TestUtil::toString(context,
                                   V8TestUtil::run(context, "typeof gc")));
}

TEST(V8TestUtil, UncaughtExceptionsCarryTheirStack)
{
    v8::Isolate           *isolate = V8TestUtil::isolate();
    v8::HandleScope        scope(isolate);
    v8::Local<v8::Context> context = v8::Context::New(isolate);
    v8::Context::Scope     contextScope(context);
    // Must be in place before the script runs, since it is what receives the exception and the
    // message holding the stack.
    v8::TryCatch           tryCatch(isolate);
    v8::Local<v8::Script>  script =
        v8::Script::Compile(context,
                            v8::String::NewFromUtf8Literal(
                                isolate,
                                "function a() { throw new Error('x'); }\n"
                                "function b() { a(); }\n"
                                "b();"))
            .ToLocalChecked();
    EXPECT_TRUE(script->Run(context).IsEmpty());
    ASSERT_TRUE(tryCatch.HasCaught());
    v8::Local<v8::StackTrace> trace = tryCatch.Message()->GetStackTrace();
    ASSERT_FALSE(trace.IsEmpty());
    ASSERT_EQ(3, trace->GetFrameCount());
    EXPECT_EQ(1, trace->GetFrame(isolate, 0)->GetLineNumber());
    EXPECT_EQ(3, trace->GetFrame(isolate, 2)->GetLineNumber());
}

void throwError(const v8::FunctionCallbackInfo<v8::Value> &info)
{
    v8::Isolate *isolate = info.GetIsolate();
    // The exception takes effect in the calling script once this callback returns.
    isolate->ThrowException(
        v8::Exception::Error(v8::String::NewFromUtf8Literal(isolate, "n")));
}

TEST(V8TestUtil, UncaughtExceptionsCarryFramesOfEveryContext)
{
    // A native function of one context throws while a script of another
    // (with its own security token) calls it: the script's frames stay.
    v8::Isolate           *isolate = V8TestUtil::isolate();
    v8::HandleScope        scope(isolate);
    v8::Local<v8::Context> home    = v8::Context::New(isolate);
    // Instantiating the template in the first context makes the function belong there, although a
    // script of the second context calls it.
    v8::Local<v8::Function> thrower =
        v8::FunctionTemplate::New(isolate, &throwError)
            ->GetFunction(home)
            .ToLocalChecked();
    v8::Local<v8::Context> context = v8::Context::New(isolate);
    v8::Context::Scope     contextScope(context);
    context->Global()
        ->Set(context, v8::String::NewFromUtf8Literal(isolate, "thrower"),
              thrower)
        .Check();
    v8::TryCatch tryCatch(isolate);
    v8::Local<v8::Script> script =
        v8::Script::Compile(context,
                            v8::String::NewFromUtf8Literal(
                                isolate,
                                "function b() {\n  thrower();\n}\nb();"))
            .ToLocalChecked();
    EXPECT_TRUE(script->Run(context).IsEmpty());
    ASSERT_TRUE(tryCatch.HasCaught());
    v8::Local<v8::StackTrace> trace = tryCatch.Message()->GetStackTrace();
    ASSERT_FALSE(trace.IsEmpty());
    ASSERT_EQ(2, trace->GetFrameCount());
    EXPECT_EQ("b", V8TestUtil::toString(
                       context, trace->GetFrame(isolate, 0)->GetFunctionName()));
    EXPECT_EQ(2, trace->GetFrame(isolate, 0)->GetLineNumber());
    EXPECT_EQ(4, trace->GetFrame(isolate, 1)->GetLineNumber());
}

// The state a weak handle's two callbacks leave behind.
struct WeakProbe {
    v8::Global<v8::Object> handle;
    int                    firstPass  = 0;
    int                    secondPass = 0;
};

void secondPass(const v8::WeakCallbackInfo<WeakProbe> &info)
{
    ++info.GetParameter()->secondPass;
}

void firstPass(const v8::WeakCallbackInfo<WeakProbe> &info)
{
    WeakProbe *probe = info.GetParameter();
    ++probe->firstPass;
    // V8 requires the first pass to reset the dying handle. Other work with V8 has to wait for the
    // second pass.
    probe->handle.Reset();
    info.SetSecondPassCallback(secondPass);
}

TEST(V8TestUtil, CollectGarbageRunsBothPassesOfWeakCallbacks)
{
    v8::Isolate *isolate = V8TestUtil::isolate();
    WeakProbe    probe;
    {
        // The inner block drops the local handles before the collection; a live one would keep the
        // object reachable and neither callback would run.
        v8::HandleScope        scope(isolate);
        v8::Local<v8::Context> context = v8::Context::New(isolate);
        v8::Context::Scope     contextScope(context);
        probe.handle.Reset(isolate, v8::Object::New(isolate));
        // V8 keeps the address of the probe, a local of this test, so the probe must stay alive
        // until both callbacks have run.
        probe.handle.SetWeak(&probe, firstPass,
                             v8::WeakCallbackType::kParameter);
    }
    V8TestUtil::collectGarbage();
    EXPECT_EQ(1, probe.firstPass);
    EXPECT_EQ(1, probe.secondPass);
    EXPECT_TRUE(probe.handle.IsEmpty());
}

TEST(V8TestUtil, FurtherIsolatesAreIndependent)
{
    v8::Isolate *other = V8TestUtil::newIsolate();
    ASSERT_NE(nullptr, other);
    EXPECT_NE(V8TestUtil::isolate(), other);
    {
        // A new isolate is not entered, and it has to be current while its handles and context are
        // in use.
        v8::Isolate::Scope     isolateScope(other);
        v8::HandleScope        scope(other);
        v8::Local<v8::Context> context = v8::Context::New(other);
        EXPECT_EQ("3", V8TestUtil::toString(context,
                                            V8TestUtil::run(context, "1 + 2")));
        V8TestUtil::collectGarbage(other);
    }
    // An isolate must not be entered when it is disposed, hence the block above ends first.
    // Leaving that block also makes the shared isolate current again.
    other->Dispose();
    EXPECT_EQ(V8TestUtil::isolate(), v8::Isolate::GetCurrent());
}

}  // namespace
