#ifndef INCLUDED_KYRMT_MUTEX
#define INCLUDED_KYRMT_MUTEX

// The base library's mutex.  It is recursive: the thread that holds it may
// lock it again and must unlock it as often.  A contended lock spins briefly
// (30 tries) before it blocks.  Not copyable.
//
// Thread safety: any thread; unlock only from the holding thread.
//
//   kyrmt::Mutex mutex;
//   kyrmt::LockGuard<kyrmt::Mutex> guard(&mutex);

#include <mutex>

namespace kyrmt {

class Mutex {
  public:
    static const int k_SPIN_COUNT = 30;

    Mutex() = default;
    Mutex(const Mutex &) = delete;
    Mutex &operator=(const Mutex &) = delete;

    // Blocks until the calling thread holds the mutex.
    void lock();

    // Returns 0 when the calling thread now holds the mutex, else non-zero
    // at once.
    int tryLock();

    // Releases one level of the calling thread's hold.
    void unlock();

  private:
    std::recursive_mutex d_mutex;
};

// Holds `Lock` (anything with lock/unlock) for a scope; a null pointer holds
// nothing.
template <class Lock>
class LockGuard {
  public:
    explicit LockGuard(Lock *lock) : d_lock_p(lock)
    {
        if (d_lock_p) {
            d_lock_p->lock();
        }
    }
    LockGuard(const LockGuard &) = delete;
    LockGuard &operator=(const LockGuard &) = delete;
    ~LockGuard()
    {
        if (d_lock_p) {
            d_lock_p->unlock();
        }
    }

  private:
    Lock *d_lock_p;
};

}  // namespace kyrmt

#endif
