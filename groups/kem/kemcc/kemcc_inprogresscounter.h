#ifndef INCLUDED_KEMCC_INPROGRESSCOUNTER
#define INCLUDED_KEMCC_INPROGRESSCOUNTER

// A count of operations in progress for a handshake with a rare closer: the
// operations run all the time, each between `enter` and `leave`, and read a
// flag after `enter`; the closer sets that flag and then waits in
// `waitUntilIdle` for those that may have missed it.  Where
// `AsymmetricFence` is expedited, `enter` and `leave` take no locked
// instruction: each thread of a small `kyrmt::ThreadNumber` (below
// `k_OWNED`) has a slot on a line of its own that only it writes, `enter`
// is then a plain store and the light fence, and the closer pays the heavy
// fence once.  Other threads, and every thread where the fences are not
// expedited, count with a sequentially consistent read-modify-write in a
// slot shared by number.
//
// Guarantee: when a thread does `enter(); r = flag.load()` and the closer
// `flag.store(v); waitUntilIdle()`, then `r` is `v` or `waitUntilIdle`
// returns only after the matching `leave`, which releases what the
// operation did before it.
//
// Requires: `leave` on the thread that called the matching `enter`, with
// the value it returned; `AsymmetricFence::prepare` has returned before the
// counter is built (the constructor calls it).
//
// Thread safety: `enter` and `leave` from any thread at once, also nested
// on one thread; `waitUntilIdle` and `isIdle` from any thread.
//
//   kemcc::InProgressCounter inProgress;
//   const int slot = inProgress.enter();
//   if (open.load()) { ... }
//   inProgress.leave(slot);
//   // the closer: open.store(false);  inProgress.waitUntilIdle();

#include <kemcc_asymmetricfence.h>

#include <kyrmt_threadnumber.h>

#include <atomic>
#include <memory>

namespace kemcc {

class InProgressCounter {
  public:
    // Threads whose number is below this have a slot of their own.
    static constexpr int k_OWNED = 64;

    // Threads of larger numbers share these, by number.
    static constexpr int k_SHARED = 8;

    InProgressCounter();
    InProgressCounter(const InProgressCounter &)            = delete;
    InProgressCounter &operator=(const InProgressCounter &) = delete;
    ~InProgressCounter();

    // Counts an operation of the calling thread in progress; returns the
    // value to give to the matching `leave`.
    int enter()
    {
        const int number = kyrmt::ThreadNumber::get();
        if (number < k_OWNED && AsymmetricFence::isExpedited()) {
            // Only this thread writes the slot: no read-modify-write needed.
            std::atomic<long> &value = d_slots[number].value;
            value.store(value.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
            AsymmetricFence::light(&d_word);
            return number;
        }
        const int slot = k_OWNED + number % k_SHARED;
        d_slots[slot].value.fetch_add(1, std::memory_order_seq_cst);
        return slot;
    }

    // Ends the operation that the `enter` returning `slot` counted.
    void leave(int slot)
    {
        std::atomic<long> &value = d_slots[slot].value;
        if (slot < k_OWNED) {
            value.store(value.load(std::memory_order_relaxed) - 1, std::memory_order_release);
        }
        else {
            value.fetch_sub(1, std::memory_order_release);
        }
    }

    // For the closer, after it set the flag: returns once every operation
    // that may have read the flag before the store has left.
    void waitUntilIdle() const;

    // Whether no operation is counted now (no fence: for tests and for
    // waits after `waitUntilIdle`).
    bool isIdle() const;

  private:
    struct alignas(64) Slot {
        std::atomic<long> value{0};
    };

    std::unique_ptr<Slot[]>  d_slots;   // k_OWNED owned, then k_SHARED shared
    mutable std::atomic<int> d_word{0};  // the fences' word where not expedited
};

}  // namespace kemcc

#endif
