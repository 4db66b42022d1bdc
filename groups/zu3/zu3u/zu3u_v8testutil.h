#ifndef INCLUDED_ZU3U_V8TESTUTIL
#define INCLUDED_ZU3U_V8TESTUTIL

// What every test (and benchmark) of the script engine needs of V8: one
// platform per process, initialised once, with one isolate entered on the
// main thread.  V8 can be initialised only once per process, so the set-up
// is shared: `V8TestUtil::initialize` is idempotent and the teardown runs at
// process exit.  The flag "--expose-gc" is set before initialisation (scripts
// may call `gc()`), and the isolate captures 256 stack frames for uncaught
// exceptions, from every context whatever its security token.
//
// Test executables include zu3u_v8testenvironment.h, which sets V8 up
// before the first test (`zu3u::V8TestEnvironment`); benchmarks and other
// programs call `V8TestUtil::initialize` (or any function here, which
// initialises on first use).  This header needs no GoogleTest.
//
// Requires: all calls from the main thread; `newIsolate`'s isolates are
// disposed by the caller.  Weak callbacks of the second pass arrive as
// platform tasks: `collectGarbage` runs them, `pumpMessageLoop` alone does.
//
//   v8::Isolate *isolate = zu3u::V8TestUtil::isolate();
//   v8::HandleScope scope(isolate);
//   v8::Local<v8::Context> context = v8::Context::New(isolate);

#include <v8-context.h>
#include <v8-forward.h>

#include <string>
#include <string_view>

namespace zukp {
class ScriptObject;
}

namespace zu3u {

struct V8TestUtil {
    // Initialises V8 on the first call (flags, default platform, V8, the
    // shared isolate, entered on this thread); later calls do nothing.
    // Returns the shared isolate.
    static v8::Isolate *initialize();

    // The shared isolate (initialising V8 when needed).
    static v8::Isolate *isolate();

    // The process's platform, null before `initialize`.
    static v8::Platform *platform();

    // A further isolate with the shared isolate's settings, not entered;
    // the caller disposes it (`v8::Isolate::Dispose`).
    static v8::Isolate *newIsolate();

    // Runs full collections until V8 finds nothing more to free
    // (`LowMemoryNotification`), then pumps the message loop so that
    // second-pass weak callbacks have run.  Null: the shared isolate.
    static void collectGarbage(v8::Isolate *isolate = nullptr);

    // Runs every task the platform has queued for `isolate` (null: the
    // shared isolate) until none is left.
    static void pumpMessageLoop(v8::Isolate *isolate = nullptr);

    // Compiles and runs `source` in `context` (entered for the call) and
    // returns its completion value in the caller's handle scope, or an
    // empty handle when compiling or running throws; then
    // `*exceptionText`, when given, receives the exception's string form.
    static v8::Local<v8::Value> run(v8::Local<v8::Context> context,
                                    std::string_view       source,
                                    std::string           *exceptionText =
                                        nullptr);

    // The UTF-8 text of `value`'s string form (empty when that throws).
    static std::string toString(v8::Local<v8::Context> context,
                                v8::Local<v8::Value>   value);

    // The text (`toString`) of the completion value of `source` run in
    // `context` (see `run`), or "threw " and the exception's text.
    static std::string runToText(v8::Local<v8::Context> context,
                                 std::string_view       source);

    // The same, run after `object` (a script object of this engine, a
    // `zu3p::ScriptObjectValue`) is set as the global `name` of `context`
    // (entered for the call).
    static std::string runToText(v8::Local<v8::Context> context,
                                 const char            *name,
                                 zukp::ScriptObject    *object,
                                 std::string_view       source);
};

// What most tests open first: a handle scope and a fresh context of the
// shared isolate, entered for the scope's life.
//
//   zu3u::V8TestScope v8Scope;
//   V8TestUtil::run(v8Scope.context(), "1 + 1");
class V8TestScope {
  public:
    V8TestScope();
    V8TestScope(const V8TestScope &)            = delete;
    V8TestScope &operator=(const V8TestScope &) = delete;
    ~V8TestScope();

    v8::Isolate           *isolate() const { return d_isolate_p; }
    v8::Local<v8::Context> context() const { return d_context; }

  private:
    v8::Isolate           *d_isolate_p;
    v8::HandleScope        d_handleScope;
    v8::Local<v8::Context> d_context;
    v8::Context::Scope     d_contextScope;
};

}  // namespace zu3u

#endif
