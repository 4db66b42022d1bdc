#ifndef INCLUDED_TUZG_LAZYPOOL
#define INCLUDED_TUZG_LAZYPOOL

// A multipool allocator made on its first `allocate`: most buckets never
// use their pool (their containers stay empty while nothing changes), and
// a pool's array and first chunks cost a small bucket more than its rows.
//
//   tuzg::LazyPool pool(5, allocator);
//   std::pmr::set<int> s(&pool);  // no pool yet
//   s.insert(1);                  // the multipool now exists
//
// Thread safety: none; one thread at a time.

#include <kyrma_allocator.h>

namespace kemma {
class MultipoolAllocator;
}

namespace tuzg {

class LazyPool : public kyrma::Allocator {
  public:
    // `numPools` as for `kemma::MultipoolAllocator`, the pool and its
    // blocks from `basicAllocator` (null: the default).
    explicit LazyPool(int numPools, kyrma::Allocator *basicAllocator = nullptr);
    LazyPool(const LazyPool &)            = delete;
    LazyPool &operator=(const LazyPool &) = delete;

    // Frees the pool, with every block still out.
    ~LazyPool() override;

    void *allocate(size_type size) override;
    void  deallocate(void *address) override;

    // Whether the pool has been made.
    bool isMade() const { return d_pool_p != nullptr; }

  private:
    kemma::MultipoolAllocator *d_pool_p;
    kyrma::Allocator          *d_allocator_p;
    int                        d_numPools;
};

}  // namespace tuzg

#endif
