#ifndef INCLUDED_RYHZX_VALUEVECTORPOOL
#define INCLUDED_RYHZX_VALUEVECTORPOOL

// The runtime's pool of value vectors ("vvPool"): worksheet evaluation makes
// and drops sequences at a high rate, so their vectors are recycled.  A
// vector taken from the pool comes in a shared pointer whose last release
// gives it back instead of freeing it.  A returned vector is not emptied:
// it keeps its elements (and their payloads) until its next user sizes it.
// An empty pool builds vectors in batches of 1, 2, 4, 8, 16, then 32.
//
// `resize` is the sizing rule of value vectors: shrinking destroys the
// elements past n, growing appends nils, capacity doubles (from at least 1)
// until it holds n, and more than `k_MAX_ELEMENTS` is a length error.
//
// Requires: every vector given out is released before the pool goes.
// Thread safety: taking and releasing from any threads at once; the vectors
// and their values belong to one thread at a time.
//
//   ryhzx::ValueVectorPool pool(allocator);
//   std::shared_ptr<ryhzx::ValueVector> v = pool.getObject();
//   ryhzx::ValueVectorPool::resize(v.get(), 3);

#include <ryhzx_value.h>

#include <kyrma_managedptr.h>

#include <cstddef>
#include <memory>

namespace kyrma {
class Allocator;
}

namespace ryhzx {

class ValueVectorPool {
  public:
    // The most elements a value vector may hold.
    static constexpr std::size_t k_MAX_ELEMENTS = 268435455;

    // Vectors, and the pool's own blocks, from `basicAllocator` (null: the
    // default allocator).
    explicit ValueVectorPool(kyrma::Allocator *basicAllocator = nullptr);
    ValueVectorPool(const ValueVectorPool &)            = delete;
    ValueVectorPool &operator=(const ValueVectorPool &) = delete;

    // Destroys every vector built, in use or free.
    ~ValueVectorPool();

    // A vector of the pool, as its previous user left it.
    std::shared_ptr<ValueVector> getObject();

    // Vectors built so far, and those free now.
    int numObjects() const;
    int numAvailableObjects() const;

    // Sizes `*vector` to `size` elements (see above); throws
    // `std::length_error` ("vector<...>::resize(n): vector too long") above
    // `k_MAX_ELEMENTS`, leaving it unchanged.
    static void resize(ValueVector *vector, std::size_t size);

  private:
    struct Imp;

    kyrma::ManagedPtr<Imp> d_imp;
};

}  // namespace ryhzx

#endif
