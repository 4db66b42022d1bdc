/*
 * Keeps a blob trimmed to the buffers its data needs and hands out their addresses. Length changes
 * go through setLength, which resizes the blob and then drops the surplus buffers, or through
 * removeAll, which empties it.
 */
#include <kezma_pooledbufferchain.h>

#include <kyrma_defaultallocator.h>
#include <kyrs_assert.h>

#include <algorithm>
#include <utility>

namespace {

void doNotDelete(kuwb::BlobBufferFactory *)
{
}

}  // namespace

kezma_PooledBufferChain::ManagedFactory
kezma_PooledBufferChain::unownedFactory(kuwb::BlobBufferFactory *factory)
{
    // unique_ptr calls its deleter for a non-null pointer, so the empty function is what leaves
    // the factory alive.
    return ManagedFactory(factory, &doNotDelete);
}

kezma_PooledBufferChain::kezma_PooledBufferChain(
                                            ManagedFactory    factory,
                                            int               bufferSize,
                                            kyrma::Allocator *basicAllocator)
: d_factory(std::move(factory))
, d_blob(d_factory.get(), kyrma::DefaultAllocator::orDefault(basicAllocator))
, d_bufferSize(bufferSize)
{
    KYRS_ASSERT(0 < bufferSize);
}

kezma_PooledBufferChain::~kezma_PooledBufferChain()
{
}

void kezma_PooledBufferChain::setLength(int length)
{
    KYRS_ASSERT(0 <= length);
    if (length <= 0) {
        removeAll();
        return;
    }
    d_blob.setLength(length);
    // Shortening alone can leave buffers behind the data; with 100-byte buffers, going from 250 to
    // 120 bytes must leave two.
    d_blob.removeUnusedBuffers();
}

void kezma_PooledBufferChain::removeAll()
{
    d_blob.removeAll();
}

int kezma_PooledBufferChain::loadBuffers(char **addresses,
                                         int    maxCount,
                                         int    startIndex) const
{
    const int available = numBuffers() - startIndex;
    if (startIndex < 0 || available <= 0) {
        return 0;
    }
    const int count = std::min(maxCount, available);
    for (int i = 0; i < count; ++i) {
        addresses[i] = d_blob.buffer(startIndex + i).data();
    }
    // A negative maxCount makes count negative; the loop then writes nothing and the result is 0.
    return count < 0 ? 0 : count;
}
