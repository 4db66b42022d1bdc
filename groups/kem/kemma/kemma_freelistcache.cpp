#include <kemma_freelistcache.h>

#include <kemma_handoverfreelist.h>

#include <kyrmt_threadnumber.h>
#include <kyrmt_threadutil.h>

#include <pthread.h>

#include <mutex>
#include <new>

namespace kemma {
namespace {

// A batch is a count of blocks whatever their size: a pool of large blocks
// (blob buffers) is taken and given back as often as one of small ones, and
// cached blocks are the pool's memory either way (a pool never shrinks).
const int k_BATCH = 32;

// Looks at a lock held elsewhere before `popAny` passes it over.
const int k_LOCK_TRIES = 4096;

// Bytes of the next block a pop asks for at most (four lines): a pooled
// record whole, most of an event; with eight a profile showed pops
// waiting at their own prefetches, the misses outstanding being full.
const std::size_t k_AHEAD_BYTES = 256;

}  // close unnamed namespace

// Each thread's entered slots, in a list by thread number, so that a thread
// that ends empties them and a cache that goes away takes its slots out.
// One lock for all: it is taken once per thread and cache, when a thread
// ends, and when a cache is drained, forgotten or destroyed.  A fork holds
// it, so that the child finds it free and the lists whole.
struct FreeListCache::Registry {
    // Empties the thread's slots when it ends.
    struct ThreadEnd {
        int number = -1;
        ~ThreadEnd();
    };

    static std::mutex         s_mutex;
    static Slot              *s_first[k_NUM_SLOTS];
    static thread_local ThreadEnd t_end;
    static thread_local bool      t_ended;

    static void lock()
    {
        static const int s_forkHandlers = ::pthread_atfork(
            [] { s_mutex.lock(); }, [] { s_mutex.unlock(); },
            [] { s_mutex.unlock(); });
        (void)s_forkHandlers;
        s_mutex.lock();
    }

    static void unlock() { s_mutex.unlock(); }

    // Takes `slot` out of its owner's list.  Called under the lock.
    static void leave(Slot *slot)
    {
        if (slot->prev) {
            slot->prev->next = slot->next;
        }
        else {
            s_first[slot->number] = slot->next;
        }
        if (slot->next) {
            slot->next->prev = slot->prev;
        }
        slot->prev    = nullptr;
        slot->next    = nullptr;
        slot->entered = false;
    }

    // Puts `slot` first in the list of its owner, the calling thread.
    // Called under the lock.
    static void enter(Slot *slot)
    {
        slot->prev = nullptr;
        slot->next = s_first[slot->number];
        if (slot->next) {
            slot->next->prev = slot;
        }
        s_first[slot->number] = slot;
        slot->entered         = true;
        t_end.number          = slot->number;
    }
};

std::mutex FreeListCache::Registry::s_mutex;
FreeListCache::Slot *FreeListCache::Registry::s_first[FreeListCache::k_NUM_SLOTS] = {};
thread_local FreeListCache::Registry::ThreadEnd FreeListCache::Registry::t_end;
thread_local bool FreeListCache::Registry::t_ended = false;

FreeListCache::Registry::ThreadEnd::~ThreadEnd()
{
    // Blocks freed later on this thread (by other thread-local objects'
    // destructors) go to the lists directly.
    t_ended = true;
    if (number < 0) {
        return;
    }
    lock();
    while (Slot *slot = s_first[number]) {
        slot->cache->empty(slot);
        leave(slot);
    }
    unlock();
}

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
, d_aheadBytes(int(blockSize < k_AHEAD_BYTES ? blockSize : k_AHEAD_BYTES))
{
}

template <class VISIT>
void FreeListCache::forEachSlot(VISIT visit) const
{
    for (const std::atomic<Slot *> &page : d_pages) {
        Slot *const slots = page.load(std::memory_order_acquire);
        for (int i = 0; slots && i < k_PAGE_SLOTS; ++i) {
            visit(&slots[i]);
        }
    }
}

FreeListCache::~FreeListCache()
{
    bool anyPage = false;
    for (const std::atomic<Slot *> &page : d_pages) {
        anyPage = anyPage || page.load(std::memory_order_acquire);
    }
    if (!anyPage) {
        return;
    }
    Registry::lock();
    forEachSlot([](Slot *slot) {
        if (slot->entered) {
            Registry::leave(slot);
        }
    });
    Registry::unlock();
    for (std::atomic<Slot *> &page : d_pages) {
        delete[] page.load(std::memory_order_relaxed);
    }
}

FreeListCache::Slot *FreeListCache::enterThisThread()
{
    const int number = kyrmt::ThreadNumber::get();
    if (number >= k_NUM_SLOTS || Registry::t_ended) {
        return nullptr;
    }
    std::atomic<Slot *> &page = d_pages[number / k_PAGE_SLOTS];
    Registry::lock();
    Slot *slots = page.load(std::memory_order_relaxed);
    if (!slots) {
        slots = new (std::nothrow) Slot[k_PAGE_SLOTS];
        if (slots) {
            for (int i = 0; i < k_PAGE_SLOTS; ++i) {
                slots[i].number = number / k_PAGE_SLOTS * k_PAGE_SLOTS + i;
                slots[i].cache  = this;
            }
            page.store(slots, std::memory_order_release);
        }
    }
    Slot *slot = slots ? &slots[number % k_PAGE_SLOTS] : nullptr;
    if (slot && !slot->entered) {
        Registry::enter(slot);
    }
    Registry::unlock();
    return slot;
}

void *FreeListCache::popUnowned()
{
    if (Slot *slot = enterThisThread()) {
        return popFrom(slot);
    }
    return popList();
}

void FreeListCache::pushUnowned(void *block)
{
    if (Slot *slot = enterThisThread()) {
        pushTo(slot, block);
        return;
    }
    pushList(block);
}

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
    // Empty: a chain that another thread passed on, else the list.
    const Chain chain = takeBatch();
    if (chain.count > 0) {
        slot->head = linkOf(chain.first);
        slot->tail = chain.last;
        // More than a batch may come with it, none beyond a known mark.
        slot->mark = nullptr;
        slot->count.store(chain.count - 1, std::memory_order_relaxed);
        return chain.first;
    }
    return popList();
}

