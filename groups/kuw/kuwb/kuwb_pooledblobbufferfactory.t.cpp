#include <kuwb_pooledblobbufferfactory.h>

#include <kuwb_blob.h>
#include <kuwb_blobbuffer.h>

#include <kyrma_testallocator.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <barrier>
#include <cstdint>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <thread>
#include <vector>

namespace {

TEST(PooledBlobBufferFactoryTest, MakesWritableBuffersOfTheFixedSize)
{
    kyrma::TestAllocator ta;
    {
        kuwb::PooledBlobBufferFactory factory(4096, &ta);
        EXPECT_EQ(4096, factory.bufferSize());
        std::vector<kuwb::BlobBuffer> buffers(40);
        std::set<char *> distinct;
        for (kuwb::BlobBuffer &buffer : buffers) {
            factory.allocate(&buffer);
            EXPECT_EQ(4096, buffer.size());
            EXPECT_EQ(0u, reinterpret_cast<std::uintptr_t>(buffer.data()) % 8);
            std::memset(buffer.data(), 0x11, 4096);
            EXPECT_TRUE(distinct.insert(buffer.data()).second);
        }
        // 40 buffers: chunks of 1, 2, 4, 8, 16 and 32 records, and as many
        // chunks of bytes.
        EXPECT_EQ(12, ta.numAllocations());

        buffers.clear();
        kuwb::BlobBuffer again;
        factory.allocate(&again);
        EXPECT_EQ(12, ta.numAllocations()) << "freed buffers are reused";
    }
    EXPECT_EQ(0, ta.numBlocksInUse());
}

TEST(PooledBlobBufferFactoryTest, BuffersMadeInOrderFollowEachOtherInMemory)
{
    // The bytes lie apart from the ownership records: a blob's buffers,
    // made one after another, are back to back within a chunk, and after
    // being freed last first they come back in the same order.
    for (const int size : {4096, 100, 8}) {
        SCOPED_TRACE(size);
        kyrma::TestAllocator ta;
        {
            kuwb::PooledBlobBufferFactory factory(size, &ta);
            const std::ptrdiff_t stride = (size + 7) / 8 * 8;
            std::vector<kuwb::BlobBuffer> buffers(63);   // chunks 1 .. 32
            for (kuwb::BlobBuffer &buffer : buffers) {
                factory.allocate(&buffer);
            }
            const int firsts[] = {0, 1, 3, 7, 15, 31, 63};
            for (int c = 0; c + 1 < 7; ++c) {
                for (int i = firsts[c] + 1; i < firsts[c + 1]; ++i) {
                    EXPECT_EQ(stride, buffers[std::size_t(i)].data()
                                      - buffers[std::size_t(i - 1)].data()) << i;
                }
            }
            std::vector<char *> first;
            for (kuwb::BlobBuffer &buffer : buffers) {
                first.push_back(buffer.data());
            }
            for (auto it = buffers.rbegin(); it != buffers.rend(); ++it) {
                it->reset();
            }
            for (std::size_t i = 0; i < buffers.size(); ++i) {
                factory.allocate(&buffers[i]);
                EXPECT_EQ(first[i], buffers[i].data()) << i;
                EXPECT_EQ(size, buffers[i].size());
            }
            EXPECT_EQ(12, ta.numAllocations());
        }
        EXPECT_EQ(0, ta.numBlocksInUse());
    }
}

// Hands out blocks that start `offset` bytes past a page, as a heap in
// another state would place them, from the test allocator's.
class PageOffsetAllocator : public kyrma::Allocator {
  public:
    PageOffsetAllocator(std::size_t offset, kyrma::Allocator *basic)
    : d_offset(offset), d_basic_p(basic)
    {
    }

    void *allocate(size_type size) override
    {
        char *block = static_cast<char *>(d_basic_p->allocate(size + 8192));
        if (!block) {
            return nullptr;
        }
        const std::uintptr_t at   = reinterpret_cast<std::uintptr_t>(block);
        const std::uintptr_t page = (at + 4095) & ~std::uintptr_t(4095);
        char *const given = block + (page - at) + d_offset;
        d_blocks[given] = {block, size};
        return given;
    }

    // Whether the `size` bytes at `bytes` lie within one block given out.
    bool holds(const char *bytes, std::size_t size) const
    {
        for (const auto &[given, entry] : d_blocks) {
            const char *const start = static_cast<const char *>(given);
            if (start <= bytes && bytes + size <= start + entry.second) {
                return true;
            }
        }
        return false;
    }

    void deallocate(void *address) override
    {
        if (address) {
            const auto it = d_blocks.find(address);
            d_basic_p->deallocate(it->second.first);
            d_blocks.erase(it);
        }
    }

