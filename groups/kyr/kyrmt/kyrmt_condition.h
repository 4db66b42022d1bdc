#ifndef INCLUDED_KYRMT_CONDITION
#define INCLUDED_KYRMT_CONDITION

// A condition variable that wakes its waiters by generations.  Waiters that
// arrive while no signal is pending join the current generation; the first
// signal after that closes the generation, so a signal only ever wakes
// threads that were already waiting when it was given, and the oldest
// generation is released first.  `broadcast` releases every thread waiting
// at that moment.  Each generation sleeps on a semaphore of its own, and
// generations are recycled through a free list.
//
// Timed waits take an absolute time of the clock given at construction
// (realtime by default); see kyrmt_timedsemaphore.h for how a deadline
// becomes a wait.
//
// Requires: the mutex given to a wait is held exactly once by the caller;
// no thread waits when the condition is destroyed.
//
// Thread safety: any thread may wait, signal and broadcast, with or without
// the mutex held.  Waiters re-test their predicate after waking: a wait may
// also end without a signal when another waiter's signal arrives late.
//
//   kyrmt::LockGuard<kyrmt::Mutex> guard(&mutex);
//   while (!ready) condition.wait(&mutex);
//   ... ready = true; condition.signal();  // in the other thread

#include <kyrmt_mutex.h>
#include <kyrmt_waitresult.h>

#include <kyrs_systemclocktype.h>
#include <kyrs_timeinterval.h>

namespace kyrmt {

class Condition {
  public:
    // A condition whose timed waits take times of `clockType`.
    explicit Condition(kyrs::SystemClockType::Enum clockType =
                           kyrs::SystemClockType::e_REALTIME);
    Condition(const Condition &) = delete;
    Condition &operator=(const Condition &) = delete;
    ~Condition();

    // Releases `mutex`, sleeps until released by a signal or broadcast given
    // after this call began, and locks `mutex` again.
    void wait(Mutex *mutex);

    // As `wait`, but gives up at `absoluteTime` of this condition's clock.
    // Returns 0 when released, `WaitResult::e_TIMED_OUT` when the time came
    // first (after one try for a time already past), `WaitResult::e_FAILED`
    // when the system refused the wait.  `mutex` is locked again in every
    // case.
    int timedWait(Mutex *mutex, const kyrs::TimeInterval &absoluteTime);

    // Releases one thread of the oldest generation still waiting, if any.
    void signal();

    // Releases every thread waiting now.
    void broadcast();

    kyrs::SystemClockType::Enum clockType() const { return d_clockType; }

  private:
    struct Node;

    // Counts one more waiter in the current generation and returns it.
    Node *addWaiter();

    // Waits on `node` until released or, with a deadline, until it passes.
    int waitOnNode(Node *node, const kyrs::TimeInterval *absoluteTime);

    // Counts one waiter less on `node`, recycling it after its last waiter.
    // Called under `d_lock`.
    void leaveNode(Node *node);

    Mutex                        d_lock;
    Node                        *d_signalNode_p;  // generation being released
    Node                        *d_waitNode_p;    // generation new waiters join
    Node                        *d_freeNodes_p;
    kyrs::SystemClockType::Enum  d_clockType;
};

}  // namespace kyrmt

#endif
