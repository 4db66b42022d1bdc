#ifndef INCLUDED_ZU3I_DEBUGGER
#define INCLUDED_ZU3I_DEBUGGER

// Looking into and interrupting a running script from another thread (the
// application shell's watchdog): the script stack of the script thread,
// with a time limit, and functions run on the script thread at the next
// point where V8 interrupts running script.  Both work through
// `v8::Isolate::RequestInterrupt`, which any thread may call; the work then
// runs on the script thread inside V8's interrupt.
//
// `enableBreakStackFrames` (script thread) turns both on for the current
// isolate; before it, stack requests fail and functions are dropped.  A
// request whose interrupt never comes (the isolate's last engine goes
// first, `releaseIsolate`) is freed without running.
//
// Thread safety: `loadBreakStackFrames` and `runOnBreak` from any thread;
// `enableBreakStackFrames` and `releaseIsolate` on the script thread.
//
//   zu3i::Debugger::enableBreakStackFrames();               // script thread
//   std::pmr::vector<zukt::StackFrame> frames;
//   if (zu3i::Debugger::loadBreakStackFrames(&frames, kyrs::TimeInterval(2, 0))) { ... }
//   zu3i::Debugger::runOnBreak([] { cancelScript(); });

#include <zukt_stackframe.h>

#include <kyrs_timeinterval.h>

#include <functional>
#include <memory_resource>
#include <vector>

namespace v8 {
class Isolate;
}

namespace zu3i {

struct Debugger {
    // Enables stack requests and run-on-break for the current isolate.
    // Logs a warning when they are enabled for it already.
    static void enableBreakStackFrames();

    // Fills `*frames` with the script thread's current script stack and
    // returns true, or returns false when the script thread has not been
    // interrupted within `timeLimit` (the vector is then never written) or
    // when stack requests are not enabled (logged as an error).
    static bool loadBreakStackFrames(std::pmr::vector<zukt::StackFrame> *frames,
                                     const kyrs::TimeInterval           &timeLimit);

    // Runs `function` on the script thread at its next interrupt; dropped
    // when run-on-break is not enabled.
    static void runOnBreak(std::function<void()> function);

    // Frees the requests still waiting for an interrupt of `isolate` and
    // forgets the isolate; its engine code calls this before the isolate
    // can go.
    static void releaseIsolate(v8::Isolate *isolate);

    // The number of requests waiting for their interrupt (for tests).
    static int numPendingRequests();
};

}  // namespace zu3i

#endif