  private:
    std::size_t              d_offset;
    kyrma::Allocator        *d_basic_p;
    std::map<void *, std::pair<void *, std::size_t>> d_blocks;
};

TEST(PooledBlobBufferFactoryTest, BuffersOfWholePagesStartJustPastAPageWhereverTheChunkLies)
{
    // Wherever the allocator puts a chunk, a buffer of whole pages starts
    // 16 bytes past a page; buffers made in order still follow each other.
    // Other sizes keep the 8-byte alignment.
    for (const int size : {4096, 8192, 100}) {
        for (const std::size_t offset : {0, 8, 16, 2000, 4040, 4088}) {
            SCOPED_TRACE(testing::Message() << size << " at " << offset);
            kyrma::TestAllocator ta;
            {
                PageOffsetAllocator           shifted(offset, &ta);
                kuwb::PooledBlobBufferFactory factory(size, &shifted);
                const std::ptrdiff_t stride = (size + 7) / 8 * 8;
                const std::uintptr_t align  = size % 4096 == 0 ? 4096 : 8;
                const std::uintptr_t past   = size % 4096 == 0 ? 16 : 0;
                std::vector<kuwb::BlobBuffer> buffers(40);   // chunks 1 .. 32
                for (kuwb::BlobBuffer &buffer : buffers) {
                    factory.allocate(&buffer);
                    EXPECT_EQ(past, reinterpret_cast<std::uintptr_t>(buffer.data())
                                        % align);
                    EXPECT_TRUE(shifted.holds(buffer.data(), std::size_t(size)));
                    std::memset(buffer.data(), 0x22, std::size_t(size));
                }
                int backToBack = 0;
                for (std::size_t i = 1; i < buffers.size(); ++i) {
                    backToBack += buffers[i].data() - buffers[i - 1].data()
                                  == stride;
                }
                EXPECT_EQ(40 - 6, backToBack);
                for (const kuwb::BlobBuffer &buffer : buffers) {
                    EXPECT_EQ(0x22, buffer.data()[size - 1]);
                }
            }
            EXPECT_EQ(0, ta.numBlocksInUse());
        }
    }
}

TEST(PooledBlobBufferFactoryTest, BytesChunksOfSmallBuffersGrowPastTheRecordsCount)
{
    // Bytes chunks keep doubling to about 2 MiB (records stay in chunks of
    // at most 32): 4096-byte buffers come back to back 512 at a time, while
    // buffers of 64 KiB and more stay in chunks of 32.
    struct Case {
        int size;
        int count;          // buffers made
        int bytesChunks;    // the chunks of bytes they take
        int lastChunk;      // buffers in the largest chunk
    };
    const Case cases[] = {
        {4096, 1023, 10, 512},     // 1 .. 512
        {4096, 1535, 11, 512},     // 1 .. 512, 512
        {1000, 4095, 12, 2048},    // stride 1000: 2 MiB / 1000 = 2097
        {65536, 127, 8, 32},       // 1 .. 32, 32, 32
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.size);
        kyrma::TestAllocator ta;
        {
            kuwb::PooledBlobBufferFactory factory(c.size, &ta);
            const std::ptrdiff_t stride = (c.size + 7) / 8 * 8;
            std::vector<kuwb::BlobBuffer> buffers(std::size_t(c.count));
            for (kuwb::BlobBuffer &buffer : buffers) {
                factory.allocate(&buffer);
            }
            // The runs of buffers back to back, the first buffer of each
            // chunk starting one.
            std::vector<int> runs(1, 1);
            for (std::size_t i = 1; i < buffers.size(); ++i) {
                if (buffers[i].data() - buffers[i - 1].data() == stride) {
                    ++runs.back();
                }
                else {
                    runs.push_back(1);
                }
            }
            ASSERT_EQ(std::size_t(c.bytesChunks), runs.size());
            int expected = 1;
            for (std::size_t r = 0; r + 1 < runs.size(); ++r) {
                EXPECT_EQ(expected, runs[r]) << r;
                expected = std::min(2 * expected, c.lastChunk);
            }
            EXPECT_LE(runs.back(), c.lastChunk);
            const int records = c.count <= 63 ? 6 : 6 + (c.count - 63 + 31) / 32;
            EXPECT_EQ(records + c.bytesChunks, ta.numAllocations());
        }
        EXPECT_EQ(0, ta.numBlocksInUse());
    }
}

TEST(PooledBlobBufferFactoryTest, ABufferSharedOrObservedKeepsItsBytesUntilTheLastIsGone)
{
    kyrma::TestAllocator ta;
    {
        kuwb::PooledBlobBufferFactory factory(64, &ta);
        kuwb::BlobBuffer buffer;
        factory.allocate(&buffer);
        char *bytes = buffer.data();
        std::memset(bytes, 0x5a, 64);
        std::shared_ptr<char> share = buffer.buffer();
        std::weak_ptr<char>   watch = share;
        buffer.reset();
        kuwb::BlobBuffer other;
        factory.allocate(&other);
        EXPECT_NE(bytes, other.data()) << "still owned: not handed out again";
        EXPECT_EQ(0x5a, share.get()[63]);
        share.reset();
        EXPECT_TRUE(watch.expired());
        kuwb::BlobBuffer third;
        factory.allocate(&third);
        EXPECT_NE(bytes, third.data()) << "a weak observer keeps the record";
        watch.reset();
        kuwb::BlobBuffer fourth;
        factory.allocate(&fourth);
        EXPECT_EQ(bytes, fourth.data()) << "the last one gone: reused";
    }
    EXPECT_EQ(0, ta.numBlocksInUse());
}

