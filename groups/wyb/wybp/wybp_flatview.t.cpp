/*
 * Checks the view's inline steps against `moxu::BlobPositionUtil`, taking the utility's answers as
 * the expected ones. One test fixes what a view holds as its blob grows; the other walks views
 * over blobs of several shapes, tries valid and invalid positions and counts, and compares the
 * steps that `covers` admits. A final count per view shows that `covers` admitted neither too few
 * nor too many.
 */
#include <wybp_flatview.h>

#include <moxu_blobposition.h>

#include <kuwb_blob.h>
#include <kuwb_blobutil.h>
#include <kuwb_pooledblobbufferfactory.h>

#include <gtest/gtest.h>

#include <string>

namespace {

using moxu::BlobPosition;
using moxu::BlobPositionUtil;
using wybp::FlatView;

// Every position a reader could hold on a blob of `length` bytes in
// `buffers` buffers: the valid ones and their invalid neighbours.
std::vector<BlobPosition> flatViewPositions(int length, int buffers)
{
    std::vector<BlobPosition> positions;
    // Byte offsets run to the length of the whole blob, so with small buffers many of them lie
    // well past the end of a single buffer.
    for (int buffer = -1; buffer <= buffers + 1; ++buffer) {
        for (int byte = -1; byte <= length + 1; ++byte) {
            positions.emplace_back(buffer, byte);
        }
    }
    return positions;
}

TEST(FlatViewTest, ViewsTheFirstDataBuffer)
{
    kuwb::PooledBlobBufferFactory f(8);
    kuwb::Blob                    blob(&f), empty;
    EXPECT_EQ(0, FlatView(empty).length());
    // With length 0 no byte offset is in range, so even a step of 0 bytes is refused.
    EXPECT_FALSE(FlatView(empty).covers(BlobPosition(), 0));
    kuwb::BlobUtil::appendBytes(&blob, "abcdef", 6);
    // The buffer has room for 8 bytes but holds 6: the view must stop at the data.
    EXPECT_EQ(6, FlatView(blob).length());
    kuwb::BlobUtil::appendBytes(&blob, "ghijk", 5);
    const FlatView flat(blob);
    // 11 bytes fill the first buffer and put 3 in a second, so the length now comes from the
    // buffer's size.
    EXPECT_EQ(8, flat.length());
    EXPECT_EQ('h', flat.at(BlobPosition(0, 7))[0]);
}

// Wherever the view of any data buffer covers a step, the step gives the
// code and result of its BlobPositionUtil namesake; around the bounds of
// blobs of one buffer (which holds more than the data, whose bytes must not
// be read) and of several.
TEST(FlatViewTest, CoveredStepsMatchBlobPositionUtil)
{
    // Length 4 or 12 in buffers of 4 ends exactly on a buffer bound; 23 leaves 3 bytes in the
    // sixth.
    for (int size : {4, 16}) {
        for (int length : {1, 4, 7, 12, 23}) {
            kuwb::PooledBlobBufferFactory f(size);
            kuwb::Blob                    blob(&f);
            std::string                   bytes;
            for (int i = 0; i < length; ++i) {
                // The letters differ from 'a' to 'w', so a read from a wrong offset shows.
                bytes += char('a' + i);
            }
            kuwb::BlobUtil::appendBytes(&blob, bytes.data(), length);
            int before = 0;  // data bytes before the view
            for (int view = 0; view < blob.numDataBuffers(); ++view) {
                // View 0 goes through the one-argument constructor, so both constructors are
                // tested.
                const FlatView flat =
                    view == 0 ? FlatView(blob) : FlatView(blob, view, before);
                EXPECT_EQ(view, flat.index());
                int offset = -1;
                ASSERT_EQ(0, BlobPositionUtil::offset(&offset, blob,
                                                      BlobPosition(view, 0)));
                EXPECT_EQ(offset, flat.offset());
                before += flat.length();
                int covered = 0;
                for (const BlobPosition p :
                     flatViewPositions(length, blob.numDataBuffers())) {
                    for (int n = -1; n <= length + 2; ++n) {
                        SCOPED_TRACE(::testing::Message()
                                     << "buffers of " << size << ", length "
                                     << length << ", view " << view << " at "
                                     << p.buffer << "," << p.byte << ", n " << n);
                        if (!flat.covers(p, n)) {
                            continue;
                        }
                        ++covered;
                        // No blob here has a buffer 9, so a result left unset cannot pass for a
                        // right one.
                        BlobPosition a(9, 9);
                        ASSERT_EQ(0, BlobPositionUtil::checkedAdvance(&a, blob,
                                                                      p, n));
                        EXPECT_EQ(a, flat.advance(p, n));
                        ASSERT_EQ(0, BlobPositionUtil::advance(&a, blob, p, n));
                        EXPECT_EQ(a, flat.advance(p, n));

                        char        s1[32] = {}, s2[32] = {};
                        const char *r1 = BlobPositionUtil::readAligned(
                            s1, blob, p, n, 4, true);
                        const unsigned char *r2 = flat.readAligned(s2, p, n, 4);
                        ASSERT_TRUE(r1 && r2);
                        EXPECT_EQ(std::string(r1, std::size_t(n)),
                                  std::string(reinterpret_cast<const char *>(r2),
                                              std::size_t(n)));
                        // Equal bytes are not enough: both must also agree on reading in place or
                        // copying.
                        EXPECT_EQ(r1 == s1,
                                  reinterpret_cast<const char *>(r2) == s2);
                        char c[32];
                        BlobPositionUtil::copyOutUnchecked(c, blob, p, n);
                        EXPECT_EQ(std::string(c, std::size_t(n)),
                                  std::string(reinterpret_cast<const char *>(
                                                  flat.at(p)),
                                              std::size_t(n)));
                    }
                }
                // Every position of the buffer, each count up to its end.
                const int held = flat.length();
                // Byte b of a buffer holding L bytes admits the counts 0 to L - b, which is L - b
                // + 1 steps. For L = 4 that is 5 + 4 + 3 + 2 = 14 = 4 * 7 / 2.
                EXPECT_EQ(held * (held + 3) / 2, covered);
            }
        }
    }
}

}  // namespace
