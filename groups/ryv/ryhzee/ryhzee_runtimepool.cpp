/*
 * Supplies the two implementations of `RuntimePool` and the factory that picks one when the pool
 * is made. Callers see only the interface. The adapter object and its blocks come from the same
 * allocator, which therefore has to outlive the pool.
 */
#include <ryhzee_runtimepool.h>

#include <ryhzx_allocatorstore.h>
#include <ryhzx_runtime.h>

#include <kemma_pool.h>
#include <kyrma_allocator.h>
#include <kyrma_defaultallocator.h>

#include <new>

namespace ryhzee {
namespace {

class PoolAdapter final : public RuntimePool {
  public:
    // Chunks grow to many blocks: a column's pass makes a block per row, and
    // small chunks would cost an allocation every few dozen rows.
    PoolAdapter(std::size_t blockSize, kyrma::Allocator *allocator)
    : d_pool(blockSize, kemma::BlockGrowth::e_GEOMETRIC, k_MAX_BLOCKS_PER_CHUNK, allocator)
    {
    }

    void *allocate() override { return d_pool.allocate(); }
    void deallocate(void *block) override { d_pool.deallocate(block); }
    std::size_t blockSize() const override { return d_pool.blockSize(); }

  private:
    static constexpr int k_MAX_BLOCKS_PER_CHUNK = 1024;

    kemma::Pool d_pool;
};

// Keeps no record of its blocks, so each must come back through `deallocate`; destroying the
// adapter does not release them.
class NoPoolAdapter final : public RuntimePool {
  public:
    NoPoolAdapter(std::size_t blockSize, kyrma::Allocator *allocator)
    : d_allocator_p(allocator)
    , d_blockSize(blockSize)
    {
    }

    void *allocate() override { return d_allocator_p->allocate(d_blockSize); }
    void deallocate(void *block) override { d_allocator_p->deallocate(block); }
    std::size_t blockSize() const override { return d_blockSize; }

  private:
    // Held, not owned.
    kyrma::Allocator *d_allocator_p;
    std::size_t       d_blockSize;
};

}  // namespace

RuntimePool::~RuntimePool() = default;

kyrma::ManagedPtr<RuntimePool> makeRuntimePool(std::size_t       blockSize,
                                               ryhzx::Runtime   *runtime,
                                               kyrma::Allocator *allocator)
{
    // Null is resolved first, so that the adapter's own memory, its blocks and the managed pointer
    // all use one allocator.
    allocator = kyrma::DefaultAllocator::orDefault(allocator);
    // Read once here: the choice is fixed for the pool's life. `runtime` must not be null.
    const bool pooling = runtime->allocatorStore()->isPooling();
    if (pooling) {
        void *memory = allocator->allocate(sizeof(PoolAdapter));
        // The managed pointer receives the allocator the memory came from, as it has to destroy
        // the adapter and give that memory back.
        return kyrma::ManagedPtr<RuntimePool>(
            new (memory) PoolAdapter(blockSize, allocator), allocator);
    }
    void *memory = allocator->allocate(sizeof(NoPoolAdapter));
    return kyrma::ManagedPtr<RuntimePool>(
        new (memory) NoPoolAdapter(blockSize, allocator), allocator);
}

}  // namespace ryhzee
