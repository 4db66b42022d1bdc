#ifndef INCLUDED_KYRMT_MUTEX
#define INCLUDED_KYRMT_MUTEX

// The base library's mutex, the one lock of most components.  It is
// recursive: the thread that holds it may lock it again and must unlock it
// as often.  A contended lock spins
// briefly (30 tries) before it blocks.  `kyrmt::Condition` waits with it.
// Not copyable.
//
// Thread safety: any thread; unlock only from the holding thread.
//
//   kyrmt::Mutex mutex;
//   kyrmt::LockGuard<kyrmt::Mutex> guard(&mutex);

#include <kyrmt_lockguard.h>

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

}  // namespace kyrmt

#endif
