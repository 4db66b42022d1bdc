#ifndef INCLUDED_KEMCC_ASYMMETRICFENCE
#define INCLUDED_KEMCC_ASYMMETRICFENCE

// A pair of full fences of unequal cost, for a store-then-load handshake in
// which one side runs all the time and the other rarely (a producer that
// commits and then looks for sleepers, a consumer that announces itself and
// then looks at the cell before it sleeps).  Where the system can make every
// running thread of the process execute a full barrier on request (Linux's
// private expedited membarrier), `light` only keeps the compiler from
// moving accesses across it and `heavy` makes that request.  Elsewhere both
// are a sequentially consistent read-modify-write of the same word, which
// orders the two sides as two fences would.
//
// Guarantee: when thread A does `X; light(w); Y` and thread B does
// `P; heavy(w); Q` (X and P stores, Y and Q loads, all atomic), then Y sees
// P or Q sees X.
//
// Requires: `prepare` has returned, in some thread, before (happens-before)
// any thread calls `light` or `heavy`: the choice between the two ways is
// made once and must be the same for both sides; both sides name the same
// word.
//
// Thread safety: every operation from any thread at once.
//
//   kemcc::AsymmetricFence::prepare();             // when the object is built
//   cell.store(1, release);  kemcc::AsymmetricFence::light(&word);
//   if (sleepers.load() > 0) { wake(); }           // the frequent side
//   sleepers.fetch_add(1);  kemcc::AsymmetricFence::heavy(&word);
//   if (cell.load() == 0) { sleep(); }             // the rare side
#include <atomic>

namespace kemcc {

class AsymmetricFence {
  public:
    // Chooses, once per process, how the fences work; later calls return at
    // once.
    static void prepare();

    // The frequent side's fence: a compiler barrier where `heavy` reaches
    // every running thread, else a read-modify-write of `word`.
    static void light(std::atomic<int> *word)
    {
        if (s_expedited.load(std::memory_order_relaxed)) {
            std::atomic_signal_fence(std::memory_order_seq_cst);
        }
        else {
            word->fetch_add(0, std::memory_order_seq_cst);
        }
    }

    // The rare side's fence: a full barrier in every running thread of the
    // process, or a read-modify-write of `word` where `light` is one.
    static void heavy(std::atomic<int> *word);

    // Whether `light` is only a compiler barrier; for tests.
    static bool isExpedited()
    {
        return s_expedited.load(std::memory_order_relaxed);
    }

    // Makes both fences read-modify-writes (true), or takes back the way
    // `prepare` chose (false); for tests, while no other thread is between
    // a store and its load.
    static void forceReadModifyWrite(bool force);

  private:
    static std::atomic<bool> s_expedited;
    static std::atomic<bool> s_registered;
};

}  // namespace kemcc

#endif
