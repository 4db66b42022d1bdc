#ifndef INCLUDED_MEJP_TIMERSERVICE
#define INCLUDED_MEJP_TIMERSERVICE

// The data layer's timers: every timer is set on behalf of an object of a
// data-model context, named by its node id (the instance), so that a
// recording of the firings can later be matched to the object that set
// each timer.
//
// The order of the virtual operations is binding: slot 0 the destructor,
// then `cancel`, `setInterval`, `setTimeout`.
//
// Thread safety: the script thread.
//
//   int id = timers->setInterval(nodeId, [this] { tick(); }, 250);
//   ...
//   timers->cancel(nodeId, id);

#include <functional>

namespace mejp {

class TimerService {
  public:
    typedef std::function<void()> Callback;

    virtual ~TimerService();

    // Stops the timer `timerId` set by `instance`; an id that names no
    // live timer is ignored.
    virtual void cancel(int instance, int timerId) = 0;

    // Calls `callback` every `milliseconds` until cancelled; returns the
    // timer's id, or -1 when no timer could be set.
    virtual int setInterval(int             instance,
                            const Callback &callback,
                            int             milliseconds) = 0;

    // Calls `callback` once after `milliseconds`; returns the timer's id,
    // or -1 when no timer could be set.
    virtual int setTimeout(int             instance,
                           const Callback &callback,
                           int             milliseconds) = 0;
};

}  // namespace mejp

#endif
