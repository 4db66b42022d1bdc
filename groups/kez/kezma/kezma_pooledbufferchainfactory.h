#ifndef INCLUDED_KEZMA_POOLEDBUFFERCHAINFACTORY
#define INCLUDED_KEZMA_POOLEDBUFFERCHAINFACTORY

// Makes pooled buffer chains of one buffer size and takes them back: the
// buffers come from an embedded pooled blob buffer factory, the chain
// objects from a block pool, both drawing on the factory's allocator.  The
// factory is the deleter of every chain it makes, so chains are held by
// shared pointers that give them back to it.
//
// Requires: every chain is gone before the factory is destroyed.
//
// Thread safety: `allocate`, `allocateShared` and `deleteObject` from any
// threads at once (both pools are thread-safe); each chain is used by one
// thread at a time.
//
//   kezma_PooledBufferChainFactory factory(1024, allocator);
//   std::shared_ptr<kezma_PooledBufferChain> chain =
//                                              factory.allocateShared(3000);

#include <kezma_pool.h>
#include <kezma_pooledbufferchain.h>

#include <kemma_deleter.h>
#include <kuwb_pooledblobbufferfactory.h>

#include <memory>

namespace kyrma { class Allocator; }

class kezma_PooledBufferChainFactory
: public kemma::Deleter<kezma_PooledBufferChain> {
  public:
    // Chains of `bufferSize` (> 0) byte buffers; memory from
    // `basicAllocator` (null: the default allocator).
    explicit kezma_PooledBufferChainFactory(
                                   int               bufferSize,
                                   kyrma::Allocator *basicAllocator = nullptr);

    kezma_PooledBufferChainFactory(const kezma_PooledBufferChainFactory &) =
                                                                      delete;
    kezma_PooledBufferChainFactory &operator=(
                            const kezma_PooledBufferChainFactory &) = delete;

    // Releases the chain pool's chunks, then the blob buffer factory.
    ~kezma_PooledBufferChainFactory() override;

    // A new chain of `length` (>= 0) bytes, holding ceil(length /
    // bufferSize()) buffers.  The caller gives it back through
    // `deleteObject`, normally as the deleter of a shared pointer.  A
    // failure propagates after everything taken is given back.
    kezma_PooledBufferChain *allocate(int length);

    // `allocate(length)` held by a shared pointer whose deleter is this
    // factory; the shared count comes from `basicAllocator` (null: the
    // default allocator).
    std::shared_ptr<kezma_PooledBufferChain> allocateShared(
                                   int               length,
                                   kyrma::Allocator *basicAllocator = nullptr);

    // Destroys `chain` (its buffers go back to their factory) and returns
    // its block to the pool; null is ignored.
    void deleteObject(kezma_PooledBufferChain *chain) override;

    int bufferSize() const { return d_bufferFactory.bufferSize(); }

    // The factory of the chains' buffers.
    kuwb::PooledBlobBufferFactory *bufferFactory() { return &d_bufferFactory; }

  private:
    kuwb::PooledBlobBufferFactory d_bufferFactory;
    kezma_Pool                    d_pool;
};

#endif
