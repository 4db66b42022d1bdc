#ifndef INCLUDED_KYRMT_SPREADCOUNTER
#define INCLUDED_KYRMT_SPREADCOUNTER

// A count of operations in progress, spread over cache lines by thread, for
// counts that many threads change all the time and that are read rarely
// (for example, to wait until no operation is left in progress before
// shutting down).  A thread changes the slot of its kyrmt::ThreadNumber, so
// threads on different cores do not pass one cache line back and forth;
// `isZero` reads every slot.
//
// Ordering: `increment` is sequentially consistent, so that a thread that
// increments and then reads a flag, and a thread that sets that flag and
// then finds the count zero, never both miss each other; `decrement`
// releases what the thread did before it.
//
// Thread safety: every operation from any thread at once.  A thread may
// decrement a slot it did not increment: only the sum means anything.
//
//   kyrmt::SpreadCounter inProgress;
//   inProgress.increment();  if (stopping) { ... }  inProgress.decrement();
//   // elsewhere: stopping = true;  while (!inProgress.isZero()) yield();

#include <atomic>
#include <memory>

namespace kyrmt {

class SpreadCounter {
  public:
    static constexpr int k_SLOTS = 8;

    SpreadCounter();
    SpreadCounter(const SpreadCounter &)            = delete;
    SpreadCounter &operator=(const SpreadCounter &) = delete;
    ~SpreadCounter();

    // Adds 1 to the calling thread's slot; returns that slot, to be given
    // to the matching `decrement` when the thread may differ.
    int increment();

    // Takes 1 from `slot` (the value an `increment` returned).
    void decrement(int slot)
    {
        d_slots[slot].value.fetch_sub(1, std::memory_order_release);
    }

    // Whether the sum of the slots is 0 (sequentially consistent reads).
    bool isZero() const { return sum() == 0; }

    // The sum of the slots.
    long sum() const;

  private:
    struct alignas(64) Slot {
        std::atomic<long> value{0};
    };

    std::unique_ptr<Slot[]> d_slots;   // apart from the owner's own lines
};

}  // namespace kyrmt

#endif
