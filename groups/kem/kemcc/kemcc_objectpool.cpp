/*
 * Keeps a pool of ready-made objects, built and destroyed through function pointers, so the engine
 * itself needs just their size and alignment. When `getObjectGrowing` finds no slot, it has
 * `addBatch` build a whole batch under `d_mutex` and chain it onto the free list behind the cache.
 * Objects stay constructed while they wait there; the destructor finds them through the batches,
 * not the list.
 */
#include <kemcc_objectpool.h>

#include <kyrma_allocator.h>
#include <kyrma_defaultallocator.h>
#include <kyrmt_lockguard.h>
#include <kyrs_assert.h>

#include <memory_resource>

namespace kemcc {

// Each batch starts with this header (padded to the slot alignment),
// followed by its slots.
struct ObjectPoolEngine::Batch {
    Batch       *d_next_p;
    std::size_t  d_numSlots;
    std::size_t  d_bytes;
};

namespace {

// Slot layout: the free link at +0, the state word at +8, the object at +16
// (or at its alignment when that is larger).
const int         k_LINK_OFFSET  = 0;
const int         k_STATE_OFFSET = 8;
const std::size_t k_SLOT_HEADER  = 16;
const int         k_MAX_GEOMETRIC_BATCH = 31;

// `alignment` must be a power of two for the mask to work: `roundUp(36, 8)` is 43 & ~7 = 40.
std::size_t roundUp(std::size_t size, std::size_t alignment)
{
    return (size + alignment - 1) & ~(alignment - 1);
}

int validGrowth(int growth)
{
    KYRS_ASSERT(growth != 0);
    return growth ? growth : ObjectPoolEngine::k_DEFAULT_GROWTH;
}

}  // close unnamed namespace

// The sizes build on earlier members, so the class must declare `d_alignment`, `d_objectOffset`
// and `d_slotSize` in this order, and `d_cache` after them. A 20-byte object of alignment 4 gets
// alignment 8, offset 16 and a 40-byte slot; with alignment 32 the offset is 32 and the slot 64.
ObjectPoolEngine::ObjectPoolEngine(std::size_t       objectSize,
                                   std::size_t       objectAlignment,
                                   DestroyFunction   destroy,
                                   int               growth,
                                   kyrma::Allocator *basicAllocator)
: d_freeList(k_LINK_OFFSET, k_STATE_OFFSET)
, d_destroy(destroy)
, d_growth(validGrowth(growth))
, d_numListed(0)
, d_numObjects(0)
, d_batches_p(nullptr)
, d_alignment(objectAlignment > 8 ? objectAlignment : 8)
, d_objectOffset(roundUp(k_SLOT_HEADER, d_alignment))
, d_slotSize(roundUp(d_objectOffset + objectSize, d_alignment))
, d_batchHeaderSize(roundUp(sizeof(Batch), d_alignment))
, d_allocator_p(kyrma::DefaultAllocator::orDefault(basicAllocator))
, d_cache(new kemma::FreeListCache(&d_freeList, d_slotSize, k_LINK_OFFSET))
{
}

ObjectPoolEngine::~ObjectPoolEngine()
{
    d_cache->forget();
    // Destroys the object in every slot, including those still handed out, before any memory is
    // freed.
    for (Batch *batch = d_batches_p; batch; batch = batch->d_next_p) {
        char *first = reinterpret_cast<char *>(batch) + d_batchHeaderSize;
        for (std::size_t i = 0; i < batch->d_numSlots; ++i) {
            d_destroy(objectOf(first + i * d_slotSize));
        }
    }
    while (d_batches_p) {
        Batch *next = d_batches_p->d_next_p;
        static_cast<std::pmr::memory_resource *>(d_allocator_p)
                  ->deallocate(d_batches_p, d_batches_p->d_bytes, d_alignment);
        d_batches_p = next;
    }
}

void *ObjectPoolEngine::getObjectGrowing(ConstructFunction construct, void *context)
{
    for (;;) {
        {
            kyrmt::LockGuard<kyrmt::Mutex> guard(&d_mutex);
            // Objects passed on by other threads, before the pool grows.
            if (void *slot = d_cache->popAny()) {
                return taken(slot);
            }
            // Tested under the lock: another thread may have added a batch while this one waited.
            if (d_freeList.isEmpty()) {
                addBatch(construct, context);
                // A negative growth doubles after each batch until it turns positive, which fixes
                // the size: from -1 the batches are 1, 2, 4, 8, 16, then 32 each. A batch that
                // throws leaves it unchanged.
                if (d_growth < 0) {
                    d_growth *= 2;
                    if (d_growth < -k_MAX_GEOMETRIC_BATCH) {
                        d_growth = -d_growth;
                    }
                }
            }
        }
        // The lock is released by now, so other threads may empty the new batch first; the loop
        // then tries again.
        if (void *slot = d_cache->pop()) {
            return taken(slot);
        }
    }
}

void ObjectPoolEngine::addBatch(ConstructFunction construct, void *context)
{
    const std::size_t count = d_growth < 0 ? -d_growth : d_growth;
    const std::size_t bytes = d_batchHeaderSize + count * d_slotSize;
    char *memory = static_cast<char *>(
                    static_cast<std::pmr::memory_resource *>(d_allocator_p)
                                                ->allocate(bytes, d_alignment));
    char *first = memory + d_batchHeaderSize;
    // Counts finished objects: if constructing slot 3 throws, it is 3, and slots 2, 1 and 0 are
    // destroyed.
    std::size_t built = 0;
    try {
        for (; built < count; ++built) {
            char *slot = first + built * d_slotSize;
            d_freeList.initBlock(slot);
            construct(context, objectOf(slot), d_allocator_p);
        }
    }
    catch (...) {
        // Nothing of a half-built batch survives: the pool stays as it was.
        while (built > 0) {
            --built;
            d_destroy(objectOf(first + built * d_slotSize));
        }
        static_cast<std::pmr::memory_resource *>(d_allocator_p)
                                      ->deallocate(memory, bytes, d_alignment);
        throw;
    }
    Batch *batch = reinterpret_cast<Batch *>(memory);
    batch->d_next_p = d_batches_p;
    batch->d_numSlots = count;
    batch->d_bytes = bytes;
    d_batches_p = batch;

    // The chain is pushed after every object is built and the batch is recorded, because other
    // threads can take its slots at once. With a single slot the loop sets no link.
    char *last = first + (count - 1) * d_slotSize;
    for (char *slot = first; slot != last; slot += d_slotSize) {
        d_freeList.setLink(slot, slot + d_slotSize);
    }
    d_freeList.pushChain(first, last);
    d_numObjects.fetch_add(static_cast<int>(count), std::memory_order_relaxed);
    d_numListed.fetch_add(static_cast<int>(count), std::memory_order_relaxed);
}

}  // namespace kemcc
