#include <kezma_pooledbufferchainfactory.h>

#include <kezma_pool.h>
#include <kezma_pooledbufferchain.h>

#include <kyrma_testallocator.h>

#include <gtest/gtest.h>

#include <vector>

namespace {

// The factory takes memory lazily: none at construction, one chain-pool
// chunk for the first chain, and the buffer pool only for the first buffer.
TEST(PooledBufferChainFactoryTest, TakesNoMemoryBeforeItIsUsed)
{
    kyrma::TestAllocator ta;
    {
        kezma_PooledBufferChainFactory factory(100, &ta);
        EXPECT_EQ(0, ta.numAllocations()) << "both pools start empty";

        kezma_PooledBufferChain *empty = factory.allocate(0);
        const kezma_Pool chainSized(sizeof(kezma_PooledBufferChain));
        EXPECT_EQ(std::vector<std::size_t>(
                      {static_cast<std::size_t>(
                                      chainSized.internalBlockSize() + 8)}),
                  ta.allocationSizes())
            << "a one-block chunk of the chain pool, no buffer";

        empty->setLength(1);
        EXPECT_EQ(3, ta.numAllocations())
            << "the buffer pool's first chunks: a record and its bytes";
        factory.deleteObject(empty);
        factory.deleteObject(nullptr);   // ignored
    }
    EXPECT_EQ(0, ta.numBlocksInUse()) << "the destructor released both pools";
    EXPECT_EQ(0, ta.numMismatches());
}

}  // namespace
