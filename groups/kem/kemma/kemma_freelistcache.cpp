#include <kemma_freelistcache.h>

#include <kemma_handoverfreelist.h>

#include <kyrmt_threadnumber.h>
#include <kyrmt_threadutil.h>

namespace kemma {
namespace {

// A batch is a count of blocks whatever their size: a pool of large blocks
// (blob buffers) is taken and given back as often as one of small ones, and
// cached blocks are the pool's memory either way (a pool never shrinks).
const int k_BATCH = 32;

// Looks at a lock held elsewhere before `popAny` passes it over.
const int k_LOCK_TRIES = 4096;

}  // close unnamed namespace



int FreeListCache::batchSizeFor(std::size_t)
{
    return k_BATCH;
}

FreeListCache::FreeListCache(HandOverFreeList *list,
                             std::size_t       blockSize,
                             int               linkOffset)
: d_list_p(list)
, d_linkOffset(linkOffset)
, d_batch(batchSizeFor(blockSize))
{
}

FreeListCache::~FreeListCache() = default;

void *FreeListCache::popList()
{
    void *block = d_list_p->pop();
    if (block) {
        d_listBalance.fetch_sub(1, std::memory_order_relaxed);
    }
    return block;
}

void FreeListCache::pushList(void *block)
{
    d_list_p->push(block);
    d_listBalance.fetch_add(1, std::memory_order_relaxed);
}

void *FreeListCache::refill(Slot *slot)
{
    // Empty: a batch that another thread passed on; else the list; else
    // what other slots hold (a thread that ended, or one that frees what
    // this one takes and has not passed a batch on yet), so that blocks are
    // never stranded while the pool grows.
    int   count = 0;
    void *chain = takeBatch();
    if (chain) {
        count = d_batch;
    }
    else if (void *block = popList()) {
        unlock(&slot->lock);
        return block;
    }
    else {
        chain = steal(int(slot - d_slots), &count);
    }
    if (chain) {
        slot->head = linkOf(chain);
        slot->count.store(count - 1, std::memory_order_relaxed);
    }
    unlock(&slot->lock);
    return chain;
}

void *FreeListCache::takeBatch()
{
    void *chain = nullptr;
    if (d_numBatches.load(std::memory_order_relaxed) > 0 && lock(&d_transferLock)) {
        const int n = d_numBatches.load(std::memory_order_relaxed);
        if (n > 0) {
            chain = d_batches[n - 1];
            d_numBatches.store(n - 1, std::memory_order_relaxed);
        }
        unlock(&d_transferLock);
    }
    return chain;
}

void *FreeListCache::takeChain(Slot *slot, int *count)
{
    void *chain = slot->head;
    *count      = slot->count.load(std::memory_order_relaxed);
    slot->head  = nullptr;
    slot->count.store(0, std::memory_order_relaxed);
    return chain;
}

void *FreeListCache::steal(int mine, int *count)
{
    // Only tries: a slot in use is passed over, so that two thieves never
    // wait for each other.
    for (int k = 1; k < k_NUM_SLOTS; ++k) {
        Slot &other = d_slots[(mine + k) % k_NUM_SLOTS];
        if (other.count.load(std::memory_order_relaxed) == 0 || !lock(&other.lock)) {
            continue;
        }
        void *chain = takeChain(&other, count);
        unlock(&other.lock);
        if (chain) {
            return chain;
        }
    }
    return nullptr;
}

bool FreeListCache::lockWaiting(std::atomic<int> *word) const
{
    // Holders keep a lock for a few instructions; one that does not let go
    // (descheduled for long, or gone: a child process forked while another
    // thread held it) makes the caller pass this slot over after a while.
    for (int tries = 0; tries < k_LOCK_TRIES; ++tries) {
        if (lock(word)) {
            return true;
        }
        if (tries % 64 == 63) {
            kyrmt::ThreadUtil::yield();
        }
        else {
#if defined(__x86_64__) || defined(__i386__)
            __builtin_ia32_pause();
#endif
        }
    }
    return false;
}

void *FreeListCache::popAny()
{
    const int mine = slotOfThisThread();
    for (int k = 0; k < k_NUM_SLOTS; ++k) {
        Slot &slot = d_slots[(mine + k) % k_NUM_SLOTS];
        if (lockWaiting(&slot.lock)) {
            int   count = 0;
            void *chain = takeChain(&slot, &count);
            if (chain) {
                // The rest stays where it was.
                slot.head = linkOf(chain);
                slot.count.store(count - 1, std::memory_order_relaxed);
                unlock(&slot.lock);
                return chain;
            }
            unlock(&slot.lock);
        }
        if (k == 0) {
            void *chain = nullptr;
            if (lockWaiting(&d_transferLock)) {
                const int n = d_numBatches.load(std::memory_order_relaxed);
                if (n > 0) {
                    chain = d_batches[n - 1];
                    d_numBatches.store(n - 1, std::memory_order_relaxed);
                }
                unlock(&d_transferLock);
            }
            if (chain) {
                // Its other blocks go to the list, where every thread finds
                // them.
                giveBack(linkOf(chain));
                return chain;
            }
            if (void *block = popList()) {
                return block;
            }
        }
    }
    return nullptr;
}

void FreeListCache::spill(Slot *slot)
{
    // Keep the newest batch (warm in this core's cache), pass the older one.
    void *last = slot->head;
    for (int i = 1; i < d_batch; ++i) {
        last = linkOf(last);
    }
    void *older = linkOf(last);
    setLinkOf(last, nullptr);
    slot->count.store(d_batch, std::memory_order_relaxed);

    bool stored = false;
    if (lock(&d_transferLock)) {
        const int n = d_numBatches.load(std::memory_order_relaxed);
        if (n < k_MAX_BATCHES) {
            d_batches[n] = older;
            d_numBatches.store(n + 1, std::memory_order_relaxed);
            stored = true;
        }
        unlock(&d_transferLock);
    }
    if (!stored) {
        giveBack(older);
    }
}

void FreeListCache::giveBack(void *first)
{
    int count = 0;
    for (void *block = first; block; block = linkOf(block)) {
        ++count;
    }
    d_list_p->pushAll(first);
    d_listBalance.fetch_add(count, std::memory_order_relaxed);
}

void FreeListCache::drain()
{
    for (Slot &slot : d_slots) {
        giveBack(slot.head);
        slot.head = nullptr;
        slot.count.store(0, std::memory_order_relaxed);
    }
    const int n = d_numBatches.load(std::memory_order_relaxed);
    for (int i = 0; i < n; ++i) {
        giveBack(d_batches[i]);
        d_batches[i] = nullptr;
    }
    d_numBatches.store(0, std::memory_order_relaxed);
}

void FreeListCache::forget()
{
    for (Slot &slot : d_slots) {
        slot.head = nullptr;
        slot.count.store(0, std::memory_order_relaxed);
    }
    for (void *&batch : d_batches) {
        batch = nullptr;
    }
    d_numBatches.store(0, std::memory_order_relaxed);
    d_listBalance.store(0, std::memory_order_relaxed);
}

int FreeListCache::numCached() const
{
    int total = d_numBatches.load(std::memory_order_relaxed) * d_batch;
    for (const Slot &slot : d_slots) {
        total += slot.count.load(std::memory_order_relaxed);
    }
    return total;
}

}  // namespace kemma
