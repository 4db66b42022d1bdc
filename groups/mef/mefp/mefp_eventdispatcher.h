#ifndef INCLUDED_MEFP_EVENTDISPATCHER
#define INCLUDED_MEFP_EVENTDISPATCHER

// The protocol of whatever runs events (functions without arguments or
// result) for a caller, usually on another thread: the script thread's
// dispatcher, a dispatcher that drops work once its owner is gone, or one
// that hands events to a runner at once.  The protocol promises nothing
// about timing; each implementation says on which thread an event runs.
//
// Requires: implementations copy the event they are given (the caller's
// copy may be destroyed as soon as `dispatch` returns).  Thread safety:
// `dispatch` may be called from any thread; implementations lock inside.
//
//   void post(mefp::EventDispatcher *dispatcher, int value) {
//       dispatcher->dispatch([value] { use(value); });
//   }

#include <functional>

namespace mefp {

class EventDispatcher {
  public:
    // An event: run once by the dispatcher.
    typedef std::function<void()> Event;

    virtual ~EventDispatcher();

    // Queues or runs `event` (see the implementation).
    virtual void dispatch(const Event &event) = 0;
};

}  // namespace mefp

#endif
