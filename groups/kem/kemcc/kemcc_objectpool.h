#ifndef INCLUDED_KEMCC_OBJECTPOOL
#define INCLUDED_KEMCC_OBJECTPOOL

// A thread-safe pool of reusable objects of one type.  Objects are built in
// batches by a creator, handed out by `getObject`, cleaned by a resetter
// when they come back through `releaseObject`, and destroyed only with the
// pool.  Taking and giving back objects is lock-free (a
// kemma::HandOverFreeList, so the ABA case cannot occur, behind per-thread
// caches, kemma::FreeListCache, so that objects released on one thread and
// taken on another move in batches); only adding a batch takes the pool's
// mutex, and takers that find the pool empty wait for it.  Batches grow geometrically by default (1, 2, 4, 8, 16, 32, 32, ...
// objects) or have a constant size.
//
// Requires: objects given back came from this pool and are given back once;
// the creator and the resetter may be called from any thread (the resetter
// on the releasing thread, the creator under the pool's mutex).
//
// Thread safety: `getObject` and `releaseObject` from any threads at once;
// destruction only when no other thread uses the pool.
//
//   kemcc::ObjectPool<Context> contexts;                // Context(alloc)
//   Context *c = contexts.getObject();
//   contexts.releaseObject(c);                          // back for reuse

#include <kemcc_objectpoolfunctors.h>

#include <kemma_deleter.h>
#include <kemma_factory.h>
#include <kemma_freelistcache.h>
#include <kemma_handoverfreelist.h>

#include <kyrmt_mutex.h>

#include <atomic>
#include <cstddef>
#include <memory>

namespace kyrma { class Allocator; }

namespace kemcc {

// The part of kemcc::ObjectPool that does not depend on the object type:
// batches of slots, each an 16-byte header {free link, state word} followed
// by the object, and the lock-free free list of slots.
class ObjectPoolEngine {
  public:
    // Builds an object at `address` with `objectAllocator`; may throw.
    typedef void (*ConstructFunction)(void             *context,
                                      void             *address,
                                      kyrma::Allocator *objectAllocator);
    typedef void (*DestroyFunction)(void *object);

    static constexpr int k_DEFAULT_GROWTH = -1;

    // Objects of `objectSize` bytes aligned to `objectAlignment`, destroyed
    // by `destroy`; batches as `growth` says (negative: geometric from its
    // magnitude up to 32; positive: constant), memory from `basicAllocator`.
    ObjectPoolEngine(std::size_t       objectSize,
                     std::size_t       objectAlignment,
                     DestroyFunction   destroy,
                     int               growth,
                     kyrma::Allocator *basicAllocator);
    ObjectPoolEngine(const ObjectPoolEngine &) = delete;
    ObjectPoolEngine &operator=(const ObjectPoolEngine &) = delete;

    // Destroys every object ever built, free or not, and frees the batches.
    ~ObjectPoolEngine();

    // Returns a free object, first adding a batch built by `construct` when
    // none is free.
    void *getObject(ConstructFunction construct, void *context)
    {
        if (void *slot = d_cache->pop()) {
            return taken(slot);
        }
        return getObjectGrowing(construct, context);
    }

    // Makes `object`, already reset, free again.
    void releaseObject(void *object)
    {
        d_cache->push(static_cast<char *>(object) - d_objectOffset);
    }

    // Objects free in the list or in the caches (exact when no other
    // thread uses the pool).
    int numAvailableObjects() const
    {
        return d_numListed.load(std::memory_order_relaxed) + d_cache->listBalance()
               + d_cache->numCached();
    }
    int numObjects() const
    {
        return d_numObjects.load(std::memory_order_relaxed);
    }

    // The objects the next batch will hold (negative: still growing).
    int growth() const { return d_growth; }

    kyrma::Allocator *allocator() const { return d_allocator_p; }

  private:
    struct Batch;

    // The object of a slot just taken, its link cleared.
    void *taken(void *slot) const
    {
        d_freeList.setLink(slot, nullptr);
        return objectOf(slot);
    }

