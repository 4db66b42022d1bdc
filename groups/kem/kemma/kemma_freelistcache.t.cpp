#include <kemma_freelistcache.h>

#include <kemma_handoverfreelist.h>

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <barrier>
#include <random>
#include <set>
#include <thread>
#include <vector>

namespace kemma_freelistcache_test {
namespace {

using kemma::FreeListCache;
using kemma::HandOverFreeList;

// A block laid out like the concurrent pool's: state word at +0, link at
// +8, then an owner word that catches a block handed to two takers.
struct Block {
    alignas(8) char  d_state[8];
    void            *d_link;
    std::atomic<int> d_owner;
};

const int k_LINK = 8, k_STATE = 0;

// `n` blocks on a list, and a cache in front of it.
struct Fixture {
    explicit Fixture(int n, std::size_t blockSize = sizeof(Block))
    : list(k_LINK, k_STATE)
    , blocks(std::size_t(n))
    , cache(&list, blockSize, k_LINK)
    {
        for (Block &block : blocks) {
            list.initBlock(&block);
            block.d_owner = 0;
            list.pushChain(&block, &block);
        }
    }

    // Blocks on the list now (no other thread may use it).
    int numListed()
    {
        std::vector<void *> taken;
        while (void *block = list.pop()) {
            taken.push_back(block);
        }
        for (void *block : taken) {
            list.push(block);
        }
        return int(taken.size());
    }

