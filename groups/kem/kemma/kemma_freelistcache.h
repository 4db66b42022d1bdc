#ifndef INCLUDED_KEMMA_FREELISTCACHE
#define INCLUDED_KEMMA_FREELISTCACHE

// Per-thread caches of free blocks in front of a kemma::HandOverFreeList, so
// that threads that take and give back blocks of one pool do not all work
// on the list's head and on the state word of each block: a block given
// back goes into the giving thread's cache and is most likely taken again
// by that thread, with no atomic operation that another core must see.
// Where blocks flow one way (taken on one thread, given back on another),
// they move between the caches in batches through a small transfer store,
// one lock operation per batch.
//
// Each thread uses one of a fixed number of slots: its kyrmt::ThreadNumber
// modulo the slot count (threads alive at one time have distinct numbers).
// A slot is a short list with its own lock, so that two threads sharing a
// slot stay correct; a thread that finds its slot taken goes to the shared
// list instead of waiting.  A thread whose slot, the transfer store and the
// list are all empty takes what another slot holds, so that blocks cached
// by a thread that no longer takes any (or has ended) are reused before the
// owner grows.  A slot holds at most twice its batch size: at
// that point its older half moves to the transfer store, or, when that is
// full, back to the shared list.  The batch size does not shrink for large
// blocks: cached blocks are the pool's memory anyway, and a pool of large
// buffers that takes thousands at a time (a long blob) should find them in
// the caches rather than on the list.
//
// Blocks in a cache stay taken as far as the shared list knows (their state
// words keep their owner's reference), so the list's hand-over protocol is
// unaffected; a block reaches the list again only through `push` of the
// list.  Blocks are linked through the list's link word while cached.
//
// Requires: the list outlives the cache; blocks given to `push` were taken
// from this cache or from the list; `clear` and destruction only while no
// other thread uses the cache.
//
// Guarantees: `pop` and `push` never block (a taken slot or transfer lock
// sends the caller elsewhere) and never lose a block; a block
// returned by `pop` was given back before, and everything written to it
// before that happens-before the return.
//
// Thread safety: `pop`, `push` and `numCached` from any threads at once.
//
//   kemma::FreeListCache cache(&list, blockSize, linkOffset);
//   void *block = cache.pop();          // null: the list too was empty
//   ...  cache.push(block);             // from any thread

#include <kyrmt_threadnumber.h>

#include <atomic>
#include <cstddef>

namespace kemma {

class HandOverFreeList;

class FreeListCache {
  public:
    // The number of slots.
    static constexpr int k_NUM_SLOTS = 8;

    // Batches in the transfer store at most.
    static constexpr int k_MAX_BATCHES = 128;

    // The batch size for blocks of `blockSize` bytes: 32 for every size.
    static int batchSizeFor(std::size_t blockSize);

    // Caches in front of `list`, whose blocks have `blockSize` bytes and
    // their link word at `linkOffset` (the list's).
    FreeListCache(HandOverFreeList *list, std::size_t blockSize, int linkOffset);
    FreeListCache(const FreeListCache &)            = delete;
    FreeListCache &operator=(const FreeListCache &) = delete;

    // Forgets the cached blocks, whose memory is the owner's (an owner that
    // wants them on the list again calls `drain` first).
    ~FreeListCache();

    // A free block: from the caller's slot, a batch from the transfer
    // store, the list, or another slot's blocks; null when all were empty
    // (or in use by other threads at the moment of looking).
    void *pop()
    {
        Slot &slot = d_slots[slotOfThisThread()];
        if (lock(&slot.lock)) {
            if (void *block = slot.head) {
                slot.head = linkOf(block);
                slot.count.store(slot.count.load(std::memory_order_relaxed) - 1,
                                 std::memory_order_relaxed);
                unlock(&slot.lock);
                return block;
            }
            return refill(&slot);   // unlocks
        }
        return popList();
    }

