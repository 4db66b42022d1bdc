/*
 * Serves a run of bytes either directly from the blob or through a scratch copy. A request is
 * range-checked, moves a forward cursor to the buffer holding the offset if that changed, and then
 * tests whether the run fits there at an aligned address.
 */
#include <moxu_alignedblobview.h>

#include <moxu_blobposition.h>

#include <kuwb_blob.h>
#include <kyrma_allocator.h>
#include <kyrma_defaultallocator.h>

#include <cstdint>

namespace moxu {
namespace {

// The last buffer may be only partly filled, so its data length counts instead of its size.
int bufferLength(const kuwb::Blob &blob, int index)
{
    return index < blob.numDataBuffers() - 1 ? blob.buffer(index).size()
                                             : blob.lastDataBufferLength();
}

}  // namespace

AlignedBlobView::AlignedBlobView(const kuwb::Blob *blob,
                                 kyrma::Allocator *allocator)
: d_allocator_p(kyrma::DefaultAllocator::orDefault(allocator))
, d_scratch_p(nullptr)
, d_capacity(0)
, d_blob_p(blob)
, d_bufferIndex(0)
, d_bufferStart(0)
, d_lastOffset(-1)
, d_lastLength(0)
, d_data_p(nullptr)
, d_copied(false)
, d_bufferSteps(0)
{
}

AlignedBlobView::~AlignedBlobView()
{
    d_allocator_p->deallocate(d_scratch_p);
}

int AlignedBlobView::view(int offset, int length)
{
    const kuwb::Blob &blob = *d_blob_p;
    // Subtracting the length avoids an overflow: offset 1 plus length 0x7fffffff doesn't fit an
    // int.
    if (offset < 0 || length < 0 || offset > blob.length() - length) {
        d_data_p = nullptr;
        d_copied = false;
        return -1;
    }
    if (offset != d_lastOffset) {
        if (d_lastOffset < 0 || offset < d_lastOffset) {
            d_bufferIndex = 0;
            d_bufferStart = 0;
        }
        const int N = blob.numDataBuffers();
        // With buffers of 16 and 16, offset 16 lands at the start of the second. An offset equal
        // to the data length steps past the last buffer, to index N.
        while (d_bufferIndex < N
               && offset >= d_bufferStart + bufferLength(blob, d_bufferIndex)) {
            d_bufferStart += bufferLength(blob, d_bufferIndex);
            ++d_bufferIndex;
            ++d_bufferSteps;
        }
    }
    d_lastOffset = offset;
    d_lastLength = length;

    const int inBuffer = offset - d_bufferStart;
    // The index is N for an empty run at the end, when there is no buffer to ask.
    if (d_bufferIndex < blob.numDataBuffers()
        && inBuffer + length <= bufferLength(blob, d_bufferIndex)) {
        const char *at = blob.buffer(d_bufferIndex).data() + inBuffer;
        // The address decides, not the offset, since a buffer needn't start at an aligned address.
        if (reinterpret_cast<std::uintptr_t>(at) % 4 == 0) {
            d_data_p = at;
            d_copied = false;
            return 0;
        }
    }
    if (d_capacity < length) {
        d_allocator_p->deallocate(d_scratch_p);
        d_scratch_p = static_cast<char *>(d_allocator_p->allocate(
                                                      std::size_t(length)));
        d_capacity = length;
    }
    if (length > 0) {
        BlobPositionUtil::copyOutUnchecked(
            d_scratch_p, blob, BlobPosition(d_bufferIndex, inBuffer), length);
    }
    d_data_p = d_scratch_p;
    d_copied = true;
    return 0;
}

}  // namespace moxu
