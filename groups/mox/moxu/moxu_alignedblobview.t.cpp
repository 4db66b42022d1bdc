/*
 * Builds blobs from small buffers of chosen sizes and compares views with a flat copy of the same
 * bytes. Besides the content, the tests watch whether a view was copied, how far the cursor
 * stepped and how large the scratch grew.
 */
#include <moxu_alignedblobview.h>

#include <kuwb_blob.h>
#include <kuwb_blobbuffer.h>
#include <kuwb_blobutil.h>
#include <kyrma_testallocator.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace {

using moxu::AlignedBlobView;

// Buffers of `sizes` (from new[], so 16-byte aligned) full of data.
kuwb::Blob make(const std::vector<int> &sizes, std::string *flat)
{
    kuwb::Blob blob;
    int        counter = 0;
    int        total   = 0;
    for (int size : sizes) {
        std::shared_ptr<char> bytes(new char[std::size_t(size)],
                                    std::default_delete<char[]>());
        for (int i = 0; i < size; ++i) {
            // Steps of 7 run through 256 different byte values before repeating, so a copy from a
            // wrong offset in these small blobs shows up.
            bytes.get()[i] = char(counter++ * 7);
        }
        blob.appendBuffer(kuwb::BlobBuffer(bytes, size));
        total += size;
    }
    blob.setLength(total);
    kuwb::BlobUtil::copyToString(flat, blob);
    return blob;
}

TEST(AlignedBlobView, AlignedRunsInsideOneBufferAreNotCopied)
{
    std::string      flat;
    const kuwb::Blob blob = make({16, 16, 8}, &flat);
    AlignedBlobView  view(&blob);
    const struct {
        int  offset;
        int  length;
        bool copied;
    } cases[] = {
        {0, 8, false},  {4, 12, false}, {16, 16, false}, {32, 8, false},
        {1, 4, true},   // odd address
        {12, 8, true},  // straddles buffers 0 and 1
        {30, 10, true}, // straddles buffers 1 and 2
        {0, 40, true},
    };
    // One view serves the rows in turn, so going back, as from offset 32 to 1, also exercises the
    // restart at the first buffer.
    for (const auto &c : cases) {
        ASSERT_EQ(0, view.view(c.offset, c.length)) << c.offset;
        EXPECT_EQ(c.copied, view.isCopied()) << c.offset;
        EXPECT_EQ(0u, reinterpret_cast<std::uintptr_t>(view.data()) % 4);
        EXPECT_EQ(flat.substr(std::size_t(c.offset), std::size_t(c.length)),
                  std::string(view.data(), std::size_t(c.length)))
            << c.offset;
    }
}

TEST(AlignedBlobView, SearchesOnlyForwardFromTheLastOffset)
{
    std::string      flat;
    const kuwb::Blob blob = make({8, 8, 8, 8}, &flat);
    AlignedBlobView  view(&blob);
    ASSERT_EQ(0, view.view(20, 4));
    // Offset 20 lies in the third buffer, which starts at 16, so buffers 0 and 1 are stepped over.
    EXPECT_EQ(2, view.numBufferSteps());
    ASSERT_EQ(0, view.view(20, 4));
    EXPECT_EQ(2, view.numBufferSteps()) << "same offset: no search";
    ASSERT_EQ(0, view.view(28, 4));
    EXPECT_EQ(3, view.numBufferSteps()) << "one step forward";
    // Buffer 0 already holds offset 4, so the count stays at 3; offset 12 then needs one step.
    ASSERT_EQ(0, view.view(4, 4));
    EXPECT_EQ(3, view.numBufferSteps()) << "restart at the first buffer";
    ASSERT_EQ(0, view.view(12, 4));
    EXPECT_EQ(4, view.numBufferSteps());
    EXPECT_EQ(flat.substr(12, 4), std::string(view.data(), 4));
}

TEST(AlignedBlobView, TheScratchIsReusedWhileLargeEnough)
{
    kyrma::TestAllocator allocator;
    std::string          flat;
    const kuwb::Blob     blob = make({5, 5, 5, 5}, &flat);
    {
        AlignedBlobView view(&blob, &allocator);
        // Buffer 0 ends at 5, so bytes 3 to 8 straddle two buffers and need a scratch of 6.
        ASSERT_EQ(0, view.view(3, 6));
        EXPECT_TRUE(view.isCopied());
        const char *scratch = view.data();
        EXPECT_EQ(6, view.scratchCapacity());
        ASSERT_EQ(0, view.view(4, 4));
        EXPECT_EQ(scratch, view.data()) << "smaller: reused";
        EXPECT_EQ(flat.substr(4, 4), std::string(view.data(), 4));
        ASSERT_EQ(0, view.view(6, 12));
        EXPECT_EQ(12, view.scratchCapacity()) << "larger: replaced";
        EXPECT_EQ(flat.substr(6, 12), std::string(view.data(), 12));
        // A single block means the 6-byte scratch was freed when the 12-byte one replaced it;
        // leaving the scope has to free that one.
        EXPECT_EQ(1, allocator.numBlocksInUse());
    }
    EXPECT_EQ(0, allocator.numBlocksInUse());
}

TEST(AlignedBlobView, RangesOutsideTheDataAreRefused)
{
    std::string      flat;
    const kuwb::Blob blob = make({8, 8}, &flat);
    AlignedBlobView  view(&blob);
    ASSERT_EQ(0, view.view(2, 8));
    const int         capacity = view.scratchCapacity();
    const std::string copied(view.data(), 8);
    // The data is 16 bytes long: 12 + 5 is one too many, and offset 17 is refused even for no
    // bytes. In the last two rows offset plus length would overflow an int.
    const struct {
        int offset;
        int length;
    } cases[] = {{-1, 4}, {0, -1}, {12, 5}, {16, 1}, {17, 0},
                 {0x7fffffff, 1}, {1, 0x7fffffff}};
    for (const auto &c : cases) {
        EXPECT_NE(0, view.view(c.offset, c.length)) << c.offset << "," << c.length;
        EXPECT_EQ(nullptr, view.data());
        EXPECT_EQ(capacity, view.scratchCapacity());
    }
    ASSERT_EQ(0, view.view(16, 0)) << "an empty run at the end is fine";
    // The refusals leave the view usable; coming back from offset 16, it has to copy the same
    // bytes again.
    ASSERT_EQ(0, view.view(2, 8));
    EXPECT_EQ(copied, std::string(view.data(), 8));
}

}  // namespace
