#ifndef INCLUDED_KYRMT_SPINNERS
#define INCLUDED_KYRMT_SPINNERS

// The threads of this process that look for work without sleeping (a
// semaphore's waiter, an idle dispatcher), counted, so that a looker can
// tell when the lookers may hold every processor the process may use.
// Then a thread that has work may be kept off a processor until a look
// ends; a looker that sees it lets another thread run between its looks,
// and pays that system call only then.
//
// Thread safety: every operation may be called from any thread.
//
//   if (kyrmt::Spinners::canSpin()) {
//       kyrmt::Spinners::Scope looking;
//       while (!found()) {
//           if (kyrmt::Spinners::holdEveryProcessor()) {
//               kyrmt::ThreadUtil::yield();
//           }
//       }
//   }

#include <atomic>

namespace kyrmt {

class Spinners {
  public:
    // Counts the calling thread as a looker for its lifetime.
    class Scope {
      public:
        Scope() { s_count.fetch_add(1, std::memory_order_relaxed); }
        ~Scope() { s_count.fetch_sub(1, std::memory_order_relaxed); }
        Scope(const Scope &)            = delete;
        Scope &operator=(const Scope &) = delete;
    };

    // The processors this process may run on (read once; 2 when they
    // cannot be read, so that looks stay allowed and bounded).
    static int numProcessors();

    // Whether looking makes sense: on one processor a looker only keeps
    // the thread it waits for off it.
    static bool canSpin() { return numProcessors() > 1; }

    // The lookers counted now.
    static int numSpinners() { return s_count.load(std::memory_order_relaxed); }

    // Whether the lookers may hold every processor.
    static bool holdEveryProcessor() { return numSpinners() >= numProcessors(); }

  private:
    static std::atomic<int> s_count;
};

}  // namespace kyrmt

#endif
