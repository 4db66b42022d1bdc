#ifndef INCLUDED_TUJG_VALUECACHEBLOCK
#define INCLUDED_TUJG_VALUECACHEBLOCK

// Makes a template's value cache (one nil slot per node) for a row.  Every
// row shown gets one, so a small cache comes in a single block: the shared
// count, the vector and room for its slots, which the vector takes from the
// block while they fit; larger ones (and any regrowth past the room) come
// from the allocator as before.
//
// A template makes one cache a row and drops them together, so the small
// blocks of one template may come from its `Pool` instead: handed out and
// taken back in place, the rows' caches side by side in a few chunks.  The
// first size a pool serves (its template's) gets blocks with room for
// exactly its slots; other small sizes share blocks of the largest room.  The
// chunks go back to the allocator as soon as no cache of the pool is left,
// and caches still out when the pool's owner goes keep their chunks until
// they go too.
//
// Thread safety: none; the script thread.

#include <tujg_recordtemplate.h>

#include <cstddef>
#include <memory>

namespace kyrma {
class Allocator;
}

namespace tujg {

struct ValueCacheBlock {
    // The most slots kept in the cache's own block.
    enum { k_MAX_INLINE_SLOTS = 32 };

    // The most slots of a cache whose block comes from a `Pool`.
    enum { k_MAX_POOLED_SLOTS = 8 };

    // The blocks of one owner's small caches.
    class Pool {
      public:
        // The shared state of the pool and of its caches still out.
        struct Store;

        // Blocks carved from chunks of `backing`, which also serves the
        // caches too large for the pool; the pool's own state comes from
        // `basicAllocator` (null: the default allocator).
        explicit Pool(kyrma::Allocator *backing,
                      kyrma::Allocator *basicAllocator = nullptr);
        Pool(const Pool &)            = delete;
        Pool &operator=(const Pool &) = delete;
        ~Pool();

        // The allocator given as `backing`; inline, as a template asks it
        // for every cache it makes.
        kyrma::Allocator *backing() const { return d_backing_p; }

      private:
        friend struct ValueCacheBlock;

        kyrma::Allocator *d_backing_p;
        Store            *d_store_p;
    };

    // A cache of `size` nil slots whose blocks come from `allocator`.
    static std::shared_ptr<RecordTemplate::ValueCache> make(std::size_t       size,
                                                            kyrma::Allocator *allocator);

    // `make` from `pool`: the block of a cache of up to
    // `k_MAX_POOLED_SLOTS` slots from the pool, every other block from the
    // pool's backing allocator.
    static std::shared_ptr<RecordTemplate::ValueCache> make(std::size_t size, Pool *pool);

    // Whether the slots of `cache` lie in its own block.
    static bool holdsSlotsInline(const RecordTemplate::ValueCache &cache);
};

}  // namespace tujg

#endif
