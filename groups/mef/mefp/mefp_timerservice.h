#ifndef INCLUDED_MEFP_TIMERSERVICE
#define INCLUDED_MEFP_TIMERSERVICE

// The protocol of one-shot and recurring timers identified by integers.
// The thread on which callbacks run, and how ids are numbered, are the
// implementation's (the window timer service calls them on the script
// thread; the scheduler-based service on its own thread).
//
// Thread safety: every operation may be called from any thread.
//
//   int id = timers->setInterval([] { poll(); }, 1000);
//   ...
//   timers->cancel(id);

#include <functional>

namespace mefp {

class TimerService {
  public:
    typedef std::function<void()> Callback;

    virtual ~TimerService();

    // Stops the timer `id`; an id that names no live timer is ignored.
    virtual void cancel(int id) = 0;

    // Calls `callback` every `milliseconds` until cancelled, the first call
    // one interval after the request; returns the timer's id.
    virtual int setInterval(const Callback &callback, int milliseconds) = 0;

    // Calls `callback` once, `milliseconds` after the request; returns the
    // timer's id.
    virtual int setTimeout(const Callback &callback, int milliseconds) = 0;
};

}  // namespace mefp

#endif