    HandOverFreeList   list;
    std::vector<Block> blocks;
    FreeListCache      cache;
};

TEST(FreeListCacheTest, BatchSizesDoNotShrinkForLargeBlocks)
{
    for (const std::size_t size : {std::size_t(16), std::size_t(1024), std::size_t(4168),
                                   std::size_t(8192), std::size_t(1) << 20}) {
        EXPECT_EQ(32, FreeListCache::batchSizeFor(size)) << size;
    }
}

TEST(FreeListCacheTest, ThousandsOfLargeBlocksGivenBackAreTakenAgainWithoutTheList)
{
    // A long blob of 4 KiB buffers freed and made again: every buffer comes
    // back from the caches.
    const int k_BLOCKS = 4096;
    Fixture   f(k_BLOCKS, 4168);
    std::vector<void *> taken;
    while (void *block = f.cache.pop()) {
        taken.push_back(block);
    }
    ASSERT_EQ(std::size_t(k_BLOCKS), taken.size());
    for (auto it = taken.rbegin(); it != taken.rend(); ++it) {
        f.cache.push(*it);
    }
    EXPECT_EQ(k_BLOCKS, f.cache.numCached());
    EXPECT_EQ(-k_BLOCKS, f.cache.listBalance()) << "none went to the list";
    std::vector<void *> again;
    for (int i = 0; i < k_BLOCKS; ++i) {
        again.push_back(f.cache.pop());
    }
    EXPECT_EQ(taken, again) << "given back last first, taken again in order";
    EXPECT_EQ(-k_BLOCKS, f.cache.listBalance());
    EXPECT_EQ(nullptr, f.cache.pop());
}

TEST(FreeListCacheTest, AThreadTakesBackWhatItGaveLastFirstWithoutTheList)
{
    Fixture f(4);
    std::vector<void *> taken;
    for (int i = 0; i < 4; ++i) {
        taken.push_back(f.cache.pop());
        ASSERT_NE(nullptr, taken.back());
    }
    EXPECT_EQ(nullptr, f.cache.pop()) << "all taken, nothing cached";
    EXPECT_EQ(-4, f.cache.listBalance());
    for (void *block : taken) {
        f.cache.push(block);
    }
    EXPECT_EQ(4, f.cache.numCached());
    EXPECT_EQ(0, f.numListed()) << "given back into the cache, not the list";
    for (int i = 3; i >= 0; --i) {
        EXPECT_EQ(taken[std::size_t(i)], f.cache.pop());
    }
    EXPECT_EQ(0, f.cache.numCached());
    EXPECT_EQ(-4, f.cache.listBalance());
}

TEST(FreeListCacheTest, AFullSlotPassesItsOlderBatchOnAndDrainEmptiesEverything)
{
    const int k_BATCH = FreeListCache::batchSizeFor(sizeof(Block));
    Fixture   f(3 * k_BATCH);
    std::vector<void *> taken;
    while (void *block = f.cache.pop()) {
        taken.push_back(block);
    }
    ASSERT_EQ(std::size_t(3 * k_BATCH), taken.size());
    for (int i = 0; i < 2 * k_BATCH; ++i) {
        f.cache.push(taken[std::size_t(i)]);
    }
    // The slot keeps its newest batch; the older one waits in the store.
    EXPECT_EQ(2 * k_BATCH, f.cache.numCached());
    EXPECT_EQ(taken[std::size_t(2 * k_BATCH - 1)], f.cache.pop()) << "the newest first";
    f.cache.push(taken[std::size_t(2 * k_BATCH - 1)]);

    for (int i = 2 * k_BATCH; i < 3 * k_BATCH; ++i) {
        f.cache.push(taken[std::size_t(i)]);
    }
    EXPECT_EQ(3 * k_BATCH, f.cache.numCached());
    f.cache.drain();
    EXPECT_EQ(0, f.cache.numCached());
    EXPECT_EQ(3 * k_BATCH, f.numListed());
    for (Block &block : f.blocks) {
        EXPECT_EQ(0, f.list.stateOf(&block)) << "back on the list, unclaimed";
    }
}

TEST(FreeListCacheTest, BlocksGivenBackOnOneThreadAreTakenOnAnotherWithoutTheList)
{
    // One way: the blocks another thread gave back (its slot, then the
    // batches it passed on) serve this thread's takes while the list is
    // empty; and what a thread cached before it ended is not stranded.
    const int k_BATCH = FreeListCache::batchSizeFor(sizeof(Block));
    for (const int given : {3, 2 * k_BATCH, 5 * k_BATCH + 1}) {
        SCOPED_TRACE(given);
        Fixture             f(given);
        std::vector<void *> taken;
        while (void *block = f.cache.pop()) {
            taken.push_back(block);
        }
        ASSERT_EQ(std::size_t(given), taken.size());
        std::thread([&] {
            for (void *block : taken) {
                f.cache.push(block);
            }
        }).join();
        std::set<void *> again;
        for (int i = 0; i < given; ++i) {
            void *block = f.cache.pop();
            ASSERT_NE(nullptr, block) << "a cached block was not found";
            EXPECT_TRUE(again.insert(block).second) << "a block taken twice";
        }
        EXPECT_EQ(std::set<void *>(taken.begin(), taken.end()), again);
        EXPECT_EQ(nullptr, f.cache.pop());
    }
}

TEST(FreeListCacheTest, ForgetDropsTheCachedBlocksWithoutTouchingThem)
{
    Fixture f(2);
    void   *a = f.cache.pop();
    void   *b = f.cache.pop();
    f.cache.push(a);
    f.cache.push(b);
    f.cache.forget();
    EXPECT_EQ(0, f.cache.numCached());
    EXPECT_EQ(0, f.cache.listBalance());
    EXPECT_EQ(nullptr, f.cache.pop());
}

TEST(FreeListCacheTest, ManyThreadsNeverShareABlockAndLoseNone)
{
    // Threads beyond the slot count share slots; blocks taken on one
    // thread are given back on another half of the time.
    const int k_THREADS = FreeListCache::k_NUM_SLOTS + 3;
    const int k_BLOCKS  = 64;
    const int k_ROUNDS  = 3000;
    Fixture   f(k_BLOCKS);
    std::barrier<> start(k_THREADS);
    std::vector<std::vector<void *>> handOff(k_THREADS);
    std::vector<std::atomic<int>>    ready(k_THREADS);
    std::atomic<int>                 doubleOwned{0};
    std::vector<std::thread>         threads;
    for (int t = 0; t < k_THREADS; ++t) {
        threads.emplace_back([&, t] {
            std::mt19937        random(unsigned(t) + 7);
            std::vector<void *> held;
            start.arrive_and_wait();
            for (int i = 0; i < k_ROUNDS; ++i) {
                if (held.size() < 4 && random() % 2) {
                    if (Block *block = static_cast<Block *>(f.cache.pop())) {
                        if (block->d_owner.exchange(t + 1) != 0) {
                            ++doubleOwned;
                        }
                        held.push_back(block);
                    }
                }
                else if (!held.empty()) {
                    Block *block = static_cast<Block *>(held.back());
                    held.pop_back();
                    block->d_owner = 0;
                    f.cache.push(block);
                }
            }
            for (void *block : held) {
                static_cast<Block *>(block)->d_owner = 0;
                f.cache.push(block);
            }
        });
    }
    for (std::thread &thread : threads) {
        thread.join();
    }
    EXPECT_EQ(0, doubleOwned.load());
    // Free now: the blocks listed (those at the start, plus what went back,
    // minus what was taken) and those cached.
    EXPECT_EQ(k_BLOCKS, k_BLOCKS + f.cache.listBalance() + f.cache.numCached());
    f.cache.drain();
    EXPECT_EQ(k_BLOCKS, f.numListed());
}

TEST(FreeListCacheTest, PopAnyInAForkedChildPassesOverSlotsLeftLocked)
{
    // A child forked while other threads took and gave back blocks may
    // find their slot or transfer locks held by threads it does not have:
    // taking everything there still ends (the owner grows instead), and
    // no block comes back twice.
    const int k_THREADS = 2;
    const int k_BLOCKS  = 8 * FreeListCache::batchSizeFor(sizeof(Block));
    const int k_FORKS   = 40;
    Fixture   f(k_BLOCKS);
    void     *first = f.cache.pop();   // this thread's slot in use before
    ASSERT_NE(nullptr, first);
    f.cache.push(first);
    std::atomic<bool>        stop{false};
    std::atomic<int>         running{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < k_THREADS; ++t) {
        threads.emplace_back([&] {
            std::vector<void *> held;
            ++running;
            while (!stop.load(std::memory_order_relaxed)) {
                // Batches of takes and gives, so that slots spill to the
                // transfer store and refill from it.
                for (int i = 0; i < 40; ++i) {
                    if (void *block = f.cache.pop()) {
                        held.push_back(block);
                    }
                }
                for (void *block : held) {
                    f.cache.push(block);
                }
                held.clear();
            }
        });
    }
    while (running.load() < k_THREADS) {
        std::this_thread::yield();
    }
    int ended = 0;
    for (int i = 0; i < k_FORKS; ++i) {
        const pid_t child = ::fork();
        if (child == -1) {
            ADD_FAILURE() << "no fork";
            break;
        }
        if (child == 0) {
            std::set<void *> taken;
            while (void *block = f.cache.popAny()) {
                if (!taken.insert(block).second || int(taken.size()) > k_BLOCKS) {
                    ::_exit(1);
                }
            }
            ::_exit(0);
        }
        int status = 0;
        EXPECT_EQ(child, ::waitpid(child, &status, 0));
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "fork " << i;
        ++ended;
    }
    stop = true;
    for (std::thread &thread : threads) {
        thread.join();
    }
    EXPECT_EQ(k_FORKS, ended);
}

}  // close unnamed namespace
}  // close namespace kemma_freelistcache_test
