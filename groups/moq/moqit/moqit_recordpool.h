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
//
//   // on a thread letting go of a run of records:
//   moqit::RecordPool<moqit::SubscriberData>::Returns returns;
//   for (...) {
//       if (!returns.add(record, deleter.factory(), deleter.function())) {
//           deleter(record);   // not a record of such a pool
//       }
//   }
//   returns.flush();   // or at its destruction

#include <kemcc_objectpool.h>
#include <kemcc_objectpoolfunctors.h>
#include <kyrma_defaultallocator.h>
#include <kyrma_managedptr.h>
#include <kyrmt_threadutil.h>
#include <kyrs_statictls.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory_resource>
#include <new>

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
    static KYRS_STATIC_TLS std::uint64_t t_id;
};

template <class RECORD>
class RecordPool {
  public:
    // Records the owner keeps for itself at most.
    static constexpr int k_KEPT = 16;

    // Records of one batch at most, and at least (fewer go back one by
    // one); batches waiting for the owner at most.
    static constexpr int k_BATCH     = 16;
    static constexpr int k_MIN_BATCH = 4;
    static constexpr int k_RING      = 128;

    // Records let go of on one thread and given back together: each
    // `add` takes over a record from a deleter's parts when they are a
    // `RecordPool<RECORD>`'s, and the records of one pool go back as one
    // batch when `k_BATCH` are gathered, when a record of another pool
    // comes, at `flush` and at destruction.  Until then they are neither
    // reset nor available.  Not thread-safe: one thread's.
    class Returns {
      public:
        Returns() = default;
        Returns(const Returns &)            = delete;
        Returns &operator=(const Returns &) = delete;
        ~Returns() { flush(); }

        // Takes over `record`, whose deleter is `function(record,
        // factory)`, when that is a pool's of this type: true.  False, and
        // nothing done, for any other deleter (the caller calls it).
        bool add(RECORD *record, void *factory, kyrma::ManagedPtrDeleter::Function function)
        {
            if (function != &RecordPool::release) {
                return false;
            }
            auto *pool = static_cast<RecordPool *>(factory);
            if (pool != d_pool) {
                flush();
                d_pool = pool;
            }
            d_records[d_count++] = record;
            if (d_count == k_BATCH) {
                flush();
            }
            return true;
        }

        // Gives back the records gathered so far.
        void flush()
        {
            if (d_count > 0) {
                d_pool->giveBackAll(d_records, d_count);
                d_count = 0;
            }
        }

        // Records gathered and not yet given back.
        int numGathered() const { return d_count; }

      private:
        RecordPool *d_pool  = nullptr;
        int         d_count = 0;
        RECORD     *d_records[k_BATCH];
    };

    // Records made with `allocator` (null: the default); the pool's
    // memory comes from it too.
    explicit RecordPool(kyrma::Allocator *allocator = nullptr)
    : d_pool(-1, allocator)
    , d_allocator_p(kyrma::DefaultAllocator::orDefault(allocator))
    {
    }

    RecordPool(const RecordPool &) = delete;
    RecordPool &operator=(const RecordPool &) = delete;

    // Frees the ring; the records, wherever they are, go with the shared
    // pool.
    ~RecordPool()
    {
        if (Batch *ring = d_ring.load(std::memory_order_acquire)) {
            static_cast<std::pmr::memory_resource *>(d_allocator_p)
                ->deallocate(ring, sizeof(Batch) * k_RING, alignof(Batch));
        }
    }

    // A record at its defaults, returned to this pool when released.
    kyrma::ManagedPtr<RECORD> getObject()
    {
        return kyrma::ManagedPtr<RECORD>(take(), this, &release);
    }

    // Records made so far, and those now in the pool (kept ones too).
    int numObjects() const { return d_pool.numObjects(); }
    int numAvailableObjects() const
    {
        return d_pool.numAvailableObjects() + d_numKept.load(std::memory_order_relaxed)
               + d_numHanded.load(std::memory_order_relaxed)
               + d_numTaking.load(std::memory_order_relaxed);
    }

  private:
    typedef kemcc::ObjectPoolFunctors::Reset<RECORD> Resetter;