TEST(PooledBlobBufferFactoryTest, AllocateReplacesWhatTheBufferHeld)
{
    kuwb::PooledBlobBufferFactory factory(64);
    kuwb::BlobBuffer buffer;
    factory.allocate(&buffer);
    std::weak_ptr<char> first = buffer.buffer();
    factory.allocate(&buffer);
    EXPECT_TRUE(first.expired());
    EXPECT_EQ(64, buffer.size());
}

// Threads fill blobs from one factory at once and hand them to the next
// thread, which checks and frees them: buffers are made and freed
// concurrently, on different threads.
TEST(PooledBlobBufferFactoryTest, ThreadsShareOneFactory)
{
    const int k_THREADS = 8, k_BLOBS = 200;
    kyrma::TestAllocator ta;
    {
        kuwb::PooledBlobBufferFactory factory(256, &ta);
        std::vector<std::vector<kuwb::Blob>> made(k_THREADS);
        std::barrier start(k_THREADS), handOver(k_THREADS);
        std::atomic<int> wrong(0);
        std::vector<std::thread> threads;
        for (int t = 0; t < k_THREADS; ++t) {
            threads.emplace_back([&, t] {
                start.arrive_and_wait();
                for (int i = 0; i < k_BLOBS; ++i) {
                    made[t].emplace_back(&factory);
                    kuwb::Blob &blob = made[t].back();
                    blob.setLength(600);
                    for (int b = 0; b < blob.numBuffers(); ++b) {
                        std::memset(blob.buffer(b).data(), t, 256);
                    }
                }
                handOver.arrive_and_wait();
                std::vector<kuwb::Blob> &theirs =
                                              made[(t + 1) % k_THREADS];
                for (kuwb::Blob &blob : theirs) {
                    for (int b = 0; b < blob.numBuffers(); ++b) {
                        if (blob.buffer(b).data()[255]
                                               != (t + 1) % k_THREADS) {
                            ++wrong;
                        }
                    }
                    blob.removeAll();
                }
            });
        }
        for (std::thread &thread : threads) {
            thread.join();
        }
        EXPECT_EQ(0, wrong.load());
    }
    EXPECT_EQ(0, ta.numBlocksInUse());
}

// The backing memory running out at each of its requests in turn, for
// buffers of a page and of a few bytes: a blob growing past several chunks
// of records and of bytes stops with a throw and the buffers it got, every
// buffer held at once is its own (no record or bytes handed out twice),
// and once memory comes again the factory goes on making buffers; all of
// its memory comes back with it.
TEST(PooledBlobBufferFactoryTest, MemoryRunningOutMidGrowthLosesAndRepeatsNoBuffer)
{
    for (const int size : {4096, 24}) {
        for (int limit = 0;; ++limit) {
            const std::string where = "buffers of " + std::to_string(size) + ", memory for "
                                      + std::to_string(limit) + " more blocks";
            kyrma::TestAllocator ta;
            bool                 thrown = false;
            {
                kuwb::PooledBlobBufferFactory factory(size, &ta);
                kuwb::Blob                    first(&factory);
                kuwb::Blob                    second(&factory);
                first.setLength(3 * size);   // some chunks made before the limit
                ta.setAllocationLimit(limit);
                try {
                    second.setLength(40 * size);
                }
                catch (const std::bad_alloc &) {
                    thrown = true;
                }
                ta.setAllocationLimit(-1);
                if (thrown) {
                    EXPECT_EQ(0, second.length()) << where;
                    EXPECT_GT(40 * size, second.totalSize()) << where;
                }
                else {
                    EXPECT_EQ(40 * size, second.length()) << where;
                }
                kuwb::Blob third(&factory);
                third.setLength(40 * size);
                // Each buffer held is written whole with its own mark and
                // read back: an area given twice, or overlapping another,
                // shows another mark.
                std::vector<const kuwb::BlobBuffer *> held;
                for (const kuwb::Blob *blob : {&first, &second, &third}) {
                    for (int i = 0; i < blob->numBuffers(); ++i) {
                        EXPECT_EQ(size, blob->buffer(i).size()) << where;
                        held.push_back(&blob->buffer(i));
                    }
                }
                for (std::size_t i = 0; i < held.size(); ++i) {
                    std::memset(held[i]->data(), int(i % 251), std::size_t(size));
                }
                for (std::size_t i = 0; i < held.size(); ++i) {
                    const char *bytes = held[i]->data();
                    EXPECT_TRUE(std::all_of(bytes, bytes + size,
                                            [&](char c) { return c == char(i % 251); }))
                        << where << ", buffer " << i;
                }
            }
            EXPECT_EQ(0, ta.numBlocksInUse()) << where;
            EXPECT_EQ(0, ta.numMismatches()) << where;
            if (!thrown || ::testing::Test::HasFailure()) {
                break;
            }
        }
    }
}

}  // close unnamed namespace
