#ifndef INCLUDED_ZU3U_FUNCTIONUTIL
#define INCLUDED_ZU3U_FUNCTIONUTIL

// Native functions as V8 functions: `makeFunction` (named functions and
// blueprint methods, one V8 function each) and `makeAnonymousFunction`
// (many small closures over one shared native function) turn a
// `zukt::NativeFunction` into a function that scripts call; the call runs
// the native function with a call context over a stack arena and turns a
// pending error into a script exception (only the message reaches the
// script).  The same component captures the script stack, for the
// process-wide stack-frame hook that sees every native call and for the
// debugger.
//
// Each function keeps its native data in a block from the allocator given
// at creation; the block goes when V8 collects the function, when the
// engine calls `releaseFunctionData` (named functions), or when the last
// engine of the isolate calls `releaseIsolateData`.  A function whose data
// is gone raises "cannot call disposed function (templateCallback)" (or
// "(scriptsCallback)") instead of touching freed memory.
//
// Requires: script thread of the isolate, inside a handle scope; the
// adapter outlives every call of the functions made for it, and its `wrap`
// gives one script object per living V8 object (a function remembers the
// script object of its last receiver that has no single internal field, as
// long as that receiver lives).  The V8 objects
// shared by an isolate's functions (the anonymous functions' template, the
// wrapper script, the private keys) live in a per-isolate cache that
// `releaseIsolateData` drops.
//
//   v8::Local<v8::Function> f = zu3u::FunctionUtil::makeFunction(
//             isolate, context, nativeFunction, allocator, adapter);
//   zu3u::FunctionUtil::releaseFunctionData(f);   // engine shutdown

#include <zukt_nativefunction.h>

#include <v8-forward.h>

#include <iosfwd>
#include <memory_resource>
#include <vector>

namespace kyrma {
class Allocator;
}
namespace zukt {
class StackFrame;
}
namespace zu3p {
class JSObjectAdapter;
}

namespace zu3u {

struct FunctionUtil {
    // Receives the script stack at every native call while installed:
    // (first frame, number of frames); (null or an empty range, 0) when
    // no script is running.
    typedef void (*StackFrameHook)(const zukt::StackFrame *frames, int count);

    // The source of the script that makes each anonymous function's
    // closure (475 characters, no final line feed).
    static const char k_WRAPPER_SCRIPT[];

    // Frames captured at most by `captureStackFrames`.
    static constexpr int k_MAX_STACK_FRAMES = 124;

    // A V8 function of `context` that calls `function` (copied into a
    // block from `allocator`, null: the default) with the adapter
    // `adapter`; an empty handle when V8 could not make one.  The
    // function's native data can be released early with
    // `releaseFunctionData`.
    static v8::Local<v8::Function> makeFunction(
                                    v8::Isolate                *isolate,
                                    v8::Local<v8::Context>      context,
                                    const zukt::NativeFunction &function,
                                    kyrma::Allocator           *allocator,
                                    zu3p::JSObjectAdapter      *adapter);

    // An anonymous function of `context`: a frozen closure, made by the
    // wrapper script, that calls the shared native function with its data
    // inserted before the script's arguments; its `toString` answers
    // "function () { [native code] }".  Empty handle when V8 could not make
    // it (an exception may then be pending).
    static v8::Local<v8::Function> makeAnonymousFunction(
                                    v8::Isolate                *isolate,
                                    v8::Local<v8::Context>      context,
                                    const zukt::NativeFunction &function,
                                    kyrma::Allocator           *allocator,
                                    zu3p::JSObjectAdapter      *adapter);

    // Frees the native data of a function made by `makeFunction`; later
    // calls of it raise "cannot call disposed function
    // (templateCallback)".  Anything else, and a second release, is left
    // alone.
    static void releaseFunctionData(v8::Local<v8::Object> function);

    // Drops the per-isolate cache of `isolate` and the native data of
    // every function still alive there (they refuse calls from then on).
    // The engine calls it when the isolate's last engine goes.  Nothing
    // happens for an isolate without a cache.
    static void releaseIsolateData(v8::Isolate *isolate);

    // The V8 callbacks: of the anonymous functions' shared function (the
    // data is argument 0) and of named functions (the data is the
    // callback data).  Each raises "invalid function user-data (...)" when
    // the data is not a function's, and "cannot call disposed function
    // (...)" when it was released.  (`makeFunction` installs a callback of
    // the same behaviour that skips the first check: scripts cannot reach
    // a function's callback data.)
    static void scriptsCallback(const v8::FunctionCallbackInfo<v8::Value> &info);
    static void templateCallback(
                               const v8::FunctionCallbackInfo<v8::Value> &info);

    // Replaces `*frames` with the current script stack, innermost first:
    // at most `k_MAX_STACK_FRAMES`, each with line, column and, when not
    // empty, script and function name.  Frames of every context are
    // included, whatever its security token (scripts run in contexts of
    // their own, not in the one that holds the native functions).  Empty
    // when no isolate is current or it runs no script.
    static void captureStackFrames(std::pmr::vector<zukt::StackFrame> *frames);

    // Writes the `count` frames at `frames` as a script error with neither
    // message nor script name prints them: one "    at ..." line each.
    static void printStackFrames(std::ostream           &stream,
                                 const zukt::StackFrame *frames,
                                 int                     count);

    // The process-wide stack-frame hook (null: none, the initial state).
    static void           setStackFrameHook(StackFrameHook hook);
    static StackFrameHook stackFrameHook();
};

}  // namespace zu3u

#endif
