#ifndef INCLUDED_RYHZEE_RUNTIMEPOOL
#define INCLUDED_RYHZEE_RUNTIMEPOOL

// Fixed-size block pools of a worksheet: the cell pools of columns.  A
// `RuntimePool` hands out blocks of one size; `makeRuntimePool` makes a
// pooling one (chunks with a free list, returned when the pool dies) when
// the runtime's allocator store pools, and else one that goes straight to
// the allocator for every block ("RYH_MEMORY_POOLS" is "disable").
//
// The order of the virtual operations is binding: [0] destructor, [1]
// `allocate`, [2] `deallocate`, [3] `blockSize`.
//
// Thread safety: one thread, the runtime's.
//
//   kyrma::ManagedPtr<ryhzee::RuntimePool> pool =
//       ryhzee::makeRuntimePool(2 * sizeof(ryhzx::Value), &runtime, allocator);
//   void *block = pool->allocate();
//   pool->deallocate(block);

#include <kyrma_managedptr.h>

#include <cstddef>

namespace kyrma {
class Allocator;
}
namespace ryhzx {
class Runtime;
}

namespace ryhzee {

class RuntimePool {
  public:
    // [0] Gives back what the pool still holds.
    virtual ~RuntimePool();

    // [1] A block of `blockSize()` bytes; propagates the allocator's
    // exception.
    virtual void *allocate() = 0;

    // [2] Gives back `block`, one of this pool's.
    virtual void deallocate(void *block) = 0;

    // [3]
    virtual std::size_t blockSize() const = 0;
};

// A pool of `blockSize` byte blocks over `allocator` (null: the default
// allocator), itself made in `allocator`: pooling when `runtime`'s store
// pools.
kyrma::ManagedPtr<RuntimePool> makeRuntimePool(std::size_t       blockSize,
                                               ryhzx::Runtime   *runtime,
                                               kyrma::Allocator *allocator);

}  // namespace ryhzee

#endif
