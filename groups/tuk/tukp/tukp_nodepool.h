#ifndef INCLUDED_TUKP_NODEPOOL
#define INCLUDED_TUKP_NODEPOOL

// The memory of one node-based container (a `std::pmr::set` or `map` of the
// range and run sets): blocks of the first size asked for come from a
// `kemma::Pool` on the given allocator, whose chunks grow 1, 2, 4 ... up to
// 32 blocks, so that a set that grows and shrinks reuses its nodes instead
// of calling the general allocator; any other size (or an alignment above
// 8) goes to that allocator directly.
//
// Requires: the container that uses it is destroyed (or emptied) before
// it.  Thread safety: none; one thread at a time.
//
//   tukp::NodePool pool(allocator);
//   std::pmr::map<int, int> runs(&pool);

#include <kemma_pool.h>

#include <cstddef>
#include <memory_resource>
#include <optional>

namespace kyrma {
class Allocator;
}

namespace tukp {

class NodePool : public std::pmr::memory_resource {
  public:
    // A pool on `basicAllocator` (null: the default allocator).
    explicit NodePool(kyrma::Allocator *basicAllocator = nullptr);

    NodePool(const NodePool &)            = delete;
    NodePool &operator=(const NodePool &) = delete;

    ~NodePool() override;

    // The allocator the blocks come from.
    kyrma::Allocator *allocator() const { return d_allocator_p; }

  private:
    void *do_allocate(std::size_t bytes, std::size_t alignment) override;
    void  do_deallocate(void *address, std::size_t bytes,
                        std::size_t alignment) override;
    bool  do_is_equal(const std::pmr::memory_resource &other) const
        noexcept override;

    kyrma::Allocator          *d_allocator_p;
    std::optional<kemma::Pool> d_pool;  // made on the first node
};

}  // namespace tukp

#endif
