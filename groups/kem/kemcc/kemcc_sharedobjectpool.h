#ifndef INCLUDED_KEMCC_SHAREDOBJECTPOOL
#define INCLUDED_KEMCC_SHAREDOBJECTPOOL

// A thread-safe pool of reusable objects handed out as shared pointers.
// `getObject` takes a free object (building a batch when none is free: 1,
// 2, 4, 8, 16, 32 objects, then 32 at a time, unless another growth is
// given) and returns it in a `std::shared_ptr`; when the last owner lets
// go, the resetter cleans the object and it goes back to the free list
// instead of being destroyed.  Objects are built in place by the creator,
// in memory the pool owns, with the pool's allocator; destroying the pool
// destroys every object it built.  The shared pointers' control blocks
// come from a pool of their own, so handing an object out allocates
// nothing once the pools are warm.
//
// Requires: every shared pointer handed out (and every copy or alias of
// it) is released before the pool is destroyed; the creator and the
// resetter may be called from any thread (the resetter on the thread that
// releases the last owner, the creator under the pool's batch lock).
//
// Thread safety: `getObject` from any threads at once, and the objects'
// last owners may let go on any thread; destruction only when no other
// thread uses the pool.
//
//   kemcc::SharedObjectPool<Message, kemcc::ObjectPoolFunctors::RemoveAll<Message>>
//       pool([](void *at, kyrma::Allocator *a) { new (at) Message(a); }, a);
//   std::shared_ptr<Message> m = pool.getObject();
//   m.reset();                               // emptied, back in the pool

#include <kemcc_objectpool.h>
#include <kemcc_objectpoolfunctors.h>

#include <kemma_concurrentpoolallocator.h>

#include <memory>
#include <memory_resource>

namespace kyrma {
class Allocator;
}

namespace kemcc {

template <class TYPE, class RESETTER = ObjectPoolFunctors::Nil<TYPE> >
class SharedObjectPool {
  public:
    // Builds an object at the address (first argument) with the allocator
    // (second argument).
    typedef ObjectPoolFunctors::DefaultCreator Creator;

    // A pool whose objects `creator` builds, batches growing as `growth`
    // says (see kemcc::ObjectPool; -1: 1, 2, 4, ... 32, 32, ...), memory
    // from `basicAllocator` (null: the default allocator).
    explicit SharedObjectPool(const Creator    &creator,
                              kyrma::Allocator *basicAllocator = nullptr)
    : SharedObjectPool(creator, -1, basicAllocator)
    {
    }

    SharedObjectPool(const Creator    &creator,
                     int               growth,
                     kyrma::Allocator *basicAllocator = nullptr)
    : d_controlBlocks(basicAllocator)
    , d_pool(creator, RESETTER(), growth, basicAllocator)
    {
    }

    SharedObjectPool(const SharedObjectPool &)            = delete;
    SharedObjectPool &operator=(const SharedObjectPool &) = delete;

    // Destroys every object built, free or not.
    ~SharedObjectPool() = default;

    // A free object, shared; when its last owner lets go it is reset and
    // made free again.  Propagates the creator's or the allocator's
    // exception (the pool is unchanged then).
    std::shared_ptr<TYPE> getObject()
    {
        TYPE *object = d_pool.getObject();
        // Should the control block not be had, the constructor hands the
        // object to the releaser, which gives it back.
        return std::shared_ptr<TYPE>(
            object, Releaser{this},
            std::pmr::polymorphic_allocator<char>(&d_controlBlocks));
    }

    // Objects now free in the pool.
    int numAvailableObjects() const { return d_pool.numAvailableObjects(); }

    // Objects built so far.
    int numObjects() const { return d_pool.numObjects(); }

  private:
    struct Releaser {
        SharedObjectPool *d_pool_p;
        void operator()(TYPE *object) const
        {
            d_pool_p->d_pool.releaseObject(object);
        }
    };

    // Before the pool: the objects go first, their control blocks last.
    kemma::ConcurrentPoolAllocator        d_controlBlocks;
    ObjectPool<TYPE, Creator, RESETTER>   d_pool;
};

}  // namespace kemcc

#endif