    // As `pop`, but waiting for slots and the transfer store in use rather
    // than passing them over (unless one stays in use for long): null only
    // when no block was found free (for an owner about to grow; slow, so
    // only then).
    void *popAny();

    // Gives back `block` (not null).
    void push(void *block)
    {
        Slot &slot = d_slots[slotOfThisThread()];
        if (!lock(&slot.lock)) {
            pushList(block);
            return;
        }
        setLinkOf(block, slot.head);
        slot.head       = block;
        const int count = slot.count.load(std::memory_order_relaxed) + 1;
        slot.count.store(count, std::memory_order_relaxed);
        if (count >= 2 * d_batch) {
            spill(&slot);
        }
        unlock(&slot.lock);
    }

    // Gives every cached block back to the list (`drain`), or forgets them
    // (`forget`: their memory is being released with the list's).
    void drain();
    void forget();

    // Blocks now cached, at some recent moment (exact when no thread uses
    // the cache).
    int numCached() const;

    // Blocks given to the list through this cache minus blocks taken from
    // it, so far (for owners that count the blocks on their list).
    int listBalance() const { return d_listBalance.load(std::memory_order_relaxed); }

    int batchSize() const { return d_batch; }

  private:
    // A slot: a lock word, the cached blocks' count and the newest block.
    // Slots sit on cache lines of their own.
    struct alignas(64) Slot {
        std::atomic<int>    lock{0};
        std::atomic<int>    count{0};
        void               *head = nullptr;
    };

    // The calling thread's slot.
    static int slotOfThisThread() { return kyrmt::ThreadNumber::get() % k_NUM_SLOTS; }

    bool lock(std::atomic<int> *word) const
    {
        int expected = 0;
        return word->compare_exchange_strong(expected, 1,
                                             std::memory_order_acquire,
                                             std::memory_order_relaxed);
    }

    // Takes the lock, waiting while another thread holds it (only for a few
    // instructions: no lock holder waits for anything); false, untaken,
    // when it stays held for long.
    bool lockWaiting(std::atomic<int> *word) const;

    // Takes the chain of `slot`, locked by the caller, with its length in
    // `*count`; the slot is left empty.
    static void *takeChain(Slot *slot, int *count);

    static void unlock(std::atomic<int> *word)
    {
        word->store(0, std::memory_order_release);
    }

    // Moves the older blocks of a full slot (beyond its first batch) out:
    // into the transfer store, or back to the list.  Called with the slot
    // locked.
    void spill(Slot *slot);

    // Gives the chain starting at `first` back to the list, block by block.
    void giveBack(void *first);

    // The list's `pop` and `push`, counted.
    void *popList();
    void  pushList(void *block);

    // The link word of a block, at the list's offset.
    void *linkOf(const void *block) const
    {
        return *reinterpret_cast<void *const *>(static_cast<const char *>(block)
                                                + d_linkOffset);
    }
    void setLinkOf(void *block, void *next) const
    {
        *reinterpret_cast<void **>(static_cast<char *>(block) + d_linkOffset) = next;
    }

    // `pop` for an empty slot, locked by the caller: a batch, the list or
    // another slot; unlocks the slot.
    void *refill(Slot *slot);

    // A batch from the transfer store, or null.
    void *takeBatch();

    // The whole chain of another slot than `mine` that holds blocks and is
    // not in use, with its length in `*count`; null when none.
    void *steal(int mine, int *count);

    HandOverFreeList *d_list_p;
    int               d_linkOffset;
    int               d_batch;
    Slot              d_slots[k_NUM_SLOTS];

    alignas(64) std::atomic<int> d_transferLock{0};
    std::atomic<int>             d_numBatches{0};
    void                        *d_batches[k_MAX_BATCHES] = {};
    // Touched only when the list is, which the caches make rare.
    std::atomic<int>             d_listBalance{0};
};

}  // namespace kemma

#endif
