#ifndef INCLUDED_KEMMA_FREELISTCACHE
#define INCLUDED_KEMMA_FREELISTCACHE

// Per-thread caches of free blocks in front of a kemma::HandOverFreeList, so
// that threads that take and give back blocks of one pool do not all work
// on the list's head and on the state word of each block: a block given
// back goes into the giving thread's cache and is most likely taken again
// by that thread, with no atomic read-modify-write and no cache line that
// another core writes.  Where blocks flow one way (taken on one thread,
// given back on another), they move between the caches in batches through
// a small transfer store, one lock operation per batch.
//
// A thread numbered below k_NUM_SLOTS (kyrmt::ThreadNumber: threads alive
// at one time have distinct numbers) owns the slot of its number: only it
// reads or writes the slot's blocks while it lives, so the slot needs no
// lock.  On its first use of a cache the thread enters its slot in its own
// list of slots (under a process-wide lock, once per thread and cache); when
// the thread ends, every block in its slots goes back to the shared lists,
// so that nothing is stranded with a thread that no longer takes any.
// Slots are made in pages of eight, on first use, so that a pool used by
// few threads stays small.  Threads numbered higher (more than k_NUM_SLOTS
// alive at once) use the shared list directly.
//
// A thread whose slot and the transfer store are empty takes from the
// list.  A slot that reaches twice its batch size passes everything beyond
// its newest batch to the transfer store as one chain.  When the store's
// entries are all in use, the chain joins the newest entry, so that a
// one-way flow larger than the store (a producer running far ahead of its
// consumer) still moves in chains, newest first, rather than block by
// block through the list's atomic hand-over.  A thread that takes a joined
// entry holds all of it in its slot (it is taking blocks, so it will use
// them) and passes on its older part as soon as it gives one back.  The
// shared list gets a spilled chain only when the transfer lock is held
// elsewhere at that moment; `drain`, `popAny` and ending threads give
// blocks back to it.  The batch size does not shrink for large blocks: cached
// blocks are the pool's memory anyway, and a pool of large buffers that
// takes thousands at a time (a long blob) should find them in the caches
// rather than on the list.
//
// Blocks in a cache stay taken as far as the shared list knows (their state
// words keep their owner's reference), so the list's hand-over protocol is
// unaffected; a block reaches the list again only through `push` of the
// list.  Blocks are linked through the list's link word while cached.
//
// Requires: the list outlives the cache; blocks given to `push` were taken
// from this cache or from the list; `drain`, `forget` and destruction only
// while no other thread uses the cache (threads that used it may still be
// ending).
//
// Guarantees: `pop` and `push` wait for no other thread (a taken transfer
// lock sends the caller to the list), but for the process-wide lock on a
// thread's first use of the cache, and never lose a block;
// a block returned by `pop` was given back before, and everything written
// to it before that happens-before the return.
//
// Thread safety: `pop`, `push` and `numCached` from any threads at once.
//
//   kemma::FreeListCache cache(&list, blockSize, linkOffset);
//   void *block = cache.pop();          // null: the list too was empty
//   ...  cache.push(block);             // from any thread

#include <kyrmt_threadnumber.h>
#include <kyrmt_threadutil.h>

#include <atomic>
#include <cstddef>

namespace kemma {

class HandOverFreeList;

class FreeListCache {
  public:
    // The number of slots: threads numbered below it own one each.
    static constexpr int k_NUM_SLOTS = 64;

    // Entries in the transfer store at most.
    static constexpr int k_MAX_BATCHES = 128;

    // The batch size for blocks of `blockSize` bytes: 32 for every size.
    static int batchSizeFor(std::size_t blockSize);

    // Caches in front of `list`, whose blocks have `blockSize` bytes and
    // their link word at `linkOffset` (the list's).
    FreeListCache(HandOverFreeList *list, std::size_t blockSize, int linkOffset);
    FreeListCache(const FreeListCache &)            = delete;
    FreeListCache &operator=(const FreeListCache &) = delete;

    // Forgets the cached blocks, whose memory is the owner's (an owner that
    // wants them on the list again calls `drain` first), and takes the
    // slots out of their threads' lists.
    ~FreeListCache();

    // A free block: from the caller's slot, a batch from the transfer
    // store, or the list; null when all were empty (or the transfer store
    // in use by another thread at the moment of looking).
    void *pop()
    {
        if (Slot *slot = slotOfThisThread()) {
            return popFrom(slot);
        }
        return popUnowned();
    }

    // As `pop`, but waiting for the transfer store in use rather than
    // passing it over (unless it stays in use for long): null only when no
    // block was found free (for an owner about to grow; slow, so only
    // then).
    void *popAny();

