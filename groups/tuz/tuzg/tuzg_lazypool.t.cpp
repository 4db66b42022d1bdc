/*
 * Checks the deferred creation of a pool, its recovery from failed allocations and its use under
 * random load. A counting test allocator sits beneath the pool, so the tests can see when memory
 * is taken and whether it has all come back. Inner scopes end the pool's life before the final
 * counts are read. The random tests use fixed seeds, so a failure repeats.
 */
#include <tuzg_lazypool.h>

#include <kyrma_testallocator.h>

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory_resource>
#include <new>
#include <random>
#include <set>
#include <vector>

namespace tuzg_lazypool_test {

using tuzg::LazyPool;

TEST(LazyPool, TakesNothingUntilTheFirstBlock)
{
    kyrma::TestAllocator ta;
    {
        LazyPool pool(5, &ta);
        EXPECT_FALSE(pool.isMade());
        // A request for zero bytes and the release of null must both leave the pool unmade.
        EXPECT_EQ(nullptr, pool.allocate(0));
        pool.deallocate(nullptr);
        std::pmr::set<int> empty(&pool);
        EXPECT_FALSE(pool.isMade());
        EXPECT_EQ(0, ta.numAllocations());

        void *block = pool.allocate(24);
        ASSERT_NE(nullptr, block);
        EXPECT_TRUE(pool.isMade());
        // Measured below the pool: these are blocks the pool itself holds, and they are checked
        // for return only once it is destroyed.
        EXPECT_LT(0, ta.numBlocksInUse());
        pool.deallocate(block);
    }
    EXPECT_EQ(0, ta.numBlocksInUse());
    EXPECT_EQ(0, ta.numMismatches());
}

// A failed first block leaves no pool and no memory behind, and the next
// request makes the pool.
TEST(LazyPool, AFailedFirstBlockLeavesNoPool)
{
    // Limit 0 refuses the storage for the pool object. Limit 1 grants that and refuses the next
    // request, so the pool's constructor throws and the storage must be given back.
    for (const int limit : {0, 1}) {
        SCOPED_TRACE(limit);
        kyrma::TestAllocator ta;
        LazyPool             pool(5, &ta);
        ta.setAllocationLimit(limit);
        EXPECT_THROW(pool.allocate(16), std::bad_alloc);
        EXPECT_FALSE(pool.isMade());
        EXPECT_EQ(0, ta.numBlocksInUse());
        // Lifts the limit, so the same LazyPool object can now succeed.
        ta.setAllocationLimit(-1);
        void *block = pool.allocate(16);
        ASSERT_NE(nullptr, block);
        EXPECT_TRUE(pool.isMade());
        pool.deallocate(block);
    }
}

// Random blocks (pooled and oversized), each filled with its own byte and
// checked before it goes back; what is still out at the end goes with the
// pool.
TEST(LazyPool, RandomBlocksKeepTheirBytes)
{
    kyrma::TestAllocator ta;
    std::mt19937         random(3);
    {
        LazyPool pool(5, &ta);
        struct Block {
            unsigned char *address;
            std::size_t    size;
            unsigned char  fill;
        };
        std::vector<Block> live;
        const auto         intact = [](const Block &b) {
            for (std::size_t i = 0; i < b.size; ++i) {
                if (b.address[i] != b.fill) {
                    return false;
                }
            }
            return true;
        };
        for (int step = 0; step < 3000; ++step) {
            // About two steps in three add a block and one in three removes one, so roughly 1000
            // of the 3000 steps' blocks are still live at the end. An empty list forces an
            // allocation, which also keeps the modulo below from dividing by zero.
            if (live.empty() || random() % 3 != 0) {
                const std::size_t size = 1 + random() % 300;
                auto *address = static_cast<unsigned char *>(pool.allocate(size));
                ASSERT_NE(nullptr, address);
                const Block b{address, size, static_cast<unsigned char>(random())};
                // Filling the whole block exposes overlap: a write through one block would spoil
                // the bytes of another.
                std::memset(b.address, b.fill, b.size);
                live.push_back(b);
            }
            else {
                const std::size_t at = random() % live.size();
                ASSERT_TRUE(intact(live[at])) << step;
                pool.deallocate(live[at].address);
                // The last entry fills the gap, which avoids shifting the rest; order does not
                // matter here.
                live[at] = live.back();
                live.pop_back();
            }
        }
        for (const Block &b : live) {
            EXPECT_TRUE(intact(b));
        }
        // Makes sure that the destructor really has outstanding blocks to free.
        EXPECT_FALSE(live.empty());
    }
    EXPECT_EQ(0, ta.numBlocksInUse());
    EXPECT_EQ(0, ta.numMismatches());
}

// A container on the pool against one on the heap, through random edits.
TEST(LazyPool, ServesAContainerLikeTheHeap)
{
    kyrma::TestAllocator ta;
    std::mt19937         random(5);
    {
        LazyPool                pool(5, &ta);
        // Declared after the pool, so the map is destroyed first and returns its nodes while the
        // pool still exists.
        std::pmr::map<int, int> pooled(&pool);
        std::map<int, int>      plain;
        for (int step = 0; step < 4000; ++step) {
            // Only 200 keys over 4000 steps, so each comes up about 20 times and inserts, updates
            // and erasures all occur.
            const int key = int(random() % 200);
            if (random() % 2) {
                // A missing key starts from 0 in both maps, so their sums stay equal.
                pooled[key] += step;
                plain[key] += step;
            }
            else {
                EXPECT_EQ(plain.erase(key), pooled.erase(key));
            }
        }
        EXPECT_TRUE(std::equal(plain.begin(), plain.end(), pooled.begin(), pooled.end()));
    }
    EXPECT_EQ(0, ta.numBlocksInUse());
}

}  // namespace tuzg_lazypool_test
