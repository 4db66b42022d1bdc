/*
 * Drives the output stream buffer over blobs whose buffers hold just four bytes, so that short
 * strings already cross buffer boundaries. Most tests write through a writer in an inner scope,
 * let its destructor bring the blob's length up to date, and then compare the blob's text and
 * buffer count from outside. Others sync or seek explicitly to look at the blob while the writer
 * lives. The limit near INT_MAX is reached with address space that is reserved but never touched,
 * and the refusal to grow without a factory through recorded contract violations.
 */
#include <kuwb_outblobstreambuf.h>

#include <kuwb_blob.h>
#include <kuwb_blobbuffer.h>
#include <kuwb_blobbufferfactory.h>
#include <kuwb_blobutil.h>
#include <kuwb_pooledblobbufferfactory.h>

#include <kyrma_testallocator.h>
#include <kyrs_violationrecorder.h>

#include <gtest/gtest.h>

#include <sys/mman.h>

#include <climits>
#include <cstring>
#include <memory>
#include <ostream>
#include <string>

namespace {

typedef std::char_traits<char> Traits;

// Copies what the blob counts as data, so bytes a live writer has not yet synced are not part of
// the result.
std::string outDataOf(const kuwb::Blob &blob)
{
    std::string text;
    kuwb::BlobUtil::copyToString(&text, blob);
    return text;
}

struct OutBlobStreamBufTest : ::testing::Test {
    OutBlobStreamBufTest() : d_factory(4, &d_ta) {}

