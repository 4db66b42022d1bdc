#ifndef INCLUDED_KYRMT_QLOCK
#define INCLUDED_KYRMT_QLOCK

// A queue lock: a mutual-exclusion lock whose waiters queue in the order in
// which they arrived (first come, first served) and which needs no
// construction at run time, so a static `QLock` may be used before (and
// after) any constructor runs.  Each locker brings a `QLockGuard` (on its
// own stack) that is its place in the queue; the lock itself is one atomic
// pointer to the last guard in line, null when unlocked.
//
// A waiting locker spins briefly (100 reads when locking, 1000 when waiting
// for its successor to link in) and then sleeps on a wake-up semaphore of
// its own thread, made on the thread's first sleep and destroyed when the
// thread ends.  No allocation.  Not recursive: a thread that locks a QLock
// it holds waits forever.
//
// Thread safety: any thread; a guard belongs to the thread that locked it.
//
//   static kyrmt::QLock s_lock;
//   kyrmt::QLockGuard guard(&s_lock);   // locked until the end of scope

#include <atomic>
#include <cstdint>

namespace kyrmt {

class QLockGuard;

class QLock {
  public:
    // The unlocked state: all bits zero.
    constexpr QLock() noexcept : d_tail(nullptr) {}
    QLock(const QLock &) = delete;
    QLock &operator=(const QLock &) = delete;

    // True while some guard holds or waits for the lock (a snapshot).
    bool isLocked() const
    {
        return d_tail.load(std::memory_order_acquire) != nullptr;
    }

    // True when `guard` is the last guard that took or queued for this lock
    // (a snapshot, for diagnostics and tests).
    bool isLastInLine(const QLockGuard *guard) const
    {
        return d_tail.load(std::memory_order_acquire) == guard;
    }

  private:
    friend class QLockGuard;
    std::atomic<QLockGuard *> d_tail;  // the last guard in line
};

class QLockGuard {
  public:
    // A guard of no lock yet; give it one with `setLock`.
    QLockGuard();

    // A guard of `lock`, locked at once unless `doLock` is false.
    explicit QLockGuard(QLock *lock, bool doLock = true);

    QLockGuard(const QLockGuard &) = delete;
    QLockGuard &operator=(const QLockGuard &) = delete;

    // Unlocks if locked.
    ~QLockGuard();

    // Makes this guard one of `lock`.  The guard must not hold a lock.
    void setLock(QLock *lock);

    // Waits for its turn and takes the lock.  The guard must have a lock and
    // must not hold it already.
    void lock();

    // Releases the lock held through this guard, handing it to the next
    // guard in line if there is one.
    void unlock();

    bool isLocked() const { return d_locked; }

  private:
    // A slot is 0 (nothing yet), -1 (the event happened) or the address of
    // the waiting thread's wake-up semaphore.
    typedef std::atomic<std::intptr_t> Slot;

    QLock                     *d_qlock_p;
    std::atomic<QLockGuard *>  d_next_p;     // the successor in line
    Slot                       d_granted;    // set by the predecessor
    Slot                       d_nextLinked; // set once d_next_p is valid
    bool                       d_locked;
};

}  // namespace kyrmt

#endif
