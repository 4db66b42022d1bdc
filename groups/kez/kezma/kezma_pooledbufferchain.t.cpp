/*
 * Checks pooled buffer chains, made mostly by their factory and once directly over a borrowed
 * buffer factory. The tests change a chain's length and check that its buffer count is the length
 * divided by the buffer size, rounded up, that bytes below the kept length survive, and that
 * chains and buffers go back to their pools for reuse. Where memory is counted, the factory lives
 * in an inner scope, so its destructor has run before the allocator's final counters are read.
 */
#include <kezma_pooledbufferchain.h>

#include <kezma_pooledbufferchainfactory.h>

#include <kyrma_testallocator.h>
#include <kuwb_pooledblobbufferfactory.h>

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <new>
#include <vector>

namespace {

typedef kezma_PooledBufferChain        Chain;
typedef kezma_PooledBufferChainFactory Factory;

const int k_BUFFER_SIZE = 64;

// Fills the chain's bytes with a pattern, buffer by buffer at the offsets
// the channels compute, and checks it back.
void fill(Chain *chain, unsigned char seed)
{
    for (int k = 0; k < chain->length(); ++k) {
        // With 64-byte buffers, byte 70 lands in buffer 1 at offset 6. The sum is narrowed to
        // `char` here and in `holds` alike, so values above 127 still compare equal.
        chain->blob().buffer(k / chain->bufferSize())
            .data()[k % chain->bufferSize()] = static_cast<char>(seed + k);
    }
}

// The caller passes `length` instead of the chain's own, so a test can check just the prefix that
// had to survive. It must not exceed the bytes the chain's buffers cover.
bool holds(const Chain &chain, unsigned char seed, int length)
{
    for (int k = 0; k < length; ++k) {
        if (chain.blob().buffer(k / chain.bufferSize())
                .data()[k % chain.bufferSize()] !=
            static_cast<char>(seed + k)) {
            return false;
        }
    }
    return true;
}

TEST(PooledBufferChainTest, HoldsExactlyTheBuffersItsLengthNeeds)
{
    kyrma::TestAllocator ta;
    {
        Factory factory(k_BUFFER_SIZE, &ta);
        EXPECT_EQ(k_BUFFER_SIZE, factory.bufferSize());
        Chain *chain = factory.allocate(0);
        ASSERT_NE(nullptr, chain);
        EXPECT_EQ(0, chain->length());
        EXPECT_EQ(0, chain->numBuffers());
        EXPECT_EQ(0, chain->blob().numBuffers());
        EXPECT_EQ(k_BUFFER_SIZE, chain->bufferSize());

        struct Step {
            int length;
            int buffers;
        };
        // The steps run on one chain, so each starts from the buffers the last one left: growth
        // over a boundary, shrinking, emptying and growing again. For example, 65 bytes need 2
        // buffers and 5 * 64 - 3 = 317 bytes need 5.
        const Step steps[] = {
            {1, 1},
            {k_BUFFER_SIZE, 1},
            {k_BUFFER_SIZE + 1, 2},
            {1, 1},
            {5 * k_BUFFER_SIZE - 3, 5},
            {2 * k_BUFFER_SIZE, 2},
            {0, 0},
            {3 * k_BUFFER_SIZE, 3},
        };
        for (const Step &step : steps) {
            chain->setLength(step.length);
            EXPECT_EQ(step.length, chain->length());
            EXPECT_EQ(step.buffers, chain->numBuffers()) << step.length;
            EXPECT_EQ(step.buffers, chain->blob().numBuffers())
                << "no unused buffer after " << step.length;
            // The blob counts whole buffers, not the chain's length: 65 bytes give a total of 128.
            EXPECT_EQ(step.buffers * k_BUFFER_SIZE, chain->blob().totalSize());
        }
        factory.deleteObject(chain);
        factory.deleteObject(nullptr);   // ignored
    }
    EXPECT_EQ(0, ta.numBlocksInUse());
    EXPECT_EQ(0, ta.numMismatches());
}

TEST(PooledBufferChainTest, BytesStayWhenTheLengthChanges)
{
    Factory factory(k_BUFFER_SIZE);
    std::shared_ptr<Chain> chain = factory.allocateShared(150);
    ASSERT_EQ(3, chain->numBuffers());
    fill(chain.get(), 7);
    // 100 bytes need two of the three buffers. Those two cover 128 bytes, so the later growth to
    // 120 fits in them.
    chain->setLength(100);
    EXPECT_TRUE(holds(*chain, 7, 100));
    chain->setLength(120);   // grows inside the buffers it kept
    EXPECT_TRUE(holds(*chain, 7, 100));
    chain->removeAll();
    EXPECT_EQ(0, chain->length());
    EXPECT_EQ(0, chain->blob().numBuffers());
}

TEST(PooledBufferChainTest, LoadBuffersListsStartAddresses)
{
    Factory                factory(k_BUFFER_SIZE);
    std::shared_ptr<Chain> chain = factory.allocateShared(4 * k_BUFFER_SIZE);
    char                  *addresses[8] = {};

    EXPECT_EQ(4, chain->loadBuffers(addresses, 8, 0));
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(chain->blob().buffer(i).data(), addresses[i]);
    }
    // Clearing the array lets the null check on `addresses[2]` show that a capacity of 2 is
    // respected, although three buffers remain from index 1.
    std::fill(addresses, addresses + 8, nullptr);
    EXPECT_EQ(2, chain->loadBuffers(addresses, 2, 1));
    EXPECT_EQ(chain->blob().buffer(1).data(), addresses[0]);
    EXPECT_EQ(chain->blob().buffer(2).data(), addresses[1]);
    EXPECT_EQ(nullptr, addresses[2]);

