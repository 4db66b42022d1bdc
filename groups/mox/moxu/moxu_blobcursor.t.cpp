/*
 * Checks that the end cursor follows the blob's data and not its capacity, and that both ends
 * coincide when there is no data.
 */
#include <moxu_blobcursor.h>

#include <kuwb_blob.h>
#include <kuwb_pooledblobbufferfactory.h>

#include <gtest/gtest.h>

namespace {

TEST(BlobCursor, EndsOfTheData)
{
    kuwb::PooledBlobBufferFactory factory(4);
    kuwb::Blob                    blob(&factory);
    EXPECT_EQ(moxu::BlobCursor::atBegin(&blob),
              moxu::BlobCursor::atEnd(&blob)) << "no data: begin is end";

    blob.setLength(10);   // 3 buffers of data
    blob.setLength(12);
    // With 4-byte buffers, 5 bytes fill buffer 0 and put one byte in buffer 1, so the end is index
    // 2.
    blob.setLength(5);    // capacity stays: 3 buffers, 2 of data
    const moxu::BlobCursor begin = moxu::BlobCursor::atBegin(&blob);
    const moxu::BlobCursor end = moxu::BlobCursor::atEnd(&blob);
    EXPECT_EQ(&blob, begin.blob());
    EXPECT_EQ(0, begin.bufferIndex());
    EXPECT_EQ(0, begin.offset());
    EXPECT_EQ(2, end.bufferIndex()) << "one past the last data buffer";
    EXPECT_EQ(0, end.offset());
    EXPECT_NE(begin, end);
}

}  // namespace
