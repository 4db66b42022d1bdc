#ifndef INCLUDED_MEFM_WATCHDOG
#define INCLUDED_MEFM_WATCHDOG

// A staged watchdog over a thread that should report progress ("ping")
// regularly.  Its owner registers stages, each an interval and a callback;
// a thread of the watchdog counts time since the last ping and calls each
// stage's callback once its interval has passed, in order of increasing
// interval (slow, very slow, hung, ...).  A ping starts again from the
// first stage; a pause freezes the count.
//
// Counting: each stage owns 16 ticks of the counter.  Its slice is the
// distance to the previous stage's interval cut into about 15 steps; the
// thread sleeps 15 slices and then calls the callback, so each stage fires
// about its interval after the last ping.  After the last stage the count
// goes on in 1-second steps and calls nothing.  A callback returning false
// ends the thread (a later `stop` still joins and frees).
//
// The thread's sleeps are timed waits that `stop` cuts short, so stopping
// never waits out a slice.  A removed stage lives on until a callback of it
// that may be running has returned (shared ownership).
//
// Thread safety: the operations come from the owner's thread; callbacks
// run on the watchdog thread, outside the lock, and must not call `stop`.
//
//   mefm::Watchdog dog(allocator);
//   dog.addStage([] { logSlow(); return true; }, kyrs::TimeInterval(5));
//   dog.addStage([] { dumpAndAbort(); return false; }, kyrs::TimeInterval(60));
//   dog.start();
//   ... dog.ping() from the watched thread's loop ...
//   dog.stop();

#include <kyrmt_threadutil.h>
#include <kyrs_timeinterval.h>

#include <atomic>
#include <functional>
#include <memory>

namespace kyrma { class Allocator; }

namespace mefm {

class Watchdog_State;

class Watchdog {
  public:
    typedef std::function<bool()> Callback;

    // No stages, no thread; memory from `allocator` (default when null).
    explicit Watchdog(kyrma::Allocator *allocator = nullptr);
    Watchdog(const Watchdog &)            = delete;
    Watchdog &operator=(const Watchdog &) = delete;

    // `stop`.
    ~Watchdog();

    // Adds a stage firing `callback` `interval` after the last ping;
    // returns its id (0 for the first stage, then counting up).  Throws
    // std::bad_function_call for an empty callback, which the watchdog
    // thread could not call.
    int addStage(const Callback &callback, const kyrs::TimeInterval &interval);

    // Removes the stage `id`; an unknown id changes nothing.
    void removeStage(int id);

    // Gives the stage `id` a new interval, then restarts the count (also
    // when `id` is unknown).
    void setStageInterval(int id, const kyrs::TimeInterval &interval);

    // The interval of stage 0, or zero when there is none.
    kyrs::TimeInterval firstStageInterval() const;

    // Restarts the count and starts the thread: 0, or the non-zero thread
    // creation result (also -1 when a thread runs already; both logged).
    int start();

    // Restarts the count from the first stage.
    void ping();

    // Freezes and unfreezes the count.
    void pause();
    void resume();

    // Ends the thread (joining it) and frees every stage.
    void stop();

    // Asks the thread to end at its next step and returns at once (an owner
    // on the watched thread must not wait for a callback that may be
    // waiting for that thread); `stop` or the destructor joins it later.
    void requestStop();

    // Ticks counted since the last ping (for diagnostics).
    int ticks() const;

    // The slice of a stage `delta` beyond the previous stage: whole
    // milliseconds ms rounded up, q = ms / 15, then q + 1 when q is 0 or
    // ms is not a multiple of 16, else q (1000 ms gives 67 ms).
    static kyrs::TimeInterval sliceFor(const kyrs::TimeInterval &delta);

  private:
    kyrma::Allocator               *d_allocator;
    kyrmt::ThreadUtil::Handle       d_thread;
    bool                            d_started;
    std::atomic<int>                d_nextStageId;
    std::shared_ptr<Watchdog_State> d_state;
};

}  // namespace mefm

#endif
