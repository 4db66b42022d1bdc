#ifndef INCLUDED_KYRMT_SEMAPHORE
#define INCLUDED_KYRMT_SEMAPHORE

// A counting semaphore whose uncontended posts and waits are one atomic
// operation each: the count lives in an atomic word, and the system
// semaphore is touched only when a waiter has to sleep (the count went
// negative) or a post has a sleeper to wake.  A waiter that finds no count
// looks for one for some microseconds (where the process may use more than
// one processor) before it sleeps, counted among the process's lookers
// (`Spinners`) meanwhile.  The count may rise to 0x7fffffff.  Not
// copyable.
//
// Thread safety: any thread may post and wait.  A post happens-before the
// wait that it satisfies returns.
//
//   kyrmt::Semaphore ready;
//   ready.post();      // in one thread
//   ready.wait();      // in another

#include <atomic>
#include <semaphore.h>

namespace kyrmt {

class Semaphore {
  public:
    // A semaphore with `count` (>= 0) available.
    explicit Semaphore(int count = 0);
    Semaphore(const Semaphore &) = delete;
    Semaphore &operator=(const Semaphore &) = delete;
    ~Semaphore();

    // Makes one more count available, waking one waiter if any sleeps.
    void post();

    // `number` single posts.
    void post(int number);

    // Takes one count, sleeping until one is available (after a short
    // spin that takes a count posted meanwhile).
    void wait();

    // Takes one count if one is available: 0, else non-zero at once.
    int tryWait();

    // The count at some recent moment; negative while threads sleep in
    // `wait` (a spinning waiter is not counted).
    int count() const { return d_count.load(std::memory_order_relaxed); }

  private:
    // Looks for a count for a few microseconds: true when it took one.
    bool spinForCount();

    std::atomic<int> d_count;
    sem_t            d_semaphore;
};

}  // namespace kyrmt

#endif
