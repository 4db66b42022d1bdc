#ifndef INCLUDED_RYHZX_SHAREDPOOLALLOCATOR
#define INCLUDED_RYHZX_SHAREDPOOLALLOCATOR

// The standard allocator that places shared objects in a runtime's shared
// pools: a request of n bytes is served by the allocator store's shared
// pool for n (`AllocatorStore::sharedPool`), so `std::allocate_shared`
// puts each object together with its counts into the pool of exactly that
// size, and steady creation and release of shared objects never reaches
// the general heap.  `allocateShared` is the usual way to use it.
//
// Requires: the store outlives every object made through it; objects need
// no alignment beyond 8 (the pools' blocks).  Thread safety: one thread,
// the runtime's (the pools are not locked).
//
//   std::shared_ptr<ryhqiv::Constant> constant =
//       ryhzx::SharedPoolAllocatorUtil::allocateShared<ryhqiv::Constant>(
//           runtime.allocatorStore(), nullptr, value);

#include <ryhzx_allocatorstore.h>

#include <cstddef>
#include <memory>
#include <new>
#include <utility>

namespace ryhzx {

template <class TYPE>
class SharedPoolAllocator {
  public:
    typedef TYPE value_type;

    // Blocks from the shared pools of `store`, tagged `tag` (a static text,
    // may be null) at verbosity 3.
    explicit SharedPoolAllocator(AllocatorStore *store,
                                 const char     *tag = nullptr) noexcept
    : d_store_p(store)
    , d_tag_p(tag)
    {
    }

    template <class OTHER>
    SharedPoolAllocator(const SharedPoolAllocator<OTHER> &other) noexcept
    : d_store_p(other.store())
    , d_tag_p(other.tag())
    {
    }

    TYPE *allocate(std::size_t n)
    {
        static_assert(alignof(TYPE) <= 8, "pool blocks are 8-aligned");
        const std::size_t size = n * sizeof(TYPE);
        void *block = d_store_p->sharedPool(size, d_tag_p)->allocate(size);
        if (!block) {
            throw std::bad_alloc();
        }
        return static_cast<TYPE *>(block);
    }

    void deallocate(TYPE *block, std::size_t n)
    {
        d_store_p->sharedPool(n * sizeof(TYPE), d_tag_p)->deallocate(block);
    }

    AllocatorStore *store() const noexcept { return d_store_p; }
    const char *tag() const noexcept { return d_tag_p; }

    template <class OTHER>
    bool operator==(const SharedPoolAllocator<OTHER> &other) const noexcept
    {
        return d_store_p == other.store() && d_tag_p == other.tag();
    }

  private:
    AllocatorStore *d_store_p;
    const char     *d_tag_p;
};

struct SharedPoolAllocatorUtil {
    // A new TYPE made from `arguments`, shared, in the shared pool of
    // `store` for the size of its block (tag `tag`, may be null).
    template <class TYPE, class... ARGS>
    static std::shared_ptr<TYPE> allocateShared(AllocatorStore *store,
                                                const char     *tag,
                                                ARGS &&...arguments)
    {
        return std::allocate_shared<TYPE>(
            SharedPoolAllocator<TYPE>(store, tag),
            std::forward<ARGS>(arguments)...);
    }
};

}  // namespace ryhzx

#endif
