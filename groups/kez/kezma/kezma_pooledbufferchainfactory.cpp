/*
 * Makes chains in blocks from one pool and fills them with buffers from another. `allocate`
 * constructs a chain and then sizes it, `deleteObject` is the way back for a finished chain, and
 * `allocateShared` joins the two through a deleter. That deleter holds a plain pointer to the
 * factory, so the factory must outlive the last shared pointer.
 */
#include <kezma_pooledbufferchainfactory.h>

#include <kyrma_defaultallocator.h>

#include <new>

kezma_PooledBufferChainFactory::kezma_PooledBufferChainFactory(
                                            int               bufferSize,
                                            kyrma::Allocator *basicAllocator)
: d_bufferFactory(bufferSize,
                  kyrma::DefaultAllocator::orDefault(basicAllocator))
, d_pool(sizeof(kezma_PooledBufferChain),
         kyrma::DefaultAllocator::orDefault(basicAllocator))
{
}

kezma_PooledBufferChainFactory::~kezma_PooledBufferChainFactory()
{
}

kezma_PooledBufferChain *kezma_PooledBufferChainFactory::allocate(int length)
{
    void                    *block = d_pool.allocate();
    kezma_PooledBufferChain *chain;
    try {
        chain = new (block) kezma_PooledBufferChain(
                    kezma_PooledBufferChain::unownedFactory(&d_bufferFactory),
                    d_bufferFactory.bufferSize(),
                    kyrma::DefaultAllocator::instance());
    }
    catch (...) {
        // The constructor threw, so there is no object to destroy and just the raw block is
        // returned.
        d_pool.deallocate(block);
        throw;
    }
    try {
        // The chain is now fully constructed, so a failure here must run its destructor as well;
        // that is why this step has its own `try`.
        chain->setLength(length);
    }
    catch (...) {
        // Buffers already taken go back with the chain.
        deleteObject(chain);
        throw;
    }
    return chain;
}

std::shared_ptr<kezma_PooledBufferChain>
kezma_PooledBufferChainFactory::allocateShared(int length,
                                               kyrma::Allocator *allocator)
{
    // Should making the shared count fail, the chain goes to the deleter.
    return std::shared_ptr<kezma_PooledBufferChain>(
        allocate(length),
        [this](kezma_PooledBufferChain *chain) { deleteObject(chain); },
        std::pmr::polymorphic_allocator<kezma_PooledBufferChain>(
            kyrma::DefaultAllocator::orDefault(allocator)));
}

void kezma_PooledBufferChainFactory::deleteObject(
                                              kezma_PooledBufferChain *chain)
{
    d_pool.deleteObject(chain);
}
