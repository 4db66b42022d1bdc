#ifndef INCLUDED_VUSAPP_ENGINESERVICES
#define INCLUDED_VUSAPP_ENGINESERVICES

// The script-engine services the terminal application hands to the
// terminal environment: the factory and the disposer of engines and the
// handler that wakes the main loop when debugger messages wait
// (`vusapp::TerminalApplication` forwards `createEngine`, `disposeEngine`
// and `onDebugMessagePending` here).
//
// This V8 takes its heap limit, fatal-error handler and stack capture per
// isolate, and `zu3i::Engine` works on the isolate current when it is
// built.  So the configuration records the settings here, and
// `createEngine` makes an isolate with them (stack traces of uncaught
// exceptions: 256 frames, all details), enters it and builds the engine in
// it; the engine's deleter destroys the engine, then leaves and disposes
// the isolate, then returns the memory.  V8 itself is initialised at the
// first `createEngine` (flags given before that reach V8 first), by the
// platform initialiser (by default: V8's default platform, kept for the
// process's life).
//
// V8 has no debug-message dispatch handler any more: the debugger's own
// message hook (`zu3i::Debugger::installMessageHandler`) calls
// `onDebugMessagePending`, which sets the debug-message flag of the main
// loop registered as the current one (an atomic exchange in the loop), so
// that the loop processes the waiting messages after its current one.
//
// Logs to "VUSAPP.TERMINALAPPLICATION".  Thread safety: the settings,
// `createEngine` and `disposeEngine` on the script thread;
// `onDebugMessagePending` and `setDebugMessageLoop` from any thread.
//
//   vusapp::EngineServices::setMaxOldSpaceSizeMB(512);
//   vusapp::EngineServices::setFatalErrorHandler(&onFatal);
//   kyrma::ManagedPtr<zukp::Engine> engine =
//                             vusapp::EngineServices::createEngine(allocator);
//   vusapp::EngineServices::disposeEngine(engine.get());

#include <kyrma_managedptr.h>

#include <functional>
#include <string_view>

namespace kyrma {
class Allocator;
}
namespace zukp {
class Engine;
}

namespace vusapp {

class MainEventLoop;

struct EngineServices {
    // V8's fatal-error callback (location, message).
    typedef void (*FatalErrorHandler)(const char *location, const char *message);

    // The maximum old-space size of later isolates, in MB; 0: V8's default.
    static void setMaxOldSpaceSizeMB(int megabytes);
    static int  maxOldSpaceSizeMB();

    // The fatal-error handler of later isolates; null: V8's own.
    static void setFatalErrorHandler(FatalErrorHandler handler);
    static FatalErrorHandler fatalErrorHandler();

    // Passes `flags` to V8's flag parser (before the first engine).
    static void setFlags(std::string_view flags);

    // Replaces what initialises V8 at the first `createEngine` (a host that
    // initialised V8 already gives one that only makes sure of that);
    // empty: the default platform.  Takes effect only before that call.
    static void setPlatformInitializer(std::function<void()> initializer);

    // Initialises V8 now, as the first `createEngine` would (once per
    // process).  A program calls it before anything asks V8 which isolate
    // is current (the main loop's construction): before initialisation
    // that question reads another library's thread-local slot.
    static void initialize();

    // A new engine in a new isolate with the recorded settings, entered
    // now; memory from `allocator` (null: the default allocator).
    static kyrma::ManagedPtr<zukp::Engine> createEngine(kyrma::Allocator *allocator);

    // DEBUG "Disposing Engine", then marks `engine` (a `zu3i::Engine`)
    // disposed; null does nothing.
    static void disposeEngine(zukp::Engine *engine);

    // The loop whose flag `onDebugMessagePending` sets (null: none).
    static void setDebugMessageLoop(MainEventLoop *loop);

    // Any thread: tells the registered loop that debugger messages wait.
    static void onDebugMessagePending();

    // Makes the debugger's message hook call `onDebugMessagePending`.
    static void installDebugMessageHandler();
};

}  // namespace vusapp

#endif
