#include <moqmsg_buffersource.h>

#include <kuwb_blobbuffer.h>
#include <kuwb_pooledblobbufferfactory.h>
#include <kyrma_testallocator.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace moqmsg_buffersource_test {
namespace {

int alignmentOf(int length)
{
    const int lowest = length & -length;
    return lowest > 8 ? 8 : lowest;
}

// Random lengths, short ones (headers) and ones near or past a factory
// buffer (whole rewrites), from a source over 256-byte factory buffers
// and from one over chunks of the allocator: every buffer holds exactly
// its length at the alignment of its length, overlaps no other, and keeps
// what was written into it after the source is gone.
TEST(BufferSourceTest, EveryBufferIsItsOwnAlignedRangeAndOutlivesTheSource)
{
    for (const bool useFactory : {true, false}) {
        kyrma::TestAllocator allocator;
        {
            kuwb::PooledBlobBufferFactory factory(256, &allocator);
            std::mt19937                  random(useFactory ? 3 : 4);
            std::vector<kuwb::BlobBuffer> buffers;
            std::vector<std::string>      written;
            {
                moqmsg::BufferSource source = useFactory ? moqmsg::BufferSource(&factory, &allocator)
                                                         : moqmsg::BufferSource(128, &allocator);
                for (int i = 0; i < 600; ++i) {
                    const int pick   = int(random() % 4);
                    const int length = pick == 0   ? 1 + int(random() % 300)
                                       : pick == 1 ? 200 + int(random() % 57)
                                                   : 1 + int(random() % 16);
                    kuwb::BlobBuffer buffer;
                    source.allocate(&buffer, length);
                    ASSERT_EQ(length, buffer.size()) << "buffer " << i;
                    const auto address = reinterpret_cast<std::uintptr_t>(buffer.data());
                    EXPECT_EQ(0u, address % std::uintptr_t(alignmentOf(length)))
                        << "buffer " << i << " of " << length;
                    std::string text(std::size_t(length), char('a' + i % 26));
                    std::memcpy(buffer.data(), text.data(), text.size());
                    buffers.push_back(buffer);
                    written.push_back(text);
                }
            }
            for (std::size_t i = 0; i < buffers.size(); ++i) {
                EXPECT_EQ(written[i], std::string(buffers[i].data(), std::size_t(buffers[i].size())))
                    << (useFactory ? "factory" : "chunks") << " buffer " << i;
            }
            // No two ranges meet.
            std::vector<std::pair<std::uintptr_t, std::uintptr_t>> ranges;
            for (const kuwb::BlobBuffer &b : buffers) {
                const auto at = reinterpret_cast<std::uintptr_t>(b.data());
                ranges.emplace_back(at, at + std::uintptr_t(b.size()));
            }
            std::sort(ranges.begin(), ranges.end());
            for (std::size_t i = 1; i < ranges.size(); ++i) {
                EXPECT_LE(ranges[i - 1].second, ranges[i].first) << "ranges " << i;
            }
        }
        EXPECT_EQ(0, allocator.numBlocksInUse()) << (useFactory ? "factory" : "chunks");
    }
}

// Slices kept and let go at random, all of them at times (a message fanned
// out and dropped): a slice that is still held is never handed out again
// nor written, and a block whose slices are all let go is carved again
// from its start instead of a new one being taken.
TEST(BufferSourceTest, ABlockIsCarvedAgainOnlyWhenNoSliceOfItIsHeld)
{
    for (const bool useFactory : {true, false}) {
        kyrma::TestAllocator allocator;
        {
            kuwb::PooledBlobBufferFactory factory(256, &allocator);
            std::mt19937                  random(useFactory ? 5 : 6);
            moqmsg::BufferSource source = useFactory ? moqmsg::BufferSource(&factory, &allocator)
                                                     : moqmsg::BufferSource(128, &allocator);
            std::vector<std::pair<kuwb::BlobBuffer, std::string>> held;
            int carvedAgain = 0;
            for (int i = 0; i < 3000; ++i) {
                const int pick   = int(random() % 4);
                const int length = pick == 0   ? 1 + int(random() % 300)
                                   : pick == 1 ? 100 + int(random() % 28)
                                               : 1 + int(random() % 16);
                kuwb::BlobBuffer buffer;
                source.allocate(&buffer, length);
                ASSERT_EQ(length, buffer.size()) << "buffer " << i;
                std::string text(std::size_t(length), char('a' + i % 26));
                std::memcpy(buffer.data(), text.data(), text.size());
                held.emplace_back(buffer, text);
                for (std::size_t h = 0; h < held.size(); ++h) {
                    const kuwb::BlobBuffer &b = held[h].first;
                    ASSERT_EQ(held[h].second, std::string(b.data(), std::size_t(b.size())))
                        << (useFactory ? "factory" : "chunks") << " step " << i << " slice " << h;
                }
                const int drop = int(random() % 6);
                if (drop == 0) {
                    held.clear();
                }
                else if (drop <= 2) {
                    held.erase(held.begin() + std::ptrdiff_t(random() % held.size()));
                }
                // With nothing held, a slice that does not fit the rest of
                // the block starts that block again: two such in a row
                // share their start.
                if (held.empty() && pick == 1) {
                    kuwb::BlobBuffer slice;
                    source.allocate(&slice, 200);
                    slice = kuwb::BlobBuffer();
                    source.allocate(&slice, 200);
                    const char *start = slice.data();
                    slice = kuwb::BlobBuffer();
                    source.allocate(&slice, 200);
                    EXPECT_EQ(start, slice.data()) << "step " << i;
                    ++carvedAgain;
                }
            }
            EXPECT_GT(carvedAgain, 5) << (useFactory ? "factory" : "chunks");
        }
        EXPECT_EQ(0, allocator.numBlocksInUse()) << (useFactory ? "factory" : "chunks");
    }
}

}  // namespace
}  // namespace moqmsg_buffersource_test
