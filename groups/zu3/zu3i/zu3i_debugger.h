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
//
// The remote debugger service: a network-interface service under one URL
// that serves one debugger client at a time over V8's inspector.  Each
// request carries one "application/json" payload, an inspector-protocol
// command (an id, a method and params); every answer and event of the
// inspector goes back to the client as one "application/json" payload of a
// session message.  The inspector is not thread-safe, so the service's
// operations (network-interface threads) only queue the work; the script
// thread does it: inside V8's interrupt while a script runs, and in
// `processDebugMessages`, which the application calls on the script thread
// when the handler given to `installMessageHandler` tells it that messages
// wait.  While a script is paused in the debugger the script thread serves
// the queue until the client resumes it, leaves, or the service stops.
//
//   zu3i::Debugger::installMessageHandler([] { wakeMainLoop(); });  // any thread
//   zu3i::Debugger::ServiceOptions options;
//   options.url = "debugger";
//   zu3i::Debugger::startService(options, &interface, &blobFactory);
//   ...
//   zu3i::Debugger::processDebugMessages();   // main loop, when woken
//   zu3i::Debugger::stopService();

#include <zukt_stackframe.h>

#include <hudp_service.h>

#include <kyrs_timeinterval.h>

#include <functional>
#include <memory_resource>
#include <string_view>
#include <vector>

namespace hudp {
class Interface;
}
namespace kuwb {
class BlobBufferFactory;
}
namespace kyrma {
class Allocator;
}
namespace v8 {
class Context;
class Isolate;
template <class T>
class Local;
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

    // ---- remote debugger service

    struct ServiceOptions {
        std::string_view  url;                  // the service's URL domain
        bool              wait      = false;    // stop the first script at its start
        kyrma::Allocator *allocator = nullptr;  // null: the default allocator
    };

    // Starts the service for the current isolate (script thread): the
    // engine becomes verbose about exceptions, an inspector is made for
    // the isolate with the contexts known so far, and the service is
    // registered with `interface` under `options.url`.  With the wait
    // option the first script to run waits at its start, serving the
    // queue, until a client has connected and asked it to run
    // ("Runtime.runIfWaitingForDebugger"); it then stops at its first
    // statement.  Messages are sent in blobs from `factory`.  Returns 0, or
    // non-zero (logged) when a service runs already or the registration
    // fails.  `interface` and `factory` outlive the service.
    static int startService(const ServiceOptions     &options,
                            hudp::Interface          *interface,
                            kuwb::BlobBufferFactory *factory);

    // Stops the service (any thread): closes the client's session,
    // unregisters the service, releases a script waiting for a client or
    // paused in the debugger.  The inspector itself goes on the script
    // thread: here when called there outside script and debugger loops,
    // else at the next `processDebugMessages` or when the isolate goes.
    static void stopService();

    // Whether the service runs.
    static bool isServiceRunning();

    // Installs `handler` (empty: none), called on the thread that queued
    // work for the script thread, after queuing it: the application makes
    // its script thread call `processDebugMessages` soon.
    static void installMessageHandler(std::function<void()> handler);

    // Does the queued work of the service (script thread, outside script):
    // session opens and closes and the client's commands.
    static void processDebugMessages();

    // Declares the capture of stack traces for uncaught exceptions that
    // the isolate's set-up chose (`frameLimit` frames, `options` the bits
    // of `v8::StackTrace::StackTraceOptions`): a client's session changes
    // it and turns it off when it ends, so the debugger puts it back then
    // and when its inspector goes.  Undeclared, nothing is put back.
    static void keepUncaughtExceptionCapture(int frameLimit, int options);

    // The engine and context code reports its contexts (script thread):
    // `isDefault` for the engine's own context.  A running service's
    // inspector learns of them at once, a later one at its start.
    static void contextCreated(v8::Local<v8::Context> context, bool isDefault);
    static void contextDestroyed(v8::Local<v8::Context> context);
};

// The service as the network interface sees it; `Debugger::startService`
// makes it.  Its operations run on the interface's threads.
class Debugger_Service : public hudp::Service {
  public:
    Debugger_Service() = default;
    ~Debugger_Service() override;

    // Releases `context`; nothing else.
    void requestCanceled(kyrma::ManagedPtr<hudp::RequestContext> context) override;

    // Ends the client's session if `session` is it (a paused script
    // resumes); releases `session`.
    void sessionClosed(kyrma::ManagedPtr<hudp::ServerSession> session) override;

    // 0: `session` becomes the client's session; -1 (`session` released)
    // while another client is connected or the service stops.
    int openSession(std::string_view url, kyrma::ManagedPtr<hudp::ServerSession> session) override;

    // 0: the single "application/json" payload of `message`, valid UTF-8,
    // is queued for the inspector; -1 (logged) for any other message, for a
    // request outside the client's session, or when no client is connected.
    // The context is released without a response either way.
    int handleRequest(kyrma::ManagedPtr<hudp::RequestContext> context,
                      std::string_view                        url,
                      const hudt::Message                    &message) override;
};

}  // namespace zu3i

#endif