    // A batch in the ring: its records' count (0: free, or not yet
    // written), written last by the giver and cleared by the owner, then
    // the records; on lines of its own.
    struct alignas(64) Batch {
        std::atomic<int> count{0};
        RECORD          *records[k_BATCH];
    };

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
            // A pool that never got a batch pays one look at its own line.
            if (d_takePos != d_takeCount || d_ownerRing.load(std::memory_order_acquire)) {
                if (RECORD *batched = takeBatched()) {
                    return batched;
                }
            }
        }
        else if (owner == 0) {
            d_owner.compare_exchange_strong(owner, thread, std::memory_order_relaxed);
        }
        return d_pool.getObject();
    }

    // The owner's next record from the ring, or null when no batch is
    // ready.
    RECORD *takeBatched()
    {
        if (d_takePos == d_takeCount) {
            if (!nextBatch()) {
                return nullptr;
            }
        }
        RECORD *const *records = d_taking->records;
        const int      pos     = d_takePos++;
        if (pos + k_AHEAD < d_takeCount) {
            prefetch(records[pos + k_AHEAD]);
        }
        d_numTaking.store(d_takeCount - d_takePos, std::memory_order_relaxed);
        return records[pos];
    }

    // Frees the batch the owner has emptied and starts on the next one, if
    // it is ready: false when it is not.
    bool nextBatch()
    {
        Batch *ring = d_ownerRing.load(std::memory_order_acquire);
        if (!ring) {
            return false;
        }
        if (d_taking) {
            // The giver that reserves this batch again reads the head
            // first, and so sees it free.
            d_taking->count.store(0, std::memory_order_relaxed);
            d_taking = nullptr;
            d_ringHead.store(d_ringHead.load(std::memory_order_relaxed) + 1,
                             std::memory_order_release);
        }
        Batch    &next  = ring[d_ringHead.load(std::memory_order_relaxed) % k_RING];
        const int count = next.count.load(std::memory_order_acquire);
        if (count == 0) {
            return false;
        }
        d_taking    = &next;
        d_takePos   = 0;
        d_takeCount = count;
        d_numTaking.store(count, std::memory_order_relaxed);
        d_numHanded.fetch_sub(count, std::memory_order_relaxed);
        for (int i = 0; i < count && i < k_AHEAD; ++i) {
            prefetch(next.records[i]);
        }
        return true;
    }

    // Asks for `record`'s lines to be brought into this core's cache for
    // writing, as its taker will.
    static void prefetch(const RECORD *record)
    {
        const char *bytes = reinterpret_cast<const char *>(record);
        for (std::size_t at = 0; at < sizeof(RECORD) && at < 2 * 64; at += 64) {
            kyrmt::ThreadUtil::prefetchForWrite(bytes + at);
        }
    }

    // `Returns::flush`: `count` records released together on this thread.
    void giveBackAll(RECORD *const *records, int count)
    {
        if (count < k_MIN_BATCH
            || d_owner.load(std::memory_order_relaxed) == RecordPool_Thread::known()) {
            for (int i = 0; i < count; ++i) {
                giveBack(records[i]);
            }
            return;
        }
        // Reset before the reservation: the owner takes batches in order, so
        // a giver stopped between reserving a batch and filling it holds back
        // every batch after it, and the owner makes new records meanwhile.
        for (int i = 0; i < count; ++i) {
            Resetter()(records[i]);
        }
        Batch *batch = reserveBatch();
        if (!batch) {
            // The shared pool's reset finds them at their defaults already.
            for (int i = 0; i < count; ++i) {
                d_pool.releaseObject(records[i]);
            }
            return;
        }
        for (int i = 0; i < count; ++i) {
            batch->records[i] = records[i];
        }
        d_numHanded.fetch_add(count, std::memory_order_relaxed);
        batch->count.store(count, std::memory_order_release);
    }

    // A free batch of the ring, reserved for this thread, or null when the
    // ring is full (or could not be made).
    Batch *reserveBatch()
    {
        Batch *ring = d_ring.load(std::memory_order_acquire);
        if (!ring && !(ring = makeRing())) {
            return nullptr;
        }
        std::uint64_t tail = d_ringTail.load(std::memory_order_relaxed);
        for (;;) {
            // Batches behind the head are free: the owner cleared them
            // before it moved the head past them.
            if (tail - d_ringHead.load(std::memory_order_acquire) >= std::uint64_t(k_RING)) {
                return nullptr;
            }
            if (d_ringTail.compare_exchange_weak(tail, tail + 1, std::memory_order_acq_rel,
                                                 std::memory_order_relaxed)) {
                return &ring[tail % k_RING];
            }
        }
    }

    Batch *makeRing()
    {
        void *memory;
        try {
            memory = static_cast<std::pmr::memory_resource *>(d_allocator_p)
                         ->allocate(sizeof(Batch) * k_RING, alignof(Batch));
        }
        catch (...) {
            return nullptr;
        }
        if (!memory) {
            return nullptr;
        }
        Batch *made = static_cast<Batch *>(memory);
        for (int i = 0; i < k_RING; ++i) {
            new (&made[i]) Batch();
        }
        Batch *none = nullptr;
        if (d_ring.compare_exchange_strong(none, made, std::memory_order_acq_rel)) {
            // The one write of the owner's line by a giver, ever.
            d_ownerRing.store(made, std::memory_order_release);
            return made;
        }
        static_cast<std::pmr::memory_resource *>(d_allocator_p)
            ->deallocate(memory, sizeof(Batch) * k_RING, alignof(Batch));
        return none;
    }

    // Records ahead of the one the owner takes that it asks for.
    static constexpr int k_AHEAD = 4;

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
    // The owner's batch and its place in it; the ring's head, batches the
    // owner has emptied, which the givers read once a batch.
    Batch                     *d_taking    = nullptr;
    int                        d_takePos   = 0;
    int                        d_takeCount = 0;
    std::atomic<int>           d_numTaking{0};
    std::atomic<std::uint64_t> d_ringHead{0};
    std::atomic<Batch *>       d_ownerRing{nullptr};   // the ring once made
    [[maybe_unused]] char      d_padAfter[64];
    // The ring, made by the first giver; then what the givers write, once
    // a batch (a line they may share with what follows the pool).
    std::atomic<Batch *>       d_ring{nullptr};
    kyrma::Allocator          *d_allocator_p;
    std::atomic<std::uint64_t> d_ringTail{0};
    std::atomic<int>           d_numHanded{0};
};

}  // namespace moqit

#endif
