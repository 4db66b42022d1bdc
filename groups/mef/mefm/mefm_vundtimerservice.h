#ifndef INCLUDED_MEFM_VUNDTIMERSERVICE
#define INCLUDED_MEFM_VUNDTIMERSERVICE

// The timer service whose timers keep firing while the script thread is
// busy: it runs them on a timer event scheduler with its own dispatcher
// thread (started by the constructor) instead of on window timers.
//
// Ids: recurring timers get even ids, one-shot timers odd ids; both are
// non-negative.  A failed scheduling returns -2 (recurring) or -1
// (one-shot).  Ids are not derived from the scheduler's handles (whose
// generation bits would overflow any arithmetic on them) but drawn from a
// counter and mapped to handles in a table: two live timers never share an
// id, and an id that was cancelled or has fired no longer names anything,
// so it cannot cancel a later timer.  The counter skips ids still in use
// when it wraps.
//
// Recurring intervals below 1 ms are raised to 1 ms, so that a zero or
// negative interval cannot keep the dispatcher re-arming one clock at the
// same instant and starve every other timer; one-shot delays are passed on
// unchanged.
//
// Thread safety: every operation may be called from any thread.  Callbacks
// run on the dispatcher thread; callers that touch script or window objects
// re-dispatch to the script thread.  `cancel` does not wait: a callback
// already running goes on, but a timer cancelled before its callback starts
// does not run.  Pending timers never fire after destruction.
//
//   mefm::VundTimerService timers(allocator);
//   int id = timers.setInterval([&] { dispatcher->dispatch(poll); }, 250);
//   timers.cancel(id);

#include <mefp_timerservice.h>

#include <cstdint>

namespace kyrma { class Allocator; }
namespace kyrs { class TimeInterval; }

namespace mefm {

class VundTimerService : public mefp::TimerService {
  public:
    // Creates the scheduler from `allocator` (the default when null) and
    // starts its dispatcher thread; throws std::runtime_error (after a log
    // record) when the thread cannot be started.
    explicit VundTimerService(kyrma::Allocator *allocator = nullptr);
    VundTimerService(const VundTimerService &)            = delete;
    VundTimerService &operator=(const VundTimerService &) = delete;

    // Stops the dispatcher thread; pending timers never fire.
    ~VundTimerService() override;

    // Stops the timer `id`: an even id a recurring timer, an odd id a
    // one-shot timer.  Unknown, fired or cancelled ids are ignored.
    void cancel(int id) override;

    // Calls `callback` every `milliseconds` (at least 1), the first call one
    // interval from now; returns an even id, or -2 on failure.
    int setInterval(const Callback &callback, int milliseconds) override;

    // Calls `callback` once, `milliseconds` from now on the scheduler's
    // clock; returns an odd id, or -1 on failure.
    int setTimeout(const Callback &callback, int milliseconds) override;

    // `milliseconds` as seconds (truncating 64-bit division) and the rest in
    // nanoseconds: 1500 gives 1 s and 500,000,000 ns.
    static kyrs::TimeInterval toInterval(int milliseconds);

  private:
    struct Impl;

    int newTimer(const Callback &callback, int milliseconds, int parity);

    kyrma::Allocator *d_allocator;
    Impl             *d_impl;
};

}  // namespace mefm

#endif
