/*
 * Exercises the pool against a test allocator that records the size of every chunk and counts the
 * blocks still in use. The single-threaded tests pin down block sizes, chunk growth, reuse order,
 * object deletion, destruction and recovery from a failed allocation. The last test lets eight
 * threads compete for blocks and detects sharing by stamps written into them. Pools whose
 * destruction is checked live in an inner scope, so that they are gone before the allocator is
 * asked what is left.
 */
#include <kezma_pool.h>

#include <kyrma_testallocator.h>

#include <gtest/gtest.h>

#include <barrier>
#include <cstdint>
#include <cstring>
#include <new>
#include <set>
#include <thread>
#include <vector>

namespace {

TEST(PoolTest, InternalBlockSizeIsBlockPlusHeaderAtLeast16RoundedTo8)
{
    struct Case {
        int blockSize;
        int internalBlockSize;
    };
    // The sizes go up at each step past a multiple of 8: 8 + 8 gives 16, 9 + 8 = 17 rounds up to
    // 24, and 100 + 8 = 108 rounds up to 112. For 0 to 7 the minimum of 16 decides.
    const Case cases[] = {{0, 16},  {1, 16},   {7, 16},   {8, 16},
                          {9, 24},  {16, 24},  {17, 32},  {24, 32},
                          {100, 112}, {1000, 1008}};
    for (const Case &c : cases) {
        kyrma::TestAllocator ta;
        kezma_Pool pool(c.blockSize, &ta);
        EXPECT_EQ(c.blockSize, pool.blockSize());
        EXPECT_EQ(c.internalBlockSize, pool.internalBlockSize())
            << "block size " << c.blockSize;
        EXPECT_EQ(0, ta.numAllocations()) << "no memory before allocate";
    }
}

TEST(PoolTest, ChunksGrowGeometricallyToThirtyTwoBlocks)
{
    kyrma::TestAllocator ta;
    {
        kezma_Pool pool(24, &ta);   // internal block size 32
        std::vector<void *> blocks;
        const int expectedChunks[] = {1, 2, 4, 8, 16, 32, 32, 32};
        std::vector<std::size_t> expectedSizes;
        for (int n : expectedChunks) {
            // Each chunk takes 8 bytes besides its blocks, so the first three requests are 40, 72
            // and 136 bytes.
            expectedSizes.push_back(static_cast<std::size_t>(n) * 32 + 8);
            for (int i = 0; i < n; ++i) {
                blocks.push_back(pool.allocate());
            }
            // Compares the whole history after exactly n allocations, so a chunk obtained too
            // early or too late shows up at once.
            EXPECT_EQ(expectedSizes, ta.allocationSizes());
        }
        EXPECT_EQ(32, pool.blocksPerChunk());

        std::set<void *> distinct(blocks.begin(), blocks.end());
        // A set drops duplicates, so equal sizes mean that no two of the 127 blocks share an
        // address.
        EXPECT_EQ(blocks.size(), distinct.size());
        for (void *p : blocks) {
            EXPECT_EQ(0u, reinterpret_cast<std::uintptr_t>(p) % 8);
            std::memset(p, 0xA5, 24);   // the whole user area is usable
        }
        for (void *p : blocks) {
            pool.deallocate(p);
        }
        // Everything is free again: no further chunk for the same count.
        for (std::size_t i = 0; i < blocks.size(); ++i) {
            pool.allocate();
        }
        // The 127 blocks taken again must all come from the free list, leaving the count at the
        // original eight chunks.
        EXPECT_EQ(expectedSizes.size(), ta.allocationSizes().size());
    }
    EXPECT_EQ(0, ta.numBlocksInUse());
    EXPECT_EQ(0, ta.numMismatches());
}

TEST(PoolTest, LastFreedBlockIsReusedFirst)
{
    kyrma::TestAllocator ta;
    kezma_Pool pool(40, &ta);
    void *a = pool.allocate();
    pool.deallocate(a);
    EXPECT_EQ(a, pool.allocate());

    // With a taken again, b and c use up the second chunk of two blocks, so the free list is empty
    // and holds only what is freed next.
    void *b = pool.allocate();
    void *c = pool.allocate();
    pool.deallocate(a);
    pool.deallocate(c);
    pool.deallocate(b);
    // The blocks were freed in the order a, c, b, so they must come back as b, c, a.
    EXPECT_EQ(b, pool.allocate());
    EXPECT_EQ(c, pool.allocate());
    EXPECT_EQ(a, pool.allocate());
}

// s_live counts constructions minus destructions, which shows whether the pool ran a destructor.
struct Counted {
    static int s_live;
    char       d_payload[20];
    Counted() { ++s_live; }
    ~Counted() { --s_live; }
};
int Counted::s_live = 0;

struct Base {
    virtual ~Base() = default;
    int d_base = 1;
};
struct Other {
    virtual ~Other() = default;
    long d_other = 2;
};
// With two polymorphic bases, the Other part cannot share the address of the Base part, so a
// pointer to it does not point at the start of the block.
struct Derived : Base, Other {
    static int s_destroyed;
    ~Derived() override { ++s_destroyed; }
};
int Derived::s_destroyed = 0;

TEST(PoolTest, DeleteObjectDestroysAndGivesTheBlockBack)
{
    kyrma::TestAllocator ta;
    kezma_Pool pool(sizeof(Counted), &ta);
    pool.deleteObject(static_cast<Counted *>(nullptr));   // ignored

    Counted *object = new (pool.allocate()) Counted();
    EXPECT_EQ(1, Counted::s_live);
    pool.deleteObject(object);
    EXPECT_EQ(0, Counted::s_live);
    // Getting the same address again shows that the block went back to the free list and was not
    // merely destroyed in place.
    EXPECT_EQ(static_cast<void *>(object), pool.allocate());

    // Through a second base of a polymorphic object, the block is still
    // found.
    kezma_Pool derivedPool(sizeof(Derived), &ta);
    void    *block   = derivedPool.allocate();
    Derived *derived = new (block) Derived();
    Other   *other   = derived;
    // Guards the premise of the test: if both addresses were equal, the deletion below would prove
    // nothing about finding the block.
    ASSERT_NE(block, static_cast<void *>(other));
    // The static type is Other, so the pool needs the dynamic_cast to void to get back to the
    // start of the block, and the virtual destructor to run ~Derived.
    derivedPool.deleteObject(other);
    EXPECT_EQ(1, Derived::s_destroyed);
    EXPECT_EQ(block, derivedPool.allocate());
}

TEST(PoolTest, DestructionReturnsEveryChunkAndRunsNoDestructor)
{
    kyrma::TestAllocator ta;
    {
        kezma_Pool pool(sizeof(Counted), &ta);
        for (int i = 0; i < 10; ++i) {
            new (pool.allocate()) Counted();
        }
        // Chunks of 1, 2 and 4 hold only 7 blocks, so the tenth allocation needs the fourth chunk,
        // which brings the total to 15.
        EXPECT_EQ(4, ta.numBlocksInUse());   // chunks of 1, 2, 4, 8
    }
    EXPECT_EQ(10, Counted::s_live);
    // The ten objects were never destroyed, so the shared counter is reset by hand to keep them
    // out of other tests.
    Counted::s_live = 0;
    EXPECT_EQ(0, ta.numBlocksInUse());
    EXPECT_EQ(0, ta.numMismatches());
}

TEST(PoolTest, AllocatorFailureLeavesThePoolAsItWas)
{
    kyrma::TestAllocator ta;
    kezma_Pool pool(8, &ta);
    void *first = pool.allocate();
    // The only block of the first chunk is in use, so the next allocate has to ask the allocator
    // for memory.
    EXPECT_EQ(2, pool.blocksPerChunk());

    // A limit of 0 makes the next request throw, and -1 further down lifts the limit again.
    ta.setAllocationLimit(0);
    EXPECT_THROW(pool.allocate(), std::bad_alloc);
    EXPECT_EQ(2, pool.blocksPerChunk()) << "no growth after a failure";
    EXPECT_EQ(1, ta.numBlocksInUse());

    ta.setAllocationLimit(-1);
    void *second = pool.allocate();
    EXPECT_NE(first, second);
    // The second chunk has two blocks of 16 bytes plus 8, not four, so the failed attempt did not
    // double the growth.
    EXPECT_EQ(std::vector<std::size_t>({16 + 8, 2 * 16 + 8}),
              ta.allocationSizes());
}

// Many threads take and give back blocks of a small pool at once; each
// stamps its blocks and checks the stamp before giving them back, so a
// block handed out twice shows up as a changed stamp.
TEST(PoolTest, ConcurrentUseNeverHandsOutABlockTwice)
{
    kyrma::TestAllocator ta;
    const int            k_THREADS = 8;
    const int            k_ROUNDS  = 20000;
    const int            k_HELD    = 3;
    {
        kezma_Pool          pool(sizeof(std::uint64_t) * 2, &ta);
        std::barrier<>      start(k_THREADS);
        // Each thread writes only its own element, so the counters need no lock, and they are read
        // after the joins.
        std::vector<int>    failures(k_THREADS, 0);
        std::vector<std::thread> threads;
        for (int t = 0; t < k_THREADS; ++t) {
            // The index is captured by value because the loop changes t while the threads run.
            threads.emplace_back([&, t] {
                // Holds every thread until all eight have arrived, so that they also compete for
                // the first chunks.
                start.arrive_and_wait();
                std::uint64_t *held[k_HELD];
                for (int round = 0; round < k_ROUNDS; ++round) {
                    // Cycles through 1, 2 and 3 held blocks, which varies how takes and returns
                    // interleave.
                    const int n = 1 + round % k_HELD;
                    for (int i = 0; i < n; ++i) {
                        held[i] = static_cast<std::uint64_t *>(
                                                            pool.allocate());
                        // The thread goes into the upper half and the round into the lower: thread
                        // 2 in round 5 writes 0x0000000200000005. No two threads can therefore
                        // write the same stamp.
                        held[i][0] = (static_cast<std::uint64_t>(t) << 32) |
                                     static_cast<std::uint32_t>(round);
                        // The complement fills the second word of the 16-byte user area, so damage
                        // to either half is noticed.
                        held[i][1] = ~held[i][0];
                    }
                    for (int i = n - 1; i >= 0; --i) {
                        const std::uint64_t stamp =
                            (static_cast<std::uint64_t>(t) << 32) |
                            static_cast<std::uint32_t>(round);
                        if (held[i][0] != stamp || held[i][1] != ~stamp) {
                            ++failures[t];
                        }
                        pool.deallocate(held[i]);
                    }
                }
            });
        }
        for (std::thread &thread : threads) {
            thread.join();
        }
        for (int t = 0; t < k_THREADS; ++t) {
            EXPECT_EQ(0, failures[t]) << "thread " << t;
        }
        // At most k_THREADS * k_HELD blocks were ever out at once; chunks
        // of 1, 2, 4, 8, 16 cover 24 with room to spare, so racing threads
        // added at most a few more chunks.
        EXPECT_LE(ta.numAllocations(), 7);
    }
    EXPECT_EQ(0, ta.numBlocksInUse());
}

}  // namespace