    // Declared before the factory that draws on it, so it is destroyed after the factory has given
    // its memory back.
    kyrma::TestAllocator          d_ta;
    kuwb::PooledBlobBufferFactory d_factory;
};

TEST_F(OutBlobStreamBufTest, WritingGrowsTheBlobWithFactoryBuffers)
{
    kuwb::Blob blob(&d_factory, &d_ta);
    {
        kuwb::OutBlobStreamBuf writer(&blob);
        EXPECT_EQ(10, writer.sputn("0123456789", 10));
        EXPECT_EQ(0, writer.pubsync());
        // Ten bytes fill two buffers of four and half of a third: capacity 12, length 10.
        EXPECT_EQ(3, blob.numBuffers());
        EXPECT_EQ(10, blob.length());
        EXPECT_EQ(12, blob.totalSize());
        EXPECT_EQ("0123456789", outDataOf(blob));
    }
    EXPECT_EQ(10, blob.length());
}

TEST_F(OutBlobStreamBufTest, TheDestructorSyncs)
{
    kuwb::Blob blob(&d_factory, &d_ta);
    {
        kuwb::OutBlobStreamBuf writer(&blob);
        std::ostream           stream(&writer);
        stream << "n=" << 42 << ';';
        EXPECT_TRUE(stream.good());
    }
    EXPECT_EQ("n=42;", outDataOf(blob));
}

TEST_F(OutBlobStreamBufTest, WritingStartsAtTheDataLength)
{
    kuwb::Blob blob(&d_factory, &d_ta);
    {
        kuwb::OutBlobStreamBuf writer(&blob);
        writer.sputn("abc", 3);
    }
    // The writers start at lengths 3, 4 and 8. The first finds one free byte; the other two start
    // exactly at the end of a full buffer and need a new one for their first byte.
    for (const char *more : {"d", "efgh", "ijklmnop"}) {
        kuwb::OutBlobStreamBuf writer(&blob);
        EXPECT_EQ(blob.length(), writer.position());
        writer.sputn(more, static_cast<std::streamsize>(std::strlen(more)));
    }
    EXPECT_EQ("abcdefghijklmnop", outDataOf(blob));
    EXPECT_EQ(4, blob.numBuffers()) << "full buffers, none wasted";
}

TEST_F(OutBlobStreamBufTest, SeeksWithinTheDataAndInOutputModeOnly)
{
    kuwb::Blob blob(&d_factory, &d_ta);
    kuwb::OutBlobStreamBuf writer(&blob);
    const std::ios_base::openmode out = std::ios_base::out;
    writer.sputn("abcdef", 6);

    EXPECT_EQ(std::streamoff(6),
              std::streamoff(writer.pubseekoff(0, std::ios_base::cur, out)))
        << "tells the position and syncs";
    // No pubsync came before this: the seek that only asks for the position has already extended
    // the length.
    EXPECT_EQ(6, blob.length());
    // Position 7 would fit the capacity of 8, but the bound is the data length, 6.
    EXPECT_EQ(std::streamoff(-1),
              std::streamoff(writer.pubseekoff(7, std::ios_base::beg, out)))
        << "beyond the data";
    EXPECT_EQ(std::streamoff(-1),
              std::streamoff(writer.pubseekoff(0, std::ios_base::beg,
                                               std::ios_base::in)));
    EXPECT_EQ(std::streamoff(-1),
              std::streamoff(writer.pubseekoff(0, std::ios_base::beg,
                                               out | std::ios_base::in)));
    EXPECT_EQ(6, writer.position()) << "refused seeks move nothing";

    EXPECT_EQ(std::streamoff(1), std::streamoff(writer.pubseekpos(1, out)));
    writer.sputn("XYZ", 3);            // overwrites within the data
    writer.pubsync();
    EXPECT_EQ("aXYZef", outDataOf(blob));

    EXPECT_EQ(std::streamoff(6),
              std::streamoff(writer.pubseekoff(0, std::ios_base::end, out)));
    writer.sputn("gh", 2);             // at the data length: extends
    // The write position is 8 while the length is still 6. Seeking syncs before it moves back to
    // 4, which is why the next check sees "gh" without a pubsync.
    EXPECT_EQ(std::streamoff(4),
              std::streamoff(writer.pubseekoff(-4, std::ios_base::cur, out)));
    EXPECT_EQ("aXYZefgh", outDataOf(blob));
    writer.sputc('!');
    writer.pubsync();
    EXPECT_EQ("aXYZ!fgh", outDataOf(blob)) << "a seek back keeps the length";
}

TEST_F(OutBlobStreamBufTest, WritingOverUnusedCapacityUsesItsBuffers)
{
    kuwb::Blob blob(&d_factory, &d_ta);
    blob.setLength(12);
    blob.setLength(2);
    // The factory hands out uninitialised bytes, so the two that stay within the length are given
    // values here.
    std::memcpy(blob.buffer(0).data(), "ab", 2);
    {
        kuwb::OutBlobStreamBuf writer(&blob);
        writer.sputn("cdefghij", 8);
    }
    // Two bytes plus eight fit the three buffers taken for length 12; a writer that appended
    // instead of using them would show a higher count.
    EXPECT_EQ(3, blob.numBuffers());
    EXPECT_EQ("abcdefghij", outDataOf(blob));
}

TEST_F(OutBlobStreamBufTest, EndOfFileWritesNothing)
{
    kuwb::Blob             blob(&d_factory, &d_ta);
    kuwb::OutBlobStreamBuf writer(&blob);
    EXPECT_NE(Traits::eof(), writer.sputc('a'));
    // overflow(eof) is reached through the standard entry with a full area
    // only; call it directly through a derived view.
    struct Open : kuwb::OutBlobStreamBuf {
        using kuwb::OutBlobStreamBuf::OutBlobStreamBuf;
        using kuwb::OutBlobStreamBuf::overflow;
    } open(&blob);
    // End-of-file as a result means failure, so success with nothing to store has to return
    // another value, here 0.
    EXPECT_EQ(0, open.overflow(Traits::eof()));
    EXPECT_EQ(1, open.position());
}

TEST_F(OutBlobStreamBufTest, WritingPastABlobWithoutFactoryIsAViolation)
{
    kuwb::Blob blob(&d_ta);
    kuwb::BlobBuffer buffer;
    d_factory.allocate(&buffer);
    blob.appendBuffer(buffer);
    {
        // Outlives the writer, so a further violation raised by its destructor would be counted
        // too.
        kyrs::ViolationRecorder violations;
        {
            kuwb::OutBlobStreamBuf writer(&blob);
            EXPECT_EQ(4, writer.sputn("abcdef", 6)) << "what fits";
        }
        EXPECT_EQ(1, violations.count());
    }
    EXPECT_EQ("abcd", outDataOf(blob));
}

// Buffers of a fixed size over one reserved, inaccessible stretch of
// address space: blobs of gigabytes whose bytes are never touched.
class HugeBufferFactory : public kuwb::BlobBufferFactory {
  public:
    explicit HugeBufferFactory(int size) : d_size(size)
    {
        // Touching a page mapped with PROT_NONE faults, so these tests may only do arithmetic on
        // sizes and positions.
        d_area = ::mmap(nullptr, std::size_t(INT_MAX), PROT_NONE,
                        MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    }
    ~HugeBufferFactory() override
    {
        if (d_area != MAP_FAILED) {
            ::munmap(d_area, std::size_t(INT_MAX));
        }
    }
    // Each buffer starts at the same address and its deleter does nothing: the mapping belongs to
    // the factory, which must outlive the blobs.
    void allocate(kuwb::BlobBuffer *buffer) override
    {
        *buffer = kuwb::BlobBuffer(
            std::shared_ptr<char>(static_cast<char *>(d_area), [](char *) {}),
            d_size);
    }
    bool ready() const { return d_area != MAP_FAILED; }

  private:
    int   d_size;
    void *d_area;
};

TEST(OutBlobStreamBuf, BlobsStopAtIntMaxBytes)
{
    // Growing never takes a buffer that would pass INT_MAX in all.
    HugeBufferFactory quarter(1 << 30);
    ASSERT_TRUE(quarter.ready());
    {
        kuwb::Blob blob(&quarter);
        blob.setLength(INT_MAX);
        // A second buffer would bring the total to 2^31, one more than INT_MAX, so growth stops at
        // one buffer and the length stays 0.
        EXPECT_EQ(1 << 30, blob.totalSize());
        EXPECT_EQ(0, blob.length());
    }
    // At INT_MAX bytes the writer refuses, without a contract violation.
    HugeBufferFactory whole(INT_MAX);
    ASSERT_TRUE(whole.ready());
    kuwb::Blob blob(&whole);
    blob.setLength(INT_MAX);
    ASSERT_EQ(INT_MAX, blob.length());
    kyrs::ViolationRecorder violations;
    {
        kuwb::OutBlobStreamBuf writer(&blob);
        EXPECT_TRUE(Traits::eq_int_type(Traits::eof(), writer.sputc('x')));
        EXPECT_EQ(0, writer.sputn("xy", 2));
    }
    EXPECT_EQ(0, violations.count());
    EXPECT_EQ(INT_MAX, blob.length());
}

TEST(OutBlobStreamBuf, NothingLeaksAndBlocksGoBackWhereTheyCameFrom)
{
    kyrma::TestAllocator ta;
    {
        kuwb::PooledBlobBufferFactory factory(4, &ta);
        kuwb::Blob                    blob(&factory, &ta);
        // Destruction runs in reverse: the writer syncs into a live blob, and the blob returns its
        // buffers to a live factory.
        kuwb::OutBlobStreamBuf        writer(&blob);
        std::ostream                  stream(&writer);
        for (int i = 0; i < 100; ++i) {
            stream << i << ',';
        }
        stream.flush();
        // Shows that the blocks do come from this allocator, without which the zero count at the
        // end would prove nothing.
        EXPECT_LT(0, ta.numBlocksInUse());
    }
    EXPECT_EQ(0, ta.numBlocksInUse());
    EXPECT_EQ(0, ta.numMismatches());
}

}  // namespace
