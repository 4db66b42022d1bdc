#ifndef INCLUDED_MEFP_EVENTLOOP
#define INCLUDED_MEFP_EVENTLOOP

// The protocol of the loop that drives the script thread: its dispatcher
// (the loop's state object, through which work reaches the thread), `run`
// until asked to end, and the two ways of asking.
//
// Thread safety: `run` on the loop's own thread; `stop`, `quit` and
// `dispatcher` from any thread unless the implementation says otherwise.
//
//   mefp::EventLoop *loop = shell.eventLoop();
//   loop->dispatcher()->dispatch([loop] { loop->quit(); });
//   int exitCode = loop->run();

namespace mefp {

class EventDispatcher;

class EventLoop {
  public:
    virtual ~EventLoop();

    // The dispatcher that runs events on the loop's thread.
    virtual EventDispatcher *dispatcher() = 0;

    // Runs the loop until it is asked to end; returns the exit code.
    virtual int run() = 0;

    // Ask the loop to end (the main event loop posts a quit with code 0).
    virtual void stop() = 0;
    virtual void quit() = 0;
};

}  // namespace mefp

#endif