    // Gives back `block` (not null).
    void push(void *block)
    {
        if (Slot *slot = slotOfThisThread()) {
            pushTo(slot, block);
            return;
        }
        pushUnowned(block);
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
    // The slots' pages and the process-wide lists of each thread's slots
    // (defined in the implementation).
    struct Registry;

    static constexpr int k_PAGE_SLOTS = 8;
    static constexpr int k_NUM_PAGES  = k_NUM_SLOTS / k_PAGE_SLOTS;

    // A slot: the cached blocks (newest first), the last of them and their
    // count, written by the owning thread only; the owner's list links,
    // written under the registry's lock.  Slots sit on cache lines of their
    // own.
    //
    // `mark` is the block given back when the count last went from one
    // batch to one more.  While the count stays above a batch it is cached
    // with exactly a batch of blocks beyond it, so a slot that fills up to
    // two batches spills what follows it without walking the batch it keeps
    // (cold links, with many blocks out).  Once the count falls to a batch
    // the mark is stale, but gives back one by one pass that point again,
    // replacing it, before the count reaches two batches; only taking a
    // chain skips it, and clears the mark, so that such a slot is walked.
    // Nothing to do on `pop`.
    struct alignas(64) Slot {
        void             *head = nullptr;
        void             *tail = nullptr;     // valid while `count` > 0
        void             *mark = nullptr;
        std::atomic<int>  count{0};
        int               number = 0;         // the owner's thread number
        bool              entered = false;    // in the owner's list
        FreeListCache    *cache = nullptr;
        Slot             *prev = nullptr;     // in the owner's list
        Slot             *next = nullptr;
    };

    // The calling thread's slot, when it owns one entered in its list.
    Slot *slotOfThisThread() const
    {
        const unsigned number = unsigned(kyrmt::ThreadNumber::get());
        if (number >= unsigned(k_NUM_SLOTS)) {
            return nullptr;
        }
        Slot *page = d_pages[number / k_PAGE_SLOTS].load(std::memory_order_acquire);
        if (!page) {
            return nullptr;
        }
        Slot *slot = &page[number % k_PAGE_SLOTS];
        return slot->entered ? slot : nullptr;
    }

    // `pop` and `push` on the caller's own slot.
    void *popFrom(Slot *slot)
    {
        if (void *block = slot->head) {
            void *next = linkOf(block);
            slot->head = next;
            slot->count.store(slot->count.load(std::memory_order_relaxed) - 1,
                              std::memory_order_relaxed);
            // The next pop reads the new head's link, and its taker writes
            // the block, most likely written last on the core that gave it
            // back: asked for now, for writing, its lines come while the
            // caller works instead of stalling that pop and the taker's
            // first locked operation, which waits for those stores.
            if (next) {
                prefetchBlock(next);
            }
            return block;
        }
        return refill(slot);
    }
    void pushTo(Slot *slot, void *block)
    {
        if (!slot->head) {
            slot->tail = block;
        }
        setLinkOf(block, slot->head);
        slot->head      = block;
        const int count = slot->count.load(std::memory_order_relaxed) + 1;
        slot->count.store(count, std::memory_order_relaxed);
        if (count == d_batch + 1) {
            slot->mark = block;
        }
        if (count >= 2 * d_batch) {
            spill(slot);
        }
    }

    // Enters the calling thread's slot in its list (making its page when
    // needed) and returns it; null for a thread without one (numbered too
    // high, ending, or no memory for the page).
    Slot *enterThisThread();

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

    static void unlock(std::atomic<int> *word)
    {
        word->store(0, std::memory_order_release);
    }

    // `pop` and `push` of a thread without an entered slot: enters its
    // slot and uses it, or uses the list.
    void *popUnowned();
    void  pushUnowned(void *block);

    // Moves the older blocks of a full slot (beyond its first batch) out:
    // into the transfer store, or back to the list.
    void spill(Slot *slot);

    // Puts the chain `first` .. `last` of `count` blocks in the transfer
    // store, as an entry of its own or joined to the newest one: false
    // when the transfer lock was taken.
    bool store(void *first, void *last, int count);

    // Gives the chain starting at `first` back to the list, block by block.
    void giveBack(void *first);

    // Gives the blocks of `slot` back to the list.
    void empty(Slot *slot);

    // Calls `visit` with each slot made so far.
    template <class VISIT>
    void forEachSlot(VISIT visit) const;

    // The list's `pop` and `push`, counted.
    void *popList();
    void  pushList(void *block);

    // Asks for the first `d_aheadBytes` of `block` (its link word among
    // them) for writing.
    void prefetchBlock(const void *block) const
    {
        const char *bytes = static_cast<const char *>(block);
        kyrmt::ThreadUtil::prefetchForWrite(bytes + d_linkOffset);
        for (int at = 0; at < d_aheadBytes; at += 64) {
            kyrmt::ThreadUtil::prefetchForWrite(bytes + at);
        }
    }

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

    // `pop` for an empty slot: a batch or the list.
    void *refill(Slot *slot);

    // One entry of the transfer store.
    struct Chain {
        void *first = nullptr;
        void *last  = nullptr;
        int   count = 0;
    };

    // The newest entry of the transfer store (count 0: none).
    Chain takeBatch();

    // Takes the newest entry under the transfer lock, already held.
    Chain takeLocked();

    HandOverFreeList           *d_list_p;
    int                         d_linkOffset;
    int                         d_batch;
    // The bytes of the next block a pop asks for ahead, beyond its link
    // word: the whole of a small block, the first lines of a large one
    // (a long buffer is written piece by piece, not at once).
    int                         d_aheadBytes;
    // Made on first use by a thread of their range, under the registry's
    // lock; never replaced.
    std::atomic<Slot *>         d_pages[k_NUM_PAGES] = {};

    alignas(64) std::atomic<int> d_transferLock{0};
    std::atomic<int>             d_numBatches{0};
    // Blocks in the store's entries, for `numCached`.
    std::atomic<int>             d_numStored{0};
    Chain                        d_batches[k_MAX_BATCHES];
    // Touched only when the list is, which the caches make rare.
    std::atomic<int>             d_listBalance{0};
};

}  // namespace kemma

#endif
