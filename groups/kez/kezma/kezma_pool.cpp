#include <kezma_pool.h>

#include <kyrma_allocator.h>
#include <kyrma_defaultallocator.h>
#include <kyrs_assert.h>

#include <algorithm>
#include <new>

// A block is its header followed by the user area.  The state word counts
// the threads that hold a reference to the block (2 each); bit 0 marks a
// block given back while another thread still held a reference, which that
// thread then takes.  While the block is free, the first word of the user
// area links the next free block.
struct kezma_Pool::Block {
    std::atomic<int> d_state;
    int              d_padding;   // keeps the user area 8-byte aligned
};

// A chunk is this header followed by its blocks back to back.
struct kezma_Pool::Chunk {
    Chunk *d_next_p;   // the chunk obtained before this one
};

namespace {

const int k_HEADER_SIZE = 8;
const int k_CONTENDED_HEAD_READS = 3;

static_assert(sizeof(std::atomic<int>) == 4, "state word of 4 bytes");

}  // namespace

// The free-list link of `block`, kept in the first word of its user area.
// Read and written atomically: a thread may read a stale link while another
// thread owns the block (its compare-and-swap then fails).
static std::atomic_ref<void *> nextLink(void *block)
{
    return std::atomic_ref<void *>(
        *reinterpret_cast<void **>(static_cast<char *>(block) +
                                   k_HEADER_SIZE));
}

// Reads the link of a block that this thread found at the head of the free
// list.  The block may meanwhile have been taken by another thread, which
// writes its own data over the link: the value read is then stale, and the
// compare-and-swap that uses it fails, because the reference this thread
// holds keeps the block from coming back to the head.  That race is part of
// the design, so the thread checker is told not to report it.
__attribute__((no_sanitize("thread")))
static void *readPossiblyStaleLink(void *block)
{
    return __atomic_load_n(
        reinterpret_cast<void **>(static_cast<char *>(block) +
                                  k_HEADER_SIZE),
        __ATOMIC_RELAXED);
}

kezma_Pool::kezma_Pool(int blockSize, kyrma::Allocator *basicAllocator)
: d_blockSize(blockSize)
, d_internalBlockSize(0)
, d_blocksPerChunk(1)
, d_maxBlocksPerChunk(MAX_BLOCKS_PER_CHUNK)
, d_freeList(nullptr)
, d_chunkList_p(nullptr)
, d_allocator_p(kyrma::DefaultAllocator::orDefault(basicAllocator))
{
    static_assert(sizeof(Block) == k_HEADER_SIZE, "8-byte block header");
    KYRS_ASSERT(0 <= blockSize);
    // Compared as unsigned, as the sizes of the system always were.
    const unsigned withHeader = static_cast<unsigned>(blockSize) +
                                k_HEADER_SIZE;
    const unsigned size = std::max(withHeader, 16u);
    d_internalBlockSize = static_cast<int>((size + 7u) & ~7u);
}

kezma_Pool::~kezma_Pool()
{
    Chunk *chunk = d_chunkList_p;
    while (chunk) {
        Chunk *previous = chunk->d_next_p;
        d_allocator_p->deallocate(chunk);
        chunk = previous;
    }
}

int kezma_Pool::blocksPerChunk() const
{
    kyrmt::LockGuard<kyrmt::Mutex> guard(
                                       const_cast<kyrmt::Mutex *>(&d_mutex));
    return d_blocksPerChunk;
}

void kezma_Pool::addChunk()
{
    const int   count  = d_blocksPerChunk;
    const int   stride = d_internalBlockSize;
    const auto  size   = static_cast<kyrma::Allocator::size_type>(count) *
                          stride + sizeof(Chunk);
    static_assert(sizeof(Chunk) == 8, "8-byte chunk header");

    Chunk *chunk = static_cast<Chunk *>(d_allocator_p->allocate(size));
    if (!chunk) {
        throw std::bad_alloc();
    }
    chunk->d_next_p = d_chunkList_p;
    d_chunkList_p   = chunk;

    char *first = reinterpret_cast<char *>(chunk) + sizeof(Chunk);
    char *last  = first + static_cast<std::ptrdiff_t>(count - 1) * stride;
    for (char *p = first; p <= last; p += stride) {
        Block *block = new (p) Block;
        block->d_state.store(0, std::memory_order_relaxed);
        if (p != last) {
            nextLink(p).store(p + stride, std::memory_order_relaxed);
        }
    }

    // Blocks freed meanwhile stay behind the new ones.  (Every operation
    // on the list head and the state words is sequentially consistent,
    // which orders them as full fences would.)
    Block *head = d_freeList.load();
    do {
        nextLink(last).store(head, std::memory_order_relaxed);
    } while (!d_freeList.compare_exchange_weak(
                                      head, reinterpret_cast<Block *>(first)));
}

kezma_Pool::Block *kezma_Pool::takeOrRelease(Block *block)
{
    if (2 != block->d_state.fetch_add(2) + 2) {
        // Another thread is busy with this block: give it a moment to
        // finish taking it.
        for (int i = 0;
             i < k_CONTENDED_HEAD_READS && d_freeList.load() == block;
             ++i) {
        }
    }

    Block *expected = block;
    if (d_freeList.load() == block) {
        Block *next = static_cast<Block *>(readPossiblyStaleLink(block));
        if (d_freeList.compare_exchange_strong(expected, next)) {
            return block;
        }
    }

    // The block went to another thread.  If it was given back while this
    // thread held its reference, it is now this thread's; otherwise drop
    // the reference and try again from the head.
    for (;;) {
        int state = block->d_state.load();
        if (state & 1) {
            if (block->d_state.compare_exchange_strong(state, state & ~1)) {
                return block;
            }
        }
        else if (block->d_state.compare_exchange_strong(state, state - 2)) {
            return nullptr;
        }
    }
}

void *kezma_Pool::allocate()
{
    for (;;) {
        Block *block = d_freeList.load();
        if (!block) {
            kyrmt::LockGuard<kyrmt::Mutex> guard(&d_mutex);
            block = d_freeList.load();
            if (!block) {
                addChunk();
                if (d_blocksPerChunk < d_maxBlocksPerChunk) {
                    d_blocksPerChunk = std::min(2 * d_blocksPerChunk,
                                                d_maxBlocksPerChunk);
                }
                continue;
            }
        }
        if (Block *taken = takeOrRelease(block)) {
            return reinterpret_cast<char *>(taken) + k_HEADER_SIZE;
        }
    }
}

void kezma_Pool::deallocate(void *address)
{
    KYRS_ASSERT(address);
    Block *block = reinterpret_cast<Block *>(static_cast<char *>(address) -
                                             k_HEADER_SIZE);
    int state = block->d_state.load();
    for (;;) {
        if (2 == state) {
            if (block->d_state.compare_exchange_weak(state, 0)) {
                break;
            }
        }
        else if (block->d_state.compare_exchange_weak(state, state - 1)) {
            // Another thread still holds a reference: it takes the block.
            return;
        }
    }

    Block *head = d_freeList.load();
    do {
        nextLink(block).store(head, std::memory_order_relaxed);
    } while (!d_freeList.compare_exchange_weak(head, block));
}
