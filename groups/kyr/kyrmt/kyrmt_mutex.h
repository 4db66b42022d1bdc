#ifndef INCLUDED_KYRMT_MUTEX
#define INCLUDED_KYRMT_MUTEX

// The base library's mutex, the one lock of most components.  It is
// recursive: the thread that holds it may lock it again and must unlock it
// as often.  A contended lock spins
// briefly (30 tries) before it blocks.  `kyrmt::Condition` waits with it.
// An unlock from a thread that does not hold it does nothing.  Not
// copyable.
//
// Its own word and owner rather than a recursive pthread mutex: that one's
// try-lock and unlock cost about 100 instructions a pair where these cost
// about 50, and most components take a lock per message.
//
// Thread safety: any thread; unlock only from the holding thread.
//
//   kyrmt::Mutex mutex;
//   kyrmt::LockGuard<kyrmt::Mutex> guard(&mutex);

#include <kyrmt_lockguard.h>

#include <pthread.h>

#include <atomic>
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
    // Takes the mutex, which another thread held a moment ago.
    void lockContended();

    // 0 free, 1 held, 2 held while a thread may sleep on it.
    std::atomic<int>       d_state{0};
    // The holding thread, 0 when free: written by the holder alone, so a
    // thread reads its own id here only while it holds the mutex.
    std::atomic<pthread_t> d_owner{0};
    // The holder's count of its locks.
    int                    d_depth = 0;
};

}  // namespace kyrmt

#endif
