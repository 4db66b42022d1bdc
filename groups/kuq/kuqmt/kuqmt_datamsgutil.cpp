#include <kuqmt_datamsgutil.h>

#include <kuqmt_datamsg.h>

#include <kezma_pooledbufferchain.h>
#include <kezma_pooledbufferchainfactory.h>
#include <kuwb_blob.h>
#include <kyrs_assert.h>

#include <algorithm>
#include <cstring>

namespace {

// Copies the first `length` bytes of `source` over the first `length` bytes
// of `destination`, in pieces bounded by the buffers of both.  Both blobs
// hold at least `length` bytes.
void copyFront(kuwb::Blob *destination, const kuwb::Blob &source, int length)
{
    int to = 0, toOffset = 0, from = 0, fromOffset = 0;
    while (length > 0) {
        const kuwb::BlobBuffer &out = destination->buffer(to);
        const kuwb::BlobBuffer &in  = source.buffer(from);
        const int piece = std::min({length, out.size() - toOffset,
                                    in.size() - fromOffset});
        std::memcpy(out.data() + toOffset, in.data() + fromOffset, piece);
        length     -= piece;
        toOffset   += piece;
        fromOffset += piece;
        if (toOffset == out.size()) {
            ++to;
            toOffset = 0;
        }
        if (fromOffset == in.size()) {
            ++from;
            fromOffset = 0;
        }
    }
}

}  // namespace

void kuqmt_DataMsgUtil::copyChainToBlob(kuwb::Blob          *blob,
                                        const kuqmt_DataMsg &message,
                                        int                  length)
{
    if (length <= 0) {
        return;
    }
    const kezma_PooledBufferChain *chain = message.data();
    KYRS_ASSERT(chain && chain->length() >= length);
    if (!chain || chain->length() < length) {
        return;
    }
    blob->setLength(length);
    if (blob->length() != length) {
        // A blob without a factory could not grow (its contract violation
        // was reported): copy nothing rather than write past its buffers.
        return;
    }
    copyFront(blob, chain->blob(), length);
}

void kuqmt_DataMsgUtil::copyBlobToChain(
                                    int                             length,
                                    kezma_PooledBufferChainFactory *factory,
                                    kyrma::Allocator               *allocator,
                                    kuqmt_DataMsg                  *message,
                                    const kuwb::Blob               &blob)
{
    if (length <= 0) {
        return;
    }
    KYRS_ASSERT(blob.length() >= length);
    if (blob.length() < length) {
        return;
    }
    std::shared_ptr<kezma_PooledBufferChain> chain =
                                   factory->allocateShared(length, allocator);
    copyFront(&chain->blob(), blob, length);
    message->setData(std::move(chain));
}
