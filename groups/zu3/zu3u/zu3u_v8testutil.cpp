/*
 * Sets V8 up once for a test process and helps tests collect garbage, run scripts and read results
 * as text. `g_setup` is the shared state: `initialize` fills it on first use and `tearDown` clears
 * it at exit. Scripts go through `run`, which catches what they throw. Its callers need an open
 * handle scope, which `V8TestScope` provides along with a fresh, entered context.
 */
#include <zu3u_v8testutil.h>

#include <zu3p_scriptobjectvalue.h>

#include <libplatform/libplatform.h>
#include <v8.h>

#include <cstdlib>
#include <memory>

namespace zu3u {
namespace {

// The process's V8 set-up; torn down at exit, in reverse order.
struct V8Setup {
    std::unique_ptr<v8::Platform>        platform;
    // Used by the isolates made here, so it must outlive them.
    std::unique_ptr<v8::ArrayBuffer::Allocator> arrayBuffers;
    v8::Isolate                         *isolate = nullptr;
};

// Null until `initialize` and again after `tearDown`, so it also tells whether V8 is up.
V8Setup *g_setup = nullptr;

// Needs `g_setup` with its array buffer allocator in place. The isolate is returned without being
// entered.
v8::Isolate *createIsolate()
{
    v8::Isolate::CreateParams params;
    params.array_buffer_allocator = g_setup->arrayBuffers.get();
    v8::Isolate *isolate = v8::Isolate::New(params);
    // Across security origins: an error raised by a native function (which
    // lives in the engine's context) must still carry the frames of the
    // script that called it from a context of its own.
    isolate->SetCaptureStackTraceForUncaughtExceptions(
        true,
        256,
        v8::StackTrace::StackTraceOptions(
            v8::StackTrace::kOverview |
            v8::StackTrace::kExposeFramesAcrossSecurityOrigins));
    return isolate;
}

void tearDown()
{
    if (!g_setup) {
        return;
    }
    V8TestUtil::collectGarbage(g_setup->isolate);
    // V8 does not allow an isolate to be disposed of while it is entered.
    g_setup->isolate->Exit();
    g_setup->isolate->Dispose();
    v8::V8::Dispose();
    v8::V8::DisposePlatform();
    // Frees the platform and the allocator only now, as V8 may use them until the calls above are
    // done.
    delete g_setup;
    g_setup = nullptr;
}

}  // namespace

v8::Isolate *V8TestUtil::initialize()
{
    if (g_setup) {
        return g_setup->isolate;
    }
    // Flags are read only before initialisation.
    v8::V8::SetFlagsFromString("--expose-gc");
    // Set before the isolate is made, because `createIsolate` reads the allocator from it.
    g_setup = new V8Setup;
    g_setup->platform = v8::platform::NewDefaultPlatform();
    v8::V8::InitializePlatform(g_setup->platform.get());
    v8::V8::Initialize();
    g_setup->arrayBuffers.reset(
        v8::ArrayBuffer::Allocator::NewDefaultAllocator());
    g_setup->isolate = createIsolate();
    g_setup->isolate->Enter();
    std::atexit(tearDown);
    return g_setup->isolate;
}

v8::Isolate *V8TestUtil::isolate()
{
    return initialize();
}

v8::Platform *V8TestUtil::platform()
{
    return g_setup ? g_setup->platform.get() : nullptr;
}

v8::Isolate *V8TestUtil::newIsolate()
{
    // The new isolate is not kept in `g_setup`, so `tearDown` does not dispose of it: that is up
    // to the caller.
    initialize();
    return createIsolate();
}

void V8TestUtil::collectGarbage(v8::Isolate *isolate)
{
    if (!isolate) {
        isolate = V8TestUtil::isolate();
    }
    // Asks for a full collection; follow-up tasks it posts run only once the message loop is
    // pumped.
    isolate->LowMemoryNotification();
    pumpMessageLoop(isolate);
}

void V8TestUtil::pumpMessageLoop(v8::Isolate *isolate)
{
    if (!isolate) {
        isolate = V8TestUtil::isolate();
    }
    // Each call runs at most one task and does not wait, so the loop ends when none is ready;
    // delayed tasks not yet due stay queued.
    while (v8::platform::PumpMessageLoop(g_setup->platform.get(), isolate)) {
    }
}

v8::Local<v8::Value> V8TestUtil::run(v8::Local<v8::Context> context,
                                     std::string_view       source,
                                     std::string           *exceptionText)
{
    v8::Isolate                 *isolate = context->GetIsolate();
    v8::EscapableHandleScope     scope(isolate);
    v8::Context::Scope           contextScope(context);
    v8::TryCatch                 tryCatch(isolate);
    v8::Local<v8::String>        text;
    v8::Local<v8::Script>        script;
    v8::Local<v8::Value>         result;
    // The chain stops at the first step that fails, so a syntax error and a thrown exception both
    // end in an empty result. The explicit length means `source` needs no terminating null.
    if (v8::String::NewFromUtf8(isolate,
                                source.data(),
                                v8::NewStringType::kNormal,
                                int(source.size()))
            .ToLocal(&text) &&
        v8::Script::Compile(context, text).ToLocal(&script) &&
        script->Run(context).ToLocal(&result)) {
        return scope.Escape(result);
    }
    if (exceptionText && tryCatch.HasCaught()) {
        *exceptionText = toString(context, tryCatch.Exception());
    }
    return v8::Local<v8::Value>();
}

V8TestScope::V8TestScope()
: d_isolate_p(V8TestUtil::isolate())
, d_handleScope(d_isolate_p)
, d_context(v8::Context::New(d_isolate_p))
, d_contextScope(d_context)
{
}

V8TestScope::~V8TestScope() = default;

std::string V8TestUtil::toString(v8::Local<v8::Context> context,
                                 v8::Local<v8::Value>   value)
{
    v8::Isolate          *isolate = context->GetIsolate();
    v8::HandleScope       scope(isolate);
    // Conversion can run script, such as an object's own `toString`, and can throw: a symbol, for
    // instance, gives an empty string.
    v8::TryCatch          tryCatch(isolate);
    v8::Local<v8::String> text;
    if (value.IsEmpty() || !value->ToString(context).ToLocal(&text)) {
        return std::string();
    }
    v8::String::Utf8Value utf8(isolate, text);
    return std::string(*utf8, utf8.length());
}

std::string V8TestUtil::runToText(v8::Local<v8::Context> context,
                                  std::string_view       source)
{
    v8::HandleScope      scope(context->GetIsolate());
    std::string          error;
    v8::Local<v8::Value> value = run(context, source, &error);
    // `1 + 1` gives "2", while `throw new Error('x')` gives "threw Error: x".
    return value.IsEmpty() ? "threw " + error : toString(context, value);
}

std::string V8TestUtil::runToText(v8::Local<v8::Context> context,
                                  const char            *name,
                                  zukp::ScriptObject    *object,
                                  std::string_view       source)
{
    v8::Isolate       *isolate = context->GetIsolate();
    v8::HandleScope    scope(isolate);
    v8::Context::Scope contextScope(context);
    // The property stays on the global object for later scripts in this context. The object must
    // still be alive, since a collected one has an empty handle.
    context->Global()
        ->Set(context,
              v8::String::NewFromUtf8(isolate, name).ToLocalChecked(),
              static_cast<zu3p::ScriptObjectValue *>(object)
                  ->handle()
                  ->Get(isolate))
        .Check();
    return runToText(context, source);
}

}  // namespace zu3u

// libnode is not built for the thread sanitizer: V8's own threads (the
// platform's workers, concurrent marking) synchronise in ways it cannot
// see, so calls made from inside libnode are not checked, nor are its own
// mutexes (it locks in one frame and tail-calls the unlock from another).
extern "C" const char *__tsan_default_suppressions()
{
    // The thread sanitizer's runtime finds this function by its C name and reads one
    // `type:pattern` per line.
    return "called_from_lib:libnode.so\n"
           "mutex:libnode.so\n";
}
