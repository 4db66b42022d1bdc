#ifndef INCLUDED_TUJG_VALUECACHESLOTS
#define INCLUDED_TUJG_VALUECACHESLOTS

// The slots of the value caches of one owner's rows.  An owner that keeps
// a cache a row (a translator's section) keeps each row's cache in the
// row's own state, lent to its template through a shared pointer that owns
// nothing, so that no shared block is made and released a row; the
// caches' slots come from here: runs of up to `k_MAX_POOLED_SLOTS` slots
// from one pool of blocks a run length, side by side in a few chunks, and
// longer runs from the backing allocator.
//
// A lent cache starts empty and holding no slots at all: `isUnsized`.  A
// template takes such a cache as it takes a null one (sizing it as it would
// make one, with nothing to clear), so the owner need not make the cache
// before the template asks, and sets it back to that state (`unsize`)
// where it would have dropped the cache.
//
// Thread safety: none; the script thread.

#include <tujg_recordtemplate.h>

#include <kemma_pool.h>

#include <cstddef>
#include <memory>
#include <memory_resource>
#include <new>
#include <typeinfo>

namespace kyrma {
class Allocator;
}

namespace tujg {

class ValueCacheSlots final : public std::pmr::memory_resource {
  public:
    // The longest run of slots served from a pool.
    enum { k_MAX_POOLED_SLOTS = 16 };

    // The most runs a pool takes room for at once for an `expect`ed count
    // (at most some hundred kilobytes, taken at the first row read).
    enum { k_MAX_EXPECTED_RUNS = 1024 };

    // Slots from chunks of `basicAllocator` under the value caches' tag
    // (null: the default allocator).
    explicit ValueCacheSlots(kyrma::Allocator *basicAllocator = nullptr);
    ValueCacheSlots(const ValueCacheSlots &)            = delete;
    ValueCacheSlots &operator=(const ValueCacheSlots &) = delete;
    ~ValueCacheSlots() override;

    // Whether `cache` is a cache of these slots (of any owner's) that holds
    // none: lent, and not sized since it was made or last `unsize`d.
    static bool isUnsized(const RecordTemplate::ValueCache &cache)
    {
        if (cache.capacity() != 0) {
            return false;
        }
        const std::pmr::memory_resource &resource = *cache.get_allocator().resource();
        return typeid(resource) == typeid(ValueCacheSlots);
    }

    // Gives back every slot of `cache` (whose values its template has
    // cleared) and leaves it unsized.
    static void unsize(RecordTemplate::ValueCache *cache);

    // Gives the unsized `cache` `slots` nil slots: the slots, room and
    // capacity a resize of it gives, the vector made at its size in place
    // (it holds nothing to keep) without the resize's tests and moves.
    static void size(RecordTemplate::ValueCache *cache, std::size_t slots);

    // A shared pointer to `cache` that owns nothing: the owner keeps the
    // cache for as long as the pointer is handed out.
    static std::shared_ptr<RecordTemplate::ValueCache> lend(RecordTemplate::ValueCache *cache)
    {
        return std::shared_ptr<RecordTemplate::ValueCache>(std::shared_ptr<void>(), cache);
    }

    // The owner is going with all its caches: a pooled run given back from
    // now on is not kept (its chunk goes whole with the slots), so that
    // the last pass over the rows writes nothing into their slots.
    void willGo() { d_going = true; }

    // The owner has made `runs` rows whose caches are sized as they are
    // first read: a pool made from now on takes room for that many runs
    // (up to `k_MAX_EXPECTED_RUNS`) in one chunk, rather than growing from
    // one run a chunk (a section of a few hundred rows asked the heap nine
    // times).  Taken where the pool is made: rows never read take nothing.
    void expect(int runs) { d_expected = runs; }

    // After `willGo`, for a cache of these slots whose values hold no
    // memory (as its template says): leaves it unsized without ending its
    // values or giving its run back, since the run goes with its chunk; so
    // the cache's slots are not read again.  False, with nothing done,
    // before `willGo`, for a cache of other slots, and for a run longer
    // than a pool's, which goes back to the backing allocator as before.
    bool drop(RecordTemplate::ValueCache *cache) const;

  private:
    void *do_allocate(std::size_t bytes, std::size_t alignment) override;
    void  do_deallocate(void *address, std::size_t bytes, std::size_t alignment) override;
    bool  do_is_equal(const std::pmr::memory_resource &other) const noexcept override;

    // Makes the pool of runs of `slots` slots (1 to the most) for its
    // first run.
    kemma::Pool *makePool(std::size_t slots);

    kyrma::Allocator *d_backing_p;
    kemma::Pool      *d_pools[k_MAX_POOLED_SLOTS] = {};
    bool              d_going = false;
    int               d_expected = 0;
};

// Inline: asked of every row as its owner goes.
inline bool ValueCacheSlots::drop(RecordTemplate::ValueCache *cache) const
{
    const RecordTemplate::ValueCache::allocator_type allocator = cache->get_allocator();
    if (!d_going || allocator.resource() != this
        || cache->capacity() > std::size_t(k_MAX_POOLED_SLOTS)) {
        return false;
    }
    // Made anew over the old vector, whose end would only read its values
    // (none holds memory) and give its run to a pool that keeps nothing.
    new (cache) RecordTemplate::ValueCache(allocator);
    return true;
}

}  // namespace tujg

#endif
