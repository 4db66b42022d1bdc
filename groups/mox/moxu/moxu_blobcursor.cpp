/*
 * Builds a blob's begin and end cursors; an end cursor goes stale when the number of data buffers
 * changes.
 */
#include <moxu_blobcursor.h>

#include <kuwb_blob.h>

namespace moxu {

BlobCursor BlobCursor::atBegin(const kuwb::Blob *blob)
{
    return BlobCursor(blob, 0, 0);
}

BlobCursor BlobCursor::atEnd(const kuwb::Blob *blob)
{
    return BlobCursor(blob, blob->numDataBuffers(), 0);
}

}  // namespace moxu
