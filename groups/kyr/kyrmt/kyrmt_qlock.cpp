#include <kyrmt_qlock.h>

#include <kyrmt_semaphore.h>

#include <kyrs_assert.h>

#include <sched.h>

namespace kyrmt {
namespace {

const int k_LOCK_SPINS   = 100;   // reads before sleeping for the lock
const int k_UNLOCK_SPINS = 1000;  // reads before sleeping for the successor

// Each thread sleeps on its own semaphore, made on first use and destroyed
// at thread exit.  After it is gone (a thread-exit destructor that locks)
// waiters fall back to yielding.
struct WakeupSemaphore {
    Semaphore d_semaphore;
    ~WakeupSemaphore();
};

thread_local bool            t_wakeupGone = false;
thread_local WakeupSemaphore t_wakeup;

WakeupSemaphore::~WakeupSemaphore()
{
    t_wakeupGone = true;
}

Semaphore *threadWakeupSemaphore()
{
    return t_wakeupGone ? nullptr : &t_wakeup.d_semaphore;
}

typedef std::atomic<std::intptr_t> Slot;

// Returns once `*slot` is non-zero: spins, then parks this thread's
// semaphore in the slot and sleeps until the event's signaller posts it.
void waitForSlot(Slot *slot, int spins)
{
    for (int i = 0; i < spins; ++i) {
        if (slot->load(std::memory_order_acquire) != 0) {
            return;
        }
    }
    Semaphore *semaphore = threadWakeupSemaphore();
    if (!semaphore) {
        while (slot->load(std::memory_order_acquire) == 0) {
            sched_yield();
        }
        return;
    }
    std::intptr_t expected = 0;
    if (!slot->compare_exchange_strong(
            expected, reinterpret_cast<std::intptr_t>(semaphore),
            std::memory_order_acq_rel, std::memory_order_acquire)) {
        return;  // the event happened meanwhile
    }
    semaphore->wait();
    slot->load(std::memory_order_acquire);  // the signaller stored -1
}

// Marks the event of `*slot` as happened and wakes its waiter if it sleeps.
void signalSlot(Slot *slot)
{
    const std::intptr_t previous =
        slot->exchange(-1, std::memory_order_acq_rel);
    if (previous != 0) {
        reinterpret_cast<Semaphore *>(previous)->post();
    }
}

}  // close unnamed namespace

QLockGuard::QLockGuard()
: d_qlock_p(nullptr)
, d_next_p(nullptr)
, d_granted(0)
, d_nextLinked(0)
, d_locked(false)
{
}

QLockGuard::QLockGuard(QLock *lock, bool doLock)
: d_qlock_p(lock)
, d_next_p(nullptr)
, d_granted(0)
, d_nextLinked(0)
, d_locked(false)
{
    if (doLock) {
        this->lock();
    }
}

QLockGuard::~QLockGuard()
{
    if (d_locked) {
        unlock();
    }
}

void QLockGuard::setLock(QLock *lock)
{
    KYRS_ASSERT(!d_locked);
    d_qlock_p = lock;
}

void QLockGuard::lock()
{
    KYRS_ASSERT(d_qlock_p);
    KYRS_ASSERT(!d_locked);
    d_next_p.store(nullptr, std::memory_order_relaxed);
    d_granted.store(0, std::memory_order_relaxed);
    d_nextLinked.store(0, std::memory_order_relaxed);

    QLockGuard *previous =
        d_qlock_p->d_tail.exchange(this, std::memory_order_acq_rel);
    if (previous) {
        // Link in behind the predecessor; it may already wait for that.
        // After the signal the predecessor may be gone: touch it no more.
        previous->d_next_p.store(this, std::memory_order_relaxed);
        signalSlot(&previous->d_nextLinked);
        waitForSlot(&d_granted, k_LOCK_SPINS);
    }
    d_locked = true;
}

void QLockGuard::unlock()
{
    KYRS_ASSERT(d_locked);
    d_locked = false;
    QLockGuard *expected = this;
    if (d_qlock_p->d_tail.compare_exchange_strong(expected, nullptr,
                                                  std::memory_order_acq_rel,
                                                  std::memory_order_acquire)) {
        return;  // nobody in line
    }
    waitForSlot(&d_nextLinked, k_UNLOCK_SPINS);
    signalSlot(&d_next_p.load(std::memory_order_relaxed)->d_granted);
}

}  // namespace kyrmt
