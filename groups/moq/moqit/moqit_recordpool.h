#ifndef INCLUDED_MOQIT_RECORDPOOL
#define INCLUDED_MOQIT_RECORDPOOL

// The pool from which a producer (the engine, the model name manager, an
// endpoint) draws the records it hands across the `moqip` interfaces.  A
// record comes out in a managed pointer whose deleter resets it (its
// `reset()`) and puts it back, wherever and on whichever thread the
// receiver lets go of it.  Batches grow 1, 2, 4, ... 32 records
// (`kemcc::ObjectPool`).
//
// The thread that takes the first record owns the pool: records it gives
// back are kept, up to `k_KEPT`, in a small stack only it reads, and its
// takes come from there first, with no per-thread look-up of the shared
// pool.  Records given back on other threads go to the shared pool.  Kept
// records count as available; those an owner leaves behind when it ends
// stay with the pool until it goes.
//
// Requires: the pool outlives every record it handed out.
// Thread safety: `getObject` and the deleters from any threads at once.
//
//   moqit::RecordPool<moqit::SubscriberEvent> events;
//   kyrma::ManagedPtr<moqit::SubscriberEvent> e = events.getObject();
//   subscriber->onSubscriberEvent(std::move(e));   // returns when released

#include <kemcc_objectpool.h>
#include <kemcc_objectpoolfunctors.h>
#include <kyrma_managedptr.h>

#include <atomic>
#include <cstdint>

namespace kyrma { class Allocator; }

namespace moqit {

// The calling thread's identity for a pool's owner test: a number no other
// thread gets, ever (thread numbers are handed out again).
struct RecordPool_Thread {
    static std::uint64_t self() { return t_id != 0 ? t_id : take(); }

    // The calling thread's identity if it has one, 0 if not: enough to ask
    // whether it is a pool's owner once the pool has one.
    static std::uint64_t known() { return t_id; }

  private:
    static std::uint64_t take();

    // constinit: read directly from other files, with no wrapper call.
    static constinit thread_local std::uint64_t t_id;
};

template <class RECORD>
class RecordPool {
  public:
    // Records the owner keeps for itself at most.
    static constexpr int k_KEPT = 16;

    // Records made with `allocator` (null: the default); the pool's
    // memory comes from it too.
    explicit RecordPool(kyrma::Allocator *allocator = nullptr)
    : d_pool(-1, allocator)
    {
    }

    RecordPool(const RecordPool &) = delete;
    RecordPool &operator=(const RecordPool &) = delete;

    // A record at its defaults, returned to this pool when released.
    kyrma::ManagedPtr<RECORD> getObject()
    {
        return kyrma::ManagedPtr<RECORD>(take(), this, &release);
    }

    // Records made so far, and those now in the pool (kept ones too).
    int numObjects() const { return d_pool.numObjects(); }
    int numAvailableObjects() const
    {
        return d_pool.numAvailableObjects() + d_numKept.load(std::memory_order_relaxed);
    }

  private:
    typedef kemcc::ObjectPoolFunctors::Reset<RECORD> Resetter;

    RECORD *take()
    {
        const std::uint64_t thread = RecordPool_Thread::self();
        std::uint64_t       owner  = d_owner.load(std::memory_order_relaxed);
        if (owner == thread) {
            const int kept = d_numKept.load(std::memory_order_relaxed);
            if (kept > 0) {
                d_numKept.store(kept - 1, std::memory_order_relaxed);
                return d_kept[kept - 1];
            }
        }
        else if (owner == 0) {
            d_owner.compare_exchange_strong(owner, thread, std::memory_order_relaxed);
        }
        return d_pool.getObject();
    }

    void giveBack(RECORD *record)
    {
        // A record comes back only after a take, which leaves the pool an
        // owner: a thread that has no identity yet is not that owner, and
        // gets none here.
        if (d_owner.load(std::memory_order_relaxed) == RecordPool_Thread::known()
            && d_numKept.load(std::memory_order_relaxed) < k_KEPT) {
            Resetter()(record);
            // The reset may have given back records this one held (a
            // request's next request) onto the stack: its top is read again,
            // so that they stay there.  Filled meanwhile, the shared pool
            // takes the record (its reset there finds nothing left).
            const int kept = d_numKept.load(std::memory_order_relaxed);
            if (kept < k_KEPT) {
                d_kept[kept] = record;
                d_numKept.store(kept + 1, std::memory_order_relaxed);
                return;
            }
        }
        d_pool.releaseObject(record);
    }

    static void release(void *record, void *pool)
    {
        static_cast<RecordPool *>(pool)->giveBack(static_cast<RECORD *>(record));
    }

    // The shared pool and the owner's id (0: none yet), read by every
    // thread; then the owner's stack, which only it reads and writes (the
    // count is read by the statistics of any thread), padded on both sides
    // so that the owner's writes never take a line the others read.
    kemcc::ObjectPool<RECORD, kemcc::ObjectPoolFunctors::DefaultCreator, Resetter> d_pool;
    std::atomic<std::uint64_t> d_owner{0};
    [[maybe_unused]] char      d_padBefore[64];
    std::atomic<int>           d_numKept{0};
    RECORD                    *d_kept[k_KEPT] = {};
    [[maybe_unused]] char      d_padAfter[64];
};

}  // namespace moqit

#endif