    // `getObject` when the caller's cache had none: a batch other threads
    // passed on, the list, or a new batch.
    void *getObjectGrowing(ConstructFunction construct, void *context);

    // Builds a batch of |growth| objects and puts them on the free list.
    // Called under the mutex.
    void addBatch(ConstructFunction construct, void *context);

    void *objectOf(void *slot) const
    {
        return static_cast<char *>(slot) + d_objectOffset;
    }

    kemma::HandOverFreeList d_freeList;
    DestroyFunction         d_destroy;
    int                     d_growth;
    std::atomic<int>        d_numListed;    // put on the list by `addBatch`
    std::atomic<int>        d_numObjects;
    Batch                  *d_batches_p;
    std::size_t             d_alignment;     // of slots and batches
    std::size_t             d_objectOffset;  // object within its slot
    std::size_t             d_slotSize;
    std::size_t             d_batchHeaderSize;
    kyrma::Allocator       *d_allocator_p;
    kyrmt::Mutex            d_mutex;         // held while a batch is added
    std::unique_ptr<kemma::FreeListCache> d_cache;   // in front of the list
};

template <class TYPE,
          class CREATOR  = ObjectPoolFunctors::DefaultCreator,
          class RESETTER = ObjectPoolFunctors::Nil<TYPE> >
class ObjectPool : public kemma::Deleter<TYPE>, public kemma::Factory<TYPE> {
  public:
    typedef CREATOR  CreatorType;
    typedef RESETTER ResetterType;

    // Objects built by their allocator constructor (or default constructor
    // when they have none); batches as `growth` (non-zero) says: negative
    // grows geometrically from |growth| up to 32, positive is constant.
    explicit ObjectPool(int               growth = -1,
                        kyrma::Allocator *basicAllocator = nullptr)
    : ObjectPool(CREATOR(ObjectPoolFunctors::DefaultConstruct<TYPE>()),
                 RESETTER(), growth, basicAllocator)
    {
    }

    // Objects built by `creator`.
    explicit ObjectPool(const CREATOR    &creator,
                        int               growth = -1,
                        kyrma::Allocator *basicAllocator = nullptr)
    : ObjectPool(creator, RESETTER(), growth, basicAllocator)
    {
    }

    // Objects built by `creator` and cleaned by `resetter`.
    ObjectPool(const CREATOR    &creator,
               const RESETTER   &resetter,
               int               growth = -1,
               kyrma::Allocator *basicAllocator = nullptr)
    : d_creator(creator)
    , d_resetter(resetter)
    , d_engine(sizeof(TYPE), alignof(TYPE), &destroy, growth, basicAllocator)
    {
    }

    ObjectPool(const ObjectPool &) = delete;
    ObjectPool &operator=(const ObjectPool &) = delete;

    // Destroys every object ever built, free or not, and frees the batches.
    ~ObjectPool() override = default;

    // Returns a ready object: newly built, or reset after an earlier
    // release.  Propagates the creator's or the allocator's exception.
    TYPE *getObject()
    {
        return static_cast<TYPE *>(d_engine.getObject(&construct, this));
    }

    // Resets `object`, which came from this pool, and makes it available
    // again.
    void releaseObject(TYPE *object)
    {
        d_resetter(object);
        d_engine.releaseObject(object);
    }

    // kemma::Factory: `getObject`.
    TYPE *createObject() override { return getObject(); }

    // kemma::Deleter: `releaseObject`.
    void deleteObject(TYPE *object) override { releaseObject(object); }

    // Objects now free in the pool.
    int numAvailableObjects() const { return d_engine.numAvailableObjects(); }

    // Objects built so far.
    int numObjects() const { return d_engine.numObjects(); }

  private:
    static void construct(void             *context,
                          void             *address,
                          kyrma::Allocator *objectAllocator)
    {
        static_cast<ObjectPool *>(context)->d_creator(address,
                                                      objectAllocator);
    }

    static void destroy(void *object) { static_cast<TYPE *>(object)->~TYPE(); }

    CREATOR          d_creator;
    RESETTER         d_resetter;
    ObjectPoolEngine d_engine;
};

}  // namespace kemcc

#endif
