/*
 * Checks where slices land by measuring their distance from the start of the factory's latest
 * buffer, and who keeps a buffer alive by watching it through a weak pointer. The count of factory
 * calls shows when the allocator moved on to a new buffer. A separate test holds PrintUtil's
 * bounded dump against the one from BlobUtil.
 */
#include <moqu_blobsliceallocator.h>

#include <moqu_printutil.h>

#include <kuwb_blob.h>
#include <kuwb_blobbuffer.h>
#include <kuwb_blobbufferfactory.h>
#include <kuwb_blobutil.h>

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>

namespace moqu_blobsliceallocator_test {
namespace {

// Buffers of `size` bytes starting on an 8-byte boundary, counted.
class CountingFactory : public kuwb::BlobBufferFactory {
  public:
    explicit CountingFactory(int size) : d_size(size) {}

    void allocate(kuwb::BlobBuffer *buffer) override
    {
        ++numAllocated;
        // Whole 8-byte words give the aligned start, and the extra one covers a size that is not a
        // multiple of 8: 17 bytes take 3 words.
        std::shared_ptr<std::uint64_t[]> words(new std::uint64_t[std::size_t(d_size / 8 + 1)]);
        // The char pointer shares ownership with `words`, so the memory is still freed as the
        // array type it was created as.
        buffer->reset(std::shared_ptr<char>(words, reinterpret_cast<char *>(words.get())),
                      d_size);
        lastBuffer = buffer->data();
    }

    int   numAllocated = 0;
    char *lastBuffer   = nullptr;

  private:
    int d_size;
};

TEST(BlobSliceAllocatorTest, SlicesAreNaturallyAligned)
{
    CountingFactory          factory(72);
    moqu::BlobSliceAllocator slices(&factory);
    kuwb::BlobBuffer         a;
    kuwb::BlobBuffer         b;
    kuwb::BlobBuffer         c;
    slices.allocate(&a, 3);
    slices.allocate(&b, 3);
    slices.allocate(&c, 8);
    ASSERT_EQ(1, factory.numAllocated);
    EXPECT_EQ(factory.lastBuffer + 0, a.data());
    EXPECT_EQ(factory.lastBuffer + 3, b.data());
    // The two 3-byte slices end at 6, and the 8-byte one skips 2 bytes to reach its boundary.
    EXPECT_EQ(factory.lastBuffer + 8, c.data());
    EXPECT_EQ(3, a.size());
    EXPECT_EQ(8, c.size());

    // lsb((n & 7) | 8): 2 for 6 bytes, 4 for 12, 1 for 13, 8 for 16.
    const struct {
        int size;
        int offset;
    } next[] = {{1, 16}, {6, 18}, {12, 24}, {13, 36}, {16, 56}};
    // The slices fill 16-17, 18-24, 24-36, 36-49 and 56-72; the gaps of 1 and 7 bytes are padding.
    for (const auto &n : next) {
        kuwb::BlobBuffer slice;
        slices.allocate(&slice, n.size);
        EXPECT_EQ(n.offset, int(slice.data() - factory.lastBuffer)) << n.size;
    }
    EXPECT_EQ(1, factory.numAllocated);   // 56 + 16 = 72: all in one buffer
}

TEST(BlobSliceAllocatorTest, ANewBufferWhenASliceDoesNotFit)
{
    CountingFactory          factory(16);
    moqu::BlobSliceAllocator slices(&factory);
    kuwb::BlobBuffer         first;
    slices.allocate(&first, 12);
    char *const firstBuffer = factory.lastBuffer;
    // Watches the block without keeping it alive.
    std::weak_ptr<char> firstBlock(first.buffer());

    kuwb::BlobBuffer second;
    slices.allocate(&second, 8);   // 16 + 8 > 16: a new buffer
    EXPECT_EQ(2, factory.numAllocated);
    EXPECT_EQ(factory.lastBuffer, second.data());
    EXPECT_NE(firstBuffer, factory.lastBuffer);

    // The first slice keeps its large buffer alive on its own.
    EXPECT_FALSE(firstBlock.expired());
    // The allocator has moved on to the second buffer, so `first` is the last owner of the first
    // one.
    first.reset();
    EXPECT_TRUE(firstBlock.expired());

    // Not served: too large, or nothing asked for; the output stays.
    kuwb::BlobBuffer unchanged = second;
    slices.allocate(&unchanged, 17);
    EXPECT_EQ(second.data(), unchanged.data());
    EXPECT_EQ(8, unchanged.size());
    // Read only now because the 17-byte request did take a new buffer before giving up, whereas
    // the zero-size one must take none.
    const int allocated = factory.numAllocated;
    slices.allocate(&unchanged, 0);
    EXPECT_EQ(allocated, factory.numAllocated);
    EXPECT_EQ(second.data(), unchanged.data());
}

TEST(PrintUtilTest, BoundedBlobDumps)
{
    std::string bytes(100, '\0');
    for (int i = 0; i < 100; ++i) {
        bytes[std::size_t(i)] = char(i);
    }
    std::shared_ptr<char> block(new char[100], std::default_delete<char[]>());
    bytes.copy(block.get(), 100);
    kuwb::Blob blob;
    blob.appendDataBuffer(kuwb::BlobBuffer(block, 100));

    std::ostringstream head;
    kuwb::BlobUtil::hexDump(head, blob, 0, 16);
    std::ostringstream bounded;
    moqu::PrintUtil::printBlob(bounded, blob, 16);
    EXPECT_EQ(head.str() + "\t+ 84 more. (100 total)", bounded.str());

    std::ostringstream whole;
    kuwb::BlobUtil::hexDump(whole, blob);
    // A limit equal to the length and one above it both print everything, with no trailer.
    for (int maximum : {100, 128}) {
        std::ostringstream all;
        moqu::PrintUtil::printBlob(all, blob, maximum);
        EXPECT_EQ(whole.str(), all.str()) << maximum;
    }
    std::ostringstream none;
    moqu::PrintUtil::printBlob(none, blob, 0);
    EXPECT_EQ("\t+ 100 more. (100 total)", none.str());
}

}  // namespace
}  // namespace moqu_blobsliceallocator_test
