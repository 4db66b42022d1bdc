#ifndef INCLUDED_KYRMT_ONCE
#define INCLUDED_KYRMT_ONCE

// Once-only execution.  The first thread to `enter` a `Once` is told to run
// the guarded code (true) and holds the once's queue lock while it runs;
// threads that enter meanwhile wait, and are told false when it is done.
// Once done, `enter` answers false at once without locking.  The code is
// done when the guard is destroyed or its `leave` is called.  A static
// `Once` needs no construction at run time.
//
// Requires: the thread running the code does not enter the same once again.
//
// Thread safety: any thread; a guard belongs to the thread that entered.
//
//   static kyrmt::Once s_once;
//   kyrmt::OnceGuard guard;
//   if (s_once.enter(&guard)) { initialise(); }  // done when guard ends

#include <kyrmt_qlock.h>

#include <atomic>

namespace kyrmt {

class OnceGuard;

class Once {
  public:
    enum State {
        e_NOT_ENTERED = 0,
        e_IN_PROGRESS = 1,
        e_DONE        = 2
    };

    constexpr Once() noexcept : d_qlock(), d_state(e_NOT_ENTERED) {}
    Once(const Once &) = delete;
    Once &operator=(const Once &) = delete;

    // Returns true when the caller must run the guarded code, holding this
    // once through `guard` until the guard leaves; false when the code has
    // been run (waiting first while another thread runs it).  `guard` must
    // not be in use.
    bool enter(OnceGuard *guard);

    // The state at some recent moment.
    int state() const { return d_state.load(std::memory_order_acquire); }

  private:
    friend class OnceGuard;
    QLock            d_qlock;
    std::atomic<int> d_state;
};

class OnceGuard {
  public:
    OnceGuard();
    OnceGuard(const OnceGuard &) = delete;
    OnceGuard &operator=(const OnceGuard &) = delete;

    // Leaves (see `leave`).
    ~OnceGuard();

    // When this guard runs the code of its once: marks the once done and
    // lets the waiting threads go.  Otherwise releases the once's lock if
    // still held.  Further calls do nothing.
    void leave();

    // True while this guard's thread runs the guarded code.
    bool isInProgress() const { return d_state == Once::e_IN_PROGRESS; }

  private:
    friend class Once;
    QLockGuard  d_qlockGuard;
    Once       *d_once_p;
    int         d_state;
};

}  // namespace kyrmt

#endif
