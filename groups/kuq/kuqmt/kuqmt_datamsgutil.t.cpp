/*
 * Tests the data message and the two copies between a pooled chain and a blob. The helpers fill a
 * blob with a known text and gather it back, so a comparison covers the order of the bytes as well
 * as their number. Buffer sizes differ on the two sides, which makes the copies split pieces at
 * both sides' boundaries. A test allocator shared by the factories and objects shows at the end
 * that no block is still held.
 */
#include <kuqmt_datamsgutil.h>

#include <kuqmt_datamsg.h>

#include <kezma_pooledbufferchain.h>
#include <kezma_pooledbufferchainfactory.h>
#include <kuwb_blob.h>
#include <kuwb_pooledblobbufferfactory.h>
#include <kyrma_testallocator.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

namespace {

// The first `length` data bytes of `blob`, gathered buffer by buffer.
std::string bytesOf(const kuwb::Blob &blob, int length)
{
    std::string result;
    for (int i = 0; static_cast<int>(result.size()) < length; ++i) {
        const kuwb::BlobBuffer &buffer = blob.buffer(i);
        // The last buffer can be larger than what remains, so the piece is cut to the bytes still
        // wanted.
        const int take = std::min(buffer.size(),
                                  length - static_cast<int>(result.size()));
        result.append(buffer.data(), take);
    }
    return result;
}

// Makes `blob` exactly as long as `text` and fills it. The length is set first because that is
// what gives the blob the buffers written below.
void write(kuwb::Blob *blob, const std::string &text)
{
    blob->setLength(static_cast<int>(text.size()));
    int offset = 0;
    for (int i = 0; offset < static_cast<int>(text.size()); ++i) {
        const kuwb::BlobBuffer &buffer = blob->buffer(i);
        const int take = std::min(buffer.size(),
                                  static_cast<int>(text.size()) - offset);
        std::memcpy(buffer.data(), text.data() + offset, take);
        offset += take;
    }
}

// 81 bytes: 11 chain buffers of 8 with one byte in the last, or 17 blob buffers of 5, also with
// one byte in the last.
const std::string k_TEXT = "The quick brown fox jumps over the lazy dog, "
                           "then does it again for good measure.";

TEST(DataMsgTest, HoldsAChainAndAChannelId)
{
    kezma_PooledBufferChainFactory factory(8);
    kuqmt_DataMsg                  empty;
    EXPECT_EQ(nullptr, empty.data());
    EXPECT_EQ(-1, empty.channelId());

    kuqmt_DataMsg message(factory.allocateShared(20), 7);
    EXPECT_EQ(7, message.channelId());
    EXPECT_EQ(20, message.data()->length());
    const kuqmt_DataMsg copy = message;   // shares the chain
    EXPECT_EQ(message.data(), copy.data());
    EXPECT_EQ(2, message.sharedData().use_count());
    message.setChannelId(9);
    // Only this message lets go; the copy keeps the chain, so the count falls from 2 to 1.
    message.setData(nullptr);
    EXPECT_EQ(7, copy.channelId());
    EXPECT_EQ(1, copy.sharedData().use_count());
}

TEST(DataMsgUtilTest, ChainToBlobAcrossUnequalBufferSizes)
{
    kyrma::TestAllocator ta;
    {
        // Chain buffers of 8 bytes, blob buffers of 5: pieces end at the
        // boundaries of both sides.
        kezma_PooledBufferChainFactory chains(8, &ta);
        kuwb::PooledBlobBufferFactory  buffers(5, &ta);
        kuqmt_DataMsg message(chains.allocateShared(0, &ta), 3);
        write(&message.data()->blob(), k_TEXT);
        ASSERT_EQ(static_cast<int>(k_TEXT.size()), message.data()->length());

        // 1 ends inside the first buffer of both sides, 5 on a blob boundary, 8 on a chain
        // boundary, 13 inside a buffer of both, and 40 on a boundary of both.
        for (int length : {1, 5, 8, 13, 40, static_cast<int>(k_TEXT.size())}) {
            kuwb::Blob blob(&buffers, &ta);
            kuqmt_DataMsgUtil::copyChainToBlob(&blob, message, length);
            EXPECT_EQ(length, blob.length());
            EXPECT_EQ(k_TEXT.substr(0, length), bytesOf(blob, length));
        }

        kuwb::Blob untouched(&buffers, &ta);
        kuqmt_DataMsgUtil::copyChainToBlob(&untouched, message, 0);
        EXPECT_EQ(0, untouched.length());
        EXPECT_EQ(0, untouched.numBuffers());
    }
    // Read after the inner scope, once the message, blobs and factories have given their memory
    // back.
    EXPECT_EQ(0, ta.numBlocksInUse());
}

TEST(DataMsgUtilTest, BlobToChainReplacesTheMessagesChain)
{
    kyrma::TestAllocator ta;
    {
        kezma_PooledBufferChainFactory chains(16, &ta);
        kuwb::PooledBlobBufferFactory  buffers(7, &ta);
        kuwb::Blob                     blob(&buffers, &ta);
        write(&blob, k_TEXT);

        kuqmt_DataMsg message(chains.allocateShared(4, &ta), 12);
        // A weak pointer watches the chain without adding to the count that keeps it alive.
        const std::weak_ptr<kezma_PooledBufferChain> old =
                                                        message.sharedData();
        kuqmt_DataMsgUtil::copyBlobToChain(0, &chains, &ta, &message, blob);
        EXPECT_FALSE(old.expired()) << "length 0 does nothing";

        kuqmt_DataMsgUtil::copyBlobToChain(30, &chains, &ta, &message, blob);
        EXPECT_TRUE(old.expired()) << "the previous chain was dropped";
        ASSERT_NE(nullptr, message.data());
        EXPECT_EQ(30, message.data()->length());
        // 30 bytes in buffers of 16 take two: 16 and 14.
        EXPECT_EQ(2, message.data()->numBuffers());
        EXPECT_EQ(12, message.channelId());
        EXPECT_EQ(k_TEXT.substr(0, 30), bytesOf(message.data()->blob(), 30));
    }
    EXPECT_EQ(0, ta.numBlocksInUse()) << "the chain went back to its factory";
}

}  // namespace