    EXPECT_EQ(1, chain->loadBuffers(addresses, 8, 3));
    EXPECT_EQ(0, chain->loadBuffers(addresses, 8, 4)) << "start at the end";
    EXPECT_EQ(0, chain->loadBuffers(addresses, 8, 9));
    EXPECT_EQ(0, chain->loadBuffers(addresses, 0, 0));
}

TEST(PooledBufferChainTest, ChainsAndBuffersGoBackToTheirPools)
{
    kyrma::TestAllocator ta;
    {
        Factory factory(k_BUFFER_SIZE, &ta);
        Chain  *first  = factory.allocate(3 * k_BUFFER_SIZE);
        factory.deleteObject(first);
        // The pools keep freed blocks, so this count, taken with no chain alive, is the baseline
        // for the checks below.
        const std::int64_t used = ta.numBlocksInUse();

        // The same block and the same (last freed) buffers come back.
        Chain *second = factory.allocate(k_BUFFER_SIZE);
        EXPECT_EQ(first, second);
        EXPECT_EQ(used, ta.numBlocksInUse()) << "no new memory";
        factory.deleteObject(second);

        {
            // The shared count is drawn from `ta` too, so the baseline is reached again only if
            // both the count's block and the chain were given back.
            std::shared_ptr<Chain> shared = factory.allocateShared(10, &ta);
            std::shared_ptr<Chain> copy   = shared;
            shared.reset();
            EXPECT_EQ(10, copy->length());
        }
        EXPECT_EQ(used, ta.numBlocksInUse()) << "last reference: returned";
    }
    EXPECT_EQ(0, ta.numBlocksInUse());
    EXPECT_EQ(0, ta.numMismatches());
}

TEST(PooledBufferChainTest, AFailedAllocationGivesBackWhatItTook)
{
    kyrma::TestAllocator ta;
    {
        Factory factory(k_BUFFER_SIZE, &ta);
        Chain  *warm = factory.allocate(k_BUFFER_SIZE);   // pools grown once
        factory.deleteObject(warm);

        // The warmed pool can still supply the chain's block and one buffer, so the failure comes
        // while the 100 buffers are being gathered, after the chain is constructed.
        ta.setAllocationLimit(0);
        EXPECT_THROW(factory.allocate(100 * k_BUFFER_SIZE), std::bad_alloc);
        ta.setAllocationLimit(-1);
        Chain *next = factory.allocate(0);
        EXPECT_EQ(warm, next) << "the chain's block was given back";
        factory.deleteObject(next);
    }
    EXPECT_EQ(0, ta.numBlocksInUse());
}

TEST(PooledBufferChainTest, AChainMayReferToAFactoryItDoesNotOwn)
{
    kuwb::PooledBlobBufferFactory buffers(16);
    {
        // The size given to the chain matches that of `buffers`; 40 bytes over 16 then round up to
        // 3.
        Chain chain(Chain::unownedFactory(&buffers), 16);
        chain.setLength(40);
        EXPECT_EQ(3, chain.numBuffers());
        EXPECT_EQ(&buffers, chain.blob().factory());
    }
    // The factory is still usable: the chain did not delete it.
    kuwb::Blob blob(&buffers);
    blob.setLength(20);
    EXPECT_EQ(2, blob.numDataBuffers());
}

}  // namespace
