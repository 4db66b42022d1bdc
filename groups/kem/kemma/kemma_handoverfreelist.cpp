#include <kemma_handoverfreelist.h>

#include <kyrs_assert.h>

#include <new>

namespace kemma {
namespace {

const int k_HOLDER    = 2;  // what each taker adds to the state word
const int k_HANDED    = 1;  // bit 0: the owner gave the block to a holder
const int k_PEEK_SPIN = 3;  // head reads while another taker holds a block

// Reads the link of a block that another thread may have taken and be
// writing to meanwhile.  That read is stale then, and harmless: the
// compare-and-swap of the head that follows fails because the block cannot
// come back on the list while the reader holds a reference to it.  The race
// is part of the algorithm, so the thread sanitizer is told not to watch this
// one load.
__attribute__((no_sanitize("thread")))
void *loadLinkOfListedBlock(const void *address)
{
    return __atomic_load_n(static_cast<void *const *>(address),
                           __ATOMIC_RELAXED);
}

}  // close unnamed namespace

HandOverFreeList::HandOverFreeList(int linkOffset, int stateOffset)
: d_head(nullptr)
, d_linkOffset(linkOffset)
, d_stateOffset(stateOffset)
{
    KYRS_ASSERT(linkOffset % 8 == 0 && stateOffset % 8 == 0);
    KYRS_ASSERT(linkOffset != stateOffset);
}

std::atomic<int> &HandOverFreeList::state(void *block) const
{
    return *std::launder(reinterpret_cast<std::atomic<int> *>(
                                 static_cast<char *>(block) + d_stateOffset));
}

int HandOverFreeList::stateOf(const void *block) const
{
    return state(const_cast<void *>(block)).load(std::memory_order_acquire);
}

void HandOverFreeList::initBlock(void *block) const
{
    new (static_cast<char *>(block) + d_stateOffset) std::atomic<int>(0);
    setLink(block, nullptr);
}

void HandOverFreeList::pushChain(void *first, void *last)
{
    void *head = d_head.load(std::memory_order_relaxed);
    do {
        setLink(last, head);
    } while (!d_head.compare_exchange_weak(head, first,
                                           std::memory_order_release,
                                           std::memory_order_relaxed));
}

void *HandOverFreeList::pop()
{
    for (;;) {
        void *block = d_head.load(std::memory_order_acquire);
        if (!block) {
            return nullptr;
        }
        std::atomic<int> &word = state(block);
        if (word.fetch_add(k_HOLDER, std::memory_order_acq_rel) != 0) {
            // Another taker holds it too: give it a moment to finish.
            for (int i = 0; i < k_PEEK_SPIN
                         && d_head.load(std::memory_order_acquire) == block;
                 ++i) {
            }
        }
        if (d_head.load(std::memory_order_acquire) == block) {
            void *expected = block;
            void *next = loadLinkOfListedBlock(static_cast<char *>(block)
                                               + d_linkOffset);
            if (d_head.compare_exchange_strong(expected, next,
                                               std::memory_order_acq_rel,
                                               std::memory_order_acquire)) {
                return block;
            }
        }

        // Someone else took the block: either its owner hands it over to us
        // (bit 0), or we drop our reference and start again.
        int value = word.load(std::memory_order_acquire);
        for (;;) {
            if (value & k_HANDED) {
                if (word.compare_exchange_weak(value, value & ~k_HANDED,
                                               std::memory_order_acq_rel,
                                               std::memory_order_acquire)) {
                    return block;
                }
            }
            else if (word.compare_exchange_weak(value, value - k_HOLDER,
                                                std::memory_order_acq_rel,
                                                std::memory_order_acquire)) {
                break;
            }
        }
    }
}

void HandOverFreeList::push(void *block)
{
    std::atomic<int> &word = state(block);
    int value = word.load(std::memory_order_acquire);
    for (;;) {
        if (value == k_HOLDER) {
            // Sole holder: the block goes back on the list.
            if (word.compare_exchange_weak(value, 0,
                                           std::memory_order_acq_rel,
                                           std::memory_order_acquire)) {
                pushChain(block, block);
                return;
            }
        }
        else {
            KYRS_ASSERT(value > k_HOLDER && !(value & k_HANDED));
            // Others hold references: drop ours and set bit 0 so that one
            // of them owns the block.
            if (word.compare_exchange_weak(value, value - 1,
                                           std::memory_order_acq_rel,
                                           std::memory_order_acquire)) {
                return;
            }
        }
    }
}

void HandOverFreeList::pushAll(void *first)
{
    void *chainFirst = nullptr;
    void *chainLast  = nullptr;
    while (first) {
        void             *block = first;
        std::atomic<int> &word  = state(block);
        first                   = link(block);   // before the block is relinked
        int value = k_HOLDER;
        if (word.compare_exchange_strong(value, 0, std::memory_order_acq_rel,
                                         std::memory_order_acquire)) {
            // Sole holder: joins the end of the chain that goes on the list
            // at once, so that the list gives the blocks back in the
            // chain's order (a pool's blocks freed in address order come
            // back in that order, a run of memory written front to back).
            setLink(block, nullptr);
            if (chainLast) {
                setLink(chainLast, block);
            }
            else {
                chainFirst = block;
            }
            chainLast = block;
        }
        else {
            push(block);   // others hold it: one of them gets it
        }
    }
    if (chainFirst) {
        pushChain(chainFirst, chainLast);
    }
}

}  // namespace kemma