FreeListCache::Chain FreeListCache::takeLocked()
{
    Chain     chain;
    const int n = d_numBatches.load(std::memory_order_relaxed);
    if (n > 0) {
        chain = d_batches[n - 1];
        d_batches[n - 1] = Chain();
        d_numBatches.store(n - 1, std::memory_order_relaxed);
        d_numStored.store(d_numStored.load(std::memory_order_relaxed) - chain.count,
                          std::memory_order_relaxed);
    }
    return chain;
}

FreeListCache::Chain FreeListCache::takeBatch()
{
    Chain chain;
    if (d_numBatches.load(std::memory_order_relaxed) > 0 && lock(&d_transferLock)) {
        chain = takeLocked();
        unlock(&d_transferLock);
    }
    return chain;
}

bool FreeListCache::lockWaiting(std::atomic<int> *word) const
{
    // Holders keep a lock for a few instructions; one that does not let go
    // (descheduled for long, or gone: a child process forked while another
    // thread held it) makes the caller pass this lock over after a while.
    for (int tries = 0; tries < k_LOCK_TRIES; ++tries) {
        if (lock(word)) {
            return true;
        }
        if (tries % 64 == 63) {
            kyrmt::ThreadUtil::yield();
        }
        else {
            kyrmt::ThreadUtil::pause();
        }
    }
    return false;
}

void *FreeListCache::popAny()
{
    if (Slot *slot = slotOfThisThread()) {
        if (slot->head) {
            return popFrom(slot);
        }
    }
    Chain chain;
    if (lockWaiting(&d_transferLock)) {
        chain = takeLocked();
        unlock(&d_transferLock);
    }
    if (chain.count > 0) {
        // Its other blocks go to the list, where every thread finds them.
        giveBack(linkOf(chain.first));
        return chain.first;
    }
    return popList();
}

void FreeListCache::spill(Slot *slot)
{
    // Keep the newest batch (warm in this core's cache), pass the older
    // blocks on as one chain.  A slot filled block by block holds two
    // batches, the newest ending at its mark; one that took a longer chain
    // is walked.
    const int count = slot->count.load(std::memory_order_relaxed);
    void     *last  = slot->mark;
    if (!last) {
        last = slot->head;
        for (int i = 1; i < d_batch; ++i) {
            last = linkOf(last);
        }
    }
    void     *older      = linkOf(last);
    void     *olderLast  = slot->tail;
    const int olderCount = count - d_batch;
    setLinkOf(last, nullptr);
    slot->tail = last;
    slot->count.store(d_batch, std::memory_order_relaxed);
    if (!store(older, olderLast, olderCount)) {
        giveBack(older);
    }
}

bool FreeListCache::store(void *first, void *last, int count)
{
    if (!lock(&d_transferLock)) {
        return false;
    }
    const int n = d_numBatches.load(std::memory_order_relaxed);
    if (n < k_MAX_BATCHES) {
        d_batches[n] = Chain{first, last, count};
        d_numBatches.store(n + 1, std::memory_order_relaxed);
    }
    else {
        // Newest first: the chain goes in front of the newest entry.
        Chain &newest = d_batches[n - 1];
        setLinkOf(last, newest.first);
        newest.first = first;
        newest.count += count;
    }
    d_numStored.store(d_numStored.load(std::memory_order_relaxed) + count,
                      std::memory_order_relaxed);
    unlock(&d_transferLock);
    return true;
}

void FreeListCache::giveBack(void *first)
{
    int count = 0;
    for (void *block = first; block; block = linkOf(block)) {
        ++count;
    }
    if (count > 0) {
        d_list_p->pushAll(first);
        d_listBalance.fetch_add(count, std::memory_order_relaxed);
    }
}

void FreeListCache::empty(Slot *slot)
{
    giveBack(slot->head);
    slot->head = nullptr;
    slot->count.store(0, std::memory_order_relaxed);
}

void FreeListCache::drain()
{
    Registry::lock();
    forEachSlot([this](Slot *slot) { empty(slot); });
    Registry::unlock();
    const int n = d_numBatches.load(std::memory_order_relaxed);
    for (int i = 0; i < n; ++i) {
        giveBack(d_batches[i].first);
        d_batches[i] = Chain();
    }
    d_numBatches.store(0, std::memory_order_relaxed);
    d_numStored.store(0, std::memory_order_relaxed);
}

void FreeListCache::forget()
{
    Registry::lock();
    forEachSlot([](Slot *slot) {
        slot->head = nullptr;
        slot->count.store(0, std::memory_order_relaxed);
    });
    Registry::unlock();
    for (Chain &batch : d_batches) {
        batch = Chain();
    }
    d_numBatches.store(0, std::memory_order_relaxed);
    d_numStored.store(0, std::memory_order_relaxed);
    d_listBalance.store(0, std::memory_order_relaxed);
}

int FreeListCache::numCached() const
{
    int total = d_numStored.load(std::memory_order_relaxed);
    forEachSlot([&total](Slot *slot) { total += slot->count.load(std::memory_order_relaxed); });
    return total;
}

}  // namespace kemma
